#include "plugins/media/merge/MainChannelManager.h"

#include "plugins/effect/effect_handle.h"
#include "plugins/media/tv_event_handler.h"

#include <chrono>

namespace {
constexpr const char* kLogTag = "MainChannelManager";
}

MainChannelManager& MainChannelManager::getInstance() {
  // The merge manager is made first, so it outlives the clock at exit (the effect holder is never
  // destroyed).
  static MainChannelManager instance(FrameMergeManager::getInstance());
  return instance;
}

MainChannelManager::MainChannelManager(FrameMergeManager& merge) : merge_(merge) {}

MainChannelManager::~MainChannelManager() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  enabled_ = false;
  endThread();
}

void MainChannelManager::onStart() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (running_) return;
  TvEventHandler::getInstance()->logI(kLogTag, " >> onStart");
  enabled_ = true;
  running_ = true;
  clockThread_ = std::thread(&MainChannelManager::run, this);
}

void MainChannelManager::onStop() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  // No new merge request starts once enabled is clear; one in progress is waited for.
  enabled_ = false;
  endThread();
  TvEventHandler::getInstance()->logI(kLogTag, " >> onStop");
}

void MainChannelManager::endThread() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (clockThread_.joinable()) clockThread_.join();
}

std::optional<int32_t> MainChannelManager::periodMs(int32_t fps) {
  if (fps <= 0) return std::nullopt;
  return fps > 1000 ? 1 : 1000 / fps;
}

int64_t MainChannelManager::waitMs(int32_t period, double elapsedMs) {
  return static_cast<int64_t>(static_cast<double>(period) - elapsedMs);
}

void MainChannelManager::setOutputSize(int32_t width, int32_t height) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  std::lock_guard<std::recursive_mutex> lock(holder.mutex());
  holder.effectHandle().setOutputSize(width, height);
}

void MainChannelManager::requestRender() {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  std::lock_guard<std::recursive_mutex> lock(holder.mutex());
  holder.effectHandle().requestRender();
}

void MainChannelManager::run() {
  merge_.setChannelLayout(kClockLayerKey, 0, 0, 0, 0, false, false, 0, 0, false);
  const OutputConfig config = merge_.getOutputConfig();
  const std::optional<int32_t> period = periodMs(config.fps);
  setOutputSize(config.width, config.height);

  if (!period) {
    // Without a period the clock only waits to be stopped.
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait(lock, [this] { return !running_; });
    return;
  }

  using Clock = std::chrono::steady_clock;
  while (running_) {
    const Clock::time_point t0 = Clock::now();
    if (enabled_ && merge_.needsMerge()) requestRender();
    const std::chrono::duration<double, std::milli> spent = Clock::now() - t0;
    const int64_t wait = waitMs(*period, spent.count());
    if (wait <= 0) continue;
    std::unique_lock<std::mutex> lock(waitMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return !running_; });
  }
}
