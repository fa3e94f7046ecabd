// The four handlers of the real-time plugin, driven through the stand-in's own threads: the
// capture start and stop sequence, the pass-through of raw frames, the routes of local and
// media-player frames, and the camera beauty worker's two slots.
#include "plugins/media/BeautyEffect.h"
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/CustomVideoCapture.h"
#include "plugins/media/CustomVideoProcess.h"
#include "plugins/media/CustomVideoRender.h"
#include "plugins/media/merge/MainChannelManager.h"
#include "tests/plugins/media/merge/log_capture.h"
#include "tests/plugins/media/merge/recording_merge_manager.h"
#include "tests/plugins/media/realtime_test_support.h"

#include <realtime_standin/driver.h>
#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using realtime_standin::Driver;
using realtime_standin::VideoFrame;

// Waits for a state another thread reaches; the deadline only ends a test that is broken.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class RecordingCapture : public CustomVideoCapture {
 public:
  RecordingCapture() : CustomVideoCapture(std::make_shared<MainCaptureState>()) {}
  std::vector<std::string> calls;  // read by the test only after the driver call returned

 protected:
  void startEncode() override { calls.push_back("encoding on"); }
  void stopEncode() override { calls.push_back("encoding off"); }
  void startMergeClock() override { calls.push_back("clock"); }
};

class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    merge.setChannelLayout(kCameraLayerKey, 0, 0, 64, 64, false, false, 0, 0, false);
    merge.setChannelLayout(kPlayerLayerKey, 0, 0, 64, 64, false, false, 0, 0, false);
    merge.setChannelLayout(kThirdLayerKey, 0, 0, 64, 64, false, false, 0, 0, false);
  }
  // The stand-in drops the handlers, which stop their workers, before the fakes go.
  ~HandlerTest() override { realtime_standin::reset(); }

  CameraRoute cameraRoute() {
    return CameraRoute{merge, engine, engineMutex, [this] { return statsClockMs += 1000; }};
  }
  std::shared_ptr<CustomVideoRender> setRender() {
    auto render = std::make_shared<CustomVideoRender>(cameraRoute());
    ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(render);
    return render;
  }
  void setPlayer() {
    ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(std::make_shared<CustomMediaPlayer>(
        PlayerRoute{merge, player, [this](int64_t id, const uint8_t* bytes, int32_t length,
                                          ZGFlutterVideoFrameParam param) { rendered(id, bytes, length, param); }}));
  }
  std::vector<PostedFrame> mergePosts() { return merge.posted; }

  std::atomic<int64_t> statsClockMs{0};  // the camera statistics' clock, a second per reading
  int64_t now = 0;
  RecordingMergeManager merge{now};
  FakeEngine engine;
  std::recursive_mutex engineMutex;
  ReadingPlayer player;
  RenderRecorder rendered;
  LogCapture logs;
  Driver driver;
};

