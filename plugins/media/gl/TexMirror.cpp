/*
 * Mirrors a layer's texture by flipping the texture coordinates in the fragment shader. init
 * builds the program, reads the locations of the two flag uniforms and makes the quad and the
 * target. draw sets both flags from the stored layer and draws one quad between beginDraw and
 * endDraw, handing endDraw the framebuffer that beginDraw returned.
 */
#include "plugins/media/gl/TexMirror.h"

namespace {

// Texture coordinates are highp so that large layers are sampled at their texel centres.
const char* const kMirrorFragmentShader = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
uniform float v_mirror;
uniform float h_mirror;
layout(location = 0) out vec4 outColor;
void main() {
    highp vec2 texCoord = v_texCoord;
    if (h_mirror > 0.0) {
        texCoord.x = 1.0 - texCoord.x;
    }
    if (v_mirror > 0.0) {
        texCoord.y = 1.0 - texCoord.y;
    }
    outColor = texture(s_TextureMap, texCoord);
}
)";

// Any nonzero flag mirrors, whatever its sign.
GLfloat flagValue(int32_t flag) {
    // The shader tests each flag with > 0.0, so a flag of -1 becomes 1.0 and mirrors, where
    // passing -1.0 straight through would not.
    return flag != 0 ? 1.0f : 0.0f;
}

}  // namespace

void TexMirror::init(const MergeLayer& layer) {
    layer_ = layer;
    // When the program does not build, no uniform locations, quad or target are made.
    if (!buildProgram(kQuadVertexShader, kMirrorFragmentShader)) {
        return;
    }
    horizontalLocation_ = glGetUniformLocation(program_, "h_mirror");
    verticalLocation_ = glGetUniformLocation(program_, "v_mirror");
    createQuad(quad_);
    createTarget();
}

bool TexMirror::update(const MergeLayer& layer) {
    return updateTarget(layer);
}

void TexMirror::draw() {
    if (program_ == 0) {
        return;
    }
    const GLuint previousFramebuffer = beginDraw(quad_.vertexArray);
    glUniform1f(horizontalLocation_, flagValue(layer_.flipX));
    glUniform1f(verticalLocation_, flagValue(layer_.flipY));
    drawQuad();
    endDraw(previousFramebuffer);
}

void TexMirror::destroy() {
    // A location of -1 makes any later glUniform1f with it silently do nothing.
    horizontalLocation_ = -1;
    verticalLocation_ = -1;
    destroyTarget();
    deleteQuad(quad_);
}
