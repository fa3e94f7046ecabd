// wWinMain in-process: the message loop is ended by a task run from inside it.
#include "runner/main.h"
#include "runner/win32_window.h"
#include "test_support.h"

#include <crash_report_standin/state.h>
#include <flutter_standin/engine.h>
#include <flutter_standin/view.h>
#include <imported_plugins/imported_plugins.h>
#include <sentry.h>
#include <win32_standin/system.h>
#include <win32_standin/thread_tasks.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reports whether a class named kWindowClassName can be found for a null instance handle; both
// tests use it to show that wWinMain unregisters the class on either exit.
bool classRegistered() {
  WNDCLASSW info{};
  return GetClassInfoW(nullptr, kWindowClassName, &info) != FALSE;
}

class WinMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_test::privateSettings();
    imported_plugins_standin::ClearRegistrationLog();
  }
  void TearDown() override {
    // Reset here so that the failure the view test switches on cannot make a later test's window
    // creation fail.
    flutter_standin::SetViewControllerCreationFails(false);
    // Destroying the window after the loop posts another WM_QUIT; it must not reach the next
    // test.
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  runner_test::TempDir work_;
};

TEST_F(WinMainTest, RunsTheHiddenWindowUntilQuitAndEndsWithZeroWhateverCodeQuitCarries) {
  // The program name is dropped. The expected Dart arguments show the empty quoted argument kept
  // as an empty string, and the argument that starts with an unpaired high surrogate also arriving
  // as an empty string.
  win32_standin::SetCommandLine(L"TovaniStudio.exe first \"\" \xD800third");
  struct Seen {
    bool window = false;
    bool visible = true;
    bool crash_reporting = false;
    std::vector<std::string> dart_arguments;
  } seen;
  // Queued for this thread so that it runs from inside wWinMain's message loop, while the window,
  // crash reporting and plugin registrations still exist. It only records them and then ends the
  // loop with exit code 7.
  win32_standin::PostThreadTask(GetCurrentThreadId(), [&seen] {
    const HWND main = FindWindowW(kWindowClassName, kMainWindowTitle);
    seen.window = main != nullptr;
    seen.visible = main != nullptr && IsWindowVisible(main);
    seen.crash_reporting = crash_report_standin::CurrentState().initialized;
    const auto log = imported_plugins_standin::RegistrationLog();
    if (!log.empty()) seen.dart_arguments = log.front().registrar->engine.dartEntrypointArguments();
    PostQuitMessage(7);
  });

  runner_test::ScopedWorkingDirectory in(work_.path());
  EXPECT_EQ(wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT), 0);

  EXPECT_TRUE(seen.window);
  EXPECT_FALSE(seen.visible);
  EXPECT_TRUE(seen.crash_reporting);
  EXPECT_EQ(seen.dart_arguments, (std::vector<std::string>{"first", "", ""}));
  EXPECT_FALSE(crash_report_standin::CurrentState().initialized);  // closed after the loop
  EXPECT_EQ(FindWindowW(kWindowClassName, kMainWindowTitle), nullptr);
  EXPECT_FALSE(classRegistered());
}

TEST_F(WinMainTest, EndsWithOneAndUnregistersTheClassWhenTheViewCannotBeMade) {
  flutter_standin::SetViewControllerCreationFails(true);
  runner_test::ScopedWorkingDirectory in(work_.path());
  EXPECT_EQ(wWinMain(nullptr, nullptr, nullptr, SW_SHOWDEFAULT), 1);
  EXPECT_TRUE(imported_plugins_standin::RegistrationLog().empty());
  EXPECT_EQ(FindWindowW(kWindowClassName, kMainWindowTitle), nullptr);
  EXPECT_FALSE(classRegistered());
  EXPECT_TRUE(crash_report_standin::CurrentState().initialized);  // not closed on this path
  // The failing path leaves crash reporting initialized, so it is closed here to keep it from
  // carrying into later tests.
  sentry_close();
}

}  // namespace
