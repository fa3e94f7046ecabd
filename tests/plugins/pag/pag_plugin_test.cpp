// The PAG plugin as the Dart side drives it: "play" and "stop" through the channel, frames in
// the texture, "play_end" on the event channel; and the player's frame loop counted frame by
// frame on a stand-in clock.
#include "pag_file_writer.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "plugins/pag/pag_event_handler.h"
#include "plugins/pag/pag_method_handler.h"
#include "plugins/pag/tv_pag_player.h"
#include "tests/support/sample_files.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/driver.h>
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <string>
#include <vector>

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

const std::string kSamples = TOVANI_PAG_SAMPLES;

// A sample's path; a missing or unreadable sample fails the test that asks for it.
std::string sample(const std::string& name) { return sample_files::readablePath(kSamples, name); }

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

// A plain player on the real clock and sleep whose frames go on to the texture, keeping a copy
// of its first and its latest frame.
class RecordingPlayer : public TvPAGPlayer {
 public:
  ~RecordingPlayer() override { stop(); }

  bool waitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return delivered_.wait_for(lock, timeout, [&] { return frames_ >= count; });
  }
  size_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<uint8_t> firstFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }
  std::vector<uint8_t> latestFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
  }

 protected:
  void deliverFrame(const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (frames_ == 0) first_.assign(bytes, bytes + length);
      latest_.assign(bytes, bytes + length);
      ++frames_;
    }
    delivered_.notify_all();
    TvPAGPlayer::deliverFrame(bytes, length, param);
  }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  size_t frames_ = 0;
  std::vector<uint8_t> first_;
  std::vector<uint8_t> latest_;
};

// A player that notes, at its first frame, the file, surface and libpag player it draws with.
class WatchedPlayer : public TvPAGPlayer {
 public:
  ~WatchedPlayer() override { stop(); }

  // Whether all three are gone (nothing else keeps them).
  bool letGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_ && file_.expired() && surface_.expired() && player_.expired();
  }

 protected:
  void deliverFrame(const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!seen_) {
        file_ = TvPAGPlayer::file_;
        surface_ = TvPAGPlayer::surface_;
        player_ = TvPAGPlayer::player_;
        seen_ = true;
      }
    }
    TvPAGPlayer::deliverFrame(bytes, length, param);
  }

 private:
  std::mutex mutex_;
  bool seen_ = false;
  std::weak_ptr<pag::PAGFile> file_;
  std::weak_ptr<pag::PAGSurface> surface_;
  std::weak_ptr<pag::PAGPlayer> player_;
};

class PAGPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
    ASSERT_EQ(driver.listen(events).kind, Kind::kSuccess);
  }
  void TearDown() override {
    PAGMethodHandler::getInstance().stopAll();
    PAGMethodHandler::getInstance().setPlayerFactory(nullptr);
    recorders.clear();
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

  // From now on the table makes recording players; recorders holds them in the order made.
  void record() {
    PAGMethodHandler::getInstance().setPlayerFactory([this] {
      auto player = std::make_shared<RecordingPlayer>();
      recorders.push_back(player);
      return player;
    });
  }
  // The first frame of a whole play of the file through the channel, on a texture of its own.
  std::vector<uint8_t> firstFrameOf(const std::string& path, EncodableList texts = {}, EncodableList images = {}) {
    record();
    const int64_t id = makeTexture();
    EXPECT_EQ(play(id, path, texts, images).kind, Kind::kSuccess);
    const auto player = recorders.back();
    EXPECT_TRUE(player->waitForFrames(1));
    EXPECT_EQ(stop(id).kind, Kind::kSuccess);
    return player->firstFrame();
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
  std::vector<std::shared_ptr<RecordingPlayer>> recorders;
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
  SKIP_WITHOUT_SAMPLES(kSamples);
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, sample("0.pag")).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(id));
  const auto frame = driver.latestFrame(id);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 512u);
  EXPECT_EQ(frame->height, 512u);
  size_t drawn = 0;
  for (size_t i = 3; i < frame->rgba.size(); i += 4) drawn += frame->rgba[i] != 0;
  EXPECT_GT(drawn, 0u) << "the first frame of 0.pag is blank";
  // Premultiplied: no colour above its alpha, and the antialiased edges are part-covered.
  size_t partial = 0, aboveAlpha = 0;
  for (size_t i = 0; i + 3 < frame->rgba.size(); i += 4) {
    const uint8_t a = frame->rgba[i + 3];
    partial += a > 0 && a < 255;
    aboveAlpha += frame->rgba[i] > a || frame->rgba[i + 1] > a || frame->rgba[i + 2] > a;
  }
  EXPECT_GT(partial, 0u);
  EXPECT_EQ(aboveAlpha, 0u);

  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents(), std::vector<EncodableValue>{endEvent(id)});
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  EXPECT_EQ(PAGMethodHandler::getInstance().playerOf(id), nullptr);
}

