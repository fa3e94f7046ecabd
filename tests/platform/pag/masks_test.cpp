// Masks and drop shadows: their layouts against the sample files, and their pixels on small
// hand-built files, checked against hand-worked geometry and Gaussian profiles.
#include <pag/pag.h>
#include <pag_standin/model.h>
#include <pag_standin/reader.h>

#include "masks.h"
#include "pag_builder.h"
#include "pag_pixels.h"
#include "render.h"

#include "tests/support/sample_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>

namespace {

using namespace pag_test;

std::unique_ptr<pag_standin::File> load(const Bytes& bytes) {
  std::string reason;
  auto file = decode(bytes, &reason);
  EXPECT_NE(file, nullptr) << reason;
  return file;
}

Pixels drawBytes(const Bytes& bytes, const pag_standin::RenderOptions& options = {}) {
  auto file = load(bytes);
  if (!file) return {};
  return renderPixels(*file, 0, options);
}

// A solid layer of the given size and colour with extra layer-level tags (masks, styles).
Bytes solid(uint32_t id, Transform t, std::array<uint8_t, 3> rgb, int w, int h, const Bytes& extra,
            uint8_t matte = 0, bool active = true, uint32_t parent = 0) {
  return layer(2, id, concat({layerAttributes(30, 0, matte, active, parent), extra, transform2D(t),
                              solidColor(rgb[0], rgb[1], rgb[2], w, h)}));
}

constexpr std::array<uint8_t, 3> kRed{255, 0, 0};
constexpr std::array<uint8_t, 3> kBlue{0, 0, 255};

double gaussianCdf(double x, double sigma) { return 0.5 * (1 + std::erf(x / (sigma * std::sqrt(2.0)))); }

// --- the sample files ------------------------------------------------------------------------

std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = pag::ByteData::FromPath(sample_files::readablePath(PAG_SAMPLES, name));
  if (!bytes) throw std::runtime_error("cannot read the sample file " + name);
  return {bytes->data(), bytes->data() + bytes->length()};
}

struct FoundBlock {
  uint16_t code;
  size_t offset;  // of the payload in the file
  size_t length;
};

// Every mask and drop-shadow tag of the file's layers, found by walking the tag lists.
std::vector<FoundBlock> layerBlocks(const std::vector<uint8_t>& bytes) {
  std::vector<FoundBlock> found;
  std::function<void(size_t, size_t, int)> walk = [&](size_t at, size_t end, int level) {
    while (at + 2 <= end) {
      const uint16_t header = uint16_t(bytes[at] | (bytes[at + 1] << 8));
      at += 2;
      const uint16_t code = header >> 6;
      size_t length = header & 0x3F;
      if (length == 63) {
        length = size_t(bytes[at]) | size_t(bytes[at + 1]) << 8 | size_t(bytes[at + 2]) << 16 |
                 size_t(bytes[at + 3]) << 24;
        at += 4;
      }
      if (code == 0 || at + length > end) return;
      auto skipVarint = [&](size_t p) {
        while (bytes[p] & 0x80) ++p;
        return p + 1;
      };
      if (level == 0 && (code == 2 || code == 45 || code == 50)) {
        walk(skipVarint(at) + (code == 50 ? 1 : 0), at + length, 1);
      } else if (level == 1 && code == 5) {
        walk(skipVarint(at + 1), at + length, 2);
      } else if (level == 2 && (code == 14 || code == 84 || code == 29 || code == 65)) {
        found.push_back({code, at, length});
      }
      at += length;
    }
  };
  walk(9, bytes.size(), 0);
  return found;
}

const char* const kSamples[] = {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag",
                                "test2.pag", "data-TimeStretch.pag", "2J.pag", "data_video.pag"};

