// The main job under load: the default scenario, its waits stretched so that frames flow for
// 10 s, played in-process once. Reports the fps achieved beside the configured 30, the process's
// CPU time per published frame beside the 33.3 ms frame budget (every thread: the GL workers on
// llvmpipe, the camera beauty worker, and the stand-in's own pattern drawing and H.264
// encoding), and the latency from a camera frame entering to its NV12 leaving.
#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/tovani_media_plugin.h"

#include <benchmark/benchmark.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/scenario.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>
#include <win32_standin/thread_tasks.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace {

constexpr double kSeconds = 10.0;
constexpr double kTargetFps = 30.0;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The default scenario with its waits scaled so that they add up to kSeconds; without beauty,
// its effect settings are left out (the camera then only goes through upload and merge).
std::string stretchedScenario(bool beauty) {
  std::ifstream in(TOVANI_DART_ASSETS "/scenario.json");
  nlohmann::json scenario = nlohmann::json::parse(in);
  double total = 0;
  for (const auto& step : scenario["steps"]) {
    if (step["step"] == "wait") total += step["ms"].get<double>();
  }
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& step : scenario["steps"]) {
    const bool setting = step["step"] == "call" && step["channel"] == "effect_method_handler" &&
                         step["method"] != "initEffect";
    if (beauty || !setting) kept.push_back(step);
  }
  scenario["steps"] = kept;
  for (auto& step : scenario["steps"]) {
    if (step["step"] == "wait") step["ms"] = static_cast<int64_t>(step["ms"].get<double>() * kSeconds * 1000 / total);
  }
  return scenario.dump();
}

void BM_DefaultBroadcast(benchmark::State& state) {
  const auto output = std::filesystem::temp_directory_path() / ("tovani_bench_" + std::to_string(getpid()));
  flutter_standin::Engine engine;
  MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
  BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
  const auto scenario = flutter_standin::Scenario::parse(stretchedScenario(state.range(0) != 0), TOVANI_DART_ASSETS, output);
  flutter_standin::ScenarioOutcome outcome;
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    const double before = cpuSeconds();
    auto played = std::async(std::launch::async, [&] { return scenario.play(engine, stop); });
    while (played.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
    }
    outcome = played.get();
    cpu = cpuSeconds() - before;
  }
  engine.shutdown();
  flutter::PluginRegistrarManager::GetInstance()->Reset();
  std::filesystem::remove_all(output);
  if (!outcome.completed || !outcome.published || outcome.published->frames == 0) {
    state.SkipWithError(outcome.error.empty() ? "nothing was published" : outcome.error.c_str());
    return;
  }
  const double frames = static_cast<double>(outcome.published->frames);
  const double fps = outcome.published->fps();
  const double cpuMsPerFrame = cpu * 1000 / frames;
  state.counters["frames"] = frames;
  state.counters["fps"] = fps;
  state.counters["cpu_ms_per_frame"] = cpuMsPerFrame;
  state.counters["latency_mean_ms"] = outcome.latency.meanMs;
  state.counters["latency_p95_ms"] = outcome.latency.p95Ms;
  state.counters["latency_worst_ms"] = outcome.latency.worstMs;
  std::printf("%s: fps achieved / configured: %.2f (%.1f / %.0f); CPU per published frame / frame budget: "
              "%.2f (%.1f ms / %.1f ms); latency mean %.1f ms, p95 %.1f ms, worst %.1f ms over %zu frames\n",
              state.range(0) ? "with beauty" : "without beauty", fps / kTargetFps, fps, kTargetFps, cpuMsPerFrame / (1000 / kTargetFps), cpuMsPerFrame,
              1000 / kTargetFps, outcome.latency.meanMs, outcome.latency.p95Ms, outcome.latency.worstMs,
              outcome.latency.samples);
}
BENCHMARK(BM_DefaultBroadcast)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
