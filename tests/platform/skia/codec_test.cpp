// The codecs: which data gets one, what each decodes to (premultiplied as the decoders' own
// output or the rounding rule says), and damaged or short data.
#include "encoded_images.h"
#include "include/codec/SkCodec.h"
#include "include/core/SkBitmap.h"
#include "include/core/SkData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_images::Bytes;
using test_images::Rgba;
using Pixel = std::array<int, 4>;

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

// Every colour value against every alpha: pixel (x, y) holds R = x, G = 255 - x, B = x / 2, A = y.
Rgba allPairs() {
  Rgba image = test_images::solid(256, 256, 0, 0, 0);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x / 2), p[3] = uint8_t(y);
    }
  }
  return image;
}

TEST(SkiaCodec, PngIsPremultipliedRoundedToNearestOrLeftStraight) {
  const Rgba source = allPairs();
  auto codec = codecFor(test_images::encodePng(source));
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->getInfo().alphaType(), kUnpremul_SkAlphaType);
  EXPECT_EQ(codec->dimensions(), SkISize::Make(256, 256));

  SkCodec::Result result{};
  const Rgba premul = decode(*codec, kPremul_SkAlphaType, &result);
  EXPECT_EQ(result, SkCodec::kSuccess);
  int wrong = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const uint8_t* s = source.at(x, y);
      const uint8_t* d = premul.at(x, y);
      for (int c = 0; c < 3; ++c) wrong += d[c] != test_images::premul(s[c], s[3]);
      wrong += d[3] != s[3];
    }
  }
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(decode(*codec, kUnpremul_SkAlphaType).pixels, source.pixels);
  // An image with alpha cannot be decoded as opaque.
  EXPECT_EQ(codec->getPixels(SkImageInfo::Make(256, 256, kRGBA_8888_SkColorType, kOpaque_SkAlphaType),
                             premul.pixels.empty() ? nullptr : const_cast<uint8_t*>(premul.pixels.data()), 1024),
            SkCodec::kInvalidConversion);
}