TEST(PagMasksTest, EveryMaskAndShadowOfTheSamplesDecodesToItsTagEnd) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  std::map<std::string, std::vector<uint16_t>> codes;
  for (const char* name : kSamples) {
    const std::vector<uint8_t> bytes = sample(name);
    for (const FoundBlock& block : layerBlocks(bytes)) {
      codes[name].push_back(block.code);
      EXPECT_EQ(pag_standin::layerBlockLength(block.code, &bytes[block.offset], block.length),
                std::optional<size_t>(block.length))
          << name << " tag " << block.code << " at " << block.offset;
    }
  }
  const std::map<std::string, std::vector<uint16_t>> expected = {
      {"0.pag", {14}}, {"2.pag", {14}}, {"test2.pag", {29}}, {"data-TimeStretch.pag", {29}}};
  EXPECT_EQ(codes, expected);

  // What the reader keeps of the sample shadow (A2 00, FF FF FF, 0.0, 20.0): white, distance
  // 0, size 20, the rest defaults.
  auto file = pag::PAGFile::Load(sample_files::readablePath(PAG_SAMPLES, "test2.pag"));
  ASSERT_NE(file, nullptr);
  const pag_standin::DropShadow* shadow = nullptr;
  for (const auto& l : file->file().main().layers) {
    if (!l->dropShadows.empty()) shadow = &l->dropShadows.front();
  }
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->color.value.red, 255);
  EXPECT_EQ(shadow->color.value.blue, 255);
  EXPECT_EQ(shadow->opacity.value, 191);
  EXPECT_EQ(shadow->angle.value, 120);
  EXPECT_EQ(shadow->distance.value, 0);
  EXPECT_EQ(shadow->size.value, 20);
  EXPECT_EQ(shadow->spread.value, 0);
}

