/*
 * Composes the merge. setLayers and addLayer queue layers, sending a mirrored layer through a
 * TexMirror pass and a rotated one through a TexRotate pass, whose output texture then stands in
 * for the layer. merge draws every pass queued this round, then has drawRect_ draw the layers and
 * nv12_ convert the result into the caller's output. Passes from setLayers are kept by input
 * texture across calls and reused; passes from addLayer stay until release, which destroys every
 * pass's GL objects.
 */
#include "plugins/media/gl/MultiTexsMerge.h"

#include <type_traits>

void MultiTexsMerge::resize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    drawRect_.init(width, height);
    // Negative sizes become 0 for the converter.
    nv12_.init(width < 0 ? 0 : static_cast<uint32_t>(width), height < 0 ? 0 : static_cast<uint32_t>(height));
}

bool MultiTexsMerge::prepareTarget() {
    return drawRect_.recreateTarget();
}

template <typename Pass>
GLSampleBase& MultiTexsMerge::passFor(std::map<GLuint, std::unique_ptr<Pass>>& passes,
                                      const MergeLayer& layer) {
    // Keyed by the texture the pass reads; for a layer that is both mirrored and rotated, the
    // rotation pass is keyed by the mirror pass's output texture, since queueLayer replaces
    // textureId first.
    std::unique_ptr<Pass>& pass = passes[layer.textureId];
    if (!pass) {
        pass = std::make_unique<Pass>();
        pass->init(layer);
    }
    // update runs every time, including right after init, so the pass takes this layer's size and
    // texture.
    pass->update(layer);
    // Listed so that merge draws it this round.
    passes_.push_back(pass.get());
    return *pass;
}

template <typename PassOf>
void MultiTexsMerge::queueLayer(MergeLayer layer, PassOf passOf) {
    // An inverted rectangle would be refused by the viewport, which would keep the previous
    // layer's in place. An empty one stays: it draws nothing, but a merge of empty layers
    // still clears and converts (the clock's black keep-alive frame).
    if (layer.w < 0 || layer.h < 0) {
        return;
    }
    // Mirroring comes before rotation, so the rotation pass reads the mirrored output.
    if (layer.flipX != 0 || layer.flipY != 0) {
        layer.textureId = passOf(layer, static_cast<TexMirror*>(nullptr)).getTexture();
    }
    if (layer.degrees != 0) {
        layer.textureId = passOf(layer, static_cast<TexRotate*>(nullptr)).getTexture();
    }
    // Each layer goes before those queued earlier, so layers_ holds them in reverse order of
    // queueing.
    layers_.push_front(layer);
}

void MultiTexsMerge::setLayers(const std::vector<MergeLayer>& layers) {
    layers_.clear();
    // Only this round's lists are cleared; the maps keep their passes for reuse.
    passes_.clear();
    const auto keptPass = [this](const MergeLayer& layer, auto* kind) -> GLSampleBase& {
        // The pointer's type only picks the map; its value is null.
        if constexpr (std::is_same_v<decltype(kind), TexMirror*>) {
            return passFor(mirrorPasses_, layer);
        } else {
            return passFor(rotationPasses_, layer);
        }
    };
    for (const MergeLayer& layer : layers) {
        queueLayer(layer, keptPass);
    }
}

void MultiTexsMerge::addLayer(const MergeLayer& layer) {
    // Every call makes fresh passes, even for a texture already in use.
    const auto newPass = [this](const MergeLayer& input, auto* kind) -> GLSampleBase& {
        using Pass = std::remove_pointer_t<decltype(kind)>;
        addedPasses_.push_back(std::make_unique<Pass>());
        GLSampleBase& pass = *addedPasses_.back();
        pass.init(input);
        passes_.push_back(&pass);
        return pass;
    };
    queueLayer(layer, newPass);
}

void MultiTexsMerge::removeLayer(GLuint textureId) {
    // Matches the stored id, which for a mirrored or rotated layer is its pass's output texture;
    // the passes stay listed.
    std::erase_if(layers_, [textureId](const MergeLayer& layer) { return layer.textureId == textureId; });
}

void MultiTexsMerge::setSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
    if (copyAsyncSetUp_) {
        // Its output buffer has the old size.
        copyAsync_.release();
        copyAsyncSetUp_ = false;
    }
    drawRect_.resize(width, height);
    nv12_.resize(width < 0 ? 0 : static_cast<uint32_t>(width), height < 0 ? 0 : static_cast<uint32_t>(height));
}

void MultiTexsMerge::merge(uint8_t* const* output, uint32_t& outLength, int32_t width, int32_t height) {
    // With nothing queued or a negative size, nothing is drawn and outLength is left as it was.
    if (layers_.empty() || width < 0 || height < 0) {
        return;
    }
    // No flushes: the read-back at the end waits for exactly the work it needs.
    for (GLSampleBase* pass : passes_) {
        pass->draw();
    }
    // The passes run first, so layers that sample their outputs see this round's pictures.
    drawRect_.drawLayers(layers_);
    nv12_.convert(drawRect_.getTexture(), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                  output, outLength);
}

void MultiTexsMerge::release() {
    layers_.clear();
    // Each pass's GL objects are deleted before the maps and the list free the passes, whose
    // destructors delete none.
    for (auto& [texture, pass] : mirrorPasses_) {
        pass->destroy();
    }
    for (auto& [texture, pass] : rotationPasses_) {
        pass->destroy();
    }
    for (auto& pass : addedPasses_) {
        pass->destroy();
    }
    addedPasses_.clear();
    drawRect_.release();
    nv12_.release();
    passes_.clear();
    mirrorPasses_.clear();
    rotationPasses_.clear();
    copyAsync_.release();
    copyAsyncSetUp_ = false;
}

void MultiTexsMerge::copyNV12Async() {
    if (!copyAsyncSetUp_) {
        // Set up lazily at the size last stored; setSize clears the flag, so the next copy sets up
        // at the new size.
        copyAsync_.setUp(width_, height_);
        copyAsyncSetUp_ = true;
    }
    copyAsync_.copy();
}
