// The custom-process handler: every raw frame goes back to the real-time plugin unchanged, with
// the very same planes.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

class CustomVideoProcess : public IZegoFlutterCustomVideoProcessHandler {
 public:
  CustomVideoProcess();
  ~CustomVideoProcess() override = default;

  void handleRawFrame(unsigned char** data, unsigned int* dataLength, ZGFlutterVideoFrameParam param,
                      unsigned long long referenceTimeMillisecond, ZGFlutterPublishChannel channel) override;
};
