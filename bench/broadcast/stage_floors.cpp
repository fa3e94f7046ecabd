/*
 * Measures a floor for each GPU stage: the bare GL passes that stage must make, at the scenario's
 * sizes, on a GL context of its own. The constructor loads the EGL and GLES entry points, makes
 * the context, builds every program, texture and target in State::make, and runs each floor once
 * uncounted so that llvmpipe compiles its code before any timing. It then finds the rasteriser
 * threads. Each measureNext call runs the next floor in turn through charged, which times the
 * calling thread plus those rasteriser threads, and adds the result to that floor's sum. figures
 * turns the sums into means and reset clears them; the context is current only inside the
 * constructor and measureNext.
 */
#include "bench/broadcast/stage_floors.h"

#include "common/stage_timing.h"
#include "plugins/effect/bef/gl_context_holder.h"
#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/Quad.h"
#include "plugins/media/gl/ShaderUtils.h"

#include <angle/egl_loader.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace stage_floors {
namespace {

// The number of floors; runOne's cases, the sums and counts arrays and the wrap of next all index
// 0 to 4.
constexpr int32_t kFloors = 5;

// The spacing of the effect engine's smoothing lattice: its Gaussian's sigma (2.5 texels per 360
// texels of the shorter side) over 1.25.
int32_t latticeStep(int32_t width, int32_t height) {
  // The shorter side is divided by 360 in integers before scaling. For 1280 x 720 that is 2, so
  // sigma is 5 and the step 4. For any side under 360 the max keeps the factor at 1, giving sigma
  // 2.5 and step 2.
  const float sigma = 2.5f * static_cast<float>(std::max(1, std::min(width, height) / 360));
  return std::max(1, static_cast<int32_t>(sigma / 1.25f));
}

// Three single-channel texels a pixel: the luma rows, then the two chroma planes below them.
const char* const kThreePlanes = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
layout(location = 0) out vec4 outColor;
void main() {
  highp vec2 luma = vec2(v_texCoord.x, v_texCoord.y * (2.0 / 3.0));
  highp vec2 chroma = vec2(v_texCoord.x * 0.5, 2.0 / 3.0 + v_texCoord.y * (1.0 / 6.0));
  float y = texture(s_TextureMap, luma).r;
  float u = texture(s_TextureMap, chroma).r;
  float v = texture(s_TextureMap, chroma + vec2(0.0, 1.0 / 6.0)).r;
  outColor = vec4(y, u, v, 1.0);
}
)";

// The mask from the left half, the colour from the right half.
const char* const kSideBySide = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
layout(location = 0) out vec4 outColor;
void main() {
  highp vec2 mask = vec2(v_texCoord.x * 0.5, v_texCoord.y);
  float alpha = texture(s_TextureMap, mask).r;
  vec3 colour = texture(s_TextureMap, mask + vec2(0.5, 0.0)).rgb;
  outColor = vec4(colour, alpha);
}
)";

// Four taps a texel over a target a quarter as wide and half as tall again.
const char* const kFourTaps = R"(#version 300 es
precision mediump float;
in highp vec2 v_texCoord;
uniform sampler2D s_TextureMap;
uniform highp float u_Offset;
layout(location = 0) out vec4 outColor;
void main() {
  bool chroma = v_texCoord.y > 2.0 / 3.0;
  highp vec2 at = vec2(v_texCoord.x, chroma ? (v_texCoord.y - 2.0 / 3.0) * 3.0 : v_texCoord.y * 1.5);
  highp vec2 step = vec2(u_Offset, 0.0);
  outColor = vec4(texture(s_TextureMap, at).r, texture(s_TextureMap, at + step).g,
                  texture(s_TextureMap, at + 2.0 * step).b, texture(s_TextureMap, at + 3.0 * step).r);
}
)";

// The library is loaded once, on the first lookup; if it fails to load, every name resolves to
// null.
angle::GenericProc eglProc(const char* name) {
  static const HMODULE library = LoadLibraryW(L"libEGL.dll");
  return library == nullptr ? nullptr : GetProcAddress(library, name);
}

angle::GenericProc glesProc(const char* name) {
  static const HMODULE library = LoadLibraryW(L"libGLESv2.dll");
  return library == nullptr ? nullptr : GetProcAddress(library, name);
}

// Compiles the fragment shader against the quad vertex shader and leaves the program current, its
// sampler on texture unit 0.
GLuint program(const char* fragment) {
  GLuint vertexShader = 0;
  GLuint fragmentShader = 0;
  const GLuint made = CreateProgram(kQuadVertexShader, fragment, vertexShader, fragmentShader);
  glUseProgram(made);
  glUniform1i(glGetUniformLocation(made, "s_TextureMap"), 0);
  return made;
}

