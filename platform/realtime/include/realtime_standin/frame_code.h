// A frame's sequence number written into its pixels and read back from a published NV12 frame,
// and the latency measurement built on it: from the moment a coded frame enters the system to
// the moment the first published frame carrying its code leaves it.
//
// The code strip lies along the top edge of the frame, kCodeStripFraction of its height tall,
// split into kCodeBlocks blocks of equal width: the first is white, the last black, the ones
// between hold the number's bits, most significant first (white 1, black 0).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace realtime_standin {

inline constexpr int kCodeBlocks = 16;
inline constexpr int kCodeBits = kCodeBlocks - 2;
inline constexpr uint32_t kCodeModulus = 1u << kCodeBits;
inline constexpr double kCodeStripFraction = 0.03;

// Draws the code of sequence % kCodeModulus into an RGBA frame.
void writeFrameCode(uint8_t* rgba, int32_t width, int32_t height, int32_t stride, uint64_t sequence);

// Reads a code from the luma plane of a frame whose whole area shows a coded frame (scaled
// to fit); none when the marker blocks do not read white and black.
std::optional<uint32_t> readFrameCode(const uint8_t* luma, int32_t width, int32_t height,
                                      int32_t stride);

struct LatencySummary {
  size_t samples = 0;
  double meanMs = 0;
  double p95Ms = 0;
  double worstMs = 0;
};

// Entry times of coded frames and the latencies of the published frames that carry them.
// Safe from any thread.
class LatencyProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // A coded frame enters the system now.
  void frameEntered(uint64_t sequence);
  // A published NV12 frame leaves now; its code, when readable and seen for the first time,
  // adds one latency sample.
  void frameLeft(const uint8_t* luma, int32_t width, int32_t height, int32_t stride);

  LatencySummary summary() const;
  std::vector<double> samples() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, Clock::time_point> entered_;  // by code, oldest dropped past a bound
  std::optional<uint32_t> lastCode_;
  std::vector<double> latenciesMs_;
};

}  // namespace realtime_standin
