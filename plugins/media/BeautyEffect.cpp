/*
 * Runs the camera beauty pipeline. pushFrame, on the caller's thread, converts each RGBA camera
 * frame to I420 in one of two slots. run, on the worker thread, takes the slot at readIndex_ and
 * posts it to the effect engine. Both sides share slots_ and readIndex_ under slotMutex_, held
 * only for short flag and pointer updates, never across the conversion or the engine call. A
 * slot's done flag means the worker has nothing to take from it, and busy means the worker is
 * posting it; the worker moves to the other slot only once its current one is done.
 */
#include "plugins/media/BeautyEffect.h"

#include "common/stage_timing.h"
#include "plugins/effect/bef/effect_task.h"
#include "plugins/effect/bef/pixel_format.h"
#include "plugins/media/VideoFrameCheck.h"

#include <libyuv.h>

#include <new>
#include <utility>

// Passing the holder itself as sourceTurns makes run enter the engine through the holder's
// SourceLock rather than the bare mutex.
CameraRoute CameraRoute::processWide() {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  return CameraRoute{FrameMergeManager::getInstance(), holder.effectHandle(), holder.mutex(),
                     &FrameRateStats::systemNowMs, &holder};
}

BeautyEffect::BeautyEffect(CameraRoute route)
    : MediaWorker("BeautyEffect"), route_(std::move(route)), stats_(route_.clock) {}

BeautyEffect::~BeautyEffect() { endWorker(); }

void BeautyEffect::onStart() {
  // A running worker is left alone, so this can be called for every camera frame; while layer 1 is
  // hidden no worker is started.
  if (enabled() || route_.merge.isCameraHidden()) return;
  {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    // Slots are cleared only here, before the worker thread exists, so frames from an earlier run
    // are not posted by the new one.
    slots_ = {};
    readIndex_ = 0;
  }
  stats_ = FrameRateStats(route_.clock);
  MediaWorker::onStart();
}

void BeautyEffect::pushFrame(unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                             int32_t channel) {
  if (route_.merge.isCameraHidden()) return;
  if (!isPackedFrameReadable(planes, lengths, param)) return;
  // Odd sizes are trimmed to even: a 641 x 481 frame becomes 640 x 480, and a frame 1 pixel wide
  // becomes 0 wide and is dropped just below.
  const int32_t width = param.width & ~1;
  const int32_t height = param.height & ~1;
  if (width == 0 || height == 0) return;
  // The plane holds width x height x 4 bytes within a 32-bit length, so this fits too.
  const auto size = static_cast<uint32_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3 / 2);

  std::shared_ptr<uint8_t[]> buffer;
  size_t target = 0;
  bool wasDone = true;
  {
    std::lock_guard<std::recursive_mutex> lock(slotMutex_);
    const auto r = static_cast<size_t>(readIndex_);
    // The slot other than the worker's is filled, unless the worker is marked busy on that one;
    // then the worker's own index is used.
    target = slots_[1 - r].busy ? r : 1 - r;
    CaptureFrame& slot = slots_[target];
    // A buffer of the same size is reused instead of reallocated; otherwise the slot keeps its old
    // pointer until the new buffer is stored at the end.
    if (slot.length == size) buffer = slot.data;
    // The frame there is being replaced: until the new one is stored the worker takes nothing
    // from this slot, so it never reads a buffer while it is refilled.
    wasDone = slot.done;
    slot.done = true;
  }

  // Times the conversion and the final store; the scope ends when the function returns.
  const stage_timing::StageScope timing(stage_timing::Stage::CameraConversion, false);
  if (!buffer) {
    try {
      buffer = std::make_shared<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
      // Only this frame is lost: the slot's own frame was not touched and stays as it was.
      {
        std::lock_guard<std::recursive_mutex> lock(slotMutex_);
        slots_[target].done = wasDone;
      }
      reportFrameWithoutMemory("BeautyEffect", param);
      return;
    }
  }
  // For 640 x 480: Y is 307200 bytes at offset 0, U is 76800 bytes at 307200, V is 76800 bytes at
  // 384000 (ySize * 5 / 4), 460800 bytes in all.
  const size_t ySize = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* const y = buffer.get();
  // libyuv's ABGR is R, G, B, A in memory byte order, so plane 0 is read as RGBA rows at
  // strides[0] and written as tightly packed I420 planes.
  libyuv::ABGRToI420(planes[0], param.strides[0], y, width, y + ySize, width / 2, y + ySize * 5 / 4, width / 2,
                     width, height);

  // The slot is filled and reopened in one locked step; setting done to false last is what lets
  // run take it.
  std::lock_guard<std::recursive_mutex> lock(slotMutex_);
  CaptureFrame& slot = slots_[target];
  slot.data = std::move(buffer);
  slot.length = size;
  slot.channel = channel;
  slot.param = param;
  slot.param.format = ZGFlutterVideoFrameFormat_I420;
  slot.param.width = width;
  slot.param.height = height;
  slot.done = false;
}

void BeautyEffect::run() {
  while (running()) {
    if (!enabled()) {
      sleepFor(kIdleSleep);  // only while being stopped
      continue;
    }
    CaptureFrame frame;
    {
      std::lock_guard<std::recursive_mutex> lock(slotMutex_);
      // The worker switches slots only when its current one is finished, clearing that slot's busy
      // mark first.
      if (slots_[static_cast<size_t>(readIndex_)].done) {
        slots_[static_cast<size_t>(readIndex_)].busy = false;
        readIndex_ = 1 - readIndex_;
      }
      // A copy of the slot: its shared_ptr keeps the buffer alive while the engine reads it, even
      // if pushFrame later replaces the slot's pointer.
      frame = slots_[static_cast<size_t>(readIndex_)];
    }
    // Without an initialised engine a frame waits, and so does the worker, instead of spinning.
    if (!frame.data || frame.done || !route_.engine.isInitialized()) {
      sleepFor(kIdleSleep);
      continue;
    }

    stats_.frameStart();
    {
      std::lock_guard<std::recursive_mutex> lock(slotMutex_);
      // Marks the slot being posted; busy is cleared again, together with setting done, once the
      // engine returns.
      slots_[static_cast<size_t>(readIndex_)].busy = true;
    }
    // pushFrame labels every frame it stores as I420, so the RGBA branch applies only to a slot
    // filled some other way.
    const int32_t format = frame.param.format == ZGFlutterVideoFrameFormat_I420 ? BEF::I420 : BEF::RGBA;
    const auto post = [&] {
      route_.engine.postFrame(kCameraLayerKey, frame.param.width, frame.param.height, frame.data.get(), format,
                              kEffectTaskBeauty, false);
    };
    // Either way the engine is entered under its mutex: through the holder's turn-taking lock when
    // one was given, otherwise by locking engineMutex directly.
    if (route_.sourceTurns != nullptr) {
      EffectHandleHolder::SourceLock lock(*route_.sourceTurns);
      post();
    } else {
      std::lock_guard<std::recursive_mutex> lock(route_.engineMutex);
      post();
    }
    const int64_t renderMs = route_.engine.getProcessTimeMs();
    {
      std::lock_guard<std::recursive_mutex> lock(slotMutex_);
      CaptureFrame& slot = slots_[static_cast<size_t>(readIndex_)];
      slot.busy = false;
      // Marking done makes the next pass switch slots, or sleep if the other slot holds no new
      // frame.
      slot.done = true;
    }
    stats_.frameEndWithRender("Beauty", "Effect", renderMs);
  }
}
