#pragma once

#include "plugins/media/gl/GLApi.h"

#include <windows.h>

#include <cstdint>
#include <optional>

// Holds an unnamed Win32 mutex for the lifetime of the object, waiting without limit.
class BufferSyncLock {
public:
    explicit BufferSyncLock(HANDLE mutex);
    BufferSyncLock(const BufferSyncLock&) = delete;
    BufferSyncLock& operator=(const BufferSyncLock&) = delete;
    ~BufferSyncLock();

private:
    HANDLE mutex_;
};

// Passes up to two textures, each with the fence of the commands that drew it, from the thread
// that draws them to the one that reads them. The slot keeps its fence until released.
class TexBufferSync {
public:
    struct Entry {
        GLsync fence = nullptr;
        GLuint texture = 0;
    };

    TexBufferSync();
    TexBufferSync(const TexBufferSync&) = delete;
    TexBufferSync& operator=(const TexBufferSync&) = delete;
    virtual ~TexBufferSync();

    // Stores the pair in the first free slot; false when both are used.
    bool put(GLuint texture, GLsync fence);
    // The first used slot, or none.
    std::optional<Entry> peek();
    // Frees the slot of this texture, deleting its fence; when no slot holds it, frees every used
    // slot. Fences are deleted, so this runs with a context of the fences' share group current.
    void release(GLuint texture);
    // 0 when the first slot is free, 1 when only the first is used, 255 when both are.
    int32_t state();
    void clear();

private:
    struct Slot {
        GLsync fence = nullptr;
        GLuint texture = 0;
        bool used = false;
    };
    static void freeSlot(Slot& slot);

    Slot slots_[2];
    HANDLE mutex_ = nullptr;
};

// The process-wide exchange, made by the host's start-up initialiser and never destroyed. Null
// until then.
TexBufferSync* InitTexBufferSync();
extern TexBufferSync* gTexBufferSync;
