// The alpha-video player on real pixels from Mesa: side-by-side frames composed on its own GL
// worker, handed by the media-player handler to a texture of a headless engine, across restarts
// and stops, with frames arriving from the real-time stand-in's threads.
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/sources/VideoEffectPlayer.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "tests/plugins/media/merge/log_capture.h"
#include "tests/plugins/media/merge/recording_merge_manager.h"
#include "tests/plugins/media/realtime_test_support.h"
#include "tests/plugins/media/texture/texture_test_support.h"

#include <realtime_standin/driver.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using realtime_standin::VideoFrame;

// A side-by-side frame: the left half's red is the alpha of the picture in the right half. Each
// output pixel (x, y) gets its own mask and colour, so a wrong row or column shows.
VideoFrame sideBySide(int32_t width, int32_t height) {
  VideoFrame frame = realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_RGBA32, width, height);
  const int32_t half = width / 2;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &frame.planes[0][(static_cast<size_t>(y) * width + x) * 4];
      if (x < half) {
        const auto mask = static_cast<uint8_t>((x * 7 + y * 3) % 256);
        p[0] = p[1] = p[2] = mask;
      } else {
        p[0] = static_cast<uint8_t>((x - half) % 256);
        p[1] = static_cast<uint8_t>(y % 256);
        p[2] = 77;
      }
      p[3] = 255;
    }
  }
  return frame;
}

// The largest difference between the composed frame and the hand-worked one.
int worstError(const uint8_t* rgba, int32_t width, int32_t height) {
  int worst = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const std::array<int, 4> expected{x % 256, y % 256, 77, (x * 7 + y * 3) % 256};
      for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - expected[c]));
    }
  }
  return worst;
}

// A frame whose left half is one grey and whose right half is opaque blue.
VideoFrame maskedBlue(int32_t width, int32_t height, uint8_t mask) {
  VideoFrame frame = solidFrame(width, height, 0, 0, 255);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width / 2; ++x) {
      uint8_t* p = &frame.planes[0][(static_cast<size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = mask;
    }
  }
  return frame;
}

class AlphaVideo : public TextureTest {
 protected:
  AlphaVideo() {
    ZegoMediaPlayerVideoManager::getInstance()->setVideoHandler(std::make_shared<CustomMediaPlayer>(PlayerRoute{
        merge, player, [this](int64_t id, const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param) {
          rendered(id, bytes, length, param);
          controller->renderFrame(id, bytes, length, param);
        }}));
  }
  ~AlphaVideo() override {
    realtime_standin::reset();
    player.setTextureId(0);
    player.stop();
    controller->reset();
  }

  void choose(int32_t index, int64_t texture) {
    player.setPlayerIndex(index);
    player.setTextureId(texture);
    player.restart();
  }

  VideoEffectPlayer& player = VideoEffectPlayer::getInstance();
  std::shared_ptr<TovaniTextureRendererController> controller = TovaniTextureRendererController::getInstance();
  int64_t now = 0;
  RecordingMergeManager merge{now};
  RenderRecorder rendered;
  LogCapture logs;
  realtime_standin::Driver realtime;
};

TEST_F(AlphaVideo, TheMaskOfTheLeftHalfBecomesTheAlphaOfTheRightHalf) {
  choose(1, 5);
  for (const auto& [mask, alpha] : {std::pair<uint8_t, int>{255, 255}, {0, 0}}) {
    SCOPED_TRACE(alpha);
    VideoFrame frame = maskedBlue(640, 360, mask);
    std::lock_guard<std::recursive_mutex> lock(player.mutex());
    player.composeFrame(640, 360, frame.planes[0].data());
    ASSERT_NE(player.outputBuffer(), nullptr);
    ASSERT_EQ(player.outputWidth(), 320);
    ASSERT_EQ(player.outputHeight(), 360);
    ASSERT_EQ(player.outputSize(), 320u * 360 * 4);
    const uint8_t* out = player.outputBuffer();
    int worst = 0;
    for (size_t i = 0; i < player.outputSize(); i += 4) {
      const std::array<int, 4> expected{0, 0, 255, alpha};
      for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(out[i + c] - expected[c]));
    }
    EXPECT_EQ(worst, 0);
  }

  // Every output pixel from its own mask and colour: output row r from input row r, column c
  // from columns c and c + W / 2.
  VideoFrame frame = sideBySide(1280, 720);
  std::lock_guard<std::recursive_mutex> lock(player.mutex());
  player.composeFrame(1280, 720, frame.planes[0].data());
  ASSERT_NE(player.outputBuffer(), nullptr);
  EXPECT_LE(worstError(player.outputBuffer(), 640, 720), 1);
}

