// The beauty engine at 720 x 1280 on Mesa: the full chain (smooth, whiten, sharpen, a lookup-table
// filter, a sticker), each effect alone and the engine with no effect, next to a bare copy pass
// (one texel fetch per pixel into a texture) measured in the same run. Every iteration waits for
// the GPU; each engine frame is followed by a copy pass timed apart. Prints each case's time and
// its ratios (wall time, and the process's processor time, which llvmpipe's shading is) to the
// copy passes of the same iterations.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"
#include "gl_test_support.h"

namespace {

using namespace effect_test;

constexpr int kWidth = 720;
constexpr int kHeight = 1280;
const std::string kModels = EFFECT_SAMPLE_MODELS;
using Clock = std::chrono::steady_clock;

// llvmpipe shades on worker threads of this process, so the process's processor time is the
// GPU work's cost, and it hardly depends on what else the machine runs.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Noisy skin on the left two thirds, a dark background on the right.
Pixels testFrame() {
  Pixels pixels = noise(kWidth, kHeight, {224, 176, 150}, 12, 5);
  for (int y = 0; y < kHeight; ++y)
    for (int x = kWidth * 2 / 3; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4 + c] = 30;
  return pixels;
}

// One context, input and output texture for the whole run.
struct Gpu {
  SurfacelessContext context;
  GLuint input = 0;
  GLuint output = 0;
  bool ready = false;

  Gpu() {
    if (!context.makeCurrent()) return;
    if (bef_effect_ai_load_egl_library_with_func(&resolveEgl) != BEF_RESULT_SUC ||
        bef_effect_ai_load_glesv2_library_with_func(&resolveGles) != BEF_RESULT_SUC)
      return;
    input = makeTexture(kWidth, kHeight, testFrame());
    output = makeTexture(kWidth, kHeight, {});
    ready = true;
  }
};

Gpu& gpu() {
  static Gpu instance;
  return instance;
}

GLuint compileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// The floor: a full-frame triangle whose fragments fetch their own texel of the input.
class CopyPass {
 public:
  CopyPass() {
    program_ = glCreateProgram();
    vertex_ = compileShader(GL_VERTEX_SHADER, R"(#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)");
    fragment_ = compileShader(GL_FRAGMENT_SHADER, R"(#version 300 es
precision highp float;
uniform sampler2D uSrc;
out vec4 oColor;
void main() { oColor = texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0); }
)");
    glAttachShader(program_, vertex_);
    glAttachShader(program_, fragment_);
    glLinkProgram(program_);
    glGenVertexArrays(1, &vertexArray_);
    glGenFramebuffers(1, &framebuffer_);
  }
  ~CopyPass() {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteProgram(program_);
    glDeleteShader(vertex_);
    glDeleteShader(fragment_);
  }
  CopyPass(const CopyPass&) = delete;
  CopyPass& operator=(const CopyPass&) = delete;

  // Copies input into output and waits for the GPU.
  void run(GLuint input, GLuint output) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    glViewport(0, 0, kWidth, kHeight);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

 private:
  GLuint program_ = 0, vertex_ = 0, fragment_ = 0, vertexArray_ = 0, framebuffer_ = 0;
};

void Copy(benchmark::State& state) {
  Gpu& g = gpu();
  if (!g.ready) {
    state.SkipWithError("no GL context");
    return;
  }
  const CopyPass copy;
  for (auto _ : state) copy.run(g.input, g.output);
}

enum Effect : int { kNone = 0, kSmooth = 1, kWhiten = 2, kSharpen = 4, kFilter = 8, kSticker = 16 };
constexpr int kFullChain = kSmooth | kWhiten | kSharpen | kFilter | kSticker;

