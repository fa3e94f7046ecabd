// The real-time plugin's process-wide state behind its four managers: the handlers the system
// has set and the sinks of what comes back.
#pragma once

#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>
#include <mutex>

namespace realtime_standin {

class PluginState {
 public:
  static PluginState& instance();

  // The replaced handler is released after the mutex, as its destructor may call back into
  // the plugin.
  template <typename Handler>
  void set(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(mutex_);
    slot<Handler>().swap(handler);
  }

  // A shared reference, so a handler replaced meanwhile lives until the caller is done with it.
  template <typename Handler>
  std::shared_ptr<Handler> get() {
    std::lock_guard lock(mutex_);
    return slot<Handler>();
  }

  // Drops the handlers (released after the mutex, as above) and clears the sinks.
  void reset();

  PublishedFrameSink published;
  ProcessedFrameSink processed;

 private:
  template <typename Handler>
  std::shared_ptr<Handler>& slot();

  std::mutex mutex_;
  std::shared_ptr<IZegoFlutterCustomVideoCaptureHandler> capture_;
  std::shared_ptr<IZegoFlutterCustomVideoProcessHandler> process_;
  std::shared_ptr<IZegoFlutterCustomVideoRenderHandler> render_;
  std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler> player_;
};

template <>
inline std::shared_ptr<IZegoFlutterCustomVideoCaptureHandler>& PluginState::slot() {
  return capture_;
}
template <>
inline std::shared_ptr<IZegoFlutterCustomVideoProcessHandler>& PluginState::slot() {
  return process_;
}
template <>
inline std::shared_ptr<IZegoFlutterCustomVideoRenderHandler>& PluginState::slot() {
  return render_;
}
template <>
inline std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler>& PluginState::slot() {
  return player_;
}

}  // namespace realtime_standin
