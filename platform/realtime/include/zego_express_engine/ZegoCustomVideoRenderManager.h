// Custom video rendering of the real-time plugin: the process-wide manager that holds the
// render handler.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>

class ZegoCustomVideoRenderManager {
 public:
  static std::shared_ptr<ZegoCustomVideoRenderManager> getInstance();

  // The manager keeps the handler (shared ownership) and calls it from then on; a later call
  // replaces it.
  void setCustomVideoRenderHandler(std::shared_ptr<IZegoFlutterCustomVideoRenderHandler> handler);

 private:
  ZegoCustomVideoRenderManager() = default;
};