TEST_F(HandlerTest, OnlyTheMainChannelSwitchesEncodingAndStartsTheClock) {
  auto capture = std::make_shared<RecordingCapture>();
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(capture);
  struct Step {
    bool start;
    ZGFlutterPublishChannel channel;
    std::vector<std::string> calls;  // all calls so far
  };
  const std::vector<Step> steps = {
      {true, ZGFlutterPublishChannel_Aux, {}},
      {true, ZGFlutterPublishChannel_Main, {"encoding on", "clock"}},
      {true, ZGFlutterPublishChannel_Main, {"encoding on", "clock"}},
      {false, ZGFlutterPublishChannel_Third, {"encoding on", "clock"}},
      {false, ZGFlutterPublishChannel_Main, {"encoding on", "clock", "encoding off"}},
      {false, ZGFlutterPublishChannel_Main, {"encoding on", "clock", "encoding off"}},
      {true, ZGFlutterPublishChannel_Main, {"encoding on", "clock", "encoding off", "encoding on", "clock"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(steps[i].start ? driver.startCapture(steps[i].channel) : driver.stopCapture(steps[i].channel));
    EXPECT_EQ(capture->calls, steps[i].calls);
  }
}

// A capture handler whose encoding switch is a flag that two threads may flip. It can hold one
// call, a start or a stop, at its encoding switch (inside its step) until the other call has come
// as far as it can: into its own switch, to the wait for the held step, or back out.
class FlagCapture : public CustomVideoCapture {
 public:
  explicit FlagCapture(std::shared_ptr<MainCaptureState> state) : CustomVideoCapture(std::move(state)) {}
  std::atomic<bool> encoding{false};
  std::atomic<bool> neverArrived{false};  // the held call waited in vain for the other one

  // The next switch to `on` (a start's, or with false a stop's) is held.
  void holdSwitchTo(bool on) { held_ = on ? Held::kStart : Held::kStop; }
  // Returns once the held call is at its switch. From then on, the other call's arrival lets it go.
  void waitForTheHeldCall() { atSwitch_.acquire(); armed_ = true; }
  // The other call has come as far as it can. Only its first arrival counts.
  void otherArrived() {
    if (armed_ && !arrived_.exchange(true)) otherCame_.release();
  }

 protected:
  void startEncode() override { switchTo(true); }
  void stopEncode() override { switchTo(false); }
  void startMergeClock() override {}
  void waitingForStep() override { otherArrived(); }

 private:
  enum class Held { kNone, kStart, kStop };

  void switchTo(bool on) {
    if (held_.exchange(Held::kNone) == (on ? Held::kStart : Held::kStop)) {
      atSwitch_.release();
      // The deadline only ends a test that is broken: one whose other call never arrives.
      if (!otherCame_.try_acquire_for(std::chrono::seconds(10))) neverArrived = true;
      encoding = on;  // after the other call's switch, when that could come first
      return;
    }
    encoding = on;
    otherArrived();
  }

  std::atomic<Held> held_{Held::kNone};
  std::atomic<bool> armed_{false};
  std::atomic<bool> arrived_{false};
  std::binary_semaphore atSwitch_{0};
  std::binary_semaphore otherCame_{0};
};

// A start and a stop of the main channel at the same moment: each ends as one of the two serial
// orders gives, never with encoding on while the channel is inactive (or off while it runs).
// First each call is held in the middle of its step while the other one comes, so that a start
// and a stop that are not one step each certainly cross; then many free rounds.
TEST(CaptureRace, AStartAndAStopAtTheSameMomentEndAsOneOfTheirSerialOrders) {
  for (const bool holdStart : {true, false}) {
    SCOPED_TRACE(holdStart ? "the start held" : "the stop held");
    auto state = std::make_shared<MainCaptureState>();
    FlagCapture capture(state);
    if (!holdStart) capture.handleCaptureStart(ZGFlutterPublishChannel_Main);  // a capture to stop
    capture.holdSwitchTo(holdStart);
    const auto call = [&capture](bool start) {
      if (start) {
        capture.handleCaptureStart(ZGFlutterPublishChannel_Main);
      } else {
        capture.handleCaptureStop(ZGFlutterPublishChannel_Main);
      }
    };
    std::thread held(call, holdStart);
    capture.waitForTheHeldCall();
    std::thread other([&] {
      call(!holdStart);
      capture.otherArrived();
    });
    held.join();
    other.join();
    ASSERT_FALSE(capture.neverArrived) << "the other call neither waited for the held step nor came through";
    // The held call came first: a start then a stop leave the capture inactive and encoding off,
    // a stop then a start leave it active and encoding on.
    const MainCaptureState::Values values = state->values();
    const bool on = !holdStart;
    EXPECT_EQ(values.started, on);
    EXPECT_EQ(values.mainActive, on);
    EXPECT_EQ(capture.encoding.load(), on);
  }

  constexpr int kRounds = 20000;
  std::atomic<int> round{0};  // the round both threads may run; 0: none yet, -1: the end
  std::atomic<int> finished{0};
  std::shared_ptr<FlagCapture> capture;  // replaced between rounds, published by `round`
  const auto caller = [&](bool start) {
    for (int mine = 1;; ++mine) {
      int now = 0;
      while ((now = round.load()) != mine && now != -1) std::this_thread::yield();
      if (now == -1) return;
      if (start) {
        capture->handleCaptureStart(ZGFlutterPublishChannel_Main);
      } else {
        capture->handleCaptureStop(ZGFlutterPublishChannel_Main);
      }
      ++finished;
    }
  };
  std::thread starter(caller, true);
  std::thread stopper(caller, false);
  int mixed = 0;
  for (int r = 1; r <= kRounds; ++r) {
    auto state = std::make_shared<MainCaptureState>();
    capture = std::make_shared<FlagCapture>(state);
    round = r;
    while (finished.load() < 2 * r) std::this_thread::yield();
    const MainCaptureState::Values values = state->values();
    // Start then stop: inactive and off; stop then start: active and on.
    if (values.mainActive != values.started || capture->encoding != values.started) ++mixed;
  }
  round = -1;
  starter.join();
  stopper.join();
  EXPECT_EQ(mixed, 0) << "of " << kRounds << " free rounds";
}

TEST_F(HandlerTest, TheMainChannelsStartStartsTheProcessWideClock) {
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(std::make_shared<CustomVideoCapture>());
  ASSERT_TRUE(driver.startCapture(ZGFlutterPublishChannel_Aux));
  EXPECT_TRUE(logs.eventsOf("MainChannelManager").empty());
  ASSERT_TRUE(driver.startCapture(ZGFlutterPublishChannel_Main));
  ASSERT_TRUE(driver.stopCapture(ZGFlutterPublishChannel_Main));
  const LogEvent started{"logI", "MainChannelManager", " >> onStart"};
  // The stop leaves the clock running: no stop line.
  EXPECT_EQ(logs.eventsOf("MainChannelManager"), std::vector<LogEvent>{started});
  MainChannelManager::getInstance().onStop();
}

TEST_F(HandlerTest, RawFramesGoBackWithTheirOwnPlanes) {
  ZegoCustomVideoProcessManager::getInstance()->setCustomVideoProcessHandler(std::make_shared<CustomVideoProcess>());
  VideoFrame frame = realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_I420, 64, 36);
  ASSERT_TRUE(driver.deliverRawFrame(frame, 1234, ZGFlutterPublishChannel_Third));
  const auto processed = realtime_standin::processedFrames().lastFrame();
  ASSERT_TRUE(processed);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(processed->planes[i], frame.planes[i].data());
    EXPECT_EQ(processed->lengths[i], frame.planes[i].size());
  }
  EXPECT_EQ(processed->param.width, 64);
  EXPECT_EQ(processed->param.strides[1], 32);
  EXPECT_EQ(processed->timestamp, 1234u);
  EXPECT_EQ(processed->channel, ZGFlutterPublishChannel_Third);
}

