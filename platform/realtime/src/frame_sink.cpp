/*
 * Checks, copies and records the frames the system hands back. A published frame is measured
 * against its own description, copied, optionally appended tightly packed to the recording, and
 * stored under the sink's lock, which wakes count waiters. It is then passed to the listener
 * outside that lock. Processed frames keep only their plane pointers and lengths.
 */
#include <realtime_standin/frame_sink.h>

#include "frame_layout.h"

namespace realtime_standin {

namespace {

// The byte count a frame covers at its strides, or nothing when its description is unusable:
// unknown format, size not positive, or a stride shorter than its plane's rows.
std::optional<uint64_t> frameBytes(const ZGFlutterVideoFrameParam& param) {
  const std::vector<PlaneShape> planes = planeShapes(param.format, param.width, param.height);
  if (planes.empty()) return std::nullopt;
  uint64_t total = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    // A stride shorter than a row would make rows overlap, so the frame is unusable. NV12 of 4 x 2
    // with strides 8 and 8 totals 8*2 + 8*1 = 24 bytes.
    if (param.strides[i] <= 0 || static_cast<uint64_t>(param.strides[i]) < planes[i].rowBytes) {
      return std::nullopt;
    }
    total += static_cast<uint64_t>(param.strides[i]) * planes[i].rows;
  }
  return total;
}

void writePacked(std::ofstream& out, const PublishedFrame& frame) {
  const std::vector<PlaneShape> planes =
      planeShapes(frame.param.format, frame.param.width, frame.param.height);
  const unsigned char* plane = frame.bytes.data();
  for (size_t i = 0; i < planes.size(); ++i) {
    const uint64_t stride = static_cast<uint64_t>(frame.param.strides[i]);
    for (uint64_t row = 0; row < planes[i].rows; ++row) {
      // Only rowBytes of each stride-long row are written, so padding is dropped. plane then steps
      // over a whole plane at its stride, matching what frameBytes measured.
      out.write(reinterpret_cast<const char*>(plane + row * stride),
                static_cast<std::streamsize>(planes[i].rowBytes));
    }
    plane += stride * planes[i].rows;
  }
}

size_t planeCount(ZGFlutterVideoFrameFormat format) {
  // Any positive size gives all of a format's planes, so 1 x 1 just counts them: 3 for I420, 2 for
  // NV12, 1 for the 32-bit formats and 0 for unknown.
  return planeShapes(format, 1, 1).size();
}

}  // namespace

bool PublishedFrameSink::accept(const unsigned char* data, uint32_t length,
                                const ZGFlutterVideoFrameParam& param, uint64_t timestamp,
                                ZGFlutterPublishChannel channel) {
  const std::optional<uint64_t> bytes = frameBytes(param);
  if (data == nullptr || !bytes || *bytes > length) {
    std::lock_guard lock(mutex_);
    ++rejected_;
    return false;
  }
  // Only the measured bytes are copied, not length, so any bytes past the last plane are ignored.
  PublishedFrame frame{std::vector<unsigned char>(data, data + *bytes), param, timestamp, channel};
  {
    std::lock_guard lock(mutex_);
    // Writing under mutex_ keeps the recording in acceptance order when senders run on several
    // threads.
    if (recording_.is_open()) writePacked(recording_, frame);
    last_ = frame;
    timestamps_.push_back(timestamp);
    accepted_.notify_all();
  }
  // Holding listenerMutex_ for the call is what makes setListener wait for a running listener
  // before replacing it.
  std::lock_guard listening(listenerMutex_);
  if (listener_) listener_(frame);
  return true;
}

void PublishedFrameSink::setListener(Listener listener) {
  std::lock_guard listening(listenerMutex_);
  listener_ = std::move(listener);
}

size_t PublishedFrameSink::count() const {
  std::lock_guard lock(mutex_);
  return timestamps_.size();
}

size_t PublishedFrameSink::rejectedCount() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

std::vector<uint64_t> PublishedFrameSink::timestamps() const {
  std::lock_guard lock(mutex_);
  return timestamps_;
}

std::optional<PublishedFrame> PublishedFrameSink::lastFrame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

bool PublishedFrameSink::waitForCount(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return accepted_.wait_for(lock, timeout, [&] { return timestamps_.size() >= n; });
}

bool PublishedFrameSink::startRecording(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (recording_.is_open()) recording_.close();
  // Clears failure flags left by an earlier recording, so is_open and later writes reflect only
  // this file.
  recording_.clear();
  recording_.open(path, std::ios::binary | std::ios::trunc);
  return recording_.is_open();
}

bool PublishedFrameSink::stopRecording() {
  std::lock_guard lock(mutex_);
  if (!recording_.is_open()) return false;
  recording_.close();
  // close sets failbit when its final flush fails, and fail() also reports earlier write errors.
  // The flags are cleared afterwards so the next recording starts clean.
  const bool written = !recording_.fail();
  recording_.clear();
  return written;
}

void PublishedFrameSink::clear() {
  std::lock_guard lock(mutex_);
  timestamps_.clear();
  rejected_ = 0;
  last_.reset();
}

void ProcessedFrameSink::accept(unsigned char** data, unsigned int* lengths,
                                const ZGFlutterVideoFrameParam& param, uint64_t timestamp,
                                ZGFlutterPublishChannel channel) {
  ProcessedFrame frame{{}, {}, param, timestamp, channel};
  const size_t planes = planeCount(param.format);
  for (size_t i = 0; i < planes; ++i) {
    // Null arrays are not read: their entries stay null and 0.
    if (data != nullptr) frame.planes[i] = data[i];
    if (lengths != nullptr) frame.lengths[i] = lengths[i];
  }
  std::lock_guard lock(mutex_);
  ++count_;
  last_ = frame;
}

size_t ProcessedFrameSink::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::optional<ProcessedFrame> ProcessedFrameSink::lastFrame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void ProcessedFrameSink::clear() {
  std::lock_guard lock(mutex_);
  count_ = 0;
  last_.reset();
}

}  // namespace realtime_standin
