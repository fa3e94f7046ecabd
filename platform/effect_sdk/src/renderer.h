// The GPU side of the engine: the effects of one frame, drawn with GLSL ES 3.00 programs on the
// GL context that is current while the engine processes.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gl_functions.h"
#include "packages.h"

namespace bef {

enum class EffectKind { Smooth, Whiten, Sharpen, Filter, Sticker };

struct Effect {
  EffectKind kind = EffectKind::Whiten;
  float strength = 0.0f;                   // 0..1
  std::shared_ptr<const RgbaImage> image;  // Filter: the lookup table; Sticker: its image
  StickerPlacement placement;              // Sticker only
};

// What one process call draws: the effects in order, each applied to the previous one's result.
struct FrameRecipe {
  SkinModel skin;
  std::vector<Effect> effects;  // empty: the frame is copied unchanged
};

class Renderer {
 public:
  explicit Renderer(std::shared_ptr<const GlFunctions> gl);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();  // frees nothing on the GPU: release() does, with the context current

  // Draws input (a width x height RGBA texture) through the recipe into output. Leaves the
  // caller's framebuffer, viewport, program, texture, vertex array, colour mask and pixel-store
  // state as it found them.
  bef_effect_result_t render(GLuint input, GLuint output, int width, int height,
                             const FrameRecipe& recipe);
  void release();

 private:
  // What a draw computes at each texel before its colour stages.
  enum class Head { Copy, SmoothLattice, SmoothBlend, Sharpen };

  // One draw: a head, then the per-texel colour effects that follow it in the recipe (whiten,
  // filter, sticker), applied to the head's result in the same shader.
  struct Draw {
    Head head = Head::Copy;
    const Effect* headEffect = nullptr;  // the smoothing or sharpening the head draws
    std::vector<const Effect*> stages;
    GLuint source = 0;
    GLuint target = 0;
    int sourceWidth = 0, sourceHeight = 0;
    int targetWidth = 0, targetHeight = 0;
  };

  struct Program {
    GLuint id = 0;
    GLint src = -1, low = -1, headStrength = -1, lut = -1, sticker = -1, rect = -1;
    std::vector<GLint> strengths;  // one per colour stage
  };

  // The draws of a recipe, the last one into output; makes the intermediate targets they need.
  std::vector<Draw> plan(GLuint input, GLuint output, int width, int height,
                         const FrameRecipe& recipe);
  // The constants a draw's program is built with: the source's size, and the smoothing's lattice,
  // spatial weights and skin box where the head needs them.
  std::string constants(const Draw& draw, const FrameRecipe& recipe, int width, int height) const;
  const Program* program(const Draw& draw, const FrameRecipe& recipe, int width, int height);
  void setUniforms(const Program& program, const Draw& draw, int width, int height);
  GLuint target(std::size_t index, int width, int height);
  // A frame without effects (a copy draw with no colour stage) copied by a blit into the
  // framebuffer's target, which llvmpipe does as a copy of memory, at a thirtieth of a copy
  // draw's processor time. Only where the blit gives the draw's bytes: source and target RGBA8,
  // the source at least the frame's size, without a swizzle and with base level 0 (what the
  // draw reads and a blit does not). False, with nothing copied, otherwise (a luminance, RGB565
  // or float source, a smaller one, a swizzled one; any source on an OpenGL ES 3.0 context,
  // which cannot tell a texture's size): the copy is then drawn.
  bool blit(const Draw& draw);
  // The texture of an effect's image: a lookup table as a 64^3 volume, a sticker as it is.
  GLuint imageTexture(const Effect& effect);

  std::shared_ptr<const GlFunctions> gl_;
  // By fragment source, built on first use; all are freed when a new one would pass kMaxPrograms
  // (frame sizes and models come and go, and each has programs of its own).
  std::map<std::string, Program> programs_;
  static constexpr std::size_t kMaxPrograms = 64;
  GLuint vertexArray_ = 0;
  GLuint framebuffer_ = 0;      // the target of every draw
  GLuint readFramebuffer_ = 0;  // the source of a blit
  GLuint nearestSampler_ = 0;  // nearest texel, edges clamped: how draws read neighbours
  bool measuresTextures_ = false;  // the context tells a texture's size (OpenGL ES 3.1)
  // Intermediate textures: 0 and 1 at the frame size, 2 at the smoothing's lattice size.
  struct Target {
    GLuint texture = 0;
    int width = 0;
    int height = 0;
  };
  std::array<Target, 3> targets_{};
  // Uploaded images; an image that a frame no longer uses is freed after that frame.
  std::map<std::shared_ptr<const RgbaImage>, GLuint> images_;
};

}  // namespace bef
