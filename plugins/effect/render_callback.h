// What the effect worker reports to the composer: finished layer textures, merge requests and
// the end of its context. All calls come on the effect worker, with its EGL context current and the engine mutex held;
// an implementation may use GL and EffectHandle::copyTexture, but must not submit a task or call
// an operation that takes the engine mutex.
#pragma once

#include <cstdint>

class IRenderCallback {
 public:
  // The layer's texture holds its frame (a GL name of the effect worker's context).
  virtual void onTextureReady(int32_t layerKey, uint32_t texture, bool isStatic) {
    (void)layerKey;
    (void)texture;
    (void)isStatic;
  }
  // Compose the output now; fromClock is true for merge requests of the merge clock.
  virtual void onRender(bool fromClock) { (void)fromClock; }
  // The worker is about to end its context (it is stopped): every GL object and texture name of
  // that context must be let go now, while the context is still current. A later start makes a
  // new context; nothing of the old one may be used in it.
  virtual void onContextEnding() {}

 protected:
  // Never deleted through this interface.
  ~IRenderCallback() = default;
};
