// Frame sources get their turn at the effect worker between two merges, also when every merge
// takes longer than the clock's period (which keeps its rule: no sleep after such a merge).
#include "plugins/effect/effect_handle.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MainChannelManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Waits for a state another thread reaches; the deadline only ends a test that is broken.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The merge manager with its real path to the effect worker (which does not run here, so an
// upload returns as soon as it has the holder mutex).
class PlainMergeManager : public FrameMergeManager {};

// A clock whose merges hold the holder mutex, as real ones do, until the test ends them.
class SlowMergeClock : public MainChannelManager {
 public:
  SlowMergeClock(FrameMergeManager& merge, const int& sourceTurns) : MainChannelManager(merge), turns_(sourceTurns) {}
  ~SlowMergeClock() override {
    openAll();
    onStop();
  }

  // From now on merges end at once.
  void openAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

  // Waits until merge n (counting from 1) runs; the source turns counted when it began.
  int waitForMerge(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turnsAtStart_.size() >= n; });
    return turnsAtStart_[n - 1];
  }
  void finishMerge() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    changed_.notify_all();
  }

 protected:
  void setOutputSize(int32_t, int32_t) override {}
  void requestRender() override {
    std::lock_guard<std::recursive_mutex> engine(EffectHandleHolder::getInstance().mutex());
    std::unique_lock<std::mutex> lock(mutex_);
    turnsAtStart_.push_back(turns_);  // read under the holder mutex, where the source counts
    changed_.notify_all();
    const size_t mine = turnsAtStart_.size();
    changed_.wait(lock, [&] { return finished_ >= mine || open_; });
  }

 private:
  const int& turns_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> turnsAtStart_;
  size_t finished_ = 0;
  bool open_ = false;
};

TEST(MergeFairness, AWaitingSourceGoesBetweenTwoSlowMerges) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  PlainMergeManager merge;
  merge.setVideoConfig(64, 64, 1000);  // a 1 ms period: every merge here overruns it
  int turns = 0;                        // counted under the holder mutex
  std::atomic<bool> stop{false};
  SlowMergeClock clock(merge, turns);
  clock.onStart();

  std::thread source([&] {
    while (!stop) {
      EffectHandleHolder::SourceLock lock(holder);
      ++turns;
    }
  });
  for (size_t merge_index = 1; merge_index <= 20; ++merge_index) {
    SCOPED_TRACE(merge_index);
    const int before = clock.waitForMerge(merge_index);
    ASSERT_TRUE(eventually([&] { return holder.waitingSources() > 0; }));
    clock.finishMerge();
    // The source, waiting while merge i ran, had the worker before merge i + 1 began.
    EXPECT_GT(clock.waitForMerge(merge_index + 1), before);
  }
  stop = true;
  clock.openAll();
  source.join();
}

// Uploads of frames wait for the worker as sources.
TEST(MergeFairness, FrameInputWaitsAsASource) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  PlainMergeManager merge;
  merge.setChannelLayout(5, 0, 0, 8, 8, false, false, 0, 0, false);
  std::vector<uint8_t> pixels(8 * 8 * 4, 0x80);
  std::thread input;
  {
    std::lock_guard<std::recursive_mutex> engine(holder.mutex());
    input = std::thread([&] {
      ZGFlutterVideoFrameParam param;
      param.format = ZGFlutterVideoFrameFormat_RGBA32;
      param.width = 8;
      param.height = 8;
      param.strides[0] = 32;
      unsigned char* planes[1] = {pixels.data()};
      unsigned int lengths[1] = {static_cast<unsigned int>(pixels.size())};
      merge.inputFrame(planes, lengths, param, 5, false);
    });
    EXPECT_TRUE(eventually([&] { return holder.waitingSources() == 1; }));
  }
  input.join();
  EXPECT_EQ(holder.waitingSources(), 0u);
}

// A stopping clock does not wait for a source that cannot get the mutex.
TEST(MergeFairness, AYieldEndsWhenItsCallerGivesUp) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  std::atomic<bool> giveUp{false};
  std::thread source;
  {
    std::lock_guard<std::recursive_mutex> engine(holder.mutex());
    source = std::thread([&] { EffectHandleHolder::SourceLock lock(holder); });
    ASSERT_TRUE(eventually([&] { return holder.waitingSources() == 1; }));
    std::thread yielder([&] { holder.yieldToWaitingSources([&] { return giveUp.load(); }); });
    giveUp = true;
    holder.wakeYields();
    yielder.join();
  }
  source.join();
}

}  // namespace
