/*
 * Checks frame descriptions against their plane buffers before any byte is read, and repacks
 * four-byte-per-pixel frames whose rows carry padding. Each plane's expected shape comes from the
 * format and size, and is compared with the plane's pointer, length and stride. Every plane is
 * checked, or only plane 0 read as four-byte pixels. The repacking and merge hand-off trust an
 * earlier check and read strides and sizes without testing them again.
 */
#include "plugins/media/VideoFrameCheck.h"

#include "plugins/media/merge/FrameMergeManager.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Bytes per row and number of rows of one plane, kept in 64 bits so products of int32 sizes cannot
// overflow.
struct PlaneShape {
  uint64_t rowBytes = 0;
  uint64_t rows = 0;
};

// The planes of a format, in order; none for a code the plugin does not define.
int32_t planeShapes(ZGFlutterVideoFrameFormat format, uint64_t width, uint64_t height,
                    std::array<PlaneShape, 3>& shapes) {
  // Chroma rounds up: a 5 x 3 frame has 3 x 2 chroma planes.
  const uint64_t chromaWidth = (width + 1) / 2;
  const uint64_t chromaHeight = (height + 1) / 2;
  switch (format) {
    case ZGFlutterVideoFrameFormat_I420:
      shapes = {PlaneShape{width, height}, PlaneShape{chromaWidth, chromaHeight}, PlaneShape{chromaWidth, chromaHeight}};
      return 3;
    case ZGFlutterVideoFrameFormat_NV12:
      shapes[0] = {width, height};
      // NV12's second plane interleaves U and V, two bytes per chroma sample, so a frame 5 wide
      // has 6 bytes a row there.
      shapes[1] = {2 * chromaWidth, chromaHeight};
      return 2;
    case ZGFlutterVideoFrameFormat_BGRA32:
    case ZGFlutterVideoFrameFormat_RGBA32:
    case ZGFlutterVideoFrameFormat_ARGB32:
    case ZGFlutterVideoFrameFormat_ABGR32:
      shapes[0] = {4 * width, height};
      return 1;
    default:
      return 0;
  }
}

bool planeCovers(const unsigned char* plane, unsigned int length, int32_t stride, const PlaneShape& shape) {
  if (plane == nullptr || stride <= 0 || static_cast<uint64_t>(stride) < shape.rowBytes) return false;
  // The last row need not span a full stride: 640 RGBA pixels at stride 2576 over 480 rows need
  // 2576 x 479 + 2560 = 1236464 bytes. rows is at least 1 because callers reject non-positive
  // heights.
  return static_cast<uint64_t>(stride) * (shape.rows - 1) + shape.rowBytes <= length;
}

}  // namespace

bool isFrameReadable(unsigned char* const* planes, const unsigned int* lengths, const ZGFlutterVideoFrameParam& param) {
  if (planes == nullptr || lengths == nullptr || param.width <= 0 || param.height <= 0) return false;
  std::array<PlaneShape, 3> shapes;
  const int32_t count = planeShapes(param.format, static_cast<uint64_t>(param.width),
                                    static_cast<uint64_t>(param.height), shapes);
  if (count == 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!planeCovers(planes[i], lengths[i], param.strides[i], shapes[static_cast<size_t>(i)])) return false;
  }
  return true;
}

bool isPackedFrameReadable(unsigned char* const* planes, const unsigned int* lengths,
                           const ZGFlutterVideoFrameParam& param) {
  if (planes == nullptr || lengths == nullptr || param.width <= 0 || param.height <= 0) return false;
  std::array<PlaneShape, 3> shapes;
  // The 1 x 1 size is used only to learn whether the format is defined; the shapes are not used.
  if (planeShapes(param.format, 1, 1, shapes) == 0) return false;
  const PlaneShape packed{4 * static_cast<uint64_t>(param.width), static_cast<uint64_t>(param.height)};
  return planeCovers(planes[0], lengths[0], param.strides[0], packed);
}

const unsigned char* packedRows(unsigned char* const* planes, const ZGFlutterVideoFrameParam& param,
                                std::vector<unsigned char>& storage) {
  const size_t rowBytes = static_cast<size_t>(param.width) * 4;
  // With no padding the plane itself is returned, nothing is copied and storage stays empty.
  if (static_cast<size_t>(param.strides[0]) == rowBytes) return planes[0];
  try {
    // A failed allocation throws bad_alloc, which becomes a null result.
    storage.resize(rowBytes * static_cast<size_t>(param.height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  const size_t stride = static_cast<size_t>(param.strides[0]);
  for (size_t row = 0; row < static_cast<size_t>(param.height); ++row) {
    // Each row copies rowBytes from a source spaced by stride, dropping stride - rowBytes padding
    // bytes; the precondition makes stride at least rowBytes.
    std::memcpy(storage.data() + row * rowBytes, planes[0] + row * stride, rowBytes);
  }
  return storage.data();
}

void reportFrameWithoutMemory(const char* where, const ZGFlutterVideoFrameParam& param) {
  std::fprintf(stderr, "%s: no memory for a %d x %d frame, dropped\n", where, param.width, param.height);
}

void inputFrameToMerge(FrameMergeManager& merge, unsigned char** planes, unsigned int* lengths,
                       ZGFlutterVideoFrameParam param, int32_t key, const char* where) {
  // Only these two formats are repacked; the rest go to the merge with their own planes.
  if (param.format != ZGFlutterVideoFrameFormat_RGBA32 && param.format != ZGFlutterVideoFrameFormat_BGRA32) {
    merge.inputFrame(planes, lengths, param, key, false);
    return;
  }
  std::vector<unsigned char> storage;
  const unsigned char* rows = packedRows(planes, param, storage);
  if (rows == nullptr) {
    reportFrameWithoutMemory(where, param);
    return;
  }
  // The stride held a whole row, so a packed row fits it too.
  param.strides[0] = param.width * 4;
  unsigned char* packed[1] = {const_cast<unsigned char*>(rows)};
  // For 640 x 480 the length is 2560 x 480 = 1228800 bytes.
  unsigned int length[1] = {static_cast<unsigned int>(static_cast<size_t>(param.strides[0]) *
                                                      static_cast<size_t>(param.height))};
  merge.inputFrame(packed, length, param, key, false);
}
