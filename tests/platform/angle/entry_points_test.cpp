/*
 * Tests of the EGL and GLES entry-point tables under the `angle` namespace and of the displays,
 * surfaces and contexts behind them. `gltest::loadEntryPoints` fills the tables; the loaders can
 * also be driven by a resolver of the test's own. The tables are process-wide, so the one test
 * that empties them with a null resolver refills them before it ends, and the later tests find
 * them bound. On the EGL side the tests check that each native display is its own display, that a
 * terminate reaches only what its own display made, and that window surfaces have the window's
 * client size.
 */
#include "tests/support/gl_test_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Every name a loader asked `recordName` for. Only the first test reads it, and that test clears
// it first.
std::set<std::string> requestedNames;

// A resolver that records each name and answers null, so every slot the loaders fill stays
// unbound.
angle::GenericProc recordName(const char* name) {
  requestedNames.insert(name);
  return nullptr;
}

// A slot counts as bound when the pointer read through its `load()` is not null.
template <typename Slot>
bool bound(const Slot& slot) {
  return slot.load() != nullptr;
}

// Loads the tables first, so `eglGetDisplay` goes through bound slots. A failed initialise is only
// reported and the display is still returned, so callers check for `EGL_NO_DISPLAY` themselves.
EGLDisplay initializedDisplay() {
  gltest::loadEntryPoints();
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EXPECT_TRUE(eglInitialize(display, nullptr, nullptr));
  return display;
}

