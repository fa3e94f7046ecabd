// Raster surfaces over caller memory, colour fills, bitmap erase and scaled image drawing,
// checked against values worked out by hand.
#include "include/core/SkBitmap.h"
#include "include/core/SkCanvas.h"
#include "include/core/SkData.h"
#include "include/core/SkImage.h"
#include "include/core/SkSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>;  // R, G, B, A

constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

struct Target {
  Target(int w, int h, SkAlphaType alphaType = kPremul_SkAlphaType) : width(w), pixels(size_t(w) * h) {
    surface = SkSurfaces::WrapPixels(SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, alphaType), pixels.data(),
                                     size_t(w) * 4);
  }
  SkCanvas* canvas() { return surface->getCanvas(); }
  Pixel at(int x, int y) const { return pixels[size_t(y) * width + x]; }

  int width;
  std::vector<Pixel> pixels;
  sk_sp<SkSurface> surface;
};

// An image over the given pixels (kept alive by the caller), one row.
sk_sp<SkImage> imageOf(const std::vector<Pixel>& pixels, int w, int h, SkAlphaType alphaType) {
  sk_sp<SkData> data = SkData::MakeWithProc(pixels.data(), pixels.size() * 4, SkData::NoopReleaseProc, nullptr);
  return SkImages::RasterFromData(SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, alphaType), data, size_t(w) * 4);
}

void expectNear(const Pixel& got, const Pixel& want, int tolerance) {
  for (int c = 0; c < 4; ++c) EXPECT_LE(std::abs(int(got[c]) - int(want[c])), tolerance) << "channel " << c;
}

TEST(SkiaRaster, SurfacesWrapOnlyMemoryTheyCanDrawInto) {
  std::vector<uint8_t> memory(64 * 4 * 4);
  const auto info = [](int w, int h, SkAlphaType a) { return SkImageInfo::Make(w, h, kRGBA_8888_SkColorType, a); };
  EXPECT_TRUE(SkSurfaces::WrapPixels(info(64, 4, kPremul_SkAlphaType), memory.data(), 256));
  EXPECT_TRUE(SkSurfaces::WrapPixels(info(32, 4, kOpaque_SkAlphaType), memory.data(), 256));  // wider rows
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(64, 4, kPremul_SkAlphaType), nullptr, 256));
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(64, 4, kPremul_SkAlphaType), memory.data(), 252));  // rows too short
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(16, 4, kPremul_SkAlphaType), memory.data(), 66));   // not whole pixels
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(64, 4, kUnpremul_SkAlphaType), memory.data(), 256));
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(0, 4, kPremul_SkAlphaType), memory.data(), 256));
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(-1, 4, kPremul_SkAlphaType), memory.data(), 256));
  EXPECT_FALSE(SkSurfaces::WrapPixels(info(40000, 1, kPremul_SkAlphaType), memory.data(), 160000));
  EXPECT_FALSE(SkSurfaces::WrapPixels(SkImageInfo::Make(4, 4, kUnknown_SkColorType, kPremul_SkAlphaType),
                                      memory.data(), 256));

  std::vector<Pixel> image(8 * 2);
  EXPECT_TRUE(imageOf(image, 8, 2, kOpaque_SkAlphaType));
  EXPECT_FALSE(imageOf(image, 8, 3, kOpaque_SkAlphaType));  // more rows than the data holds
  EXPECT_FALSE(imageOf(image, 8, 2, kUnpremul_SkAlphaType));
}

TEST(SkiaRaster, ColourFillsArePremultipliedAndBlended) {
  Target target(3, 2);
  target.canvas()->drawColor(0x80FF8000, SkBlendMode::kSrc);  // half-transparent orange replaces everything
  EXPECT_EQ(target.at(2, 1), (Pixel{128, 64, 0, 128}));
  target.canvas()->drawColor(0xFF0000FF, SkBlendMode::kSrc);
  target.canvas()->drawColor(0x80FF0000);  // source-over half red on blue
  EXPECT_EQ(target.at(0, 0), (Pixel{128, 0, 127, 255}));

  SkBitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocPixels(SkImageInfo::Make(5, 3, kRGBA_8888_SkColorType, kPremul_SkAlphaType)));
  EXPECT_EQ(bitmap.rowBytes(), 20u);
  EXPECT_EQ(bitmap.info().colorInfo().bytesPerPixel(), 4);
  bitmap.eraseColor(0xFF0000FF);
  const auto* erased = static_cast<const Pixel*>(bitmap.getPixels());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(erased[i], kBlue);
  bitmap.eraseColor(0x80FF8000);
  EXPECT_EQ(erased[14], (Pixel{128, 64, 0, 128}));
  EXPECT_FALSE(bitmap.tryAllocPixels(SkImageInfo::Make(1 << 30, 1 << 30, kRGBA_8888_SkColorType, kPremul_SkAlphaType)));
  EXPECT_TRUE(bitmap.drawsNothing());
}

