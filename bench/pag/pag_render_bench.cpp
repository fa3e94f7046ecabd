// Renders every frame of each file at its own size, in order, as the PAG player does (flush
// and read back), and prints the time per frame beside the frame time the file asks for, then
// each frame once more on its own for the mean and the slowest frame as ratios of it. The files
// are the public samples (when the shared folder is there) and hand-built files of the kinds
// users play (shape groups nested below full opacity, mattes, precompositions, text and
// pictures, gradients in translucent groups and layers) at 512 x 512 and 1080 x 1920. Last, each
// file's frames are drawn by the renderer three times in turn: as the player draws them (groups
// in kept pixels, with the process's worker threads), the same on one thread, and as the file
// asks (plain Cairo groups of the whole clip, made anew for each group); the ratios of the first
// time to the others are printed: measured side by side, they hold however busy the machine is.
// Beside them, the resident memory a player's frames took at most and the process's threads once
// they are drawn (the player's own and the pool of worker threads that all players share).
#include <pag/pag.h>
#include <pag_standin/reader.h>

#include "pag_content.h"
#include "render.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kSamples[] = {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag",
                                "test2.pag", "data-TimeStretch.pag", "2J.pag", "data_video.pag"};

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Input> inputs() {
  std::vector<Input> out;
  for (const char* name : kSamples) {
    if (auto bytes = pag::ByteData::FromPath(std::string(PAG_SAMPLES) + "/" + name)) {
      out.push_back({name, std::vector<uint8_t>(bytes->data(), bytes->data() + bytes->length())});
    }
  }
  for (const pag_content::Kind& kind : pag_content::kKinds) {
    for (auto [width, height] : {std::pair{512, 512}, {1080, 1920}}) {
      out.push_back({std::string(kind.name) + " " + std::to_string(width) + "x" + std::to_string(height),
                     kind.build(width, height)});
    }
  }
  return out;
}

std::map<std::string, double> g_microsPerFrame;

void BM_RenderFrames(benchmark::State& state, const Input& input) {
  auto file = pag::PAGFile::Load(input.bytes.data(), input.bytes.size());
  if (!file) {
    state.SkipWithError("cannot load");
    return;
  }
  auto surface = pag::PAGSurface::MakeOffscreen(file->width(), file->height());
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  const double frameMs = 1000.0 / file->frameRate();
  const double frames = static_cast<double>(file->duration()) / 1000.0 / frameMs;
  std::vector<uint8_t> pixels(size_t(file->width()) * file->height() * 4);
  int64_t g = 0;
  for (auto _ : state) {
    player.setProgress(static_cast<double>(g) / frames);
    player.flush();
    surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, pixels.data(),
                        size_t(file->width()) * 4);
    benchmark::DoNotOptimize(pixels.data());
    g = g + 1 > int64_t(frames) ? 0 : g + 1;
  }
  state.counters["frame_ms"] = frameMs;
}

// Every frame once, in order, timed on its own: the mean over all frames and the slowest frame
// after the first (which may set things up), in milliseconds.
struct FramePass {
  double meanMs = 0;
  double worstMs = 0;
  double firstMs = 0;
  double peakMegabytes = 0;  // resident memory the player's frames took at most, beyond what was before
  int threads = 0;           // the process's threads once they are drawn: this one and the pool's
};

// A line of /proc/self/status ("VmRSS", "VmHWM") in megabytes.
double statusMegabytes(const char* key) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kilobytes = 0;
  const size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') kilobytes = std::atof(line + length + 1);
  }
  std::fclose(status);
  return kilobytes / 1024;
}

int processThreads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return int(std::distance(begin(tasks), end(tasks)));
}