// A PNG written chunk by chunk: samples of bitDepth bits (8 or 16) for the colour type's
// channels, rows with filter type 0, optionally Adam7-interlaced, and the given chunks before
// the image data.
Bytes handMadePng(int width, int height, uint8_t colorType, uint8_t bitDepth, bool interlaced,
                  const std::function<uint16_t(int x, int y, int channel)>& sample,
                  const std::vector<std::pair<const char*, Bytes>>& chunks) {
  const int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
  const auto be32 = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
  Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = be32(uint32_t(width));
  const Bytes h = be32(uint32_t(height));
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {bitDepth, colorType, 0, 0, uint8_t(interlaced ? 1 : 0)});
  test_images::appendChunk(file, "IHDR", ihdr);
  for (const auto& [type, data] : chunks) test_images::appendChunk(file, type, data);
  // Adam7: where each pass starts and how far apart its pixels are.
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                              : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes raw;
  for (const Pass& pass : passes) {
    if (pass.x0 >= width) continue;
    for (int y = pass.y0; y < height; y += pass.dy) {
      raw.push_back(0);
      for (int x = pass.x0; x < width; x += pass.dx) {
        for (int c = 0; c < channels; ++c) {
          const uint16_t v = sample(x, y, c);
          if (bitDepth == 16) raw.push_back(uint8_t(v >> 8));
          raw.push_back(uint8_t(v));
        }
      }
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  test_images::appendChunk(file, "IDAT", packed);
  test_images::appendChunk(file, "IEND", {});
  return file;
}

TEST(SkiaCodec, PngSamplesComeThroughUnconvertedWhateverTheColourChunks) {
  const auto gama = [](uint32_t gamma) {
    return std::pair<const char*, Bytes>{"gAMA", {uint8_t(gamma >> 24), uint8_t(gamma >> 16), uint8_t(gamma >> 8), uint8_t(gamma)}};
  };
  const std::pair<const char*, Bytes> srgb{"sRGB", {0}};
  // Sample c of pixel (x, y), a different value everywhere.
  const auto vary = [](int x, int y, int c) { return uint16_t((x * 17 + y * 5 + c * 60) % 256); };
  struct Case {
    const char* name;
    uint8_t colorType, bitDepth;
    bool interlaced;
    std::function<uint16_t(int, int, int)> sample;
    std::vector<std::pair<const char*, Bytes>> chunks;
    std::function<Pixel(int, int)> expected;  // the stored values as 8-bit R, G, B, A
  };
  const Case cases[] = {
      {"128 with gamma 1.0", 2, 8, false, [](int, int, int) { return uint16_t(128); }, {gama(100000)},
       [](int, int) { return Pixel{128, 128, 128, 255}; }},
      {"rgba with gamma 2.2", 6, 8, false, vary, {gama(220000)},
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 1), vary(x, y, 2), vary(x, y, 3)}; }},
      {"grey with gamma 1.0 and sRGB", 0, 8, false, vary, {srgb, gama(100000)},
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 0), vary(x, y, 0), 255}; }},
      // 16-bit samples 0x8000 and 0x1234: 128 and 18 after rounding (32768 x 255 / 65535 = 127.5
      // + a little, 4660 x 255 / 65535 = 18.13).
      {"16-bit with gamma 1.0", 2, 16, false, [](int x, int, int) { return uint16_t(x % 2 ? 0x1234 : 0x8000); },
       {gama(100000)}, [](int x, int) { return x % 2 ? Pixel{18, 18, 18, 255} : Pixel{128, 128, 128, 255}; }},
      {"interlaced grey-alpha", 4, 8, true, vary, {gama(100000)},
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 0), vary(x, y, 0), vary(x, y, 1)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(handMadePng(13, 11, c.colorType, c.bitDepth, c.interlaced, c.sample, c.chunks));
    ASSERT_TRUE(codec);
    SkCodec::Result result{};
    const Rgba decoded = decode(*codec, kUnpremul_SkAlphaType, &result);
    EXPECT_EQ(result, SkCodec::kSuccess);
    int wrong = 0;
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 13; ++x) {
        const uint8_t* got = decoded.at(x, y);
        const Pixel want = c.expected(x, y);
        for (int k = 0; k < 4; ++k) wrong += got[k] != want[k];
      }
    }
    EXPECT_EQ(wrong, 0) << "first pixel " << int(decoded.at(0, 0)[0]) << " " << int(decoded.at(0, 0)[3]);
  }
}

