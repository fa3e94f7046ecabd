// The system-information plugin driven as the Dart side drives it, over the machine's real
// figures (host name, /proc clock and load), the crash-report stand-in and the DirectShow
// stand-in's devices.
#include "plugins/system/tovani_engine_plugin.h"

#include <crash_report_standin/state.h>
#include <directshow_standin/devices.h>
#include <flutter_standin/driver.h>
#include <sentry.h>
#include <win32_standin/system.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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

EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

// The first processor's clock as /proc/cpuinfo states it, rounded to whole MHz.
std::optional<int64_t> machineMhz() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("cpu MHz", 0) == 0) return std::llround(std::stod(line.substr(line.find(':') + 1)));
  }
  return std::nullopt;
}

class EnginePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TovaniPluginRegisterWithRegistrar(&engine.registrarFor("TovaniPlugin"));
    CoInitialize(nullptr);  // the platform thread's apartment, as the host makes it
    directshow_standin::Reset();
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
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  testing::internal::CaptureStdout();
  const MethodReply reply = call("getDeviceName");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Computer Name: ") + host + "\n");
  EXPECT_EQ(reply.value, EncodableValue(std::string(host)));
}

TEST_F(EnginePluginTest, CpuClockIsReadWithReadAccessAsANormalUser) {
  // A normal user may not open the processor key for every right; reading is enough.
  win32_standin::SetProcessElevated(false);
  const MethodReply reply = call("getCpuMHZ");
  win32_standin::SetProcessElevated(true);
  ASSERT_EQ(reply.kind, Kind::kSuccess);
  if (const auto mhz = machineMhz()) {
    EXPECT_EQ(reply.value, EncodableValue(int64_t{*mhz}));
  } else {
    EXPECT_EQ(reply.value, EncodableValue(int32_t{2200}));  // the machine states no clock
  }
}

TEST_F(EnginePluginTest, CpuClockThatCannotBeReadIs2200AsInt32) {
  const fs::path root = fs::temp_directory_path() / ("no-clock-" + std::to_string(getpid()));
  fs::create_directories(root / "proc");
  std::ofstream(root / "proc" / "cpuinfo") << "processor\t: 0\nmodel name\t: no clock here\n";
  win32_standin::SetProcessorClockRoot(root.string());
  const MethodReply unreadable = call("getCpuMHZ");
  std::ofstream(root / "proc" / "cpuinfo") << "processor\t: 0\ncpu MHz\t\t: 3400.499\n";
  const MethodReply stated = call("getCpuMHZ");
  win32_standin::SetProcessorClockRoot("");
  fs::remove_all(root);
  EXPECT_EQ(unreadable.value, EncodableValue(int32_t{2200}));
  EXPECT_EQ(stated.value, EncodableValue(int64_t{3400}));
}

TEST_F(EnginePluginTest, CpuUsageIsAPercentageThatRisesUnderLoad) {
  const MethodReply first = call("getCpuUsage");
  const double* firstValue = std::get_if<double>(&first.value);
  ASSERT_NE(firstValue, nullptr);
  EXPECT_GE(*firstValue, 0.0);
  EXPECT_LE(*firstValue, 100.0);

  // Every processor busy until each has spun for a while: the load since the last call is
  // close to all of it, however busy the machine was before.
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    spinners.emplace_back([&stop] {
      volatile uint64_t sink = 0;
      while (!stop.load(std::memory_order_relaxed)) sink = sink + 1;
    });
  }
  call("getCpuUsage");  // the interval starts with every spinner running
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const MethodReply busy = call("getCpuUsage");
  stop = true;
  for (auto& spinner : spinners) spinner.join();
  const double* busyValue = std::get_if<double>(&busy.value);
  ASSERT_NE(busyValue, nullptr);
  EXPECT_LE(*busyValue, 100.0);
  EXPECT_GE(*busyValue, 75.0);
}

TEST_F(EnginePluginTest, ShowPropOpensTheFrameOfTheMatchingDeviceOnly) {
  using directshow_standin::DeviceSpec;
  const auto device = [](const wchar_t* name, const wchar_t* path) {
    DeviceSpec spec;
    spec.friendlyName = name;
    spec.devicePath = path;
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
    const long live = directshow_standin::LiveObjects();
    const MethodReply reply = call("showProp", args({{"name", EncodableValue(c.name)}, {"path", EncodableValue(c.path)}}));
    EXPECT_EQ(reply.value, EncodableValue(int32_t{0}));
    EXPECT_EQ(directshow_standin::LiveObjects(), live);
    const auto frames = directshow_standin::ShownPropertyFrames();
    if (!c.shown) {
      EXPECT_EQ(frames.size(), before);
      continue;
    }
    ASSERT_EQ(frames.size(), before + 1);
    const auto& frame = frames.back();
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
  if (child == 0) std::abort();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string report;
  for (const auto& entry : fs::directory_iterator(folder / "db" / "reports")) {
    std::ifstream in(entry.path());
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
    ASSERT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "method_call_error");
    EXPECT_EQ(reply.error_message, "bad variant access");
  }
  const auto state = crash_report_standin::CurrentState();
  EXPECT_EQ(state.user_id, "kept");
  EXPECT_EQ(state.user_name, "Kept");
  EXPECT_EQ(state.tags.at("Version"), "1.0");
  EXPECT_TRUE(directshow_standin::ShownPropertyFrames().empty());
  EXPECT_EQ(call("getcpumhz").kind, Kind::kNotImplemented);
  sentry_close();
  fs::remove_all(folder);
}

}  // namespace
