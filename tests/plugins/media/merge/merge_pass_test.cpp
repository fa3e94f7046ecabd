// The merge pass on Mesa: layer order, rotation, output size changes, the NV12 frame that is
// previewed and published, the reuse of its buffers and the statistics lines of the pass.
#include "recording_merge_manager.h"

#include "log_capture.h"
#include "tests/support/gl_test_context.h"

#include <realtime_standin/frame_sink.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using Rgba = std::array<uint8_t, 4>;

// Fills a row-major buffer of w times h pixels, four bytes each in R, G, B, A order, and uploads
// it as an RGBA texture, so a 32 by 32 layer sends 4096 bytes.
GLuint solidTexture(int32_t w, int32_t h, Rgba colour) {
  std::vector<uint8_t> pixels;
  for (int32_t i = 0; i < w * h; ++i) pixels.insert(pixels.end(), colour.begin(), colour.end());
  return gltest::makeRGBATexture(w, h, pixels);
}

// BT.601 studio-range luma of an opaque colour.
int luma(Rgba c) { return static_cast<int>(0.257 * c[0] + 0.504 * c[1] + 0.098 * c[2] + 16.5); }

// All four colours are opaque. The luma helper gives red 82, green 145, blue 41 and white 235 (for
// red, 0.257 * 255 + 16.5 is 82.0 after truncation), and black gives the 16 the tests expect where
// no layer is drawn.
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

class MergePassTest : public gltest::GLTest {
 protected:
  // Texture id 1 is bound for key 0 because a pass hands the preview no frame while that id is 0
  // or negative. The published-frame store is cleared so that each test counts its own
  // publications from zero.
  void SetUp() override {
    GLTest::SetUp();
    manager.setTextureId(0, 1);
    realtime_standin::publishedFrames().clear();
  }
  // A visible layer of one colour with its texture at the layout size.
  void solidLayer(int32_t key, int32_t x, int32_t y, int32_t w, int32_t h, Rgba colour, int32_t zOrder = 0) {
    manager.setChannelLayout(key, x, y, w, h, false, false, 0, zOrder, false);
    manager.storeChannelTexture(key, solidTexture(w, h, colour), false);
  }
  // Runs one pass and takes what the preview would receive. The returned frame shares the pass's
  // buffer, so a later pass may reuse that buffer once the caller drops the frame.
  MergeFrame merge(bool fromClock = true) {
    manager.onRender(fromClock);
    return manager.takePreviewFrame().frame;
  }
  // Reads the Y plane only, with the frame width as the row stride; this matches the Y stride the
  // published frame reports.
  static int lumaAt(const MergeFrame& frame, int x, int y) {
    return frame.data[static_cast<size_t>(y) * frame.param.width + x];
  }

  // Declared before the manager, whose clock captures this member by reference. Tests move time by
  // adding to it, and passes read it directly.
  int64_t now = 1'700'000'000'000;
  RecordingMergeManager manager{now};
};

// Column 8 lies in green alone, column 24 in green and blue, and column 48 in all three layers.
// Each column therefore checks that the covering layer with the largest zOrder wins.
TEST_F(MergePassTest, TheLargestZOrderIsDrawnOnTop) {
  manager.setVideoConfig(64, 32, 30);
  // Key order differs from stacking order on purpose.
  solidLayer(10, 32, 0, 32, 32, kRed, 5);
  solidLayer(11, 0, 0, 64, 32, kGreen, 1);
  solidLayer(12, 16, 0, 48, 32, kBlue, 3);
  const MergeFrame frame = merge();
  ASSERT_TRUE(frame.data);
  const std::pair<int, Rgba> expected[] = {{8, kGreen}, {24, kBlue}, {48, kRed}};
  for (const auto& [x, colour] : expected) {
    EXPECT_NEAR(lumaAt(frame, x, 16), luma(colour), 3) << "column " << x;
  }
}

// The 16 by 16 texture sits at (8, 8) in a 32 by 32 output, and the eighth layout argument is the
// angle. The test requires -90 to match 270 and 450 to match 90.
TEST_F(MergePassTest, NegativeDegreesTurnOnceIntoTheirPositiveAngle) {
  manager.setVideoConfig(32, 32, 30);
  // Left half white, right half black: a quarter turn either way puts white on another edge.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Rgba c = x < 8 ? kWhite : Rgba{0, 0, 0, 255};
      pixels.insert(pixels.end(), c.begin(), c.end());
    }
  }
  const GLuint texture = gltest::makeRGBATexture(16, 16, pixels);
  auto mergeAt = [&](int32_t degrees) {
    manager.setChannelLayout(20, 8, 8, 16, 16, false, false, degrees, 0, false);
    manager.storeChannelTexture(20, texture, false);
    const MergeFrame frame = merge();
    // The Y plane is copied out because a later pass can rewrite the frame's buffer once nothing
    // holds it.
    return std::vector<uint8_t>(frame.data.get(), frame.data.get() + 32 * 32);  // the Y plane
  };
  const auto turned90 = mergeAt(90);
  const auto turned270 = mergeAt(270);
  // Without this difference the two equalities below would pass even if rotation were ignored.
  ASSERT_NE(turned90, turned270);
  EXPECT_EQ(mergeAt(-90), turned270);
  EXPECT_EQ(mergeAt(450), turned90);
}

