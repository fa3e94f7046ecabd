#pragma once

#include "plugins/media/gl/GLSampleBase.h"
#include "plugins/media/gl/Quad.h"

// Mirrors a layer left and right (flipX) and/or upside down (flipY).
class TexMirror : public GLSampleBase {
public:
    ~TexMirror() override = default;

    void init(const MergeLayer& layer) override;
    void draw() override;
    void destroy() override;
    bool update(const MergeLayer& layer) override;

private:
    QuadBuffers quad_;
    GLint horizontalLocation_ = -1;
    GLint verticalLocation_ = -1;
};
