/*
 * Records the main channel's NV12 frames from the published-frame sink into an MP4 file on a
 * dedicated encoder thread. start installs take as the sink's listener and runs encodeLoop; take
 * filters frames, feeds the latency probe and queues them under mutex_. encodeLoop opens the
 * writer with the first frame's size and writes only frames of that size. stop, which only acts
 * after start, detaches the listener, lets the loop empty the queue, joins it, closes the file and
 * throws the first error recorded.
 */
#include <realtime_standin/stream_publisher.h>

#include <pthread.h>

#include <utility>

namespace realtime_standin {

double PublishStats::fps() const {
  // Example: 31 frames from 0 to 1000 ms give 30 fps.
  if (frames < 2 || lastMs <= firstMs) return 0;
  return (frames - 1) * 1000.0 / static_cast<double>(lastMs - firstMs);
}

StreamPublisher::StreamPublisher(std::filesystem::path path, int32_t fps, LatencyProbe* probe)
    : path_(std::move(path)), fps_(fps), probe_(probe) {}

StreamPublisher::~StreamPublisher() {
  try {
    stop();
  } catch (const std::exception&) {
    // A write failure is reported by an explicit stop(); a destructor only cleans up.
  }
}

void StreamPublisher::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  encoder_ = std::thread([this] {
    // The encoder's own threads, started from this one, carry its name too.
    pthread_setname_np(pthread_self(), "encoder");
    encodeLoop();
  });
  publishedFrames().setListener([this](const PublishedFrame& frame) { take(frame); });
}

void StreamPublisher::take(const PublishedFrame& frame) {
  if (frame.channel != ZGFlutterPublishChannel_Main ||
      frame.param.format != ZGFlutterVideoFrameFormat_NV12) {
    return;
  }
  // Measured before queueing, so the latency leaves out the encoding.
  if (probe_ != nullptr) {
    probe_->frameLeft(frame.bytes.data(), frame.param.width, frame.param.height,
                      frame.param.strides[0]);
  }
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(frame);
  work_.notify_one();
}

void StreamPublisher::encodeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Exits only once stopping and empty, so frames already queued are still written.
    if (queue_.empty()) break;
    PublishedFrame frame = std::move(queue_.front());
    queue_.pop_front();
    // Encodes without the lock so that take is never blocked.
    lock.unlock();
    const ZGFlutterVideoFrameParam& p = frame.param;
    bool written = false;
    std::string error;
    try {
      if (!writer_) {
        auto writer = std::make_unique<Mp4Writer>();
        writer->open(path_, p.width, p.height, fps_);
        writer_ = std::move(writer);
      }
      // Frames of another size are skipped and counted in otherSize.
      if (p.width == writer_->width() && p.height == writer_->height()) {
        const uint8_t* y = frame.bytes.data();
        // The UV plane follows the strides[0] * height bytes of the Y plane.
        const uint8_t* uv = y + static_cast<size_t>(p.strides[0]) * p.height;
        writer_->writeNv12(y, p.strides[0], uv, p.strides[1], frame.timestamp);
        written = true;
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
    if (!error.empty() && error_.empty()) error_ = error;
    if (written) {
      if (stats_.frames == 0) stats_.firstMs = frame.timestamp;
      stats_.lastMs = frame.timestamp;
      ++stats_.frames;
    } else if (error.empty()) {
      ++stats_.otherSize;
    }
  }
}

void StreamPublisher::stop() {
  {
    std::lock_guard lock(mutex_);
    // A second stop returns without throwing again.
    if (!started_ || stopping_) return;
  }
  publishedFrames().setListener(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  encoder_.join();
  bool closed = true;
  if (writer_) closed = writer_->close();
  std::lock_guard lock(mutex_);
  if (!closed && error_.empty()) error_ = "writing " + path_.string() + " failed";
  if (!error_.empty()) throw std::runtime_error(error_);
}

PublishStats StreamPublisher::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace realtime_standin
