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
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Generous: only a broken program reaches it.
constexpr auto kDeadline = std::chrono::seconds(60);

// A launch of TovaniStudio in its own working directory, its output kept in a file there.
class Launch {
 public:
  // environment: variables set in the launched process. With toPipe, its standard output is a
  // pipe (a console stands behind it) rather than the file.
  explicit Launch(const fs::path& dir, std::vector<std::pair<std::string, std::string>> environment = {},
                  bool toPipe = false)
      : output_(dir / "output.txt") {
    int pipe_ends[2] = {-1, -1};
    if (toPipe && pipe(pipe_ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      const int fd = toPipe ? pipe_ends[1] : open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      close(fd);
      if (toPipe) close(pipe_ends[0]);
      char* argv[] = {const_cast<char*>(TOVANI_STUDIO_EXECUTABLE), nullptr};
      execv(TOVANI_STUDIO_EXECUTABLE, argv);
      _exit(127);
    }
    if (toPipe) {
      close(pipe_ends[1]);
      pipe_ = pipe_ends[0];
    }
  }
  ~Launch() {
    if (pipe_ >= 0) close(pipe_);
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
    if (pipe_ >= 0) {
      // What the process wrote to the pipe, once it has ended.
      std::string text;
      char buffer[4096];
      for (ssize_t got; (got = read(pipe_, buffer, sizeof(buffer))) > 0;) text.append(buffer, got);
      return text;
    }
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path output_;
  int pipe_ = -1;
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

// The console step: the parent's console when there is one (standard output on a pipe here);
// else, only under a debugger, a console of its own, on which the later output appears.
TEST(TovaniStudioProcess, ConsoleIsTheParentsOrUnderADebuggerOneOfItsOwn) {
  runner_test::privateSettings();
  const struct {
    const char* name;
    bool parentConsole;
    const char* debugger;
    bool ownConsole;
  } cases[] = {
      {"no console, no debugger", false, "0", false},
      {"no console, debugger", false, "1", true},
      {"parent's console, debugger", true, "1", false},
  };
  // Printed when the plugins register, after the console step.
  const std::string later = "media event handler create";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_test::TempDir dir;
    const fs::path console = dir.path() / "console.txt";
    Launch launch(dir.path(),
                  {{"TOVANI_WIN32_DEBUGGER_PRESENT", c.debugger}, {"TOVANI_WIN32_CONSOLE", console.string()}},
                  c.parentConsole);
    ASSERT_TRUE(waitFor([&] {
      return FindWindowW(kWindowClassName, kMainWindowTitle) != nullptr || !launch.running();
    }));
    launch.signal(SIGTERM);
    EXPECT_EQ(launch.wait(), 0);
    const std::string output = launch.output();
    std::ifstream in(console);
    const std::string onConsole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fs::exists(console), c.ownConsole);
    // Crash reporting prints the configuration folder before the console step, where it runs.
    EXPECT_NE(output.find(runner_test::privateSettings().config.path().string()), std::string::npos) << output;
    EXPECT_EQ(onConsole.find(later) != std::string::npos, c.ownConsole) << onConsole;
    EXPECT_EQ(output.find(later) != std::string::npos, !c.ownConsole) << output;
  }
}

}  // namespace
