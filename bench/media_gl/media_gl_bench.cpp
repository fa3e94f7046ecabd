// The merge pass at 720 x 1280 on Mesa (copy of each layer's texture, as the merge takes them,
// draw of 1, 4 and 8 layers scaled from 640 x 360 textures, NV12 conversion, read-back) next to
// - the same work on the CPU with libyuv: scale each layer, blend it by its alpha, convert to
//   NV12 (prints CPU / GPU per layer count);
// - its floor: the same GL passes (copy at the layout size, the mirror and rotation passes where
//   a layer asks for them, the composite, the NV12 pass, the read-back) issued bare, with every
//   object, uniform location and storage made once (prints project / floor per case, and for 8
//   layers that are all mirrored and turned).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <angle/egl_loader.h>
#include <angle/gles_loader.h>
#include <windows.h>

#include "plugins/effect/bef/gl_context_holder.h"
#include "plugins/effect/bef/texture_converter_cache.h"
#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/MultiTexsMerge.h"
#include "plugins/media/gl/Quad.h"
#include "plugins/media/gl/ShaderUtils.h"

namespace {

// Three cases draw the same scene: GpuMerge through the project's merge and texture cache,
// FloorMerge through bare GL passes, and CpuMerge through libyuv. All three build it from
// layerRect, sourcePixels and layerAlpha. Both GL cases share one context, made on first use by
// makeContextCurrent and left current on the benchmark thread. Each case makes its textures,
// targets and programs before its timed loop and deletes them after it. RatioReporter stores every
// run's time under its benchmark name, and main prints the ratios only after every case has run.
constexpr int kWidth = 720;
constexpr int kHeight = 1280;
// Every layer is scaled from this size: layer 0 up to 720 x 1280, and each tile down to 360 x 320.
constexpr int kSourceWidth = 640;
constexpr int kSourceHeight = 360;

// Layer 0 fills the output; the others are half-transparent tiles over it.
MergeLayer layerRect(int index) {
    if (index == 0) {
        return {0, 0, kWidth, kHeight};
    }
    // Tiles fill two 360-wide columns, row by row. For example, index 1 goes to (0, 0), index 2 to
    // (360, 0), index 3 to (0, 320), and index 7 to (0, 960), whose 320 rows end at the output's
    // 1280.
    const int column = (index - 1) % 2;
    const int row = (index - 1) / 2;
    return {column * 360, row * 320, 360, 320};
}

std::vector<uint8_t> sourcePixels(int index, uint8_t alpha) {
    std::vector<uint8_t> pixels(static_cast<size_t>(kSourceWidth * kSourceHeight * 4));
    // A per-layer xorshift seed makes each layer's pixels differ but repeat from run to run. The
    // seed stays nonzero for the small indices used, so the sequence never sticks at zero.
    uint32_t state = 2463534242u + static_cast<uint32_t>(index);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low three bytes of each new state become R, G and B; alpha is the fixed value passed
        // in.
        pixels[i] = static_cast<uint8_t>(state);
        pixels[i + 1] = static_cast<uint8_t>(state >> 8);
        pixels[i + 2] = static_cast<uint8_t>(state >> 16);
        pixels[i + 3] = alpha;
    }
    return pixels;
}

uint8_t layerAlpha(int index) {
    // Layer 0 is opaque, and the tiles are at 128, about half coverage, so blending does real
    // work.
    return index == 0 ? 255 : 128;
}

// The transformed cases mirror every layer left to right and turn it half round.
void transform(MergeLayer& layer, bool transformed) {
    layer.flipX = transformed ? 1 : 0;
    layer.degrees = transformed ? 180 : 0;
}

// The layers' source textures, resident for the whole run.
std::vector<GLuint> makeSources(int count) {
    // Linear filtering and edge clamping let the 640 x 360 picture be scaled to any rectangle
    // without wrapping at its borders.
    std::vector<GLuint> textures(static_cast<size_t>(count));
    glGenTextures(count, textures.data());
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> pixels = sourcePixels(i, layerAlpha(i));
        glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSourceWidth, kSourceHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return textures;
}

