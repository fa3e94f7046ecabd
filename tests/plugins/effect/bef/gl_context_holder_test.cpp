/*
 * Tests GLContextHolder's EGL setup by swapping single entry points of the EGL table that
 * angle::LoadEGL fills. Each resolver below returns a recording or failing wrapper for one or a
 * few names and hands every other name to gltest::eglProc, and the wrappers forward to the real
 * function fetched the same way. The fixture reloads the default table before and after each test,
 * so a swapped table never leaks into the next one. The holder reports its progress by printing,
 * so tests capture stdout and compare exact lines.
 */
#include "plugins/effect/bef/gl_context_holder.h"

#include "tests/support/gl_test_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Resolvers that put a failing step into the table in front of Mesa.
int initializeCalls = 0;

// The global counter makes only the first call fail; the test resets it to zero before loading
// this resolver, or the fail would not happen when tests rerun.
EGLBoolean EGLAPIENTRY failFirstInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  if (initializeCalls++ == 0) return EGL_FALSE;
  return reinterpret_cast<PFNEGLINITIALIZEPROC>(gltest::eglProc("eglInitialize"))(display, major, minor);
}

// Walks the key-value pairs up to EGL_NONE; any request for client version 3 or higher gets
// EGL_NO_CONTEXT, while a version 2 request passes through unchanged.
EGLContext EGLAPIENTRY refuseES3(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
  for (const EGLint* a = attributes; a[0] != EGL_NONE; a += 2) {
    if (a[0] == EGL_CONTEXT_CLIENT_VERSION && a[1] >= 3) return EGL_NO_CONTEXT;
  }
  return reinterpret_cast<PFNEGLCREATECONTEXTPROC>(gltest::eglProc("eglCreateContext"))(display, config, share,
                                                                                          attributes);
}

// A platform that offers ANGLE's program cache: the extension is added to the display's list,
// and the cache resize and the context attributes are recorded.
struct ProgramCacheRecord {
  // When false, the extension string is left as the underlying library reports it.
  bool offered = false;
  // Holds the extended list so the pointer returned from queryStringWithCache stays valid after
  // that call returns, until the next query or reset.
  std::string extensions;
  std::vector<std::vector<EGLint>> resizes;            // display-less: {limit, mode}
  // Stores the pairs without the EGL_NONE terminator.
  std::vector<std::vector<EGLint>> contextAttributes;  // each list up to EGL_NONE
} programCache;

// Only the EGL_EXTENSIONS query is altered, and a null result passes through; a list "A B" comes
// back as "A B EGL_ANGLE_program_cache_control".
const char* EGLAPIENTRY queryStringWithCache(EGLDisplay display, EGLint name) {
  const char* mesa = reinterpret_cast<PFNEGLQUERYSTRINGPROC>(gltest::eglProc("eglQueryString"))(display, name);
  if (name != EGL_EXTENSIONS || mesa == nullptr || !programCache.offered) return mesa;
  programCache.extensions = std::string(mesa) + " EGL_ANGLE_program_cache_control";
  return programCache.extensions.c_str();
}

// Records the call and returns 0 without forwarding, since the underlying table has no real
// function under this name.
EGLint EGLAPIENTRY recordCacheResize(EGLDisplay, EGLint limit, EGLint mode) {
  programCache.resizes.push_back({limit, mode});
  return 0;
}

// Copies the pairs, then forwards the unchanged list so a real context is still made.
EGLContext EGLAPIENTRY recordContextAttributes(EGLDisplay display, EGLConfig config, EGLContext share,
                                               const EGLint* attributes) {
  std::vector<EGLint> list;
  for (const EGLint* a = attributes; a[0] != EGL_NONE; a += 2) list.insert(list.end(), {a[0], a[1]});
  programCache.contextAttributes.push_back(list);
  return reinterpret_cast<PFNEGLCREATECONTEXTPROC>(gltest::eglProc("eglCreateContext"))(display, config, share,
                                                                                          attributes);
}

// Replaces three names so the holder sees the extension, its resize call is recorded, and its
// context attributes are recorded; every other name resolves normally.
angle::GenericProc withProgramCache(const char* name) {
  if (std::strcmp(name, "eglQueryString") == 0) return reinterpret_cast<angle::GenericProc>(&queryStringWithCache);
  if (std::strcmp(name, "eglProgramCacheResizeANGLE") == 0) {
    return reinterpret_cast<angle::GenericProc>(&recordCacheResize);
  }
  if (std::strcmp(name, "eglCreateContext") == 0) {
    return reinterpret_cast<angle::GenericProc>(&recordContextAttributes);
  }
  return gltest::eglProc(name);
}

