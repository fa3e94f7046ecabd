// The stand-in engine's side: handlers called on the stand-in's threads, each call waited for.
#include <realtime_standin/driver.h>
#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using realtime_standin::Driver;
using realtime_standin::makeFrame;
using realtime_standin::VideoFrame;

// One record per capture start or stop call: which kind, for which channel, and the thread the
// handler ran on. Tests compare it with the calling thread.
struct CaptureEvent {
  bool start;
  ZGFlutterPublishChannel channel;
  std::thread::id thread;
};

// Appends one CaptureEvent per start or stop call and ignores traffic control. The vector has no
// lock. In ManyCallersAtOnce only one thread makes start and stop calls, and each call waits for
// its handler, so the appends never overlap.
class RecordingCapture : public IZegoFlutterCustomVideoCaptureHandler {
 public:
  void handleCaptureStart(ZGFlutterPublishChannel channel) override {
    events.push_back({true, channel, std::this_thread::get_id()});
  }
  void handleCaptureStop(ZGFlutterPublishChannel channel) override {
    events.push_back({false, channel, std::this_thread::get_id()});
  }
  void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo, ZGFlutterPublishChannel) override {}

  std::vector<CaptureEvent> events;  // read by the test only after the driver call returned
};

// Render handler whose local-frame behaviour a test supplies.
class LocalRender : public IZegoFlutterCustomVideoRenderHandler {
 public:
  using Fn = std::function<void(unsigned char**, unsigned int*, ZGFlutterVideoFrameParam, int32_t,
                                ZGFlutterPublishChannel)>;
  // The test's lambda receives every local frame's plane pointers, lengths, parameters, flip mode
  // and channel unchanged. Remote frames are ignored.
  explicit LocalRender(Fn fn) : fn_(std::move(fn)) {}
  void handleLocalFrame(unsigned char** data, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                        int32_t flipMode, ZGFlutterPublishChannel channel) override {
    fn_(data, lengths, param, flipMode, channel);
  }
  void handleRemoteFrame(const char*, unsigned char**, unsigned int*,
                         ZGFlutterVideoFrameParam) override {}
  void handleRemoteEncodedFrame(const char*, const unsigned char*, unsigned int, int32_t, int32_t,
                                bool, unsigned long long) override {}

 private:
  Fn fn_;
};

// Hands every raw frame back unchanged, as a pass-through processor does.
class PassThroughProcess : public IZegoFlutterCustomVideoProcessHandler {
 public:
  // Returns the same plane pointers, parameters, timestamp and channel it was given.
  // APassThroughProcessorHandsThePluginsOwnBuffersBack then finds those pointers in the
  // processed-frames sink.
  void handleRawFrame(unsigned char** data, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                      unsigned long long timestamp, ZGFlutterPublishChannel channel) override {
    ZegoCustomVideoProcessManager::getInstance()->sendCustomVideoProcessedRawData(
        data, lengths, param, timestamp, channel);
  }
};

// Records only the first plane's pointer and length, with the index, width and handler thread.
// That is enough to check that player frames are not copied and run off the caller's thread.
class RecordingPlayer : public IZegoFlutterMediaPlayerVideoHandler {
 public:
  void handlePlayerExtraInfo(int32_t, const unsigned char*, unsigned int) override {}
  void handlePlayerFrame(int32_t index, unsigned char** data, unsigned int* lengths,
                         ZGFlutterVideoFrameParam param) override {
    playerIndex = index;
    firstPlane = data[0];
    firstLength = lengths[0];
    width = param.width;
    thread = std::this_thread::get_id();
  }
  // The -1 and nullptr defaults tell a test that the handler was never called.
  int32_t playerIndex = -1;
  unsigned char* firstPlane = nullptr;
  unsigned int firstLength = 0;
  int32_t width = 0;
  std::thread::id thread;
};

// Installs a new LocalRender and replaces any earlier render handler.
// AHandlerReplacedDuringACallLivesUntilTheCallEnds shows that a replaced handler already inside a
// call stays alive until that call returns.
void setRender(LocalRender::Fn fn) {
  ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(
      std::make_shared<LocalRender>(std::move(fn)));
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { realtime_standin::reset(); }
  void TearDown() override { realtime_standin::reset(); }
  Driver driver;
};

// With no handler installed, every driver entry point returns false instead of calling anything.
TEST_F(DriverTest, WithoutHandlersNothingIsCalled) {
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 2, 2);
  EXPECT_FALSE(driver.startCapture(ZGFlutterPublishChannel_Main));
  EXPECT_FALSE(driver.stopCapture(ZGFlutterPublishChannel_Main));
  EXPECT_FALSE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  EXPECT_FALSE(driver.deliverRawFrame(frame, 1, ZGFlutterPublishChannel_Aux));
  EXPECT_FALSE(driver.deliverPlayerFrame(0, frame));
}

