// The system-information plugin driven as the Dart side drives it, over the machine's host name,
// processor clock and time files prepared by the tests, the crash-report stand-in and the
// DirectShow stand-in's devices.
#include "plugins/system/tovani_engine_plugin.h"

#include <crash_report_standin/state.h>
#include <directshow_standin/devices.h>
#include <flutter_standin/driver.h>
#include <sentry.h>
#include <win32_standin/system.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

// Builds an argument map keyed by strings, as the Dart side sends them; a repeated key keeps its
// last value.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

// A folder in place of "/" for the processor clock and time, holding the files a test writes;
// the machine's own again, and the process's own elevation, when it goes.
class PreparedMachine {
 public:
  // The folder is keyed by the process id, and SetMachineRoot sends the plugin's reads of the
  // processor clock and time to it.
  PreparedMachine() : root_(fs::temp_directory_path() / ("machine-" + std::to_string(getpid()))) {
    fs::create_directories(root_ / "proc");
    win32_standin::SetMachineRoot(root_.string());
  }
  ~PreparedMachine() {
    // Putting back the machine root and the elevation lets later tests read the machine's own
    // files as the process really is.
    win32_standin::SetMachineRoot("");
    win32_standin::SetProcessElevated(std::nullopt);
    fs::remove_all(root_);
  }
  // Each write replaces the whole file, so successive snapshots of the counters do not pile up.
  void write(const char* file, const std::string& text) const { std::ofstream(root_ / "proc" / file) << text; }

 private:
  const fs::path root_;
};

class EnginePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TovaniPluginRegisterWithRegistrar(&engine.registrarFor("TovaniPlugin"));
    CoInitialize(nullptr);  // the platform thread's apartment, as the host makes it
    directshow_standin::Reset();
    // A sysfs root that does not exist means only the devices a test registers are offered.
    directshow_standin::SetSysfsRoot("/nonexistent");
  }
  void TearDown() override {
    directshow_standin::Reset();
    CoUninitialize();
  }
  MethodReply call(const char* method, const EncodableValue& arguments = EncodableValue()) {
    return driver.invokeMethod(pluginChannelName("tovani_method_handler"), method, arguments);
  }

  flutter_standin::Engine engine;
  flutter_standin::Driver driver{engine};
};

TEST_F(EnginePluginTest, PlatformNameHostNameAndTheNoOpInit) {
  EXPECT_EQ(call("getVersion").value, EncodableValue("windows"));
  EXPECT_EQ(call("initHandle", EncodableValue(int32_t{3})).kind, Kind::kSuccess);

  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when it
  // fills the buffer.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  testing::internal::CaptureStdout();
  const MethodReply reply = call("getDeviceName");
  // The name is also printed once, with a label and a trailing newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Computer Name: ") + host + "\n");
  EXPECT_EQ(reply.value, EncodableValue(std::string(host)));
}

TEST_F(EnginePluginTest, CpuClockIsReadWithReadAccessAsANormalUser) {
  PreparedMachine machine;
  machine.write("cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2893.202\n\nprocessor\t: 1\ncpu MHz\t\t: 1200.000\n");
  // A normal user may not open the processor key for every right; reading is enough.
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated);
    win32_standin::SetProcessElevated(elevated);
    // Only the first processor's clock counts: 2893.202 becomes 2893 as a 64-bit integer, and the
    // second processor's 1200 is ignored.
    EXPECT_EQ(call("getCpuMHZ").value, EncodableValue(int64_t{2893}));
  }
}

TEST_F(EnginePluginTest, CpuClockThatCannotBeReadIs2200AsInt32) {
  PreparedMachine machine;
  machine.write("cpuinfo", "processor\t: 0\nmodel name\t: no clock here\n");
  const MethodReply unreadable = call("getCpuMHZ");
  machine.write("cpuinfo", "processor\t: 0\ncpu MHz\t\t: 3400.499\n");
  const MethodReply stated = call("getCpuMHZ");
  // The fallback is a 32-bit integer while a stated clock is 64-bit, so the Dart side gets
  // different types for the two results; 3400.499 becomes 3400.
  EXPECT_EQ(unreadable.value, EncodableValue(int32_t{2200}));
  EXPECT_EQ(stated.value, EncodableValue(int64_t{3400}));
}

