#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

// Every draw reads its source texel by texel: texel (x, y) of a full-size source lands on texel
// (x, y) of a full-size target, so rows keep their order (row 0 is the frame's top row). The
// sharpening's neighbours and the smoothing's lattice neighbours are read through a nearest-texel
// sampler whose edges are clamped (on llvmpipe that costs less than a texel fetch, and a texel
// beyond an edge is clamped to it without shader arithmetic); other texels are fetched.
// What follows the header in a program: its constants (kSize, the size of uSrc, and kTexel, its
// inverse, then those of its head), then the reads below. Sizes, the lattice and the skin box
// are constants of a program rather than uniforms: on llvmpipe every uniform a shader reads costs
// loads in each block of fragments, and constants let the compiler fold what they touch; only
// what a user changes while the frame plays (intensities, the sticker's box) stays a uniform.
constexpr const char* kFragmentHeader = R"(#version 300 es
precision highp float;
precision highp int;
uniform sampler2D uSrc;
out vec4 oColor;
)";

constexpr const char* kFragmentReads = R"(
vec4 px(ivec2 p) { return texelFetch(uSrc, clamp(p, ivec2(0), kSize - 1), 0); }
// A full-size draw's own texel, and the one (dx, dy) texels from it.
vec4 own() { return texelFetch(uSrc, ivec2(gl_FragCoord.xy), 0); }
vec3 near(float dx, float dy) {
  return textureLod(uSrc, (gl_FragCoord.xy + vec2(dx, dy)) * kTexel, 0.0).rgb;
}
)";

// Skin smoothing is a bilateral filter (weighted by closeness in space and in colour) over a
// lattice of taps kStep texels apart (spatial weights kSpace, a Gaussian in texels; colour sigma
// 0.08). Edges separate unlike colours, so they get almost no weight and stay sharp. It runs
// separably on the lattice (at 1 / kStep of the frame size each way: rows, then columns) and is
// then brought back to every texel by a blend that weighs the four nearest lattice results by
// distance and by likeness to the texel's own colour, so a line that falls between lattice rows
// keeps its colour.
constexpr const char* kSmoothCommon = R"(
// exp(-d^2 / (2 sigma^2)) as (1 - d^2 / (8 sigma^2))^4, which follows it closely where the
// weight matters and reaches 0 where it no longer does.
float likeness(vec3 a, vec3 b) {
  vec3 d = a - b;
  float t = max(1.0 - dot(d, d) * (1.0 / (8.0 * 0.08 * 0.08)), 0.0);
  t *= t;
  return t * t;
}
)";

// The lattice in one draw: texel q filters the five lattice rows around it along their rows, then
// those five results along its column (kSpace: the spatial weight of the taps 0 to 2 lattice steps
// away; taps beyond the frame's edges are clamped to them). Each texel filters its own rows
// rather than reading those of a draw before: on llvmpipe a draw that waits for another costs
// more than the 15 extra reads.
constexpr const char* kSmoothLatticeHead = R"(
vec3 alongRow(ivec2 q) {
  ivec2 p = q * kStep;
  vec3 c = px(p).rgb;
  vec3 sum = c;
  float weights = 1.0;
  for (int k = 1; k <= 2; ++k) {
    vec3 a = px(p + ivec2(kStep * k, 0)).rgb;
    vec3 b = px(p - ivec2(kStep * k, 0)).rgb;
    float wa = kSpace[k] * likeness(a, c);
    float wb = kSpace[k] * likeness(b, c);
    sum += a * wa + b * wb;
    weights += wa + wb;
  }
  return sum / weights;
}
vec4 head() {
  ivec2 q = ivec2(gl_FragCoord.xy);
  vec3 c = alongRow(q);
  vec3 sum = c;
  float weights = 1.0;
  for (int k = 1; k <= 2; ++k) {
    vec3 a = alongRow(q + ivec2(0, k));
    vec3 b = alongRow(q - ivec2(0, k));
    float wa = kSpace[k] * likeness(a, c);
    float wb = kSpace[k] * likeness(b, c);
    sum += a * wa + b * wb;
    weights += wa + wb;
  }
  return vec4(sum / weights, 1.0);
}
)";

