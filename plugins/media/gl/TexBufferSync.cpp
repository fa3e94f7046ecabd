/*
 * Implements the two-slot texture exchange, with every operation under one Win32 mutex. put fills
 * the first free slot, and peek reports the first used slot without taking it. release and clear
 * free slots and delete their fences. InitTexBufferSync makes the single instance and publishes it
 * in gTexBufferSync.
 */
#include "plugins/media/gl/TexBufferSync.h"

TexBufferSync* gTexBufferSync = nullptr;

TexBufferSync* InitTexBufferSync() {
    // A function-local static is built on the first call only, so every call returns the same
    // exchange.
    static TexBufferSync* const exchange = new TexBufferSync();
    gTexBufferSync = exchange;
    return exchange;
}

BufferSyncLock::BufferSyncLock(HANDLE mutex) : mutex_(mutex) { WaitForSingleObject(mutex_, INFINITE); }

BufferSyncLock::~BufferSyncLock() { ReleaseMutex(mutex_); }

TexBufferSync::TexBufferSync() : mutex_(CreateMutexW(nullptr, FALSE, nullptr)) {}

TexBufferSync::~TexBufferSync() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

void TexBufferSync::freeSlot(Slot& slot) {
    if (slot.fence != nullptr) glDeleteSync(slot.fence);
    slot = Slot{};
}

bool TexBufferSync::put(GLuint texture, GLsync fence) {
    BufferSyncLock lock(mutex_);
    for (Slot& slot : slots_) {
        if (!slot.used) {
            // Slots fill lowest index first, so once slot 0 is freed a newer texture takes it, and
            // peek returns that texture before the older one in slot 1.
            slot = Slot{fence, texture, true};
            return true;
        }
    }
    return false;
}

std::optional<TexBufferSync::Entry> TexBufferSync::peek() {
    BufferSyncLock lock(mutex_);
    for (const Slot& slot : slots_) {
        if (slot.used) return Entry{slot.fence, slot.texture};
    }
    return std::nullopt;
}

void TexBufferSync::release(GLuint texture) {
    BufferSyncLock lock(mutex_);
    bool found = false;
    for (Slot& slot : slots_) {
        if (slot.used && slot.texture == texture) {
            freeSlot(slot);
            found = true;
        }
    }
    // For example, releasing texture 7 while the slots hold 3 and 5 frees both.
    if (!found) {
        for (Slot& slot : slots_) {
            if (slot.used) freeSlot(slot);
        }
    }
}

int32_t TexBufferSync::state() {
    BufferSyncLock lock(mutex_);
    // Only the first slot decides between 0 and the others: with only slot 1 used, this returns 0.
    if (!slots_[0].used) return 0;
    return slots_[1].used ? 255 : 1;
}

void TexBufferSync::clear() {
    BufferSyncLock lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.used) freeSlot(slot);
    }
}
