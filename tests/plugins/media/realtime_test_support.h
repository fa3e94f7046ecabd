// Fakes for the handlers' tests: an effect engine that records what the camera beauty worker
// posts (and can hold a post until the test lets it go), an alpha-video player whose worker
// reads every byte of each frame without a GPU, and a recorder of the frames handed to textures.
#pragma once

#include "plugins/effect/bef/pixel_format.h"
#include "plugins/effect/effect_handle.h"
#include "plugins/media/sources/VideoEffectPlayer.h"

#include <realtime_standin/driver.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

struct EnginePost {
  int32_t layerKey = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
  int32_t taskType = 0;
  bool isStatic = false;
  std::vector<uint8_t> bytes;  // copied during the call
};

class FakeEngine : public EffectHandle {
 public:
  bool isInitialized() const override { return initialized.load(); }
  int64_t getProcessTimeMs() const override { return 2; }

  EffectTask postFrame(int32_t layerKey, int32_t width, int32_t height, const uint8_t* pixels, int32_t pixelFormat,
                       int32_t taskType, bool isStatic) override {
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t size = pixelFormat == BEF::I420 ? area * 3 / 2 : area * 4;
    std::unique_lock<std::mutex> lock(mutex_);
    posts_.push_back({layerKey, width, height, pixelFormat, taskType, isStatic, std::vector<uint8_t>(pixels, pixels + size)});
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    return emptyEffectTask();
  }

  // Posts from now on wait inside the engine until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  void waitForPosts(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return posts_.size() >= n; });
  }
  std::vector<EnginePost> posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }

  std::atomic<bool> initialized{true};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EnginePost> posts_;
  bool holding_ = false;
};

// A player whose worker reads the whole of each requested frame and composes nothing.
class ReadingPlayer : public VideoEffectPlayer {
 public:
  ~ReadingPlayer() override { stop(); }
  int requests() const { return requests_.load(); }

 protected:
  void onThreadStart() override {}
  void onRequest(int64_t) override {
    const AnimationFrame& frame = pendingFrame();
    const size_t size = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += frame.pixels[i];
    checksum_.store(sum);
    ++requests_;
  }
  void onThreadExit() override {}

 private:
  std::atomic<int> requests_{0};
  std::atomic<unsigned> checksum_{0};
};

struct RenderedFrame {
  int64_t textureId = 0;
  int32_t length = 0;
  ZGFlutterVideoFrameParam param;
  std::vector<uint8_t> bytes;
};

class RenderRecorder {
 public:
  void operator()(int64_t textureId, const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({textureId, length, param, std::vector<uint8_t>(bytes, bytes + length)});
  }
  std::vector<RenderedFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<RenderedFrame> frames_;
};

// An RGBA32 frame of one colour.
inline realtime_standin::VideoFrame solidFrame(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b,
                                               uint8_t a = 255) {
  realtime_standin::VideoFrame frame =
      realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_RGBA32, width, height);
  std::vector<uint8_t>& plane = frame.planes[0];
  for (size_t i = 0; i + 3 < plane.size(); i += 4) {
    plane[i] = r;
    plane[i + 1] = g;
    plane[i + 2] = b;
    plane[i + 3] = a;
  }
  return frame;
}
