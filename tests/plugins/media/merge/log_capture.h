// Collects the log events of the media event channel while a test listens on it.
#pragma once

#include "plugins/media/tv_event_handler.h"

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One captured event: method, tag read from "funcName" and text read from "info". Defaulted
// equality compares all three, so tests can compare whole event vectors.
struct LogEvent {
  std::string method;
  std::string tag;
  std::string text;
  bool operator==(const LogEvent&) const = default;
};

class LogCapture {
 public:
  // The handler's event sink points at this capture from construction until the destructor clears
  // it, so only events sent in that span are recorded.
  LogCapture() { TvEventHandler::getInstance()->setEventSink(std::make_unique<Sink>(*this)); }
  ~LogCapture() { TvEventHandler::getInstance()->clearEventSink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns a copy taken under the lock, so callers can iterate while the sink appends from
  // another thread.
  std::vector<LogEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events under one tag.
  std::vector<LogEvent> eventsOf(const std::string& tag) {
    std::vector<LogEvent> found;
    for (const auto& event : events()) {
      if (event.tag == tag) found.push_back(event);
    }
    return found;
  }

 private:
  class Sink : public flutter::EventSink<flutter::EncodableValue> {
   public:
    explicit Sink(LogCapture& owner) : owner_(owner) {}

   protected:
    // Null or non-map events are dropped without a record.
    void SuccessInternal(const flutter::EncodableValue* event) override {
      const auto* map = event == nullptr ? nullptr : std::get_if<flutter::EncodableMap>(event);
      if (map == nullptr) return;
      // A missing key or a non-string value yields an empty string.
      auto text = [map](const char* key) {
        auto it = map->find(flutter::EncodableValue(std::string(key)));
        const std::string* value = it == map->end() ? nullptr : std::get_if<std::string>(&it->second);
        return value == nullptr ? std::string() : *value;
      };
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      owner_.events_.push_back({text("method"), text("funcName"), text("info")});
    }
    // Errors and end of stream leave no record.
    void ErrorInternal(const std::string&, const std::string&, const flutter::EncodableValue*) override {}
    void EndOfStreamInternal() override {}

   private:
    LogCapture& owner_;
  };

  std::mutex mutex_;
  std::vector<LogEvent> events_;
};
