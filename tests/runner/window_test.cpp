/*
 * Checks the runner's windows against the platform and Flutter layers the tests link in.
 * Win32Window is tested on how it scales its origin and size by the monitor DPI, answers WM_SIZE,
 * WM_ACTIVATE and WM_DPICHANGED, hosts child content, posts a quit on close and shares one
 * registered window class. FlutterWindow is tested on plugin registration order, the view it
 * hosts, top-level window procedure delegates, closing, and secondary windows opened through the
 * multi-window plugin. Every fixture resets the monitor DPI and drains this thread's queue on
 * teardown, so no test's size or quit leaks into the next.
 */
#include "plugins/multi_window/tovani_multi_plugin.h"
#include "runner/flutter_window.h"
#include "runner/win32_window.h"
#include "test_support.h"

#include <common/channel_names.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/driver.h>
#include <flutter_standin/engine.h>
#include <imported_plugins/imported_plugins.h>
#include <multi_window_standin/driver.h>
#include <win32_standin/display.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The order expected in the registration log and at the start of the engine's registrar order.
// FlutterWindowTest::SetUp also requires exactly this many log entries.
const std::vector<std::string> kImportedPlugins = {
    "AudioplayersWindowsPlugin",      "ConnectivityPlusWindowsPlugin",
    "DesktopMultiWindowPlugin",       "FileSelectorWindows",
    "FlutterInappwebviewWindowsPluginCApi", "GeolocatorWindows",
    "MsvcredistPluginCApi",           "PermissionHandlerWindowsPlugin",
    "ScreenRetrieverPlugin",          "Sqlite3FlutterLibsPlugin",
    "SystemTrayPlugin",               "UrlLauncherWindows",
    "WindowManagerPlugin",            "WindowSizePlugin",
    "ZegoExpressEnginePlugin"};

// Expected directly after kImportedPlugins in the main engine's registrar order.
const std::vector<std::string> kOwnPlugins = {"MediaPlugin", "BEEffectPlugin", "PAGPlugin",
                                              "TovaniPlugin", "TovaniMultiPlugin"};

RECT windowRect(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  return rect;
}

RECT clientRect(HWND hwnd) {
  RECT rect{};
  GetClientRect(hwnd, &rect);
  return rect;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Takes the WM_QUIT left in this thread's queue; its exit code, or -1 when none is there.
int takeQuit() {
  MSG msg{};
  int code = -1;
  // Drains every message, not only WM_QUIT, so that nothing one test queued reaches the next. When
  // several quits are queued, the last one's code is returned.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) code = static_cast<int>(msg.wParam);
  }
  return code;
}

bool classRegistered() {
  WNDCLASSW info{};
  return GetClassInfoW(nullptr, kWindowClassName, &info) != FALSE;
}

// A window to put inside a Win32Window as its child content.
HWND makeContentWindow() {
  // Registered once per process through a static initializer. If registration fails, every later
  // call returns null, which the caller's ASSERT_NE catches.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"RunnerTestContent";
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  // Made as an unowned popup, so only SetChildContent can make it a child, which the test checks
  // with GetParent.
  return CreateWindowExW(0, L"RunnerTestContent", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                         nullptr, nullptr);
}

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_test::privateSettings();
    // Clears the focus so that each GetFocus check sees only what the window under test set.
    SetFocus(nullptr);
  }
  void TearDown() override {
    // Back to 96 so that the DPI one case sets does not change the sizes in later tests.
    win32_standin::SetMonitorDpi(96);
    takeQuit();
  }
};

