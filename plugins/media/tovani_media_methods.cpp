// The fifteen media methods: thin handlers that read their arguments first, then hand the work
// to the parts that own it.
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/CustomVideoCapture.h"
#include "plugins/media/CustomVideoProcess.h"
#include "plugins/media/CustomVideoRender.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MainChannelManager.h"
#include "plugins/media/sources/CustomPPTResource.h"
#include "plugins/media/sources/ImageSource.h"
#include "plugins/media/sources/VideoEffectPlayer.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"

#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using flutter::EncodableValue;

void TovaniMediaMethodHandler::initHandle(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(
      std::make_shared<CustomVideoRender>());
  ZegoCustomVideoProcessManager::getInstance()->setCustomVideoProcessHandler(
      std::make_shared<CustomVideoProcess>());
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(
      std::make_shared<CustomVideoCapture>());
  ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(std::make_shared<CustomMediaPlayer>());
  TovaniTextureRendererController::getInstance()->initEventChannel(registrar()->messenger());
  FrameMergeManager::getInstance().init();
  result.Success();
}

void TovaniMediaMethodHandler::setVideoLayout(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  const int32_t channel = argumentAs<int32_t>(arguments, "channel");
  const int32_t x = argumentAs<int32_t>(arguments, "x");
  const int32_t y = argumentAs<int32_t>(arguments, "y");
  const int32_t w = argumentAs<int32_t>(arguments, "w");
  const int32_t h = argumentAs<int32_t>(arguments, "h");
  const int32_t degrees = argumentAs<int32_t>(arguments, "degrees");
  const int32_t zOrder = argumentAs<int32_t>(arguments, "zOrder");
  const bool flipX = argumentAs<bool>(arguments, "flipX");
  const bool flipY = argumentAs<bool>(arguments, "flipY");
  const bool isHidden = argumentAs<bool>(arguments, "isHidden");
  // Publish channels 1 to 3 are their own layers; everything else is keyed by its id.
  const int32_t key = channel >= 1 && channel <= 3 ? channel : id;
  FrameMergeManager::getInstance().setChannelLayout(key, x, y, w, h, flipX, flipY, degrees, zOrder,
                                                    isHidden);
  result.Success();
}

void TovaniMediaMethodHandler::addImage(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  const std::string path = argumentAs<std::string>(arguments, "path");
  // Returns once the image is decoded and handed to the merge, or has failed to decode.
  LoadImageToChannel(id, path);
  result.Success();
}

void TovaniMediaMethodHandler::removeImage(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  FrameMergeManager::getInstance().hideChannel(id);
  result.Success();
}

void TovaniMediaMethodHandler::setVideoConfig(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t width = argumentAs<int32_t>(arguments, "width");
  const int32_t height = argumentAs<int32_t>(arguments, "height");
  const int32_t fps = argumentAs<int32_t>(arguments, "fps");
  FrameMergeManager::getInstance().setVideoConfig(width, height, fps);
  result.Success();
}

