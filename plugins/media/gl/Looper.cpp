/*
 * A worker thread drains a singly linked message queue. post appends a message, or replaces the
 * whole queue, under a lock made from an auto-reset event, then signals data_. loop waits on
 * data_, takes the head under the lock and handles it outside the lock. A quit message closes the
 * queue to new posts and ends loop when it is reached, and stop waits for the thread to end.
 */
#include "plugins/media/gl/Looper.h"

#include <cstdio>

namespace {

void deleteChain(LooperMessage* message) {
    while (message != nullptr) {
        LooperMessage* next = message->next;
        delete message;
        message = next;
    }
}

}  // namespace

Looper::Looper() {
    // guard_ starts unset, so the lock is held until the constructor sets it at the end; data_ is
    // manual-reset and stays set while messages remain.
    guard_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    data_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread starts at once but blocks on data_ until a message is posted.
    thread_ = CreateThread(nullptr, 0, &Looper::threadEntry, this, 0, nullptr);
    if (guard_ == nullptr || data_ == nullptr || thread_ == nullptr) {
        std::fprintf(stderr, "Looper: cannot create its thread (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    }
    // running_ is stored before the lock is freed, so no post sees a stale value while the thread
    // exists.
    running_.store(thread_ != nullptr);
    SetEvent(guard_);
}

Looper::~Looper() {
    stop();
    deleteChain(head_);
    if (guard_ != nullptr) CloseHandle(guard_);
    if (data_ != nullptr) CloseHandle(data_);
}

void Looper::lock() { WaitForSingleObject(guard_, INFINITE); }

void Looper::unlock() { SetEvent(guard_); }

bool Looper::post(LooperMessage* message, bool replaceAll) {
    if (message == nullptr) return false;
    message->next = nullptr;
    lock();
    // Nothing after the quit message is handled, so nothing is queued behind it.
    if (!running_.load() || quitting_) {
        unlock();
        delete message;
        return false;
    }
    if (message->quit) quitting_ = true;
    // replaceAll drops everything pending; a queued quit is never among them, since nothing is
    // queued after it.
    if (replaceAll) {
        deleteChain(head_);
        head_ = message;
    } else {
        LooperMessage** tail = &head_;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = message;
    }
    // data_ is set on every post; loop resets it only when it empties the queue.
    SetEvent(data_);
    unlock();
    return true;
}

bool Looper::post(int32_t what, bool replaceAll) { return post(what, 0, 0, 0, nullptr, replaceAll); }

bool Looper::post(int32_t what, void* obj, bool replaceAll) { return post(what, 0, 0, 0, obj, replaceAll); }

bool Looper::post(int32_t what, int32_t arg1, int32_t arg2, bool replaceAll) {
    return post(what, arg1, arg2, 0, nullptr, replaceAll);
}

bool Looper::post(int32_t what, int32_t arg1, int32_t arg2, int32_t arg3, void* obj, bool replaceAll) {
    auto* message = new LooperMessage;
    message->what = what;
    message->arg1 = arg1;
    message->arg2 = arg2;
    message->arg3 = arg3;
    message->obj = obj;
    return post(message, replaceAll);
}

void Looper::quit() {
    auto* message = new LooperMessage;
    message->quit = true;
    post(message, false);
}

void Looper::handleMessage(LooperMessage*) {}

void Looper::stop() {
    if (thread_ == nullptr) return;
    quit();
    // The thread may be in the middle of a long GL job; it must not outlive this object, so a
    // second wait without limit follows the first.
    if (WaitForSingleObject(thread_, 1000) != WAIT_OBJECT_0) {
        WaitForSingleObject(thread_, INFINITE);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    running_.store(false);
}

DWORD Looper::threadEntry(LPVOID self) {
    static_cast<Looper*>(self)->loop();
    return 0;
}

void Looper::loop() {
    for (;;) {
        WaitForSingleObject(data_, INFINITE);
        lock();
        LooperMessage* message = head_;
        if (message != nullptr) head_ = message->next;
        // The reset happens under the lock, so a post that follows sets the event again and no
        // message is missed.
        if (head_ == nullptr) ResetEvent(data_);
        if (message != nullptr && message->quit) {
            // Nothing handles what comes after the quit message; stop takes it from here.
            running_.store(false);
            unlock();
            delete message;
            return;
        }
        unlock();
        // A wake that finds the queue empty is skipped.
        if (message == nullptr) continue;
        // The message is detached before handling, so handleMessage sees a single message.
        message->next = nullptr;
        handleMessage(message);
        delete message;
    }
}
