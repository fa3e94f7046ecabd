// Files with values no real animation holds (dashes far finer than their stroke is wide,
// strokes far wider than their many-pointed path, repeaters within repeaters, precompositions
// that fan out into billions of layers, shadows far larger than the frame, sequences of
// hundreds of megapixels) are refused, or drawn within the frame's budget of work, where
// drawing them as asked takes minutes or gigabytes; files of ordinary content are drawn whole,
// as without any bound.
#include <pag/pag.h>
#include <pag_standin/reader.h>

#include "frame_budget.h"
#include "pag_builder.h"
#include "render.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pag_test;

struct Played {
  bool loaded = false;
  pag_standin::FrameTally heaviest;  // the tally of the frame that took the most work
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint8_t alpha(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
};

// Frames as the PAG player draws them, on a surface of the file's size, read back: `frames`
// of them spread evenly from the first to the last. The pixels are the last one's.
Played playFrames(const Bytes& bytes, int frames) {
  Played out;
  auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
  if (!file) return out;
  out.loaded = true;
  out.width = file->width();
  out.height = file->height();
  auto surface = pag::PAGSurface::MakeOffscreen(file->width(), file->height());
  if (!surface) return out;
  pag::PAGPlayer player;
  player.setScaleMode(pag::PAGScaleMode::Zoom);
  player.setSurface(surface);
  player.setComposition(file);
  out.rgba.resize(size_t(file->width()) * size_t(file->height()) * 4);
  for (int i = 0; i < frames; ++i) {
    player.setProgress(frames > 1 ? double(i) / (frames - 1) : 0.0);
    EXPECT_TRUE(player.flush());
    const pag_standin::FrameTally tally = pag_standin::FrameBudget::lastFrame();
    if (tally.work >= out.heaviest.work) out.heaviest = tally;
    EXPECT_TRUE(surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, out.rgba.data(),
                                    size_t(file->width()) * 4));
  }
  return out;
}

// A frame's work stays within its budget of 48 frames' worth of the surface's pixels (counted
// as at least a megapixel).
void expectWithinBudget(const Played& played) {
  EXPECT_EQ(played.heaviest.budget, 48 * std::max(double(played.width) * played.height, double(1 << 20)));
  EXPECT_LE(played.heaviest.work, played.heaviest.budget);
}

Played playFirstFrame(const Bytes& bytes) { return playFrames(bytes, 1); }

constexpr int kWidth = 1080, kHeight = 1920;

Bytes shapeFile(const Bytes& shapes) { return vectorFile(kWidth, kHeight, 30, 30, shapeLayer(1, shapes)); }

// A zigzag of n points inside a 200 x 200 square around the frame's centre.
std::vector<PathRecord> zigzag(int n) {
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < n; ++i) {
    points.push_back({440 + float(i % 100) * 2, 860 + (i % 2 == 0 ? 0.0f : 200.0f) + float(i / 100) * 0.1f});
  }
  return polyline(points, false);
}

// A closed star of n points around the frame's centre, its tips 500 out, its valleys 400.
std::vector<PathRecord> star(int n) {
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * i / n, radius = i % 2 == 0 ? 500 : 400;
    points.push_back({float(540 + radius * std::sin(angle)), float(960 - radius * std::cos(angle))});
  }
  return polyline(points, true);
}

