#pragma once

#include "plugins/media/gl/GLSampleBase.h"
#include "plugins/media/gl/Quad.h"

// Turns a layer clockwise by its degrees about the centre, in normalised coordinates;
// points outside the input repeat its edge texels.
class TexRotate : public GLSampleBase {
public:
    ~TexRotate() override = default;

    void init(const MergeLayer& layer) override;
    void draw() override;
    void destroy() override;
    bool update(const MergeLayer& layer) override;

private:
    QuadBuffers quad_;
    GLint angleLocation_ = -1;
};
