// Scenario values: JSON written by hand turned into the standard codec's kinds, and codec
// values printed back as text.
#pragma once

#include <flutter/encodable_value.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace flutter_standin {

// Where the values of "$var", "$asset" and "$output" come from; null while a scenario is only
// checked (then "$var" reads as null).
struct ValueScope {
  const std::map<std::string, flutter::EncodableValue>* vars = nullptr;
  std::filesystem::path base_dir;
  std::filesystem::path output_dir;
};

// JSON to a codec value: null, true/false, whole numbers as int32 (int64 when they do not fit),
// other numbers as double, strings, arrays as lists and objects as maps with string keys. An
// object with one key that starts with "$" is a typed value: {"$int32": n}, {"$int64": n},
// {"$double": x}, {"$string": s}, {"$var": name} (a saved reply), {"$asset": path} (a path in
// the scenario's folder), {"$output": name} (a path in the output folder). Throws
// std::invalid_argument naming the offending value.
flutter::EncodableValue toEncodable(const nlohmann::json& json, const ValueScope& scope);

// A codec value as one line of text, e.g. {method: logI, textureID: 3 (int64)}.
std::string toText(const flutter::EncodableValue& value);

}  // namespace flutter_standin
