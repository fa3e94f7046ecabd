// Frames from outside whose description does not fit their planes: each is dropped before any of
// its bytes is read, on every road a frame of the real-time plugin takes. Each plane below is
// exactly as long as its stated length, so a read beyond it fails under the address sanitizer.
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/CustomVideoRender.h"
#include "plugins/media/VideoFrameCheck.h"
#include "tests/plugins/media/merge/recording_merge_manager.h"
#include "tests/plugins/media/realtime_test_support.h"

#include <realtime_standin/driver.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using realtime_standin::VideoFrame;

// A frame as the plugin may hand it: planes of the given lengths, a description that may lie.
struct FrameCase {
  std::string name;
  ZGFlutterVideoFrameParam param;
  std::vector<unsigned int> lengths;  // one plane of that many bytes each; ~0u: a null plane
};

ZGFlutterVideoFrameParam describe(int32_t format, int32_t width, int32_t height, std::array<int32_t, 3> strides) {
  ZGFlutterVideoFrameParam param;
  param.format = static_cast<ZGFlutterVideoFrameFormat>(format);
  param.width = width;
  param.height = height;
  for (size_t i = 0; i < strides.size(); ++i) param.strides[i] = strides[i];
  return param;
}

constexpr int32_t kRgba = ZGFlutterVideoFrameFormat_RGBA32;
constexpr int32_t kI420 = ZGFlutterVideoFrameFormat_I420;
constexpr int32_t kNv12 = ZGFlutterVideoFrameFormat_NV12;
constexpr unsigned kNull = ~0u;

const std::vector<FrameCase>& badFrames() {
  static const std::vector<FrameCase> cases = {
      {"rgba one byte short", describe(kRgba, 64, 48, {256, 0, 0}), {256 * 48 - 1}},
      {"rgba stride below a row", describe(kRgba, 64, 48, {255, 0, 0}), {255 * 48}},
      {"rgba padded rows, last row short", describe(kRgba, 64, 48, {300, 0, 0}), {300 * 47 + 255}},
      {"rgba stride zero", describe(kRgba, 64, 48, {0, 0, 0}), {256 * 48}},
      {"rgba stride negative", describe(kRgba, 64, 48, {-256, 0, 0}), {256 * 48}},
      {"rgba null plane", describe(kRgba, 64, 48, {256, 0, 0}), {kNull}},
      {"width zero", describe(kRgba, 0, 48, {256, 0, 0}), {256 * 48}},
      {"height negative", describe(kRgba, 64, -48, {256, 0, 0}), {256 * 48}},
      {"width negative", describe(kRgba, -64, 48, {256, 0, 0}), {256 * 48}},
      {"size beyond 32 bits", describe(kRgba, 70000, 70000, {280000, 0, 0}), {4096}},
      {"format unknown (0)", describe(0, 64, 48, {256, 0, 0}), {256 * 48}},
      {"format unknown (3)", describe(3, 64, 48, {256, 0, 0}), {256 * 48}},
      {"format unknown (99)", describe(99, 64, 48, {256, 0, 0}), {256 * 48}},
      {"format negative", describe(-1, 64, 48, {256, 0, 0}), {256 * 48}},
      {"i420 chroma short", describe(kI420, 64, 48, {64, 32, 32}), {64 * 48, 32 * 24, 32 * 24 - 1}},
      {"i420 odd size, chroma rounded down", describe(kI420, 63, 47, {63, 31, 31}), {63 * 47, 31 * 23, 31 * 23}},
      {"i420 missing plane", describe(kI420, 64, 48, {64, 32, 32}), {64 * 48, 32 * 24}},
      {"nv12 chroma short", describe(kNv12, 64, 48, {64, 64, 0}), {64 * 48, 64 * 23}},
  };
  return cases;
}

// The planes of a case, each exactly its length; the arrays always have four entries.
struct Planes {
  explicit Planes(const FrameCase& c) {
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      if (c.lengths[i] == kNull) {
        lengths[i] = 256 * 48;
        continue;
      }
      bytes[i] = std::make_unique<unsigned char[]>(c.lengths[i]);
      pointers[i] = bytes[i].get();
      lengths[i] = c.lengths[i];
    }
  }
  std::array<std::unique_ptr<unsigned char[]>, 4> bytes;
  std::array<unsigned char*, 4> pointers{};
  std::array<unsigned int, 4> lengths{};
};