// Fills the texture with mid-grey so that every draw samples real data. GL_RED takes 1 byte a
// texel and any other format 4. Unpack alignment 1 keeps odd-width R8 rows unpadded.
GLuint texture(GLenum format, int32_t width, int32_t height, GLint filter) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const std::vector<uint8_t> grey(static_cast<size_t>(width) * height * (format == GL_RED ? 1 : 4), 128);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format == GL_RED ? GL_R8 : GL_RGBA), width, height, 0, format,
               GL_UNSIGNED_BYTE, grey.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

// A texture with a framebuffer sized to it; draw leaves that framebuffer and the program bound.
struct Target {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  int32_t width = 0;
  int32_t height = 0;

  void make(int32_t w, int32_t h, GLint filter = GL_LINEAR) {
    width = w;
    height = h;
    texture = stage_floors::texture(GL_RGBA, w, h, filter);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  void draw(GLuint with, GLuint source) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    glUseProgram(with);
    glBindTexture(GL_TEXTURE_2D, source);
    drawQuad();
  }
};

}  // namespace

// Holds every GL object of the floors; its GL calls need the floors' context current.
struct Floors::State {
  Sizes sizes;
  GLContextHolder context;
  bool usable = false;
  QuadBuffers quad;
  GLuint copy = 0, threePlanes = 0, sideBySide = 0, fourTaps = 0;
  // camera
  GLuint planes = 0;
  // W x 3H/2 bytes of constant value, the size of one I420 frame.
  std::vector<uint8_t> i420;
  Target camera;
  // beauty
  BeautyEffects beauty;
  Target beautyFrame, lattice, blended, beautyOutput;
  // alpha video
  GLuint sideBySideFrame = 0;
  std::vector<uint8_t> sideBySidePixels;
  Target composed;
  std::vector<uint8_t> composedPixels;
  // merge
  std::vector<GLuint> layerTextures;
  std::vector<Target> layerPasses;
  Target output;
  // NV12
  Target packed;
  GLuint packBuffer = 0;
  std::vector<uint8_t> nv12;

  // Thread ids of llvmpipe's rasteriser threads, looked up once after the warm-up runs.
  std::vector<pid_t> raster;
  double sums[kFloors] = {};
  int32_t counts[kFloors] = {};
  // The floor measureNext runs next.
  int32_t next = 0;
  int64_t rasterTotalNs = 0;

  void cameraUpload() {
    const int32_t w = sizes.cameraWidth;
    glBindTexture(GL_TEXTURE_2D, planes);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The whole I420 frame goes up as one R8 texture 3H/2 rows tall; for 1280 x 720 that is 1280 x
    // 1080.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, sizes.cameraHeight * 3 / 2, GL_RED, GL_UNSIGNED_BYTE, i420.data());
    camera.draw(threePlanes, planes);
  }

