/*
 * Drives an engine from the Dart side. Method calls are encoded with the standard method codec and
 * handed to the messenger as if Dart had sent them. The calling thread then pumps until a reply
 * arrives, the deadline passes or the stop flag is set. Event channels each get a log, fed by a
 * Dart receiver that is installed before "listen" is sent, and read back as a snapshot or waited
 * on by count. Texture frames are polled from the engine's texture registrar and can be written
 * out as PNG. Every wait goes through pumpUntil, which runs the UI thread's queued tasks when it
 * is called on that thread, so handlers posted there still get to run.
 */
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin/driver.h>
#include <png.h>
#include <win32_standin/thread_tasks.h>

#include <thread>
#include <utility>

namespace flutter_standin {
namespace {

// The one codec instance used for every call and envelope in this file.
const flutter::StandardMethodCodec& codec() { return flutter::StandardMethodCodec::GetInstance(); }

// Collects one decoded envelope into a plain record (MethodReply or StreamEvent).
template <typename Record>
class RecordingResult : public flutter::MethodResult<flutter::EncodableValue> {
 public:
  explicit RecordingResult(Record& record) : record_(record) {}

 protected:
  // A success with no value (a null pointer) leaves record_.value at the record's default.
  void SuccessInternal(const flutter::EncodableValue* result) override {
    record_.kind = Record::Kind::kSuccess;
    if (result) record_.value = *result;
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const flutter::EncodableValue* details) override {
    record_.kind = Record::Kind::kError;
    record_.error_code = code;
    record_.error_message = message;
    if (details) record_.error_details = *details;
  }
  // The codec reports an empty envelope as not implemented. On an event channel that marks the end
  // of the stream; for a method reply it means no handler answered.
  void NotImplementedInternal() override {
    if constexpr (std::is_same_v<Record, StreamEvent>) {
      record_.kind = StreamEvent::Kind::kEndOfStream;
    } else {
      record_.kind = MethodReply::Kind::kNotImplemented;
    }
  }

 private:
  Record& record_;
};

// The codec only calls the result after the whole envelope checks out. A malformed envelope still
// starts again from a default record, so only the malformed kind is set.
template <typename Record>
Record decodeEnvelope(const uint8_t* data, size_t size) {
  Record record;
  RecordingResult<Record> result(record);
  if (!codec().DecodeAndProcessResponseEnvelope(data, size, &result)) {
    record = Record();
    record.kind = Record::Kind::kMalformed;
  }
  return record;
}

}  // namespace

// Events of one channel, appended on whatever thread the receiver runs on and read from the
// driver's thread. Every access takes the mutex, and snapshot returns a copy so callers read
// without holding it.
struct Driver::EventLog {
  mutable std::mutex mutex;
  std::vector<StreamEvent> events;

  void add(StreamEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<StreamEvent> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

Driver::Driver(Engine& engine, std::chrono::milliseconds deadline)
    : engine_(engine), deadline_(deadline) {}

// Unhooks every channel that has a log, so no receiver installed by listen keeps calling into this
// driver's callbacks after it is gone.
Driver::~Driver() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [channel, log] : logs_) engine_.messenger().setDartReceiver(channel, nullptr);
}

// Returns true once done() holds, and false if the deadline passes or the stop flag is raised
// first. done() is checked before the clock, so a condition that already holds succeeds even with
// a zero deadline. On the UI thread each turn runs the queued tasks and waits briefly only when
// none ran. On other threads it sleeps 1 ms and relies on the UI thread to make progress.
bool Driver::pumpUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + deadline_;
  const bool on_ui_thread = GetCurrentThreadId() == engine_.uiThread();
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (stop_ != nullptr && stop_->load()) return false;
    if (on_ui_thread) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// The reply lands in shared state that the callback co-owns, because the callback can run after
// this returns on a timeout. The result is nullopt when no reply came in time. A message that no
// handler takes still comes back, as an empty vector.
std::optional<std::vector<uint8_t>> Driver::sendRaw(const std::string& channel,
                                                    std::vector<uint8_t> message) {
  struct State {
    std::mutex mutex;
    std::optional<std::vector<uint8_t>> reply;
  };
  auto state = std::make_shared<State>();
  engine_.messenger().deliverFromDart(channel, std::move(message),
                                      [state](std::vector<uint8_t> reply) {
                                        std::lock_guard<std::mutex> lock(state->mutex);
                                        state->reply = std::move(reply);
                                      });
  // A shut-down messenger answers nothing, so shutdown also ends the wait instead of running out
  // the deadline.
  pumpUntil([&] {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->reply.has_value() || engine_.messenger().isShutDown();
  });
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->reply;
}

// With no reply at all the result is a default MethodReply. An empty reply decodes as not
// implemented.
MethodReply Driver::invokeMethod(const std::string& channel, const std::string& method,
                                 const flutter::EncodableValue& arguments) {
  const flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(arguments));
  const auto reply = sendRaw(channel, *codec().EncodeMethodCall(call));
  if (!reply) return MethodReply{};
  return decodeEnvelope<MethodReply>(reply->data(), reply->size());
}

