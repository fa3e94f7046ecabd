/*
 * Keeps the plugin's window-created callback and implements SecondaryWindow. Open registers the
 * window class if needed and creates a top-level window. It then builds a view controller for the
 * project in "data", moves the view into that window, and only after that tells the callback.
 * Close undoes this in reverse order: the controller first, then the window.
 */
#include <desktop_multi_window/desktop_multi_window_plugin.h>
#include <multi_window_standin/driver.h>

#include <utility>

namespace {

constexpr wchar_t kSecondaryWindowClass[] = L"FLUTTER_MULTI_WINDOW_STANDIN";

// The plugin's one callback, as the plugin keeps it for the rest of the process.
WindowCreatedCallback window_created_callback = nullptr;

// Returns true when the class already exists, so a second Open does not fail on registering it
// again; the class uses the default window procedure.
bool EnsureWindowClass() {
  WNDCLASSW existing{};
  if (GetClassInfoW(nullptr, kSecondaryWindowClass, &existing)) return true;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = kSecondaryWindowClass;
  return RegisterClassW(&window_class) != 0;
}

}  // namespace

void DesktopMultiWindowSetWindowCreatedCallback(WindowCreatedCallback callback) {
  window_created_callback = callback;
}

namespace multi_window_standin {

std::unique_ptr<SecondaryWindow> SecondaryWindow::Open(int64_t window_id, int width,
                                                       int height) {
  if (!EnsureWindowClass()) return nullptr;
  const HWND window = CreateWindowExW(0, kSecondaryWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0,
                                      width, height, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  auto controller =
      std::make_unique<flutter::FlutterViewController>(width, height, flutter::DartProject(L"data"));
  // On failure only the window needs destroying here; the controller goes with its unique_ptr.
  if (controller->engine() == nullptr || controller->view() == nullptr) {
    DestroyWindow(window);
    return nullptr;
  }
  // The view becomes a child of the new window and is sized to the width and height the window was
  // made with.
  const HWND view = controller->view()->GetNativeWindow();
  SetParent(view, window);
  MoveWindow(view, 0, 0, width, height, TRUE);
  std::unique_ptr<SecondaryWindow> opened(
      new SecondaryWindow(window_id, window, std::move(controller)));
  // The callback is told only after the object owns the controller, so the pointer stays valid
  // until Close.
  if (window_created_callback != nullptr) {
    window_created_callback(opened->controller_.get(), window_id);
  }
  return opened;
}

SecondaryWindow::SecondaryWindow(int64_t id, HWND window,
                                 std::unique_ptr<flutter::FlutterViewController> controller)
    : id_(id), window_(window), controller_(std::move(controller)) {}

// Dropping a window that is still open closes it.
SecondaryWindow::~SecondaryWindow() { Close(); }

// The controller is reset while its parent window still exists; window_ is then set to null.
// IsOpen tests controller_, so a second call returns at once.
void SecondaryWindow::Close() {
  if (!IsOpen()) return;
  controller_.reset();
  DestroyWindow(window_);
  window_ = nullptr;
}

}  // namespace multi_window_standin
