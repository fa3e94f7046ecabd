// The texture renderer against the headless engine's raster thread (and, where a test needs to
// hold a buffer or see a refused copy, its copy callback asked directly).
#include "plugins/media/texture/TovaniTextureRenderer.h"
#include "tests/plugins/media/texture/texture_test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

ZGFlutterVideoFrameParam frameParam(ZGFlutterVideoFrameFormat format, int32_t width,
                                    int32_t height) {
  ZGFlutterVideoFrameParam param;
  param.format = format;
  param.width = width;
  param.height = height;
  return param;
}

class TextureRendererTest : public TextureTest {
 protected:
  // Hands the frame over and waits until the raster thread has taken it.
  flutter_standin::TextureFrame show(TovaniTextureRenderer& renderer,
                                     const std::vector<uint8_t>& bytes,
                                     const ZGFlutterVideoFrameParam& param) {
    // The counter of the frame already shown lets the wait return only on a newer copy; with no
    // earlier frame it waits from 0.
    const auto before = driver.latestFrame(renderer.textureId());
    EXPECT_TRUE(renderer.setFrame(bytes.data(), static_cast<uint32_t>(bytes.size()), param));
    EXPECT_TRUE(driver.waitForFrame(renderer.textureId(), before ? before->counter : 0));
    // A failed wait gives an empty frame with width 0, so the caller's checks fail instead of
    // reading an empty optional.
    return driver.latestFrame(renderer.textureId()).value_or(flutter_standin::TextureFrame{});
  }
};

// Every four-byte format at 2 x 1 comes out as RGBA. BGRA {10, 20, 30, 40} becomes R 30, G 20, B
// 10, and its alpha 40 gives way to 255. Only RGBA32 keeps its own alpha.
TEST_F(TextureRendererTest, FourByteFormatsComeOutAsRgba) {
  struct Case {
    ZGFlutterVideoFrameFormat format;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {ZGFlutterVideoFrameFormat_BGRA32, {10, 20, 30, 40, 1, 2, 3, 4}, {30, 20, 10, 255, 3, 2, 1, 255}},
      {ZGFlutterVideoFrameFormat_ARGB32, {40, 30, 20, 10, 4, 3, 2, 1}, {30, 20, 10, 255, 3, 2, 1, 255}},
      {ZGFlutterVideoFrameFormat_ABGR32, {40, 10, 20, 30, 4, 1, 2, 3}, {30, 20, 10, 255, 3, 2, 1, 255}},
      {ZGFlutterVideoFrameFormat_RGBA32, {30, 20, 10, 40, 3, 2, 1, 4}, {30, 20, 10, 40, 3, 2, 1, 4}},
  };
  // One renderer serves every case. Each show waits past the previous frame's counter, so each
  // case checks its own frame.
  TovaniTextureRenderer renderer(&textures, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const auto frame = show(renderer, c.in, frameParam(c.format, 2, 1));
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.height, 1u);
    EXPECT_EQ(frame.rgba, c.out);
  }
}

// With the mirror flag the four-byte formats come out right to left with their own alpha; RGBA
// frames are still lent as they are.
TEST_F(TextureRendererTest, MirroredFourByteFormatsRunRightToLeftAndKeepAlpha) {
  struct Case {
    ZGFlutterVideoFrameFormat format;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  // The second input pixel comes out first. For BGRA, {1, 2, 3, 4} becomes {3, 2, 1, 4}, keeping
  // alpha 4, where the unmirrored case wrote 255.
  const Case cases[] = {
      {ZGFlutterVideoFrameFormat_BGRA32, {10, 20, 30, 40, 1, 2, 3, 4}, {3, 2, 1, 4, 30, 20, 10, 40}},
      {ZGFlutterVideoFrameFormat_ARGB32, {40, 30, 20, 10, 4, 3, 2, 1}, {3, 2, 1, 4, 30, 20, 10, 40}},
      {ZGFlutterVideoFrameFormat_ABGR32, {40, 10, 20, 30, 4, 1, 2, 3}, {3, 2, 1, 4, 30, 20, 10, 40}},
      {ZGFlutterVideoFrameFormat_RGBA32, {30, 20, 10, 40, 3, 2, 1, 4}, {30, 20, 10, 40, 3, 2, 1, 4}},
  };
  TovaniTextureRenderer renderer(&textures, 2, 1);
  // Mirroring is off until setMirror turns it on.
  EXPECT_FALSE(renderer.mirror());
  renderer.setMirror(true);
  EXPECT_TRUE(renderer.mirror());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(show(renderer, c.in, frameParam(c.format, 2, 1)).rgba, c.out);
  }
}

