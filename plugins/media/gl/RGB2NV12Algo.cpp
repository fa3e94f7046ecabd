#include "plugins/media/gl/RGB2NV12Algo.h"

#include "common/stage_timing.h"

#include <cstring>
#include <limits>

#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/ShaderUtils.h"

namespace {

// BT.601 video range: luma gets 16 / 255 and chroma 128 / 255 on top of the products.
// Each target texel packs four luma values (upper two thirds) or two V, U pairs (lower third),
// taken from four taps one input pixel apart: tap k of target column i samples the centre of
// input column 4i + k, so every byte comes from its own pixel. Chroma rows sample between the
// two input rows they cover. Both halves compute the same taps; the half is selected, not
// branched on. The coordinates are highp: at mediump some drivers keep about eleven bits,
// which moves the taps by a good part of a pixel at 720 x 1280.
const char* const kNV12FragmentShader = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
uniform highp float u_Offset;
layout(location = 0) out vec4 outColor;
const vec3 COEF_Y = vec3(0.257, 0.504, 0.098);
const vec3 COEF_U = vec3(-0.148, -0.291, 0.439);
const vec3 COEF_V = vec3(0.439, -0.368, -0.071);
const highp float UV_DIVIDE_LINE = 2.0 / 3.0;
void main() {
    highp vec2 texelOffset = vec2(u_Offset, 0.0);
    bool isUV = v_texCoord.y > UV_DIVIDE_LINE;
    highp float row = mix(v_texCoord.y * 3.0 / 2.0, (v_texCoord.y - UV_DIVIDE_LINE) * 3.0, isUV);
    highp vec2 texCoord = vec2(v_texCoord.x - 1.5 * u_Offset, row);
    vec3 color0 = texture(s_TextureMap, texCoord).rgb;
    vec3 color1 = texture(s_TextureMap, texCoord + texelOffset).rgb;
    vec3 color2 = texture(s_TextureMap, texCoord + texelOffset * 2.0).rgb;
    vec3 color3 = texture(s_TextureMap, texCoord + texelOffset * 3.0).rgb;
    vec4 luma = vec4(dot(color0, COEF_Y), dot(color1, COEF_Y), dot(color2, COEF_Y), dot(color3, COEF_Y)) + 0.063;
    vec4 chroma = vec4(dot(color1, COEF_U), dot(color0, COEF_V), dot(color3, COEF_U), dot(color2, COEF_V)) + 0.502;
    outColor = mix(luma, chroma, bvec4(isUV));
}
)";

// The NV12 byte count of a width x height frame, or 0 when it does not fit the 32-bit lengths
// that callers use (GL sizes are signed 32-bit as well).
uint32_t nv12Length(uint32_t width, uint32_t height) {
    const uint64_t length = static_cast<uint64_t>(width) * height * 3 / 2;
    if (width > static_cast<uint32_t>(std::numeric_limits<GLsizei>::max()) ||
        height > static_cast<uint32_t>(std::numeric_limits<GLsizei>::max()) ||
        length > static_cast<uint64_t>(std::numeric_limits<GLsizei>::max())) {
        return 0;
    }
    return static_cast<uint32_t>(length);
}

}  // namespace

void RGB2NV12Algo::init(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    length_ = nv12Length(width, height);
    if (length_ == 0) {
        return;
    }
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    program_ = CreateProgram(kQuadVertexShader, kNV12FragmentShader, vertexShader, fragmentShader);
    if (program_ == 0) {
        return;
    }
    samplerLocation_ = glGetUniformLocation(program_, "s_TextureMap");
    offsetLocation_ = glGetUniformLocation(program_, "u_Offset");
    createQuad(quad_);
    glGenBuffers(1, &packBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    glBufferData(GL_PIXEL_PACK_BUFFER, length_, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    createTarget();
}

bool RGB2NV12Algo::createTarget() {
    targetTexture_ = createLinearTexture();
    return remakeTarget(framebuffer_, targetTexture_, static_cast<GLsizei>(width_ >> 2),
                        static_cast<GLsizei>((height_ * 3) >> 1));
}

bool RGB2NV12Algo::resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    length_ = nv12Length(width, height);
    if (program_ == 0 || length_ == 0) {
        return false;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    glBufferData(GL_PIXEL_PACK_BUFFER, length_, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return recreateTarget();
}

GLuint RGB2NV12Algo::getTexture() const {
    return targetTexture_;
}

bool RGB2NV12Algo::recreateTarget() {
    deleteTexture(targetTexture_);
    deleteFramebuffer(framebuffer_);
    return createTarget();
}

void RGB2NV12Algo::convert(GLuint texture, uint32_t width, uint32_t height,
                           uint8_t* const* output, uint32_t& outLength) {
    // Without a program nothing was made to draw with or read into: the caller's buffer
    // keeps what it holds.
    if (width != width_ || height != height_ || length_ == 0) {
        return;
    }
    outLength = length_;
    const stage_timing::StageScope timing(stage_timing::Stage::Nv12Readback, true);
    if (program_ == 0) {
        return;
    }
    const GLuint previousFramebuffer = currentFramebuffer();
    const auto targetWidth = static_cast<GLsizei>(width >> 2);
    const auto targetHeight = static_cast<GLsizei>((height * 3) >> 1);

    // The quad covers every texel of the target: nothing needs clearing first.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, targetWidth, targetHeight);
    glUseProgram(program_);
    glBindVertexArray(quad_.vertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(samplerLocation_, 0);
    glUniform1f(offsetLocation_, 1.0f / static_cast<float>(width));
    drawQuad();
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);

    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    glReadPixels(0, 0, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, length_, GL_MAP_READ_BIT);
    if (mapped != nullptr) {
        if (output != nullptr && output[0] != nullptr) {
            std::memcpy(output[0], mapped, length_);
        }
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previousFramebuffer);
}

void RGB2NV12Algo::release() {
    deleteProgram(program_);
    samplerLocation_ = -1;
    offsetLocation_ = -1;
    deleteTexture(targetTexture_);
    deleteQuad(quad_);
    deleteFramebuffer(framebuffer_);
    deleteBuffer(packBuffer_);
}
