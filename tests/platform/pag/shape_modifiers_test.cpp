// Shape modifiers, gradients, dashes and polystars on small hand-built files: pixels checked
// against geometry and colours worked out by hand from each case's numbers.
#include "pag_builder.h"
#include "pag_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace pag_test;

Pixels draw(const Bytes& shapes, int width = 100, int height = 100, int64_t frame = 0) {
  std::string reason;
  auto file = decode(vectorFile(width, height, 30, 30, shapeLayer(1, shapes)), &reason);
  EXPECT_NE(file, nullptr) << reason;
  if (!file) return {};
  return renderPixels(*file, frame);
}

// Runs [start, end) of pixels at least half covered along a row.
using Runs = std::vector<std::pair<int, int>>;
Runs runs(const Pixels& p, int y) {
  Runs out;
  for (int x = 0; x < p.width; ++x) {
    if (p.at(x, y).a < 128) continue;
    if (!out.empty() && out.back().second == x) {
      out.back().second = x + 1;
    } else {
      out.push_back({x, x + 1});
    }
  }
  return out;
}

std::string str(const Runs& r) {
  std::string s;
  for (auto [a, b] : r) s += "[" + std::to_string(a) + "," + std::to_string(b) + ") ";
  return s;
}

struct Probe {
  int x, y;
  Rgba expected;
};

void expectNear(const Pixels& p, const Probe& probe, int tolerance) {
  const Rgba got = p.at(probe.x, probe.y);
  const Rgba& e = probe.expected;
  EXPECT_TRUE(std::abs(got.r - e.r) <= tolerance && std::abs(got.g - e.g) <= tolerance &&
              std::abs(got.b - e.b) <= tolerance && std::abs(got.a - e.a) <= tolerance)
      << "at " << probe.x << "," << probe.y << ": got " << got.r << " " << got.g << " " << got.b
      << " " << got.a << ", expected " << e.r << " " << e.g << " " << e.b << " " << e.a;
}

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kNone{0, 0, 0, 0};