// The stand-alone conversions: rows of their own, each row mirrored on its own.
TEST(TextureRendererConversions, ConvertRowByRow) {
  // Row 0 holds the pixels starting 10 and 1, and row 1 those starting 50 and 5.
  const std::vector<uint8_t> bgra = {10, 20, 30, 40, 1, 2, 3, 4, 50, 60, 70, 80, 5, 6, 7, 8};  // 2 x 2
  std::vector<uint8_t> rgba(16);
  TovaniTextureRenderer::bgraToRgba(bgra.data(), rgba.data(), 2, 2);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{30, 20, 10, 255, 3, 2, 1, 255, 70, 60, 50, 255, 7, 6, 5, 255}));
  // Each row is reversed in place, so row 1 stays below row 0. Alpha is kept here, as in the
  // renderer's mirrored path.
  TovaniTextureRenderer::bgraToRgba(bgra.data(), rgba.data(), 2, 2, true);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{3, 2, 1, 4, 30, 20, 10, 40, 7, 6, 5, 8, 70, 60, 50, 80}));
  const std::vector<uint8_t> argb = {40, 30, 20, 10};
  TovaniTextureRenderer::argbToRgba(argb.data(), rgba.data(), 1, 1);
  // Only the first four bytes are compared, because the rest of rgba still holds the earlier 2 x 2
  // output.
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{30, 20, 10, 255}));
  const std::vector<uint8_t> abgr = {40, 10, 20, 30};
  TovaniTextureRenderer::abgrToRgba(abgr.data(), rgba.data(), 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{30, 20, 10, 255}));

  // NV12 of black and white halves; an odd size is refused and nothing is written.
  const std::vector<uint8_t> nv12 = {16, 16, 235, 235, 16, 16, 235, 235, 128, 128, 128, 128};
  // Filled with 7 so the later refusal can show that no byte was written.
  std::vector<uint8_t> out(32, 7);
  // Y 16 is video-range black and 235 white. The 4-byte chroma plane holds two neutral 128/128
  // pairs for the 2 x 1 grid of 2 x 2 blocks. Pixels 0, 1, 4 and 5 are the left half.
  ASSERT_TRUE(TovaniTextureRenderer::nv12ToRgba(nv12.data(), out.data(), 4, 2));
  for (size_t pixel = 0; pixel < 8; ++pixel) EXPECT_EQ(out[pixel * 4], (pixel % 4) < 2 ? 0 : 255) << pixel;
  std::vector<uint8_t> untouched(32, 7);
  // A width of 3 cannot be split into 2 x 2 chroma blocks, so the call returns false before
  // touching out.
  EXPECT_FALSE(TovaniTextureRenderer::nv12ToRgba(nv12.data(), untouched.data(), 3, 2));
  EXPECT_EQ(untouched, std::vector<uint8_t>(32, 7));
}

// The same frame goes through setFrame and the raster thread's copy, and all three colour channels
// plus alpha 255 are checked.
TEST_F(TextureRendererTest, Nv12ConvertsBothPlanes) {
  // 4 x 2: left half black, right half white, neutral chroma.
  const std::vector<uint8_t> nv12 = {16, 16, 235, 235, 16, 16, 235, 235, 128, 128, 128, 128};
  TovaniTextureRenderer renderer(&textures, 4, 2);
  const auto frame = show(renderer, nv12, frameParam(ZGFlutterVideoFrameFormat_NV12, 4, 2));
  ASSERT_EQ(frame.width, 4u);
  ASSERT_EQ(frame.height, 2u);
  for (size_t pixel = 0; pixel < 8; ++pixel) {
    const uint8_t expected = (pixel % 4) < 2 ? 0 : 255;
    EXPECT_EQ(frame.rgba[pixel * 4 + 0], expected) << pixel;
    EXPECT_EQ(frame.rgba[pixel * 4 + 1], expected) << pixel;
    EXPECT_EQ(frame.rgba[pixel * 4 + 2], expected) << pixel;
    EXPECT_EQ(frame.rgba[pixel * 4 + 3], 255) << pixel;
  }
}

