/*
 * Runs the merge pipeline. inputFrame checks a source's CPU frame, converts the player layer's
 * RGBA to I420 and posts the frame to the effect worker, which reports the uploaded texture
 * through onTextureReady. storeChannelTexture records that texture in the layer's layout, and when
 * the layer is the main channel a merge runs at once. onRender copies each visible layer's texture
 * at its size, sorts the copies by zOrder and composes them into a pooled NV12 buffer. That buffer
 * becomes the preview frame and is published while encoding. layoutMutex_ guards layouts and
 * output state, and previewMutex_ guards the preview frame and the preview texture id.
 */
#include "plugins/media/merge/FrameMergeManager.h"

#include "common/stage_timing.h"
#include "plugins/effect/bef/effect_task.h"
#include "plugins/effect/bef/pixel_format.h"
#include "plugins/effect/effect_handle.h"
#include "plugins/media/merge/MainChannelManager.h"

#include <libyuv.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

// A function-local static is constructed on the first call, thread-safely, and destroyed at exit,
// which runs the destructor's stopPreview.
FrameMergeManager& FrameMergeManager::getInstance() {
  static FrameMergeManager instance;
  return instance;
}

// merger_ exists from construction, yet because mergerReady_ starts false the first merge that has
// layers still replaces it and sizes it before drawing.
FrameMergeManager::FrameMergeManager(FrameRateStats::Clock clock)
    : clock_(clock),
      textureController_(TovaniTextureRendererController::getInstance()),
      captureManager_(ZegoCustomVideoCaptureManager::getInstance()),
      mergeStats_(clock),
      sendStats_(clock),
      merger_(std::make_unique<MultiTexsMerge>()) {}

FrameMergeManager::~FrameMergeManager() {
  stopPreview();
  // The engine mutex is held through every callback, so none runs on this object afterwards.
  if (renderCallbackSet_) EffectHandleHolder::getInstance().effectHandle().setRenderCallback(nullptr);
}

// The statistics, the preview frame and the merger are made once with the object, and the
// preview worker object by the first initialisation only: a repeated initialisation then never
// swaps them under a merge on the effect worker or under a running preview worker.
void FrameMergeManager::init() {
  {
    std::lock_guard<std::mutex> lock(previewWorkerMutex_);
    // The callback captures this; stopPreview in the destructor ends the worker before the object
    // goes, so the capture never dangles.
    if (!preview_) preview_ = std::make_unique<Preview>([this] { pushPreviewFrame(); });
  }
  EffectHandleHolder::getInstance().effectHandle().setRenderCallback(this);
  renderCallbackSet_ = true;
}

void FrameMergeManager::stopPreview() {
  std::lock_guard<std::mutex> lock(previewWorkerMutex_);
  // Destroying the Preview under its mutex keeps storeChannelTexture from calling onStart on it
  // meanwhile.
  preview_.reset();
}

// operator[] creates a default entry for an unknown key: hidden, with an empty rectangle and no
// texture. Every caller holds layoutMutex_, so insertions into the map never race.
ChannelLayout& FrameMergeManager::layout(int32_t key) { return layouts_[key]; }

void FrameMergeManager::setChannelLayout(int32_t key, int32_t x, int32_t y, int32_t w, int32_t h, bool flipX,
                                         bool flipY, int32_t degrees, int32_t zOrder, bool hidden) {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  ChannelLayout& entry = layout(key);
  entry.x = x;
  entry.y = y;
  entry.w = w;
  entry.h = h;
  entry.flipX = flipX ? 1 : 0;
  entry.flipY = flipY ? 1 : 0;
  entry.degrees = degrees;
  entry.zOrder = zOrder;
  entry.hidden = hidden;
  // A fresh mark makes needsMerge ask for a merge of a layer outside 1 to 3 even without a new
  // frame, so the layout change shows; onRender clears it on visible layers.
  entry.current.fresh = true;
}

