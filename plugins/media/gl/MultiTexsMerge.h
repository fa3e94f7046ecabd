#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/GLSampleBase.h"
#include "plugins/media/gl/MergeLayer.h"
#include "plugins/media/gl/NV12CopyAsync.h"
#include "plugins/media/gl/RGB2NV12Algo.h"
#include "plugins/media/gl/TexDrawRect.h"
#include "plugins/media/gl/TexMirror.h"
#include "plugins/media/gl/TexRotate.h"

// The GPU compositor: mirrors and rotates the layers that ask for it, draws all layers with
// alpha blending into one RGBA picture of the output size and converts it to NV12.
// Every call runs on the thread whose GL context made the merger, with that context current.
class MultiTexsMerge {
public:
    MultiTexsMerge() = default;
    MultiTexsMerge(const MultiTexsMerge&) = delete;
    MultiTexsMerge& operator=(const MultiTexsMerge&) = delete;
    // Releases no GL object: release does that on the context's thread.
    virtual ~MultiTexsMerge() = default;

    // Builds the drawing target and the NV12 conversion for the output size; called once.
    void resize(int32_t width, int32_t height);
    // Discards the composed picture before a merge.
    bool prepareTarget();
    // The layers of the next merge, topmost first: the first one handed in is drawn last.
    void setLayers(const std::vector<MergeLayer>& layers);
    // Runs the passes, draws the layers and writes width x height x 3 / 2 NV12 bytes into
    // output[0], setting outLength to that count. Does nothing without layers.
    void merge(uint8_t* const* output, uint32_t& outLength, int32_t width, int32_t height);
    // Frees every GL object and pass.
    void release();

    // Adds one layer as if it had been handed in after the current ones (it is drawn under them),
    // with passes made for it alone: they are not kept for its texture name and not shared.
    void addLayer(const MergeLayer& layer);
    // Drops the layers that are drawn from the given texture name.
    void removeLayer(GLuint textureId);
    // A new output size for the target and the NV12 conversion; the programs stay.
    void setSize(int32_t width, int32_t height);
    // Starts the asynchronous read-back of the packed NV12 texture that the process-wide
    // exchange holds (set up for the output size on first use). The merge itself reads back
    // synchronously and never calls this.
    void copyNV12Async();

private:
    template <typename Pass>
    GLSampleBase& passFor(std::map<GLuint, std::unique_ptr<Pass>>& passes, const MergeLayer& layer);
    // Runs a layer through the passes it asks for and puts it at the front of the layer list.
    template <typename PassOf>
    void queueLayer(MergeLayer layer, PassOf passOf);

    std::deque<MergeLayer> layers_;
    std::vector<GLSampleBase*> passes_;  // queued for the next merge, owned by the maps below
    std::map<GLuint, std::unique_ptr<TexMirror>> mirrorPasses_;
    std::map<GLuint, std::unique_ptr<TexRotate>> rotationPasses_;
    std::vector<std::unique_ptr<GLSampleBase>> addedPasses_;  // made by addLayer
    TexDrawRect drawRect_;
    RGB2NV12Algo nv12_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    NV12CopyAsync copyAsync_;
    bool copyAsyncSetUp_ = false;
};