// The length must match the size exactly. NV12 needs w * h * 3 / 2, which is 12 at 4 x 2, so 11
// and 13 are refused. Four-byte formats need w * h * 4, which is 16 at 2 x 2. I420 is refused even
// at its own 6 bytes.
TEST_F(TextureRendererTest, FramesThatDoNotFitTheirSizeGiveNoBuffer) {
  struct Case {
    ZGFlutterVideoFrameFormat format;
    int32_t width;
    int32_t height;
    size_t length;
    bool shown;
  };
  const Case cases[] = {
      {ZGFlutterVideoFrameFormat_NV12, 4, 2, 12, true},
      {ZGFlutterVideoFrameFormat_NV12, 4, 2, 11, false},
      {ZGFlutterVideoFrameFormat_NV12, 4, 2, 13, false},
      {ZGFlutterVideoFrameFormat_NV12, 3, 2, 9, false},  // odd sizes have no whole chroma plane
      {ZGFlutterVideoFrameFormat_NV12, 2, 3, 9, false},
      {ZGFlutterVideoFrameFormat_BGRA32, 2, 2, 16, true},
      {ZGFlutterVideoFrameFormat_BGRA32, 2, 2, 15, false},
      {ZGFlutterVideoFrameFormat_ARGB32, 2, 2, 17, false},
      {ZGFlutterVideoFrameFormat_ABGR32, 2, 2, 12, false},
      {ZGFlutterVideoFrameFormat_RGBA32, 2, 2, 15, false},
      {ZGFlutterVideoFrameFormat_RGBA32, 2, 2, 20, false},
      {ZGFlutterVideoFrameFormat_RGBA32, -1, 1, 4, false},
      {ZGFlutterVideoFrameFormat_I420, 2, 2, 6, false},
  };
  TovaniTextureRenderer renderer(&textures, 2, 2);
  // Before any frame the copy callback lends no buffer.
  EXPECT_FALSE(textures.copyNow(renderer.textureId())) << "before the first frame";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height << " "
                                    << c.length);
    const std::vector<uint8_t> bytes(c.length, 100);
    // setFrame returns true even for a frame it refuses; the refusal shows only in the copy.
    ASSERT_TRUE(renderer.setFrame(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  frameParam(c.format, c.width, c.height)));
    // The copy runs on this thread at once, so no wait is needed. A refused frame right after a
    // shown one lends nothing, so a bad frame also drops the buffer held before it.
    const auto pixels = textures.copyNow(renderer.textureId());
    ASSERT_EQ(pixels.has_value(), c.shown);
    if (c.shown) {
      EXPECT_EQ(pixels->width, static_cast<size_t>(c.width));
      EXPECT_EQ(pixels->height, static_cast<size_t>(c.height));
    }
  }
}

// Both frames are 16 bytes, so only the param carries the change from 2 x 2 to 4 x 1.
TEST_F(TextureRendererTest, ANewSizeChangesTheBufferWithTheSameRequest) {
  TovaniTextureRenderer renderer(&textures, 2, 2);
  show(renderer, std::vector<uint8_t>(16, 1), frameParam(ZGFlutterVideoFrameFormat_RGBA32, 2, 2));
  std::vector<uint8_t> wide(4 * 1 * 4);
  // Distinct bytes 0 to 15 make any reordering in the new layout visible.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i);
  const auto frame = show(renderer, wide, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 4, 1));
  EXPECT_EQ(frame.width, 4u);
  EXPECT_EQ(frame.height, 1u);
  EXPECT_EQ(frame.rgba, wide);
  EXPECT_EQ(renderer.width(), 4u);
  EXPECT_EQ(renderer.height(), 1u);
}