void FrameMergeManager::hideChannel(int32_t key) {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  ChannelLayout& entry = layout(key);
  entry.hidden = true;
  entry.current.fresh = true;
}

void FrameMergeManager::setTextureId(int32_t key, int64_t textureId) {
  // Key 0 here names the preview texture, which is kept under previewMutex_ because
  // setPreviewFrame and takePreviewFrame read it there.
  if (key == kClockLayerKey) {
    std::lock_guard<std::recursive_mutex> lock(previewMutex_);
    previewTextureId_ = textureId;
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  layout(key).boundTextureId = textureId;
}

void FrameMergeManager::setVideoConfig(int32_t width, int32_t height, int32_t fps) {
  // The clock works on the process-wide object only, so only that one restarts it.
  MainChannelManager* const mergeClock = this == &getInstance() ? &MainChannelManager::getInstance() : nullptr;
  // The clock is stopped before the size changes and started after, and layoutMutex_ is not held
  // while stopping or starting it.
  if (mergeClock != nullptr) mergeClock->onStop();
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    outputConfig_ = {width, height, fps};
    // The next merge that has layers then releases the merger and rebuilds it at the new size.
    mergerReady_ = false;
  }
  if (mergeClock != nullptr) mergeClock->onStart();
}

void FrameMergeManager::startEncode() {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  encoding_ = true;
}

void FrameMergeManager::stopEncode() {
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    encoding_ = false;
  }
  // Waits for a frame being handed over; a merge that began while encoding sends nothing now.
  std::lock_guard<std::mutex> sending(sendMutex_);
}

bool FrameMergeManager::isEncoding() {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  return encoding_;
}

OutputConfig FrameMergeManager::getOutputConfig() {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  return outputConfig_;
}

bool FrameMergeManager::isCameraHidden() { return isChannelHidden(kCameraLayerKey); }

bool FrameMergeManager::isChannelHidden(int32_t key) {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  return layout(key).hidden;
}

int32_t FrameMergeManager::findMainChannel() {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  // The order sets precedence; for example, with the camera hidden and the player holding a
  // texture, the result is 2.
  for (int32_t key : {kCameraLayerKey, kPlayerLayerKey, kThirdLayerKey}) {
    const ChannelLayout& entry = layout(key);
    if (!entry.hidden && entry.current.textureId != 0) return key;
  }
  return -1;
}

bool FrameMergeManager::needsMerge() {
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  // findMainChannel returns -1 or 1 to 3, so > 0 means a main layer exists; it takes layoutMutex_
  // again, which the recursive mutex allows.
  if (findMainChannel() > 0) return false;
  for (const auto& [key, entry] : layouts_) {
    // The clock layer, key 0, is not skipped, so its static keep-alive frame keeps merges coming.
    if (key >= kCameraLayerKey && key <= kThirdLayerKey) continue;
    if (entry.current.fresh || entry.current.isStatic) return true;
  }
  return false;
}

