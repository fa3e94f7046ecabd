// The whole preview road on real pixels: layer frames go up on a real effect worker, are merged
// to NV12, passed on by the preview worker to a texture renderer of a headless engine, and the
// engine's raster thread takes the texture's RGBA pixels.
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "tests/plugins/media/merge/engine_merge_manager.h"
#include "tests/plugins/media/texture/texture_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kSide = 64;

// The merge manager with its preview worker: init() makes it (and registers the manager with
// the holder's engine, which never starts); the frames then come from the shared engine.
class PreviewingMergeManager : public EngineMergeManager {
 public:
  explicit PreviewingMergeManager(EffectHandle& engine) : EngineMergeManager(engine) {
    init();
    engine_.setRenderCallback(this);
  }
};

using Rgb = std::array<int, 3>;

// A full-size frame of one colour, its bytes in the order of the format.
void input(FrameMergeManager& manager, Rgb colour, ZGFlutterVideoFrameFormat format, int32_t key) {
  const std::array<uint8_t, 4> bytes =
      format == ZGFlutterVideoFrameFormat_BGRA32
          ? std::array<uint8_t, 4>{uint8_t(colour[2]), uint8_t(colour[1]), uint8_t(colour[0]), 255}
          : std::array<uint8_t, 4>{uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255};
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < kSide * kSide; ++i) pixels.insert(pixels.end(), bytes.begin(), bytes.end());
  ZGFlutterVideoFrameParam param;
  param.format = format;
  param.width = kSide;
  param.height = kSide;
  param.strides[0] = kSide * 4;
  unsigned char* planes[1] = {pixels.data()};
  unsigned int lengths[1] = {static_cast<unsigned int>(pixels.size())};
  manager.inputFrame(planes, lengths, param, key, false);
}

// The largest distance of any pixel's channel from the colour; alpha must be opaque.
int worstDistance(const flutter_standin::TextureFrame& frame, Rgb colour) {
  int worst = 0;
  for (size_t i = 0; i + 3 < frame.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(frame.rgba[i + c] - colour[c]));
    worst = std::max(worst, 255 - frame.rgba[i + 3]);
  }
  return worst;
}

class PreviewRoad : public TextureTest {
 protected:
  ~PreviewRoad() override { controller->reset(); }

  // Waits for the raster thread's next copy of the preview texture after the given one.
  flutter_standin::TextureFrame nextFrame(uint64_t after) {
    EXPECT_TRUE(driver.waitForFrame(textureId, after));
    auto frame = driver.latestFrame(textureId);
    return frame ? *frame : flutter_standin::TextureFrame{};
  }

  std::shared_ptr<TovaniTextureRendererController> controller =
      TovaniTextureRendererController::getInstance();
  int64_t textureId = controller->createTextureRenderer(&textures, kSide, kSide);
};

// Within a few steps of the BT.601 round trips (RGB to I420 or to NV12 and back).
constexpr int kTolerance = 4;
constexpr Rgb kPlayerColour{200, 60, 40};
constexpr Rgb kThirdColour{40, 110, 190};

TEST_F(PreviewRoad, ComposedLayersReachTheTextureWithTheLargestZOrderOnTop) {
  ASSERT_GT(textureId, 0);
  EffectHandle& engine = sharedEngine();
  ASSERT_TRUE(engine.isInitialized());
  PreviewingMergeManager manager(engine);
  manager.setVideoConfig(kSide, kSide, 30);
  manager.setTextureId(kClockLayerKey, textureId);
  manager.setChannelLayout(kThirdLayerKey, 0, 0, kSide, kSide, false, false, 0, 1, false);
  manager.setChannelLayout(kPlayerLayerKey, 0, 0, kSide, kSide, false, false, 0, 2, false);

  // Layer 3 alone is the main layer: its frame is merged, previewed and copied.
  input(manager, kThirdColour, ZGFlutterVideoFrameFormat_BGRA32, kThirdLayerKey);
  auto frame = nextFrame(0);
  ASSERT_EQ(frame.width, size_t(kSide));
  ASSERT_EQ(frame.height, size_t(kSide));
  EXPECT_LE(worstDistance(frame, kThirdColour), kTolerance);

  // Layer 2 takes over as main layer; each pass draws the larger zOrder over the other.
  struct Case {
    int32_t playerZ;
    int32_t thirdZ;
    Rgb top;
  };
  for (const Case& c : {Case{2, 1, kPlayerColour}, Case{1, 2, kThirdColour}}) {
    SCOPED_TRACE(c.playerZ);
    manager.setChannelLayout(kPlayerLayerKey, 0, 0, kSide, kSide, false, false, 0, c.playerZ, false);
    manager.setChannelLayout(kThirdLayerKey, 0, 0, kSide, kSide, false, false, 0, c.thirdZ, false);
    input(manager, kPlayerColour, ZGFlutterVideoFrameFormat_RGBA32, kPlayerLayerKey);
    frame = nextFrame(frame.counter);
    EXPECT_LE(worstDistance(frame, c.top), kTolerance);
  }
}

}  // namespace
