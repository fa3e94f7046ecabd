// The process-wide registry of texture renderers by texture id, for the textures of every
// window. Every CPU frame of the system reaches its texture through renderFrame, which announces
// a size change on the media event channel first. It also owns the small event channel
// "texture_renderer_controller_event_handler", which accepts listeners and sends nothing.
#pragma once

#include "plugins/media/texture/TovaniTextureRenderer.h"

#include <flutter/binary_messenger.h>
#include <flutter/encodable_value.h>
#include <flutter/event_channel.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/texture_registrar.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class TovaniTextureRendererController {
 public:
  // Made on first use; lives until the process exits.
  static std::shared_ptr<TovaniTextureRendererController> getInstance();

  virtual ~TovaniTextureRendererController();
  TovaniTextureRendererController(const TovaniTextureRendererController&) = delete;
  TovaniTextureRendererController& operator=(const TovaniTextureRendererController&) = delete;

  // The new texture's id, -1 when the registrar refused it. Only the first renderer of an id is
  // kept (only -1 can repeat).
  int64_t createTextureRenderer(flutter::TextureRegistrar* registrar, uint32_t width,
                                uint32_t height);
  // False when no renderer has the id. Removing the renderer unregisters its texture.
  bool destroyTextureRenderer(int64_t textureId);
  // Removes every renderer registered on the registrar (each unregisters its texture), for a
  // registrar that is about to go away. The number removed.
  size_t destroyTextureRenderers(const flutter::TextureRegistrar* registrar);
  // Hands the frame to the renderer of the id (dropped when there is none, or when bytes and
  // length do not describe a buffer).
  void renderFrame(int64_t textureId, const uint8_t* bytes, int32_t length,
                   ZGFlutterVideoFrameParam param);

  // Sets the controller's event channel up on the messenger, the first time after start-up or
  // after reset.
  void initEventChannel(flutter::BinaryMessenger* messenger);
  // Drops every renderer and lets the event channel be set up again.
  void reset();

 private:
  friend class TovaniTextureRendererControllerEventChannel;
  TovaniTextureRendererController() = default;

  std::unordered_map<int64_t, std::shared_ptr<TovaniTextureRenderer>> registry_;
  std::atomic<bool> eventChannelSet_{false};
  // Kept while Dart listens; never used to send. UI thread only, like the channel.
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> eventSink_;
  std::unique_ptr<flutter::EventChannel<flutter::EncodableValue>> eventChannel_;
  std::mutex mutex_;  // guards registry_
};

class TovaniTextureRendererControllerEventChannel
    : public flutter::StreamHandler<flutter::EncodableValue> {
 public:
  ~TovaniTextureRendererControllerEventChannel() override = default;

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;
};