angle::GenericProc eglProc(const char* name) {
    // The function-local static loads the library once, on the first lookup. If loading fails,
    // every lookup returns null instead of calling GetProcAddress.
    static const HMODULE library = LoadLibraryW(L"libEGL.dll");
    return library == nullptr ? nullptr : GetProcAddress(library, name);
}

angle::GenericProc glesProc(const char* name) {
    static const HMODULE library = LoadLibraryW(L"libGLESv2.dll");
    return library == nullptr ? nullptr : GetProcAddress(library, name);
}

// The effect worker's kind of context (a pbuffer one), current on the benchmark's thread.
bool makeContextCurrent() {
    static GLContextHolder holder;
    // The lambda runs once: the loaders get their entry points before the context is made, and the
    // result is cached. A failed context is never retried, so every GL case after it skips.
    static const bool current = [] {
        angle::LoadEGL(&eglProc);
        angle::LoadGLES(&glesProc);
        return holder.initGLContext() && holder.makeCurrent();
    }();
    return current;
}

void GpuMerge(benchmark::State& state) {
    if (!makeContextCurrent()) {
        state.SkipWithError("no GL context");
        return;
    }
    // Opaque black, the same background CpuMerge paints on its canvas.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    const int count = static_cast<int>(state.range(0));
    const bool transformed = state.range(1) != 0;
    const std::vector<GLuint> textures = makeSources(count);
    std::vector<MergeLayer> layers;
    for (int i = 0; i < count; ++i) {
        MergeLayer layer = layerRect(i);
        layer.textureId = textures[static_cast<size_t>(i)];
        // zOrder falls as the index rises; with 4 layers it is 4, 3, 2, 1.
        layer.zOrder = count - i;
        transform(layer, transformed);
        layers.push_back(layer);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Topmost first, as the merge pass hands them in.
    std::vector<MergeLayer> handedIn(layers.rbegin(), layers.rend());

    MultiTexsMerge merger;
    TextureConverterCache copies;
    merger.resize(kWidth, kHeight);
    // NV12 at 720 x 1280: a 921600-byte Y plane followed by 460800 bytes of interleaved UV.
    std::vector<uint8_t> nv12(static_cast<size_t>(kWidth * kHeight * 3 / 2));
    // The merge takes an array of plane pointers; one pointer covers both planes because they are
    // contiguous here.
    uint8_t* planes[] = {nv12.data()};
    for (auto _ : state) {
        uint32_t length = 0;
        for (size_t i = 0; i < handedIn.size(); ++i) {
            // handedIn is reversed, so handedIn[i] is layer count - 1 - i and takes that layer's
            // source. Each iteration copies the sources again at the layout size and charges the
            // copies to the merge.
            handedIn[i].textureId =
                copies.copyTexture(textures[handedIn.size() - 1 - i], handedIn[i].w, handedIn[i].h);
        }
        merger.prepareTarget();
        merger.setLayers(handedIn);
        merger.merge(planes, length, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
    // The merge and cache objects are released before the source textures they copied from are
    // deleted.
    merger.release();
    copies.release();
    glDeleteTextures(count, textures.data());
}

// The floor's programs, in the shape of the merge's: one quad, one program per pass.
const char* const kFloorVertex = R"(#version 300 es
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec2 a_texCoord;
out vec2 v_texCoord;
void main() {
    gl_Position = a_position;
    v_texCoord = a_texCoord;
}
)";
// The angle is turned into radians and the texture coordinates are rotated about the centre. At
// 180 degrees, c = -1 and s = 0, so (u, v) becomes (1 - u, 1 - v).
const char* const kFloorRotateVertex = R"(#version 300 es
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec2 a_texCoord;
uniform float u_RotationAngle;
out vec2 v_texCoord;
void main() {
    gl_Position = a_position;
    float angle = u_RotationAngle * (3.1415926 * 2.0) / 360.0;
    float s = sin(angle);
    float c = cos(angle);
    v_texCoord = mat2(c, -s, s, c) * (a_texCoord - vec2(0.5)) + vec2(0.5);
}
)";
const char* const kFloorCopy = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
layout(location = 0) out vec4 outColor;
void main() {
    outColor = texture(s_TextureMap, v_texCoord);
}
)";
// FloorMerge sets h_mirror to 1 and v_mirror to 0, so only the left-right flip runs.
const char* const kFloorMirror = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
uniform float h_mirror;
uniform float v_mirror;
layout(location = 0) out vec4 outColor;
void main() {
    highp vec2 texCoord = v_texCoord;
    if (h_mirror > 0.0) texCoord.x = 1.0 - texCoord.x;
    if (v_mirror > 0.0) texCoord.y = 1.0 - texCoord.y;
    outColor = texture(s_TextureMap, texCoord);
}
)";
// Each output RGBA texel packs four NV12 bytes. The top two thirds of the rows give luma, and the
// bottom third gives chroma, one chroma row per two source rows. With u_Offset = 1/W, output texel
// k's centre (4k + 2)/W minus 1.5/W lands on source pixel 4k's centre. The three further offsets
// then reach pixels 4k + 1 to 4k + 3.
const char* const kFloorNV12 = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
uniform highp float u_Offset;
layout(location = 0) out vec4 outColor;
const vec3 COEF_Y = vec3(0.257, 0.504, 0.098);
const vec3 COEF_U = vec3(-0.148, -0.291, 0.439);
const vec3 COEF_V = vec3(0.439, -0.368, -0.071);
const highp float UV_DIVIDE_LINE = 2.0 / 3.0;
void main() {
    highp vec2 texelOffset = vec2(u_Offset, 0.0);
    bool isUV = v_texCoord.y > UV_DIVIDE_LINE;
    highp float row = mix(v_texCoord.y * 3.0 / 2.0, (v_texCoord.y - UV_DIVIDE_LINE) * 3.0, isUV);
    highp vec2 texCoord = vec2(v_texCoord.x - 1.5 * u_Offset, row);
    vec3 color0 = texture(s_TextureMap, texCoord).rgb;
    vec3 color1 = texture(s_TextureMap, texCoord + texelOffset).rgb;
    vec3 color2 = texture(s_TextureMap, texCoord + texelOffset * 2.0).rgb;
    vec3 color3 = texture(s_TextureMap, texCoord + texelOffset * 3.0).rgb;
    vec4 luma = vec4(dot(color0, COEF_Y), dot(color1, COEF_Y), dot(color2, COEF_Y), dot(color3, COEF_Y)) + 0.063;
    vec4 chroma = vec4(dot(color1, COEF_U), dot(color0, COEF_V), dot(color3, COEF_U), dot(color2, COEF_V)) + 0.502;
    outColor = mix(luma, chroma, bvec4(isUV));
}
)";

