/*
 * Creates the Flutter view inside the Win32 main window and registers both the generated plugins
 * and the app's own plugins on its engine. OnCreate sizes the view to the client area, registers
 * the plugins, embeds the view and installs the sub-window callback. Window messages go to the
 * view's plugins before the default handling.
 */
#include "runner/flutter_window.h"

#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/multi_window/tovani_multi_plugin.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "plugins/system/tovani_engine_plugin.h"
#include "runner/generated_plugin_registrant.h"

#include <desktop_multi_window/desktop_multi_window_plugin.h>

#include <optional>

FlutterWindow::FlutterWindow(const flutter::DartProject& project) : project_(project) {}

// Destroys the controller, and with it the engine, before the base window is torn down.
FlutterWindow::~FlutterWindow() { flutter_controller_.reset(); }

bool FlutterWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;

  const RECT frame = GetClientArea();
  flutter_controller_ = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, project_);
  // A controller without an engine or a view means start-up failed; returning false stops window
  // creation.
  if (!flutter_controller_->engine() || !flutter_controller_->view()) return false;

  flutter::FlutterEngine* engine = flutter_controller_->engine();
  RegisterPlugins(engine);
  MediaPluginRegisterWithRegistrar(engine->GetRegistrarForPlugin("MediaPlugin"));
  BEEffectPluginRegisterWithRegistrar(engine->GetRegistrarForPlugin("BEEffectPlugin"));
  PAGPluginRegisterWithRegistrar(engine->GetRegistrarForPlugin("PAGPlugin"));
  TovaniPluginRegisterWithRegistrar(engine->GetRegistrarForPlugin("TovaniPlugin"));
  // The main window registers the multi-window plugin under id 0; sub-windows use their own ids.
  TovaniMultiPluginRegisterWithRegistrar(engine->GetRegistrarForPlugin("TovaniMultiPlugin"), 0);

  SetChildContent(flutter_controller_->view()->GetNativeWindow());

  DesktopMultiWindowSetWindowCreatedCallback(OnSubWindowCreated);

  // The window stays hidden after the first frame: the Dart side shows it when it is ready.
  engine->SetNextFrameCallback([] {});
  flutter_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnDestroy() { flutter_controller_.reset(); }

LRESULT FlutterWindow::MessageHandler(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
  // Plugins that handle top-level window messages get the first look.
  if (flutter_controller_) {
    const std::optional<LRESULT> result =
        flutter_controller_->HandleTopLevelWindowProc(hwnd, message, wparam, lparam);
    if (result) return *result;
  }

  // Reloads the system fonts so that text picks up fonts installed or removed while the app runs.
  if (message == WM_FONTCHANGE && flutter_controller_) {
    flutter_controller_->engine()->ReloadSystemFonts();
  }

  return Win32Window::MessageHandler(hwnd, message, wparam, lparam);
}

void OnSubWindowCreated(void* flutter_view_controller, int64_t window_id) {
  auto* controller = static_cast<flutter::FlutterViewController*>(flutter_view_controller);
  // A null controller or engine is ignored, and no plugin is registered.
  if (controller == nullptr || controller->engine() == nullptr) return;
  TovaniMultiPluginRegisterWithRegistrar(
      controller->engine()->GetRegistrarForPlugin("TovaniMultiPlugin"),
      static_cast<int32_t>(window_id));
}
