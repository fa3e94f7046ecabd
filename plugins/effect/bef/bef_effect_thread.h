// The effect worker: one thread on which a derived class sets itself up, runs the tasks that other
// threads submit, strictly one at a time, and tears itself down.
#pragma once

#include "common/semaphore.h"
#include "plugins/effect/bef/effect_task.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace BEF {

class BEFEffectThread {
 public:
  enum State : int32_t { kCreated = 0, kRunning = 1, kStopping = 2, kExited = 3 };

  BEFEffectThread();
  BEFEffectThread(const BEFEffectThread&) = delete;
  BEFEffectThread& operator=(const BEFEffectThread&) = delete;
  // Stops the worker. A derived class stops it in its own destructor, while the overrides that
  // the worker calls still exist; this stop then does nothing.
  virtual ~BEFEffectThread();

  // Starts a new worker, which runs initializeHandle, posts started and then serves tasks; it does
  // not wait for the set-up. Returns false and changes nothing while a worker exists, so a caller
  // must wait on started only after a true. A thread that cannot be created throws
  // std::system_error and leaves the object not running.
  bool start();
  // Ends a running worker: lets the task in progress (if any) finish and its submitter return,
  // then wakes the worker, which runs releaseHandle and exits, and joins it. Otherwise nothing.
  void stop();
  // Hands the task to the worker and blocks until it has run; returns a copy of the current output
  // record. While the worker is not running nothing runs and the task comes back unchanged.
  // Never called on the worker itself.
  EffectTask submitTask(const EffectTask& task);

  State state() const { return static_cast<State>(state_.load()); }

 protected:
  virtual void initializeHandle() = 0;
  virtual int32_t runTask(EffectTask& task) = 0;
  virtual void releaseHandle() = 0;

  // Posted by the worker once initializeHandle has run.
  Semaphore& started() { return started_; }

  // Written by the derived class on the worker; its pixels point at the derived class's output.
  EffectTask currentOutput_ = emptyEffectTask();
  // Layer key to the layer's input texture, kept for the derived class.
  std::map<int32_t, uint32_t> layerTextures_;

 private:
  void threadLoop();

  std::mutex submitMutex_;
  Semaphore started_;
  Semaphore request_;
  Semaphore done_;
  std::atomic<int32_t> state_{kCreated};
  std::deque<EffectTask> tasks_;
  std::thread worker_;
};

}  // namespace BEF
