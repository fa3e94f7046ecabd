#include "plugins/multi_window/tovani_multi_plugin.h"

const MethodMap MultiMethodMap = InitMultiMethodMap();

MethodMap InitMultiMethodMap() {
  [[maybe_unused]] auto& handler = TovaniMultiMethodHandler::getInstance();
  return MethodMap{};
}

TovaniMultiMethodHandler& TovaniMultiMethodHandler::getInstance() {
  static TovaniMultiMethodHandler instance;
  return instance;
}

flutter::PluginRegistrarWindows* TovaniMultiMethodHandler::registrar(int32_t windowId) const {
  const auto found = registrars_.find(windowId);
  return found == registrars_.end() ? nullptr : found->second;
}

const MethodMap& TovaniMultiPlugin::methodMap() { return MultiMethodMap; }

void TovaniMultiPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar,
                                              int32_t windowId) {
  TovaniMultiMethodHandler::getInstance().setRegistrar(windowId, registrar);
  completeRegistration(*registrar, "multi_method_handler", "multi_event_handler");
}

TovaniMultiPlugin::~TovaniMultiPlugin() { TovaniMultiMethodHandler::getInstance().onPluginUnregistered(); }

void TovaniMultiPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar,
                                            int32_t windowId) {
  TovaniMultiPlugin::RegisterWithRegistrar(registrarFromHandle(registrar), windowId);
}
