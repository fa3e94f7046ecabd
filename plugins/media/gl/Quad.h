#pragma once

#include "plugins/media/gl/GLApi.h"

// The full-viewport quad every pass of the merge draws: positions (-1, -1), (1, -1), (-1, 1),
// (1, 1) with texture coordinates (0, 0), (1, 0), (0, 1), (1, 1), so texture coordinate (0, 0)
// lies at framebuffer row 0, column 0. Position at attribute 0, texture coordinate at 1.
struct QuadBuffers {
    GLuint positions = 0;
    GLuint texCoords = 0;
    GLuint indices = 0;
    GLuint vertexArray = 0;
};

// Makes the three static buffers and a vertex array that binds them.
void createQuad(QuadBuffers& quad);

// Deletes whatever createQuad made and zeroes the names.
void deleteQuad(QuadBuffers& quad);

// Draws the two triangles of the quad with its vertex array bound.
void drawQuad();

// The pass-through vertex shader of the quad.
extern const char* const kQuadVertexShader;
// The fragment shader that samples "s_TextureMap" at the quad's texture coordinate: a plain copy.
extern const char* const kQuadFragmentShader;
