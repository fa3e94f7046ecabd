#pragma once

#include "plugins/media/gl/GLApi.h"
#include "plugins/media/gl/GLRenderLooper.h"
#include "plugins/media/gl/Quad.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>

// The asynchronous NV12 read-back: takes the packed NV12 texture that the exchange holds, has
// the process-wide looper draw and read it back on its own context, and hands the bytes to the
// merge as its newest frame. setUp, copy and release run on the effect worker with its context
// current; onCopied runs on the looper.
class NV12CopyAsync {
public:
    NV12CopyAsync() = default;
    NV12CopyAsync(const NV12CopyAsync&) = delete;
    NV12CopyAsync& operator=(const NV12CopyAsync&) = delete;
    virtual ~NV12CopyAsync();

    // For an output of width x height pixels (width a multiple of 4, height of 2).
    void setUp(int32_t width, int32_t height);
    // Posts the read-back of the exchange's first texture; nothing when it holds none.
    void copy();
    // Waits for a read-back in flight and has the looper forget this object's job, then frees
    // the program, buffers and output. A later setUp sets the looper up again.
    void release();

    // The job's completion callback.
    static void onCopied(void* user, GLuint texture);

    // Read-backs finished for this object.
    int32_t copiedFrames();

private:
    // Waits for the read-back in flight, then for the looper to release the job it keeps.
    void leaveLooper();

    int32_t width_ = 0;
    int32_t height_ = 0;
    GLuint program_ = 0;
    QuadBuffers quad_;
    GLuint vertexArrays_[2] = {0, 0};
    std::unique_ptr<uint8_t[]> output_;
    uint32_t outputLength_ = 0;
    HANDLE mutex_ = nullptr;
    bool setUp_ = false;

    std::mutex jobMutex_;
    // Under jobMutex_: the looper keeps a pointer to job_ (as its last callback said; a read-back
    // in flight reports it anew), a read-back is posted and not finished, a release is posted and
    // not finished.
    RenderJob job_;
    bool looperHasJob_ = false;
    bool copyInFlight_ = false;
    bool releaseInFlight_ = false;
    int32_t copied_ = 0;
    std::condition_variable idle_;
};
