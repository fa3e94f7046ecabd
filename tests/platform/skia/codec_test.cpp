// The codecs over the stand-ins' picture decoder (whose own tests check what each format
// decodes to): which data gets a codec and with which image information, how the requested
// alpha type is met, the parameters refused, the rows left undecoded and the results; and the
// data read from files.
#include "fifo_reading.h"
#include "scratch_files.h"
#include "encoded_images.h"
#include "include/codec/SkCodec.h"
#include "include/core/SkBitmap.h"
#include "include/core/SkData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using test_images::Bytes;
using test_images::Rgba;

std::unique_ptr<SkCodec> codecFor(const Bytes& bytes) {
  return SkCodec::MakeFromData(SkData::MakeWithCopy(bytes.data(), bytes.size()));
}

// Decodes the whole image as RGBA 8888 of the given alpha type.
Rgba decode(SkCodec& codec, SkAlphaType alphaType, SkCodec::Result* result = nullptr) {
  const SkImageInfo info = SkImageInfo::Make(codec.dimensions(), kRGBA_8888_SkColorType, alphaType);
  SkBitmap bitmap;
  bitmap.allocPixels(info);
  const SkCodec::Result got = codec.getPixels(info, bitmap.getPixels(), bitmap.rowBytes());
  if (result != nullptr) *result = got;
  const auto* bytes = static_cast<const uint8_t*>(bitmap.getPixels());
  return {bitmap.width(), bitmap.height(), Bytes(bytes, bytes + bitmap.computeByteSize())};
}

// Colours against alphas: pixel (x, y) holds R = x, G = 255 - x, B = x / 2, A = 3 y.
Rgba translucent() {
  Rgba image = test_images::solid(256, 86, 0, 0, 0);
  for (int y = 0; y < 86; ++y) {
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x / 2), p[3] = uint8_t(3 * y);
    }
  }
  return image;
}

TEST(SkiaCodec, EachFormatGetsACodecWithItsSizeAndAlphaType) {
  const Rgba image = translucent();
  const struct {
    const char* name;
    Bytes file;
    SkAlphaType alphaType;
  } cases[] = {
      {"png with alpha", test_images::encodePng(image), kUnpremul_SkAlphaType},
      {"png without alpha", test_images::encodePng(image, false), kOpaque_SkAlphaType},
      {"jpeg", test_images::encodeJpeg(image), kOpaque_SkAlphaType},
      {"webp with alpha", test_images::encodeWebp(image, true), kUnpremul_SkAlphaType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(c.file);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->dimensions(), SkISize::Make(256, 86));
    EXPECT_EQ(codec->getInfo().colorType(), kRGBA_8888_SkColorType);
    EXPECT_EQ(codec->getInfo().alphaType(), c.alphaType);
  }
  // No codec for what is no picture, for no data, or with a chunk reader.
  EXPECT_FALSE(codecFor(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  EXPECT_FALSE(SkCodec::MakeFromData(nullptr));
  // Nor for a small file that declares a large picture: the decoder's refusal.
  EXPECT_FALSE(codecFor(test_images::pngDeclaring(16384, 16384)));
  const Bytes png = test_images::encodePng(image);
  EXPECT_FALSE(SkCodec::MakeFromData(SkData::MakeWithCopy(png.data(), png.size()),
                                     reinterpret_cast<SkPngChunkReader*>(1)));
}

TEST(SkiaCodec, PremultipliedIsAskedOfTheDecoderAndUnpremultipliedLeftStraight) {
  const Rgba source = translucent();
  auto codec = codecFor(test_images::encodePng(source));
  ASSERT_TRUE(codec);
  SkCodec::Result result{};
  EXPECT_EQ(decode(*codec, kPremul_SkAlphaType, &result).pixels, test_images::premultiplied(source).pixels);
  EXPECT_EQ(result, SkCodec::kSuccess);
  EXPECT_EQ(decode(*codec, kUnpremul_SkAlphaType).pixels, source.pixels);
  // An opaque image decodes the same as opaque, premultiplied or unpremultiplied.
  Rgba opaque = source;
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  auto opaqueCodec = codecFor(test_images::encodePng(opaque, false));
  ASSERT_TRUE(opaqueCodec);
  for (SkAlphaType alphaType : {kOpaque_SkAlphaType, kPremul_SkAlphaType, kUnpremul_SkAlphaType}) {
    EXPECT_EQ(decode(*opaqueCodec, alphaType).pixels, opaque.pixels) << alphaType;
  }
  // Bytes R, G, B, A: a JPEG as TurboJPEG decodes it into RGBA.
  const Bytes jpeg = test_images::encodeJpeg(source);
  auto jpegCodec = codecFor(jpeg);
  ASSERT_TRUE(jpegCodec);
  EXPECT_EQ(decode(*jpegCodec, kPremul_SkAlphaType).pixels, test_images::decodeJpegReference(jpeg).pixels);
}

TEST(SkiaCodec, WhatTheImageCannotGiveIsRefusedBeforeDecoding) {
  auto translucentCodec = codecFor(test_images::encodePng(translucent()));
  ASSERT_TRUE(translucentCodec);
  Bytes pixels(256 * 86 * 4, 0xAB);
  // An image with alpha cannot be decoded as opaque.
  EXPECT_EQ(translucentCodec->getPixels(SkImageInfo::Make(256, 86, kRGBA_8888_SkColorType, kOpaque_SkAlphaType),
                                        pixels.data(), 1024),
            SkCodec::kInvalidConversion);
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), uint8_t{0xAB}), long(pixels.size()));

  // A lossless WebP of one colour declares any size in a few bytes (and is not refused for it).
  auto codec = codecFor(test_images::webpDeclaring(test_images::encodeWebp(test_images::solid(16, 16, 1, 2, 3), true),
                                                   16383, 16383));
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->dimensions(), SkISize::Make(16383, 16383));
  uint8_t pixel[4] = {};
  // Other dimensions, no memory or too few row bytes.
  EXPECT_EQ(codec->getPixels(SkImageInfo::Make(1, 1, kRGBA_8888_SkColorType, kPremul_SkAlphaType), pixel, 4),
            SkCodec::kInvalidScale);
  const SkImageInfo full = SkImageInfo::Make(16383, 16383, kRGBA_8888_SkColorType, kPremul_SkAlphaType);
  EXPECT_EQ(codec->getPixels(full, nullptr, full.minRowBytes()), SkCodec::kInvalidParameters);
  EXPECT_EQ(codec->getPixels(full, pixel, 4), SkCodec::kInvalidParameters);
}

