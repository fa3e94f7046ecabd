// The picture decoder, every format path once: what PNG, JPEG and WebP files decode to (the
// decoders' own output, or values worked out by hand), in both channel orders, straight and
// premultiplied; pictures cut short or damaged; pixels that cannot take a picture.
#include "encoded_images.h"

#include <image_io/decode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using image_io::ChannelOrder;
using image_io::Result;
using test_images::Bytes;
using test_images::Rgba;
using Pixel = std::array<int, 4>;

struct Decoded {
  Result result = Result::kFailed;
  Rgba image;
};

// Decodes the bytes whole into zeroed rows of width x 4 bytes.
Decoded decode(const Bytes& bytes, bool premultiplied = false, ChannelOrder order = ChannelOrder::kRgba) {
  const auto header = image_io::readHeader(bytes.data(), bytes.size());
  if (!header) {
    ADD_FAILURE() << "no header";
    return {};
  }
  Decoded decoded{Result::kFailed, test_images::solid(header->width, header->height, 0, 0, 0, 0)};
  decoded.result = image_io::decode(bytes.data(), bytes.size(), *header,
                                    {decoded.image.pixels.data(), size_t(header->width) * 4, order, premultiplied});
  return decoded;
}

Pixel pixelAt(const Rgba& image, int x, int y) {
  const uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// How many pixels differ from want(x, y) by more than tolerance in any channel.
int countWrong(const Rgba& image, const std::function<Pixel(int, int)>& want, int tolerance = 0) {
  int wrong = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Pixel got = pixelAt(image, x, y), expected = want(x, y);
      for (int c = 0; c < 4; ++c) {
        if (std::abs(got[c] - expected[c]) > tolerance) {
          ++wrong;
          break;
        }
      }
    }
  }
  return wrong;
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

