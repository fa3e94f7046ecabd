// What users see of each effect, on real Mesa pixels, against references worked out on the CPU
// in double precision: the smoothing against a 9 x 9 bilateral filter (the engine's former
// smoothing, as documented: spatial sigma 2.5 taps, colour sigma 0.08, taps 1/360 of the shorter
// side apart, blended by intensity x skin mask) on noisy synthetic skin, and whitening,
// sharpening, the lookup table and the sticker against their documented formulas, with the
// frame rounded to bytes after each effect as a chain of separate effects would.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"
#include "gl_test_support.h"
#include "test_files.h"

namespace {

using namespace effect_test;

const std::string kTestData = EFFECT_TEST_DATA;

// A frame in 0..1 floats, three channels, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<double> v;  // width * height * 3

  static Image from(int width, int height, const Pixels& rgba) {
    Image image{width, height, std::vector<double>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0; i < image.v.size() / 3; ++i)
      for (int c = 0; c < 3; ++c) image.v[i * 3 + c] = rgba[i * 4 + c] / 255.0;
    return image;
  }
  double at(int x, int y, int c) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return v[(static_cast<std::size_t>(y) * width + x) * 3 + c];
  }
  double& at(int x, int y, int c) { return v[(static_cast<std::size_t>(y) * width + x) * 3 + c]; }
  // Rounded to bytes, as an RGBA8 target stores it.
  Image rounded() const {
    Image out = *this;
    for (double& value : out.v) value = std::round(std::clamp(value, 0.0, 1.0) * 255.0) / 255.0;
    return out;
  }
  Pixels rgba() const {
    Pixels out(v.size() / 3 * 4, 255);
    for (std::size_t i = 0; i < v.size() / 3; ++i)
      for (int c = 0; c < 3; ++c)
        out[i * 4 + c] =
            static_cast<uint8_t>(std::lround(std::clamp(v[i * 3 + c], 0.0, 1.0) * 255));
    return out;
  }
};

// A straight-alpha RGBA image decoded by libpng.
struct PngImage {
  int width = 0;
  int height = 0;
  Pixels rgba;
  explicit PngImage(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
  }
  double at(int x, int y, int c) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + c] / 255.0;
  }
  // Bilinear sample at texel coordinates (texel centres at integers), edges clamped.
  double bilinear(double x, double y, int c) const {
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    return (at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
           (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy;
  }
};

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The sample model's skin box (77..127, 133..173 of 255) with its soft edges of 0.03.
double skinMask(double r, double g, double b) {
  const double cb = 0.5 - 0.168736 * r - 0.331264 * g + 0.5 * b;
  const double cr = 0.5 + 0.5 * r - 0.418688 * g - 0.081312 * b;
  const double cbMin = 77 / 255.0, cbMax = 127 / 255.0, crMin = 133 / 255.0, crMax = 173 / 255.0;
  const double soft = 0.03;
  return smoothstep(cbMin - soft, cbMin, cb) * (1 - smoothstep(cbMax, cbMax + soft, cb)) *
         smoothstep(crMin - soft, crMin, cr) * (1 - smoothstep(crMax, crMax + soft, cr));
}

// The 9 x 9 bilateral smoothing at one pixel.
std::array<double, 3> bilateral(const Image& in, int x, int y, double strength) {
  const int step = std::max(1, std::min(in.width, in.height) / 360);
  const double c[3] = {in.at(x, y, 0), in.at(x, y, 1), in.at(x, y, 2)};
  double sum[3] = {}, weights = 0;
  for (int j = -4; j <= 4; ++j)
    for (int i = -4; i <= 4; ++i) {
      double s[3], d2 = 0;
      for (int k = 0; k < 3; ++k) {
        s[k] = in.at(x + i * step, y + j * step, k);
        d2 += (s[k] - c[k]) * (s[k] - c[k]);
      }
      const double w = std::exp(-(i * i + j * j) / (2 * 2.5 * 2.5) - d2 / (2 * 0.08 * 0.08));
      for (int k = 0; k < 3; ++k) sum[k] += s[k] * w;
      weights += w;
    }
  const double blend = strength * skinMask(c[0], c[1], c[2]);
  std::array<double, 3> out;
  for (int k = 0; k < 3; ++k) out[k] = c[k] + (sum[k] / weights - c[k]) * blend;
  return out;
}

Image whiten(const Image& in, double strength) {
  Image out = in;
  const double beta = 1 + 4 * strength;
  for (double& value : out.v)
    value += (std::log(value * (beta - 1) + 1) / std::log(beta) - value) * strength;
  return out;
}

Image sharpen(const Image& in, double strength) {
  Image out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double blur = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            blur += (2 - std::abs(i)) * (2 - std::abs(j)) * in.at(x + i, y + j, c);
        blur /= 16;
        const double v = in.at(x, y, c);
        out.at(x, y, c) = std::clamp(v + 2 * strength * (v - blur), 0.0, 1.0);
      }
  return out;
}

