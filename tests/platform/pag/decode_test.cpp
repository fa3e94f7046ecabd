// Pictures of a file and replacement images as the renderer holds them: premultiplied ARGB32
// surfaces decoded from PNG, WebP and JPEG bytes (by the stand-ins' picture decoder, whose own
// tests check each format), each picture held once while it decodes, within the limits.
#include "render.h"
#include "encoded_images.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pngOf(const std::vector<uint8_t>& rgba, int width, int height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  return out;
}

// Lossless, or lossy at quality 90 (the alpha plane stays lossless).
Bytes webpOf(const std::vector<uint8_t>& rgba, int width, int height, bool lossless = true) {
  uint8_t* encoded = nullptr;
  const size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded)
                               : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90, &encoded);
  Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

Bytes jpegOf(const std::vector<uint8_t>& rgba, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, rgba.data(), width, width * 4, height, TJPF_RGBA, &encoded, &size,
                        TJSAMP_420, 90, 0),
            0);
  Bytes out(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(handle);
  return out;
}

// The surface's pixel (x, y) as its 32-bit word, 0xAARRGGBB.
uint32_t wordAt(const pag_standin::ImageContent& image, int x, int y) {
  cairo_surface_t* surface = image.surface();
  const uint8_t* row = cairo_image_surface_get_data(surface) + size_t(y) * cairo_image_surface_get_stride(surface);
  uint32_t word = 0;
  std::memcpy(&word, row + size_t(x) * 4, 4);
  return word;
}

TEST(PagDecodeTest, PicturesArePremultipliedArgbInEveryFormat) {
  // Straight RGBA pixels and the premultiplied words they must give, worked out by hand
  // (each colour times alpha / 255, rounded to nearest).
  const std::vector<uint8_t> rgba = {
      200, 100, 50,  255,  // opaque: as it is
      200, 100, 50,  128,  // 200 x 128 / 255 = 100.4, 100 x 128 / 255 = 50.2, 50 x 128 / 255 = 25.1
      255, 255, 255, 0,    // transparent: all zero
      255, 254, 1,   1,    // 1.0, 0.996, 0.004
      17,  34,  51,  200,  // 13.3, 26.7, 40.0
      90,  180, 240, 77,   // 27.2, 54.4, 72.5
  };
  const uint32_t premultiplied[] = {0xFFC86432, 0x80643219, 0x00000000,
                                    0x01010100, 0xC80D1B28, 0x4D1B3648};
  const int width = 3, height = 2;
  // The gamma chunk of a PNG converts nothing: the stored samples are the picture.
  const Bytes withGamma = test_images::handMadePng(
      width, height, 6, 8, false, [&](int x, int y, int c) { return uint16_t(rgba[size_t((y * width + x) * 4 + c)]); },
      {test_images::gammaChunk(100000)});
  for (const auto& [format, bytes] : {std::pair{"PNG", pngOf(rgba, width, height)},
                                      std::pair{"PNG with gamma 1.0", withGamma},
                                      std::pair{"WebP", webpOf(rgba, width, height)}}) {
    const auto image = pag_standin::ImageContent::decode(bytes.data(), bytes.size());
    ASSERT_NE(image, nullptr) << format;
    ASSERT_EQ(image->width(), width);
    ASSERT_EQ(image->height(), height);
    for (int i = 0; i < width * height; ++i)
      EXPECT_EQ(wordAt(*image, i % width, i / width), premultiplied[i]) << format << " pixel " << i;
  }

  // A JPEG picture against TurboJPEG's own decode of the same bytes into RGB: opaque, colours
  // unchanged, at a size whose rows have padding in neither.
  constexpr int kW = 37, kH = 21;
  std::vector<uint8_t> photo(size_t(kW) * kH * 4, 255);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &photo[(size_t(y) * kW + x) * 4];
      p[0] = uint8_t(x * 7);
      p[1] = uint8_t(y * 12);
      p[2] = uint8_t((x + y) * 5);
    }
  const Bytes jpeg = jpegOf(photo, kW, kH);
  std::vector<uint8_t> reference(size_t(kW) * kH * 3);
  tjhandle handle = tjInitDecompress();
  ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), reference.data(), kW, kW * 3, kH, TJPF_RGB, 0), 0);
  tjDestroy(handle);
  const auto image = pag_standin::ImageContent::decode(jpeg.data(), jpeg.size());
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* r = &reference[(size_t(y) * kW + x) * 3];
      const uint32_t expected = 0xFF000000u | uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
      ASSERT_EQ(wordAt(*image, x, y), expected) << x << "," << y;
    }

  // A CMYK JPEG (an Adobe one, inks stored inverted) in the colours its inks leave: red, and
  // 204 x 204 / 255 = 163, 153 x 204 / 255 = 122, 255 x 204 / 255 = 204, within JPEG's loss.
  const Bytes cmyk = test_images::cmykJpeg({{255, 0, 0, 255}, {204, 153, 255, 204}});
  const auto inks = pag_standin::ImageContent::decode(cmyk.data(), cmyk.size());
  ASSERT_NE(inks, nullptr);
  for (const auto& [x, colour] : {std::pair{8, 0xFFFF0000u}, std::pair{24, 0xFFA37ACCu}}) {
    const uint32_t got = wordAt(*inks, x, 8);
    for (int shift : {0, 8, 16, 24}) EXPECT_NEAR(int(got >> shift & 0xFF), int(colour >> shift & 0xFF), 2) << x;
  }
}

