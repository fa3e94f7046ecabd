#pragma once

// A CPU model of the merge's RGBA stages as the GPU runs them (linear sampling with
// clamp-to-edge at pixel centres, 8-bit storage after every pass, source-alpha blending), and
// libyuv's BT.601 NV12 conversion of the composed picture.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace nv12ref {

using Rgba = std::array<float, 4>;

// An RGBA picture whose values are 8-bit steps in [0, 1]; row 0 first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;

    Image(int w, int h, const Rgba& fill = {0, 0, 0, 1});
    Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    std::vector<uint8_t> bytes() const;
};

Image makeImage(int width, int height, const std::function<std::array<uint8_t, 4>(int x, int y)>& pixel);

// Linear filtering with clamp-to-edge at normalised (u, v).
Rgba sample(const Image& image, float u, float v);

// The mirror and rotation passes: a w x h output rendered from `input`.
Image mirror(const Image& input, int w, int h, bool flipX, bool flipY);
Image rotate(const Image& input, int w, int h, uint32_t degrees);

// Draws `texture` into the viewport (x, y, w, h) of `canvas`, blended by source alpha.
void draw(Image& canvas, const Image& texture, int x, int y, int w, int h);

// The NV12 bytes (width x height x 3 / 2) of a canvas, by libyuv.
std::vector<uint8_t> toNv12(const Image& canvas);

}  // namespace nv12ref
