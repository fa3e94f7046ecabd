/*
 * Routes locally captured frames. Auxiliary-channel camera frames are counted and, once the engine
 * is initialised, pushed to the beauty worker. Every other channel's frames are checked and merged
 * with the channel number as the layer key. Remote frames are ignored.
 */
#include "plugins/media/CustomVideoRender.h"

#include "plugins/media/VideoFrameCheck.h"

#include <cstdio>

// beauty_ is built from the same route, so the worker and this handler use the same compositor and
// engine.
CustomVideoRender::CustomVideoRender(CameraRoute route)
    : route_(route), cameraStats_(route.clock), beauty_(route) {
  std::printf("CustomZegoRender\n");
}

CustomVideoRender::~CustomVideoRender() { beauty_.onStop(); }

void CustomVideoRender::handleLocalFrame(unsigned char** data, unsigned int* dataLength,
                                         ZGFlutterVideoFrameParam param, int32_t, ZGFlutterPublishChannel channel) {
  if (channel == ZGFlutterPublishChannel_Aux) {
    cameraStats_.frameStart();
    // Called for each camera frame; it starts the worker only when none is running and layer 1 is
    // shown.
    beauty_.onStart();
    // Before "initEffect" the camera frame is counted and dropped.
    if (route_.engine.isInitialized()) beauty_.pushFrame(data, dataLength, param, channel);
    cameraStats_.frameEnd("Camera", "Capture");
    return;
  }
  if (!isFrameReadable(data, dataLength, param)) return;
  inputFrameToMerge(route_.merge, data, dataLength, param, channel, "CustomVideoRender");
}

void CustomVideoRender::handleRemoteFrame(const char*, unsigned char**, unsigned int*, ZGFlutterVideoFrameParam) {}

void CustomVideoRender::handleRemoteEncodedFrame(const char*, const unsigned char*, unsigned int, int32_t, int32_t,
                                                 bool, unsigned long long) {}
