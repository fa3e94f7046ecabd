#pragma once

#include <cstdint>
#include <deque>

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/MergeLayer.h"
#include "plugins/media/gl/Quad.h"

// Draws the layers of a merge, blended in list order, into one RGBA target of the output size.
// Areas that no layer covers keep the context's clear colour (opaque black on the effect
// worker, whose colour conversions set it).
class TexDrawRect {
public:
    TexDrawRect() = default;
    TexDrawRect(const TexDrawRect&) = delete;
    TexDrawRect& operator=(const TexDrawRect&) = delete;
    virtual ~TexDrawRect() = default;

    // Stores the size, builds the program and quad once, makes the target and its framebuffer.
    void init(int32_t width, int32_t height);
    // The same with a given texture as the target (its storage is specified anew); the texture
    // stays the caller's: release does not delete it.
    void init(int32_t width, int32_t height, GLuint targetTexture);
    // Makes the framebuffer and the target's storage again, without the tests of recreateTarget.
    bool remakeFramebuffer();
    // Stores a new size, then remakes the framebuffer and the target's storage at it.
    bool resize(int32_t width, int32_t height);
    // Makes the target's framebuffer and storage for the size when they are not made for it yet
    // (the content is discarded either way: drawLayers clears it); false when there is no target
    // or the framebuffer is incomplete.
    bool recreateTarget();
    void drawLayers(const std::deque<MergeLayer>& layers);
    GLuint getTexture() const;
    void release();

private:
    // Builds the program and the quad once; false when the program does not build.
    bool buildProgram();

    int32_t width_ = 0;
    int32_t height_ = 0;
    GLuint targetTexture_ = 0;
    bool ownsTarget_ = true;
    GLuint framebuffer_ = 0;
    GLsizei madeWidth_ = -1;  // the size the framebuffer and storage were made for
    GLsizei madeHeight_ = -1;
    QuadBuffers quad_;
    GLuint program_ = 0;
    GLint samplerLocation_ = -1;
    GLint maxViewport_[2] = {0, 0};  // the largest viewport, read with the program
};
