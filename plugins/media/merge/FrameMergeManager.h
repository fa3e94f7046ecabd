// The one compositor of the media plugin: keeps a layout per layer of the broadcast picture,
// hands the sources' CPU frames to the effect worker for upload, records the textures the
// worker reports back, decides when a merge runs and composes the visible layers into the NV12
// frame that is previewed and, while encoding, published.
#pragma once

#include "plugins/effect/render_callback.h"
#include "plugins/media/gl/MergeLayer.h"
#include "plugins/media/gl/MultiTexsMerge.h"
#include "plugins/media/merge/FrameRateStats.h"
#include "plugins/media/merge/OutputBufferPool.h"
#include "plugins/media/merge/Preview.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"

#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Layer keys with a fixed meaning; any other key is the id of an image or a slideshow.
enum MergeLayerKey : int32_t {
  kClockLayerKey = 0,   // the merge clock's keep-alive layer; also the preview texture's key
  kCameraLayerKey = 1,  // publish channel 1, fed by the camera beauty worker
  kPlayerLayerKey = 2,  // media players and local frames of publish channel 2
  kThirdLayerKey = 3,   // local frames of publish channel 3
};

// One frame of a layer, also the newest composed frame.
struct MergeFrame {
  std::shared_ptr<uint8_t[]> data;
  uint32_t length = 0;
  uint32_t textureId = 0;  // GL name in the effect worker's context; 0: none
  int32_t key = -1;
  ZGFlutterVideoFrameParam param = {ZGFlutterVideoFrameFormat_Unknown, {0, 0, 0, 0}, -1, -1, 0};
  bool shown = false;
  bool fresh = true;
  bool isStatic = false;  // no further frames follow (a still image, the keep-alive layer)
};

// What is kept per layer key.
struct ChannelLayout {
  bool hidden = true;
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  int32_t zOrder = 0;  // the largest is drawn last, on top
  int32_t degrees = 0;
  int64_t boundTextureId = -1;
  int32_t flipX = 0;
  int32_t flipY = 0;
  MergeFrame current;
};

// The composed picture.
struct OutputConfig {
  int32_t width = 720;
  int32_t height = 1280;
  int32_t fps = 30;
};

// The preview texture and the newest composed frame as one preview step finds them.
struct PreviewSnapshot {
  int64_t textureId = 0;  // 0 or less: no preview texture
  MergeFrame frame;       // its shown mark as it was before the step
};

class FrameMergeManager : public IRenderCallback {
 public:
  static FrameMergeManager& getInstance();

  FrameMergeManager(const FrameMergeManager&) = delete;
  FrameMergeManager& operator=(const FrameMergeManager&) = delete;
  // Ends the preview worker before anything it reads goes, and no longer takes the effect
  // worker's callbacks once gone.
  virtual ~FrameMergeManager();

  // Makes the preview worker object (once; it starts with the first accepted texture) and
  // registers this object as the effect worker's render callback.
  void init();

  void setChannelLayout(int32_t key, int32_t x, int32_t y, int32_t w, int32_t h, bool flipX, bool flipY,
                        int32_t degrees, int32_t zOrder, bool hidden);
  void hideChannel(int32_t key);
  void setTextureId(int32_t key, int64_t textureId);
  void setVideoConfig(int32_t width, int32_t height, int32_t fps);
  void startEncode();
  void stopEncode();
  // Whether composed frames are published.
  bool isEncoding();
  OutputConfig getOutputConfig();
  bool isCameraHidden();
  bool isChannelHidden(int32_t key);
  // The first of layers 1, 2, 3 that is visible and has a texture; -1 when none is.
  int32_t findMainChannel();
  // Whether the merge clock should ask for a merge: no main layer drives merging and a layer
  // outside 1 to 3 has a fresh or a static frame.
  bool needsMerge();

  // A source's CPU frame for a layer: RGBA32 and BGRA32 rows of exactly width x 4 bytes in
  // planes[0]; lengths[0], when given, must cover them. Anything else is dropped.
  void inputFrame(unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param, int32_t key,
                  bool isStatic);