TEST(PagMasksTest, HandBuiltBlocksDecodeWithTheirDefaultsAndToTheirEnd) {
  const struct {
    const char* what;
    Bytes block;
  } cases[] = {
      {"mask 14, path only", maskBlock({.outline = rectangleOutline(0, 0, 10, 10)})},
      {"mask 14, every value", maskBlock({.outline = rectangleOutline(1, 2, 3, 4), .mode = 6, .inverted = true,
                                          .opacity = 9, .expansion = -2.5f, .id = 300})},
      {"mask 84, feather", maskBlock({.outline = rectangleOutline(0, 0, 10, 10), .opacity = 200, .v2 = true,
                                      .feather = std::pair{3.0f, 4.0f}})},
      {"mask 84, no values", maskBlock({.v2 = true})},
      {"shadow 29, defaults", dropShadow({})},
      {"shadow 29, discrete size keys", dropShadow({.blendMode = 3, .distance = 2, .sizeKeys = {{0, 4}, {5, 8}}})},
      {"shadow 65, spread after keyed size", dropShadow({.v2 = true, .sizeKeys = {{0, 4}, {5, 8}}, .spread = 0.5f})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The tag's payload follows its 2-byte header (every block here is short).
    const uint16_t code = uint16_t((c.block[0] | (c.block[1] << 8)) >> 6);
    EXPECT_EQ(pag_standin::layerBlockLength(code, c.block.data() + 2, c.block.size() - 2),
              std::optional<size_t>(c.block.size() - 2));
    // One byte short is refused.
    EXPECT_EQ(pag_standin::layerBlockLength(code, c.block.data() + 2, c.block.size() - 3), std::nullopt);
  }

  const Bytes file = vectorFile(
      20, 20, 30, 30,
      solid(1, {}, kRed, 20, 20,
            concat({maskBlock({.outline = rectangleOutline(1, 2, 3, 4), .mode = 6, .inverted = true, .opacity = 9,
                               .expansion = -2.5f, .id = 300}),
                    maskBlock({.v2 = true}), dropShadow({}),
                    dropShadow({.v2 = true, .color = std::array<uint8_t, 3>{1, 2, 3}, .opacity = 4, .angle = 5,
                                .distance = 6, .size = 7, .spread = 0.25f})})));
  auto loaded = load(file);
  ASSERT_NE(loaded, nullptr);
  const pag_standin::Layer& l = *loaded->main().layers.front();
  ASSERT_EQ(l.masks.size(), 2u);
  EXPECT_EQ(l.masks[0].id, 300u);
  EXPECT_TRUE(l.masks[0].inverted);
  EXPECT_EQ(l.masks[0].mode, 6);
  EXPECT_EQ(l.masks[0].opacity.value, 9);
  EXPECT_EQ(l.masks[0].expansion.value, -2.5f);
  ASSERT_EQ(l.masks[0].path.value.points.size(), 4u);
  EXPECT_EQ(l.masks[0].path.value.points[2].x, 3.0f);
  EXPECT_EQ(l.masks[0].path.value.points[2].y, 4.0f);
  EXPECT_FALSE(l.masks[0].hasFeather);
  EXPECT_EQ(l.masks[1].mode, 1);  // the default, add
  EXPECT_EQ(l.masks[1].opacity.value, 255);
  EXPECT_TRUE(l.masks[1].hasFeather);
  EXPECT_TRUE(l.masks[1].path.value.empty());
  ASSERT_EQ(l.dropShadows.size(), 2u);
  const auto& d = l.dropShadows[0];
  EXPECT_EQ(d.opacity.value, 191);
  EXPECT_EQ(d.angle.value, 120);
  EXPECT_EQ(d.distance.value, 5);
  EXPECT_EQ(d.size.value, 5);
  EXPECT_EQ(d.color.value.red, 0);
  const auto& e = l.dropShadows[1];
  EXPECT_EQ(e.color.value.green, 2);
  EXPECT_EQ(e.opacity.value, 4);
  EXPECT_EQ(e.angle.value, 5);
  EXPECT_EQ(e.distance.value, 6);
  EXPECT_EQ(e.size.value, 7);
  EXPECT_EQ(e.spread.value, 0.25f);
}

TEST(PagMasksTest, TheSamplesMasksAndShadowsChangeTheirFrames) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  pag_standin::RenderOptions ignored;
  ignored.ignoredTags = {14, 84, 29, 65};
  for (const char* name : {"0.pag", "2.pag", "test2.pag", "data-TimeStretch.pag"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = sample(name);
    auto file = pag_standin::readFile(bytes.data(), bytes.size());
    ASSERT_NE(file, nullptr);
    const int64_t frames = file->main().duration;
    bool differs = false;
    for (int64_t f : {frames / 2, int64_t{0}, frames - 1}) {
      differs = renderPixels(*file, f) != renderPixels(*file, f, ignored);
      if (differs) break;
    }
    EXPECT_TRUE(differs);
  }
}

TEST(PagMasksTest, DamagedMasksAndShadowsAreRefusedOrDrawn) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  std::mt19937 random(1215);
  for (const char* name : {"0.pag", "2.pag", "test2.pag"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = sample(name);
    for (const FoundBlock& block : layerBlocks(bytes)) {
      for (int round = 0; round < 24; ++round) {
        std::vector<uint8_t> damaged = bytes;
        const size_t at = block.offset + random() % block.length;
        damaged[at] ^= uint8_t(1 + random() % 255);
        if (round % 3 == 0) damaged[block.offset + random() % block.length] = 0xFF;
        // Cut inside the block too: the tag lists then end early and the file is refused.
        if (round % 8 == 7) damaged.resize(at);
        // From a buffer of exactly the damaged size, so that an overread is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[damaged.size()]);
        std::copy(damaged.begin(), damaged.end(), exact.get());
        auto file = pag::PAGFile::Load(exact.get(), damaged.size());
        if (round % 8 == 7) {
          EXPECT_EQ(file, nullptr);
        }
        if (!file) continue;
        // Small, as the player would scale it into a small texture.
        auto surface = pag::PAGSurface::MakeOffscreen(64, 64);
        pag::PAGPlayer player;
        player.setSurface(surface);
        player.setComposition(file);
        player.setProgress(0.5);
        EXPECT_TRUE(player.flush());
      }
    }
  }
}

// --- masks -----------------------------------------------------------------------------------

// A 40 x 20 red solid under two masks: A covers x 0..20, B x 10..30. The columns probed are
// A only (5), both (15), B only (25) and neither (35).
TEST(PagMasksTest, MasksCombineByTheirModes) {
  const auto a = rectangleOutline(0, 0, 20, 20);
  const auto b = rectangleOutline(10, 0, 30, 20);
  const struct {
    const char* what;
    MaskSpec first, second;
    std::array<bool, 4> shown;  // at x = 5, 15, 25, 35
  } cases[] = {
      {"add", {.outline = a}, {.outline = b, .mode = 1}, {true, true, true, false}},
      {"subtract", {.outline = a}, {.outline = b, .mode = 2}, {true, false, false, false}},
      {"intersect", {.outline = a}, {.outline = b, .mode = 3}, {false, true, false, false}},
      {"lighten is a union", {.outline = a}, {.outline = b, .mode = 4}, {true, true, true, false}},
      {"darken is an intersection", {.outline = a}, {.outline = b, .mode = 5}, {false, true, false, false}},
      {"difference", {.outline = a}, {.outline = b, .mode = 6}, {true, false, true, false}},
      {"accumulate is a union", {.outline = a}, {.outline = b, .mode = 7}, {true, true, true, false}},
      {"a second mask of mode none is skipped", {.outline = a}, {.outline = b, .mode = 0}, {true, true, false, false}},
      {"a first mask of mode none is skipped", {.outline = a, .mode = 0}, {.outline = b, .mode = 3}, {false, true, true, false}},
      {"a first subtracting mask starts inverted", {.outline = a, .mode = 2}, {.outline = b}, {false, true, true, true}},
      {"an inverted first mask", {.outline = a, .inverted = true}, {.outline = b, .mode = 3}, {false, false, true, false}},
      {"an inverted second mask", {.outline = a}, {.outline = b, .mode = 3, .inverted = true}, {true, false, false, false}},
      {"an open outline is skipped", {.outline = rectangleOutline(0, 0, 20, 20, false)}, {.outline = b, .mode = 3},
       {false, true, true, false}},
      {"an empty outline is skipped", {}, {.outline = b, .mode = 2}, {true, false, false, true}},
      {"no mask used: nothing is clipped", {.outline = a, .mode = 0}, {.outline = rectangleOutline(10, 0, 30, 20, false)},
       {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pixels frame = drawBytes(
        vectorFile(40, 20, 30, 30, solid(1, {}, kRed, 40, 20, concat({maskBlock(c.first), maskBlock(c.second)}))));
    ASSERT_EQ(frame.width, 40);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(frame.rgba(5 + 10 * i, 10), c.shown[size_t(i)] ? 0xFF0000FFu : 0u) << "x = " << 5 + 10 * i;
    }
  }
}

TEST(PagMasksTest, ExpansionGrowsAndShrinksTheOutlineWithRoundCorners) {
  // The outline x 10..30, y 5..15 on a 40 x 20 solid. Pixel centres sit at +0.5.
  const struct {
    float expansion;
    int x, y;
    bool shown;
    const char* what;
  } cases[] = {
      {0, 8, 10, false, "1.5 outside, no expansion"},
      {0, 11, 10, true, "1.5 inside, no expansion"},
      {3, 8, 10, true, "1.5 outside, grown by 3"},
      {3, 6, 10, false, "3.5 outside, grown by 3"},
      {3, 8, 3, true, "2.1 diagonally off the corner, grown by 3"},
      {3, 7, 2, false, "3.5 diagonally off the corner: the join is round, not mitred"},
      {-3, 11, 10, false, "1.5 inside, shrunk by 3"},
      {-3, 14, 10, true, "4.5 inside, shrunk by 3"},
      {-3, 20, 7, false, "2.5 below the top edge, shrunk by 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Pixels frame = drawBytes(vectorFile(
        40, 20, 30, 30,
        solid(1, {}, kRed, 40, 20, maskBlock({.outline = rectangleOutline(10, 5, 30, 15), .expansion = c.expansion}))));
    // A pixel the outline's edge passes near may be touched by its antialiasing.
    if (c.shown) {
      EXPECT_EQ(frame.rgba(c.x, c.y), 0xFF0000FFu);
    } else {
      EXPECT_LE(frame.alpha(c.x, c.y), 16);
    }
  }
}

TEST(PagMasksTest, OpacityTakesTheSoftPathWhereModesAreIgnored) {
  // A at half opacity, then B subtracting: on the soft path B is laid over A, not taken away.
  const Pixels frame = drawBytes(vectorFile(
      40, 20, 30, 30,
      solid(1, {}, kRed, 40, 20,
            concat({maskBlock({.outline = rectangleOutline(0, 0, 20, 20), .opacity = 128}),
                    maskBlock({.outline = rectangleOutline(10, 0, 30, 20), .mode = 2})}))));
  EXPECT_EQ(frame.rgba(5, 10), 0x80000080u);   // A alone: half
  EXPECT_EQ(frame.rgba(15, 10), 0xFF0000FFu);  // B over A
  EXPECT_EQ(frame.rgba(25, 10), 0xFF0000FFu);  // B, not subtracted
  EXPECT_EQ(frame.rgba(35, 10), 0u);
  // A subtracting first mask is still drawn inverted on the soft path.
  const Pixels inverted = drawBytes(vectorFile(
      40, 20, 30, 30,
      solid(1, {}, kRed, 40, 20, maskBlock({.outline = rectangleOutline(0, 0, 20, 20), .mode = 2, .opacity = 51}))));
  EXPECT_EQ(inverted.rgba(5, 10), 0u);
  EXPECT_EQ(inverted.rgba(25, 10), 0x33000033u);  // 51 / 255 = 0.2 outside A
}

TEST(PagMasksTest, FeatherBlursTheEdgeByAGaussianOfHalfTheFeather) {
  // A 60 x 60 solid, the outline x 10..50 (y 10..50) feathered by 8: sigma 4 on each axis.
  // Along y = 30 the other edges are 5 sigma away, so alpha is 255 x the normal CDF of the
  // pixel centre's distance inside the left edge.
  const Pixels frame = drawBytes(vectorFile(
      60, 60, 30, 30,
      solid(1, {}, kRed, 60, 60,
            maskBlock({.outline = rectangleOutline(10, 10, 50, 50), .v2 = true, .feather = std::pair{8.0f, 8.0f}}))));
  for (int x : {2, 6, 9, 10, 12, 14, 18}) {
    const double expected = 255 * gaussianCdf(x + 0.5 - 10, 4.0);
    EXPECT_NEAR(frame.alpha(x, 30), expected, 8) << "x = " << x;
  }
  EXPECT_EQ(frame.rgba(30, 30), 0xFF0000FFu);  // the centre is full
  EXPECT_EQ(frame.rgba(0, 0), 0u);
  // A feather of (8, 0) softens only the left and right edges.
  const Pixels sideways = drawBytes(vectorFile(
      60, 60, 30, 30,
      solid(1, {}, kRed, 60, 60,
            maskBlock({.outline = rectangleOutline(10, 10, 50, 50), .v2 = true, .feather = std::pair{8.0f, 0.0f}}))));
  EXPECT_NEAR(sideways.alpha(10, 30), 255 * gaussianCdf(0.5, 4.0), 8);
  EXPECT_EQ(sideways.alpha(30, 9), 0);
  EXPECT_EQ(sideways.alpha(30, 10), 255);
}

TEST(PagMasksTest, TheBlurIsAGaussianOfTheGivenSigma) {
  // A hard edge at x = 100 in a 200 x 8 image: after the blur, a column's alpha follows
  // 255 x the normal CDF of its centre's distance from the edge.
  for (double sigma : {1.5, 3.0, 10.0, 25.0}) {
    SCOPED_TRACE(sigma);
    cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 8);
    cairo_t* c = cairo_create(alpha);
    cairo_rectangle(c, 0, 0, 100, 8);
    cairo_fill(c);
    cairo_destroy(c);
    pag_standin::blurAlpha(alpha, sigma, 0);
    cairo_surface_flush(alpha);
    const uint8_t* row = cairo_image_surface_get_data(alpha) + 4 * cairo_image_surface_get_stride(alpha);
    for (double k : {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0}) {
      const int x = int(std::floor(100 + k * sigma));
      EXPECT_NEAR(row[x], 255 * gaussianCdf(100 - (x + 0.5), sigma), 255 * 0.03) << "x = " << x;
    }
    EXPECT_EQ(row[0], 255);  // the edge of the image repeats: no darkening there
    cairo_surface_destroy(alpha);
  }
}