TEST(SkiaCodec, PremultipliedAndOpaquePixelsAreThoseWorkedOutByHand) {
  using Pixels = std::vector<std::array<uint16_t, 4>>;
  struct Case {
    const char* name;
    uint8_t colorType;
    std::vector<std::pair<const char*, Bytes>> chunks;
    Pixels stored;  // samples of the file's channels, one row
    SkAlphaType alphaType;
    std::vector<Pixel> expected;  // premultiplied R, G, B, A
  };
  const Case cases[] = {
      // Each colour x alpha / 255 to the nearest whole value: 255 x 128 / 255 = 128,
      // 200 x 51 / 255 = 40, 100 x 127 / 255 = 49.8, 200 x 127 / 255 = 99.6, 128 x 1 / 255 = 0.5+.
      {"rgba", 6, {}, {{255, 0, 0, 128}, {200, 100, 50, 51}, {255, 255, 255, 0}, {100, 200, 255, 127}, {3, 128, 254, 1}},
       kUnpremul_SkAlphaType,
       {{128, 0, 0, 128}, {40, 20, 10, 51}, {0, 0, 0, 0}, {50, 100, 127, 127}, {0, 1, 1, 1}}},
      // No alpha channel and no transparency chunk: opaque.
      {"rgb", 2, {}, {{10, 20, 30}, {255, 254, 253}}, kOpaque_SkAlphaType, {{10, 20, 30, 255}, {255, 254, 253, 255}}},
      {"grey", 0, {}, {{7}, {250}}, kOpaque_SkAlphaType, {{7, 7, 7, 255}, {250, 250, 250, 255}}},
      // A transparency chunk makes the colour it names transparent: no longer opaque.
      {"rgb with a transparent colour", 2, {{"tRNS", {0, 10, 0, 20, 0, 30}}}, {{10, 20, 30}, {10, 20, 31}},
       kUnpremul_SkAlphaType, {{0, 0, 0, 0}, {10, 20, 31, 255}}},
      {"grey-alpha", 4, {}, {{200, 128}, {255, 255}}, kUnpremul_SkAlphaType, {{100, 100, 100, 128}, {255, 255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = static_cast<int>(c.stored.size());
    auto codec = codecFor(handMadePng(width, 1, c.colorType, 8, false,
                                      [&](int x, int, int channel) { return c.stored[size_t(x)][size_t(channel)]; },
                                      c.chunks));
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->getInfo().alphaType(), c.alphaType);
    const Rgba decoded = decode(*codec, kPremul_SkAlphaType);
    for (int x = 0; x < width; ++x) {
      const uint8_t* got = decoded.at(x, 0);
      EXPECT_EQ((Pixel{got[0], got[1], got[2], got[3]}), c.expected[size_t(x)]) << "pixel " << x;
    }
  }
}

TEST(SkiaCodec, APngWhoseDataStopsKeepsItsWholeRowsAndZeroesTheRest) {
  // Ten rows of 8 pixels stored uncompressed, so that a cut falls where the test puts it: after
  // four whole rows and a part of the fifth. Pixel (x, y) holds 10 x, 20 y, 200, alpha 255 in
  // the left half and 51 in the right (premultiplied: 2 x, 4 y, 40).
  const auto sample = [](int x, int y, int c) {
    const int values[4] = {10 * x, 20 * y, 200, x < 4 ? 255 : 51};
    return uint16_t(values[c]);
  };
  const Bytes full = handMadePng(8, 10, 6, 8, false, sample, {});
  // Rebuilt with a stored (level 0) zlib stream cut after 4 rows of 1 + 32 bytes and 10 more.
  Bytes raw;
  for (int y = 0; y < 10; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 4; ++c) raw.push_back(uint8_t(sample(x, y, c)));
    }
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 0), Z_OK);
  packed.resize(2 + 5 + 4 * 33 + 10);  // zlib header, stored block header, the rows
  Bytes endsEarly(full.begin(), full.begin() + 33);  // signature and header
  test_images::appendChunk(endsEarly, "IDAT", packed);
  test_images::appendChunk(endsEarly, "IEND", {});
  Bytes fileCut = endsEarly;
  fileCut.resize(fileCut.size() - 12 - 4);  // no IEND, no IDAT checksum
  for (const auto& [name, file] : {std::pair{"image data ends early", endsEarly}, std::pair{"file ends", fileCut}}) {
    SCOPED_TRACE(name);
    auto codec = codecFor(file);
    ASSERT_TRUE(codec);
    const SkImageInfo info = SkImageInfo::Make(8, 10, kRGBA_8888_SkColorType, kPremul_SkAlphaType);
    Bytes pixels(info.computeMinByteSize(), 0xAB);  // memory that held something else
    EXPECT_NE(codec->getPixels(info, pixels.data(), info.minRowBytes()), SkCodec::kSuccess);
    int wrong = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t* got = &pixels[(size_t(y) * 8 + x) * 4];
        const Pixel want = y >= 4 ? Pixel{0, 0, 0, 0} : x < 4 ? Pixel{10 * x, 20 * y, 200, 255} : Pixel{2 * x, 4 * y, 40, 51};
        wrong += Pixel{got[0], got[1], got[2], got[3]} != want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SkiaCodec, OpaqueFilesDecodeAsOpaque) {
  Rgba source = test_images::solid(37, 23, 0, 0, 0);
  for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = i % 4 == 3 ? 255 : uint8_t(i * 7);
  auto png = codecFor(test_images::encodePng(source, false));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->getInfo().alphaType(), kOpaque_SkAlphaType);
  EXPECT_EQ(decode(*png, kOpaque_SkAlphaType).pixels, source.pixels);
  EXPECT_EQ(decode(*png, kPremul_SkAlphaType).pixels, source.pixels);
}

