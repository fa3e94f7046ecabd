// Plays the Dart side of an engine for tests and the demo: method calls and event-channel
// subscriptions as encoded messages, and the frames the raster thread took from textures.
// Waiting calls pump the UI thread when made on it (and otherwise wait for it to run); each
// gives up after a generous deadline so a fault cannot hang a test. A driver must not outlive
// its engine.
#pragma once

#include <flutter/encodable_value.h>
#include <flutter_standin/engine.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace flutter_standin {

struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented, kMalformed, kNoReply };
  Kind kind = Kind::kNoReply;
  flutter::EncodableValue value;  // success
  std::string error_code;
  std::string error_message;
  flutter::EncodableValue error_details;
};

struct StreamEvent {
  enum class Kind { kSuccess, kError, kEndOfStream, kMalformed };
  Kind kind = Kind::kMalformed;
  flutter::EncodableValue value;  // success
  std::string error_code;
  std::string error_message;
  flutter::EncodableValue error_details;
};

class Driver {
 public:
  explicit Driver(Engine& engine,
                  std::chrono::milliseconds deadline = std::chrono::milliseconds(30000));
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Calls a method on a channel with the standard method codec and waits for the answer.
  MethodReply invokeMethod(const std::string& channel, const std::string& method,
                           const flutter::EncodableValue& arguments = flutter::EncodableValue());

  // Sends raw bytes and waits for the raw reply (empty: not implemented); none when no reply
  // came (the engine shut down, or the deadline passed).
  std::optional<std::vector<uint8_t>> sendRaw(const std::string& channel,
                                              std::vector<uint8_t> message);

  // Subscribes to an event channel ("listen") and records its events from then on, until
  // cancel ("cancel"); events after a cancel are dropped, as the Dart side would.
  MethodReply listen(const std::string& channel,
                     const flutter::EncodableValue& arguments = flutter::EncodableValue());
  // The same, and each event is also handed to on_event as it arrives (on the sender's thread).
  MethodReply listen(const std::string& channel, const flutter::EncodableValue& arguments,
                     std::function<void(const StreamEvent&)> on_event);
  MethodReply cancel(const std::string& channel,
                     const flutter::EncodableValue& arguments = flutter::EncodableValue());

  // Every event recorded on the channel, in arrival order. Safe while other threads send.
  std::vector<StreamEvent> events(const std::string& channel) const;
  // Waits until at least count events are recorded on the channel.
  bool waitForEvents(const std::string& channel, size_t count);

  std::optional<TextureFrame> latestFrame(int64_t texture_id) const;
  // Waits until the texture has a frame whose counter is above after_counter.
  bool waitForFrame(int64_t texture_id, uint64_t after_counter = 0);
  static bool savePng(const TextureFrame& frame, const std::string& path);

  // Pumps (or waits for) the UI thread until done() holds; false at the deadline, or when the
  // stop flag (if one is set) turns true.
  bool pumpUntil(const std::function<bool()>& done);
  void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

 private:
  struct EventLog;
  std::shared_ptr<EventLog> logOf(const std::string& channel) const;

  Engine& engine_;
  std::chrono::milliseconds deadline_;
  const std::atomic<bool>* stop_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<EventLog>> logs_;
};

}  // namespace flutter_standin
