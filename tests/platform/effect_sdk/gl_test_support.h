// A surfaceless Mesa context for the engine's GPU tests, the resolvers handed to the engine,
// and texture helpers.
#pragma once

#include <dlfcn.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace effect_test {

using Pixels = std::vector<uint8_t>;
using Rgb = std::array<int, 3>;

// RTLD_NOLOAD returns the library only if it is already loaded, without loading it; otherwise the
// library is loaded now. The result is nullptr when the library cannot be loaded or lacks the
// symbol.
inline void* resolveFrom(const char* library, const char* name) {
  void* module = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) module = dlopen(library, RTLD_NOW);
  return module ? dlsym(module, name) : nullptr;
}
// These match the resolver signature that the engine's library-loading calls take, and each looks
// up one function name at a time.
inline void* resolveEgl(const char* name) { return resolveFrom("libEGL.so.1", name); }
inline void* resolveGles(const char* name) { return resolveFrom("libGLESv2.so.2", name); }

class SurfacelessContext {
 public:
  // Each failed step returns early and leaves context_ as EGL_NO_CONTEXT, so the failure shows up
  // as makeCurrent returning false rather than as an exception. The context has no surface;
  // drawing goes through framebuffer objects.
  SurfacelessContext() {
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    // Only the first config that renders ES 3 and allows pbuffers is taken.
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count == 0) return;
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
  }
  // The display is shared by every context of the process, so it stays initialised.
  ~SurfacelessContext() {
    // Unbinding first means the context is not destroyed while it is still current on this thread.
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
  }
  bool makeCurrent() const {
    return context_ != EGL_NO_CONTEXT &&
           eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  // Unbinds whatever context is current on this thread, not only this one.
  void release() const { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// With a LINEAR minifying filter, level 0 alone makes the texture complete; the default filter
// expects mipmaps. Empty pixels allocate the storage without data, which suits output textures.
inline GLuint makeTexture(int width, int height, const Pixels& pixels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.empty() ? nullptr : pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Each row is width x 4 bytes, always a multiple of the default pack alignment of 4, so no padding
// appears between rows. Rows come back bottom row first, and GL_FRAMEBUFFER is left bound to 0.
inline Pixels readTexture(GLuint texture, int width, int height) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  Pixels pixels(static_cast<std::size_t>(width) * height * 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  return pixels;
}

// Alpha stays 255 from the constructor; channel values are cast to uint8_t without clamping.
inline Pixels fill(int width, int height, Rgb color) {
  Pixels pixels(static_cast<std::size_t>(width) * height * 4, 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>(color[c]);
  return pixels;
}

// Each channel gets its own offset in [-amplitude, amplitude], clamped to a byte; for example,
// base 224 with amplitude 12 spans 212..236. A fixed seed repeats the same frame with the same
// standard library.
inline Pixels noise(int width, int height, Rgb base, int amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> offset(-amplitude, amplitude);
  Pixels pixels = fill(width, height, base);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      pixels[i + c] = static_cast<uint8_t>(std::clamp(base[c] + offset(random), 0, 255));
  return pixels;
}

}  // namespace effect_test