// The filtered lattice back at full size, blended in by the strength times the skin mask (a
// soft box in the Cb/Cr plane). The texel's own colour keeps a small weight, so a texel unlike
// all four lattice neighbours stays as it is.
constexpr const char* kSmoothBlendHead = R"(
uniform sampler2D uLow;
uniform float uHeadStrength;
// The soft box: along each axis a smoothstep up over the soft edge below the minimum and down
// over the one above the maximum. The two ramps never overlap (minimum below maximum), so each
// axis is one smoothstep of the distance inside its widened interval.
float skin(vec3 c) {
  const float soft = 0.03;
  vec2 x = vec2(0.5 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b,
                0.5 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
  vec2 t = clamp(min(x - kSkin.xy, kSkin.zw - x) * (1.0 / soft), 0.0, 1.0);
  t = t * t * (3.0 - 2.0 * t);
  return t.x * t.y;
}
vec4 head() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 c = own();
  vec2 u = vec2(p) / float(kStep);
  ivec2 q = ivec2(u);
  vec2 f = u - vec2(q);
  vec2 g = 1.0 - f;
  // The four lattice neighbours; those beyond the lattice's last column or row are clamped to it.
  vec2 at = (vec2(q) + 0.5) * kLowTexel;
  vec3 b00 = textureLod(uLow, at, 0.0).rgb;
  vec3 b10 = textureLod(uLow, at + vec2(kLowTexel.x, 0.0), 0.0).rgb;
  vec3 b01 = textureLod(uLow, at + vec2(0.0, kLowTexel.y), 0.0).rgb;
  vec3 b11 = textureLod(uLow, at + kLowTexel, 0.0).rgb;
  vec4 w = vec4(g.x * g.y, f.x * g.y, g.x * f.y, f.x * f.y) *
           vec4(likeness(b00, c.rgb), likeness(b10, c.rgb), likeness(b01, c.rgb),
                likeness(b11, c.rgb));
  const float self = 0.02;
  vec3 sum = c.rgb * self + b00 * w.x + b10 * w.y + b01 * w.z + b11 * w.w;
  float weights = self + w.x + w.y + w.z + w.w;
  return vec4(mix(c.rgb, sum / weights, uHeadStrength * skin(c.rgb)), c.a);
}
)";

constexpr const char* kCopyHead = R"(
vec4 head() { return own(); }
)";

// Unsharp mask over a 3 x 3 Gaussian.
constexpr const char* kSharpenHead = R"(
uniform float uHeadStrength;
vec4 head() {
  vec4 c = own();
  vec3 blur = 4.0 * c.rgb;
  blur += 2.0 * (near(-1.0, 0.0) + near(1.0, 0.0) + near(0.0, -1.0) + near(0.0, 1.0));
  blur += near(-1.0, -1.0) + near(1.0, -1.0) + near(-1.0, 1.0) + near(1.0, 1.0);
  blur /= 16.0;
  return vec4(clamp(c.rgb + 2.0 * uHeadStrength * (c.rgb - blur), 0.0, 1.0), c.a);
}
)";