TEST_F(HandlerTest, LocalFramesGoToTheMergeByChannelAndCameraFramesToTheBeautyWorker) {
  setRender();
  VideoFrame frame = texturedFrame(64, 64);
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Fourth));
  ASSERT_EQ(mergePosts().size(), 1u);
  EXPECT_EQ(mergePosts()[0].key, 3);
  EXPECT_FALSE(mergePosts()[0].isStatic);
  EXPECT_EQ(mergePosts()[0].bytes, frame.planes[0]);

  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);
  const EnginePost post = engine.posts()[0];
  EXPECT_EQ(post.layerKey, kCameraLayerKey);
  EXPECT_EQ(post.taskType, kEffectTaskBeauty);
  EXPECT_EQ(post.pixelFormat, BEF::I420);
  EXPECT_FALSE(post.isStatic);
  EXPECT_LE(distanceFromBt601(post.bytes, frame, 64, 64), 2);
  EXPECT_EQ(mergePosts().size(), 1u);  // the camera frame never went to the merge
}

TEST_F(HandlerTest, CameraFramesTakeTheSizesUsersHaveAndOddSizesLoseTheirLastColumnAndRow) {
  setRender();
  struct Case {
    int32_t width, height, postedWidth, postedHeight;
  };
  for (const Case& c : {Case{1280, 720, 1280, 720}, Case{720, 1280, 720, 1280}, Case{1920, 1080, 1920, 1080},
                        Case{641, 361, 640, 360}, Case{97, 35, 96, 34}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    VideoFrame frame = texturedFrame(c.width, c.height);
    // A red last column and row: they must not leak into an even-sized I420.
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        if (x < c.postedWidth && y < c.postedHeight) continue;
        uint8_t* p = &frame.planes[0][(static_cast<size_t>(y) * c.width + x) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0;
      }
    }
    const size_t before = engine.posts().size();
    ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
    engine.waitForPosts(before + 1);
    const EnginePost post = engine.posts().back();
    EXPECT_EQ(post.width, c.postedWidth);
    EXPECT_EQ(post.height, c.postedHeight);
    ASSERT_EQ(post.bytes.size(), size_t(c.postedWidth) * c.postedHeight * 3 / 2);
    EXPECT_LE(distanceFromBt601(post.bytes, frame, c.postedWidth, c.postedHeight), 2);
  }
  // 1280 x 720 makes a slot of 1,382,400 bytes.
  EXPECT_EQ(engine.posts()[0].bytes.size(), 1382400u);
}

