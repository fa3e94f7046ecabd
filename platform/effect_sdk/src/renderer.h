// The GPU side of the engine: the passes of one frame, drawn with GLSL ES 3.00 programs on the
// GL context that is current while the engine processes.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "gl_functions.h"
#include "packages.h"

namespace bef {

enum class PassKind { Copy, Smooth, Whiten, Sharpen, Filter, Sticker };
constexpr std::size_t kPassKinds = 6;

struct Pass {
  PassKind kind = PassKind::Copy;
  float strength = 0.0f;                   // 0..1
  std::shared_ptr<const RgbaImage> image;  // Filter: the lookup table; Sticker: its image
  StickerPlacement placement;              // Sticker only
};

// What one process call draws: the passes in order, each reading the previous one's result.
struct FrameRecipe {
  SkinModel skin;
  std::vector<Pass> passes;  // empty: the frame is copied unchanged
};

class Renderer {
 public:
  explicit Renderer(std::shared_ptr<const GlFunctions> gl);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();  // frees nothing on the GPU: release() does, with the context current

  // Draws input (a width x height RGBA texture) through the recipe into output. Leaves the
  // caller's framebuffer, viewport, program, texture, vertex array and pixel-store state as
  // it found them.
  bef_effect_result_t render(GLuint input, GLuint output, int width, int height,
                             const FrameRecipe& recipe);
  void release();

 private:
  bef_effect_result_t build();
  void ensureTargets(int width, int height);
  GLuint imageTexture(const std::shared_ptr<const RgbaImage>& image);
  void setUniforms(GLuint program, const Pass& pass, const FrameRecipe& recipe, int width,
                   int height);

  std::shared_ptr<const GlFunctions> gl_;
  std::array<GLuint, kPassKinds> programs_{};
  GLuint vertexArray_ = 0;
  GLuint framebuffer_ = 0;
  std::array<GLuint, 2> targets_{};  // ping-pong textures between passes
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  // Uploaded images; an image that a frame no longer uses is freed after that frame.
  std::map<std::shared_ptr<const RgbaImage>, GLuint> images_;
};

}  // namespace bef
