#include "renderer.h"

#include <algorithm>
#include <string>

#include "logging.h"

namespace bef {
namespace {

constexpr const char* kVertexShader = R"(#version 300 es
// One triangle that covers the viewport.
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Every pass reads the previous result texel by texel: texel (x, y) of the source lands on
// texel (x, y) of the target, so rows keep their order (row 0 is the frame's top row).
constexpr const char* kFragmentHeader = R"(#version 300 es
precision highp float;
precision highp int;
uniform sampler2D uSrc;
uniform ivec2 uSize;
uniform float uStrength;
out vec4 oColor;
vec4 px(ivec2 p) { return texelFetch(uSrc, clamp(p, ivec2(0), uSize - 1), 0); }
)";

constexpr const char* kCopyShader = R"(
void main() { oColor = px(ivec2(gl_FragCoord.xy)); }
)";

// Bilateral filter, weighted by closeness in space and in colour, applied where the skin
// detector (a soft box in the Cb/Cr plane) finds skin. Edges separate unlike colours, so they
// get almost no weight and stay sharp.
constexpr const char* kSmoothShader = R"(
uniform vec4 uSkin;  // cb min, cb max, cr min, cr max
uniform int uStep;
float skin(vec3 c) {
  float cb = 0.5 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
  float cr = 0.5 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
  const float soft = 0.03;
  return smoothstep(uSkin.x - soft, uSkin.x, cb) * (1.0 - smoothstep(uSkin.y, uSkin.y + soft, cb)) *
         smoothstep(uSkin.z - soft, uSkin.z, cr) * (1.0 - smoothstep(uSkin.w, uSkin.w + soft, cr));
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = px(p);
  const float sigmaSpace = 2.5;
  const float sigmaRange = 0.08;
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (int y = -4; y <= 4; ++y) {
    for (int x = -4; x <= 4; ++x) {
      vec3 s = px(p + ivec2(x, y) * uStep).rgb;
      vec3 d = s - c.rgb;
      float w = exp(-float(x * x + y * y) / (2.0 * sigmaSpace * sigmaSpace) -
                    dot(d, d) / (2.0 * sigmaRange * sigmaRange));
      sum += s * w;
      weights += w;
    }
  }
  oColor = vec4(mix(c.rgb, sum / weights, uStrength * skin(c.rgb)), c.a);
}
)";

// Lifts the tones along a logarithmic curve, the stronger the brighter.
constexpr const char* kWhitenShader = R"(
void main() {
  vec4 c = px(ivec2(gl_FragCoord.xy));
  float beta = 1.0 + 4.0 * uStrength;
  vec3 lifted = log(c.rgb * (beta - 1.0) + 1.0) / log(beta);
  oColor = vec4(mix(c.rgb, lifted, uStrength), c.a);
}
)";

// Unsharp mask over a 3 x 3 Gaussian.
constexpr const char* kSharpenShader = R"(
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = px(p);
  vec3 blur = 4.0 * c.rgb;
  blur += 2.0 * (px(p + ivec2(-1, 0)).rgb + px(p + ivec2(1, 0)).rgb +
                 px(p + ivec2(0, -1)).rgb + px(p + ivec2(0, 1)).rgb);
  blur += px(p + ivec2(-1, -1)).rgb + px(p + ivec2(1, -1)).rgb +
          px(p + ivec2(-1, 1)).rgb + px(p + ivec2(1, 1)).rgb;
  blur /= 16.0;
  oColor = vec4(clamp(c.rgb + 2.0 * uStrength * (c.rgb - blur), 0.0, 1.0), c.a);
}
)";

