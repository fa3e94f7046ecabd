#pragma once

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/Looper.h"

#include <angle/egl_loader.h>

#include <atomic>
#include <cstdint>

// What the looper draws and reads back: a texture holding NV12 bytes packed as RGBA texels,
// drawn with the given program over the given quad buffers (all objects of a context that
// the looper's context shares). Owned by the poster, which keeps it alive until released.
struct RenderJob {
    GLuint texture = 0;
    GLuint program = 0;
    GLuint positions = 0;
    GLuint texCoords = 0;
    GLuint indices = 0;
    EGLContext sharedContext = EGL_NO_CONTEXT;
    EGLDisplay sharedDisplay = EGL_NO_DISPLAY;  // the display of sharedContext
    float width = 0;   // texels of the packed picture: output width / 4
    float height = 0;  // output height x 3 / 2
    uint8_t* output = nullptr;
    uint32_t outputLength = 0;  // output width x output height x 3 / 2
    void (*onDone)(void* user, GLuint texture) = nullptr;
    void* user = nullptr;
    // Set by the looper before it calls onDone: whether output now holds the texture's bytes.
    // A looper without GL still calls onDone, so that no poster waits for it in vain.
    bool readBack = false;
    // Set with readBack: whether the looper keeps this job after the call (until a release, or
    // until another poster's job takes its place). A job the looper keeps must not go before a
    // release with it has been called back.
    bool kept = false;
};

// An EGL context of its own for a worker thread, sharing objects with another context.
class OffscreenEglContext {
public:
    static constexpr int32_t kTryES3 = 2;

    OffscreenEglContext() = default;
    OffscreenEglContext(const OffscreenEglContext&) = delete;
    OffscreenEglContext& operator=(const OffscreenEglContext&) = delete;
    ~OffscreenEglContext() = default;

    // Does nothing once a display exists. Makes a context sharing `shared`: ES 3 first when
    // flags hold kTryES3, else (or when that fails) ES 2. The context is made on the shared
    // context's display (a context can share only with one of its own display), or on the
    // default display when none is given.
    bool init(EGLContext shared, int32_t flags, EGLDisplay sharedDisplay = EGL_NO_DISPLAY);
    // Makes nothing current, destroys the context and releases the thread. The display is ended
    // only when it served this context alone: a display shared with another worker stays up.
    void release();

    EGLDisplay display() const { return display_; }
    EGLConfig config() const { return config_; }
    EGLContext context() const { return context_; }
    int32_t clientVersion() const { return clientVersion_; }

private:
    EGLConfig chooseConfig(int32_t version);

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    int32_t clientVersion_ = -1;
    bool ownsDisplay_ = false;
    __eglMustCastToProperFunctionPointerType presentationTime_ = nullptr;
};

// A pbuffer surface for an OffscreenEglContext.
class OffscreenSurface {
public:
    OffscreenSurface() = default;
    OffscreenSurface(const OffscreenSurface&) = delete;
    OffscreenSurface& operator=(const OffscreenSurface&) = delete;
    ~OffscreenSurface() = default;

    bool init(OffscreenEglContext* context, int32_t width, int32_t height);
    bool makeCurrent();
    bool swapBuffers();
    void release();

private:
    OffscreenEglContext* context_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    int32_t width_ = -1;
    int32_t height_ = -1;
};

// The read-back looper: messages 0 (set up with a job), 2 (draw), 3 (release, calling back the
// message's job, else the job kept) and 4 (set up for the job unless the looper is set up for
// it, draw and read back into the job's output, then call its callback); any other is ignored.
// The looper keeps the job of the last set-up or read-back until a release, and says so in each
// callback: a poster whose job it keeps posts a release with its job before the job goes.
class GLRenderLooper : public Looper {
public:
    enum What : int32_t { kSetUp = 0, kDraw = 2, kRelease = 3, kDrawAndRead = 4 };

    GLRenderLooper() = default;
    ~GLRenderLooper() override;

    // Jobs read back so far.
    int32_t finishedJobs() const { return finished_.load(); }

    // Not used by the system; kept for a future asynchronous output path.
    void createTargets(int32_t width, int32_t height);
    void drawWithReadBack(RenderJob* job);
    void drawWithOffset(RenderJob* job);
    static void destroyGlobal();

protected:
    void handleMessage(LooperMessage* message) override;

private:
    void initGL(RenderJob* job);
    void draw(RenderJob* job, bool readBack, bool makeCurrent, bool clear);
    // Forgets the kept job, calls it back as not read and frees every GL object.
    void releaseGL();
    // Calls the job's poster back, telling it whether the job is kept.
    void callBack(RenderJob* job);
    // Frees the GL objects, the surface and the context.
    void releaseObjects();

    // What the GL objects were made for: the shared context, the quad buffers and the size.
    struct SetUpKey {
        EGLContext context = EGL_NO_CONTEXT;
        GLuint positions = 0;
        GLuint texCoords = 0;
        GLuint indices = 0;
        float width = 0;
        float height = 0;
        static SetUpKey of(const RenderJob& job) {
            return {job.sharedContext, job.positions, job.texCoords, job.indices, job.width, job.height};
        }
        bool operator==(const SetUpKey&) const = default;
    };

    RenderJob* job_ = nullptr;
    SetUpKey setUpFor_;
    OffscreenEglContext context_;
    OffscreenSurface surface_;
    bool ready_ = false;
    GLuint vertexArray_ = 0;
    GLuint texture_ = 0;
    GLuint framebuffer_ = 0;
    GLuint packBuffer_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::atomic<int32_t> finished_{0};
};

// The process-wide looper, made (and its thread started) by the host's start-up initialiser
// before the entry function runs, and never destroyed. Null until then.
GLRenderLooper* InitGLRenderLooper();
extern GLRenderLooper* gGLRenderLooper;
