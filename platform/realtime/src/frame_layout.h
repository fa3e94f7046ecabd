// The planes of a frame format: how many rows of how many bytes each plane has.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <vector>

namespace realtime_standin {

struct PlaneShape {
  uint64_t rowBytes;
  uint64_t rows;
};

// Empty for an unknown format or a size that is not positive.
std::vector<PlaneShape> planeShapes(ZGFlutterVideoFrameFormat format, int32_t width,
                                    int32_t height);

}  // namespace realtime_standin
