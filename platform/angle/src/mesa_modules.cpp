// "libEGL.dll" and "libGLESv2.dll" on Mesa. Every entry point is Mesa's own, except the calls
// that take native Windows handles, which have no meaning on a headless machine, and the calls on
// the displays those give: they are adapted so that the system's EGL set-up runs unchanged.
//   - eglGetDisplay (the default display or a window's device context) and eglGetPlatformDisplay
//     for the ANGLE platform give a display of their own per native display (and attribute list),
//     as on Windows, where each device context has its own. All of them run on Mesa's one
//     surfaceless display, which stays initialised; each keeps what was made through it, and its
//     eglTerminate destroys that and nothing else, leaving every other display's contexts working.
//     Calls on a display that is not initialised fail with EGL_NOT_INITIALIZED; a context or
//     surface of another display is refused. ANGLE-only context attributes are dropped.
//   - a window surface of a stand-in window is a pbuffer of the window's client size.
#include "mesa_modules.h"

#include <angle/egl_loader.h>

#include <win32_standin/modules.h>
#include <windows.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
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

template <typename Function>
Function mesaFunction(const char* name) {
  return mesa().eglFunction<Function>(name);
}

#define MESA(name) \
  static const auto mesa_##name = mesaFunction<decltype(&::name)>(#name)

