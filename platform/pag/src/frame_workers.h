// Threads that draw images of frames while the frames' own threads go on with the rest.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pag_standin {

// A pool of threads shared by every frame drawn with it (the process's: shared()). Its threads
// start as drawings are handed to it, wait between them, and end with it. A drawing is done by
// whichever comes first: one of the threads, or the thread that waits for it (so a frame never
// waits for a drawing no one has begun, and a drawing may hand out drawings of its own); a thread
// waiting for one that another has begun does those no one has begun meanwhile. A drawing waits
// only for drawings handed out after it began (its own), so no thread ever waits, however
// indirectly, for one it is inside.
class FrameWorkers {
 public:
  explicit FrameWorkers(int threads) : most_(threads) {}
  ~FrameWorkers();
  FrameWorkers(const FrameWorkers&) = delete;
  FrameWorkers& operator=(const FrameWorkers&) = delete;

  // The process's pool: as many threads as the CPUs the process may run on, beyond the one that
  // draws the frame, at most 4. Made on first use, and kept until the process ends.
  static FrameWorkers& shared();
  // The threads a pool for this process has: from the CPUs its affinity allows.
  static int threadsForThisProcess();

  int threads() const { return most_; }
  // The threads it has started so far.
  int started() const;
  // Whether this thread is one of a pool's.
  static bool onWorker();

  class Drawing {
   public:
    // Waits until it is drawn, drawing it on this thread if no worker has begun it (and others
    // no one has begun while it waits); rethrows what it threw.
    void finish();

   private:
    friend class FrameWorkers;
    Drawing(FrameWorkers& workers, std::function<void()> draw) : workers_(workers), draw_(std::move(draw)) {}
    // Draws it here unless another thread has begun it.
    void run();

    FrameWorkers& workers_;
    std::function<void()> draw_;
    bool begun_ = false;
    bool done_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable finished_;
  };

  // Hands the drawing to the threads. It may wait only for drawings it hands out itself.
  std::shared_ptr<Drawing> start(std::function<void()> draw);

 private:
  void work();
  // The first drawing waiting in the queue, or null.
  std::shared_ptr<Drawing> next();

  const int most_;
  mutable std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<std::shared_ptr<Drawing>> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pag_standin
