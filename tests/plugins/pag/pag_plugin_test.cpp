// The PAG plugin as the Dart side drives it: "play" and "stop" through the channel, frames in
// the texture, "play_end" on the event channel; and the player's frame loop counted frame by
// frame on a stand-in clock.
#include "pag_file_writer.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "plugins/pag/pag_event_handler.h"
#include "plugins/pag/pag_method_handler.h"
#include "plugins/pag/tv_pag_player.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/driver.h>
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

const std::string kSamples = TOVANI_PAG_SAMPLES;

EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap out;
  for (const auto& [key, value] : entries) out[EncodableValue(key)] = value;
  return EncodableValue(out);
}

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (std::to_string(::getpid()) + "_" + name))
      .string();
}

// The frame loop on a clock that only moves when the loop sleeps, and frames recorded instead of
// handed on (the end event still goes out).
class CountingPlayer : public TvPAGPlayer {
 public:
  ~CountingPlayer() override { stop(); }

  struct Frame {
    double progress;
    int32_t length;
    ZGFlutterVideoFrameParam param;
  };
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int32_t> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 protected:
  int64_t nowMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void sleepMs(int32_t milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(milliseconds);
    now_ += milliseconds;
  }
  void deliverFrame(const uint8_t*, int32_t length, ZGFlutterVideoFrameParam param) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({player_->getProgress(), length, param});
  }

 private:
  std::mutex mutex_;
  int64_t now_ = 1000;
  std::vector<Frame> frames_;
  std::vector<int32_t> sleeps_;
};

class PAGPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
    ASSERT_EQ(driver.listen(events).kind, Kind::kSuccess);
  }
  void TearDown() override {
    PAGMethodHandler::getInstance().stopAll();
    for (int64_t id : textures) TovaniTextureRendererController::getInstance()->destroyTextureRenderer(id);
    driver.pumpUntil([] { return true; });
    flutter::PluginRegistrarManager::GetInstance()->Reset();
  }

  flutter::PluginRegistrarWindows& registrar() {
    return *flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
        &engine.registrarFor("PAGTest"));
  }
  int64_t makeTexture() {
    const int64_t id =
        TovaniTextureRendererController::getInstance()->createTextureRenderer(registrar().texture_registrar(), 100, 100);
    textures.push_back(id);
    return id;
  }

  flutter_standin::MethodReply play(EncodableValue arguments) {
    return driver.invokeMethod(method, "play", arguments);
  }
  flutter_standin::MethodReply play(int64_t id, const std::string& path, EncodableList texts = {},
                                    EncodableList images = {}) {
    return play(map({{"id", EncodableValue(id)},
                     {"path", EncodableValue(path)},
                     {"width", EncodableValue(100)},
                     {"height", EncodableValue(100)},
                     {"texts", EncodableValue(texts)},
                     {"images", EncodableValue(images)}}));
  }
  flutter_standin::MethodReply stop(int64_t id) {
    return driver.invokeMethod(method, "stop", map({{"id", EncodableValue(id)}}));
  }
  std::vector<EncodableValue> endEvents() {
    std::vector<EncodableValue> out;
    for (const auto& event : driver.events(events)) out.push_back(event.value);
    return out;
  }
  static EncodableValue endEvent(int64_t id) {
    return map({{"event", EncodableValue("play_end")},
                {"texture_id", EncodableValue(id)},
                {"type", EncodableValue("animation_status")}});
  }

  flutter_standin::Engine engine;
  // Some tests wait for a whole animation to play, which under the thread sanitizer on a busy
  // machine takes longer than the driver's usual deadline.
  flutter_standin::Driver driver{engine, std::chrono::minutes(2)};
  const std::string method = pluginChannelName("pag_method_handler");
  const std::string events = pluginChannelName("pag_event_handler");
  std::vector<int64_t> textures;
};

// --- the frame loop, counted ------------------------------------------------------------------

struct FrameCountCase {
  const char* name;
  int64_t frames;  // in the file, at fps
  float fps;
  size_t expectedFrames;
  double expectedFrameCount;
  size_t expectedSleeps;  // a pause follows every frame g below the frame count
  int32_t expectedSleep;
};

