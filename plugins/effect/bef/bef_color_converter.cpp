#include "plugins/effect/bef/bef_color_converter.h"

#include <string>

namespace BEF {
namespace {

const char kVertexShader[] = R"(attribute vec3 attPosition;
attribute vec2 attUV;
uniform float u_flipX;
uniform float u_flipY;
varying vec2 textureCoordinate;
void main() {
  gl_Position = vec4(attPosition.x * u_flipX, attPosition.y * u_flipY, attPosition.z, 1.0);
  textureCoordinate = attUV;
}
)";

const char kCopyShader[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
void main() {
  gl_FragColor = texture2D(u_inputTexture, textureCoordinate);
}
)";

const char kSwapRedBlueShader[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
void main() {
  gl_FragColor = texture2D(u_inputTexture, textureCoordinate).bgra;
}
)";

// The input is (W / 2) x H texels of (Y0, U, Y1, V); each pixel samples the centre of the texel
// of its pair.
const char kYUY2Shader[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
uniform vec4 u_rangeMin;
uniform vec4 u_rangeMax;
uniform mat4 u_yuvMat;
uniform vec2 u_outputSize;
void main() {
  float width = u_outputSize.x;
  float parity = floor(mod(textureCoordinate.x * width, 2.0));
  vec4 pair = texture2D(u_inputTexture,
                        vec2(textureCoordinate.x + 0.5 / width - parity / width, textureCoordinate.y));
  vec4 yuv = vec4(parity < 0.5 ? pair.r : pair.b, pair.g, pair.a, 1.0);
  gl_FragColor = clamp(yuv, u_rangeMin, u_rangeMax) * u_yuvMat;
}
)";

// The tightly packed I420 block as one single-channel texture of W x 3H/2 texels: the Y plane in
// the first H rows, then the U and the V plane of (W / 2) x (H / 2) bytes each, so that with an
// even width each row of a chroma plane holds chroma row 2k in its left half and 2k + 1 in its
// right half. Chroma byte (column, c) of the two planes taken as one (c counts U rows, then V
// rows) lies W x H + c x (W / 2) + column bytes into the block. Its texel is found without that
// linear index, which floats cannot hold exactly beyond 2^24 (frames above about 5.6 Mpx): with
// W = 2 (W / 2) + odd, c x (W / 2) = (c / 2) x W + (c % 2) x (W / 2) - (c / 2) x odd, so the
// byte is (c / 2) texture rows plus a small remainder past the plane's start; every number
// stays below the texture's size.
const char kI420Addressing[] = R"(
vec2 chromaTexel(float column, float c, vec2 size, float rows) {
  float chromaWidth = floor(size.x / 2.0);
  float odd = size.x - 2.0 * chromaWidth;
  float pair = floor(c / 2.0);
  float rest = (c - 2.0 * pair) * chromaWidth + column - pair * odd;
  float carry = floor((rest + 0.5) / size.x);
  return vec2((rest - carry * size.x + 0.5) / size.x, (size.y + pair + carry + 0.5) / rows);
}
)";

// Every sample is taken at the centre of the texel that holds the byte, so pixel (x, y) reads
// exactly Y(x, y) and the chroma of (x / 2, y / 2), clamped to the chroma planes (an odd last
// column or row reads the plane's last column or row).
const char kI420Main[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
uniform vec4 u_rangeMin;
uniform vec4 u_rangeMax;
uniform mat4 u_yuvMat;
uniform vec2 u_outputSize;
void main() {
  vec2 size = u_outputSize;
  float rows = floor(size.y * 1.5);
  vec2 pixel = clamp(floor(textureCoordinate * size), vec2(0.0), size - 1.0);
  vec2 chromaSize = floor(size / 2.0);
  vec2 chroma = clamp(floor(pixel / 2.0), vec2(0.0), max(chromaSize - 1.0, 0.0));
  float y = texture2D(u_inputTexture, vec2((pixel.x + 0.5) / size.x, (pixel.y + 0.5) / rows)).r;
  float u = texture2D(u_inputTexture, chromaTexel(chroma.x, chroma.y, size, rows)).r;
  float v = texture2D(u_inputTexture, chromaTexel(chroma.x, chroma.y + chromaSize.y, size, rows)).r;
  gl_FragColor = clamp(vec4(y, u, v, 1.0), u_rangeMin, u_rangeMax) * u_yuvMat;
}
)";

