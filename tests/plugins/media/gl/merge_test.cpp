// The merge on Mesa: scenes of layer textures composed, converted to NV12, read back and
// compared byte by byte with libyuv's conversion of the CPU model's composed picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Nv12Reference.h"
#include "plugins/media/gl/MultiTexsMerge.h"
#include "plugins/media/gl/RGB2NV12Algo.h"
#include "plugins/media/gl/TexDrawRect.h"
#include "tests/support/gl_test_context.h"

namespace {

using nv12ref::Image;

enum class Pattern { Solid, Noise, Tiles, Gradient };

struct LayerSpec {
    int x, y, w, h;
    Pattern pattern;
    std::array<uint8_t, 4> colour;  // Solid: the colour; otherwise only the alpha is used
    int flipX = 0;
    int flipY = 0;
    int degrees = 0;
    int zOrder = 0;
};

struct Scene {
    std::string name;
    int width, height;
    std::vector<LayerSpec> layers;  // handed to the merger as given: topmost first
};

Image layerPicture(const LayerSpec& spec, int seed) {
    const int w = std::max(spec.w, 1);
    const int h = std::max(spec.h, 1);
    return nv12ref::makeImage(w, h, [&](int x, int y) -> std::array<uint8_t, 4> {
        switch (spec.pattern) {
        case Pattern::Solid:
            return spec.colour;
        case Pattern::Noise:
        case Pattern::Tiles: {
            // One colour per 2 x 2 block (16 x 16 for tiles, which stay aligned when scaled by
            // half): every chroma sample then sees one colour, whether it averages its block
            // (libyuv) or takes one of its pixels.
            const int block = spec.pattern == Pattern::Noise ? 2 : 16;
            uint32_t v = static_cast<uint32_t>(x / block) * 73856093u ^ static_cast<uint32_t>(y / block) * 19349663u ^
                         static_cast<uint32_t>(seed) * 83492791u;
            v *= 2654435761u;
            return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 8), spec.colour[3]};
        }
        case Pattern::Gradient:
            // Gentle enough that chroma taken from one pixel of a pair stays within a step of
            // the pair's mean.
            return {static_cast<uint8_t>(64 + 128 * x / w), static_cast<uint8_t>(64 + 128 * y / h),
                    static_cast<uint8_t>(192 - 128 * x / w), spec.colour[3]};
        }
        return {};
    });
}

GLuint uploadTexture(const Image& image) {
    return gltest::makeRGBATexture(image.width, image.height, image.bytes());
}

// What the merger should produce for the layers, drawn bottom (last handed in) first.
std::vector<uint8_t> reference(const Scene& scene, const std::vector<Image>& pictures) {
    Image canvas(scene.width, scene.height, {0, 0, 0, 1});
    for (size_t i = scene.layers.size(); i-- > 0;) {
        const LayerSpec& spec = scene.layers[i];
        if (spec.w <= 0 || spec.h <= 0) {
            continue;
        }
        Image picture = pictures[i];
        if (spec.flipX != 0 || spec.flipY != 0) {
            picture = nv12ref::mirror(picture, spec.w, spec.h, spec.flipX != 0, spec.flipY != 0);
        }
        if (spec.degrees != 0) {
            picture = nv12ref::rotate(picture, spec.w, spec.h, static_cast<uint32_t>(spec.degrees));
        }
        const bool quarter = spec.degrees == 90 || spec.degrees == 270;
        nv12ref::draw(canvas, picture, spec.x, spec.y, quarter ? spec.h : spec.w, quarter ? spec.w : spec.h);
    }
    return nv12ref::toNv12(canvas);
}

// Largest difference and where, for a readable failure.
std::string compare(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int width,
                    int height, int tolerance) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " != " + std::to_string(expected.size());
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            const size_t ySize = static_cast<size_t>(width * height);
            const bool luma = i < ySize;
            const size_t offset = luma ? i : i - ySize;
            return std::string(luma ? "Y" : "UV") + " row " + std::to_string(offset / width) + " byte " +
                   std::to_string(offset % width) + ": " + std::to_string(actual[i]) + " expected " +
                   std::to_string(expected[i]);
        }
    }
    return {};
}

class MergeTest : public gltest::GLTest {
protected:
    void SetUp() override {
        gltest::GLTest::SetUp();
        // The colour conversions of the effect worker leave this clear colour on its context.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void TearDown() override {
        for (GLuint texture : textures_) {
            glDeleteTextures(1, &texture);
        }
    }