TEST(ImageDecode, PngSamplesComeThroughAsStoredWhateverTheirChunksAndDepth) {
  const std::pair<const char*, Bytes> srgb{"sRGB", {0}};
  // A palette of four colours, the first two translucent.
  const std::pair<const char*, Bytes> palette{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}};
  const std::pair<const char*, Bytes> paletteAlpha{"tRNS", {128, 0}};
  // Sample c of pixel (x, y), a different value everywhere.
  const auto vary = [](int x, int y, int c) { return uint16_t((x * 17 + y * 5 + c * 60) % 256); };
  // 16-bit samples whose rounding to 8 bits (v x 255 / 65535 to the nearest) differs from
  // their high byte: 0x00FF is 0.99 (1, not 0), 0xFF00 254.01 (254, not 255), 0x10A0 16.56 (17,
  // not 16), 0xC030 191.44 (191, not 192), 0xFE01 253.02 (253, not 254); 0x8000 is 127.50 (128).
  const uint16_t wide[6] = {0x00FF, 0xFF00, 0x10A0, 0xC030, 0xFE01, 0x8000};
  const int rounded[6] = {1, 254, 17, 191, 253, 128};
  struct Case {
    const char* name;
    uint8_t colorType, bitDepth;
    bool interlaced;
    std::function<uint16_t(int, int, int)> sample;
    std::vector<std::pair<const char*, Bytes>> chunks;
    bool opaque;
    std::function<Pixel(int, int)> expected;  // 8-bit R, G, B, A
  };
  const Case cases[] = {
      {"rgb 128 with gamma 1.0", 2, 8, false, [](int, int, int) { return uint16_t(128); }, {test_images::gammaChunk(100000)},
       true, [](int, int) { return Pixel{128, 128, 128, 255}; }},
      {"rgba with gamma 2.2", 6, 8, false, vary, {test_images::gammaChunk(220000)}, false,
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 1), vary(x, y, 2), vary(x, y, 3)}; }},
      {"grey with sRGB and gamma 1.0", 0, 8, false, vary, {srgb, test_images::gammaChunk(100000)}, true,
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 0), vary(x, y, 0), 255}; }},
      // Grey of fewer bits spreads over 0..255: 1 bit x 255, 2 bits x 85, 4 bits x 17.
      {"grey of 1 bit", 0, 1, false, [](int x, int y, int) { return uint16_t((x + y) % 2); }, {}, true,
       [](int x, int y) { const int v = (x + y) % 2 * 255; return Pixel{v, v, v, 255}; }},
      {"grey of 2 bits", 0, 2, false, [](int x, int y, int) { return uint16_t((x + y) % 4); }, {}, true,
       [](int x, int y) { const int v = (x + y) % 4 * 85; return Pixel{v, v, v, 255}; }},
      {"grey of 4 bits, interlaced", 0, 4, true, [](int x, int y, int) { return uint16_t((x * 3 + y) % 16); }, {}, true,
       [](int x, int y) { const int v = (x * 3 + y) % 16 * 17; return Pixel{v, v, v, 255}; }},
      {"grey with a transparent value", 0, 8, false, [](int x, int, int) { return uint16_t(x % 2 ? 7 : 9); },
       {{"tRNS", {0, 7}}}, false, [](int x, int) { return x % 2 ? Pixel{7, 7, 7, 0} : Pixel{9, 9, 9, 255}; }},
      {"rgb with a transparent colour", 2, 8, false, [](int x, int, int c) { return uint16_t(x % 2 ? 10 * (c + 1) : 99); },
       {{"tRNS", {0, 10, 0, 20, 0, 30}}}, false,
       [](int x, int) { return x % 2 ? Pixel{10, 20, 30, 0} : Pixel{99, 99, 99, 255}; }},
      {"palette of 2 bits with transparency", 3, 2, false, [](int x, int y, int) { return uint16_t((x + 2 * y) % 4); },
       {palette, paletteAlpha}, false,
       [](int x, int y) {
         const Pixel colours[4] = {{255, 0, 0, 128}, {0, 255, 0, 0}, {0, 0, 255, 255}, {10, 20, 30, 255}};
         return colours[(x + 2 * y) % 4];
       }},
      {"grey-alpha, interlaced, gamma 1.0", 4, 8, true, vary, {test_images::gammaChunk(100000)}, false,
       [&](int x, int y) { return Pixel{vary(x, y, 0), vary(x, y, 0), vary(x, y, 0), vary(x, y, 1)}; }},
      {"16-bit rgb with gamma 1.0", 2, 16, false, [&](int x, int, int c) { return wide[(x + c) % 6]; },
       {test_images::gammaChunk(100000)}, true,
       [&](int x, int) { return Pixel{rounded[x % 6], rounded[(x + 1) % 6], rounded[(x + 2) % 6], 255}; }},
      {"16-bit rgba", 6, 16, false, [&](int x, int y, int c) { return wide[(x + y + c) % 6]; }, {}, false,
       [&](int x, int y) {
         return Pixel{rounded[(x + y) % 6], rounded[(x + y + 1) % 6], rounded[(x + y + 2) % 6], rounded[(x + y + 3) % 6]};
       }},
      {"16-bit grey-alpha, interlaced", 4, 16, true, [&](int x, int, int c) { return wide[(x + 3 * c) % 6]; }, {}, false,
       [&](int x, int) { const int v = rounded[x % 6]; return Pixel{v, v, v, rounded[(x + 3) % 6]}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = test_images::handMadePng(13, 11, c.colorType, c.bitDepth, c.interlaced, c.sample, c.chunks);
    const auto header = image_io::readHeader(file.data(), file.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, image_io::Format::kPng);
    EXPECT_EQ(header->width, 13);
    EXPECT_EQ(header->height, 11);
    EXPECT_EQ(header->opaque, c.opaque);
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.result, Result::kSuccess);
    EXPECT_EQ(countWrong(decoded.image, c.expected), 0) << "first pixel " << ::testing::PrintToString(pixelAt(decoded.image, 0, 0));
  }
}

TEST(ImageDecode, PremultipliedColoursAreRoundedToTheNearestInEveryFormat) {
  // Every colour against every alpha, from a PNG and a lossless WebP file.
  const Rgba source = allPairs();
  const Rgba expected = test_images::premultiplied(source);
  for (const auto& [name, file] : {std::pair{"png", test_images::encodePng(source)},
                                   std::pair{"webp", test_images::encodeWebp(source, true)}}) {
    SCOPED_TRACE(name);
    const Decoded premultiplied = decode(file, true);
    EXPECT_EQ(premultiplied.result, Result::kSuccess);
    EXPECT_EQ(countWrong(premultiplied.image, [&](int x, int y) { return pixelAt(expected, x, y); }), 0);
  }
  // A few worked out by hand: 255 x 128 / 255 = 128, 200 x 51 / 255 = 40, 100 x 127 / 255 = 49.8,
  // 200 x 127 / 255 = 99.6, 255 x 127 / 255 = 127, 128 x 1 / 255 = 0.5+, 254 x 1 / 255 = 0.996.
  const std::vector<std::array<uint16_t, 4>> stored = {
      {255, 0, 0, 128}, {200, 100, 50, 51}, {255, 255, 255, 0}, {100, 200, 255, 127}, {3, 128, 254, 1}};
  const std::vector<Pixel> byHand = {{128, 0, 0, 128}, {40, 20, 10, 51}, {0, 0, 0, 0}, {50, 100, 127, 127}, {0, 1, 1, 1}};
  const Decoded decoded = decode(test_images::handMadePng(5, 1, 6, 8, false,
                                                          [&](int x, int, int c) { return stored[size_t(x)][size_t(c)]; }, {}),
                                 true);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(decoded.image, x, 0), byHand[size_t(x)]) << "pixel " << x;
}