TEST(PagMasksTest, MasksWorkThroughParentsPrecompositionsAndTrackMattes) {
  // A precomposition of 20 x 20 holding a blue solid masked to its left half (x 0..10), shown
  // at scale 2 under a parent null at (10, 0): the mask is in the solid's own space, so the
  // blue lands on x 10..30 of the 60 x 40 frame.
  const Bytes inner = vectorComposition(
      7, compositionAttributes(20, 20, 30, 30),
      solid(1, {}, kBlue, 20, 20, maskBlock({.outline = rectangleOutline(0, 0, 10, 20)})));
  const Bytes null = layer(1, 9, concat({layerAttributes(30), transform2D({.x = 10})}));
  const Bytes precompose = layer(6, 2, concat({layerAttributes(30, 0, 0, true, 9), transform2D({.scaleX = 2, .scaleY = 2}),
                                               tag(12, Writer().encU32(7).time(0).bytes())}));
  const Bytes main = vectorComposition(1, compositionAttributes(60, 40, 30, 30), concat({precompose, null}));
  auto file = load(pagFile(concat({inner, main})));
  ASSERT_NE(file, nullptr);
  const Pixels frame = renderPixels(*file, 0);
  EXPECT_EQ(frame.rgba(12, 20), 0x0000FFFFu);
  EXPECT_EQ(frame.rgba(28, 38), 0x0000FFFFu);
  EXPECT_EQ(frame.rgba(32, 20), 0u);
  EXPECT_EQ(frame.rgba(8, 20), 0u);

  // An alpha track matte that is itself masked: the red content shows only where the matte's
  // mask (x 0..10 of the matte) lets the matte through.
  const Bytes matte = solid(1, {}, kBlue, 40, 20, maskBlock({.outline = rectangleOutline(0, 0, 10, 20)}), 0, false);
  const Bytes content = solid(2, {}, kRed, 40, 20, {}, 1);
  const Pixels matted = drawBytes(vectorFile(40, 20, 30, 30, concat({matte, content})));
  EXPECT_EQ(matted.rgba(5, 10), 0xFF0000FFu);
  EXPECT_EQ(matted.rgba(15, 10), 0u);
}

