#include "plugins/media/sources/PPTFrameStore.h"

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/sources/CustomPPTResource.h"
#include "plugins/media/sources/SourceImageDecode.h"

#include <cstring>

PPTFrameStore& PPTFrameStore::getInstance() {
  // The merge is made first, so that it ends after the store: the store's end stops the
  // slideshows that still hand it frames.
  FrameMergeManager::getInstance();
  static PPTFrameStore instance;
  return instance;
}

PPTFrameStore::~PPTFrameStore() {
  for (;;) {
    CustomPPTResource* resource = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (playing_.empty()) break;
      resource = *playing_.begin();
    }
    resource->stop();  // joins its thread, which may wait for the store meanwhile
  }
}

void PPTFrameStore::playing(CustomPPTResource* resource) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  playing_.insert(resource);
}

void PPTFrameStore::joined(CustomPPTResource* resource) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  playing_.erase(resource);
}

void PPTFrameStore::decodeImage(int32_t id, int32_t index, const std::string& path, int32_t width, int32_t height,
                                const std::function<bool()>& wanted) {
  SkBitmap bitmap;
  if (!decodeImageFile(path, bitmap)) return;
  const int32_t w = bitmap.width();
  const int32_t h = bitmap.height();
  // At most kMaxSourceImagePixels pixels: the byte count fits in 32 bits.
  const uint32_t length = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) *
                          static_cast<uint32_t>(bitmap.info().colorInfo().bytesPerPixel());

  // Fit into the frame with the aspect kept, centred; an odd leftover goes to the bottom or
  // right. Each quotient is at most the frame's side, so the conversions are in range.
  PPTRect rect{0, 0, width, height};
  if (width <= 0 || height <= 0) {
    // No frame to fit into: the rectangle is the frame's own.
  } else if (static_cast<double>(w) / h >= static_cast<double>(width) / height) {
    rect.h = static_cast<int32_t>(h * (static_cast<double>(width) / w));
    rect.y = (height - rect.h) / 2;
  } else {
    rect.w = static_cast<int32_t>(w * (static_cast<double>(height) / h));
    rect.x = (width - rect.w) / 2;
  }

  // From the question whether the list is still wanted to the store, one hold of the mutex: a
  // reload that replaces the list waits, or has already replaced it and the answer is no.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (wanted && !wanted()) return;
  PPTImageFrameData& picture = pictures_[id][index];
  // Only this slideshow's own thread draws from its pictures, and never while it decodes, so a
  // buffer of the same length takes the new pixels. A new one is not zeroed first: the copy
  // fills it whole.
  if (picture.length != length || !picture.data) picture.data.reset(new uint8_t[length]);
  std::memcpy(picture.data.get(), bitmap.getPixels(), length);
  picture.length = length;
  picture.param.format = ZGFlutterVideoFrameFormat_RGBA32;
  picture.param.strides[0] = static_cast<int32_t>(bitmap.rowBytes());
  picture.param.strides[1] = picture.param.strides[2] = picture.param.strides[3] = 0;
  picture.param.width = w;
  picture.param.height = h;
  picture.param.rotation = 0;
  picture.rect = rect;
}
