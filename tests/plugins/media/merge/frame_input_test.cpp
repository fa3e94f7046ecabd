// Layer records and the input side of the merge manager: which frames go up to the effect
// worker and in what form, which textures are kept, and when a merge is due.
#include "recording_merge_manager.h"

#include <realtime_standin/frame_sink.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

ZGFlutterVideoFrameParam frameParam(ZGFlutterVideoFrameFormat format, int32_t width, int32_t height) {
  ZGFlutterVideoFrameParam param;
  param.format = format;
  param.strides[0] = width * 4;
  param.width = width;
  param.height = height;
  return param;
}

class FrameInputTest : public ::testing::Test {
 protected:
  void show(int32_t key) { manager.setChannelLayout(key, 0, 0, 16, 16, false, false, 0, 0, false); }
  void input(std::vector<uint8_t>& pixels, ZGFlutterVideoFrameParam param, int32_t key, bool isStatic = false,
             unsigned int* lengths = nullptr) {
    unsigned char* planes[1] = {pixels.data()};
    manager.inputFrame(planes, lengths, param, key, isStatic);
  }

  int64_t now = 1'700'000'000'000;
  RecordingMergeManager manager{now};
};

TEST_F(FrameInputTest, FramesOfHiddenOrUnknownLayersAreDropped) {
  std::vector<uint8_t> pixels(8 * 8 * 4, 7);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 8, 8), 42);
  EXPECT_TRUE(manager.posted.empty());
  EXPECT_TRUE(manager.isChannelHidden(42));  // the key is now known, hidden

  show(42);
  manager.hideChannel(42);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 8, 8), 42);
  EXPECT_TRUE(manager.posted.empty());

  show(42);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 8, 8), 42, true);
  ASSERT_EQ(manager.posted.size(), 1u);
  EXPECT_EQ(manager.posted[0].key, 42);
  EXPECT_TRUE(manager.posted[0].isStatic);
}

TEST_F(FrameInputTest, FormatsChooseTheUploadOrDropTheFrame) {
  struct Case {
    ZGFlutterVideoFrameFormat format;
    int32_t key;
    int32_t expected;  // 0: dropped
  };
  const Case cases[] = {
      {ZGFlutterVideoFrameFormat_RGBA32, 3, BEF::RGBA}, {ZGFlutterVideoFrameFormat_RGBA32, 7, BEF::RGBA},
      {ZGFlutterVideoFrameFormat_BGRA32, 2, BEF::BGRA}, {ZGFlutterVideoFrameFormat_BGRA32, 1, BEF::BGRA},
      {ZGFlutterVideoFrameFormat_I420, 3, 0},           {ZGFlutterVideoFrameFormat_NV12, 3, 0},
      {ZGFlutterVideoFrameFormat_ARGB32, 3, 0},         {ZGFlutterVideoFrameFormat_ABGR32, 3, 0},
      {ZGFlutterVideoFrameFormat_Unknown, 3, 0},
  };
  std::vector<uint8_t> pixels(641 * 361 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " key " << c.key);
    show(c.key);
    manager.posted.clear();
    input(pixels, frameParam(c.format, 641, 361), c.key);
    if (c.expected == 0) {
      EXPECT_TRUE(manager.posted.empty());
      continue;
    }
    ASSERT_EQ(manager.posted.size(), 1u);
    const PostedFrame& posted = manager.posted[0];
    EXPECT_EQ(posted.pixelFormat, c.expected);
    EXPECT_EQ(posted.width, 641);
    EXPECT_EQ(posted.height, 361);
    EXPECT_EQ(posted.pixels, pixels.data());  // used in place, not copied
    EXPECT_EQ(posted.bytes, pixels);
  }
}

// Expected BT.601 studio-range luma of a grey level.
int lumaOfGrey(int v) { return ((66 + 129 + 25) * v + 128) / 256 + 16; }

TEST_F(FrameInputTest, PlayerRGBAFramesGoUpAsI420OfEvenSizeReadAtTheirOwnRowLength) {
  // Each row is one grey level; the odd last column is pure red and the odd last row white, so
  // a wrong source row length or an included odd edge shows in the planes.
  const int32_t width = 641, height = 361;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      const int v = y == height - 1 ? 255 : y % 200;
      if (x == width - 1) {
        p[0] = 255, p[1] = 0, p[2] = 0;
      } else {
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
      }
      p[3] = 255;
    }
  }
  show(2);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, width, height), 2);
  ASSERT_EQ(manager.posted.size(), 1u);
  const PostedFrame& posted = manager.posted[0];
  EXPECT_EQ(posted.pixelFormat, BEF::I420);
  ASSERT_EQ(posted.width, 640);
  ASSERT_EQ(posted.height, 360);
  const uint8_t* yPlane = posted.bytes.data();
  const uint8_t* uPlane = yPlane + 640 * 360;
  const uint8_t* vPlane = uPlane + 320 * 180;
  int wrong = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) wrong += std::abs(yPlane[y * 640 + x] - lumaOfGrey(y % 200)) > 1;
  }
  for (int i = 0; i < 320 * 180; ++i) wrong += std::abs(uPlane[i] - 128) > 1 || std::abs(vPlane[i] - 128) > 1;
  EXPECT_EQ(wrong, 0);

  // The same frame on another layer goes up whole, as RGBA.
  show(3);
  manager.posted.clear();
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, width, height), 3);
  ASSERT_EQ(manager.posted.size(), 1u);
  EXPECT_EQ(manager.posted[0].pixelFormat, BEF::RGBA);
  EXPECT_EQ(manager.posted[0].width, 641);
}

