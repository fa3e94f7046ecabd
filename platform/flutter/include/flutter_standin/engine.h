// The headless engine: one UI (platform) thread, its messenger, its texture registrar with the
// raster thread, and one plugin registrar per plugin name. No Dart code runs; the driver plays
// the Dart side. A view, a window procedure and the rest of the runner's embedding build on
// this type.
#pragma once

#include <flutter_plugin_registrar.h>
#include <flutter_standin/messenger.h>
#include <flutter_standin/texture_registry.h>
#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FlutterDesktopEngine;

namespace flutter_standin {
class DartProgram;
}  // namespace flutter_standin

struct FlutterDesktopPluginRegistrar {
  explicit FlutterDesktopPluginRegistrar(FlutterDesktopEngine& owner) : engine(owner) {}
  FlutterDesktopEngine& engine;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
};

struct FlutterDesktopEngine {
 public:
  // The calling thread becomes the engine's UI thread. assets_dir: the Dart project's assets
  // folder, where the Dart program (a scenario) is looked for; empty: none.
  explicit FlutterDesktopEngine(std::string assets_dir = {});
  ~FlutterDesktopEngine();
  FlutterDesktopEngine(const FlutterDesktopEngine&) = delete;
  FlutterDesktopEngine& operator=(const FlutterDesktopEngine&) = delete;

  // On the UI thread, once (later calls do nothing): drops the channel handler registrations
  // (the plugins they own go with them), destroys the plugin registrars (their destruction
  // handlers run), then stops the raster thread.
  void shutdown();

  // Runs the Dart program: from the UI thread's next turn of its loop on (so after the host has
  // registered its plugins), a scenario plays on a thread of its own, when the entry-point
  // arguments or the assets folder name one. Once; later calls do nothing.
  void runDartProgram();
  // The Dart side closes the window that hosts the engine's view (the top-level ancestor of the
  // view window), as its window-manager plugin does: WM_CLOSE is posted to it from the UI thread.
  void closeHostWindow();
  void setViewWindow(HWND view) { view_window_ = view; }

  DWORD uiThread() const { return ui_thread_; }
  FlutterDesktopMessenger& messenger() { return *messenger_; }
  FlutterDesktopTextureRegistrar& textureRegistrar() { return *textures_; }
  FlutterDesktopPluginRegistrar& registrarFor(const std::string& plugin_name);
  // The plugin names in the order their registrars were first asked for.
  const std::vector<std::string>& registrarOrder() const { return registrar_order_; }

  // What the runner hands the engine at start-up and the engine-wide calls it makes.
  void setDartEntrypointArguments(std::vector<std::string> arguments) {
    dart_entrypoint_arguments_ = std::move(arguments);
  }
  const std::vector<std::string>& dartEntrypointArguments() const {
    return dart_entrypoint_arguments_;
  }
  void reloadSystemFonts() { ++system_font_reloads_; }
  int systemFontReloads() const { return system_font_reloads_; }

  // The callback for the next frame the engine presents; replaces an earlier one.
  using FrameCallback = void (*)(void* user_data);
  void setNextFrameCallback(FrameCallback callback, void* user_data);
  // Driver: the engine presents a frame. Runs (and clears) the next-frame callback; false when
  // none was set.
  bool presentFrame();

  // Top-level window procedure delegates (plugins that want the main window's messages). A
  // message goes to each in registration order until one answers.
  using WindowProcDelegate = bool (*)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                      void* user_data, LRESULT* result);
  void addWindowProcDelegate(WindowProcDelegate delegate, void* user_data);
  void removeWindowProcDelegate(WindowProcDelegate delegate);
  std::optional<LRESULT> handleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  DWORD ui_thread_;
  std::unique_ptr<FlutterDesktopMessenger> messenger_;
  std::unique_ptr<FlutterDesktopTextureRegistrar> textures_;
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;
  std::vector<std::string> registrar_order_;
  std::vector<std::string> dart_entrypoint_arguments_;
  int system_font_reloads_ = 0;
  FrameCallback next_frame_callback_ = nullptr;
  void* next_frame_user_data_ = nullptr;
  std::vector<std::pair<WindowProcDelegate, void*>> window_proc_delegates_;
  bool shut_down_ = false;
  std::string assets_dir_;
  HWND view_window_ = nullptr;
  std::shared_ptr<flutter_standin::DartProgram> dart_program_;
};

namespace flutter_standin {
using Engine = ::FlutterDesktopEngine;
}  // namespace flutter_standin
