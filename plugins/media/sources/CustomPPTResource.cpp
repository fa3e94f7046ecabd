/*
 * Plays a slideshow. start stores the list and frame size under fieldsMutex_, then either
 * re-decodes into the running playback or starts a thread through the hooks. The thread decodes
 * each picture into PPTFrameStore, then loops over transition steps (fade, slide in or slide out).
 * Each step draws into a frame record kept in the store, copies it into a hand-off buffer and
 * passes it to the merge manager through the hooks, with a pause between steps. The store's
 * recursive mutex guards its pictures and frames, and stop joins the thread and clears this
 * slideshow's pictures.
 */
#include "plugins/media/sources/CustomPPTResource.h"

#include "common/stage_timing.h"
#include "include/core/SkBitmap.h"
#include "include/core/SkData.h"
#include "include/core/SkImage.h"
#include "include/core/SkSurface.h"
#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/sources/SourceImageDecode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

void PPTPlaybackHooks::inputFrame(unsigned char** planes, unsigned int* length, ZGFlutterVideoFrameParam param,
                                  int32_t id) {
  FrameMergeManager::getInstance().inputFrame(planes, length, param, id, false);
}

void PPTPlaybackHooks::sleepFor(int32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::thread PPTPlaybackHooks::startThread(std::function<void()> body) { return std::thread(std::move(body)); }

namespace {

std::mutex currentHooksMutex;
std::shared_ptr<PPTPlaybackHooks> currentHooks;

}  // namespace

// A resource keeps the hooks it got when it was made, so setCurrent affects only resources made
// afterwards. With none set, each call makes a fresh default set.
std::shared_ptr<PPTPlaybackHooks> PPTPlaybackHooks::current() {
  std::lock_guard<std::mutex> lock(currentHooksMutex);
  return currentHooks ? currentHooks : std::make_shared<PPTPlaybackHooks>();
}

void PPTPlaybackHooks::setCurrent(std::shared_ptr<PPTPlaybackHooks> hooks) {
  std::lock_guard<std::mutex> lock(currentHooksMutex);
  currentHooks = std::move(hooks);
}

CustomPPTResource::CustomPPTResource() : CustomPPTResource(PPTPlaybackHooks::current()) {}

// The store is made with the first slideshow, after the media handler's table that keeps the
// slideshows: it ends first and stops those still playing.
CustomPPTResource::CustomPPTResource(std::shared_ptr<PPTPlaybackHooks> hooks)
    : hooks_(std::move(hooks)), store_(PPTFrameStore::getInstance()) {}

CustomPPTResource::~CustomPPTResource() { stop(); }

void CustomPPTResource::start(int32_t id, int64_t textureId, int32_t width, int32_t height,
                              const std::vector<std::string>& images, int32_t type, int32_t duration) {
  if (images.empty()) {
    {
      // An empty list still records the settings and bumps list_, so an older playback still
      // decoding stops at its next check; then any playback ends.
      std::lock_guard<std::mutex> lock(fieldsMutex_);
      textureId_ = textureId;
      id_ = id;
      images_.clear();
      ++list_;
      imageCount_ = 0;
      type_ = type;
      duration_ = duration;
      width_ = width;
      height_ = height;
    }
    stop();
    return;
  }
  // A frame the surfaces and textures cannot hold plays nothing; a running slideshow goes on
  // as it was.
  if (width <= 0 || height <= 0 || width > kMaxSourceImageSide || height > kMaxSourceImageSide) {
    std::printf("slideshow %d: frame size %d x %d refused\n", id, width, height);
    return;
  }
  {
    // Every accepted start bumps list_, which marks the list an earlier playback copied as
    // outdated.
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    textureId_ = textureId;
    id_ = id;
    images_ = images;
    ++list_;
    imageCount_ = static_cast<int32_t>(images.size());
    type_ = type;
    duration_ = duration;
    width_ = width;
    height_ = height;
  }
  // A running playback keeps its thread. The pictures are decoded again on this thread, and the
  // loop picks up the new type, duration and count at its next step.
  if (running_) {
    reloadImages();
    return;
  }
  // running_ false with a joinable thread means run ended by itself. It must be joined first,
  // since assigning to a joinable std::thread calls std::terminate.
  if (thread_.joinable()) joinThread();  // a playback that ended by itself
  // Known to the store before the thread runs, so that nothing can fail once it does.
  store_.playing(this);
  // Set before the thread starts so that play's first checks see it true.
  running_ = true;
  try {
    thread_ = hooks_->startThread([this] { run(); });
  } catch (...) {
    running_ = false;
    store_.joined(this);
    throw;
  }
}

void CustomPPTResource::stop() {
  // A resource never started, or already joined, has nothing to end.
  if (!thread_.joinable()) return;
  joinThread();
}

void CustomPPTResource::joinThread() {
  // Clearing running_ ends play's loops at their next check. The join then waits out the current
  // step and its pause, which can be as long as the slide duration.
  running_ = false;
  thread_.join();
  PPTFrameStore& store = store_;
  std::lock_guard<std::recursive_mutex> lock(store.mutex());
  // Allocates nothing: a stop also runs in the destructor.
  const auto pictures = store.pictures().find(id_);
  // find rather than operator[] inserts no entry for an id that has no pictures.
  if (pictures != store.pictures().end()) pictures->second.clear();
  store.joined(this);
}

void CustomPPTResource::reloadImages() {
  // Runs on the platform thread, the only writer of the fields it reads.
  PPTFrameStore& store = store_;
  std::lock_guard<std::recursive_mutex> lock(store.mutex());
  // The lock is held through all the decodes, so the playback thread waits in drawStep or
  // drawPicture instead of drawing from a half-decoded list.
  store.pictures()[id_].clear();
  for (size_t index = 0; index < images_.size(); ++index) {
    store.decodeImage(id_, static_cast<int32_t>(index), images_[index], width_, height_);
  }
}

CustomPPTResource::StepSettings CustomPPTResource::stepSettings() {
  // One consistent copy of the fields the loop needs, since start writes them from another thread.
  std::lock_guard<std::mutex> lock(fieldsMutex_);
  return {id_, width_, type_, duration_, imageCount_};
}

void CustomPPTResource::run() {
  try {
    play();
  } catch (const std::exception& error) {
    // Out of memory for a picture or a frame: this playback ends, a later start plays again.
    std::printf("slideshow stopped: %s\n", error.what());
    // thread_ stays joinable until the next start or stop joins it.
    running_ = false;
  }
}

void CustomPPTResource::play() {
  std::vector<std::string> paths;
  int32_t id = 0, width = 0, height = 0;
  uint64_t list = 0;
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    paths = images_;
    id = id_;
    width = width_;
    height = height_;
    list = list_;
  }
  // A start that arrives meanwhile decodes its own list (a reload): from then on this list is
  // neither decoded further nor stored, so the newest pictures and fit stay.
  const auto listCurrent = [this, list] {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    return list_ == list;
  };
  PPTFrameStore& store = store_;
  for (size_t index = 0; index < paths.size() && running_ && listCurrent(); ++index) {
    store.decodeImage(id, static_cast<int32_t>(index), paths[index], width, height, listCurrent);
  }
  {
    std::lock_guard<std::mutex> lock(fieldsMutex_);
    // Read again after decoding, so a start that arrived meanwhile sets the hand-off frame's size.
    width = width_;
    height = height_;
  }

  // The hand-off frame starts opaque blue; it keeps the size it has now until the next start.
  SkBitmap start;
  start.allocPixels(SkImageInfo::Make(width, height, kRGBA_8888_SkColorType, kPremul_SkAlphaType));
  start.eraseColor(kPPTStartColor);
  // Four bytes per RGBA pixel; example: 1280 x 720 gives 3,686,400 bytes.
  uint32_t frameLength = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
  std::shared_ptr<uint8_t[]> handOff(new uint8_t[frameLength]());
  std::memcpy(handOff.get(), start.getPixels(), frameLength);
  unsigned char* planes[1] = {handOff.get()};
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_RGBA32;
  // The stride is the bitmap's row bytes, width * 4 for this packed RGBA bitmap, and it is reused
  // for every step.
  param.strides[0] = static_cast<int32_t>(start.rowBytes());
  param.width = width;
  param.height = height;
  param.rotation = 0;
  // Only the copied pixels are needed from here on, so the bitmap's memory is released.
  start.reset();

  while (running_) {
    // Read each step, so a reload's type, duration and image count apply without restarting the
    // thread.
    const StepSettings settings = stepSettings();
    bool completed = false;
    {
      const stage_timing::StageScope timing(stage_timing::Stage::SlideshowDrawing, false);
      if (settings.type == kPPTFade) {
        completed = drawFade(planes, &frameLength, param);
      } else if (settings.type == kPPTSlideIn) {
        completed = drawSlideIn(planes, &frameLength, param);
      } else {
        completed = drawSlideOut(planes, &frameLength, param);
      }
    }
    // A step that returned early leaves planes as it was, so the previous frame is sent again.
    hooks_->inputFrame(planes, &frameLength, param, settings.id);
    // A finished transition holds the new picture for the duration in ms; other steps wait
    // kPPTStepPauseMs; 0 or less means no sleep.
    const int32_t pause = completed ? settings.duration : kPPTStepPauseMs;
    if (pause > 0) hooks_->sleepFor(pause);
  }
}