// With registration refused, the id is -1 and setFrame fails. The size keeps its constructor
// value, and destruction asks for no unregistration.
TEST_F(TextureRendererTest, ARefusedRegistrationTakesNoFramesAndUnregistersNothing) {
  engine.textureRegistrar().setRefusesRegistrations(true);
  auto renderer = std::make_unique<TovaniTextureRenderer>(&textures, 2, 2);
  EXPECT_EQ(renderer->textureId(), -1);
  const std::vector<uint8_t> bytes(16, 1);
  EXPECT_FALSE(renderer->setFrame(bytes.data(), 16, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 2, 2)));
  EXPECT_EQ(renderer->width(), 2u);
  renderer.reset();
  EXPECT_EQ(textures.totalUnregistrations(), 0);
}

TEST_F(TextureRendererTest, DestructionUnregistersTheTextureOnce) {
  auto renderer = std::make_unique<TovaniTextureRenderer>(&textures, 2, 2);
  const int64_t id = renderer->textureId();
  ASSERT_GE(id, 0);
  show(*renderer, std::vector<uint8_t>(16, 1), frameParam(ZGFlutterVideoFrameFormat_RGBA32, 2, 2));
  renderer.reset();
  // The destructor has asked for the unregistration exactly once.
  EXPECT_EQ(textures.unregistrations(id), 1);
  // The engine no longer takes frame marks for the id.
  EXPECT_FALSE(textures.MarkTextureFrameAvailable(id));
  engine.shutdown();  // completes the unregistration and stops the raster thread
  // Shutting down adds no second unregistration.
  EXPECT_EQ(textures.totalUnregistrations(), 1);
}

// The test plays the raster thread itself: it holds a lent buffer while another thread destroys
// the renderer.
TEST_F(TextureRendererTest, DestructionWaitsWhileTheEngineHoldsTheBuffer) {
  auto renderer = std::make_unique<TovaniTextureRenderer>(&textures, 2, 1);
  const int64_t id = renderer->textureId();
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(renderer->setFrame(bytes.data(), 8, frameParam(ZGFlutterVideoFrameFormat_RGBA32, 2, 1)));

  std::atomic<bool> lent{false};
  std::atomic<bool> giveBack{false};
  std::atomic<bool> released{false};
  std::atomic<bool> destroyedAfterRelease{false};
  std::vector<uint8_t> seen;
  // Copy and release both run on one thread, as on the raster thread.
  std::thread raster([&] {
    // The lend happens on this thread, so the release later runs on the same thread that copied.
    const FlutterDesktopPixelBuffer* buffer = textures.lend(id);
    lent = true;
    while (!giveBack) std::this_thread::yield();
    seen.assign(buffer->buffer, buffer->buffer + 8);  // still valid: the renderer waits
    released = true;
    RecordingRegistrar::giveBack(buffer);
  });
  while (!lent) std::this_thread::yield();
  // reset starts while the buffer is still lent.
  std::thread destroyer([&] {
    renderer.reset();
    // This is true only if the destructor returned after the release.
    destroyedAfterRelease = released.load();
  });
  // Give a destructor that does not wait the chance to finish early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  giveBack = true;
  raster.join();
  destroyer.join();
  // The destructor blocked until the buffer was given back.
  EXPECT_TRUE(destroyedAfterRelease);
  // The lent bytes were still the frame's while the destructor waited.
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(textures.unregistrations(id), 1);
}

TEST_F(TextureRendererTest, RendererGoesWhileTheRasterThreadCopies) {
  // Frames marked available just before the renderer goes: the raster thread may still be on
  // its way into the copy callback.
  const std::vector<uint8_t> nv12(64 * 32 * 3 / 2, 128);
  // Each round makes a renderer, hands it a frame and destroys it at once. A race between
  // destruction and the raster thread's copy would show as a crash or a hang.
  for (int round = 0; round < 200; ++round) {
    TovaniTextureRenderer renderer(&textures, 64, 32);
    // The result is not checked: only the destruction path is under test.
    renderer.setFrame(nv12.data(), static_cast<uint32_t>(nv12.size()),
                      frameParam(ZGFlutterVideoFrameFormat_NV12, 64, 32));
  }
  // Shutdown completes every pending unregistration, so each of the 200 renderers must be counted
  // once.
  engine.shutdown();
  EXPECT_EQ(textures.totalUnregistrations(), 200);
}

}  // namespace
