// The merge manager over a real effect worker on Mesa: source frames go up as textures, the
// live main layer drives the merge, and the composed NV12 frames are published.
#include "tests/plugins/media/merge/engine_merge_manager.h"

#include <realtime_standin/frame_sink.h>

#include <libyuv.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> solidFrame(int32_t w, int32_t h, std::array<uint8_t, 4> bytes) {
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), bytes.begin(), bytes.end());
  return pixels;
}

void input(FrameMergeManager& manager, std::vector<uint8_t>& pixels, ZGFlutterVideoFrameFormat format, int32_t key) {
  ZGFlutterVideoFrameParam param;
  param.format = format;
  param.width = 32;
  param.height = 64;
  param.strides[0] = 32 * 4;
  unsigned char* planes[1] = {pixels.data()};
  unsigned int lengths[1] = {static_cast<unsigned int>(pixels.size())};
  manager.inputFrame(planes, lengths, param, key, false);
}

int lumaAt(const realtime_standin::PublishedFrame& frame, int x, int y) {
  return frame.bytes[static_cast<size_t>(y) * frame.param.width + x];
}

TEST(MergeEndToEnd, TheMainLayerDrivesMergesThatIncludeEveryStoredLayer) {
  EffectHandle& engine = sharedEngine();
  ASSERT_TRUE(engine.isInitialized());
  EngineMergeManager manager(engine);
  realtime_standin::publishedFrames().clear();

  manager.setVideoConfig(64, 64, 30);
  manager.startEncode();

  manager.setChannelLayout(3, 0, 0, 32, 64, false, false, 0, 1, false);
  manager.setChannelLayout(2, 32, 0, 32, 64, false, false, 0, 2, false);

  // Layer 2 (RGBA, uploaded as I420) becomes the main layer and merges at once.
  auto blue = solidFrame(32, 64, {0, 0, 255, 255});
  input(manager, blue, ZGFlutterVideoFrameFormat_RGBA32, 2);
  EXPECT_EQ(manager.findMainChannel(), 2);
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 1u);
  auto frame = *realtime_standin::publishedFrames().lastFrame();
  EXPECT_NEAR(lumaAt(frame, 48, 32), 41, 4);
  EXPECT_NEAR(lumaAt(frame, 16, 32), 16, 4);

  // Layer 3 (BGRA bytes of red) is only stored; the next main frame merges both.
  auto red = solidFrame(32, 64, {0, 0, 255, 255});
  input(manager, red, ZGFlutterVideoFrameFormat_BGRA32, 3);
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 1u);
  input(manager, blue, ZGFlutterVideoFrameFormat_RGBA32, 2);
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 2u);
  frame = *realtime_standin::publishedFrames().lastFrame();
  EXPECT_EQ(frame.bytes.size(), 64u * 64u * 3u / 2u);
  EXPECT_NEAR(lumaAt(frame, 16, 32), 82, 4);
  EXPECT_NEAR(lumaAt(frame, 48, 32), 41, 4);

}

// The NV12 bytes libyuv makes of a solid picture, and the first byte that differs by more than 2.
std::string compareWithLibyuv(const std::vector<uint8_t>& nv12, int32_t w, int32_t h, std::array<uint8_t, 4> rgba) {
  const std::vector<uint8_t> picture = solidFrame(w, h, rgba);
  std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 3 / 2);
  libyuv::ABGRToNV12(picture.data(), w * 4, expected.data(), w, expected.data() + static_cast<size_t>(w) * h, w, w, h);
  if (nv12.size() != expected.size()) return "size " + std::to_string(nv12.size());
  for (size_t i = 0; i < nv12.size(); ++i) {
    if (std::abs(nv12[i] - expected[i]) > 2) {
      return "byte " + std::to_string(i) + ": " + std::to_string(nv12[i]) + " expected " + std::to_string(expected[i]);
    }
  }
  return {};
}

// What libyuv makes of a solid colour in NV12: Y, U, V.
std::array<int, 3> nv12Of(std::array<uint8_t, 4> rgba) {
  const std::vector<uint8_t> picture = solidFrame(2, 2, rgba);
  uint8_t nv12[6] = {};
  libyuv::ABGRToNV12(picture.data(), 2 * 4, nv12, 2, nv12 + 4, 2, 2, 2);
  return {nv12[0], nv12[4], nv12[5]};
}

