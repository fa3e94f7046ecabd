/*
 * Turns one image file into one static RGBA32 layer frame. DecodeImageToChannel decodes the file
 * through decodeImageFile, copies the pixels into a buffer of its own, fills in the frame
 * parameters and hands the copy to a sink. The default sink, toMerge, passes the frame to the
 * process-wide FrameMergeManager as a static layer. LoadImageToChannel runs the same decode on a
 * separate thread and waits for that thread to end.
 */
#include "plugins/media/sources/ImageSource.h"

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/sources/SourceImageDecode.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace {

void toMerge(unsigned char** planes, unsigned int* lengths, ZGFlutterVideoFrameParam param, int32_t key,
             bool isStatic) {
  FrameMergeManager::getInstance().inputFrame(planes, lengths, param, key, isStatic);
}

}  // namespace

void LoadImageToChannel(int32_t id, const std::string& path) { LoadImageToChannel(id, path, toMerge); }

void LoadImageToChannel(int32_t id, const std::string& path, const ImageFrameSink& sink) {
  // The lambda captures path and sink by reference, which is sound only because the join below
  // keeps both alive until the thread has ended.
  std::thread decode([id, &path, &sink] { DecodeImageToChannel(id, path, sink); });
  decode.join();
}

void DecodeImageToChannel(int32_t id, const std::string& path) { DecodeImageToChannel(id, path, toMerge); }

void DecodeImageToChannel(int32_t id, const std::string& path, const ImageFrameSink& sink) {
  SkBitmap bitmap;
  if (!decodeImageFile(path, bitmap)) return;

  // At most kMaxSourceImagePixels pixels: the byte count fits in 32 bits.
  const uint32_t length = static_cast<uint32_t>(bitmap.info().colorInfo().bytesPerPixel()) *
                          static_cast<uint32_t>(bitmap.height()) * static_cast<uint32_t>(bitmap.width());
  // With nothrow new, a failed allocation prints a message and gives no frame instead of throwing.
  // For example, 1920 x 1080 at 4 bytes a pixel needs 8294400 bytes.
  std::shared_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[length]());
  if (!pixels) {
    std::printf("no memory for the frame of image %d\n", id);
    return;
  }
  std::memcpy(pixels.get(), bitmap.getPixels(), length);

  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_RGBA32;
  param.strides[0] = static_cast<int32_t>(bitmap.rowBytes());
  param.width = bitmap.width();
  param.height = bitmap.height();
  param.rotation = 0;
  bitmap.reset();  // the copy alone goes up
  unsigned char* planes[1] = {pixels.get()};
  unsigned int lengths[1] = {length};
  // The upload is synchronous: the copy is released when the call returns.
  sink(planes, lengths, param, id, true);
}
