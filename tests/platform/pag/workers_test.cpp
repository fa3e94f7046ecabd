// Frames drawn with worker threads beside the frame's own give the bytes and the work of the same
// frames drawn on one thread, whatever the number of workers and their pace, for files of the
// kinds users play at the sizes they play them, for mattes whose mattes draw translucent parts,
// under turned and fractional clips, and for frames that run out of their budget; drawings that
// throw leave nothing drawing; the images drawn ahead stay within the frame's room; and the frames
// of several files share one pool, sized by the CPUs the process may use.
#include <pag/pag.h>

#include "frame_budget.h"
#include "frame_workers.h"
#include "pag_content.h"
#include "pag_pixels.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// When armed, the allocation that takes it below zero on one of a pool's threads fails (once).
std::atomic<int> gAllocationsBeforeFailure{-1};

void failOnWorker() {
  if (gAllocationsBeforeFailure.load(std::memory_order_relaxed) < 0 || !pag_standin::FrameWorkers::onWorker()) return;
  if (gAllocationsBeforeFailure.fetch_sub(1) == 0) throw std::bad_alloc();
}

}  // namespace

// Allocations through malloc and free, so that every sanitizer still sees each of them (not
// inlined, so that the compiler does not pair a free with a new it sees).
void* operator new(size_t size) {
  failOnWorker();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace pag_test;
using pag_content::kFrameRate;
using pag_content::kFrames;
using pag_standin::FrameBudget;
using pag_standin::FrameTally;
using pag_standin::FrameWorkers;

// Under the sanitizers (debug builds) frames are drawn at a quarter of their size, and frames at
// 4K outside the address sanitizer's build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kDrawAt4K = false;
#else
constexpr bool kDrawAt4K = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kScale = 2;
#else
constexpr int kScale = 1;
#endif

size_t differingPixels(const Pixels& a, const Pixels& b) {
  if (a.argb.size() != b.argb.size()) return SIZE_MAX;
  size_t count = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) count += a.argb[i] != b.argb[i];
  return count;
}

// Draws frames of a file in order into a cache with workers and into another on one thread, and
// expects the same bytes and the same work (nothing done ahead wasted, unless the frame runs
// out); returns the images drawn on the workers.
int expectAsOnOneThread(const Bytes& bytes, const std::vector<int64_t>& frames, FrameWorkers& workers) {
  const auto file = decode(bytes);
  if (file == nullptr) {
    ADD_FAILURE() << "the file does not load";
    return 0;
  }
  pag_standin::RenderCache withWorkers, alone;
  FrameWorkers none(0);
  int drawnOnWorkers = 0;
  for (const int64_t frame : frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Pixels drawn = renderPixels(*file, frame, {.workers = &workers}, &withWorkers);
    const FrameTally tally = FrameBudget::lastFrame();
    const Pixels plain = renderPixels(*file, frame, {.workers = &none}, &alone);
    const FrameTally plainTally = FrameBudget::lastFrame();
    EXPECT_EQ(plainTally.drawnOnWorkers, 0);
    EXPECT_EQ(differingPixels(drawn, plain), 0u);
    EXPECT_EQ(tally.work, plainTally.work);
    EXPECT_EQ(tally.bitten, plainTally.bitten);
    EXPECT_EQ(tally.ranOut, plainTally.ranOut);
    if (!tally.ranOut) {
      EXPECT_EQ(tally.wasted, 0);
    }
    EXPECT_LE(tally.wasted, FrameBudget::kAheadWork * tally.budget);
    EXPECT_LE(tally.aheadBytes, FrameBudget::kAheadBytes);
    drawnOnWorkers += tally.drawnOnWorkers;
  }
  return drawnOnWorkers;
}

std::vector<int64_t> everyFrame(int64_t step = 1) {
  std::vector<int64_t> frames;
  for (int64_t frame = 0; frame < kFrames; frame += step) frames.push_back(frame);
  return frames;
}

