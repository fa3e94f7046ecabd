// Groups sized to what they ink, or cleared and composited only there, and drawn into pixels
// kept from frame to frame give the pixels of plain Cairo groups of the whole clip, made anew
// for each group, on files of the kinds users play; and once a file's frames have met the sizes
// they need, they allocate no more pixels.
#include "frame_budget.h"
#include "pag_content.h"
#include "pag_pixels.h"
#include "tests/support/sample_files.h"

#include <pag/pag.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace pag_test;

// How many pixels differ, and where the first one is.
std::string differing(const Pixels& a, const Pixels& b) {
  if (a.argb.size() != b.argb.size()) return "sizes differ";
  size_t count = 0, first = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) {
    if (a.argb[i] != b.argb[i] && count++ == 0) first = i;
  }
  if (count == 0) return "";
  char text[128];
  std::snprintf(text, sizeof text, "%zu pixels differ, the first at (%zu, %zu): %08x, plain %08x", count,
                first % size_t(a.width), first / size_t(a.width), a.argb[first], b.argb[first]);
  return text;
}

// Frames drawn in order into one cache, as a player draws them (with worker threads), beside
// the same frames drawn as the file asks (unbounded: plain groups of the whole clip, made anew
// for each group); every element is drawn in both (no bound bites), byte for byte the same.
void expectSameAsPlainGroups(const Bytes& bytes, const std::vector<int64_t>& frames) {
  const auto file = decode(bytes);
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache kept;
  pag_standin::FrameWorkers workers(3);
  for (const int64_t frame : frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Pixels sized = renderPixels(*file, frame, {.workers = &workers}, &kept);
    EXPECT_EQ(pag_standin::FrameBudget::lastFrame().bitten, 0);
    const Pixels plain = renderPixels(*file, frame, {.bounded = false});
    EXPECT_EQ(pag_standin::FrameBudget::lastFrame().bitten, 0);
    EXPECT_EQ(differing(sized, plain), "");
  }
}

// Under the address sanitizer (a debug build) frames at 4K take minutes: they are drawn in the
// other builds only, and at 1080 x 1920 the sanitizer's build draws two frames of each kind
// (kFew) where the others draw four.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDrawAt4K = false;
#else
constexpr bool kDrawAt4K = true;
#endif

TEST(PagGroupsTest, OrdinaryFilesDrawAsWithPlainGroups) {
  // A plain group of the whole frame is costly: at 4K, a few frames of the kinds with mattes,
  // gradients and pictures.
  const std::initializer_list<int64_t> kSome = {0, 35, 70, 36}, kFew = {0, 36};
  const struct {
    const char* kind;
    int width, height;
    std::initializer_list<int64_t> frames;
  } cases[] = {
      {"character", 512, 512, kSome},
      {"mattes-precompositions", 512, 512, kSome},
      {"text-pictures", 512, 512, kSome},
      {"gradients-pictures", 512, 512, kSome},
      {"character", 1080, 1920, kSome},
      {"mattes-precompositions", 1080, 1920, kSome},
      {"text-pictures", 1080, 1920, kSome},
      {"gradients-pictures", 1080, 1920, kSome},
      {"mattes-precompositions", 2160, 3840, kFew},
      {"gradients-pictures", 2160, 3840, kFew},
  };
  for (const auto& c : cases) {
    if (c.width > 2000 && !kDrawAt4K) continue;
    const bool twoFrames = c.width > 1000 && !kDrawAt4K;
    for (const pag_content::Kind& kind : pag_content::kKinds) {
      if (std::string(kind.name) != c.kind) continue;
      SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
      expectSameAsPlainGroups(kind.build(c.width, c.height), twoFrames ? kFew : c.frames);
    }
  }
}

TEST(PagGroupsTest, TheSamplesDrawAsWithPlainGroups) {
  // Precompositions placed and scaled by fractions of a pixel, turned, matted, masked and below
  // full opacity: every tenth frame of each sample.
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  for (const char* name : {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag", "test2.pag",
                           "data-TimeStretch.pag", "2J.pag", "data_video.pag"}) {
    SCOPED_TRACE(name);
    auto bytes = pag::ByteData::FromPath(sample_files::readablePath(PAG_SAMPLES, name));
    ASSERT_NE(bytes, nullptr);
    const Bytes file(bytes->data(), bytes->data() + bytes->length());
    const auto decoded = decode(file);
    ASSERT_NE(decoded, nullptr);
    std::vector<int64_t> frames;
    for (int64_t frame = 0; frame < decoded->main().duration; frame += 10) frames.push_back(frame);
    expectSameAsPlainGroups(file, frames);
  }
}

TEST(PagGroupsTest, TranslucentLayersUnderATurnedClipDrawAsWithPlainGroups) {
  // A precomposition placed by fractions of a pixel, turned and scaled, holding translucent
  // layers of translucent groups that reach beyond its edges.
  expectSameAsPlainGroups(pag_content::turnedPrecomposition(800), {0, 20, 40, 60});
}