// Frames of even width, at the sizes users have: every output byte is exactly its mask's red or
// its colour's channel (the samples fall on texel centres).
TEST_F(AlphaVideo, EvenWidthsComposeEveryByteExactly) {
  const std::array<std::array<int32_t, 2>, 3> sizes{{{1280, 720}, {1440, 2560}, {642, 362}}};
  choose(1, 5);
  std::lock_guard<std::recursive_mutex> lock(player.mutex());
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    VideoFrame frame = sideBySide(width, height);
    player.composeFrame(width, height, frame.planes[0].data());
    ASSERT_NE(player.outputBuffer(), nullptr);
    ASSERT_EQ(player.outputWidth(), width / 2);
    EXPECT_EQ(worstError(player.outputBuffer(), width / 2, height), 0);
  }
}

// An odd width puts the samples between texel centres: each output byte is the linear blend of
// the two texels around its sample, worked out here from the sample positions.
TEST_F(AlphaVideo, AnOddWidthBlendsTheTexelsAroundEachSample) {
  constexpr int32_t kWidth = 641;
  constexpr int32_t kHeight = 9;
  choose(1, 5);
  VideoFrame even = sideBySide(1280, 720);
  VideoFrame frame = sideBySide(kWidth, kHeight);
  std::lock_guard<std::recursive_mutex> lock(player.mutex());
  // An even frame first: what its draw changes does not outlast it.
  player.composeFrame(1280, 720, even.planes[0].data());
  player.composeFrame(kWidth, kHeight, frame.planes[0].data());
  ASSERT_NE(player.outputBuffer(), nullptr);
  const int32_t out = kWidth / 2;
  ASSERT_EQ(player.outputWidth(), out);
  const auto texel = [&](int32_t x, int32_t y, int32_t c) {
    x = std::clamp(x, 0, kWidth - 1);
    return static_cast<double>(frame.planes[0][(static_cast<size_t>(y) * kWidth + x) * 4 + c]);
  };
  // The sample at s across the frame, in channel c of row y.
  const auto sample = [&](double s, int32_t y, int32_t c) {
    const double u = s * kWidth - 0.5;
    const auto left = static_cast<int32_t>(std::floor(u));
    const double f = u - left;
    return (1 - f) * texel(left, y, c) + f * texel(left + 1, y, c);
  };
  double worst = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < out; ++x) {
      const double s = (x + 0.5) / out * 0.5;
      const std::array<double, 4> expected{sample(s + 0.5, y, 0), sample(s + 0.5, y, 1), sample(s + 0.5, y, 2),
                                           sample(s, y, 0)};
      const uint8_t* p = &player.outputBuffer()[(static_cast<size_t>(y) * out + x) * 4];
      for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - expected[c]));
    }
  }
  EXPECT_LE(worst, 1.5);
}

TEST_F(AlphaVideo, ThePlayersFramesReachItsTextureAtHalfTheWidth) {
  const int64_t texture = controller->createTextureRenderer(&textures, 640, 720);
  ASSERT_GT(texture, 0);
  choose(1, texture);

  VideoFrame frame = sideBySide(1280, 720);
  ASSERT_EQ(frame.param.strides[0], 5120);
  ASSERT_EQ(frame.planes[0].size(), 3686400u);
  ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
  ASSERT_EQ(rendered.frames().size(), 1u);
  const RenderedFrame handed = rendered.frames()[0];
  EXPECT_EQ(handed.textureId, texture);
  EXPECT_EQ(handed.length, 1843200);
  EXPECT_EQ(handed.param.width, 640);
  EXPECT_EQ(handed.param.height, 720);
  EXPECT_EQ(handed.param.strides[0], 2560);
  EXPECT_EQ(handed.param.format, ZGFlutterVideoFrameFormat_RGBA32);

  ASSERT_TRUE(driver.waitForFrame(texture, 0));
  const auto shown = driver.latestFrame(texture);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->width, 640u);
  ASSERT_EQ(shown->height, 720u);
  EXPECT_LE(worstError(shown->rgba.data(), 640, 720), 1);

  // A frame of player 0 goes to the merge's layer 2 instead.
  merge.setChannelLayout(kPlayerLayerKey, 0, 0, 64, 64, false, false, 0, 0, false);
  ASSERT_TRUE(realtime.deliverPlayerFrame(0, frame));
  ASSERT_EQ(merge.posted.size(), 1u);
  EXPECT_EQ(merge.posted[0].key, kPlayerLayerKey);
  EXPECT_EQ(rendered.frames().size(), 1u);
}

