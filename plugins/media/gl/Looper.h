#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// One message of a looper's queue. The looper owns a message once it is posted.
struct LooperMessage {
    int32_t what = 0;
    int32_t arg1 = 0;
    int32_t arg2 = 0;
    int32_t arg3 = 0;
    void* obj = nullptr;
    LooperMessage* next = nullptr;
    bool quit = false;
};

// A thread that serves posted messages one at a time, in the order they were posted. The
// thread starts with the object and sleeps while the queue is empty.
class Looper {
public:
    Looper();
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;
    // Ends the thread (see stop) and frees the messages nobody handled.
    virtual ~Looper();

    // Queues the message (taking it over); with replaceAll every pending message is dropped
    // first. True when the thread will handle it: a message posted once the quit message is
    // queued, or after the thread ended, is dropped and false is returned.
    bool post(LooperMessage* message, bool replaceAll);
    bool post(int32_t what, bool replaceAll = false);
    bool post(int32_t what, void* obj, bool replaceAll = false);
    bool post(int32_t what, int32_t arg1, int32_t arg2, bool replaceAll = false);
    bool post(int32_t what, int32_t arg1, int32_t arg2, int32_t arg3, void* obj, bool replaceAll = false);
    // Queues the message that ends the thread once the messages before it are handled.
    void quit();

    bool isRunning() const { return running_.load(); }

protected:
    // Runs on the looper's thread for every message but the quit message.
    virtual void handleMessage(LooperMessage* message);

    // Queues the quit message and waits for the thread. Messages still being handled finish
    // first, so a derived looper calls this in its own destructor, while its handleMessage
    // still exists. Later calls do nothing.
    void stop();

private:
    static DWORD threadEntry(LPVOID self);
    void loop();
    void lock();
    void unlock();

    HANDLE thread_ = nullptr;
    LooperMessage* head_ = nullptr;
    HANDLE guard_ = nullptr;  // an auto-reset event used as the queue's lock, set when free
    HANDLE data_ = nullptr;   // set while the queue holds a message
    std::atomic<bool> running_{false};
    bool quitting_ = false;  // the quit message is queued; under the guard
};