    std::vector<MergeLayer> upload(const Scene& scene, std::vector<Image>& pictures) {
        std::vector<MergeLayer> layers;
        for (size_t i = 0; i < scene.layers.size(); ++i) {
            const LayerSpec& spec = scene.layers[i];
            pictures.push_back(layerPicture(spec, static_cast<int>(i) + 1));
            textures_.push_back(uploadTexture(pictures.back()));
            layers.push_back({spec.x, spec.y, spec.w, spec.h, spec.flipX, spec.flipY, spec.degrees,
                              textures_.back(), spec.zOrder});
        }
        return layers;
    }

    // One merge into a buffer prefilled with `fill`; returns the buffer and sets outLength.
    static std::vector<uint8_t> runMerge(MultiTexsMerge& merger, const std::vector<MergeLayer>& layers,
                                         int width, int height, uint32_t& outLength, uint8_t fill = 0xAA) {
        std::vector<uint8_t> buffer(static_cast<size_t>(width * height * 3 / 2), fill);
        uint8_t* planes[] = {buffer.data()};
        merger.prepareTarget();
        merger.setLayers(layers);
        merger.merge(planes, outLength, width, height);
        return buffer;
    }

    std::vector<GLuint> textures_;
};

constexpr std::array<uint8_t, 4> kRed = {255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kWhite = {255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kBlue = {0, 0, 255, 255};
constexpr std::array<uint8_t, 4> kOpaque = {0, 0, 0, 255};
constexpr std::array<uint8_t, 4> kHalf = {0, 0, 0, 128};

const std::vector<Scene>& scenes() {
    static const std::vector<Scene> table = {
        {"UncoveredAreaIsBlack", 64, 48, {{20, 12, 16, 8, Pattern::Solid, kRed}}},
        {"OpaqueWhiteEverywhere", 64, 48, {{0, 0, 64, 48, Pattern::Solid, kWhite}}},
        {"NoiseAtFullSize", 64, 48, {{0, 0, 64, 48, Pattern::Noise, kOpaque}}},
        // Large enough that coarse texture coordinates would move the taps off their pixels.
        {"NoiseAt720x1280", 720, 1280, {{0, 0, 720, 1280, Pattern::Noise, kOpaque}}},
        // Each layer covers exactly columns x to x + w - 1 and rows y to y + h - 1.
        {"LayerEdgesOnTheirOwnColumnsAndRows",
         720,
         1280,
         {{120, 200, 240, 160, Pattern::Solid, kWhite},
          {360, 640, 200, 300, Pattern::Solid, kRed},
          {100, 600, 500, 400, Pattern::Solid, kBlue}}},
        {"ZOrder531LargestOnTop",
         64,
         48,
         {{8, 8, 24, 20, Pattern::Noise, kOpaque, 0, 0, 0, 5},
          {16, 12, 32, 24, Pattern::Solid, kBlue, 0, 0, 0, 3},
          {0, 0, 40, 30, Pattern::Noise, kOpaque, 0, 0, 0, 1}}},
        {"PartialAlpha",
         64,
         48,
         {{4, 4, 40, 32, Pattern::Noise, kHalf},
          {20, 16, 40, 28, Pattern::Solid, {255, 255, 0, 64}},
          {0, 0, 64, 48, Pattern::Solid, {40, 200, 90, 255}}}},
        {"FlipX", 64, 48, {{4, 6, 36, 20, Pattern::Noise, kOpaque, 1, 0}}},
        {"FlipY", 64, 48, {{4, 6, 36, 20, Pattern::Noise, kOpaque, 0, 1}}},
        {"FlipBothWithAnyNonzeroValue", 64, 48, {{4, 6, 36, 20, Pattern::Noise, kOpaque, -1, 7}}},
        {"Rotate90", 64, 48, {{8, 4, 32, 32, Pattern::Noise, kOpaque, 0, 0, 90}}},
        {"Rotate180", 64, 48, {{8, 4, 32, 32, Pattern::Noise, kOpaque, 0, 0, 180}}},
        {"Rotate270", 64, 48, {{8, 4, 32, 32, Pattern::Noise, kOpaque, 0, 0, 270}}},
        {"Rotate90NonSquareSwapsViewport", 64, 48, {{4, 2, 40, 24, Pattern::Gradient, kOpaque, 0, 0, 90}}},
        {"Rotate450KeepsViewport", 64, 48, {{4, 2, 40, 24, Pattern::Gradient, kOpaque, 0, 0, 450}}},
        {"Rotate30ClampsCorners", 64, 48, {{4, 2, 40, 24, Pattern::Gradient, kOpaque, 0, 0, 30}}},
        {"FlipXThenRotate180", 64, 48, {{8, 4, 32, 24, Pattern::Noise, kOpaque, 1, 0, 180}}},
        {"ClippedAtTheEdges",
         64,
         48,
         {{48, 36, 32, 24, Pattern::Noise, kOpaque}, {-10, -6, 24, 20, Pattern::Noise, kOpaque}}},
        // A layer that covers nothing must not repeat the previous layer's rectangle.
        {"EmptyAndInvertedLayersDrawNothing",
         64,
         48,
         {{0, 0, -20, 16, Pattern::Solid, kWhite},
          {8, 8, 16, 16, Pattern::Noise, kOpaque},
          {0, 0, 0, 16, Pattern::Solid, kWhite}}},
    };
    return table;
}

void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name;
}

class MergeSceneTest : public MergeTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(MergeSceneTest, MatchesCpuReference) {
    const Scene& scene = GetParam();
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(scene.width, scene.height);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, scene.width, scene.height, outLength);
    merger.release();

    EXPECT_EQ(outLength, static_cast<uint32_t>(scene.width * scene.height * 3 / 2));
    EXPECT_EQ(compare(nv12, reference(scene, pictures), scene.width, scene.height, 2), "");
}