TEST_F(HandlerTest, FramesArrivingDuringOneBeautyTaskLeaveOnlyTheNewest) {
  setRender();
  std::vector<VideoFrame> frames;
  for (uint8_t v : {20, 60, 100, 140, 180}) frames.push_back(solidFrame(32, 32, v, v, v));
  engine.hold();
  ASSERT_TRUE(driver.deliverLocalFrame(frames[0], 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);  // the worker is inside the beauty task of the first frame
  for (size_t i = 1; i <= 3; ++i) ASSERT_TRUE(driver.deliverLocalFrame(frames[i], 0, ZGFlutterPublishChannel_Aux));
  engine.release();
  engine.waitForPosts(2);
  ASSERT_TRUE(driver.deliverLocalFrame(frames[4], 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(3);
  const auto posts = engine.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_LE(distanceFromBt601(posts[0].bytes, frames[0], 32, 32), 2);
  EXPECT_LE(distanceFromBt601(posts[1].bytes, frames[3], 32, 32), 2);
  EXPECT_LE(distanceFromBt601(posts[2].bytes, frames[4], 32, 32), 2);
}

// Each camera frame is beautified once: five frames, each delivered after the one before was
// posted, give five posts, one of each frame, and none more while the last one sits processed
// in its slot.
TEST_F(HandlerTest, EachCameraFrameGoesToTheEngineOnce) {
  setRender();
  std::vector<VideoFrame> frames;
  for (uint8_t v : {30, 80, 130, 180, 230}) frames.push_back(solidFrame(32, 32, v, v, v));
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(driver.deliverLocalFrame(frames[i], 0, ZGFlutterPublishChannel_Aux));
    engine.waitForPosts(i + 1);
  }
  // Time enough for a worker that took a processed frame again to post it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto posts = engine.posts();
  ASSERT_EQ(posts.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_LE(distanceFromBt601(posts[i].bytes, frames[i], 32, 32), 2) << "post " << i;
  }
}

// An engine that checks every beauty post: its pixels must be one whole camera frame (the I420
// that libyuv makes of one of the frames' colours, everywhere), and must not change while the
// engine has them. It reads the last byte first (a conversion writes it last), copies the rest
// and keeps the post until the writer has finished the frame it was converting when the post
// began, so that a buffer being refilled meanwhile shows as changed however fast either side is.
class WholeFrameEngine : public EffectHandle {
 public:
  explicit WholeFrameEngine(std::vector<std::array<uint8_t, 3>> yuv) : yuv_(std::move(yuv)) {}
  bool isInitialized() const override { return true; }
  int64_t getProcessTimeMs() const override { return 1; }

  EffectTask postFrame(int32_t, int32_t width, int32_t height, const uint8_t* pixels, int32_t, int32_t,
                       bool) override {
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t last = pixels[area * 3 / 2 - 1];
    const std::vector<uint8_t> taken(pixels, pixels + area * 3 / 2);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const uint64_t seen = pushed_;
      changed_.wait(lock, [&] { return pushed_ > seen || writerDone_; });
    }
    const bool steady = taken.back() == last && std::equal(taken.begin(), taken.end(), pixels);
    const auto wholeOf = [&](const std::array<uint8_t, 3>& yuv) {
      const auto plane = [&](size_t from, size_t to, uint8_t value) {
        return std::all_of(taken.begin() + from, taken.begin() + to, [value](uint8_t v) { return v == value; });
      };
      return plane(0, area, yuv[0]) && plane(area, area * 5 / 4, yuv[1]) && plane(area * 5 / 4, area * 3 / 2, yuv[2]);
    };
    const bool whole = std::any_of(yuv_.begin(), yuv_.end(), wholeOf);
    std::lock_guard<std::mutex> lock(mutex_);
    ++posts_;
    torn_ += whole ? 0 : 1;
    unsteady_ += steady ? 0 : 1;
    return emptyEffectTask();
  }

  void framePushed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++pushed_;
    }
    changed_.notify_all();
  }
  void writerDone() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writerDone_ = true;
    }
    changed_.notify_all();
  }
  // Posts so far, those that were not one whole frame, and those that changed while held.
  std::array<int, 3> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {posts_, torn_, unsteady_};
  }

 private:
  const std::vector<std::array<uint8_t, 3>> yuv_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t pushed_ = 0;
  bool writerDone_ = false;
  int posts_ = 0;
  int torn_ = 0;
  int unsteady_ = 0;
};

