// The media plugin: its channels, the method dispatch and the media event stream.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the media methods.
class TovaniMediaMethodHandler {
 public:
  static TovaniMediaMethodHandler& getInstance();

  bool isEngineCreated() const { return true; }
  void onPluginRegistered() {}
  void onPluginUnregistered();

  void setRegistrar(flutter::PluginRegistrarWindows* registrar) { registrar_ = registrar; }
  flutter::PluginRegistrarWindows* registrar() const { return registrar_; }

 private:
  TovaniMediaMethodHandler() = default;

  flutter::PluginRegistrarWindows* registrar_ = nullptr;  // not owned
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
