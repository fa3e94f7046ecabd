// The image source: the frame an image file becomes, images the decoders' own output checks,
// files that give no frame, and the layer rule of the merge.
#include "tests/support/scratch_files.h"
#include "../merge/recording_merge_manager.h"
#include "encoded_images.h"
#include "plugins/media/sources/ImageSource.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using test_images::Bytes;
using test_images::Rgba;

// One frame as the sink received it, with plane 0 copied inside the callback so the record keeps
// its bytes after the callback returns.
struct SunkFrame {
  ZGFlutterVideoFrameParam param;
  unsigned int length = 0;
  int32_t key = 0;
  bool isStatic = false;
  Bytes bytes;
};

class ImageSourceTest : public ::testing::Test {
 protected:
  // Writes the bytes to the scratch folder under an "image_source_" prefix, so the same name in
  // two tests points at the same file, and the last write wins.
  std::string file(const std::string& name, const Bytes& bytes) {
    const std::string path = test_files::scratchDir() + "image_source_" + name;
    test_images::writeFile(path, bytes);
    return path;
  }
  // Loads the image through the source; its frame is recorded and then given to the merge.
  void load(int32_t id, const std::string& path) {
    // Each delivered frame is first recorded in sunk and then passed to the merge, so sunk shows
    // what the source produced even when the merge drops it. Only plane 0 and lengths[0] are
    // copied.
    LoadImageToChannel(id, path, [this](unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                                        int32_t key, bool isStatic) {
      sunk.push_back({param, lengths[0], key, isStatic, Bytes(planes[0], planes[0] + lengths[0])});
      merge.inputFrame(planes, lengths, param, key, isStatic);
    });
  }
  // Gives the key a 320 x 180 layout at the origin; without a layout the merge posts nothing for
  // that key.
  void show(int32_t key) { merge.setChannelLayout(key, 0, 0, 320, 180, false, false, 0, 1, false); }

  std::vector<SunkFrame> sunk;
  int64_t now = 0;
  // Built from now, which must be declared above it because members are initialised in declaration
  // order.
  RecordingMergeManager merge{now};
};

TEST_F(ImageSourceTest, A1080pPngWithTransparencyBecomesOnePremultipliedStaticFrame) {
  Rgba source = test_images::solid(1920, 1080, 0, 0, 0);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = source.at(x, y);
      // The left half is opaque; on the right, alpha is (x + y) % 256, so pixel (1000, 5) gets
      // alpha 1005 % 256 = 237 and a full range of premultiplied values is exercised.
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(200), p[3] = uint8_t(x < 960 ? 255 : (x + y) % 256);
    }
  }
  show(7);
  load(7, file("1080p.png", test_images::encodePng(source)));

  ASSERT_EQ(sunk.size(), 1u);
  const SunkFrame& frame = sunk[0];
  EXPECT_EQ(frame.param.format, ZGFlutterVideoFrameFormat_RGBA32);
  // A stride of 1920 * 4 = 7680 bytes; 7680 * 1080 gives the 8'294'400 bytes checked below.
  EXPECT_EQ(frame.param.strides[0], 7680);
  EXPECT_EQ(frame.param.strides[1] | frame.param.strides[2] | frame.param.strides[3], 0);
  EXPECT_EQ(frame.param.width, 1920);
  EXPECT_EQ(frame.param.height, 1080);
  EXPECT_EQ(frame.param.rotation, 0);
  EXPECT_EQ(frame.length, 8'294'400u);
  EXPECT_EQ(frame.key, 7);
  EXPECT_TRUE(frame.isStatic);
  Bytes expected = source.pixels;
  // The expected frame premultiplies only R, G and B by each pixel's alpha; alpha itself is left
  // unchanged.
  for (size_t i = 0; i < expected.size(); i += 4) {
    for (int c = 0; c < 3; ++c) expected[i + c] = test_images::premul(expected[i + c], expected[i + 3]);
  }
  EXPECT_EQ(frame.bytes, expected);

  ASSERT_EQ(merge.posted.size(), 1u);
  EXPECT_EQ(merge.posted[0].pixelFormat, BEF::RGBA);
  EXPECT_TRUE(merge.posted[0].isStatic);
  EXPECT_EQ(merge.posted[0].key, 7);
}

