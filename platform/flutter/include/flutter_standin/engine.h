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
#include <string>

struct FlutterDesktopEngine;

struct FlutterDesktopPluginRegistrar {
  explicit FlutterDesktopPluginRegistrar(FlutterDesktopEngine& owner) : engine(owner) {}
  FlutterDesktopEngine& engine;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
};

struct FlutterDesktopEngine {
 public:
  // The calling thread becomes the engine's UI thread.
  FlutterDesktopEngine();
  ~FlutterDesktopEngine();
  FlutterDesktopEngine(const FlutterDesktopEngine&) = delete;
  FlutterDesktopEngine& operator=(const FlutterDesktopEngine&) = delete;

  // On the UI thread, once (later calls do nothing): drops the channel handler registrations
  // (the plugins they own go with them), destroys the plugin registrars (their destruction
  // handlers run), then stops the raster thread.
  void shutdown();

  DWORD uiThread() const { return ui_thread_; }
  FlutterDesktopMessenger& messenger() { return *messenger_; }
  FlutterDesktopTextureRegistrar& textureRegistrar() { return *textures_; }
  FlutterDesktopPluginRegistrar& registrarFor(const std::string& plugin_name);

 private:
  DWORD ui_thread_;
  std::unique_ptr<FlutterDesktopMessenger> messenger_;
  std::unique_ptr<FlutterDesktopTextureRegistrar> textures_;
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;
  bool shut_down_ = false;
};

namespace flutter_standin {
using Engine = ::FlutterDesktopEngine;
}  // namespace flutter_standin
