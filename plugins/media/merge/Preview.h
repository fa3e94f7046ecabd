// The preview worker: every 20 ms it runs one preview step, which passes the newest composed
// frame, when not yet shown, to the preview texture.
#pragma once

#include "plugins/media/merge/MediaWorker.h"

#include <chrono>
#include <functional>

class Preview : public MediaWorker {
 public:
  static constexpr std::chrono::milliseconds kStepInterval{20};

  // step: one preview step, run on the worker thread.
  explicit Preview(std::function<void()> step);
  // Ends a running worker (without a log line): its thread never outlives the object.
  ~Preview() override;

 private:
  void run() override;

  std::function<void()> step_;
};
