// The camera road on real pixels: an RGBA camera frame from the real-time stand-in's render
// thread goes through the camera beauty worker, the effect worker (upload, I420 to RGBA, beauty)
// and the merge, and comes out as the published NV12 frame.
#include "plugins/media/CustomVideoRender.h"
#include "tests/plugins/media/merge/engine_merge_manager.h"
#include "tests/plugins/media/realtime_test_support.h"

#include <libyuv.h>
#include <realtime_standin/driver.h>
#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using realtime_standin::VideoFrame;
using Rgb = std::array<double, 3>;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

// Four quadrants of mid tones, so that their order on the output shows.
const std::array<Rgb, 4> kQuadrants = {Rgb{200, 90, 70}, Rgb{80, 180, 110}, Rgb{100, 120, 210}, Rgb{170, 170, 170}};

size_t quadrantOf(int32_t x, int32_t y) { return (y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1); }

VideoFrame cameraFrame(const std::array<Rgb, 4>& colours) {
  VideoFrame frame = realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_RGBA32, kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &frame.planes[0][(static_cast<size_t>(y) * kWidth + x) * 4];
      const Rgb& c = colours[quadrantOf(x, y)];
      for (size_t i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(c[i]));
      p[3] = 255;
    }
  }
  return frame;
}

// The whitening curve at full strength, worked by hand: c' = log(4c + 1) / log(5) on [0, 1].
Rgb whitened(const Rgb& c) {
  Rgb out{};
  for (size_t i = 0; i < 3; ++i) out[i] = 255.0 * std::log(4.0 * c[i] / 255.0 + 1.0) / std::log(5.0);
  return out;
}

// The largest distance of the published NV12 from libyuv's NV12 of the expected picture,
// away from the quadrant borders (where chroma of two quadrants mixes).
int worstDistance(const realtime_standin::PublishedFrame& published, const VideoFrame& expected) {
  std::vector<uint8_t> nv12(size_t(kWidth) * kHeight * 3 / 2);
  libyuv::ABGRToNV12(expected.planes[0].data(), kWidth * 4, nv12.data(), kWidth, nv12.data() + size_t(kWidth) * kHeight,
                     kWidth, kWidth, kHeight);
  const int32_t stride = published.param.strides[0];
  const uint8_t* uv = published.bytes.data() + size_t(stride) * kHeight;
  int worst = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (std::abs(x - kWidth / 2) < 8 || std::abs(y - kHeight / 2) < 8) continue;
      const int got = published.bytes[size_t(y) * stride + x];
      worst = std::max(worst, std::abs(got - nv12[size_t(y) * kWidth + x]));
      if (x % 2 == 0 && y % 2 == 0) {
        const size_t at = size_t(y / 2) * kWidth + x;
        for (size_t c = 0; c < 2; ++c) {
          const int gotChroma = uv[size_t(y / 2) * published.param.strides[1] + x + c];
          worst = std::max(worst, std::abs(gotChroma - nv12[size_t(kWidth) * kHeight + at + c]));
        }
      }
    }
  }
  return worst;
}

class CameraRoad : public ::testing::Test {
 protected:
  CameraRoad() {
    manager.setVideoConfig(kWidth, kHeight, 30);
    manager.setChannelLayout(kCameraLayerKey, 0, 0, kWidth, kHeight, false, false, 0, 1, false);
    manager.startEncode();
    ZegoCustomVideoRenderManager::getInstance()->setCustomVideoRenderHandler(
        std::make_shared<CustomVideoRender>(CameraRoute{manager, engine, engineMutex}));
    realtime_standin::publishedFrames().clear();
  }
  ~CameraRoad() override {
    realtime_standin::reset();
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    engine.setComposerNodes({}, {});
  }

  // Delivers the frame as a camera frame and returns the next published frame.
  realtime_standin::PublishedFrame publish(VideoFrame& frame) {
    realtime_standin::publishedFrames().clear();
    EXPECT_TRUE(driver.deliverLocalFrame(frame, 0, ZGFlutterPublishChannel_Aux));
    EXPECT_TRUE(realtime_standin::publishedFrames().waitForCount(1, std::chrono::seconds(20)));
    auto published = realtime_standin::publishedFrames().lastFrame();
    return published ? *published : realtime_standin::PublishedFrame{};
  }

  EffectHandle& engine = sharedEngine();
  EngineMergeManager manager{engine};
  std::recursive_mutex engineMutex;
  realtime_standin::Driver driver;
};

TEST_F(CameraRoad, ACameraFrameIsPublishedAsNv12AndBeautifiedWhereNodesAreSet) {
  ASSERT_TRUE(engine.isInitialized());
  VideoFrame frame = cameraFrame(kQuadrants);
  realtime_standin::PublishedFrame published = publish(frame);
  ASSERT_EQ(published.param.format, ZGFlutterVideoFrameFormat_NV12);
  ASSERT_EQ(published.param.width, kWidth);
  ASSERT_EQ(published.param.height, kHeight);
  ASSERT_EQ(published.channel, ZGFlutterPublishChannel_Main);
  // Within a few steps of three BT.601 round trips (RGBA to I420, I420 to RGBA, RGBA to NV12).
  EXPECT_LE(worstDistance(published, frame), 4);

  const std::string whiten = std::string(EFFECT_SAMPLE_MODELS) + "/nodes/whiten";
  {
    std::lock_guard<std::recursive_mutex> lock(engineMutex);
    engine.setComposerNodes({whiten}, {});
    engine.updateComposerNode(whiten, "whiten", 1.0f);
  }
  std::array<Rgb, 4> lifted{};
  for (size_t i = 0; i < 4; ++i) lifted[i] = whitened(kQuadrants[i]);
  const VideoFrame expected = cameraFrame(lifted);
  published = publish(frame);
  EXPECT_LE(worstDistance(published, expected), 6);
  EXPECT_GT(worstDistance(published, frame), 20);  // visibly brighter than the camera's frame
}

}  // namespace
