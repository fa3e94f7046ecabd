// Switching encoding off while a merge publishes: once stopEncode has returned, the frame being
// handed over has reached the real-time plugin whole, and a merge that began while encoding
// publishes nothing more (so the stream's recording holds every frame the plugin took).
#include "recording_merge_manager.h"

#include <realtime_standin/frame_sink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(PublishStopTest, NothingIsPublishedOnceStopEncodeReturns) {
  int64_t now = 1'700'000'000'000;
  RecordingMergeManager manager{now};
  manager.setVideoConfig(4, 2, 30);
  auto& published = realtime_standin::publishedFrames();
  published.clear();
  const std::vector<uint8_t> nv12 = {16, 40, 80, 120, 160, 200, 235, 30, 128, 100, 150, 60};
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.strides[0] = param.strides[1] = 4;
  param.width = 4;
  param.height = 2;

  // The first frame's hand-over is held inside the plugin until the test lets it go.
  std::promise<void> inside, letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<bool> first{true}, delivered{false};
  published.setListener([&](const realtime_standin::PublishedFrame&) {
    if (!first.exchange(false)) return;
    inside.set_value();
    released.wait();
    delivered = true;
  });
  manager.startEncode();
  std::thread merge([&] { manager.sendFrame(nv12.data(), static_cast<uint32_t>(nv12.size()), param); });
  inside.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { manager.stopEncode(); });
  letGo.set_value();
  stopped.get();
  // stopEncode waited for the frame being handed over.
  EXPECT_TRUE(delivered);
  merge.join();

  // A merge that read "encoding" before the stop and sends after it publishes nothing.
  manager.sendFrame(nv12.data(), static_cast<uint32_t>(nv12.size()), param);
  EXPECT_EQ(published.count(), 1u);
  published.setListener(nullptr);

  // Encoding again publishes again.
  manager.startEncode();
  manager.sendFrame(nv12.data(), static_cast<uint32_t>(nv12.size()), param);
  EXPECT_EQ(published.count(), 2u);
  manager.stopEncode();
}

}  // namespace