EGLDisplay surfacelessDisplay() {
  MESA(eglGetPlatformDisplay);
  return mesa_eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// One display of the stand-in: what was made through it while it was initialised.
struct StandInDisplay {
  bool initialized = false;
  std::set<EGLContext> contexts;
  std::set<EGLSurface> surfaces;
};

// Every display handed out, by native display and attribute list. Displays live until the process
// ends, as EGL display handles do.
class Displays {
 public:
  static Displays& get() {
    static Displays* const displays = new Displays();
    return *displays;
  }

  EGLDisplay forNative(void* native, std::vector<EGLAttrib> attributes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<StandInDisplay>& display = byNative_[{native, std::move(attributes)}];
    if (!display) {
      display = std::make_unique<StandInDisplay>();
      known_.insert(display.get());
    }
    return display.get();
  }

  // The stand-in's display behind a handle, or null for any other handle.
  StandInDisplay* find(EGLDisplay handle) {
    auto* display = static_cast<StandInDisplay*>(handle);
    return known_.count(display) != 0 ? display : nullptr;
  }

  // The display of ours through which a context was made, or none.
  EGLDisplay ownerOf(EGLContext context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (context == EGL_NO_CONTEXT) return EGL_NO_DISPLAY;
    for (StandInDisplay* display : known_) {
      if (display->contexts.count(context) != 0) return display;
    }
    return EGL_NO_DISPLAY;
  }

  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::map<std::pair<void*, std::vector<EGLAttrib>>, std::unique_ptr<StandInDisplay>> byNative_;
  std::set<StandInDisplay*> known_;
};

// An error of the stand-in's own, reported by the next eglGetError on this thread.
thread_local EGLint pendingError = EGL_SUCCESS;

// The Mesa display for a handle: the surfaceless one for an initialised display of ours (false
// with EGL_NOT_INITIALIZED for one that is not), the handle itself for any other.
bool mesaDisplayOf(EGLDisplay handle, EGLDisplay& mesaDisplay, bool needsInitialized = true) {
  pendingError = EGL_SUCCESS;
  Displays& displays = Displays::get();
  std::lock_guard<std::mutex> lock(displays.mutex());
  StandInDisplay* display = displays.find(handle);
  if (display == nullptr) {
    mesaDisplay = handle;
    return true;
  }
  if (needsInitialized && !display->initialized) {
    pendingError = EGL_NOT_INITIALIZED;
    return false;
  }
  mesaDisplay = surfacelessDisplay();
  return true;
}

// Whether an object belongs to a display of ours (always true for other displays).
template <typename Handle>
bool owns(EGLDisplay handle, Handle object, std::set<Handle> StandInDisplay::*objects) {
  Displays& displays = Displays::get();
  std::lock_guard<std::mutex> lock(displays.mutex());
  StandInDisplay* display = displays.find(handle);
  return display == nullptr || (display->*objects).count(object) != 0;
}

template <typename Handle>
void keep(EGLDisplay handle, Handle object, std::set<Handle> StandInDisplay::*objects) {
  Displays& displays = Displays::get();
  std::lock_guard<std::mutex> lock(displays.mutex());
  StandInDisplay* display = displays.find(handle);
  if (display != nullptr && object != nullptr) (display->*objects).insert(object);
}

template <typename Handle>
void forget(EGLDisplay handle, Handle object, std::set<Handle> StandInDisplay::*objects) {
  Displays& displays = Displays::get();
  std::lock_guard<std::mutex> lock(displays.mutex());
  StandInDisplay* display = displays.find(handle);
  if (display != nullptr) (display->*objects).erase(object);
}

EGLSurface keptSurface(EGLDisplay handle, EGLSurface surface) {
  keep(handle, surface, &StandInDisplay::surfaces);
  return surface;
}

std::vector<EGLAttrib> attributeList(const EGLAttrib* attributes) {
  std::vector<EGLAttrib> list;
  for (const EGLAttrib* a = attributes; a != nullptr && a[0] != EGL_NONE; a += 2) list.insert(list.end(), {a[0], a[1]});
  return list;
}

EGLDisplay EGLAPIENTRY getDisplay(EGLNativeDisplayType native) {
  return Displays::get().forNative(static_cast<void*>(native), {});
}

EGLDisplay EGLAPIENTRY getPlatformDisplay(EGLenum platform, void* nativeDisplay, const EGLAttrib* attributes) {
  if (platform == EGL_PLATFORM_ANGLE_ANGLE) return Displays::get().forNative(nativeDisplay, attributeList(attributes));
  MESA(eglGetPlatformDisplay);
  return mesa_eglGetPlatformDisplay(platform, nativeDisplay, attributes);
}

EGLBoolean EGLAPIENTRY initialize(EGLDisplay handle, EGLint* major, EGLint* minor) {
  MESA(eglInitialize);
  EGLDisplay mesaDisplay = nullptr;
  mesaDisplayOf(handle, mesaDisplay, false);
  if (mesaDisplay == handle) return mesa_eglInitialize(handle, major, minor);
  if (!mesa_eglInitialize(mesaDisplay, major, minor)) return EGL_FALSE;
  Displays& displays = Displays::get();
  std::lock_guard<std::mutex> lock(displays.mutex());
  displays.find(handle)->initialized = true;
  return EGL_TRUE;
}

EGLBoolean EGLAPIENTRY terminate(EGLDisplay handle) {
  MESA(eglTerminate);
  MESA(eglDestroyContext);
  MESA(eglDestroySurface);
  Displays& displays = Displays::get();
  std::set<EGLContext> contexts;
  std::set<EGLSurface> surfaces;
  {
    std::lock_guard<std::mutex> lock(displays.mutex());
    StandInDisplay* display = displays.find(handle);
    if (display == nullptr) return mesa_eglTerminate(handle);
    pendingError = EGL_SUCCESS;
    if (!display->initialized) return EGL_TRUE;
    contexts.swap(display->contexts);
    surfaces.swap(display->surfaces);
    display->initialized = false;
  }
  // Objects still current somewhere go once they are released, as EGL has it.
  const EGLDisplay mesaDisplay = surfacelessDisplay();
  for (EGLContext context : contexts) mesa_eglDestroyContext(mesaDisplay, context);
  for (EGLSurface surface : surfaces) mesa_eglDestroySurface(mesaDisplay, surface);
  return EGL_TRUE;
}

EGLint EGLAPIENTRY getError() {
  MESA(eglGetError);
  const EGLint mesaError = mesa_eglGetError();
  const EGLint error = pendingError != EGL_SUCCESS ? pendingError : mesaError;
  pendingError = EGL_SUCCESS;
  return error;
}

EGLContext EGLAPIENTRY createContext(EGLDisplay handle, EGLConfig config, EGLContext share, const EGLint* attributes) {
  MESA(eglCreateContext);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_CONTEXT;
  if (share != EGL_NO_CONTEXT && !owns(handle, share, &StandInDisplay::contexts)) {
    pendingError = EGL_BAD_CONTEXT;
    return EGL_NO_CONTEXT;
  }
  std::vector<EGLint> list;
  for (const EGLint* a = attributes; a != nullptr && a[0] != EGL_NONE; a += 2) {
    if (a[0] == EGL_CONTEXT_PROGRAM_BINARY_CACHE_ENABLED_ANGLE) continue;
    list.insert(list.end(), {a[0], a[1]});
  }
  list.push_back(EGL_NONE);
  EGLContext context = mesa_eglCreateContext(mesaDisplay, config, share, list.data());
  keep(handle, context, &StandInDisplay::contexts);
  return context;
}

EGLBoolean EGLAPIENTRY destroyContext(EGLDisplay handle, EGLContext context) {
  MESA(eglDestroyContext);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_FALSE;
  if (!owns(handle, context, &StandInDisplay::contexts)) {
    pendingError = EGL_BAD_CONTEXT;
    return EGL_FALSE;
  }
  forget(handle, context, &StandInDisplay::contexts);
  return mesa_eglDestroyContext(mesaDisplay, context);
}

EGLBoolean EGLAPIENTRY destroySurface(EGLDisplay handle, EGLSurface surface) {
  MESA(eglDestroySurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_FALSE;
  if (!owns(handle, surface, &StandInDisplay::surfaces)) {
    pendingError = EGL_BAD_SURFACE;
    return EGL_FALSE;
  }
  forget(handle, surface, &StandInDisplay::surfaces);
  return mesa_eglDestroySurface(mesaDisplay, surface);
}

EGLBoolean EGLAPIENTRY makeCurrent(EGLDisplay handle, EGLSurface draw, EGLSurface read, EGLContext context) {
  MESA(eglMakeCurrent);
  // Releasing the thread's context needs no initialised display.
  const bool release = draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && context == EGL_NO_CONTEXT;
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay, !release)) return EGL_FALSE;
  if (context != EGL_NO_CONTEXT && !owns(handle, context, &StandInDisplay::contexts)) {
    pendingError = EGL_BAD_CONTEXT;
    return EGL_FALSE;
  }
  for (EGLSurface surface : {draw, read}) {
    if (surface != EGL_NO_SURFACE && !owns(handle, surface, &StandInDisplay::surfaces)) {
      pendingError = EGL_BAD_SURFACE;
      return EGL_FALSE;
    }
  }
  return mesa_eglMakeCurrent(mesaDisplay, draw, read, context);
}