// The engine with the effects of state.range(0), at the intensities a user would pick.
void Engine(benchmark::State& state) {
  Gpu& g = gpu();
  if (!g.ready) {
    state.SkipWithError("no GL context");
    return;
  }
  const int effects = static_cast<int>(state.range(0));
  bef_effect_handle_t handle = 0;
  bef_effect_ai_create(&handle);
  bef_effect_ai_set_render_api(handle, BEF_RENDER_API_GLES30);
  bool ok = bef_effect_ai_init(handle, kWidth, kHeight, kModels.c_str(), "") == BEF_RESULT_SUC;
  struct Node {
    int effect;
    const char* path;
    const char* key;
    float intensity;
  };
  const Node nodes[] = {{kSmooth, "nodes/smooth", "smooth", 0.8f},
                        {kWhiten, "nodes/whiten", "whiten", 0.4f},
                        {kSharpen, "nodes/sharpen", "sharp", 0.5f}};
  std::vector<const char*> paths;
  for (const Node& node : nodes)
    if (effects & node.effect) paths.push_back(node.path);
  ok = ok && bef_effect_ai_composer_set_nodes(handle, paths.data(),
                                              static_cast<int>(paths.size())) == BEF_RESULT_SUC;
  for (const Node& node : nodes)
    if (effects & node.effect)
      ok = ok && bef_effect_ai_composer_update_node(handle, node.path, node.key, node.intensity) ==
                     BEF_RESULT_SUC;
  if (effects & kFilter)
    ok = ok && bef_effect_ai_set_color_filter_v2(handle, "filters/warm") == BEF_RESULT_SUC &&
         bef_effect_ai_set_intensity(handle, BEF_INTENSITY_TYPE_GLOBAL_FILTER_V2, 0.7f) ==
             BEF_RESULT_SUC;
  if (effects & kSticker)
    ok = ok && bef_effect_ai_set_effect(handle, "stickers/badge") == BEF_RESULT_SUC;
  ok = ok && bef_effect_ai_process_texture(handle, g.input, g.output, 0) == BEF_RESULT_SUC;
  if (!ok) {
    state.SkipWithError("engine set-up failed");
  } else {
    // A copy pass after each frame, timed apart: the ratio of the two sums holds whatever
    // else the machine is doing meanwhile.
    const CopyPass copy;
    glFinish();
    double engineSeconds = 0, copySeconds = 0, engineCpu = 0, copyCpu = 0;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      const double c0 = processCpuSeconds();
      bef_effect_ai_process_texture(handle, g.input, g.output, 0);
      glFinish();
      const auto t1 = Clock::now();
      const double c1 = processCpuSeconds();
      copy.run(g.input, g.output);
      const auto t2 = Clock::now();
      const double c2 = processCpuSeconds();
      const double seconds = std::chrono::duration<double>(t1 - t0).count();
      state.SetIterationTime(seconds);
      engineSeconds += seconds;
      copySeconds += std::chrono::duration<double>(t2 - t1).count();
      engineCpu += c1 - c0;
      copyCpu += c2 - c1;
    }
    state.counters["x_copy"] = engineSeconds / copySeconds;
    state.counters["cpu_x_copy"] = engineCpu / copyCpu;
  }
  bef_effect_ai_destroy(handle);
}

BENCHMARK(Copy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Engine)
    ->ArgName("effects")
    ->Arg(kNone)
    ->Arg(kSmooth)
    ->Arg(kWhiten)
    ->Arg(kSharpen)
    ->Arg(kFilter)
    ->Arg(kSticker)
    ->Arg(kFullChain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Keeps each case's time and ratio to its interleaved copy passes for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const auto counter = [&](const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0.0 : found->second.value;
      };
      results_[run.benchmark_name()] = {run.GetAdjustedRealTime(), counter("x_copy"),
                                        counter("cpu_x_copy")};
    }
  }

  void printRatios() const {
    const auto copy = results_.find("Copy/real_time");
    if (copy != results_.end()) std::printf("copy pass alone: %.2f ms\n", copy->second.ms);
    std::printf("%-24s %9s %12s %16s\n", "case", "time", "time / copy", "processor / copy");
    const std::pair<int, const char*> cases[] = {{kNone, "no effect (engine copy)"},
                                                 {kSmooth, "smooth"},
                                                 {kWhiten, "whiten"},
                                                 {kSharpen, "sharpen"},
                                                 {kFilter, "filter"},
                                                 {kSticker, "sticker"},
                                                 {kFullChain, "full chain"}};
    for (const auto& [effects, name] : cases) {
      const auto run = results_.find("Engine/effects:" + std::to_string(effects) + "/manual_time");
      if (run != results_.end())
        std::printf("%-24s %6.2f ms %11.2fx %15.2fx\n", name, run->second.ms, run->second.time,
                    run->second.processor);
    }
  }

 private:
  struct Result {
    double ms;         // per frame
    double time;       // wall time over the copy passes'
    double processor;  // processor time over the copy passes'
  };
  std::map<std::string, Result> results_;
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
