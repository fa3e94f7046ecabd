/*
 * Runs GL read-back jobs on a looper thread. OffscreenEglContext opens a display and a context
 * that shares the poster's context, and OffscreenSurface gives that context a pbuffer and makes it
 * current. GLRenderLooper uses both. A set-up (initGL) builds a vertex array over the job's quad
 * buffers, a pixel-pack buffer and a render target at the job's size. draw renders the job's
 * texture into that target and, for a read-back, copies the pixels into the job's output before
 * calling the poster back. job_ and setUpFor_ record whose set-up exists, so a read-back reuses it
 * for an equal key and rebuilds it otherwise.
 */
#include "plugins/media/gl/GLRenderLooper.h"

#include "plugins/media/gl/GLObjects.h"

#include <cstdio>
#include <cstring>

GLRenderLooper* gGLRenderLooper = nullptr;

GLRenderLooper* InitGLRenderLooper() {
    // Built on the first call; every later call returns the same looper and stores it in the
    // global again.
    static GLRenderLooper* const looper = new GLRenderLooper();
    gGLRenderLooper = looper;
    return looper;
}

// ---------------------------------------------------------------------------------------------

EGLConfig OffscreenEglContext::chooseConfig(int32_t version) {
    // For ES 3 the config must be renderable for both ES 3 and ES 2.
    const EGLint renderable = version >= 3 ? (EGL_OPENGL_ES3_BIT | EGL_OPENGL_ES2_BIT) : EGL_OPENGL_ES2_BIT;
    const EGLint attributes[] = {
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 8, EGL_STENCIL_SIZE, 8,
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, renderable,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Only the first matching config is taken; a failed call or no match gives nullptr, which init
    // treats as no config for that version.
    if (!eglChooseConfig(display_, attributes, &config, 1, &count) || count < 1) {
        return nullptr;
    }
    return config;
}

bool OffscreenEglContext::init(EGLContext shared, int32_t flags, EGLDisplay sharedDisplay) {
    // A second init, even with another shared context, keeps the first context.
    if (display_ != EGL_NO_DISPLAY) return true;
    // With no context to share, this object opens the display alone and so ends it in release.
    ownsDisplay_ = shared == EGL_NO_CONTEXT;
    display_ = sharedDisplay != EGL_NO_DISPLAY ? sharedDisplay : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    // On failure the display is forgotten, so a later init tries again.
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) {
        std::printf("OffscreenEglContext: cannot open the display\n");
        display_ = EGL_NO_DISPLAY;
        return false;
    }
    if ((flags & kTryES3) != 0) {
        config_ = chooseConfig(3);
        if (config_ != nullptr) {
            const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
            context_ = eglCreateContext(display_, config_, shared, attributes);
        }
    }
    // Reached with no context when ES 3 was not asked for or its config or context failed; ES 2 is
    // the fallback.
    if (context_ == EGL_NO_CONTEXT) {
        config_ = chooseConfig(2);
        if (config_ != nullptr) {
            const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
            context_ = eglCreateContext(display_, config_, shared, attributes);
        }
    }
    // Both versions failed: the display is ended only when owned, and forgotten so that init can
    // be retried.
    if (context_ == EGL_NO_CONTEXT) {
        std::printf("OffscreenEglContext: cannot create a context (0x%x)\n", eglGetError());
        if (ownsDisplay_) eglTerminate(display_);
        display_ = EGL_NO_DISPLAY;
        return false;
    }
    presentationTime_ = eglGetProcAddress("eglPresentationTimeANDROID");
    EGLint version = -1;
    // Records the version the made context reports.
    eglQueryContext(display_, context_, EGL_CONTEXT_CLIENT_VERSION, &version);
    clientVersion_ = version;
    return true;
}

void OffscreenEglContext::release() {
    if (display_ == EGL_NO_DISPLAY) return;
    // Nothing is current on this thread before the context is destroyed; the display is ended
    // last, and only when owned.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglReleaseThread();
    if (ownsDisplay_) eglTerminate(display_);
    display_ = EGL_NO_DISPLAY;
    config_ = nullptr;
    context_ = EGL_NO_CONTEXT;
    clientVersion_ = -1;
}

// ---------------------------------------------------------------------------------------------