// Precompositions 3 deep per level over 30 levels (3^30 layers), a half-transparent red solid
// of the frame's size at the bottom.
Bytes fanningPrecompositions() {
  Bytes body = vectorComposition(100, compositionAttributes(kWidth, kHeight, 30, 30),
                                 layer(2, 1, concat({layerAttributes(30), transform2D({}),
                                                     solidColor(255, 0, 0, kWidth, kHeight)})));
  for (uint32_t id = 101; id <= 130; ++id) {
    Bytes layers;
    for (uint32_t k = 0; k < 3; ++k) {
      layers = concat({layers, layer(6, id * 10 + k,
                                     concat({layerAttributes(30), transform2D({.opacity = 200}),
                                             tag(12, Writer().encU32(id - 1).time(0).bytes())}))});
    }
    body = concat({body, vectorComposition(id, compositionAttributes(kWidth, kHeight, 30, 30), layers)});
  }
  return pagFile(body);
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A text layer placed at (100, 900) in a frame of the output's size.
Bytes textFile(const TextSpec& text) {
  return vectorFile(kWidth, kHeight, 30, 30, textLayer(1, text, {.x = 100, .y = 900}));
}

// --- ordinary files ------------------------------------------------------------------------

// A frame drawn as the player draws it, into a surface of the given size under the zoom scale
// mode, and drawn again by the renderer with its bounds switched off; the bounded frame's tally.
struct BothWays {
  std::vector<uint32_t> bounded, unbounded;  // premultiplied ARGB32
  pag_standin::FrameTally tally;
};

BothWays drawBothWays(const Bytes& bytes, int width, int height, double progress = 0) {
  BothWays out;
  auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
  if (!file) {
    ADD_FAILURE() << "the file does not load";
    return out;
  }
  auto surface = pag::PAGSurface::MakeOffscreen(width, height);
  pag::PAGPlayer player;
  player.setScaleMode(pag::PAGScaleMode::Zoom);
  player.setSurface(surface);
  player.setComposition(file);
  player.setProgress(progress);
  EXPECT_TRUE(player.flush());
  out.tally = pag_standin::FrameBudget::lastFrame();
  out.bounded.resize(size_t(width) * size_t(height));
  EXPECT_TRUE(surface->readPixels(pag::ColorType::BGRA_8888, pag::AlphaType::Premultiplied, out.bounded.data(),
                                  size_t(width) * 4));

  out.unbounded.assign(size_t(width) * size_t(height), 0);
  cairo_surface_t* target = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(out.unbounded.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(target);
  const pag_standin::Composition& main = file->file().main();
  const cairo_matrix_t fit = pag_standin::scaleModeMatrix(pag::PAGScaleMode::Zoom, main.width, main.height, width, height);
  cairo_set_matrix(cr, &fit);
  pag_standin::RenderCache cache;
  pag_standin::drawComposition(cr, main, player.currentFrame(), cache, {}, {.bounded = false});
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  return out;
}

// The pixels that differ.
size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

struct SurfaceSize {
  int width, height;
};
constexpr SurfaceSize kSurfaceSizes[] = {{360, 640}, {1080, 1920}, {2160, 3840}};

// Under the address sanitizer (a debug build) drawing the ordinary files both ways at 4K takes
// most of two minutes: 4K is drawn in the other builds, the smaller sizes in every build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDrawAt4K = false;
#else
constexpr bool kDrawAt4K = true;
#endif

// Files of a kind animations hold (many small translucent or matted elements, full-frame
// gradients, a finely curved wide stroke, copies of a detailed shape) are drawn whole at every
// surface size the player meets, with the pixels of drawing them without any bound.
TEST(PagBoundsTest, OrdinaryFilesDrawEveryElementAtEverySurfaceSize) {
  constexpr int kW = 360, kH = 640;
  // 48 small solids in a grid of 6 x 8, 40 pixels a side, each at the given opacity and, when
  // matted, under an alpha matte (a round shape layer just above it in the list).
  auto smallSolids = [&](uint8_t opacity, bool matted) {
    Bytes layers;
    for (uint32_t i = 0; i < 48; ++i) {
      const Transform at{.x = float(20 + 56 * (i % 6)), .y = float(30 + 76 * (i / 6)), .opacity = opacity};
      if (matted) {
        layers = concat({layers, layer(4, 1000 + i, concat({layerAttributes(30, 0, 0, false), transform2D(at),
                                                             ellipse(20, 20, 40, 30), fill(0, 0, 0)}))});
      }
      layers = concat({layers, layer(2, 1 + i, concat({layerAttributes(30, 0, matted ? 1 : 0), transform2D(at),
                                                       solidColor(uint8_t(5 * i), 200, 100, 40, 40)}))});
    }
    return vectorFile(kW, kH, 30, 30, layers);
  };
  // A full-frame rectangle with an angle gradient around the frame's centre.
  auto angleLayer = [&](uint32_t id, uint8_t layerOpacity, uint8_t stopAlpha) {
    const GradientSpec sweep{.type = 2, .startX = 130, .startY = 320, .endX = 230, .endY = 320,
                             .alphas = {{0, 0.5f, stopAlpha}, {1, 0.5f, stopAlpha}},
                             .colors = {{0, 0.5f, 255, 0, 0}, {0.5f, 0.5f, 0, 255, 0}, {1, 0.5f, 0, 0, 255}}};
    return shapeLayer(id, concat({rectangle(180, 320, kW, kH), gradientFill(sweep)}), 30, {.opacity = layerOpacity});
  };
  // A sweep of three colours, half transparent at one end.
  const GradientSpec turning{.type = 2, .startX = 10, .startY = 7, .endX = -30, .endY = 90,
                             .alphas = {{0, 0.5f, 255}, {1, 0.5f, 60}},
                             .colors = {{0, 0.5f, 250, 250, 0}, {0.4f, 0.5f, 20, 200, 90}, {1, 0.5f, 0, 120, 255}}};
  // A circle of radius 100 around the frame's centre in 300 cubic arcs.
  std::vector<PathRecord> ring;
  constexpr int kArcs = 300;
  const double step = 2 * M_PI / kArcs, handle = 100 * 4.0 / 3 * std::tan(step / 4);
  for (int i = 0; i <= kArcs; ++i) {
    const double a = step * i, b = step * (i - 1);
    const float x = float(180 + 100 * std::cos(a)), y = float(320 + 100 * std::sin(a));
    if (i == 0) {
      ring.push_back({1, {x, y}});
      continue;
    }
    ring.push_back({7, {float(180 + 100 * std::cos(b) - handle * std::sin(b)), float(320 + 100 * std::sin(b) + handle * std::cos(b)),
                        float(x + handle * std::sin(a)), float(y - handle * std::cos(a)), x, y}});
  }
  ring.push_back({0, {}});
  // A closed outline of 2000 points, a wavy circle 40 across.
  std::vector<std::pair<float, float>> detailed;
  for (int i = 0; i < 2000; ++i) {
    const double angle = 2 * M_PI * i / 2000, radius = 18 + 2 * std::sin(40 * angle);
    detailed.push_back({float(30 + radius * std::cos(angle)), float(40 + radius * std::sin(angle))});
  }
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a repeater of 60 copies fading out",
       vectorFile(kW, kH, 30, 30,
                  shapeLayer(1, shapeGroup(concat({ellipse(30, 30, 40, 40), fill(255, 0, 0),
                                                   repeater({.copies = 60, .x = 5, .y = 10, .endOpacity = 0})})))),},
      {"48 small translucent solids", smallSolids(128, false)},
      {"48 small solids each under an alpha matte", smallSolids(255, true)},
      {"three full-frame angle gradients, two half transparent, a solid above",
       vectorFile(kW, kH, 30, 30,
                  concat({layer(2, 9, concat({layerAttributes(30), transform2D({.x = 100, .y = 100}),
                                              solidColor(255, 255, 255, 40, 40)})),
                          angleLayer(3, 128, 255), angleLayer(2, 255, 128), angleLayer(1, 255, 255)}))},
      {"angle and linear gradients in turned translucent groups within a translucent group",
       vectorFile(kW, kH, 30, 30,
                  shapeLayer(1, shapeGroup(
                                    concat({shapeGroup(concat({ellipse(0, 0, 300, 200), gradientFill(turning)}),
                                                       {.x = 120, .y = 250, .rotation = 33, .opacity = 128}),
                                            shapeGroup(concat({rectangle(0, 0, 250, 160, 30), gradientFill(turning),
                                                               gradientStroke({.startX = -50, .endX = 70,
                                                                               .colors = turning.colors}, 9)}),
                                                       {.x = 215.5f, .y = 420.25f, .scaleX = 1.3f, .rotation = -12,
                                                        .opacity = 180}),
                                            rectangle(180, 320, kW, kH), gradientFill(turning)}),
                                    {.opacity = 230})))},
      {"a closed path of 300 cubic arcs stroked 40 wide",
       vectorFile(kW, kH, 30, 30, shapeLayer(1, concat({shapePath(ring), stroke({.width = 40})})))},
      {"a repeater of 40 copies of a shape of 2000 points",
       vectorFile(kW, kH, 30, 30,
                  shapeLayer(1, concat({shapePath(polyline(detailed, true)), fill(0, 0, 255),
                                        repeater({.copies = 40, .x = 7, .y = 14})})))},
  };
  for (const auto& c : cases) {
    for (const SurfaceSize size : kSurfaceSizes) {
      if (size.width > 2000 && !kDrawAt4K) continue;
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width) + " x " + std::to_string(size.height));
      const BothWays drawn = drawBothWays(c.bytes, size.width, size.height);
      EXPECT_EQ(drawn.tally.bitten, 0);
      EXPECT_EQ(differing(drawn.bounded, drawn.unbounded), 0u);
      RecordProperty(std::string(c.what) + " " + std::to_string(size.width),
                     std::to_string(drawn.tally.work / drawn.tally.budget));
    }
  }
}