// Camera frames of 1280 x 720 pushed back to back while the worker takes them: the writer reuses
// the buffer of the slot it refills, and the worker, switching slots between two posts, must not
// take that slot until the new frame is in. Every post is one whole frame and stays as it was.
TEST_F(HandlerTest, TheBeautyWorkerNeverTakesASlotWhileItIsRefilled) {
  constexpr int32_t kWidth = 1280, kHeight = 720;
  constexpr int kPosts = 24;
  std::vector<VideoFrame> frames;
  std::vector<std::array<uint8_t, 3>> yuv;
  for (const auto& [r, g, b] : {std::array<uint8_t, 3>{200, 30, 40}, {20, 190, 60}, {50, 70, 220},
                                 {240, 240, 20}, {90, 90, 90}}) {
    frames.push_back(solidFrame(kWidth, kHeight, r, g, b));
    const uint8_t rgba[16] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    uint8_t y[4], u = 0, v = 0;
    libyuv::ABGRToI420(rgba, 8, y, 2, &u, 1, &v, 1, 2, 2);
    yuv.push_back({y[0], u, v});
  }
  WholeFrameEngine checking(yuv);
  BeautyEffect beauty(CameraRoute{merge, checking, engineMutex, [this] { return statsClockMs += 1000; }});
  beauty.onStart();
  std::thread writer([&] {
    for (size_t n = 0; checking.counts()[0] < kPosts; ++n) {
      VideoFrame& frame = frames[n % frames.size()];
      unsigned char* planes[1] = {frame.planes[0].data()};
      unsigned int lengths[1] = {static_cast<unsigned int>(frame.planes[0].size())};
      beauty.pushFrame(planes, lengths, frame.param, ZGFlutterPublishChannel_Aux);
      checking.framePushed();
    }
    checking.writerDone();
  });
  writer.join();
  beauty.onStop();
  const auto [posts, torn, unsteady] = checking.counts();
  EXPECT_GE(posts, kPosts);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(unsteady, 0);
}

// A camera frame with padded rows is converted row by row at its stride: the I420 posted is
// libyuv's conversion of the frame read at that stride, at the sizes users have and an odd one.
TEST_F(HandlerTest, CameraFramesWithPaddedRowsAreReadAtTheirStride) {
  setRender();
  struct Case {
    int32_t width, height, padding;
  };
  for (const Case& c : {Case{1282, 722, 64}, Case{1920, 1080, 4}, Case{641, 361, 12}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.padding << " bytes of padding");
    VideoFrame padded = paddedCopy(texturedFrame(c.width, c.height), c.padding);
    const int32_t w = c.width & ~1, h = c.height & ~1;
    const size_t ySize = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<uint8_t> expected(ySize * 3 / 2);
    libyuv::ABGRToI420(padded.planes[0].data(), padded.param.strides[0], expected.data(), w, expected.data() + ySize,
                       w / 2, expected.data() + ySize * 5 / 4, w / 2, w, h);
    const size_t before = engine.posts().size();
    ASSERT_TRUE(driver.deliverLocalFrame(padded, 0, ZGFlutterPublishChannel_Aux));
    engine.waitForPosts(before + 1);
    const EnginePost post = engine.posts().back();
    EXPECT_EQ(post.width, w);
    EXPECT_EQ(post.height, h);
    EXPECT_TRUE(post.bytes == expected);
    EXPECT_LE(distanceFromBt601(post.bytes, padded, w, h), 2);
  }
}

// Once running, the worker goes on while layer 1 is hidden, but no frame of that time reaches it.
TEST_F(HandlerTest, CameraFramesWhileLayerOneIsHiddenNeverReachTheWorker) {
  setRender();
  const VideoFrame shown = solidFrame(32, 32, 30, 30, 30);
  const VideoFrame hidden = solidFrame(32, 32, 220, 220, 220);
  const VideoFrame later = solidFrame(32, 32, 120, 120, 120);
  VideoFrame frame = shown;
  engine.hold();
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);  // the worker is inside the first frame's task
  merge.hideChannel(kCameraLayerKey);
  frame = hidden;
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  merge.setChannelLayout(kCameraLayerKey, 0, 0, 32, 32, false, false, 0, 0, false);
  engine.release();
  // A frame taken while hidden would be posted now, well before the next one arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  frame = later;
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(2);
  const auto posts = engine.posts();
  ASSERT_GE(posts.size(), 2u);
  EXPECT_LE(distanceFromBt601(posts[1].bytes, later, 32, 32), 2);
  EXPECT_EQ(logs.eventsOf("BeautyEffect").size(), 1u);  // started once, never stopped
}

