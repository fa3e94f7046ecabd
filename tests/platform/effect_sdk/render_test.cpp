// The engine's passes on real pixels: a surfaceless Mesa context, frames uploaded as textures,
// processed, and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "bef_effect_ai_api.h"
#include "encoded_images.h"
#include "gl_test_support.h"
#include "test_files.h"

namespace {

using namespace effect_test;

struct Frame {
  int width;
  int height;
  Pixels pixels;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  void set(int x, int y, Rgb color) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>(color[c]);
  }
};

int maxDifference(const Pixels& a, const Pixels& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Variance of the red channel over a rectangle.
double variance(const Frame& frame, int x0, int y0, int x1, int y1) {
  double sum = 0, squares = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double v = frame.at(x, y)[0];
      sum += v;
      squares += v * v;
      ++n;
    }
  const double mean = sum / n;
  return squares / n - mean * mean;
}

class EffectRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(context_.makeCurrent()) << "no surfaceless EGL context";
    ASSERT_EQ(bef_effect_ai_load_egl_library_with_func(&resolveEgl), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_load_glesv2_library_with_func(&resolveGles), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_create(&handle_), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_set_render_api(handle_, BEF_RENDER_API_GLES30), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_init(handle_, 64, 64, kSampleModels.c_str(), ""), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_composer_set_mode(handle_, 1, 0), BEF_RESULT_SUC);
  }
  void TearDown() override {
    EXPECT_EQ(bef_effect_ai_destroy(handle_), BEF_RESULT_SUC);
    for (GLuint texture : textures_) glDeleteTextures(1, &texture);
    context_.release();
  }

  // Runs one frame through the engine, the way the host does, and reads the result back.
  Frame process(const Frame& input) {
    const GLuint in = makeTexture(input.width, input.height, input.pixels);
    const GLuint out = makeTexture(input.width, input.height, {});
    textures_.insert(textures_.end(), {in, out});
    EXPECT_EQ(bef_effect_ai_set_width_height(handle_, input.width, input.height), BEF_RESULT_SUC);
    EXPECT_EQ(bef_effect_ai_algorithm_texture(handle_, in, 1.0), BEF_RESULT_SUC);
    EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 1.0), BEF_RESULT_SUC);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return {input.width, input.height, readTexture(out, input.width, input.height)};
  }

  void setNode(const std::string& node, const char* key, float intensity) {
    const std::string path = kSampleModels + "/nodes/" + node;
    const char* paths[] = {path.c_str()};
    ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, paths, 1), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_composer_update_node(handle_, path.c_str(), key, intensity),
              BEF_RESULT_SUC);
  }

  SurfacelessContext context_;
  bef_effect_handle_t handle_ = 0;
  std::vector<GLuint> textures_;
};

constexpr Rgb kSkin = {224, 176, 150};
constexpr Rgb kDark = {40, 32, 30};

TEST_F(EffectRender, SmoothingFlattensSkinNoiseAndKeepsTheEdge) {
  // Left half noisy skin, right half a dark non-skin colour.
  Frame input{64, 64, noise(64, 64, kSkin, 12, 7)};
  for (int y = 0; y < 64; ++y)
    for (int x = 32; x < 64; ++x) input.set(x, y, kDark);
  setNode("smooth", "smooth", 1.0f);
  const Frame output = process(input);

  EXPECT_LT(variance(output, 6, 6, 26, 58), variance(input, 6, 6, 26, 58) / 4);
  for (int y = 0; y < 64; ++y) {
    // The skin column at the edge takes nothing from the dark side; the dark side is untouched.
    EXPECT_GT(output.at(31, y)[0], kSkin[0] - 14) << y;
    EXPECT_EQ(output.at(32, y), kDark) << y;
  }
}

// A 48 x 48 frame of light noise: smoothed, its noise at least halved inside an 8-texel border;
// otherwise left exactly as it was.
void expectSmoothed(const Frame& input, const Frame& output, bool smoothed, const std::string& what) {
  if (smoothed) {
    EXPECT_LT(variance(output, 8, 8, 40, 40), variance(input, 8, 8, 40, 40) / 2) << what;
  } else {
    EXPECT_EQ(maxDifference(output.pixels, input.pixels), 0) << what;
  }
}