INSTANTIATE_TEST_SUITE_P(Scenes, MergeSceneTest, ::testing::ValuesIn(scenes()),
                         [](const auto& info) { return info.param.name; });

TEST_F(MergeTest, BlackAndWhiteHitVideoRangeAt720x1280) {
    // White over the top half, nothing below: opaque black there.
    const Scene scene{"", 720, 1280, {{0, 0, 720, 640, Pattern::Solid, kWhite}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(720, 1280);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, 720, 1280, outLength);
    merger.release();

    ASSERT_EQ(outLength, 1382400u);
    const size_t ySize = 720 * 1280;
    const auto allEqual = [&](size_t from, size_t to, uint8_t value) {
        return std::all_of(nv12.begin() + static_cast<long>(from), nv12.begin() + static_cast<long>(to),
                           [value](uint8_t b) { return b == value; });
    };
    // Y rows 0..638 white, 641..1279 black (row 639 and 640 see the edge through the taps).
    EXPECT_TRUE(allEqual(0, 639 * 720, 235));
    EXPECT_TRUE(allEqual(641 * 720, ySize, 16));
    EXPECT_TRUE(allEqual(ySize, nv12.size(), 128));
}

TEST_F(MergeTest, NoLayersLeavesBufferAndLengthUntouched) {
    MultiTexsMerge merger;
    merger.resize(64, 48);
    uint32_t outLength = 7;
    const std::vector<uint8_t> nv12 = runMerge(merger, {}, 64, 48, outLength);
    merger.release();
    EXPECT_EQ(outLength, 7u);
    EXPECT_TRUE(std::all_of(nv12.begin(), nv12.end(), [](uint8_t b) { return b == 0xAA; }));
}

// The merge clock's keep-alive layer has an empty rectangle: the merge still clears and
// converts, giving an opaque black frame.
TEST_F(MergeTest, OnlyEmptyLayersStillGiveABlackFrame) {
    const Scene scene{"", 64, 48, {{0, 0, 0, 0, Pattern::Solid, kWhite}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, 64, 48, outLength);
    merger.release();
    ASSERT_EQ(outLength, 64u * 48u * 3u / 2u);
    EXPECT_TRUE(std::all_of(nv12.begin(), nv12.begin() + 64 * 48, [](uint8_t b) { return b == 16; }));
    EXPECT_TRUE(std::all_of(nv12.begin() + 64 * 48, nv12.end(), [](uint8_t b) { return b == 128; }));
}

TEST_F(MergeTest, NullPlaneGetsLengthButNoBytes) {
    const Scene scene{"", 64, 48, {{0, 0, 64, 48, Pattern::Solid, kWhite}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    merger.prepareTarget();
    merger.setLayers(layers);
    uint8_t* planes[] = {nullptr};
    uint32_t outLength = 0;
    merger.merge(planes, outLength, 64, 48);
    merger.release();
    EXPECT_EQ(outLength, 64u * 48u * 3u / 2u);
}

TEST_F(MergeTest, SizeOtherThanResizeConvertsNothing) {
    const Scene scene{"", 64, 48, {{0, 0, 64, 48, Pattern::Solid, kWhite}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, 128, 96, outLength);
    merger.release();
    EXPECT_EQ(outLength, 0u);
    EXPECT_TRUE(std::all_of(nv12.begin(), nv12.end(), [](uint8_t b) { return b == 0xAA; }));
}

// A pass kept for a texture name follows the layer's size from merge to merge, and a merger
// made after the release of another starts from nothing.
TEST_F(MergeTest, PassFollowsLayerSizeAndMergerCanBeRemade) {
    Scene first{"", 64, 48, {{4, 4, 32, 32, Pattern::Tiles, kOpaque, 1, 0, 90}}};
    std::vector<Image> pictures;
    std::vector<MergeLayer> layers = upload(first, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    uint32_t outLength = 0;
    std::vector<uint8_t> nv12 = runMerge(merger, layers, 64, 48, outLength);
    EXPECT_EQ(compare(nv12, reference(first, pictures), 64, 48, 2), "");

    // Same texture name, smaller rectangle: the texture is sampled at its own size.
    Scene second = first;
    second.layers[0].w = 16;
    second.layers[0].h = 16;
    layers[0].w = 16;
    layers[0].h = 16;
    nv12 = runMerge(merger, layers, 64, 48, outLength);
    EXPECT_EQ(compare(nv12, reference(second, pictures), 64, 48, 2), "");
    merger.release();

    MultiTexsMerge remade;
    remade.resize(64, 48);
    nv12 = runMerge(remade, layers, 64, 48, outLength);
    remade.release();
    EXPECT_EQ(compare(nv12, reference(second, pictures), 64, 48, 2), "");
}

TEST_F(MergeTest, LeavesTheSharedGlStateAsAgreed) {
    const Scene scene{"", 64, 48, {{0, 0, 32, 24, Pattern::Noise, kOpaque, 1, 1, 90}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);

    GLuint callerTexture = 0;
    GLuint callerFramebuffer = 0;
    glGenTextures(1, &callerTexture);
    glBindTexture(GL_TEXTURE_2D, callerTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &callerFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, callerFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, callerTexture, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    MultiTexsMerge merger;
    merger.resize(64, 48);
    merger.prepareTarget();
    merger.setLayers(layers);
    // Setting up targets ends on framebuffer 0; the merge itself restores what it found.
    glBindFramebuffer(GL_FRAMEBUFFER, callerFramebuffer);
    std::vector<uint8_t> nv12(64 * 48 * 3 / 2);
    uint8_t* planes[] = {nv12.data()};
    uint32_t outLength = 0;
    merger.merge(planes, outLength, 64, 48);

    GLint value = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, static_cast<GLint>(callerFramebuffer));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(value, 0);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
    EXPECT_EQ(value, 0);
    // A rotation pass ran: uploads on this context read tightly packed rows from then on.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    merger.release();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &callerFramebuffer);
    glDeleteTextures(1, &callerTexture);
}

// Every layer texture keeps the filters it came with, whether it was drawn at its own size or
// scaled by a quarter turn: the layer textures are the frame sources' own textures, which other
// draws sample too.
TEST_F(MergeTest, LayerTexturesKeepTheirFilters) {
    const Scene scene{"",
                      64,
                      48,
                      {{0, 0, 64, 48, Pattern::Noise, kOpaque},
                       {4, 2, 40, 24, Pattern::Gradient, kOpaque, 0, 0, 90},
                       {8, 8, 16, 16, Pattern::Noise, kOpaque, 0, 0, 45}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    for (const MergeLayer& layer : layers) {
        glBindTexture(GL_TEXTURE_2D, layer.textureId);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    MultiTexsMerge merger;
    merger.resize(scene.width, scene.height);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, scene.width, scene.height, outLength);
    merger.release();
    EXPECT_EQ(compare(nv12, reference(scene, pictures), scene.width, scene.height, 2), "");
    for (const MergeLayer& layer : layers) {
        GLint minFilter = 0;
        GLint magFilter = 0;
        glBindTexture(GL_TEXTURE_2D, layer.textureId);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        EXPECT_EQ(minFilter, GL_LINEAR) << "layer at " << layer.x << ", " << layer.y;
        EXPECT_EQ(magFilter, GL_LINEAR) << "layer at " << layer.x << ", " << layer.y;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Layers added one by one, each with passes of its own, merge as the same layers handed in
// together; a removed layer is no longer drawn.
TEST_F(MergeTest, AddedLayersMergeLikeLayersHandedInAndRemovedOnesGo) {
    const Scene scene{"",
                      64,
                      48,
                      {{8, 4, 32, 24, Pattern::Noise, kOpaque, 1, 0, 180, 3},
                       {4, 2, 40, 24, Pattern::Gradient, kOpaque, 0, 0, 90, 2},
                       {16, 12, 32, 24, Pattern::Solid, kBlue, 0, 0, 0, 1}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    merger.prepareTarget();
    merger.setLayers({});
    for (const MergeLayer& layer : layers) {
        merger.addLayer(layer);
    }
    std::vector<uint8_t> nv12(64 * 48 * 3 / 2);
    uint8_t* planes[] = {nv12.data()};
    uint32_t outLength = 0;
    merger.merge(planes, outLength, 64, 48);
    EXPECT_EQ(outLength, 64u * 48u * 3u / 2u);
    EXPECT_EQ(compare(nv12, reference(scene, pictures), 64, 48, 2), "");

    // The blue layer has no passes: it is drawn from its own texture name.
    merger.removeLayer(layers[2].textureId);
    merger.prepareTarget();
    merger.merge(planes, outLength, 64, 48);
    Scene withoutBlue = scene;
    withoutBlue.layers.pop_back();
    pictures.pop_back();
    EXPECT_EQ(compare(nv12, reference(withoutBlue, pictures), 64, 48, 2), "");
    merger.release();
}

// A new output size without new programs: the next merge composes and converts at it.
TEST_F(MergeTest, SetSizeMergesAtTheNewSize) {
    const Scene scene{"", 32, 24, {{4, 2, 16, 12, Pattern::Noise, kOpaque}, {0, 0, 32, 24, Pattern::Solid, kRed}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    MultiTexsMerge merger;
    merger.resize(64, 48);
    merger.setSize(32, 24);
    uint32_t outLength = 0;
    const std::vector<uint8_t> nv12 = runMerge(merger, layers, 32, 24, outLength);
    merger.release();
    EXPECT_EQ(outLength, 32u * 24u * 3u / 2u);
    EXPECT_EQ(compare(nv12, reference(scene, pictures), 32, 24, 2), "");
}

// The rectangle draw into a texture of the caller's, which stays the caller's; and a resize.
TEST_F(MergeTest, DrawRectAdoptsAGivenTargetAndFollowsANewSize) {
    const Scene scene{"", 32, 24, {{0, 0, 32, 24, Pattern::Noise, kOpaque}}};
    std::vector<Image> pictures;
    const std::vector<MergeLayer> layers = upload(scene, pictures);
    const GLuint target = gltest::makeRGBATexture(4, 4, std::vector<uint8_t>(64, 0));
    TexDrawRect drawRect;
    drawRect.init(32, 24, target);
    EXPECT_EQ(drawRect.getTexture(), target);
    drawRect.drawLayers({layers.begin(), layers.end()});
    EXPECT_EQ(gltest::readTexture(target, 32, 24), pictures[0].bytes());

    // Half the size: the same layer rectangle is clipped to it.
    ASSERT_TRUE(drawRect.resize(16, 12));
    EXPECT_TRUE(drawRect.remakeFramebuffer());
    drawRect.drawLayers({layers.begin(), layers.end()});
    const std::vector<uint8_t> full = pictures[0].bytes();
    const std::vector<uint8_t> clipped = gltest::readTexture(target, 16, 12);
    for (int row = 0; row < 12; ++row) {
        ASSERT_TRUE(std::equal(clipped.begin() + row * 16 * 4, clipped.begin() + (row + 1) * 16 * 4,
                               full.begin() + row * 32 * 4))
            << "row " << row;
    }
    drawRect.release();
    EXPECT_TRUE(glIsTexture(target));
    textures_.push_back(target);
}

// The NV12 target holds the packed bytes of the last conversion; it can be made again and sized
// anew without a new program.
TEST_F(MergeTest, NV12TargetHoldsThePackedFrameAndFollowsResize) {
    const Scene scene{"", 32, 24, {{0, 0, 32, 24, Pattern::Noise, kOpaque}}};
    std::vector<Image> pictures;
    upload(scene, pictures);
    RGB2NV12Algo nv12;
    nv12.init(64, 48);
    const GLuint first = nv12.getTexture();
    EXPECT_NE(first, 0u);
    ASSERT_TRUE(nv12.resize(32, 24));
    ASSERT_TRUE(nv12.recreateTarget());
    EXPECT_NE(nv12.getTexture(), 0u);
    std::vector<uint8_t> bytes(32 * 24 * 3 / 2);
    uint8_t* planes[] = {bytes.data()};
    uint32_t outLength = 0;
    nv12.convert(textures_[0], 32, 24, planes, outLength);
    EXPECT_EQ(outLength, bytes.size());
    EXPECT_EQ(compare(bytes, nv12ref::toNv12(pictures[0]), 32, 24, 2), "");
    EXPECT_EQ(gltest::readTexture(nv12.getTexture(), 8, 36), bytes);
    nv12.release();
    EXPECT_EQ(nv12.getTexture(), 0u);
}

}  // namespace