angle::GenericProc withFailingInitialize(const char* name) {
  if (std::strcmp(name, "eglInitialize") == 0) return reinterpret_cast<angle::GenericProc>(&failFirstInitialize);
  return gltest::eglProc(name);
}

angle::GenericProc withoutES3Contexts(const char* name) {
  if (std::strcmp(name, "eglCreateContext") == 0) return reinterpret_cast<angle::GenericProc>(&refuseES3);
  return gltest::eglProc(name);
}

class GLContextHolderTest : public ::testing::Test {
 protected:
  // Reloading the default table undoes any resolver a test loaded with angle::LoadEGL.
  void SetUp() override { gltest::loadEntryPoints(); }
  void TearDown() override { gltest::loadEntryPoints(); }

  // Initialises the holder and returns what it printed.
  std::string init(HWND window = nullptr) {
    // Capture must be ended by GetCapturedStdout on every path, or the next capture in the process
    // would fail.
    CaptureStdout();
    initResult_ = holder_.initGLContext(window);
    return GetCapturedStdout();
  }

  // With the holder's context current: clears to a colour and reads it back from the surface.
  void expectRenders() {
    ASSERT_TRUE(holder_.makeCurrent());
    // Magenta is read back as 255, 0, 255, which shows the surface is drawable and the green
    // channel really came from this clear.
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_TRUE(holder_.doneCurrent());
  }

  GLContextHolder holder_;
  bool initResult_ = false;
};

