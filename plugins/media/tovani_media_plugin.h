// The media plugin: its channels, the method dispatch and the media event stream.
#pragma once

#include "common/channel_plugin.h"
#include "common/plugin_method_handler.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the media methods.
class TovaniMediaMethodHandler : public PluginMethodHandler {
 public:
  static TovaniMediaMethodHandler& getInstance();
  void onPluginUnregistered();

 private:
  TovaniMediaMethodHandler() = default;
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
