// The process-wide table of EGL entry points. A GL worker fills it through a resolver (name in,
// address out) before it makes its context; the plain EGL names below then call through it, so
// system code reads as ordinary EGL. Include this header instead of <EGL/egl.h>.
#pragma once

#if defined(__egl_h_) && EGL_EGL_PROTOTYPES
#error "<EGL/egl.h> was included with its prototypes; include <angle/egl_loader.h> first"
#endif

// Native handles are plain pointers here (a window is an HWND, a display an HDC).
#ifndef EGL_NO_PLATFORM_SPECIFIC_TYPES
#define EGL_NO_PLATFORM_SPECIFIC_TYPES
#endif
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <EGL/eglext_angle.h>

#include <angle/egl_functions.h>
#include <angle/load_proc.h>

#include <atomic>

namespace angle {

// One slot per entry point; null until bound. Slots are atomic so that a second GL worker binding
// the table while the first one calls through it is no data race (both store the same addresses).
struct EGLEntryPoints {
#define ANGLE_EGL_SLOT(result, name, params, args) std::atomic<result(EGLAPIENTRYP) params> name{nullptr};
  ANGLE_EGL_FUNCTIONS(ANGLE_EGL_SLOT)
#undef ANGLE_EGL_SLOT
};

extern EGLEntryPoints eglEntryPoints;

// Binds every EGL entry point of the table through loadProc; a name it does not know leaves null.
void LoadEGL(LoadProc loadProc);

}  // namespace angle

#define ANGLE_EGL_CALL(result, name, params, args) \
  inline result EGLAPIENTRY name params { return angle::eglEntryPoints.name.load(std::memory_order_relaxed) args; }
ANGLE_EGL_FUNCTIONS(ANGLE_EGL_CALL)
#undef ANGLE_EGL_CALL