TEST(FrameCheck, ADescriptionThatDoesNotFitItsPlanesIsRefused) {
  for (const FrameCase& c : badFrames()) {
    SCOPED_TRACE(c.name);
    Planes planes(c);
    EXPECT_FALSE(isFrameReadable(planes.pointers.data(), planes.lengths.data(), c.param));
    if (c.param.format == kRgba || c.param.format <= 0 || c.param.format == 3 || c.param.format == 99) {
      EXPECT_FALSE(isPackedFrameReadable(planes.pointers.data(), planes.lengths.data(), c.param));
    }
  }
  EXPECT_FALSE(isFrameReadable(nullptr, nullptr, describe(kRgba, 64, 48, {256, 0, 0})));
}

TEST(FrameCheck, FramesThatFitTheirPlanesPass) {
  const std::vector<FrameCase> good = {
      {"rgba tight", describe(kRgba, 64, 48, {256, 0, 0}), {256 * 48}},
      {"bgra padded, last row unpadded", describe(ZGFlutterVideoFrameFormat_BGRA32, 64, 48, {300, 0, 0}),
       {300 * 47 + 256}},
      {"i420 odd size", describe(kI420, 63, 47, {63, 32, 32}), {63 * 47, 32 * 24, 32 * 24}},
      {"nv12 odd size", describe(kNv12, 63, 47, {64, 64, 0}), {64 * 47, 64 * 24}},
      {"1080p rgba", describe(kRgba, 1920, 1080, {7680, 0, 0}), {7680 * 1080}},
  };
  for (const FrameCase& c : good) {
    SCOPED_TRACE(c.name);
    Planes planes(c);
    EXPECT_TRUE(isFrameReadable(planes.pointers.data(), planes.lengths.data(), c.param));
  }
  // A camera or alpha-video frame is taken as four-byte pixels whatever known code it has.
  const FrameCase i420AsRgba{"", describe(kI420, 16, 16, {64, 0, 0}), {64 * 16}};
  Planes planes(i420AsRgba);
  EXPECT_TRUE(isPackedFrameReadable(planes.pointers.data(), planes.lengths.data(), i420AsRgba.param));
}

class BadFrameRoads : public ::testing::Test {
 protected:
  BadFrameRoads() {
    for (int32_t key : {1, 2, 3}) merge.setChannelLayout(key, 0, 0, 64, 48, false, false, 0, 0, false);
    player.setPlayerIndex(1);
    player.setTextureId(5);
    player.restart();
  }
  // Hands the case's planes to the handler as the plugin would, on the test's thread.
  void deliver(const FrameCase& c, const std::function<void(unsigned char**, unsigned int*)>& call) {
    Planes planes(c);
    call(planes.pointers.data(), planes.lengths.data());
  }

  int64_t now = 0;
  RecordingMergeManager merge{now};
  FakeEngine engine;
  std::recursive_mutex engineMutex;
  ReadingPlayer player;
  RenderRecorder rendered;
};

TEST_F(BadFrameRoads, EveryRoadDropsThemUnread) {
  auto render = std::make_shared<CustomVideoRender>(CameraRoute{merge, engine, engineMutex});
  auto media = std::make_shared<CustomMediaPlayer>(
      PlayerRoute{merge, player, [this](int64_t id, const uint8_t* bytes, int32_t length,
                                        ZGFlutterVideoFrameParam param) { rendered(id, bytes, length, param); }});
  for (const FrameCase& c : badFrames()) {
    SCOPED_TRACE(c.name);
    deliver(c, [&](unsigned char** p, unsigned int* l) {
      render->handleLocalFrame(p, l, c.param, 0, ZGFlutterPublishChannel_Fourth);
    });
    deliver(c, [&](unsigned char** p, unsigned int* l) {
      render->handleLocalFrame(p, l, c.param, 0, ZGFlutterPublishChannel_Aux);
    });
    deliver(c, [&](unsigned char** p, unsigned int* l) { media->handlePlayerFrame(0, p, l, c.param); });
    deliver(c, [&](unsigned char** p, unsigned int* l) { media->handlePlayerFrame(1, p, l, c.param); });
  }
  EXPECT_TRUE(merge.posted.empty());
  EXPECT_EQ(player.requests(), 0);
  EXPECT_TRUE(rendered.frames().empty());

  // A good camera frame after them is the only one the beauty worker ever posts.
  VideoFrame good = solidFrame(64, 48, 30, 60, 90);
  render->handleLocalFrame(nullptr, nullptr, good.param, 0, ZGFlutterPublishChannel_Aux);
  std::array<unsigned char*, 4> planes{good.planes[0].data()};
  std::array<unsigned int, 4> lengths{static_cast<unsigned int>(good.planes[0].size())};
  render->handleLocalFrame(planes.data(), lengths.data(), good.param, 0, ZGFlutterPublishChannel_Aux);
  engine.waitForPosts(1);
  for (const EnginePost& post : engine.posts()) {
    EXPECT_EQ(post.width, 64);
    EXPECT_EQ(post.height, 48);
  }
}

}  // namespace
