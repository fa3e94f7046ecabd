// The media plugin: its channels, the method dispatch and the media event stream.
#pragma once

#include "common/channel_plugin.h"
#include "common/plugin_method_handler.h"

#include <flutter_plugin_registrar.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

class CustomPPTResource;

// The process-wide object whose member functions answer the media methods.
class TovaniMediaMethodHandler : public PluginMethodHandler {
 public:
  static TovaniMediaMethodHandler& getInstance();
  // Stops the slideshows that still run: none outlives the table.
  ~TovaniMediaMethodHandler();

  void onPluginUnregistered();

  void initHandle(flutter::EncodableMap& arguments, MethodResultRef result);
  void setVideoLayout(flutter::EncodableMap& arguments, MethodResultRef result);
  void addImage(flutter::EncodableMap& arguments, MethodResultRef result);
  void removeImage(flutter::EncodableMap& arguments, MethodResultRef result);
  void setVideoConfig(flutter::EncodableMap& arguments, MethodResultRef result);
  void createTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);
  void destroyTextureRender(flutter::EncodableMap& arguments, MethodResultRef result);
  void addPPT(flutter::EncodableMap& arguments, MethodResultRef result);
  void removePPT(flutter::EncodableMap& arguments, MethodResultRef result);
  void setVideoAnimationPlayer(flutter::EncodableMap& arguments, MethodResultRef result);
  void stopVideoAnimationPlayer(flutter::EncodableMap& arguments, MethodResultRef result);
  void openMerge(flutter::EncodableMap& arguments, MethodResultRef result);
  void closeMerge(flutter::EncodableMap& arguments, MethodResultRef result);
  void openPreview(flutter::EncodableMap& arguments, MethodResultRef result);
  void closePreview(flutter::EncodableMap& arguments, MethodResultRef result);

  // Stops every running slideshow and waits for their threads; the entries stay.
  void stopSlideshows();
  // At exit, once the Flutter engine is gone: withdraws the four handlers from the real-time
  // plugin (the camera beauty worker ends with the render handler), then stops the slideshows,
  // the alpha-video worker, the merge clock and the preview worker, each joined. Nothing starts
  // them again: their starters are the handlers and the method calls.
  void stopWorkers();

 private:
  TovaniMediaMethodHandler() = default;

  // The slideshows by id: the only lasting owner of each; entries are never removed. UI thread
  // only (and the exit that stops them).
  std::unordered_map<int32_t, std::shared_ptr<CustomPPTResource>> pptResources_;
};

class TovaniMediaPlugin : public ChannelPlugin<TovaniMediaPlugin, TovaniMediaMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

  ~TovaniMediaPlugin() override;

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;
};

extern const MethodMap MediaMethodMap;
MethodMap InitMediaMethodMap();

extern "C" void MediaPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// At the end of the process's entry: ends every media worker (TovaniMediaMethodHandler::stopWorkers).
void StopMediaPluginWorkers();