// The peak resident memory of this process, in MB (each test runs in a process of its own
// under ctest).
double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024;
}

struct HostileCase {
  const char* what;
  Bytes bytes;
  int x, y;  // a pixel the bounded drawing still covers (none when x < 0)
  bool bites = true;  // whether a bound leaves something out or draws it plainer
  bool translucent = false;  // it holds translucent content that worker threads may draw ahead
};

// Files of values no real animation holds, each of a frame of the output's size.
std::vector<HostileCase> hostileCases() {
  const Bytes ellipseOutline = ellipse(540, 960, 800, 1200);
  const Bytes red = fill(255, 0, 0);
  const GradientSpec angle{.type = 2, .startX = -200, .endX = 200,
                           .colors = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 0, 0, 255}}};
  return {
      {"dashes of 0.05 on a stroke 400 wide with round caps",
       shapeFile(concat({ellipseOutline, stroke({.width = 400, .cap = 1, .dashes = {0.05f, 0.05f}})})), 540, 360},
      {"a stroke 2000 wide with round joins on a star of 4000 points",
       shapeFile(concat({shapePath(star(4000)), stroke({.width = 2000, .join = 1})})), 540, 510},
      {"a repeater of 1000 half-transparent copies in each of three nested groups",
       shapeFile(concat({shapeGroup(concat({shapeGroup(concat({rectangle(540, 960, kWidth, kHeight), red,
                                                                repeater({.copies = 1000, .x = 0.1f, .y = 0.1f, .startOpacity = 128})})),
                                            repeater({.copies = 1000, .x = 0.1f, .startOpacity = 100})})),
                         repeater({.copies = 1000, .y = 0.1f, .startOpacity = 100})})),
       540, 1910, true, true},
      {"1000 copies of a 3000-point path merged into one",
       shapeFile(concat({shapePath(zigzag(3000)), repeater({.copies = 1000, .x = 0.3f, .rotation = 0.5f}),
                         mergePaths(1), red})),
       -1, -1},
      {"precompositions that fan out into 3^30 layers", fanningPrecompositions(), 10, 10, true, true},
      {"an angle gradient over the frame, turned by 45 degrees, in 1000 copies",
       shapeFile(shapeGroup(concat({rectangle(0, 0, 3000, 3000), gradientFill(angle),
                                    repeater({.copies = 1000, .x = 0.1f, .y = 0.1f})}),
                            {.x = 540, .y = 960, .rotation = 45})),
       540, 960},
      {"a star of 190 points stroked 1000 wide with round joins, in 1000 copies",
       shapeFile(concat({polyStar({.points = 190, .x = 540, .y = 960, .innerRadius = 200, .outerRadius = 400}),
                         stroke({.width = 1000, .join = 1}), repeater({.copies = 1000, .x = 0.1f, .y = 0.1f})})),
       540, 960},
      {"10000 lines of 40 characters a hundredth of a pixel apart",
       textFile({.text = repeated(repeated("abcdefghij", 4) + "\n", 20000), .fontSize = 24.0f, .leading = 0.01f}),
       103, 895},
      {"1000 lines of 100 characters on top of each other, stroked 200 wide",
       textFile({.text = repeated(repeated("W", 100) + "\n", 1000), .applyStroke = true, .fontSize = 24.0f,
                 .strokeWidth = 200.0f, .leading = 0.001f}),
       100, 900},
      {"3000 lines of 100 glyphs of size 300 drawn over each other by a tracking of -900",
       textFile({.text = repeated(repeated("W", 100) + "\n", 3000), .fontSize = 300.0f, .leading = 0.001f,
                 .tracking = -900.0f}),
       -1, -1},
      {"a paragraph of 20000 words in a box a billion pixels wide",
       textFile({.text = repeated("ab ", 20000), .boxText = true, .fontSize = 24.0f,
                 .boxTextPos = std::make_pair(0.0f, 0.0f), .boxTextSize = std::make_pair(1e9f, 1e9f)}),
       103, 895, false},
      {"200 groups each repeating a path of 1000 points 1000 times",
       shapeFile([] {
         Bytes groups;
         for (int i = 0; i < 200; ++i) {
           groups = concat({groups, shapeGroup(concat({shapePath(zigzag(1000)), fill(255, 0, 0),
                                                       repeater({.copies = 1000, .x = 0.01f, .y = 0.01f})}))});
         }
         return groups;
       }()),
       -1, -1},
      {"a fully spread drop shadow of size 1e6",
       vectorFile(kWidth, kHeight, 30, 30,
                  layer(4, 1, concat({layerAttributes(30), transform2D({}),
                                      dropShadow({.v2 = true, .opacity = 255, .distance = 10, .size = 1e6f, .spread = 1}),
                                      rectangle(540, 960, 800, 1200), red}))),
       540 - 400 - 20, 960, false},
  };
}