TEST_F(EffectRender, SmoothingActsInsideTheSkinBoxOnly) {
  // Lightly noisy frames of one colour each, made from a luma and a Cb/Cr point (BT.601 full
  // range, inverted by hand): the middle of the sample model's box (Cb 77..127, Cr 133..173 of
  // 255, soft edges 0.03 wide) and points 0.1 beyond each of its four sides.
  struct Case {
    const char* where;
    double cb, cr;
    bool smoothed;
  };
  const Case cases[] = {{"inside", 0.40, 0.60, true},   {"above Cb", 0.60, 0.60, false},
                        {"below Cb", 0.20, 0.60, false}, {"above Cr", 0.40, 0.78, false},
                        {"below Cr", 0.40, 0.42, false}};
  setNode("smooth", "smooth", 1.0f);
  for (const Case& c : cases) {
    const double y = 0.6;
    const double rgb[3] = {y + 1.402 * (c.cr - 0.5),
                           y - 0.344136 * (c.cb - 0.5) - 0.714136 * (c.cr - 0.5),
                           y + 1.772 * (c.cb - 0.5)};
    Rgb color{};
    for (int k = 0; k < 3; ++k) color[k] = static_cast<int>(std::lround(rgb[k] * 255));
    const Frame input{48, 48, noise(48, 48, color, 4, 11)};
    expectSmoothed(input, process(input), c.smoothed, c.where);
  }
}

TEST_F(EffectRender, AModelLoadedAgainMovesTheSkinBox) {
  // Skin noise inside the sample model's box; a second model's box lies well above it in Cb.
  const Frame input{48, 48, noise(48, 48, kSkin, 4, 11)};
  const TempDir scratch;
  const std::string blueBox = scratch.write("blue", "model.txt",
                                            "format=tovani-beauty-model\nversion=1\n"
                                            "skin.cb_min=180\nskin.cb_max=250\n"
                                            "skin.cr_min=133\nskin.cr_max=173\n");
  setNode("smooth", "smooth", 1.0f);
  const struct {
    std::string model;
    bool smoothed;
  } steps[] = {{kSampleModels, true}, {blueBox, false}, {kSampleModels, true}};
  for (const auto& step : steps) {
    ASSERT_EQ(bef_effect_ai_init(handle_, 48, 48, step.model.c_str(), ""), BEF_RESULT_SUC);
    expectSmoothed(input, process(input), step.smoothed, step.model);
  }
}

TEST_F(EffectRender, EveryEffectAtIntensityZeroLeavesTheFrameUnchanged) {
  const Frame input{48, 32, noise(48, 32, kSkin, 40, 3)};
  const std::string warm = kSampleModels + "/filters/warm";
  struct Case {
    const char* what;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"no effect", [] {}},
      {"smooth 0", [&] { setNode("smooth", "smooth", 0.0f); }},
      {"whiten 0", [&] { setNode("whiten", "whiten", 0.0f); }},
      {"sharpen 0", [&] { setNode("sharpen", "sharp", 0.0f); }},
      {"whiten 0 kept when the list is set again",
       [&] {
         setNode("whiten", "whiten", 0.0f);
         const std::string whiten = kSampleModels + "/nodes/whiten";
         const char* paths[] = {whiten.c_str()};
         ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, paths, 1), BEF_RESULT_SUC);
       }},
      {"filter 0",
       [&] {
         ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, warm.c_str()), BEF_RESULT_SUC);
         ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, 0.0f), BEF_RESULT_SUC);
       }},
      {"composer off",
       [&] {
         setNode("whiten", "whiten", 1.0f);
         ASSERT_EQ(bef_effect_ai_composer_set_mode(handle_, BEF_COMPOSER_MODE_OFF, 0),
                   BEF_RESULT_SUC);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, nullptr, 0), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, ""), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_composer_set_mode(handle_, BEF_COMPOSER_MODE_ON, 0), BEF_RESULT_SUC);
    c.setUp();
    EXPECT_EQ(maxDifference(process(input).pixels, input.pixels), 0) << c.what;
  }
}

TEST_F(EffectRender, IdentityLookupTableKeepsPixelsWithinOneStep) {
  const Frame input{64, 48, noise(64, 48, {128, 128, 128}, 127, 11)};
  const std::string identity = kSampleModels + "/filters/identity";
  ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, identity.c_str()), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, 1.0f), BEF_RESULT_SUC);
  EXPECT_LE(maxDifference(process(input).pixels, input.pixels), 1);
}

