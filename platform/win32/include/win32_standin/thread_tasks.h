// Tasks for a thread's message loop: the stand-in's way for other platform pieces (the headless
// Flutter engine) to run work on the thread that pumps messages, as Windows runs sent messages
// from inside GetMessageW and PeekMessageW before it returns a posted one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

namespace win32_standin {

// Queues fn on the thread thread_id; it runs from inside that thread's next GetMessageW,
// PeekMessageW or RunPendingThreadTasks. Safe from any thread. A task posted to a thread that
// never pumps again is dropped with the thread's queue at exit.
void PostThreadTask(DWORD thread_id, std::function<void()> fn);

// Runs the tasks queued for the calling thread so far (those they queue in turn too) and
// returns how many ran. Tests use it to pump the UI thread without a message loop.
size_t RunPendingThreadTasks();

// Waits until the calling thread has a queued task or message, or the timeout passes. Returns
// true when something is queued.
bool WaitForThreadWork(int timeout_ms);

}  // namespace win32_standin