// --- drop shadows ----------------------------------------------------------------------------

// A 60 x 60 frame with a 20 x 20 blue solid at (10, 10) and a red shadow of the given spec.
Pixels shadowFrame(ShadowSpec spec, Transform t = {.x = 10, .y = 10}, int size = 20,
                   const Bytes& masks = {}) {
  if (!spec.color) spec.color = std::array<uint8_t, 3>{255, 0, 0};
  return drawBytes(vectorFile(60, 60, 30, 30, solid(1, t, kBlue, size, size, concat({masks, dropShadow(spec)}))));
}

TEST(PagShadowTest, TheShadowIsOffsetAlongItsAngleBelowTheContent) {
  // Distance 10, no blur. 120 degrees (the default): (-10 cos 120, 10 sin 120) = (5, 8.66),
  // right and below, so the shadow covers x 15..35, y 18.66..38.66.
  const struct {
    std::optional<float> angle;
    int x, y;
    uint32_t rgba;
    const char* what;
  } cases[] = {
      {std::nullopt, 33, 36, 0xBF0000BF, "120: right and below, at the default opacity 191"},
      {std::nullopt, 20, 20, 0x0000FFFF, "the content covers its shadow"},
      {std::nullopt, 12, 36, 0, "left of the shadow"},
      {std::nullopt, 33, 17, 0, "above the shadow"},
      {90, 20, 37, 0xBF0000BF, "90: straight below"},
      {90, 33, 20, 0, "90: nothing to the right"},
      {0, 5, 20, 0xBF0000BF, "0: to the left"},
      {180, 35, 20, 0xBF0000BF, "180: to the right"},
      {270, 20, 5, 0xBF0000BF, "270: above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shadowFrame({.angle = c.angle, .distance = 10, .size = 0}).rgba(c.x, c.y), c.rgba);
  }
}

TEST(PagShadowTest, ColourAndOpacityTintTheShadow) {
  const struct {
    std::array<uint8_t, 3> color;
    uint8_t opacity;
    uint32_t rgba;
  } cases[] = {
      {{0, 255, 0}, 255, 0x00FF00FF},
      {{0, 255, 0}, 128, 0x00800080},
      {{255, 255, 255}, 51, 0x33333333},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shadowFrame({.color = c.color, .opacity = c.opacity, .angle = 180, .distance = 10, .size = 0}).rgba(35, 20),
              c.rgba);
  }
}

