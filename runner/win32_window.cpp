/*
 * A top-level window whose object and HWND are tied together through GWLP_USERDATA. Create
 * registers the shared class on first use and passes this to CreateWindowExW. WndProc stores that
 * pointer on WM_NCCREATE and then routes messages to the virtual MessageHandler. The handler keeps
 * the child content sized to the client area and focused. On WM_DESTROY it clears the handle, runs
 * Destroy and, when asked, posts WM_QUIT. A count of live objects decides when Destroy unregisters
 * the class.
 */
#include "runner/win32_window.h"

#include "runner/resource.h"

#include <flutter_windows.h>

namespace {

// Live Win32Window objects; the window class is unregistered when the last one goes.
int g_active_window_count = 0;

using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND hwnd);

// Scales the title bar and frame with the monitor's DPI where User32 can (Windows 10 1607 and
// later); older systems go without.
void EnableFullDpiSupportIfAvailable(HWND hwnd) {
  // The function is looked up by name at run time, so the program still starts where User32 has no
  // such export. The module reference is released after the call.
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      GetProcAddress(user32, "EnableNonClientDpiScaling"));
  if (enable != nullptr) enable(hwnd);
  FreeLibrary(user32);
}

// The result is truncated toward zero. At 144 DPI (factor 1.5), 100 becomes 150 and 101 becomes
// 151.
int Scale(int32_t source, double scale_factor) { return static_cast<int>(source * scale_factor); }

}  // namespace

// Registers the window class once and unregisters it on request; one for the process.
class WindowClassRegistrar {
 public:
  static WindowClassRegistrar& GetInstance() {
    static WindowClassRegistrar instance;
    return instance;
  }

  // The class name, the class registered first when it is not.
  const wchar_t* GetWindowClass() {
    // RegisterClassW runs once until UnregisterWindowClass clears the flag. Its result is not
    // checked, so the flag is set even when registration failed.
    if (!class_registered_) {
      WNDCLASSW window_class{};
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = kWindowClassName;
      window_class.style = CS_HREDRAW | CS_VREDRAW;
      window_class.cbClsExtra = 0;
      window_class.cbWndExtra = 0;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
      window_class.hbrBackground = nullptr;
      window_class.lpszMenuName = nullptr;
      window_class.lpfnWndProc = Win32Window::WndProc;
      RegisterClassW(&window_class);
      class_registered_ = true;
    }
    return kWindowClassName;
  }

  void UnregisterWindowClass() {
    UnregisterClassW(kWindowClassName, nullptr);
    class_registered_ = false;
  }

 private:
  WindowClassRegistrar() = default;

  bool class_registered_ = false;
};

// Counting happens at construction rather than in Create, so any live object keeps the class
// registered, even one without a window.
Win32Window::Win32Window() { ++g_active_window_count; }

Win32Window::~Win32Window() {
  // The decrement comes before Destroy, so the last object's Destroy sees zero and unregisters the
  // class.
  --g_active_window_count;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  // Destroy runs OnDestroy even when there is no window yet, so a first Create also calls that
  // hook.
  Destroy();

  const wchar_t* window_class = WindowClassRegistrar::GetInstance().GetWindowClass();

  const POINT target_point{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = FlutterDesktopGetDpiForMonitor(monitor);
  // At 120 DPI the factor is 1.25, so the 1280 x 720 size becomes 1600 x 900.
  const double scale_factor = dpi / 96.0;

  HWND window = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW,
                                Scale(origin.x, scale_factor), Scale(origin.y, scale_factor),
                                Scale(size.width, scale_factor), Scale(size.height, scale_factor),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  return OnCreate();
}

bool Win32Window::Show() { return ShowWindow(window_handle_, SW_SHOWNORMAL) != FALSE; }

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
  // WM_NCCREATE carries the object pointer in lpCreateParams. Messages that arrive before it find
  // no stored pointer and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create_struct = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* that = create_struct != nullptr
                     ? static_cast<Win32Window*>(create_struct->lpCreateParams)
                     : nullptr;
    if (that != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
      EnableFullDpiSupportIfAvailable(window);
      // The handle is set before CreateWindowExW returns, so handlers that run during creation can
      // already use it.
      that->window_handle_ = window;
    }
  } else if (Win32Window* that = GetThisFromHandle(window)) {
    return that->MessageHandler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND hwnd, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // The handle is cleared first, so Destroy does not call DestroyWindow on a window that is
      // already being destroyed. OnDestroy still runs.
      window_handle_ = nullptr;
      Destroy();
      // WM_QUIT makes GetMessageW return 0, which ends the host's message loop.
      if (quit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      if (suggested != nullptr) {
        // The system suggests this rectangle for the new DPI, so the window keeps its apparent
        // size on the new monitor.
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }

    case WM_SIZE: {
      const RECT rect = GetClientArea();
      // There is nothing to resize before SetChildContent has set the child.
      if (child_content_ != nullptr) {
        MoveWindow(child_content_, rect.left, rect.top, rect.right - rect.left,
                   rect.bottom - rect.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      // Activation passes focus to the child so that keyboard input reaches the content.
      if (child_content_ != nullptr) SetFocus(child_content_);
      return 0;
  }
  return DefWindowProcW(window_handle_, message, wparam, lparam);
}

void Win32Window::Destroy() {
  OnDestroy();
  // The null check lets Destroy run more than once; any later call only runs OnDestroy and the
  // class check again.
  if (window_handle_ != nullptr) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  if (g_active_window_count == 0) WindowClassRegistrar::GetInstance().UnregisterWindowClass();
}

Win32Window* Win32Window::GetThisFromHandle(HWND window) noexcept {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Win32Window::SetChildContent(HWND child) {
  child_content_ = child;
  SetParent(child, window_handle_);
  const RECT frame = GetClientArea();
  MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(child_content_);
}

RECT Win32Window::GetClientArea() {
  RECT frame{};
  // With no window, GetClientRect fails and the all-zero rectangle is returned.
  GetClientRect(window_handle_, &frame);
  return frame;
}

// This is a hook for subclasses. Returning false makes Create report failure even though the
// window exists.
bool Win32Window::OnCreate() { return true; }

void Win32Window::OnDestroy() {}
