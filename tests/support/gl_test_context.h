// GPU tests on Mesa: binds the process-wide EGL/GLES table from "libEGL.dll" and "libGLESv2.dll"
// the way a GL worker does, makes a current ES3 pbuffer context on the calling thread through
// GLContextHolder (derive a fixture from gltest::GLTest), and reads textures back. Link
// tovani_effect_bef.
#pragma once

#include "plugins/effect/bef/gl_context_holder.h"

#include <angle/egl_loader.h>
#include <angle/gles_loader.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace gltest {

inline angle::GenericProc eglProc(const char* name) {
  static const HMODULE library = LoadLibraryW(L"libEGL.dll");
  return library == nullptr ? nullptr : GetProcAddress(library, name);
}

inline angle::GenericProc glesProc(const char* name) {
  static const HMODULE library = LoadLibraryW(L"libGLESv2.dll");
  return library == nullptr ? nullptr : GetProcAddress(library, name);
}

// Binds every entry point of the table from the two libraries.
inline void loadEntryPoints() {
  angle::LoadEGL(&eglProc);
  angle::LoadGLES(&glesProc);
}

// An ES3 pbuffer context of the calling thread, made on first use and kept until the process
// ends, current whenever makeCurrent has been called. It is never released: releasing it would
// end every context made on the default display, which all such contexts share.
class GLTestContext {
 public:
  static GLTestContext& ofThisThread() {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<GLTestContext>>();
    thread_local GLTestContext* context = nullptr;
    if (context == nullptr) {
      std::lock_guard<std::mutex> lock(mutex);
      kept->push_back(std::unique_ptr<GLTestContext>(new GLTestContext()));
      context = kept->back().get();
    }
    return *context;
  }

  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;

  // Makes the context current on the calling thread; false when it could not be made.
  bool makeCurrent() { return initialised_ && holder_.makeCurrent(); }

 private:
  GLTestContext() {
    loadEntryPoints();
    initialised_ = holder_.initGLContext();
  }

  GLContextHolder holder_;
  bool initialised_ = false;
};

// A test fixture whose tests run with the thread's context current.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(GLTestContext::ofThisThread().makeCurrent()) << "no EGL context on Mesa"; }
};

// A width x height texture of RGBA bytes (rows tightly packed, first row first), linear filters.
inline GLuint makeRGBATexture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Reads width x height RGBA bytes of level 0 of texture (rows tightly packed, first row first);
// a single-channel texture reads as (value, 0, 0, 255). The framebuffer binding is kept.
inline std::vector<uint8_t> readTexture(GLuint texture, int32_t width, int32_t height) {
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  } else {
    ADD_FAILURE() << "texture " << texture << " cannot be read back";
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &framebuffer);
  return pixels;
}

}  // namespace gltest