TEST_F(AlphaVideo, AnOddWidthNeverHandsOnMoreThanTheComposedHalf) {
  choose(1, 5);
  VideoFrame frame = sideBySide(641, 360);
  ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
  ASSERT_EQ(rendered.frames().size(), 1u);
  const RenderedFrame handed = rendered.frames()[0];
  EXPECT_EQ(handed.param.width, 320);
  EXPECT_EQ(handed.param.height, 360);
  EXPECT_LE(handed.length, 320 * 360 * 4);
  // The rows it describes lie within the bytes it hands on.
  EXPECT_LE(int64_t{handed.param.strides[0]} * 359 + 320 * 4, handed.length);
}

TEST_F(AlphaVideo, RestartsKeepFramesFlowingAndAStopLeavesOnlyTheLogLine) {
  VideoFrame frame = sideBySide(640, 360);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    choose(1, 5);  // the first start made the context; the later ones go on with it
    ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
    ASSERT_EQ(rendered.frames().size(), size_t(round) + 1);
    EXPECT_LE(worstError(rendered.frames().back().bytes.data(), 320, 360), 1);
  }
  EXPECT_TRUE(logs.eventsOf("Mp4").empty());

  // "stopVideoAnimationPlayer": texture id 0, the worker ends; the chosen index stays.
  player.setTextureId(0);
  player.stop();
  ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
  EXPECT_EQ(rendered.frames().size(), 3u);
  EXPECT_EQ(logs.eventsOf("Mp4"), (std::vector<LogEvent>{{"logI", "Mp4", "mp4 textureId is empty"}}));
}

// The UI thread restarts and stops the worker while the media-player thread keeps delivering:
// every request is run or released, and frames flow again after the last restart.
TEST_F(AlphaVideo, RestartsAndStopsWhileFramesKeepArriving) {
  choose(1, 5);
  std::atomic<bool> going{true};
  std::thread media([&] {
    VideoFrame frame = sideBySide(320, 180);
    while (going) realtime.deliverPlayerFrame(1, frame);
  });
  for (int i = 0; i < 8; ++i) {
    player.restart();
    if (i % 2 == 1) player.stop();
  }
  choose(1, 5);
  const size_t before = rendered.frames().size();
  VideoFrame frame = sideBySide(640, 360);
  going = false;
  media.join();
  ASSERT_TRUE(realtime.deliverPlayerFrame(1, frame));
  ASSERT_GT(rendered.frames().size(), before);
  EXPECT_LE(worstError(rendered.frames().back().bytes.data(), 320, 360), 1);
}

}  // namespace

namespace {

// The process ends while the worker runs: at exit the worker is stopped, before the GL driver's
// own exit handlers.
TEST(AlphaVideoExit, TheProcessEndsWhileTheWorkerRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VideoEffectPlayer& player = VideoEffectPlayer::getInstance();
        player.setPlayerIndex(1);
        player.setTextureId(5);
        player.restart();
        VideoFrame frame = sideBySide(64, 32);
        std::lock_guard<std::recursive_mutex> lock(player.mutex());
        player.composeFrame(64, 32, frame.planes[0].data());
        std::fprintf(stderr, "composed %d x %d, error %d\n", player.outputWidth(), player.outputHeight(),
                     player.outputBuffer() == nullptr ? -1 : worstError(player.outputBuffer(), 32, 32));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "composed 32 x 32, error [01]\n");
}

}  // namespace
