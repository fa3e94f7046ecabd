// The process-wide table of OpenGL ES 2.0 and 3.0 entry points. A GL worker fills it through a
// resolver (name in, address out) before it makes its context; the plain GL names below then call
// through it, so system code reads as ordinary GLES. Include this header instead of <GLES3/gl3.h>.
#pragma once

#if (defined(__gles2_gl3_h_) || defined(__gles2_gl2_h_)) && GL_GLES_PROTOTYPES
#error "<GLES3/gl3.h> or <GLES2/gl2.h> was included with its prototypes; include <angle/gles_loader.h> first"
#endif

#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>

#include <angle/gles_functions.h>
#include <angle/load_proc.h>

#include <atomic>

namespace angle {

// One slot per entry point; null until bound. Slots are atomic so that a second GL worker binding
// the table while the first one calls through it is no data race (both store the same addresses).
struct GLESEntryPoints {
#define ANGLE_GLES_SLOT(result, name, params, args) std::atomic<result(GL_APIENTRYP) params> name{nullptr};
  ANGLE_GLES_FUNCTIONS(ANGLE_GLES_SLOT)
#undef ANGLE_GLES_SLOT
};

extern GLESEntryPoints glesEntryPoints;

// Binds every GLES entry point of the table through loadProc; a name it does not know leaves null.
void LoadGLES(LoadProc loadProc);

}  // namespace angle

#define ANGLE_GLES_CALL(result, name, params, args) \
  inline result GL_APIENTRY name params { return angle::glesEntryPoints.name.load(std::memory_order_relaxed) args; }
ANGLE_GLES_FUNCTIONS(ANGLE_GLES_CALL)
#undef ANGLE_GLES_CALL