void FrameMergeManager::inputFrame(unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param,
                                   int32_t key, bool isStatic) {
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    // A hidden layer's frame is dropped before any check or conversion.
    if (layout(key).hidden) return;
  }
  if (planes == nullptr || planes[0] == nullptr || param.width <= 0 || param.height <= 0) return;
  // The product is taken in 64 bits, so 50000 x 50000 x 4 = 10,000,000,000 does not wrap.
  const uint64_t frameBytes = static_cast<uint64_t>(param.width) * static_cast<uint64_t>(param.height) * 4;
  // With lengths null, the buffer's size is not checked.
  if (lengths != nullptr && lengths[0] < frameBytes) return;
  const uint8_t* source = planes[0];

  int32_t width = param.width;
  int32_t height = param.height;
  const uint8_t* pixels = source;
  int32_t pixelFormat = 0;
  std::vector<uint8_t> i420;
  if (param.format == ZGFlutterVideoFrameFormat_RGBA32 && key == kPlayerLayerKey) {
    // The player layer goes up as I420 of even size: an odd last column or row is left out.
    width &= ~1;
    height &= ~1;
    // For example, 641 x 361 becomes 640 x 360, while a frame one pixel wide becomes 0 wide and is
    // dropped.
    if (width == 0 || height == 0) return;
    const size_t ySize = static_cast<size_t>(width) * static_cast<size_t>(height);
    try {
      // Y is w*h and U and V are w/2*h/2 each, a total of w*h*3/2; for 640 x 360 that is 230,400 +
      // 57,600 + 57,600 = 345,600 bytes.
      i420.resize(ySize * 3 / 2);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "FrameMergeManager: no memory for a %d x %d frame, dropped\n", param.width, param.height);
      return;
    }
    // The source stride stays param.width * 4, so rows are read from the full-width buffer even
    // when an odd column is left out; libyuv's ABGR has R, G, B, A in memory order, which is
    // RGBA32.
    libyuv::ABGRToI420(source, param.width * 4, i420.data(), width, i420.data() + ySize, width / 2,
                       i420.data() + ySize * 5 / 4, width / 2, width, height);
    pixels = i420.data();
    pixelFormat = BEF::I420;
  } else if (param.format == ZGFlutterVideoFrameFormat_RGBA32) {
    pixelFormat = BEF::RGBA;
  } else if (param.format == ZGFlutterVideoFrameFormat_BGRA32) {
    pixelFormat = BEF::BGRA;
  } else {
    return;
  }
  // pixels may point into i420, which stays valid because postFrameToEffect returns only after the
  // worker has run the upload.
  postFrameToEffect(key, width, height, pixels, pixelFormat, isStatic);
}

void FrameMergeManager::postFrameToEffect(int32_t key, int32_t width, int32_t height, const uint8_t* pixels,
                                          int32_t pixelFormat, bool isStatic) {
  EffectHandleHolder& holder = EffectHandleHolder::getInstance();
  EffectHandleHolder::SourceLock lock(holder);
  holder.effectHandle().postFrame(key, width, height, pixels, pixelFormat, kEffectTaskUpload, isStatic);
}

uint32_t FrameMergeManager::copyLayerTexture(uint32_t texture, int32_t w, int32_t h) {
  const stage_timing::StageScope timing(stage_timing::Stage::LayerCopies, true);
  return EffectHandleHolder::getInstance().effectHandle().copyTexture(texture, w, h);
}

void FrameMergeManager::onTextureReady(int32_t layerKey, uint32_t texture, bool isStatic) {
  storeChannelTexture(layerKey, texture, isStatic);
  if (layerKey == findMainChannel()) onRender(false);
}

void FrameMergeManager::storeChannelTexture(int32_t key, uint32_t textureId, bool isStatic) {
  if (isChannelHidden(key)) return;
  {
    std::lock_guard<std::mutex> lock(previewWorkerMutex_);
    // previewWorkerMutex_ is released before layoutMutex_ is taken, so the two are never nested.
    if (preview_) preview_->onStart();
  }
  std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
  MergeFrame frame;
  frame.textureId = textureId;
  frame.key = key;
  frame.isStatic = isStatic;
  // The whole frame is replaced, so fresh returns to its default of true and isStatic takes the
  // new value.
  layout(key).current = std::move(frame);
}