// The display of the thread's current context: ours when it was made through one of ours.
EGLDisplay EGLAPIENTRY getCurrentDisplay() {
  MESA(eglGetCurrentDisplay);
  MESA(eglGetCurrentContext);
  const EGLContext context = mesa_eglGetCurrentContext();
  const EGLDisplay owner = Displays::get().ownerOf(context);
  return owner != EGL_NO_DISPLAY ? owner : mesa_eglGetCurrentDisplay();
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

EGLSurface EGLAPIENTRY createPbufferSurface(EGLDisplay handle, EGLConfig config, const EGLint* attributes) {
  MESA(eglCreatePbufferSurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  return keptSurface(handle, mesa_eglCreatePbufferSurface(mesaDisplay, config, attributes));
}

EGLSurface EGLAPIENTRY createWindowSurface(EGLDisplay handle, EGLConfig config, EGLNativeWindowType window,
                                           const EGLint* attributes) {
  MESA(eglCreatePbufferSurface);
  MESA(eglCreateWindowSurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  RECT client{};
  if (GetClientRect(static_cast<HWND>(window), &client)) {
    return keptSurface(handle,
                       mesa_eglCreatePbufferSurface(mesaDisplay, config, pbufferAttributes(client, attributes).data()));
  }
  // Not a window of ours: Mesa answers with its own error.
  return keptSurface(handle, mesa_eglCreateWindowSurface(mesaDisplay, config, window, attributes));
}

EGLSurface EGLAPIENTRY createPlatformWindowSurface(EGLDisplay handle, EGLConfig config, void* window,
                                                   const EGLAttrib* attributes) {
  MESA(eglCreatePbufferSurface);
  MESA(eglCreatePlatformWindowSurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  RECT client{};
  if (GetClientRect(static_cast<HWND>(window), &client)) {
    return keptSurface(handle,
                       mesa_eglCreatePbufferSurface(mesaDisplay, config, pbufferAttributes(client, attributes).data()));
  }
  return keptSurface(handle, mesa_eglCreatePlatformWindowSurface(mesaDisplay, config, window, attributes));
}

EGLSurface EGLAPIENTRY createPixmapSurface(EGLDisplay handle, EGLConfig config, EGLNativePixmapType pixmap,
                                           const EGLint* attributes) {
  MESA(eglCreatePixmapSurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  return keptSurface(handle, mesa_eglCreatePixmapSurface(mesaDisplay, config, pixmap, attributes));
}

EGLSurface EGLAPIENTRY createPlatformPixmapSurface(EGLDisplay handle, EGLConfig config, void* pixmap,
                                                   const EGLAttrib* attributes) {
  MESA(eglCreatePlatformPixmapSurface);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  return keptSurface(handle, mesa_eglCreatePlatformPixmapSurface(mesaDisplay, config, pixmap, attributes));
}

EGLSurface EGLAPIENTRY createPbufferFromClientBuffer(EGLDisplay handle, EGLenum type, EGLClientBuffer buffer,
                                                     EGLConfig config, const EGLint* attributes) {
  MESA(eglCreatePbufferFromClientBuffer);
  EGLDisplay mesaDisplay = nullptr;
  if (!mesaDisplayOf(handle, mesaDisplay)) return EGL_NO_SURFACE;
  return keptSurface(handle, mesa_eglCreatePbufferFromClientBuffer(mesaDisplay, type, buffer, config, attributes));
}

// The other calls on a display only need it translated (and initialised).
template <typename Result>
Result failureOf() {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return Result{0};
  }
}

#define ANGLE_STANDIN_FORWARD(result, name, params, args)                          \
  result EGLAPIENTRY forward_##name params {                                        \
    MESA(name);                                                                      \
    EGLDisplay mesaDisplay = nullptr;                                                \
    if (!mesaDisplayOf(dpy, mesaDisplay)) return failureOf<result>();                \
    dpy = mesaDisplay;                                                               \
    return mesa_##name args;                                                         \
  }
#define ANGLE_STANDIN_FORWARDED(X)                                                                                   \
  X(EGLBoolean, eglChooseConfig, (EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size, \
                                  EGLint* num_config),                                                                \
    (dpy, attrib_list, configs, config_size, num_config))                                                            \
  X(EGLBoolean, eglCopyBuffers, (EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target),                    \
    (dpy, surface, target))                                                                                          \
  X(EGLBoolean, eglGetConfigAttrib, (EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value),             \
    (dpy, config, attribute, value))                                                                                 \
  X(EGLBoolean, eglGetConfigs, (EGLDisplay dpy, EGLConfig* configs, EGLint config_size, EGLint* num_config),         \
    (dpy, configs, config_size, num_config))                                                                         \
  X(EGLBoolean, eglQueryContext, (EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value),                  \
    (dpy, ctx, attribute, value))                                                                                    \
  X(const char*, eglQueryString, (EGLDisplay dpy, EGLint name), (dpy, name))                                         \
  X(EGLBoolean, eglQuerySurface, (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value),              \
    (dpy, surface, attribute, value))                                                                                \
  X(EGLBoolean, eglSwapBuffers, (EGLDisplay dpy, EGLSurface surface), (dpy, surface))                                \
  X(EGLBoolean, eglBindTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer), (dpy, surface, buffer))        \
  X(EGLBoolean, eglReleaseTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer), (dpy, surface, buffer))     \
  X(EGLBoolean, eglSurfaceAttrib, (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value),              \
    (dpy, surface, attribute, value))                                                                                \
  X(EGLBoolean, eglSwapInterval, (EGLDisplay dpy, EGLint interval), (dpy, interval))                                 \
  X(EGLSync, eglCreateSync, (EGLDisplay dpy, EGLenum type, const EGLAttrib* attrib_list), (dpy, type, attrib_list))  \
  X(EGLBoolean, eglDestroySync, (EGLDisplay dpy, EGLSync sync), (dpy, sync))                                         \
  X(EGLint, eglClientWaitSync, (EGLDisplay dpy, EGLSync sync, EGLint flags, EGLTime timeout),                        \
    (dpy, sync, flags, timeout))                                                                                     \
  X(EGLBoolean, eglGetSyncAttrib, (EGLDisplay dpy, EGLSync sync, EGLint attribute, EGLAttrib* value),                \
    (dpy, sync, attribute, value))                                                                                   \
  X(EGLImage, eglCreateImage, (EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,               \
                               const EGLAttrib* attrib_list),                                                        \
    (dpy, ctx, target, buffer, attrib_list))                                                                         \
  X(EGLBoolean, eglDestroyImage, (EGLDisplay dpy, EGLImage image), (dpy, image))                                     \
  X(EGLBoolean, eglWaitSync, (EGLDisplay dpy, EGLSync sync, EGLint flags), (dpy, sync, flags))

ANGLE_STANDIN_FORWARDED(ANGLE_STANDIN_FORWARD)
#undef ANGLE_STANDIN_FORWARD

template <typename Function>
FARPROC proc(Function function) {
  return reinterpret_cast<FARPROC>(function);
}

// The adapted entry points by name; every other name is Mesa's own.
const std::map<std::string, FARPROC>& adapted() {
  static const std::map<std::string, FARPROC> table = [] {
    std::map<std::string, FARPROC> entries = {
        {"eglGetDisplay", proc(&getDisplay)},
        {"eglGetPlatformDisplay", proc(&getPlatformDisplay)},
        {"eglInitialize", proc(&initialize)},
        {"eglTerminate", proc(&terminate)},
        {"eglGetError", proc(&getError)},
        {"eglCreateContext", proc(&createContext)},
        {"eglDestroyContext", proc(&destroyContext)},
        {"eglDestroySurface", proc(&destroySurface)},
        {"eglMakeCurrent", proc(&makeCurrent)},
        {"eglGetCurrentDisplay", proc(&getCurrentDisplay)},
        {"eglCreatePbufferSurface", proc(&createPbufferSurface)},
        {"eglCreateWindowSurface", proc(&createWindowSurface)},
        {"eglCreatePlatformWindowSurface", proc(&createPlatformWindowSurface)},
        {"eglCreatePixmapSurface", proc(&createPixmapSurface)},
        {"eglCreatePlatformPixmapSurface", proc(&createPlatformPixmapSurface)},
        {"eglCreatePbufferFromClientBuffer", proc(&createPbufferFromClientBuffer)},
    };
#define ANGLE_STANDIN_ENTRY(result, name, params, args) entries[#name] = proc(&forward_##name);
    ANGLE_STANDIN_FORWARDED(ANGLE_STANDIN_ENTRY)
#undef ANGLE_STANDIN_ENTRY
    return entries;
  }();
  return table;
}

FARPROC resolveEGL(const char* name) {
  if (mesa().egl == nullptr) return nullptr;
  const auto entry = adapted().find(name);
  if (entry != adapted().end()) return entry->second;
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
