// Renders every frame of each sample at its own size, in order, as the PAG player does
// (flush and read back), and prints the time per frame beside the frame time the file asks for,
// then each frame once more on its own for the mean and the slowest frame as ratios of it.
#include <pag/pag.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kSamples[] = {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag",
                                "test2.pag", "data-TimeStretch.pag", "2J.pag", "data_video.pag"};

std::map<std::string, double> g_microsPerFrame;

void BM_RenderFrames(benchmark::State& state, const std::string& name) {
  auto file = pag::PAGFile::Load(std::string(PAG_SAMPLES) + "/" + name);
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
};

FramePass timeEveryFrame(const std::string& name) {
  FramePass pass;
  auto file = pag::PAGFile::Load(std::string(PAG_SAMPLES) + "/" + name);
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
  return pass;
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
  for (const char* name : kSamples) {
    benchmark::RegisterBenchmark((std::string("BM_RenderFrames/") + name).c_str(),
                                 [name](benchmark::State& state) { BM_RenderFrames(state, name); })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  FrameTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %10s %12s %8s %10s %10s %10s\n", "file", "render ms", "frame ms", "ratio",
              "mean/fr", "worst/fr", "first/fr");
  for (const char* name : kSamples) {
    auto found = g_microsPerFrame.find(std::string("BM_RenderFrames/") + name);
    auto file = pag::PAGFile::Load(std::string(PAG_SAMPLES) + "/" + name);
    if (found == g_microsPerFrame.end() || !file) continue;
    const double renderMs = found->second / 1000.0;
    const double frameMs = 1000.0 / file->frameRate();
    const FramePass pass = timeEveryFrame(name);
    std::printf("%-22s %10.2f %12.2f %8.3f %10.3f %10.3f %10.3f\n", name, renderMs, frameMs,
                renderMs / frameMs, pass.meanMs / frameMs, pass.worstMs / frameMs,
                pass.firstMs / frameMs);
  }
  benchmark::Shutdown();
  return 0;
}