// Lifts the tones along a logarithmic curve, log(c * (beta - 1) + 1) / log(beta) with
// beta = 1 + 4 x strength, blended in by the strength. curve: beta - 1, 1 / log2(beta), strength.
// The logarithm is taken from the float's exponent and a degree-4 polynomial of its mantissa:
// within 1.2e-4 of log2, so the tones move by at most 0.02 of a level, and on llvmpipe the
// whitening costs two thirds of what it costs with log2. The argument is at least 1.
constexpr const char* kWhitenStage = R"(
vec3 log2AtLeastOne(vec3 x) {
  ivec3 bits = floatBitsToInt(x);
  vec3 exponent = vec3((bits >> 23) - 127);
  vec3 m = intBitsToFloat((bits & 0x007fffff) | 0x3f800000) - 1.0;
  return exponent + (1.1457996e-4 + m * (1.4368749 + m * (-0.670882679 +
                                          m * (0.312269477 + m * -0.0784406762))));
}
vec3 whiten(vec3 c, vec3 curve) {
  return mix(c, log2AtLeastOne(c * curve.x + 1.0) * curve.y, curve.z);
}
)";

// The 64^3 lookup table as a volume (red, green, blue along its three axes): the texture filter
// interpolates between the eight nearest entries.
constexpr const char* kFilterStage = R"(
uniform highp sampler3D uLut;
vec3 lookUp(vec3 c, float strength) {
  vec3 looked = textureLod(uLut, (clamp(c, 0.0, 1.0) * 63.0 + 0.5) / 64.0, 0.0).rgb;
  return mix(c, looked, strength);
}
)";

// The sticker image over its rectangle (in texels), blended by the image's alpha.
constexpr const char* kStickerStage = R"(
uniform sampler2D uSticker;
uniform vec4 uRect;  // left, top, width, height
vec3 stick(vec3 c) {
  vec2 st = (gl_FragCoord.xy - uRect.xy) / uRect.zw;
  if (any(lessThan(st, vec2(0.0))) || any(greaterThanEqual(st, vec2(1.0)))) return c;
  vec4 s = textureLod(uSticker, st, 0.0);
  return mix(c, s.rgb, s.a);
}
)";

// A float as a GLSL literal that reads back as the same float.
std::string glslFloat(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string literal = text;
  if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
  return literal;
}

// The width of the skin box's soft edges in the Cb/Cr plane (0..1), as in the shader.
constexpr float kSkinSoftEdge = 0.03f;

// Texture units of a draw.
constexpr GLint kSourceUnit = 0;
constexpr GLint kLowUnit = 1;
constexpr GLint kLutUnit = 2;
constexpr GLint kStickerUnit = 3;

// The texels a sticker can touch, as a scissor box (x, y, width, height), clipped to the frame.
std::array<int, 4> stickerBox(const StickerPlacement& p, int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const int x0 = std::clamp(static_cast<int>(std::floor((p.centerX - p.width / 2) * w)), 0, width);
  const int y0 =
      std::clamp(static_cast<int>(std::floor((p.centerY - p.height / 2) * h)), 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil((p.centerX + p.width / 2) * w)), 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil((p.centerY + p.height / 2) * h)), 0, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The smoothing's Gaussian: sigma 2.5 texels at 1/360 of the shorter side, so it reaches about
// 1/90 of that side either way.
float smoothingSigma(int width, int height) {
  return 2.5f * static_cast<float>(std::max(1, std::min(width, height) / 360));
}

// The lattice the smoothing runs on: the Gaussian's sigma spans at least 1.25 lattice steps, so the
// taps 2 steps either way reach at most 1.6 sigma (where the spatial weight has fallen to 28 %).
int latticeStep(int width, int height) {
  return std::max(1, static_cast<int>(smoothingSigma(width, height) / 1.25f));
}