TEST(PagBoundsTest, HostileValuesDrawInBoundedWork) {
  const std::vector<HostileCase> cases = hostileCases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Played played = playFirstFrame(c.bytes);
    ASSERT_TRUE(played.loaded);
    expectWithinBudget(played);
    // Drawn as asked, most would be far over the budget: the bounds bit. (The wide box wraps
    // in work that grows with the text; the shadow's images are limited in reach and spread.)
    EXPECT_EQ(played.heaviest.bitten > 0, c.bites);
    RecordProperty(c.what, std::to_string(played.heaviest.work / played.heaviest.budget));
    if (c.x >= 0) {
      EXPECT_GT(played.alpha(c.x, c.y), 0);
    }
  }
  // Under the address sanitizer too, whose quarantine holds what was freed.
  RecordProperty("peak MB", std::to_string(peakMegabytes()));
  EXPECT_LT(peakMegabytes(), 1024);
}

// A file's first frame drawn by the renderer into a surface of the given size under the zoom
// scale mode, as the player draws it, with the given options and cache; its tally.
struct Drawn {
  std::vector<uint32_t> argb;
  pag_standin::FrameTally tally;
};
Drawn drawFirstFrame(const pag_standin::File& file, int width, int height, const pag_standin::RenderOptions& options,
                     pag_standin::RenderCache& cache) {
  Drawn out;
  out.argb.assign(size_t(width) * size_t(height), 0);
  cairo_surface_t* target = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(out.argb.data()),
                                                                CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(target);
  const pag_standin::Composition& main = file.main();
  const cairo_matrix_t fit = pag_standin::scaleModeMatrix(pag::PAGScaleMode::Zoom, main.width, main.height, width, height);
  cairo_set_matrix(cr, &fit);
  pag_standin::drawComposition(cr, main, 0, cache, {}, options);
  out.tally = pag_standin::FrameBudget::lastFrame();
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  return out;
}

