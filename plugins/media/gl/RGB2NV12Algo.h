#pragma once

#include <cstdint>

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/Quad.h"

// Turns an RGBA texture of the output size into NV12 bytes: one draw into a target a quarter
// as wide and one and a half times as tall (four Y bytes or two U, V pairs per texel), then a
// synchronous read-back through a pixel-pack buffer. The Y plane (height rows of width bytes)
// is followed by the interleaved U, V plane (height / 2 rows), framebuffer row 0 first.
class RGB2NV12Algo {
public:
    RGB2NV12Algo() = default;
    RGB2NV12Algo(const RGB2NV12Algo&) = delete;
    RGB2NV12Algo& operator=(const RGB2NV12Algo&) = delete;
    virtual ~RGB2NV12Algo() = default;

    // Builds the program, the quad, the pixel-pack buffer and the target for one output size.
    void init(uint32_t width, uint32_t height);

    // Makes the target texture and its framebuffer for the stored size.
    bool createTarget();
    // Stores a new size and re-makes the read-back buffer's storage and the target for it; the
    // program stays.
    bool resize(uint32_t width, uint32_t height);
    // The target texture: the packed NV12 picture of the last conversion.
    GLuint getTexture() const;
    // Deletes the target and makes it again at the stored size.
    bool recreateTarget();

    // Converts `texture` (RGBA, width x height, linearly filtered) and copies the NV12 bytes into
    // output[0] when that entry is not null; outLength receives width x height x 3 / 2.
    // width and height must be those given to init; other sizes convert nothing.
    void convert(GLuint texture, uint32_t width, uint32_t height, uint8_t* const* output,
                 uint32_t& outLength);

    // Deletes every GL object.
    void release();

private:
    GLuint framebuffer_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    GLuint targetTexture_ = 0;
    GLuint packBuffer_ = 0;
    uint32_t length_ = 0;
    QuadBuffers quad_;
    GLuint program_ = 0;
    GLint samplerLocation_ = -1;
};
