// The value type of the standard codec: a variant over everything the standard message codec
// can carry. Lists and maps nest values; values compare, so they can be map keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace flutter {
class EncodableValue;
}  // namespace flutter

// Ordering goes through EncodableValue::Less rather than operator<: with C++20's rewritten
// comparisons, `<` on a value would consult the variant's operator<=>, whose constraint on the
// list alternative depends on itself (a list compares its values). Maps of values therefore
// order their keys with this specialisation; write EncodableValue::Less(a, b) for a < b.
template <>
struct std::less<flutter::EncodableValue> {
  bool operator()(const flutter::EncodableValue& lhs, const flutter::EncodableValue& rhs) const;
};

namespace flutter {

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

namespace internal {
// The order of the alternatives is part of the type: index() values follow it.
using EncodableValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;
}  // namespace internal

class EncodableValue : public internal::EncodableValueVariant {
 public:
  using super = internal::EncodableValueVariant;
  using super::super;
  using super::operator=;

  EncodableValue() = default;

  // A string literal is a string value, not a bool (which is what the pointer would convert to).
  explicit EncodableValue(const char* string) : super(std::string(string)) {}
  EncodableValue& operator=(const char* string) {
    super::operator=(std::string(string));
    return *this;
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The value of an int32 or int64 as 64 bits; throws std::bad_variant_access for other kinds.
  int64_t LongValue() const {
    if (const auto* value = std::get_if<int32_t>(this)) return *value;
    return std::get<int64_t>(*this);
  }

  friend bool operator==(const EncodableValue& lhs, const EncodableValue& rhs) {
    return static_cast<const super&>(lhs) == static_cast<const super&>(rhs);
  }

  // The order of map keys: values of different kinds order by kind (the variant index),
  // values of one kind by value, lists and maps element by element.
  static bool Less(const EncodableValue& lhs, const EncodableValue& rhs) {
    if (lhs.index() != rhs.index()) return lhs.index() < rhs.index();
    return std::visit(
        [&rhs](const auto& left) {
          return LessOfKind(left, std::get<std::decay_t<decltype(left)>>(rhs));
        },
        static_cast<const super&>(lhs));
  }

 private:
  template <typename Kind>
  static bool LessOfKind(const Kind& left, const Kind& right) {
    return left < right;
  }
  static bool LessOfKind(const EncodableList& left, const EncodableList& right) {
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        &EncodableValue::Less);
  }
  static bool LessOfKind(const EncodableMap& left, const EncodableMap& right) {
    return std::lexicographical_compare(
        left.begin(), left.end(), right.begin(), right.end(), [](const auto& a, const auto& b) {
          return Less(a.first, b.first) || (!Less(b.first, a.first) && Less(a.second, b.second));
        });
  }
};

}  // namespace flutter

inline bool std::less<flutter::EncodableValue>::operator()(
    const flutter::EncodableValue& lhs, const flutter::EncodableValue& rhs) const {
  return flutter::EncodableValue::Less(lhs, rhs);
}
