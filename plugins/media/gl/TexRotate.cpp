#include "plugins/media/gl/TexRotate.h"

namespace {

const char* const kRotateVertexShader = R"(#version 300 es
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec2 a_texCoord;
uniform float u_RotationAngle;
out vec2 v_texCoord;
void main() {
    gl_Position = a_position;
    float angle = u_RotationAngle * (3.1415926 * 2.0) / 360.0;
    float s = sin(angle);
    float c = cos(angle);
    mat2 rotation = mat2(c, -s, s, c);
    v_texCoord = rotation * (a_texCoord - vec2(0.5)) + vec2(0.5);
}
)";

// Texture coordinates are highp so that large layers are sampled where the turn puts them.
const char* const kRotateFragmentShader = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
layout(location = 0) out vec4 outColor;
void main() {
    outColor = texture(s_TextureMap, v_texCoord);
}
)";

}  // namespace

void TexRotate::init(const MergeLayer& layer) {
    layer_ = layer;
    if (!buildProgram(kRotateVertexShader, kRotateFragmentShader)) {
        return;
    }
    angleLocation_ = glGetUniformLocation(program_, "u_RotationAngle");
    createQuad(quad_);
    createTarget();
}

bool TexRotate::update(const MergeLayer& layer) {
    return updateTarget(layer);
}

void TexRotate::draw() {
    if (program_ == 0) {
        return;
    }
    // Left at 1 for good: later uploads on this context read rows tightly packed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLuint previousFramebuffer = beginDraw(quad_.vertexArray);
    // Negative angles arrive as their unsigned 32-bit reading.
    glUniform1f(angleLocation_, static_cast<GLfloat>(static_cast<uint32_t>(layer_.degrees)));
    drawQuad();
    endDraw(previousFramebuffer);
}

void TexRotate::destroy() {
    angleLocation_ = -1;
    destroyTarget();
    deleteQuad(quad_);
}
