// The camera beauty worker. Camera frames arrive on the real-time plugin's render thread, are
// converted to I420 into one of two slots and left there; a worker of its own takes the newest
// frame and hands it to the effect worker for beauty processing, waiting for it. The render
// thread never waits for the GPU, and frames that arrive while the worker is busy replace each
// other: only the newest is processed.
#pragma once

#include "plugins/effect/effect_handle.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/FrameRateStats.h"
#include "plugins/media/merge/MediaWorker.h"

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

// One frame slot: an I420 frame in one block (Y, then U, then V).
struct CaptureFrame {
  std::shared_ptr<uint8_t[]> data;
  uint32_t length = 0;
  int32_t channel = -1;
  ZGFlutterVideoFrameParam param = {ZGFlutterVideoFrameFormat_Unknown, {0, 0, 0, 0}, -1, -1, 0};
  bool busy = false;  // the worker is processing this slot
  bool done = true;   // nothing for the worker to take: processed, empty, or being refilled
};

// Where camera frames go: the compositor, which says whether layer 1 shows, and the effect
// engine with the mutex held around every call into it from another thread.
struct CameraRoute {
  FrameMergeManager& merge;
  EffectHandle& engine;
  std::recursive_mutex& engineMutex;
  FrameRateStats::Clock clock = &FrameRateStats::systemNowMs;  // of the statistics
  // When set, engineMutex is this holder's mutex, and the worker takes it as a frame source
  // does: a waiting camera frame goes before the next merge of a merge clock that is behind.
  EffectHandleHolder* sourceTurns = nullptr;

  // The process-wide compositor and engine.
  static CameraRoute processWide();
};

class BeautyEffect : public MediaWorker {
 public:
  explicit BeautyEffect(CameraRoute route = CameraRoute::processWide());
  // Ends a running worker (without a log line): it never outlives the slots it reads.
  ~BeautyEffect() override;

  // Starts the worker once, and only while layer 1 is visible; a started worker runs until
  // onStop (inherited: stops and joins it).
  void onStart();
  // Converts a camera frame (its first plane taken as R, G, B, A bytes at strides[0]) into the
  // slot the worker is not working on, and returns. Dropped while layer 1 is hidden, or when the
  // plane does not hold the frame. I420 needs an even size: an odd last column or row is left
  // out, and a frame one pixel wide or high is dropped.
  void pushFrame(unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param, int32_t channel);

 private:
  static constexpr std::chrono::milliseconds kIdleSleep{3};

  void run() override;

  CameraRoute route_;
  std::recursive_mutex slotMutex_;  // guards readIndex_ and slots_; never held with another lock
  int32_t readIndex_ = 0;           // the slot the worker works on
  std::array<CaptureFrame, 2> slots_;
  FrameRateStats stats_;  // the worker's; reset by onStart while no worker runs
};