TEST(PagShadowTest, DistanceAndSizeZeroDrawNoShadow) {
  const Pixels none = shadowFrame({.distance = 0, .size = 0});
  const Pixels plain = drawBytes(vectorFile(60, 60, 30, 30, solid(1, {.x = 10, .y = 10}, kBlue, 20, 20, {})));
  EXPECT_EQ(none, plain);
  // Size alone (distance 0) is drawn: a halo around the content.
  EXPECT_GT(shadowFrame({.distance = 0, .size = 6}).alpha(32, 20), 0);
}

TEST(PagShadowTest, AHugeSpreadCoversTheFrameInBoundedWork) {
  // A size of a million fully spread grows the square over the whole frame (and no further
  // work than the frame needs); a million blurred is spread so thin that nothing shows.
  const Pixels grown = shadowFrame({.v2 = true, .opacity = 255, .distance = 0, .size = 1e6f, .spread = 1});
  EXPECT_EQ(grown.rgba(0, 0), 0xFF0000FFu);
  EXPECT_EQ(grown.rgba(59, 59), 0xFF0000FFu);
  EXPECT_EQ(grown.rgba(20, 20), 0x0000FFFFu);
  const Pixels thin = shadowFrame({.opacity = 255, .distance = 0, .size = 1e6f});
  EXPECT_LE(thin.alpha(0, 0), 2);
}

