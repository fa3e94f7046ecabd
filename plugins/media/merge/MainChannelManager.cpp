/*
 * Runs the merge clock on a MediaWorker thread. run first sets layer 0's layout, reads the output
 * configuration and sets the output size. Then, once per period, it requests a render whenever the
 * worker is enabled and the merge manager needs a merge. Effect calls take the effect holder's
 * recursive mutex, and NV12 read-back frames go straight to the merge manager.
 */
#include "plugins/media/merge/MainChannelManager.h"

#include "plugins/effect/effect_handle.h"

#include <chrono>

MainChannelManager& MainChannelManager::getInstance() {
  // The merge manager is made first, so it outlives the clock at exit (the effect holder is never
  // destroyed).
  static MainChannelManager instance(FrameMergeManager::getInstance());
  return instance;
}

MainChannelManager::MainChannelManager(FrameMergeManager& merge)
    : MediaWorker("MainChannelManager"), merge_(merge) {}

MainChannelManager::~MainChannelManager() { endWorker(); }

std::optional<int32_t> MainChannelManager::periodMs(int32_t fps) {
  if (fps <= 0) return std::nullopt;
  // Example: 30 fps gives 1000 / 30 = 33 ms, 2000 fps gives 1, and 0 gives none.
  return fps > 1000 ? 1 : 1000 / fps;
}

int64_t MainChannelManager::waitMs(int32_t period, double elapsedMs) {
  // Example: a period of 33 with a step of 2.7 ms gives 30.3, cast down to 30.
  return static_cast<int64_t>(static_cast<double>(period) - elapsedMs);
}

void MainChannelManager::setOutputSize(int32_t width, int32_t height) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  // The holder's mutex serialises these calls with every other user of the effect handle.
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
    sleepUntilStopped();
    return;
  }

  using Clock = std::chrono::steady_clock;
  while (running()) {
    // Timing the step lets the sleep start steps about one period apart rather than one period
    // after each step ends.
    const Clock::time_point t0 = Clock::now();
    if (enabled() && merge_.needsMerge()) requestRender();
    const std::chrono::duration<double, std::milli> spent = Clock::now() - t0;
    const int64_t wait = waitMs(*period, spent.count());
    // sleepFor returns at once on a stop, so a stop never waits out a full period.
    if (wait > 0) sleepFor(std::chrono::milliseconds(wait));
  }
}

void MainChannelManager::storeNV12Frame(const uint8_t* buffer, uint32_t length) {
  merge_.storeNV12Frame(buffer, length);
}
