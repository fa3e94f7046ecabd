#pragma once

#include "plugins/media/gl/GLApi.h"

// While it lives, the texture bound to GL_TEXTURE_2D of the active unit samples its nearest
// texel; its own filters come back when it goes (the binding must stay the same meanwhile).
// For a draw whose every pixel samples the centre of a texel, where linear filtering gives the
// texel itself: the nearest texel gives the same bytes for a quarter of the reads. With `nearest`
// false it changes nothing.
class NearestSampling {
public:
    explicit NearestSampling(bool nearest) : nearest_(nearest) {
        if (!nearest_) return;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter_);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    ~NearestSampling() {
        if (!nearest_) return;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter_);
    }
    NearestSampling(const NearestSampling&) = delete;
    NearestSampling& operator=(const NearestSampling&) = delete;

private:
    bool nearest_;
    GLint minFilter_ = GL_LINEAR;
    GLint magFilter_ = GL_LINEAR;
};