TEST(PagShadowTest, SizeBlursBySizeOverTwoAndSpreadDilates) {
  // Distance 0, opaque black shadow of the 20 x 20 square at x, y 20..40 in a 60 x 60 frame.
  // Spread 0, size 16: a Gaussian of sigma 8 over the square, so along y = 30 the alpha right
  // of the square is 255 x (CDF((40 - x) / 8) - CDF((20 - x) / 8)) x (the same across y).
  auto expectedBlur = [](double x, double y, double sigma) {
    auto span = [&](double v) { return gaussianCdf(40 - v, sigma) - gaussianCdf(20 - v, sigma); };
    return 255 * span(x) * span(y);
  };
  const Transform at20{.x = 20, .y = 20};
  const Pixels blurred = shadowFrame({.color = std::array<uint8_t, 3>{0, 0, 0}, .opacity = 255, .distance = 0, .size = 16}, at20);
  for (int x : {41, 43, 46, 50, 55}) {
    EXPECT_NEAR(blurred.alpha(x, 30), expectedBlur(x + 0.5, 30.5, 8), 8) << "x = " << x;
  }
  EXPECT_EQ(blurred.rgba(30, 30), 0x0000FFFFu);

  // Spread 1, size 6 (a V2 block): the alpha grown by a disc of 6, no blur.
  const Pixels grown = shadowFrame({.v2 = true, .color = std::array<uint8_t, 3>{0, 0, 0}, .opacity = 255, .distance = 0,
                                    .size = 6, .spread = 1},
                                   at20);
  const struct {
    int x, y;
    int alpha;
    const char* what;
  } hard[] = {
      {44, 30, 255, "5 pixels right of the last column"},
      {45, 30, 255, "6 pixels right"},
      {46, 30, 0, "7 pixels right"},
      {30, 14, 255, "6 pixels above the first row"},
      {43, 43, 255, "(4, 4) off the corner pixel: within 6"},
      {44, 44, 0, "(5, 5) off the corner pixel: a disc, not a square"},
  };
  for (const auto& c : hard) EXPECT_EQ(grown.alpha(c.x, c.y), c.alpha) << c.what;

  // Spread 0.5, size 8: dilated by 4 (edge at 44) then blurred with sigma 2.
  const Pixels mixed = shadowFrame({.v2 = true, .color = std::array<uint8_t, 3>{0, 0, 0}, .opacity = 255, .distance = 0,
                                    .size = 8, .spread = 0.5f},
                                   at20);
  for (int x : {41, 43, 44, 46}) {
    EXPECT_NEAR(mixed.alpha(x, 30), 255 * gaussianCdf(44 - (x + 0.5), 2), 14) << "x = " << x;
  }
}

TEST(PagShadowTest, DistanceIsInTheParentsPixelsWhateverTheLayersScale) {
  // A 10 x 10 solid at scale 2 covers x, y 20..40; a distance of 10 at 180 degrees puts the
  // shadow on x 30..50 of the frame, not 40..60.
  const Pixels frame = shadowFrame({.angle = 180, .distance = 10, .size = 0},
                                   {.x = 20, .y = 20, .scaleX = 2, .scaleY = 2}, 10);
  EXPECT_EQ(frame.rgba(45, 30), 0xBF0000BFu);
  EXPECT_EQ(frame.rgba(52, 30), 0u);
  // The same for the blur: size 16 at scale 4 is still sigma 8 in the frame.
  const Pixels blurred = shadowFrame({.color = std::array<uint8_t, 3>{0, 0, 0}, .opacity = 255, .distance = 0, .size = 16},
                                     {.x = 20, .y = 20, .scaleX = 4, .scaleY = 4}, 5);
  EXPECT_NEAR(blurred.alpha(46, 30),
              255 * (gaussianCdf(40 - 46.5, 8) - gaussianCdf(20 - 46.5, 8)) *
                  (gaussianCdf(40 - 30.5, 8) - gaussianCdf(20 - 30.5, 8)),
              8);
}

TEST(PagShadowTest, TheShadowIsCastByTheMaskedContent) {
  // The square masked to its left half (x 10..20 of the frame) casts its shadow on x 20..30.
  const Pixels frame = shadowFrame({.angle = 180, .distance = 10, .size = 0}, {.x = 10, .y = 10}, 20,
                                   maskBlock({.outline = rectangleOutline(0, 0, 10, 20)}));
  EXPECT_EQ(frame.rgba(15, 20), 0x0000FFFFu);
  EXPECT_EQ(frame.rgba(25, 20), 0xBF0000BFu);
  EXPECT_EQ(frame.rgba(35, 20), 0u);
  // Ignoring the masks' tag leaves the square whole, shadow and all.
  pag_standin::RenderOptions options;
  options.ignoredTags = {14};
  const Pixels unmasked = drawBytes(
      vectorFile(60, 60, 30, 30,
                 solid(1, {.x = 10, .y = 10}, kBlue, 20, 20,
                       concat({maskBlock({.outline = rectangleOutline(0, 0, 10, 20)}),
                               dropShadow({.color = std::array<uint8_t, 3>{255, 0, 0}, .angle = 180, .distance = 10,
                                           .size = 0})}))),
      options);
  EXPECT_EQ(unmasked.rgba(25, 20), 0x0000FFFFu);
  EXPECT_EQ(unmasked.rgba(35, 20), 0xBF0000BFu);
}

