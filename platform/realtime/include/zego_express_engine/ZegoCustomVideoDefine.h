// Frame records, publish channels and the handler interfaces of the real-time audio/video
// plugin's custom video input and output.
//
// Frames travel as an array of plane pointers (unsigned char**) with an array of plane byte
// counts (unsigned int*); how many planes a frame has follows from its format (one for the
// 32-bit formats, two for NV12, three for I420).
#pragma once

#include <cstdint>

// Pixel format codes. The 32-bit formats are named by their byte order in memory.
enum ZGFlutterVideoFrameFormat : int32_t {
  ZGFlutterVideoFrameFormat_Unknown = 0,
  ZGFlutterVideoFrameFormat_I420 = 1,
  ZGFlutterVideoFrameFormat_NV12 = 2,
  ZGFlutterVideoFrameFormat_BGRA32 = 4,
  ZGFlutterVideoFrameFormat_RGBA32 = 5,
  ZGFlutterVideoFrameFormat_ARGB32 = 6,
  ZGFlutterVideoFrameFormat_ABGR32 = 7,
};

// The publish channels of one engine. The main channel carries the composed output.
enum ZGFlutterPublishChannel : int32_t {
  ZGFlutterPublishChannel_Main = 0,
  ZGFlutterPublishChannel_Aux = 1,
  ZGFlutterPublishChannel_Third = 2,
  ZGFlutterPublishChannel_Fourth = 3,
};

// One video frame's description, passed by value beside its planes.
struct ZGFlutterVideoFrameParam {
  ZGFlutterVideoFrameFormat format = ZGFlutterVideoFrameFormat_Unknown;
  int32_t strides[4] = {0, 0, 0, 0};  // bytes per row of each plane
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
};

// What the engine's encoder asks of a custom-capture source when the network changes.
struct ZGFlutterTrafficControlInfo {
  int32_t fps = 0;
  int32_t bitrate = 0;  // kbps
  int32_t width = 0;
  int32_t height = 0;
};

// Custom video capture: the engine tells the source when to start and stop producing frames
// for a publish channel. Frames go back through ZegoCustomVideoCaptureManager.
class IZegoFlutterCustomVideoCaptureHandler {
 public:
  virtual ~IZegoFlutterCustomVideoCaptureHandler() = default;
  virtual void handleCaptureStart(ZGFlutterPublishChannel channel) = 0;
  virtual void handleCaptureStop(ZGFlutterPublishChannel channel) = 0;
  virtual void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo info,
                                           ZGFlutterPublishChannel channel) = 0;
};

// Custom video pre-processing: every raw captured frame is handed over, and its processed form
// goes back through ZegoCustomVideoProcessManager::sendCustomVideoProcessedRawData.
class IZegoFlutterCustomVideoProcessHandler {
 public:
  virtual ~IZegoFlutterCustomVideoProcessHandler() = default;
  virtual void handleRawFrame(unsigned char** data, unsigned int* dataLength,
                              ZGFlutterVideoFrameParam param,
                              unsigned long long referenceTimeMillisecond,
                              ZGFlutterPublishChannel channel) = 0;
};

// Custom video rendering: locally captured frames per publish channel, and frames of played
// remote streams.
class IZegoFlutterCustomVideoRenderHandler {
 public:
  virtual ~IZegoFlutterCustomVideoRenderHandler() = default;
  virtual void handleLocalFrame(unsigned char** data, unsigned int* dataLength,
                                ZGFlutterVideoFrameParam param, int32_t flipMode,
                                ZGFlutterPublishChannel channel) = 0;
  virtual void handleRemoteFrame(const char* streamID, unsigned char** data,
                                 unsigned int* dataLength, ZGFlutterVideoFrameParam param) = 0;
  virtual void handleRemoteEncodedFrame(const char* streamID, const unsigned char* data,
                                        unsigned int dataLength, int32_t width, int32_t height,
                                        bool isKeyFrame,
                                        unsigned long long referenceTimeMillisecond) = 0;
};

// Decoded video of the engine's media players, told apart by player index.
class IZegoFlutterMediaPlayerVideoHandler {
 public:
  virtual ~IZegoFlutterMediaPlayerVideoHandler() = default;
  virtual void handlePlayerExtraInfo(int32_t playerIndex, const unsigned char* extraInfo,
                                     unsigned int extraInfoLength) = 0;
  virtual void handlePlayerFrame(int32_t playerIndex, unsigned char** data,
                                 unsigned int* dataLength, ZGFlutterVideoFrameParam param) = 0;
};
