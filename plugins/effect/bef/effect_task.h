// The record that a submitter hands to the effect worker.
#pragma once

#include "plugins/effect/bef/pixel_format.h"

#include <cstdint>

enum EffectTaskType : int32_t {
  kEffectTaskNone = 0,             // the empty task; nothing is done with it
  kEffectTaskOutputSizeSetUp = 1,  // make the layer texture of the given size
  kEffectTaskBeauty = 2,           // upload, convert and beautify a camera frame
  kEffectTaskUpload = 3,           // upload and convert a frame without beauty
  kEffectTaskMergeRequest = 4,     // compose the output now
};

// Copied by value. The pixels are the submitter's and stay valid until its submission returns.
// Fields that a task's type does not use carry no meaning.
struct EffectTask {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* pixels = nullptr;
  BEF::PixelFormat pixelFormat{};
  int32_t layerKey = -1;  // -1 for a merge request
  int32_t taskType = kEffectTaskNone;
  bool isStatic = false;  // handed back unchanged with the layer's texture
};

// The empty task: no size, no pixels, layer -1, type none.
inline EffectTask emptyEffectTask() { return EffectTask{}; }
