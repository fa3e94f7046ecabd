#include "frame_workers.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace pag_standin {

namespace {

// How many drawings this thread is inside.
thread_local int tDrawings = 0;
// Whether this thread is doing another drawing while it waits for one (it does no more while
// waiting inside that one, so that its stack holds at most one drawing it took up so).
thread_local bool tHelping = false;
// Whether this thread is one of a pool's.
thread_local bool tWorker = false;

}  // namespace

FrameWorkers& FrameWorkers::shared() {
  // Never destroyed: frames may still be drawn while the process's objects go at exit (its
  // threads then wait on it, idle, until the process ends).
  static FrameWorkers* const workers = new FrameWorkers(threadsForThisProcess());
  return *workers;
}

int FrameWorkers::threadsForThisProcess() {
  constexpr int kMost = 4;
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = int(std::thread::hardware_concurrency());
  return std::clamp(cpus - 1, 0, kMost);
}

bool FrameWorkers::onWorker() { return tWorker; }

FrameWorkers::~FrameWorkers() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

int FrameWorkers::started() const {
  const std::lock_guard lock(mutex_);
  return int(threads_.size());
}

std::shared_ptr<FrameWorkers::Drawing> FrameWorkers::start(std::function<void()> draw) {
  std::shared_ptr<Drawing> drawing(new Drawing(*this, std::move(draw)));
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
      } catch (...) {  // no more threads: its waiter draws it
      }
    }
  }
  waiting_.notify_one();
  return drawing;
}

std::shared_ptr<FrameWorkers::Drawing> FrameWorkers::next() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  std::shared_ptr<Drawing> drawing = std::move(queue_.front());
  queue_.pop_front();
  return drawing;
}

void FrameWorkers::work() {
  tWorker = true;
  for (;;) {
    std::shared_ptr<Drawing> drawing;
    {
      std::unique_lock lock(mutex_);
      waiting_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      drawing = std::move(queue_.front());
      queue_.pop_front();
    }
    drawing->run();
  }
}

void FrameWorkers::Drawing::run() {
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
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  finished_.notify_all();
}

void FrameWorkers::Drawing::finish() {
  run();
  while (!tHelping) {
    {
      const std::lock_guard lock(mutex_);
      if (done_) break;
    }
    const std::shared_ptr<Drawing> other = workers_.next();
    if (other == nullptr) break;
    tHelping = true;
    other->run();
    tHelping = false;
  }
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace pag_standin
