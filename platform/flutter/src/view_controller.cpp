// The view controller, view and runner-facing calls of the embedding over the headless engine.
#include <flutter_standin/view.h>
#include <win32_standin/display.h>

#include <utility>

namespace {

constexpr wchar_t kViewClassName[] = L"FLUTTERVIEW";

// Set through SetViewControllerCreationFails; while true, every FlutterDesktopViewControllerCreate
// returns null.
bool creation_fails = false;

// Registers the view's window class once per process and reuses it after that, so creating a
// second controller does not fail on an already registered class. True when the class exists or
// was just registered.
bool EnsureViewClass() {
  WNDCLASSW existing{};
  if (GetClassInfoW(nullptr, kViewClassName, &existing)) return true;
  WNDCLASSW view_class{};
  view_class.lpfnWndProc = DefWindowProcW;
  view_class.lpszClassName = kViewClassName;
  return RegisterClassW(&view_class) != 0;
}

}  // namespace

namespace flutter_standin {

void SetViewControllerCreationFails(bool fails) { creation_fails = fails; }

}  // namespace flutter_standin

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                   FlutterDesktopEngineRef engine) {
  // The engine is owned from here on, so on every null return it is deleted. The caller must not
  // use or destroy it after this call, whether or not a controller comes back.
  std::unique_ptr<FlutterDesktopEngine> owned(engine);
  if (!owned || creation_fails || !EnsureViewClass()) return nullptr;
  const HWND view = CreateWindowExW(0, kViewClassName, L"", WS_POPUP, 0, 0, width, height,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (view == nullptr) return nullptr;
  // The controller keeps the engine in a unique_ptr, so deleting the controller also destroys the
  // engine.
  auto* controller = new FlutterDesktopViewController();
  controller->engine = std::move(owned);
  controller->view.hwnd = view;
  // The engine runs once it has a view, as the embedding's does.
  controller->engine->setViewWindow(view);
  controller->engine->runDartProgram();
  return controller;
}

void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr) return;
  // The window may already be gone, for example destroyed with its parent, so it is only destroyed
  // when it is still a window.
  if (IsWindow(controller->view.hwnd)) DestroyWindow(controller->view.hwnd);
  delete controller;
}

// A borrowed pointer that is valid only until the controller is destroyed.
FlutterDesktopEngineRef FlutterDesktopViewControllerGetEngine(
    FlutterDesktopViewControllerRef controller) {
  return controller->engine.get();
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  return &controller->view;
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  // No drawing happens here; the call only increments the count in redraws.
  ++controller->redraws;
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result) {
  // An empty answer means the engine did not handle the message: the function returns false and
  // leaves *result untouched. A null result is allowed and is only skipped.
  const auto answer = controller->engine->handleTopLevelWindowProc(hwnd, message, wparam, lparam);
  if (!answer) return false;
  if (result != nullptr) *result = *answer;
  return true;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) { return view->hwnd; }

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  engine->reloadSystemFonts();
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                              VoidCallback callback, void* user_data) {
  engine->setNextFrameCallback(callback, user_data);
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  return win32_standin::GetMonitorDpi(monitor);
}

// The headless engine writes through the process's standard streams themselves, so it follows
// a reopened stream without further work.
void FlutterDesktopResyncOutputStreams() {}

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data) {
  // A null delegate is ignored rather than registered.
  if (delegate != nullptr) registrar->engine.addWindowProcDelegate(delegate, user_data);
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate) {
  registrar->engine.removeWindowProcDelegate(delegate);
}