  void onTextureReady(int32_t layerKey, uint32_t texture, bool isStatic) override;
  void storeChannelTexture(int32_t key, uint32_t textureId, bool isStatic);
  void onRender(bool fromClock) override;
  // Frees the merger's GL objects and forgets every layer texture: they belong to the worker's
  // ending context. The next merge after a restart builds everything anew.
  void onContextEnding() override;

  void setPreviewFrame(std::shared_ptr<uint8_t[]> buffer, uint32_t length, ZGFlutterVideoFrameParam param);
  // Publishes the frame while encoding; once stopEncode has returned, nothing is published.
  void sendFrame(const uint8_t* data, uint32_t length, ZGFlutterVideoFrameParam param);
  // A finished NV12 frame from elsewhere (an asynchronous read-back): copied into the output
  // buffer and kept as the preview frame, with NV12 parameters of the output size. A null buffer
  // or an empty length keeps nothing.
  void storeNV12Frame(const uint8_t* buffer, uint32_t length);
  // While encoding: sends the preview frame when it is fresh, clearing the mark, and prints
  // "is sended" when it has been sent already. Nothing calls it on the live paths.
  void sendPreviewFrame();
  // One preview step's read: copies the preview texture id and the newest frame and marks the
  // frame shown, so that each composed frame is passed on at most once.
  PreviewSnapshot takePreviewFrame();
  // One preview step: the newest composed frame, when it has data and was not shown yet, goes to
  // the preview texture (when one is bound).
  void pushPreviewFrame();
  // Ends the preview worker; only a new init makes another one, so a later texture does not
  // start it again. Called at exit, and by the destructor of a derived object that overrides
  // renderPreviewFrame, while the override still exists.
  void stopPreview();

 protected:
  // Statistics and send timestamps read this clock.
  explicit FrameMergeManager(FrameRateStats::Clock clock = &FrameRateStats::systemNowMs);

  // The upload of one frame on the effect worker (returns when the worker has run it).
  virtual void postFrameToEffect(int32_t key, int32_t width, int32_t height, const uint8_t* pixels,
                                 int32_t pixelFormat, bool isStatic);
  // The layer's texture resampled to w x h, on the effect worker.
  virtual uint32_t copyLayerTexture(uint32_t texture, int32_t w, int32_t h);
  // Hands a composed frame to the texture it is previewed in; runs on the preview worker.
  virtual void renderPreviewFrame(int64_t textureId, const uint8_t* data, uint32_t length,
                                  ZGFlutterVideoFrameParam param);

 private:
  ChannelLayout& layout(int32_t key);

  FrameRateStats::Clock clock_;

  std::recursive_mutex layoutMutex_;
  std::map<int32_t, ChannelLayout> layouts_;
  OutputConfig outputConfig_;
  bool encoding_ = false;
  std::shared_ptr<uint8_t[]> outputBuffer_;
  uint32_t outputLength_ = 0;
  bool mergerReady_ = false;

  std::recursive_mutex previewMutex_;
  MergeFrame previewFrame_;
  int64_t previewTextureId_ = 0;

  // Held so that the texture routing outlives the preview worker at exit, and the real-time
  // plugin's capture input outlives the merges that publish through it.
  const std::shared_ptr<TovaniTextureRendererController> textureController_;
  const std::shared_ptr<ZegoCustomVideoCaptureManager> captureManager_;
  std::mutex previewWorkerMutex_;  // guards preview_; taken without the layout mutex
  // Held while a frame is handed to the real-time plugin (taken before the layout mutex, never
  // under it), and taken by stopEncode once encoding is off: so when stopEncode returns no frame
  // is being published.
  std::mutex sendMutex_;
  std::unique_ptr<Preview> preview_;
  bool renderCallbackSet_ = false;  // UI thread only

  // Used only by the effect worker.
  FrameRateStats mergeStats_;
  FrameRateStats sendStats_;
  std::unique_ptr<MultiTexsMerge> merger_;
  // Taken under the layout mutex, with outputBuffer_.
  OutputBufferPool bufferPool_;
};