// A red 4-wide butt-capped stroke.
Bytes redStroke(std::vector<float> dashes = {}, float offset = 0, float width = 4) {
  return stroke({.r = 255, .g = 0, .b = 0, .width = width, .dashes = std::move(dashes), .dashOffset = offset});
}
std::vector<PathRecord> concat2(std::vector<PathRecord> a, const std::vector<PathRecord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The line (10, 50) - (90, 50): 80 long.
Bytes line(float y = 50, float x0 = 10, float x1 = 90) { return shapePath(polyline({{x0, y}, {x1, y}}, false)); }

// --- trim paths ------------------------------------------------------------------------------

TEST(ShapeModifiersTest, TrimPathsKeepsTheStretchOfTheLineItNames) {
  const struct {
    const char* name;
    float start, end, offset;
    Runs drawn;
  } cases[] = {
      {"the middle half", 0.25f, 0.75f, 0, {{30, 70}}},
      {"the whole length", 0, 1, 0, {{10, 90}}},
      {"a quarter turn of offset moves the first half on", 0, 0.5f, 90, {{30, 70}}},
      {"whole turns of offset change nothing", 0.25f, 0.75f, 720, {{30, 70}}},
      {"half a turn wraps past the end to the start", 0.25f, 0.75f, 180, {{10, 30}, {70, 90}}},
      {"a negative offset wraps the other way", 0, 0.25f, -90, {{70, 90}}},
      {"start after end keeps the stretch between them", 0.9f, 0.5f, 0, {{50, 82}}},
      {"equal ends draw nothing", 0.5f, 0.5f, 0, {}},
      {"an absent end is 100: from the start on and round again", 0.5f, -1, 0, {{10, 90}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(concat({line(), trimPaths(c.start, c.end, c.offset), redStroke()}));
    EXPECT_EQ(str(runs(p, 50)), str(c.drawn));
  }
}

TEST(ShapeModifiersTest, TrimPathsSimultaneouslyOrIndividuallyOverSeveralPaths) {
  // Line A on row 30 (10..90, 80 long), line B on row 70 (10..50, 40 long): 120 together.
  const Bytes a = line(30);
  const Bytes b = line(70, 10, 50);
  const struct {
    const char* name;
    Bytes shapes;
    Runs rowA, rowB;
  } cases[] = {
      {"simultaneously: each path its own first half", concat({a, b, trimPaths(0, 0.5f), redStroke()}),
       {{10, 50}}, {{10, 30}}},
      {"individually: the first half of the chain is 60 of A", concat({a, b, trimPaths(0, 0.5f, 0, 1), redStroke()}),
       {{10, 70}}, {}},
      {"individually, wrapped: 90..120 (B's last 30) and 0..30 (A's first 30)",
       concat({a, b, trimPaths(0.5f, 1, 90, 1), redStroke()}), {{10, 40}}, {{20, 50}}},
      {"individually, reversed: the second half of the chain", concat({a, b, trimPaths(1, 0.5f, 0, 1), redStroke()}),
       {{70, 90}}, {{10, 50}}},
      {"one path of two contours is measured over both",
       concat({shapePath(concat2(polyline({{10, 30}, {90, 30}}, false), polyline({{10, 70}, {50, 70}}, false))),
               trimPaths(0, 0.5f), redStroke()}),
       {{10, 70}}, {}},
      {"a trim after a group trims the group's stroke; later paths are whole",
       concat({shapeGroup(concat({a, redStroke()})), trimPaths(0, 0.5f), b, redStroke()}), {{10, 50}}, {{10, 50}}},
      {"a stroke before the trim in its group is trimmed too", concat({a, redStroke(), trimPaths(0, 0.25f)}),
       {{10, 30}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(c.shapes);
    EXPECT_EQ(str(runs(p, 30)), str(c.rowA));
    EXPECT_EQ(str(runs(p, 70)), str(c.rowB));
  }
}

TEST(ShapeModifiersTest, AWrappedTrimOfAClosedOutlineIsOneUnbrokenLine) {
  // A 40 x 40 square from (30, 30), clockwise from its top-right corner: 160 around. Trimming
  // 0.9..1.1 keeps 16 before and 16 after the corner; with a miter join the corner is square,
  // where two butt-capped pieces would leave its outer corner pixel empty.
  const Bytes square = shapePath(polyline({{70, 30}, {70, 70}, {30, 70}, {30, 30}}, true));
  const Pixels p = draw(concat({square, trimPaths(0.9f, 1.1f), redStroke({}, 0, 4)}));
  EXPECT_EQ(p.at(71, 28).a, 255);  // the outer corner of the join
  EXPECT_EQ(p.at(60, 30).a, 255);  // on the top edge, 10 before the corner
  EXPECT_EQ(p.at(70, 40).a, 255);  // on the right edge, 10 after it
  EXPECT_EQ(p.at(50, 30).a, 0);    // 20 before the corner: trimmed away
  EXPECT_EQ(p.at(70, 50).a, 0);
}

// --- merge paths -----------------------------------------------------------------------------

TEST(ShapeModifiersTest, MergePathsCombinesTheGroupsPaths) {
  // A covers 10..60 on both axes, B 40..90; probes in A only, in both, in B only, in neither.
  const Bytes a = rectangle(35, 35, 50, 50);
  const Bytes b = rectangle(65, 65, 50, 50);
  const struct {
    uint8_t mode;
    uint8_t fillRule;
    bool inA, inBoth, inB;
  } cases[] = {
      {0, 0, true, true, true},    // appended, non-zero fill
      {0, 1, true, false, true},   // appended, even-odd fill: the overlap cancels
      {1, 0, true, true, true},    // union
      {2, 0, true, false, false},  // subtract
      {3, 0, false, true, false},  // intersect
      {4, 0, true, false, true},   // exclusive or
      {4, 1, true, false, true},   // the result draws the same under either rule
      {7, 0, true, true, true},    // unknown modes unite
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " rule " + std::to_string(c.fillRule));
    const Pixels p = draw(concat({a, b, mergePaths(c.mode), fill(255, 0, 0, 255, 0, c.fillRule)}));
    EXPECT_EQ(p.at(20, 20).a, c.inA ? 255 : 0);
    EXPECT_EQ(p.at(50, 50).a, c.inBoth ? 255 : 0);
    EXPECT_EQ(p.at(80, 80).a, c.inB ? 255 : 0);
    EXPECT_EQ(p.at(20, 80).a, 0);
  }
}

TEST(ShapeModifiersTest, ASubtractMergeCutsHolesAndReplacesWhatTheGroupHeld) {
  // An 80 x 80 square minus two circles of radius 8 at (35, 50) and (65, 50), each taken in
  // turn.
  {
    const Pixels p = draw(concat({rectangle(50, 50, 80, 80), ellipse(35, 50, 16, 16), ellipse(65, 50, 16, 16),
                                  mergePaths(2), fill(255, 0, 0)}));
    for (const Probe& probe : {Probe{35, 50, kNone}, {65, 50, kNone}, {38, 52, kNone}, {50, 50, kRed},
                               {35, 40, kRed}, {20, 20, kRed}, {95, 50, kNone}}) {
      expectNear(p, probe, 0);
    }
  }
  // The paints before the merge, and a sub-group's, are replaced: no blue and no green.
  const struct {
    const char* name;
    Bytes shapes;
    std::vector<Probe> probes;
  } cases[] = {
      {"a fill before the merge draws nothing",
       concat({rectangle(35, 35, 50, 50), fill(0, 0, 255), rectangle(65, 65, 50, 50), mergePaths(1), fill(255, 0, 0)}),
       {{20, 20, kRed}, {80, 80, kRed}, {50, 50, kRed}}},
      {"a sub-group's paths take part, its paints are dropped",
       concat({shapeGroup(concat({rectangle(35, 35, 50, 50), fill(0, 255, 0)})), rectangle(65, 65, 50, 50),
               mergePaths(2), fill(255, 0, 0)}),
       {{20, 20, kRed}, {50, 50, kNone}, {80, 80, kNone}}},
      {"paints after the merge draw the merged path (the blue one below the red)",
       concat({rectangle(35, 35, 50, 50), rectangle(65, 65, 50, 50), mergePaths(3), fill(255, 0, 0),
               rectangle(80, 20, 10, 10), fill(0, 0, 255)}),
       {{50, 50, kRed}, {80, 20, {0, 0, 255, 255}}, {20, 20, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(c.shapes);
    for (const Probe& probe : c.probes) expectNear(p, probe, 0);
  }
}

// --- gradients -------------------------------------------------------------------------------

// Black at 0 to white at 1, opaque.
const std::vector<ColorStopSpec> kBlackToWhite = {{0, 0.5f, 0, 0, 0}, {1, 0.5f, 255, 255, 255}};

Rgba grey(int v, int a = 255) { return {v, v, v, a}; }

TEST(ShapeModifiersTest, GradientFillsShowTheirStopColoursAlongTheirLine) {
  // A 100 x 20 composition filled edge to edge; probes on row 10. Expected values are the
  // stop list evaluated by hand at the pixel centre's fraction along the gradient.
  const Bytes band = rectangle(50, 10, 100, 20);
  const struct {
    const char* name;
    Bytes shapes;
    std::vector<Probe> probes;
  } cases[] = {
      {"linear from 20 to 80: the end colours outside, (50.5 - 20) / 60 between",
       concat({band, gradientFill({.type = 0, .startX = 20, .endX = 80, .colors = kBlackToWhite})}),
       {{5, 10, grey(0)}, {95, 10, grey(255)}, {50, 10, grey(130)}}},
      {"reflected: the first stop in the middle, the last at both ends",
       concat({band, gradientFill({.type = 3, .startX = 0, .endX = 100, .colors = kBlackToWhite})}),
       {{50, 10, grey(3)}, {0, 10, grey(252)}, {99, 10, grey(252)}, {25, 10, grey(125)}, {74, 10, grey(125)}}},
      {"alpha stops from 255 to 0 over red",
       concat({band, gradientFill({.type = 0, .alphas = {{0, 0.5f, 255}, {1, 0.5f, 0}},
                                   .colors = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 255, 0, 0}}})}),
       {{0, 10, {254, 0, 0, 254}}, {50, 10, {126, 0, 0, 126}}, {99, 10, {1, 0, 0, 1}}}},
      {"alpha and colour stops merged: at 0.255 colour 65, alpha 125 (premultiplied 32)",
       concat({band, gradientFill({.type = 0, .alphas = {{0, 0.5f, 255}, {0.5f, 0.5f, 0}}, .colors = kBlackToWhite})}),
       {{25, 10, grey(32, 125)}, {75, 10, kNone}}},
      {"a midpoint at a quarter puts the half-grey there",
       concat({band, gradientFill({.type = 0, .colors = {{0, 0.25f, 0, 0, 0}, {1, 0.5f, 255, 255, 255}}})}),
       {{12, 10, grey(64)}, {25, 10, grey(128)}, {62, 10, grey(191)}}},
      {"diamond: the last stop's colour", concat({band, gradientFill({.type = 4, .colors = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 0, 255, 0}}})}),
       {{5, 10, {0, 255, 0, 255}}, {95, 10, {0, 255, 0, 255}}}},
      {"the paint's opacity scales the stops",
       concat({band, gradientFill({.type = 0, .startX = 20, .endX = 80, .colors = kBlackToWhite, .opacity = 128})}),
       {{95, 10, grey(128, 128)}, {5, 10, grey(0, 128)}}},
      {"points in the holding group's space (scaled by 2 across)",
       shapeGroup(concat({rectangle(25, 10, 50, 20), gradientFill({.type = 0, .startX = 10, .endX = 40, .colors = kBlackToWhite})}),
                  {.scaleX = 2}),
       {{5, 10, grey(0)}, {95, 10, grey(255)}, {50, 10, grey(130)}}},
      {"a gradient stroke along the row",
       concat({line(10, 0, 100), gradientStroke({.type = 0, .startX = 20, .endX = 80, .colors = kBlackToWhite}, 6)}),
       {{5, 10, grey(0)}, {95, 10, grey(255)}, {50, 10, grey(130)}, {50, 2, kNone}}},
      {"no colour stops: nothing drawn", concat({band, gradientFill({.type = 0})}), {{50, 10, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(c.shapes, 100, 20);
    for (const Probe& probe : c.probes) expectNear(p, probe, 2);
  }
}

TEST(ShapeModifiersTest, RadialAndAngleGradientsAroundTheirCentres) {
  const Bytes square = rectangle(50, 50, 100, 100);
  const std::vector<ColorStopSpec> redToBlue = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 0, 0, 255}};
  const struct {
    const char* name;
    GradientSpec gradient;
    std::vector<Probe> probes;
    int tolerance;
  } cases[] = {
      // Radial around (50, 50) with radius 40: t = distance / 40.
      {"radial", {.type = 1, .startX = 50, .startY = 50, .endX = 90, .endY = 50, .colors = redToBlue},
       {{50, 50, {250, 0, 5, 255}}, {70, 50, {124, 0, 131, 255}}, {95, 50, {0, 0, 255, 255}}, {50, 91, {0, 0, 255, 255}}},
       2},
      // Angle around (50, 50); 0 along start -> end (+x), growing toward +y: below is a quarter
      // turn, left a half, above three quarters.
      {"angle, 0 toward +x", {.type = 2, .startX = 30, .startY = 50, .endX = 70, .endY = 50, .colors = redToBlue},
       {{50, 90, {192, 0, 63, 255}}, {10, 50, {128, 0, 127, 255}}, {50, 10, {63, 0, 192, 255}}},
       4},
      {"angle, 0 toward -x when the points swap", {.type = 2, .startX = 70, .startY = 50, .endX = 30, .endY = 50, .colors = redToBlue},
       {{50, 90, {63, 0, 192, 255}}, {90, 50, {128, 0, 127, 255}}, {50, 10, {192, 0, 63, 255}}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(concat({square, gradientFill(c.gradient)}));
    for (const Probe& probe : c.probes) expectNear(p, probe, c.tolerance);
  }
}

TEST(ShapeModifiersTest, KeyframedGradientColoursPairByIndex) {
  // Black stops at frame 0, white at frame 10 (the later keyframe has a third stop, unpaired):
  // half way, grey 127 everywhere.
  Block colors;
  colors.absent().absent().absent().value(u8Value(0)).constant(pointValue(0, 0)).constant(pointValue(100, 0));
  colors.animated({0, 10}, [](Writer& w) {
    gradientValue({}, {{0, 0.5f, 0, 0, 0}, {1, 0.5f, 0, 0, 0}})(w);
    gradientValue({}, {{0, 0.5f, 255, 255, 255}, {0.5f, 0.5f, 255, 255, 255}, {1, 0.5f, 255, 255, 255}})(w);
  });
  colors.absent();
  const Bytes shapes = concat({rectangle(50, 10, 100, 20), tag(22, colors.bytes())});
  auto file = decode(vectorFile(100, 20, 30, 30, shapeLayer(1, shapes)));
  ASSERT_NE(file, nullptr);
  for (const auto& [frame, value] : {std::pair{0, 0}, {5, 127}, {10, 255}, {20, 255}}) {
    expectNear(renderPixels(*file, frame), {20, 10, grey(value)}, 1);
    expectNear(renderPixels(*file, frame), {80, 10, grey(value)}, 1);
  }
}

// --- repeater --------------------------------------------------------------------------------

TEST(ShapeModifiersTest, RepeaterCopiesStepAndFade) {
  // A red 10 x 10 square at 0..10 across, copies 20 apart: probes at 5, 25, 45, 65, 85.
  const Bytes square = concat({rectangle(5, 10, 10, 10), fill(255, 0, 0)});
  const struct {
    const char* name;
    RepeaterSpec spec;
    std::vector<int> alphas;  // at each probe
  } cases[] = {
      {"three copies", {.copies = 3, .x = 20, .y = 0}, {255, 255, 255, 0, 0}},
      {"four, fading 255 to 0 over k / 4", {.copies = 4, .x = 20, .y = 0, .startOpacity = 255, .endOpacity = 0},
       {255, 191, 127, 63, 0}},
      {"two and a half: the last copy at half", {.copies = 2.5f, .x = 20, .y = 0}, {255, 255, 128, 0, 0}},
      {"offset 1 starts a step on", {.copies = 2, .offset = 1, .x = 20, .y = 0}, {0, 255, 255, 0, 0}},
      {"offset 1, fading: k / m is 1/2 and 1", {.copies = 2, .offset = 1, .x = 20, .y = 0, .startOpacity = 255, .endOpacity = 0},
       {0, 127, 0, 0, 0}},
      {"no copies empties the group", {.copies = 0, .x = 20, .y = 0}, {0, 0, 0, 0, 0}},
      {"a negative count changes nothing", {.copies = -1, .x = 20, .y = 0}, {255, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(concat({square, repeater(c.spec)}), 100, 20);
    for (size_t i = 0; i < c.alphas.size(); ++i) {
      const Rgba got = p.at(5 + 20 * int(i), 10);
      EXPECT_NEAR(got.a, c.alphas[i], 1) << "copy " << i;
      EXPECT_EQ(got.r, got.a) << "copy " << i;  // red, premultiplied
    }
  }
}

TEST(ShapeModifiersTest, RepeaterCompositeOrdersOverlappingCopies) {
  // A 20 x 10 red-to-blue band at 0..20 and its copy at 10..30: the copies carry their
  // gradient with them, so where they overlap (x 15) the top one shows its own colour there:
  // copy 0 at t = 0.775 (57, 0, 198), copy 1 at t = 0.275 (185, 0, 70).
  const Bytes band = concat({rectangle(10, 5, 20, 10),
                             gradientFill({.type = 0, .startX = 0, .endX = 20,
                                           .colors = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 0, 0, 255}}})});
  const Rgba copy0At15{57, 0, 198, 255}, copy1At15{185, 0, 70, 255};
  for (uint8_t composite : {0, 1}) {
    SCOPED_TRACE(int(composite));
    const Pixels p = draw(concat({band, repeater({.composite = composite, .copies = 2, .x = 10, .y = 0})}), 40, 10);
    expectNear(p, {15, 5, composite == 0 ? copy0At15 : copy1At15}, 2);
    expectNear(p, {5, 5, copy1At15}, 2);   // copy 0 alone, its t = 0.275
    expectNear(p, {25, 5, copy0At15}, 2);  // copy 1 alone, its t = 0.775
  }
}

TEST(ShapeModifiersTest, RepeaterTurnsAndScalesCopiesAboutTheAnchor) {
  {
    // A square at (50, 20) turned 90 degrees a copy about (50, 50): right, below, left.
    const Pixels p = draw(concat({rectangle(50, 20, 10, 10), fill(255, 0, 0),
                                  repeater({.copies = 4, .anchorX = 50, .anchorY = 50, .x = 0, .y = 0, .rotation = 90})}));
    for (const Probe& probe : {Probe{50, 20, kRed}, {80, 50, kRed}, {50, 80, kRed}, {20, 50, kRed},
                               {50, 50, kNone}, {80, 20, kNone}}) {
      expectNear(p, probe, 0);
    }
  }
  // The outline 10..30 with a 2-wide stroke, and a copy scaled by 2 about (0, 0): 20..60 with a
  // 4-wide stroke (its right edge 58..62; unscaled it would be 59..61).
  const Pixels p = draw(concat({rectangle(20, 20, 20, 20), stroke({.r = 255, .g = 0, .b = 0, .width = 2}),
                                repeater({.copies = 2, .x = 0, .y = 0, .scaleX = 2, .scaleY = 2})}));
  for (const Probe& probe : {Probe{30, 25, kRed}, {31, 25, kNone}, {61, 40, kRed}, {58, 40, kRed},
                             {62, 40, kNone}, {57, 40, kNone}}) {
    expectNear(p, probe, 0);
  }
}

// --- round corners ---------------------------------------------------------------------------

TEST(ShapeModifiersTest, RoundCornersCutsCornersWithArcs) {
  const struct {
    const char* name;
    Bytes shapes;
    std::vector<Probe> probes;
  } cases[] = {
      // 10..90 with radius 20: quarter circles about (30, 30) and (70, 70).
      {"a square", concat({rectangle(50, 50, 80, 80), roundCorners(20), fill(255, 0, 0)}),
       {{13, 13, kNone}, {19, 19, kRed}, {11, 50, kRed}, {50, 11, kRed}, {86, 86, kNone}, {81, 81, kRed}}},
      {"the radius scales with the group (2 x 10 in a group scaled by 2)",
       shapeGroup(concat({rectangle(25, 25, 40, 40), roundCorners(10), fill(255, 0, 0)}), {.scaleX = 2, .scaleY = 2}),
       {{13, 13, kNone}, {19, 19, kRed}, {11, 50, kRed}, {86, 86, kNone}, {81, 81, kRed}}},
      // 30..70 with radius 100: each cut stops at half an edge, so a circle of radius 20.
      {"a radius beyond half the edge", concat({rectangle(50, 50, 40, 40), roundCorners(100), fill(255, 0, 0)}),
       {{33, 33, kNone}, {66, 66, kNone}, {31, 50, kRed}, {50, 31, kRed}, {50, 50, kRed}}},
      // Apex 53.13 degrees at (50, 10): cut 10 along each edge, an arc of radius 5 whose top is
      // at y 16.18.
      {"a triangle's tip", concat({shapePath(polyline({{10, 90}, {90, 90}, {50, 10}}, true)), roundCorners(10), fill(255, 0, 0)}),
       {{50, 13, kNone}, {50, 18, kRed}, {50, 80, kRed}}},
      {"without it the tip is sharp", concat({shapePath(polyline({{10, 90}, {90, 90}, {50, 10}}, true)), fill(255, 0, 0)}),
       {{50, 13, kRed}, {13, 13, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(c.shapes);
    for (const Probe& probe : c.probes) expectNear(p, probe, 0);
  }
}

// --- dashes ----------------------------------------------------------------------------------

TEST(ShapeModifiersTest, DashesAlternateFromTheOffsetInGroupSpace) {
  const struct {
    const char* name;
    Bytes shapes;
    Runs drawn;
  } cases[] = {
      {"10 on, 5 off", concat({line(), redStroke({10, 5})}), {{10, 20}, {25, 35}, {40, 50}, {55, 65}, {70, 80}, {85, 90}}},
      {"an odd list is repeated: 10 on, 10 off", concat({line(), redStroke({10})}), {{10, 20}, {30, 40}, {50, 60}, {70, 80}}},
      {"offset 5 starts 5 into the pattern", concat({line(), redStroke({10, 10}, 5)}),
       {{10, 15}, {25, 35}, {45, 55}, {65, 75}, {85, 90}}},
      {"three lengths make six: 10 5 5 10 5 5", concat({line(), redStroke({10, 5, 5})}),
       {{10, 20}, {25, 30}, {40, 45}, {50, 60}, {65, 70}, {80, 85}}},
      {"lengths in the group's space (5 and 5 in a group scaled by 2)",
       shapeGroup(concat({line(25, 5, 45), redStroke({5, 5}, 0, 2)}), {.scaleX = 2, .scaleY = 2}),
       {{10, 20}, {30, 40}, {50, 60}, {70, 80}}},
      {"a gradient stroke's dashes",
       concat({line(), gradientStroke({.type = 0, .colors = {{0, 0.5f, 255, 0, 0}}}, 4, 0, {10, 10})}),
       {{10, 20}, {30, 40}, {50, 60}, {70, 80}}},
      {"a pattern too fine to cut (400,000 dashes) draws the stroke solid", concat({line(), redStroke({0.0001f})}),
       {{10, 90}}},
      {"a trimmed path is dashed from its new start", concat({line(), trimPaths(0.25f, 1), redStroke({10, 10})}),
       {{30, 40}, {50, 60}, {70, 80}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str(runs(draw(c.shapes), 50)), str(c.drawn));
  }
}

// --- polystar --------------------------------------------------------------------------------

TEST(ShapeModifiersTest, PolyStarsHaveTheirPointsWhereTheGeometrySays) {
  const struct {
    const char* name;
    PolyStarSpec spec;
    std::vector<Probe> probes;
  } cases[] = {
      // Vertices up, right, down, left at radius 40 about (50, 50): a diamond.
      {"a polygon of 4", {.polyType = 1, .points = 4, .x = 50, .y = 50, .outerRadius = 40},
       {{50, 50, kRed}, {50, 12, kRed}, {30, 50, kRed}, {20, 20, kNone}, {72, 72, kNone}}},
      {"a polygon takes the whole part of its points", {.polyType = 1, .points = 4.7f, .x = 50, .y = 50, .outerRadius = 40},
       {{50, 12, kRed}, {20, 20, kNone}, {72, 72, kNone}}},
      // Round edges bulge to 36.6 along the diagonal (the diamond's edge is at 28.3).
      {"a polygon with round outer corners",
       {.polyType = 1, .points = 4, .x = 50, .y = 50, .outerRadius = 40, .outerRoundness = 1},
       {{73, 26, kRed}, {77, 22, kNone}}},
      // Five points, radii 40 and 20: tips up (-90) and at -18; an inner vertex at -54.
      {"a star of 5", {.points = 5, .x = 50, .y = 50, .innerRadius = 20, .outerRadius = 40},
       {{50, 14, kRed}, {84, 38, kRed}, {67, 25, kNone}, {58, 37, kRed}}},
      {"reversed, the same star", {.reversed = true, .points = 5, .x = 50, .y = 50, .innerRadius = 20, .outerRadius = 40},
       {{50, 14, kRed}, {84, 38, kRed}, {67, 25, kNone}, {58, 37, kRed}}},
      // 4.5 points: steps of 40 degrees from -130; tips at -130, -10, 70 and 150 (radius 40)
      // and a partial tip at -70 (radius 30); -90 is an inner vertex.
      {"a star of 4.5", {.points = 4.5f, .x = 50, .y = 50, .innerRadius = 20, .outerRadius = 40},
       {{85, 43, kRed}, {26, 22, kRed}, {59, 24, kRed}, {61, 18, kNone}, {50, 14, kNone}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels p = draw(concat({polyStar(c.spec), fill(255, 0, 0)}));
    for (const Probe& probe : c.probes) expectNear(p, probe, 0);
  }
}

}  // namespace
