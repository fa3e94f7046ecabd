#include "plugins/media/gl/MultiTexsMerge.h"

void MultiTexsMerge::resize(int32_t width, int32_t height) {
    drawRect_.init(width, height);
    nv12_.init(width < 0 ? 0 : static_cast<uint32_t>(width), height < 0 ? 0 : static_cast<uint32_t>(height));
}

bool MultiTexsMerge::prepareTarget() {
    return drawRect_.recreateTarget();
}

template <typename Pass>
GLSampleBase& MultiTexsMerge::passFor(std::map<GLuint, std::unique_ptr<Pass>>& passes,
                                      const MergeLayer& layer) {
    std::unique_ptr<Pass>& pass = passes[layer.textureId];
    if (!pass) {
        pass = std::make_unique<Pass>();
        pass->init(layer);
    }
    pass->update(layer);
    passes_.push_back(pass.get());
    return *pass;
}

void MultiTexsMerge::setLayers(const std::vector<MergeLayer>& layers) {
    layers_.clear();
    passes_.clear();
    for (MergeLayer layer : layers) {
        // An inverted rectangle would be refused by the viewport, which would keep the previous
        // layer's in place. An empty one stays: it draws nothing, but a merge of empty layers
        // still clears and converts (the clock's black keep-alive frame).
        if (layer.w < 0 || layer.h < 0) {
            continue;
        }
        if (layer.flipX != 0 || layer.flipY != 0) {
            layer.textureId = passFor(mirrorPasses_, layer).getTexture();
        }
        if (layer.degrees != 0) {
            layer.textureId = passFor(rotationPasses_, layer).getTexture();
        }
        layers_.push_front(layer);
    }
}

void MultiTexsMerge::merge(uint8_t* const* output, uint32_t& outLength, int32_t width, int32_t height) {
    if (layers_.empty() || width < 0 || height < 0) {
        return;
    }
    for (GLSampleBase* pass : passes_) {
        pass->draw();
    }
    glFlush();
    drawRect_.drawLayers(layers_);
    glFlush();
    nv12_.convert(drawRect_.getTexture(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                  output, outLength);
    glFlush();
}

void MultiTexsMerge::release() {
    layers_.clear();
    for (auto& [texture, pass] : mirrorPasses_) {
        pass->destroy();
    }
    for (auto& [texture, pass] : rotationPasses_) {
        pass->destroy();
    }
    drawRect_.release();
    nv12_.release();
    passes_.clear();
    mirrorPasses_.clear();
    rotationPasses_.clear();
}