TEST(PagWorkersTest, FramesDrawnWithWorkersGiveThePixelsAndWorkOfOneThread) {
  FrameWorkers workers(3);
  for (const pag_content::Kind& kind : pag_content::kKinds) {
    SCOPED_TRACE(kind.name);
    // Each kind has layers or shape groups below full opacity that draw on their own.
    EXPECT_GT(expectAsOnOneThread(kind.build(1080 / kScale, 1920 / kScale), {0, 35, 36}, workers), 0);
  }
}

TEST(PagWorkersTest, MattesWhoseMattesDrawTranslucentPartsPlayToTheEnd) {
  // A thread waiting inside a matte's drawing for one of its groups may take up the drawing of
  // the layer the matte mattes, which never waits for the matte (the one done last mattes the
  // layer): every frame is drawn, with any number of workers, as on one thread.
  for (const bool precomposed : {false, true}) {
    for (const uint8_t matteType : {uint8_t(1), uint8_t(2)}) {
      SCOPED_TRACE(std::string(precomposed ? "precomposition" : "shape layer") + " matte of type " + std::to_string(matteType));
      const Bytes bytes = pag_content::mattedPairs(720 / kScale, 1280 / kScale, precomposed, matteType);
      for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        FrameWorkers workers(threads);
        EXPECT_GT(expectAsOnOneThread(bytes, everyFrame(3 * kScale), workers), 0);
      }
      // And played by the player, on the process's pool of workers.
      auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
      ASSERT_NE(file, nullptr);
      pag::PAGPlayer player;
      player.setSurface(pag::PAGSurface::MakeOffscreen(file->width(), file->height()));
      player.setComposition(file);
      int drawnOnWorkers = 0;
      for (int64_t frame = 0; frame < kFrames; ++frame) {
        player.setProgress(double(frame) / kFrames);
        EXPECT_TRUE(player.flush());
        drawnOnWorkers += FrameBudget::lastFrame().drawnOnWorkers;
      }
      if (FrameWorkers::threadsForThisProcess() > 0) {
        EXPECT_GT(drawnOnWorkers, 0);
        EXPECT_GT(FrameWorkers::shared().started(), 0);
      }
    }
  }
}

TEST(PagWorkersTest, ADrawingThatThrowsLeavesNothingDrawingIntoFreedPixels) {
  // An allocation refused on a worker, at one point after another of the frame's drawing: the
  // frame throws once every drawing it handed out is done (the sanitizers see any drawing left
  // behind), and the file's next frames are drawn as on one thread.
  const Bytes bytes = pag_content::mattedPairs(360 / kScale, 640 / kScale, true, 1);
  const auto file = decode(bytes);
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache alone;
  FrameWorkers none(0);
  const Pixels plain = renderPixels(*file, 12, {.workers = &none}, &alone);
  int thrown = 0;
  for (const int threads : {1, 3}) {
    FrameWorkers workers(threads);
    for (int failAfter = 0; failAfter < 400; failAfter += 9) {
      pag_standin::RenderCache cache;
      gAllocationsBeforeFailure = failAfter;
      try {
        renderPixels(*file, 12, {.workers = &workers}, &cache);
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
      gAllocationsBeforeFailure = -1;
      EXPECT_EQ(differingPixels(renderPixels(*file, 12, {.workers = &workers}, &cache), plain), 0u);
    }
  }
  EXPECT_GT(thrown, 0);
}

TEST(PagWorkersTest, FramesUnderTurnedAndFractionalClipsGiveTheBytesOfOneThread) {
  // Layers under a clip that is not device rectangles are drawn at their turn, as on one thread,
  // whatever the workers draw meanwhile.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a turned precomposition", pag_content::turnedPrecomposition(800 / kScale)},
      {"mattes and precompositions at 360 x 640", pag_content::mattesAndPrecompositions(360, 640)},
      {"mattes and precompositions at an odd size (1081 x 1917)",
       pag_content::mattesAndPrecompositions((1081 / kScale) | 1, (1917 / kScale) | 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int threads : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " workers");
      FrameWorkers workers(threads);
      expectAsOnOneThread(c.bytes, everyFrame(10 * kScale), workers);
    }
  }
  if (!kDrawAt4K) return;
  // At 4K, frames drawn in fresh caches again and again: which images wait for room ahead
  // changes from run to run, the bytes do not.
  const Bytes bytes = pag_content::turnedPrecomposition(2160 / kScale);
  const auto file = decode(bytes);
  ASSERT_NE(file, nullptr);
  FrameWorkers none(0), workers(4);
  const Pixels plain = renderPixels(*file, 30, {.workers = &none});
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(differingPixels(renderPixels(*file, 30, {.workers = &workers}), plain), 0u) << "run " << run;
  }
}