void CustomPPTResource::advanceIndices() {
  const int32_t count = stepSettings().imageCount;
  // Both indices wrap at the count. Example: with 3 images and currentIndex_ 2, current becomes 0
  // and next 1. With 0 or 1 images both stay 0.
  currentIndex_ = currentIndex_ + 1 >= count ? 0 : currentIndex_ + 1;
  nextIndex_ = currentIndex_ + 1 >= count ? 0 : currentIndex_ + 1;
}

std::shared_ptr<PPTImageFrameData> CustomPPTResource::getFrameData(uint32_t* length) {
  const int32_t id = stepSettings().id;
  PPTFrameStore& store = store_;
  std::lock_guard<std::recursive_mutex> lock(store.mutex());
  // Made on first use under the slideshow id; a changed length drops the old buffer, so a new
  // zeroed one of the right size is allocated.
  std::shared_ptr<PPTImageFrameData>& frame = store.frames()[id];
  if (!frame) frame = std::make_shared<PPTImageFrameData>();
  if (frame->length != *length) frame->data.reset();
  if (!frame->data) {
    frame->data.reset(new uint8_t[*length]());
    frame->length = *length;
  }
  return frame;
}

template <typename PreStep, typename MoveAndDraw, typename Rewind>
bool CustomPPTResource::drawStep(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param,
                                 PreStep preStep, MoveAndDraw moveAndDraw, Rewind rewind) {
  const std::shared_ptr<PPTImageFrameData> frame = getFrameData(length);
  if (!frame->data) return false;
  const SkImageInfo info = SkImageInfo::Make(param.width, param.height, kRGBA_8888_SkColorType, kOpaque_SkAlphaType);
  sk_sp<SkSurface> surface =
      SkSurfaces::WrapPixels(info, frame->data.get(), static_cast<size_t>(param.strides[0]), nullptr);
  if (!surface) return false;
  const StepSettings settings = stepSettings();
  // Looks at offset_ or alpha_ to decide whether this step begins a new transition, and if so
  // advances the indices.
  preStep(settings.width);
  SkCanvas* canvas = surface->getCanvas();
  if (canvas == nullptr) return false;
  // kSrc fills the whole frame, so any area the pictures leave uncovered shows the background
  // rather than the last step.
  canvas->drawColor(kPPTBackgroundColor, SkBlendMode::kSrc);
  {
    PPTFrameStore& store = store_;
    std::lock_guard<std::recursive_mutex> lock(store.mutex());
    const PPTImageFrameData* current = nullptr;
    auto pictures = store.pictures().find(settings.id);
    if (pictures != store.pictures().end()) {
      auto found = pictures->second.find(currentIndex_);
      if (found != pictures->second.end()) current = &found->second;
    }
    if (current == nullptr || !current->data) {
      // The leaving picture is gone (a list without it, or it no longer decodes): wherever the
      // transition stands, it goes back to its start, so that the next step takes the index
      // step and skips the picture.
      rewind();
      return false;
    }
  }
  const bool completed = moveAndDraw(canvas, settings.width);
  // planes[0] and the record buffer both have frameLength bytes, since getFrameData sized the
  // record from it.
  std::memcpy(planes[0], frame->data.get(), *length);
  return completed;
}

