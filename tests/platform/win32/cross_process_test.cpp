#include "private_runtime_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A started helper process with its standard output readable line by line.
class Helper {
 public:
  // environment: variables set (or, with no value, removed) in the helper; standard error
  // joins standard output.
  explicit Helper(std::vector<std::string> args, std::string program = STANDIN_HELPER,
                  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) {
        if (value) {
          setenv(name.c_str(), value->c_str(), 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv{program.data()};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(STANDIN_HELPER, argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
  }
  ~Helper() {
    if (output_ != nullptr) fclose(output_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The next line, without its line end; empty at the end of the output.
  std::string line() {
    char buffer[512];
    if (output_ == nullptr || fgets(buffer, sizeof(buffer), output_) == nullptr) return {};
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::vector<std::string> allLines() {
    std::vector<std::string> lines;
    for (std::string l; !(l = line()).empty();) lines.push_back(l);
    return lines;
  }
  pid_t pid() const { return pid_; }
  void stop() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

constexpr const wchar_t* kClass = L"FLUTTER_RUNNER_WIN32_WINDOW";

TEST(CrossProcess, FindsAnotherProcessesWindowAndShowsItThere) {
  Helper main_instance({"window", "FLUTTER_RUNNER_WIN32_WINDOW", "TovaniStudio"});
  Helper other_title({"window", "FLUTTER_RUNNER_WIN32_WINDOW", "Other"});
  ASSERT_EQ(main_instance.line(), "ready");
  ASSERT_EQ(other_title.line(), "ready");

  HWND found = FindWindowW(kClass, L"TovaniStudio");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(FindWindowW(kClass, L"TovaniStudio"), found);  // the same handle again
  EXPECT_EQ(FindWindowW(kClass, L"NoSuchTitle"), nullptr);
  HWND other = FindWindowW(kClass, L"Other");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, found);
  EXPECT_FALSE(IsWindowVisible(found));

  EXPECT_FALSE(ShowWindow(found, SW_SHOWNORMAL));  // it was hidden
  EXPECT_TRUE(SetForegroundWindow(found));
  // Shown and activated in its own process, by its own message loop.
  EXPECT_EQ(main_instance.line(), "show 1");
  EXPECT_EQ(main_instance.line(), "activate");
  EXPECT_TRUE(IsWindowVisible(found));
  EXPECT_FALSE(IsWindowVisible(other));

  const pid_t ended = main_instance.pid();
  main_instance.stop();  // ends without cleaning up: its entry and its socket are stale now
  EXPECT_FALSE(IsWindow(found));
  EXPECT_EQ(FindWindowW(kClass, L"TovaniStudio"), nullptr);
  EXPECT_EQ(FindWindowW(kClass, nullptr), other);
  // Nothing of the ended process is left in the folder; the other one's files stay.
  size_t others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kPrivateRuntimeDir.path)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind(std::to_string(ended) + "-", 0), 0u) << name;
    if (name.rfind(std::to_string(other_title.pid()) + "-", 0) == 0) ++others;
  }
  EXPECT_EQ(others, 2u);  // its window entry and its socket
}

// A runtime folder that exists but is open to others is not used; the instances of one user
// still find each other, through a private folder in the user's home. With no private folder
// at all, each says so.
TEST(CrossProcess, SingleInstanceRuleHoldsWhenTheRuntimeFolderIsNotPrivate) {
  char pattern[] = "/tmp/tovani-win32-open-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path base = pattern;
  std::filesystem::create_directories(base / "xdg" / "tovani-win32");
  std::filesystem::create_directories(base / "home");
  chmod((base / "xdg" / "tovani-win32").c_str(), 0755);
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment{
      {"TOVANI_WIN32_RUNTIME_DIR", std::nullopt},
      {"XDG_RUNTIME_DIR", (base / "xdg").string()},
      {"HOME", (base / "home").string()}};
  {
    Helper first({"window", "FLUTTER_RUNNER_WIN32_WINDOW", "TovaniStudio"}, STANDIN_HELPER, environment);
    ASSERT_EQ(first.line(), "ready");
    Helper second({"find", "FLUTTER_RUNNER_WIN32_WINDOW", "TovaniStudio"}, STANDIN_HELPER, environment);
    EXPECT_EQ(second.allLines(), std::vector<std::string>{"found"});
    EXPECT_TRUE(std::filesystem::is_empty(base / "xdg" / "tovani-win32"));
    EXPECT_FALSE(std::filesystem::is_empty(base / "home" / ".tovani-win32"));
  }
  std::filesystem::remove_all(base / "home" / ".tovani-win32");
  std::filesystem::create_directories(base / "home" / ".tovani-win32");
  chmod((base / "home" / ".tovani-win32").c_str(), 0775);
  {
    Helper alone({"find", "FLUTTER_RUNNER_WIN32_WINDOW", "TovaniStudio"}, STANDIN_HELPER, environment);
    const std::vector<std::string> lines = alone.allLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("no private runtime folder"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "none");
  }
  std::filesystem::remove_all(base);
}

TEST(CrossProcess, CommandLineCarriesArgumentsAsWindowsSplitsThem) {
  Helper args({"args", "a b", "", "x\"y", "tail\\", "back\\\\\"q", "\xED\xA0\x80", "\xC3\xA9"});
  EXPECT_EQ(args.allLines(), (std::vector<std::string>{"61 72 67 73", "61 20 62", "-", "78 22 79", "74 61 69 6c 5c",
                                                       "62 61 63 6b 5c 5c 22 71", "d800", "e9"}));
}

// The program path is the first token of the command line, read without escapes: whatever it
// holds, the arguments after it keep their places.
TEST(CrossProcess, ProgramPathNeverShiftsTheArguments) {
  for (const std::string program : {"x\"y z", "\"lead", "end\"", "a b", "tab\tx", "", "plain"}) {
    SCOPED_TRACE(program);
    Helper args({"args", "arg", "y z"}, program);
    EXPECT_EQ(args.allLines(), (std::vector<std::string>{"61 72 67 73", "61 72 67", "79 20 7a"}));
  }
}

}  // namespace
