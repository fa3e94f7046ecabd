#include <flutter_standin/engine.h>

#include <utility>

FlutterDesktopEngine::FlutterDesktopEngine()
    : ui_thread_(GetCurrentThreadId()),
      messenger_(std::make_unique<FlutterDesktopMessenger>(ui_thread_)),
      textures_(std::make_unique<FlutterDesktopTextureRegistrar>()) {}

FlutterDesktopEngine::~FlutterDesktopEngine() { shutdown(); }

void FlutterDesktopEngine::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  messenger_->shutdown();
  // Registrars go one by one; a destruction handler may still reach the engine's parts.
  while (!registrars_.empty()) {
    auto registrar = std::move(registrars_.begin()->second);
    registrars_.erase(registrars_.begin());
    if (registrar->destruction_handler) registrar->destruction_handler(registrar.get());
  }
  textures_->stop();
}

FlutterDesktopPluginRegistrar& FlutterDesktopEngine::registrarFor(const std::string& plugin_name) {
  auto& slot = registrars_[plugin_name];
  if (!slot) slot = std::make_unique<FlutterDesktopPluginRegistrar>(*this);
  return *slot;
}