TEST(SkiaCodec, JpegMatchesTurboJpegsOwnDecode) {
  // A 1080p gradient with detail, so that the decoded values vary everywhere.
  Rgba source = test_images::solid(1920, 1080, 0, 0, 0);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = source.at(x, y);
      p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 5), p[2] = uint8_t((x ^ y) & 0xFF);
    }
  }
  const Bytes jpeg = test_images::encodeJpeg(source);
  auto codec = codecFor(jpeg);
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->getInfo().alphaType(), kOpaque_SkAlphaType);
  SkCodec::Result result{};
  const Rgba decoded = decode(*codec, kPremul_SkAlphaType, &result);
  EXPECT_EQ(result, SkCodec::kSuccess);
  EXPECT_EQ(decoded.pixels, test_images::decodeJpegReference(jpeg).pixels);
}

// A JPEG of 16 x 16 blocks of the given four-component values, as TurboJPEG writes CMYK: an
// Adobe file (YCCK inside) storing the values as given.
Bytes cmykJpeg(const std::vector<std::array<uint8_t, 4>>& blocks) {
  const int width = 16 * static_cast<int>(blocks.size());
  Bytes pixels(static_cast<size_t>(width) * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < width; ++x) std::copy_n(blocks[x / 16].data(), 4, &pixels[(size_t(y) * width + x) * 4]);
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, pixels.data(), width, 0, 16, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0);
  Bytes out(jpeg, jpeg + (result == 0 ? size : 0));
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

TEST(SkiaCodec, CmykJpegsDecodeToTheirColours) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Pixel> colours;  // one per block, worked out by hand
  };
  // Adobe files store the inks inverted (255 - ink): red ink-free cyan, half cyan, half black,
  // and inks 51, 102, 0, 51, each colour (255 - ink) x (255 - black) / 255.
  const Bytes adobe = cmykJpeg({{255, 0, 0, 255}, {127, 255, 255, 255}, {255, 255, 255, 127}, {204, 153, 255, 204}});
  // The same kind of file without its Adobe segment is read as plain ink amounts. TurboJPEG kept
  // the components of s, s, s, k as grey 255 - s with neutral chroma 128, 128 and the black k, so
  // they read as inks 255 - s, 128, 128, k: colours s x (255 - k) / 255 and 127 x (255 - k) / 255.
  Bytes plain = cmykJpeg({{255, 255, 255, 0}, {0, 0, 0, 0}, {200, 200, 200, 100}});
  ASSERT_FALSE(plain.empty());
  const uint8_t adobeSegment[] = {0xFF, 0xEE};
  auto found = std::search(plain.begin(), plain.end(), adobeSegment, adobeSegment + 2);
  ASSERT_NE(found, plain.end());
  ASSERT_TRUE(std::equal(found + 4, found + 9, "Adobe"));
  plain.erase(found, found + 2 + ((size_t(found[2]) << 8) | found[3]));
  const Case cases[] = {
      {"adobe", adobe, {{255, 0, 0, 255}, {127, 255, 255, 255}, {127, 127, 127, 255}, {163, 122, 204, 255}}},
      {"plain", plain, {{255, 127, 127, 255}, {0, 127, 127, 255}, {122, 77, 77, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(c.file);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->getInfo().alphaType(), kOpaque_SkAlphaType);
    SkCodec::Result result{};
    const Rgba decoded = decode(*codec, kPremul_SkAlphaType, &result);
    EXPECT_EQ(result, SkCodec::kSuccess);
    ASSERT_EQ(decoded.width, 16 * static_cast<int>(c.colours.size()));
    int wrong = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < decoded.width; ++x) {
        const uint8_t* got = decoded.at(x, y);
        const Pixel& want = c.colours[x / 16];
        for (int k = 0; k < 4; ++k) wrong += std::abs(got[k] - want[k]) > 2;
      }
    }
    EXPECT_EQ(wrong, 0) << "first pixel " << int(decoded.at(0, 0)[0]) << " " << int(decoded.at(0, 0)[1]) << " "
                        << int(decoded.at(0, 0)[2]) << " " << int(decoded.at(0, 0)[3]);
  }
}

