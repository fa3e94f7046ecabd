#include "private_runtime_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A started helper process with its standard output readable line by line.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args, std::string program = STANDIN_HELPER) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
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

  main_instance.stop();  // ends without cleaning up: its entry is stale now
  EXPECT_FALSE(IsWindow(found));
  EXPECT_EQ(FindWindowW(kClass, L"TovaniStudio"), nullptr);
  EXPECT_EQ(FindWindowW(kClass, nullptr), other);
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