TEST_F(EnginePluginTest, CpuUsageIsTheBusyShareOfProcessorTimeSinceThePreviousCall) {
  {
    PreparedMachine machine;
    // The counters of /proc/stat: user nice system idle iowait irq softirq steal guest
    // guest_nice, in ticks since boot. Guest time is inside user time already; waiting for
    // input or output is idle time.
    machine.write("stat", "cpu  1000 20 300 5000 200 10 10 0 0 0\ncpu0 1000 20 300 5000 200 10 10 0 0 0\n");
    // The first call only records the counters it starts from and still answers with a double.
    ASSERT_TRUE(std::holds_alternative<double>(call("getCpuUsage").value));
    const struct {
      const char* counters;
      double percent;  // worked out from the ticks added since the line before
    } steps[] = {
        // user +300 (guest +100 of it), system +100, idle +500, iowait +100: 400 of 1000.
        {"cpu  1300 20 400 5500 300 10 10 0 100 0\n", 40.0},
        // idle +800 only.
        {"cpu  1300 20 400 6300 300 10 10 0 100 0\n", 0.0},
        // user +50, nice +25, system +25, irq +50, softirq +25, steal +25: all of 200 busy.
        {"cpu  1350 45 425 6300 300 60 35 25 100 0\n", 100.0},
        // user +100, iowait +300: 100 of 400.
        {"cpu  1450 45 425 6300 600 60 35 25 100 0\n", 25.0},
    };
    // Each call compares the counters with those of the call before, so every step's percentage
    // rests on the step above it; busy time is everything but idle and iowait, with guest left out
    // because user already holds it.
    for (const auto& step : steps) {
      SCOPED_TRACE(step.counters);
      machine.write("stat", step.counters);
      const MethodReply reply = call("getCpuUsage");
      ASSERT_TRUE(std::holds_alternative<double>(reply.value));
      EXPECT_DOUBLE_EQ(std::get<double>(reply.value), step.percent);
    }
  }
  // On the machine's own counters: a percentage.
  call("getCpuUsage");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const MethodReply live = call("getCpuUsage");
  ASSERT_TRUE(std::holds_alternative<double>(live.value));
  EXPECT_GE(std::get<double>(live.value), 0.0);
  EXPECT_LE(std::get<double>(live.value), 100.0);
}

TEST_F(EnginePluginTest, ShowPropOpensTheFrameOfTheMatchingDeviceOnly) {
  using directshow_standin::DeviceSpec;
  const auto device = [](const wchar_t* name, const wchar_t* path) {
    DeviceSpec spec;
    spec.friendlyName = name;
    spec.devicePath = path;
    // Two pages per device, so the frame is expected to list both with the settings page first.
    spec.propertyPages = {directshow_standin::kVideoSettingsPage, MEDIATYPE_Video};
    return spec;
  };
  const auto cam = directshow_standin::RegisterDevice(device(L"Cam", L"cam-path"));
  const auto twin = directshow_standin::RegisterDevice(device(L"Cam", L"twin-path"));
  DeviceSpec withoutPages = device(L"Bare", L"bare");
  withoutPages.hasPropertyPages = false;
  directshow_standin::RegisterDevice(withoutPages);
  DeviceSpec failingPages = device(L"Failing", L"failing");
  failingPages.getPagesResult = E_FAIL;
  directshow_standin::RegisterDevice(failingPages);
  DeviceSpec noPages = device(L"Empty", L"empty");
  noPages.propertyPages.clear();
  directshow_standin::RegisterDevice(noPages);
  // The registered name holds a character outside ASCII, which the UTF-8 bytes sent for it never
  // widen to.
  directshow_standin::RegisterDevice(device(L"Cam\u00e9ra", L"accent"));

  const struct {
    const char* name;
    const char* path;
    std::optional<directshow_standin::DeviceId> shown;
  } cases[] = {
      {"Cam", "twin-path", twin},
      {"Cam", "cam-path", cam},
      {"Cam", "", twin},          // no path matches: the last of that name
      {"", "cam-path", cam},      // an empty name matches every device
      {"Nobody", "cam-path", std::nullopt},
      {"Bare", "bare", std::nullopt},
      {"Failing", "failing", std::nullopt},
      {"Empty", "empty", std::nullopt},
      {"Cam\xC3\xA9ra", "accent", std::nullopt},  // bytes are widened one by one, never decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.path);
    const size_t before = directshow_standin::ShownPropertyFrames().size();
    // Live objects are checked per call, so showProp must give back everything it takes, whether
    // or not a frame is shown.
    const long live = directshow_standin::LiveObjects();
    const MethodReply reply = call("showProp", args({{"name", EncodableValue(c.name)}, {"path", EncodableValue(c.path)}}));
    // The reply is 0 as a 32-bit integer even when no device matches or a frame cannot be shown.
    EXPECT_EQ(reply.value, EncodableValue(int32_t{0}));
    EXPECT_EQ(directshow_standin::LiveObjects(), live);
    const auto frames = directshow_standin::ShownPropertyFrames();
    if (!c.shown) {
      EXPECT_EQ(frames.size(), before);
      continue;
    }
    ASSERT_EQ(frames.size(), before + 1);
    const auto& frame = frames.back();
    // The frame has no owner window, sits at the origin, uses the default locale and shows only
    // the matched device's object.
    EXPECT_EQ(frame.owner, nullptr);
    EXPECT_EQ(frame.x, 0u);
    EXPECT_EQ(frame.y, 0u);
    EXPECT_EQ(frame.caption, L"Tovani");
    EXPECT_EQ(frame.objects, (std::vector<std::optional<directshow_standin::DeviceId>>{*c.shown}));
    ASSERT_EQ(frame.pages.size(), 2u);
    EXPECT_TRUE(frame.pages[0] == directshow_standin::kVideoSettingsPage);
    EXPECT_EQ(frame.locale, 0u);
  }
}