void FrameMergeManager::onRender(bool fromClock) {
  mergeStats_.frameStart();
  std::optional<stage_timing::StageScope> timing;
  // The timing is held in an optional so that timing.reset() can end the Merge stage before the
  // preview hand-off and sending; an early return ends it too.
  timing.emplace(stage_timing::Stage::Merge, true);

  int32_t width = 0;
  int32_t height = 0;
  bool remake = false;
  std::vector<MergeLayer> layers;
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    width = outputConfig_.width;
    height = outputConfig_.height;
    // A size whose NV12 byte count does not fit the 32-bit count is never composed.
    const bool usable = width > 0 && height > 0 && int64_t{width} * height * 3 / 2 <= INT32_MAX;
    for (auto& [key, entry] : layouts_) {
      if (entry.hidden) continue;
      // The mark is cleared even when the layer has no texture or the size is unusable, so
      // needsMerge stops asking for it.
      entry.current.fresh = false;
      if (entry.current.textureId == 0 || !usable) continue;
      MergeLayer layer;
      layer.x = entry.x;
      layer.y = entry.y;
      layer.w = entry.w;
      layer.h = entry.h;
      layer.flipX = entry.flipX;
      layer.flipY = entry.flipY;
      // A single 360 is added, so -90 becomes 270.
      layer.degrees = entry.degrees < 0 ? entry.degrees + 360 : entry.degrees;
      layer.zOrder = entry.zOrder;
      // The copy is made at the layer's w x h while layoutMutex_ is held, and that copy is what
      // gets drawn.
      layer.textureId = copyLayerTexture(entry.current.textureId, entry.w, entry.h);
      layers.push_back(layer);
    }
    if (!layers.empty()) {
      // A remake is taken only when there is something to draw, so a size change with no layers
      // waits for the first merge that has them.
      remake = !mergerReady_;
      mergerReady_ = true;
    }
  }
  if (layers.empty()) return;

  // The merger draws the list back to front, so the largest zOrder goes first.
  std::stable_sort(layers.begin(), layers.end(),
                   [](const MergeLayer& a, const MergeLayer& b) { return a.zOrder > b.zOrder; });
  if (remake) {
    merger_->release();
    merger_ = std::make_unique<MultiTexsMerge>();
    merger_->resize(width, height);
  }
  merger_->prepareTarget();
  merger_->setLayers(layers);

  bool encoding = false;
  std::shared_ptr<uint8_t[]> buffer;
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    encoding = encoding_;
    // This is the NV12 size, Y at w*h plus interleaved UV at w*h/2; 720 x 1280 gives 1,382,400
    // bytes.
    const uint32_t length = static_cast<uint32_t>((width * height * 3) / 2);
    // Let go of the last pass's buffer first: unless the preview still holds it, the pool
    // hands the very same buffer back.
    outputBuffer_.reset();
    outputBuffer_ = bufferPool_.acquire(length);
    outputLength_ = length;
    buffer = outputBuffer_;
  }

  uint8_t* const planes[1] = {buffer.get()};
  uint32_t outLength = 0;
  merger_->merge(planes, outLength, width, height);
  timing.reset();

  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  // Both strides are the width: the UV plane interleaves U and V at half width, two bytes per
  // pair.
  param.strides[0] = width;
  param.strides[1] = width;
  param.width = width;
  param.height = height;
  param.rotation = 0;

  // The preview keeps the buffer only while a preview texture id is set.
  setPreviewFrame(buffer, outLength, param);
  // encoding is the value read under the lock above, and sendFrame checks it again under
  // sendMutex_.
  if (encoding) sendFrame(buffer.get(), outLength, param);
  mergeStats_.frameEnd("Merge", fromClock ? "Merge1" : "Merge2");
}

void FrameMergeManager::onContextEnding() {
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    // Clearing every texture id leaves findMainChannel with no main layer and makes onRender skip
    // all layers until new textures are stored.
    for (auto& [key, entry] : layouts_) entry.current.textureId = 0;
    mergerReady_ = false;
  }
  merger_->release();
  merger_ = std::make_unique<MultiTexsMerge>();
}

void FrameMergeManager::setPreviewFrame(std::shared_ptr<uint8_t[]> buffer, uint32_t length,
                                        ZGFlutterVideoFrameParam param) {
  std::lock_guard<std::recursive_mutex> lock(previewMutex_);
  // Without a preview texture (an id of 0 or less), the frame is not kept at all.
  if (previewTextureId_ <= 0) return;
  previewFrame_.data = std::move(buffer);
  previewFrame_.length = length;
  previewFrame_.param = param;
  previewFrame_.fresh = true;
  // shown false lets the next preview step render the frame, and fresh true lets sendPreviewFrame
  // send it once.
  previewFrame_.shown = false;
}

