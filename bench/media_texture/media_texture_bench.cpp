// The texture renderer's copy callback on a 720 x 1280 NV12 frame against libyuv's NV12ToABGR
// alone, in one run; prints how much the callback costs over the bare conversion.
#include "plugins/media/texture/TovaniTextureRenderer.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

// Registers one texture and keeps it; frame marks are ignored, the benchmark plays the engine.
class KeepingRegistrar : public flutter::TextureRegistrar {
 public:
  int64_t RegisterTexture(flutter::TextureVariant* texture) override {
    texture_ = texture;
    return 1;
  }
  bool MarkTextureFrameAvailable(int64_t) override { return true; }
  void UnregisterTexture(int64_t, std::function<void()> callback) override { callback(); }

  const FlutterDesktopPixelBuffer* copy() {
    return std::get<flutter::PixelBufferTexture>(*texture_).CopyPixelBuffer(kWidth, kHeight);
  }

 private:
  flutter::TextureVariant* texture_ = nullptr;
};

std::vector<uint8_t> testFrame() {
  std::vector<uint8_t> nv12(size_t{kWidth} * kHeight * 3 / 2);
  for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = static_cast<uint8_t>(i * 31);
  return nv12;
}

double g_libyuvNs = 0;
double g_callbackNs = 0;

void BM_Nv12ToAbgrAlone(benchmark::State& state) {
  const std::vector<uint8_t> nv12 = testFrame();
  std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    libyuv::NV12ToABGR(nv12.data(), kWidth, nv12.data() + size_t{kWidth} * kHeight, kWidth,
                       rgba.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(rgba.data());
  }
}

void BM_CopyCallback(benchmark::State& state) {
  const std::vector<uint8_t> nv12 = testFrame();
  KeepingRegistrar registrar;
  TovaniTextureRenderer renderer(&registrar, kWidth, kHeight);
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.width = kWidth;
  param.height = kHeight;
  renderer.setFrame(nv12.data(), static_cast<uint32_t>(nv12.size()), param);
  for (auto _ : state) {
    const FlutterDesktopPixelBuffer* buffer = registrar.copy();
    benchmark::DoNotOptimize(buffer->buffer);
    buffer->release_callback(buffer->release_context);
  }
}

BENCHMARK(BM_Nv12ToAbgrAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyCallback)->Unit(benchmark::kMicrosecond);

// Keeps the per-iteration real time of each run so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const double ns = run.GetAdjustedRealTime() * 1000.0;  // reported in microseconds
      if (run.benchmark_name().find("BM_Nv12ToAbgrAlone") == 0) g_libyuvNs = ns;
      if (run.benchmark_name().find("BM_CopyCallback") == 0) g_callbackNs = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_libyuvNs > 0 && g_callbackNs > 0) {
    std::printf("copy callback / NV12ToABGR alone: %.3f (%.1f us vs %.1f us per frame)\n",
                g_callbackNs / g_libyuvNs, g_callbackNs / 1000.0, g_libyuvNs / 1000.0);
  }
  benchmark::Shutdown();
  return 0;
}
