// Groups sized to what they ink and drawn into pixels kept from frame to frame give the pixels
// of plain Cairo groups of the whole clip, made anew for each group, on files of the kinds users
// play; and once a file's frames have met the sizes they need, they allocate no more pixels.
#include "frame_budget.h"
#include "pag_content.h"
#include "pag_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace pag_test;

// The pixels that differ at all, and by more than `levels` in a channel.
struct Differing {
  size_t pixels = 0, beyond = 0;
};
Differing differing(const Pixels& a, const Pixels& b, int levels) {
  Differing out;
  if (a.argb.size() != b.argb.size()) return {SIZE_MAX, SIZE_MAX};
  for (size_t i = 0; i < a.argb.size(); ++i) {
    if (a.argb[i] == b.argb[i]) continue;
    ++out.pixels;
    for (int shift = 0; shift < 32; shift += 8) {
      if (std::abs(int((a.argb[i] >> shift) & 0xFF) - int((b.argb[i] >> shift) & 0xFF)) > levels) {
        ++out.beyond;
        break;
      }
    }
  }
  return out;
}

// Frames drawn in order into one cache, as a player draws them, beside the same frames drawn
// with plain groups; every element is drawn in both (no bound bites). They are the same pixels,
// but where a matte's outline crosses the edge of the box its content spans: Cairo cuts the
// outline there first (a plain group cuts it at the edge of its own, larger box), and its
// rounding moves a few of the outline's other edge pixels by a few levels.
void expectSameAsPlainGroups(const Bytes& bytes, std::initializer_list<int64_t> frames) {
  const auto file = decode(bytes);
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache kept;
  for (const int64_t frame : frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Pixels sized = renderPixels(*file, frame, {}, &kept);
    EXPECT_EQ(pag_standin::FrameBudget::lastFrame().bitten, 0);
    const Pixels plain = renderPixels(*file, frame, {.bounded = false});
    EXPECT_EQ(pag_standin::FrameBudget::lastFrame().bitten, 0);
    const Differing d = differing(sized, plain, 4);
    EXPECT_EQ(d.pixels, 0u);
    EXPECT_EQ(d.beyond, 0u);
  }
}

TEST(PagGroupsTest, OrdinaryFilesDrawAsWithPlainGroups) {
  // A plain group of the whole frame is costly: the larger size only for the lighter kinds.
  const struct {
    const char* kind;
    int width, height;
  } cases[] = {
      {"character", 512, 512},
      {"mattes-precompositions", 512, 512},
      {"text-pictures", 512, 512},
      {"mattes-precompositions", 1080, 1920},
      {"text-pictures", 1080, 1920},
      {"character", 1080, 1920},
      {"mattes-precompositions", 2160, 3840},
  };
  for (const auto& c : cases) {
    for (const pag_content::Kind& kind : pag_content::kKinds) {
      if (std::string(kind.name) != c.kind) continue;
      SCOPED_TRACE(std::string(c.kind) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
      expectSameAsPlainGroups(kind.build(c.width, c.height), {0, 35, 70, 36});
    }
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
  const auto file = decode(pag_content::characterAnimation(512, 512));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache cache;
  for (int64_t frame = 0; frame < pag_content::kFrames; frame += 5) renderPixels(*file, frame, {}, &cache);
  const size_t firstPass = cache.groupSurfaces().allocations();
  EXPECT_GT(firstPass, 0u);
  // The same frames again need no pixels that are not kept.
  for (int64_t frame = 0; frame < pag_content::kFrames; frame += 5) renderPixels(*file, frame, {}, &cache);
  EXPECT_EQ(cache.groupSurfaces().allocations(), firstPass);
}

}  // namespace