TEST(SkiaCodec, RowsADamagedImageLeavesUndecodedAreZeroUnlessTheCallerSaysTheyAre) {
  // A PNG of noise cut in half: its first rows decode, its last ones not.
  const Rgba source = test_images::noise(64, 512, 12345, false);
  const Bytes png = test_images::encodePng(source);
  auto codec = codecFor(Bytes(png.begin(), png.begin() + long(png.size() / 2)));
  ASSERT_TRUE(codec);
  const SkImageInfo info = SkImageInfo::Make(64, 512, kRGBA_8888_SkColorType, kUnpremul_SkAlphaType);
  // Memory that held something else beforehand.
  Bytes pixels(info.computeMinByteSize(), 0xAB);
  EXPECT_EQ(codec->getPixels(info, pixels.data(), info.minRowBytes()), SkCodec::kIncompleteInput);
  EXPECT_TRUE(std::equal(source.pixels.begin(), source.pixels.begin() + 64 * 4 * 16, pixels.begin()));
  EXPECT_EQ(Bytes(pixels.end() - 64 * 4, pixels.end()), Bytes(64 * 4, 0));
  // Memory the caller says is zero is taken as it is.
  std::fill(pixels.begin(), pixels.end(), uint8_t{0xAB});
  SkCodec::Options zeroed;
  zeroed.fZeroInitialized = SkCodec::kYes_ZeroInitialized;
  EXPECT_EQ(codec->getPixels(info, pixels.data(), info.minRowBytes(), &zeroed), SkCodec::kIncompleteInput);
  EXPECT_EQ(Bytes(pixels.end() - 64 * 4, pixels.end()), Bytes(64 * 4, 0xAB));
  // Damage that stops the decode: an error in the input.
  Bytes damaged = png;
  std::fill(damaged.begin() + long(damaged.size() / 2), damaged.begin() + long(damaged.size() / 2) + 64, uint8_t{0x5A});
  auto damagedCodec = codecFor(damaged);
  ASSERT_TRUE(damagedCodec);
  EXPECT_EQ(damagedCodec->getPixels(info, pixels.data(), info.minRowBytes()), SkCodec::kErrorInInput);
}

TEST(SkiaData, FilesReadWholeOrNotAtAll) {
  const std::string dir = test_files::scratchDir();
  const Bytes bytes = test_images::encodePng(test_images::solid(300, 200, 9, 8, 7, 6));
  test_images::writeFile(dir + "skia_data.png", bytes);
  test_images::writeFile(dir + "skia_empty", {});
  sk_sp<SkData> data = SkData::MakeFromFileName((dir + "skia_data.png").c_str());
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(data->bytes(), data->bytes() + data->size()), bytes);
  sk_sp<SkData> empty = SkData::MakeFromFileName((dir + "skia_empty").c_str());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_FALSE(SkData::MakeFromFileName((dir + "skia_missing").c_str()));
  EXPECT_FALSE(SkData::MakeFromFileName(dir.c_str()));  // a folder
  EXPECT_FALSE(SkData::MakeFromFileName("/dev/zero"));
  EXPECT_FALSE(SkData::MakeFromFileName(nullptr));
  // A FIFO gives nothing, and no writer is waited for.
  const test_files::FifoReading fifo =
      test_files::readFromFifo(dir + "skia_fifo", bytes, [](const std::string& path) {
        return static_cast<bool>(SkData::MakeFromFileName(path.c_str()));
      });
  EXPECT_FALSE(fifo.gaveData);
}

TEST(SkiaData, WrappedMemoryIsNeitherCopiedNorFreedByTheNoopRelease) {
  uint8_t memory[16] = {1, 2, 3};
  {
    sk_sp<SkData> data = SkData::MakeWithProc(memory, sizeof memory, SkData::NoopReleaseProc, nullptr);
    EXPECT_EQ(data->data(), memory);
    EXPECT_EQ(data->size(), sizeof memory);
  }
  int released = 0;
  {
    sk_sp<SkData> data = SkData::MakeWithProc(
        memory, 4, [](const void*, void* count) { ++*static_cast<int*>(count); }, &released);
    sk_sp<SkData> copy = data;
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

}  // namespace