// 64^3 table in 8 x 8 tiles: bilinear within a tile, linear between the two nearest blue tiles.
Image lookUp(const Image& in, const PngImage& lut, double strength) {
  Image out = in;
  for (std::size_t i = 0; i < in.v.size(); i += 3) {
    const double r = in.v[i], g = in.v[i + 1], b = in.v[i + 2] * 63;
    const int b0 = static_cast<int>(std::floor(b));
    const int b1 = std::min(b0 + 1, 63);
    for (int c = 0; c < 3; ++c) {
      const auto tile = [&](int blue) {
        return lut.bilinear((blue % 8) * 64 + r * 63, (blue / 8) * 64 + g * 63, c);
      };
      const double looked = tile(b0) + (tile(b1) - tile(b0)) * (b - b0);
      out.v[i + c] = in.v[i + c] + (looked - in.v[i + c]) * strength;
    }
  }
  return out;
}

// The image scaled into the rectangle (texels) and blended by its alpha.
Image stick(const Image& in, const PngImage& sticker, double left, double top, double width,
            double height) {
  Image out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const double s = (x + 0.5 - left) / width, t = (y + 0.5 - top) / height;
      if (s < 0 || t < 0 || s >= 1 || t >= 1) continue;
      const double u = s * sticker.width - 0.5, v = t * sticker.height - 0.5;
      const double alpha = sticker.bilinear(u, v, 3);
      for (int c = 0; c < 3; ++c)
        out.at(x, y, c) += (sticker.bilinear(u, v, c) - out.at(x, y, c)) * alpha;
    }
  return out;
}

int maxDifference(const Pixels& a, const Pixels& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

class BeautyQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.makeCurrent()) << "no surfaceless EGL context";
    ASSERT_EQ(bef_effect_ai_load_egl_library_with_func(&resolveEgl), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_load_glesv2_library_with_func(&resolveGles), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_create(&handle_), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_init(handle_, 64, 64, kSampleModels.c_str(), ""), BEF_RESULT_SUC);
  }
  void TearDown() override {
    EXPECT_EQ(bef_effect_ai_destroy(handle_), BEF_RESULT_SUC);
    context_.release();
  }

  Pixels process(int width, int height, const Pixels& pixels) {
    const GLuint in = makeTexture(width, height, pixels);
    const GLuint out = makeTexture(width, height, {});
    EXPECT_EQ(bef_effect_ai_set_width_height(handle_, width, height), BEF_RESULT_SUC);
    EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 1.0), BEF_RESULT_SUC);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Pixels result = readTexture(out, width, height);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
    return result;
  }

  // Sets the named nodes (folders under nodes/) at the given intensities, in list order.
  void setNodes(const std::vector<std::pair<std::string, float>>& nodes, bool byList) {
    static const std::map<std::string, const char*> keys = {
        {"smooth", "smooth"}, {"whiten", "whiten"}, {"sharpen", "sharp"}};
    std::vector<std::string> paths;
    for (const auto& node : nodes) paths.push_back(kSampleModels + "/nodes/" + node.first);
    std::vector<const char*> raw;
    for (const std::string& path : paths) raw.push_back(path.c_str());
    ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, raw.data(), static_cast<int>(raw.size())),
              BEF_RESULT_SUC);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      ASSERT_EQ(bef_effect_ai_composer_update_node(handle_, raw[i], keys.at(nodes[i].first),
                                                   nodes[i].second),
                BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_composer_set_mode(handle_, BEF_COMPOSER_MODE_ON, byList ? 1 : 0),
              BEF_RESULT_SUC);
  }
  void setColour(float filter, bool sticker);

  SurfacelessContext context_;
  bef_effect_handle_t handle_ = 0;
};

constexpr Rgb kSkin = {224, 176, 150};
constexpr Rgb kLine = {150, 100, 80};       // darker skin: a brow, a shadow
constexpr Rgb kBackground = {40, 60, 110};  // no skin