// Saves the caller's GL state that the draws change and puts it back on destruction.
class GlStateGuard {
 public:
  explicit GlStateGuard(const GlFunctions& gl) : gl_(gl) {
    gl_.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    gl_.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    gl_.glGetIntegerv(GL_VIEWPORT, viewport_);
    gl_.glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    gl_.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    gl_.glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    for (int unit = 0; unit < kUnits; ++unit) {
      gl_.glActiveTexture(GL_TEXTURE0 + unit);
      gl_.glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
      gl_.glGetIntegerv(GL_TEXTURE_BINDING_3D, &volumes_[unit]);
      gl_.glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[unit]);
    }
    gl_.glGetIntegerv(GL_SCISSOR_BOX, scissor_);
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
    gl_.glScissor(scissor_[0], scissor_[1], scissor_[2], scissor_[3]);
    for (int unit = 0; unit < kUnits; ++unit) {
      gl_.glActiveTexture(GL_TEXTURE0 + unit);
      gl_.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
      gl_.glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(volumes_[unit]));
      gl_.glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(samplers_[unit]));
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

  // Texture units the draws bind, with their samplers: the source, the reduced smoothing, the
  // lookup table, the sticker.
  static constexpr int kUnits = 4;
  // Capabilities that would change what a draw writes; all are off while the draws run.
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
  GLint textures_[kUnits] = {};
  GLint volumes_[kUnits] = {};
  GLint samplers_[kUnits] = {};
  GLint scissor_[4] = {};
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

// Whether colour attachment 0 of the framebuffer bound at `target` is RGBA8: 8 bits a channel,
// unsigned normalised, linear.
bool isRgba8(const GlFunctions& gl, GLenum target) {
  const auto query = [&](GLenum name) {
    GLint value = 0;
    gl.glGetFramebufferAttachmentParameteriv(target, GL_COLOR_ATTACHMENT0, name, &value);
    return value;
  };
  for (const GLenum size :
       {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
        GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE})
    if (query(size) != 8) return false;
  return query(GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE) == GL_UNSIGNED_NORMALIZED &&
         query(GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING) == GL_LINEAR;
}

}  // namespace

Renderer::Renderer(std::shared_ptr<const GlFunctions> gl) : gl_(std::move(gl)) {}

Renderer::~Renderer() = default;

std::string Renderer::constants(const Draw& draw, const FrameRecipe& recipe, int width,
                                int height) const {
  std::string text = "const ivec2 kSize = ivec2(" + std::to_string(draw.sourceWidth) + ", " +
                     std::to_string(draw.sourceHeight) + ");\nconst vec2 kTexel = 1.0 / vec2(kSize);\n";
  const int step = latticeStep(width, height);
  switch (draw.head) {
    case Head::SmoothLattice: {
      const float sigma = smoothingSigma(width, height) / static_cast<float>(step);
      text += "const int kStep = " + std::to_string(step) + ";\n";
      text += "const float kSpace[3] = float[3](";
      for (int k = 0; k < 3; ++k)
        text += (k > 0 ? ", " : "") +
                glslFloat(std::exp(-static_cast<float>(k * k) / (2.0f * sigma * sigma)));
      text += ");\n";
      break;
    }
    case Head::SmoothBlend: {
      // The skin box: cb min, cr min, cb max, cr max, each widened by the soft edge.
      const SkinModel& skin = recipe.skin;
      text += "const int kStep = " + std::to_string(step) + ";\n";
      text += "const vec2 kLowTexel = 1.0 / vec2(" + std::to_string(targets_[2].width) + ", " +
              std::to_string(targets_[2].height) + ");\n";
      text += "const vec4 kSkin = vec4(" + glslFloat(skin.cbMin - kSkinSoftEdge) + ", " +
              glslFloat(skin.crMin - kSkinSoftEdge) + ", " + glslFloat(skin.cbMax + kSkinSoftEdge) +
              ", " + glslFloat(skin.crMax + kSkinSoftEdge) + ");\n";
      break;
    }
    case Head::Copy:
    case Head::Sharpen:
      break;
  }
  return text;
}

