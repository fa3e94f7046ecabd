// Threads that draw a frame's layer images while the frame's own thread goes on with the rest.
#pragma once

#include "frame_budget.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pag_standin {

// Its threads start as drawings are handed to it, wait between frames, and end with it. A
// drawing is done by whichever comes first: one of the threads, or the thread that waits for it
// (so a frame never waits for a drawing no one has started, and a drawing may hand out drawings
// of its own); a thread waiting for one that another has begun does those no one has begun
// meanwhile. Each is done under the frame budget of the thread that handed it out.
class FrameWorkers {
 public:
  explicit FrameWorkers(int threads) : most_(threads) {}
  int threads() const { return most_; }
  ~FrameWorkers();
  FrameWorkers(const FrameWorkers&) = delete;
  FrameWorkers& operator=(const FrameWorkers&) = delete;

  class Drawing {
   public:
    // Waits until it is drawn, drawing it on this thread if no worker has begun it (and others
    // no one has begun while it waits); rethrows what it threw.
    void finish();

   private:
    friend class FrameWorkers;
    Drawing(FrameWorkers& workers, std::function<void()> draw, FrameBudget* budget)
        : workers_(workers), draw_(std::move(draw)), budget_(budget) {}
    // Draws it here unless another thread has begun it (counting it in the frame's tally when
    // this is one of the workers).
    void run(bool worker);

    FrameWorkers& workers_;
    std::function<void()> draw_;
    FrameBudget* budget_;
    bool begun_ = false;
    bool done_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable finished_;
  };

  // Hands the drawing to the threads.
  std::shared_ptr<Drawing> start(std::function<void()> draw);

  // Room for the images of layers drawn ahead of their turn: false when `bytes` more would take
  // the frame's beyond kAheadBytes (the layer is then drawn at its turn, as without workers).
  bool holdAhead(size_t bytes);
  void freeAhead(size_t bytes);
  static constexpr size_t kAheadBytes = size_t(96) << 20;  // three 4K layers' images

 private:
  void work();
  // The first drawing waiting in the queue, or null.
  std::shared_ptr<Drawing> next();

  const int most_;
  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<std::shared_ptr<Drawing>> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
  size_t ahead_ = 0;  // the bytes held for layers drawn ahead
};

}  // namespace pag_standin