TEST(PagBoundsTest, HostileValuesDrawWithWorkersInTheWorkAndImagesOfOneThread) {
  // The files holding translucent content, with four worker threads: the same bytes, work and
  // elements left out as on one thread; what the workers drew ahead of its turn and the frame did
  // not keep is within the frame's room for work ahead, and the images lent at once are those of
  // one thread and its room for images.
  pag_standin::FrameWorkers four(4), none(0);
  const auto expectAsOnOneThread = [&](const HostileCase& c, int width, int height) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width) + " x " + std::to_string(height));
    const auto file = pag_standin::readFile(c.bytes.data(), c.bytes.size());
    ASSERT_NE(file, nullptr);
    pag_standin::RenderCache withWorkers, alone;
    const Drawn plain = drawFirstFrame(*file, width, height, {.workers = &none}, alone);
    const Drawn drawn = drawFirstFrame(*file, width, height, {.workers = &four}, withWorkers);
    EXPECT_EQ(differing(drawn.argb, plain.argb), 0u);
    EXPECT_EQ(drawn.tally.work, plain.tally.work);
    EXPECT_EQ(drawn.tally.bitten, plain.tally.bitten);
    EXPECT_LE(drawn.tally.wasted, pag_standin::FrameBudget::kAheadWork * drawn.tally.budget);
    EXPECT_LE(withWorkers.groupSurfaces().takeLentPeak(),
              alone.groupSurfaces().takeLentPeak() + pag_standin::FrameBudget::kAheadBytes);
  };
  for (const HostileCase& c : hostileCases()) {
    if (!c.translucent) continue;
    expectAsOnOneThread(c, kWidth, kHeight);
  }
}

