#include "Nv12Reference.h"

#include <algorithm>
#include <cmath>

#include <libyuv.h>

namespace nv12ref {
namespace {

float quantise(float value) {
    return std::round(std::clamp(value, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

Rgba quantise(const Rgba& colour) {
    return {quantise(colour[0]), quantise(colour[1]), quantise(colour[2]), quantise(colour[3])};
}

uint8_t toByte(float value) {
    return static_cast<uint8_t>(std::round(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Renders a w x h output whose pixel at normalised (tx, ty) shows `input` at lookup(tx, ty).
template <typename Lookup>
Image render(const Image& input, int w, int h, Lookup lookup) {
    Image output(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float tx = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            const float ty = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            const auto [u, v] = lookup(tx, ty);
            output.at(x, y) = quantise(sample(input, u, v));
        }
    }
    return output;
}

}  // namespace

Image::Image(int w, int h, const Rgba& fill)
    : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}

std::vector<uint8_t> Image::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(pixels.size() * 4);
    for (const Rgba& pixel : pixels) {
        for (float channel : pixel) {
            out.push_back(toByte(channel));
        }
    }
    return out;
}

Image makeImage(int width, int height, const std::function<std::array<uint8_t, 4>(int x, int y)>& pixel) {
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto bytes = pixel(x, y);
            image.at(x, y) = {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
        }
    }
    return image;
}

Rgba sample(const Image& image, float u, float v) {
    const float sx = u * static_cast<float>(image.width) - 0.5f;
    const float sy = v * static_cast<float>(image.height) - 0.5f;
    const float fx = std::floor(sx);
    const float fy = std::floor(sy);
    const float ax = sx - fx;
    const float ay = sy - fy;
    const auto clampX = [&](int x) { return std::clamp(x, 0, image.width - 1); };
    const auto clampY = [&](int y) { return std::clamp(y, 0, image.height - 1); };
    const int x0 = clampX(static_cast<int>(fx));
    const int x1 = clampX(static_cast<int>(fx) + 1);
    const int y0 = clampY(static_cast<int>(fy));
    const int y1 = clampY(static_cast<int>(fy) + 1);
    Rgba out{};
    for (size_t c = 0; c < 4; ++c) {
        const float top = image.at(x0, y0)[c] * (1 - ax) + image.at(x1, y0)[c] * ax;
        const float bottom = image.at(x0, y1)[c] * (1 - ax) + image.at(x1, y1)[c] * ax;
        out[c] = top * (1 - ay) + bottom * ay;
    }
    return out;
}

Image mirror(const Image& input, int w, int h, bool flipX, bool flipY) {
    return render(input, w, h, [&](float tx, float ty) {
        return std::array<float, 2>{flipX ? 1.0f - tx : tx, flipY ? 1.0f - ty : ty};
    });
}

Image rotate(const Image& input, int w, int h, uint32_t degrees) {
    const float angle = static_cast<float>(degrees) * (3.1415926f * 2.0f) / 360.0f;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    return render(input, w, h, [&](float tx, float ty) {
        return std::array<float, 2>{0.5f + c * (tx - 0.5f) + s * (ty - 0.5f),
                                    0.5f - s * (tx - 0.5f) + c * (ty - 0.5f)};
    });
}

void draw(Image& canvas, const Image& texture, int x, int y, int w, int h) {
    for (int row = std::max(y, 0); row < std::min(y + h, canvas.height); ++row) {
        for (int column = std::max(x, 0); column < std::min(x + w, canvas.width); ++column) {
            const float tx = (static_cast<float>(column - x) + 0.5f) / static_cast<float>(w);
            const float ty = (static_cast<float>(row - y) + 0.5f) / static_cast<float>(h);
            const Rgba source = sample(texture, tx, ty);
            const float alpha = source[3];
            Rgba& target = canvas.at(column, row);
            for (size_t c = 0; c < 4; ++c) {
                target[c] = source[c] * alpha + target[c] * (1.0f - alpha);
            }
            target = quantise(target);
        }
    }
}

std::vector<uint8_t> toNv12(const Image& canvas) {
    const int width = canvas.width;
    const int height = canvas.height;
    const std::vector<uint8_t> rgba = canvas.bytes();
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
    uint8_t* const uv = out.data() + static_cast<size_t>(width) * static_cast<size_t>(height);
    libyuv::ABGRToNV12(rgba.data(), width * 4, out.data(), width, uv, width, width, height);
    return out;
}

}  // namespace nv12ref