TEST_F(PAGPluginTest, StopInTheMiddleSendsNoEndAndKeepsTheLastFrame) {
  SKIP_WITHOUT_SAMPLES(kSamples);
  record();
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, sample("11.pag")).kind, Kind::kSuccess);  // 274 frames at 30 fps
  const auto recorder = recorders.back();
  ASSERT_TRUE(recorder->waitForFrames(3));
  // A second play while running is dropped: the running file goes on at its size.
  ASSERT_EQ(play(id, sample("0.pag")).kind, Kind::kSuccess);
  EXPECT_EQ(recorders.size(), 1u);
  const size_t before = recorder->frames();
  ASSERT_TRUE(recorder->waitForFrames(before + 3));
  EXPECT_EQ(recorder->latestFrame().size(), 320u * 380u * 4u) << "the second play's file is showing";
  const auto player = PAGMethodHandler::getInstance().playerOf(id);
  ASSERT_TRUE(player != nullptr && player->isPlaying());
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  EXPECT_FALSE(player->isPlaying());

  // Stopped in the middle: no frame after the stop, and the texture holds the last frame the
  // player rendered, which shows the animation.
  const size_t rendered = recorder->frames();
  EXPECT_LT(rendered, 275u);
  const std::vector<uint8_t> last = recorder->latestFrame();
  size_t drawn = 0;
  for (size_t i = 3; i < last.size(); i += 4) drawn += last[i] != 0;
  EXPECT_GT(drawn, 1000u) << "the last frame of 11.pag is blank";
  EXPECT_TRUE(driver.pumpUntil([&] {
    const auto frame = driver.latestFrame(id);
    return frame.has_value() && frame->rgba == last;
  }));
  const auto shown = driver.latestFrame(id);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->width, 320u);
  EXPECT_EQ(shown->height, 380u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  driver.pumpUntil([] { return true; });
  EXPECT_EQ(recorder->frames(), rendered);
  EXPECT_EQ(driver.latestFrame(id)->rgba, last);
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

// Damaged files carry any frame rate. A very slow one must not hold "stop" for its frame time,
// and a frame time past what an int can count is still a wait (or, when infinite, no second
// frame), never a wrapped-around number.
struct FrameRateCase {
  const char* name;
  float fps;
  enum { kWaits, kOneFrameThenEnds, kRefused } outcome;
};

class FrameRateTest : public PAGPluginTest, public ::testing::WithParamInterface<FrameRateCase> {};

TEST_P(FrameRateTest, StopReturnsAtOnceWhateverTheFrameTime) {
  const FrameRateCase& c = GetParam();
  const std::string path =
      pagtest::writeFile(tempPath(std::string(c.name) + ".pag"), pagtest::vectorComposition(64, 32, 2, c.fps));
  record();
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, path).kind, Kind::kSuccess);
  const auto recorder = recorders.back();
  if (c.outcome == FrameRateCase::kRefused) {
    ASSERT_EQ(stop(id).kind, Kind::kSuccess);
    EXPECT_EQ(recorder->frames(), 0u);
    EXPECT_TRUE(driver.events(events).empty());
  } else if (c.outcome == FrameRateCase::kOneFrameThenEnds) {
    ASSERT_TRUE(driver.waitForEvents(events, 1));
    EXPECT_EQ(recorder->frames(), 1u);
    ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  } else {
    ASSERT_TRUE(recorder->waitForFrames(1));
    // Paced: the second frame is a long frame time away.
    EXPECT_FALSE(recorder->waitForFrames(2, std::chrono::milliseconds(300)));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(stop(id).kind, Kind::kSuccess);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(recorder->frames(), 1u);
    driver.pumpUntil([] { return true; });
    EXPECT_TRUE(driver.events(events).empty());
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameRateTest,
    // 0.05 fps: 20 s a frame. 1e-9 fps: 1e12 ms, beyond an int. The smallest float: an infinite
    // frame time and a frame count of 0, so one frame. The reader refuses 0, NaN and infinity.
    ::testing::Values(FrameRateCase{"a_twentieth", 0.05f, FrameRateCase::kWaits},
                      FrameRateCase{"a_billionth", 1e-9f, FrameRateCase::kWaits},
                      FrameRateCase{"the_smallest", std::numeric_limits<float>::denorm_min(),
                                    FrameRateCase::kOneFrameThenEnds},
                      FrameRateCase{"zero", 0.0f, FrameRateCase::kRefused},
                      FrameRateCase{"nan", std::numeric_limits<float>::quiet_NaN(), FrameRateCase::kRefused},
                      FrameRateCase{"infinite", std::numeric_limits<float>::infinity(), FrameRateCase::kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PAGPluginTest, AStoppedIdPlaysAgainAndATextureWithoutRendererStillEnds) {
  const std::string path = pagtest::writeFile(tempPath("again.pag"), pagtest::vectorComposition(64, 32, 3, 30.0f));
  const int64_t id = 777;  // no renderer: the frames are dropped, the animation runs all the same
  ASSERT_EQ(play(id, path).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  ASSERT_EQ(play(id, path).kind, Kind::kSuccess);  // ended, not stopped: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // three times the animation
  EXPECT_EQ(driver.events(events).size(), 1u);
  const auto first = PAGMethodHandler::getInstance().playerOf(id);
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  EXPECT_EQ(PAGMethodHandler::getInstance().playerOf(id), nullptr);
  ASSERT_EQ(play(id, path).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForEvents(events, 2));
  EXPECT_NE(PAGMethodHandler::getInstance().playerOf(id), first);
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
  driver.pumpUntil([] { return true; });
  EXPECT_EQ(endEvents(), (std::vector<EncodableValue>{endEvent(id), endEvent(id)}));
  std::remove(path.c_str());
}

TEST_F(PAGPluginTest, APlayerThatPlayedToItsEndLetsGoOfWhatItDrawsWithBeforeItReportsTheEnd) {
  // Its file (with the pictures decoded and the pixels kept for drawing it), its surface and its
  // libpag player are released once the last frame is out, though "stop" has not come.
  const std::string path = pagtest::writeFile(tempPath("letgo.pag"), pagtest::vectorComposition(320, 380, 3, 30.0f));
  WatchedPlayer player;
  player.play(12, path, 320, 380, {}, {});
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents()[0], endEvent(12));
  EXPECT_TRUE(player.letGo());
  EXPECT_TRUE(player.isPlaying());  // ended, not stopped
  player.stop();
  std::remove(path.c_str());
}

TEST_F(PAGPluginTest, APlayerThatCannotBeMadeLeavesNoEntry) {
  PAGMethodHandler::getInstance().setPlayerFactory([]() -> std::shared_ptr<TvPAGPlayer> { throw std::bad_alloc(); });
  const int64_t id = makeTexture();
  const std::string path = pagtest::writeFile(tempPath("made_later.pag"), pagtest::vectorComposition(64, 32, 2, 30.0f));
  const auto reply = play(id, path);
  EXPECT_EQ(reply.kind, Kind::kError);
  EXPECT_EQ(reply.error_code, "method_call_error");
  EXPECT_EQ(PAGMethodHandler::getInstance().playerCount(), 0u);
  // A stop of the id and the stop of every player (as at exit) find nothing to stop.
  EXPECT_EQ(stop(id).kind, Kind::kSuccess);
  PAGMethodHandler::getInstance().stopAll();

  // Once players can be made again, the id plays.
  PAGMethodHandler::getInstance().setPlayerFactory(nullptr);
  ASSERT_EQ(play(id, path).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents(), std::vector<EncodableValue>{endEvent(id)});
  EXPECT_EQ(stop(id).kind, Kind::kSuccess);
  std::remove(path.c_str());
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
  SKIP_WITHOUT_SAMPLES(kSamples);
  const std::string png = tempPath("green.png");
  writeSolidPng(png, 400, 400, 0, 200, 0);
  const int64_t plain = makeTexture();
  const int64_t replaced = makeTexture();
  ASSERT_EQ(play(plain, sample("replacement.pag")).kind, Kind::kSuccess);
  ASSERT_EQ(play(replaced, sample("replacement.pag"), {},
                 {map({{"path", EncodableValue(png)}, {"index", EncodableValue(0)}})})
                .kind,
            Kind::kSuccess);
  ASSERT_TRUE(driver.waitForFrame(plain));
  ASSERT_TRUE(driver.waitForFrame(replaced));
  ASSERT_EQ(stop(plain).kind, Kind::kSuccess);
  ASSERT_EQ(stop(replaced).kind, Kind::kSuccess);
  EXPECT_GT(countNear(*driver.latestFrame(replaced), 0, 200, 0), 1000u);
  EXPECT_EQ(countNear(*driver.latestFrame(plain), 0, 200, 0), 0u);
  std::remove(png.c_str());

  // The text: first frames (progress 0) of plays one after the other, so nothing but the
  // replacement differs. The file's own text put back leaves the frame as it was; another
  // text changes it.
  const std::string file = sample("test2.pag");
  auto loaded = pag::PAGFile::Load(file);
  ASSERT_NE(loaded, nullptr);
  ASSERT_GT(loaded->numTexts(), 0);
  const std::string own = loaded->getTextData(0)->text;
  ASSERT_NE(own, "WWWWWWWWWWWW");
  const auto text = [](const std::string& value) {
    return EncodableList{map({{"text", EncodableValue(value)}, {"index", EncodableValue(0)}})};
  };
  const std::vector<uint8_t> original = firstFrameOf(file);
  ASSERT_EQ(original.size(), 1076u * 1920u * 4u);
  EXPECT_EQ(firstFrameOf(file), original) << "two plain plays differ: the comparison below means nothing";
  EXPECT_EQ(firstFrameOf(file, text(own)), original);
  EXPECT_NE(firstFrameOf(file, text("WWWWWWWWWWWW")), original);
}

TEST_F(PAGPluginTest, ReplacementsOutOfRangeAreSkipped) {
  SKIP_WITHOUT_SAMPLES(kSamples);
  // replacement.pag has one replaceable image and no editable text: image index 1 and -3 and
  // text index -1 and 0 are out of range and skipped; the image replacement between them applies.
  const std::string png = tempPath("green_between.png");
  writeSolidPng(png, 400, 400, 0, 200, 0);
  const EncodableList texts = {map({{"text", EncodableValue("x")}, {"index", EncodableValue(-1)}}),
                               map({{"text", EncodableValue("y")}, {"index", EncodableValue(0)}}),
                               map({{"text", EncodableValue("z")}, {"index", EncodableValue(50)}})};
  const EncodableValue green = map({{"path", EncodableValue(png)}, {"index", EncodableValue(0)}});
  const EncodableList images = {map({{"path", EncodableValue("/nowhere.png")}, {"index", EncodableValue(1)}}),
                                green,
                                map({{"path", EncodableValue("/nowhere.png")}, {"index", EncodableValue(-3)}})};
  const std::string file = sample("replacement.pag");
  const std::vector<uint8_t> onlyGreen = firstFrameOf(file, {}, {green});
  const std::vector<uint8_t> mixed = firstFrameOf(file, texts, images);
  ASSERT_EQ(mixed.size(), 800u * 800u * 4u);
  EXPECT_EQ(mixed, onlyGreen);
  EXPECT_NE(mixed, firstFrameOf(file));

  const EncodableList onlyBad = {images[0], images[2]};
  EXPECT_EQ(firstFrameOf(file, texts, onlyBad), firstFrameOf(file));

  // Played to its end with the skipped replacements, at the composition's size.
  PAGMethodHandler::getInstance().setPlayerFactory(nullptr);
  const int64_t id = makeTexture();
  ASSERT_EQ(play(id, file, texts, images).kind, Kind::kSuccess);
  ASSERT_TRUE(driver.waitForEvents(events, 1));
  EXPECT_EQ(endEvents(), std::vector<EncodableValue>{endEvent(id)});
  ASSERT_TRUE(driver.waitForFrame(id));
  EXPECT_EQ(driver.latestFrame(id)->width, 800u);
  ASSERT_EQ(stop(id).kind, Kind::kSuccess);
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
        // Still playing at exit: 274 frames at 30 fps.
        const std::string playing =
            pagtest::writeFile(tempPath("exit.pag"), pagtest::vectorComposition(320, 380, 274, 30.0f));
        for (int64_t id : {1, 2, 3}) {
          driver.invokeMethod(method, "play",
                              map({{"id", EncodableValue(id)},
                                   {"path", EncodableValue(id == 3 ? kSamples + "/missing.pag" : playing)},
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