bool OffscreenSurface::init(OffscreenEglContext* context, int32_t width, int32_t height) {
    // The context must be initialised and the size positive; nothing is kept on refusal.
    if (context == nullptr || context->display() == EGL_NO_DISPLAY || width <= 0 || height <= 0) {
        return false;
    }
    context_ = context;
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    // The pbuffer uses the context's config, so it matches the context made current on it.
    surface_ = eglCreatePbufferSurface(context->display(), context->config(), attributes);
    if (surface_ == EGL_NO_SURFACE) {
        std::printf("OffscreenSurface: cannot create a %dx%d pbuffer (0x%x)\n", width, height, eglGetError());
        return false;
    }
    width_ = width;
    height_ = height;
    // On success the context is current on the calling thread, so the GL calls that follow go to
    // it.
    return makeCurrent();
}

bool OffscreenSurface::makeCurrent() {
    return context_ != nullptr && surface_ != EGL_NO_SURFACE &&
           eglMakeCurrent(context_->display(), surface_, surface_, context_->context()) == EGL_TRUE;
}

bool OffscreenSurface::swapBuffers() {
    return context_ != nullptr && surface_ != EGL_NO_SURFACE &&
           eglSwapBuffers(context_->display(), surface_) == EGL_TRUE;
}

void OffscreenSurface::release() {
    if (context_ != nullptr && surface_ != EGL_NO_SURFACE) {
        // Unbinds first so the surface is not current when it is destroyed.
        eglMakeCurrent(context_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(context_->display(), surface_);
    }
    surface_ = EGL_NO_SURFACE;
    width_ = -1;
    height_ = -1;
}

// ---------------------------------------------------------------------------------------------

GLRenderLooper::~GLRenderLooper() {
    // The thread may still be inside handleMessage; end it while this object is whole.
    stop();
}

void GLRenderLooper::destroyGlobal() {
    delete gGLRenderLooper;
    gGLRenderLooper = nullptr;
}

void GLRenderLooper::handleMessage(LooperMessage* message) {
    // obj is read as a RenderJob for every message; kDraw ignores it and draws the kept job.
    auto* job = static_cast<RenderJob*>(message->obj);
    switch (message->what) {
        case kSetUp:
            if (job != nullptr) initGL(job);
            break;
        case kDraw:
            // A plain draw: no read-back, no callback, no clear, and the context must already be
            // current on this thread from the set-up.
            if (job_ != nullptr) draw(job_, false, false, false);
            break;
        case kRelease:
            // The poster that sends its job is the one called back. The GL objects go when they
            // are the kept job's (or no job is sent); another poster's set-up stays.
            if (job == nullptr || job == job_) {
                releaseGL();
            } else {
                job->readBack = false;
                callBack(job);
            }
            break;
        case kDrawAndRead:
            if (job != nullptr) {
                // Set up for this poster whenever the looper is not: never set up, its set-up
                // released with the poster it was made for, or made for another poster.
                if (!ready_ || !(SetUpKey::of(*job) == setUpFor_)) initGL(job);
                job_ = job;
            }
            if (job_ != nullptr) draw(job_, true, true, true);
            break;
        default:
            break;
    }
}

void GLRenderLooper::createTargets(int32_t width, int32_t height) {
    // Replaces the output texture; remakeTarget then gives it storage and a framebuffer.
    deleteTexture(texture_);
    texture_ = createLinearTexture();
    if (!remakeTarget(framebuffer_, texture_, width, height)) {
        std::printf("GLRenderLooper: framebuffer incomplete\n");
    }
    // remakeTarget leaves both bound when the framebuffer is incomplete, so they are unbound here
    // in either case.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GLRenderLooper::initGL(RenderJob* job) {
    // The job is kept even when the set-up below fails; draws then call it back unread.
    job_ = job;
    const int32_t width = static_cast<int32_t>(job->width);
    const int32_t height = static_cast<int32_t>(job->height);
    // Every set-up is for its job's size and buffers (a new output size, or a new poster whose
    // quad buffers and shared context are its own): what an earlier one made goes first.
    releaseObjects();
    // A job with no area leaves the looper unready, so each read-back for it is called back
    // unread.
    if (width <= 0 || height <= 0) return;
    // The key is stored before the context is made; a failed set-up leaves ready_ false, so the
    // next read-back runs the set-up again.
    setUpFor_ = SetUpKey::of(*job);
    if (!context_.init(job->sharedContext, OffscreenEglContext::kTryES3, job->sharedDisplay)) return;
    if (!surface_.init(&context_, width, height)) {
        // Without a surface the context cannot be made current, so it is released too.
        context_.release();
        return;
    }
    width_ = width;
    height_ = height;

    // Attribute 0 takes three floats per vertex from positions and attribute 1 two floats from
    // texCoords; the element buffer binding is recorded in the vertex array.
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glBindBuffer(GL_ARRAY_BUFFER, job->positions);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(GLfloat), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, job->texCoords);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, job->indices);
    // The vertex array is unbound first, so later buffer bindings leave it unchanged.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    glGenBuffers(1, &packBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
    // Four bytes per RGBA texel, widened before multiplying. For a 1280 x 720 output the job is
    // 320 x 1080 texels, giving 1,382,400 bytes, which equals 1280 x 720 x 3 / 2.
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(width) * height * 4, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    createTargets(width, height);
    // Set only when every step above ran; draw and releaseObjects check it.
    ready_ = true;
}

