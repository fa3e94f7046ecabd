// The statistics windows, their schedule and their exact log lines, on a clock the test moves.
#include "plugins/media/merge/FrameRateStats.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class FrameRateStatsTest : public ::testing::Test {
 protected:
  // One window of 30 frames of 4 ms each that opens at `open` and closes at open + closeAfter.
  void runWindow(int64_t open, int64_t closeAfter, bool withRender = false) {
    for (int k = 0; k < 30; ++k) {
      const int64_t start = k < 29 ? open + 33 * k : open + closeAfter - 4;
      now = start;
      stats.frameStart();
      now = start + 4;
      if (withRender) {
        stats.frameEndWithRender("Beauty", "Effect", k % 2 == 0 ? 1 : 2);
      } else {
        stats.frameEnd("Merge", "Merge1");
      }
    }
  }
  // Runs count windows, each opening two seconds after the one before.
  void runWindows(int count, int64_t closeAfter = 1000, bool withRender = false) {
    for (int i = 0; i < count; ++i) {
      runWindow(nextOpen, closeAfter, withRender);
      nextOpen += 2000;
    }
  }

  int64_t now = 0;
  int64_t nextOpen = 1'700'000'000'000;
  FrameRateStats stats{[this] { return now; }};
  LogCapture logs;
};

const std::string kSteadyLine = "Merge1  |FPS:30                   avg_time:4                   ";

TEST_F(FrameRateStatsTest, FirstLineComesWithTheTenthWindowThenEveryTwentieth) {
  runWindows(9);
  EXPECT_TRUE(logs.events().empty());
  runWindows(1);
  ASSERT_EQ(logs.events(), (std::vector<LogEvent>{{"logI", "Merge", kSteadyLine}}));
  runWindows(19);
  EXPECT_EQ(logs.events().size(), 1u);
  runWindows(1);
  EXPECT_EQ(logs.events().size(), 2u);
  EXPECT_EQ(logs.events().back().text, kSteadyLine);
}

TEST_F(FrameRateStatsTest, FrameEndsWithinASecondOnlyCount) {
  runWindows(9);
  // 30 frames ending 999 ms after the window opened leave it open; one more frame closes it and
  // all 31 frames count, as does the gap before the last frame start.
  runWindow(nextOpen, 999);
  EXPECT_TRUE(logs.events().empty());
  now = nextOpen + 1200;
  stats.frameStart();
  now += 5;
  stats.frameEnd("Merge", "Merge2");
  ASSERT_EQ(logs.events().size(), 1u);
  // 31 frames in 1205 ms; 125 ms of frame time over 31 frames.
  EXPECT_EQ(logs.events()[0].text, "Merge2  |FPS:25.726141078838175   avg_time:4.032258064516129   ");
}

TEST_F(FrameRateStatsTest, FractionalValuesUseTheirShortestForm) {
  runWindows(10, 1001);
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0].text, "Merge1  |FPS:29.97002997002997    avg_time:4                   ");
}

TEST_F(FrameRateStatsTest, RenderTimesAverageOverTheLoggedWindowOnly) {
  // Render times of 1 and 2 ms alternate: 45 ms over 30 frames in every window.
  runWindows(10, 1000, true);
  ASSERT_EQ(logs.events().size(), 1u);
  EXPECT_EQ(logs.events()[0],
            (LogEvent{"logI", "Beauty", "Effect  |FPS:30                   avg_time:4                    avg_render:1.5"}));
}

}  // namespace