TEST(ImageDecode, JpegsMatchTurboJpegsOwnDecode) {
  // Baseline 4:2:0 at 1080p, progressive at an odd size, and grey: colours that vary everywhere.
  const auto photo = [](int width, int height) {
    Rgba image = test_images::solid(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = image.at(x, y);
        p[0] = uint8_t(x / 8), p[1] = uint8_t(y / 5), p[2] = uint8_t((x ^ y) & 0xFF);
      }
    }
    return image;
  };
  const auto encode = [](const Rgba& image, int subsampling, int flags) {
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, image.pixels.data(), image.width, 0, image.height, TJPF_RGBA, &jpeg, &size,
                                   subsampling, 85, flags);
    Bytes out(jpeg, jpeg + (result == 0 ? size : 0));
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
  };
  const std::pair<const char*, Bytes> files[] = {
      {"baseline 1920 x 1080", encode(photo(1920, 1080), TJSAMP_420, 0)},
      {"progressive 641 x 361", encode(photo(641, 361), TJSAMP_422, TJFLAG_PROGRESSIVE)},
      {"grey 333 x 77", encode(photo(333, 77), TJSAMP_GRAY, 0)},
  };
  for (const auto& [name, jpeg] : files) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(jpeg.empty());
    const auto header = image_io::readHeader(jpeg.data(), jpeg.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, image_io::Format::kJpeg);
    EXPECT_TRUE(header->opaque);
    const Decoded decoded = decode(jpeg, true);
    EXPECT_EQ(decoded.result, Result::kSuccess);
    EXPECT_EQ(decoded.image.pixels, test_images::decodeJpegReference(jpeg).pixels);
  }
}

// The colour each of C, M, Y, K inks leaves of white, to the nearest: (255 - ink) x (255 -
// black) / 255. Adobe files store every ink inverted (255 - ink).
Pixel colourOfInks(const uint8_t* inks, bool inverted) {
  const auto leaves = [&](int ink) { return inverted ? ink : 255 - ink; };
  const double white = leaves(inks[3]) / 255.0;
  return {int(std::lround(leaves(inks[0]) * white)), int(std::lround(leaves(inks[1]) * white)),
          int(std::lround(leaves(inks[2]) * white)), 255};
}