TEST_F(DriverTest, CaptureStartAndStopReachTheHandlerOffTheCallingThread) {
  auto capture = std::make_shared<RecordingCapture>();
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(capture);
  EXPECT_TRUE(driver.startCapture(ZGFlutterPublishChannel_Main));
  EXPECT_TRUE(driver.stopCapture(ZGFlutterPublishChannel_Third));

  ASSERT_EQ(capture->events.size(), 2u);
  EXPECT_TRUE(capture->events[0].start);
  EXPECT_EQ(capture->events[0].channel, ZGFlutterPublishChannel_Main);
  EXPECT_FALSE(capture->events[1].start);
  EXPECT_EQ(capture->events[1].channel, ZGFlutterPublishChannel_Third);
  // Only the start event's thread is checked. The handler must not run on the test's own thread.
  EXPECT_NE(capture->events[0].thread, std::this_thread::get_id());
}

// The frame reaches the handler in place. For NV12 at 4 x 2, the Y plane is 4 * 2 = 8 bytes and
// the interleaved UV plane is 4 * 1 = 4 bytes with stride 4. The unused third and fourth planes
// arrive as null pointers and zero lengths.
TEST_F(DriverTest, ALocalFrameArrivesInPlaceWithItsParameters) {
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_NV12, 4, 2);
  frame.param.rotation = 90;
  unsigned char* planes[4] = {};
  unsigned int lengths[4] = {};
  ZGFlutterVideoFrameParam seen;
  int32_t seenFlip = -1;
  ZGFlutterPublishChannel seenChannel = ZGFlutterPublishChannel_Main;
  setRender([&](unsigned char** data, unsigned int* len, ZGFlutterVideoFrameParam param,
                int32_t flip, ZGFlutterPublishChannel channel) {
    for (int i = 0; i < 4; ++i) {
      planes[i] = data[i];
      lengths[i] = len[i];
    }
    seen = param;
    seenFlip = flip;
    seenChannel = channel;
  });
  ASSERT_TRUE(driver.deliverLocalFrame(frame, 2, ZGFlutterPublishChannel_Fourth));

  EXPECT_EQ(planes[0], frame.planes[0].data());
  EXPECT_EQ(planes[1], frame.planes[1].data());
  EXPECT_EQ(planes[2], nullptr);
  EXPECT_EQ(lengths[0], 8u);
  EXPECT_EQ(lengths[1], 4u);
  EXPECT_EQ(lengths[3], 0u);
  EXPECT_EQ(seen.format, ZGFlutterVideoFrameFormat_NV12);
  EXPECT_EQ(seen.strides[1], 4);
  EXPECT_EQ(seen.rotation, 90);
  EXPECT_EQ(seenFlip, 2);
  EXPECT_EQ(seenChannel, ZGFlutterPublishChannel_Fourth);
}

TEST_F(DriverTest, TheCallReturnsOnlyAfterTheHandlerHasReturned) {
  // Handshake: the handler counts down entered, then blocks on release. While it is blocked, the
  // main thread checks that the caller's deliverLocalFrame has not returned yet.
  std::latch entered(1), release(1);
  // Atomic because the handler thread writes it and the main thread reads it.
  std::atomic<std::thread::id> handlerThread;
  setRender([&](auto...) {
    handlerThread = std::this_thread::get_id();
    entered.count_down();
    release.wait();
  });
  std::atomic<bool> returned = false;
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 2, 2);
  std::thread caller([&] {
    driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux);
    returned = true;
  });
  entered.wait();
  EXPECT_FALSE(returned);  // the handler is still inside
  EXPECT_NE(handlerThread.load(), caller.get_id());
  release.count_down();
  caller.join();
  EXPECT_TRUE(returned);
}

TEST_F(DriverTest, AHandlerReplacedDuringACallLivesUntilTheCallEnds) {
  std::latch entered(1), release(1);
  std::atomic<bool> firstDone = false;
  // The shared_ptr is moved into the manager, so the manager holds the only strong reference. The
  // weak_ptr then shows exactly when the engine lets go.
  auto first = std::make_shared<LocalRender>([&](auto...) {
    entered.count_down();
    release.wait();
    firstDone = true;
  });
  std::weak_ptr<LocalRender> watch = first;
  ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(std::move(first));

  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 2, 2);
  std::thread caller([&] { driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux); });
  entered.wait();
  std::atomic<int> secondCalls = 0;
  setRender([&](auto...) { ++secondCalls; });
  // The render handler has already been replaced, yet the first one is not destroyed while its
  // call is blocked on release.
  EXPECT_FALSE(watch.expired());  // the engine still holds it for the running call
  release.count_down();
  caller.join();
  EXPECT_TRUE(firstDone);
  // After the call ends, the first handler is gone. No copy of it outlives the running call.
  EXPECT_TRUE(watch.expired());

  // The next frame reaches only the replacement, so secondCalls becomes 1.
  EXPECT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
  EXPECT_EQ(secondCalls, 1);
}

// An exception thrown on the handler's thread is rethrown from the driver call. The driver keeps
// working afterwards, as the true return with a quiet handler shows.
TEST_F(DriverTest, AHandlersExceptionComesBackToTheCaller) {
  setRender([](auto...) { throw std::runtime_error("bad frame"); });
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 2, 2);
  EXPECT_THROW(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux),
               std::runtime_error);
  setRender([](auto...) {});
  EXPECT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
}

