// The process ends cleanly while the merge clock publishes: every worker that can reach an
// object is stopped and joined before that object goes, whatever the order in which the
// process-wide objects were made. Each order runs in a process of its own, a few times; under
// the sanitizer builds any report ends that process with another code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Ended {
  int code = -1;  // the exit code; -1 when it did not exit normally
  std::string output;
};

// Runs the program with the steps, its standard output and error in one pipe.
Ended run(const std::vector<std::string>& steps) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // llvmpipe's compiled shader code, freed with the display at exit, reads as leaked; leaks
    // are the other tests' business.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(EXIT_WHILE_PUBLISHING)};
    for (const auto& step : steps) argv.push_back(const_cast<char*>(step.c_str()));
    argv.push_back(nullptr);
    execv(EXIT_WHILE_PUBLISHING, argv.data());
    _exit(127);
  }
  close(out[1]);
  Ended ended;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof(buffer))) > 0;) ended.output.append(buffer, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  return ended;
}

TEST(ExitWhilePublishing, EveryOrderOfMakingEndsCleanly) {
  const std::vector<std::vector<std::string>> orders{
      // The host's own road: event listener, handlers, engine, preview texture, configuration.
      {"listen", "handle", "sink", "effect", "preview", "config"},
      // The clock before everything it reaches, the real-time plugin's state after it.
      {"config", "handle", "effect", "config", "sink", "listen"},
      // The real-time plugin's state made by the first published frame, on the effect worker.
      {"handle", "effect", "config"},
      // The effect worker last; a preview texture and a listener made in between.
      {"config", "preview", "listen", "handle", "sink", "effect", "config"},
  };
  for (const auto& steps : orders) {
    std::string name;
    for (const auto& step : steps) name += step + " ";
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(name + "#" + std::to_string(round));
      const Ended ended = run(steps);
      EXPECT_EQ(ended.code, 0) << ended.output;
      EXPECT_NE(ended.output.find("composed and published"), std::string::npos) << ended.output;
      for (const char* report : {"Sanitizer", "pure virtual", "terminate called"}) {
        EXPECT_EQ(ended.output.find(report), std::string::npos) << ended.output;
      }
    }
  }
}

}  // namespace