// Two BGRA layers stored before one merge (layers that drive no merge: an image's, say) each show
// their own picture: a red and a green layer come out red and green, beside the main layer that
// drives the merge.
TEST(MergeEndToEnd, EveryBGRALayerOfAMergeShowsItsOwnPicture) {
  EffectHandle& engine = sharedEngine();
  ASSERT_TRUE(engine.isInitialized());
  EngineMergeManager manager(engine);
  realtime_standin::publishedFrames().clear();
  manager.setVideoConfig(96, 64, 30);
  manager.startEncode();
  manager.setChannelLayout(4, 0, 0, 32, 64, false, false, 0, 1, false);
  manager.setChannelLayout(5, 32, 0, 32, 64, false, false, 0, 2, false);
  manager.setChannelLayout(2, 64, 0, 32, 64, false, false, 0, 3, false);

  auto red = solidFrame(32, 64, {0, 0, 255, 255});  // B, G, R, A
  auto green = solidFrame(32, 64, {0, 255, 0, 255});
  auto blue = solidFrame(32, 64, {0, 0, 255, 255});  // R, G, B, A
  input(manager, red, ZGFlutterVideoFrameFormat_BGRA32, 4);
  input(manager, green, ZGFlutterVideoFrameFormat_BGRA32, 5);
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 0u);
  input(manager, blue, ZGFlutterVideoFrameFormat_RGBA32, 2);
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 1u);
  const auto frame = *realtime_standin::publishedFrames().lastFrame();
  ASSERT_EQ(frame.bytes.size(), 96u * 64u * 3u / 2u);
  struct Region {
    const char* what;
    int x;
    std::array<uint8_t, 4> rgba;
  };
  for (const Region& region : {Region{"red layer", 16, {255, 0, 0, 255}}, Region{"green layer", 48, {0, 255, 0, 255}},
                               Region{"blue layer", 80, {0, 0, 255, 255}}}) {
    SCOPED_TRACE(region.what);
    const std::array<int, 3> expected = nv12Of(region.rgba);
    const size_t chroma = 96u * 64u + 16u * 96u + static_cast<size_t>(region.x / 2) * 2;
    EXPECT_NEAR(lumaAt(frame, region.x, 32), expected[0], 2);
    EXPECT_NEAR(frame.bytes[chroma], expected[1], 2);
    EXPECT_NEAR(frame.bytes[chroma + 1], expected[2], 2);
  }
}

// The worker's GL objects end with its context: after a stop and a new start the merge builds
// its passes anew and composes the new frames.
TEST(MergeEndToEnd, MergesAgainAfterTheEffectWorkerRestarts) {
  EffectHandle engine;
  engine.start(EFFECT_SAMPLE_MODELS);
  ASSERT_TRUE(engine.isInitialized());
  EngineMergeManager manager(engine);
  realtime_standin::publishedFrames().clear();
  manager.setVideoConfig(64, 64, 30);
  manager.startEncode();
  // Mirrored and turned, so that the merge keeps passes of its own for the layer.
  manager.setChannelLayout(3, 0, 0, 64, 64, true, false, 180, 1, false);

  const auto inputSolid = [&](std::array<uint8_t, 4> rgba) {
    std::vector<uint8_t> pixels = solidFrame(64, 64, rgba);
    ZGFlutterVideoFrameParam param;
    param.format = ZGFlutterVideoFrameFormat_RGBA32;
    param.width = 64;
    param.height = 64;
    param.strides[0] = 64 * 4;
    unsigned char* planes[1] = {pixels.data()};
    unsigned int lengths[1] = {static_cast<unsigned int>(pixels.size())};
    manager.inputFrame(planes, lengths, param, 3, false);
  };

  inputSolid({255, 0, 0, 255});
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 1u);
  EXPECT_EQ(compareWithLibyuv(realtime_standin::publishedFrames().lastFrame()->bytes, 64, 64, {255, 0, 0, 255}), "");

  engine.stop();
  // The layer's texture went with the context: no main layer until a new frame comes.
  EXPECT_EQ(manager.findMainChannel(), -1);
  engine.start(EFFECT_SAMPLE_MODELS);
  ASSERT_TRUE(engine.isInitialized());

  for (const auto& colour : {std::array<uint8_t, 4>{0, 0, 255, 255}, std::array<uint8_t, 4>{40, 200, 90, 255}}) {
    inputSolid(colour);
    EXPECT_EQ(compareWithLibyuv(realtime_standin::publishedFrames().lastFrame()->bytes, 64, 64, colour), "");
  }
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 3u);
  engine.stop();
}

}  // namespace