TEST_F(EffectRender, ColouredLookupTableIsBlendedByItsIntensity) {
  const Frame input{16, 16, fill(16, 16, {128, 128, 128})};
  const std::string warm = kSampleModels + "/filters/warm";
  ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, warm.c_str()), BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, 1.0f), BEF_RESULT_SUC);
  const Rgb full = process(input).at(8, 8);
  // The warm table: red * 1.08 + 0.04, blue * 0.82.
  EXPECT_NEAR(full[0], 128 * 1.08 + 10, 2);
  EXPECT_NEAR(full[2], 128 * 0.82, 2);
  ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, 0.5f), BEF_RESULT_SUC);
  const Rgb half = process(input).at(8, 8);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(half[c], (128 + full[c]) / 2.0, 1) << c;
}

TEST_F(EffectRender, WhiteningBrightensAndSharpeningSteepensAnEdge) {
  const Frame gray{16, 16, fill(16, 16, {100, 100, 100})};
  setNode("whiten", "whiten", 1.0f);
  EXPECT_GT(process(gray).at(8, 8)[0], 130);

  Frame step{16, 16, fill(16, 16, {100, 100, 100})};
  for (int y = 0; y < 16; ++y)
    for (int x = 8; x < 16; ++x) step.set(x, y, {150, 150, 150});
  setNode("sharpen", "sharp", 1.0f);
  const Frame sharp = process(step);
  EXPECT_LT(sharp.at(7, 8)[0], 95);
  EXPECT_GT(sharp.at(8, 8)[0], 155);
  EXPECT_EQ(sharp.at(2, 8)[0], 100);
}

TEST_F(EffectRender, StickerAppearsWherePlacedAndFollowsTouchAndGesture) {
  const Frame input{100, 100, fill(100, 100, {90, 90, 90})};
  const std::string badge = kSampleModels + "/stickers/badge";
  ASSERT_EQ(bef_effect_ai_set_effect(handle_, badge.c_str()), BEF_RESULT_SUC);
  const Rgb yellow = {255, 210, 0};
  const Rgb gray = {90, 90, 90};

  // Placed at x 0.7, y 0.05 (from the top), 0.25 x 0.25: texels 70..95 x 5..30.
  Frame output = process(input);
  EXPECT_EQ(output.at(82, 17), yellow);
  EXPECT_EQ(output.at(82, 3), gray);
  EXPECT_EQ(output.at(82, 32), gray);
  EXPECT_EQ(output.at(70, 5), gray);  // a transparent corner of the disc
  EXPECT_EQ(output.at(20, 80), gray);

  ASSERT_EQ(bef_effect_ai_process_touch(handle_, BEF_TOUCH_MOVED, 0.25f, 0.75f, 1, 1, 0, 1),
            BEF_RESULT_SUC);
  output = process(input);
  EXPECT_EQ(output.at(25, 75), yellow);
  EXPECT_EQ(output.at(82, 17), gray);

  ASSERT_EQ(bef_effect_ai_process_gesture(handle_, BEF_GESTURE_PAN, 0, 0, 0.5f, 0, 1),
            BEF_RESULT_SUC);
  ASSERT_EQ(bef_effect_ai_process_gesture(handle_, BEF_GESTURE_SCALE, 0, 0, 0, 0, 2),
            BEF_RESULT_SUC);
  output = process(input);
  EXPECT_EQ(output.at(75, 75), yellow);
  EXPECT_EQ(output.at(75, 95), yellow);  // 0.5 x 0.5 now: rows 50..99
  EXPECT_EQ(output.at(25, 75), gray);

  ASSERT_EQ(bef_effect_ai_set_effect(handle_, ""), BEF_RESULT_SUC);
  EXPECT_EQ(maxDifference(process(input).pixels, input.pixels), 0);
}

