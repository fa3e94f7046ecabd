// The merge clock: its period rule, one thread however often it is started, layer 0 and the
// output size set up on start, the wait for a request in progress on stop, an fps that gives no
// period, and the restart by a new output configuration.
#include "recording_merge_manager.h"

#include "log_capture.h"
#include "plugins/media/merge/MainChannelManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

const LogEvent kStart{"logI", "MainChannelManager", " >> onStart"};
const LogEvent kStop{"logI", "MainChannelManager", " >> onStop"};

// A clock over a test merge manager that records what it asks of the effect worker. A merge
// request can be held until the test lets it go.
class RecordingClock : public MainChannelManager {
 public:
  explicit RecordingClock(FrameMergeManager& merge) : MainChannelManager(merge) {}
  ~RecordingClock() override { onStop(); }

  template <typename Predicate>
  void waitUntil(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done(*this); });
  }
  void holdRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void releaseRequests() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  std::vector<std::pair<int32_t, int32_t>> outputSizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputSizes_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  bool requestInProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inProgress_;
  }

  // Read by waitUntil predicates, under the mutex.
  std::vector<std::pair<int32_t, int32_t>> outputSizes_;
  int requests_ = 0;
  bool inProgress_ = false;

 protected:
  void setOutputSize(int32_t width, int32_t height) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outputSizes_.emplace_back(width, height);
    }
    changed_.notify_all();
  }
  void requestRender() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++requests_;
    inProgress_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    inProgress_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
};

class MergeClockTest : public ::testing::Test {
 protected:
  int64_t now = 1'700'000'000'000;
  RecordingMergeManager merge{now};
  LogCapture logs;
};

TEST(MergeClockPeriod, ThePeriodLessTheTimeSpentIsTheSleep) {
  struct Case {
    int32_t fps;
    double elapsedMs;
    int64_t wait;
  };
  const Case cases[] = {
      {30, 0.0, 33}, {7, 0.0, 142}, {60, 0.0, 16}, {30, 10.7, 22},
      {30, 33.0, 0}, {30, 40.0, -7},  // a merge longer than the period: the next follows at once
      {1000, 0.0, 1}, {5000, 0.0, 1}, // a very high rate still waits a millisecond
  };
  for (const Case& c : cases) {
    const std::optional<int32_t> period = MainChannelManager::periodMs(c.fps);
    ASSERT_TRUE(period) << c.fps;
    EXPECT_EQ(MainChannelManager::waitMs(*period, c.elapsedMs), c.wait) << c.fps << " fps, " << c.elapsedMs << " ms";
  }
  for (int32_t fps : {0, -1, INT32_MIN}) EXPECT_FALSE(MainChannelManager::periodMs(fps)) << fps;
}

TEST_F(MergeClockTest, TwoStartsMakeOneThreadThatSetsUpLayerZeroAtTheOutputSize) {
  merge.setVideoConfig(64, 32, 30);
  RecordingClock clock(merge);
  std::thread other([&clock] { clock.onStart(); });
  clock.onStart();
  other.join();
  clock.waitUntil([](RecordingClock& c) { return c.requests_ >= 2; });
  clock.onStart();
  clock.onStop();

  EXPECT_EQ(clock.outputSizes(), (std::vector<std::pair<int32_t, int32_t>>{{64, 32}}));
  EXPECT_FALSE(merge.isChannelHidden(kClockLayerKey));
  EXPECT_EQ(logs.eventsOf("MainChannelManager"), (std::vector<LogEvent>{kStart, kStop}));
}

TEST_F(MergeClockTest, StopOnAStoppedClockOnlyLogs) {
  RecordingClock clock(merge);
  clock.onStop();
  EXPECT_TRUE(clock.outputSizes().empty());
  EXPECT_TRUE(merge.isChannelHidden(kClockLayerKey));
  EXPECT_EQ(logs.eventsOf("MainChannelManager"), std::vector<LogEvent>{kStop});
}

TEST_F(MergeClockTest, StopWaitsForTheMergeRequestInProgress) {
  RecordingClock clock(merge);
  clock.holdRequests();
  clock.onStart();
  clock.waitUntil([](RecordingClock& c) { return c.inProgress_; });
  std::thread stopper([&clock] { clock.onStop(); });
  clock.releaseRequests();
  stopper.join();
  EXPECT_FALSE(clock.requestInProgress());
}

TEST_F(MergeClockTest, AnFpsWithoutPeriodSetsUpButAsksForNoMerge) {
  for (int32_t fps : {0, -30}) {
    merge.setVideoConfig(48, 16, fps);
    RecordingClock clock(merge);
    clock.onStart();
    clock.waitUntil([](RecordingClock& c) { return !c.outputSizes_.empty(); });
    clock.onStop();
    EXPECT_EQ(clock.outputSizes(), (std::vector<std::pair<int32_t, int32_t>>{{48, 16}})) << fps;
    EXPECT_EQ(clock.requests(), 0) << fps;
  }
}

// The process-wide manager restarts the process-wide clock (the effect worker is not running
// here, so its set-up and merge requests return at once).
TEST(MergeClockRestart, ANewOutputConfigurationStopsAndStartsTheClock) {
  LogCapture logs;
  FrameMergeManager& merge = FrameMergeManager::getInstance();
  merge.setVideoConfig(64, 32, 15);
  merge.setVideoConfig(32, 16, 60);
  MainChannelManager::getInstance().onStop();
  EXPECT_EQ(logs.eventsOf("MainChannelManager"), (std::vector<LogEvent>{kStop, kStart, kStop, kStart, kStop}));
  const OutputConfig config = merge.getOutputConfig();
  EXPECT_EQ(config.width, 32);
  EXPECT_EQ(config.height, 16);
  EXPECT_EQ(config.fps, 60);
  EXPECT_FALSE(merge.isChannelHidden(kClockLayerKey));
}

}  // namespace