TEST_F(GLContextHolderTest, MakesAnES3ContextFirstThatIsCurrentOnNoThreadAfterwards) {
  const std::string out = init();
  ASSERT_TRUE(initResult_) << out;
  EXPECT_NE(out.find("EGL init with version 1.5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("all configs is OK\nCreate ES3 Context Success\ninitialize success!\n"), std::string::npos)
      << out;
  EXPECT_EQ(holder_.getEsVersion(), 3);
  // Init leaves no context current on the calling thread; the holder must be made current
  // explicitly.
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  ASSERT_TRUE(holder_.makeCurrent());
  // Compares only the 11 characters of "OpenGL ES 3", so any minor version passes.
  EXPECT_EQ(std::strncmp(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "OpenGL ES 3", 11), 0);
  EXPECT_TRUE(holder_.doneCurrent());
  expectRenders();
}

TEST_F(GLContextHolderTest, WithoutAWindowTheSurfaceIsAOneByOnePbufferOfEightBitChannels) {
  ASSERT_TRUE(init().size() > 0 && initResult_);
  ASSERT_TRUE(holder_.makeCurrent());
  EGLDisplay display = eglGetCurrentDisplay();
  EGLSurface surface = eglGetCurrentSurface(EGL_DRAW);
  EGLint width = 0, height = 0, configId = 0;
  eglQuerySurface(display, surface, EGL_WIDTH, &width);
  eglQuerySurface(display, surface, EGL_HEIGHT, &height);
  eglQuerySurface(display, surface, EGL_CONFIG_ID, &configId);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 1);
  // The surface reports only its config id, so the config is looked up again by id to read its
  // channel sizes.
  const EGLint byId[] = {EGL_CONFIG_ID, configId, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  ASSERT_TRUE(eglChooseConfig(display, byId, &config, 1, &count));
  ASSERT_EQ(count, 1);
  for (EGLint attribute : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE}) {
    EGLint size = 0;
    eglGetConfigAttrib(display, config, attribute, &size);
    EXPECT_EQ(size, 8) << std::hex << attribute;
  }
  // Depth and stencil need at least 8 bits, not exactly 8.
  for (EGLint attribute : {EGL_DEPTH_SIZE, EGL_STENCIL_SIZE}) {
    EGLint size = 0;
    eglGetConfigAttrib(display, config, attribute, &size);
    EXPECT_GE(size, 8) << std::hex << attribute;
  }
  EXPECT_TRUE(holder_.doneCurrent());
}

TEST_F(GLContextHolderTest, FallsBackToES2WhenNoES3ContextCanBeMade) {
  // Loaded after SetUp, so it overrides the default table until TearDown reloads it.
  angle::LoadEGL(&withoutES3Contexts);
  const std::string out = init();
  ASSERT_TRUE(initResult_) << out;
  EXPECT_NE(out.find("Create ES2 Context Success\ninitialize success!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Create ES3 Context Success"), std::string::npos);
  EXPECT_EQ(holder_.getEsVersion(), 2);
  ASSERT_TRUE(holder_.makeCurrent());
  EGLint clientVersion = 0;
  eglQueryContext(eglGetCurrentDisplay(), eglGetCurrentContext(), EGL_CONTEXT_CLIENT_VERSION, &clientVersion);
  EXPECT_EQ(clientVersion, 2);
  EXPECT_TRUE(holder_.doneCurrent());
  expectRenders();
}

TEST_F(GLContextHolderTest, TriesTheAnglePlatformDisplayWhenTheDefaultOneDoesNotInitialize) {
  initializeCalls = 0;
  angle::LoadEGL(&withFailingInitialize);
  const std::string out = init();
  ASSERT_TRUE(initResult_) << out;
  // rfind with position 0 can only match at the start, so this checks that the output begins with
  // exactly this sequence.
  EXPECT_EQ(out.rfind(
                "Unable to initialize EGL through eglGetDisplay\n"
                "eglGetPlatformDisplay begin\n"
                "eglGetPlatformDisplay end\n"
                "eglGetPlatformDisplay eglInitialize begin\n"
                "eglGetPlatformDisplay eglInitialize end\n"
                "EGL init with version 1.5\n",
                0),
            0u)
      << out;
  // One failing call on the default display and one succeeding call on the platform display.
  EXPECT_EQ(initializeCalls, 2);
  expectRenders();
}

// With ANGLE's program cache the context asks for the binary cache and the cache gets 10 MiB;
// without it the context has the client version alone and no cache size is set.
TEST_F(GLContextHolderTest, UsesTheProgramCacheWhereThePlatformOffersIt) {
  for (const bool offered : {true, false}) {
    // Resetting the record each iteration keeps the false case from seeing the true case's context
    // and resize.
    programCache = {};
    programCache.offered = offered;
    angle::LoadEGL(&withProgramCache);
    GLContextHolder holder;
    CaptureStdout();
    ASSERT_TRUE(holder.initGLContext()) << GetCapturedStdout();
    // Discards the output of a successful init so the capture is ended before the next one.
    GetCapturedStdout();
    ASSERT_EQ(programCache.contextAttributes.size(), 1u) << offered;
    if (offered) {
      EXPECT_EQ(programCache.contextAttributes[0],
                (std::vector<EGLint>{EGL_CONTEXT_CLIENT_VERSION, 3, EGL_CONTEXT_PROGRAM_BINARY_CACHE_ENABLED_ANGLE,
                                     EGL_TRUE}));
      // 10485760 is 10 × 1024 × 1024 bytes, the 10 MiB the test expects.
      EXPECT_EQ(programCache.resizes, (std::vector<std::vector<EGLint>>{{10485760, EGL_PROGRAM_CACHE_RESIZE_ANGLE}}));
    } else {
      EXPECT_EQ(programCache.contextAttributes[0], (std::vector<EGLint>{EGL_CONTEXT_CLIENT_VERSION, 3}));
      EXPECT_TRUE(programCache.resizes.empty());
    }
    ASSERT_TRUE(holder.makeCurrent());
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255) << offered;
    EXPECT_TRUE(holder.doneCurrent());
    // Releasing here lets the next iteration's holder start from a holder-free state.
    EXPECT_TRUE(holder.releaseGLContext());
  }
}

TEST_F(GLContextHolderTest, ASecondInitIsRefusedAndTheFirstContextStillWorks) {
  init();
  ASSERT_TRUE(initResult_);
  // The refused call prints this line alone and overwrites initResult_ with false.
  EXPECT_EQ(init(), "u already have glContext, u need releaseGLContext before initGLContext\n");
  EXPECT_FALSE(initResult_);
  expectRenders();
}

