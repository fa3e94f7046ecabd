#pragma once

#include <cstdint>

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/MergeLayer.h"

// A pass that renders a layer's texture through a shader of its own into an output texture
// of the layer's size; the merge then draws the output in place of the layer's texture.
class GLSampleBase {
public:
    GLSampleBase() = default;
    GLSampleBase(const GLSampleBase&) = delete;
    GLSampleBase& operator=(const GLSampleBase&) = delete;
    // Releases no GL object: destroy does that on the context's thread.
    virtual ~GLSampleBase() = default;

    // Builds the pass for a layer: program, quad, output texture of the layer's size.
    virtual void init(const MergeLayer& layer) = 0;
    // Renders the input texture into the output texture.
    virtual void draw() = 0;
    // Deletes the pass's GL objects.
    virtual void destroy() = 0;
    // The output texture, 0 when the pass could not be built.
    virtual GLuint getTexture();
    // Takes a new layer (size and input texture).
    virtual bool update(const MergeLayer& layer);

protected:
    // Builds the program; false when a shader or the link fails.
    bool buildProgram(const char* vertexSource, const char* fragmentSource);
    // Makes the output texture and its framebuffer at the stored layer's size.
    bool createTarget();
    // Stores the layer and makes the framebuffer and the output storage at its size when they are
    // not made for it yet.
    bool updateTarget(const MergeLayer& layer);
    // Viewport of the layer, own framebuffer, program, input texture on unit 0 as "s_TextureMap".
    // Returns the framebuffer binding to restore.
    GLuint beginDraw(GLuint vertexArray);
    void endDraw(GLuint previousFramebuffer);
    // Deletes the program, the output texture and the framebuffer.
    void destroyTarget();

    GLuint framebuffer_ = 0;
    GLuint outputTexture_ = 0;
    GLsizei madeWidth_ = -1;  // the size the framebuffer and output storage were made for
    GLsizei madeHeight_ = -1;
    GLint samplerLocation_ = -1;
    GLuint program_ = 0;
    GLuint vertexShader_ = 0;
    GLuint fragmentShader_ = 0;
    MergeLayer layer_;
};
