// Custom video capture of the real-time plugin: the process-wide manager that holds the capture
// handler and takes the frames a custom source produces.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>

class ZegoCustomVideoCaptureManager {
 public:
  static std::shared_ptr<ZegoCustomVideoCaptureManager> getInstance();

  // The manager keeps the handler (shared ownership) and calls it from then on; a later call
  // replaces it.
  void setCustomVideoCaptureHandler(std::shared_ptr<IZegoFlutterCustomVideoCaptureHandler> handler);

  // Hands one frame to the custom-capture input of a publish channel. The plugin is done with
  // the bytes when the call returns; it reads at most dataLength of them.
  void sendCustomVideoCaptureRawData(const unsigned char* data, unsigned int dataLength,
                                     ZGFlutterVideoFrameParam param,
                                     unsigned long long referenceTimeMillisecond,
                                     ZGFlutterPublishChannel channel);

 private:
  ZegoCustomVideoCaptureManager() = default;
};
