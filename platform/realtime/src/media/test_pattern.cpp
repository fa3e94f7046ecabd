/*
 * Generates synthetic RGBA frames: a gradient background computed once, a drifting skin-toned
 * oval, a yellow square that circles a rectangle, and the frame code in the top rows. Each call to
 * next copies the background, draws the shapes at positions derived from the frame count, stamps
 * the code of produced_ and then increments it, so the first frame carries code 0. makeTestPattern
 * checks the size before constructing one.
 */
#include <realtime_standin/frame_code.h>
#include <realtime_standin/frame_source.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace realtime_standin {

namespace {

class TestPattern final : public FrameSource {
 public:
  TestPattern(int32_t width, int32_t height) : width_(width), height_(height) {
    background_.resize(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = &background_[(static_cast<size_t>(y) * width + x) * 4];
        // Integer arithmetic takes red from 40 at the left toward 160, green from 60 at the top
        // toward 160, and blue from 150 down toward 70.
        p[0] = static_cast<uint8_t>(40 + 120 * x / width);
        p[1] = static_cast<uint8_t>(60 + 100 * y / height);
        p[2] = static_cast<uint8_t>(150 - 80 * x / width);
        p[3] = 255;
      }
    }
  }

  VideoFrame next() override {
    VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, width_, height_);
    uint8_t* pixels = frame.planes[0].data();
    std::memcpy(pixels, background_.data(), background_.size());
    const double t = static_cast<double>(produced_);
    const int32_t side = std::min(width_, height_);
    // The oval: a face-sized patch of skin tone that drifts slowly.
    const double cx = width_ * (0.5 + 0.15 * std::sin(t / 45.0));
    const double cy = height_ * (0.45 + 0.05 * std::cos(t / 60.0));
    const double rx = side * 0.28;
    const double ry = side * 0.36;
    fillIf(pixels, cx - rx, cy - ry, cx + rx, cy + ry, {224, 172, 140}, [&](double x, double y) {
      const double dx = (x - cx) / rx;
      const double dy = (y - cy) / ry;
      return dx * dx + dy * dy <= 1.0;
    });
    // The square runs around a rectangle, one lap every four seconds at 30 fps.
    const double lap = std::fmod(t / 120.0, 1.0) * 4.0;
    const double s = side * 0.12;
    const double left = width_ * 0.1;
    const double right = width_ * 0.9 - s;
    const double top = height_ * 0.1;
    const double bottom = height_ * 0.9 - s;
    double x = left;
    double y = top;
    const double f = lap - std::floor(lap);
    switch (static_cast<int>(lap)) {
      case 0: x = left + f * (right - left); y = top; break;
      case 1: x = right; y = top + f * (bottom - top); break;
      case 2: x = right - f * (right - left); y = bottom; break;
      default: x = left; y = bottom - f * (bottom - top); break;
    }
    fillIf(pixels, x, y, x + s, y + s, {250, 220, 40}, [](double, double) { return true; });
    // Written last so no shape covers the code, with a stride of width * 4 because rows are
    // tightly packed.
    writeFrameCode(pixels, width_, height_, width_ * 4, produced_);
    ++produced_;
    return frame;
  }

  uint64_t produced() const override { return produced_; }

 private:
  template <typename Inside>
  void fillIf(uint8_t* pixels, double x0, double y0, double x1, double y1,
              std::array<uint8_t, 3> colour, Inside inside) {
    // Rounding outward covers partly touched pixels, and clamping clips shapes that drift past an
    // edge.
    const int32_t xa = std::clamp(static_cast<int32_t>(x0), 0, width_);
    const int32_t xb = std::clamp(static_cast<int32_t>(std::ceil(x1)), 0, width_);
    const int32_t ya = std::clamp(static_cast<int32_t>(y0), 0, height_);
    const int32_t yb = std::clamp(static_cast<int32_t>(std::ceil(y1)), 0, height_);
    for (int32_t y = ya; y < yb; ++y) {
      for (int32_t x = xa; x < xb; ++x) {
        // Each pixel is tested at its centre.
        if (!inside(x + 0.5, y + 0.5)) continue;
        uint8_t* p = pixels + (static_cast<size_t>(y) * width_ + x) * 4;
        std::copy(colour.begin(), colour.end(), p);
      }
    }
  }

  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> background_;
  uint64_t produced_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> makeTestPattern(int32_t width, int32_t height) {
  if (width < 16 || height < 16 || width > 8192 || height > 8192) {
    throw std::invalid_argument("a test pattern is 16 to 8192 pixels a side");
  }
  return std::make_unique<TestPattern>(width, height);
}

}  // namespace realtime_standin
