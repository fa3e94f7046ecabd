// The merge pass at 720 x 1280 on Mesa (copy of each layer's texture, as the merge takes them,
// draw of 1, 4 and 8 layers scaled from 640 x 360 textures, NV12 conversion, read-back) next to the same work on the CPU with libyuv: scale each layer,
// blend it by its alpha, convert to NV12. Prints the CPU / GPU time ratio per layer count.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <angle/egl_loader.h>
#include <angle/gles_loader.h>
#include <windows.h>

#include "plugins/effect/bef/gl_context_holder.h"
#include "plugins/effect/bef/texture_converter_cache.h"
#include "plugins/media/gl/MultiTexsMerge.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
constexpr int kSourceWidth = 640;
constexpr int kSourceHeight = 360;

// Layer 0 fills the output; the others are half-transparent tiles over it.
MergeLayer layerRect(int index) {
    if (index == 0) {
        return {0, 0, kWidth, kHeight};
    }
    const int column = (index - 1) % 2;
    const int row = (index - 1) / 2;
    return {column * 360, row * 320, 360, 320};
}

std::vector<uint8_t> sourcePixels(int index, uint8_t alpha) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kSourceWidth * kSourceHeight * 4));
    uint32_t state = 2463534242u + static_cast<uint32_t>(index);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixels[i] = static_cast<uint8_t>(state);
        pixels[i + 1] = static_cast<uint8_t>(state >> 8);
        pixels[i + 2] = static_cast<uint8_t>(state >> 16);
        pixels[i + 3] = alpha;
    }
    return pixels;
}

uint8_t layerAlpha(int index) {
    return index == 0 ? 255 : 128;
}

angle::GenericProc eglProc(const char* name) {
    static const HMODULE library = LoadLibraryW(L"libEGL.dll");
    return library == nullptr ? nullptr : GetProcAddress(library, name);
}

angle::GenericProc glesProc(const char* name) {
    static const HMODULE library = LoadLibraryW(L"libGLESv2.dll");
    return library == nullptr ? nullptr : GetProcAddress(library, name);
}

// The effect worker's kind of context (a pbuffer one), current on the benchmark's thread.
bool makeContextCurrent() {
    static GLContextHolder holder;
    static const bool current = [] {
        angle::LoadEGL(&eglProc);
        angle::LoadGLES(&glesProc);
        return holder.initGLContext() && holder.makeCurrent();
    }();
    return current;
}

void GpuMerge(benchmark::State& state) {
    if (!makeContextCurrent()) {
        state.SkipWithError("no GL context");
        return;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    const int count = static_cast<int>(state.range(0));
    std::vector<GLuint> textures(static_cast<size_t>(count));
    glGenTextures(count, textures.data());
    std::vector<MergeLayer> layers;
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> pixels = sourcePixels(i, layerAlpha(i));
        glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSourceWidth, kSourceHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
        MergeLayer layer = layerRect(i);
        layer.textureId = textures[static_cast<size_t>(i)];
        layer.zOrder = count - i;
        layers.push_back(layer);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Topmost first, as the merge pass hands them in.
    std::vector<MergeLayer> handedIn(layers.rbegin(), layers.rend());

    MultiTexsMerge merger;
    TextureConverterCache copies;
    merger.resize(kWidth, kHeight);
    std::vector<uint8_t> nv12(static_cast<size_t>(kWidth * kHeight * 3 / 2));
    uint8_t* planes[] = {nv12.data()};
    for (auto _ : state) {
        uint32_t length = 0;
        for (size_t i = 0; i < handedIn.size(); ++i) {
            handedIn[i].textureId = copies.copyTexture(textures[handedIn.size() - 1 - i], kSourceWidth, kSourceHeight);
        }
        merger.prepareTarget();
        merger.setLayers(handedIn);
        merger.merge(planes, length, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
    merger.release();
    copies.release();
    glDeleteTextures(count, textures.data());
}

void CpuMerge(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<uint8_t>> sources;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> pixels = sourcePixels(i, layerAlpha(i));
        // libyuv blends premultiplied sources.
        libyuv::ARGBAttenuate(pixels.data(), kSourceWidth * 4, pixels.data(), kSourceWidth * 4, kSourceWidth,
                              kSourceHeight);
        sources.push_back(std::move(pixels));
    }
    std::vector<uint8_t> canvas(static_cast<size_t>(kWidth * kHeight * 4));
    std::vector<uint8_t> scaled(canvas.size());
    std::vector<uint8_t> nv12(static_cast<size_t>(kWidth * kHeight * 3 / 2));
    for (auto _ : state) {
        for (size_t p = 0; p < canvas.size(); p += 4) {
            canvas[p] = canvas[p + 1] = canvas[p + 2] = 0;
            canvas[p + 3] = 255;
        }
        for (int i = 0; i < count; ++i) {
            const MergeLayer rect = layerRect(i);
            libyuv::ARGBScale(sources[static_cast<size_t>(i)].data(), kSourceWidth * 4, kSourceWidth,
                              kSourceHeight, scaled.data(), rect.w * 4, rect.w, rect.h, libyuv::kFilterBilinear);
            uint8_t* target = canvas.data() + (static_cast<size_t>(rect.y) * kWidth + rect.x) * 4;
            libyuv::ARGBBlend(scaled.data(), rect.w * 4, target, kWidth * 4, target, kWidth * 4, rect.w, rect.h);
        }
        libyuv::ABGRToNV12(canvas.data(), kWidth * 4, nv12.data(), kWidth, nv12.data() + kWidth * kHeight,
                           kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
}

BENCHMARK(GpuMerge)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CpuMerge)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void printRatios() const {
        for (const char* layers : {"1", "4", "8"}) {
            const auto gpu = times_.find(std::string("GpuMerge/") + layers + "/real_time");
            const auto cpu = times_.find(std::string("CpuMerge/") + layers + "/real_time");
            if (gpu != times_.end() && cpu != times_.end() && gpu->second > 0) {
                std::printf("%s layer(s): GPU %.2f ms, CPU %.2f ms, CPU / GPU = %.2f\n", layers, gpu->second,
                            cpu->second, cpu->second / gpu->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