const Renderer::Program* Renderer::program(const Draw& draw, const FrameRecipe& recipe, int width,
                                           int height) {
  static constexpr const char* kHeads[] = {kCopyHead, kSmoothLatticeHead, kSmoothBlendHead,
                                           kSharpenHead};
  std::string source = kFragmentHeader + constants(draw, recipe, width, height) + kFragmentReads;
  if (draw.head == Head::SmoothLattice || draw.head == Head::SmoothBlend) source += kSmoothCommon;
  source += kHeads[static_cast<int>(draw.head)];
  std::string body = "void main() {\n  vec4 c = head();\n";
  bool whiten = false, filter = false, sticker = false;
  for (std::size_t i = 0; i < draw.stages.size(); ++i) {
    const std::string strength = "uStrength" + std::to_string(i);
    source += std::string("uniform ") +
              (draw.stages[i]->kind == EffectKind::Whiten ? "vec3 " : "float ") + strength + ";\n";
    switch (draw.stages[i]->kind) {
      case EffectKind::Whiten:
        whiten = true;
        body += "  c.rgb = whiten(c.rgb, " + strength + ");\n";
        break;
      case EffectKind::Filter:
        filter = true;
        body += "  c.rgb = lookUp(c.rgb, " + strength + ");\n";
        break;
      case EffectKind::Sticker:
        sticker = true;
        body += "  c.rgb = stick(c.rgb);\n";
        break;
      case EffectKind::Smooth:
      case EffectKind::Sharpen:
        break;
    }
  }
  if (whiten) source += kWhitenStage;
  if (filter) source += kFilterStage;
  if (sticker) source += kStickerStage;
  source += body + "  oColor = c;\n}\n";
  const auto found = programs_.find(source);
  if (found != programs_.end()) return &found->second;
  if (programs_.size() >= kMaxPrograms) {
    for (const auto& [text, built] : programs_) gl_->glDeleteProgram(built.id);
    programs_.clear();
  }

  const GLuint id = link(*gl_, source);
  if (id == 0) return nullptr;
  const GlFunctions& gl = *gl_;
  Program p;
  p.id = id;
  const auto at = [&](const char* name) { return gl.glGetUniformLocation(id, name); };
  p.src = at("uSrc");
  p.low = at("uLow");
  p.headStrength = at("uHeadStrength");
  p.lut = at("uLut");
  p.sticker = at("uSticker");
  p.rect = at("uRect");
  for (std::size_t i = 0; i < draw.stages.size(); ++i)
    p.strengths.push_back(at(("uStrength" + std::to_string(i)).c_str()));
  return &programs_.emplace(std::move(source), std::move(p)).first->second;
}

GLuint Renderer::target(std::size_t index, int width, int height) {
  Target& t = targets_[index];
  if (t.texture == 0) gl_->glGenTextures(1, &t.texture);
  if (t.width != width || t.height != height) {
    specifyTexture(*gl_, t.texture, width, height, nullptr, GL_NEAREST);
    t.width = width;
    t.height = height;
  }
  return t.texture;
}

GLuint Renderer::imageTexture(const Effect& effect) {
  auto& texture = images_[effect.image];
  if (texture != 0) return texture;
  const GlFunctions& gl = *gl_;
  const RgbaImage& image = *effect.image;
  gl.glGenTextures(1, &texture);
  if (effect.kind != EffectKind::Filter) {
    specifyTexture(gl, texture, image.width, image.height, image.pixels.data(), GL_LINEAR);
    return texture;
  }
  // The 8 x 8 tiles of 64 x 64 (blue picks the tile, row-major from the top left; red runs
  // along a tile's columns, green along its rows) stacked into a 64^3 volume.
  std::vector<std::uint8_t> volume(std::size_t{64} * 64 * 64 * 4);
  for (int b = 0; b < 64; ++b) {
    for (int g = 0; g < 64; ++g) {
      const std::size_t row = static_cast<std::size_t>((b / 8) * 64 + g) * 512 + (b % 8) * 64;
      std::memcpy(&volume[(static_cast<std::size_t>(b) * 64 + g) * 64 * 4], &image.pixels[row * 4],
                  64 * 4);
    }
  }
  gl.glBindTexture(GL_TEXTURE_3D, texture);
  for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
    gl.glTexParameteri(GL_TEXTURE_3D, parameter, GL_LINEAR);
  for (const GLenum parameter : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    gl.glTexParameteri(GL_TEXTURE_3D, parameter, GL_CLAMP_TO_EDGE);
  gl.glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 64, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  volume.data());
  return texture;
}

