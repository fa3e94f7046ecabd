// The main window: hosts the Flutter view and registers the plugins on its engine.
#pragma once

#include "runner/win32_window.h"

#include <flutter/dart_project.h>
#include <flutter/flutter_view_controller.h>

#include <cstdint>
#include <memory>

class FlutterWindow : public Win32Window {
 public:
  explicit FlutterWindow(const flutter::DartProject& project);
  ~FlutterWindow() override;

 protected:
  LRESULT MessageHandler(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnCreate() override;
  void OnDestroy() override;

 private:
  flutter::DartProject project_;
  std::unique_ptr<flutter::FlutterViewController> flutter_controller_;
};

// The multi-window plugin's window-created callback: registers the multi-window plugin, and
// only it, on the new window's engine under the window's id (its low 32 bits).
void OnSubWindowCreated(void* flutter_view_controller, int64_t window_id);