// Noisy skin on the left, a background on the right (from column border on), a dark line of
// skin across the skin (row line) and one down it (column line, two texels wide). The noise is
// even over squares of grain x grain texels: at grain 1 it is a texel's own, and coarser grains
// are blotches that only a filter of the smoothing's full reach takes out.
struct SkinScene {
  int width, height, border, lineRow, lineColumn;
  Pixels pixels;
  SkinScene(int w, int h, int grain)
      : width(w), height(h), border(w * 3 / 4), lineRow(h / 2 + 1), lineColumn(w / 4 + 1) {
    const int coarseWidth = (w + grain - 1) / grain;
    const Pixels coarse = noise(coarseWidth, (h + grain - 1) / grain, kSkin, 12, 17);
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&pixels[(static_cast<std::size_t>(y) * w + x) * 4],
                    &coarse[(static_cast<std::size_t>(y / grain) * coarseWidth + x / grain) * 4], 4);
    const auto set = [&](int x, int y, Rgb color) {
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(color[c]);
    };
    for (int y = 0; y < h; ++y)
      for (int x = border; x < w; ++x) set(x, y, kBackground);
    for (int x = 0; x < border; ++x) set(x, lineRow, kLine);
    for (int y = 0; y < h; ++y)
      for (int x = lineColumn; x < lineColumn + 2; ++x) set(x, y, kLine);
  }
};

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Sum of the variances of the three channels of interleaved values.
double variance(const std::vector<double>& values) {
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> channel;
    for (std::size_t i = c; i < values.size(); i += 3) channel.push_back(values[i]);
    const double m = mean(channel);
    for (double v : channel) sum += (v - m) * (v - m) / static_cast<double>(channel.size());
  }
  return sum;
}

TEST_F(BeautyQuality, SmoothingRemovesSkinNoiseLikeTheBilateralAndKeepsEdges) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{720, 1280}, Size{1080, 1920}, Size{641, 361}}) {
    // Blotches of twice the reference's tap spacing.
    const int blotch = 2 * std::max(1, std::min(size.width, size.height) / 360);
    for (const auto& [intensity, grain] : {std::pair{1.0f, 1}, {0.5f, 1}, {1.0f, blotch}}) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " at " << intensity
                                      << ", noise grain " << grain);
      const SkinScene scene(size.width, size.height, grain);
      setNodes({{"smooth", intensity}}, false);
      const Image input = Image::from(size.width, size.height, scene.pixels);
      const Image output =
          Image::from(size.width, size.height, process(size.width, size.height, scene.pixels));

      // Noise in a patch of plain skin: what the engine removes against what the bilateral does.
      std::vector<double> before, engine, reference;
      const int x0 = scene.lineColumn + 30, y0 = scene.lineRow + 30;
      for (int y = y0; y < y0 + 60; ++y)
        for (int x = x0; x < x0 + 60; ++x) {
          const auto ref = bilateral(input, x, y, intensity);
          for (int c = 0; c < 3; ++c) {
            before.push_back(input.at(x, y, c));
            engine.push_back(output.at(x, y, c));
            reference.push_back(ref[c]);
          }
        }
      const double removedByReference = variance(before) - variance(reference);
      ASSERT_GT(removedByReference, 0.5 * variance(before));
      EXPECT_GE(variance(before) - variance(engine), 0.9 * removedByReference)
          << "noise variance before " << variance(before) << ", engine " << variance(engine)
          << ", bilateral " << variance(reference);
      // Blotches are wider than a texel's neighbours: a filter that falls short of the reach
      // leaves them stronger than the bilateral does.
      if (grain > 1) {
        EXPECT_LE(variance(engine), variance(reference))
            << "blotch variance before " << variance(before) << ", engine " << variance(engine)
            << ", bilateral " << variance(reference);
      }

      // Edge contrast: the mean of the texels on the dark side against those next to them.
      const auto contrast = [](const Image& image, auto&& onEdge, auto&& beside, int count) {
        double sum = 0;
        for (int i = 0; i < count; ++i)
          for (int c = 0; c < 3; ++c) sum += beside(image, i, c) - onEdge(image, i, c);
        return sum / count;
      };
      const int rowSpan = scene.lineColumn - 10;  // skin columns left of the column line
      const auto onRow = [&](const Image& im, int i, int c) { return im.at(i, scene.lineRow, c); };
      const auto besideRow = [&](const Image& im, int i, int c) {
        return (im.at(i, scene.lineRow - 1, c) + im.at(i, scene.lineRow + 1, c)) / 2;
      };
      const int columnSpan = scene.lineRow - 10;  // skin rows above the row line
      const auto onColumn = [&](const Image& im, int i, int c) {
        return (im.at(scene.lineColumn, i, c) + im.at(scene.lineColumn + 1, i, c)) / 2;
      };
      const auto besideColumn = [&](const Image& im, int i, int c) {
        return (im.at(scene.lineColumn - 1, i, c) + im.at(scene.lineColumn + 2, i, c)) / 2;
      };
      // The border: the last skin column against the first background column (reversed, the
      // background is the darker side).
      const auto skinSide = [&](const Image& im, int i, int c) {
        return im.at(scene.border - 1, i, c);
      };
      const auto backgroundSide = [&](const Image& im, int i, int c) {
        return im.at(scene.border, i, c);
      };
      struct Edge {
        const char* name;
        std::function<double(const Image&)> measure;
      };
      const Edge edges[] = {
          {"row line", [&](const Image& im) { return contrast(im, onRow, besideRow, rowSpan); }},
          {"column line",
           [&](const Image& im) { return contrast(im, onColumn, besideColumn, columnSpan); }},
          {"skin border",
           [&](const Image& im) { return contrast(im, backgroundSide, skinSide, size.height); }},
      };
      for (const Edge& edge : edges) {
        const double original = edge.measure(input);
        ASSERT_GT(std::abs(original), 0.1) << edge.name;
        EXPECT_NEAR(edge.measure(output) / original, 1.0, 0.02) << edge.name;
      }

      // Pixels that are not skin stay as they are.
      const Pixels& in = scene.pixels;
      const Pixels out = output.rgba();
      int changed = 0;
      for (int y = 0; y < size.height; ++y)
        for (int x = scene.border; x < size.width; ++x)
          for (int c = 0; c < 3; ++c) {
            const std::size_t i = (static_cast<std::size_t>(y) * size.width + x) * 4 + c;
            changed += in[i] != out[i];
          }
      EXPECT_EQ(changed, 0);
    }
  }
}

