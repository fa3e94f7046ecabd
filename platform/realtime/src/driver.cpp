#include <realtime_standin/driver.h>

#include "frame_layout.h"
#include "plugin_state.h"
#include "standin_thread.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace realtime_standin {

namespace {

// The plane pointer and length arrays the engine hands to a handler; unused entries are null
// and 0, so a handler reading all four entries stays inside them.
struct PlaneArrays {
  std::array<unsigned char*, 4> data{};
  std::array<unsigned int, 4> lengths{};

  explicit PlaneArrays(VideoFrame& frame) {
    if (frame.planes.size() > data.size()) {
      throw std::invalid_argument("a video frame has at most four planes");
    }
    for (size_t i = 0; i < frame.planes.size(); ++i) {
      if (frame.planes[i].size() > std::numeric_limits<unsigned int>::max()) {
        throw std::invalid_argument("a video plane is larger than 4 GiB");
      }
      data[i] = frame.planes[i].data();
      lengths[i] = static_cast<unsigned int>(frame.planes[i].size());
    }
  }
};

// Runs call(handler) on the given thread with the handler of that kind, if one is set.
template <typename Handler, typename Call>
bool callHandler(StandinThread& thread, Call call) {
  bool called = false;
  thread.call([&] {
    // The handler is fetched inside the thread's call, and holding this shared_ptr keeps it alive
    // for the whole call even if reset() drops it meanwhile.
    std::shared_ptr<Handler> handler = PluginState::instance().get<Handler>();
    if (!handler) return;
    call(*handler);
    called = true;
  });
  // called is written on the handler thread and read here, which relies on thread.call returning
  // only after the lambda has finished.
  return called;
}

}  // namespace

VideoFrame makeFrame(ZGFlutterVideoFrameFormat format, int32_t width, int32_t height) {
  const std::vector<PlaneShape> shapes = planeShapes(format, width, height);
  if (shapes.empty()) throw std::invalid_argument("no frame of this format and size");
  VideoFrame frame;
  frame.param.format = format;
  frame.param.width = width;
  frame.param.height = height;
  for (size_t i = 0; i < shapes.size(); ++i) {
    // Strides are int32_t, so a wider row is refused: an RGBA32 frame 600000000 pixels wide has
    // rows of 2400000000 bytes, which is above 2147483647.
    if (shapes[i].rowBytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw std::invalid_argument("frame rows too wide");
    }
    frame.param.strides[i] = static_cast<int32_t>(shapes[i].rowBytes);
    frame.planes.emplace_back(shapes[i].rowBytes * shapes[i].rows, 0);
  }
  return frame;
}

Driver::Driver() = default;

Driver::~Driver() = default;

StandinThread& Driver::thread(Line line, int32_t index) {
  std::lock_guard lock(mutex_);
  // operator[] inserts an empty slot for a new key, which is filled here. Capture always uses
  // index 0, so start and stop share one thread, while Local and Raw are keyed by channel and
  // Player by player index.
  std::unique_ptr<StandinThread>& thread = threads_[{line, index}];
  if (!thread) thread = std::make_unique<StandinThread>();
  return *thread;
}

bool Driver::startCapture(ZGFlutterPublishChannel channel) {
  return callHandler<IZegoFlutterCustomVideoCaptureHandler>(
      thread(Line::Capture, 0), [&](auto& handler) { handler.handleCaptureStart(channel); });
}

bool Driver::stopCapture(ZGFlutterPublishChannel channel) {
  return callHandler<IZegoFlutterCustomVideoCaptureHandler>(
      thread(Line::Capture, 0), [&](auto& handler) { handler.handleCaptureStop(channel); });
}

bool Driver::deliverLocalFrame(VideoFrame& frame, int32_t flipMode,
                               ZGFlutterPublishChannel channel) {
  PlaneArrays planes(frame);
  return callHandler<IZegoFlutterCustomVideoRenderHandler>(
      thread(Line::Local, channel), [&](auto& handler) {
        handler.handleLocalFrame(planes.data.data(), planes.lengths.data(), frame.param, flipMode,
                                 channel);
      });
}

bool Driver::deliverRawFrame(VideoFrame& frame, uint64_t timestamp,
                             ZGFlutterPublishChannel channel) {
  PlaneArrays planes(frame);
  return callHandler<IZegoFlutterCustomVideoProcessHandler>(
      thread(Line::Raw, channel), [&](auto& handler) {
        handler.handleRawFrame(planes.data.data(), planes.lengths.data(), frame.param, timestamp,
                               channel);
      });
}

bool Driver::deliverPlayerFrame(int32_t playerIndex, VideoFrame& frame) {
  PlaneArrays planes(frame);
  return callHandler<IZegoFlutterMediaPlayerVideoHandler>(
      thread(Line::Player, playerIndex), [&](auto& handler) {
        handler.handlePlayerFrame(playerIndex, planes.data.data(), planes.lengths.data(),
                                  frame.param);
      });
}

}  // namespace realtime_standin
