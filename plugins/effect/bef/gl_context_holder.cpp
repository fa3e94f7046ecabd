/*
 * Sets up and tears down EGL for one GL worker. initGLContext opens a display, either for the
 * window's device context or the default one, and falls back to an ANGLE platform display when
 * that cannot be initialised. It then has createSurfaceAndContext try ES 3 and then ES 2, each
 * attempt making a configuration, a window or pbuffer surface and a context. The context is made
 * current once and released again before hasContext is set, and makeCurrent, doneCurrent and
 * swapBuffers refuse until then. All state lives in the GLContextState behind state_, which
 * releaseGLContext or the destructor tears down.
 */
#include "plugins/effect/bef/gl_context_holder.h"

#include <cstdio>
#include <cstring>

namespace {

void printLine(const char* text) { std::printf("%s\n", text); }

}  // namespace

// state_ is allocated here, so the other methods dereference it without a check; only getEsVersion
// tests it.
GLContextHolder::GLContextHolder() : state_(std::make_unique<GLContextState>()) {}

// Only a context that reached hasContext is torn down, in the same order releaseGLContext uses:
// context, then surface, then the display.
GLContextHolder::~GLContextHolder() {
  if (state_->hasContext) {
    eglDestroyContext(state_->display, state_->context);
    eglDestroySurface(state_->display, state_->surface);
    eglTerminate(state_->display);
  }
}

bool GLContextHolder::initGLContext(HWND nativeWindow) {
  GLContextState& s = *state_;
  // Refusing here keeps the handles of the existing context from being overwritten; the caller
  // must run releaseGLContext first.
  if (s.hasContext) {
    printLine("u already have glContext, u need releaseGLContext before initGLContext");
    return false;
  }
  // A null argument keeps the window of an earlier initialisation, so a re-initialisation after
  // releaseGLContext reuses it; only a holder that never had a window gets a pbuffer.
  if (nativeWindow != nullptr) s.nativeWindow = nativeWindow;

  s.display = s.nativeWindow != nullptr ? eglGetDisplay(GetDC(s.nativeWindow)) : eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (s.display == EGL_NO_DISPLAY) {
    printLine("Unable to open connection to local windowing system");
    return false;
  }

  EGLint major = 0;
  EGLint minor = 0;
  // When the plain display cannot be initialised, ANGLE's platform extension is asked for a second
  // display using the D3D9 renderer on a hardware device, with any version; major and minor are
  // then filled by that second eglInitialize.
  if (!eglInitialize(s.display, &major, &minor)) {
    printLine("Unable to initialize EGL through eglGetDisplay");
    const EGLAttrib platformAttributes[] = {
        EGL_PLATFORM_ANGLE_TYPE_ANGLE,          EGL_PLATFORM_ANGLE_TYPE_D3D9_ANGLE,
        EGL_PLATFORM_ANGLE_MAX_VERSION_MAJOR_ANGLE, EGL_DONT_CARE,
        EGL_PLATFORM_ANGLE_MAX_VERSION_MINOR_ANGLE, EGL_DONT_CARE,
        EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE,   EGL_PLATFORM_ANGLE_DEVICE_TYPE_HARDWARE_ANGLE,
        EGL_NONE,
    };
    printLine("eglGetPlatformDisplay begin");
    s.display = eglGetPlatformDisplay(EGL_PLATFORM_ANGLE_ANGLE, EGL_DEFAULT_DISPLAY, platformAttributes);
    printLine("eglGetPlatformDisplay end");
    printLine("eglGetPlatformDisplay eglInitialize begin");
    if (!eglInitialize(s.display, &major, &minor)) {
      printLine("Unable to initialize EGL through eglGetPlatformDisplay");
      return false;
    }
    printLine("eglGetPlatformDisplay eglInitialize end");
  }
  std::printf("EGL init with version %d.%d\n", major, minor);

  // ES 3 is tried first. Every failed attempt leaves no surface behind (none made, or destroyed
  // again), so the ES 2 attempt starts clean, and esVersion ends as the version that succeeded.
  if (createSurfaceAndContext(3)) {
    printLine("Create ES3 Context Success");
  } else if (createSurfaceAndContext(2)) {
    printLine("Create ES2 Context Success");
  } else {
    // With both versions failing the display is forgotten and hasContext stays false, so the next
    // initGLContext starts again from eglGetDisplay.
    s.display = EGL_NO_DISPLAY;
    printLine("Create ESX Context Failed");
    return false;
  }

  // Binding and at once unbinding checks that the context can be made current, and leaves it
  // current on no thread so a later makeCurrent on the worker can take it.
  if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context)) {
    printLine("MakeCurrent failed");
    dropFailedContext();
    return false;
  }
  if (!eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
    printLine("MakeCurrent EGL_NO_CONTEXT failed");
    dropFailedContext();
    return false;
  }
  // hasContext is set only after both checks, so every other method sees a context that has been
  // current once.
  s.hasContext = true;
  printLine("initialize success!");
  return true;
}