void GLRenderLooper::draw(RenderJob* job, bool readBack, bool makeCurrent, bool clear) {
    // With makeCurrent false, the caller must already have made the context current.
    if (!ready_ || (makeCurrent && !surface_.makeCurrent())) {
        // Only a read-back has a poster waiting, so only a read-back is called back, marked
        // unread.
        if (readBack) {
            job->readBack = false;
            callBack(job);
        }
        return;
    }
    // Binding GL_FRAMEBUFFER sets both the draw and the read target, so the quad goes into the
    // texture target and glReadPixels below reads from it.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // glClear ignores the viewport, so its order against glViewport does not matter.
    if (clear) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width_, height_);
    glUseProgram(job->program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, job->texture);
    glBindVertexArray(vertexArray_);
    // Six unsigned-short indices from the vertex array's element buffer: two triangles.
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    surface_.swapBuffers();
    if (readBack) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer_);
        // Alignment 1 keeps rows unpadded, so the buffer holds exactly width x height x 4 bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // With a pack buffer bound, the null pointer means offset 0 in that buffer, not a host
        // address.
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The pack buffer holds width x height x 4 bytes; never copy more than that.
        const uint32_t capacity = static_cast<uint32_t>(width_) * static_cast<uint32_t>(height_) * 4;
        // A shorter output takes a prefix of the pixels; in a longer one only capacity bytes are
        // written and the rest is left as it was.
        const uint32_t length = job->outputLength < capacity ? job->outputLength : capacity;
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, length, GL_MAP_READ_BIT);
        // readBack is true only when the buffer mapped and the job has an output.
        job->readBack = mapped != nullptr && job->output != nullptr;
        if (job->readBack) std::memcpy(job->output, mapped, length);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // finished_ counts each read-back that reaches this point, including one whose copy did not
    // happen.
    if (readBack) {
        // Counted first, so whoever the callback wakes sees the count.
        finished_.fetch_add(1);
        callBack(job);
    }
}

void GLRenderLooper::drawWithReadBack(RenderJob* job) {
    if (job != nullptr) draw(job, true, true, true);
}

void GLRenderLooper::drawWithOffset(RenderJob* job) {
    // Needs a set-up and a positive width, since the width is the divisor below.
    if (job == nullptr || !ready_ || job->width <= 0) return;
    if (!surface_.makeCurrent()) return;
    glUseProgram(job->program);
    const GLint offset = glGetUniformLocation(job->program, "u_Offset");
    // A 320-texel width gives 4 / 320 = 0.0125. The uniform is set only when the program declares
    // it, and draw's glUseProgram of the same program keeps the value.
    if (offset >= 0) glUniform1f(offset, 4.0f / job->width);
    // The context is already current, so draw skips making it current; the read-back calls the job
    // back.
    draw(job, true, false, true);
}

void GLRenderLooper::releaseGL() {
    RenderJob* const job = job_;
    // job_ is cleared before the callback, so callBack reports the job as not kept.
    job_ = nullptr;
    if (job != nullptr) {
        job->readBack = false;
        callBack(job);
    }
    releaseObjects();
}

void GLRenderLooper::callBack(RenderJob* job) {
    // kept compares the job with job_ at call time: false after releaseGL clears it, true for the
    // job a read-back stored.
    job->kept = job == job_;
    if (job->onDone != nullptr) job->onDone(job->user, job->texture);
}

void GLRenderLooper::releaseObjects() {
    // GL objects are deleted only when a set-up exists and its context can be made current;
    // otherwise only their names are forgotten.
    if (ready_ && surface_.makeCurrent()) {
        glDeleteVertexArrays(1, &vertexArray_);
        deleteFramebuffer(framebuffer_);
        deleteTexture(texture_);
        deleteBuffer(packBuffer_);
    }
    vertexArray_ = 0;
    framebuffer_ = 0;
    texture_ = 0;
    packBuffer_ = 0;
    // The surface goes before the context whose display it uses.
    surface_.release();
    context_.release();
    ready_ = false;
}
