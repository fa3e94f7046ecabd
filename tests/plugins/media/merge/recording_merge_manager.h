// A FrameMergeManager on a clock the test moves, recording the uploads it asks of the effect
// worker and using layer textures as they are (the test makes them at their layout size).
#pragma once

#include "plugins/effect/bef/pixel_format.h"
#include "plugins/media/merge/FrameMergeManager.h"

#include <cstdint>
#include <vector>

struct PostedFrame {
  int32_t key = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
  bool isStatic = false;
  const uint8_t* pixels = nullptr;
  std::vector<uint8_t> bytes;  // copied during the call
};

class RecordingMergeManager : public FrameMergeManager {
 public:
  explicit RecordingMergeManager(int64_t& now) : FrameMergeManager([&now] { return now; }) {}

  std::vector<PostedFrame> posted;

 protected:
  void postFrameToEffect(int32_t key, int32_t width, int32_t height, const uint8_t* pixels, int32_t pixelFormat,
                         bool isStatic) override {
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t size = pixelFormat == BEF::I420 ? area * 3 / 2 : area * 4;
    posted.push_back({key, width, height, pixelFormat, isStatic, pixels, std::vector<uint8_t>(pixels, pixels + size)});
  }
  uint32_t copyLayerTexture(uint32_t texture, int32_t, int32_t) override { return texture; }
};
