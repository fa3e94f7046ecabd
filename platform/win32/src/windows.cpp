// Window classes, windows, message sending and dispatch, focus and activation, monitors.
#include "text.h"
#include "thread_queue.h"
#include "window_registry.h"

#include <win32_standin/display.h>
#include <win32_standin/modules.h>
#include <win32_standin/thread_tasks.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace win32_standin {
namespace {

// A registered class, stored under its ASCII-folded name. The window count rises in
// CreateWindowExW and falls in destroyTree, and UnregisterClassW refuses while it is above zero.
struct WindowClass {
  WNDCLASSW info{};
  std::wstring name;
  ATOM atom = 0;
  int windows = 0;
};

// Held by shared_ptr in State::windows. A caller that already holds the pointer can still read the
// fields after destroyTree erases the map entry. Fields that other threads change are read and
// written under State::mutex.
struct Window {
  uintptr_t id = 0;
  std::wstring class_key;  // folded, as classes are looked up
  std::wstring class_name;
  std::wstring title;
  WNDPROC proc = nullptr;
  // Kept without WS_VISIBLE. Visibility lives only in `visible`, and GetWindowLongPtrW merges it
  // back into GWL_STYLE.
  DWORD style = 0;
  DWORD ex_style = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;
  RECT rect{};  // in the parent's client coordinates (the screen's for top-level windows)
  LONG_PTR user_data = 0;
  bool visible = false;
  // Set by DestroyWindow, or by a parent's destroyTree before it recurses. It makes DestroyWindow
  // return early, stops setVisible from republishing, and hides the window from FindWindowW.
  bool destroying = false;
  bool non_client_dpi_scaling = false;
  // The creating thread. send, notify, DispatchMessageW and DestroyWindow compare against it to
  // decide between calling directly, queuing, or refusing.
  DWORD thread = 0;
};

// Handle values step by 4 so that a window's device context can be its handle plus one.
constexpr uintptr_t kHandleStep = 4;
// The only monitor handle handed out. GetMonitorDpi answers only for this value.
const HMONITOR kPrimaryMonitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10001));
// The single monitor area. Its right and bottom edges are exclusive, so the point (1920, 500) lies
// outside it.
constexpr RECT kPrimaryMonitorRect{0, 0, 1920, 1080};
// Returned by GetDC for a null window. Window DCs are handle plus one, and handles start at
// 0x10000, so no window DC can equal this value.
const HDC kScreenDc = reinterpret_cast<HDC>(static_cast<uintptr_t>(1));

// One mutex guards the maps, foreground, focus and the mutable fields of every Window. Helpers
// such as find lock it themselves, so they must not be called while it is held, because std::mutex
// is not recursive.
struct State {
  std::mutex mutex;
  // Local windows and proxies for remote windows both draw from this counter in steps of
  // kHandleStep. A handle value therefore appears in at most one of the two maps.
  uintptr_t next_handle = 0x10000;
  // Atoms only increase, so an atom is not handed out again after its class is unregistered.
  ATOM next_atom = 0xC000;
  std::map<std::wstring, WindowClass> classes;
  std::map<uintptr_t, std::shared_ptr<Window>> windows;
  // FindWindowW adds entries, and nothing here removes them. Callers refresh an entry through the
  // registry before trusting it.
  std::map<uintptr_t, RemoteWindow> remote;  // handles of other processes' windows
  HWND foreground = nullptr;
  HWND focus = nullptr;
};

State& state() {
  static auto* s = new State();  // windows may outlive static objects
  return *s;
}

// Read and written without State::mutex. It starts at 96 and changes only through SetMonitorDpi.
std::atomic<UINT> monitor_dpi{96};

uintptr_t idOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }
HWND handleOf(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// The lock covers only the lookup. The returned shared_ptr keeps the Window alive after removal,
// so callers must check state again if they need liveness.
std::shared_ptr<Window> find(HWND hwnd) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(idOf(hwnd));
  return it == s.windows.end() ? nullptr : it->second;
}

// Returns a copy of the snapshot taken when FindWindowW last saw the window. Its visible flag and
// title may be stale.
std::optional<RemoteWindow> findRemote(HWND hwnd) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.remote.find(idOf(hwnd));
  if (it == s.remote.end()) return std::nullopt;
  return it->second;
}