class FrameCountTest : public PAGPluginTest, public ::testing::WithParamInterface<FrameCountCase> {};

TEST_P(FrameCountTest, RendersFloorOfTheFrameCountPlusOneFramesThenEnds) {
  const FrameCountCase& c = GetParam();
  const std::string path =
      pagtest::writeFile(tempPath(std::string(c.name) + ".pag"), pagtest::vectorComposition(64, 32, c.frames, c.fps));
  CountingPlayer player;
  player.play(9, path, 100, 100, {}, {});
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents()[0], endEvent(9));

  const auto frames = player.frames();
  ASSERT_EQ(frames.size(), c.expectedFrames);
  const double frameTime = static_cast<double>(1000.0f / c.fps);
  const double frameCount = static_cast<double>(static_cast<int64_t>(std::ceil(c.frames * 1e6 / c.fps)) / 1000) / frameTime;
  EXPECT_NEAR(frameCount, c.expectedFrameCount, 1e-6);
  for (size_t g = 0; g < frames.size(); ++g) {
    EXPECT_DOUBLE_EQ(frames[g].progress, frameCount > 0 ? static_cast<double>(g) / frameCount : 0.0) << g;
    // The composition's own size, never the Dart side's 100 x 100.
    EXPECT_EQ(frames[g].length, 64 * 32 * 4);
    EXPECT_EQ(frames[g].param.format, ZGFlutterVideoFrameFormat_RGBA32);
    EXPECT_EQ(frames[g].param.width, 64);
    EXPECT_EQ(frames[g].param.height, 32);
    EXPECT_EQ(frames[g].param.strides[0], 256);
  }
  // Work takes no time on this clock, so each pause is the whole frame time, truncated.
  const auto sleeps = player.sleeps();
  EXPECT_EQ(sleeps.size(), c.expectedSleeps);
  for (int32_t sleep : sleeps) EXPECT_EQ(sleep, c.expectedSleep);

  // Ended, not stopped: a further play does nothing.
  player.play(9, path, 100, 100, {}, {});
  player.stop();
  EXPECT_EQ(player.frames().size(), c.expectedFrames);
  EXPECT_EQ(driver.events(events).size(), 1u);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Durations, FrameCountTest,
    // 2 s at 25 fps: no pause after the 51st frame. 1 s at 24 fps: the 24th frame (g = 23) is
    // still below the frame count 23.9999993, so it is paced too. Under 1 ms: one frame, no pause.
    ::testing::Values(FrameCountCase{"two_seconds_at_25", 50, 25.0f, 51, 50.0, 50, 40},
                      FrameCountCase{"one_second_at_24", 24, 24.0f, 24, 23.9999993, 24, 41},
                      FrameCountCase{"under_a_millisecond", 1, 2000.0f, 1, 0.0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PAGProgressTest, AZeroLengthCompositionShowsItsFirstFrame) {
  EXPECT_EQ(TvPAGPlayer::progressOf(0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(TvPAGPlayer::progressOf(23, 23.9999993), 23 / 23.9999993);
}

// --- through the channel ---------------------------------------------------------------------

TEST_F(PAGPluginTest, PlayShowsTheCompositionAtItsOwnSizeAndReportsTheEnd) {
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, kSamples + "/0.pag").kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(id));
  const auto frame = driver.latestFrame(id);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 512u);
  EXPECT_EQ(frame->height, 512u);
  size_t drawn = 0;
  for (size_t i = 3; i < frame->rgba.size(); i += 4) drawn += frame->rgba[i] != 0;
  EXPECT_GT(drawn, 0u) << "the first frame of 0.pag is blank";

  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents(), std::vector<EncodableValue>{endEvent(id)});
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  EXPECT_EQ(PAGMethodHandler::getInstance().playerOf(id), nullptr);
}