TEST(PagShadowTest, PixelsKeptFromAnEarlierFrameAreDrawnAgainWhenWhatTheyFollowChanges) {
  // A masked solid with a drop shadow whose size steps from 2 to 6 at frame 2, drawn through
  // one cache in a changing order and with masks or shadows left out: each frame is the one a
  // fresh cache draws.
  const Bytes file = vectorFile(
      60, 60, 30, 30,
      solid(1, {.x = 10, .y = 10}, kRed, 20, 20,
            concat({maskBlock({.outline = rectangleOutline(0, 0, 15, 20)}),
                    dropShadow({.distance = 4, .sizeKeys = {{0, 2}, {2, 6}}})})));
  auto loaded = load(file);
  ASSERT_NE(loaded, nullptr);
  pag_standin::RenderOptions noMask, noShadow;
  noMask.ignoredTags = {14};
  noShadow.ignoredTags = {29};
  const struct {
    int64_t frame;
    const pag_standin::RenderOptions* options;
  } steps[] = {{0, nullptr}, {0, nullptr}, {1, nullptr}, {2, nullptr}, {0, nullptr},
               {0, &noMask}, {0, &noShadow}, {0, nullptr}, {3, &noMask}, {3, nullptr}};
  pag_standin::RenderCache cache;
  const pag_standin::RenderOptions none;
  for (const auto& step : steps) {
    const pag_standin::RenderOptions& options = step.options != nullptr ? *step.options : none;
    SCOPED_TRACE(step.frame * 10 + (step.options == &noMask ? 1 : step.options == &noShadow ? 2 : 0));
    EXPECT_EQ(renderPixels(*loaded, step.frame, options, &cache), renderPixels(*loaded, step.frame, options));
  }
  // The steps do draw different pixels.
  EXPECT_NE(renderPixels(*loaded, 0), renderPixels(*loaded, 2));
  EXPECT_NE(renderPixels(*loaded, 0), renderPixels(*loaded, 0, noMask));
  EXPECT_NE(renderPixels(*loaded, 0), renderPixels(*loaded, 0, noShadow));

  // A shadowed solid moving from x 10 to 30 over ten frames: only its matrix changes.
  const Bytes moving = Block()
                           .constant(pointValue(0, 0))
                           .absent()
                           .animated({0, 10}, f32List({10, 30}))
                           .constant(f32Value(20))
                           .constant(pointValue(1, 1))
                           .constant(f32Value(0))
                           .constant(u8Value(255))
                           .bytes();
  auto moved = load(vectorFile(60, 60, 30, 30,
                               layer(2, 1, concat({layerAttributes(30), dropShadow({.distance = 4, .size = 3}),
                                                   tag(13, moving), solidColor(255, 0, 0, 20, 10)}))));
  ASSERT_NE(moved, nullptr);
  pag_standin::RenderCache movedCache;
  for (int64_t frame : {0, 0, 5, 10, 5, 0}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(renderPixels(*moved, frame, {}, &movedCache), renderPixels(*moved, frame));
  }
  EXPECT_NE(renderPixels(*moved, 0), renderPixels(*moved, 5));

  // A solid whose mask's outline widens from 10 to 20 over ten frames: only the outline changes.
  Writer mask;
  mask.flag(false).flag(false);             // not inverted, the default mode
  mask.flag(true).flag(true);               // the outline, keyframed
  mask.flag(false).flag(false).align();     // no opacity, no expansion
  mask.encU32(0).encU32(1).bits(1, 2);      // id; one linear keyframe
  mask.time(0).time(10);
  pathValue(mask, rectangleOutline(0, 0, 10, 20));
  pathValue(mask, rectangleOutline(0, 0, 20, 20));
  mask.bits(0, 5);                          // no bezier easing
  auto reshaped = load(vectorFile(60, 60, 30, 30, solid(1, {.x = 10, .y = 10}, kRed, 20, 20, tag(14, mask.bytes()))));
  ASSERT_NE(reshaped, nullptr);
  pag_standin::RenderCache reshapedCache;
  for (int64_t frame : {0, 0, 5, 10, 5, 0}) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(renderPixels(*reshaped, frame, {}, &reshapedCache), renderPixels(*reshaped, frame));
  }
  EXPECT_NE(renderPixels(*reshaped, 0), renderPixels(*reshaped, 5));
  EXPECT_EQ(renderPixels(*reshaped, 10).rgba(25, 15), 0xFF0000FFu);
  EXPECT_EQ(renderPixels(*reshaped, 0).rgba(25, 15), 0u);
}

}  // namespace
