// The system-information plugin: its channels and the method dispatch. Its event channel sends
// nothing.
#pragma once

#include "common/channel_plugin.h"
#include "common/plugin_method_handler.h"

#include <flutter_plugin_registrar.h>

// The process-wide object whose member functions answer the system-information methods.
class TovaniEngineMethodHandler : public PluginMethodHandler {
 public:
  static TovaniEngineMethodHandler& getInstance();

 private:
  TovaniEngineMethodHandler() = default;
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
