/*
 * Converts JSON values from scenarios into EncodableValue for the Flutter standard codec, and
 * renders an EncodableValue back as one line of text for logs and error messages. toEncodable maps
 * JSON kinds directly, using int32 for integers that fit and int64 otherwise. It treats a one-key
 * object whose key starts with "$" as a typed value: typed forces a number kind, resolves a path
 * against the scope's folders or fetches a saved variable. toText walks a value recursively
 * through append.
 */
#include "value_text.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace flutter_standin {

namespace {

using nlohmann::json;

int64_t wholeNumber(const json& value, const char* kind) {
  // Unsigned JSON integers above the int64 maximum are rejected instead of wrapping. Numbers with
  // a fraction, such as 2.0, are rejected too.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw std::invalid_argument(std::string(kind) + " out of range: " + value.dump());
    }
    return value.get<int64_t>();
  }
  throw std::invalid_argument(std::string(kind) + " needs a whole number, not " + value.dump());
}

std::string text(const json& value, const char* kind) {
  if (!value.is_string()) {
    throw std::invalid_argument(std::string(kind) + " needs a string, not " + value.dump());
  }
  return value.get<std::string>();
}

// Examples: {"$int32": 5} gives int32 5, and {"$asset": "a/../b.png"} with base "/s" gives
// "/s/b.png" through lexically_normal. "$output" paths are not normalized.
flutter::EncodableValue typed(const std::string& kind, const json& value, const ValueScope& scope) {
  if (kind == "$int32") {
    const int64_t n = wholeNumber(value, "$int32");
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      throw std::invalid_argument("$int32 out of range: " + value.dump());
    }
    return flutter::EncodableValue(static_cast<int32_t>(n));
  }
  if (kind == "$int64") return flutter::EncodableValue(wholeNumber(value, "$int64"));
  if (kind == "$double") {
    if (!value.is_number()) throw std::invalid_argument("$double needs a number, not " + value.dump());
    return flutter::EncodableValue(value.get<double>());
  }
  if (kind == "$string") return flutter::EncodableValue(text(value, "$string"));
  if (kind == "$asset") {
    return flutter::EncodableValue((scope.base_dir / text(value, "$asset")).lexically_normal().string());
  }
  if (kind == "$output") {
    return flutter::EncodableValue((scope.output_dir / text(value, "$output")).string());
  }
  if (kind == "$var") {
    const std::string name = text(value, "$var");
    // Without variables (the load-time check), a "$var" yields null, so an unknown name is
    // reported only at play time.
    if (scope.vars == nullptr) return flutter::EncodableValue();
    const auto found = scope.vars->find(name);
    if (found == scope.vars->end()) throw std::invalid_argument("no saved value \"" + name + "\"");
    return found->second;
  }
  throw std::invalid_argument("unknown value kind \"" + kind + "\"");
}

void append(std::ostringstream& out, const flutter::EncodableValue& value);

template <typename T>
void appendList(std::ostringstream& out, const std::vector<T>& list, const char* kind) {
  out << kind << "[";
  // Unary + promotes uint8_t to int, so bytes print as numbers. Example: bytes[1, 2].
  for (size_t i = 0; i < list.size(); ++i) out << (i ? ", " : "") << +list[i];
  out << "]";
}

void append(std::ostringstream& out, const flutter::EncodableValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out << (v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out << v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // The int64 tag tells it apart from an int32 with the same value.
          out << v << " (int64)";
        } else if constexpr (std::is_same_v<T, double>) {
          out << v;
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Strings are printed without quotes.
          out << v;
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          appendList(out, v, "bytes");
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          appendList(out, v, "int32s");
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          appendList(out, v, "int64s");
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          appendList(out, v, "doubles");
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          appendList(out, v, "floats");
        } else if constexpr (std::is_same_v<T, flutter::EncodableList>) {
          out << "[";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out << ", ";
            append(out, v[i]);
          }
          out << "]";
        } else if constexpr (std::is_same_v<T, flutter::EncodableMap>) {
          out << "{";
          bool first = true;
          for (const auto& [key, item] : v) {
            if (!first) out << ", ";
            first = false;
            append(out, key);
            out << ": ";
            append(out, item);
          }
          out << "}";
        }
      },
      static_cast<const flutter::internal::EncodableValueVariant&>(value));
}

}  // namespace

flutter::EncodableValue toEncodable(const json& value, const ValueScope& scope) {
  switch (value.type()) {
    case json::value_t::null:
      return flutter::EncodableValue();
    case json::value_t::boolean:
      return flutter::EncodableValue(value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      const int64_t n = wholeNumber(value, "a number");
      // Example: 5 becomes int32, while 3000000000 becomes int64.
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        return flutter::EncodableValue(static_cast<int32_t>(n));
      }
      return flutter::EncodableValue(n);
    }
    case json::value_t::number_float:
      return flutter::EncodableValue(value.get<double>());
    case json::value_t::string:
      return flutter::EncodableValue(value.get<std::string>());
    case json::value_t::array: {
      flutter::EncodableList list;
      for (const json& item : value) list.push_back(toEncodable(item, scope));
      return flutter::EncodableValue(std::move(list));
    }
    case json::value_t::object: {
      // Only an object with exactly one key is typed. {"$x": 1, "y": 2} becomes a plain map, and
      // an unknown "$" key throws in typed.
      if (value.size() == 1 && value.begin().key().starts_with("$")) {
        return typed(value.begin().key(), value.begin().value(), scope);
      }
      flutter::EncodableMap map;
      for (auto item = value.begin(); item != value.end(); ++item) {
        map[flutter::EncodableValue(item.key())] = toEncodable(item.value(), scope);
      }
      return flutter::EncodableValue(std::move(map));
    }
    default:
      break;
  }
  // Reached for json kinds the switch does not handle, such as binary.
  throw std::invalid_argument("no codec kind for " + value.dump());
}

std::string toText(const flutter::EncodableValue& value) {
  std::ostringstream out;
  append(out, value);
  return out.str();
}

}  // namespace flutter_standin