bool CustomPPTResource::drawSlideIn(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param) {
  return drawStep(
      planes, length, param,
      [this](int32_t width) {
        // A finished slide (offset at the width) restarts from 0 with the indices advanced. 0 is
        // also the state at the first step and after a rewind, which advance as well.
        if (offset_ >= width) {
          offset_ = 0;
          advanceIndices();
        } else if (offset_ == 0) {
          advanceIndices();
        }
      },
      [this](SkCanvas* canvas, int32_t width) {
        // Each step moves a fifteenth of the width, capped at it. Example: width 1280 gives steps
        // of 85, so the 15th step reaches 1275 and the 16th caps at 1280 and completes.
        offset_ = std::min(offset_ + width / 15, width);
        drawImage(canvas, offset_, currentIndex_);
        drawImage(canvas, offset_ - width, nextIndex_);
        // The test for 0 or below holds only for a width under 15, whose step is 0. Each such step
        // then advances the indices and counts as completed, so pictures change without motion.
        return offset_ >= width || offset_ <= 0;
      },
      [this] { offset_ = 0; });
}

bool CustomPPTResource::drawFade(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param) {
  return drawStep(
      planes, length, param,
      [this](int32_t) {
        // Above 254 marks a finished fade, and the next step starts again from 0 with the indices
        // advanced.
        if (alpha_ > 254) {
          alpha_ = 0;
          advanceIndices();
        } else if (alpha_ == 0) {
          advanceIndices();
        }
      },
      [this](SkCanvas* canvas, int32_t) {
        // Nine steps: 30, 60, up to 240, then 255, which completes. The leaving picture is drawn
        // at 255 minus the entering one's alpha.
        alpha_ = std::min(alpha_ + 30, 255);
        drawImageAlpha(canvas, 255 - alpha_, currentIndex_);
        drawImageAlpha(canvas, alpha_, nextIndex_);
        return alpha_ > 254;
      },
      [this] { alpha_ = 0; });
}