TEST_F(PAGPluginTest, StopInTheMiddleSendsNoEndAndKeepsTheLastFrame) {
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, kSamples + "/11.pag").kind, Kind::kSuccess);  // 274 frames at 30 fps
  ASSERT_TRUE(driver.waitForFrame(id));
  // A second play while running is dropped: the running file goes on at its size.
  ASSERT_EQ(play(id, kSamples + "/0.pag").kind, Kind::kSuccess);
  const auto player = PAGMethodHandler::getInstance().playerOf(id);
  ASSERT_TRUE(player != nullptr && player->isPlaying());
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  EXPECT_FALSE(player->isPlaying());
  const auto last = driver.latestFrame(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->width, 320u);
  EXPECT_EQ(last->height, 380u);
  driver.pumpUntil([] { return true; });
  EXPECT_TRUE(driver.events(events).empty());
  EXPECT_EQ(stop(id).kind, Kind::kSuccess);  // a stop of an id without a player
}

TEST_F(PAGPluginTest, AFileThatDoesNotLoadGivesNoFrameAndNoEvent) {
  const int64_t id = makeTexture();
  const std::string empty = pagtest::writeFile(tempPath("empty.pag"), {});
  const std::string garbage = pagtest::writeFile(tempPath("garbage.pag"), {'P', 'A', 'G', 1, 9, 9, 9, 9, 'U', 1, 2});
  for (const std::string& path : {kSamples + "/missing.pag", empty, garbage}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(play(id, path).kind, Kind::kSuccess);
    ASSERT_EQ(play(id, kSamples + "/0.pag").kind, Kind::kSuccess);  // ended: does nothing
    ASSERT_EQ(stop(id).kind, Kind::kSuccess);  // joins the ended thread
  }
  driver.pumpUntil([] { return true; });
  EXPECT_FALSE(driver.latestFrame(id).has_value());
  EXPECT_TRUE(driver.events(events).empty());
  std::remove(empty.c_str());
  std::remove(garbage.c_str());
}

TEST_F(PAGPluginTest, MalformedArgumentsFailAndTouchNoPlayer) {
  const EncodableValue good = EncodableValue(kSamples + "/0.pag");
  const auto with = [&](const char* key, EncodableValue value) {
    EncodableMap arguments{{EncodableValue("id"), EncodableValue(int64_t{4})},
                           {EncodableValue("path"), good},
                           {EncodableValue("width"), EncodableValue(1)},
                           {EncodableValue("height"), EncodableValue(1)},
                           {EncodableValue("texts"), EncodableValue(EncodableList{})},
                           {EncodableValue("images"), EncodableValue(EncodableList{})}};
    if (value.IsNull()) {
      arguments.erase(EncodableValue(key));
    } else {
      arguments[EncodableValue(key)] = value;
    }
    return EncodableValue(arguments);
  };
  const std::vector<EncodableValue> bad = {
      with("id", EncodableValue(4)),  // an int32 id
      with("path", EncodableValue()),
      with("width", EncodableValue(int64_t{1})),
      with("height", EncodableValue()),
      with("texts", EncodableValue(EncodableList{map({{"text", EncodableValue("a")}})})),  // no index
      with("texts", EncodableValue(EncodableList{map({{"text", EncodableValue("a")}, {"index", EncodableValue(int64_t{0})}})})),
      with("images", EncodableValue(EncodableList{EncodableValue("a.png")})),  // not a map
      with("images", EncodableValue(EncodableList{map({{"index", EncodableValue(0)}})})),  // no path
      with("images", EncodableValue("a.png")),
  };
  for (const auto& arguments : bad) {
    const auto reply = play(arguments);
    EXPECT_EQ(reply.kind, Kind::kError);
    EXPECT_EQ(reply.error_code, "method_call_error");
    EXPECT_EQ(reply.error_message, "bad variant access");
    EXPECT_EQ(PAGMethodHandler::getInstance().playerOf(4), nullptr);
  }
  const auto reply = driver.invokeMethod(method, "stop", map({{"id", EncodableValue(4)}}));
  EXPECT_EQ(reply.kind, Kind::kError);
  EXPECT_EQ(reply.error_message, "bad variant access");
  EXPECT_EQ(driver.invokeMethod(method, "pause", map({})).kind, Kind::kNotImplemented);
}

