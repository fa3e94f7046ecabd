// The reader on the gradient and modifier tags: every attribute in its place, the defaults of
// tags that store nothing, and refusals of damaged ones.
#include "pag_builder.h"
#include "pag_pixels.h"

#include <gtest/gtest.h>

namespace {

using namespace pag_test;
using namespace pag_standin;

// The shape elements of a file whose one shape layer holds the given tags.
const std::vector<ShapeElement>& shapesOf(const std::unique_ptr<File>& file) {
  // Takes the first layer of the main composition, which is the only layer shapeFile builds. The
  // file must be non-null, so callers assert on it before calling.
  return file->main().layers.front()->shapes;
}

// Wraps the tags as the one shape layer of a vector file and decodes it. A refused file comes back
// null, and when reason is given it receives the refusal's text, which the tests stream into their
// assertion messages.
std::unique_ptr<File> shapeFile(const Bytes& shapes, std::string* reason = nullptr) {
  return decode(vectorFile(10, 10, 10, 30, shapeLayer(1, shapes)), reason);
}

TEST(ShapeReaderTest, EveryAttributeOfTheNewTagsLandsInItsPlace) {
  const Bytes shapes = concat({
      gradientFill({.type = 3, .startX = 1, .startY = 2, .endX = 3, .endY = 4,
                    .alphas = {{0.8f, 0.5f, 10}, {0.2f, 0.3f, 20}},  // stored out of order
                    .colors = {{0.6f, 0.4f, 1, 2, 3}, {0.1f, 0.5f, 4, 5, 6}},
                    .opacity = 99},
                   1),
      gradientStroke({.type = 2, .startX = 5, .endX = 6, .colors = {{0, 0.5f, 7, 8, 9}}, .opacity = 77}, 7, 1, {3, 2, 1}),
      mergePaths(4),
      trimPaths(0.1f, 0.9f, 45, 1),
      repeater({.composite = 1, .copies = 4.5f, .offset = -1, .anchorX = 2, .anchorY = 3, .x = 4, .y = 5,
                .scaleX = 0.5f, .scaleY = 2, .rotation = 30, .startOpacity = 200, .endOpacity = 100}),
      roundCorners(6),
      polyStar({.reversed = true, .polyType = 1, .points = 6.5f, .x = 1, .y = 2, .rotation = 15, .innerRadius = 3,
                .outerRadius = 4, .innerRoundness = 0.25f, .outerRoundness = 0.75f}),
  });
  std::string reason;
  auto file = shapeFile(shapes, &reason);
  ASSERT_NE(file, nullptr) << reason;
  const auto& e = shapesOf(file);
  // One element per tag, in the order the tags were written, so e[i] is read back as the i-th
  // tag's type below.
  ASSERT_EQ(e.size(), 7u);

  const auto& fill = std::get<GradientFill>(e[0]);
  // The trailing 1 passed to gradientFill is what lands in fillRule.
  EXPECT_EQ(fill.fillRule, 1);
  EXPECT_EQ(fill.fillType, 3);
  EXPECT_EQ(fill.startPoint.value, (Point{1, 2}));
  EXPECT_EQ(fill.endPoint.value, (Point{3, 4}));
  EXPECT_EQ(fill.opacity.value, 99);
  const GradientColor& colors = fill.colors.value;
  ASSERT_EQ(colors.alphaStops.size(), 2u);
  ASSERT_EQ(colors.colorStops.size(), 2u);
  // Sorted by position; fractions in steps of 0.00002.
  EXPECT_NEAR(colors.alphaStops[0].position, 0.2f, 1e-5);
  EXPECT_NEAR(colors.alphaStops[0].midpoint, 0.3f, 1e-5);
  // Each opacity moves with its stop: the 0.2 stop was written second with opacity 20, so after
  // sorting it is first and the 0.8 stop with 10 is second.
  EXPECT_EQ(colors.alphaStops[0].opacity, 20);
  EXPECT_EQ(colors.alphaStops[1].opacity, 10);
  // Colour stops are sorted the same way: the 0.1 stop (colour 4, 5, 6) moves ahead of the 0.6
  // stop, whose 0.4 midpoint is then read at index 1.
  EXPECT_NEAR(colors.colorStops[0].position, 0.1f, 1e-5);
  EXPECT_EQ(colors.colorStops[0].color, (Color{4, 5, 6}));
  EXPECT_NEAR(colors.colorStops[1].midpoint, 0.4f, 1e-5);
  EXPECT_EQ(colors.colorStops[1].color, (Color{1, 2, 3}));

  const auto& stroke = std::get<GradientStroke>(e[1]);
  EXPECT_EQ(stroke.fillType, 2);
  // startY was left out of the builder arguments, so it reads as 0.
  EXPECT_EQ(stroke.startPoint.value, (Point{5, 0}));
  EXPECT_EQ(stroke.opacity.value, 77);
  EXPECT_EQ(stroke.strokeWidth.value, 7);
  EXPECT_EQ(stroke.lineCap, 1);
  // No miter limit was given to gradientStroke, so this 4 is the reader's default, the same one
  // the next test sees.
  EXPECT_EQ(stroke.miterLimit.value, 4);
  // The {3, 2, 1} argument comes back as three dashes in their written order, checked at both
  // ends.
  ASSERT_EQ(stroke.dashes.size(), 3u);
  EXPECT_EQ(stroke.dashes[0].value, 3);
  EXPECT_EQ(stroke.dashes[2].value, 1);

  EXPECT_EQ(std::get<MergePaths>(e[2]).mode, 4);

  const auto& trim = std::get<TrimPaths>(e[3]);
  EXPECT_FLOAT_EQ(trim.start.value, 0.1f);
  EXPECT_FLOAT_EQ(trim.end.value, 0.9f);
  EXPECT_EQ(trim.offset.value, 45);
  EXPECT_EQ(trim.trimType, 1);

  const auto& rep = std::get<Repeater>(e[4]);
  EXPECT_EQ(rep.composite, 1);
  // Copies keeps its fraction rather than being rounded to a count.
  EXPECT_EQ(rep.copies.value, 4.5f);
  EXPECT_EQ(rep.offset.value, -1);
  EXPECT_EQ(rep.anchorPoint.value, (Point{2, 3}));
  EXPECT_EQ(rep.position.value, (Point{4, 5}));
  EXPECT_EQ(rep.scale.value, (Point{0.5f, 2}));
  EXPECT_EQ(rep.rotation.value, 30);
  EXPECT_EQ(rep.startOpacity.value, 200);
  EXPECT_EQ(rep.endOpacity.value, 100);

  EXPECT_EQ(std::get<RoundCorners>(e[5]).radius.value, 6);

  const auto& star = std::get<PolyStar>(e[6]);
  EXPECT_TRUE(star.reversed);
  EXPECT_EQ(star.polyType, 1);
  EXPECT_EQ(star.points.value, 6.5f);
  EXPECT_EQ(star.position.value, (Point{1, 2}));
  EXPECT_EQ(star.rotation.value, 15);
  EXPECT_EQ(star.innerRadius.value, 3);
  EXPECT_EQ(star.outerRadius.value, 4);
  EXPECT_EQ(star.innerRoundness.value, 0.25f);
  EXPECT_EQ(star.outerRoundness.value, 0.75f);
}

TEST(ShapeReaderTest, TagsThatStoreNothingTakeTheirDefaults) {
  // Flag areas of all zeros: 1 byte for 8 or fewer flag bits, 2 for 9 to 16.
  const Bytes shapes = concat({tag(22, {0}), tag(23, {0, 0}), tag(25, {0}), tag(26, {0, 0}), tag(27, {0}), tag(18, {0, 0})});
  std::string reason;
  auto file = shapeFile(shapes, &reason);
  ASSERT_NE(file, nullptr) << reason;
  const auto& e = shapesOf(file);
  // By the std::get calls below, codes 22, 23, 25, 26, 27 and 18 read as gradient fill, gradient
  // stroke, trim paths, repeater, round corners and polystar. Per the note above, 23, 26 and 18
  // therefore carry more than 8 flag bits.
  ASSERT_EQ(e.size(), 6u);
  const auto& fill = std::get<GradientFill>(e[0]);
  EXPECT_EQ(fill.fillType, 0);
  EXPECT_EQ(fill.startPoint.value, (Point{0, 0}));
  // An all-absent gradient fill ends at (100, 0), not at its start point, and is fully opaque with
  // no colour stops.
  EXPECT_EQ(fill.endPoint.value, (Point{100, 0}));
  EXPECT_TRUE(fill.colors.value.colorStops.empty());
  EXPECT_EQ(fill.opacity.value, 255);
  const auto& stroke = std::get<GradientStroke>(e[1]);
  EXPECT_EQ(stroke.strokeWidth.value, 2);
  EXPECT_EQ(stroke.miterLimit.value, 4);
  EXPECT_TRUE(stroke.dashes.empty());
  const auto& trim = std::get<TrimPaths>(e[2]);
  EXPECT_EQ(trim.start.value, 0);
  EXPECT_EQ(trim.end.value, 100);
  EXPECT_EQ(trim.offset.value, 0);
  const auto& rep = std::get<Repeater>(e[3]);
  EXPECT_EQ(rep.copies.value, 3);
  // The repeater's default position is (100, 100), with unit scale and both opacities at 255.
  EXPECT_EQ(rep.position.value, (Point{100, 100}));
  EXPECT_EQ(rep.scale.value, (Point{1, 1}));
  EXPECT_EQ(rep.startOpacity.value, 255);
  EXPECT_EQ(rep.endOpacity.value, 255);
  EXPECT_EQ(std::get<RoundCorners>(e[4]).radius.value, 10);
  const auto& star = std::get<PolyStar>(e[5]);
  EXPECT_EQ(star.points.value, 5);
  EXPECT_EQ(star.innerRadius.value, 50);
  EXPECT_EQ(star.outerRadius.value, 100);
}

TEST(ShapeReaderTest, DamagedShapeTagsAreRefusedWithAReason) {
  // Claims a million stops but is only eight bytes long. The reader has to weigh the count against
  // the bytes left and refuse it, rather than read that many stops.
  Writer hugeStops;
  hugeStops.encU32(1000000).encU32(0);
  const struct {
    const char* name;
    Bytes shapes;
    // Compared exactly with the reader's refusal text, so a rewording in the reader breaks these
    // cases.
    const char* reason;
  } cases[] = {
      {"merge paths without its mode byte", tag(24, {}), "unexpected end of data"},
      {"a gradient of a million stops in a few bytes",
       tag(22, Block().absent().absent().absent().absent().absent().absent()
                   .constant([&](Writer& w) { w.raw(hugeStops.bytes()); }).absent().bytes()),
       "count larger than the data"},
      {"a trim whose start is cut short", tag(25, {0x01, 0x00, 0x00}), "unexpected end of data"},
      {"a dash list whose lengths are missing", tag(21, Block().absent().absent().absent().absent().absent().absent()
                                                           .absent().absent().value([](Writer& w) {
                                                             // Only these bits follow the absent fields, so
                                                             // reading the dash lengths after them runs out of
                                                             // data.
                                                             w.bits(2, 3).bits(0xFF, 8);
                                                           }).bytes()),
       "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    // Each damaged tag sits inside a shape group, so the refusal and its reason must come back out
    // through the group's reader.
    EXPECT_EQ(shapeFile(shapeGroup(c.shapes), &reason), nullptr);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
