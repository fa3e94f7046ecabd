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
  auto& handler = TovaniEngineMethodHandler::getInstance();
  handler.setRegistrar(registrar);
  installChannels(*registrar, "tovani_method_handler", "tovani_event_handler");
  handler.onPluginRegistered();
  registrar->AddPlugin(nullptr);
}

TovaniEnginePlugin::~TovaniEnginePlugin() { TovaniEngineMethodHandler::getInstance().onPluginUnregistered(); }

void TovaniPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  TovaniEnginePlugin::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
          registrar));
}