// 64^3 lookup table in 8 x 8 tiles of 64 x 64: blue picks the tile (row-major from the top
// left), red runs along a tile's columns and green along its rows. Blue is interpolated between
// the two nearest tiles, red and green by the texture filter.
constexpr const char* kFilterShader = R"(
uniform sampler2D uAux;
vec3 lookup(vec3 c) {
  float b = c.b * 63.0;
  float b0 = floor(b);
  float b1 = min(b0 + 1.0, 63.0);
  vec2 inTile = (c.rg * 63.0 + 0.5) / 512.0;
  vec2 t0 = vec2(mod(b0, 8.0), floor(b0 / 8.0)) * 0.125 + inTile;
  vec2 t1 = vec2(mod(b1, 8.0), floor(b1 / 8.0)) * 0.125 + inTile;
  return mix(texture(uAux, t0).rgb, texture(uAux, t1).rgb, b - b0);
}
void main() {
  vec4 c = px(ivec2(gl_FragCoord.xy));
  oColor = vec4(mix(c.rgb, lookup(c.rgb), uStrength), c.a);
}
)";

// The sticker image over its rectangle (in texels), blended by the image's alpha.
constexpr const char* kStickerShader = R"(
uniform sampler2D uAux;
uniform vec4 uRect;  // left, top, width, height
void main() {
  vec4 c = px(ivec2(gl_FragCoord.xy));
  vec2 st = (gl_FragCoord.xy - uRect.xy) / uRect.zw;
  if (any(lessThan(st, vec2(0.0))) || any(greaterThanEqual(st, vec2(1.0)))) {
    oColor = c;
    return;
  }
  vec4 s = texture(uAux, st);
  oColor = vec4(mix(c.rgb, s.rgb, s.a), c.a);
}
)";

constexpr std::array<const char*, kPassKinds> kFragmentBodies = {
    kCopyShader, kSmoothShader, kWhitenShader, kSharpenShader, kFilterShader, kStickerShader};

// Saves the caller's GL state that the passes change and puts it back on destruction.
class GlStateGuard {
 public:
  explicit GlStateGuard(const GlFunctions& gl) : gl_(gl) {
    gl_.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    gl_.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    gl_.glGetIntegerv(GL_VIEWPORT, viewport_);
    gl_.glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    gl_.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    gl_.glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    for (int unit = 0; unit < 2; ++unit) {
      gl_.glActiveTexture(GL_TEXTURE0 + unit);
      gl_.glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
    }
    gl_.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    gl_.glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
    gl_.glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
    gl_.glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpackSkipRows_);
    gl_.glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpackSkipPixels_);
    for (std::size_t i = 0; i < kCaps.size(); ++i) enabled_[i] = gl_.glIsEnabled(kCaps[i]);
    gl_.glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
  }

  ~GlStateGuard() {
    gl_.glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
    for (std::size_t i = 0; i < kCaps.size(); ++i)
      enabled_[i] ? gl_.glEnable(kCaps[i]) : gl_.glDisable(kCaps[i]);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
    gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
    gl_.glPixelStorei(GL_UNPACK_SKIP_ROWS, unpackSkipRows_);
    gl_.glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpackSkipPixels_);
    gl_.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    for (int unit = 0; unit < 2; ++unit) {
      gl_.glActiveTexture(GL_TEXTURE0 + unit);
      gl_.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
    }
    gl_.glActiveTexture(static_cast<GLenum>(activeTexture_));
    gl_.glBindVertexArray(static_cast<GLuint>(vertexArray_));
    gl_.glUseProgram(static_cast<GLuint>(program_));
    gl_.glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    gl_.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
    gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
  }

  GlStateGuard(const GlStateGuard&) = delete;
  GlStateGuard& operator=(const GlStateGuard&) = delete;

  // Capabilities that would change what a pass writes; all are off while the passes draw.
  static constexpr std::array<GLenum, 5> kCaps = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST,
                                                  GL_STENCIL_TEST, GL_CULL_FACE};

 private:
  const GlFunctions& gl_;
  GLint drawFramebuffer_ = 0;
  GLint readFramebuffer_ = 0;
  GLint viewport_[4] = {};
  GLint program_ = 0;
  GLint vertexArray_ = 0;
  GLint activeTexture_ = GL_TEXTURE0;
  GLint textures_[2] = {};
  GLint unpackBuffer_ = 0;
  GLint unpackAlignment_ = 4;
  GLint unpackRowLength_ = 0;
  GLint unpackSkipRows_ = 0;
  GLint unpackSkipPixels_ = 0;
  std::array<GLboolean, kCaps.size()> enabled_{};
  GLboolean colorMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
};