TEST(ImageDecode, CmykJpegsDecodeToTheColoursTheirInksLeave) {
  // Adobe files (as TurboJPEG writes CMYK) store the inks inverted: ink-free cyan (red), half
  // cyan, half black, and inks 51, 102, 0, 51, each colour (255 - ink) x (255 - black) / 255.
  const Bytes adobe = test_images::cmykJpeg({{255, 0, 0, 255}, {127, 255, 255, 255}, {255, 255, 255, 127}, {204, 153, 255, 204}});
  // The same kind of file without its Adobe segment is read as plain ink amounts. TurboJPEG kept
  // the components of s, s, s, k as grey 255 - s with neutral chroma 128, 128 and the black k, so
  // they read as inks 255 - s, 128, 128, k: colours s x (255 - k) / 255 and 127 x (255 - k) / 255.
  Bytes plain = test_images::cmykJpeg({{255, 255, 255, 0}, {0, 0, 0, 0}, {200, 200, 200, 100}});
  const uint8_t adobeSegment[] = {0xFF, 0xEE};
  auto found = std::search(plain.begin(), plain.end(), adobeSegment, adobeSegment + 2);
  ASSERT_NE(found, plain.end());
  ASSERT_TRUE(std::equal(found + 4, found + 9, "Adobe"));
  plain.erase(found, found + 2 + ((size_t(found[2]) << 8) | found[3]));
  const struct {
    const char* name;
    Bytes file;
    std::vector<Pixel> colours;  // one per block, worked out by hand
  } cases[] = {
      {"adobe", adobe, {{255, 0, 0, 255}, {127, 255, 255, 255}, {127, 127, 127, 255}, {163, 122, 204, 255}}},
      {"plain", plain, {{255, 127, 127, 255}, {0, 127, 127, 255}, {122, 77, 77, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.file);
    EXPECT_EQ(decoded.result, Result::kSuccess);
    ASSERT_EQ(decoded.image.width, 16 * static_cast<int>(c.colours.size()));
    EXPECT_EQ(countWrong(decoded.image, [&](int x, int) { return c.colours[size_t(x / 16)]; }, 2), 0)
        << "first pixel " << ::testing::PrintToString(pixelAt(decoded.image, 0, 0));
  }
}

TEST(ImageDecode, CmykRowsBecomeColoursAlsoWhenTheFileIsCutOrDamaged) {
  // A CMYK picture of 1920 x 1088 whose inks vary everywhere (so its data spreads over the
  // file); TurboJPEG's own decode of the whole file gives the inks of every pixel.
  constexpr int kWidth = 1920, kHeight = 1088;
  Bytes inks(size_t(kWidth) * kHeight * 4);
  uint32_t seed = 7;
  for (size_t i = 0; i < inks.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    inks[i] = uint8_t((i / 4 % kWidth) / 8 + (seed >> 28));
  }
  tjhandle handle = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, inks.data(), kWidth, 0, kHeight, TJPF_CMYK, &encoded, &size, TJSAMP_444, 90, 0), 0);
  const Bytes whole(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(handle);
  Bytes reference(inks.size());
  handle = tjInitDecompress();
  ASSERT_EQ(tjDecompress2(handle, whole.data(), whole.size(), reference.data(), kWidth, 0, kHeight, TJPF_CMYK, 0), 0);
  tjDestroy(handle);

  // Cut in half: libjpeg fills in what is missing, the rows it had are as in the whole file.
  const Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
  // Whole, but a second start-of-image marker before the end: the error comes after every row.
  Bytes damaged(whole.begin(), whole.end() - 2);
  damaged.insert(damaged.end(), {0xFF, 0xD8, 0xFF, 0xD9});
  const struct {
    const char* name;
    Bytes file;
    Result result;
    int rowsAsWhole;  // the rows that must equal the whole file's
  } cases[] = {
      {"whole", whole, Result::kSuccess, kHeight},
      {"cut in half", cut, Result::kIncomplete, kHeight / 4},
      {"damaged after its rows", damaged, Result::kDamaged, kHeight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.file);
    EXPECT_EQ(decoded.result, c.result);
    int wrong = 0, notOpaque = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Pixel got = pixelAt(decoded.image, x, y);
        notOpaque += got[3] != 255;
        if (y < c.rowsAsWhole) wrong += got != colourOfInks(&reference[(size_t(y) * kWidth + x) * 4], true);
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(notOpaque, 0);
  }
}

TEST(ImageDecode, AProgressiveJpegMayNotRunThroughMoreThanFiveHundredScans) {
  // A small progressive file whose last scan comes again and again: libjpeg warns of the
  // repeated refinement and goes on, until the five hundredth scan.
  Rgba source = test_images::solid(16, 16, 0, 0, 0);
  for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = uint8_t(i * 7);
  tjhandle handle = tjInitCompress();
  unsigned char* encoded = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, source.pixels.data(), 16, 0, 16, TJPF_RGBA, &encoded, &size, TJSAMP_444, 90,
                        TJFLAG_PROGRESSIVE),
            0);
  const Bytes file(encoded, encoded + size);
  tjFree(encoded);
  tjDestroy(handle);
  // The last scan: from the last start-of-scan marker (scan data never holds FF DA, a data
  // byte FF being followed by 00) to the end-of-image marker.
  const uint8_t startOfScan[] = {0xFF, 0xDA};
  const size_t lastScan = size_t(std::find_end(file.begin(), file.end(), startOfScan, startOfScan + 2) - file.begin());
  ASSERT_LT(lastScan, file.size());
  const auto withScans = [&](int repeats) {
    Bytes out(file.begin(), file.end() - 2);
    for (int i = 0; i < repeats; ++i) out.insert(out.end(), file.begin() + long(lastScan), file.end() - 2);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
  };
  EXPECT_EQ(decode(withScans(400)).result, Result::kIncomplete);
  EXPECT_EQ(decode(withScans(600)).result, Result::kDamaged);
}

TEST(ImageDecode, WebpMatchesLibwebpsOwnDecode) {
  // Odd size, translucent: lossy and lossless files.
  Rgba source = test_images::solid(641, 361, 0, 0, 0);
  for (int y = 0; y < 361; ++y) {
    for (int x = 0; x < 641; ++x) {
      uint8_t* p = source.at(x, y);
      // Alpha never 0: the encoder may drop invisible colours.
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x + y), p[3] = uint8_t(x < 320 ? 255 : y % 255 + 1);
    }
  }
  Rgba opaque = source;
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  const struct {
    const char* name;
    Bytes file;
    bool opaque;
  } cases[] = {
      {"lossy with alpha", test_images::encodeWebp(source, false), false},
      {"lossless with alpha", test_images::encodeWebp(source, true), false},
      {"lossy opaque", test_images::encodeWebp(opaque, false), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = image_io::readHeader(c.file.data(), c.file.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, image_io::Format::kWebp);
    EXPECT_EQ(header->opaque, c.opaque);
    const Rgba reference = test_images::decodeWebpReference(c.file);
    const Decoded straight = decode(c.file);
    EXPECT_EQ(straight.result, Result::kSuccess);
    EXPECT_EQ(straight.image.pixels, reference.pixels);
    EXPECT_EQ(decode(c.file, true).image.pixels, test_images::premultiplied(reference).pixels);
  }
  EXPECT_EQ(decode(cases[1].file).image.pixels, source.pixels);
}