// Neighbourhood effects (smoothing, sharpening) read a whole frame, so each starts a draw from
// the frame so far; the colour effects ride on the draw before them. Only a draw whose result a
// later draw reads goes to an intermediate target.
std::vector<Renderer::Draw> Renderer::plan(GLuint input, GLuint output, int width, int height,
                                           const FrameRecipe& recipe) {
  std::vector<Draw> draws;
  GLuint frame = input;  // the texture that holds the frame so far
  Draw open;
  bool isOpen = false;
  const auto start = [&](Head head, const Effect* effect) {
    open = Draw{};
    open.head = head;
    open.headEffect = effect;
    open.source = frame;
    open.sourceWidth = open.targetWidth = width;
    open.sourceHeight = open.targetHeight = height;
    isOpen = true;
  };
  const auto finish = [&] {
    if (!isOpen) return;
    open.target = target(frame == targets_[0].texture ? 1 : 0, width, height);
    frame = open.target;
    draws.push_back(open);
    isOpen = false;
  };
  for (const Effect& effect : recipe.effects) {
    switch (effect.kind) {
      case EffectKind::Whiten:
      case EffectKind::Filter:
      case EffectKind::Sticker:
        if (!isOpen) start(Head::Copy, nullptr);
        open.stages.push_back(&effect);
        break;
      case EffectKind::Sharpen:
        finish();
        start(Head::Sharpen, &effect);
        break;
      case EffectKind::Smooth: {
        finish();
        const int step = latticeStep(width, height);
        const int lowWidth = (width + step - 1) / step;
        const int lowHeight = (height + step - 1) / step;
        Draw lattice;
        lattice.head = Head::SmoothLattice;
        lattice.headEffect = &effect;
        lattice.source = frame;
        lattice.sourceWidth = width;
        lattice.sourceHeight = height;
        lattice.target = target(2, lowWidth, lowHeight);
        lattice.targetWidth = lowWidth;
        lattice.targetHeight = lowHeight;
        draws.push_back(lattice);
        start(Head::SmoothBlend, &effect);
        break;
      }
    }
  }
  if (!isOpen) start(Head::Copy, nullptr);
  open.target = output;
  draws.push_back(open);
  return draws;
}

void Renderer::setUniforms(const Program& p, const Draw& draw, int width, int height) {
  const GlFunctions& gl = *gl_;
  gl.glUniform1i(p.src, kSourceUnit);
  switch (draw.head) {
    case Head::SmoothBlend:
      gl.glUniform1i(p.low, kLowUnit);
      gl.glUniform1f(p.headStrength, draw.headEffect->strength);
      break;
    case Head::Sharpen:
      gl.glUniform1f(p.headStrength, draw.headEffect->strength);
      break;
    case Head::SmoothLattice:
    case Head::Copy:
      break;
  }
  for (std::size_t i = 0; i < draw.stages.size(); ++i) {
    const Effect& stage = *draw.stages[i];
    if (stage.kind == EffectKind::Whiten) {
      const float beta = 1.0f + 4.0f * stage.strength;
      gl.glUniform3f(p.strengths[i], beta - 1.0f, 1.0f / std::log2(beta), stage.strength);
    } else {
      gl.glUniform1f(p.strengths[i], stage.strength);
    }
    if (stage.kind == EffectKind::Filter) gl.glUniform1i(p.lut, kLutUnit);
    if (stage.kind == EffectKind::Sticker) {
      gl.glUniform1i(p.sticker, kStickerUnit);
      const StickerPlacement& s = stage.placement;
      gl.glUniform4f(p.rect, (s.centerX - s.width / 2) * static_cast<float>(width),
                     (s.centerY - s.height / 2) * static_cast<float>(height),
                     s.width * static_cast<float>(width), s.height * static_cast<float>(height));
    }
  }
}

