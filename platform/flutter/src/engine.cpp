/*
 * Stands in for the desktop engine, created on the UI thread whose id it keeps. It owns the
 * messenger, the texture registrar and one plugin registrar per name. It holds a single-shot
 * next-frame callback and an ordered list of top-level window-proc delegates, and it starts the
 * Dart program on the UI thread's next turn. shutdown runs once, from the destructor or earlier,
 * and tears down the Dart program, the messenger, the registrars and the textures in that order.
 */
#include <flutter_standin/engine.h>
#include <flutter_standin/scenario.h>
#include <win32_standin/thread_tasks.h>

#include <utility>

FlutterDesktopEngine::FlutterDesktopEngine(std::string assets_dir)
    : ui_thread_(GetCurrentThreadId()),
      messenger_(std::make_unique<FlutterDesktopMessenger>(ui_thread_)),
      textures_(std::make_unique<FlutterDesktopTextureRegistrar>()),
      assets_dir_(std::move(assets_dir)) {}

FlutterDesktopEngine::~FlutterDesktopEngine() { shutdown(); }

void FlutterDesktopEngine::shutdown() {
  // A second call, such as the destructor's after an explicit shutdown, does nothing.
  if (shut_down_) return;
  shut_down_ = true;
  // The Dart side goes first: its calls wait for this thread, which no longer answers.
  if (dart_program_) dart_program_->stop();
  messenger_->shutdown();
  // Registrars go one by one; a destruction handler may still reach the engine's parts.
  while (!registrars_.empty()) {
    // The registrar leaves the map before its handler runs, and the loop re-checks the map each
    // time. A registrar that a handler creates through registrarFor is therefore torn down too.
    auto registrar = std::move(registrars_.begin()->second);
    registrars_.erase(registrars_.begin());
    if (registrar->destruction_handler) registrar->destruction_handler(registrar.get());
  }
  textures_->stop();
}

// The same name always returns the same registrar. registrar_order_ gets one entry per name, in
// first-request order.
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

// Both fields are cleared before the call, so each callback runs at most once, and a callback that
// sets a new one keeps it for the next frame. Returns false when none is pending.
bool FlutterDesktopEngine::presentFrame() {
  const FrameCallback callback = std::exchange(next_frame_callback_, nullptr);
  void* const user_data = std::exchange(next_frame_user_data_, nullptr);
  if (callback == nullptr) return false;
  callback(user_data);
  return true;
}

void FlutterDesktopEngine::addWindowProcDelegate(WindowProcDelegate delegate, void* user_data) {
  // Adding a delegate again moves it to the end with its new user_data, so each delegate appears
  // once.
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

void FlutterDesktopEngine::runDartProgram() {
  // One program per engine, and none once the engine is shut down.
  if (dart_program_ || shut_down_) return;
  dart_program_ = std::make_shared<flutter_standin::DartProgram>(*this, assets_dir_,
                                                                 dart_entrypoint_arguments_);
  // Weak: an engine destroyed before its thread's next turn runs no program.
  std::weak_ptr<flutter_standin::DartProgram> program = dart_program_;
  win32_standin::PostThreadTask(ui_thread_, [program] {
    if (auto running = program.lock()) running->start();
  });
}

void FlutterDesktopEngine::closeHostWindow() {
  // view_window_ is read now but used on the UI thread later. Only the top-level ancestor of a
  // view that has a parent gets WM_CLOSE; a view that is itself top-level is left open.
  const HWND view = view_window_;
  win32_standin::PostThreadTask(ui_thread_, [view] {
    if (view == nullptr || !IsWindow(view)) return;
    HWND top = view;
    while (HWND parent = GetParent(top)) top = parent;
    if (top != view) PostMessageW(top, WM_CLOSE, 0, 0);
  });
}
