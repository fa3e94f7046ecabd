// The real process ends in order while every worker runs: the effect worker, the camera beauty
// worker, the merge clock, the preview worker, the alpha-video worker, a slideshow, a PAG render
// thread and the read-back looper. The Dart side starts them all and then the window closes, or
// the process is told to end; either way it must end with 0 and without a sanitizer report (the
// sanitizer builds run this test on their own build of the executable), time after time.
#include "test_support.h"
#include "tests/platform/pag/pag_content.h"

#include <gtest/gtest.h>

#include <cstdio>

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

constexpr int kRounds = 2;  // scripts/exit-check.sh repeats the whole test, several at once
constexpr auto kDeadline = std::chrono::seconds(120);  // only a hung exit reaches it

std::string asset(const char* name) { return std::string(TOVANI_DART_ASSETS) + "/" + name; }

// Writes the animation the PAG render thread plays: 320 x 380, 274 frames at 30 fps, so it is
// still playing when the process ends; translucent layers alpha-matted by precompositions of
// translucent layers, which the PAG worker threads draw too.
std::string writeAnimation(const fs::path& dir) {
  const std::string path = (dir / "exit.pag").string();
  const pag_test::Bytes bytes = pag_content::mattedPairs(320, 380, true, 1, 274);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// Everything started, a report line once it all runs, then (with close) the window closed, or
// (without) a long wait for the signal.
std::string scenario(bool close, const std::string& pag) {
  return R"({"channel_namespace": "com.tovani.studio", "steps": [
    {"step": "listen", "channel": "media_event_handler", "print": false},
    {"step": "listen", "channel": "pag_event_handler", "print": false},
    {"step": "call", "channel": "effect_method_handler", "method": "initEffect",
     "args": {"modelDir": "/data/flutter_assets/models"}, "expect": {"value": true}},
    {"step": "call", "channel": "effect_method_handler", "method": "updateNodes",
     "args": {"nodes": ["nodes/smooth"]}},
    {"step": "call", "channel": "media_method_handler", "method": "initHandle"},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoConfig",
     "args": {"width": 360, "height": 640, "fps": 30}},
    {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
     "args": {"id": 0, "width": 360, "height": 640}, "save": "preview"},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
     "args": {"id": 1, "channel": 1, "x": 0, "y": 0, "w": 360, "h": 640, "degrees": 0,
              "zOrder": 0, "flipX": false, "flipY": false, "isHidden": false}},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
     "args": {"id": 20, "channel": 0, "x": 20, "y": 400, "w": 320, "h": 180, "degrees": 0,
              "zOrder": 1, "flipX": false, "flipY": false, "isHidden": false}},
    {"step": "call", "channel": "media_method_handler", "method": "addPPT",
     "args": {"id": 20, "width": 320, "height": 180,
              "images": [")" + asset("slide1.png") + R"(", ")" + asset("slide2.png") + R"("],
              "type": 1, "transitionTime": 300, "duration": 300}},
    {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
     "args": {"id": -1, "width": 320, "height": 360}, "save": "alpha"},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoAnimationPlayer",
     "args": {"texture_id": {"$var": "alpha"}, "player_index": 1}},
    {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
     "args": {"id": -1, "width": 320, "height": 380}, "save": "pag"},
    {"step": "call", "channel": "pag_method_handler", "method": "play",
     "args": {"id": {"$var": "pag"}, "path": ")" + pag + R"(", "width": 320, "height": 380,
              "texts": [], "images": []}},
    {"step": "capture_start", "channel": 0},
    {"step": "frames_start", "name": "camera", "kind": "camera", "fps": 30,
     "source": {"pattern": [360, 640]}},
    {"step": "frames_start", "name": "alpha", "kind": "player", "player": 1, "fps": 30,
     "source": {"video": ")" + asset("alpha.mp4") + R"("}},
    {"step": "save_texture", "texture": {"$var": "preview"}, "file": "preview.png"},
    {"step": "save_texture", "texture": {"$var": "alpha"}, "file": "alpha.png"},
    {"step": "save_texture", "texture": {"$var": "pag"}, "file": "pag.png"},
    {"step": "report", "name": "running"},
    )" + (close ? std::string(R"({"step": "close_window"})")
                : std::string(R"({"step": "wait", "ms": 600000})")) +
         "]}";
}

// One run of the executable with a scenario; standard output and error go to a file.
class HostRun {
 public:
  HostRun(const fs::path& dir, const std::string& scenarioText) : log_(dir / "host.log") {
    const fs::path scenarioFile = dir / "exit.json";
    std::ofstream(scenarioFile) << scenarioText;
    const std::string scenarioArg = "--scenario=" + scenarioFile.string();
    const std::string outputArg = "--output=" + (dir / "out").string();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
      char* argv[] = {const_cast<char*>(TOVANI_STUDIO_EXECUTABLE), const_cast<char*>(scenarioArg.c_str()),
                      const_cast<char*>(outputArg.c_str()), nullptr};
      execv(TOVANI_STUDIO_EXECUTABLE, argv);
      _exit(127);
    }
  }
  ~HostRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code; -1 for a process that did not exit normally or did not end in time.
  int wait() {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exited_ = true;
    if (WIFSIGNALED(status)) std::fprintf(stderr, "host ended by signal %d\n", WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits until the log holds the text; false when the process ended first or time ran out.
  bool waitForLog(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (log().find(text) == std::string::npos) {
      int status = 0;
      if (std::chrono::steady_clock::now() > until || waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void signal(int number) { kill(pid_, number); }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// What a clean end leaves in the log: every worker was running, and no sanitizer spoke.
void expectCleanEnd(const std::string& log) {
  EXPECT_NE(log.find("[dart] report running"), std::string::npos) << log;
  EXPECT_EQ(log.find("[dart] scenario"), std::string::npos) << log;
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                             "WARNING: ThreadSanitizer", "terminate called"}) {
    EXPECT_EQ(log.find(report), std::string::npos) << report << "\n" << log;
  }
}

TEST(OrderlyExit, TheWindowClosesWhileEveryWorkerRuns) {
  runner_test::privateSettings();
  for (int round = 0; round < kRounds; ++round) {
    runner_test::TempDir dir;
    HostRun run(dir.path(), scenario(true, writeAnimation(dir.path())));
    EXPECT_EQ(run.wait(), 0) << "round " << round << "\n" << run.log();
    expectCleanEnd(run.log());
  }
}

TEST(OrderlyExit, ATerminateSignalWhileEveryWorkerRuns) {
  runner_test::privateSettings();
  for (int round = 0; round < kRounds; ++round) {
    runner_test::TempDir dir;
    HostRun run(dir.path(), scenario(false, writeAnimation(dir.path())));
    ASSERT_TRUE(run.waitForLog("[dart] report running")) << run.log();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << "round " << round << "\n" << run.log();
    expectCleanEnd(run.log());
  }
}

}  // namespace