  // The frame to the lattice and the lattice back to full size for smoothing, a full-size draw
  // for sharpening, the last draw into the output; a single draw for colour effects alone, and a
  // blit with no effect.
  void beautyDraws() {
    // With no effect the frame is only blitted, which is what beautyPasses reports as a blit.
    if (!beauty.smooth && !beauty.sharpen && !beauty.colour) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, beautyFrame.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, beautyOutput.framebuffer);
      glBlitFramebuffer(0, 0, beautyFrame.width, beautyFrame.height, 0, 0, beautyOutput.width,
                        beautyOutput.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return;
    }
    // Each draw reads the texture of the one before it. Smooth with sharpen makes three draws
    // (lattice, blended, output), smooth alone two, and sharpen or colour alone only the output
    // draw.
    GLuint read = beautyFrame.texture;
    if (beauty.smooth) {
      lattice.draw(copy, read);
      read = lattice.texture;
    }
    if (beauty.smooth && beauty.sharpen) {
      blended.draw(copy, read);
      read = blended.texture;
    }
    beautyOutput.draw(copy, read);
  }

  void alphaVideo() {
    glBindTexture(GL_TEXTURE_2D, sideBySideFrame);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes.alphaWidth, sizes.alphaHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                    sideBySidePixels.data());
    composed.draw(sideBySide, sideBySideFrame);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Synchronous read-back into composedPixels, which make sized only when an alpha texture
    // exists; runOne skips this floor otherwise.
    glReadPixels(0, 0, composed.width, composed.height, GL_RGBA, GL_UNSIGNED_BYTE, composedPixels.data());
  }

  void merge() {
    // A copy, so each run starts from the layers' own textures; passes are consumed in the order
    // make created them.
    std::vector<GLuint> drawn = layerTextures;
    size_t pass = 0;
    for (size_t i = 0; i < sizes.layers.size(); ++i) {
      for (int32_t k = 0; k < sizes.layers[i].passes; ++k) {
        layerPasses[pass].draw(copy, drawn[i]);
        drawn[i] = layerPasses[pass++].texture;
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(copy);
    glEnable(GL_BLEND);
    // The layout's rectangle is used directly as the viewport, so each layer is drawn blended at
    // its own place.
    for (size_t i = 0; i < sizes.layers.size(); ++i) {
      const LayerRect& rect = sizes.layers[i];
      glViewport(rect.x, rect.y, rect.w, rect.h);
      glBindTexture(GL_TEXTURE_2D, drawn[i]);
      drawQuad();
    }
    glDisable(GL_BLEND);
  }

  void nv12Readback() {
    // packed is W/4 x 3H/2 RGBA, which is exactly nv12.size() bytes. For 1280 x 720: 320 x 1080 x
    // 4 = 1,382,400 = 1280 x 720 x 1.5.
    packed.draw(fourTaps, output.texture);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    glReadPixels(0, 0, packed.width, packed.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(nv12.size()), GL_MAP_READ_BIT);
    // If mapping fails, nv12 keeps its previous bytes and the run is still charged.
    if (mapped != nullptr) {
      std::memcpy(nv12.data(), mapped, nv12.size());
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }

  // One run charged like a GPU stage: the GL work queued before is finished first, the run's own
  // is finished before it ends.
  template <typename Run>
  double charged(Run run) {
    // Finishes earlier queued work first so that it is not charged to this run.
    glFinish();
    const int64_t rasterStart = stage_timing::cpuNsOfThreads(raster);
    const int64_t threadStart = stage_timing::threadCpuNs();
    run();
    // Makes the run's rasterisation fall inside the timed window.
    glFinish();
    const int64_t threadNs = stage_timing::threadCpuNs() - threadStart;
    const int64_t rasterSpent = stage_timing::cpuNsOfThreads(raster) - rasterStart;
    // Grows across every run until reset, uncounted warm-up runs included.
    rasterTotalNs += rasterSpent;
    return static_cast<double>(threadNs + rasterSpent) / 1e6;
  }

  // Floor `which` (0 camera upload, 1 beauty, 2 alpha video, 3 merge, 4 NV12) once.
  void runOne(int32_t which, bool counted) {
    double spent = 0;
    switch (which) {
      case 0: spent = charged([&] { cameraUpload(); }); break;
      case 1: spent = charged([&] { beautyDraws(); }); break;
      // Without an alpha texture this floor costs 0; it is still counted, so its mean is 0 and
      // figures.runs is unaffected.
      case 2: spent = sizes.alphaWidth > 1 ? charged([&] { alphaVideo(); }) : 0.0; break;
      case 3: spent = charged([&] { merge(); }); break;
      default: spent = charged([&] { nv12Readback(); }); break;
    }
    // Warm-up runs stay out of the means.
    if (!counted) return;
    sums[which] += spent;
    ++counts[which];
  }

  void make() {
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
    createQuad(quad);
    glBindVertexArray(quad.vertexArray);
    copy = program(kQuadFragmentShader);
    threePlanes = program(kThreePlanes);
    sideBySide = program(kSideBySide);
    fourTaps = program(kFourTaps);
    glUseProgram(fourTaps);
    // One output texel across, so the four taps read four adjacent output texels for each packed
    // texel.
    glUniform1f(glGetUniformLocation(fourTaps, "u_Offset"), 1.0f / static_cast<float>(sizes.outputWidth));

    planes = texture(GL_RED, sizes.cameraWidth, sizes.cameraHeight * 3 / 2, GL_NEAREST);
    i420.assign(static_cast<size_t>(sizes.cameraWidth) * (sizes.cameraHeight * 3 / 2), 90);
    camera.make(sizes.cameraWidth, sizes.cameraHeight);

    beauty = sizes.beauty;
    const int32_t step = latticeStep(sizes.cameraWidth, sizes.cameraHeight);
    beautyFrame.make(sizes.cameraWidth, sizes.cameraHeight, GL_NEAREST);
    // Ceiling division: 1280 x 720 with step 4 gives a 320 x 180 lattice.
    lattice.make((sizes.cameraWidth + step - 1) / step, (sizes.cameraHeight + step - 1) / step, GL_NEAREST);
    blended.make(sizes.cameraWidth, sizes.cameraHeight, GL_NEAREST);
    beautyOutput.make(sizes.cameraWidth, sizes.cameraHeight, GL_NEAREST);

    // Only when the scenario created an alpha texture; the composed target is half as wide as the
    // side-by-side frame.
    if (sizes.alphaWidth > 1 && sizes.alphaHeight > 0) {
      sideBySideFrame = texture(GL_RGBA, sizes.alphaWidth, sizes.alphaHeight, GL_NEAREST);
      sideBySidePixels.assign(static_cast<size_t>(sizes.alphaWidth) * sizes.alphaHeight * 4, 70);
      composed.make(sizes.alphaWidth / 2, sizes.alphaHeight);
      composedPixels.resize(static_cast<size_t>(composed.width) * composed.height * 4);
    }

    for (const LayerRect& rect : sizes.layers) {
      layerTextures.push_back(texture(GL_RGBA, rect.w, rect.h, GL_NEAREST));
      for (int32_t k = 0; k < rect.passes; ++k) {
        layerPasses.emplace_back();
        layerPasses.back().make(rect.w, rect.h);
      }
    }
    output.make(sizes.outputWidth, sizes.outputHeight);

    packed.make(sizes.outputWidth / 4, sizes.outputHeight * 3 / 2);
    nv12.resize(static_cast<size_t>(sizes.outputWidth) * sizes.outputHeight * 3 / 2);
    glGenBuffers(1, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(nv12.size()), nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
};

// Returns early, leaving usable false, if the context cannot be made or made current; any GL error
// left after make also leaves it false.
Floors::Floors(const Sizes& sizes) : state_(new State()) {
  state_->sizes = sizes;
  angle::LoadEGL(&eglProc);
  angle::LoadGLES(&glesProc);
  if (!state_->context.initGLContext() || !state_->context.makeCurrent()) return;
  state_->make();
  state_->usable = glGetError() == GL_NO_ERROR;
  // The first run compiles llvmpipe's code for every pass (the beauty floor's with all its draws);
  // the rasteriser threads exist by then.
  state_->beauty = {true, true, true};
  // These uncounted runs also happen when usable is false; they touch only the context made above.
  for (int32_t which = 0; which < kFloors; ++which) state_->runOne(which, false);
  state_->beauty = sizes.beauty;
  // Looked up after the warm-up, since the rasteriser threads exist only by then.
  state_->raster = stage_timing::findRasterThreads();
  // Released so that measureNext can make the context current on another thread.
  state_->context.doneCurrent();
}

// The context's display may be the one the effect worker uses, which ending the context would
// take down: the floors stay until the process ends.
Floors::~Floors() = default;

bool Floors::usable() const { return state_->usable; }

// Only changes the flags beautyDraws and beautyPasses read; no GL call is needed.
void Floors::setBeauty(const BeautyEffects& beauty) { state_->beauty = beauty; }

// Mirrors the branches of beautyDraws. Colour alone, for instance, gives just the W x H draw into
// the output.
std::string Floors::beautyPasses() const {
  const BeautyEffects& beauty = state_->beauty;
  const std::string step = std::to_string(latticeStep(state_->sizes.cameraWidth, state_->sizes.cameraHeight));
  if (!beauty.smooth && !beauty.sharpen && !beauty.colour) return "W x H blit into the output";
  std::string passes = "copies of 1 nearest fetch, each reading the last: ";
  if (beauty.smooth) passes += "W/" + step + " x H/" + step + " (lattice), ";
  if (beauty.smooth && beauty.sharpen) passes += "W x H, ";
  passes += "W x H into the output";
  return passes;
}

void Floors::measureNext() {
  if (!state_->usable || !state_->context.makeCurrent()) return;
  // Sets again the GL state the floors' draws rely on before each run.
  glBindVertexArray(state_->quad.vertexArray);
  glActiveTexture(GL_TEXTURE0);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  state_->runOne(state_->next, true);
  // Round robin: the floor thread calls this every 80 ms, so each floor runs about once every 400
  // ms.
  state_->next = (state_->next + 1) % kFloors;
  state_->context.doneCurrent();
}

// Clears only the figures; the beauty flags and the GL objects stay.
void Floors::reset() {
  std::fill(std::begin(state_->sums), std::end(state_->sums), 0.0);
  std::fill(std::begin(state_->counts), std::end(state_->counts), 0);
  state_->next = 0;
  state_->rasterTotalNs = 0;
}

Figures Floors::figures() const {
  const auto mean = [&](int32_t which) {
    return state_->counts[which] > 0 ? state_->sums[which] / state_->counts[which] : 0.0;
  };
  Figures figures;
  figures.cameraUpload = mean(0);
  figures.beauty = mean(1);
  figures.alphaVideo = mean(2);
  figures.merge = mean(3);
  figures.nv12Readback = mean(4);
  // The fewest runs any floor got. With 126 calls the counts are 26, 25, 25, 25 and 25, so runs is
  // 25; a floor never run gives 0 and a mean of 0.
  figures.runs = *std::min_element(std::begin(state_->counts), std::end(state_->counts));
  figures.rasterTotal = static_cast<double>(state_->rasterTotalNs) / 1e6;
  return figures;
}

}  // namespace stage_floors
