/*
 * Checks the BEF color converters: which converter class and kind createColorConverter returns for
 * each source and target pair, and what each conversion writes into its target texture. Sources
 * are built with upload from conversion_support.h. Expected pixels come from its yuvToRGB and
 * rgbToYUV or from libyuv, and results are read back with gltest::readTexture and compared within
 * small tolerances. Conversions run mostly through the fixture's TextureConverterCache, and a few
 * call a converter's init and convert directly on a target made with createTexture and
 * uploadPixels.
 */
#include "plugins/effect/bef/bef_color_converter.h"

#include "conversion_support.h"

#include <gtest/gtest.h>

#include <libyuv.h>

#include <random>
#include <string>
#include <typeinfo>

namespace {

using namespace convtest;

// For each pair the factory must return exactly the listed class with the listed kind, or null
// where the pair has no converter.
TEST(ColorConverterFactoryTest, PicksTheConverterOfEachPair) {
  struct Case {
    int32_t source;
    int32_t target;
    const std::type_info* type;  // null: no converter
    int32_t kind;
  };
  const Case cases[] = {
      {2, 1, &typeid(BEF::BEFColorConverter), 0},   {1, 1, &typeid(BEF::BEFColorConverter), 0},
      {3, 1, &typeid(BEF::BGRA_RGBAConverter), 0},  {4, 1, &typeid(BEF::BGRA_RGBAConverter), 0},
      {5, 1, &typeid(BEF::YUY2_RGBAConverter), 2},  {6, 1, &typeid(BEF::I420_RGBAConverter), 3},
      {1, 3, &typeid(BEF::RGBA_BGRAConverter), 0},  {1, 4, &typeid(BEF::RGBA_BGRAConverter), 0},
      {1, 6, &typeid(BEF::RGBA_I420Converter), 4},  {1, 2, &typeid(BEF::BEFColorConverter), 0},
      {3, 6, nullptr, 0},                           {6, 3, nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto converter = BEF::createColorConverter(c.source, c.target);
    if (c.type == nullptr) {
      EXPECT_EQ(converter, nullptr) << c.source << "," << c.target;
      continue;
    }
    ASSERT_NE(converter, nullptr) << c.source << "," << c.target;
    // typeid of the dereferenced pointer gives the dynamic type, so a base class in place of the
    // listed subclass fails.
    EXPECT_EQ(typeid(*converter), *c.type) << c.source << "," << c.target;
    EXPECT_EQ(converter->kind(), c.kind) << c.source << "," << c.target;
  }
}

TEST(ColorConverterFactoryTest, ParametersInUse) {
  auto copy = BEF::createColorConverter(1, 1);
  EXPECT_EQ(copy->parameter("flipX"), 0);
  EXPECT_EQ(copy->parameter("colorSpace"), 0);  // absent names read 0
  auto i420 = BEF::createColorConverter(6, 1);
  EXPECT_EQ(i420->parameter("videoRange"), 0);
  EXPECT_EQ(i420->parameter("colorSpace"), 2);
}

// Each test gets its own TextureConverterCache.
class ColorConverterTest : public gltest::GLTest {
 protected:
  TextureConverterCache cache_;
};

TEST_F(ColorConverterTest, I420IsReadFromYRowsThenOneURowAndOneVRowHoldingTwoChromaRowsSideBySide) {
  // 4 x 4: Y plane, then U and V planes of 2 x 2.
  const std::vector<uint8_t> y = {16, 40, 64, 88, 112, 136, 160, 184, 208, 232, 30, 55, 80, 105, 130, 155};
  const std::vector<uint8_t> u = {60, 100, 140, 180};
  const std::vector<uint8_t> v = {200, 150, 90, 40};
  std::vector<uint8_t> frame = y;
  frame.insert(frame.end(), u.begin(), u.end());
  frame.insert(frame.end(), v.begin(), v.end());
  // Y's 16 bytes, then U's 4 and V's 4, give the 24 bytes of that texture.
  const GLuint source = upload(frame, 4, 4, BEF::I420);  // a 4 x 6 single-channel texture

  std::vector<uint8_t> expected;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Each 2 x 2 block of pixels shares one U and one V value. For example, row 3, column 1
      // gives (3 / 2) * 2 + 1 / 2 = 2.
      const int chroma = (row / 2) * 2 + column / 2;
      const auto rgb = yuvToRGB(y[row * 4 + column], u[chroma], v[chroma]);
      expected.insert(expected.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  }
  int32_t result = -1;
  {
    BindingGuard guard;
    result = cache_.convertTexture(source, BEF::I420, BEF::RGBA, 4, 4);
  }
  ASSERT_GT(result, 0);
  // Read back as 4 x 4 RGBA and compared within 1 per byte.
  expectNear(gltest::readTexture(static_cast<GLuint>(result), 4, 4), expected, 1);
}

// Large frames (beyond 2^23 bytes, where a linear float index misaddresses), odd ones (whose
// last column and row have no chroma of their own), and even ones whose chroma planes fill whole
// texture rows (the camera's) or not (a height of 4 k + 2), against libyuv.
struct FrameSize {
  int32_t width;
  int32_t height;
};
const FrameSize kLargeAndOddSizes[] = {{3840, 2160}, {641, 361}, {720, 1280}, {1280, 722}};

// Fixed by the seed, so a failing size gives the same frame on every run.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The largest difference of the R, G, B bytes and where it is.
std::string largestRGBDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                 int32_t width, int tolerance) {
  // Skips alpha. Returns an empty string when every R, G and B byte lies within tolerance,
  // otherwise the first byte that does not. At width 641, index 4 * 641 + 2 is pixel 641, reported
  // as (0, 1) channel 2.
  for (size_t i = 0; i < actual.size(); ++i) {
    if (i % 4 == 3) continue;
    if (std::abs(actual[i] - expected[i]) > tolerance) {
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel " +
             std::to_string(i % 4) + ": " + std::to_string(actual[i]) + " expected " + std::to_string(expected[i]);
    }
  }
  return {};
}

TEST_F(ColorConverterTest, I420ConvertsLikeLibyuvAtLargeAndOddSizes) {
  for (const FrameSize size : kLargeAndOddSizes) {
    const int32_t w = size.width, h = size.height, cw = w / 2, ch = h / 2;
    // Video-range values: beyond them libyuv's fixed-point factors drift from the exact ones.
    std::vector<uint8_t> frame =
        randomBytes(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch, static_cast<uint32_t>(w));
    for (size_t i = 0; i < frame.size(); ++i) {
      // Luma becomes 16 + (0..219) = 16..235, and chroma 16 + (0..224) = 16..240.
      frame[i] = static_cast<uint8_t>(16 + frame[i] % (i < static_cast<size_t>(w) * h ? 220 : 225));
    }
    const uint8_t* y = frame.data();
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    // libyuv wants chroma for the odd last column and row: the plane's last one, repeated.
    const int32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
    std::vector<uint8_t> paddedU(static_cast<size_t>(pw) * ph), paddedV(paddedU.size());
    for (int32_t row = 0; row < ph; ++row) {
      for (int32_t column = 0; column < pw; ++column) {
        // Clamping to the last column and row copies chroma column cw - 1 into the padded column
        // pw - 1, and likewise for rows.
        const size_t from = static_cast<size_t>(std::min(row, ch - 1)) * cw + std::min(column, cw - 1);
        paddedU[static_cast<size_t>(row) * pw + column] = u[from];
        paddedV[static_cast<size_t>(row) * pw + column] = v[from];
      }
    }
    std::vector<uint8_t> expected(static_cast<size_t>(w) * h * 4);
    // libyuv names its formats by 32-bit word, so ABGR lies in memory as R, G, B, A, which is
    // compared byte by byte with the RGBA texture.
    libyuv::I420ToABGR(y, w, paddedU.data(), pw, paddedV.data(), pw, expected.data(), w * 4, w, h);

    // The texture holds W x 3H/2 bytes; the block is shorter when the size is odd.
    const GLuint source = upload(frame, w, h, BEF::I420);
    int32_t result = -1;
    {
      BindingGuard guard;
      result = cache_.convertTexture(source, BEF::I420, BEF::RGBA, w, h);
    }
    ASSERT_GT(result, 0);
    EXPECT_EQ(largestRGBDifference(gltest::readTexture(static_cast<GLuint>(result), w, h), expected, w, 2), "")
        << w << " x " << h;
    // Deleted every round, because the 3840 x 2160 frame alone holds over 12 MB.
    glDeleteTextures(1, &source);
  }
}

// The I420 conversion with its general texel addressing only, sampling with the source's own
// linear filters.
class LinearI420Converter : public BEF::I420_RGBAConverter {
 public:
  // Returning false sends every frame through the general addressing path.
  bool samplesTexelCentres() const override { return false; }
};

// The I420 conversion the factory makes samples the nearest texel during its draw, and takes
// frames whose chroma planes fill whole texture rows through its cheaper addressing: the bytes
// are those of the general addressing with linear filters, at the sizes users have, and the
// source keeps its linear filters afterwards.
TEST_F(ColorConverterTest, I420SamplingTheNearestTexelGivesTheBytesOfLinearFiltering) {
  const FrameSize sizes[] = {{720, 1280}, {1920, 1080}, {1280, 722}, {641, 361}, {2, 2}};
  const auto made = BEF::createColorConverter(BEF::I420, BEF::RGBA);
  auto* const nearest = dynamic_cast<BEF::I420_RGBAConverter*>(made.get());
  ASSERT_NE(nearest, nullptr);
  LinearI420Converter linear;
  ASSERT_EQ(nearest->init(), 0);
  ASSERT_EQ(linear.init(), 0);
  for (const FrameSize size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const int32_t w = size.width, h = size.height;
    const std::vector<uint8_t> frame =
        randomBytes(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2), static_cast<uint32_t>(h));
    const GLuint source = upload(frame, w, h, BEF::I420);
    std::vector<uint8_t> results[2];
    BEF::I420_RGBAConverter* const converters[2] = {nearest, &linear};
    for (int i = 0; i < 2; ++i) {
      const GLuint target = TextureConverterCache::createTexture();
      // The target is allocated as w x h RGBA with no pixel data before convert writes into it.
      BEF::BEFColorConverter::uploadPixels(target, nullptr, w, h, BEF::RGBA);
      {
        BindingGuard guard;
        ASSERT_EQ(converters[i]->convert(source, target, w, h), 0);
      }
      results[i] = gltest::readTexture(target, w, h);
      glDeleteTextures(1, &target);
    }
    // Exact equality with no tolerance, at every size including 2 x 2.
    EXPECT_TRUE(results[0] == results[1]);
    GLint minFilter = 0;
    GLint magFilter = 0;
    // Reading the filters back shows convert restored GL_LINEAR on the source after sampling the
    // nearest texel.
    glBindTexture(GL_TEXTURE_2D, source);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    glDeleteTextures(1, &source);
  }
  nearest->releaseGL();
  linear.releaseGL();
}