GLuint compile(const GlFunctions& gl, GLenum type, const std::string& source) {
  const GLuint shader = gl.glCreateShader(type);
  const char* text = source.c_str();
  gl.glShaderSource(shader, 1, &text, nullptr);
  gl.glCompileShader(shader);
  GLint ok = GL_FALSE;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char info[1024] = {};
    gl.glGetShaderInfoLog(shader, sizeof info, nullptr, info);
    logLine(BEF_LOG_LEVEL_ERROR, std::string("shader compile failed: ") + info);
    gl.glDeleteShader(shader);
    return 0;
  }
  return shader;
}

GLuint link(const GlFunctions& gl, const std::string& fragmentSource) {
  const GLuint vertex = compile(gl, GL_VERTEX_SHADER, kVertexShader);
  const GLuint fragment = compile(gl, GL_FRAGMENT_SHADER, fragmentSource);
  GLuint program = 0;
  if (vertex != 0 && fragment != 0) {
    program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      char info[1024] = {};
      gl.glGetProgramInfoLog(program, sizeof info, nullptr, info);
      logLine(BEF_LOG_LEVEL_ERROR, std::string("program link failed: ") + info);
      gl.glDeleteProgram(program);
      program = 0;
    }
  }
  if (vertex != 0) gl.glDeleteShader(vertex);
  if (fragment != 0) gl.glDeleteShader(fragment);
  return program;
}

void specifyTexture(const GlFunctions& gl, GLuint texture, int width, int height,
                    const void* pixels, GLint filter) {
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

}  // namespace

Renderer::Renderer(std::shared_ptr<const GlFunctions> gl) : gl_(std::move(gl)) {}

Renderer::~Renderer() = default;

bef_effect_result_t Renderer::build() {
  if (programs_[0] != 0) return BEF_RESULT_SUC;
  for (std::size_t i = 0; i < kPassKinds; ++i) {
    programs_[i] = link(*gl_, std::string(kFragmentHeader) + kFragmentBodies[i]);
    if (programs_[i] == 0) {
      release();
      return BEF_RESULT_FAIL;
    }
  }
  gl_->glGenVertexArrays(1, &vertexArray_);
  gl_->glGenFramebuffers(1, &framebuffer_);
  return BEF_RESULT_SUC;
}

void Renderer::ensureTargets(int width, int height) {
  if (targets_[0] != 0 && width == targetWidth_ && height == targetHeight_) return;
  if (targets_[0] == 0) gl_->glGenTextures(2, targets_.data());
  for (GLuint target : targets_) specifyTexture(*gl_, target, width, height, nullptr, GL_NEAREST);
  targetWidth_ = width;
  targetHeight_ = height;
}

GLuint Renderer::imageTexture(const std::shared_ptr<const RgbaImage>& image) {
  auto& texture = images_[image];
  if (texture == 0) {
    gl_->glGenTextures(1, &texture);
    specifyTexture(*gl_, texture, image->width, image->height, image->pixels.data(), GL_LINEAR);
  }
  return texture;
}

