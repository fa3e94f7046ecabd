#include "plugins/media/gl/NV12CopyAsync.h"

#include "plugins/media/gl/GLObjects.h"
#include "plugins/media/gl/ShaderUtils.h"
#include "plugins/media/gl/TexBufferSync.h"
#include "plugins/media/merge/MainChannelManager.h"

#include <cstdio>

NV12CopyAsync::~NV12CopyAsync() {
    // GL objects go in release, on the context's thread; here only the looper must be done with
    // this object, and forget its job, before it goes.
    leaveLooper();
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

void NV12CopyAsync::setUp(int32_t width, int32_t height) {
    if (setUp_ || width <= 0 || height <= 0) return;
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    program_ = CreateProgram(kQuadVertexShader, kQuadFragmentShader, vertexShader, fragmentShader);
    if (program_ == 0) return;
    glUseProgram(program_);
    glUniform1i(glGetUniformLocation(program_, "s_TextureMap"), 0);
    glUseProgram(0);
    createQuad(quad_);
    vertexArrays_[0] = quad_.vertexArray;
    glGenVertexArrays(1, &vertexArrays_[1]);

    width_ = width;
    height_ = height;
    outputLength_ = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2;
    output_ = std::make_unique<uint8_t[]>(outputLength_);
    mutex_ = CreateMutexW(nullptr, FALSE, nullptr);
    if (mutex_ == nullptr) {
        std::fprintf(stderr, "CreateMutex error:%lu\n", static_cast<unsigned long>(GetLastError()));
    }
    setUp_ = true;
}

void NV12CopyAsync::copy() {
    if (!setUp_ || gGLRenderLooper == nullptr || gTexBufferSync == nullptr) return;
    // Held until the read-back is posted: the completion of an earlier one frees the exchange's
    // slot, and with it the fence waited on here, only under this lock.
    std::lock_guard<std::mutex> lock(jobMutex_);
    if (copyInFlight_) return;  // the looper still reads into the output buffer
    const auto entry = gTexBufferSync->peek();
    if (!entry) return;
    // The GPU waits for the producer's commands; the fence stays with the exchange, which deletes
    // it when the texture is released.
    if (entry->fence != nullptr) glWaitSync(entry->fence, 0, GL_TIMEOUT_IGNORED);
    glFlush();

    job_.texture = entry->texture;
    job_.program = program_;
    job_.positions = quad_.positions;
    job_.texCoords = quad_.texCoords;
    job_.indices = quad_.indices;
    job_.sharedContext = eglGetCurrentContext();
    job_.sharedDisplay = eglGetCurrentDisplay();
    job_.width = static_cast<float>(width_) / 4.0f;
    job_.height = static_cast<float>(height_) * 3.0f / 2.0f;
    job_.output = output_.get();
    job_.outputLength = outputLength_;
    job_.onDone = &NV12CopyAsync::onCopied;
    job_.user = this;
    if (!looperHasJob_) {
        // Once for every set-up of this object: its size and its buffers.
        if (!gGLRenderLooper->post(GLRenderLooper::kSetUp, &job_)) return;
        gGLRenderLooper->post(1, width_, height_);
    }
    // Only a posted read-back is waited for, and its completion says whether the looper keeps the
    // job. A looper that refuses it has ended: a set-up taken just before is the last message it
    // handles, and nothing uses the job after it.
    copyInFlight_ = gGLRenderLooper->post(GLRenderLooper::kDrawAndRead, &job_);
}

void NV12CopyAsync::onCopied(void* user, GLuint texture) {
    auto* self = static_cast<NV12CopyAsync*>(user);
    {
        std::lock_guard<std::mutex> lock(self->jobMutex_);
        if (self->copyInFlight_) {
            if (self->job_.readBack && self->output_ != nullptr) {
                MainChannelManager::getInstance().storeNV12Frame(self->output_.get(), self->outputLength_);
            }
            // The slot is free before anyone waiting for this read-back is woken.
            if (gTexBufferSync != nullptr) gTexBufferSync->release(texture);
            ++self->copied_;
            self->copyInFlight_ = false;
        } else {
            self->releaseInFlight_ = false;
        }
        // Read back or not, released or not: the looper says whether it still keeps the job.
        self->looperHasJob_ = self->job_.kept;
        // Under the lock: once a waiter sees the change it may destroy this object.
        self->idle_.notify_all();
    }
}

void NV12CopyAsync::leaveLooper() {
    std::unique_lock<std::mutex> lock(jobMutex_);
    idle_.wait(lock, [this] { return !copyInFlight_; });
    if (looperHasJob_ && gGLRenderLooper != nullptr) {
        releaseInFlight_ = gGLRenderLooper->post(GLRenderLooper::kRelease, &job_);
        idle_.wait(lock, [this] { return !releaseInFlight_; });
    }
    looperHasJob_ = false;
}

int32_t NV12CopyAsync::copiedFrames() {
    std::lock_guard<std::mutex> lock(jobMutex_);
    return copied_;
}

void NV12CopyAsync::release() {
    leaveLooper();
    deleteProgram(program_);
    if (vertexArrays_[1] != 0) glDeleteVertexArrays(1, &vertexArrays_[1]);
    vertexArrays_[0] = 0;
    vertexArrays_[1] = 0;
    deleteQuad(quad_);
    output_.reset();
    outputLength_ = 0;
    if (mutex_ != nullptr) CloseHandle(mutex_);
    mutex_ = nullptr;
    setUp_ = false;
}