TEST(ImageDecode, BgraHoldsThePixelsOfRgbaWithRedAndBlueSwapped) {
  Rgba translucent = allPairs();
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png", test_images::encodePng(translucent)},
      {"jpeg", test_images::encodeJpeg(translucent)},
      {"cmyk jpeg", test_images::cmykJpeg({{255, 0, 0, 255}, {204, 153, 255, 204}})},
      {"webp", test_images::encodeWebp(translucent, false)},
  };
  for (const auto& c : cases) {
    for (const bool premultiplied : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (premultiplied ? " premultiplied" : " straight"));
      const Decoded rgba = decode(c.file, premultiplied, ChannelOrder::kRgba);
      const Decoded bgra = decode(c.file, premultiplied, ChannelOrder::kBgra);
      EXPECT_EQ(rgba.result, Result::kSuccess);
      EXPECT_EQ(bgra.result, Result::kSuccess);
      EXPECT_EQ(countWrong(bgra.image, [&](int x, int y) {
                  const Pixel p = pixelAt(rgba.image, x, y);
                  return Pixel{p[2], p[1], p[0], p[3]};
                }),
                0);
    }
  }
}

TEST(ImageDecode, RowsWithPaddingKeepThePaddingAsItWas) {
  Rgba source = test_images::solid(37, 23, 0, 0, 0);
  for (size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = uint8_t(i % 4 == 3 ? 40 + i % 200 : i * 7);
  for (const auto& [name, file] : {std::pair{"png", test_images::encodePng(source)},
                                   std::pair{"jpeg", test_images::encodeJpeg(source)},
                                   std::pair{"webp", test_images::encodeWebp(source, true)}}) {
    SCOPED_TRACE(name);
    const auto header = image_io::readHeader(file.data(), file.size());
    ASSERT_TRUE(header);
    constexpr size_t kRowBytes = 37 * 4 + 12;
    Bytes padded(kRowBytes * 23, 0);
    for (size_t y = 0; y < 23; ++y) std::fill_n(&padded[y * kRowBytes + 37 * 4], 12, uint8_t{0xEE});
    EXPECT_EQ(image_io::decode(file.data(), file.size(), *header, {padded.data(), kRowBytes, ChannelOrder::kBgra, true}),
              Result::kSuccess);
    const Decoded packed = decode(file, true, ChannelOrder::kBgra);
    for (size_t y = 0; y < 23; ++y) {
      EXPECT_TRUE(std::equal(&padded[y * kRowBytes], &padded[y * kRowBytes + 37 * 4], packed.image.at(0, int(y))))
          << "row " << y;
      EXPECT_EQ(std::count(&padded[y * kRowBytes + 37 * 4], &padded[(y + 1) * kRowBytes], uint8_t{0xEE}), 12) << "row " << y;
    }
  }
}

TEST(ImageDecode, BytesThatAreNoPictureGetNoHeader) {
  const Bytes png = test_images::encodePng(test_images::solid(16, 16, 1, 2, 3, 4));
  const Bytes jpeg = test_images::encodeJpeg(test_images::solid(16, 16, 1, 2, 3));
  const Bytes webp = test_images::encodeWebp(test_images::solid(16, 16, 1, 2, 3), true);
  Bytes signatureAndGarbage(png.begin(), png.begin() + 8);
  for (int i = 0; i < 200; ++i) signatureAndGarbage.push_back(uint8_t(i * 37 + 11));
  const Bytes riffGarbage = {'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 1, 2, 3};
  // An extended WebP header whose flags say animation (bit 1), with a 16 x 16 canvas.
  Bytes animated = {'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                    0x02, 0, 0, 0, 15, 0, 0, 15, 0, 0};
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"riff alone", Bytes{'R', 'I', 'F', 'F', 1}},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"png cut inside its header", Bytes(png.begin(), png.begin() + 20)},
      {"png signature and garbage", signatureAndGarbage},
      {"png of width 0", test_images::pngDeclaring(0, 16)},
      {"jpeg cut inside its header", Bytes(jpeg.begin(), jpeg.begin() + 10)},
      {"webp cut inside its header", Bytes(webp.begin(), webp.begin() + 14)},
      {"riff garbage", riffGarbage},
      {"animated webp", animated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(image_io::readHeader(c.bytes.data(), c.bytes.size()));
    image_io::HeaderError error = image_io::HeaderError::kTooLittleData;
    EXPECT_FALSE(image_io::readHeader(c.bytes.data(), c.bytes.size(), error));
    EXPECT_EQ(error, image_io::HeaderError::kNotAPicture);
  }
  EXPECT_FALSE(image_io::readHeader(nullptr, 100));
}

TEST(ImageDecode, SmallFilesDeclaringLargePicturesAreRefusedAsTooShort) {
  // Small real files with the size in their header changed: what they hold codes a few blocks,
  // what they declare takes 256 MiB to 1 GiB decoded (and libjpeg's coefficients of a
  // progressive one as much again). The least each format's data takes for the size declared:
  // PNG rows / 1032 (deflate's most), a Huffman-coded JPEG a bit an 8 x 8 block, a lossy WebP 1.6
  // bits a 16 x 16 macroblock.
  const Rgba small = test_images::noise(16, 16, 3, true);
  const Bytes jpeg = test_images::encodeJpeg(small);
  test_images::JpegSettings progressive;
  progressive.scans = test_images::JpegSettings::Scans::kProgressive;
  test_images::JpegSettings grey;
  grey.grey = true;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"png 16384 x 16384 rgba", test_images::pngDeclaring(16384, 16384)},
      {"png 8192 x 8192 rgba", test_images::pngDeclaring(8192, 8192)},
      {"png 16384 x 16384 interlaced, grey of one bit", test_images::pngDeclaring(16384, 16384, 1, 0, true)},
      {"png 8192 x 4096 rgb of 16 bits", test_images::pngDeclaring(8192, 4096, 16, 2)},
      {"jpeg 16384 x 16384", test_images::jpegDeclaring(jpeg, 16384, 16384)},
      {"jpeg 8192 x 8192", test_images::jpegDeclaring(jpeg, 8192, 8192)},
      {"progressive jpeg 16384 x 16384",
       test_images::jpegDeclaring(test_images::encodeJpegWith(small, progressive), 16384, 16384)},
      {"grey jpeg 16384 x 16384", test_images::jpegDeclaring(test_images::encodeJpegWith(small, grey), 16384, 16384)},
      {"lossy webp 16383 x 16383", test_images::webpDeclaring(test_images::encodeWebp(small, false), 16383, 16383)},
      {"lossy webp 8192 x 8192", test_images::webpDeclaring(test_images::encodeWebp(small, false), 8192, 8192)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.file.size()) + " bytes");
    ASSERT_LT(c.file.size(), 2048u);
    image_io::HeaderError error = image_io::HeaderError::kNotAPicture;
    EXPECT_FALSE(image_io::readHeader(c.file.data(), c.file.size(), error));
    EXPECT_EQ(error, image_io::HeaderError::kTooLittleData);
    EXPECT_FALSE(image_io::readHeader(c.file.data(), c.file.size()));
  }
}