TEST_F(EffectRender, RenderCacheImageIsKeptUnderItsKey) {
  TempDir temp;
  const std::string sticker = temp.write(
      "background", "manifest.txt",
      "kind=sticker\nimage=cache:BCCustomBackground\nx=0\ny=0\nwidth=1\nheight=1\n");
  ASSERT_EQ(bef_effect_ai_set_effect(handle_, sticker.c_str()), BEF_RESULT_SUC);
  const Frame input{32, 32, fill(32, 32, {90, 90, 90})};
  // Nothing under the key yet: the sticker draws nothing.
  EXPECT_EQ(maxDifference(process(input).pixels, input.pixels), 0);

  // An opaque 2 x 2 BGRA image in memory, rows padded to 12 bytes.
  const uint8_t bgra[24] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0,
                            255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0};
  const bef_effect_ai_image image{bgra, 2, 2, 12, BEF_AI_PIXEL_FORMAT_BGRA8888, 0};
  ASSERT_EQ(bef_effect_ai_set_render_cache_texture_with_buffer(handle_, "BCCustomBackground",
                                                               &image),
            BEF_RESULT_SUC);
  EXPECT_EQ(process(input).at(16, 16), (Rgb{0, 0, 255}));

  // The same key from a PNG file replaces it.
  ASSERT_EQ(bef_effect_ai_set_render_cache_texture(handle_, "BCCustomBackground",
                                                   "stickers/badge/badge.png"),
            BEF_RESULT_SUC);
  const Frame output = process(input);
  EXPECT_EQ(output.at(16, 16), (Rgb{255, 210, 0}));
  EXPECT_EQ(output.at(0, 0), (Rgb{90, 90, 90}));
}

TEST_F(EffectRender, PngImagesComeWithTheSamplesTheyStore) {
  // No gamma chunk converts a sample, and 16-bit samples are rounded to the nearest of the 8-bit
  // steps (v / 257): the lookup table, the sticker and the render-cache image show what the file
  // stores. Each file holds one colour: the table everywhere, the 32 x 32 sticker image opaque on
  // its left half and at alpha 0.4 (102 of 255) on its right half, drawn over black.
  struct Case {
    const char* what;
    uint8_t depth;
    std::vector<std::pair<const char*, test_images::Bytes>> chunks;
    std::array<uint16_t, 4> stored;  // red, green, blue, and the right half's alpha
    Rgb colour;                      // the stored colour in 8 bits
  };
  const Case cases[] = {
      {"gamma 1.0", 8, {test_images::gammaChunk(100000)}, {128, 64, 200, 102}, {128, 64, 200}},
      {"gamma 2.2", 8, {test_images::gammaChunk(220000)}, {30, 230, 100, 102}, {30, 230, 100}},
      // 4848 / 257 = 18.86, 25840 / 257 = 100.54, 15615 / 257 = 60.76; 0x6666 / 257 = 102.
      {"16 bits", 16, {}, {0x12F0, 0x64F0, 0x3CFF, 0x6666}, {19, 101, 61}},
      {"16 bits, gamma 1.0", 16, {test_images::gammaChunk(100000)},
       {0x12F0, 0x64F0, 0x3CFF, 0x6666}, {19, 101, 61}},
  };
  const TempDir temp;
  const std::string sticker = temp.write(
      "sticker", "manifest.txt", "kind=sticker\nimage=image.png\nx=0\ny=0\nwidth=1\nheight=1\n");
  const std::string cached = temp.write(
      "cached", "manifest.txt", "kind=sticker\nimage=cache:k\nx=0\ny=0\nwidth=1\nheight=1\n");
  const std::string filter = temp.write("filter", "manifest.txt", "kind=filter\nlut=lut.png\n");
  const Frame black{32, 32, fill(32, 32, {0, 0, 0})};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t opaque = c.depth == 16 ? 0xFFFF : 0xFF;
    test_images::writeFile(
        filter + "/lut.png",
        test_images::handMadePng(
            512, 512, 2, c.depth, false, [&](int, int, int k) { return c.stored[k]; }, c.chunks));
    test_images::writeFile(
        sticker + "/image.png",
        test_images::handMadePng(
            32, 32, 6, c.depth, false,
            [&](int x, int, int k) { return k < 3 ? c.stored[k] : x < 16 ? opaque : c.stored[3]; },
            c.chunks));

    const auto expectStraight = [&](const char* what) {
      const Frame output = process(black);
      EXPECT_EQ(output.at(8, 16), c.colour) << what;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(output.at(24, 16)[k], c.colour[k] * 102 / 255.0, 1) << what;
    };
    ASSERT_EQ(bef_effect_ai_set_effect(handle_, sticker.c_str()), BEF_RESULT_SUC);
    expectStraight("sticker");
    const std::string image = sticker + "/image.png";
    ASSERT_EQ(bef_effect_ai_set_render_cache_texture(handle_, "k", image.c_str()), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_set_effect(handle_, cached.c_str()), BEF_RESULT_SUC);
    expectStraight("render-cache image");
    ASSERT_EQ(bef_effect_ai_set_effect(handle_, ""), BEF_RESULT_SUC);

    ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, filter.c_str()), BEF_RESULT_SUC);
    ASSERT_EQ(bef_effect_ai_set_intensity(handle_, 12, 1.0f), BEF_RESULT_SUC);
    const Frame looked = process({32, 32, noise(32, 32, {128, 128, 128}, 127, 5)});
    EXPECT_EQ(looked.at(3, 5), c.colour) << "lookup table";
    EXPECT_EQ(looked.at(30, 20), c.colour) << "lookup table";
    ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, ""), BEF_RESULT_SUC);
  }
}

