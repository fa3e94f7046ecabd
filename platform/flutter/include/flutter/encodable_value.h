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

  // The order of map keys, a strict total order: values of different kinds order by kind (the
  // variant index), values of one kind by value, lists and maps element by element (then by
  // length). Floating-point NaN sorts after every number and equals itself, so it is a key of
  // its own; 0.0 and -0.0 are one key.
  static bool Less(const EncodableValue& lhs, const EncodableValue& rhs) { return Compare(lhs, rhs) < 0; }

  // Negative, zero or positive as lhs orders before, with or after rhs. One pass over both
  // values: nested lists and maps are visited once, so the cost is linear in their size.
  static int Compare(const EncodableValue& lhs, const EncodableValue& rhs) {
    if (lhs.index() != rhs.index()) return lhs.index() < rhs.index() ? -1 : 1;
    return std::visit(
        [&rhs](const auto& left) {
          return CompareOfKind(left, std::get<std::decay_t<decltype(left)>>(rhs));
        },
        static_cast<const super&>(lhs));
  }

 private:
  static int CompareOfKind(std::monostate, std::monostate) { return 0; }
  template <typename Kind>
  static int CompareOfKind(const Kind& left, const Kind& right) {
    if constexpr (std::is_floating_point_v<Kind>) {
      const bool leftNaN = left != left;
      const bool rightNaN = right != right;
      if (leftNaN || rightNaN) return static_cast<int>(leftNaN) - static_cast<int>(rightNaN);
    }
    return (right < left) - (left < right);
  }
  static int CompareOfKind(const std::string& left, const std::string& right) {
    const int order = left.compare(right);
    return (order > 0) - (order < 0);
  }
  template <typename Element>
  static int CompareOfKind(const std::vector<Element>& left, const std::vector<Element>& right) {
    const size_t common = std::min(left.size(), right.size());
    for (size_t i = 0; i < common; ++i) {
      if (const int order = CompareElements(left[i], right[i]); order != 0) return order;
    }
    return (left.size() > right.size()) - (left.size() < right.size());
  }
  static int CompareOfKind(const EncodableMap& left, const EncodableMap& right) {
    auto l = left.begin();
    auto r = right.begin();
    for (; l != left.end() && r != right.end(); ++l, ++r) {
      if (const int order = Compare(l->first, r->first); order != 0) return order;
      if (const int order = Compare(l->second, r->second); order != 0) return order;
    }
    return (left.size() > right.size()) - (left.size() < right.size());
  }
  template <typename Element>
  static int CompareElements(const Element& left, const Element& right) {
    if constexpr (std::is_same_v<Element, EncodableValue>) {
      return Compare(left, right);
    } else {
      return CompareOfKind(left, right);
    }
  }
};

}  // namespace flutter

inline bool std::less<flutter::EncodableValue>::operator()(
    const flutter::EncodableValue& lhs, const flutter::EncodableValue& rhs) const {
  return flutter::EncodableValue::Less(lhs, rhs);
}