TEST(PagBoundsTest, ATranslucentLayerWhoseContentExhaustsTheBudgetStillShowsWhatWasDrawn) {
  // Text of 20000 lines a hundredth of a pixel apart, in a layer at half opacity: the lines that
  // fit are drawn, and the layer's group, whose cost is held back while its text is drawn, shows
  // them at the layer's opacity.
  const Bytes bytes = vectorFile(
      kWidth, kHeight, 30, 30,
      textLayer(1, {.text = repeated(repeated("abcdefghij", 4) + "\n", 20000), .fontSize = 24.0f, .leading = 0.01f},
                {.x = 100, .y = 900, .opacity = 128}));
  const Played played = playFirstFrame(bytes);
  ASSERT_TRUE(played.loaded);
  EXPECT_GT(played.heaviest.bitten, 0);
  EXPECT_GT(played.alpha(103, 895), 0);
  EXPECT_LE(played.alpha(103, 895), 129);
}

TEST(PagBoundsTest, AnAngleGradientIsChargedForItsSweep) {
  // Each pixel of an angle gradient's sweep is an arc tangent and a look-up: the frame's work
  // for one over the whole frame is at least ten plain pixels' worth more than for a linear one.
  const auto gradientOverTheFrame = [](uint8_t type) {
    const GradientSpec g{.type = type, .startX = 540, .startY = 960, .endX = 900, .endY = 960,
                         .colors = {{0, 0.5f, 255, 0, 0}, {1, 0.5f, 0, 0, 255}}};
    return playFirstFrame(shapeFile(concat({rectangle(540, 960, kWidth, kHeight), gradientFill(g)}))).heaviest;
  };
  const pag_standin::FrameTally linear = gradientOverTheFrame(0), angle = gradientOverTheFrame(2);
  EXPECT_EQ(linear.bitten, 0);
  EXPECT_EQ(angle.bitten, 0);
  EXPECT_GE(angle.work - linear.work, 10.0 * kWidth * kHeight);
}

TEST(PagBoundsTest, AnElementOverTheBudgetIsLeftOutAlone) {
  // A fill of a zigzag of 20000 points whose segments cross in hundreds of millions of pairs,
  // between two small solids: it is left out, and both solids are drawn.
  auto solidAt = [](uint32_t id, float x) {
    return layer(2, id, concat({layerAttributes(30), transform2D({.x = x, .y = 10}), solidColor(0, 0, 255, 20, 20)}));
  };
  const Played played = playFirstFrame(vectorFile(
      kWidth, kHeight, 30, 30,
      concat({solidAt(1, 10), shapeLayer(2, concat({shapePath(zigzag(20000)), fill(255, 0, 0)})), solidAt(3, 50)})));
  ASSERT_TRUE(played.loaded);
  expectWithinBudget(played);
  EXPECT_EQ(played.heaviest.bitten, 1);
  EXPECT_EQ(played.alpha(20, 20), 255);
  EXPECT_EQ(played.alpha(60, 20), 255);
  EXPECT_EQ(played.alpha(540, 960), 0);
}

