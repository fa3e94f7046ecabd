/*
 * Routes media-player frames. Frames of the player that VideoEffectPlayer names as its own are
 * composed by that player and sent straight to a texture. Every other player's frames are checked
 * and handed to the merge under kPlayerLayerKey. Composition holds the player's mutex from
 * composeFrame until renderFrame returns, so the output buffer is read under the same lock that
 * composed it.
 */
#include "plugins/media/CustomMediaPlayer.h"

#include "plugins/media/VideoFrameCheck.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tv_event_handler.h"

#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// The lambda holds the controller's shared_ptr, keeping the controller alive for as long as the
// route exists.
PlayerRoute PlayerRoute::processWide() {
  std::shared_ptr<TovaniTextureRendererController> controller = TovaniTextureRendererController::getInstance();
  return PlayerRoute{FrameMergeManager::getInstance(), VideoEffectPlayer::getInstance(),
                     [controller](int64_t textureId, const uint8_t* bytes, int32_t length,
                                  ZGFlutterVideoFrameParam param) {
                       controller->renderFrame(textureId, bytes, length, param);
                     }};
}

CustomMediaPlayer::CustomMediaPlayer(PlayerRoute route) : route_(std::move(route)) {}

// Extra info from players is ignored.
void CustomMediaPlayer::handlePlayerExtraInfo(int32_t, const unsigned char*, unsigned int) {}

void CustomMediaPlayer::handlePlayerFrame(int32_t playerIndex, unsigned char** data, unsigned int* dataLength,
                                          ZGFlutterVideoFrameParam param) {
  VideoEffectPlayer& player = route_.player;
  // A frame of the alpha player never reaches the merge, even when it is dropped for lacking a
  // texture.
  if (playerIndex == player.playerIndex()) {
    const int64_t textureId = player.textureId();
    // Only a positive texture id counts as set; 0 or a negative id logs a line and drops the
    // frame.
    if (textureId > 0) {
      composeAlphaFrame(textureId, data, dataLength, param);
    } else {
      TvEventHandler::getInstance()->logI("Mp4", "mp4 textureId is empty");
    }
    return;
  }
  if (!isFrameReadable(data, dataLength, param)) return;
  inputFrameToMerge(route_.merge, data, dataLength, param, kPlayerLayerKey, "CustomMediaPlayer");
}

// The frame is taken as R, G, B, A bytes, whatever its format code; the worker reads rows of
// exactly width x 4 bytes, so padded rows are packed first.
void CustomMediaPlayer::composeAlphaFrame(int64_t textureId, unsigned char** data, unsigned int* dataLength,
                                          ZGFlutterVideoFrameParam param) {
  // Only plane 0, as four-byte pixels, is checked, since that is all composeFrame is given.
  if (!isPackedFrameReadable(data, dataLength, param)) return;
  std::vector<unsigned char> storage;
  // When the rows had padding, pixels points into storage, so storage must live until composeFrame
  // below returns.
  const uint8_t* pixels = packedRows(data, param, storage);
  if (pixels == nullptr) {
    reportFrameWithoutMemory("CustomMediaPlayer", param);
    return;
  }
  VideoEffectPlayer& player = route_.player;
  std::lock_guard<std::recursive_mutex> lock(player.mutex());
  player.composeFrame(param.width, param.height, pixels);
  const uint8_t* output = player.outputBuffer();
  // renderFrame takes an int32 length, so an output larger than INT32_MAX is dropped rather than
  // truncated.
  if (output == nullptr || player.outputSize() > static_cast<uint32_t>(INT32_MAX)) return;
  // The composed frame is described as it lies in the output buffer: half the width, rows
  // tightly packed.
  ZGFlutterVideoFrameParam composed = param;
  composed.width = player.outputWidth();
  composed.height = player.outputHeight();
  // For example, an output 360 wide gives a stride of 1440 bytes.
  composed.strides[0] = player.outputWidth() * 4;
  route_.renderFrame(textureId, output, static_cast<int32_t>(player.outputSize()), composed);
}
