/*
 * Shared steps for a pass that samples one texture into an output of the layer's size.
 * buildProgram compiles the shaders and finds the sampler, and createTarget makes the output
 * texture and framebuffer once layer_ is stored. updateTarget stores a new layer and remakes the
 * storage only when the size changed. beginDraw and endDraw bracket a draw and restore the
 * caller's framebuffer, and destroyTarget deletes what was made.
 */
#include "plugins/media/gl/GLSampleBase.h"

#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/Quad.h"
#include "plugins/media/gl/ShaderUtils.h"

GLuint GLSampleBase::getTexture() {
    return outputTexture_;
}

bool GLSampleBase::update(const MergeLayer&) {
    return true;
}

bool GLSampleBase::buildProgram(const char* vertexSource, const char* fragmentSource) {
    program_ = CreateProgram(vertexSource, fragmentSource, vertexShader_, fragmentShader_);
    if (program_ == 0) {
        return false;
    }
    samplerLocation_ = glGetUniformLocation(program_, "s_TextureMap");
    return true;
}

bool GLSampleBase::createTarget() {
    outputTexture_ = createLinearTexture();
    // Set to -1 so that keepTarget sees a new size and gives the new texture storage.
    madeWidth_ = -1;
    madeHeight_ = -1;
    return keepTarget(framebuffer_, outputTexture_, layer_.w, layer_.h, madeWidth_, madeHeight_);
}

bool GLSampleBase::updateTarget(const MergeLayer& layer) {
    layer_ = layer;
    // There is no output texture before createTarget or after destroyTarget; the layer is still
    // stored.
    if (outputTexture_ == 0) {
        return false;
    }
    // The draw covers the whole output, so an output of the same size is kept.
    return keepTarget(framebuffer_, outputTexture_, layer_.w, layer_.h, madeWidth_, madeHeight_);
}

GLuint GLSampleBase::beginDraw(GLuint vertexArray) {
    const GLuint previousFramebuffer = currentFramebuffer();
    glViewport(0, 0, layer_.w, layer_.h);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glUseProgram(program_);
    glBindVertexArray(vertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, layer_.textureId);
    glUniform1i(samplerLocation_, 0);
    return previousFramebuffer;
}

void GLSampleBase::endDraw(GLuint previousFramebuffer) {
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previousFramebuffer);
}

void GLSampleBase::destroyTarget() {
    // The made sizes are reset so that a later target is built whole.
    samplerLocation_ = -1;
    madeWidth_ = -1;
    madeHeight_ = -1;
    deleteProgram(program_);
    deleteTexture(outputTexture_);
    deleteFramebuffer(framebuffer_);
}