TEST_F(ColorConverterTest, RGBAToI420ConvertsLikeLibyuvAtLargeAndOddSizes) {
  for (const FrameSize size : kLargeAndOddSizes) {
    const int32_t w = size.width, h = size.height, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> rgba = randomBytes(static_cast<size_t>(w) * h * 4, static_cast<uint32_t>(h));
    // Opaque alpha keeps the converter from treating pixels as transparent. Transparent pixels
    // become white, as a later test shows, while libyuv ignores alpha.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    const int32_t pw = (w + 1) / 2, ph = (h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(static_cast<size_t>(pw) * ph), v(u.size());
    // libyuv fills pw x ph chroma planes. Only their first cw columns and ch rows are compared.
    libyuv::ABGRToI420(rgba.data(), w * 4, y.data(), w, u.data(), pw, v.data(), pw, w, h);

    const GLuint source = upload(rgba, w, h, BEF::RGBA);
    const int32_t result = cache_.convertTexture(source, BEF::RGBA, BEF::I420, w, h);
    ASSERT_GT(result, 0);
    // The result is w x 3h/2 texels, so 361 rows give 541. Each output byte sits in the first
    // channel of its own texel.
    const std::vector<uint8_t> texels = gltest::readTexture(static_cast<GLuint>(result), w, h * 3 / 2);
    // The block, byte by byte: Y, then the (W / 2) x (H / 2) U and V planes, which leave out an
    // odd last column and row.
    const auto byteAt = [&](size_t index) { return texels[index * 4]; };
    std::string failure;
    for (size_t i = 0; i < y.size() && failure.empty(); ++i) {
      if (std::abs(byteAt(i) - y[i]) > 2) failure = "Y " + std::to_string(i);
    }
    for (int32_t plane = 0; plane < 2 && failure.empty(); ++plane) {
      const std::vector<uint8_t>& reference = plane == 0 ? u : v;
      // U starts right after Y, and V after the cw * ch bytes of U. Rows there are cw bytes apart,
      // while the libyuv reference rows are pw apart.
      const size_t start = y.size() + static_cast<size_t>(plane) * cw * ch;
      for (int32_t row = 0; row < ch && failure.empty(); ++row) {
        for (int32_t column = 0; column < cw; ++column) {
          const int actual = byteAt(start + static_cast<size_t>(row) * cw + column);
          const int expected = reference[static_cast<size_t>(row) * pw + column];
          if (std::abs(actual - expected) > 2) {
            failure = std::string(plane == 0 ? "U" : "V") + " (" + std::to_string(column) + ", " +
                      std::to_string(row) + "): " + std::to_string(actual) + " expected " + std::to_string(expected);
            break;
          }
        }
      }
    }
    EXPECT_EQ(failure, "") << w << " x " << h;
    glDeleteTextures(1, &source);
  }
}

