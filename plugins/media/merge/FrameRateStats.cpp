/*
 * Measures the frame rate and average frame time of one stage in windows of at least one second,
 * and logs a line through the event handler every so many windows. frameStart stamps each frame
 * and opens a window when none is open. Both end calls go through countFrame, which adds the
 * frame's duration and render time. Once a second has passed since the window opened, countFrame
 * computes the averages and resets the window. An end without a matching frameStart measures from
 * the last stamp taken.
 */
#include "plugins/media/merge/FrameRateStats.h"

#include "plugins/media/tv_event_handler.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

int64_t FrameRateStats::systemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FrameRateStats::FrameRateStats(Clock clock) : clock_(std::move(clock)) {}

void FrameRateStats::frameStart() {
  const int64_t now = clock_();
  frameStartMs_ = now;
  if (windowStartMs_ == 0) windowStartMs_ = now;
}

void FrameRateStats::frameEnd(const std::string& tag, const std::string& line) {
  countFrame(tag, line, 0, false);
}

void FrameRateStats::frameEndWithRender(const std::string& tag, const std::string& line, int64_t renderMs) {
  countFrame(tag, line, renderMs, true);
}

void FrameRateStats::countFrame(const std::string& tag, const std::string& line, int64_t renderMs,
                                bool withRender) {
  const int64_t now = clock_();
  ++frames_;
  frameTimeSumMs_ += now - frameStartMs_;
  renderTimeSumMs_ += renderMs;
  const int64_t elapsed = now - windowStartMs_;
  // A frame that closes the window still counts in it. Example: 30 frames, the last ending 1200 ms
  // after the window opened, give 30 * 1000 / 1200 = 25 fps.
  if (elapsed < 1000) return;

  const double fps = frames_ * 1000.0 / static_cast<double>(elapsed);
  const double avgTime = static_cast<double>(frameTimeSumMs_) / frames_;
  const double avgRender = static_cast<double>(renderTimeSumMs_) / frames_;
  // The time between this end and the next frameStart belongs to no window, because that start
  // opens a fresh one.
  windowStartMs_ = 0;
  frames_ = 0;
  frameTimeSumMs_ = 0;
  renderTimeSumMs_ = 0;
  ++windowCount_;
  // With windowCount_ starting at 10 and logEvery_ at 20, the first line comes at the tenth window
  // and later ones every twentieth.
  if (windowCount_ < logEvery_) return;

  windowCount_ = 0;
  const std::string text =
      withRender ? fmt::format("{0:<8}|FPS:{1:<20} avg_time:{2:<20} avg_render:{3}", line, fps, avgTime, avgRender)
                 : fmt::format("{0:<8}|FPS:{1:<20} avg_time:{2:<20}", line, fps, avgTime);
  TvEventHandler::getInstance()->logI(tag, text);
}