TEST_F(EnginePluginTest, CrashReportUserAndVersionTagAreSetOnlyWhenGiven) {
  const fs::path folder = fs::temp_directory_path() / ("engine-crash-" + std::to_string(getpid()));
  fs::remove_all(folder);
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_environment(options, "qa");
  sentry_options_set_database_path(options, (folder / "db").c_str());
  // sentry_init returns 0 on success; the database folder is where a crash report is written.
  ASSERT_EQ(sentry_init(options), 0);

  EXPECT_EQ(call("setSentryUser", args({{"id", EncodableValue("u-7")}, {"nickname", EncodableValue("Mia")}})).kind,
            Kind::kSuccess);
  EXPECT_EQ(call("setSentryAppVersion", args({{"version", EncodableValue("2.4.1")}})).kind, Kind::kSuccess);
  // Empty values set nothing and succeed all the same.
  EXPECT_EQ(call("setSentryUser", args({{"id", EncodableValue("u-8")}, {"nickname", EncodableValue("")}})).kind,
            Kind::kSuccess);
  EXPECT_EQ(call("setSentryUser", args({{"id", EncodableValue("")}, {"nickname", EncodableValue("Max")}})).kind,
            Kind::kSuccess);
  EXPECT_EQ(call("setSentryAppVersion", args({{"version", EncodableValue("")}})).kind, Kind::kSuccess);
  auto state = crash_report_standin::CurrentState();
  EXPECT_EQ(state.user_id, "u-7");
  EXPECT_EQ(state.user_name, "Mia");
  EXPECT_EQ(state.tags, (std::map<std::string, std::string>{{"Version", "2.4.1"}}));

  // They reach the report a crash writes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child aborts at once, so the crash handler set up above writes a report to the database
  // folder while the parent waits.
  if (child == 0) std::abort();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string report;
  for (const auto& entry : fs::directory_iterator(folder / "db" / "reports")) {
    std::ifstream in(entry.path());
    // assign replaces the text each time, so only the last report file read is searched.
    report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (const char* line : {"user.id: u-7\n", "user.username: Mia\n", "tag.Version: 2.4.1\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  sentry_close();
  fs::remove_all(folder);
}

TEST_F(EnginePluginTest, MissingOrMistypedArgumentsFailAndChangeNothing) {
  const fs::path folder = fs::temp_directory_path() / ("engine-args-" + std::to_string(getpid()));
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_database_path(options, (folder / "db").c_str());
  ASSERT_EQ(sentry_init(options), 0);
  call("setSentryUser", args({{"id", EncodableValue("kept")}, {"nickname", EncodableValue("Kept")}}));
  call("setSentryAppVersion", args({{"version", EncodableValue("1.0")}}));
  directshow_standin::RegisterDevice([] {
    directshow_standin::DeviceSpec spec;
    spec.friendlyName = L"Cam";
    spec.devicePath = L"p";
    spec.propertyPages = {directshow_standin::kVideoSettingsPage};
    return spec;
  }());

  const struct {
    const char* method;
    EncodableValue arguments;
  } cases[] = {
      {"setSentryUser", args({{"id", EncodableValue("x")}})},
      {"setSentryUser", args({{"nickname", EncodableValue("y")}})},
      {"setSentryUser", args({{"id", EncodableValue(int32_t{1})}, {"nickname", EncodableValue("y")}})},
      {"setSentryUser", EncodableValue()},
      {"setSentryAppVersion", args({})},
      {"setSentryAppVersion", args({{"version", EncodableValue(2.0)}})},
      {"showProp", args({{"name", EncodableValue("Cam")}})},
      {"showProp", args({{"path", EncodableValue("p")}})},
      {"showProp", args({{"name", EncodableValue("Cam")}, {"path", EncodableValue(int64_t{1})}})},
      {"showProp", EncodableValue(flutter::EncodableList{EncodableValue("Cam"), EncodableValue("p")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodReply reply = call(c.method, c.arguments);
    // Any missing key, wrong value type or non-map argument fails with the same error code and
    // message, whichever method is called.
    ASSERT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "method_call_error");
    EXPECT_EQ(reply.error_message, "bad variant access");
  }
  // The values set before the bad calls are all still there, so no failing call changed any state.
  const auto state = crash_report_standin::CurrentState();
  EXPECT_EQ(state.user_id, "kept");
  EXPECT_EQ(state.user_name, "Kept");
  EXPECT_EQ(state.tags.at("Version"), "1.0");
  EXPECT_TRUE(directshow_standin::ShownPropertyFrames().empty());
  // Method names are matched exactly, so a lower-case name is not implemented.
  EXPECT_EQ(call("getcpumhz").kind, Kind::kNotImplemented);
  sentry_close();
  fs::remove_all(folder);
}

}  // namespace