TEST_F(Win32WindowTest, OriginAndSizeAreScaledByTheMonitorDpiAndTruncated) {
  // Each coordinate is multiplied by dpi / 96 and the fraction dropped. At 110, 1280 gives
  // 1466.67, so 1466, and 720 gives 825. The origin 10, 21 gives 11.46 and 24.06, so 11 and 24.
  const struct {
    UINT dpi;
    Win32Window::Point origin;
    RECT expected;
  } cases[] = {
      {96, {0, 0}, {0, 0, 1280, 720}},
      {144, {0, 0}, {0, 0, 1920, 1080}},
      {110, {0, 0}, {0, 0, 1466, 825}},
      {144, {10, 21}, {15, 31, 15 + 1920, 31 + 1080}},
      {110, {10, 21}, {11, 24, 11 + 1466, 24 + 825}},
  };
  for (const auto& c : cases) {
    win32_standin::SetMonitorDpi(c.dpi);
    Win32Window window;
    ASSERT_TRUE(window.Create(L"Scaled", c.origin, {1280, 720}));
    // windowRect is the outer rectangle in screen coordinates, so the scaled size applies to the
    // whole window.
    EXPECT_TRUE(sameRect(windowRect(window.GetHandle()), c.expected)) << "dpi " << c.dpi;
    EXPECT_FALSE(IsWindowVisible(window.GetHandle()));
    EXPECT_TRUE(win32_standin::HasNonClientDpiScaling(window.GetHandle()));
  }
}

TEST_F(Win32WindowTest, SizeAndActivateWithoutChildContentDoNothing) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"Empty", {0, 0}, {200, 100}));
  const HWND hwnd = window.GetHandle();
  // With no child content both messages return 0, and WM_ACTIVATE leaves the focus unset.
  EXPECT_EQ(SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(200, 100)), 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_EQ(GetFocus(), nullptr);  // the default procedure would have focused the window
}

TEST_F(Win32WindowTest, DpiChangeMovesToTheSuggestedRectangleWithoutActivating) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"Dpi", {0, 0}, {200, 100}));
  // Taken before the message so the check below can show that the move did not change the
  // foreground window.
  const HWND foreground = GetForegroundWindow();
  // WM_DPICHANGED's lParam points at this suggested outer rectangle, and the window is expected to
  // take it exactly.
  RECT suggested{100, 50, 1100, 650};
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  EXPECT_TRUE(sameRect(windowRect(window.GetHandle()), suggested));
  EXPECT_EQ(GetForegroundWindow(), foreground);
}

TEST_F(Win32WindowTest, ChildContentFillsTheClientAreaAndTakesTheFocus) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"Parent", {0, 0}, {400, 300}));
  const HWND child = makeContentWindow();
  ASSERT_NE(child, nullptr);
  window.SetChildContent(child);
  EXPECT_EQ(GetParent(child), window.GetHandle());
  // In screen coordinates the child covers the same 0, 0 to 400, 300 rectangle as the window
  // created at that origin and size.
  EXPECT_TRUE(sameRect(windowRect(child), RECT{0, 0, 400, 300}));
  EXPECT_EQ(GetFocus(), child);

  // Focus cleared first, so that WM_ACTIVATE alone is shown to give it back to the child.
  SetFocus(nullptr);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_EQ(GetFocus(), child);

  // A real resize of the parent, after which the child is expected to follow to the new client
  // size.
  SetWindowPos(window.GetHandle(), nullptr, 0, 0, 640, 480,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(sameRect(clientRect(child), RECT{0, 0, 640, 480}));
}

TEST_F(Win32WindowTest, DestroyingPostsQuitOnlyWithQuitOnClose) {
  // The handle is null after DestroyWindow in both cases. A quit with code 0 is queued only when
  // quit-on-close was set; otherwise takeQuit finds none and returns -1.
  for (const bool quit_on_close : {false, true}) {
    Win32Window window;
    ASSERT_TRUE(window.Create(L"Quit", {0, 0}, {100, 100}));
    window.SetQuitOnClose(quit_on_close);
    DestroyWindow(window.GetHandle());
    EXPECT_EQ(window.GetHandle(), nullptr);
    EXPECT_EQ(takeQuit(), quit_on_close ? 0 : -1);
  }
}

TEST_F(Win32WindowTest, ClassIsUnregisteredWithTheLastWindowObjectAndRegisteredAgain) {
  auto first = std::make_unique<Win32Window>();
  auto second = std::make_unique<Win32Window>();
  ASSERT_TRUE(first->Create(L"One", {0, 0}, {100, 100}));
  ASSERT_TRUE(second->Create(L"Two", {0, 0}, {100, 100}));
  // The class is shared: releasing the first object keeps it registered, releasing the second
  // unregisters it, and a new Create registers it again.
  first.reset();
  EXPECT_TRUE(classRegistered());
  second.reset();  // its window still exists when the count reaches zero
  EXPECT_FALSE(classRegistered());

  Win32Window again;
  EXPECT_TRUE(again.Create(L"Again", {0, 0}, {100, 100}));
  EXPECT_TRUE(classRegistered());
}

