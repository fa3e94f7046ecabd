// The preview worker and the preview step: each composed frame reaches the preview texture once,
// only with a texture bound and data, and the worker starts once, with the first accepted layer
// texture, and never outlives its owner.
#include "recording_merge_manager.h"

#include "log_capture.h"
#include "plugins/media/merge/Preview.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The log lines the worker writes on the Preview channel when it starts and when it stops.
const LogEvent kStart{"logI", "Preview", " >> onStart"};
const LogEvent kStop{"logI", "Preview", " >> onStop"};

// Keeps the data pointer rather than a copy, so tests can check which composed buffer was passed
// on.
struct PreviewedFrame {
  int64_t textureId;
  const uint8_t* data;
  uint32_t length;
};

// Records what reaches the preview texture.
class PreviewMergeManager : public RecordingMergeManager {
 public:
  using RecordingMergeManager::RecordingMergeManager;
  // Stops the worker while mutex_ and previewed_ still exist, because a running step may call
  // renderPreviewFrame, which uses them.
  ~PreviewMergeManager() override { stopPreview(); }

  std::vector<PreviewedFrame> previewed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return previewed_;
  }
  // The predicate guards against spurious wake-ups and returns at once if enough frames were
  // already recorded.
  void waitForPreviewed(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return previewed_.size() >= count; });
  }

 protected:
  void renderPreviewFrame(int64_t textureId, const uint8_t* data, uint32_t length,
                          ZGFlutterVideoFrameParam) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previewed_.push_back({textureId, data, length});
    }
    // Notifying after the lock is released lets a woken waiter take the mutex without blocking
    // again.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PreviewedFrame> previewed_;
};

// A 4 by 2 NV12 frame needs 8 luma and 4 chroma bytes, the 12 that composedFrame allocates.
ZGFlutterVideoFrameParam nv12Param() {
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.width = 4;
  param.height = 2;
  return param;
}

// The trailing parentheses value-initialise the 12 bytes to zero.
std::shared_ptr<uint8_t[]> composedFrame() { return std::shared_ptr<uint8_t[]>(new uint8_t[12]()); }

class PreviewTest : public ::testing::Test {
 protected:
  int64_t now = 1'700'000'000'000;
  PreviewMergeManager manager{now};
};

// The second setPreviewFrame replaces the first before any step runs. Only the first of the three
// steps renders, because the later ones find the frame already shown.
TEST_F(PreviewTest, AComposedFrameReachesThePreviewOnceHoweverManyStepsFollow) {
  manager.setTextureId(0, 7);
  const auto replaced = composedFrame();
  const auto kept = composedFrame();
  manager.setPreviewFrame(replaced, 12, nv12Param());
  manager.setPreviewFrame(kept, 12, nv12Param());
  for (int step = 0; step < 3; ++step) manager.pushPreviewFrame();

  const std::vector<PreviewedFrame> previewed = manager.previewed();
  ASSERT_EQ(previewed.size(), 1u);
  EXPECT_EQ(previewed[0].textureId, 7);
  EXPECT_EQ(previewed[0].data, kept.get());  // passed by reference, never the replaced one
  EXPECT_EQ(previewed[0].length, 12u);
}

// The first push has no frame to pass. The pushes with ids 0 and -3 pass nothing but still mark
// the frame shown, so binding id 7 again renders nothing.
TEST_F(PreviewTest, AFrameWithoutTextureOrDataIsNotPassedAndCountsAsShown) {
  manager.setTextureId(0, 7);
  manager.pushPreviewFrame();  // no composed frame yet
  manager.setPreviewFrame(composedFrame(), 12, nv12Param());
  for (int64_t unbound : {0, -3}) {
    manager.setTextureId(0, unbound);
    manager.pushPreviewFrame();
  }
  manager.setTextureId(0, 7);
  manager.pushPreviewFrame();
  EXPECT_TRUE(manager.previewed().empty());
}

TEST_F(PreviewTest, TheFirstAcceptedTextureStartsTheWorkerOnce) {
  LogCapture logs;
  manager.init();
  manager.setTextureId(0, 7);
  manager.setPreviewFrame(composedFrame(), 12, nv12Param());

  // Key 5 has no layout yet, so the texture is ignored and the worker does not start.
  manager.storeChannelTexture(5, 9, true);  // hidden layer: ignored, nothing starts
  EXPECT_TRUE(logs.eventsOf("Preview").empty());

  manager.setChannelLayout(5, 0, 0, 4, 2, false, false, 0, 0, false);
  // Two threads store textures for the now visible layer at the same moment, and only one start
  // line may appear.
  std::thread other([this] { manager.storeChannelTexture(5, 10, true); });
  manager.storeChannelTexture(5, 11, true);
  other.join();
  // Waiting for a rendered frame makes sure the worker has run a step before the log is read.
  manager.waitForPreviewed(1);
  EXPECT_EQ(logs.eventsOf("Preview"), std::vector<LogEvent>{kStart});
}

TEST(PreviewWorker, StepsRunFromTheFirstStartUntilTheStop) {
  LogCapture logs;
  std::mutex mutex;
  std::condition_variable stepped;
  int steps = 0;
  Preview preview([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++steps;
    }
    stepped.notify_all();
  });
  // The second onStart must neither start another worker nor log again.
  preview.onStart();
  preview.onStart();
  {
    std::unique_lock<std::mutex> lock(mutex);
    stepped.wait(lock, [&] { return steps >= 2; });
  }
  preview.onStop();
  // Read after onStop returned, so any later step would raise the count.
  int stepsAtStop = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stepsAtStop = steps;
  }
  preview.onStop();  // a stopped worker only logs
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(steps, stepsAtStop);
  }
  EXPECT_EQ(logs.eventsOf("Preview"), (std::vector<LogEvent>{kStart, kStop, kStop}));
}

}  // namespace