TEST(SkiaCodec, WebpMatchesLibwebpsOwnDecode) {
  // Odd size, translucent: lossy and lossless files.
  Rgba source = test_images::solid(641, 361, 0, 0, 0);
  for (int y = 0; y < 361; ++y) {
    for (int x = 0; x < 641; ++x) {
      uint8_t* p = source.at(x, y);
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = uint8_t(x < 320 ? 255 : y % 255 + 1);  // never 0: the encoder may drop invisible colours
    }
  }
  for (bool lossless : {false, true}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const Bytes webp = test_images::encodeWebp(source, lossless);
    auto codec = codecFor(webp);
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->getInfo().alphaType(), kUnpremul_SkAlphaType);
    EXPECT_EQ(decode(*codec, kPremul_SkAlphaType).pixels, test_images::decodeWebpReference(webp, true).pixels);
    const Rgba straight = decode(*codec, kUnpremul_SkAlphaType);
    EXPECT_EQ(straight.pixels, test_images::decodeWebpReference(webp, false).pixels);
    if (lossless) {
      EXPECT_EQ(straight.pixels, source.pixels);
    }
  }
}

TEST(SkiaCodec, DataThatIsNoImageGetsNoCodec) {
  const Bytes png = test_images::encodePng(test_images::solid(16, 16, 1, 2, 3, 4));
  const Bytes jpeg = test_images::encodeJpeg(test_images::solid(16, 16, 1, 2, 3));
  const Bytes webp = test_images::encodeWebp(test_images::solid(16, 16, 1, 2, 3), true);
  Bytes signatureAndGarbage(png.begin(), png.begin() + 8);
  for (int i = 0; i < 200; ++i) signatureAndGarbage.push_back(uint8_t(i * 37 + 11));
  Bytes riffGarbage = {'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 1, 2, 3};
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"png cut inside its header", Bytes(png.begin(), png.begin() + 20)},
      {"png signature and garbage", signatureAndGarbage},
      {"jpeg cut inside its header", Bytes(jpeg.begin(), jpeg.begin() + 10)},
      {"webp cut inside its header", Bytes(webp.begin(), webp.begin() + 14)},
      {"riff garbage", riffGarbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(codecFor(c.bytes));
  }
  EXPECT_FALSE(SkCodec::MakeFromData(nullptr));
}

