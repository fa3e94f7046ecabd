// The client wrapper's engine and view controller over the embedding's C functions.
#include <flutter/flutter_engine.h>
#include <flutter/flutter_view_controller.h>
#include <flutter_standin/messenger.h>

#include <utility>
#include <vector>

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) {
  // arguments holds pointers into the project's strings. Those pointers and properties only have
  // to last through the create call below.
  std::vector<const char*> arguments;
  for (const auto& argument : project.dart_entrypoint_arguments()) {
    arguments.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties{};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.dart_entrypoint =
      project.dart_entrypoint().empty() ? nullptr : project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int>(arguments.size());
  properties.dart_entrypoint_argv = arguments.empty() ? nullptr : arguments.data();
  engine_ = FlutterDesktopEngineCreate(&properties);
}

FlutterEngine::~FlutterEngine() {
  if (engine_ != nullptr && owns_engine_) FlutterDesktopEngineDestroy(engine_);
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

BinaryMessenger* FlutterEngine::messenger() {
  return FlutterDesktopEngineGetMessenger(engine_);
}

void FlutterEngine::ReloadSystemFonts() { FlutterDesktopEngineReloadSystemFonts(engine_); }

// The trampoline gets this as user_data, so the engine must outlive a pending callback. The member
// is cleared before the call, so a callback that registers a new one keeps it.
void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(
      engine_,
      [](void* user_data) {
        auto* self = static_cast<FlutterEngine*>(user_data);
        auto callback = std::move(self->next_frame_callback_);
        self->next_frame_callback_ = nullptr;
        if (callback) callback();
      },
      this);
}

// From here on the destructor leaves the engine alone. The handle is still returned and kept for
// later calls.
FlutterDesktopEngineRef FlutterEngine::RelinquishEngine() {
  owns_engine_ = false;
  return engine_;
}

FlutterViewController::FlutterViewController(int width, int height, const DartProject& project) {
  engine_ = std::make_unique<FlutterEngine>(project);
  // On a failed engine creation the controller ends with no engine and no view.
  if (!engine_->valid()) {
    engine_.reset();
    return;
  }
  // Ownership passes before the create call, so this object destroys nothing itself if creation
  // fails.
  controller_ = FlutterDesktopViewControllerCreate(width, height, engine_->RelinquishEngine());
  if (controller_ == nullptr) {
    engine_.reset();  // the embedding destroyed the engine it was given
    return;
  }
  view_ = std::make_unique<FlutterView>(FlutterDesktopViewControllerGetView(controller_));
}

FlutterViewController::~FlutterViewController() {
  if (controller_ != nullptr) FlutterDesktopViewControllerDestroy(controller_);
}

void FlutterViewController::ForceRedraw() {
  if (controller_ != nullptr) FlutterDesktopViewControllerForceRedraw(controller_);
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND hwnd, UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  // nullopt both when there is no controller and when the embedding did not handle the message.
  if (controller_ == nullptr) return std::nullopt;
  LRESULT result = 0;
  if (!FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, hwnd, message, wparam,
                                                            lparam, &result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace flutter
