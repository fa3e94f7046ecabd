// The beauty-effect plugin: its channels and the method dispatch. Its event channel sends nothing.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the effect methods.
class BEEffectMethodHandler {
 public:
  static BEEffectMethodHandler& getInstance();

  bool isEngineCreated() const { return true; }
  void onPluginRegistered() {}
  void onPluginUnregistered() {}

  void setRegistrar(flutter::PluginRegistrarWindows* registrar) { registrar_ = registrar; }
  flutter::PluginRegistrarWindows* registrar() const { return registrar_; }

 private:
  BEEffectMethodHandler() = default;

  flutter::PluginRegistrarWindows* registrar_ = nullptr;  // not owned
};

class BEEffectPlugin : public ChannelPlugin<BEEffectPlugin, BEEffectMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

 protected:
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnListenInternal(
      const flutter::EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) override;
  std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> OnCancelInternal(
      const flutter::EncodableValue* arguments) override;
};

extern const MethodMap EffectMethodMap;
MethodMap InitEffectMethodMap();

extern "C" void BEEffectPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