void TovaniMediaMethodHandler::createTextureRender(flutter::EncodableMap& arguments,
                                                   MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  const int32_t width = argumentAs<int32_t>(arguments, "width");
  const int32_t height = argumentAs<int32_t>(arguments, "height");
  const int64_t textureId = TovaniTextureRendererController::getInstance()->createTextureRenderer(
      registrar()->texture_registrar(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (id >= 0) {
    std::printf("[plugin] textureID: %lld \n", static_cast<long long>(textureId));
    FrameMergeManager::getInstance().setTextureId(id, textureId);
  }
  result.Success(EncodableValue(textureId));
}

void TovaniMediaMethodHandler::destroyTextureRender(flutter::EncodableMap& arguments,
                                                    MethodResultRef result) {
  const int64_t textureId = argumentAs<int64_t>(arguments, "id");
  // The merge keeps any binding of the id; the controller drops what is sent to it.
  TovaniTextureRendererController::getInstance()->destroyTextureRenderer(textureId);
  result.Success();
}

namespace {

// At exit the slideshows stop before the merge they feed goes: registered when the first one is
// made, which is after the merge manager exists, so it runs before the merge manager's
// destruction.
void stopSlideshowsAtExit() { TovaniMediaMethodHandler::getInstance().stopSlideshows(); }

}  // namespace

void TovaniMediaMethodHandler::addPPT(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  const int32_t width = argumentAs<int32_t>(arguments, "width");
  const int32_t height = argumentAs<int32_t>(arguments, "height");
  const auto& list = argumentAs<flutter::EncodableList>(arguments, "images");
  const int32_t type = argumentAs<int32_t>(arguments, "type");
  argumentAs<int32_t>(arguments, "transitionTime");  // must be there; its value does nothing
  const int32_t duration = argumentAs<int32_t>(arguments, "duration");
  std::vector<std::string> images;
  images.reserve(list.size());
  for (const EncodableValue& item : list) {
    const auto* path = std::get_if<std::string>(&item);
    if (path == nullptr) throw std::bad_variant_access();
    images.push_back(*path);
  }

  // A new texture on every call; the slideshow only records its id.
  const int64_t textureId = TovaniTextureRendererController::getInstance()->createTextureRenderer(
      registrar()->texture_registrar(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  try {
    auto entry = pptResources_.find(id);
    if (entry == pptResources_.end()) {
      // The merge the slideshow feeds exists before the exit stop is arranged, so the stop runs
      // first at exit.
      FrameMergeManager::getInstance();
      static const bool exitStopArranged = (std::atexit(stopSlideshowsAtExit), true);
      (void)exitStopArranged;
      entry = pptResources_.emplace(id, std::make_shared<CustomPPTResource>()).first;
    }
    entry->second->start(id, textureId, width, height, images, type, duration);
  } catch (...) {
    // No slideshow of its own for this call (no memory for one, or no thread for it): its
    // texture goes again, and the error is the reply.
    TovaniTextureRendererController::getInstance()->destroyTextureRenderer(textureId);
    throw;
  }
  result.Success(EncodableValue(textureId));
}

void TovaniMediaMethodHandler::removePPT(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int32_t id = argumentAs<int32_t>(arguments, "id");
  const auto found = pptResources_.find(id);
  if (found != pptResources_.end()) found->second->stop();  // the entry stays
  result.Success();
}

void TovaniMediaMethodHandler::stopSlideshows() {
  for (auto& [id, resource] : pptResources_) resource->stop();
}

void TovaniMediaMethodHandler::stopWorkers() {
  // Sources first, then what they feed. Releasing the render handler ends the camera beauty
  // worker it holds (once the real-time thread that may still hold it lets go).
  ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(nullptr);
  ZegoCustomVideoProcessManager::getInstance()->setCustomVideoProcessHandler(nullptr);
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(nullptr);
  ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(nullptr);
  stopSlideshows();
  VideoEffectPlayer::getInstance().stop();
  MainChannelManager::getInstance().onStop();
  FrameMergeManager::getInstance().stopPreview();
}

void StopMediaPluginWorkers() { TovaniMediaMethodHandler::getInstance().stopWorkers(); }

void TovaniMediaMethodHandler::setVideoAnimationPlayer(flutter::EncodableMap& arguments,
                                                       MethodResultRef result) {
  const int64_t textureId = argumentAs<int64_t>(arguments, "texture_id");
  const int32_t playerIndex = argumentAs<int32_t>(arguments, "player_index");
  VideoEffectPlayer& player = VideoEffectPlayer::getInstance();
  player.setPlayerIndex(playerIndex);
  player.setTextureId(textureId);
  player.restart();
  result.Success();
}

void TovaniMediaMethodHandler::stopVideoAnimationPlayer(flutter::EncodableMap& /*arguments*/,
                                                        MethodResultRef result) {
  VideoEffectPlayer& player = VideoEffectPlayer::getInstance();
  // 0, not -1: frames of the chosen player are from now on dropped with the "Mp4" log.
  player.setTextureId(0);
  player.stop();
  result.Success();
}

void TovaniMediaMethodHandler::openMerge(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success();
}

void TovaniMediaMethodHandler::closeMerge(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success();
}

void TovaniMediaMethodHandler::openPreview(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success();
}

void TovaniMediaMethodHandler::closePreview(flutter::EncodableMap& /*arguments*/,
                                            MethodResultRef result) {
  result.Success();
}