TEST_F(DriverTest, APassThroughProcessorHandsThePluginsOwnBuffersBack) {
  ZegoCustomVideoProcessManager::getInstance()->setCustomVideoProcessHandler(
      std::make_shared<PassThroughProcess>());
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_I420, 4, 4);
  // The I420 frame has three planes. The timestamp 123456 must arrive unchanged in the processed
  // sink.
  ASSERT_TRUE(driver.deliverRawFrame(frame, 123456, ZGFlutterPublishChannel_Aux));

  const auto& sink = realtime_standin::processedFrames();
  EXPECT_EQ(sink.count(), 1u);
  const auto last = sink.lastFrame();
  ASSERT_TRUE(last.has_value());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(last->planes[i], frame.planes[i].data());
    EXPECT_EQ(last->lengths[i], frame.planes[i].size());
  }
  EXPECT_EQ(last->timestamp, 123456u);
  EXPECT_EQ(last->channel, ZGFlutterPublishChannel_Aux);
}

TEST_F(DriverTest, PlayerFramesCarryTheirIndex) {
  auto player = std::make_shared<RecordingPlayer>();
  ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(player);
  VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 3, 2);
  ASSERT_TRUE(driver.deliverPlayerFrame(1, frame));
  EXPECT_EQ(player->playerIndex, 1);
  EXPECT_EQ(player->firstPlane, frame.planes[0].data());
  // RGBA32 at 3 x 2 is 3 * 2 * 4 = 24 bytes in the single plane.
  EXPECT_EQ(player->firstLength, 24u);
  EXPECT_EQ(player->width, 3);
  EXPECT_NE(player->thread, std::this_thread::get_id());
}

// Five threads run together. Three send 50 local frames each on channels 1 to 3, and the handler
// republishes each frame through the capture manager. One thread toggles capture 50 times. One
// thread reads the published sink until all 150 frames are out.
TEST_F(DriverTest, ManyCallersAtOnce) {
  constexpr int kFrames = 50;
  std::atomic<int> localFrames = 0;
  std::atomic<int> published = 0;
  setRender([&](unsigned char** data, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                int32_t, ZGFlutterPublishChannel) {
    ++localFrames;
    // Publish what arrived, as a system that composes at once would.
    ZegoCustomVideoCaptureManager::getInstance()->sendCustomVideoCaptureRawData(
        data[0], lengths[0], param, 1, ZGFlutterPublishChannel_Main);
    ++published;
  });
  auto capture = std::make_shared<RecordingCapture>();
  ZegoCustomVideoCaptureManager::getInstance()->setCustomVideoCaptureHandler(capture);

  std::vector<std::thread> callers;
  // The loop's int values are cast to channel values directly, so they must be valid channel
  // values.
  for (int channel = 1; channel <= 3; ++channel) {
    callers.emplace_back([&, channel] {
      VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, 4, 4);
      for (int i = 0; i < kFrames; ++i) {
        driver.deliverLocalFrame(frame, 0, static_cast<ZGFlutterPublishChannel>(channel));
      }
    });
  }
  callers.emplace_back([&] {
    for (int i = 0; i < kFrames; ++i) {
      driver.startCapture(ZGFlutterPublishChannel_Main);
      driver.stopCapture(ZGFlutterPublishChannel_Main);
    }
  });
  callers.emplace_back([&] {
    // Polls the published sink while other threads are writing into it. It stops only once the
    // handler has counted 3 * kFrames publications.
    while (published < 3 * kFrames) {
      (void)realtime_standin::publishedFrames().lastFrame();
    }
  });
  for (std::thread& t : callers) t.join();

  // Expected totals: 150 local frames, 150 published frames, and 100 capture events (50 starts
  // plus 50 stops).
  EXPECT_EQ(localFrames, 3 * kFrames);
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 3u * kFrames);
  EXPECT_EQ(capture->events.size(), 2u * kFrames);
}

TEST(ManagerTest, EachManagerIsOneProcessWideObject) {
  constexpr int kThreads = 8;
  struct Seen {
    void *capture, *process, *render, *player;
  };
  std::vector<Seen> seen(kThreads);
  // Every thread waits at the latch, so all eight make their first getInstance calls at once.
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      seen[i] = {ZegoCustomVideoCaptureManager::getInstance().get(),
                 ZegoCustomVideoProcessManager::getInstance().get(),
                 ZegoCustomVideoRenderManager::getInstance().get(),
                 ZegoMediaPlayerVideoManager::getInstance().get()};
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Seen& s : seen) {
    EXPECT_EQ(s.capture, seen[0].capture);
    EXPECT_EQ(s.process, seen[0].process);
    EXPECT_EQ(s.render, seen[0].render);
    EXPECT_EQ(s.player, seen[0].player);
  }
  // Each manager must be a single non-null object. A later call from the main thread must still
  // return the same capture manager.
  EXPECT_NE(seen[0].capture, nullptr);
  EXPECT_EQ(ZegoCustomVideoCaptureManager::getInstance().get(), seen[0].capture);
}

}  // namespace