TEST(SkiaCodec, ShortOrDamagedPixelDataKeepsWhatDecodedAndZeroesTheRest) {
  // A tall image of noise (so the compressed rows spread over the file), cut in half.
  Rgba source = test_images::solid(64, 512, 0, 0, 0);
  uint32_t seed = 12345;
  for (uint8_t& byte : source.pixels) {
    seed = seed * 1103515245 + 12345;
    byte = uint8_t(seed >> 16);
  }
  for (size_t i = 3; i < source.pixels.size(); i += 4) source.pixels[i] = 255;
  struct Case {
    const char* name;
    Bytes file;
  };
  const Bytes png = test_images::encodePng(source);
  const Bytes jpeg = test_images::encodeJpeg(source);
  const Bytes webp = test_images::encodeWebp(source, true);
  const Case cases[] = {
      {"png", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"jpeg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"webp", Bytes(webp.begin(), webp.begin() + webp.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto codec = codecFor(c.file);
    ASSERT_TRUE(codec);
    // Memory that held something else beforehand.
    const SkImageInfo info = SkImageInfo::Make(64, 512, kRGBA_8888_SkColorType, kPremul_SkAlphaType);
    Bytes pixels(info.computeMinByteSize(), 0xAB);
    const SkCodec::Result result = codec->getPixels(info, pixels.data(), info.minRowBytes());
    EXPECT_NE(result, SkCodec::kSuccess);
    // The last row is past the cut: whatever the decoder makes of it, not the old bytes.
    EXPECT_LT(std::count(pixels.end() - 64 * 4, pixels.end(), uint8_t{0xAB}), 64);
  }
  // The first PNG rows decoded exactly.
  auto codec = codecFor(cases[0].file);
  const Rgba partial = decode(*codec, kUnpremul_SkAlphaType);
  EXPECT_TRUE(std::equal(source.pixels.begin(), source.pixels.begin() + 64 * 4 * 16, partial.pixels.begin()));
  EXPECT_EQ(Bytes(partial.pixels.end() - 64 * 4, partial.pixels.end()), Bytes(64 * 4, 0));
}

TEST(SkiaCodec, AHugeDeclaredSizeIsReportedAndItsDecodeAskedExactly) {
  auto codec = codecFor(test_images::pngDeclaring(100000, 100000));
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->dimensions(), SkISize::Make(100000, 100000));
  uint8_t pixel[4] = {};
  // Other dimensions, no memory or too few row bytes are refused before decoding.
  EXPECT_EQ(codec->getPixels(SkImageInfo::Make(1, 1, kRGBA_8888_SkColorType, kPremul_SkAlphaType), pixel, 4),
            SkCodec::kInvalidScale);
  const SkImageInfo full = SkImageInfo::Make(100000, 100000, kRGBA_8888_SkColorType, kPremul_SkAlphaType);
  EXPECT_EQ(codec->getPixels(full, nullptr, full.minRowBytes()), SkCodec::kInvalidParameters);
  EXPECT_EQ(codec->getPixels(full, pixel, 4), SkCodec::kInvalidParameters);
}

TEST(SkiaData, FilesReadWholeOrNotAtAll) {
  const std::string dir = ::testing::TempDir();
  const Bytes bytes = test_images::encodePng(test_images::solid(300, 200, 9, 8, 7, 6));
  test_images::writeFile(dir + "/skia_data.png", bytes);
  test_images::writeFile(dir + "/skia_empty", {});
  sk_sp<SkData> data = SkData::MakeFromFileName((dir + "/skia_data.png").c_str());
  ASSERT_TRUE(data);
  EXPECT_EQ(Bytes(data->bytes(), data->bytes() + data->size()), bytes);
  sk_sp<SkData> empty = SkData::MakeFromFileName((dir + "/skia_empty").c_str());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_FALSE(SkData::MakeFromFileName((dir + "/skia_missing").c_str()));
  EXPECT_FALSE(SkData::MakeFromFileName(dir.c_str()));  // a folder
  EXPECT_FALSE(SkData::MakeFromFileName(nullptr));
}

TEST(SkiaData, OnlyRegularFilesAreRead) {
  // A FIFO without a writer, devices that give nothing or never end: no data, at once.
  const std::string fifo = ::testing::TempDir() + "/skia_fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return static_cast<bool>(SkData::MakeFromFileName(fifo.c_str())); });
  const bool returned = reading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!returned) {
    // A reader waiting in the open: a writer that comes and goes lets it go.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  EXPECT_TRUE(returned) << "reading a FIFO waited for a writer";
  EXPECT_FALSE(reading.get());
  unlink(fifo.c_str());
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    EXPECT_FALSE(SkData::MakeFromFileName(device));
  }
  // A link to a regular file reads the file.
  const std::string file = ::testing::TempDir() + "/skia_linked", link = ::testing::TempDir() + "/skia_link";
  test_images::writeFile(file, Bytes{1, 2, 3});
  unlink(link.c_str());
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  sk_sp<SkData> linked = SkData::MakeFromFileName(link.c_str());
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->size(), 3u);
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
