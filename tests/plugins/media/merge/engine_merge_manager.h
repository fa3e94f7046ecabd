// A merge manager on a real effect worker of the test's own, for tests that follow frames from
// the input through the GPU merge.
#pragma once

#include "plugins/effect/bef/effect_task.h"
#include "plugins/effect/effect_handle.h"
#include "plugins/media/merge/FrameMergeManager.h"

#include <cstdint>
#include <cstdlib>

// One started engine per test process, so its start-up is paid once; the managers are pointed
// at it instead of the process-wide holder's engine. Its worker ends at exit, so that no thread
// of ours is left when the leak checker stops the process's threads.
inline EffectHandle& sharedEngine() {
  static EffectHandle* const engine = [] {
    auto* made = new EffectHandle();
    made->start(EFFECT_SAMPLE_MODELS);
    std::atexit([] { sharedEngine().stop(); });
    return made;
  }();
  return *engine;
}

// Uploads and texture copies go to the given engine, which reports to this manager for as long
// as it lives.
class EngineMergeManager : public FrameMergeManager {
 public:
  explicit EngineMergeManager(EffectHandle& engine) : engine_(engine) { engine_.setRenderCallback(this); }
  // The preview worker calls virtual functions of this object: it ends while the object is whole.
  ~EngineMergeManager() override {
    stopPreview();
    engine_.setRenderCallback(nullptr);
  }

 protected:
  void postFrameToEffect(int32_t key, int32_t width, int32_t height, const uint8_t* pixels, int32_t pixelFormat,
                         bool isStatic) override {
    engine_.postFrame(key, width, height, pixels, pixelFormat, kEffectTaskUpload, isStatic);
  }
  uint32_t copyLayerTexture(uint32_t texture, int32_t w, int32_t h) override {
    return engine_.copyTexture(texture, w, h);
  }

  EffectHandle& engine_;
};