// No output size is set, so the pass uses the default of 720 by 1280. The 360-wide red layer
// covers the left half, which makes column 100 red and column 600 black.
TEST_F(MergePassTest, EncodingPublishesTheNV12FrameWithItsMillisecondTime) {
  solidLayer(30, 0, 0, 360, 1280, kRed);
  merge();
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 0u);  // not encoding: preview only

  manager.startEncode();
  // The published timestamp must be the clock at the pass, not at startEncode, and this 40 ms step
  // tells the two apart.
  now += 40;
  const MergeFrame previewed = merge();
  ASSERT_EQ(realtime_standin::publishedFrames().count(), 1u);
  const auto published = *realtime_standin::publishedFrames().lastFrame();
  // NV12 at 720 by 1280 holds 921600 luma bytes plus 460800 interleaved chroma bytes, 1382400 in
  // all.
  EXPECT_EQ(published.bytes.size(), 1'382'400u);
  EXPECT_EQ(previewed.length, 1'382'400u);
  EXPECT_EQ(published.param.format, ZGFlutterVideoFrameFormat_NV12);
  EXPECT_EQ(published.param.width, 720);
  EXPECT_EQ(published.param.height, 1280);
  // Both planes are 720 bytes per row, since each chroma row interleaves 360 U and V pairs. The
  // unused third stride is 0.
  EXPECT_EQ(published.param.strides[0], 720);
  EXPECT_EQ(published.param.strides[1], 720);
  EXPECT_EQ(published.param.strides[2], 0);
  EXPECT_EQ(published.timestamp, static_cast<uint64_t>(now));
  EXPECT_EQ(published.channel, ZGFlutterPublishChannel_Main);
  EXPECT_EQ(std::vector<uint8_t>(previewed.data.get(), previewed.data.get() + previewed.length), published.bytes);
  EXPECT_NEAR(lumaAt(previewed, 100, 640), luma(kRed), 3);
  EXPECT_NEAR(lumaAt(previewed, 600, 640), 16, 3);

  // After stopEncode a pass still previews but publishes nothing, so the count stays at one.
  manager.stopEncode();
  merge();
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 1u);
}

// The first three passes run at the default 720 by 1280 and the next three at 1280 by 720. Both
// sizes need 1382400 bytes, so the same two buffers can serve all six passes.
TEST_F(MergePassTest, ANewOutputSizeRemakesTheMergerAndKeepsBuffersOfTheSameByteCount) {
  solidLayer(30, 0, 0, 360, 720, kRed);
  std::set<const uint8_t*> buffers;
  // Each returned frame is dropped at the end of the statement, so only its address is kept.
  for (int i = 0; i < 3; ++i) buffers.insert(merge().data.get());

  manager.setVideoConfig(1280, 720, 30);
  MergeFrame frame;
  for (int i = 0; i < 3; ++i) {
    frame = merge();
    buffers.insert(frame.data.get());
  }
  EXPECT_EQ(frame.param.width, 1280);
  EXPECT_EQ(frame.param.strides[0], 1280);
  // The 360 by 720 layer keeps its position, so at the wider size column 100 is red and column
  // 1000 is black.
  EXPECT_NEAR(lumaAt(frame, 100, 360), luma(kRed), 3);
  EXPECT_NEAR(lumaAt(frame, 1000, 360), 16, 3);
  // The pass being written and the frame the preview holds: two buffers serve every pass.
  EXPECT_LE(buffers.size(), 2u);
}

TEST_F(MergePassTest, AFrameThePreviewStillReadsIsNeverRewritten) {
  manager.setVideoConfig(32, 32, 30);
  solidLayer(40, 0, 0, 32, 32, kRed);
  // Keeping this frame alive must force the next passes onto other buffers.
  const MergeFrame first = merge();  // holds its buffer, as a preview copy in progress does
  const std::vector<uint8_t> firstBytes(first.data.get(), first.data.get() + first.length);

  solidLayer(40, 0, 0, 32, 32, kBlue);
  const MergeFrame second = merge();
  const MergeFrame third = merge();
  EXPECT_NE(second.data, first.data);
  EXPECT_NE(third.data, first.data);
  // The held frame must still read red after two passes that drew blue.
  EXPECT_EQ(std::vector<uint8_t>(first.data.get(), first.data.get() + first.length), firstBytes);
  EXPECT_NEAR(lumaAt(third, 16, 16), luma(kBlue), 3);
}

