#pragma once

#include <cstdint>

// One layer of a merge: where it lands in the output and how it is turned.
// x counts columns from the left edge and y rows from the first row of the output buffer.
struct MergeLayer {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t flipX = 0;  // nonzero mirrors left and right
    int32_t flipY = 0;  // nonzero turns the picture upside down
    int32_t degrees = 0;
    uint32_t textureId = 0;  // GL texture holding the layer's picture at w x h
    int32_t zOrder = 0;
};