TEST_F(ColorConverterTest, RGBAToI420DrawsYRowsThenURowThenVRow) {
  std::vector<uint8_t> rgba;
  // 16 pixels whose three channels all differ from pixel to pixel.
  for (int i = 0; i < 16; ++i) {
    rgba.insert(rgba.end(), {static_cast<uint8_t>(15 * i), static_cast<uint8_t>(250 - 11 * i),
                             static_cast<uint8_t>((70 * i) % 256), 255});
  }
  const GLuint source = upload(rgba, 4, 4, BEF::RGBA);
  auto channel = [&](int pixel, int c) { return rgba[pixel * 4 + c] / 255.0; };

  // A 4 x 6 block of RGBA texels in which only the first byte and alpha are set; the other two
  // bytes are expected to be 0.
  std::vector<uint8_t> expected(4 * 6 * 4, 0);
  auto put = [&](int row, int column, double value) {
    uint8_t* texel = &expected[(row * 4 + column) * 4];
    texel[0] = toByte(value);
    texel[3] = 255;
  };
  for (int pixel = 0; pixel < 16; ++pixel) {
    put(pixel / 4, pixel % 4, rgbToYUV(channel(pixel, 0), channel(pixel, 1), channel(pixel, 2))[0]);
  }
  for (int chromaRow = 0; chromaRow < 2; ++chromaRow) {
    for (int chromaColumn = 0; chromaColumn < 2; ++chromaColumn) {
      double mean[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // Each chroma value comes from the mean color of its 2 x 2 block of pixels, each pixel
          // adding a quarter.
          for (int c = 0; c < 3; ++c) mean[c] += channel((chromaRow * 2 + dy) * 4 + chromaColumn * 2 + dx, c) / 4;
        }
      }
      const auto yuv = rgbToYUV(mean[0], mean[1], mean[2]);
      // Row 4 is U, row 5 is V; chroma row 0 in columns 0-1, chroma row 1 in columns 2-3.
      put(4, chromaRow * 2 + chromaColumn, yuv[1]);
      put(5, chromaRow * 2 + chromaColumn, yuv[2]);
    }
  }
  int32_t result = -1;
  {
    BindingGuard guard;
    result = cache_.convertTexture(source, BEF::RGBA, BEF::I420, 4, 4);
  }
  ASSERT_GT(result, 0);
  expectNear(gltest::readTexture(static_cast<GLuint>(result), 4, 6), expected, 2);
}