// Makes the log on first use, so events() and waitForEvents on a channel that was never listened
// to see an empty log.
std::shared_ptr<Driver::EventLog> Driver::logOf(const std::string& channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& log = logs_[channel];
  if (!log) log = std::make_shared<EventLog>();
  return log;
}

MethodReply Driver::listen(const std::string& channel, const flutter::EncodableValue& arguments) {
  return listen(channel, arguments, nullptr);
}

// The receiver goes in before "listen" is sent, so events the handler emits while answering listen
// are caught. on_event sees each event before it is logged, on the thread that sends it.
MethodReply Driver::listen(const std::string& channel, const flutter::EncodableValue& arguments,
                           std::function<void(const StreamEvent&)> on_event) {
  const auto log = logOf(channel);
  engine_.messenger().setDartReceiver(
      channel, [log, on_event = std::move(on_event)](const uint8_t* message, size_t size) {
        StreamEvent event = decodeEnvelope<StreamEvent>(message, size);
        if (on_event) on_event(event);
        log->add(std::move(event));
      });
  return invokeMethod(channel, "listen", arguments);
}

// The receiver is removed first, so events sent while "cancel" runs are dropped. Events logged
// earlier stay in the log.
MethodReply Driver::cancel(const std::string& channel, const flutter::EncodableValue& arguments) {
  engine_.messenger().setDartReceiver(channel, nullptr);
  return invokeMethod(channel, "cancel", arguments);
}

std::vector<StreamEvent> Driver::events(const std::string& channel) const {
  return logOf(channel)->snapshot();
}

// count is a total since the log was made, end-of-stream and malformed events included, not a
// count of new events.
bool Driver::waitForEvents(const std::string& channel, size_t count) {
  const auto log = logOf(channel);
  return pumpUntil([&] { return log->count() >= count; });
}

std::optional<TextureFrame> Driver::latestFrame(int64_t texture_id) const {
  return engine_.textureRegistrar().latestFrame(texture_id);
}

// Pass the counter of the last frame already seen. With after_counter 4, this returns once a frame
// with counter 5 or more is present.
bool Driver::waitForFrame(int64_t texture_id, uint64_t after_counter) {
  return pumpUntil([&] {
    const auto frame = latestFrame(texture_id);
    return frame && frame->counter > after_counter;
  });
}

// Only tightly packed RGBA is accepted: a 2×3 frame needs exactly 24 bytes. A row stride of 0
// tells libpng the rows are packed, and png_image_free releases libpng's state whether or not the
// write succeeded.
bool Driver::savePng(const TextureFrame& frame, const std::string& path) {
  if (frame.width == 0 || frame.height == 0 ||
      frame.rgba.size() != frame.width * frame.height * 4) {
    return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(frame.width);
  image.height = static_cast<png_uint_32>(frame.height);
  image.format = PNG_FORMAT_RGBA;
  const bool written =
      png_image_write_to_file(&image, path.c_str(), 0, frame.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return written;
}

}  // namespace flutter_standin
