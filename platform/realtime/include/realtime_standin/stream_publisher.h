// The stand-in's "publish" of the main channel: every NV12 frame the system sends on publish
// channel 0 is encoded to H.264 and written into an MP4 file, at the timestamps the system
// stamped (milliseconds), on an encoder thread of its own so the sender never waits for it.
#pragma once

#include <realtime_standin/frame_code.h>
#include <realtime_standin/frame_sink.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace realtime_standin {

// H.264 in MP4 from NV12 frames of one size. Not thread-safe.
class Mp4Writer {
 public:
  Mp4Writer();
  ~Mp4Writer();  // closes the file
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Even sizes only (4:2:0). fps is the nominal rate written to the stream. Throws
  // std::runtime_error with the reason when no encoder or file can be opened.
  void open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps);
  // A frame at its time in milliseconds; times that do not increase are moved one millisecond
  // after the previous frame's.
  void writeNv12(const uint8_t* y, int32_t yStride, const uint8_t* uv, int32_t uvStride,
                 uint64_t timeMs);
  // Drains the encoder and finishes the file; false when a write failed.
  bool close();

  // The name of the encoder in use ("libx264", ...).
  std::string encoderName() const;
  int32_t width() const;
  int32_t height() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct PublishStats {
  size_t frames = 0;         // written into the file
  size_t otherSize = 0;      // dropped: a size other than the first frame's
  uint64_t firstMs = 0;      // the system's timestamps of the first and last frame written
  uint64_t lastMs = 0;
  double fps() const;        // achieved, from the timestamps
};

class StreamPublisher {
 public:
  // probe, when given, sees every published main-channel frame as it leaves.
  StreamPublisher(std::filesystem::path path, int32_t fps, LatencyProbe* probe = nullptr);
  ~StreamPublisher();  // stop()
  StreamPublisher(const StreamPublisher&) = delete;
  StreamPublisher& operator=(const StreamPublisher&) = delete;

  // Starts listening to the published-frame sink.
  void start();
  // Stops listening, encodes what is queued and closes the file. Throws std::runtime_error when
  // the file could not be written; later calls do nothing.
  void stop();

  PublishStats stats() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  void take(const PublishedFrame& frame);
  void encodeLoop();

  std::filesystem::path path_;
  int32_t fps_;
  LatencyProbe* probe_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::deque<PublishedFrame> queue_;
  bool stopping_ = false;
  bool started_ = false;
  PublishStats stats_;
  std::string error_;
  std::unique_ptr<Mp4Writer> writer_;
  std::thread encoder_;
};

}  // namespace realtime_standin