// A preview texture id of 0 or -1 leaves no frame. With id 9 the first take returns the frame
// unshown, and any later take sees it marked shown.
TEST_F(MergePassTest, EachComposedFrameReachesThePreviewOnceAndOnlyWithATexture) {
  manager.setVideoConfig(32, 32, 30);
  solidLayer(40, 0, 0, 32, 32, kRed);
  for (int64_t unbound : {0, -1}) {
    manager.setTextureId(0, unbound);
    manager.onRender(true);
    const PreviewSnapshot snapshot = manager.takePreviewFrame();
    EXPECT_EQ(snapshot.textureId, unbound);
    EXPECT_FALSE(snapshot.frame.data);
  }
  manager.setTextureId(0, 9);
  manager.onRender(true);
  const PreviewSnapshot first = manager.takePreviewFrame();
  EXPECT_EQ(first.textureId, 9);
  EXPECT_TRUE(first.frame.data);
  EXPECT_FALSE(first.frame.shown);
  EXPECT_TRUE(manager.takePreviewFrame().frame.shown);
}

TEST_F(MergePassTest, PassesWithoutTexturedVisibleLayersComposeNothing) {
  manager.setVideoConfig(32, 32, 30);
  manager.startEncode();
  // The layout alone sets the merge mark, and the pass clears that mark even though it finds no
  // texture to draw.
  manager.setChannelLayout(50, 0, 0, 32, 32, false, false, 0, 0, false);  // visible, no texture
  EXPECT_TRUE(manager.needsMerge());
  manager.onRender(true);
  EXPECT_FALSE(manager.needsMerge());  // the pass took the fresh mark before finding no texture

  solidLayer(51, 0, 0, 32, 32, kRed);
  // A hidden layer with a texture still gives no frame and, although encoding is on, no
  // publication.
  manager.hideChannel(51);  // keeps its texture, draws nothing
  manager.onRender(true);
  EXPECT_FALSE(manager.takePreviewFrame().frame.data);
  EXPECT_EQ(realtime_standin::publishedFrames().count(), 0u);
}

TEST_F(MergePassTest, OutputSizesWithoutAnNV12FrameComposeNothing) {
  solidLayer(52, 0, 0, 32, 32, kRed);
  // Each size has a side that is zero or negative, or is 65536 by 65536. A valid size afterwards
  // must compose again, so a rejected size must leave no stuck state.
  const std::pair<int32_t, int32_t> sizes[] = {{0, 32}, {-64, 32}, {64, -2}, {65536, 65536}};
  for (const auto& [width, height] : sizes) {
    manager.setVideoConfig(width, height, 30);
    manager.onRender(true);
    EXPECT_FALSE(manager.takePreviewFrame().frame.data) << width << " x " << height;
  }
  manager.setVideoConfig(32, 32, 30);
  EXPECT_TRUE(merge().data);
}

// Passes asked for by the clock count under Merge1, and passes asked for by a main-layer texture
// count under Merge2. The clock never moves during a pass, so both averages read 0.
TEST_F(MergePassTest, StatisticsLinesNameWhoAskedForTheMerge) {
  LogCapture logs;
  manager.setVideoConfig(32, 32, 30);
  manager.startEncode();
  solidLayer(60, 0, 0, 32, 32, kRed);
  // Two passes a second apart close one window; the tenth closed window logs.
  for (int i = 0; i < 20; ++i) {
    manager.onRender(true);
    now += 1000;
  }
  // The 19-space pads follow the FPS and avg_time values, so the expected lines must match
  // character for character.
  const std::string pad(19, ' ');
  const std::string merge1 = "Merge1  |FPS:2" + pad + " avg_time:0" + pad;
  const std::string encode = "Encode  |FPS:2" + pad + " avg_time:0" + pad;
  EXPECT_EQ(logs.eventsOf("Merge"), (std::vector<LogEvent>{{"logI", "Merge", merge1}}));
  EXPECT_EQ(logs.eventsOf("Send"), (std::vector<LogEvent>{{"logI", "Send", encode}}));

  // Textures of the main layer merge at once, twenty windows until the next line.
  manager.setChannelLayout(1, 0, 0, 32, 32, false, false, 0, 0, false);
  const GLuint texture = solidTexture(32, 32, kGreen);
  for (int i = 0; i < 40; ++i) {
    manager.onTextureReady(1, texture, false);
    now += 1000;
  }
  const auto merges = logs.eventsOf("Merge");
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_EQ(merges[1].text, "Merge2  |FPS:2" + pad + " avg_time:0" + pad);
}

}  // namespace
