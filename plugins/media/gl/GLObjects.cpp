/*
 * Helpers for GL textures and framebuffers in the current context: a texture with linear filtering
 * and edge clamping, a framebuffer that renders into it, and reuse of that framebuffer while the
 * size stays the same. The delete helpers take a name by reference, skip 0 and reset the name to
 * 0. Each object is therefore freed once, and a cleared name can be passed again without effect.
 */
#include "plugins/media/gl/GLObjects.h"

GLuint createLinearTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Leaves the texture bound to GL_TEXTURE_2D with no storage; remakeTarget gives it storage.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

bool remakeTarget(GLuint& framebuffer, GLuint texture, GLsizei width, GLsizei height) {
    deleteFramebuffer(framebuffer);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindTexture(GL_TEXTURE_2D, texture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Storage is allocated at the new size after attaching, and completeness is checked only after
    // that, when the attachment has a size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // On this path the new framebuffer and the texture stay bound, and framebuffer keeps the
        // new name.
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

bool keepTarget(GLuint& framebuffer, GLuint texture, GLsizei width, GLsizei height, GLsizei& madeWidth,
                GLsizei& madeHeight) {
    // 1280 x 720 after 1280 x 720 returns at once with no GL call; 640 x 360 next remakes the
    // framebuffer and the texture's storage.
    if (framebuffer != 0 && width == madeWidth && height == madeHeight) {
        return true;
    }
    const bool complete = remakeTarget(framebuffer, texture, width, height);
    // An incomplete one is tried again next time.
    madeWidth = complete ? width : -1;
    madeHeight = complete ? height : -1;
    return complete;
}

GLuint currentFramebuffer() {
    GLint binding = 0;
    // 0 means the default framebuffer is bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    return static_cast<GLuint>(binding);
}

void deleteTexture(GLuint& name) {
    if (name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
}

void deleteFramebuffer(GLuint& name) {
    if (name != 0) {
        glDeleteFramebuffers(1, &name);
        name = 0;
    }
}

void deleteProgram(GLuint& name) {
    if (name != 0) {
        glDeleteProgram(name);
        name = 0;
    }
}

void deleteBuffer(GLuint& name) {
    if (name != 0) {
        glDeleteBuffers(1, &name);
        name = 0;
    }
}