// Sets the last error only when the handle is not a local window. Proxy handles of remote windows
// also fail here.
std::shared_ptr<Window> findOrFail(HWND hwnd) {
  auto window = find(hwnd);
  if (!window) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

bool isTopLevel(const Window& window) { return window.parent == nullptr; }

void handleRemoteRequest(uintptr_t id, WindowRegistry::Request request, int command);

// The function-local static runs the lambda once, even with concurrent first calls. The request
// handler is therefore installed before any publish, send or find made through this function.
WindowRegistry& registry() {
  // Made on first use, so the runtime folder is read from the environment then.
  static WindowRegistry& r = []() -> WindowRegistry& {
    WindowRegistry::instance().setRequestHandler(&handleRemoteRequest);
    return WindowRegistry::instance();
  }();
  return r;
}

// Pushes the current title and visibility. It is called on creation, on every visibility change,
// and when a window becomes top-level again.
void publish(const Window& window) {
  registry().publish(window.id, window.class_name, window.title, window.visible);
}

// Calls the window's procedure on the calling thread.
LRESULT callProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A window already erased, or one whose procedure was set to null, gets 0, so messages to
  // destroyed windows are silently dropped.
  auto window = find(hwnd);
  if (!window || window->proc == nullptr) return 0;
  return window->proc(hwnd, msg, wparam, lparam);
}

// Sends a message: directly on the window's own thread, else through that thread's queue,
// waiting for the answer.
LRESULT send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // On another thread, the call blocks on the future until that thread runs the posted task. The
  // promise is shared so that the copied lambda keeps it alive until set_value.
  auto window = find(hwnd);
  if (!window) return 0;
  if (window->thread == GetCurrentThreadId()) return callProc(hwnd, msg, wparam, lparam);
  auto answer = std::make_shared<std::promise<LRESULT>>();
  auto result = answer->get_future();
  PostThreadTask(window->thread, [=] { answer->set_value(callProc(hwnd, msg, wparam, lparam)); });
  return result.get();
}

// A notification that needs no answer: direct on the window's thread, else queued there.
void notify(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Unlike send, this never waits, and the procedure's result is discarded.
  auto window = find(hwnd);
  if (!window) return;
  if (window->thread == GetCurrentThreadId()) {
    callProc(hwnd, msg, wparam, lparam);
  } else {
    PostThreadTask(window->thread, [=] { callProc(hwnd, msg, wparam, lparam); });
  }
}

// Walks parent links under one lock. It returns null if the handle or any ancestor is unknown.
HWND topLevelOf(HWND hwnd) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (;;) {
    auto it = s.windows.find(idOf(hwnd));
    if (it == s.windows.end()) return nullptr;
    if (it->second->parent == nullptr) return hwnd;
    hwnd = it->second->parent;
  }
}

// The foreground is swapped under the lock, but the messages go out after release, because notify
// locks again through find. The old window gets WA_INACTIVE with the new handle, then the new
// window gets WA_ACTIVE with the old one. Re-activating the current foreground sends nothing.
void activate(HWND hwnd) {
  HWND previous = nullptr;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.foreground == hwnd) return;
    previous = s.foreground;
    s.foreground = hwnd;
  }
  if (previous != nullptr) {
    notify(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  }
  notify(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
}

// Commands not listed, such as SW_SHOWNA, SW_SHOWNOACTIVATE, SW_MINIMIZE and SW_HIDE, change
// visibility without activating the window.
bool isActivating(int command) {
  return command == SW_SHOWNORMAL || command == SW_SHOWMAXIMIZED || command == SW_SHOW ||
         command == SW_RESTORE || command == SW_SHOWDEFAULT;
}

// Visibility change with WM_SHOWWINDOW; returns whether the window was visible.
bool setVisible(HWND hwnd, bool visible) {
  // WM_SHOWWINDOW goes out only on a real change. For example, a second SW_SHOW sends nothing and
  // returns true. Top-level windows are republished so other processes see the new state, except
  // while destroying, because DestroyWindow has already unpublished them.
  auto window = find(hwnd);
  if (!window) return false;
  bool was_visible = false;
  bool top_level = false;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    was_visible = window->visible;
    window->visible = visible;
    top_level = isTopLevel(*window);
  }
  if (was_visible != visible) {
    send(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
    if (top_level && !window->destroying) publish(*window);
  }
  return was_visible;
}

// The order is WM_DESTROY to this window, then each child's subtree depth-first, then
// WM_NCDESTROY, then removal from the map. Children are collected under the lock but destroyed
// after releasing it, since send and find lock again. Each child is marked destroying before its
// recursion.
void destroyTree(HWND hwnd) {
  auto window = find(hwnd);
  if (!window) return;
  send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [id, other] : s.windows) {
      if (other->parent == hwnd) children.push_back(handleOf(id));
    }
  }
  for (HWND child : children) {
    if (auto c = find(child)) c->destroying = true;
    destroyTree(child);
  }
  send(hwnd, WM_NCDESTROY, 0, 0);
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Undoes the count raised by CreateWindowExW, so the class can be unregistered once its last
    // window is gone.
    if (auto it = s.classes.find(window->class_key); it != s.classes.end()) --it->second.windows;
    // Foreground and focus are cleared silently: no WM_KILLFOCUS or WM_ACTIVATE is sent for a
    // destroyed window.
    if (s.foreground == hwnd) s.foreground = nullptr;
    if (s.focus == hwnd) s.focus = nullptr;
    s.windows.erase(window->id);
  }
  // Posted messages still queued for this handle on its thread are discarded.
  queueOf(window->thread)->dropMessagesOf(hwnd);
}

