// Frames whose memory cannot be had: a camera frame, an alpha-video frame with padded rows, a
// padded frame of publish channel 3 and a frame of the player layer (converted to I420) each
// cost a large block; when it is refused, the frame is dropped with one line on the error output
// and the real-time plugin's thread goes on. Every allocation of this program goes through an
// operator new that refuses blocks from a size the test sets, on the test's own thread only.
#include "tests/support/refusing_new.h"
#include "plugins/media/CustomMediaPlayer.h"
#include "plugins/media/CustomVideoRender.h"
#include "tests/plugins/media/merge/recording_merge_manager.h"
#include "tests/plugins/media/realtime_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace {
thread_local size_t refusedFrom = std::numeric_limits<size_t>::max();
}  // namespace

bool refuseAllocation(std::size_t size) { return size >= refusedFrom; }

namespace {

using realtime_standin::VideoFrame;

// Blocks of a mebibyte or more are refused on this thread while it lives.
struct MemoryRefused {
  MemoryRefused() { refusedFrom = size_t{1} << 20; }
  ~MemoryRefused() { refusedFrom = std::numeric_limits<size_t>::max(); }
};

class FrameMemory : public ::testing::Test {
 protected:
  FrameMemory() {
    for (int32_t key : {1, 2, 3}) merge.setChannelLayout(key, 0, 0, 64, 48, false, false, 0, 0, false);
    player.setPlayerIndex(1);
    player.setTextureId(5);
    player.restart();
  }

  // Hands the frame over on this thread; returns what it wrote on the error output.
  static std::string deliver(VideoFrame& frame, const std::function<void(unsigned char**, unsigned int*)>& call) {
    unsigned char* planes[4] = {frame.planes[0].data()};
    unsigned int lengths[4] = {static_cast<unsigned int>(frame.planes[0].size())};
    testing::internal::CaptureStderr();
    call(planes, lengths);
    return testing::internal::GetCapturedStderr();
  }

  int64_t now = 0;
  RecordingMergeManager merge{now};
  FakeEngine engine;
  std::recursive_mutex engineMutex;
  ReadingPlayer player;
  RenderRecorder rendered;
  std::shared_ptr<CustomVideoRender> render =
      std::make_shared<CustomVideoRender>(CameraRoute{merge, engine, engineMutex});
  std::shared_ptr<CustomMediaPlayer> media = std::make_shared<CustomMediaPlayer>(
      PlayerRoute{merge, player, [this](int64_t id, const uint8_t* bytes, int32_t length,
                                        ZGFlutterVideoFrameParam param) { rendered(id, bytes, length, param); }});
};

TEST_F(FrameMemory, AFrameWhoseMemoryIsRefusedIsDroppedWithOneLine) {
  struct Case {
    std::string road;
    VideoFrame frame;
    std::function<void(VideoFrame&, unsigned char**, unsigned int*)> call;
    std::string line;
  };
  const auto local = [this](ZGFlutterPublishChannel channel) {
    return [this, channel](VideoFrame& frame, unsigned char** p, unsigned int* l) {
      render->handleLocalFrame(p, l, frame.param, 0, channel);
    };
  };
  const auto playerFrame = [this](int32_t index) {
    return [this, index](VideoFrame& frame, unsigned char** p, unsigned int* l) {
      media->handlePlayerFrame(index, p, l, frame.param);
    };
  };
  const VideoFrame frame = texturedFrame(1280, 720);
  const VideoFrame padded = paddedCopy(frame, 64);
  const Case cases[] = {
      {"camera", frame, local(ZGFlutterPublishChannel_Aux), "BeautyEffect: no memory for a 1280 x 720 frame, dropped\n"},
      {"alpha video, padded", padded, playerFrame(1),
       "CustomMediaPlayer: no memory for a 1280 x 720 frame, dropped\n"},
      {"channel 3, padded", padded, local(ZGFlutterPublishChannel_Fourth),
       "CustomVideoRender: no memory for a 1280 x 720 frame, dropped\n"},
      {"player layer", frame, playerFrame(0), "FrameMergeManager: no memory for a 1280 x 720 frame, dropped\n"},
  };
  // The camera worker starts with a first frame that has no planes.
  render->handleLocalFrame(nullptr, nullptr, frame.param, 0, ZGFlutterPublishChannel_Aux);
  for (Case c : cases) {
    SCOPED_TRACE(c.road);
    std::string output;
    {
      MemoryRefused refused;
      output = deliver(c.frame, [&](unsigned char** p, unsigned int* l) { c.call(c.frame, p, l); });
    }
    EXPECT_EQ(output, c.line);
    EXPECT_TRUE(merge.posted.empty());
    EXPECT_EQ(player.requests(), 0);
  }
  EXPECT_TRUE(engine.posts().empty());

  // With memory again each road takes its frame.
  for (Case c : cases) {
    SCOPED_TRACE(c.road);
    EXPECT_EQ(deliver(c.frame, [&](unsigned char** p, unsigned int* l) { c.call(c.frame, p, l); }), "");
  }
  engine.waitForPosts(1);
  EXPECT_EQ(engine.posts()[0].width, 1280);
  EXPECT_EQ(merge.posted.size(), 2u);
  EXPECT_EQ(player.requests(), 1);
}

// The refused frame is the only one lost: a frame that waited in the slot it was meant for is
// still processed.
TEST_F(FrameMemory, ARefusedCameraFrameLeavesTheWaitingFrameToTheWorker) {
  VideoFrame first = solidFrame(32, 32, 40, 40, 40);
  VideoFrame waiting = solidFrame(32, 32, 160, 160, 160);
  VideoFrame large = texturedFrame(1280, 720);
  const auto camera = [this](VideoFrame& frame) {
    return [this, &frame](unsigned char** p, unsigned int* l) {
      render->handleLocalFrame(p, l, frame.param, 0, ZGFlutterPublishChannel_Aux);
    };
  };
  engine.hold();
  deliver(first, camera(first));
  engine.waitForPosts(1);      // the worker is inside the first frame's task
  deliver(waiting, camera(waiting));  // into the other slot
  {
    MemoryRefused refused;
    // Meant for the waiting frame's slot, whose buffer is too small for it.
    EXPECT_EQ(deliver(large, camera(large)), "BeautyEffect: no memory for a 1280 x 720 frame, dropped\n");
  }
  engine.release();
  // Bounded, so that a lost frame fails the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (engine.posts().size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto posts = engine.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].width, 32);
  EXPECT_LE(distanceFromBt601(posts[1].bytes, waiting, 32, 32), 2);
}

}  // namespace
