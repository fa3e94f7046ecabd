/*
 * Stamps a frame's sequence number into its top rows as a strip of black and white blocks, reads
 * that strip back from a luma plane, and turns the round trip into latency figures.
 * LatencyProbe::frameEntered records the entry time under the sequence's code, frameLeft decodes
 * the code from an outgoing frame and pairs it with that time, and summary reduces the collected
 * milliseconds. Codes wrap at kCodeModulus, so stored entries are bounded and each one is removed
 * once matched.
 */
#include <realtime_standin/frame_code.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace realtime_standin {

namespace {

int32_t stripRows(int32_t height) {
  // Truncation alone would give zero rows for small heights, so the strip is at least one row
  // tall.
  return std::max<int32_t>(1, static_cast<int32_t>(height * kCodeStripFraction));
}

// Block b's level: the white and black markers, then the bits.
bool blockIsWhite(int b, uint32_t code) {
  if (b == 0) return true;
  if (b == kCodeBlocks - 1) return false;
  // Block 1 carries bit kCodeBits - 1, so the bits run from most significant at the left.
  return (code >> (kCodeBits - b)) & 1u;
}

// Bound on the entry times kept: codes of frames never published must not pile up.
constexpr size_t kKeptEntries = 1024;

}  // namespace

void writeFrameCode(uint8_t* rgba, int32_t width, int32_t height, int32_t stride,
                    uint64_t sequence) {
  const uint32_t code = static_cast<uint32_t>(sequence % kCodeModulus);
  // Because stripRows never returns less than 1, the min is what keeps a zero height from writing
  // a row.
  const int32_t rows = std::min(height, stripRows(height));
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = rgba + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) {
      // Each column maps to its block by proportion of the width, and the min keeps b inside the
      // last block.
      const int b = std::min(kCodeBlocks - 1, x * kCodeBlocks / width);
      const uint8_t level = blockIsWhite(b, code) ? 255 : 0;
      std::fill_n(row + 4 * x, 3, level);
      row[4 * x + 3] = 255;
    }
  }
}

std::optional<uint32_t> readFrameCode(const uint8_t* luma, int32_t width, int32_t height,
                                      int32_t stride) {
  // Each block needs at least one column to be sampled.
  if (luma == nullptr || width < kCodeBlocks || height < 1 || stride < width) return std::nullopt;
  // Uses the same stripRows as the writer, so the sampled row lies inside the strip when both see
  // the same height.
  const int32_t y = stripRows(height) / 2;
  uint32_t code = 0;
  for (int b = 0; b < kCodeBlocks; ++b) {
    // The block's centre, away from the edges that scaling and sharpening touch.
    const int32_t x = static_cast<int32_t>((b + 0.5) * width / kCodeBlocks);
    const bool white = luma[static_cast<size_t>(y) * stride + x] >= 128;
    // A frame without the white and black markers carries no code.
    if (b == 0 && !white) return std::nullopt;
    if (b == kCodeBlocks - 1) {
      if (white) return std::nullopt;
    } else if (b > 0) {
      code = (code << 1) | (white ? 1u : 0u);
    }
  }
  return code;
}

void LatencyProbe::frameEntered(uint64_t sequence) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // A code seen again after wrapping overwrites its older entry.
  entered_[static_cast<uint32_t>(sequence % kCodeModulus)] = now;
  while (entered_.size() > kKeptEntries) {
    // Drop the oldest entry by time (codes wrap, so not by key).
    auto oldest = std::min_element(entered_.begin(), entered_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    entered_.erase(oldest);
  }
}

void LatencyProbe::frameLeft(const uint8_t* luma, int32_t width, int32_t height, int32_t stride) {
  const auto now = Clock::now();
  const std::optional<uint32_t> code = readFrameCode(luma, width, height, stride);
  if (!code) return;
  std::lock_guard lock(mutex_);
  // A source frame delivered twice counts only once, because lastCode_ changes only on a match.
  if (lastCode_ == code) return;  // the same source frame merged again
  const auto entry = entered_.find(*code);
  if (entry == entered_.end()) return;
  lastCode_ = code;
  latenciesMs_.push_back(std::chrono::duration<double, std::milli>(now - entry->second).count());
  // Erased so that a later frame whose sequence wraps to this code cannot pair with the old time.
  entered_.erase(entry);
}

std::vector<double> LatencyProbe::samples() const {
  std::lock_guard lock(mutex_);
  return latenciesMs_;
}

LatencySummary LatencyProbe::summary() const {
  std::vector<double> sorted = samples();
  LatencySummary s;
  s.samples = sorted.size();
  if (sorted.empty()) return s;
  std::sort(sorted.begin(), sorted.end());
  s.meanMs = std::accumulate(sorted.begin(), sorted.end(), 0.0) / sorted.size();
  // Nearest rank.
  const size_t rank = static_cast<size_t>(std::ceil(0.95 * sorted.size()));
  s.p95Ms = sorted[std::max<size_t>(rank, 1) - 1];
  s.worstMs = sorted.back();
  return s;
}

}  // namespace realtime_standin
