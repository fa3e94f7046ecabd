// Fakes for the handlers' tests: an effect engine that records what the camera beauty worker
// posts (and can hold a post until the test lets it go), an alpha-video player whose worker
// reads every byte of each frame without a GPU, and a recorder of the frames handed to textures.
#pragma once

#include "plugins/effect/bef/pixel_format.h"
#include "plugins/effect/effect_handle.h"
#include "plugins/media/sources/VideoEffectPlayer.h"

#include <realtime_standin/driver.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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

// A player whose worker reads the whole of each requested frame, keeping a copy of the last
// one, and composes nothing.
class ReadingPlayer : public VideoEffectPlayer {
 public:
  ~ReadingPlayer() override { stop(); }
  int requests() const { return requests_.load(); }
  // The pixels of the last requested frame, rows of width x 4 bytes.
  std::vector<uint8_t> lastFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 protected:
  void onThreadStart() override {}
  void onRequest(int64_t) override {
    const AnimationFrame& frame = pendingFrame();
    const size_t size = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_.assign(frame.pixels, frame.pixels + size);
    }
    ++requests_;
  }
  void onThreadExit() override {}

 private:
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<uint8_t> last_;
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

// An RGBA32 frame whose every pixel differs from its neighbours in each channel, so that a
// shifted, sheared or mirrored read shows.
inline realtime_standin::VideoFrame texturedFrame(int32_t width, int32_t height) {
  realtime_standin::VideoFrame frame =
      realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_RGBA32, width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &frame.planes[0][(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>(x * 3 + y * 11 + 40);
      p[2] = static_cast<uint8_t>((x ^ y) * 5);
      p[3] = static_cast<uint8_t>(128 + ((x + y) & 127));
    }
  }
  return frame;
}

// The same frame with `padding` bytes of 0xEE after every row, strides[0] saying so.
inline realtime_standin::VideoFrame paddedCopy(const realtime_standin::VideoFrame& frame, int32_t padding) {
  realtime_standin::VideoFrame padded = frame;
  const size_t row = static_cast<size_t>(frame.param.width) * 4;
  const size_t stride = row + static_cast<size_t>(padding);
  padded.param.strides[0] = static_cast<int32_t>(stride);
  padded.planes[0].assign(stride * static_cast<size_t>(frame.param.height), 0xEE);
  for (size_t y = 0; y < static_cast<size_t>(frame.param.height); ++y) {
    std::copy_n(frame.planes[0].begin() + static_cast<std::ptrdiff_t>(y * row), row,
                padded.planes[0].begin() + static_cast<std::ptrdiff_t>(y * stride));
  }
  return padded;
}

// How far an I420 block of width x height (Y, then U, then V, rows of width and width / 2) is
// from the BT.601 studio-swing conversion of the RGBA frame's top-left width x height pixels,
// worked out by the textbook formula: Y = 16 + 219 E'y, Cb = 128 + 224 (B' - E'y) / 1.772,
// Cr = 128 + 224 (R' - E'y) / 1.402 with E'y = 0.299 R' + 0.587 G' + 0.114 B', each chroma
// sample from the mean of its 2 x 2 pixels. The largest distance of any sample.
inline int distanceFromBt601(const std::vector<uint8_t>& i420, const realtime_standin::VideoFrame& frame,
                             int32_t width, int32_t height) {
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  if (i420.size() != w * h * 3 / 2) return 256;
  const auto at = [&](size_t x, size_t y, size_t c) {
    return frame.planes[0][y * static_cast<size_t>(frame.param.strides[0]) + x * 4 + c] / 255.0;
  };
  const auto luma = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
  int worst = 0;
  const auto compare = [&worst](uint8_t got, double want) {
    worst = std::max(worst, std::abs(static_cast<int>(got) - static_cast<int>(std::lround(want))));
  };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) compare(i420[y * w + x], 16.0 + 219.0 * luma(at(x, y, 0), at(x, y, 1), at(x, y, 2)));
  }
  for (size_t y = 0; y < h / 2; ++y) {
    for (size_t x = 0; x < w / 2; ++x) {
      double rgb[3] = {0, 0, 0};
      for (size_t c = 0; c < 3; ++c) {
        rgb[c] = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                  at(2 * x + 1, 2 * y + 1, c)) / 4.0;
      }
      const double ey = luma(rgb[0], rgb[1], rgb[2]);
      compare(i420[w * h + y * (w / 2) + x], 128.0 + 224.0 * (rgb[2] - ey) / 1.772);
      compare(i420[w * h * 5 / 4 + y * (w / 2) + x], 128.0 + 224.0 * (rgb[0] - ey) / 1.402);
    }
  }
  return worst;
}
