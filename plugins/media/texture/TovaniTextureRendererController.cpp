/*
 * Keeps each texture renderer in a map keyed by texture id, guarded by one mutex. renderFrame
 * holds that mutex through the whole hand-over, so a renderer cannot be destroyed while a frame is
 * being set on it. Removing an entry destroys the renderer, which unregisters its texture. The
 * event channel is set up at most once until reset clears its flag, and its stream handler parks
 * the listener's sink on the singleton.
 */
#include "plugins/media/texture/TovaniTextureRendererController.h"

#include "common/channel_names.h"
#include "plugins/media/tv_event_handler.h"

#include <flutter/standard_method_codec.h>

#include <cstdio>
#include <iostream>
#include <utility>

std::shared_ptr<TovaniTextureRendererController> TovaniTextureRendererController::getInstance() {
  // The constructor is private, so the instance is built with new rather than make_shared; a
  // function-local static is initialised only once, even when first calls race.
  static const std::shared_ptr<TovaniTextureRendererController> instance(
      new TovaniTextureRendererController());
  return instance;
}

TovaniTextureRendererController::~TovaniTextureRendererController() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_.clear();
  }
  eventChannelSet_ = false;
}

int64_t TovaniTextureRendererController::createTextureRenderer(
    flutter::TextureRegistrar* registrar, uint32_t width, uint32_t height) {
  // The renderer is built before the lock is taken, so registering it on the registrar does not
  // run under mutex_.
  auto renderer = std::make_shared<TovaniTextureRenderer>(registrar, width, height);
  const int64_t id = renderer->textureId();
  std::printf("[createTextureRenderer] textureID: %lld, width: %d, height: %d\n",
              static_cast<long long>(id), static_cast<int>(width), static_cast<int>(height));
  std::lock_guard<std::mutex> lock(mutex_);
  // A second renderer under a taken id is released here, before the lock goes.
  registry_.emplace(id, std::move(renderer));
  return id;
}

bool TovaniTextureRendererController::destroyTextureRenderer(int64_t textureId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return registry_.erase(textureId) > 0;
}

size_t TovaniTextureRendererController::destroyTextureRenderers(
    const flutter::TextureRegistrar* registrar) {
  // A renderer that is not registered reports no registrar, so without this check a null argument
  // would match and remove every such renderer.
  if (registrar == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return std::erase_if(registry_,
                       [registrar](const auto& entry) { return entry.second->registrar() == registrar; });
}

void TovaniTextureRendererController::renderFrame(int64_t textureId, const uint8_t* bytes,
                                                  int32_t length,
                                                  ZGFlutterVideoFrameParam param) {
  // A null buffer passes only with length 0.
  if (length < 0 || (bytes == nullptr && length != 0)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = registry_.find(textureId);
  if (entry == registry_.end()) return;
  TovaniTextureRenderer& renderer = *entry->second;
  // width() is the creation size until the first frame, then the last frame's size, so only a
  // change is announced. A renderer made at 1280x720 that receives 640x360 frames sends one
  // update, then none while 640x360 continues.
  if (static_cast<uint32_t>(param.width) != renderer.width() ||
      static_cast<uint32_t>(param.height) != renderer.height()) {
    TvEventHandler::getInstance()->sendTextureUpdate(renderer.textureId(), param.width,
                                                     param.height);
  }
  // The update goes out before the frame is kept. setFrame's result is ignored, so frames for an
  // unregistered texture (id -1) are dropped silently.
  renderer.setFrame(bytes, static_cast<uint32_t>(length), param);
}

void TovaniTextureRendererController::initEventChannel(flutter::BinaryMessenger* messenger) {
  // A null messenger returns before the flag is set, so a later call can still set the channel up.
  if (messenger == nullptr || eventChannelSet_.exchange(true)) return;
  eventChannel_ = std::make_unique<flutter::EventChannel<flutter::EncodableValue>>(
      messenger, pluginChannelName("texture_renderer_controller_event_handler"),
      &flutter::StandardMethodCodec::GetInstance());
  eventChannel_->SetStreamHandler(std::make_unique<TovaniTextureRendererControllerEventChannel>());
}

void TovaniTextureRendererController::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_.clear();
  }
  eventChannelSet_ = false;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
TovaniTextureRendererControllerEventChannel::OnListenInternal(
    const flutter::EncodableValue*,
    std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) {
  TovaniTextureRendererController::getInstance()->eventSink_ = std::move(events);
  std::cout << "TovaniTextureRendererController on listen event" << std::endl;
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
TovaniTextureRendererControllerEventChannel::OnCancelInternal(const flutter::EncodableValue*) {
  TovaniTextureRendererController::getInstance()->eventSink_.reset();
  std::cout << "TovaniTextureRendererController on cancel listen event" << std::endl;
  return nullptr;
}