bool Renderer::blit(const Draw& draw) {
  if (!measuresTextures_) return false;
  const GlFunctions& gl = *gl_;
  // The draw reads the source through its swizzle from its base level, texel by texel; where a
  // smaller source ends it reads nothing, while a blit would leave the target's bytes there.
  gl.glActiveTexture(GL_TEXTURE0 + kSourceUnit);
  gl.glBindTexture(GL_TEXTURE_2D, draw.source);
  const std::pair<GLenum, GLint> asBlitted[] = {{GL_TEXTURE_SWIZZLE_R, GL_RED},
                                                {GL_TEXTURE_SWIZZLE_G, GL_GREEN},
                                                {GL_TEXTURE_SWIZZLE_B, GL_BLUE},
                                                {GL_TEXTURE_SWIZZLE_A, GL_ALPHA},
                                                {GL_TEXTURE_BASE_LEVEL, 0}};
  for (const auto& [parameter, value] : asBlitted) {
    GLint current = 0;
    gl.glGetTexParameteriv(GL_TEXTURE_2D, parameter, &current);
    if (current != value) return false;
  }
  GLint width = 0, height = 0;
  gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  if (width < draw.sourceWidth || height < draw.sourceHeight) return false;

  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, draw.source,
                            0);
  // A texture that cannot be read through a framebuffer (luminance, say) is incomplete; other
  // formats convert on the way, which the draw rounds otherwise (RGB565, by a level).
  const bool copied =
      gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
      isRgba8(gl, GL_READ_FRAMEBUFFER) && isRgba8(gl, GL_DRAW_FRAMEBUFFER);
  if (copied) {
    gl.glBlitFramebuffer(0, 0, draw.sourceWidth, draw.sourceHeight, 0, 0, draw.targetWidth,
                         draw.targetHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  return copied;
}

bef_effect_result_t Renderer::render(GLuint input, GLuint output, int width, int height,
                                     const FrameRecipe& recipe) {
  const GlFunctions& gl = *gl_;
  GlStateGuard guard(gl);
  if (vertexArray_ == 0) {
    gl.glGenVertexArrays(1, &vertexArray_);
    gl.glGenFramebuffers(1, &framebuffer_);
    gl.glGenFramebuffers(1, &readFramebuffer_);
    gl.glGenSamplers(1, &nearestSampler_);
    for (const GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
      gl.glSamplerParameteri(nearestSampler_, parameter, GL_NEAREST);
    for (const GLenum parameter : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
      gl.glSamplerParameteri(nearestSampler_, parameter, GL_CLAMP_TO_EDGE);
    GLint major = 0, minor = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
    measuresTextures_ =
        gl.glGetTexLevelParameteriv != nullptr && (major > 3 || (major == 3 && minor >= 1));
  }
  // Frames are read through the nearest-texel sampler, whatever the caller's texture parameters;
  // the lookup table and the sticker through their own textures' filtering.
  gl.glBindSampler(kSourceUnit, nearestSampler_);
  gl.glBindSampler(kLowUnit, nearestSampler_);
  gl.glBindSampler(kLutUnit, 0);
  gl.glBindSampler(kStickerUnit, 0);
  for (GLenum cap : GlStateGuard::kCaps) gl.glDisable(cap);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

  // Images that this frame does not use are freed; the others are uploaded once.
  std::map<std::shared_ptr<const RgbaImage>, GLuint> used;
  for (const Effect& effect : recipe.effects) {
    if (effect.image) used[effect.image] = imageTexture(effect);
  }
  for (const auto& [image, texture] : images_) {
    if (!used.contains(image)) gl.glDeleteTextures(1, &texture);
  }
  images_ = std::move(used);

  const std::vector<Draw> draws = plan(input, output, width, height, recipe);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl.glBindVertexArray(vertexArray_);
  bef_effect_result_t result = BEF_RESULT_SUC;
  // Draws one draw over the whole target, or only over the box (x, y, width, height).
  const auto execute = [&](const Draw& draw, const std::array<int, 4>* box) {
    const Program* p = program(draw, recipe, width, height);
    if (p == nullptr) return BEF_RESULT_FAIL;
    gl.glViewport(0, 0, draw.targetWidth, draw.targetHeight);
    if (box != nullptr) {
      gl.glEnable(GL_SCISSOR_TEST);
      gl.glScissor((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
    }
    gl.glUseProgram(p->id);
    setUniforms(*p, draw, width, height);
    const auto bind = [&](GLint unit, GLenum kind, GLuint texture) {
      gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
      gl.glBindTexture(kind, texture);
    };
    for (const Effect* stage : draw.stages) {
      if (stage->kind == EffectKind::Filter)
        bind(kLutUnit, GL_TEXTURE_3D, images_.at(stage->image));
      if (stage->kind == EffectKind::Sticker)
        bind(kStickerUnit, GL_TEXTURE_2D, images_.at(stage->image));
    }
    if (draw.head == Head::SmoothBlend) bind(kLowUnit, GL_TEXTURE_2D, targets_[2].texture);
    bind(kSourceUnit, GL_TEXTURE_2D, draw.source);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glDisable(GL_SCISSOR_TEST);
    return BEF_RESULT_SUC;
  };
  for (const Draw& draw : draws) {
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, draw.target, 0);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      logLine(BEF_LOG_LEVEL_ERROR, "the output texture cannot be rendered to");
      result = BEF_RESULT_GL_ERROR;
      break;
    }
    if (draw.head == Head::Copy && draw.stages.empty() && blit(draw)) continue;
    // A sticker covers a small part of the frame: the draw runs with it over the sticker's box
    // and without it over the bands around the box, so no texel is drawn twice.
    if (draw.stages.empty() || draw.stages.back()->kind != EffectKind::Sticker) {
      result = execute(draw, nullptr);
    } else {
      Draw under = draw;
      under.stages.pop_back();
      const auto [x, y, w, h] = stickerBox(draw.stages.back()->placement, width, height);
      if (w <= 0 || h <= 0) {
        result = execute(under, nullptr);
      } else {
        const std::array<int, 4> bands[] = {{0, 0, width, y},
                                            {0, y + h, width, height - y - h},
                                            {0, y, x, h},
                                            {x + w, y, width - x - w, h}};
        for (const std::array<int, 4>& band : bands) {
          if (result == BEF_RESULT_SUC && band[2] > 0 && band[3] > 0)
            result = execute(under, &band);
        }
        const std::array<int, 4> box = {x, y, w, h};
        if (result == BEF_RESULT_SUC) result = execute(draw, &box);
      }
    }
    if (result != BEF_RESULT_SUC) break;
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
  for (const auto& [signature, program] : programs_) gl.glDeleteProgram(program.id);
  programs_.clear();
  for (const auto& [image, texture] : images_) gl.glDeleteTextures(1, &texture);
  images_.clear();
  for (Target& target : targets_) {
    if (target.texture != 0) gl.glDeleteTextures(1, &target.texture);
    target = {};
  }
  if (framebuffer_ != 0) gl.glDeleteFramebuffers(1, &framebuffer_);
  if (readFramebuffer_ != 0) gl.glDeleteFramebuffers(1, &readFramebuffer_);
  if (nearestSampler_ != 0) gl.glDeleteSamplers(1, &nearestSampler_);
  nearestSampler_ = 0;
  if (vertexArray_ != 0) gl.glDeleteVertexArrays(1, &vertexArray_);
  framebuffer_ = readFramebuffer_ = vertexArray_ = 0;
}

}  // namespace bef
