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
  if (!slot) {
    slot = std::make_unique<FlutterDesktopPluginRegistrar>(*this);
    registrar_order_.push_back(plugin_name);
  }
  return *slot;
}

void FlutterDesktopEngine::setNextFrameCallback(FrameCallback callback, void* user_data) {
  next_frame_callback_ = callback;
  next_frame_user_data_ = user_data;
}

bool FlutterDesktopEngine::presentFrame() {
  const FrameCallback callback = std::exchange(next_frame_callback_, nullptr);
  void* const user_data = std::exchange(next_frame_user_data_, nullptr);
  if (callback == nullptr) return false;
  callback(user_data);
  return true;
}

void FlutterDesktopEngine::addWindowProcDelegate(WindowProcDelegate delegate, void* user_data) {
  removeWindowProcDelegate(delegate);
  window_proc_delegates_.emplace_back(delegate, user_data);
}

void FlutterDesktopEngine::removeWindowProcDelegate(WindowProcDelegate delegate) {
  std::erase_if(window_proc_delegates_, [delegate](const auto& entry) {
    return entry.first == delegate;
  });
}

std::optional<LRESULT> FlutterDesktopEngine::handleTopLevelWindowProc(HWND hwnd, UINT message,
                                                                      WPARAM wparam,
                                                                      LPARAM lparam) {
  // A copy: a delegate may add or remove delegates while it runs.
  const auto delegates = window_proc_delegates_;
  for (const auto& [delegate, user_data] : delegates) {
    LRESULT result = 0;
    if (delegate(hwnd, message, wparam, lparam, user_data, &result)) return result;
  }
  return std::nullopt;
}
