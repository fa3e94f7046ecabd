#include <angle/egl_loader.h>
#include <angle/gles_loader.h>

#include "mesa_modules.h"

namespace angle {

EGLEntryPoints eglEntryPoints;
GLESEntryPoints glesEntryPoints;

void LoadEGL(LoadProc loadProc) {
#define ANGLE_EGL_BIND(result, name, params, args)                                          \
  eglEntryPoints.name.store(reinterpret_cast<result(EGLAPIENTRYP) params>(loadProc(#name)), \
                            std::memory_order_relaxed);
  ANGLE_EGL_FUNCTIONS(ANGLE_EGL_BIND)
#undef ANGLE_EGL_BIND
}

void LoadGLES(LoadProc loadProc) {
#define ANGLE_GLES_BIND(result, name, params, args)                                          \
  glesEntryPoints.name.store(reinterpret_cast<result(GL_APIENTRYP) params>(loadProc(#name)), \
                             std::memory_order_relaxed);
  ANGLE_GLES_FUNCTIONS(ANGLE_GLES_BIND)
#undef ANGLE_GLES_BIND
}

namespace {

// Whoever links the loader can open "libEGL.dll" and "libGLESv2.dll": registering the modules
// here keeps them in every program that uses the table.
[[maybe_unused]] const bool modulesRegistered = (registerMesaModules(), true);

}  // namespace
}  // namespace angle