TEST_F(EffectRender, FollowsSizeChangesThroughSeveralPasses) {
  // Non-skin frames pass the smoothing untouched and the identity table within a step, so
  // the chain must give back the frame at each size.
  setNode("smooth", "smooth", 1.0f);
  const std::string identity = kSampleModels + "/filters/identity";
  ASSERT_EQ(bef_effect_ai_set_color_filter_v2(handle_, identity.c_str()), BEF_RESULT_SUC);
  for (const auto& [width, height] : {std::pair{32, 32}, std::pair{80, 20}, std::pair{20, 60}}) {
    Frame input{width, height, fill(width, height, {20, 60, 200})};
    for (int x = 0; x < width; ++x) input.set(x, height / 2, {200, 220, 30});
    EXPECT_LE(maxDifference(process(input).pixels, input.pixels), 1) << width << "x" << height;
  }
}

TEST_F(EffectRender, LeavesTheCallersGlStateAsItFoundIt) {
  // With an effect the frame is drawn; without one it is blitted.
  for (const bool effect : {true, false}) {
    SCOPED_TRACE(effect ? "sharpened" : "no effect");
    GLuint drawFramebuffer = 0, readFramebuffer = 0;
    glGenFramebuffers(1, &drawFramebuffer);
    glGenFramebuffers(1, &readFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    glViewport(3, 4, 5, 6);
    glEnable(GL_BLEND);
    ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, nullptr, 0), BEF_RESULT_SUC);
    if (effect) setNode("sharpen", "sharp", 1.0f);
    const GLuint in = makeTexture(16, 16, fill(16, 16, {10, 20, 30}));
    const GLuint out = makeTexture(16, 16, {});
    textures_.insert(textures_.end(), {in, out});
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glBindSampler(0, sampler);
    glActiveTexture(GL_TEXTURE1);
    ASSERT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_SUC);
    GLint drawBinding = 0, readBinding = 0, active = 0, viewport[4] = {}, boundSampler = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_SAMPLER_BINDING, &boundSampler);
    glActiveTexture(static_cast<GLenum>(active));
    EXPECT_EQ(static_cast<GLuint>(boundSampler), sampler);
    glBindSampler(0, 0);
    glDeleteSamplers(1, &sampler);
    EXPECT_EQ(static_cast<GLuint>(drawBinding), drawFramebuffer);
    EXPECT_EQ(static_cast<GLuint>(readBinding), readFramebuffer);
    EXPECT_EQ(active, GL_TEXTURE1);
    EXPECT_EQ((std::array{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array{3, 4, 5, 6}));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &drawFramebuffer);
    glDeleteFramebuffers(1, &readFramebuffer);
  }
}

