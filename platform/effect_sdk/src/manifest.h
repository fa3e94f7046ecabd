// Reader of the small key=value manifests of the model folder and of the packages.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bef_effect_ai_api.h"

namespace bef {

class Manifest {
 public:
  // Reads "<folder>/<file>": BEF_RESULT_BAD_PATH when it is no regular file (a FIFO or a device
  // is refused without waiting) or cannot be read, BEF_RESULT_BAD_PACKAGE when a line is neither
  // blank, a '#' comment nor "key=value", or a key repeats.
  static bef_effect_result_t read(const std::string& folder, const std::string& file,
                                  Manifest& out);

  std::optional<std::string> text(const std::string& key) const;
  // A finite number in [low, high]; nullopt when missing or not such a number.
  std::optional<float> number(const std::string& key, float low, float high) const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace bef