TEST(PagWorkersTest, TextInTranslucentPrecompositionsIsDrawnOnTheFramesThread) {
  // Text is drawn through fonts the file's renderer finds and opens as it first meets them:
  // precompositions holding text are drawn at their turn, by the frame's thread, however many of
  // them are below full opacity.
  const Bytes title = vectorComposition(10, compositionAttributes(400, 100, kFrames, kFrameRate),
                                        textLayer(1, {.text = "Tonight live", .fontSize = 40}, {.y = 60}));
  Bytes layers;
  for (uint32_t i = 0; i < 4; ++i) {
    layers = concat({layers, pag_content::precomposition(i + 1, 10, Keys<Transform>::of({.y = 100 * float(i), .opacity = 150}))});
  }
  const Bytes bytes = pagFile(concat({title, vectorComposition(1, compositionAttributes(400, 400, kFrames, kFrameRate), layers)}));
  FrameWorkers workers(3);
  EXPECT_EQ(expectAsOnOneThread(bytes, {0}, workers), 0);
  size_t inked = 0;  // the titles' text is drawn
  for (const uint32_t p : renderPixels(*decode(bytes), 0).argb) inked += p != 0;
  EXPECT_GT(inked, 1000u);
}

TEST(PagWorkersTest, AFrameThatRunsOutOfItsBudgetWithWorkersLeavesOutWhatOneThreadLeavesOut) {
  // Frames of a megapixel, whose budget (48 frames' worth) does not hold all they draw. What is
  // drawn ahead is charged at its turn, in the frame's order; what no longer fits there is left
  // out as on one thread, and what was drawn of it ahead is all the frame wastes.
  const auto fullFrame = [](int i, uint8_t opacity) {
    return shapeGroup(concat({rectangle(512, 512, 1024 - float(i), 1024 - float(i)),
                              fill(uint8_t(i * 37), uint8_t(i * 91), uint8_t(255 - i))}),
                      {.opacity = opacity});
  };
  // A hundred translucent groups over the whole frame: the budget holds about half of them.
  Bytes groups;
  for (int i = 0; i < 100; ++i) groups = concat({groups, fullFrame(i, uint8_t(60 + i))});
  // A translucent layer of twenty fills over the frame, drawn ahead while the opaque layer under
  // it, of thirty-four such fills, is drawn at its turn: at its own turn, what is left no longer
  // holds it.
  Bytes over, under;
  for (int i = 0; i < 20; ++i) over = concat({over, fullFrame(i, 255)});
  for (int i = 0; i < 34; ++i) under = concat({under, fullFrame(i + 50, 255)});
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"translucent groups", vectorFile(1024, 1024, 2, 30, shapeLayer(1, groups, 2))},
      {"a layer ahead over a layer at its turn",
       vectorFile(1024, 1024, 2, 30, concat({shapeLayer(1, over, 2, {.opacity = 128}), shapeLayer(2, under, 2)}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " workers");
      FrameWorkers workers(threads);
      expectAsOnOneThread(c.bytes, {0, 1}, workers);
      // The file's frame after one that ran out is drawn on one thread: nothing is drawn, or
      // wasted, ahead of its turn.
      const auto file = decode(c.bytes);
      pag_standin::RenderCache cache;
      renderPixels(*file, 0, {.workers = &workers}, &cache);
      EXPECT_TRUE(FrameBudget::lastFrame().ranOut);
      EXPECT_GT(FrameBudget::lastFrame().drawnOnWorkers + FrameBudget::lastFrame().wasted, 0);
      renderPixels(*file, 1, {.workers = &workers}, &cache);
      EXPECT_EQ(FrameBudget::lastFrame().drawnOnWorkers, 0);
      EXPECT_EQ(FrameBudget::lastFrame().wasted, 0);
    }
  }
}