// The same for a width that is even and a height that is a multiple of 4 (every camera frame:
// the camera worker evens both), with the parameters in use (BT.601, full-range bounds). Each
// chroma plane then fills whole texture rows: texture row H + k holds chroma rows 2k (left half)
// and 2k + 1 (right half) of U, row H + H / 4 + k those of V. Sampling the nearest texel, the
// plain coordinates land inside the texels that hold the bytes: Y at (s, t x 2/3), U at
// ((s + right) / 2, 2/3 + t / 6) and V a sixth below, "right" being 1 for the pixel rows 4k + 2
// and 4k + 3; every sample lies at least an eighth of a texel from a texel edge. A texel's value
// lies in 0..1, so the full-range clamp would change nothing and is left out, and the matrix
// product is the same three dot products with the factors as constants: the same bytes.
const char kI420WholeRowsShader[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
uniform vec2 u_outputSize;
void main() {
  vec2 at = textureCoordinate;
  float right = step(0.5, fract(at.y * u_outputSize.y * 0.25));
  float column = (at.x + right) * 0.5;
  float y = texture2D(u_inputTexture, vec2(at.x, at.y * (2.0 / 3.0))).r;
  float u = texture2D(u_inputTexture, vec2(column, at.y * (1.0 / 6.0) + 2.0 / 3.0)).r;
  float v = texture2D(u_inputTexture, vec2(column, at.y * (1.0 / 6.0) + 5.0 / 6.0)).r;
  vec4 yuv = vec4(y, u, v, 1.0);
  gl_FragColor = vec4(dot(yuv, vec4(1.164384, 0.0, 1.596027, -0.874202)),
                      dot(yuv, vec4(1.164384, -0.391762, -0.812968, 0.531668)),
                      dot(yuv, vec4(1.164384, 2.017232, 0.0, -1.085631)), 1.0);
}
)";

// Writes the tightly packed I420 block into a single-channel target of W x 3H/2 texels (the
// layout above). Each source sample is blended over white first. Luma samples the centre of its
// pixel; chroma samples the centre of its 2 x 2 block, which linear filtering averages. A texel
// of the chroma rows is turned back into (column, c) the same way, without a linear index.
const char kRGBAToI420Shader[] = R"(varying vec2 textureCoordinate;
uniform sampler2D u_inputTexture;
uniform mat4 u_yuvMat;
uniform vec2 u_outputSize;
vec4 yuvAt(vec2 position) {
  vec4 c = texture2D(u_inputTexture, position);
  return vec4(vec3(1.0 - c.a) + c.a * c.rgb, 1.0) * u_yuvMat;
}
void main() {
  vec2 size = u_outputSize;
  float rows = floor(size.y * 1.5);
  vec2 texel = floor(textureCoordinate * vec2(size.x, rows));
  vec2 chromaSize = floor(size / 2.0);
  float value = 0.0;
  if (texel.y < size.y) {
    value = yuvAt((texel + 0.5) / size).x;
  } else if (chromaSize.x > 0.0) {
    float row = texel.y - size.y;
    float odd = size.x - 2.0 * chromaSize.x;
    float rest = row * odd + texel.x;
    float carry = floor((rest + 0.5) / chromaSize.x);
    float c = 2.0 * row + carry;
    float column = rest - carry * chromaSize.x;
    bool isU = c < chromaSize.y;
    float chromaRow = isU ? c : c - chromaSize.y;
    if (chromaRow < chromaSize.y) {
      vec4 yuv = yuvAt(vec2(2.0 * column + 1.0, 2.0 * chromaRow + 1.0) / size);
      value = isU ? yuv.y : yuv.z;
    }
  }
  gl_FragColor = vec4(value);
}
)";

using Matrix = GLfloat[16];

const Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rows R, G, B, A; columns the factors of Y, U, V and the constant (limited range, the offsets
// folded into the constant).
const Matrix kYUVToRGB601 = {
    1.164384f, 0.0f,       1.596027f,  -0.874202f,
    1.164384f, -0.391762f, -0.812968f, 0.531668f,
    1.164384f, 2.017232f,  0.0f,       -1.085631f,
    0.0f,      0.0f,       0.0f,       1.0f,
};
const Matrix kYUVToRGB709 = {
    1.164384f, 0.0f,       1.792741f,  -0.972945f,
    1.164384f, -0.213249f, -0.532909f, 0.301483f,
    1.164384f, 2.112402f,  0.0f,       -1.133402f,
    0.0f,      0.0f,       0.0f,       1.0f,
};

// Rows Y, U, V, A; columns the factors of R, G, B and the constant (limited range).
const Matrix kRGBToYUV601 = {
    0.257f,  0.504f,  0.098f,  0.0625f,
    -0.148f, -0.291f, 0.439f,  0.5f,
    0.439f,  -0.368f, -0.071f, 0.5f,
    0.0f,    0.0f,    0.0f,    1.0f,
};
const Matrix kRGBToYUV709 = {
    0.183f,  0.614f,  0.062f,  0.0625f,
    -0.101f, -0.339f, 0.439f,  0.5f,
    0.439f,  -0.399f, -0.040f, 0.5f,
    0.0f,    0.0f,    0.0f,    1.0f,
};

// By "colorSpace": 1 BT.709, 2 BT.601, anything else the identity.
const GLfloat* matrixFor(int32_t colorSpace, const Matrix& bt709, const Matrix& bt601) {
  if (colorSpace == 1) return bt709;
  if (colorSpace == 2) return bt601;
  return kIdentity;
}

// Compiles one shader; 0 when it does not compile (the shader object is deleted then).
GLuint compileShader(GLenum type, const std::string& source) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

BEFColorConverter::BEFColorConverter(int32_t kind)
    : parameters_{{"flipX", 0}, {"flipY", 0}}, gl_(std::make_unique<ConverterGLRecord>()), kind_(kind) {}

BEFColorConverter::~BEFColorConverter() {
  if (gl_) releaseGL();
}

const char* BEFColorConverter::getVertexShader() const { return kVertexShader; }
const char* BEFColorConverter::getFragmentShader() const { return kCopyShader; }
int32_t BEFColorConverter::setUniforms() { return 0; }

int32_t BEFColorConverter::init() {
  glGenFramebuffers(1, &gl_->framebuffer);
  const GLuint vertex = compileShader(GL_VERTEX_SHADER, getVertexShader());
  if (vertex == 0) return -1;
  const GLuint fragment =
      compileShader(GL_FRAGMENT_SHADER, std::string("precision highp float;\n") + getFragmentShader());
  if (fragment == 0) {
    glDeleteShader(vertex);
    return -1;
  }
  gl_->program = glCreateProgram();
  glAttachShader(gl_->program, vertex);
  glAttachShader(gl_->program, fragment);
  glLinkProgram(gl_->program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(gl_->program, GL_LINK_STATUS, &linked);
  return linked == GL_TRUE ? 0 : -1;
}

void BEFColorConverter::releaseGL() {
  if (!gl_) return;
  if (gl_->vertexArray != 0) glDeleteVertexArrays(1, &gl_->vertexArray);
  if (gl_->buffers[0] != 0) glDeleteBuffers(2, gl_->buffers);
  if (gl_->framebuffer != 0) glDeleteFramebuffers(1, &gl_->framebuffer);
  if (gl_->program != 0) glDeleteProgram(gl_->program);
  gl_.reset();
}

GLuint BEFColorConverter::createTexture(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

int32_t BEFColorConverter::uploadPixels(GLuint texture, const void* pixels, int32_t width, int32_t height,
                                        PixelFormat format) {
  GLenum glFormat = GL_RGBA;
  GLsizei uploadWidth = width;
  GLsizei uploadHeight = height;
  switch (format) {
    case RGB:
    case BGR:
      glFormat = GL_RGB;
      break;
    case YUY2:
      uploadWidth = width / 2;
      break;
    case I420:
      glFormat = GL_RED;
      uploadHeight = height * 3 / 2;
      break;
    default:
      break;
  }
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format == I420 && pixels != nullptr && width > 0 && height > 0) {
    // With an odd size the block ends inside the texture's last rows: read only the block.
    const int64_t blockBytes = int64_t{width} * height + 2 * int64_t{width / 2} * (height / 2);
    const auto fullRows = static_cast<GLsizei>(blockBytes / width);
    const auto rest = static_cast<GLsizei>(blockBytes % width);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, uploadWidth, uploadHeight, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, fullRows, GL_RED, GL_UNSIGNED_BYTE, pixels);
    if (rest > 0) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, fullRows, rest, 1, GL_RED, GL_UNSIGNED_BYTE,
                      static_cast<const uint8_t*>(pixels) + int64_t{fullRows} * width);
    }
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(glFormat), uploadWidth, uploadHeight, 0, glFormat,
                 GL_UNSIGNED_BYTE, pixels);
  }
  glGetError();
  glBindTexture(GL_TEXTURE_2D, 0);
  return 0;
}

