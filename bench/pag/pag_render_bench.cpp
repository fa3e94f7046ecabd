// Renders every frame of each sample at its own size, in order, as the PAG player does
// (flush and read back), and prints the time per frame beside the frame time the file asks for.
#include <pag/pag.h>

#include <benchmark/benchmark.h>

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
  std::printf("\n%-22s %10s %12s %8s\n", "file", "render ms", "frame ms", "ratio");
  for (const char* name : kSamples) {
    auto found = g_microsPerFrame.find(std::string("BM_RenderFrames/") + name);
    auto file = pag::PAGFile::Load(std::string(PAG_SAMPLES) + "/" + name);
    if (found == g_microsPerFrame.end() || !file) continue;
    const double renderMs = found->second / 1000.0;
    const double frameMs = 1000.0 / file->frameRate();
    std::printf("%-22s %10.2f %12.2f %8.3f\n", name, renderMs, frameMs, renderMs / frameMs);
  }
  benchmark::Shutdown();
  return 0;
}