TEST_F(ColorConverterTest, AFullyTransparentPixelBecomesWhite) {
  // All bytes are zero, alpha included.
  const GLuint source = upload(std::vector<uint8_t>(2 * 2 * 4, 0), 2, 2, BEF::RGBA);
  const int32_t result = cache_.convertTexture(source, BEF::RGBA, BEF::I420, 2, 2);
  ASSERT_GT(result, 0);
  const auto texels = gltest::readTexture(static_cast<GLuint>(result), 2, 3);
  // White gives full luma on every pixel and neutral chroma of about 127.5 in the U and V rows.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(texels[i * 4], 0.9215 * 255, 1.0) << "Y " << i;  // 235
  EXPECT_NEAR(texels[4 * 4], 127.5, 1.0) << "U";
  EXPECT_NEAR(texels[5 * 4], 127.5, 1.0) << "V";
}

TEST_F(ColorConverterTest, BGRAAndBGRBecomeRGBAEachInATargetOfItsOwn) {
  // BGRA swaps the first and third byte of each 4. BGR has 3 bytes per pixel and gains an alpha of
  // 255.
  const GLuint bgra = upload({10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, BEF::BGRA);
  const GLuint bgr = upload({10, 20, 30, 40, 50, 60}, 2, 1, BEF::BGR);
  int32_t fromBGRA = -1;
  {
    BindingGuard guard;
    fromBGRA = cache_.convertTexture(bgra, BEF::BGRA, BEF::RGBA, 2, 1);
  }
  ASSERT_GT(fromBGRA, 0);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(fromBGRA), 2, 1),
            (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
  int32_t fromBGR = -1;
  {
    BindingGuard guard;
    fromBGR = cache_.convertTexture(bgr, BEF::BGR, BEF::RGBA, 2, 1);
  }
  // Each conversion gets its own target from the cache, so the BGR result leaves the BGRA one
  // intact, as the last check shows.
  EXPECT_NE(fromBGR, fromBGRA);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(fromBGR), 2, 1),
            (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(fromBGRA), 2, 1),
            (std::vector<uint8_t>{30, 20, 10, 40, 70, 60, 50, 80}));
}