TEST(PagDecodeTest, PicturesBeyondTheLimitsAreNotDecoded) {
  // 16384 pixels a side at most; and no more pixels than the caller allows.
  const auto png = [](int width, int height) {
    return pngOf(std::vector<uint8_t>(size_t(width) * height * 4, 200), width, height);
  };
  const Bytes widest = png(16384, 1), tooWide = png(16385, 1), tooTall = png(1, 16385), hundred = png(10, 10);
  EXPECT_NE(pag_standin::ImageContent::decode(widest.data(), widest.size()), nullptr);
  EXPECT_EQ(pag_standin::ImageContent::decode(tooWide.data(), tooWide.size()), nullptr);
  EXPECT_EQ(pag_standin::ImageContent::decode(tooTall.data(), tooTall.size()), nullptr);
  EXPECT_NE(pag_standin::ImageContent::decode(hundred.data(), hundred.size(), 100), nullptr);
  EXPECT_EQ(pag_standin::ImageContent::decode(hundred.data(), hundred.size(), 99), nullptr);
  // A picture that does not decode whole is not drawn.
  const Bytes cut(hundred.begin(), hundred.end() - 20);
  EXPECT_EQ(pag_standin::ImageContent::decode(cut.data(), cut.size()), nullptr);
}

// How far the process's peak resident memory rises, in bytes, while a child decodes the bytes
// (a child's peak starts at what it holds when it is made).
int64_t decodingPeak(const Bytes& bytes) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool decoded = pag_standin::ImageContent::decode(bytes.data(), bytes.size()) != nullptr;
    getrusage(RUSAGE_SELF, &after);
    const int64_t rise = decoded ? int64_t(after.ru_maxrss - before.ru_maxrss) * 1024 : -1;
    const ssize_t written = write(channel[1], &rise, sizeof rise);
    _exit(written == sizeof rise ? 0 : 1);
  }
  close(channel[1]);
  int64_t rise = -1;
  if (read(channel[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return rise;
}

TEST(PagDecodeTest, APictureIsHeldOnceWhileItDecodes) {
  // A 16-megapixel picture is 64 MB as a surface; decoding it may hold little more than that
  // (a decoded copy beside the surface would be 128 MB). The WebP picture is lossy and opaque:
  // libwebp keeps a whole picture of its own while it decodes a lossless one or an alpha plane.
  constexpr int kSide = 4096;
  constexpr int64_t kSurfaceBytes = int64_t{kSide} * kSide * 4;
  std::vector<uint8_t> rgba(static_cast<size_t>(kSurfaceBytes));
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i % 4 == 3 ? 255 - (i >> 14) % 64 : (i >> 12) % 251);
  std::vector<uint8_t> opaque = rgba;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  const std::pair<const char*, Bytes> pictures[] = {{"PNG", pngOf(rgba, kSide, kSide)},
                                                    {"WebP", webpOf(opaque, kSide, kSide, false)},
                                                    {"JPEG", jpegOf(rgba, kSide, kSide)}};
  rgba = {};
  opaque = {};
  malloc_trim(0);
  for (const auto& [format, bytes] : pictures) {
    const int64_t rise = decodingPeak(bytes);
    ASSERT_GE(rise, 0) << format << " did not decode";
    EXPECT_LT(rise, kSurfaceBytes * 5 / 4) << format << ": peak rose by " << rise / (1 << 20) << " MB";
  }
}

}  // namespace
