// The multi-window and real-time registration functions register their stand-ins: the Dart side
// then opens secondary windows and starts custom capture through their channels.
#include <desktop_multi_window/desktop_multi_window_plugin.h>
#include <flutter_standin/driver.h>
#include <flutter_standin/engine.h>
#include <imported_plugins/imported_plugins.h>
#include <realtime_standin/driver.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using Kind = flutter_standin::MethodReply::Kind;

// Each window the host's window-created callback was told of, in order, as its view controller
// pointer and window id. It is global because the callback receives only those two values.
std::vector<std::pair<void*, int64_t>> g_created;

void onWindowCreated(void* controller, int64_t id) { g_created.emplace_back(controller, id); }

// Builds a one-entry map argument, since these channel methods take their parameters by key. For
// example, mapOf("windowId", EncodableValue(int64_t{1})) gives {"windowId": 1}.
EncodableValue mapOf(const char* key, EncodableValue value) {
  return EncodableValue(EncodableMap{{EncodableValue(key), std::move(value)}});
}

TEST(StandinPlugins, MultiWindowRegistrationOpensAndClosesSecondaryWindows) {
  g_created.clear();
  // Set before any window is created so that every creation is reported into g_created. It is
  // cleared at the end so that windows created by later tests are not appended here.
  DesktopMultiWindowSetWindowCreatedCallback(&onWindowCreated);
  {
    flutter_standin::Engine engine;
    flutter_standin::Driver driver(engine);
    DesktopMultiWindowPluginRegisterWithRegistrar(&engine.registrarFor("DesktopMultiWindowPlugin"));
    const char* channel = imported_plugins_standin::kMultiWindowChannel;

    // Window ids count up from 1, with or without an argument: the second call passes a JSON
    // string and gets 2.
    const auto first = driver.invokeMethod(channel, "createWindow");
    ASSERT_EQ(first.kind, Kind::kSuccess);
    EXPECT_EQ(first.value, EncodableValue(int64_t{1}));
    const auto second = driver.invokeMethod(channel, "createWindow", EncodableValue("{}"));
    ASSERT_EQ(second.kind, Kind::kSuccess);
    EXPECT_EQ(second.value, EncodableValue(int64_t{2}));
    // The host's window-created callback heard of each, with a view controller of its own.
    ASSERT_EQ(g_created.size(), 2u);
    EXPECT_EQ(g_created[0].second, 1);
    EXPECT_EQ(g_created[1].second, 2);
    EXPECT_NE(g_created[0].first, nullptr);
    EXPECT_NE(g_created[0].first, g_created[1].first);

    // Closing an open window succeeds, and closing the same id again gives the "no_window" error.
    // An id sent as a 32-bit integer fails even though window 2 is still open, so the id must
    // arrive as a 64-bit value.
    EXPECT_EQ(driver.invokeMethod(channel, "close", mapOf("windowId", EncodableValue(int64_t{1}))).kind,
              Kind::kSuccess);
    const auto again = driver.invokeMethod(channel, "close", mapOf("windowId", EncodableValue(int64_t{1})));
    EXPECT_EQ(again.kind, Kind::kError);
    EXPECT_EQ(again.error_code, "no_window");
    EXPECT_EQ(driver.invokeMethod(channel, "close", mapOf("windowId", EncodableValue(int32_t{2}))).kind,
              Kind::kError);
    EXPECT_EQ(driver.invokeMethod(channel, "unknown").kind, Kind::kNotImplemented);
    // Window 2 closes with the engine.
    engine.shutdown();
  }
  DesktopMultiWindowSetWindowCreatedCallback(nullptr);
}

// Capture handler that records each start and stop with its channel and the thread it arrived on,
// and ignores traffic-control events. The mutex guards the list because calls come from the
// engine's thread while the test thread reads.
class RecordingCapture : public IZegoFlutterCustomVideoCaptureHandler {
 public:
  void handleCaptureStart(ZGFlutterPublishChannel channel) override { record(true, channel); }
  void handleCaptureStop(ZGFlutterPublishChannel channel) override { record(false, channel); }
  void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo, ZGFlutterPublishChannel) override {}

  struct Call {
    bool start;
    ZGFlutterPublishChannel channel;
    std::thread::id thread;
  };
  // Returns a copy taken under the lock, so the test can inspect it while further calls may still
  // arrive.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void record(bool start, ZGFlutterPublishChannel channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({start, channel, std::this_thread::get_id()});
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST(StandinPlugins, RealtimeRegistrationStartsAndStopsCustomCapture) {
  realtime_standin::reset();
  flutter_standin::Engine engine;
  flutter_standin::Driver driver(engine);
  ZegoExpressEnginePluginRegisterWithRegistrar(&engine.registrarFor("ZegoExpressEnginePlugin"));
  const char* channel = imported_plugins_standin::kRealtimeChannel;

  // Without a capture handler nobody takes the start.
  auto reply = driver.invokeMethod(channel, "startCustomCapture", mapOf("channel", EncodableValue(int32_t{0})));
  ASSERT_EQ(reply.kind, Kind::kSuccess);
  // With no handler the reply is a success carrying false, not an error.
  EXPECT_EQ(reply.value, EncodableValue(false));

  auto handler = std::make_shared<RecordingCapture>();
  // Setting a handler on the manager's single instance is what makes the next start return true.
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(handler);
  reply = driver.invokeMethod(channel, "startCustomCapture", mapOf("channel", EncodableValue(int32_t{0})));
  EXPECT_EQ(reply.value, EncodableValue(true));
  // Channel 0 maps to ZGFlutterPublishChannel_Main and channel 2 to ZGFlutterPublishChannel_Third,
  // as calls[0] and calls[1] confirm below.
  reply = driver.invokeMethod(channel, "stopCustomCapture", mapOf("channel", EncodableValue(int32_t{2})));
  EXPECT_EQ(reply.value, EncodableValue(true));
  // An out-of-range channel of 4, a 64-bit zero of the wrong integer type, and a null value each
  // give an error. None of them reaches the handler, since only two calls are recorded.
  for (const EncodableValue& bad : {EncodableValue(int32_t{4}), EncodableValue(int64_t{0}), EncodableValue()}) {
    EXPECT_EQ(driver.invokeMethod(channel, "startCustomCapture", mapOf("channel", bad)).kind, Kind::kError);
  }
  EXPECT_EQ(driver.invokeMethod(channel, "unknown").kind, Kind::kNotImplemented);

  const auto calls = handler->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].start);
  EXPECT_EQ(calls[0].channel, ZGFlutterPublishChannel_Main);
  EXPECT_FALSE(calls[1].start);
  EXPECT_EQ(calls[1].channel, ZGFlutterPublishChannel_Third);
  // On the engine's own thread, not the UI thread.
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  engine.shutdown();
  realtime_standin::reset();
}

}  // namespace
