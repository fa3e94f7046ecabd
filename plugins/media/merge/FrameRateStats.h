// Frames per second and average frame times of one stage of the media pipeline, counted in
// windows of at least one second and reported now and then as a log event to Dart.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class FrameRateStats {
 public:
  // Milliseconds of the system clock since 1970.
  using Clock = std::function<int64_t()>;
  static int64_t systemNowMs();

  explicit FrameRateStats(Clock clock = &FrameRateStats::systemNowMs);

  // Marks the start of a frame; opens a window when none is open.
  void frameStart();
  // Counts the frame; closing a window may log a line under tag.
  void frameEnd(const std::string& tag, const std::string& line);
  // The same, also averaging the given render time.
  void frameEndWithRender(const std::string& tag, const std::string& line, int64_t renderMs);

 private:
  void countFrame(const std::string& tag, const std::string& line, int64_t renderMs, bool withRender);

  Clock clock_;
  int32_t frames_ = 0;
  int64_t frameStartMs_ = 0;
  int64_t windowStartMs_ = 0;  // 0: no window open
  int64_t frameTimeSumMs_ = 0;
  int64_t renderTimeSumMs_ = 0;
  // Starts half-way so that the first line comes after ten windows, then every twenty.
  int32_t windowCount_ = 10;
  int32_t logEvery_ = 20;
};
