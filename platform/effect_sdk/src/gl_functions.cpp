/*
 * Collects the EGL and GLES halves of the GL table from two separate resolver calls, made in
 * either order. Once both are present, it publishes an immutable combined copy. Reloading either
 * half builds and publishes a fresh copy, while holders of an earlier snapshot keep theirs. All
 * state lives in one static loader guarded by its mutex.
 */
#include "gl_functions.h"

#include <mutex>

#include "logging.h"

namespace bef {
namespace {

// The resolved halves, kept apart until both have been loaded.
struct GlLoader {
  std::mutex mutex;
  PFNEGLGETCURRENTCONTEXTPROC eglGetCurrentContext = nullptr;
  std::unique_ptr<GlFunctions> gles;  // the GLES half, its EGL member still empty
  std::shared_ptr<const GlFunctions> complete;

  void publish() {
    if (eglGetCurrentContext == nullptr || gles == nullptr) return;
    // The GLES half is copied, so a later load never alters a table already handed out.
    auto table = std::make_shared<GlFunctions>(*gles);
    table->eglGetCurrentContext = eglGetCurrentContext;
    complete = std::move(table);
  }
};

GlLoader& loader() {
  static GlLoader instance;
  return instance;
}

template <typename T>
bool resolve(bef_effect_ai_proc_resolver resolver, const char* name, T& out) {
  out = reinterpret_cast<T>(resolver(name));
  if (out == nullptr) logLine(BEF_LOG_LEVEL_ERROR, std::string("cannot resolve ") + name);
  return out != nullptr;
}

}  // namespace

bef_effect_result_t loadEglFunctions(bef_effect_ai_proc_resolver resolver) {
  if (resolver == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  PFNEGLGETCURRENTCONTEXTPROC query = nullptr;
  // Resolving happens outside the lock, and a failure leaves the stored half unchanged.
  if (!resolve(resolver, "eglGetCurrentContext", query)) return BEF_RESULT_GL_ERROR;
  GlLoader& l = loader();
  std::lock_guard lock(l.mutex);
  l.eglGetCurrentContext = query;
  l.publish();
  return BEF_RESULT_SUC;
}

bef_effect_result_t loadGlesFunctions(bef_effect_ai_proc_resolver resolver) {
  if (resolver == nullptr) return BEF_RESULT_INVALID_ARGUMENT;
  auto table = std::make_unique<GlFunctions>();
  bool all = true;
// resolve runs before the &&, so every missing name is logged, not just the first. On failure
// nothing is stored.
#define BEF_GL_RESOLVE(type, name) all = resolve(resolver, #name, table->name) && all;
  BEF_GLES_FUNCTIONS(BEF_GL_RESOLVE)
#undef BEF_GL_RESOLVE
  if (!all) return BEF_RESULT_GL_ERROR;
  // This entry point is optional: it may be null, and loading still succeeds.
  table->glGetTexLevelParameteriv =
      reinterpret_cast<PFNGLGETTEXLEVELPARAMETERIVPROC>(resolver("glGetTexLevelParameteriv"));
  GlLoader& l = loader();
  std::lock_guard lock(l.mutex);
  l.gles = std::move(table);
  l.publish();
  return BEF_RESULT_SUC;
}

std::shared_ptr<const GlFunctions> currentGlFunctions() {
  GlLoader& l = loader();
  std::lock_guard lock(l.mutex);
  return l.complete;
}

}  // namespace bef