TEST(ImageDecode, TheSmallestFilesOfTheirSizeStillDecodeAsTheLibrariesDecodeThem) {
  // 4K pictures of one colour, written as small as each format and its encoder make them (as
  // at 1080p and 8K, in bytes a pixel): a PNG of zero rows at 1020 to 1 (deflate's most is
  // 1032), a grey JPEG scanned DC first at one bit a block (the least a whole Huffman-coded file
  // takes), one of colour at quality 1 with restart markers, a lossy WebP at 3.6 bits a
  // macroblock. Arithmetic-coded JPEG and lossless WebP take a few hundred bytes at any size:
  // they are not refused for their size at all.
  const Rgba black4k = test_images::solid(3840, 2160, 0, 0, 0);
  const Rgba colour4k = test_images::solid(3840, 2160, 200, 30, 90);
  const Rgba translucent4k = test_images::solid(3840, 2160, 10, 20, 30, 40);
  test_images::JpegSettings dcFirst;
  dcFirst.grey = true;
  dcFirst.quality = 1;
  dcFirst.optimized = true;
  dcFirst.scans = test_images::JpegSettings::Scans::kDcFirst;
  test_images::JpegSettings lowest;
  lowest.quality = 1;
  lowest.optimized = true;
  lowest.restartInterval = 64;
  test_images::JpegSettings arithmetic;
  arithmetic.quality = 1;
  arithmetic.arithmetic = true;
  const auto same = [](const Rgba& image) { return [&image](const Bytes&) { return image; }; };
  const struct {
    const char* name;
    std::function<Bytes()> encode;
    std::function<Rgba(const Bytes&)> reference;
  } cases[] = {
      {"grey png",
       [] { return test_images::handMadePng(3840, 2160, 0, 8, false, [](int, int, int) { return uint16_t(0); }, {}); },
       same(black4k)},
      {"grey jpeg scanned dc first", [&] { return test_images::encodeJpegWith(colour4k, dcFirst); },
       test_images::decodeJpegReference},
      {"jpeg of quality 1 with restarts", [&] { return test_images::encodeJpegWith(colour4k, lowest); },
       test_images::decodeJpegReference},
      {"arithmetic-coded jpeg", [&] { return test_images::encodeJpegWith(colour4k, arithmetic); },
       test_images::decodeJpegReference},
      {"lossy webp", [&] { return test_images::encodeWebp(colour4k, false); }, test_images::decodeWebpReference},
      {"lossless webp", [&] { return test_images::encodeWebp(translucent4k, true); }, same(translucent4k)},
  };
  for (const auto& c : cases) {
    const Bytes file = c.encode();
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(file.size()) + " bytes");
    const Decoded decoded = decode(file);
    EXPECT_EQ(decoded.result, Result::kSuccess);
    EXPECT_TRUE(decoded.image.pixels == c.reference(file).pixels);
  }
}

