// Built against the non-production pair, where the marker file decides the environment.
#include "runner/crash_reporting.h"
#include "test_support.h"

#include <crash_report_standin/state.h>
#include <sentry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// getline drops each newline and keeps a final line that has none, so "a\n1" and "a\n1\n" both
// give {"a", "1"} and empty text gives no lines; a \r stays in its line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CrashReportingTest : public ::testing::Test {
 protected:
  // Closing after each test lets the next InitCrashReporting start afresh.
  void TearDown() override { sentry_close(); }

  // Runs InitCrashReporting with the configuration folder at config and returns its output.
  std::string run(const fs::path& config) {
    // The marker is looked up under this folder, at TovaniCast/TovaniCast/.env as writeMarker
    // builds it.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The crash database is created in the working directory, so each call runs inside work_ and
    // the previous directory comes back when the guard leaves scope.
    runner_test::ScopedWorkingDirectory in(work_.path());
    ::testing::internal::CaptureStdout();
    InitCrashReporting();
    return ::testing::internal::GetCapturedStdout();
  }

  static void writeMarker(const fs::path& config, const std::string& content) {
    fs::create_directories(config / "TovaniCast" / "TovaniCast");
    // Binary mode writes \r\n and a missing final newline exactly as given, which several cases
    // turn on.
    std::ofstream(config / "TovaniCast" / "TovaniCast" / ".env", std::ios::binary) << content;
  }

  runner_test::TempDir home_;
  runner_test::TempDir work_;
};

TEST_F(CrashReportingTest, MarkerLinesAreEchoedAndAnUnterminatedFinalOneMeansProduction) {
  // In these cases production needs a final line of exactly "1" with no newline after it: "1\n",
  // "1\r\n" and "1\nb" stay qa, and the echo shows a \r before a newline is dropped. A missing
  // file prints one fixed line instead.
  const struct {
    std::optional<std::string> marker;  // none: no marker file
    std::vector<std::string> echoed;
    const char* environment;
  } cases[] = {
      {"1", {"1"}, "production"},
      {"1\n", {"1"}, "qa"},
      {"a\n1", {"a", "1"}, "production"},
      {"a\r\n1", {"a", "1"}, "production"},
      {"1\r\n", {"1"}, "qa"},
      {"1\nb", {"1", "b"}, "qa"},
      {"", {}, "qa"},
      {std::nullopt, {"\xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6"},
       "qa"},
  };
  int round = 0;
  for (const auto& c : cases) {
    // A fresh folder per round, config0, config1 and so on, so no earlier marker is read.
    const fs::path config = home_.path() / ("config" + std::to_string(round++));
    fs::create_directories(config);
    if (c.marker) writeMarker(config, *c.marker);
    const auto lines = linesOf(run(config));
    // The folder path is printed first, then each marker line.
    std::vector<std::string> expected{config.string()};
    expected.insert(expected.end(), c.echoed.begin(), c.echoed.end());
    EXPECT_EQ(lines, expected) << "marker " << c.marker.value_or("(missing)");
    const auto state = crash_report_standin::CurrentState();
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.environment, c.environment) << "marker " << c.marker.value_or("(missing)");
    EXPECT_EQ(state.dsn, TOVANI_TEST_QA_DSN);  // the marker never changes the endpoint
    // Closing here lets the next round initialize again with its own folder.
    sentry_close();
  }
}

TEST_F(CrashReportingTest, MarkerUnderANonAsciiFolderIsFound) {
  const fs::path config = home_.path() / "\xE9\x85\x8D\xE7\xBD\xAE";
  fs::create_directories(config);
  writeMarker(config, "1");
  EXPECT_EQ(linesOf(run(config)), (std::vector<std::string>{config.string(), "1"}));
  EXPECT_EQ(crash_report_standin::CurrentState().environment, "production");
}

TEST_F(CrashReportingTest, WithoutAConfigurationFolderNothingIsPrintedAndReportingStarts) {
  // A missing folder prints nothing, not even its path, yet reporting still starts in qa.
  EXPECT_EQ(run(home_.path() / "missing"), "");
  const auto state = crash_report_standin::CurrentState();
  EXPECT_TRUE(state.initialized);
  EXPECT_EQ(state.environment, "qa");
}

TEST_F(CrashReportingTest, DatabaseLiesInTheWorkingDirectoryAndTheEndpointIsNeverPrinted) {
  const std::string output = run(home_.path());
  EXPECT_EQ(output.find(TOVANI_TEST_QA_DSN), std::string::npos);
  const auto state = crash_report_standin::CurrentState();
  // The database sits in the working directory set by run, not under the configuration folder.
  EXPECT_EQ(fs::path(state.database_path), work_.path() / ".sentry-native");
  EXPECT_TRUE(fs::is_directory(work_.path() / ".sentry-native"));
}

// A marker path that names no file (a folder, a FIFO) cannot be opened, and never holds start-up
// up: a FIFO whose writer is waiting would otherwise hand over its "1".
TEST_F(CrashReportingTest, MarkerThatIsNoFileCannotBeOpened) {
  const std::string cannot_open = "\xE6\x97\xA0\xE6\xB3\x95\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6";
  const fs::path folder_config = home_.path() / "folder";
  fs::create_directories(folder_config / "TovaniCast" / "TovaniCast" / ".env");
  EXPECT_EQ(linesOf(run(folder_config)), (std::vector<std::string>{folder_config.string(), cannot_open}));
  EXPECT_EQ(crash_report_standin::CurrentState().environment, "qa");
  sentry_close();

  const fs::path fifo_config = home_.path() / "fifo";
  fs::create_directories(fifo_config / "TovaniCast" / "TovaniCast");
  const fs::path fifo = fifo_config / "TovaniCast" / "TovaniCast" / ".env";
  // Without a real FIFO the case would only test a missing marker.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  signal(SIGPIPE, SIG_IGN);  // the writer's reader may be gone when it writes
  // The writer blocks in open until a reader appears; had InitCrashReporting opened the FIFO, it
  // would have read "1" and reported production.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = write(fd, "1", 1);
    close(fd);
  });
  EXPECT_EQ(linesOf(run(fifo_config)), (std::vector<std::string>{fifo_config.string(), cannot_open}));
  EXPECT_EQ(crash_report_standin::CurrentState().environment, "qa");
  // Lets the writer go.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  close(reader);
}

}  // namespace