// Each processed frame closes a statistics window of the worker (the clock moves a second per
// reading); the tenth closed window reports under "Beauty", the engine's processing time as the
// render time.
TEST_F(HandlerTest, TheBeautyWorkerReportsItsRateWithTheEnginesProcessingTime) {
  setRender();
  VideoFrame frame = solidFrame(32, 32, 50, 50, 50);
  for (size_t i = 1; i <= 10; ++i) {
    ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
    engine.waitForPosts(i);
  }
  ASSERT_TRUE(eventually([&] { return !logs.eventsOf("Beauty").empty(); }));
  const auto beauty = logs.eventsOf("Beauty");
  ASSERT_EQ(beauty.size(), 1u);
  EXPECT_EQ(beauty[0].text.substr(0, 13), "Effect  |FPS:");
  EXPECT_NE(beauty[0].text.find("avg_render:2"), std::string::npos) << beauty[0].text;
}

TEST_F(HandlerTest, CameraFramesBeforeTheEngineIsReadyAreCountedButNotConverted) {
  setRender();
  engine.initialized = false;
  VideoFrame frame = solidFrame(32, 32, 50, 50, 50);
  // Each frame closes a statistics window (the clock moves a second per reading); the tenth
  // closed window reports.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  const auto camera = logs.eventsOf("Camera");
  ASSERT_EQ(camera.size(), 1u);
  EXPECT_EQ(camera[0].text.substr(0, 13), "Capture |FPS:");
  EXPECT_TRUE(engine.posts().empty());
  // The worker itself started with the first of them.
  EXPECT_EQ(logs.eventsOf("BeautyEffect"), (std::vector<LogEvent>{{"logI", "BeautyEffect", " >> onStart"}}));

  engine.initialized = true;
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);
  EXPECT_EQ(engine.posts().size(), 1u);
}

