// What the crash reporter holds, for tests of its callers.
#pragma once

#include <map>
#include <string>

namespace crash_report_standin {

struct State {
  bool initialized = false;
  std::string environment;
  std::string dsn;
  std::string database_path;  // absolute, once initialised
  std::string user_id;
  std::string user_name;
  std::map<std::string, std::string> tags;
};

State CurrentState();

}  // namespace crash_report_standin
