// The process-wide log sink of the engine.
#pragma once

#include <string>

#include "bef_effect_ai_api.h"

namespace bef {

void setLogCallback(bef_effect_ai_log_callback callback);
// Hands one line to the sink, when one is set.
void logLine(int level, const std::string& message);

}  // namespace bef