bool CustomPPTResource::drawSlideOut(unsigned char** planes, uint32_t* length, ZGFlutterVideoFrameParam param) {
  return drawStep(
      planes, length, param,
      [this](int32_t width) {
        // Offsets run down from the width. A finished slide at 0, or a rewind, restarts at the
        // width and advances. Example: width 1280 reaches 0 after 16 steps of 85, the last one
        // clamped.
        if (offset_ <= 0) offset_ = width;
        if (offset_ == width) advanceIndices();
      },
      [this](SkCanvas* canvas, int32_t width) {
        offset_ = std::max(offset_ - width / 15, 0);
        // The leaving picture moves off to the left while the entering one follows it in from the
        // right edge.
        drawImage(canvas, offset_ - width, currentIndex_);
        drawImage(canvas, offset_, nextIndex_);
        return offset_ <= 0 || offset_ >= width;
      },
      [this] { offset_ = 0; });  // the pre-step makes it the width and takes the index step
}

void CustomPPTResource::drawImage(SkCanvas* canvas, int32_t xOffset, int32_t index) {
  drawPicture(canvas, xOffset, 1.0f, index, false);
}

void CustomPPTResource::drawImageAlpha(SkCanvas* canvas, int32_t alpha, int32_t index) {
  // Maps 0..255 to 0..1; example: 255 - 120 = 135 gives about 0.53.
  drawPicture(canvas, 0, static_cast<float>(alpha) * (1.0f / 255.0f), index, true);
}

void CustomPPTResource::drawPicture(SkCanvas* canvas, int32_t xOffset, float alpha, int32_t index, bool withAlpha) {
  PPTImageFrameData picture;
  {
    const int32_t id = stepSettings().id;
    PPTFrameStore& store = store_;
    std::lock_guard<std::recursive_mutex> lock(store.mutex());
    auto pictures = store.pictures().find(id);
    if (pictures == store.pictures().end()) return;
    auto found = pictures->second.find(index);
    if (found == pictures->second.end()) return;
    picture = found->second;
  }
  if (!picture.data) return;
  // The copy of the record keeps the pixels alive while they are drawn in place.
  sk_sp<SkData> pixels = SkData::MakeWithProc(picture.data.get(), picture.length, SkData::NoopReleaseProc, nullptr);
  const SkImageInfo info =
      SkImageInfo::Make(picture.param.width, picture.param.height, kRGBA_8888_SkColorType, kOpaque_SkAlphaType);
  sk_sp<SkImage> image = SkImages::RasterFromData(info, std::move(pixels), static_cast<size_t>(picture.param.strides[0]));
  if (!image) return;
  // The rectangle stored with the picture places it within the frame, and xOffset shifts it
  // sideways during a slide.
  const float left = static_cast<float>(picture.rect.x + xOffset);
  const float top = static_cast<float>(picture.rect.y);
  const SkRect dst = SkRect::MakeLTRB(left, top, left + static_cast<float>(picture.rect.w),
                                      top + static_cast<float>(picture.rect.h));
  if (withAlpha) {
    SkPaint paint;
    paint.setAlphaf(alpha);
    // Default sampling options sample the nearest pixel when the picture is scaled into dst.
    canvas->drawImageRect(image, dst, SkSamplingOptions(), &paint);
  } else {
    canvas->drawImageRect(image, dst, SkSamplingOptions(), nullptr);
  }
}
