// The main job under load: the default scenario, its waits stretched so that frames flow for
// 10 s, played in-process once. Reports the fps achieved beside the configured 30, the process's
// CPU time per published frame beside the 33.3 ms frame budget (every thread: the GL workers on
// llvmpipe, the camera beauty worker, and the stand-in's own pattern drawing and H.264
// encoding), and the latency from a camera frame entering to its NV12 leaving.
//
// With the stage table (second argument 1) it also prints, per published frame, the processor
// time of each stage of the pipeline (common/stage_timing.h says how GPU work is charged: GPU
// stages then run one at a time and finish their GL work before they end, so that run's fps is
// not the plain one), beside the CPU time of the stand-in's own threads (test pattern, video
// decoding, H.264 encoding), read per thread from the kernel, and a second table with each GPU
// stage beside its floor (stage_floors.h), measured on a thread of the bench's own while the
// scenario plays; the floors' processor time is taken out of the process figures.
#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/tovani_media_plugin.h"

#include "bench/broadcast/stage_floors.h"
#include "common/stage_timing.h"

#include <angle/gles_loader.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/scenario.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <win32_standin/thread_tasks.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double kSeconds = 10.0;
constexpr double kTargetFps = 30.0;
constexpr auto kFloorPeriod = std::chrono::milliseconds(80);

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void finishGpu() {
  if (auto finish = angle::glesEntryPoints.glFinish.load()) finish();
}

// The CPU time of every thread of the process seen so far, by thread id, from the kernel's
// per-thread clocks; sampled while the scenario plays, so a thread that ends loses at most the
// time since the last sample.
class ThreadSampler {
 public:
  void sample() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      const auto tid = static_cast<pid_t>(std::atoi(entry->d_name));
      const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
      timespec time{};
      if (clock_gettime(clock, &time) != 0) continue;
      Seen& seen = threads_[tid];
      if (seen.name.empty()) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::getline(comm, seen.name);
      }
      seen.ns = int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
    }
    closedir(tasks);
  }
  // Summed over the threads whose name starts with prefix.
  int64_t ns(const std::string& prefix) const {
    int64_t total = 0;
    for (const auto& [tid, seen] : threads_) {
      if (seen.name.rfind(prefix, 0) == 0) total += seen.ns;
    }
    return total;
  }

 private:
  struct Seen {
    std::string name;
    int64_t ns = 0;
  };
  std::map<pid_t, Seen> threads_;
};

void printStageTable(const char* run, const stage_timing::Table& table, const ThreadSampler& atStart,
                     const ThreadSampler& atEnd, double processMs, double frames, double floorsRasterMs) {
  const auto perFrame = [&](int64_t ns) { return static_cast<double>(ns) / 1e6 / frames; };
  const auto threadNs = [&](const char* prefix) { return atEnd.ns(prefix) - atStart.ns(prefix); };
  std::printf("%s: processor time per published frame by stage (%.0f frames; ms; 'thread' is the CPU time of the "
              "thread that ran the stage, 'llvmpipe' that of llvmpipe's rasteriser threads while a GPU stage ran, "
              "its GL work finished before it ended)\n",
              run, frames);
  std::printf("  %-44s %9s %9s %9s %8s\n", "stage", "thread", "llvmpipe", "total", "runs");
  double staged = 0;
  int64_t stagedRaster = 0;
  for (int32_t i = 0; i < stage_timing::kStageCount; ++i) {
    const stage_timing::StageFigures& figures = table[static_cast<size_t>(i)];
    const double total = perFrame(figures.threadNs + figures.rasterNs);
    staged += total;
    stagedRaster += figures.rasterNs;
    std::printf("  %-44s %9.2f %9.2f %9.2f %8.2f\n", stage_timing::stageName(static_cast<stage_timing::Stage>(i)),
                perFrame(figures.threadNs), perFrame(figures.rasterNs), total,
                static_cast<double>(figures.count) / frames);
  }
  const double encoder = perFrame(threadNs("encoder"));
  const double pattern = perFrame(threadNs("feed-camera"));
  const double decoding = perFrame(threadNs("feed-alpha"));
  const double rasterOutside = perFrame(threadNs("llvmpipe") - stagedRaster) - floorsRasterMs / frames;
  const double rest = processMs - staged - encoder - pattern - decoding - rasterOutside;
  std::printf("  %-44s %29.2f\n", "all stages above", staged);
  std::printf("  %-44s %29.2f\n", "encoder (H.264, the stand-in's threads)", encoder);
  std::printf("  %-44s %29.2f\n", "test pattern (the camera feeder thread)", pattern);
  std::printf("  %-44s %29.2f\n", "alpha video decoding (its feeder thread)", decoding);
  std::printf("  %-44s %29.2f\n", "llvmpipe outside the stages", rasterOutside);
  std::printf("  %-44s %29.2f\n", "everything else", rest);
  std::printf("  %-44s %29.2f (%.2f frame budgets)\n", "process", processMs, processMs / (1000 / kTargetFps));
}

