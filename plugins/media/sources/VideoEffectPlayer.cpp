#include "plugins/media/sources/VideoEffectPlayer.h"

#include "common/stage_timing.h"
#include "plugins/media/gl/NearestSampling.h"

#include <angle/egl_loader.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// The two GL libraries, opened once per process. Binding the process-wide entry-point table
// again stores the same addresses, so it never disturbs the effect worker's calls.
HMODULE eglLibrary() {
  static const HMODULE library = LoadLibraryW(L"libEGL.dll");
  return library;
}
HMODULE glesLibrary() {
  static const HMODULE library = LoadLibraryW(L"libGLESv2.dll");
  return library;
}
FARPROC loadEGLProc(const char* name) {
  return eglLibrary() == nullptr ? nullptr : GetProcAddress(eglLibrary(), name);
}
FARPROC loadGLESv2Proc(const char* name) {
  return glesLibrary() == nullptr ? nullptr : GetProcAddress(glesLibrary(), name);
}

constexpr const char* kVertexShader =
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texCoord;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texCoord;\n"
    "  gl_Position = vec4(a_position, 0.0, 1.0);\n"
    "}\n";

// The mask fills the left half of the frame, the colour picture the right half.
constexpr const char* kFragmentShader =
    "precision mediump float;\n"
    "varying highp vec2 v_texCoord;\n"
    "uniform sampler2D u_texture0;\n"
    "void main() {\n"
    "  vec4 mask = texture2D(u_texture0, vec2(v_texCoord.x * 0.5, v_texCoord.y));\n"
    "  vec4 colour = texture2D(u_texture0, vec2(v_texCoord.x * 0.5 + 0.5, v_texCoord.y));\n"
    "  gl_FragColor = vec4(colour.rgb, mask.r);\n"
    "}\n";

constexpr GLfloat kPositions[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
constexpr GLfloat kTexCoords[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};

GLuint compileShader(GLenum type, const char* source, const char* failure) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 1) std::printf("%s", failure);
  return shader;
}

}  // namespace

VideoEffectPlayer& VideoEffectPlayer::getInstance() {
  // Never destroyed: at exit its worker is stopped, and its context, current nowhere by then,
  // goes with the process. Terminating the display there would also end the GL of the effect
  // worker, which shares it and may still be running.
  static VideoEffectPlayer* const player = new VideoEffectPlayer(true);
  return *player;
}

VideoEffectPlayer::~VideoEffectPlayer() {
  stop();
  if (hasContext_) glContext_.releaseGLContext();
}

void VideoEffectPlayer::restart() {
  stop();
  start();
}

void VideoEffectPlayer::composeFrame(int32_t width, int32_t height, const uint8_t* pixels) {
  request(AnimationFrame{width, height, pixels}, 0);
}

void VideoEffectPlayer::loadGLLibraries() {
  angle::LoadEGL(&loadEGLProc);
  angle::LoadGLES(&loadGLESv2Proc);
}

void VideoEffectPlayer::onThreadStart() {
  loadGLLibraries();
  // Every start after the first finds the context made before and goes on with it.
  if (glContext_.initGLContext()) hasContext_ = true;
  glContext_.makeCurrent();
  converterCache_ = std::make_unique<TextureConverterCache>();
  glDisable(GL_DEPTH_TEST);
  createProgram();
  glGenFramebuffers(1, &framebuffer_);
  inputTexture_ = TextureConverterCache::createTexture();
  outputTexture_ = TextureConverterCache::createTexture();
  glContext_.doneCurrent();

  // The driver registered its exit handlers while the context was made; the stop of the
  // process-wide worker is registered after them, so it runs first.
  static std::once_flag atExit;
  if (processWide_ && hasContext_) {
    std::call_once(atExit, [] { std::atexit([] { getInstance().stop(); }); });
  }
}

void VideoEffectPlayer::createProgram() {
  program_ = glCreateProgram();
  vertexShader_ = compileShader(GL_VERTEX_SHADER, kVertexShader, "OpenGL glCompileShader GL_VERTEX_SHADER error");
  fragmentShader_ =
      compileShader(GL_FRAGMENT_SHADER, kFragmentShader, "OpenGL glCompileShader GL_FRAGMENT_SHADER error");
  glAttachShader(program_, vertexShader_);
  glAttachShader(program_, fragmentShader_);
  glLinkProgram(program_);
  GLint status = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &status);
  if (status != 1) std::printf("OpenGL glLinkProgram error");
  glUseProgram(program_);
  textureLocation_ = glGetUniformLocation(program_, "u_texture0");
  glUseProgram(0);
}

void VideoEffectPlayer::onRequest(int64_t) {
  const AnimationFrame& frame = pendingFrame();
  glContext_.makeCurrent();
  composeAndRead(frame);
  glContext_.swapBuffers();
  glContext_.doneCurrent();
}

void VideoEffectPlayer::composeAndRead(const AnimationFrame& frame) {
  const stage_timing::StageScope timing(stage_timing::Stage::AlphaVideo, true);
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  TextureConverterCache::uploadPixels(frame.pixels, width, height, inputTexture_, BEF::RGBA);
  TextureConverterCache::uploadPixels(nullptr, width, height, outputTexture_, BEF::RGBA);

  outputWidth_ = width / 2;
  outputHeight_ = height;
  // The buffer of the last frame is kept while the size stays.
  if (inputTexture_ != 0 && outputTexture_ != 0 && outputWidth_ > 0 && outputHeight_ > 0) {
    try {
      output_.resize(static_cast<size_t>(outputWidth_) * static_cast<size_t>(outputHeight_) * 4);
    } catch (const std::bad_alloc&) {
      output_ = {};
    }
  } else {
    output_ = {};
  }
  if (!output_.empty()) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    glUseProgram(program_);
    glViewport(0, 0, outputWidth_, outputHeight_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    glUniform1i(textureLocation_, 0);

    const GLint position = glGetAttribLocation(program_, "a_position");
    const GLint texCoord = glGetAttribLocation(program_, "a_texCoord");
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (position >= 0) {
      glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, kPositions);
      glEnableVertexAttribArray(static_cast<GLuint>(position));
    }
    if (texCoord >= 0) {
      glVertexAttribPointer(static_cast<GLuint>(texCoord), 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
      glEnableVertexAttribArray(static_cast<GLuint>(texCoord));
    }

    // With an even width every output pixel samples the centres of its mask and colour texels.
    {
      const NearestSampling sampling(width % 2 == 0);
      const GLboolean blending = glIsEnabled(GL_BLEND);
      glDisable(GL_BLEND);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (blending) glEnable(GL_BLEND);
    }

    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, outputWidth_, outputHeight_, GL_RGBA, GL_UNSIGNED_BYTE, output_.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

void VideoEffectPlayer::onThreadExit() {
  glContext_.makeCurrent();
  releaseGLObjects();
  glContext_.doneCurrent();
}

// A restart makes every object anew, so the old ones go with the worker that made them.
void VideoEffectPlayer::releaseGLObjects() {
  if (converterCache_) converterCache_->release();
  converterCache_.reset();
  for (GLuint* texture : {&inputTexture_, &outputTexture_}) {
    if (*texture != 0) glDeleteTextures(1, texture);
    *texture = 0;
  }
  if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
  framebuffer_ = 0;
  if (program_ != 0) glDeleteProgram(program_);
  for (GLuint* shader : {&vertexShader_, &fragmentShader_}) {
    if (*shader != 0) glDeleteShader(*shader);
    *shader = 0;
  }
  program_ = 0;
  textureLocation_ = -1;
}
