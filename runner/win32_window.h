// A top-level Win32 window with a DPI-scaled size, one child content window that fills its
// client area, and a switch that ends the message loop when the window is destroyed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The class of the main window; with the title it identifies a running instance.
inline constexpr wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

class Win32Window {
 public:
  struct Point {
    int32_t x;
    int32_t y;
  };
  struct Size {
    int32_t width;
    int32_t height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, with origin and size in logical pixels scaled by the DPI of the
  // monitor nearest the origin. A window the object already has is destroyed first. True when
  // the window exists and OnCreate succeeded.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);

  // Shows the window normally; true when it was visible before.
  bool Show();

  // Runs OnDestroy and destroys the window; the class goes with the last window object.
  void Destroy();

  // Makes child a child of this window that fills the client area and has the focus.
  void SetChildContent(HWND child);

  HWND GetHandle() const { return window_handle_; }
  void SetQuitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }
  RECT GetClientArea();

 protected:
  virtual LRESULT MessageHandler(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool OnCreate();
  virtual void OnDestroy();

 private:
  friend class WindowClassRegistrar;

  // The window procedure of the class: binds the object to its window on WM_NCCREATE and then
  // hands every message to the object's MessageHandler.
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept;
  static Win32Window* GetThisFromHandle(HWND window) noexcept;

  bool quit_on_close_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
};
