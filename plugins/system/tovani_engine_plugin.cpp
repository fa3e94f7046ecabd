#include "plugins/system/tovani_engine_plugin.h"

const MethodMap EngineMethodMap = InitEngineMethodMap();

MethodMap InitEngineMethodMap() {
  [[maybe_unused]] auto& handler = TovaniEngineMethodHandler::getInstance();
  return MethodMap{};
}

TovaniEngineMethodHandler& TovaniEngineMethodHandler::getInstance() {
  static TovaniEngineMethodHandler instance;
  return instance;
}

const MethodMap& TovaniEnginePlugin::methodMap() { return EngineMethodMap; }

void TovaniEnginePlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  registerWith(*registrar, "tovani_method_handler", "tovani_event_handler");
}

TovaniEnginePlugin::~TovaniEnginePlugin() { TovaniEngineMethodHandler::getInstance().onPluginUnregistered(); }

void TovaniPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  TovaniEnginePlugin::RegisterWithRegistrar(registrarFromHandle(registrar));
}
