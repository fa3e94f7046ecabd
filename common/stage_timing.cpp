/*
 * Keeps the process-wide per-stage CPU table that StageScope fills. A scope that starts while the
 * table is on becomes the top of its thread's chain of open scopes. It pauses its parent by
 * closing the parent's segment, then opens its own. Its destructor closes its segment, counts it
 * and resumes the parent. Each segment adds the thread's CPU time, and for GPU stages the
 * rasteriser threads' CPU time, to the table under the shared mutex. GPU scopes also hold a
 * recursive process-wide mutex for their whole life, and runBesideGpuStages takes that same mutex.
 */
#include "common/stage_timing.h"

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace stage_timing {

namespace {

std::atomic<bool> on{false};
std::atomic<void (*)()> finishGpu{nullptr};

// GPU stages run one at a time while the table is on (see the header).
std::recursive_mutex& gpuStageMutex() {
  static auto* const mutex = new std::recursive_mutex();
  return *mutex;
}

struct Shared {
  std::mutex mutex;
  Table table;
  std::vector<pid_t> rasterThreads;
};

Shared& shared() {
  // Never destroyed: a worker may end a stage while the process exits.
  static auto* const state = new Shared();
  return *state;
}

// Top of this thread's chain of open scopes; scopes must end in the reverse order of starting, as
// block-scoped objects do, for parent_ to be restored correctly.
thread_local StageScope* innermost = nullptr;

// For example, 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

// The CPU clock of another thread of this process, by its thread id (the kernel's encoding of
// a per-thread scheduler clock); 0 when the thread has gone.
int64_t cpuNsOfThread(pid_t tid) {
  const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
  timespec time{};
  if (clock_gettime(clock, &time) != 0) return 0;
  return nanoseconds(time);
}

}  // namespace

int64_t threadCpuNs() {
  timespec time{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
  return nanoseconds(time);
}

std::vector<pid_t> findRasterThreads() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // A prefix test on the thread's name; the task directory's name is the thread id.
    if (name.rfind("llvmpipe", 0) == 0) found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  }
  closedir(tasks);
  return found;
}

int64_t cpuNsOfThreads(const std::vector<pid_t>& threads) {
  int64_t total = 0;
  for (pid_t tid : threads) total += cpuNsOfThread(tid);
  return total;
}

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::CameraConversion: return "camera conversion (RGBA to I420)";
    case Stage::CameraUpload: return "camera upload (I420 to RGBA texture)";
    case Stage::Beauty: return "beauty";
    case Stage::SlideshowDrawing: return "slideshow drawing";
    case Stage::LayerUpload: return "slideshow and picture upload";
    case Stage::AlphaVideo: return "alpha-video composition";
    case Stage::LayerCopies: return "layer copies";
    case Stage::Merge: return "merge (passes and layer drawing)";
    case Stage::Nv12Readback: return "NV12 and read-back";
    case Stage::PreviewCopy: return "preview copy (texture renderers)";
    case Stage::Send: return "send to the encoder";
    case Stage::Count: break;
  }
  return "?";
}

void enable(void (*gpuFinish)()) {
  Shared& state = shared();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.table = {};
  }
  finishGpu.store(gpuFinish);
  on.store(true);
}

void disable() { on.store(false); }

bool enabled() { return on.load(std::memory_order_relaxed); }

Table snapshot() {
  Shared& state = shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.table;
}

int64_t rasterThreadsNs() {
  Shared& state = shared();
  std::vector<pid_t> threads;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // llvmpipe starts its rasteriser threads with the first context; look until they exist.
    if (state.rasterThreads.empty()) state.rasterThreads = findRasterThreads();
    threads = state.rasterThreads;
  }
  return cpuNsOfThreads(threads);
}

void runBesideGpuStages(void (*work)(void*), void* context) {
  std::lock_guard<std::recursive_mutex> lock(gpuStageMutex());
  work(context);
}

StageScope::StageScope(Stage stage, bool gpu) : stage_(stage), gpu_(gpu) {
  // A scope made while the table is off stays inactive for its whole life, even if the table is
  // switched on before it ends.
  if (!on.load(std::memory_order_relaxed)) return;
  active_ = true;
  // The mutex is recursive, so a GPU scope nested in another on the same thread takes it again
  // without blocking.
  if (gpu_) gpuStageMutex().lock();
  parent_ = innermost;
  // Charges the enclosing stage its time so far without counting a scope; the destructor opens a
  // fresh segment for it.
  if (parent_ != nullptr) parent_->endSegment(false);
  innermost = this;
  beginSegment();
}

StageScope::~StageScope() {
  if (!active_) return;
  endSegment(true);
  innermost = parent_;
  if (parent_ != nullptr) parent_->beginSegment();
  if (gpu_) gpuStageMutex().unlock();
}

void StageScope::beginSegment() {
  if (gpu_) {
    if (void (*finish)() = finishGpu.load()) finish();
    rasterStart_ = rasterThreadsNs();
  }
  threadStart_ = threadCpuNs();
}

void StageScope::endSegment(bool last) {
  int64_t rasterNs = 0;
  if (gpu_) {
    if (void (*finish)() = finishGpu.load()) finish();
    rasterNs = rasterThreadsNs() - rasterStart_;
  }
  const int64_t threadNs = threadCpuNs() - threadStart_;
  Shared& state = shared();
  std::lock_guard<std::mutex> lock(state.mutex);
  StageFigures& figures = state.table[static_cast<size_t>(stage_)];
  figures.threadNs += threadNs;
  // A rasteriser thread gone since the segment began reads 0, which can make the difference
  // negative; such a segment then adds nothing.
  figures.rasterNs += rasterNs > 0 ? rasterNs : 0;
  // Paused segments pass false, so count is the number of scopes ended, not the number of
  // segments.
  if (last) ++figures.count;
}

}  // namespace stage_timing