int32_t BEFColorConverter::convert(GLuint source, GLuint target, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return -1;
  gl_->width = width;
  gl_->height = height;

  GLint previousFramebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  if (target != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, gl_->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

  ConverterGLRecord& gl = *gl_;
  if (gl.vertexArray == 0 && gl.program != 0) {
    // The locations and the quad are made once, on the first conversion.
    gl.position = glGetAttribLocation(gl.program, "attPosition");
    gl.uv = glGetAttribLocation(gl.program, "attUV");
    gl.inputTexture = glGetUniformLocation(gl.program, "u_inputTexture");
    gl.flipX = glGetUniformLocation(gl.program, "u_flipX");
    gl.flipY = glGetUniformLocation(gl.program, "u_flipY");
    if (gl.position >= 0 && gl.uv >= 0) {
      static const GLfloat kPositions[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
      static const GLfloat kUVs[] = {0, 0, 1, 0, 0, 1, 1, 1};
      glGenVertexArrays(1, &gl.vertexArray);
      glBindVertexArray(gl.vertexArray);
      glGenBuffers(2, gl.buffers);
      glBindBuffer(GL_ARRAY_BUFFER, gl.buffers[0]);
      glBufferData(GL_ARRAY_BUFFER, sizeof(kPositions), kPositions, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(gl.position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
      glEnableVertexAttribArray(static_cast<GLuint>(gl.position));
      glBindBuffer(GL_ARRAY_BUFFER, gl.buffers[1]);
      glBufferData(GL_ARRAY_BUFFER, sizeof(kUVs), kUVs, GL_STATIC_DRAW);
      glVertexAttribPointer(static_cast<GLuint>(gl.uv), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
      glEnableVertexAttribArray(static_cast<GLuint>(gl.uv));
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
  }
  if (gl.vertexArray != 0 && gl.inputTexture >= 0 && gl.flipX >= 0 && gl.flipY >= 0) {
    glUseProgram(gl.program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glUniform1i(gl.inputTexture, 0);
    glUniform1f(gl.flipX, parameter("flipX") != 0 ? -1.0f : 1.0f);
    glUniform1f(gl.flipY, parameter("flipY") != 0 ? -1.0f : 1.0f);
    glBindVertexArray(gl.vertexArray);
    if (setUniforms() == 0) {
      GLint minFilter = GL_LINEAR;
      GLint magFilter = GL_LINEAR;
      const bool nearest = samplesTexelCentres();
      if (nearest) {
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      }
      glViewport(0, 0, width, kind_ == 4 ? height * 3 / 2 : height);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (nearest) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
      }
    }
    glBindVertexArray(0);
    glGetError();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
  return static_cast<int32_t>(glGetError());
}

const char* BGRA_RGBAConverter::getFragmentShader() const { return kSwapRedBlueShader; }
const char* RGBA_BGRAConverter::getFragmentShader() const { return kSwapRedBlueShader; }

YUV_RGBAConverter::YUV_RGBAConverter(int32_t kind) : BEFColorConverter(kind) {
  parameters_["videoRange"] = 0;
  parameters_["colorSpace"] = 2;
}

int32_t YUV_RGBAConverter::setUniforms() {
  const GLuint program = glRecord().program;
  glUseProgram(program);
  const GLint rangeMin = glGetUniformLocation(program, "u_rangeMin");
  const GLint rangeMax = glGetUniformLocation(program, "u_rangeMax");
  const GLint yuvMat = glGetUniformLocation(program, "u_yuvMat");
  const GLint outputSize = glGetUniformLocation(program, "u_outputSize");
  if (rangeMin < 0 || rangeMax < 0 || yuvMat < 0 || outputSize < 0) return -1;
  if (parameter("videoRange") == 1) {
    glUniform4f(rangeMin, 16.0f / 255.0f, 16.0f / 255.0f, 16.0f / 255.0f, 1.0f);
    glUniform4f(rangeMax, 235.0f / 255.0f, 240.0f / 255.0f, 240.0f / 255.0f, 1.0f);
  } else {
    glUniform4f(rangeMin, 0.0f, 0.0f, 0.0f, 1.0f);
    glUniform4f(rangeMax, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  glUniformMatrix4fv(yuvMat, 1, GL_FALSE, matrixFor(parameter("colorSpace"), kYUVToRGB709, kYUVToRGB601));
  glUniform2f(outputSize, static_cast<GLfloat>(glRecord().width), static_cast<GLfloat>(glRecord().height));
  return 0;
}

const char* YUY2_RGBAConverter::getFragmentShader() const { return kYUY2Shader; }
const char* I420_RGBAConverter::getFragmentShader() const {
  static const std::string source = std::string(kI420Addressing) + kI420Main;
  return source.c_str();
}

// The I420 conversion of frames whose chroma planes fill whole texture rows, with the parameters
// in use (full range, BT.601) built into its shader: only the output size is a uniform.
class I420WholeRowsConverter : public I420_RGBAConverter {
 public:
  const char* getFragmentShader() const override { return kI420WholeRowsShader; }
  int32_t setUniforms() override {
    const GLint outputSize = glGetUniformLocation(glRecord().program, "u_outputSize");
    if (outputSize < 0) return -1;
    glUniform2f(outputSize, static_cast<GLfloat>(glRecord().width), static_cast<GLfloat>(glRecord().height));
    return 0;
  }
};

I420_RGBAConverter::~I420_RGBAConverter() = default;

int32_t I420_RGBAConverter::convert(GLuint source, GLuint target, int32_t width, int32_t height) {
  if (wholeRows_ == nullptr || width % 2 != 0 || height % 4 != 0 || parameter("videoRange") == 1 ||
      parameter("colorSpace") != 2) {
    return BEFColorConverter::convert(source, target, width, height);
  }
  if (!wholeRowsReady_) {
    wholeRowsReady_ = true;
    wholeRowsUsable_ = wholeRows_->init() == 0;
  }
  if (!wholeRowsUsable_) return BEFColorConverter::convert(source, target, width, height);
  return wholeRows_->convert(source, target, width, height);
}

std::unique_ptr<I420_RGBAConverter> I420_RGBAConverter::withWholeRowsPath() {
  auto converter = std::make_unique<I420_RGBAConverter>();
  converter->wholeRows_ = std::make_unique<I420WholeRowsConverter>();
  return converter;
}
const char* RGBA_I420Converter::getFragmentShader() const { return kRGBAToI420Shader; }

int32_t RGBA_I420Converter::setUniforms() {
  // The range uniforms are not part of this shader, so the base step's result says nothing here.
  YUV_RGBAConverter::setUniforms();
  const GLuint program = glRecord().program;
  glUseProgram(program);
  const GLint yuvMat = glGetUniformLocation(program, "u_yuvMat");
  const GLint outputSize = glGetUniformLocation(program, "u_outputSize");
  if (yuvMat < 0 || outputSize < 0) return -1;
  glUniformMatrix4fv(yuvMat, 1, GL_FALSE, matrixFor(parameter("colorSpace"), kRGBToYUV709, kRGBToYUV601));
  glUniform2f(outputSize, static_cast<GLfloat>(glRecord().width), static_cast<GLfloat>(glRecord().height));
  return 0;
}

std::unique_ptr<BEFColorConverter> createColorConverter(int32_t sourceFormat, int32_t targetFormat) {
  if (targetFormat == RGBA) {
    switch (sourceFormat) {
      case BGRA:
      case BGR:
        return std::make_unique<BGRA_RGBAConverter>();
      case YUY2:
        return std::make_unique<YUY2_RGBAConverter>();
      case I420:
        return I420_RGBAConverter::withWholeRowsPath();
      default:
        return std::make_unique<BEFColorConverter>();
    }
  }
  if (sourceFormat == RGBA) {
    switch (targetFormat) {
      case BGRA:
      case BGR:
        return std::make_unique<RGBA_BGRAConverter>();
      case I420:
        return std::make_unique<RGBA_I420Converter>();
      default:
        return std::make_unique<BEFColorConverter>();
    }
  }
  return nullptr;
}

}  // namespace BEF