TEST_F(PAGPluginTest, ReplacementsOutOfRangeAreSkipped) {
  const int64_t id = makeTexture();
  const EncodableList texts = {map({{"text", EncodableValue("x")}, {"index", EncodableValue(-1)}}),
                               map({{"text", EncodableValue("y")}, {"index", EncodableValue(50)}})};
  const EncodableList images = {map({{"path", EncodableValue("/nowhere.png")}, {"index", EncodableValue(1)}}),
                                map({{"path", EncodableValue("/nowhere.png")}, {"index", EncodableValue(-3)}})};
  ASSERT_EQ(play(id, kSamples + "/replacement.pag", texts, images).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(id));
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(driver.latestFrame(id)->width, 800u);
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
}

// Writes a width x height PNG of one opaque colour.
void writeSolidPng(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

size_t countNear(const flutter_standin::TextureFrame& frame, uint8_t r, uint8_t g, uint8_t b) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    if (std::abs(frame.rgba[i] - r) < 12 && std::abs(frame.rgba[i + 1] - g) < 12 &&
        std::abs(frame.rgba[i + 2] - b) < 12 && frame.rgba[i + 3] > 240) {
      ++count;
    }
  }
  return count;
}

TEST_F(PAGPluginTest, AReplacedImageAndAReplacedTextAreVisible) {
  const std::string png = tempPath("green.png");
  writeSolidPng(png, 400, 400, 0, 200, 0);
  const int64_t plain = makeTexture();
  const int64_t replaced = makeTexture();
  ASSERT_EQ(play(plain, kSamples + "/replacement.pag").kind, Kind::kSuccess);
  ASSERT_EQ(play(replaced, kSamples + "/replacement.pag", {},
                 {map({{"path", EncodableValue(png)}, {"index", EncodableValue(0)}})})
                .kind,
            Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(plain));
  ASSERT_TRUE(driver.waitForFrame(replaced));
  ASSERT_EQ(stop(plain).kind, Kind::kSuccess);
  ASSERT_EQ(stop(replaced).kind, Kind::kSuccess);
  EXPECT_GT(countNear(*driver.latestFrame(replaced), 0, 200, 0), 1000u);
  EXPECT_EQ(countNear(*driver.latestFrame(plain), 0, 200, 0), 0u);

  const int64_t text = makeTexture();
  const int64_t original = makeTexture();
  ASSERT_EQ(play(original, kSamples + "/test2.pag").kind, Kind::kSuccess);
  ASSERT_EQ(play(text, kSamples + "/test2.pag",
                 {map({{"text", EncodableValue("WWWWWWWWWWWW")}, {"index", EncodableValue(0)}})})
                .kind,
            Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(text));
  ASSERT_TRUE(driver.waitForFrame(original));
  ASSERT_EQ(stop(text).kind, Kind::kSuccess);
  ASSERT_EQ(stop(original).kind, Kind::kSuccess);
  // Both show their first frame; only the text differs.
  EXPECT_NE(driver.latestFrame(text)->rgba, driver.latestFrame(original)->rgba);
  std::remove(png.c_str());
}

// --- exit -----------------------------------------------------------------------------------

TEST(PAGExitTest, ExitWithAnimationsPlayingIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        flutter_standin::Engine engine;
        flutter_standin::Driver driver{engine};
        PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
        const std::string method = pluginChannelName("pag_method_handler");
        for (int64_t id : {1, 2, 3}) {
          driver.invokeMethod(method, "play",
                              map({{"id", EncodableValue(id)},
                                   {"path", EncodableValue(kSamples + (id == 3 ? "/missing.pag" : "/11.pag"))},
                                   {"width", EncodableValue(1)},
                                   {"height", EncodableValue(1)},
                                   {"texts", EncodableValue(EncodableList{})},
                                   {"images", EncodableValue(EncodableList{})}}));
        }
        std::exit(0);  // the players' threads still run
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
