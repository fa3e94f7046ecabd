// Plays the multi-window plugin's other side: the Dart side asking for a secondary window.
#pragma once

#include <flutter/flutter_view_controller.h>
#include <windows.h>

#include <cstdint>
#include <memory>

namespace multi_window_standin {

// A secondary window: a hidden top-level window of its own class with its own engine and view
// controller, whose view fills it. Lives on the UI thread that opened it.
class SecondaryWindow {
 public:
  // Opens the window and hands its controller and id to the window-created callback, when one
  // is set. Null when the window or its view cannot be made (the callback is not called).
  static std::unique_ptr<SecondaryWindow> Open(int64_t window_id, int width = 640,
                                               int height = 360);
  // Closes the window when it is still open.
  ~SecondaryWindow();
  SecondaryWindow(const SecondaryWindow&) = delete;
  SecondaryWindow& operator=(const SecondaryWindow&) = delete;

  // The user closes the window: its view controller goes (the engine shuts down, which drops
  // its channel handlers and then destroys its plugin registrars), then the window. Later calls
  // do nothing.
  void Close();
  bool IsOpen() const { return controller_ != nullptr; }

  int64_t id() const { return id_; }
  // Null once closed.
  HWND window() const { return window_; }
  // Only while open.
  flutter::FlutterViewController& controller() { return *controller_; }

 private:
  SecondaryWindow(int64_t id, HWND window, std::unique_ptr<flutter::FlutterViewController> controller);

  int64_t id_;
  HWND window_;
  std::unique_ptr<flutter::FlutterViewController> controller_;
};

}  // namespace multi_window_standin
