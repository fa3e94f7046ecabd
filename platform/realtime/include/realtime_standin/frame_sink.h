// The stand-in's record of what the system hands back to the real-time plugin: the published
// custom-capture frames and the processed raw frames. Tests and the demo scenario read it.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace realtime_standin {

// One accepted custom-capture frame, copied: the bytes cover every plane at the param's strides.
struct PublishedFrame {
  std::vector<unsigned char> bytes;
  ZGFlutterVideoFrameParam param;
  uint64_t timestamp = 0;  // as the sender stamped it (ms since 1970)
  ZGFlutterPublishChannel channel = ZGFlutterPublishChannel_Main;
};

// Takes the frames given to ZegoCustomVideoCaptureManager::sendCustomVideoCaptureRawData.
// A frame is accepted when its format is known, its size positive, every stride covers a row
// and the stated byte count covers every plane at its stride; anything else is counted as
// rejected and never read. Safe from any thread.
class PublishedFrameSink {
 public:
  // Returns whether the frame was accepted.
  bool accept(const unsigned char* data, uint32_t length, const ZGFlutterVideoFrameParam& param,
              uint64_t timestamp, ZGFlutterPublishChannel channel);

  size_t count() const;
  size_t rejectedCount() const;
  // The timestamps of all accepted frames, in the order they came.
  std::vector<uint64_t> timestamps() const;
  std::optional<PublishedFrame> lastFrame() const;
  // Waits until at least n frames have been accepted; false when the timeout passed first.
  bool waitForCount(size_t n, std::chrono::milliseconds timeout) const;

  // From now on every accepted frame is appended to the file (truncated first), its planes
  // tightly packed (rows of the frame's width, no stride padding): NV12 frames of one size
  // make a raw video that players read as "nv12" of that size. False when the file cannot be
  // opened.
  bool startRecording(const std::filesystem::path& path);
  // Closes the file; false when nothing was being recorded or a write failed.
  bool stopRecording();

  // Forgets every frame and count (a recording goes on).
  void clear();

  // Called with every accepted frame, on the sender's thread, after the sink has stored it
  // and without its lock held; an empty listener removes it. When setListener returns, no call
  // of the listener it replaced is still running.
  using Listener = std::function<void(const PublishedFrame& frame)>;
  void setListener(Listener listener);

 private:
  mutable std::mutex mutex_;
  std::mutex listenerMutex_;  // held while the listener runs and while it is replaced
  Listener listener_;
  mutable std::condition_variable accepted_;
  std::vector<uint64_t> timestamps_;
  size_t rejected_ = 0;
  std::optional<PublishedFrame> last_;
  std::ofstream recording_;
};

// One processed frame as the process handler handed it back: the plane pointers themselves (not
// copies) and their byte counts, so a test can see that a pass-through returns the plugin's own
// buffers.
struct ProcessedFrame {
  std::array<unsigned char*, 4> planes{};
  std::array<unsigned int, 4> lengths{};
  ZGFlutterVideoFrameParam param;
  uint64_t timestamp = 0;
  ZGFlutterPublishChannel channel = ZGFlutterPublishChannel_Main;
};

// Takes the frames given to ZegoCustomVideoProcessManager::sendCustomVideoProcessedRawData.
// Only as many plane entries as the format has are read. Safe from any thread.
class ProcessedFrameSink {
 public:
  void accept(unsigned char** data, unsigned int* lengths, const ZGFlutterVideoFrameParam& param,
              uint64_t timestamp, ZGFlutterPublishChannel channel);

  size_t count() const;
  std::optional<ProcessedFrame> lastFrame() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::optional<ProcessedFrame> last_;
};

// The plugin's two sinks (process-wide, like its managers).
PublishedFrameSink& publishedFrames();
ProcessedFrameSink& processedFrames();

}  // namespace realtime_standin