TEST(SkiaRaster, NearestSamplingTakesThePixelWhoseAreaHoldsEachCentre) {
  const std::vector<Pixel> row{kRed, kGreen, kBlue, kWhite};
  const sk_sp<SkImage> wide = imageOf(row, 4, 1, kOpaque_SkAlphaType);
  const sk_sp<SkImage> tall = imageOf(row, 1, 4, kOpaque_SkAlphaType);
  struct Case {
    const char* name;
    SkRect dst;
    std::vector<Pixel> expected;  // the target's first row (or column for the tall image)
  };
  const Pixel o{0, 0, 0, 0};  // untouched
  const Case cases[] = {
      // Halving: centres 0.5 and 1.5 map to 1 and 3, the left edges of the second and fourth pixels.
      {"halved", SkRect::MakeLTRB(0, 0, 2, 1), {kGreen, kWhite, o, o, o, o, o, o}},
      {"doubled", SkRect::MakeLTRB(0, 0, 8, 1), {kRed, kRed, kGreen, kGreen, kBlue, kBlue, kWhite, kWhite}},
      // Edges at .75 and .25: pixels 1 to 5 have their centres inside; pixel 3's centre maps to
      // exactly 2.0, the left edge of the third image pixel.
      {"fractional", SkRect::MakeLTRB(0.75f, 0, 6.25f, 1), {o, kRed, kGreen, kBlue, kBlue, kWhite, o, o}},
      // Half outside on the left: the visible part samples the image's right half.
      {"clipped", SkRect::MakeLTRB(-4, 0, 4, 1), {kBlue, kBlue, kWhite, kWhite, o, o, o, o}},
      {"outside", SkRect::MakeLTRB(9, 0, 12, 1), {o, o, o, o, o, o, o, o}},
      {"empty", SkRect::MakeLTRB(3, 0, 3, 1), {o, o, o, o, o, o, o, o}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target across(8, 1);
    across.canvas()->drawImageRect(wide, c.dst, SkSamplingOptions());
    EXPECT_EQ(across.pixels, c.expected);
    Target down(1, 8);
    const SkRect transposed = SkRect::MakeLTRB(c.dst.fTop, c.dst.fLeft, c.dst.fBottom, c.dst.fRight);
    down.canvas()->drawImageRect(tall, transposed, SkSamplingOptions());
    EXPECT_EQ(down.pixels, c.expected);
  }
}

TEST(SkiaRaster, NearestSamplingBreaksTiesToTheRightAtEveryScale) {
  // Scales whose steps 16.16 fixed point cannot hold exactly (64 -> 160 is 0.4: its 32 centres
  // that fall on pixel edges), the slideshow's 1080p fit of an odd picture, shrinks and
  // integer offsets. Pixel (x, y) of the image holds R, G = x, B = y, so every sample tells
  // where it came from. Expected: the image pixel whose area holds the centre, an edge
  // belonging to the pixel right of (or below) it, in whole numbers:
  // floor((2 (d - offset) + 1) x size / (2 x extent)).
  struct Case {
    int imageW, imageH, left, top, w, h;
  };
  const Case cases[] = {
      {64, 40, 0, 0, 160, 100}, {64, 40, 3, 5, 160, 100}, {641, 3, 1, 0, 1917, 5},
      {7, 3, 0, 0, 10, 5},      {100, 9, 2, 1, 30, 7},     {5, 5, -3, -2, 12, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.imageW << "x" << c.imageH << " to " << c.w << "x" << c.h << " at " << c.left
                                    << "," << c.top);
    std::vector<Pixel> image(size_t(c.imageW) * c.imageH);
    for (int y = 0; y < c.imageH; ++y) {
      for (int x = 0; x < c.imageW; ++x) image[size_t(y) * c.imageW + x] = {uint8_t(x % 256), uint8_t(x / 256), uint8_t(y), 255};
    }
    const int targetW = std::max(1, c.left + c.w), targetH = std::max(1, c.top + c.h);
    Target target(targetW, targetH);
    target.canvas()->drawImageRect(imageOf(image, c.imageW, c.imageH, kOpaque_SkAlphaType),
                                   SkRect::MakeXYWH(float(c.left), float(c.top), float(c.w), float(c.h)),
                                   SkSamplingOptions());
    int wrong = 0, ties = 0;
    for (int y = std::max(0, c.top); y < c.top + c.h; ++y) {
      for (int x = std::max(0, c.left); x < c.left + c.w; ++x) {
        const long sx = (2L * (x - c.left) + 1) * c.imageW / (2L * c.w);
        const long sy = (2L * (y - c.top) + 1) * c.imageH / (2L * c.h);
        ties += y == std::max(0, c.top) && (2L * (x - c.left) + 1) * c.imageW % (2L * c.w) == 0;
        wrong += target.at(x, y) != Pixel{uint8_t(sx % 256), uint8_t(sx / 256), uint8_t(sy), 255};
      }
    }
    EXPECT_EQ(wrong, 0) << ties << " ties in the first row";
  }
}

TEST(SkiaRaster, LinearSamplingBlendsNeighbouringPixels) {
  const std::vector<Pixel> row{{0, 0, 0, 255}, kWhite};
  Target target(4, 1);
  target.canvas()->drawImageRect(imageOf(row, 2, 1, kOpaque_SkAlphaType), SkRect::MakeWH(4, 1),
                                 SkSamplingOptions(SkFilterMode::kLinear));
  // Centres map to 0.25, 0.75, 1.25, 1.75; pixel centres are at 0.5 and 1.5, clamped outside.
  const int expected[4] = {0, 64, 191, 255};
  for (int x = 0; x < 4; ++x) expectNear(target.at(x, 0), Pixel{uint8_t(expected[x]), uint8_t(expected[x]), uint8_t(expected[x]), 255}, 2);
}

TEST(SkiaRaster, AlphaTypesAndPaintAlphaDecideHowAnImageCovers) {
  // An opaque image is drawn with its stored alpha ignored: its premultiplied colour shows.
  const std::vector<Pixel> translucent{{100, 50, 25, 128}, {0, 0, 0, 0}};
  Target opaque(2, 1);
  opaque.canvas()->drawColor(SK_ColorWHITE, SkBlendMode::kSrc);
  opaque.canvas()->drawImageRect(imageOf(translucent, 2, 1, kOpaque_SkAlphaType), SkRect::MakeWH(2, 1),
                                 SkSamplingOptions());
  EXPECT_EQ(opaque.at(0, 0), (Pixel{100, 50, 25, 255}));
  EXPECT_EQ(opaque.at(1, 0), (Pixel{0, 0, 0, 255}));

  // A premultiplied one covers by its alpha: 100 + 255 x 127 / 255 and so on.
  Target premul(2, 1);
  premul.canvas()->drawColor(SK_ColorWHITE, SkBlendMode::kSrc);
  premul.canvas()->drawImageRect(imageOf(translucent, 2, 1, kPremul_SkAlphaType), SkRect::MakeWH(2, 1),
                                 SkSamplingOptions());
  EXPECT_EQ(premul.at(0, 0), (Pixel{227, 177, 152, 255}));
  EXPECT_EQ(premul.at(1, 0), kWhite);

  // Paint alpha scales the image: red at a quarter and at a half over blue, and at 0 nothing.
  const std::vector<Pixel> red{kRed};
  for (const auto& [alpha, expected] : {std::pair{0.25f, Pixel{64, 0, 191, 255}}, std::pair{0.5f, Pixel{128, 0, 127, 255}},
                                        std::pair{0.0f, kBlue}, std::pair{1.0f, kRed}}) {
    SCOPED_TRACE(alpha);
    Target target(1, 1, kOpaque_SkAlphaType);
    target.canvas()->drawColor(0xFF0000FF, SkBlendMode::kSrc);
    SkPaint paint;
    paint.setAlphaf(alpha);
    target.canvas()->drawImageRect(imageOf(red, 1, 1, kOpaque_SkAlphaType), SkRect::MakeWH(1, 1), SkSamplingOptions(),
                                   &paint);
    expectNear(target.at(0, 0), expected, 1);
  }
}

}  // namespace