TEST(ImageDecode, APngWhoseDataStopsKeepsItsWholeRowsAndLeavesTheRestZero) {
  // Ten rows of 8 pixels stored uncompressed, so that a cut falls where the test puts it: after
  // four whole rows and a part of the fifth. Pixel (x, y) holds 10 x, 20 y, 200, alpha 255 in
  // the left half and 51 in the right (premultiplied: 2 x, 4 y, 40).
  const auto sample = [](int x, int y, int c) {
    const int values[4] = {10 * x, 20 * y, 200, x < 4 ? 255 : 51};
    return uint16_t(values[c]);
  };
  const Bytes full = test_images::handMadePng(8, 10, 6, 8, false, sample, {}, true);
  // Signature and header (33 bytes), then the image data chunk cut after the zlib header (2),
  // the stored block's header (5), four rows of 1 + 32 bytes and 10 more.
  const size_t rowsKept = 2 + 5 + 4 * 33 + 10;
  Bytes endsEarly(full.begin(), full.begin() + 33);
  test_images::appendChunk(endsEarly, "IDAT", Bytes(full.begin() + 33 + 8, full.begin() + 33 + 8 + long(rowsKept)));
  test_images::appendChunk(endsEarly, "IEND", {});
  Bytes fileEnds = endsEarly;
  fileEnds.resize(fileEnds.size() - 12 - 4);  // no IEND, no checksum of the image data
  for (const auto& [name, file, result] : {std::tuple{"image data ends early", endsEarly, Result::kDamaged},
                                           std::tuple{"file ends", fileEnds, Result::kIncomplete}}) {
    SCOPED_TRACE(name);
    const Decoded decoded = decode(file, true);
    EXPECT_EQ(decoded.result, result);
    EXPECT_EQ(countWrong(decoded.image,
                         [](int x, int y) {
                           return y >= 4 ? Pixel{0, 0, 0, 0}
                                         : x < 4 ? Pixel{10 * x, 20 * y, 200, 255} : Pixel{2 * x, 4 * y, 40, 51};
                         }),
              0);
  }
}

