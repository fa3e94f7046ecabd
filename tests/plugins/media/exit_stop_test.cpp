// The media plugin's part of the host's exit: StopMediaPluginWorkers ends the camera beauty
// worker (which nothing else stops while the real-time plugin keeps its render handler), the
// merge clock, the preview worker and the alpha-video worker, and withdraws the handlers, so no
// frame of the real-time plugin starts any of them again. Its own binary: the stop is for good.
#include "plugins/media/sources/VideoEffectPlayer.h"
#include "plugins/media/tovani_media_plugin.h"
#include "tests/plugins/media/merge/log_capture.h"
#include "tests/plugins/media/realtime_test_support.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/driver.h>
#include <realtime_standin/driver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;

const std::string kMethods = "com.tovani.studio/media_method_handler";

EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> items) {
  EncodableMap map;
  for (const auto& [key, value] : items) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}
EncodableValue i32(int32_t v) { return EncodableValue(v); }

// Waits (a bounded time) until the tag has logged the text.
bool waitForLog(LogCapture& logs, const std::string& tag, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    for (const LogEvent& event : logs.eventsOf(tag)) {
      if (event.text == text) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(MediaExitStop, EndsEveryWorkerAndLeavesNoHandlerToStartOneAgain) {
  LogCapture logs;
  flutter_standin::Engine engine;
  MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
  flutter_standin::Driver dart(engine);
  auto call = [&](const char* method, EncodableValue arguments = EncodableValue()) {
    return dart.invokeMethod(kMethods, method, arguments).kind;
  };
  ASSERT_EQ(call("initHandle"), MethodReply::Kind::kSuccess);
  ASSERT_EQ(call("setVideoConfig", args({{"width", i32(64)}, {"height", i32(64)}, {"fps", i32(30)}})),
            MethodReply::Kind::kSuccess);
  ASSERT_EQ(call("setVideoLayout", args({{"id", i32(1)}, {"channel", i32(1)}, {"x", i32(0)}, {"y", i32(0)},
                                         {"w", i32(64)}, {"h", i32(64)}, {"degrees", i32(0)},
                                         {"zOrder", i32(0)}, {"flipX", EncodableValue(false)},
                                         {"flipY", EncodableValue(false)}, {"isHidden", EncodableValue(false)}})),
            MethodReply::Kind::kSuccess);
  ASSERT_EQ(call("setVideoAnimationPlayer", args({{"texture_id", EncodableValue(int64_t{7})},
                                                  {"player_index", i32(1)}})),
            MethodReply::Kind::kSuccess);

  realtime_standin::Driver realtime;
  realtime_standin::VideoFrame camera = solidFrame(64, 64, 90, 120, 150);
  ASSERT_TRUE(realtime.deliverLocalFrame(camera, 0, ZGFlutterPublishChannel_Aux));
  ASSERT_TRUE(waitForLog(logs, "BeautyEffect", " >> onStart"));
  ASSERT_TRUE(waitForLog(logs, "MainChannelManager", " >> onStart"));
  ASSERT_EQ(VideoEffectPlayer::getInstance().state(), AnimationThread::kRunning);
  // "setVideoConfig" restarted the clock: a stop line, then a start line.
  const size_t clockLines = logs.eventsOf("MainChannelManager").size();

  StopMediaPluginWorkers();

  // Joined by the time the stop returns; each worker logged its end.
  EXPECT_TRUE(waitForLog(logs, "BeautyEffect", " >> onStop"));
  ASSERT_EQ(logs.eventsOf("MainChannelManager").size(), clockLines + 1);
  EXPECT_EQ(logs.eventsOf("MainChannelManager").back().text, " >> onStop");
  EXPECT_EQ(VideoEffectPlayer::getInstance().state(), AnimationThread::kExited);
  // The real-time plugin's threads find no handler: nothing restarts a worker.
  realtime_standin::VideoFrame player = solidFrame(64, 64, 1, 2, 3);
  EXPECT_FALSE(realtime.deliverLocalFrame(camera, 0, ZGFlutterPublishChannel_Aux));
  EXPECT_FALSE(realtime.deliverPlayerFrame(1, player));
  EXPECT_FALSE(realtime.startCapture(ZGFlutterPublishChannel_Main));
  EXPECT_EQ(logs.eventsOf("BeautyEffect").size(), 2u);
  EXPECT_EQ(logs.eventsOf("MainChannelManager").size(), clockLines + 1);

  // A second stop (the process-wide objects' own ends at exit) finds nothing left to stop.
  StopMediaPluginWorkers();
  EXPECT_EQ(logs.eventsOf("BeautyEffect").size(), 2u);

  engine.shutdown();
  flutter::PluginRegistrarManager::GetInstance()->Reset();
}

}  // namespace
