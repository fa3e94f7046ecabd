// Media-player video of the real-time plugin: the process-wide manager that holds the handler
// of decoded media-player frames.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>

class ZegoMediaPlayerVideoManager {
 public:
  static std::shared_ptr<ZegoMediaPlayerVideoManager> getInstance();

  // The manager keeps the handler (shared ownership) and calls it from then on; a later call
  // replaces it.
  void setVideoHandler(std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler> handler);

 private:
  ZegoMediaPlayerVideoManager() = default;
};
