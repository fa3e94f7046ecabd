/*
 * Keeps one process-wide log callback in an atomic; logLine loads it once per line, so a
 * concurrent setLogCallback cannot clear it between the test and the call.
 */
#include "logging.h"

#include <atomic>

namespace bef {
namespace {

std::atomic<bef_effect_ai_log_callback>& sink() {
  static std::atomic<bef_effect_ai_log_callback> callback{nullptr};
  return callback;
}

}  // namespace

void setLogCallback(bef_effect_ai_log_callback callback) { sink().store(callback); }

void logLine(int level, const std::string& message) {
  if (bef_effect_ai_log_callback callback = sink().load()) callback(level, message.c_str());
}

}  // namespace bef
