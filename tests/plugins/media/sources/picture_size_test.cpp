// Pictures the image and slideshow sources refuse for their size, before their pixels are
// allocated: small files that declare large pictures (the decoder finds their data too short)
// and pictures of more pixels than the sources take (which some formats hold in a few bytes);
// a picture at that limit comes through. Every allocation of this program goes through an
// operator new that notes the largest size asked and refuses any beyond a picture at the limit.
#include "tests/support/refusing_new.h"
#include "tests/support/scratch_files.h"
#include "encoded_images.h"
#include "plugins/media/sources/ImageSource.h"
#include "plugins/media/sources/PPTFrameStore.h"
#include "plugins/media/sources/SourceImageDecode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What a picture of 8192 x 8192, the most pixels the sources take, holds decoded.
constexpr std::size_t kPictureAtTheLimit = std::size_t{8192} * 8192 * 4;
std::atomic<std::size_t> largestAsked{0};

}  // namespace

bool refuseAllocation(std::size_t size) {
  std::size_t seen = largestAsked.load();
  while (size > seen && !largestAsked.compare_exchange_weak(seen, size)) {
  }
  return size > kPictureAtTheLimit;
}

namespace {

using test_images::Bytes;

std::string file(const std::string& name, const Bytes& bytes) {
  const std::string path = test_files::scratchDir() + "picture_size_" + name;
  test_images::writeFile(path, bytes);
  return path;
}

// Small real files of 16 x 16 with the size in their header changed.
const Bytes& smallJpeg() {
  static const Bytes jpeg = test_images::encodeJpeg(test_images::noise(16, 16, 4, true));
  return jpeg;
}
Bytes smallWebp(bool lossless) { return test_images::encodeWebp(test_images::solid(16, 16, 9, 8, 7), lossless); }

struct Case {
  const char* name;
  std::string path;
};

// At the most pixels the sources take, what the decoder refuses as too short; beyond it, what
// the sources refuse whatever the data (an arithmetic-coded JPEG or a lossless WebP of one
// colour takes a few bytes at any size).
std::vector<Case> refusedFiles() {
  test_images::JpegSettings progressive;
  progressive.scans = test_images::JpegSettings::Scans::kProgressive;
  test_images::JpegSettings arithmetic;
  arithmetic.arithmetic = true;
  const Bytes small = test_images::encodeJpegWith(test_images::solid(16, 16, 1, 2, 3), arithmetic);
  return {
      {"png 8192 x 8192", file("png.png", test_images::pngDeclaring(8192, 8192))},
      {"jpeg 8192 x 8192", file("jpeg.jpg", test_images::jpegDeclaring(smallJpeg(), 8192, 8192))},
      {"progressive jpeg 8192 x 8192",
       file("progressive.jpg",
            test_images::jpegDeclaring(test_images::encodeJpegWith(test_images::noise(16, 16, 5, true), progressive),
                                       8192, 8192))},
      {"lossy webp 8192 x 8192", file("lossy.webp", test_images::webpDeclaring(smallWebp(false), 8192, 8192))},
      {"png 16384 x 16384", file("png16k.png", test_images::pngDeclaring(16384, 16384))},
      {"arithmetic-coded jpeg 16384 x 16384", file("arithmetic.jpg", test_images::jpegDeclaring(small, 16384, 16384))},
      {"lossless webp 16383 x 16383",
       file("lossless16k.webp", test_images::webpDeclaring(smallWebp(true), 16383, 16383))},
      {"lossless webp 8192 x 8193", file("lossless.webp", test_images::webpDeclaring(smallWebp(true), 8192, 8193))},
  };
}

TEST(SourcePictureSize, PicturesTooLargeForTheirDataOrTheSourcesAreRefusedBeforeTheirPixels) {
  for (const Case& c : refusedFiles()) {
    SCOPED_TRACE(c.name);
    largestAsked = 0;
    SkBitmap bitmap;
    EXPECT_FALSE(decodeImageFile(c.path, bitmap));
    EXPECT_TRUE(bitmap.drawsNothing());
    EXPECT_LT(largestAsked.load(), std::size_t{1} << 20);
  }
}

TEST(SourcePictureSize, APictureOfTheMostPixelsTheSourcesTakeIsDecoded) {
  // 8192 x 8192 of one colour, in a lossless WebP of a few bytes.
  const std::string path = file("limit.webp", test_images::webpDeclaring(smallWebp(true), 8192, 8192));
  largestAsked = 0;
  SkBitmap bitmap;
  ASSERT_TRUE(decodeImageFile(path, bitmap));
  EXPECT_EQ(bitmap.width(), 8192);
  EXPECT_EQ(bitmap.height(), 8192);
  EXPECT_EQ(largestAsked.load(), kPictureAtTheLimit);
}

TEST(SourcePictureSize, TheImageAndSlideshowSourcesShowNoneOfThem) {
  const std::vector<Case> refused = refusedFiles();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    largestAsked = 0;
    int frames = 0;
    LoadImageToChannel(50, c.path,
                       [&](unsigned char**, unsigned int*, ZGFlutterVideoFrameParam, int32_t, bool) { ++frames; });
    EXPECT_EQ(frames, 0);
    EXPECT_LT(largestAsked.load(), std::size_t{1} << 20);
  }
  // A slideshow of them all.
  PPTFrameStore& store = PPTFrameStore::getInstance();
  largestAsked = 0;
  for (size_t i = 0; i < refused.size(); ++i) store.decodeImage(51, int32_t(i), refused[i].path, 1280, 720);
  EXPECT_LT(largestAsked.load(), std::size_t{1} << 20);
  std::lock_guard<std::recursive_mutex> lock(store.mutex());
  EXPECT_TRUE(store.pictures()[51].empty());
}

}  // namespace