FramePass timeEveryFrame(const Input& input) {
  FramePass pass;
  // The high-water mark of resident memory starts again from what is resident now.
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
  const double before = statusMegabytes("VmRSS");
  auto file = pag::PAGFile::Load(input.bytes.data(), input.bytes.size());
  if (!file) return pass;
  auto surface = pag::PAGSurface::MakeOffscreen(file->width(), file->height());
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  const double frameMs = 1000.0 / file->frameRate();
  const int64_t frames = std::max<int64_t>(1, int64_t(double(file->duration()) / 1000.0 / frameMs));
  std::vector<uint8_t> pixels(size_t(file->width()) * file->height() * 4);
  double total = 0;
  for (int64_t g = 0; g < frames; ++g) {
    const auto start = std::chrono::steady_clock::now();
    player.setProgress(static_cast<double>(g) / double(frames));
    player.flush();
    surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, pixels.data(),
                        size_t(file->width()) * 4);
    benchmark::DoNotOptimize(pixels.data());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    total += ms;
    if (g == 0) {
      pass.firstMs = ms;
    } else {
      pass.worstMs = std::max(pass.worstMs, ms);
    }
  }
  pass.meanMs = total / double(frames);
  pass.peakMegabytes = statusMegabytes("VmHWM") - before;
  pass.threads = processThreads();
  return pass;
}

// The time every frame takes drawn straight into one surface as the player draws it (its groups
// in kept pixels, with the process's worker threads), over the time it takes drawn on one
// thread, and over the time with plain groups; each frame is drawn the three ways in turn.
struct Against {
  double oneThread = 0;
  double plainGroups = 0;
};

Against againstOneThreadAndPlainGroups(const Input& input) {
  const auto file = pag_standin::readFile(input.bytes.data(), input.bytes.size());
  if (!file) return {};
  const pag_standin::Composition& main = file->main();
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, main.width, main.height);
  pag_standin::RenderCache kept, alone, plain;
  pag_standin::FrameWorkers none(0);
  const auto draw = [&](pag_standin::RenderCache& cache, int64_t frame, const pag_standin::RenderOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    pag_standin::drawComposition(cr, main, frame, cache, {}, options);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  double keptMs = 0, aloneMs = 0, plainMs = 0;
  for (int64_t frame = 0; frame < main.duration; ++frame) {
    keptMs += draw(kept, frame, {});
    aloneMs += draw(alone, frame, {.workers = &none});
    plainMs += draw(plain, frame, {.bounded = false});
  }
  cairo_surface_destroy(target);
  return {aloneMs > 0 ? keptMs / aloneMs : 0, plainMs > 0 ? keptMs / plainMs : 0};
}

class FrameTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) g_microsPerFrame[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Input> files = inputs();
  for (const Input& input : files) {
    benchmark::RegisterBenchmark(("BM_RenderFrames/" + input.name).c_str(),
                                 [&input](benchmark::State& state) { BM_RenderFrames(state, input); })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  FrameTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nA player draws on its own thread and the process's pool of %d threads, shared by all players.\n",
              pag_standin::FrameWorkers::shared().threads());
  std::printf("%-34s %10s %10s %8s %10s %10s %10s %10s %10s %8s %8s\n", "file", "render ms", "frame ms", "ratio",
              "mean/fr", "worst/fr", "first/fr", "vs 1 thread", "vs plain", "peak MB", "threads");
  for (const Input& input : files) {
    auto found = g_microsPerFrame.find("BM_RenderFrames/" + input.name);
    auto file = pag::PAGFile::Load(input.bytes.data(), input.bytes.size());
    if (found == g_microsPerFrame.end() || !file) continue;
    const double renderMs = found->second / 1000.0;
    const double frameMs = 1000.0 / file->frameRate();
    const FramePass pass = timeEveryFrame(input);
    const Against against = againstOneThreadAndPlainGroups(input);
    std::printf("%-34s %10.2f %10.2f %8.3f %10.3f %10.3f %10.3f %11.3f %10.3f %8.1f %8d\n", input.name.c_str(), renderMs,
                frameMs, renderMs / frameMs, pass.meanMs / frameMs, pass.worstMs / frameMs, pass.firstMs / frameMs,
                against.oneThread, against.plainGroups, pass.peakMegabytes, pass.threads);
  }
  benchmark::Shutdown();
  return 0;
}
