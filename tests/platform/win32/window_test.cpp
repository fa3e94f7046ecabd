/*
 * Checks the window layer against Win32 behaviour: class registration, creation and destruction
 * message order, the message loop, showing and activation, parenting, positioning, FindWindowW,
 * cross-thread SendMessageW, monitor DPI, and lookup of user32 exports. Every window of the
 * fixture's class goes through RecordingProc, which appends each message to the global events
 * list. Tests clear that list right before the step they check and compare it with the exact
 * sequence expected. A last test runs in a separate process and checks that the library's threads
 * are joined before the final exit handlers run.
 */
#include "private_runtime_dir.h"

#include <windows.h>
#include <win32_standin/display.h>
#include <win32_standin/modules.h>
#include <win32_standin/threads.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// One recorded message. The defaulted == compares all four fields, so whole sequences can be
// compared with EXPECT_EQ.
struct Event {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const Event&) const = default;
};

// Shared by every RecordingProc window and cleared in SetUp, so it holds only the current test's
// messages.
std::vector<Event> events;
void* seen_create_param = nullptr;
LONG_PTR user_data_at_create = 0;

// Records the message, then hands it to DefWindowProcW. At WM_NCCREATE it stores lpCreateParams as
// GWLP_USERDATA, and WM_CREATE reads that value back to show it survives between the two messages.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  events.push_back({hwnd, msg, wparam, lparam});
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    seen_create_param = create->lpCreateParams;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (msg == WM_CREATE) user_data_at_create = GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The messages one window received, in arrival order.
std::vector<UINT> messagesOf(HWND hwnd) {
  std::vector<UINT> out;
  for (const auto& e : events) {
    if (e.hwnd == hwnd) out.push_back(e.msg);
  }
  return out;
}

// Registers kClass before each test. TearDown destroys any windows still alive before
// unregistering, because unregistering fails while the class has windows, as
// ClassRulesFollowWindows shows.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(&wc), 0);
  }
  void TearDown() override {
    // Tests destroy some windows themselves, and destroying a parent takes its children with it,
    // so only live handles are destroyed here.
    for (HWND hwnd : made_) {
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
  }
  // Every window starts at 10, 20 with size 300 x 200. The handle is recorded for TearDown even if
  // creation failed.
  HWND make(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, void* param = nullptr,
            const wchar_t* title = L"t") {
    HWND hwnd = CreateWindowExW(0, kClass, title, style, 10, 20, 300, 200, parent, nullptr,
                                nullptr, param);
    made_.push_back(hwnd);
    return hwnd;
  }

  static constexpr const wchar_t* kClass = L"StandinTestClass";
  std::vector<HWND> made_;
};