void Renderer::setUniforms(GLuint program, const Pass& pass, const FrameRecipe& recipe, int width,
                           int height) {
  gl_->glUniform1i(gl_->glGetUniformLocation(program, "uSrc"), 0);
  gl_->glUniform2i(gl_->glGetUniformLocation(program, "uSize"), width, height);
  gl_->glUniform1f(gl_->glGetUniformLocation(program, "uStrength"), pass.strength);
  switch (pass.kind) {
    case PassKind::Smooth: {
      const SkinModel& s = recipe.skin;
      gl_->glUniform4f(gl_->glGetUniformLocation(program, "uSkin"), s.cbMin, s.cbMax, s.crMin,
                       s.crMax);
      // The blur reaches about 1/90 of the shorter side either way.
      const int step = std::max(1, std::min(width, height) / 360);
      gl_->glUniform1i(gl_->glGetUniformLocation(program, "uStep"), step);
      break;
    }
    case PassKind::Filter:
      gl_->glUniform1i(gl_->glGetUniformLocation(program, "uAux"), 1);
      break;
    case PassKind::Sticker: {
      gl_->glUniform1i(gl_->glGetUniformLocation(program, "uAux"), 1);
      const StickerPlacement& p = pass.placement;
      gl_->glUniform4f(gl_->glGetUniformLocation(program, "uRect"),
                       (p.centerX - p.width / 2) * static_cast<float>(width),
                       (p.centerY - p.height / 2) * static_cast<float>(height),
                       p.width * static_cast<float>(width), p.height * static_cast<float>(height));
      break;
    }
    case PassKind::Copy:
    case PassKind::Whiten:
    case PassKind::Sharpen:
      break;
  }
}

bef_effect_result_t Renderer::render(GLuint input, GLuint output, int width, int height,
                                     const FrameRecipe& recipe) {
  const GlFunctions& gl = *gl_;
  GlStateGuard guard(gl);
  if (const auto rc = build(); rc != BEF_RESULT_SUC) return rc;
  for (GLenum cap : GlStateGuard::kCaps) gl.glDisable(cap);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

  std::vector<Pass> passes = recipe.passes;
  if (passes.empty()) passes.push_back(Pass{});
  if (passes.size() > 1) ensureTargets(width, height);

  // Images that this frame does not use are freed; the others are uploaded once.
  std::map<std::shared_ptr<const RgbaImage>, GLuint> used;
  for (const Pass& pass : passes) {
    if (pass.image) used[pass.image] = imageTexture(pass.image);
  }
  for (const auto& [image, texture] : images_) {
    if (!used.contains(image)) gl.glDeleteTextures(1, &texture);
  }
  images_ = std::move(used);

  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.glViewport(0, 0, width, height);
  gl.glBindVertexArray(vertexArray_);
  bef_effect_result_t result = BEF_RESULT_SUC;
  for (std::size_t i = 0; i < passes.size() && result == BEF_RESULT_SUC; ++i) {
    const Pass& pass = passes[i];
    const GLuint source = i == 0 ? input : targets_[(i - 1) % 2];
    const GLuint target = i + 1 == passes.size() ? output : targets_[i % 2];
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      logLine(BEF_LOG_LEVEL_ERROR, "the output texture cannot be rendered to");
      result = BEF_RESULT_GL_ERROR;
      break;
    }
    const GLuint program = programs_[static_cast<std::size_t>(pass.kind)];
    gl.glUseProgram(program);
    setUniforms(program, pass, recipe, width, height);
    gl.glActiveTexture(GL_TEXTURE1);
    gl.glBindTexture(GL_TEXTURE_2D, pass.image ? images_.at(pass.image) : 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, source);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  if (const GLenum error = gl.glGetError(); error != GL_NO_ERROR && result == BEF_RESULT_SUC) {
    logLine(BEF_LOG_LEVEL_ERROR, "GL error " + std::to_string(error) + " while processing");
    result = BEF_RESULT_GL_ERROR;
  }
  return result;
}

void Renderer::release() {
  const GlFunctions& gl = *gl_;
  for (GLuint& program : programs_) {
    if (program != 0) gl.glDeleteProgram(program);
    program = 0;
  }
  for (const auto& [image, texture] : images_) gl.glDeleteTextures(1, &texture);
  images_.clear();
  if (targets_[0] != 0) gl.glDeleteTextures(2, targets_.data());
  targets_ = {};
  if (framebuffer_ != 0) gl.glDeleteFramebuffers(1, &framebuffer_);
  if (vertexArray_ != 0) gl.glDeleteVertexArrays(1, &vertexArray_);
  framebuffer_ = vertexArray_ = 0;
  targetWidth_ = targetHeight_ = 0;
}

}  // namespace bef
