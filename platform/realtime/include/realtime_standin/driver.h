// The real-time plugin's side of the custom video calls: what the engine does to the handlers
// the system has set on the managers. Each call runs the handler on a thread of the stand-in and
// returns when the handler has returned, as the engine waits for its handlers.
//
// Threads: capture start and stop share one thread; local frames and raw frames each get one
// thread per publish channel, media-player frames one per player index, so frames of different
// channels and players may reach the system at the same time, as with the real engine.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace realtime_standin {

class StandinThread;

// One frame in the plugin's form, owning its planes.
struct VideoFrame {
  ZGFlutterVideoFrameParam param;
  std::vector<std::vector<unsigned char>> planes;  // at most four
};

// A zeroed frame of a known format with tightly packed planes and matching strides. Throws
// std::invalid_argument for an unknown format or a size that is not positive.
VideoFrame makeFrame(ZGFlutterVideoFrameFormat format, int32_t width, int32_t height);

class Driver {
 public:
  Driver();
  ~Driver();  // joins the driver's threads
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Each returns false, calling nothing, when no handler of that kind is set. The frame's planes
  // are handed over in place (a handler may keep the pointers for the duration of the call).
  // An exception thrown by the handler comes back out of the call. Safe from any thread.
  bool startCapture(ZGFlutterPublishChannel channel);
  bool stopCapture(ZGFlutterPublishChannel channel);
  bool deliverLocalFrame(VideoFrame& frame, int32_t flipMode, ZGFlutterPublishChannel channel);
  bool deliverRawFrame(VideoFrame& frame, uint64_t timestamp, ZGFlutterPublishChannel channel);
  bool deliverPlayerFrame(int32_t playerIndex, VideoFrame& frame);

 private:
  enum class Line { Capture, Local, Raw, Player };
  StandinThread& thread(Line line, int32_t index);

  std::mutex mutex_;
  std::map<std::pair<Line, int32_t>, std::unique_ptr<StandinThread>> threads_;
};

// Drops the four handlers the managers hold and clears both sinks: a fresh plugin for the next
// test.
void reset();

}  // namespace realtime_standin