TEST(PagGroupsTest, TranslucentLayersOfLargeGradientsDrawAsWithPlainGroups) {
  // Cairo samples a gradient relative to the middle of what it draws into: at 4K a layer's
  // group that differs from Cairo's own in where its drawing starts or ends shifts a gradient's
  // samples by a step.
  if (!kDrawAt4K) GTEST_SKIP() << "frames at 4K are drawn outside the address sanitizer's debug build";
  const int width = 2160, height = 3840;
  const std::vector<ColorStopSpec> stops = {{0, 0.3f, 20, 200, 90}, {0.5f, 0.7f, 255, 255, 255}, {1, 0.5f, 90, 0, 40}};
  const Bytes angle = shapeGroup(concat({rectangle(0, 0, float(width) * 0.7f, float(height) * 0.4f, 40),
                                         gradientFill({.type = 2, .endY = -50, .colors = stops, .opacity = 200})}),
                                 {.x = float(width) * 0.6f, .y = float(height) * 0.7f, .scaleX = 1.3f, .rotation = -12});
  const Bytes linear = shapeGroup(concat({rectangle(0, 0, 700, 500, 40),
                                          gradientFill({.startX = -300, .endX = 400, .endY = 90, .colors = stops, .opacity = 200})}),
                                  {.x = 1500, .y = 2500, .rotation = -12});
  for (const auto& [name, shapes, opacity] : {std::tuple{"angle", angle, uint8_t(180)}, {"linear", linear, uint8_t(128)}}) {
    SCOPED_TRACE(name);
    expectSameAsPlainGroups(vectorFile(width, height, 1, 30, shapeLayer(1, shapes, 1, {.opacity = opacity})), {0});
  }
}

TEST(PagGroupsTest, AStrokeTurnedInsideASquashedGroupKeepsItsEdges) {
  // A square stroked 16 wide with round joins, turned 45 degrees in a translucent group, inside a
  // group squashed to 2 x 0.3: its left and right corners, with their joins, reach 2 x 8 = 16
  // pixels beyond the path along x (the turned, squashed pen is widest along the x axis, wider
  // than either of its axes' images is long).
  const Bytes inner = shapeGroup(concat({rectangle(0, 0, 40, 40), stroke({.r = 255, .g = 0, .b = 0, .width = 16, .join = 1})}),
                                 {.rotation = 45, .opacity = 128});
  const Bytes outer = shapeGroup(inner, {.x = 100, .y = 100, .scaleX = 2, .scaleY = 0.3f});
  const Bytes bytes = vectorFile(200, 200, 1, 30, shapeLayer(1, outer, 1));
  expectSameAsPlainGroups(bytes, {0});
  // The corner's join reaches x = 100 + 2 x (20 sqrt 2 + 8) = 172.6.
  const Pixels drawn = renderPixels(*decode(bytes), 0);
  EXPECT_GT(drawn.alpha(171, 100), 0);
  EXPECT_EQ(drawn.alpha(174, 100), 0);
}

TEST(PagGroupsTest, FramesTakeTheirGroupsPixelsFromThoseKept) {
  // On one thread (with workers, which images are drawn at the same time hangs on the workers'
  // pace).
  const auto file = decode(pag_content::characterAnimation(512, 512));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache cache;
  pag_standin::FrameWorkers none(0);
  for (int64_t frame = 0; frame < pag_content::kFrames; frame += 5) renderPixels(*file, frame, {.workers = &none}, &cache);
  const size_t firstPass = cache.groupSurfaces().allocations();
  EXPECT_GT(firstPass, 0u);
  // The same frames again need no pixels that are not kept.
  for (int64_t frame = 0; frame < pag_content::kFrames; frame += 5) renderPixels(*file, frame, {.workers = &none}, &cache);
  EXPECT_EQ(cache.groupSurfaces().allocations(), firstPass);
}

TEST(PagGroupsTest, KeptPixelsStayWithinTheirCap) {
  // Thirty translucent groups, each in the one before and 60 rows shorter, 600 wide: about
  // 80 MB of pixels lent at once, then given back. Those kept between frames stay within the
  // cap, and the groups are still drawn.
  Bytes groups;
  for (int i = 29; i >= 0; --i) {
    const float height = 60.0f * float(i + 1);
    groups = shapeGroup(concat({groups, shapeGroup(concat({rectangle(540, 10 + height / 2, 600, height), fill(0, 0, 255)}))}),
                        {.opacity = uint8_t(250 - i)});
  }
  const auto file = decode(vectorFile(1080, 1920, 2, 30, shapeLayer(1, groups, 2)));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache cache;
  for (int64_t frame : {0, 1}) {
    const Pixels drawn = renderPixels(*file, frame, {}, &cache);
    EXPECT_EQ(pag_standin::FrameBudget::lastFrame().bitten, 0);
    EXPECT_GT(drawn.alpha(540, 1800), 0);
    EXPECT_GT(cache.groupSurfaces().keptBytes(), 0u);
    EXPECT_LE(cache.groupSurfaces().keptBytes(), pag_standin::GroupSurfaces::kKeptBytes);
  }
}

}  // namespace
