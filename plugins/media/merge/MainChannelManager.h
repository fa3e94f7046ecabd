// The merge clock: while no live video layer drives merging, a thread asks the effect worker for
// a merge at the configured frame rate. On start it makes layer 0 visible with an empty
// rectangle and has the effect worker set up the output size, which gives layer 0 a static
// texture that keeps the clock merging while no main layer exists.
#pragma once

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MediaWorker.h"

#include <cstdint>
#include <optional>

class MainChannelManager : public MediaWorker {
 public:
  // Made on first use, after the merge manager and the effect holder it uses, so that it is
  // destroyed (and its thread ended) before them at exit.
  static MainChannelManager& getInstance();

  // Ends a running clock (without a log line): no joinable thread is ever destroyed.
  ~MainChannelManager() override;
  MainChannelManager(const MainChannelManager&) = delete;
  MainChannelManager& operator=(const MainChannelManager&) = delete;

  // The clock period in milliseconds: 1000 / fps, at least 1 so that a very high rate never
  // turns into a busy loop. None for an fps of 0 or below: such a clock asks for no merges.
  static std::optional<int32_t> periodMs(int32_t fps);
  // How long the clock sleeps after a step that took elapsedMs: the period less the time spent,
  // truncated to whole milliseconds; 0 or less means no sleep.
  static int64_t waitMs(int32_t period, double elapsedMs);

  // Hands a finished NV12 frame of the asynchronous read-back to the merge manager.
  void storeNV12Frame(const uint8_t* buffer, uint32_t length);

 protected:
  explicit MainChannelManager(FrameMergeManager& merge);

  // The effect worker's output-size set-up and merge request; each returns when the worker has
  // run it (at once before the worker exists).
  virtual void setOutputSize(int32_t width, int32_t height);
  virtual void requestRender();

 private:
  void run() override;

  FrameMergeManager& merge_;
};