// A composer node of the sample models: its kind and its intensity, from its manifest (kind=...,
// and the kind's intensity key); an unreadable package counts as a node at intensity 0.
struct BeautyNode {
  std::string kind;
  double intensity = 0;
};

BeautyNode readNode(const std::string& path) {
  std::ifstream in(TOVANI_DART_ASSETS "/models/" + path + "/manifest.txt");
  BeautyNode node;
  const auto trimmed = [](std::string text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  };
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "kind") {
      node.kind = value;
    } else {
      node.intensity = std::atof(value.c_str());
    }
  }
  return node;
}

// The sizes the floors issue their passes at, from the scenario: the output, the camera pattern,
// the visible layouts (with a pass for each mirror and each turn they ask for) and the
// alpha-video texture, whose side-by-side frames are twice as wide; and the beauty effects on
// the camera when the scenario has played its effect settings (a node kept by a new list keeps
// its intensity, a new one starts from its manifest; a colour filter or a sticker set to a node
// counts as a colour effect, whatever its intensity).
stage_floors::Sizes scenarioSizes() {
  std::ifstream in(TOVANI_DART_ASSETS "/scenario.json");
  const nlohmann::json scenario = nlohmann::json::parse(in);
  stage_floors::Sizes sizes;
  std::map<std::string, BeautyNode> nodes;
  for (const auto& step : scenario["steps"]) {
    const auto& args = step.value("args", nlohmann::json::object());
    if (step["step"] == "call" && step["method"] == "updateNodes") {
      std::map<std::string, BeautyNode> listed;
      for (const auto& listedPath : args["nodes"]) {
        const std::string path = listedPath.get<std::string>();
        const auto kept = nodes.find(path);
        listed[path] = kept != nodes.end() ? kept->second : readNode(path);
      }
      nodes = listed;
    } else if (step["step"] == "call" && step["method"] == "updateNodeIntensity") {
      const auto set = nodes.find(args["node"].get<std::string>());
      if (set != nodes.end()) set->second.intensity = args["intensity"].get<double>();
    } else if (step["step"] == "call" && (step["method"] == "setFilter" || step["method"] == "setSticker")) {
      if (!args.value("node", std::string()).empty()) sizes.beauty.colour = true;
    } else if (step["step"] == "call" && step["method"] == "setVideoConfig") {
      sizes.outputWidth = args["width"];
      sizes.outputHeight = args["height"];
    } else if (step["step"] == "call" && step["method"] == "setVideoLayout" && !args["isHidden"].get<bool>()) {
      stage_floors::LayerRect rect{args["x"], args["y"], args["w"], args["h"], 0};
      rect.passes = (args["flipX"].get<bool>() || args["flipY"].get<bool>() ? 1 : 0) + (args["degrees"] != 0 ? 1 : 0);
      sizes.layers.push_back(rect);
    } else if (step["step"] == "call" && step["method"] == "createTextureRender" && args["id"] == -1) {
      sizes.alphaWidth = 2 * args["width"].get<int32_t>();
      sizes.alphaHeight = args["height"];
    } else if (step["step"] == "frames_start" && step["kind"] == "camera" && step["source"].contains("pattern")) {
      // The camera worker evens the size.
      sizes.cameraWidth = step["source"]["pattern"][0].get<int32_t>() & ~1;
      sizes.cameraHeight = step["source"]["pattern"][1].get<int32_t>() & ~1;
    }
  }
  for (const auto& [path, node] : nodes) {
    if (node.intensity <= 0) continue;
    if (node.kind == "smooth") sizes.beauty.smooth = true;
    if (node.kind == "sharpen") sizes.beauty.sharpen = true;
    if (node.kind == "whiten") sizes.beauty.colour = true;
  }
  return sizes;
}

// Made once for the process and never ended (see stage_floors.cpp).
stage_floors::Floors& floors() {
  static auto* const made = new stage_floors::Floors(scenarioSizes());
  return *made;
}