// A FlutterWindow as the host makes it, with its engine reached through the registrar the
// imported plugins were given.
class FlutterWindowTest : public Win32WindowTest {
 protected:
  // The window that has focus after Create is taken as the Flutter view. The engine is reached
  // through the first imported plugin's registrar, which the ASSERT_EQ first ensures exists.
  void SetUp() override {
    Win32WindowTest::SetUp();
    // Cleared before Create so the log holds only this window's registrations.
    imported_plugins_standin::ClearRegistrationLog();
    window_ = std::make_unique<FlutterWindow>(flutter::DartProject(L"data"));
    ASSERT_TRUE(window_->Create(L"TovaniStudio", {0, 0}, {1280, 720}));
    view_ = GetFocus();
    const auto log = imported_plugins_standin::RegistrationLog();
    ASSERT_EQ(log.size(), kImportedPlugins.size());
    engine_ = &log.front().registrar->engine;
  }
  void TearDown() override {
    // Released before the base TearDown so that any quit its destruction posts is drained there.
    window_.reset();
    Win32WindowTest::TearDown();
  }

  // The address of the registrar the engine keeps under a plugin name, so it can be compared with
  // the registrars in the log.
  static FlutterDesktopPluginRegistrarRef registrarOf(flutter_standin::Engine& engine,
                                                      const std::string& name) {
    return &engine.registrarFor(name);
  }

  std::unique_ptr<FlutterWindow> window_;
  HWND view_ = nullptr;
  flutter_standin::Engine* engine_ = nullptr;
};

TEST_F(FlutterWindowTest, RegistersTheImportedPluginsThenTheOwnPluginsInOrder) {
  std::vector<std::string> expected = kImportedPlugins;
  expected.insert(expected.end(), kOwnPlugins.begin(), kOwnPlugins.end());
  EXPECT_EQ(engine_->registrarOrder(), expected);

  const auto log = imported_plugins_standin::RegistrationLog();
  // Each imported plugin was given the registrar the engine holds under its own name, in the same
  // order.
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].plugin, kImportedPlugins[i]);
    EXPECT_EQ(log[i].registrar, registrarOf(*engine_, kImportedPlugins[i]));
  }

  flutter_standin::Driver driver(*engine_);
  // A successful listen on each own plugin's event channel shows that its handler is set on the
  // main engine.
  for (const char* channel : {"media_event_handler", "effect_event_handler", "pag_event_handler",
                              "tovani_event_handler", "multi_event_handler"}) {
    EXPECT_EQ(driver.listen(pluginChannelName(channel)).kind,
              flutter_standin::MethodReply::Kind::kSuccess)
        << channel;
  }
  // Slot 0 of the multi-window handler holds the main window's TovaniMultiPlugin registrar, as the
  // registrar manager wraps it.
  EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(0),
            flutter::PluginRegistrarManager::GetInstance()
                ->GetRegistrar<flutter::PluginRegistrarWindows>(
                    registrarOf(*engine_, "TovaniMultiPlugin")));
}

TEST_F(FlutterWindowTest, TheViewFillsTheHiddenWindowWhichTheFirstFrameDoesNotShow) {
  const HWND main = window_->GetHandle();
  ASSERT_NE(view_, nullptr);
  EXPECT_NE(view_, main);
  EXPECT_EQ(GetParent(view_), main);
  EXPECT_TRUE(sameRect(clientRect(view_), RECT{0, 0, 1280, 720}));
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(engine_->presentFrame());  // a next-frame callback was set
  EXPECT_FALSE(IsWindowVisible(main));
}

// A top-level window procedure delegate that answers WM_SIZE and notes what it saw.
struct DelegateRecord {
  // Set from the fixture's engine. A font_reloads_seen of -1 means WM_FONTCHANGE never reached the
  // delegate.
  flutter_standin::Engine* engine = nullptr;
  int font_reloads_seen = -1;
};

