#include "plugins/effect/bef/texture_converter_cache.h"

#include "conversion_support.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace {

using namespace convtest;

class TextureConverterCacheTest : public gltest::GLTest {
 protected:
  TextureConverterCache cache_;
};

std::vector<uint8_t> i420Frame(uint8_t luma) {
  std::vector<uint8_t> frame(2 * 2 * 3 / 2, 128);
  std::fill(frame.begin(), frame.begin() + 4, luma);
  return frame;
}

TEST_F(TextureConverterCacheTest, UnsupportedPairsGiveMinusOne) {
  const GLuint source = upload(std::vector<uint8_t>(16, 0), 2, 2, BEF::RGBA);
  const std::pair<BEF::PixelFormat, BEF::PixelFormat> pairs[] = {
      {BEF::RGBA, BEF::RGBA}, {BEF::YUY2, BEF::RGBA}, {BEF::RGB, BEF::RGBA},
      {BEF::BGRA, BEF::I420}, {BEF::I420, BEF::I420}, {BEF::RGBA, BEF::YUY2}};
  for (const auto& [from, to] : pairs) {
    EXPECT_EQ(cache_.convertTexture(source, from, to, 2, 2), -1) << from << "," << to;
  }
}

// A 2 x 2 frame of the format whose RGBA first pixel is `rgb` (I420: grey of luma `rgb[0]`).
std::vector<uint8_t> frameOf(BEF::PixelFormat format, std::array<uint8_t, 3> rgb) {
  if (format == BEF::I420) return i420Frame(rgb[0]);
  std::vector<uint8_t> frame;
  for (int i = 0; i < 4; ++i) {
    frame.insert(frame.end(), {rgb[2], rgb[1], rgb[0]});
    if (format == BEF::BGRA) frame.push_back(255);
  }
  return frame;
}

std::vector<uint8_t> firstPixelOf(BEF::PixelFormat format, std::array<uint8_t, 3> rgb) {
  const std::array<uint8_t, 3> expected = format == BEF::I420 ? yuvToRGB(rgb[0], 128, 128) : rgb;
  return {expected[0], expected[1], expected[2], 255};
}

// Two layers converted before one merge keep two pictures: each source texture has a result
// texture of its own (a red and a green BGRA layer stay red and green), which the next
// conversion of that source overwrites. A source uploaded as BGRA and then as BGR keeps its one
// result texture.
TEST_F(TextureConverterCacheTest, ConversionsAreKeptPerSourceTexture) {
  struct Case {
    BEF::PixelFormat first, second;
  };
  for (const Case c : {Case{BEF::I420, BEF::I420}, Case{BEF::BGRA, BEF::BGRA}, Case{BEF::BGRA, BEF::BGR}}) {
    SCOPED_TRACE(testing::Message() << c.first << ", then " << c.second);
    const std::array<uint8_t, 3> red = {230, 20, 10}, green = {15, 200, 40}, blue = {30, 60, 220};
    const GLuint redSource = upload(frameOf(c.first, red), 2, 2, c.first);
    const GLuint greenSource = upload(frameOf(c.first, green), 2, 2, c.first);
    const int32_t redResult = cache_.convertTexture(redSource, c.first, BEF::RGBA, 2, 2);
    const int32_t greenResult = cache_.convertTexture(greenSource, c.first, BEF::RGBA, 2, 2);
    ASSERT_GT(redResult, 0);
    ASSERT_GT(greenResult, 0);
    EXPECT_NE(redResult, greenResult);
    for (const auto& [result, rgb] : {std::pair{redResult, red}, std::pair{greenResult, green}}) {
      const auto pixels = gltest::readTexture(static_cast<GLuint>(result), 2, 2);
      EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), firstPixelOf(c.first, rgb));
    }

    // The same source again: the same texture, overwritten with the new contents.
    TextureConverterCache::uploadPixels(frameOf(c.second, blue).data(), 2, 2, redSource, c.second);
    EXPECT_EQ(cache_.convertTexture(redSource, c.second, BEF::RGBA, 2, 2), redResult);
    const auto pixels = gltest::readTexture(static_cast<GLuint>(redResult), 2, 2);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), firstPixelOf(c.second, blue));
    for (const GLuint source : {redSource, greenSource}) {
      cache_.releaseSource(source);
      glDeleteTextures(1, &source);
    }
  }
}

// Left half red, right half green; top half opaque, bottom half blue added.
std::vector<uint8_t> quadrants(int32_t width, int32_t height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = x < width / 2 ? 255 : 0;
      p[1] = x < width / 2 ? 0 : 255;
      p[2] = y < height / 2 ? 0 : 255;
      p[3] = 255;
    }
  }
  return rgba;
}

