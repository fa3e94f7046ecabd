/*
 * Runs the step, then sleeps 20 ms, while the worker runs; a stop cuts the sleep short.
 */
#include "plugins/media/merge/Preview.h"

#include <utility>

Preview::Preview(std::function<void()> step) : MediaWorker("Preview"), step_(std::move(step)) {}

Preview::~Preview() { endWorker(); }

void Preview::run() {
  while (running()) {
    if (enabled()) step_();
    sleepFor(kStepInterval);
  }
}
