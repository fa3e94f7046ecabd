// A Flutter engine running a Dart project. Made by a view controller, which takes the engine
// over; the wrapper stays the host's way to the engine's registrars and engine-wide calls.
#pragma once

#include <flutter/binary_messenger.h>
#include <flutter/dart_project.h>
#include <flutter/plugin_registry.h>
#include <flutter_windows.h>

#include <functional>
#include <string>

namespace flutter {

class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const DartProject& project);
  ~FlutterEngine() override;
  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;
  BinaryMessenger* messenger();

  void ReloadSystemFonts();
  // callback runs once, when the engine presents its next frame.
  void SetNextFrameCallback(std::function<void()> callback);

 private:
  friend class FlutterViewController;

  bool valid() const { return engine_ != nullptr; }
  // Hands the engine to a view controller; the wrapper no longer destroys it.
  FlutterDesktopEngineRef RelinquishEngine();

  FlutterDesktopEngineRef engine_ = nullptr;
  bool owns_engine_ = true;
  std::function<void()> next_frame_callback_;
};

}  // namespace flutter
