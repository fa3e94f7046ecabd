#include "plugins/media/gl/TexDrawRect.h"

#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/NearestSampling.h"
#include "plugins/media/gl/ShaderUtils.h"

bool TexDrawRect::buildProgram() {
    if (program_ == 0) {
        GLuint vertexShader = 0;
        GLuint fragmentShader = 0;
        program_ = CreateProgram(kQuadVertexShader, kQuadFragmentShader, vertexShader, fragmentShader);
        if (program_ == 0) {
            return false;
        }
        samplerLocation_ = glGetUniformLocation(program_, "s_TextureMap");
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport_);
        createQuad(quad_);
    }
    return true;
}

void TexDrawRect::init(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    if (!buildProgram()) {
        return;
    }
    if (targetTexture_ == 0) {
        targetTexture_ = createLinearTexture();
        ownsTarget_ = true;
    }
    remakeFramebuffer();
}

void TexDrawRect::init(int32_t width, int32_t height, GLuint targetTexture) {
    width_ = width;
    height_ = height;
    if (!buildProgram()) {
        return;
    }
    if (targetTexture != targetTexture_) {
        if (ownsTarget_) {
            deleteTexture(targetTexture_);
        }
        targetTexture_ = targetTexture;
        ownsTarget_ = false;
    }
    remakeFramebuffer();
}

bool TexDrawRect::remakeFramebuffer() {
    const bool complete = remakeTarget(framebuffer_, targetTexture_, width_, height_);
    madeWidth_ = complete ? width_ : -1;
    madeHeight_ = complete ? height_ : -1;
    return complete;
}

bool TexDrawRect::resize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    return remakeFramebuffer();
}

bool TexDrawRect::recreateTarget() {
    if (targetTexture_ == 0 || width_ == 0 || height_ == 0) {
        return false;
    }
    // Every merge clears the target before it draws, so one of the same size is kept.
    return keepTarget(framebuffer_, targetTexture_, width_, height_, madeWidth_, madeHeight_);
}

void TexDrawRect::drawLayers(const std::deque<MergeLayer>& layers) {
    // Without a target there is nothing of ours to draw into (framebuffer 0 is not ours).
    if (framebuffer_ == 0) {
        return;
    }
    const GLuint previousFramebuffer = currentFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glClear(GL_COLOR_BUFFER_BIT);
    for (const MergeLayer& layer : layers) {
        // A quarter turn draws the w x h pass output into an h x w rectangle.
        if (layer.degrees == 90 || layer.degrees == 270) {
            glViewport(layer.x, layer.y, layer.h, layer.w);
        } else {
            glViewport(layer.x, layer.y, layer.w, layer.h);
        }
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(program_);
        glBindVertexArray(quad_.vertexArray);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, layer.textureId);
        glUniform1i(samplerLocation_, 0);
        // A layer's texture holds its picture at w x h: drawn into a w x h rectangle, every pixel
        // samples the centre of its own texel. A quarter turn scales the picture, and so does a
        // rectangle beyond the largest viewport: both keep linear filtering.
        {
            const NearestSampling sampling(layer.degrees != 90 && layer.degrees != 270 && layer.textureId != 0 &&
                                           layer.w <= maxViewport_[0] && layer.h <= maxViewport_[1]);
            drawQuad();
        }
        glBindVertexArray(0);
        glDisable(GL_BLEND);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, previousFramebuffer);
}

GLuint TexDrawRect::getTexture() const {
    return targetTexture_;
}

void TexDrawRect::release() {
    deleteProgram(program_);
    samplerLocation_ = -1;
    if (ownsTarget_) {
        deleteTexture(targetTexture_);
    }
    targetTexture_ = 0;
    ownsTarget_ = true;
    deleteFramebuffer(framebuffer_);
    deleteQuad(quad_);
    width_ = 0;
    height_ = 0;
    madeWidth_ = -1;
    madeHeight_ = -1;
}