// Only sets a flag, which HasNonClientDpiScaling reports. Nothing here changes sizes.
BOOL enableNonClientDpiScaling(HWND hwnd) {
  auto window = findOrFail(hwnd);
  if (!window) return FALSE;
  std::lock_guard<std::mutex> lock(state().mutex);
  window->non_client_dpi_scaling = true;
  return TRUE;
}

// Requests from other processes about our windows run on the window's own thread.
void handleRemoteRequest(uintptr_t id, WindowRegistry::Request request, int command) {
  // Runs on the registry's listener thread. Ids that are no longer ours, or whose window is now a
  // child, are ignored.
  auto window = find(handleOf(id));
  if (!window || !isTopLevel(*window)) return;
  const HWND hwnd = handleOf(id);
  // The work is posted to the window's thread so that ShowWindow and SetForegroundWindow send
  // their messages directly there. If the window is destroyed before the task runs, ShowWindow
  // fails its lookup.
  PostThreadTask(window->thread, [hwnd, request, command] {
    if (request == WindowRegistry::Request::kShow) {
      ShowWindow(hwnd, command);
    } else {
      SetForegroundWindow(hwnd);
    }
  });
}

// "User32.dll" offers EnableNonClientDpiScaling, looked up at run time by its callers.
[[maybe_unused]] const bool user32_registered = [] {
  // Registered during static initialisation. Any other export name resolves to null.
  RegisterModule(L"User32.dll", [](const char* name) -> FARPROC {
    if (std::strcmp(name, "EnableNonClientDpiScaling") == 0) {
      return reinterpret_cast<FARPROC>(&enableNonClientDpiScaling);
    }
    return nullptr;
  });
  return true;
}();

}  // namespace

// Any handle other than the primary monitor yields 0.
UINT GetMonitorDpi(HMONITOR monitor) { return monitor == kPrimaryMonitor ? monitor_dpi.load() : 0; }

void SetMonitorDpi(UINT dpi) { monitor_dpi.store(dpi); }

bool HasNonClientDpiScaling(HWND hwnd) {
  auto window = find(hwnd);
  if (!window) return false;
  std::lock_guard<std::mutex> lock(state().mutex);
  return window->non_client_dpi_scaling;
}

}  // namespace win32_standin

using namespace win32_standin;

