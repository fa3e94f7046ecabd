#include "plugins/effect/bef/texture_converter_cache.h"

#include "conversion_support.h"

#include <gtest/gtest.h>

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

TEST_F(TextureConverterCacheTest, I420EntriesAreKeptPerSourceTexture) {
  const GLuint first = upload(i420Frame(60), 2, 2, BEF::I420);
  const GLuint second = upload(i420Frame(200), 2, 2, BEF::I420);
  const int32_t firstResult = cache_.convertTexture(first, BEF::I420, BEF::RGBA, 2, 2);
  const int32_t secondResult = cache_.convertTexture(second, BEF::I420, BEF::RGBA, 2, 2);
  ASSERT_GT(firstResult, 0);
  ASSERT_GT(secondResult, 0);
  EXPECT_NE(firstResult, secondResult);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(firstResult), 2, 2)[0], yuvToRGB(60, 128, 128)[0]);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(secondResult), 2, 2)[0], yuvToRGB(200, 128, 128)[0]);

  // The same source again: the same texture, overwritten with the new contents.
  TextureConverterCache::uploadPixels(i420Frame(120).data(), 2, 2, first, BEF::I420);
  EXPECT_EQ(cache_.convertTexture(first, BEF::I420, BEF::RGBA, 2, 2), firstResult);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(firstResult), 2, 2)[0], yuvToRGB(120, 128, 128)[0]);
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

// A source that is going away takes its own copy and I420 conversion with it (their textures are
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

  cache_.releaseSource(gone);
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