// A frame already in a slot when the engine stops being initialised waits for it.
TEST_F(HandlerTest, AFrameInASlotWaitsForTheEngine) {
  setRender();
  VideoFrame first = solidFrame(32, 32, 40, 40, 40);
  VideoFrame second = solidFrame(32, 32, 160, 160, 160);
  engine.hold();
  ASSERT_TRUE(driver.deliverLocalFrame(first, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);
  ASSERT_TRUE(driver.deliverLocalFrame(second, 0, ZGFlutterPublishChannel_Aux));
  engine.initialized = false;
  engine.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time enough to post it, were it not waiting
  EXPECT_EQ(engine.posts().size(), 1u);
  engine.initialized = true;
  engine.waitForPosts(2);
  EXPECT_LE(distanceFromBt601(engine.posts()[1].bytes, second, 32, 32), 2);
}

TEST_F(HandlerTest, AHiddenCameraLayerStartsNothingAndTheFirstVisibleFrameStartsTheWorker) {
  setRender();
  merge.hideChannel(kCameraLayerKey);
  VideoFrame frame = solidFrame(32, 32, 50, 50, 50);
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  EXPECT_TRUE(logs.eventsOf("BeautyEffect").empty());

  merge.setChannelLayout(kCameraLayerKey, 0, 0, 32, 32, false, false, 0, 0, false);
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  engine.waitForPosts(1);
  const LogEvent started{"logI", "BeautyEffect", " >> onStart"};
  EXPECT_EQ(logs.eventsOf("BeautyEffect"), std::vector<LogEvent>{started});

  // Dropping the handler stops and joins its worker.
  realtime_standin::reset();
  const LogEvent stopped{"logI", "BeautyEffect", " >> onStop"};
  EXPECT_EQ(logs.eventsOf("BeautyEffect"), (std::vector<LogEvent>{started, stopped}));
}

TEST_F(HandlerTest, PlayerFramesGoToLayerTwoUntilAPlayerIsChosen) {
  setPlayer();
  const VideoFrame first = texturedFrame(64, 48);  // player 0's
  VideoFrame second = texturedFrame(64, 48);       // player 1's: the colours inverted
  for (size_t i = 0; i < second.planes[0].size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) second.planes[0][i + c] = static_cast<uint8_t>(255 - second.planes[0][i + c]);
  }
  // Which frame a layer-2 upload shows: RGBA frames of layer 2 go up as I420.
  const auto expectLayerTwoShows = [&](size_t post, const VideoFrame& shown, const VideoFrame& other) {
    SCOPED_TRACE(post);
    ASSERT_GT(mergePosts().size(), post);
    const PostedFrame posted = mergePosts()[post];
    EXPECT_EQ(posted.key, kPlayerLayerKey);
    EXPECT_EQ(posted.pixelFormat, BEF::I420);
    EXPECT_LE(distanceFromBt601(posted.bytes, shown, 64, 48), 2);
    EXPECT_GT(distanceFromBt601(posted.bytes, other, 64, 48), 20);
  };
  VideoFrame frame0 = first, frame1 = second;
  ASSERT_TRUE(driver.deliverPlayerFrame(0, frame0));
  ASSERT_TRUE(driver.deliverPlayerFrame(1, frame1));
  ASSERT_EQ(mergePosts().size(), 2u);
  expectLayerTwoShows(0, first, second);
  expectLayerTwoShows(1, second, first);

  // Player 1 chosen without a texture: its frames only log; player 0's still reach layer 2.
  player.setPlayerIndex(1);
  player.setTextureId(0);
  player.restart();
  ASSERT_TRUE(driver.deliverPlayerFrame(1, frame1));
  ASSERT_TRUE(driver.deliverPlayerFrame(0, frame0));
  EXPECT_EQ(logs.eventsOf("Mp4"), (std::vector<LogEvent>{{"logI", "Mp4", "mp4 textureId is empty"}}));
  EXPECT_EQ(player.requests(), 0);
  ASSERT_EQ(mergePosts().size(), 3u);
  expectLayerTwoShows(2, first, second);

  // With a texture, each frame of player 1 is one request of exactly its pixels, padded rows
  // packed first; player 0's frames, padded or not, still go to layer 2 and never to the player.
  player.setTextureId(5);
  VideoFrame padded1 = paddedCopy(second, 20);
  VideoFrame padded0 = paddedCopy(first, 36);
  ASSERT_TRUE(driver.deliverPlayerFrame(1, frame1));
  EXPECT_EQ(player.requests(), 1);
  EXPECT_EQ(player.lastFrame(), second.planes[0]);
  ASSERT_TRUE(driver.deliverPlayerFrame(1, padded1));
  EXPECT_EQ(player.requests(), 2);
  EXPECT_EQ(player.lastFrame(), second.planes[0]);
  ASSERT_TRUE(driver.deliverPlayerFrame(0, padded0));
  EXPECT_EQ(player.requests(), 2);
  ASSERT_EQ(mergePosts().size(), 4u);
  expectLayerTwoShows(3, first, second);
  EXPECT_EQ(logs.eventsOf("Mp4").size(), 1u);
  // This player composes nothing, so nothing is handed to the texture.
  EXPECT_TRUE(rendered.frames().empty());
}