// Used only after a context and surface both exist; resetting the handles keeps a later
// initialisation from seeing them again.
void GLContextHolder::dropFailedContext() {
  GLContextState& s = *state_;
  eglDestroyContext(s.display, s.context);
  eglDestroySurface(s.display, s.surface);
  s.context = EGL_NO_CONTEXT;
  s.surface = EGL_NO_SURFACE;
  s.display = EGL_NO_DISPLAY;
}

// esVersion is written before anything can fail, so it holds the version being tried even when
// this returns false.
bool GLContextHolder::createSurfaceAndContext(int32_t version) {
  GLContextState& s = *state_;
  EGLint renderableType = EGL_OPENGL_ES2_BIT;
  if (version >= 3) {
    s.esVersion = 3;
    renderableType = EGL_OPENGL_ES3_BIT_KHR;
  } else {
    s.esVersion = 2;
  }

  // Both lists ask for pbuffer configurations only, also the one a window surface is made with.
  const EGLint windowConfig[] = {
      EGL_RENDERABLE_TYPE, renderableType,
      EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
      EGL_BUFFER_SIZE, 0,
      EGL_RED_SIZE, 5,
      EGL_GREEN_SIZE, 6,
      EGL_BLUE_SIZE, 5,
      EGL_ALPHA_SIZE, 0,
      EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER,
      EGL_DEPTH_SIZE, 24,
      EGL_LEVEL, 0,
      EGL_SAMPLE_BUFFERS, 0,
      EGL_SAMPLES, 0,
      EGL_STENCIL_SIZE, 0,
      EGL_TRANSPARENT_TYPE, EGL_NONE,
      EGL_TRANSPARENT_RED_VALUE, EGL_DONT_CARE,
      EGL_TRANSPARENT_GREEN_VALUE, EGL_DONT_CARE,
      EGL_TRANSPARENT_BLUE_VALUE, EGL_DONT_CARE,
      EGL_CONFIG_CAVEAT, EGL_DONT_CARE,
      EGL_CONFIG_ID, EGL_DONT_CARE,
      EGL_MAX_SWAP_INTERVAL, EGL_DONT_CARE,
      EGL_MIN_SWAP_INTERVAL, EGL_DONT_CARE,
      EGL_NATIVE_RENDERABLE, EGL_DONT_CARE,
      EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE,
      EGL_NONE,
  };
  // Asks for 8 bits of each colour, alpha, depth and stencil, while the window list asks for a
  // 16-bit 5-6-5 RGB layout with 24 bits of depth and no alpha or stencil.
  const EGLint pbufferConfig[] = {
      EGL_RENDERABLE_TYPE, renderableType,
      EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
      EGL_RED_SIZE, 8,
      EGL_GREEN_SIZE, 8,
      EGL_BLUE_SIZE, 8,
      EGL_ALPHA_SIZE, 8,
      EGL_DEPTH_SIZE, 8,
      EGL_STENCIL_SIZE, 8,
      EGL_NONE,
  };
  EGLint count = 0;
  // Only the first matching configuration is stored in config; which list is used depends only on
  // whether a window is set.
  if (!eglChooseConfig(s.display, s.nativeWindow != nullptr ? windowConfig : pbufferConfig, &s.config, 1, &count)) {
    printLine("some config is wrong");
    return false;
  }
  printLine("all configs is OK");

  if (s.nativeWindow != nullptr) {
    const EGLint surfaceAttributes[] = {EGL_NONE};
    s.surface = eglCreateWindowSurface(s.display, s.config, s.nativeWindow, surfaceAttributes);
  } else {
    // The pbuffer is pbufferWidth x pbufferHeight, 1 x 1 unless those fields are changed.
    const EGLint surfaceAttributes[] = {EGL_WIDTH, s.pbufferWidth, EGL_HEIGHT, s.pbufferHeight, EGL_NONE};
    s.surface = eglCreatePbufferSurface(s.display, s.config, surfaceAttributes);
  }
  if (s.surface == EGL_NO_SURFACE) {
    // eglGetError reports the failed surface creation and is read once; codes not listed give only
    // the generic line.
    switch (eglGetError()) {
      case EGL_BAD_ALLOC: printLine("Not enough resources available"); break;
      case EGL_BAD_CONFIG: printLine("provided EGLConfig is invalid"); break;
      case EGL_BAD_MATCH: printLine("Check window and EGLConfig attributes"); break;
      case EGL_BAD_PARAMETER: printLine("provided EGL_WIDTH and EGL_HEIGHT is invalid"); break;
      default: break;
    }
    printLine("create surface failed");
    return false;
  }

  // Five slots hold the client version pair, room for one optional pair and a closing EGL_NONE;
  // without the extension slot 2 already ends the list after the version.
  EGLint contextAttributes[5] = {EGL_CONTEXT_CLIENT_VERSION, s.esVersion, EGL_NONE, EGL_NONE, EGL_NONE};
  const char* extensions = eglQueryString(s.display, EGL_EXTENSIONS);
  // When the extension string names ANGLE's program cache control, the context asks for a binary
  // program cache and the display's cache is resized before the context exists.
  if (extensions != nullptr && std::strstr(extensions, "EGL_ANGLE_program_cache_control") != nullptr) {
    contextAttributes[2] = EGL_CONTEXT_PROGRAM_BINARY_CACHE_ENABLED_ANGLE;
    contextAttributes[3] = EGL_TRUE;
    eglProgramCacheResizeANGLE(s.display, 10485760, EGL_PROGRAM_CACHE_RESIZE_ANGLE);
  }
  s.context = eglCreateContext(s.display, s.config, EGL_NO_CONTEXT, contextAttributes);
  // Only the surface is destroyed and forgotten; the display stays initialised for the ES 2
  // attempt.
  if (s.context == EGL_NO_CONTEXT) {
    if (eglGetError() == EGL_BAD_CONFIG) printLine("EGL_BAD_CONFIG");
    eglDestroySurface(s.display, s.surface);
    s.surface = EGL_NO_SURFACE;
    return false;
  }
  return true;
}