TEST(PagWorkersTest, ImagesDrawnAheadStayWithinTheFramesRoom) {
  // Twenty translucent layers of gradients over the frame: each image is the frame's size. The
  // images lent at once with workers are at most those lent on one thread and the frame's room
  // ahead, however many layers wait.
  const int width = kDrawAt4K ? 2160 / kScale : 1080, height = kDrawAt4K ? 3840 / kScale : 1920;
  const std::vector<ColorStopSpec> stops = {{0, 0.5f, 20, 200, 90}, {1, 0.5f, 90, 0, 40}};
  Bytes layers;
  for (uint32_t i = 0; i < 20; ++i) {
    const Bytes shapes = concat({rectangle(float(width) / 2, float(height) / 2, float(width), float(height)),
                                 gradientFill({.startX = -float(width) / 2, .endX = float(width) / 2, .endY = float(i) * 10, .colors = stops})});
    layers = concat({layers, shapeLayer(i + 1, shapes, 2, {.opacity = uint8_t(40 + 5 * i)})});
  }
  const auto file = decode(vectorFile(width, height, 2, 30, layers));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderCache withWorkers, alone;
  FrameWorkers workers(4), none(0);
  const Pixels plain = renderPixels(*file, 0, {.workers = &none}, &alone);
  const size_t plainPeak = alone.groupSurfaces().takeLentPeak();
  const Pixels drawn = renderPixels(*file, 0, {.workers = &workers}, &withWorkers);
  const FrameTally tally = FrameBudget::lastFrame();
  EXPECT_EQ(differingPixels(drawn, plain), 0u);
  EXPECT_GT(tally.drawnOnWorkers, 0);
  EXPECT_GT(tally.aheadBytes, 0u);
  EXPECT_LE(withWorkers.groupSurfaces().takeLentPeak(), plainPeak + FrameBudget::kAheadBytes);
}

TEST(PagWorkersTest, FramesOfSeveralFilesDrawnAtOnceShareOnePool) {
  // Three players' frames at once, on one pool of one or two threads: each thread waiting for a
  // drawing takes up drawings of the other frames too, and each frame is drawn as on one thread.
  const Bytes files[] = {pag_content::characterAnimation(360, 640), pag_content::mattedPairs(360, 640, true, 2),
                         pag_content::mattesAndPrecompositions(360, 640)};
  std::vector<Pixels> plain;
  FrameWorkers none(0);
  for (const Bytes& bytes : files) plain.push_back(renderPixels(*decode(bytes), 20, {.workers = &none}));
  for (const int threads : {1, 2}) {
    FrameWorkers shared(threads);
    std::vector<Pixels> drawn(std::size(files));
    std::vector<std::thread> players;
    for (size_t i = 0; i < std::size(files); ++i) {
      players.emplace_back([&, i] {
        const auto file = decode(files[i]);
        pag_standin::RenderCache cache;
        for (int64_t frame : {0, 10, 20}) drawn[i] = renderPixels(*file, frame, {.workers = &shared}, &cache);
      });
    }
    for (std::thread& player : players) player.join();
    for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(differingPixels(drawn[i], plain[i]), 0u) << "file " << i;
    EXPECT_LE(shared.started(), threads);
  }
}

TEST(PagWorkersTest, ThePoolHasAThreadForEachCpuTheProcessMayUseBeyondOne) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  EXPECT_EQ(FrameWorkers::threadsForThisProcess(), std::min(int(cpus.size()) - 1, 4));
  // On a thread of its own, allowed fewer CPUs each time.
  std::thread([&] {
    for (size_t count = 1; count <= std::min<size_t>(cpus.size(), 3); ++count) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
      EXPECT_EQ(FrameWorkers::threadsForThisProcess(), int(count) - 1);
    }
  }).join();
}

}  // namespace