TEST(ImageDecode, DamagedDataStopsCleanlyWithWhatDecoded) {
  // A tall picture of noise (so the compressed rows spread over the file), cut in half or with
  // bytes overwritten in its middle: decoding ends with a result that says so, inside the
  // pixels (the sanitizers watch), and a PNG keeps the rows before the damage exactly.
  const Rgba source = test_images::noise(64, 512, 12345, true);
  const auto halved = [](const Bytes& file) { return Bytes(file.begin(), file.begin() + long(file.size() / 2)); };
  const auto overwritten = [](Bytes file) {
    std::fill(file.begin() + long(file.size() / 2), file.begin() + long(file.size() / 2) + 64, uint8_t{0x5A});
    return file;
  };
  const Bytes png = test_images::encodePng(source), jpeg = test_images::encodeJpeg(source),
              webp = test_images::encodeWebp(source, true), lossy = test_images::encodeWebp(source, false);
  // Whether the damage is seen: a cut always, overwritten bytes where the format checks its
  // data (PNG's checksums); JPEG and WebP may decode them as other pixels.
  const struct {
    const char* name;
    Bytes file;
    bool seen;
  } cases[] = {
      {"png cut", halved(png), true},         {"png overwritten", overwritten(png), true},
      {"jpeg cut", halved(jpeg), true},       {"jpeg overwritten", overwritten(jpeg), false},
      {"webp cut", halved(webp), true},       {"webp overwritten", overwritten(webp), false},
      {"lossy webp cut", halved(lossy), true}, {"lossy webp overwritten", overwritten(lossy), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = image_io::readHeader(c.file.data(), c.file.size());
    ASSERT_TRUE(header);
    for (const ChannelOrder order : {ChannelOrder::kRgba, ChannelOrder::kBgra}) {
      const Decoded decoded = decode(c.file, true, order);
      EXPECT_NE(decoded.result, Result::kFailed);
      if (c.seen) {
        EXPECT_NE(decoded.result, Result::kSuccess);
      }
    }
  }
  // The PNG cut in half: its first rows exactly, its last row zero.
  const Decoded partial = decode(cases[0].file);
  EXPECT_EQ(partial.result, Result::kIncomplete);
  EXPECT_TRUE(std::equal(source.pixels.begin(), source.pixels.begin() + 64 * 4 * 16, partial.image.pixels.begin()));
  EXPECT_EQ(Bytes(partial.image.pixels.end() - 64 * 4, partial.image.pixels.end()), Bytes(64 * 4, 0));
}

TEST(ImageDecode, ACutWebpShowsTheRowsItHolds) {
  // 640 x 480 of noise, so that the compressed rows spread evenly over the file: lossy, and
  // lossless with alpha, cut at several lengths. Each shows rows from the top exactly as
  // libwebp decodes the whole file, the rest zero, and about as many as the part it holds:
  // less the rows that wait for what follows them (a lossy macroblock row being decoded, and
  // the one before it for the filtering; lossless rows that come 16 at a time) and the
  // modes of a lossy file, which come before the rows.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"lossy", test_images::encodeWebp(test_images::noise(640, 480, 77, true), false)},
      {"lossless with alpha", test_images::encodeWebp(test_images::noise(640, 480, 78, false), true)},
  };
  for (const auto& c : cases) {
    const Rgba whole = test_images::decodeWebpReference(c.file);
    for (const double kept : {0.25, 0.5, 0.75, 1.0}) {
      // Whole but its last two bytes (a WebP chunk may end with a byte of padding).
      const size_t length = kept < 1 ? size_t(double(c.file.size()) * kept) : c.file.size() - 2;
      SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length) + " of " + std::to_string(c.file.size()));
      const Decoded decoded = decode(Bytes(c.file.begin(), c.file.begin() + long(length)));
      EXPECT_EQ(decoded.result, Result::kIncomplete);
      const size_t rowBytes = 640 * 4;
      int shown = 0;
      while (shown < 480 && std::equal(&whole.pixels[shown * rowBytes], &whole.pixels[(shown + 1) * rowBytes],
                                       &decoded.image.pixels[shown * rowBytes])) {
        ++shown;
      }
      EXPECT_EQ(std::count(decoded.image.pixels.begin() + long(shown * rowBytes), decoded.image.pixels.end(), 0),
                long((480 - shown) * rowBytes));
      EXPECT_GE(shown, int(480 * kept) - 48);
    }
  }
}

TEST(ImageDecode, PixelsThatCannotTakeThePictureGetNothing) {
  const Bytes png = test_images::encodePng(test_images::solid(16, 8, 1, 2, 3, 4));
  const auto header = image_io::readHeader(png.data(), png.size());
  ASSERT_TRUE(header);
  Bytes pixels(16 * 8 * 4 + 64, 0);
  image_io::Header otherSize = *header;
  otherSize.width = 15;
  const struct {
    const char* name;
    image_io::Header header;
    image_io::Pixels target;
  } cases[] = {
      {"no rows", *header, {nullptr, 64, ChannelOrder::kRgba, false}},
      {"rows too short", *header, {pixels.data(), 60, ChannelOrder::kRgba, false}},
      {"rows of a part of a pixel", *header, {pixels.data(), 66, ChannelOrder::kRgba, false}},
      {"a header of another size", otherSize, {pixels.data(), 64, ChannelOrder::kRgba, false}},
      {"rows beyond what the decoders take", *header, {pixels.data(), size_t(1) << 32, ChannelOrder::kRgba, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image_io::decode(png.data(), png.size(), c.header, c.target), Result::kFailed);
  }
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), long(pixels.size()));
  EXPECT_EQ(image_io::decode(nullptr, 0, *header, {pixels.data(), 64, ChannelOrder::kRgba, false}), Result::kFailed);
}

}  // namespace
