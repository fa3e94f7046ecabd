// "libEGL.dll" and "libGLESv2.dll" on Mesa. Every entry point is Mesa's own, except the calls
// that take native Windows handles, which have no meaning on a headless machine: they are adapted
// so that the system's EGL set-up runs unchanged.
//   - eglGetDisplay (the default display or a window's device context) and
//     eglGetPlatformDisplay for the ANGLE platform open Mesa's surfaceless display;
//   - a window surface of a stand-in window is a pbuffer of the window's client size.
#include "mesa_modules.h"

#include <angle/egl_loader.h>

#include <win32_standin/modules.h>
#include <windows.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace angle {
namespace {

// Mesa's libraries, opened once and kept until exit.
struct MesaLibraries {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);

  // Only called once egl is known to be open.
  template <typename Function>
  Function eglFunction(const char* name) const {
    return reinterpret_cast<Function>(dlsym(egl, name));
  }
};

const MesaLibraries& mesa() {
  static const MesaLibraries libraries;
  return libraries;
}

EGLDisplay surfacelessDisplay() {
  static const auto getPlatformDisplay = mesa().eglFunction<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

EGLDisplay EGLAPIENTRY getDisplay(EGLNativeDisplayType) { return surfacelessDisplay(); }

EGLDisplay EGLAPIENTRY getPlatformDisplay(EGLenum platform, void* nativeDisplay, const EGLAttrib* attributes) {
  if (platform == EGL_PLATFORM_ANGLE_ANGLE) return surfacelessDisplay();
  static const auto mesaGetPlatformDisplay = mesa().eglFunction<PFNEGLGETPLATFORMDISPLAYPROC>("eglGetPlatformDisplay");
  return mesaGetPlatformDisplay(platform, nativeDisplay, attributes);
}

// The pbuffer attributes for a window surface: the window's client size, then the caller's
// attributes except those that only a window surface has.
template <typename Attribute>
std::vector<EGLint> pbufferAttributes(const RECT& client, const Attribute* attributes) {
  std::vector<EGLint> list = {EGL_WIDTH, static_cast<EGLint>(client.right - client.left), EGL_HEIGHT,
                              static_cast<EGLint>(client.bottom - client.top)};
  for (const Attribute* a = attributes; a != nullptr && a[0] != EGL_NONE; a += 2) {
    if (a[0] == EGL_RENDER_BUFFER || a[0] == EGL_WIDTH || a[0] == EGL_HEIGHT) continue;
    list.push_back(static_cast<EGLint>(a[0]));
    list.push_back(static_cast<EGLint>(a[1]));
  }
  list.push_back(EGL_NONE);
  return list;
}

EGLSurface createPbuffer(EGLDisplay display, EGLConfig config, const std::vector<EGLint>& attributes) {
  static const auto createPbufferSurface = mesa().eglFunction<PFNEGLCREATEPBUFFERSURFACEPROC>("eglCreatePbufferSurface");
  return createPbufferSurface(display, config, attributes.data());
}

EGLSurface EGLAPIENTRY createWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                           const EGLint* attributes) {
  RECT client{};
  if (GetClientRect(static_cast<HWND>(window), &client)) {
    return createPbuffer(display, config, pbufferAttributes(client, attributes));
  }
  // Not a window of ours: Mesa answers with its own error.
  static const auto mesaCreateWindowSurface = mesa().eglFunction<PFNEGLCREATEWINDOWSURFACEPROC>("eglCreateWindowSurface");
  return mesaCreateWindowSurface(display, config, window, attributes);
}

EGLSurface EGLAPIENTRY createPlatformWindowSurface(EGLDisplay display, EGLConfig config, void* window,
                                                   const EGLAttrib* attributes) {
  RECT client{};
  if (GetClientRect(static_cast<HWND>(window), &client)) {
    return createPbuffer(display, config, pbufferAttributes(client, attributes));
  }
  static const auto mesaCreate =
      mesa().eglFunction<PFNEGLCREATEPLATFORMWINDOWSURFACEPROC>("eglCreatePlatformWindowSurface");
  return mesaCreate(display, config, window, attributes);
}

template <typename Function>
FARPROC proc(Function function) {
  return reinterpret_cast<FARPROC>(function);
}

FARPROC resolveEGL(const char* name) {
  if (mesa().egl == nullptr) return nullptr;
  if (std::strcmp(name, "eglGetDisplay") == 0) return proc(&getDisplay);
  if (std::strcmp(name, "eglGetPlatformDisplay") == 0) return proc(&getPlatformDisplay);
  if (std::strcmp(name, "eglCreateWindowSurface") == 0) return proc(&createWindowSurface);
  if (std::strcmp(name, "eglCreatePlatformWindowSurface") == 0) return proc(&createPlatformWindowSurface);
  return reinterpret_cast<FARPROC>(dlsym(mesa().egl, name));
}

FARPROC resolveGLES(const char* name) {
  return mesa().gles == nullptr ? nullptr : reinterpret_cast<FARPROC>(dlsym(mesa().gles, name));
}

}  // namespace

void registerMesaModules() {
  win32_standin::RegisterModule(L"libEGL.dll", &resolveEGL);
  win32_standin::RegisterModule(L"libGLESv2.dll", &resolveGLES);
}

}  // namespace angle