void FrameMergeManager::sendFrame(const uint8_t* data, uint32_t length, ZGFlutterVideoFrameParam param) {
  // The timestamp is read before the checks and the lock, so waiting on sendMutex_ does not move
  // it.
  const auto timestamp = static_cast<unsigned long long>(clock_());
  if (data == nullptr) return;
  std::lock_guard<std::mutex> sending(sendMutex_);
  // stopEncode clears encoding_ and then takes sendMutex_, so a send either finishes before
  // stopEncode returns or sees encoding off here.
  if (!isEncoding()) return;
  sendStats_.frameStart();
  const stage_timing::StageScope timing(stage_timing::Stage::Send, false);
  captureManager_->sendCustomVideoCaptureRawData(data, length, param, timestamp, ZGFlutterPublishChannel_Main);
  sendStats_.frameEnd("Send", "Encode");
}

void FrameMergeManager::storeNV12Frame(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  std::shared_ptr<uint8_t[]> stored;
  ZGFlutterVideoFrameParam param;
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    // Same pool order as in onRender: the previous buffer is let go before acquiring, then length
    // bytes are copied in.
    outputBuffer_.reset();
    outputBuffer_ = bufferPool_.acquire(length);
    outputLength_ = length;
    std::memcpy(outputBuffer_.get(), buffer, length);
    stored = outputBuffer_;
    param.format = ZGFlutterVideoFrameFormat_NV12;
    param.strides[0] = outputConfig_.width;
    param.strides[1] = outputConfig_.width;
    param.width = outputConfig_.width;
    param.height = outputConfig_.height;
    param.rotation = 0;
  }
  setPreviewFrame(std::move(stored), length, param);
}

void FrameMergeManager::sendPreviewFrame() {
  bool encoding = false;
  {
    std::lock_guard<std::recursive_mutex> lock(layoutMutex_);
    encoding = encoding_;
  }
  if (!encoding) return;
  MergeFrame frame;
  {
    std::lock_guard<std::recursive_mutex> lock(previewMutex_);
    if (!previewFrame_.fresh) {
      std::printf("is sended\n");
      return;
    }
    previewFrame_.fresh = false;
    // The copy shares data with previewFrame_, so the buffer stays alive while it is sent even if
    // a new frame replaces the preview.
    frame = previewFrame_;
  }
  sendFrame(frame.data.get(), frame.length, frame.param);
}

PreviewSnapshot FrameMergeManager::takePreviewFrame() {
  std::lock_guard<std::recursive_mutex> lock(previewMutex_);
  PreviewSnapshot snapshot{previewTextureId_, previewFrame_};
  previewFrame_.shown = true;
  return snapshot;
}

void FrameMergeManager::pushPreviewFrame() {
  const PreviewSnapshot snapshot = takePreviewFrame();
  const MergeFrame& frame = snapshot.frame;
  // When the frame was shown already, or no texture is bound, the step does nothing.
  if (snapshot.textureId <= 0 || !frame.data || frame.shown) return;
  renderPreviewFrame(snapshot.textureId, frame.data.get(), frame.length, frame.param);
}

void FrameMergeManager::renderPreviewFrame(int64_t textureId, const uint8_t* data, uint32_t length,
                                           ZGFlutterVideoFrameParam param) {
  // A length beyond the controller's 32-bit signed count cannot describe a composed frame.
  if (length > static_cast<uint32_t>(INT32_MAX)) return;
  const stage_timing::StageScope timing(stage_timing::Stage::PreviewCopy, false);
  textureController_->renderFrame(textureId, data, static_cast<int32_t>(length), param);
}
