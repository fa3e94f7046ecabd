// One EGL display, configuration, surface and OpenGL ES context for one GL worker thread. With a
// native window the surface is a window surface, otherwise a 1 x 1 pbuffer. Every operation runs
// on the owning worker's thread; messages are single lines on standard output.
#pragma once

#include <angle/egl_loader.h>
#include <windows.h>

#include <cstdint>
#include <memory>

struct GLContextState {
  bool hasContext = false;
  int32_t esVersion = 2;  // the version being tried, then the version of the context
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  EGLDisplay display = EGL_NO_DISPLAY;
  HWND nativeWindow = nullptr;  // null: a pbuffer is made
  int32_t pbufferWidth = 1;
  int32_t pbufferHeight = 1;
};

class GLContextHolder {
 public:
  GLContextHolder();
  GLContextHolder(const GLContextHolder&) = delete;
  GLContextHolder& operator=(const GLContextHolder&) = delete;
  ~GLContextHolder();

  // Makes display, configuration, surface and context (ES 3, else ES 2). On success the context is
  // current on no thread. Refused while a context exists.
  bool initGLContext(HWND nativeWindow = nullptr);
  bool makeCurrent();
  bool doneCurrent();
  bool swapBuffers();
  // Destroys context and surface and terminates the display; the caller has made the context
  // non-current first.
  bool releaseGLContext();
  int32_t getEsVersion() const;

 private:
  bool createSurfaceAndContext(int32_t version);
  // Forgets the context and surface of a failed initialisation, and the display without
  // terminating it.
  void dropFailedContext();

  std::unique_ptr<GLContextState> state_;
};
