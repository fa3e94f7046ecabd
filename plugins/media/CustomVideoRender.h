// The custom-render handler: locally captured frames per publish channel. Camera frames
// (channel 1) go to the camera beauty worker once the effect engine is initialised; frames of
// every other channel go to the merge, the channel number being the layer key.
#pragma once

#include "plugins/media/BeautyEffect.h"
#include "plugins/media/merge/FrameRateStats.h"

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>

class CustomVideoRender : public IZegoFlutterCustomVideoRenderHandler {
 public:
  explicit CustomVideoRender(CameraRoute route = CameraRoute::processWide());
  // Stops and joins the beauty worker first, so it never outlives this handler.
  ~CustomVideoRender() override;

  void handleLocalFrame(unsigned char** data, unsigned int* dataLength, ZGFlutterVideoFrameParam param,
                        int32_t flipMode, ZGFlutterPublishChannel channel) override;
  void handleRemoteFrame(const char* streamID, unsigned char** data, unsigned int* dataLength,
                         ZGFlutterVideoFrameParam param) override;
  void handleRemoteEncodedFrame(const char* streamID, const unsigned char* data, unsigned int dataLength,
                                int32_t width, int32_t height, bool isKeyFrame,
                                unsigned long long referenceTimeMillisecond) override;

 private:
  CameraRoute route_;
  FrameRateStats cameraStats_;  // the render thread's
  BeautyEffect beauty_;
};
