// The system-information plugin: its channels and the method dispatch. Its event channel sends
// nothing.
#pragma once

#include "common/channel_plugin.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the system-information methods.
class TovaniEngineMethodHandler {
 public:
  static TovaniEngineMethodHandler& getInstance();

  bool isEngineCreated() const { return true; }
  void onPluginRegistered() {}
  void onPluginUnregistered() {}

  void setRegistrar(flutter::PluginRegistrarWindows* registrar) { registrar_ = registrar; }
  flutter::PluginRegistrarWindows* registrar() const { return registrar_; }

 private:
  TovaniEngineMethodHandler() = default;

  flutter::PluginRegistrarWindows* registrar_ = nullptr;  // not owned
};

class TovaniEnginePlugin : public ChannelPlugin<TovaniEnginePlugin, TovaniEngineMethodHandler> {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);
  static const MethodMap& methodMap();

  ~TovaniEnginePlugin() override;
};

extern const MethodMap EngineMethodMap;
MethodMap InitEngineMethodMap();

extern "C" void TovaniPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);
