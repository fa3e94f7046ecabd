/*
 * Gives each format's planes as bytes per row and row count, with chroma halved by rounding up so
 * odd sizes keep their last chroma row and column.
 */
#include "frame_layout.h"

namespace realtime_standin {

std::vector<PlaneShape> planeShapes(ZGFlutterVideoFrameFormat format, int32_t width,
                                    int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  // For width 5, halfW is 3, so NV12 of 5 x 3 has a 5 x 3 luma plane and a chroma plane of 2 rows
  // of 6 bytes.
  const uint64_t halfW = (w + 1) / 2;
  const uint64_t halfH = (h + 1) / 2;
  switch (format) {
    case ZGFlutterVideoFrameFormat_I420:
      return {{w, h}, {halfW, halfH}, {halfW, halfH}};
    case ZGFlutterVideoFrameFormat_NV12:
      return {{w, h}, {2 * halfW, halfH}};
    case ZGFlutterVideoFrameFormat_BGRA32:
    case ZGFlutterVideoFrameFormat_RGBA32:
    case ZGFlutterVideoFrameFormat_ARGB32:
    case ZGFlutterVideoFrameFormat_ABGR32:
      return {{4 * w, h}};
    case ZGFlutterVideoFrameFormat_Unknown:
      break;
  }
  return {};
}

}  // namespace realtime_standin