void printFloorTable(const char* run, const stage_timing::Table& table, const stage_floors::Figures& floor,
                     const std::string& beautyPasses, double frames) {
  using stage_timing::Stage;
  std::printf("%s: each GPU stage beside its floor (ms of processor time per published frame; floor: the bare GL "
              "passes the stage must make, minimal shaders at the same sizes, on a context of the bench's own, "
              "%d runs each while the scenario played, each between two GPU stages and charged as a stage is: "
              "thread + llvmpipe, its GL work finished; per frame = one run x the stage's runs per frame; the "
              "floors' own time is not in the table above)\n",
              run, floor.runs);
  std::printf("  %-38s %9s %9s %8s  %s\n", "stage", "figure", "floor", "ratio", "floor passes");
  const auto row = [&](Stage stage, double perRun, const char* passes) {
    const stage_timing::StageFigures& figures = table[static_cast<size_t>(stage)];
    const double figure = static_cast<double>(figures.threadNs + figures.rasterNs) / 1e6 / frames;
    const double floorPerFrame = perRun * static_cast<double>(figures.count) / frames;
    if (floorPerFrame > 0) {
      std::printf("  %-38s %9.2f %9.2f %8.2f  %s\n", stage_timing::stageName(stage), figure, floorPerFrame,
                  figure / floorPerFrame, passes);
    } else {
      std::printf("  %-38s %9.2f %9s %8s  %s\n", stage_timing::stageName(stage), figure, "-", "-", passes);
    }
  };
  row(Stage::CameraUpload, floor.cameraUpload, "GL_RED W x 3H/2 upload, W x H draw of 3 single-channel fetches");
  row(Stage::Beauty, floor.beauty, beautyPasses.c_str());
  row(Stage::AlphaVideo, floor.alphaVideo, "W x H RGBA upload, W/2 x H draw of 2 fetches, W/2 x H x 4 read-back");
  row(Stage::LayerCopies, 0, "none: every picture is at its layout size or unchanged since its copy");
  row(Stage::Merge, floor.merge, "clear, each layer drawn blended at its rectangle (+ its mirror/turn passes)");
  row(Stage::Nv12Readback, floor.nv12Readback, "W/4 x 3H/2 draw of 4 linear fetches, PBO read-back, map, copy");
}

// The default scenario with its waits scaled so that they add up to kSeconds; without beauty,
// its effect settings are left out and the composer's nodes are cleared (the engine is
// process-wide, so an earlier run's nodes would stay), so the camera only goes through upload,
// the engine's pass-through and merge.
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
    if (!beauty && step["step"] == "call" && step["method"] == "initEffect") {
      kept.push_back({{"step", "call"}, {"channel", "effect_method_handler"}, {"method", "updateNodes"},
                      {"args", {{"nodes", nlohmann::json::array()}}}});
    }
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
  const bool table = state.range(1) != 0;
  ThreadSampler threads;
  ThreadSampler atStart;  // the bench plays several runs in one process: threads carry earlier time
  stage_timing::Table stages{};
  double cpu = 0;
  double floorsMs = 0;  // the floors' own processor time, taken out of the process's
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<bool> floorsStop{false};
    std::atomic<int64_t> floorsThreadNs{0};
    std::thread floorsThread;
    if (table) {
      floors().reset();
      // Without beauty the engine only passes the camera frame through.
      floors().setBeauty(state.range(0) != 0 ? scenarioSizes().beauty : stage_floors::BeautyEffects{});
      stage_timing::enable(&finishGpu);
    }
    threads.sample();
    atStart = threads;
    const double before = cpuSeconds();
    auto played = std::async(std::launch::async, [&] { return scenario.play(engine, stop); });
    if (table && floors().usable()) {
      // One floor run every kFloorPeriod while the scenario plays (the floors take turns), each
      // between two GPU stages, so that floors and stages meet the same load.
      floorsThread = std::thread([&] {
        pthread_setname_np(pthread_self(), "stage-floors");
        while (!floorsStop.load()) {
          std::this_thread::sleep_for(kFloorPeriod);
          stage_timing::runBesideGpuStages([](void*) { floors().measureNext(); }, nullptr);
        }
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        floorsThreadNs.store(int64_t{time.tv_sec} * 1000000000 + time.tv_nsec);
      });
    }
    auto sampled = std::chrono::steady_clock::now();
    while (played.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
      if (table && std::chrono::steady_clock::now() - sampled > std::chrono::milliseconds(50)) {
        threads.sample();
        sampled = std::chrono::steady_clock::now();
      }
    }
    outcome = played.get();
    floorsStop.store(true);
    if (floorsThread.joinable()) floorsThread.join();
    cpu = cpuSeconds() - before;
    threads.sample();
    stages = stage_timing::snapshot();
    stage_timing::disable();
    floorsMs = table ? static_cast<double>(floorsThreadNs.load()) / 1e6 + floors().figures().rasterTotal : 0;
    cpu -= floorsMs / 1000;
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
  const char* run = state.range(0) ? "with beauty" : "without beauty";
  if (table) printStageTable(run, stages, atStart, threads, cpuMsPerFrame, frames, floors().figures().rasterTotal);
  if (table && floors().usable()) printFloorTable(run, stages, floors().figures(), floors().beautyPasses(), frames);
  std::printf("%s%s: fps achieved / configured: %.2f (%.1f / %.0f); CPU per published frame / frame budget: "
              "%.2f (%.1f ms / %.1f ms); latency mean %.1f ms, p95 %.1f ms, worst %.1f ms over %zu frames\n",
              run, table ? " (stage table on)" : "", fps / kTargetFps, fps, kTargetFps, cpuMsPerFrame / (1000 / kTargetFps), cpuMsPerFrame,
              1000 / kTargetFps, outcome.latency.meanMs, outcome.latency.p95Ms, outcome.latency.worstMs,
              outcome.latency.samples);
}
// Arguments: beauty on, stage table on.
BENCHMARK(BM_DefaultBroadcast)->Args({1, 0})->Args({1, 1})->Args({0, 0})->Args({0, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