// Four-byte frames with padded rows reach the merge as the same frame without padding would, on
// publish channels 2 and 3 and from players that are not the alpha-video one.
TEST_F(HandlerTest, PaddedFourByteFramesReachTheMergeAsTheirUnpaddedSelves) {
  setRender();
  setPlayer();
  player.setPlayerIndex(1);
  enum Road { kChannel2, kChannel3, kPlayer0 };
  struct Case {
    Road road;
    ZGFlutterVideoFrameFormat format;
    int32_t width, height, padding;
    int32_t key;
  };
  const Case cases[] = {
      {kChannel2, ZGFlutterVideoFrameFormat_RGBA32, 1280, 720, 64, kPlayerLayerKey},
      {kChannel3, ZGFlutterVideoFrameFormat_RGBA32, 720, 1280, 4, kThirdLayerKey},
      {kChannel3, ZGFlutterVideoFrameFormat_BGRA32, 641, 361, 12, kThirdLayerKey},
      {kPlayer0, ZGFlutterVideoFrameFormat_RGBA32, 641, 361, 28, kPlayerLayerKey},
      {kPlayer0, ZGFlutterVideoFrameFormat_BGRA32, 1920, 1080, 256, kPlayerLayerKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "road " << c.road << " format " << c.format << " " << c.width << " x "
                                    << c.height);
    VideoFrame tight = texturedFrame(c.width, c.height);
    tight.param.format = c.format;
    VideoFrame padded = paddedCopy(tight, c.padding);
    const auto deliver = [&](VideoFrame& frame) {
      switch (c.road) {
        case kChannel2: return driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Third);
        case kChannel3: return driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Fourth);
        case kPlayer0: return driver.deliverPlayerFrame(0, frame);
      }
      return false;
    };
    const size_t before = mergePosts().size();
    ASSERT_TRUE(deliver(tight));
    ASSERT_TRUE(deliver(padded));
    ASSERT_EQ(mergePosts().size(), before + 2);
    const PostedFrame fromTight = mergePosts()[before];
    const PostedFrame fromPadded = mergePosts()[before + 1];
    EXPECT_EQ(fromTight.key, c.key);
    EXPECT_EQ(fromPadded.key, c.key);
    EXPECT_FALSE(fromPadded.isStatic);
    EXPECT_EQ(fromPadded.width, fromTight.width);
    EXPECT_EQ(fromPadded.height, fromTight.height);
    EXPECT_EQ(fromPadded.pixelFormat, fromTight.pixelFormat);
    EXPECT_TRUE(fromPadded.bytes == fromTight.bytes);
    // A four-byte upload is the frame's own pixels; an I420 one is the frame's conversion.
    if (fromTight.pixelFormat == BEF::I420) {
      EXPECT_LE(distanceFromBt601(fromPadded.bytes, tight, c.width & ~1, c.height & ~1), 2);
    } else {
      EXPECT_TRUE(fromPadded.bytes == tight.planes[0]);
    }
  }
  EXPECT_EQ(player.requests(), 0);
}

// Behind a merge that holds the engine, the camera frame waits as every frame source does, so
// the merge clock lets it go before its next merge.
TEST_F(HandlerTest, TheBeautyWorkerWaitsForTheEngineAsAFrameSource) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  auto render = std::make_shared<CustomVideoRender>(
      CameraRoute{merge, engine, holder.mutex(), [this] { return statsClockMs += 1000; }, &holder});
  VideoFrame frame = solidFrame(32, 32, 50, 50, 50);
  {
    std::lock_guard<std::recursive_mutex> merging(holder.mutex());
    render->handleLocalFrame(nullptr, nullptr, frame.param, 0, ZGFlutterPublishChannel_Aux);  // starts the worker
    unsigned char* planes[1] = {frame.planes[0].data()};
    unsigned int lengths[1] = {static_cast<unsigned int>(frame.planes[0].size())};
    render->handleLocalFrame(planes, lengths, frame.param, 0, ZGFlutterPublishChannel_Aux);
    EXPECT_TRUE(eventually([&] { return holder.waitingSources() == 1; }));
  }
  engine.waitForPosts(1);
  EXPECT_EQ(holder.waitingSources(), 0u);
  // The handlers "initHandle" makes take the process-wide engine this way.
  const CameraRoute processWide = CameraRoute::processWide();
  EXPECT_EQ(processWide.sourceTurns, &holder);
  EXPECT_EQ(&processWide.engineMutex, &holder.mutex());
}

// Stops of the beauty worker and of the alpha-video worker while the stand-in's threads keep
// delivering frames: nobody is left waiting and the workers end.
TEST_F(HandlerTest, WorkersStopWhileFramesKeepArriving) {
  auto render = setRender();
  setPlayer();
  player.setPlayerIndex(1);
  player.setTextureId(5);
  std::atomic<bool> going{true};
  std::thread camera([&] {
    VideoFrame frame = solidFrame(64, 48, 70, 80, 90);
    while (going) driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux);
  });
  std::thread media([&] {
    VideoFrame frame = solidFrame(64, 48, 70, 80, 90);
    while (going) driver.deliverPlayerFrame(1, frame);
  });
  for (int i = 0; i < 20; ++i) {
    player.restart();
    if (i % 3 == 0) player.stop();
    if (i % 4 == 0) {
      realtime_standin::reset();
      setRender();
      setPlayer();
    }
  }
  engine.waitForPosts(1);
  going = false;
  camera.join();
  media.join();
  player.stop();
  EXPECT_EQ(player.state(), AnimationThread::kExited);
}

}  // namespace