// A stand-in window of the given size, destroyed with the object.
struct TestWindow {
  // The class is registered again for each window. Every registration after the first fails on the
  // duplicate name and is ignored, and the window is made from the class already registered.
  TestWindow(int width, int height) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"AngleTestWindow";
    RegisterClassW(&windowClass);
    handle = CreateWindowExW(0, L"AngleTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  // The handle may be null when creation failed, which is why the tests assert on it before using
  // it.
  ~TestWindow() { DestroyWindow(handle); }
  HWND handle = nullptr;
};

// Asks for exactly one ES3 pbuffer config with 8-bit red and alpha. A display with no match leaves
// the config null and fails the count check.
EGLConfig pbufferConfig(EGLDisplay display) {
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                               EGL_RED_SIZE,        8,                      EGL_ALPHA_SIZE,   8,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  EXPECT_TRUE(eglChooseConfig(display, attributes, &config, 1, &count));
  EXPECT_EQ(count, 1);
  return config;
}

TEST(AngleEntryPointsTest, TheLoadersAskForEveryEntryPointByName) {
  requestedNames.clear();
  // Both loaders run through `recordName`, so every slot of both tables ends up null.
  angle::LoadEGL(&recordName);
  angle::LoadGLES(&recordName);
  for (const char* name : {"eglGetDisplay", "eglGetPlatformDisplay", "eglCreateWindowSurface", "eglCreateSync",
                           "eglProgramCacheResizeANGLE", "glClear", "glTexImage2D", "glBindVertexArray",
                           "glGetUniformIndices", "glReadBuffer"}) {
    // `requestedNames` is a set, so a count of 1 means the name was asked for at least once, by
    // either loader.
    EXPECT_EQ(requestedNames.count(name), 1u) << name;
  }
  // Names the resolver does not know stay null.
  EXPECT_FALSE(bound(angle::eglEntryPoints.eglGetDisplay));
  EXPECT_FALSE(bound(angle::glesEntryPoints.glClear));
  // Refills the tables from Mesa, so the tests that follow find them bound again.
  gltest::loadEntryPoints();
}

TEST(AngleEntryPointsTest, MesaProvidesEveryEntryPointButTheAngleExtension) {
  gltest::loadEntryPoints();
// The function lists call the macro once per function, with its result type, name, parameters and
// arguments; only the name is used. Every EGL slot must be bound except that of the ANGLE program
// cache extension.
#define EXPECT_EGL_BOUND(result, name, params, args) \
  if (std::strcmp(#name, "eglProgramCacheResizeANGLE") != 0) {                 \
    EXPECT_TRUE(bound(angle::eglEntryPoints.name)) << #name;                  \
  }
  ANGLE_EGL_FUNCTIONS(EXPECT_EGL_BOUND)
#undef EXPECT_EGL_BOUND
#define EXPECT_GLES_BOUND(result, name, params, args) EXPECT_TRUE(bound(angle::glesEntryPoints.name)) << #name;
  ANGLE_GLES_FUNCTIONS(EXPECT_GLES_BOUND)
#undef EXPECT_GLES_BOUND
  EXPECT_FALSE(bound(angle::eglEntryPoints.eglProgramCacheResizeANGLE));
}

// As on Windows, every native display (the default one, each window's device context, each ANGLE
// platform display) is a display of its own, the same one each time it is asked for; all run on
// Mesa's surfaceless display.
TEST(AngleEntryPointsTest, EachNativeDisplayIsADisplayOfItsOwn) {
  EGLDisplay display = initializedDisplay();
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EXPECT_EQ(eglGetDisplay(EGL_DEFAULT_DISPLAY), display);
  TestWindow first(16, 16);
  TestWindow second(16, 16);
  ASSERT_NE(first.handle, nullptr);
  ASSERT_NE(second.handle, nullptr);
  // Asking twice for the same window's device context must give the same display. A second window
  // must give a different one.
  const EGLDisplay firstDisplay = eglGetDisplay(GetDC(first.handle));
  EXPECT_EQ(eglGetDisplay(GetDC(first.handle)), firstDisplay);
  EXPECT_NE(firstDisplay, display);
  EXPECT_NE(eglGetDisplay(GetDC(second.handle)), firstDisplay);
  const EGLAttrib angleAttributes[] = {EGL_PLATFORM_ANGLE_TYPE_ANGLE, EGL_PLATFORM_ANGLE_TYPE_D3D9_ANGLE, EGL_NONE};
  // An ANGLE platform display with the D3D9 type is distinct from the default display, yet stays
  // the same on each request.
  const EGLDisplay angleDisplay = eglGetPlatformDisplay(EGL_PLATFORM_ANGLE_ANGLE, EGL_DEFAULT_DISPLAY, angleAttributes);
  EXPECT_NE(angleDisplay, display);
  EXPECT_EQ(eglGetPlatformDisplay(EGL_PLATFORM_ANGLE_ANGLE, EGL_DEFAULT_DISPLAY, angleAttributes), angleDisplay);
  EXPECT_NE(std::strstr(eglQueryString(display, EGL_VENDOR), "Mesa"), nullptr);
  // The extension string lacks the program cache extension, which matches its slot staying null in
  // the test above.
  EXPECT_EQ(std::strstr(eglQueryString(display, EGL_EXTENSIONS), "EGL_ANGLE_program_cache_control"), nullptr);
  // A display that was never initialised answers nothing.
  EXPECT_EQ(eglQueryString(firstDisplay, EGL_VENDOR), nullptr);
  // The error is read right after the failed query, before any other EGL call can replace it.
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// A terminate ends what was made through that display and nothing else; the display can be
// initialised again afterwards.
TEST(AngleEntryPointsTest, TerminateEndsOnlyWhatItsDisplayMade) {
  // Only the side effects matter here: the tables are loaded and the default display, `other`
  // below, is initialised.
  initializedDisplay();
  TestWindow window(8, 8);
  const EGLDisplay ours = eglGetDisplay(GetDC(window.handle));
  const EGLDisplay other = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(eglInitialize(ours, nullptr, nullptr));
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  const EGLint pbuffer[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  const EGLContext ourContext = eglCreateContext(ours, pbufferConfig(ours), EGL_NO_CONTEXT, contextAttributes);
  const EGLSurface ourSurface = eglCreatePbufferSurface(ours, pbufferConfig(ours), pbuffer);
  const EGLContext otherContext = eglCreateContext(other, pbufferConfig(other), EGL_NO_CONTEXT, contextAttributes);
  const EGLSurface otherSurface = eglCreatePbufferSurface(other, pbufferConfig(other), pbuffer);
  ASSERT_NE(ourContext, EGL_NO_CONTEXT);
  ASSERT_NE(otherContext, EGL_NO_CONTEXT);
  // Objects belong to the display that made them.
  EXPECT_FALSE(eglMakeCurrent(other, ourSurface, ourSurface, ourContext));
  EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(ours, ourSurface, ourSurface, ourContext));
  EXPECT_EQ(eglGetCurrentDisplay(), ours);
  ASSERT_TRUE(eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

  // After the terminate, `ours` refuses its own context with `EGL_NOT_INITIALIZED`, although that
  // context was never destroyed. The other display's context still renders: a green clear reads
  // back as 255 in the green channel.
  EXPECT_TRUE(eglTerminate(ours));
  EXPECT_FALSE(eglMakeCurrent(ours, ourSurface, ourSurface, ourContext));
  EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
  ASSERT_TRUE(eglMakeCurrent(other, otherSurface, otherSurface, otherContext));
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(eglGetCurrentDisplay(), other);
  ASSERT_TRUE(eglMakeCurrent(other, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_TRUE(eglDestroyContext(other, otherContext));
  EXPECT_TRUE(eglDestroySurface(other, otherSurface));
  // A terminated display can be initialised again.
  EXPECT_TRUE(eglInitialize(ours, nullptr, nullptr));
}

// A window surface of a stand-in window, through either entry point, is a pbuffer of the
// window's client size that can be rendered to.
TEST(AngleEntryPointsTest, WindowSurfaceIsAPbufferOfTheClientSize) {
  EGLDisplay display = initializedDisplay();
  EGLConfig config = pbufferConfig(display);
  TestWindow window(64, 48);
  RECT client{};
  ASSERT_TRUE(GetClientRect(window.handle, &client));
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  ASSERT_NE(context, EGL_NO_CONTEXT);

  const EGLint windowAttributes[] = {EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE};
  const EGLAttrib platformAttributes[] = {EGL_RENDER_BUFFER, EGL_BACK_BUFFER, EGL_NONE};
  // Both surfaces are made up front, one per entry point (EGLint attributes for one, EGLAttrib for
  // the other), and each is checked in turn.
  for (EGLSurface surface : {eglCreateWindowSurface(display, config, window.handle, windowAttributes),
                             eglCreatePlatformWindowSurface(display, config, window.handle, platformAttributes)}) {
    ASSERT_NE(surface, EGL_NO_SURFACE);
    EGLint width = 0;
    EGLint height = 0;
    eglQuerySurface(display, surface, EGL_WIDTH, &width);
    eglQuerySurface(display, surface, EGL_HEIGHT, &height);
    EXPECT_EQ(width, client.right - client.left);
    EXPECT_EQ(height, client.bottom - client.top);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);

    ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context));
    glViewport(0, 0, width, height);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t corner[4] = {};
    // (63, 47) is the last pixel of a 64×48 surface, so the green clear must reach the far corner.
    glReadPixels(63, 47, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[3], 255);
    EXPECT_TRUE(eglSwapBuffers(display, surface));
    // The surface is released from the context before it is destroyed.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
  }
  eglDestroyContext(display, context);
}

TEST(AngleEntryPointsTest, AHandleThatIsNoWindowGetsNoSurface) {
  EGLDisplay display = initializedDisplay();
  EGLConfig config = pbufferConfig(display);
  // The address of a stack integer is passed as the native window; it is no window, so no surface
  // is made.
  int notAWindow = 0;
  EXPECT_EQ(eglCreateWindowSurface(display, config, &notAWindow, nullptr), EGL_NO_SURFACE);
}

}  // namespace