TEST_F(FrameInputTest, FramesThatCannotBeReadWhollyAreDropped) {
  show(2);
  show(3);
  std::vector<uint8_t> pixels(4 * 4 * 4);
  unsigned int shortLength = 4 * 4 * 4 - 1;
  unsigned int fullLength = 4 * 4 * 4;
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, 4), 3, false, &shortLength);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 0, 4), 3);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, -4), 3);
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 1, 1), 2);  // nothing left at even size
  manager.inputFrame(nullptr, nullptr, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, 4), 3, false);
  unsigned char* noPlane[1] = {nullptr};
  manager.inputFrame(noPlane, nullptr, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, 4), 3, false);
  EXPECT_TRUE(manager.posted.empty());
  input(pixels, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, 4), 3, false, &fullLength);
  EXPECT_EQ(manager.posted.size(), 1u);
}

TEST_F(FrameInputTest, TheMainLayerIsTheFirstVisibleCandidateWithATexture) {
  EXPECT_EQ(manager.findMainChannel(), -1);
  show(1);
  show(2);
  manager.storeChannelTexture(2, 20, false);
  EXPECT_EQ(manager.findMainChannel(), 2);
  manager.storeChannelTexture(1, 10, false);
  EXPECT_EQ(manager.findMainChannel(), 1);

  // Hiding keeps the texture: a visible layout brings it back.
  manager.hideChannel(1);
  EXPECT_EQ(manager.findMainChannel(), 2);
  show(1);
  EXPECT_EQ(manager.findMainChannel(), 1);

  // A texture reported while hidden is ignored.
  RecordingMergeManager fresh(now);
  fresh.setChannelLayout(1, 0, 0, 8, 8, false, false, 0, 0, true);
  fresh.storeChannelTexture(1, 10, false);
  fresh.setChannelLayout(1, 0, 0, 8, 8, false, false, 0, 0, false);
  EXPECT_EQ(fresh.findMainChannel(), -1);
  EXPECT_FALSE(fresh.isCameraHidden());
}

TEST_F(FrameInputTest, TheClockMergesWhileNoMainLayerAndAFreshOrStaticLayerExists) {
  EXPECT_FALSE(manager.needsMerge());
  // An image layer that got its static texture and was hidden since keeps the clock merging.
  show(100);
  manager.storeChannelTexture(100, 5, true);
  manager.hideChannel(100);
  EXPECT_TRUE(manager.needsMerge());

  // A fresh layer 1 to 3 without texture does not count; a main layer stops the clock.
  RecordingMergeManager other(now);
  other.setChannelLayout(3, 0, 0, 8, 8, false, false, 0, 0, false);
  EXPECT_FALSE(other.needsMerge());
  other.setChannelLayout(-5, 0, 0, 8, 8, false, false, 0, 0, true);  // hidden, fresh after its layout
  EXPECT_TRUE(other.needsMerge());
  other.storeChannelTexture(3, 9, false);
  EXPECT_FALSE(other.needsMerge());
}

// A frame read back elsewhere becomes the preview frame at the output size; the second sender
// publishes each such frame once, and only while encoding.
TEST_F(FrameInputTest, AStoredNV12FrameIsPreviewedAndSentOnce) {
  manager.setVideoConfig(4, 2, 30);
  manager.setTextureId(0, 5);
  realtime_standin::publishedFrames().clear();
  const std::vector<uint8_t> nv12 = {16, 40, 80, 120, 160, 200, 235, 30, 128, 100, 150, 60};
  manager.storeNV12Frame(nv12.data(), static_cast<uint32_t>(nv12.size()));
  const PreviewSnapshot snapshot = manager.takePreviewFrame();
  EXPECT_EQ(snapshot.textureId, 5);
  ASSERT_EQ(snapshot.frame.length, 12u);
  EXPECT_EQ(std::vector<uint8_t>(snapshot.frame.data.get(), snapshot.frame.data.get() + 12), nv12);
  EXPECT_EQ(snapshot.frame.param.format, ZGFlutterVideoFrameFormat_NV12);
  EXPECT_EQ(snapshot.frame.param.width, 4);
  EXPECT_EQ(snapshot.frame.param.height, 2);
  EXPECT_EQ(snapshot.frame.param.strides[0], 4);
  EXPECT_EQ(snapshot.frame.param.strides[1], 4);
  EXPECT_FALSE(snapshot.frame.shown);

  manager.sendPreviewFrame();  // not encoding: nothing goes out
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 0u);
  manager.startEncode();
  testing::internal::CaptureStdout();
  manager.sendPreviewFrame();
  manager.sendPreviewFrame();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "is sended\n");
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 1u);
  EXPECT_EQ(realtime_standin::publishedFrames().lastFrame()->bytes, nv12);

  manager.storeNV12Frame(nullptr, 12);  // nothing to keep
  manager.storeNV12Frame(nv12.data(), static_cast<uint32_t>(nv12.size()));
  manager.sendPreviewFrame();
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 2u);
  manager.stopEncode();
}

}  // namespace
