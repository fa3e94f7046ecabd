// Frames drawn with worker threads beside the frame's own give the pixels of the same frames
// drawn on one thread, for files of the kinds users play at the size they play them; a frame that
// runs out of its budget with workers is drawn again on one thread, as it is drawn there.
#include "frame_budget.h"
#include "pag_content.h"
#include "pag_pixels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace pag_test;

size_t differingPixels(const Pixels& a, const Pixels& b) {
  if (a.argb.size() != b.argb.size()) return SIZE_MAX;
  size_t count = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) count += a.argb[i] != b.argb[i];
  return count;
}

TEST(PagWorkersTest, FramesDrawnWithWorkersGiveThePixelsOfOneThread) {
  for (const pag_content::Kind& kind : pag_content::kKinds) {
    SCOPED_TRACE(kind.name);
    const auto file = decode(kind.build(1080, 1920));
    ASSERT_NE(file, nullptr);
    // Frames in order into one cache each, as players draw them.
    pag_standin::RenderCache withWorkers, alone;
    int drawnOnWorkers = 0;
    for (const int64_t frame : {0, 35, 36}) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const Pixels drawn = renderPixels(*file, frame, {.workers = 3}, &withWorkers);
      const pag_standin::FrameTally tally = pag_standin::FrameBudget::lastFrame();
      EXPECT_FALSE(tally.ranOut);
      EXPECT_FALSE(tally.redrawn);
      drawnOnWorkers += tally.drawnOnWorkers;
      const Pixels plain = renderPixels(*file, frame, {.workers = 0}, &alone);
      EXPECT_EQ(pag_standin::FrameBudget::lastFrame().drawnOnWorkers, 0);
      EXPECT_EQ(differingPixels(drawn, plain), 0u);
    }
    // Each kind has layers or shape groups below full opacity that draw on their own.
    EXPECT_GT(drawnOnWorkers, 0);
  }
}

TEST(PagWorkersTest, TextInTranslucentPrecompositionsIsDrawnOnTheFramesThread) {
  // Text is drawn through fonts the file's renderer finds and opens as it first meets them:
  // precompositions holding text are drawn at their turn, by the frame's thread, however many of
  // them are below full opacity.
  using pag_content::kFrameRate;
  using pag_content::kFrames;
  const Bytes title = vectorComposition(10, compositionAttributes(400, 100, kFrames, kFrameRate),
                                        textLayer(1, {.text = "Tonight live", .fontSize = 40}, {.y = 60}));
  Bytes layers;
  for (uint32_t i = 0; i < 4; ++i) {
    layers = concat({layers, pag_content::precomposition(i + 1, 10, Keys<Transform>::of({.y = 100 * float(i), .opacity = 150}))});
  }
  const auto file = decode(pagFile(concat({title, vectorComposition(1, compositionAttributes(400, 400, kFrames, kFrameRate), layers)})));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache withWorkers, alone;
  const Pixels drawn = renderPixels(*file, 0, {.workers = 3}, &withWorkers);
  EXPECT_EQ(pag_standin::FrameBudget::lastFrame().drawnOnWorkers, 0);
  const Pixels plain = renderPixels(*file, 0, {.workers = 0}, &alone);
  EXPECT_EQ(differingPixels(drawn, plain), 0u);
  size_t inked = 0;  // the titles' text is drawn
  for (const uint32_t p : plain.argb) inked += p != 0;
  EXPECT_GT(inked, 1000u);
}

TEST(PagWorkersTest, AFrameThatRunsOutOfItsBudgetWithWorkersIsDrawnAgainOnOneThread) {
  // A hundred translucent groups, each over the whole frame of a megapixel: the frame's budget
  // (48 frames' worth) holds about half of them. Which half is left out would hang on the order
  // the workers spend in.
  Bytes groups;
  for (int i = 0; i < 100; ++i) {
    groups = concat({groups, shapeGroup(concat({rectangle(512, 512, 1024 - float(i), 1024 - float(i)),
                                                fill(uint8_t(i * 37), uint8_t(i * 91), uint8_t(255 - i))}),
                                        {.opacity = uint8_t(60 + i)})});
  }
  const auto file = decode(vectorFile(1024, 1024, 2, 30, shapeLayer(1, groups, 2)));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache withWorkers, alone;
  const Pixels drawn = renderPixels(*file, 0, {.workers = 3}, &withWorkers);
  const pag_standin::FrameTally tally = pag_standin::FrameBudget::lastFrame();
  const Pixels plain = renderPixels(*file, 0, {.workers = 0}, &alone);
  const pag_standin::FrameTally plainTally = pag_standin::FrameBudget::lastFrame();
  EXPECT_TRUE(plainTally.ranOut);
  EXPECT_TRUE(tally.redrawn);
  EXPECT_EQ(tally.work, plainTally.work);
  EXPECT_EQ(tally.bitten, plainTally.bitten);
  EXPECT_EQ(differingPixels(drawn, plain), 0u);
  // The file's next frames are drawn on one thread from the start.
  renderPixels(*file, 1, {.workers = 3}, &withWorkers);
  EXPECT_EQ(pag_standin::FrameBudget::lastFrame().drawnOnWorkers, 0);
  EXPECT_FALSE(pag_standin::FrameBudget::lastFrame().redrawn);
}

}  // namespace
