#include "plugins/media/CustomMediaPlayer.h"

#include "plugins/media/VideoFrameCheck.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tv_event_handler.h"

#include <libyuv.h>

#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

PlayerRoute PlayerRoute::processWide() {
  std::shared_ptr<TovaniTextureRendererController> controller = TovaniTextureRendererController::getInstance();
  return PlayerRoute{FrameMergeManager::getInstance(), VideoEffectPlayer::getInstance(),
                     [controller](int64_t textureId, const uint8_t* bytes, int32_t length,
                                  ZGFlutterVideoFrameParam param) {
                       controller->renderFrame(textureId, bytes, length, param);
                     }};
}

CustomMediaPlayer::CustomMediaPlayer(PlayerRoute route) : route_(std::move(route)) {}

void CustomMediaPlayer::handlePlayerExtraInfo(int32_t, const unsigned char*, unsigned int) {}

void CustomMediaPlayer::handlePlayerFrame(int32_t playerIndex, unsigned char** data, unsigned int* dataLength,
                                          ZGFlutterVideoFrameParam param) {
  VideoEffectPlayer& player = route_.player;
  if (playerIndex == player.playerIndex()) {
    const int64_t textureId = player.textureId();
    if (textureId > 0) {
      composeAlphaFrame(textureId, data, dataLength, param);
    } else {
      TvEventHandler::getInstance()->logI("Mp4", "mp4 textureId is empty");
    }
    return;
  }
  if (!isFrameReadable(data, dataLength, param)) return;
  unsigned char* planes[1] = {data[0]};
  route_.merge.inputFrame(planes, dataLength, param, kPlayerLayerKey, false);
}

// The frame is taken as R, G, B, A bytes, whatever its format code; the worker reads rows of
// exactly width x 4 bytes, so padded rows are packed first.
void CustomMediaPlayer::composeAlphaFrame(int64_t textureId, unsigned char** data, unsigned int* dataLength,
                                          ZGFlutterVideoFrameParam param) {
  if (!isPackedFrameReadable(data, dataLength, param)) return;
  const size_t rowBytes = static_cast<size_t>(param.width) * 4;
  const uint8_t* pixels = data[0];
  std::vector<uint8_t> packed;
  if (static_cast<size_t>(param.strides[0]) != rowBytes) {
    packed.resize(rowBytes * static_cast<size_t>(param.height));
    libyuv::CopyPlane(data[0], param.strides[0], packed.data(), static_cast<int>(rowBytes), static_cast<int>(rowBytes),
                      param.height);
    pixels = packed.data();
  }
  VideoEffectPlayer& player = route_.player;
  std::lock_guard<std::recursive_mutex> lock(player.mutex());
  player.composeFrame(param.width, param.height, pixels);
  const uint8_t* output = player.outputBuffer();
  if (output == nullptr || player.outputSize() > static_cast<uint32_t>(INT32_MAX)) return;
  // The composed frame is described as it lies in the output buffer: half the width, rows
  // tightly packed.
  ZGFlutterVideoFrameParam composed = param;
  composed.width = player.outputWidth();
  composed.height = player.outputHeight();
  composed.strides[0] = player.outputWidth() * 4;
  route_.renderFrame(textureId, output, static_cast<int32_t>(player.outputSize()), composed);
}
