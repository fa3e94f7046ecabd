#include "plugin_state.h"

#include <realtime_standin/driver.h>

namespace realtime_standin {

PluginState& PluginState::instance() {
  // Leaked on purpose, so exit runs no destructor.
  static PluginState& state = *new PluginState();  // never destroyed, as the managers
  return state;
}

void PluginState::reset() {
  // The handlers are swapped into these locals under the lock and released only after it has been
  // dropped.
  std::shared_ptr<IZegoFlutterCustomVideoCaptureHandler> capture;
  std::shared_ptr<IZegoFlutterCustomVideoProcessHandler> process;
  std::shared_ptr<IZegoFlutterCustomVideoRenderHandler> render;
  std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler> player;
  {
    std::lock_guard lock(mutex_);
    capture.swap(capture_);
    process.swap(process_);
    render.swap(render_);
    player.swap(player_);
  }
  published.clear();
  processed.clear();
}

PublishedFrameSink& publishedFrames() { return PluginState::instance().published; }
ProcessedFrameSink& processedFrames() { return PluginState::instance().processed; }

void reset() { PluginState::instance().reset(); }

}  // namespace realtime_standin
