#include "plugins/effect/be_effect_plugin.h"

#include <cstdio>

const MethodMap EffectMethodMap = InitEffectMethodMap();

MethodMap InitEffectMethodMap() {
  [[maybe_unused]] auto& handler = BEEffectMethodHandler::getInstance();
  return MethodMap{};
}

BEEffectMethodHandler& BEEffectMethodHandler::getInstance() {
  static BEEffectMethodHandler instance;
  return instance;
}

const MethodMap& BEEffectPlugin::methodMap() { return EffectMethodMap; }

void BEEffectPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto& handler = BEEffectMethodHandler::getInstance();
  handler.setRegistrar(registrar);
  installChannels(*registrar, "effect_method_handler", "effect_event_handler");
  handler.onPluginRegistered();
  registrar->AddPlugin(nullptr);
}

// Nobody is sent effect events: the sink is dropped at once.
std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> BEEffectPlugin::OnListenInternal(
    const flutter::EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& /*events*/) {
  std::printf("on listen event\n");
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> BEEffectPlugin::OnCancelInternal(
    const flutter::EncodableValue* /*arguments*/) {
  std::printf("on cancel listen event\n");
  return nullptr;
}

void BEEffectPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  BEEffectPlugin::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
          registrar));
}