TEST_F(GLContextHolderTest, CallsBeforeInitFailWithTheirLines) {
  struct Case {
    const char* name;
    // A pointer to member function lets each case call a different method on the same
    // uninitialised holder_.
    bool (GLContextHolder::*call)();
    const char* line;
  };
  const Case cases[] = {
      {"release", &GLContextHolder::releaseGLContext, "u need initGLContext before releaseGLContext\n"},
      {"makeCurrent", &GLContextHolder::makeCurrent, "MakeCurrent failed\n"},
      {"doneCurrent", &GLContextHolder::doneCurrent, "MakeCurrent failed\n"},
      {"swapBuffers", &GLContextHolder::swapBuffers, ""},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_FALSE((holder_.*c.call)()) << c.name;
    EXPECT_EQ(GetCapturedStdout(), c.line) << c.name;
  }
}

TEST_F(GLContextHolderTest, ReleaseEndsTheContextAndAllowsANewInit) {
  init();
  ASSERT_TRUE(initResult_);
  // swapBuffers succeeds on the windowless pbuffer surface as well.
  EXPECT_TRUE(holder_.swapBuffers());
  EXPECT_TRUE(holder_.releaseGLContext());
  CaptureStdout();
  // After release, makeCurrent fails with the same line as before any init.
  EXPECT_FALSE(holder_.makeCurrent());
  EXPECT_EQ(GetCapturedStdout(), "MakeCurrent failed\n");
  init();
  ASSERT_TRUE(initResult_);
  expectRenders();
}

TEST_F(GLContextHolderTest, WithAStandInWindowTheSurfaceHasTheWindowsClientSize) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"HolderTestWindow";
  // The result isn't checked; when the class already exists, CreateWindowExW uses the registered
  // one.
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"HolderTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const std::string out = init(window);
  ASSERT_TRUE(initResult_) << out;
  ASSERT_TRUE(holder_.makeCurrent());
  EGLint width = 0, height = 0;
  eglQuerySurface(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), EGL_WIDTH, &width);
  eglQuerySurface(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), EGL_HEIGHT, &height);
  EXPECT_EQ(width, 10);
  EXPECT_EQ(height, 10);
  EXPECT_TRUE(holder_.swapBuffers());
  EXPECT_TRUE(holder_.doneCurrent());
  EXPECT_TRUE(holder_.releaseGLContext());
  DestroyWindow(window);
}

// Stand-in windows of one class, destroyed with the object.
struct Windows {
  HWND make() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"HolderTestWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"HolderTestWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // Every window made is kept so the destructor can destroy it.
    made.push_back(window);
    return window;
  }
  ~Windows() {
    for (HWND window : made) DestroyWindow(window);
  }
  std::vector<HWND> made;
};

// Clears the holder's surface to a colour and reads it back.
void expectHolderRenders(GLContextHolder& holder, uint8_t red, const char* name) {
  ASSERT_TRUE(holder.makeCurrent()) << name;
  glClearColor(red / 255.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], red) << name;
  EXPECT_EQ(pixel[2], 255) << name;
  EXPECT_TRUE(holder.doneCurrent()) << name;
}

// Each GL worker's holder has its own display (a window's device context, or the default one):
// releasing one ends its context only, and the others go on rendering.
TEST_F(GLContextHolderTest, ReleasingOneHolderLeavesTheOthersWorking) {
  // Declared first, so the windows are destroyed after the holders declared below.
  Windows windows;
  GLContextHolder first;
  GLContextHolder second;
  GLContextHolder windowless;
  CaptureStdout();
  ASSERT_TRUE(first.initGLContext(windows.make()));
  ASSERT_TRUE(second.initGLContext(windows.make()));
  ASSERT_TRUE(windowless.initGLContext());
  GetCapturedStdout();

  // The first holder is released before the others are used, so their rendering shows the release
  // touched only its own context.
  EXPECT_TRUE(first.releaseGLContext());
  expectHolderRenders(second, 10, "second");
  expectHolderRenders(windowless, 20, "windowless");
  EXPECT_TRUE(windowless.releaseGLContext());
  expectHolderRenders(second, 30, "second after the windowless release");
  // A released holder can make its context again on its display.
  CaptureStdout();
  // The re-init passes no window, so the released holder now runs on the default display.
  ASSERT_TRUE(first.initGLContext());
  GetCapturedStdout();
  expectHolderRenders(first, 40, "first again");
  expectHolderRenders(second, 50, "second at the end");
}

}  // namespace
