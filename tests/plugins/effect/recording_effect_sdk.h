// A beauty-effect SDK that only records its calls, linked in place of the real one, so that tests
// see exactly what the host hands over.
#pragma once

#include <bef_effect_ai_api.h>

#include <mutex>
#include <string>
#include <vector>

namespace recording_sdk {

// Each call as one line: the function's name without its prefix, then its arguments.
std::vector<std::string> calls();
void clearCalls();
// The result every later call returns (0 by default).
void setResult(bef_effect_result_t result);

}  // namespace recording_sdk