// Sets the filter (warm at the given intensity; 0: none) and the badge sticker (or none).
void BeautyQuality::setColour(float filter, bool sticker) {
  const std::string warm = kSampleModels + "/filters/warm";
  ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, filter > 0 ? warm.c_str() : ""),
            BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, filter), BEF_RESULT_SUC);
  const std::string badge = sticker ? kSampleModels + "/stickers/badge" : "";
  ASSERT_EQ(bef_effect_ai_set_effect(handle_, badge.c_str()), BEF_RESULT_SUC);
}

TEST_F(BeautyQuality, ColourEffectsGiveTheirDocumentedPixels) {
  constexpr int kW = 181, kH = 97;
  const Pixels pixels = noise(kW, kH, {128, 120, 110}, 110, 23);
  const Image input = Image::from(kW, kH, pixels);
  const PngImage lut(kSampleModels + "/filters/warm/lut.png");
  const PngImage badge(kSampleModels + "/stickers/badge/badge.png");
  ASSERT_EQ(lut.width, 512);
  ASSERT_EQ(badge.width, 64);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float>> nodes;
    float filter;
    bool sticker;
    Image expected;
  };
  const Case cases[] = {
      {"whiten", {{"whiten", 0.7f}}, 0, false, whiten(input, 0.7f)},
      {"sharpen", {{"sharpen", 0.6f}}, 0, false, sharpen(input, 0.6f)},
      {"filter", {}, 0.8f, false, lookUp(input, lut, 0.8f)},
      // The badge's placement: x 0.7, y 0.05, 0.25 x 0.25 of the frame.
      {"sticker", {}, 0, true, stick(input, badge, 0.7 * kW, 0.05 * kH, 0.25 * kW, 0.25 * kH)},
  };
  for (const Case& c : cases) {
    setNodes(c.nodes, false);
    setColour(c.filter, c.sticker);
    EXPECT_LE(maxDifference(process(kW, kH, pixels), c.expected.rgba()), 2) << c.what;
  }
}

// Chains of colour effects against the frames the engine gave when each effect was a pass of
// its own (captured in colour_chains.png, the frames one below the other).
TEST_F(BeautyQuality, ChainedColourEffectsKeepTheirPixels) {
  constexpr int kW = 61, kH = 45;
  const Pixels pixels = noise(kW, kH, {128, 120, 110}, 110, 29);
  const PngImage captured(kTestData + "/colour_chains.png");
  struct Case {
    const char* what;
    bool byList;
    float filter;
    bool sticker;
  };
  const Case cases[] = {
      {"whiten, sharpen, filter, sticker", false, 0.7f, true},
      {"sharpen, then whiten", true, 0, false},
      {"sharpen, whiten, filter", true, 0.5f, false},
  };
  ASSERT_EQ(captured.width, kW);
  ASSERT_EQ(captured.height, kH * static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    setNodes({{"sharpen", 0.5f}, {"whiten", 0.4f}}, c.byList);
    setColour(c.filter, c.sticker);
    const std::size_t frameBytes = std::size_t{kW} * kH * 4;
    const Pixels expected(
        captured.rgba.begin() + static_cast<std::ptrdiff_t>(i * frameBytes),
        captured.rgba.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes));
    EXPECT_LE(maxDifference(process(kW, kH, pixels), expected), 2) << c.what;
  }
}

}  // namespace