// A frame without effects is blitted into the output only where a blit gives the bytes of the
// copy draw; otherwise it is drawn. Each input below goes through with no effect, and through a
// sticker that changes nothing (transparent, over the whole frame), which draws the copy; each
// time into an output that held other bytes. The two agree, and agree with the bytes worked out
// by hand where GL defines them: an input with a swizzle shows its swizzled colours, one of
// another format than the output's its colours converted by the shader's rounding, one with a
// base level that level, a larger one its corner; a narrower or shorter one leaves none of the
// output's old bytes.
TEST_F(EffectRender, APassThroughGivesTheBytesOfTheCopyDraw) {
  constexpr int kW = 8, kH = 6;
  ASSERT_EQ(bef_effect_ai_set_width_height(handle_, kW, kH), BEF_RESULT_SUC);
  TempDir temp;
  const std::string clear = temp.write(
      "clear", "manifest.txt", "kind=sticker\nimage=cache:clear\nx=0\ny=0\nwidth=1\nheight=1\n");
  const uint8_t transparent[4] = {0, 0, 0, 0};
  const bef_effect_ai_image clearImage{transparent, 1, 1, 4, BEF_AI_PIXEL_FORMAT_RGBA8888, 0};
  ASSERT_EQ(bef_effect_ai_set_render_cache_texture_with_buffer(handle_, "clear", &clearImage),
            BEF_RESULT_SUC);

  // Pictures whose every texel differs from its neighbours.
  const auto picture = [](int w, int h) {
    Pixels pixels;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels.insert(pixels.end(),
                      {static_cast<uint8_t>(x * 29 + y * 7), static_cast<uint8_t>(y * 41 + x),
                       static_cast<uint8_t>(200 - x * 13), static_cast<uint8_t>(255 - x - y)});
    return pixels;
  };
  const Pixels frame = picture(kW, kH);
  const auto eachTexel = [](const Pixels& pixels, const std::function<void(uint8_t*)>& change) {
    Pixels changed = pixels;
    for (std::size_t i = 0; i < changed.size(); i += 4) change(&changed[i]);
    return changed;
  };
  const auto texture = [](GLint internalFormat, int w, int h, GLenum format, GLenum type,
                          const void* pixels) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return name;  // left bound, for the case to set parameters
  };
  const auto rgba8 = [&](const Pixels& pixels, int w, int h) {
    return texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  };

  // RGB565: each channel's level v of 2^n - 1 becomes v x 255 / (2^n - 1), to one of the two
  // nearest bytes (GL lets the conversion take either).
  std::vector<uint16_t> rgb565;
  Pixels from565;
  for (int i = 0; i < kW * kH; ++i) {
    const int r = (i * 3) % 32, g = (i * 5 + 1) % 64, b = 31 - i % 32;
    rgb565.push_back(static_cast<uint16_t>(r << 11 | g << 5 | b));
    for (const double level : {r * 255.0 / 31, g * 255.0 / 63, b * 255.0 / 31})
      from565.push_back(static_cast<uint8_t>(std::lround(level)));
    from565.push_back(255);
  }
  // RGBA16F and luminance (which cannot be read through a framebuffer).
  const float values[] = {0.0f, 0.25f, 0.75f, 1.0f};
  const uint8_t bytes[] = {0, 64, 191, 255};  // each value x 255, rounded
  std::vector<float> floats;
  Pixels fromFloats, luminance, grey;
  for (int i = 0; i < kW * kH; ++i) {
    const int v = i % 4, w = (i + 1) % 4;
    floats.insert(floats.end(), {values[v], values[w], values[3 - v], values[3]});
    fromFloats.insert(fromFloats.end(), {bytes[v], bytes[w], bytes[3 - v], 255});
    luminance.push_back(bytes[v]);
    grey.insert(grey.end(), {bytes[v], bytes[v], bytes[v], 255});
  }
  const Pixels large = picture(kW + 5, kH + 3);
  Pixels corner;
  for (int y = 0; y < kH; ++y) {
    const auto row = large.begin() + static_cast<std::ptrdiff_t>(y) * (kW + 5) * 4;
    corner.insert(corner.end(), row, row + kW * 4);
  }

  struct Case {
    const char* what;
    std::function<GLuint()> make;
    Pixels expected;  // empty: not worked out by hand
    int tolerance = 0;  // of the expected bytes
    GLint output = GL_RGBA8;
  };
  const Case cases[] = {
      {"RGBA8", [&] { return rgba8(frame, kW, kH); }, frame},
      {"red and blue swizzled",
       [&] {
         const GLuint name = rgba8(frame, kW, kH);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
         return name;
       },
       eachTexel(frame, [](uint8_t* p) { std::swap(p[0], p[2]); })},
      {"alpha swizzled to one",
       [&] {
         const GLuint name = rgba8(frame, kW, kH);
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
         return name;
       },
       eachTexel(frame, [](uint8_t* p) { p[3] = 255; })},
      {"base level 1",
       [&] {
         const Pixels other = fill(kW * 2, kH * 2, {7, 7, 7});
         const GLuint name = rgba8(other, kW * 2, kH * 2);
         glTexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      frame.data());
         glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 1);
         return name;
       },
       frame},
      {"larger than the frame", [&] { return rgba8(large, kW + 5, kH + 3); }, corner},
      {"narrower than the frame", [&] { return rgba8(picture(kW - 3, kH), kW - 3, kH); }, {}},
      {"shorter than the frame", [&] { return rgba8(picture(kW, kH - 2), kW, kH - 2); }, {}},
      {"RGB565",
       [&] { return texture(GL_RGB565, kW, kH, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rgb565.data()); },
       from565, 1},
      {"RGBA16F", [&] { return texture(GL_RGBA16F, kW, kH, GL_RGBA, GL_FLOAT, floats.data()); },
       fromFloats},
      {"luminance",
       [&] {
         return texture(GL_LUMINANCE, kW, kH, GL_LUMINANCE, GL_UNSIGNED_BYTE, luminance.data());
       },
       grey},
      {"into an RGB565 output", [&] { return rgba8(frame, kW, kH); }, {}, 0, GL_RGB565},
  };
  const Pixels old = fill(kW, kH, {1, 2, 3});
  const std::vector<uint16_t> old565(kW * kH, 0x0843);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GLuint in = c.make();
    glBindTexture(GL_TEXTURE_2D, 0);
    // Through the engine into an output holding the old bytes, with the sticker path or without.
    const auto run = [&](const char* sticker) {
      const GLuint out =
          c.output == GL_RGB565
              ? texture(GL_RGB565, kW, kH, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, old565.data())
              : rgba8(old, kW, kH);
      glBindTexture(GL_TEXTURE_2D, 0);
      textures_.push_back(out);
      EXPECT_EQ(bef_effect_ai_set_effect(handle_, sticker), BEF_RESULT_SUC);
      EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_SUC);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      return readTexture(out, kW, kH);
    };
    textures_.push_back(in);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Pixels drawn = run(clear.c_str());
    const Pixels passed = run("");
    EXPECT_EQ(passed, drawn);
    if (!c.expected.empty()) {
      EXPECT_LE(maxDifference(passed, c.expected), c.tolerance);
    }
    if (c.output != GL_RGBA8) continue;
    int kept = 0;  // texels of the output's old bytes (1, 2, 3, 255), which no input holds
    for (std::size_t i = 0; i < passed.size(); i += 4)
      kept += std::equal(old.begin(), old.begin() + 4,
                         passed.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(kept, 0);
  }
  ASSERT_EQ(bef_effect_ai_set_effect(handle_, ""), BEF_RESULT_SUC);
}