bool GLContextHolder::makeCurrent() {
  if (!state_->hasContext) {
    printLine("MakeCurrent failed");
    return false;
  }
  return eglMakeCurrent(state_->display, state_->surface, state_->surface, state_->context) == EGL_TRUE;
}

// Prints the same message as makeCurrent when there is no context to release.
bool GLContextHolder::doneCurrent() {
  if (!state_->hasContext) {
    printLine("MakeCurrent failed");
    return false;
  }
  return eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

// On a pbuffer surface eglSwapBuffers has no effect; the result is ignored, so true only means a
// context exists.
bool GLContextHolder::swapBuffers() {
  if (!state_->hasContext) return false;
  eglSwapBuffers(state_->display, state_->surface);
  return true;
}

// Every handle and hasContext are reset so initGLContext accepts a new start and the destructor
// does nothing more; nativeWindow and config are kept.
bool GLContextHolder::releaseGLContext() {
  GLContextState& s = *state_;
  if (!s.hasContext) {
    printLine("u need initGLContext before releaseGLContext");
    return false;
  }
  eglDestroyContext(s.display, s.context);
  eglDestroySurface(s.display, s.surface);
  eglTerminate(s.display);
  s.context = EGL_NO_CONTEXT;
  s.surface = EGL_NO_SURFACE;
  s.display = EGL_NO_DISPLAY;
  s.hasContext = false;
  return true;
}

// Before any initialisation this reads the default 2.
int32_t GLContextHolder::getEsVersion() const { return state_ ? state_->esVersion : -1; }
