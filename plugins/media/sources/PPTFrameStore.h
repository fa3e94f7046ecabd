// The process-wide store of the slideshows' decoded pictures and drawing frames.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class CustomPPTResource;

// Where a picture goes in a slideshow's frame, in frame pixels.
struct PPTRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
};

// One decoded picture, or a slideshow's drawing frame (of which only data and length are used).
struct PPTImageFrameData {
  std::shared_ptr<uint8_t[]> data;
  uint32_t length = 0;
  ZGFlutterVideoFrameParam param = {ZGFlutterVideoFrameFormat_Unknown, {0, 0, 0, 0}, -1, -1, 0};
  PPTRect rect;
};

class PPTFrameStore {
 public:
  static PPTFrameStore& getInstance();

  PPTFrameStore(const PPTFrameStore&) = delete;
  PPTFrameStore& operator=(const PPTFrameStore&) = delete;
  // Stops the slideshows still playing before their pictures and frames go.
  ~PPTFrameStore();

  // Decodes the picture file and stores it as picture index of slideshow id, premultiplied
  // RGBA, with the rectangle that fits it into a frame of width x height (aspect kept,
  // centred). A file that gives no image stores nothing. When wanted is given, it is asked once
  // the picture has decoded, with the mutex held from then until the record is stored: false
  // stores nothing (the list being decoded has been replaced by a newer one meanwhile), and a
  // reload cannot come between the answer and the store.
  void decodeImage(int32_t id, int32_t index, const std::string& path, int32_t width, int32_t height,
                   const std::function<bool()>& wanted = {});

  // Guards pictures and frames (recursive: a reload holds it across its decodes).
  std::recursive_mutex& mutex() { return mutex_; }
  // Slideshow id -> picture index -> decoded picture. Only with mutex() held.
  std::map<int32_t, std::map<int32_t, PPTImageFrameData>>& pictures() { return pictures_; }
  // Slideshow id -> its drawing frame; kept for the life of the process. Only with mutex() held.
  std::map<int32_t, std::shared_ptr<PPTImageFrameData>>& frames() { return frames_; }

  // The slideshows whose playback thread exists or is being started (running or ended, not yet
  // joined).
  void playing(CustomPPTResource* resource);
  void joined(CustomPPTResource* resource);

 private:
  PPTFrameStore() = default;

  std::recursive_mutex mutex_;
  std::map<int32_t, std::map<int32_t, PPTImageFrameData>> pictures_;
  std::map<int32_t, std::shared_ptr<PPTImageFrameData>> frames_;
  std::set<CustomPPTResource*> playing_;
};
