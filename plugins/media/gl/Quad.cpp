/*
 * Builds, draws and deletes the full-viewport quad that the passes share. createQuad uploads
 * static position, texture-coordinate and index buffers and records their layout in one vertex
 * array. drawQuad issues the indexed draw and relies on the caller having bound that array.
 * deleteQuad frees the names. The two shader sources are the pass-through pair used for plain
 * copies.
 */
#include "plugins/media/gl/Quad.h"

#include "plugins/media/gl/GLObjects.h"

namespace {

// Bottom-left, bottom-right, top-left, top-right, three floats each with z at 0, matching the
// stride of 3 set in createQuad.
constexpr GLfloat kPositions[] = {
    -1.0f, -1.0f, 0.0f,  //
    1.0f,  -1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f,  //
    1.0f,  1.0f,  0.0f,
};
constexpr GLfloat kTexCoords[] = {
    0.0f, 0.0f,  //
    1.0f, 0.0f,  //
    0.0f, 1.0f,  //
    1.0f, 1.0f,
};
// Triangles (0, 1, 2) and (1, 3, 2) are both counter-clockwise, and drawQuad's count of 6 must
// match this array's length.
constexpr GLushort kIndices[] = {0, 1, 2, 1, 3, 2};

}  // namespace

const char* const kQuadVertexShader = R"(#version 300 es
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec2 a_texCoord;
out vec2 v_texCoord;
void main() {
    gl_Position = a_position;
    v_texCoord = a_texCoord;
}
)";

// Texture coordinates are highp so that large layers are sampled at their texel centres.
const char* const kQuadFragmentShader = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
layout(location = 0) out vec4 outColor;
void main() {
    outColor = texture(s_TextureMap, v_texCoord);
}
)";

void createQuad(QuadBuffers& quad) {
    glGenBuffers(1, &quad.positions);
    glBindBuffer(GL_ARRAY_BUFFER, quad.positions);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kPositions), kPositions, GL_STATIC_DRAW);

    glGenBuffers(1, &quad.texCoords);
    glBindBuffer(GL_ARRAY_BUFFER, quad.texCoords);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kTexCoords), kTexCoords, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glGenBuffers(1, &quad.indices);

    glGenVertexArrays(1, &quad.vertexArray);
    glBindVertexArray(quad.vertexArray);
    // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the call, so each
    // buffer is bound again just before its attribute is described.
    glBindBuffer(GL_ARRAY_BUFFER, quad.positions);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(GLfloat), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, quad.texCoords);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
    // The index buffer binding is part of the vertex array's state.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The element buffer is unbound only after the vertex array is; unbinding it earlier would
    // clear it from the array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void deleteQuad(QuadBuffers& quad) {
    deleteBuffer(quad.positions);
    deleteBuffer(quad.texCoords);
    deleteBuffer(quad.indices);
    // Guarded so a quad never created deletes nothing, and zeroed so a second call is harmless.
    if (quad.vertexArray != 0) {
        glDeleteVertexArrays(1, &quad.vertexArray);
        quad.vertexArray = 0;
    }
}

void drawQuad() {
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
}