TEST_F(EffectRender, WritesEveryChannelWhateverTheCallersColourMask) {
  // A caller that draws colour only: the frame's alpha still comes through, and the mask is
  // the caller's again afterwards.
  const Frame input{16, 8, fill(16, 8, {10, 20, 30})};
  for (const bool effect : {false, true}) {
    ASSERT_EQ(bef_effect_ai_composer_set_nodes(handle_, nullptr, 0), BEF_RESULT_SUC);
    if (effect) setNode("whiten", "whiten", 0.5f);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    const Frame output = process(input);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    EXPECT_EQ((std::array{mask[0], mask[1], mask[2], mask[3]}),
              (std::array<GLboolean, 4>{GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE}));
    for (std::size_t i = 0; i < output.pixels.size(); i += 4) {
      ASSERT_EQ(output.pixels[i + 3], 255) << "effect " << effect << " texel " << i / 4;
      ASSERT_GE(output.pixels[i + 1], 20) << "effect " << effect << " texel " << i / 4;
    }
  }
}

TEST_F(EffectRender, RefusesToRenderWithoutItsContext) {
  const GLuint in = makeTexture(8, 8, fill(8, 8, {1, 2, 3}));
  const GLuint out = makeTexture(8, 8, {});
  textures_.insert(textures_.end(), {in, out});
  EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_SUC);
  EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, 12345, 0), BEF_RESULT_INVALID_ARGUMENT);

  context_.release();
  EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_GL_ERROR);
  {
    SurfacelessContext other;
    ASSERT_TRUE(other.makeCurrent());
    EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_GL_ERROR);
  }
  ASSERT_TRUE(context_.makeCurrent());
  EXPECT_EQ(bef_effect_ai_process_texture(handle_, in, out, 0), BEF_RESULT_SUC);
}

}  // namespace