// Names are keyed ASCII-case-folded, so "MyClass" and "MYCLASS" collide with
// ERROR_CLASS_ALREADY_EXISTS.
ATOM RegisterClassW(const WNDCLASSW* wnd_class) {
  if (wnd_class == nullptr || wnd_class->lpszClassName == nullptr ||
      wnd_class->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::wstring key = foldAsciiCase(wnd_class->lpszClassName);
  if (s.classes.count(key) != 0) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& registered = s.classes[key];
  registered.info = *wnd_class;
  registered.name = wnd_class->lpszClassName;
  // Repointed at the owned copy because the caller's string need not outlive the call. std::map
  // nodes do not move, so this pointer stays valid until the class is erased.
  registered.info.lpszClassName = registered.name.c_str();
  // Menus are not kept, so GetClassInfoW always reports a null menu name.
  registered.info.lpszMenuName = nullptr;
  registered.atom = s.next_atom++;
  return registered.atom;
}

// The instance is ignored: classes are keyed by name alone.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  if (class_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.classes.find(foldAsciiCase(class_name));
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (it->second.windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  s.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR class_name, WNDCLASSW* wnd_class) {
  if (class_name == nullptr || wnd_class == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.classes.find(foldAsciiCase(class_name));
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *wnd_class = it->second.info;
  return TRUE;
}

// The window enters the map under the lock before WM_NCCREATE and WM_CREATE are sent. Those
// messages go out after the lock is released, so the procedure can already query and modify its
// window. The window is published and shown only after both messages succeed.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  if (class_name == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.classes.find(foldAsciiCase(class_name));
    if (it == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // Only child windows have a parent; the parent of any other window is its owner, which
    // the stand-in does not keep.
    if ((style & WS_CHILD) != 0) {
      if (parent == nullptr || s.windows.count(idOf(parent)) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      window->parent = parent;
    }
    window->id = s.next_handle;
    s.next_handle += kHandleStep;
    window->class_key = it->first;
    window->class_name = it->second.name;
    window->proc = it->second.info.lpfnWndProc;
    window->title = window_name != nullptr ? window_name : L"";
    // WS_VISIBLE is applied later through ShowWindow(SW_SHOW), so WM_SHOWWINDOW and activation
    // happen after creation completes.
    window->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    window->ex_style = ex_style;
    window->instance = instance;
    // Negative sizes clamp to zero: x=10 with width=-5 gives left=right=10. CREATESTRUCTW still
    // carries the raw width and height.
    window->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window->thread = GetCurrentThreadId();
    ++it->second.windows;
    s.windows[window->id] = window;
  }
  const HWND hwnd = handleOf(window->id);
  // Kept alive for lpszClass, which carries the caller's spelling rather than the registered one.
  const std::wstring class_text = class_name;
  CREATESTRUCTW create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cy = height;
  create.cx = width;
  create.y = y;
  create.x = x;
  create.style = static_cast<LONG>(style);
  create.lpszName = window->title.c_str();
  create.lpszClass = class_text.c_str();
  create.dwExStyle = ex_style;
  // The window has not been published yet, so destroyTree alone removes it, sending WM_DESTROY and
  // WM_NCDESTROY.
  if (callProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE) {
    window->destroying = true;
    destroyTree(hwnd);
    return nullptr;
  }
  // Here DestroyWindow also asks the registry to unpublish a top-level window that was never
  // published.
  if (callProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!find(hwnd)) return nullptr;  // destroyed by its own creation messages
  // Only top-level windows are visible to other processes; children never enter the registry.
  if (isTopLevel(*window)) publish(*window);
  // Runs after publish, so setVisible's republish carries visible=true.
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto window = findOrFail(hwnd);
  if (!window) return FALSE;
  // Only the creating thread may destroy a window. Other threads get ERROR_ACCESS_DENIED.
  if (window->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (window->destroying) return TRUE;  // already on its way (DestroyWindow inside WM_DESTROY)
  // Set before any message goes out, so a DestroyWindow from within WM_DESTROY returns TRUE
  // without recursing.
  window->destroying = true;
  bool top_level = false;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    window->visible = false;
    top_level = isTopLevel(*window);
  }
  // Unpublished before the messages, so other processes stop finding the window while it is being
  // torn down.
  if (top_level) registry().unpublish(window->id);
  destroyTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (find(hwnd)) return TRUE;
  if (auto remote = findRemote(hwnd)) {
    // Liveness of a remote window is checked anew on each call. The proxy entry stays in
    // State::remote either way.
    return registry().refresh(*remote) ? TRUE : FALSE;
  }
  return FALSE;
}

// WM_NCCREATE returns TRUE so creation proceeds, WM_CLOSE destroys the window, and activation
// moves focus to the activated window. Every other message returns 0 with no effect.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) SetFocus(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return proc == nullptr ? 0 : proc(hwnd, msg, wparam, lparam);
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Proxy handles for other processes' windows fail here with ERROR_INVALID_WINDOW_HANDLE.
  if (!findOrFail(hwnd)) return 0;
  return send(hwnd, msg, wparam, lparam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // A null window makes this a thread message to the calling thread.
  if (hwnd == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wparam, lparam);
  auto window = findOrFail(hwnd);  // messages do not cross to other processes
  if (!window) return FALSE;
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = GetTickCount();
  // Queued on the window's thread, whichever thread posts. That thread's DispatchMessageW later
  // delivers it.
  queueOf(window->thread)->post(msg);
  return TRUE;
}

// No character messages are generated. Key messages are only reported as translated.
BOOL TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT DispatchMessageW(const MSG* msg) {
  // Thread messages, which have a null window, return 0 without setting an error.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  auto window = findOrFail(msg->hwnd);
  if (!window) return 0;
  if (window->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// The lock is held through the switch, so a concurrent GetWindowLongPtrW sees either the old or
// the new value. GWLP_HINSTANCE is read-only here and fails with ERROR_INVALID_INDEX.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto window = findOrFail(hwnd);
  if (!window) return 0;
  std::lock_guard<std::mutex> lock(state().mutex);
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_USERDATA:
      previous = window->user_data;
      window->user_data = value;
      return previous;
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->proc);
      window->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(window->style);
      // WS_VISIBLE is stripped, so setting the style never shows or hides a window. The previous
      // style returned also lacks that bit.
      window->style = static_cast<DWORD>(value) & ~static_cast<DWORD>(WS_VISIBLE);
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(window->ex_style);
      window->ex_style = static_cast<DWORD>(value);
      return previous;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto window = findOrFail(hwnd);
  if (!window) return 0;
  std::lock_guard<std::mutex> lock(state().mutex);
  switch (index) {
    case GWLP_USERDATA:
      return window->user_data;
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(window->instance);
    case GWL_STYLE:
      // WS_VISIBLE is rebuilt from the visible flag, because the stored style never holds it.
      return static_cast<LONG_PTR>(window->style | (window->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(window->ex_style);
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

BOOL ShowWindow(HWND hwnd, int command) {
  // For a remote window, the request goes to its process, and the result reflects the visibility
  // seen before the request. The send result is ignored.
  if (auto remote = findRemote(hwnd)) {
    auto current = registry().refresh(*remote);
    if (!current) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    registry().send(*current, WindowRegistry::Request::kShow, command);
    return current->visible ? TRUE : FALSE;
  }
  auto window = findOrFail(hwnd);
  if (!window) return FALSE;
  // Minimised and maximised windows keep their size here: only visibility and activation
  // are modelled.
  const bool was_visible = setVisible(hwnd, command != SW_HIDE);
  if (isActivating(command) && isTopLevel(*window)) activate(hwnd);
  return was_visible ? TRUE : FALSE;
}

// A window counts as visible only when it and every ancestor are visible. A visible child of a
// hidden parent gives FALSE, and an unknown handle gives FALSE without setting an error.
BOOL IsWindowVisible(HWND hwnd) {
  if (auto remote = findRemote(hwnd)) {
    auto current = registry().refresh(*remote);
    return current && current->visible ? TRUE : FALSE;
  }
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (;;) {
    auto it = s.windows.find(idOf(hwnd));
    if (it == s.windows.end() || !it->second->visible) return FALSE;
    if (it->second->parent == nullptr) return TRUE;
    hwnd = it->second->parent;
  }
}

BOOL SetForegroundWindow(HWND hwnd) {
  // For a remote window, TRUE means only that the refreshed window exists and the request was
  // sent.
  if (auto remote = findRemote(hwnd)) {
    auto current = registry().refresh(*remote);
    return current && registry().send(*current,
                                                      WindowRegistry::Request::kForeground, 0)
               ? TRUE
               : FALSE;
  }
  // A child handle activates its top-level ancestor, the only kind of window that becomes
  // foreground.
  const HWND top = topLevelOf(hwnd);
  if (top == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  activate(top);
  return TRUE;
}

HWND GetForegroundWindow() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.foreground;
}

HWND SetFocus(HWND hwnd) {
  // A null window clears focus. A non-null handle must be a local window, but it may belong to any
  // thread.
  if (hwnd != nullptr && !findOrFail(hwnd)) return nullptr;
  HWND previous = nullptr;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = s.focus;
    // Setting focus to the window that already has it sends nothing.
    if (previous == hwnd) return previous;
    s.focus = hwnd;
  }
  if (previous != nullptr) notify(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd != nullptr) notify(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND GetFocus() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.focus;
}

// No messages are sent, and the rect is kept as it was, now read in the new parent's coordinates.
// WS_CHILD is not adjusted.
HWND SetParent(HWND child, HWND new_parent) {
  auto window = findOrFail(child);
  if (!window) return nullptr;
  HWND previous = nullptr;
  bool was_top_level = false;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The new parent must exist and must not lie inside the child.
    for (HWND up = new_parent; up != nullptr;) {
      auto it = s.windows.find(idOf(up));
      if (it == s.windows.end() || up == child) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      up = it->second->parent;
    }
    previous = window->parent;
    was_top_level = previous == nullptr;
    window->parent = new_parent;
  }
  // A window that stops or starts being top-level leaves or joins the registry.
  if (was_top_level && new_parent != nullptr) registry().unpublish(window->id);
  if (!was_top_level && new_parent == nullptr) publish(*window);
  // Clears the error so that a null result from a former top-level window can be told apart from
  // failure.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

HWND GetParent(HWND hwnd) {
  auto window = findOrFail(hwnd);
  if (!window) return nullptr;
  std::lock_guard<std::mutex> lock(state().mutex);
  return window->parent;
}

// The move keeps the old size, then the size is applied from the possibly new corner. From
// {10,10,110,60}, x=20, y=30, cx=200, cy=-5 with no flags first gives {20,30,120,80}. cy then
// clamps to 0, giving {20,30,220,30}.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  auto window = findOrFail(hwnd);
  if (!window) return FALSE;
  bool moved = false;
  bool resized = false;
  RECT rect{};
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    rect = window->rect;
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if ((flags & SWP_NOMOVE) == 0 && (x != rect.left || y != rect.top)) {
      rect = RECT{x, y, x + width, y + height};
      moved = true;
    }
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);
    if ((flags & SWP_NOSIZE) == 0 && (cx != width || cy != height)) {
      rect.right = rect.left + cx;
      rect.bottom = rect.top + cy;
      resized = true;
    }
    window->rect = rect;
  }
  // Z-order is not modelled: insert_after and SWP_NOZORDER change nothing.
  if (moved) send(hwnd, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
  if (resized) {
    send(hwnd, WM_SIZE, SIZE_RESTORED,
         MAKELPARAM(rect.right - rect.left, rect.bottom - rect.top));
  }
  // With both SWP_SHOWWINDOW and SWP_HIDEWINDOW, the window ends hidden.
  if ((flags & SWP_SHOWWINDOW) != 0) setVisible(hwnd, true);
  if ((flags & SWP_HIDEWINDOW) != 0) setVisible(hwnd, false);
  if ((flags & SWP_NOACTIVATE) == 0 && isTopLevel(*window)) activate(hwnd);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  // The repaint flag is ignored, and the call never activates the window.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  auto window = findOrFail(hwnd);
  if (!window || rect == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(state().mutex);
  *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

// Each stored rect is relative to its parent, so adding every ancestor's corner gives screen
// coordinates. A child {5,5,15,15} in a top-level window at (100,200) gives {105,205,115,215}. The
// walk stops silently at an unknown ancestor.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!findOrFail(hwnd) || rect == nullptr) return FALSE;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.windows.find(idOf(hwnd));
  *rect = it->second->rect;
  // Up the parent chain to screen coordinates.
  for (HWND up = it->second->parent; up != nullptr;) {
    auto parent = s.windows.find(idOf(up));
    if (parent == s.windows.end()) break;
    rect->left += parent->second->rect.left;
    rect->right += parent->second->rect.left;
    rect->top += parent->second->rect.top;
    rect->bottom += parent->second->rect.top;
    up = parent->second->parent;
  }
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) {
  std::wstring title;
  if (auto window = find(hwnd)) {
    std::lock_guard<std::mutex> lock(state().mutex);
    title = window->title;
  } else if (auto remote = findRemote(hwnd)) {
    // The remote title is the snapshot from FindWindowW and is not refreshed.
    title = remote->title;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A null buffer or non-positive count returns 0 only after the handle has been checked.
  if (text == nullptr || max_count <= 0) return 0;
  // Copies at most max_count-1 characters and always terminates. For example, "Hello" with
  // max_count 3 gives "He" and returns 2.
  const size_t count = std::min(title.size(), static_cast<size_t>(max_count - 1));
  std::copy_n(title.begin(), count, text);
  text[count] = 0;
  return static_cast<int>(count);
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  if (auto window = find(hwnd)) {
    if (process_id != nullptr) *process_id = GetCurrentProcessId();
    return window->thread;
  }
  if (auto remote = findRemote(hwnd)) {
    if (process_id != nullptr) *process_id = static_cast<DWORD>(remote->pid);
    return 0;  // the other process's thread numbers are its own
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  auto& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Local windows are searched first, in handle order, which follows creation order. Class names
    // compare case-folded, while titles must match exactly.
    for (auto& [id, window] : s.windows) {
      if (window->parent != nullptr || window->destroying) continue;
      if (class_name != nullptr && foldAsciiCase(class_name) != window->class_key) {
        continue;
      }
      if (window_name != nullptr && window->title != window_name) continue;
      return handleOf(id);
    }
  }
  auto remote = registry().find(class_name, window_name);
  if (!remote) return nullptr;
  // The lock is released during the registry search and then taken again.
  std::lock_guard<std::mutex> lock(s.mutex);
  // A window seen before keeps its proxy handle, so repeated searches return the same HWND with an
  // updated snapshot. The comparison uses pid, start time and id together.
  for (auto& [id, known] : s.remote) {
    if (known.pid == remote->pid && known.start_time == remote->start_time &&
        known.id == remote->id) {
      known = *remote;
      return handleOf(id);
    }
  }
  // A new proxy draws from the local handle counter, so it can never collide with a local window.
  const uintptr_t id = s.next_handle;
  s.next_handle += kHandleStep;
  s.remote[id] = *remote;
  return handleOf(id);
}

HDC GetDC(HWND hwnd) {
  if (hwnd == nullptr) return kScreenDc;
  if (!findOrFail(hwnd)) return nullptr;
  // The DC is derived from the handle, and no per-DC state is kept, so repeated calls give the
  // same value.
  return reinterpret_cast<HDC>(idOf(hwnd) + 1);
}

// Nothing is freed. Any non-null DC counts as released.
int ReleaseDC(HWND, HDC dc) { return dc != nullptr ? 1 : 0; }

HWND WindowFromDC(HDC dc) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(dc);
  if (value == 0 || value == reinterpret_cast<uintptr_t>(kScreenDc)) return nullptr;
  // Inverts GetDC's plus-one mapping and succeeds only while the window still exists.
  const HWND hwnd = handleOf(value - 1);
  return find(hwnd) ? hwnd : nullptr;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (paint == nullptr) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = GetDC(hwnd);
  if (paint->hdc != nullptr) GetClientRect(hwnd, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // Resources are not loaded; any named cursor gets a handle of its own.
  return name == nullptr ? nullptr : reinterpret_cast<HCURSOR>(const_cast<LPWSTR>(name));
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  // Same scheme as LoadCursorW: the icon handle is the name pointer.
  return name == nullptr ? nullptr : reinterpret_cast<HICON>(const_cast<LPWSTR>(name));
}

// Any point inside the primary monitor maps to it. Outside it, only MONITOR_DEFAULTTONULL yields
// null.
HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  const RECT& m = kPrimaryMonitorRect;
  if (pt.x >= m.left && pt.x < m.right && pt.y >= m.top && pt.y < m.bottom) return kPrimaryMonitor;
  return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimaryMonitor;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT rect{};
  // An unknown window maps to the primary monitor unless MONITOR_DEFAULTTONULL is given.
  // GetWindowRect has already set ERROR_INVALID_WINDOW_HANDLE in that case.
  if (!GetWindowRect(hwnd, &rect)) return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimaryMonitor;
  const RECT& m = kPrimaryMonitorRect;
  // Edges are exclusive, so a window at {1920,0,2000,100} does not overlap the primary monitor.
  const bool overlaps = rect.left < m.right && rect.right > m.left && rect.top < m.bottom &&
                        rect.bottom > m.top;
  return overlaps || flags != MONITOR_DEFAULTTONULL ? kPrimaryMonitor : nullptr;
}

UINT GetDpiForWindow(HWND hwnd) {
  if (!findOrFail(hwnd)) return 0;
  // With MONITOR_DEFAULTTONEAREST, every live window maps to the primary monitor, so this returns
  // the current monitor_dpi. Unknown windows get 0.
  return GetMonitorDpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}
