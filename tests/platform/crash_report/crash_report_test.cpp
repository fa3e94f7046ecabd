/*
 * Tests the crash-report API behind `sentry.h`. They cover the init and close state read back
 * through `crash_report_standin::CurrentState`, the scope written to `scope.txt` in the database
 * folder, value objects, and the report written when a child process dies of a fatal signal. Each
 * test works in a temp folder named by process id and test name; the folder is emptied before the
 * test and removed after it. `TearDown` closes the client, so no test leaves it initialised for
 * the next one.
 */
#include <crash_report_standin/state.h>
#include <sentry.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The key part of this DSN must never show up in a scope file or a report.
constexpr const char* kDsn = "https://secret-key@crash.example.invalid/42";

// Returns the whole file as text, or an empty string when the file cannot be opened.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart and the test name keeps tests apart. `remove_all`
    // clears anything left by an earlier run.
    folder_ = fs::temp_directory_path() /
              ("crash-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    sentry_close();
    fs::remove_all(folder_);
  }
  // `ASSERT_EQ` in a helper returns only from the helper, not from the calling test.
  static void init(const std::string& database, const char* environment) {
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_dsn(options, kDsn);
    sentry_options_set_environment(options, environment);
    sentry_options_set_database_path(options, database.c_str());
    ASSERT_EQ(sentry_init(options), 0);
  }
  static void setUser(const char* id, const char* name) {
    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "id", sentry_value_new_string(id));
    sentry_value_set_by_key(user, "username", sentry_value_new_string(name));
    sentry_set_user(user);
  }
  // Expects exactly one entry in `db/reports` and returns its path, or an empty path when there is
  // none.
  fs::path onlyReport() const {
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder_ / "db" / "reports")) {
      found = entry.path();
      ++count;
    }
    EXPECT_EQ(count, 1);
    return found;
  }

  fs::path folder_;
};

TEST_F(CrashReportTest, InitCreatesTheDatabaseUnderTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  // The relative database path is given while the folder is the working directory. The working
  // directory is restored before the checks, so the state must hold the path as resolved at init,
  // `folder_/.sentry-native`.
  fs::current_path(folder_);
  init(".sentry-native", "qa");
  fs::current_path(before);
  EXPECT_TRUE(fs::is_directory(folder_ / ".sentry-native"));
  const auto state = crash_report_standin::CurrentState();
  EXPECT_TRUE(state.initialized);
  EXPECT_EQ(state.environment, "qa");
  EXPECT_EQ(state.dsn, kDsn);
  EXPECT_EQ(fs::path(state.database_path), folder_ / ".sentry-native");
  sentry_close();
  EXPECT_FALSE(crash_report_standin::CurrentState().initialized);
}

TEST_F(CrashReportTest, ScopeKeepsUserAndTagsAndNeverTheEndpoint) {
  // Both streams are captured, so any text printed by init, the user and tag calls or close fails
  // the test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  init((folder_ / "db").string(), "production");
  setUser("u-17", "\xE5\xB0\x8F\xE6\x98\x8E");
  sentry_set_tag("Version", "2.3.4");
  // Setting the same tag twice keeps the second value, `2.3.5`.
  sentry_set_tag("Version", "2.3.5");
  sentry_close();
  const std::string printed =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
  const auto state = crash_report_standin::CurrentState();
  EXPECT_EQ(state.user_id, "u-17");
  EXPECT_EQ(state.user_name, "\xE5\xB0\x8F\xE6\x98\x8E");
  EXPECT_EQ(state.tags.at("Version"), "2.3.5");
  const std::string scope = readFile(folder_ / "db" / "scope.txt");
  EXPECT_NE(scope.find("environment: production\n"), std::string::npos);
  EXPECT_NE(scope.find("user.id: u-17\n"), std::string::npos);
  EXPECT_NE(scope.find("tag.Version: 2.3.5\n"), std::string::npos);
  EXPECT_EQ(scope.find("secret-key"), std::string::npos);
}

TEST_F(CrashReportTest, ValuesRefuseKeysOnNonObjects) {
  sentry_value_t text = sentry_value_new_string("x");
  // A key set on a non-object is refused with 1; on an object it is accepted with 0. A missing key
  // reads back as a null value.
  EXPECT_EQ(sentry_value_set_by_key(text, "k", sentry_value_new_string("v")), 1);
  sentry_value_t object = sentry_value_new_object();
  EXPECT_EQ(sentry_value_set_by_key(object, "k", text), 0);
  EXPECT_STREQ(sentry_value_as_string(sentry_value_get_by_key(object, "k")), "x");
  EXPECT_TRUE(sentry_value_is_null(sentry_value_get_by_key(object, "missing")));
  sentry_value_decref(object);
}

void crashBy(const char* how) {
  if (std::strcmp(how, "abort") == 0) std::abort();
  // An address in the never-mapped first page (not null, which the UB sanitizer would catch
  // before the fault).
  volatile uintptr_t address = 64;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Each instance runs the fixture with one crash kind, "abort" or "segv".
class FatalSignal : public CrashReportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FatalSignal, WritesAReportWithScopeSignalAndBacktrace) {
  const std::string database = (folder_ / "db").string();
  // `EXPECT_EXIT` runs the block in a child process. The predicate accepts any end except a clean
  // exit with status 0, and the empty pattern accepts any output. The report is read afterwards in
  // the parent.
  EXPECT_EXIT(
      {
        init(database, "qa");
        setUser("u-1", "name");
        sentry_set_tag("Version", "9.9");
        crashBy(GetParam());
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
  const std::string report = readFile(onlyReport());
  const std::string signal_line =
      std::strcmp(GetParam(), "abort") == 0 ? "signal: 6 SIGABRT\n" : "signal: 11 SIGSEGV\n";
  // `rfind` with position 0 tests that the report begins with the signal line.
  EXPECT_EQ(report.rfind(signal_line, 0), 0u) << report;
  for (const char* line : {"environment: qa\n", "user.id: u-1\n", "user.username: name\n",
                           "tag.Version: 9.9\n", "backtrace:\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  // "backtrace:\n" is 11 characters long, so requiring the size to exceed its position plus 12
  // leaves at least two characters after it.
  EXPECT_GT(report.size(), report.find("backtrace:\n") + 12);  // frames follow
  EXPECT_EQ(report.find("secret-key"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatalSignal, ::testing::Values("abort", "segv"));

TEST_F(CrashReportTest, NoReportAfterClose) {
  const std::string database = (folder_ / "db").string();
  EXPECT_EXIT(
      {
        init(database, "qa");
        sentry_close();
        crashBy("abort");
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
  // `fs::is_empty` throws when the folder does not exist, so the folder must exist and hold no
  // report.
  EXPECT_TRUE(fs::is_empty(folder_ / "db" / "reports"));
}

// Both values are build-time macros: the default build must pick the production environment and a
// non-empty DSN.
TEST(CrashReportSettings, TheProductionPairIsSelectedByDefault) {
  EXPECT_STREQ(TOVANI_SENTRY_ENVIRONMENT, "production");
  EXPECT_NE(std::strlen(TOVANI_SENTRY_DSN), 0u);
}

}  // namespace