bool AnswerSize(HWND, UINT message, WPARAM, LPARAM, void* user_data, LRESULT* result) {
  auto* record = static_cast<DelegateRecord*>(user_data);
  // Notes the reload count on arrival, to show whether the delegate ran before or after the
  // window's own handling.
  if (message == WM_FONTCHANGE) record->font_reloads_seen = record->engine->systemFontReloads();
  // Returning false passes every message other than WM_SIZE on to the window's own handling.
  if (message != WM_SIZE) return false;
  *result = 42;
  return true;
}

TEST_F(FlutterWindowTest, TheTopLevelProcedureAnswersFirst) {
  const HWND main = window_->GetHandle();
  DelegateRecord record{engine_};
  const auto registrar = registrarOf(*engine_, "WindowManagerPlugin");
  // Registered through the main engine's registrar, so the delegate sees the top-level window's
  // messages.
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar, AnswerSize, &record);

  // The delegate's 42 comes back. Because it takes WM_SIZE, the view keeps 1280 x 720 through the
  // real resize below.
  EXPECT_EQ(SendMessageW(main, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600)), 42);
  SetWindowPos(main, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(sameRect(clientRect(view_), RECT{0, 0, 1280, 720}));  // never resized

  // The delegate declines WM_FONTCHANGE, and the window's own handling then reloads the system
  // fonts.
  EXPECT_EQ(SendMessageW(main, WM_FONTCHANGE, 0, 0), 0);
  EXPECT_EQ(record.font_reloads_seen, 0);  // offered before the fonts were reloaded
  EXPECT_EQ(engine_->systemFontReloads(), 1);

  // Once the delegate is unregistered, WM_SIZE reaches the window again and the view follows it to
  // 640 x 480.
  FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar, AnswerSize);
  SetWindowPos(main, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(sameRect(clientRect(view_), RECT{0, 0, 640, 480}));
}

TEST_F(FlutterWindowTest, ClosingDestroysTheViewAndQuitsWithZero) {
  window_->SetQuitOnClose(true);
  // WM_CLOSE destroys the main window and its child view with it; quit-on-close queues a WM_QUIT
  // with code 0.
  SendMessageW(window_->GetHandle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(window_->GetHandle(), nullptr);
  EXPECT_FALSE(IsWindow(view_));
  EXPECT_EQ(takeQuit(), 0);
}

TEST_F(FlutterWindowTest, ASecondaryWindowGetsOnlyTheMultiWindowPluginUnderItsLow32Bits) {
  auto* main_multi = TovaniMultiMethodHandler::getInstance().registrar(0);
  const struct {
    int64_t window_id;
    int32_t plugin_id;
  } cases[] = {{7, 7}, {(int64_t{1} << 32) + 5, 5}};
  for (const auto& c : cases) {
    // Cleared for each case, so the empty check shows that the secondary window registered none of
    // the imported plugins.
    imported_plugins_standin::ClearRegistrationLog();
    auto secondary = multi_window_standin::SecondaryWindow::Open(c.window_id);
    ASSERT_NE(secondary, nullptr);
    const auto registrar =
        secondary->controller().engine()->GetRegistrarForPlugin("TovaniMultiPlugin");
    auto& engine = registrar->engine;
    // A separate engine, whose only registrar is TovaniMultiPlugin's.
    EXPECT_NE(&engine, engine_);
    EXPECT_EQ(engine.registrarOrder(), std::vector<std::string>{"TovaniMultiPlugin"});
    EXPECT_TRUE(imported_plugins_standin::RegistrationLog().empty());
    EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(c.plugin_id),
              flutter::PluginRegistrarManager::GetInstance()
                  ->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
    // Registering a secondary window leaves slot 0, the main window's registrar, untouched.
    EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(0), main_multi);

    flutter_standin::Driver driver(engine);
    EXPECT_EQ(driver.listen(pluginChannelName("multi_event_handler")).kind,
              flutter_standin::MethodReply::Kind::kSuccess);
    // Not implemented on the secondary engine, because the media plugin was never registered
    // there.
    EXPECT_EQ(driver.listen(pluginChannelName("media_event_handler")).kind,
              flutter_standin::MethodReply::Kind::kNotImplemented);
    // The secondary Flutter view is parented to the secondary window.
    EXPECT_EQ(GetParent(secondary->controller().view()->GetNativeWindow()), secondary->window());
  }
}

}  // namespace