TEST_F(ColorConverterTest, RGBAToBGRASwapsRedAndBlue) {
  const GLuint rgba = upload({1, 2, 3, 4, 250, 128, 7, 255}, 2, 1, BEF::RGBA);
  const int32_t result = cache_.convertTexture(rgba, BEF::RGBA, BEF::BGRA, 2, 1);
  ASSERT_GT(result, 0);
  EXPECT_EQ(gltest::readTexture(static_cast<GLuint>(result), 2, 1),
            (std::vector<uint8_t>{3, 2, 1, 4, 7, 128, 250, 255}));
}

TEST_F(ColorConverterTest, YUY2PixelPairsShareTheirChroma) {
  const std::vector<uint8_t> frame = {50, 90, 120, 160, 200, 140, 80, 100};  // Y0 U Y1 V, twice
  const GLuint source = upload(frame, 4, 1, BEF::YUY2);
  auto converter = BEF::createColorConverter(BEF::YUY2, BEF::RGBA);
  ASSERT_EQ(converter->init(), 0);
  const GLuint target = TextureConverterCache::createTexture();
  BEF::BEFColorConverter::uploadPixels(target, nullptr, 4, 1, BEF::RGBA);
  {
    BindingGuard guard;
    converter->convert(source, target, 4, 1);
  }
  std::vector<uint8_t> expected;
  for (int pixel = 0; pixel < 4; ++pixel) {
    // Each group of 4 bytes covers two pixels: even pixels take Y0, odd ones Y1, and both share U
    // and V. Pixel 3 reads Y 80, U 140 and V 100.
    const uint8_t* pair = &frame[(pixel / 2) * 4];
    const auto rgb = yuvToRGB(pixel % 2 == 0 ? pair[0] : pair[2], pair[1], pair[3]);
    expected.insert(expected.end(), {rgb[0], rgb[1], rgb[2], 255});
  }
  expectNear(gltest::readTexture(target, 4, 1), expected, 1);
}

TEST_F(ColorConverterTest, AnEmptySizeConvertsNothing) {
  auto converter = BEF::createColorConverter(BEF::RGBA, BEF::RGBA);
  ASSERT_EQ(converter->init(), 0);
  // A zero width or a negative height returns -1.
  EXPECT_EQ(converter->convert(1, 2, 0, 4), -1);
  EXPECT_EQ(converter->convert(1, 2, 4, -3), -1);
}

}  // namespace