TEST_F(TextureConverterCacheTest, CopyTextureResamplesTheWholePicture) {
  const GLuint source = gltest::makeRGBATexture(1280, 720, quadrants(1280, 720));
  GLuint copy = 0;
  {
    BindingGuard guard;
    copy = cache_.copyTexture(source, 640, 360);
  }
  ASSERT_NE(copy, 0u);
  const auto pixels = gltest::readTexture(copy, 640, 360);
  const auto expected = quadrants(640, 360);
  for (const auto& [x, y] : {std::pair{0, 0}, {319, 179}, {320, 0}, {639, 179}, {0, 180}, {319, 359}, {320, 180},
                             {639, 359}, {160, 90}, {480, 270}}) {
    const size_t at = (static_cast<size_t>(y) * 640 + x) * 4;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pixels[at + c], expected[at + c]) << x << "," << y << " channel " << c;
  }
  // One target per source: the same source copies into the same texture, another source not.
  EXPECT_EQ(cache_.copyTexture(source, 640, 360), copy);
  const GLuint other = gltest::makeRGBATexture(2, 2, std::vector<uint8_t>(16, 255));
  EXPECT_NE(cache_.copyTexture(other, 2, 2), copy);
}

TEST_F(TextureConverterCacheTest, SolidTextureIsOpaqueRed) {
  const GLuint texture = TextureConverterCache::createSolidTexture(2, 2);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(gltest::readTexture(texture, 2, 2),
            (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
  // An empty size still gives a texture of its own, without pixels.
  for (const auto& [width, height] : {std::pair{0, 2}, std::pair{-4, 2}, std::pair{0, 0}}) {
    const GLuint empty = TextureConverterCache::createSolidTexture(width, height);
    ASSERT_NE(empty, 0u) << width << " x " << height;
    EXPECT_TRUE(glIsTexture(empty));
    EXPECT_NE(empty, texture);
    glDeleteTextures(1, &empty);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A source that is going away takes its own copy and conversions with it (their textures are
// deleted); the entries of other sources stay, and a later copy of the same name starts afresh.
TEST_F(TextureConverterCacheTest, ReleasingASourceFreesOnlyItsEntries) {
  const GLuint gone = upload(i420Frame(60), 2, 2, BEF::I420);
  const GLuint kept = upload(i420Frame(200), 2, 2, BEF::I420);
  const int32_t goneI420 = cache_.convertTexture(gone, BEF::I420, BEF::RGBA, 2, 2);
  const int32_t keptI420 = cache_.convertTexture(kept, BEF::I420, BEF::RGBA, 2, 2);
  const GLuint goneCopy = cache_.copyTexture(gone, 2, 2);
  const GLuint keptCopy = cache_.copyTexture(kept, 2, 2);
  ASSERT_GT(goneI420, 0);
  ASSERT_GT(keptI420, 0);
  ASSERT_NE(goneCopy, 0u);
  ASSERT_NE(keptCopy, 0u);
  const GLuint goneBGRA = upload(std::vector<uint8_t>(16, 90), 2, 2, BEF::BGRA);
  const GLuint keptBGRA = upload(std::vector<uint8_t>(16, 160), 2, 2, BEF::BGRA);
  const int32_t goneConversion = cache_.convertTexture(goneBGRA, BEF::BGRA, BEF::RGBA, 2, 2);
  const int32_t keptConversion = cache_.convertTexture(keptBGRA, BEF::BGRA, BEF::RGBA, 2, 2);
  ASSERT_GT(goneConversion, 0);
  ASSERT_GT(keptConversion, 0);

  cache_.releaseSource(gone);
  cache_.releaseSource(goneBGRA);
  EXPECT_FALSE(glIsTexture(static_cast<GLuint>(goneConversion)));
  EXPECT_TRUE(glIsTexture(static_cast<GLuint>(keptConversion)));
  EXPECT_EQ(cache_.convertTexture(keptBGRA, BEF::BGRA, BEF::RGBA, 2, 2), keptConversion);
  EXPECT_FALSE(glIsTexture(static_cast<GLuint>(goneI420)));
  EXPECT_FALSE(glIsTexture(goneCopy));
  EXPECT_TRUE(glIsTexture(static_cast<GLuint>(keptI420)));
  EXPECT_TRUE(glIsTexture(keptCopy));
  EXPECT_EQ(cache_.copyTexture(kept, 2, 2), keptCopy);
  EXPECT_EQ(cache_.convertTexture(kept, BEF::I420, BEF::RGBA, 2, 2), keptI420);

  const GLuint again = cache_.copyTexture(gone, 2, 2);
  EXPECT_NE(again, 0u);
  EXPECT_TRUE(glIsTexture(again));
  cache_.releaseSource(12345);  // a name the cache never saw
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureConverterCacheTest, ReleaseFreesTheEntriesAndLaterUseMakesNewOnes) {
  const GLuint source = upload({10, 20, 30, 255}, 1, 1, BEF::BGRA);
  cache_.createFramebuffer();
  ASSERT_GT(cache_.convertTexture(source, BEF::BGRA, BEF::RGBA, 1, 1), 0);
  ASSERT_NE(cache_.copyTexture(source, 1, 1), 0u);
  cache_.release();
  const int32_t again = cache_.convertTexture(source, BEF::BGRA, BEF::RGBA, 1, 1);
  ASSERT_GT(again, 0);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(again), 1, 1), (std::vector<uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(gltest::readTexture(cache_.copyTexture(source, 1, 1), 1, 1), (std::vector<uint8_t>{10, 20, 30, 255}));
}

}  // namespace