TEST_F(WindowTest, CreationDataReachesNcCreateAndUserDataStays) {
  int object = 0;
  HWND hwnd = make(WS_OVERLAPPEDWINDOW, nullptr, &object);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(seen_create_param, &object);
  EXPECT_EQ(user_data_at_create, reinterpret_cast<LONG_PTR>(&object));
  EXPECT_EQ(messagesOf(hwnd), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  // WS_OVERLAPPEDWINDOW lacks WS_VISIBLE, so a new window stays hidden until shown.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  RECT client{}, outer{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  ASSERT_TRUE(GetWindowRect(hwnd, &outer));
  EXPECT_EQ(client.right, 300);
  EXPECT_EQ(client.bottom, 200);
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
}

// When WM_NCCREATE returns FALSE, CreateWindowExW returns null and no window of the class remains.
TEST_F(WindowTest, RefusedNcCreateGivesNoWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_NCCREATE) return FALSE;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"Refusing";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(CreateWindowExW(0, L"Refusing", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_TRUE(UnregisterClassW(L"Refusing", nullptr));  // no window of it is left
}

TEST_F(WindowTest, ClassRulesFollowWindows) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = L"standintestclass";  // names compare without letter case
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  HWND hwnd = make();
  // Unregistering is refused while a window of the class exists.
  EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  DestroyWindow(hwnd);
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WindowTest, DestroySendsDestroyThenChildrenThenNcDestroy) {
  HWND parent = make();
  HWND child = make(WS_CHILD, parent);
  ASSERT_NE(child, nullptr);
  // Cleared after creation, so only the destruction messages are compared.
  events.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  EXPECT_EQ(events, (std::vector<Event>{{parent, WM_DESTROY, 0, 0},
                                        {child, WM_DESTROY, 0, 0},
                                        {child, WM_NCDESTROY, 0, 0},
                                        {parent, WM_NCDESTROY, 0, 0}}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // A second destroy finds no window and fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, CloseThroughTheLoopDestroysAndQuitEndsIt) {
  HWND hwnd = make();
  // The loop delivers WM_CLOSE first. DefWindowProcW destroys the window, and the queued WM_APP is
  // discarded with it, so the next GetMessageW sees only the quit.
  ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP, 1, 2));  // dropped with the window
  MSG msg{};
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.hwnd, hwnd);
  // WM_CLOSE is not a key message, so there is nothing to translate.
  EXPECT_FALSE(TranslateMessage(&msg));
  DispatchMessageW(&msg);
  EXPECT_FALSE(IsWindow(hwnd));
  PostQuitMessage(4);
  // WM_QUIT makes GetMessageW return false, and it carries the exit code 4 in wParam.
  EXPECT_FALSE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_EQ(messagesOf(hwnd),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WindowTest, ShowActivatesAndReportsEarlierVisibility) {
  HWND first = make();
  HWND second = make();
  // ShowWindow returns the visibility from before the call: false on the first show, true when
  // hiding a visible window.
  EXPECT_FALSE(ShowWindow(first, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_EQ(GetForegroundWindow(), first);
  events.clear();
  EXPECT_FALSE(ShowWindow(second, SW_SHOWNA));  // visible, not active
  EXPECT_EQ(GetForegroundWindow(), first);
  EXPECT_TRUE(SetForegroundWindow(second));
  // SW_SHOWNA sends only WM_SHOWWINDOW. SetForegroundWindow then sends the deactivation before the
  // activation, and the focus loss before the focus gain, each naming the other window.
  EXPECT_EQ(events, (std::vector<Event>{
                        {second, WM_SHOWWINDOW, TRUE, 0},
                        {first, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(second)},
                        {second, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(first)},
                        {first, WM_KILLFOCUS, reinterpret_cast<WPARAM>(second), 0},
                        {second, WM_SETFOCUS, reinterpret_cast<WPARAM>(first), 0}}));
  EXPECT_TRUE(ShowWindow(second, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(second));
}

TEST_F(WindowTest, ChildFollowsParentVisibilityAndMovesWithSize) {
  HWND parent = make();
  HWND child = make();
  // SetParent returns the previous parent, which is null for a top-level window.
  EXPECT_EQ(SetParent(child, parent), nullptr);
  EXPECT_EQ(GetParent(child), parent);
  ShowWindow(child, SW_SHOW);
  EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
  events.clear();
  // The coordinates are relative to the parent, so the screen rectangle starts at the parent's 10
  // and ends at 10 + 640 = 650.
  ASSERT_TRUE(MoveWindow(child, 0, 0, 640, 480, TRUE));
  EXPECT_EQ(events, (std::vector<Event>{{child, WM_MOVE, 0, MAKELPARAM(0, 0)},
                                        {child, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480)}}));
  RECT rect{};
  GetWindowRect(child, &rect);
  EXPECT_EQ(rect.left, 10);  // the parent's origin
  EXPECT_EQ(rect.right, 650);
  EXPECT_EQ(SetParent(parent, child), nullptr);  // a window cannot go inside its own child
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(WindowTest, SetWindowPosWithoutActivationKeepsTheForeground) {
  HWND first = make();
  HWND second = make();
  SetForegroundWindow(first);
  // With SWP_NOACTIVATE the move and size apply (right 5 + 70 = 75, bottom 6 + 80 = 86) while the
  // foreground stays.
  ASSERT_TRUE(SetWindowPos(second, nullptr, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  EXPECT_EQ(GetForegroundWindow(), first);
  RECT rect{};
  GetWindowRect(second, &rect);
  EXPECT_EQ(rect.left, 5);
  EXPECT_EQ(rect.top, 6);
  EXPECT_EQ(rect.right, 75);
  EXPECT_EQ(rect.bottom, 86);
  // Without SWP_NOACTIVATE, even a call that neither moves nor sizes activates the window.
  ASSERT_TRUE(SetWindowPos(second, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(GetForegroundWindow(), second);
}

TEST_F(WindowTest, FindWindowMatchesClassAndTitleOfTopLevelWindowsOnly) {
  HWND main = make(WS_OVERLAPPEDWINDOW, nullptr, nullptr, L"Main");
  HWND child = make(WS_CHILD, main, nullptr, L"Child");
  // The class name matches without regard to letter case, while the title must match exactly. A
  // child is found only after SetParent(child, nullptr) makes it top-level.
  EXPECT_EQ(FindWindowW(L"STANDINTESTCLASS", L"Main"), main);
  EXPECT_EQ(FindWindowW(nullptr, L"Main"), main);
  EXPECT_EQ(FindWindowW(kClass, L"main"), nullptr);
  EXPECT_EQ(FindWindowW(kClass, L"Child"), nullptr);
  SetParent(child, nullptr);
  EXPECT_EQ(FindWindowW(kClass, L"Child"), child);
}

TEST_F(WindowTest, SendMessageFromAnotherThreadRunsOnTheWindowsThread) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Returns the handling thread's id plus wparam, so the answer shows which thread ran the
    // procedure.
    if (m == WM_APP) return static_cast<LRESULT>(GetCurrentThreadId()) + static_cast<LRESULT>(w);
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"Answering";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND hwnd = CreateWindowExW(0, L"Answering", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr);
  const DWORD ui = GetCurrentThreadId();
  LRESULT answer = 0;
  std::thread sender([&] {
    // SendMessageW blocks this thread until the UI thread's loop below dispatches the message.
    answer = SendMessageW(hwnd, WM_APP, 1000, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  });
  // The loop stops once the posted WM_CLOSE has destroyed the window, because no WM_QUIT is posted
  // to end GetMessageW.
  MSG msg{};
  while (IsWindow(hwnd) && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  sender.join();
  EXPECT_EQ(answer, static_cast<LRESULT>(ui) + 1000);
  EXPECT_TRUE(UnregisterClassW(L"Answering", nullptr));
}

TEST_F(WindowTest, MonitorDpiAndNonClientScalingFromUser32) {
  // The default DPI is 96. A point far outside any monitor gives null with MONITOR_DEFAULTTONULL.
  EXPECT_EQ(win32_standin::GetMonitorDpi(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTONEAREST)), 96u);
  EXPECT_EQ(MonitorFromPoint({-5000, 0}, MONITOR_DEFAULTTONULL), nullptr);
  // The DPI set here applies to the window created next. It is put back to 96 afterwards so later
  // tests see the default.
  win32_standin::SetMonitorDpi(144);
  HWND hwnd = make();
  EXPECT_EQ(GetDpiForWindow(hwnd), 144u);
  win32_standin::SetMonitorDpi(96);

  HMODULE user32 = LoadLibraryW(L"user32.dll");
  ASSERT_NE(user32, nullptr);
  // The export is found by name through GetProcAddress, and an unknown name gives null.
  auto enable = reinterpret_cast<BOOL (*)(HWND)>(GetProcAddress(user32, "EnableNonClientDpiScaling"));
  ASSERT_NE(enable, nullptr);
  EXPECT_FALSE(win32_standin::HasNonClientDpiScaling(hwnd));
  EXPECT_TRUE(enable(hwnd));
  EXPECT_TRUE(win32_standin::HasNonClientDpiScaling(hwnd));
  EXPECT_EQ(GetProcAddress(user32, "NoSuchFunction"), nullptr);
  FreeLibrary(user32);
}

// Set by a thread_local's destructor, the last of a thread's own end before the thread is gone.
std::atomic<bool> threadEndDone{false};

// The destructor sleeps 300 ms before setting the flag. The thread is therefore still ending after
// its routine has returned and WaitForSingleObject has come back, and the flag is set only if that
// end is waited for.
struct SlowThreadEnd {
  ~SlowThreadEnd() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    threadEndDone = true;
  }
};
// Touching this variable inside the CreateThread routine constructs it in that thread, so its
// destructor runs when the thread ends.
thread_local SlowThreadEnd slowThreadEnd;

// The stand-in's own threads are gone by the time the last exit handlers run (the leak
// checker's among them): the window registry's listener, and a thread made by CreateThread
// whose routine has returned while the thread underneath still ends (it is joined, so its end
// has been run).
TEST(StandInThreads, NoneIsLeftWhenTheLastExitHandlersRun) {
  // The threadsafe style runs the child by re-executing the test binary instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered first, so it runs after the handlers the stand-in registers later.
        std::atexit([] {
          // Exit code 1: a thread was not joined. Code 3: the joined thread's end had not
          // finished. Code 0: both hold.
          if (win32_standin::ThreadsNotJoined() != 0) std::_Exit(1);
          std::_Exit(threadEndDone ? 0 : 3);
        });
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"ExitThreads";
        RegisterClassW(&wc);
        // A top-level window is published, which starts the registry's listener.
        CreateWindowExW(0, L"ExitThreads", L"exit", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                        nullptr, nullptr);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
              (void)&slowThreadEnd;
              return 0;
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        // Both are running or ending now: the listener, and the thread whose routine returned.
        if (win32_standin::ThreadsNotJoined() != 2) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
