// In one run: the camera beauty worker's frame push (1280 x 720 RGBA into an I420 slot) against
// libyuv's ABGRToI420 alone, and the alpha-video composition of a 1280 x 720 side-by-side frame
// on the player's GL worker (upload, draw, read-back, hand-over) against a plain CPU loop doing
// the same per-pixel work. Prints both ratios.
#include "plugins/media/BeautyEffect.h"
#include "plugins/media/sources/VideoEffectPlayer.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<uint8_t> testFrame() {
  std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + i / 4096);
  return rgba;
}

// A compositor whose camera layer is visible; nothing is merged.
class VisibleCameraMerge : public FrameMergeManager {
 public:
  VisibleCameraMerge() { setChannelLayout(kCameraLayerKey, 0, 0, kWidth, kHeight, false, false, 0, 0, false); }
};

void BM_AbgrToI420Alone(benchmark::State& state) {
  const std::vector<uint8_t> rgba = testFrame();
  std::vector<uint8_t> i420(size_t{kWidth} * kHeight * 3 / 2);
  const size_t y = size_t{kWidth} * kHeight;
  for (auto _ : state) {
    libyuv::ABGRToI420(rgba.data(), kWidth * 4, i420.data(), kWidth, i420.data() + y, kWidth / 2,
                       i420.data() + y * 5 / 4, kWidth / 2, kWidth, kHeight);
    benchmark::DoNotOptimize(i420.data());
  }
}

void BM_CameraPushFrame(benchmark::State& state) {
  std::vector<uint8_t> rgba = testFrame();
  VisibleCameraMerge merge;
  EffectHandle engine;  // never started: the worker is not run, only the push is measured
  std::recursive_mutex engineMutex;
  BeautyEffect beauty(CameraRoute{merge, engine, engineMutex});
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_RGBA32;
  param.width = kWidth;
  param.height = kHeight;
  param.strides[0] = kWidth * 4;
  unsigned char* planes[4] = {rgba.data()};
  unsigned int lengths[4] = {static_cast<unsigned int>(rgba.size())};
  for (auto _ : state) beauty.pushFrame(planes, lengths, param, 1);
}

void BM_AlphaComposeCpu(benchmark::State& state) {
  const std::vector<uint8_t> rgba = testFrame();
  std::vector<uint8_t> out(size_t{kWidth / 2} * kHeight * 4);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = &rgba[size_t(y) * kWidth * 4];
      uint8_t* o = &out[size_t(y) * (kWidth / 2) * 4];
      for (int x = 0; x < kWidth / 2; ++x) {
        const uint8_t* colour = row + (x + kWidth / 2) * 4;
        o[x * 4] = colour[0];
        o[x * 4 + 1] = colour[1];
        o[x * 4 + 2] = colour[2];
        o[x * 4 + 3] = row[x * 4];
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_AlphaComposeGpu(benchmark::State& state) {
  const std::vector<uint8_t> rgba = testFrame();
  VideoEffectPlayer& player = VideoEffectPlayer::getInstance();
  player.restart();
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> lock(player.mutex());
    player.composeFrame(kWidth, kHeight, rgba.data());
    benchmark::DoNotOptimize(player.outputBuffer());
  }
  player.stop();
}

BENCHMARK(BM_AbgrToI420Alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CameraPushFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlphaComposeCpu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlphaComposeGpu)->Unit(benchmark::kMicrosecond);

// Keeps the per-iteration real time of each run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;  // microseconds per iteration
};

void printRatio(const RatioReporter& reporter, const char* what, const std::string& project,
                const std::string& reference) {
  const auto p = reporter.times.find(project);
  const auto r = reporter.times.find(reference);
  if (p == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
  std::printf("%s: %.3f (%.1f us vs %.1f us per frame)\n", what, p->second / r->second, p->second, r->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatio(reporter, "camera push / ABGRToI420 alone", "BM_CameraPushFrame", "BM_AbgrToI420Alone");
  printRatio(reporter, "alpha compose on the GL worker / CPU loop", "BM_AlphaComposeGpu", "BM_AlphaComposeCpu");
  benchmark::Shutdown();
  return 0;
}