// CreateProgram reports the shader objects through its last two arguments; the floor keeps only
// the program handle.
GLuint floorProgram(const char* vertexSource, const char* fragmentSource) {
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    return CreateProgram(vertexSource, fragmentSource, vertexShader, fragmentShader);
}

// A render target whose storage is made once.
struct FloorTarget {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;

    void make(int w, int h) {
        width = w;
        height = h;
        // glTexImage2D sizes whatever texture is bound to GL_TEXTURE_2D; null data allocates
        // storage without an upload.
        texture = createLinearTexture();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void free() {
        deleteFramebuffer(framebuffer);
        deleteTexture(texture);
    }
};

// One pass: draw `source` through `program` into the whole of `target`.
void floorPass(const FloorTarget& target, GLuint program, GLuint source) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, target.width, target.height);
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, source);
    drawQuad();
}

void FloorMerge(benchmark::State& state) {
    if (!makeContextCurrent()) {
        state.SkipWithError("no GL context");
        return;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    const int count = static_cast<int>(state.range(0));
    const bool transformed = state.range(1) != 0;
    const std::vector<GLuint> sources = makeSources(count);

    const GLuint copyProgram = floorProgram(kFloorVertex, kFloorCopy);
    const GLuint mirrorProgram = floorProgram(kFloorVertex, kFloorMirror);
    const GLuint rotateProgram = floorProgram(kFloorRotateVertex, kFloorCopy);
    const GLuint nv12Program = floorProgram(kFloorVertex, kFloorNV12);
    // Uniform values stay with their program, so every sampler is pointed at unit 0 once, outside
    // the timed loop.
    for (GLuint program : {copyProgram, mirrorProgram, rotateProgram, nv12Program}) {
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "s_TextureMap"), 0);
    }
    glUseProgram(mirrorProgram);
    glUniform1f(glGetUniformLocation(mirrorProgram, "h_mirror"), 1.0f);
    glUniform1f(glGetUniformLocation(mirrorProgram, "v_mirror"), 0.0f);
    glUseProgram(rotateProgram);
    glUniform1f(glGetUniformLocation(rotateProgram, "u_RotationAngle"), 180.0f);
    glUseProgram(nv12Program);
    // One source texel's width in normalized coordinates (1/720), so the four fetches hit adjacent
    // pixels.
    glUniform1f(glGetUniformLocation(nv12Program, "u_Offset"), 1.0f / kWidth);
    QuadBuffers quad;
    createQuad(quad);

    std::vector<MergeLayer> rects;
    // Mirror and turn targets are made only for the transformed cases; otherwise they keep zero
    // handles.
    std::vector<FloorTarget> copies(static_cast<size_t>(count)), mirrored(copies.size()), turned(copies.size());
    for (int i = 0; i < count; ++i) {
        const MergeLayer rect = layerRect(i);
        rects.push_back(rect);
        copies[static_cast<size_t>(i)].make(rect.w, rect.h);
        if (transformed) {
            mirrored[static_cast<size_t>(i)].make(rect.w, rect.h);
            turned[static_cast<size_t>(i)].make(rect.w, rect.h);
        }
    }
    FloorTarget composed;
    composed.make(kWidth, kHeight);
    FloorTarget packed;
    // 180 x 1920 RGBA texels is 1382400 bytes, exactly the NV12 length below, so one read-back
    // returns the whole frame.
    packed.make(kWidth / 4, kHeight * 3 / 2);
    const uint32_t length = kWidth * kHeight * 3 / 2;
    GLuint packBuffer = 0;
    glGenBuffers(1, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    // Reading into a pixel-pack buffer makes glReadPixels take an offset instead of a pointer. The
    // copy into memory happens at the mapping.
    glBufferData(GL_PIXEL_PACK_BUFFER, length, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::vector<uint8_t> nv12(length);

    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(quad.vertexArray);
    // The blend function is set once; blending is switched on only around the composite draws.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (auto _ : state) {
        // Holds the texture each layer is composited from: its copy, or the end of its mirror and
        // turn chain.
        std::vector<GLuint> drawn(static_cast<size_t>(count));
        for (size_t i = 0; i < drawn.size(); ++i) {
            floorPass(copies[i], copyProgram, sources[i]);
            drawn[i] = copies[i].texture;
            // A transformed layer costs three passes: copy, mirror, then turn, each reading the
            // previous one's texture.
            if (transformed) {
                floorPass(mirrored[i], mirrorProgram, drawn[i]);
                floorPass(turned[i], rotateProgram, mirrored[i].texture);
                drawn[i] = turned[i].texture;
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, composed.framebuffer);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(copyProgram);
        glEnable(GL_BLEND);
        for (size_t i = 0; i < drawn.size(); ++i) {
            // The quad fills the viewport, so setting the viewport to the layer's rectangle places
            // and scales it.
            glViewport(rects[i].x, rects[i].y, rects[i].w, rects[i].h);
            glBindTexture(GL_TEXTURE_2D, drawn[i]);
            drawQuad();
        }
        glDisable(GL_BLEND);
        floorPass(packed, nv12Program, composed.texture);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
        // Null is offset 0 into the bound pack buffer.
        glReadPixels(0, 0, packed.width, packed.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Mapping for reading waits until the pixels are in the buffer. If mapping fails, the copy
        // is skipped and the iteration still counts.
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, length, GL_MAP_READ_BIT);
        if (mapped != nullptr) {
            std::memcpy(nv12.data(), mapped, length);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        benchmark::DoNotOptimize(nv12.data());
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    deleteBuffer(packBuffer);
    for (auto* targets : {&copies, &mirrored, &turned}) {
        for (FloorTarget& target : *targets) target.free();
    }
    composed.free();
    packed.free();
    deleteQuad(quad);
    for (GLuint program : {copyProgram, mirrorProgram, rotateProgram, nv12Program}) glDeleteProgram(program);
    glDeleteTextures(count, sources.data());
}

void CpuMerge(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<uint8_t>> sources;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> pixels = sourcePixels(i, layerAlpha(i));
        // libyuv blends premultiplied sources.
        libyuv::ARGBAttenuate(pixels.data(), kSourceWidth * 4, pixels.data(), kSourceWidth * 4, kSourceWidth,
                              kSourceHeight);
        sources.push_back(std::move(pixels));
    }
    std::vector<uint8_t> canvas(static_cast<size_t>(kWidth * kHeight * 4));
    std::vector<uint8_t> scaled(canvas.size());
    std::vector<uint8_t> nv12(static_cast<size_t>(kWidth * kHeight * 3 / 2));
    for (auto _ : state) {
        // Repaints the canvas opaque black each iteration, matching the GL clear, so layers never
        // blend onto the previous frame.
        for (size_t p = 0; p < canvas.size(); p += 4) {
            canvas[p] = canvas[p + 1] = canvas[p + 2] = 0;
            canvas[p + 3] = 255;
        }
        for (int i = 0; i < count; ++i) {
            const MergeLayer rect = layerRect(i);
            // scaled is sized for the whole canvas, so any rectangle fits; its stride is the
            // rectangle's own width.
            libyuv::ARGBScale(sources[static_cast<size_t>(i)].data(), kSourceWidth * 4, kSourceWidth,
                              kSourceHeight, scaled.data(), rect.w * 4, rect.w, rect.h, libyuv::kFilterBilinear);
            // The blend writes in place through the canvas's full-row stride, starting at the
            // rectangle's top-left pixel.
            uint8_t* target = canvas.data() + (static_cast<size_t>(rect.y) * kWidth + rect.x) * 4;
            libyuv::ARGBBlend(scaled.data(), rect.w * 4, target, kWidth * 4, target, kWidth * 4, rect.w, rect.h);
        }
        // libyuv's ABGR is R, G, B, A in memory, the byte order sourcePixels writes. UV starts
        // right after the W x H luma plane.
        libyuv::ABGRToNV12(canvas.data(), kWidth * 4, nv12.data(), kWidth, nv12.data() + kWidth * kHeight,
                           kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
}

// Arguments: layer count, whether every layer is mirrored and turned.
BENCHMARK(GpuMerge)->Args({1, 0})->Args({4, 0})->Args({8, 0})->Args({8, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
// Registered with GpuMerge's arguments so printRatios can pair the two by name.
BENCHMARK(FloorMerge)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Takes no transform argument; it is compared only with the untransformed GPU cases.
BENCHMARK(CpuMerge)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                // Names carry the arguments and a /real_time suffix, for example
                // GpuMerge/8/1/real_time. The times are in milliseconds, the unit each case sets.
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void printRatios() const {
        for (const char* args : {"1/0", "4/0", "8/0", "8/1"}) {
            const auto gpu = times_.find(std::string("GpuMerge/") + args + "/real_time");
            const auto floor = times_.find(std::string("FloorMerge/") + args + "/real_time");
            // A pair is printed only when both cases ran; the positive check keeps the ratio from
            // dividing by zero.
            if (gpu != times_.end() && floor != times_.end() && floor->second > 0) {
                std::printf("%s layer(s)%s: merge %.2f ms, floor %.2f ms, merge / floor = %.2f\n",
                            std::string(args, 1).c_str(), args[2] == '1' ? " mirrored and turned" : "",
                            gpu->second, floor->second, gpu->second / floor->second);
            }
        }
        for (const char* layers : {"1", "4", "8"}) {
            // The CPU merge has no transforms, so it is set against the GPU case whose flag is 0.
            const auto gpu = times_.find(std::string("GpuMerge/") + layers + "/0/real_time");
            const auto cpu = times_.find(std::string("CpuMerge/") + layers + "/real_time");
            if (gpu != times_.end() && cpu != times_.end() && gpu->second > 0) {
                std::printf("%s layer(s): GPU %.2f ms, CPU %.2f ms, CPU / GPU = %.2f\n", layers, gpu->second,
                            cpu->second, cpu->second / gpu->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Console output still comes from the base reporter; the ratio lines follow once every case
    // has finished.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