TEST_F(ImageSourceTest, JpegAndWebpFramesAreTheDecodersOwnOutput) {
  // JPEG is lossy, so this 4K frame is compared with a reference decode of the same bytes rather
  // than with the source pixels.
  Rgba photo = test_images::solid(3840, 2160, 0, 0, 0);  // 4K
  for (int y = 0; y < 2160; ++y) {
    for (int x = 0; x < 3840; ++x) {
      uint8_t* p = photo.at(x, y);
      p[0] = uint8_t(x / 15), p[1] = uint8_t(y / 9), p[2] = uint8_t((x * y) >> 6);
    }
  }
  Rgba sticker = test_images::solid(641, 361, 0, 0, 0);  // odd size, translucent
  for (int y = 0; y < 361; ++y) {
    for (int x = 0; x < 641; ++x) {
      uint8_t* p = sticker.at(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(255 - y), p[2] = uint8_t(x ^ y), p[3] = uint8_t((x + 2 * y) % 256);
    }
  }
  const Bytes jpeg = test_images::encodeJpeg(photo);
  const Bytes webp = test_images::encodeWebp(sticker, false);
  show(21);
  show(22);
  load(21, file("4k.jpg", jpeg));
  load(22, file("sticker.webp", webp));

  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_EQ(sunk[0].param.width, 3840);
  EXPECT_EQ(sunk[0].param.strides[0], 3840 * 4);
  EXPECT_EQ(sunk[0].bytes, test_images::decodeJpegReference(jpeg).pixels);
  EXPECT_EQ(sunk[1].param.width, 641);
  EXPECT_EQ(sunk[1].param.height, 361);
  EXPECT_EQ(sunk[1].param.strides[0], 641 * 4);
  // libwebp's straight colours, premultiplied to the nearest value.
  EXPECT_EQ(sunk[1].bytes, test_images::premultiplied(test_images::decodeWebpReference(webp)).pixels);
}

TEST_F(ImageSourceTest, FilesThatGiveNoImageOrTooLargeOneGiveNoFrame) {
  const Bytes png = test_images::encodePng(test_images::solid(64, 64, 10, 20, 30, 40));
  // Keeps the real 8-byte PNG signature, so the file passes a signature check, then adds 500 bytes
  // that follow an arithmetic pattern.
  Bytes garbage(png.begin(), png.begin() + 8);
  for (int i = 0; i < 500; ++i) garbage.push_back(uint8_t(i * 131 + 7));
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", test_files::scratchDir() + "image_source_missing.png"},
      {"folder", ::testing::TempDir()},
      {"zero bytes", file("empty.png", {})},
      {"png cut inside its header", file("cut_header.png", Bytes(png.begin(), png.begin() + 24))},
      {"png signature and garbage", file("garbage.png", garbage)},
      {"text", file("text.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'})},
      {"100000 x 100000 in a few bytes", file("huge.png", test_images::pngDeclaring(100000, 100000))},
      {"one pixel wider than a texture",
       file("wide.png", test_images::encodePng(test_images::solid(16385, 1, 1, 2, 3)))},
      {"one pixel taller than a texture",
       file("tall.png", test_images::encodePng(test_images::solid(1, 16385, 1, 2, 3)))},
  };
  show(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(30, c.path);
    // sunk must stay empty after every case, not just after the last one, because the vector is
    // never cleared between loads.
    EXPECT_TRUE(sunk.empty());
  }
  // The merge has a layout for key 30, so an empty posted list means no case reached it.
  EXPECT_TRUE(merge.posted.empty());

  // At the texture limit an image is taken.
  const Rgba limit = test_images::noise(16384, 1, 5, true);
  load(30, file("limit.png", test_images::encodePng(limit)));
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0].param.width, 16384);
  EXPECT_EQ(sunk[0].bytes, limit.pixels);
}

TEST_F(ImageSourceTest, AnImageCutInItsPixelDataShowsWhatDecoded) {
  const Rgba source = test_images::noise(200, 400, 99, true);
  const Bytes png = test_images::encodePng(source);
  show(31);
  // Only the first half of the PNG's bytes is written. The check below expects the first 10 rows
  // (200 * 4 * 10 bytes) to match the source and the last row to be all zero bytes.
  load(31, file("cut_data.png", Bytes(png.begin(), png.begin() + png.size() / 2)));
  ASSERT_EQ(sunk.size(), 1u);
  const Bytes& got = sunk[0].bytes;
  EXPECT_TRUE(std::equal(source.pixels.begin(), source.pixels.begin() + 200 * 4 * 10, got.begin()));
  EXPECT_EQ(Bytes(got.end() - 200 * 4, got.end()), Bytes(200 * 4, 0));
}

TEST_F(ImageSourceTest, AnIdWithoutLayoutShowsNothingUntilAddedAgainAfterALayout) {
  const std::string path = file("layer.png", test_images::encodePng(test_images::solid(8, 8, 255, 0, 0)));
  // Key 40 has no layout yet, so this frame is recorded in sunk but dropped by the merge.
  load(40, path);
  EXPECT_TRUE(merge.posted.empty());  // no layout: dropped by the merge
  show(40);
  EXPECT_TRUE(merge.posted.empty());  // a layout alone brings no frame
  // Only a load made after the layout is set gives the merge a frame for key 40.
  load(40, path);
  ASSERT_EQ(merge.posted.size(), 1u);
  EXPECT_EQ(merge.posted[0].key, 40);
}

}  // namespace
