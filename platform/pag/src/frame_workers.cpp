#include "frame_workers.h"

#include <algorithm>
#include <system_error>

namespace pag_standin {

namespace {

// How many drawings this thread is inside.
thread_local int tDrawings = 0;
// Whether this thread is doing another drawing while it waits for one (it does no more while
// waiting inside that one, so that its stack holds at most one drawing it took up so).
thread_local bool tHelping = false;

}  // namespace

FrameWorkers::~FrameWorkers() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<FrameWorkers::Drawing> FrameWorkers::start(std::function<void()> draw) {
  std::shared_ptr<Drawing> drawing(new Drawing(*this, std::move(draw), FrameBudget::current()));
  {
    const std::lock_guard lock(mutex_);
    // A drawing handed out by a drawing is waited for before the drawings of the frame's later
    // layers: it goes first.
    if (tDrawings > 0) {
      queue_.push_front(drawing);
    } else {
      queue_.push_back(drawing);
    }
    if (int(threads_.size()) < most_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {  // no more threads: its waiter draws it
      }
    }
  }
  waiting_.notify_one();
  return drawing;
}

bool FrameWorkers::holdAhead(size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (bytes > kAheadBytes - ahead_) return false;
  ahead_ += bytes;
  return true;
}

void FrameWorkers::freeAhead(size_t bytes) {
  const std::lock_guard lock(mutex_);
  ahead_ -= std::min(bytes, ahead_);
}

std::shared_ptr<FrameWorkers::Drawing> FrameWorkers::next() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  std::shared_ptr<Drawing> drawing = std::move(queue_.front());
  queue_.pop_front();
  return drawing;
}

void FrameWorkers::work() {
  for (;;) {
    std::shared_ptr<Drawing> drawing;
    {
      std::unique_lock lock(mutex_);
      waiting_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      drawing = std::move(queue_.front());
      queue_.pop_front();
    }
    const FrameBudget::Sharing budget(drawing->budget_);
    drawing->run(true);
  }
}

void FrameWorkers::Drawing::run(bool worker) {
  {
    const std::lock_guard lock(mutex_);
    if (begun_) return;
    begun_ = true;
  }
  ++tDrawings;
  try {
    draw_();
  } catch (...) {
    error_ = std::current_exception();
  }
  --tDrawings;
  // Counted while the frame waits for it (its budget ends with the frame).
  if (worker) FrameBudget::drawnOnWorker();
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
}

void FrameWorkers::Drawing::finish() {
  run(false);
  while (!tHelping) {
    {
      const std::lock_guard lock(mutex_);
      if (done_) break;
    }
    const std::shared_ptr<Drawing> other = workers_.next();
    if (other == nullptr) break;
    const FrameBudget::Sharing budget(other->budget_);
    tHelping = true;
    other->run(false);
    tHelping = false;
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace pag_standin
