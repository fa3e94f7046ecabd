// Custom video pre-processing of the real-time plugin: the process-wide manager that holds the
// process handler and takes the processed frames back.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>

class ZegoCustomVideoProcessManager {
 public:
  static std::shared_ptr<ZegoCustomVideoProcessManager> getInstance();

  // The manager keeps the handler (shared ownership) and calls it from then on; a later call
  // replaces it.
  void setCustomVideoProcessHandler(std::shared_ptr<IZegoFlutterCustomVideoProcessHandler> handler);

  // The processed form of a raw frame that the plugin handed to the process handler.
  void sendCustomVideoProcessedRawData(unsigned char** data, unsigned int* dataLength,
                                       ZGFlutterVideoFrameParam param,
                                       unsigned long long referenceTimeMillisecond,
                                       ZGFlutterPublishChannel channel);

 private:
  ZegoCustomVideoProcessManager() = default;
};