TEST(PagBoundsTest, SequencesOfHundredsOfMegapixelsAreRefusedAndCompositionsOfAnySizeLoad) {
  // A bitmap sequence of the given size in a bitmap composition of 8 x 8, under a main one.
  auto bitmapSequence = [](int32_t width, int32_t height) {
    const Bytes frame = Writer().flag(true).align().encU32(0).bytes();  // a keyframe without rects
    const Bytes sequence = tag(46, concat({Writer().encI32(width).encI32(height).f32(30).encU32(1).bytes(), frame}));
    return pagFile(tag(45, concat({Writer().encU32(1).bytes(), compositionAttributes(8, 8, 10, 30), sequence, kEnd})));
  };
  // A vector composition's size costs nothing until a player draws it into a surface of its own.
  const struct {
    const char* what;
    Bytes bytes;
    const char* reason;  // empty: loads
  } cases[] = {
      {"an 8K main composition", vectorFile(7680, 4320, 30, 30, {}), ""},
      {"a main composition of 16384 x 16384", vectorFile(16384, 16384, 30, 30, {}), ""},
      {"a main composition of 8193 x 100", vectorFile(8193, 100, 30, 30, {}), ""},
      {"a bitmap sequence of 8K", bitmapSequence(7680, 4320), ""},
      {"a bitmap sequence of 16384 x 16384", bitmapSequence(16384, 16384), "sequence too large"},
      {"a bitmap sequence of 8193 x 100", bitmapSequence(8193, 100), "sequence too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    const auto file = pag_standin::readFile(c.bytes.data(), c.bytes.size(), &reason);
    EXPECT_EQ(file != nullptr, std::string(c.reason).empty());
    EXPECT_EQ(reason, c.reason);
  }
  // The memory a composition really needs is the surface a player draws it into.
  EXPECT_NE(pag::PAGSurface::MakeOffscreen(9000, 200), nullptr);
  EXPECT_EQ(pag::PAGSurface::MakeOffscreen(16384, 4097), nullptr);
  EXPECT_EQ(pag::PAGSurface::MakeOffscreen(16385, 1), nullptr);
  // A banner of 9000 x 200, a solid over all of it, drawn at its own size.
  const Played banner = playFirstFrame(vectorFile(
      9000, 200, 30, 30, layer(2, 1, concat({layerAttributes(30), transform2D({}), solidColor(255, 0, 0, 9000, 200)}))));
  ASSERT_TRUE(banner.loaded);
  EXPECT_EQ(banner.alpha(0, 0), 255);
  EXPECT_EQ(banner.alpha(8999, 199), 255);
}

TEST(PagBoundsTest, NearlyFlatGroupsAndLayersDrawNothingInBoundedMemory) {
  // A round-capped stroke squashed to a billionth of a billionth on one axis, by its group or
  // by its layer, in a masked shape layer: it covers no area, and measuring it as Cairo does
  // takes gigabytes. The red dot beside it is drawn (the group case).
  const Bytes line = concat({shapePath(polyline({{0, -100}, {0, 100}}, false)), stroke({.width = 20, .cap = 1})});
  const Bytes mask = maskBlock({.outline = rectangleOutline(0, 0, 600, 600)});
  const Bytes dot = concat({ellipse(300, 300, 20, 20), fill(255, 0, 0)});
  const Transform flat{.x = 300, .y = 300, .scaleX = 1e-13f, .rotation = 45};
  const struct {
    const char* what;
    Bytes layer;
    bool dot;
  } cases[] = {
      {"a squashed group",
       layer(4, 1, concat({layerAttributes(30), transform2D({}), mask,
                           shapeGroup(line, {.x = flat.x, .y = flat.y, .scaleX = flat.scaleX, .rotation = flat.rotation}),
                           dot})),
       true},
      {"a squashed layer", layer(4, 1, concat({layerAttributes(30), transform2D(flat), mask, line})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Played played = playFirstFrame(vectorFile(600, 600, 30, 30, c.layer));
    ASSERT_TRUE(played.loaded);
    expectWithinBudget(played);
    EXPECT_LT(peakMegabytes(), 512);
    if (c.dot) {
      EXPECT_EQ(played.alpha(300, 300), 255);
    }
  }
}

TEST(PagBoundsTest, DamagedCopiesFoundByFuzzingPlayInBoundedMemory) {
  // Copies of samples with bytes changed, found by the reader's fuzz target and by pag-stress,
  // six frames of each: a text leading of 1.8e28 under a mask (drawn as asked, 23 GB), a stroke
  // in a group squashed nearly flat, masked content moved hundreds of thousands of pixels away
  // (13 and 21 GB), strokes that Cairo took minutes over.
  for (const char* name : {"text_far_line.pag", "stroke_squashed_group.pag", "masked_content_far_away.pag",
                           "masked_content_far_away_2.pag", "stroke_minutes.pag",
                           "stroke_minutes_2.pag"}) {
    SCOPED_TRACE(name);
    auto bytes = pag::ByteData::FromPath(std::string(PAG_DAMAGED_DIR) + "/" + name);
    ASSERT_NE(bytes, nullptr);
    const Played played = playFrames(Bytes(bytes->data(), bytes->data() + bytes->length()), 6);
    ASSERT_TRUE(played.loaded);
    expectWithinBudget(played);
    RecordProperty(name, std::to_string(played.heaviest.work / played.heaviest.budget));
    EXPECT_LT(peakMegabytes(), 512);
  }
}

// A WebP picture (lossless) of width x height, opaque white.
Bytes whitePicture(int width, int height) {
  std::vector<uint8_t> white(size_t(width) * size_t(height) * 4, 255);
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(white.data(), width, height, width * 4, &encoded);
  const Bytes picture(encoded, encoded + size);
  WebPFree(encoded);
  return picture;
}

// A file of `count` image layers, each its own picture (these bytes), drawn at scale 1 / 64
// into a 64 x 64 frame, layer i from y = i down (so pixel (0, i) shows whether any of layers 0
// to i is drawn); `oneFrameEach`: layer i shows at frame i only.
Bytes imageLayersFile(const Bytes& picture, int count, bool oneFrameEach = false) {
  Bytes images, layers;
  for (int i = 0; i < count; ++i) {
    const uint32_t id = uint32_t(i + 1);
    images = concat({images, tag(47, Writer().encU32(id).encU32(uint32_t(picture.size())).raw(picture).bytes())});
    layers = concat({layers, layer(5, 10 + id, concat({oneFrameEach ? layerAttributes(1, i) : layerAttributes(30),
                                                       transform2D({.y = float(i), .scaleX = 1.0f / 64, .scaleY = 1.0f / 64}),
                                                       tag(11, Writer().encU32(id).bytes())}))});
  }
  return pagFile(concat({images, vectorComposition(100, compositionAttributes(64, 64, std::max(count, 1), 30), layers)}));
}

TEST(PagBoundsTest, PicturesOfUpToSixteenMegapixelsAreDrawnAndAFrameDecodesAtMostFortyEight) {
  const struct {
    const char* what;
    int width, height, count;
    std::vector<bool> drawn, drawnNext;  // each layer's first pixel, in the first frame and the next
  } cases[] = {
      {"16383 x 1024, just under 16 megapixels", 16383, 1024, 1, {true}, {true}},
      {"16383 x 1025, just above", 16383, 1025, 1, {false}, {false}},
      // Layers are drawn from the bottom of the list: the top one's picture would be the
      // fourth decoded in the first frame, past 48 megapixels; the next frame decodes it.
      {"four of 4096 x 4096", 4096, 4096, 4, {false, true, true, true}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = imageLayersFile(whitePicture(c.width, c.height), c.count);
    for (int frames : {1, 2}) {
      const Played played = playFrames(bytes, frames);
      ASSERT_TRUE(played.loaded);
      const std::vector<bool>& drawn = frames == 1 ? c.drawn : c.drawnNext;
      for (int i = 0; i < c.count; ++i) EXPECT_EQ(played.alpha(0, i) == 255, drawn[size_t(i)]) << "layer " << i;
      EXPECT_LE(played.heaviest.decodedPixels, uint64_t{48} << 20);
    }
  }
}

TEST(PagBoundsTest, PicturesBeyondWhatAFileKeepsAreDecodedAgainWhenTheyShow) {
  // 30 full-HD pictures (62 megapixels), each on screen for one frame, played through twice:
  // every frame shows its picture, while those kept decoded stay within 48 megapixels.
  constexpr int kCount = 30;
  const Bytes bytes = imageLayersFile(whitePicture(1920, 1080), kCount, true);
  const auto file = pag_standin::readFile(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    for (int frame = 0; frame < kCount; ++frame) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ", frame " + std::to_string(frame));
      std::vector<uint32_t> pixels(64 * 64, 0);
      cairo_surface_t* target = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                    CAIRO_FORMAT_ARGB32, 64, 64, 64 * 4);
      cairo_t* cr = cairo_create(target);
      pag_standin::drawComposition(cr, file->main(), frame, cache, {});
      cairo_destroy(cr);
      cairo_surface_destroy(target);
      EXPECT_EQ(pixels[size_t(frame) * 64] >> 24, 255u);
      EXPECT_EQ(pag_standin::FrameBudget::lastFrame().decodedPixels, 1920u * 1080u);
      EXPECT_LE(cache.keptPicturePixels(), uint64_t{48} << 20);
    }
  }
}

}  // namespace
