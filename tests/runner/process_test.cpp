// Two real launches of the executable: the single-instance rule and the shutdown on SIGTERM.
#include "runner/main.h"
#include "runner/win32_window.h"
#include "test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Generous: only a broken program reaches it.
constexpr auto kDeadline = std::chrono::seconds(60);

// A launch of TovaniStudio in its own working directory, its output kept in a file there.
class Launch {
 public:
  explicit Launch(const fs::path& dir) : output_(dir / "output.txt") {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int fd = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      close(fd);
      char* argv[] = {const_cast<char*>(TOVANI_STUDIO_EXECUTABLE), nullptr};
      execv(TOVANI_STUDIO_EXECUTABLE, argv);
      _exit(127);
    }
  }
  ~Launch() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, waiting for it; -1 when the process did not exit normally.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
    return !exited_;
  }
  void signal(int signal_number) { kill(pid_, signal_number); }
  std::string output() const {
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

template <typename Done>
bool waitFor(Done done) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(TovaniStudioProcess, ASecondStartShowsTheFirstAndEndsWithOne) {
  const auto& settings = runner_test::privateSettings();

  // A window of the class under another title does not count as a running instance.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kWindowClassName;
  ASSERT_NE(RegisterClassW(&wc), 0);
  const HWND other = CreateWindowExW(0, kWindowClassName, L"Other", WS_OVERLAPPEDWINDOW, 0, 0,
                                     100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);

  runner_test::TempDir first_dir;
  Launch first(first_dir.path());
  HWND first_window = nullptr;
  ASSERT_TRUE(waitFor([&] {
    first_window = FindWindowW(kWindowClassName, kMainWindowTitle);
    return first_window != nullptr || !first.running();
  }));
  ASSERT_NE(first_window, nullptr) << first.output();
  EXPECT_FALSE(IsWindowVisible(first_window));  // the host never shows it itself

  runner_test::TempDir second_dir;
  Launch second(second_dir.path());
  EXPECT_EQ(second.wait(), 1);
  // It started crash reporting (and printed the configuration folder) before it gave up.
  EXPECT_TRUE(fs::is_directory(second_dir.path() / ".sentry-native"));
  const std::string printed = "\n" + second.output();
  EXPECT_NE(printed.find("\n" + settings.config.path().string() + "\n"), std::string::npos)
      << printed;
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(first_window) != FALSE; }));

  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(fs::is_directory(first_dir.path() / ".sentry-native"));
  EXPECT_EQ(FindWindowW(kWindowClassName, kMainWindowTitle), nullptr);

  DestroyWindow(other);
  UnregisterClassW(kWindowClassName, nullptr);
}

}  // namespace
