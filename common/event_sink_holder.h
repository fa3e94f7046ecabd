// Holders of an event channel's sink, shared by the plugins that send events from worker threads.
#pragma once

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>

#include <memory>
#include <mutex>

// One sink, set by a listen and deleted by a cancel; events are dropped while none is set.
// The mutex is held while a sink is replaced, deleted or used, so a send never uses a sink that
// is being deleted. Nothing else is locked while it is held.
class EventSinkHolder {
 public:
  void setEventSink(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
  }

  void clearEventSink() {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.reset();
  }

 protected:
  void send(const flutter::EncodableValue& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) sink_->Success(event);
  }

 private:
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
  std::mutex mutex_;
};

// The process-wide shared pointer to one T: made on first use by T(true) from whichever thread
// comes first, released at exit once arrangeReleaseAtExit() has run during start-up (releasing it
// destroys the object unless a producer still holds it). The storage itself is never destroyed,
// so a producer still running after the release gets a fresh, silent T(false) that nobody
// listens to, and its events are dropped.
template <typename T>
class ProcessWideInstance {
 public:
  static std::shared_ptr<T> get() {
    Storage& s = storage();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.released) return std::shared_ptr<T>(new T(false));
    if (!s.instance) s.instance.reset(new T(true));
    return s.instance;
  }

  static void arrangeReleaseAtExit() {
    storage();
    static Release release;
  }

 private:
  struct Storage {
    std::mutex mutex;
    std::shared_ptr<T> instance;
    bool released = false;
  };

  struct Release {
    ~Release() {
      std::shared_ptr<T> last;
      {
        std::lock_guard<std::mutex> lock(storage().mutex);
        last = std::move(storage().instance);
        storage().released = true;
      }
    }
  };

  static Storage& storage() {
    static auto* s = new Storage();
    return *s;
  }
};
