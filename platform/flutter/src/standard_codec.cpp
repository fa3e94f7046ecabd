// The standard message format: a tag byte per value, little-endian numbers, sizes in one, three
// or five bytes, and the element data of numeric lists (and doubles) aligned to their element
// size from the start of the message. Decoding checks every read against the end of the input.
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include <cstring>
#include <type_traits>

namespace flutter {
namespace {

// The tag byte in front of each value. No tag 5 is listed, and the reader's default case rejects
// any unlisted tag.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

// Appends to the caller's vector. Alignment counts from the start of that vector, so a vector that
// already holds bytes shifts where padding falls.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void byte(uint8_t value) { out_.push_back(value); }

  template <typename N>
  void number(N value) {
    static_assert(std::is_arithmetic_v<N>);
    uint8_t bytes[sizeof(N)];
    std::memcpy(bytes, &value, sizeof(N));  // the host is little-endian
    out_.insert(out_.end(), bytes, bytes + sizeof(N));
  }

  // Below 254 the size is one byte. Up to 65535 it is byte 254 plus a uint16; anything larger is
  // byte 255 plus a uint32. Example: 300 is written FE 2C 01.
  void size(size_t size) {
    if (size < 254) {
      byte(static_cast<uint8_t>(size));
    } else if (size <= 0xffff) {
      byte(254);
      number(static_cast<uint16_t>(size));
    } else {
      byte(255);
      number(static_cast<uint32_t>(size));
    }
  }

  // Pads with zeros until the length is a multiple of alignment. For an int32 list starting at
  // offset 0, tag and size end at offset 2, so 2 pad bytes follow.
  void align(size_t alignment) {
    while (out_.size() % alignment != 0) byte(0);
  }

  // Example: an int64 list of 3 at the start is written as tag and size (2 bytes), 6 pad bytes and
  // 24 data bytes, 32 in all.
  template <typename E>
  void elements(Tag tag, const std::vector<E>& list) {
    byte(tag);
    size(list.size());
    align(sizeof(E));  // also for an empty list, as the Dart side aligns
    const auto* data = reinterpret_cast<const uint8_t*>(list.data());
    out_.insert(out_.end(), data, data + list.size() * sizeof(E));
  }

  void string(const std::string& text) {
    byte(kString);
    size(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }

  // The cast to the variant base lets std::visit pick the matching write overload below.
  void value(const EncodableValue& value) {
    std::visit([this](const auto& v) { write(v); },
               static_cast<const EncodableValue::super&>(value));
  }

 private:
  void write(std::monostate) { byte(kNull); }
  void write(bool v) { byte(v ? kTrue : kFalse); }
  void write(int32_t v) {
    byte(kInt32);
    number(v);
  }
  void write(int64_t v) {
    byte(kInt64);
    number(v);
  }
  // Only doubles are aligned among the scalars; the int32 and int64 data follow their tag
  // directly. A double at offset 0 is tag, 7 zero bytes, then 8 data bytes.
  void write(double v) {
    byte(kFloat64);
    align(8);
    number(v);
  }
  void write(const std::string& v) { string(v); }
  // Bytes need no alignment, so a uint8 list is written without padding.
  void write(const std::vector<uint8_t>& v) {
    byte(kUInt8List);
    size(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }
  void write(const std::vector<int32_t>& v) { elements(kInt32List, v); }
  void write(const std::vector<int64_t>& v) { elements(kInt64List, v); }
  void write(const std::vector<double>& v) { elements(kFloat64List, v); }
  void write(const std::vector<float>& v) { elements(kFloat32List, v); }
  void write(const EncodableList& v) {
    byte(kList);
    size(v.size());
    for (const auto& element : v) value(element);
  }
  // Keys may be any value. Each entry is written key then value, in the map's iteration order.
  void write(const EncodableMap& v) {
    byte(kMap);
    size(v.size());
    for (const auto& [key, element] : v) {
      value(key);
      value(element);
    }
  }

  std::vector<uint8_t>& out_;
};

class Reader {
 public:
  // Null data counts as empty input, so every read fails rather than dereferencing it.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool atEnd() const { return pos_ == size_; }

  bool byte(uint8_t& out) {
    if (pos_ >= size_) return false;
    out = data_[pos_++];
    return true;
  }

  template <typename N>
  bool number(N& out) {
    // pos_ never passes size_, since every advance is checked first, so this subtraction cannot
    // wrap.
    if (size_ - pos_ < sizeof(N)) return false;
    std::memcpy(&out, data_ + pos_, sizeof(N));
    pos_ += sizeof(N);
    return true;
  }

  // Mirrors Writer::size. Any first byte of 255 reads a uint32.
  bool size(size_t& out) {
    uint8_t first = 0;
    if (!byte(first)) return false;
    if (first < 254) {
      out = first;
      return true;
    }
    if (first == 254) {
      uint16_t v = 0;
      if (!number(v)) return false;
      out = v;
      return true;
    }
    uint32_t v = 0;
    if (!number(v)) return false;
    out = v;
    return true;
  }

  // Pad bytes are skipped without checking that they are zero.
  bool align(size_t alignment) {
    const size_t mod = pos_ % alignment;
    if (mod == 0) return true;
    const size_t skip = alignment - mod;
    if (size_ - pos_ < skip) return false;
    pos_ += skip;
    return true;
  }

  // Reads a value; false on malformed or truncated input.
  bool value(EncodableValue& out, int depth = 0) {
    // depth counts list and map nesting from 0 at the top, so anything nested more than 512 levels
    // fails the whole decode.
    if (depth > kMaxDepth) return false;
    uint8_t tag = 0;
    if (!byte(tag)) return false;
    switch (tag) {
      case kNull:
        out = EncodableValue();
        return true;
      case kTrue:
        out = true;
        return true;
      case kFalse:
        out = false;
        return true;
      // int32 and int64 are read unaligned (alignment 1); doubles align to 8, as the Writer writes
      // them.
      case kInt32:
        return scalar<int32_t>(out, 1);
      case kInt64:
        return scalar<int64_t>(out, 1);
      case kFloat64:
        return scalar<double>(out, 8);
      case kString: {
        std::string text;
        if (!bytes(text)) return false;
        out = std::move(text);
        return true;
      }
      case kUInt8List: {
        std::vector<uint8_t> list;
        if (!bytes(list)) return false;
        out = std::move(list);
        return true;
      }
      case kInt32List:
        return elements<int32_t>(out);
      case kInt64List:
        return elements<int64_t>(out);
      case kFloat64List:
        return elements<double>(out);
      case kFloat32List:
        return elements<float>(out);
      case kList: {
        size_t count = 0;
        // Every element takes at least one byte: a larger count cannot be real.
        if (!size(count) || count > size_ - pos_) return false;
        // The list grows as its elements are read, never by its declared count: what a message
        // makes stays bounded by the bytes it really holds.
        EncodableList list;
        for (size_t i = 0; i < count; ++i) {
          EncodableValue element;
          if (!value(element, depth + 1)) return false;
          list.push_back(std::move(element));
        }
        out = std::move(list);
        return true;
      }
      case kMap: {
        size_t count = 0;
        // Each entry needs at least a key byte and a value byte, so a count above half the
        // remaining bytes is refused.
        if (!size(count) || count > (size_ - pos_) / 2) return false;
        EncodableMap map;
        for (size_t i = 0; i < count; ++i) {
          EncodableValue key;
          EncodableValue element;
          if (!value(key, depth + 1) || !value(element, depth + 1)) return false;
          // With a duplicate key, the later entry's value wins.
          map.insert_or_assign(std::move(key), std::move(element));
        }
        out = std::move(map);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  template <typename N>
  bool scalar(EncodableValue& out, size_t alignment) {
    N v{};
    if (!align(alignment) || !number(v)) return false;
    out = v;
    return true;
  }

  // Used for strings and byte lists alike. The count is checked against the remaining bytes before
  // copying; string bytes are not checked as text.
  template <typename Container>
  bool bytes(Container& out) {
    size_t count = 0;
    if (!size(count) || count > size_ - pos_) return false;
    out.assign(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return true;
  }

  template <typename E>
  bool elements(EncodableValue& out) {
    size_t count = 0;
    // The size comes before the padding, matching Writer::elements. The count is checked by
    // division, so count * sizeof(E) cannot overflow below.
    if (!size(count) || !align(sizeof(E)) || count > (size_ - pos_) / sizeof(E)) return false;
    std::vector<E> list(count);
    if (count > 0) std::memcpy(list.data(), data_ + pos_, count * sizeof(E));
    pos_ += count * sizeof(E);
    out = std::move(list);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

const StandardMessageCodec& StandardMessageCodec::GetInstance() {
  static const StandardMessageCodec instance;
  return instance;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* binary_message, size_t message_size) const {
  // An empty message decodes to null. Otherwise exactly one value must fill the input, and
  // trailing bytes make the result nullptr.
  if (message_size == 0) return std::make_unique<EncodableValue>();
  Reader reader(binary_message, message_size);
  auto value = std::make_unique<EncodableValue>();
  if (!reader.value(*value) || !reader.atEnd()) return nullptr;
  return value;
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer(*out).value(message);
  return out;
}

const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  static const StandardMethodCodec instance;
  return instance;
}

// A method call is a string name followed by the arguments. A name that is not a string fails, and
// null arguments come back as no arguments.
std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
  Reader reader(message, message_size);
  EncodableValue name;
  auto arguments = std::make_unique<EncodableValue>();
  if (!reader.value(name) || !std::holds_alternative<std::string>(name) ||
      !reader.value(*arguments) || !reader.atEnd()) {
    return nullptr;
  }
  if (arguments->IsNull()) arguments.reset();
  return std::make_unique<MethodCall<EncodableValue>>(std::get<std::string>(name),
                                                      std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.string(method_call.method_name());
  // Missing arguments are written as null, so a decode gives back no arguments.
  writer.value(method_call.arguments() ? *method_call.arguments() : EncodableValue());
  return out;
}

// A success envelope is byte 0 followed by the value; a missing result is written as null.
std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.byte(0);
  writer.value(result ? *result : EncodableValue());
  return out;
}

// An error envelope is byte 1, then the code string, the message (or null), and the details (or
// null).
std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto out = std::make_unique<std::vector<uint8_t>>();
  Writer writer(*out);
  writer.byte(1);
  writer.string(error_code);
  // An empty message travels as null, as the Dart side writes it.
  writer.value(error_message.empty() ? EncodableValue() : EncodableValue(error_message));
  writer.value(error_details ? *error_details : EncodableValue());
  return out;
}

// An empty response counts as not implemented and returns true. Otherwise the first byte picks
// success (0) or error (1), and any other byte fails. result is only called once the whole
// envelope has checked out, so a false return leaves it untouched. A null success value or null
// details go out through the overloads without a value.
bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  if (response_size == 0) {
    result->NotImplemented();
    return true;
  }
  Reader reader(response, response_size);
  uint8_t kind = 0;
  if (!reader.byte(kind)) return false;
  if (kind == 0) {
    EncodableValue value;
    if (!reader.value(value) || !reader.atEnd()) return false;
    if (value.IsNull()) {
      result->Success();
    } else {
      result->Success(value);
    }
    return true;
  }
  if (kind != 1) return false;
  EncodableValue code;
  EncodableValue message;
  EncodableValue details;
  if (!reader.value(code) || !reader.value(message) || !reader.value(details) || !reader.atEnd()) {
    return false;
  }
  const auto* code_text = std::get_if<std::string>(&code);
  const auto* message_text = std::get_if<std::string>(&message);
  // The code must be a string. The message may be a string or null; null arrives as an empty
  // string.
  if (code_text == nullptr || (message_text == nullptr && !message.IsNull())) return false;
  const std::string message_string = message_text ? *message_text : std::string();
  if (details.IsNull()) {
    result->Error(*code_text, message_string);
  } else {
    result->Error(*code_text, message_string, details);
  }
  return true;
}

}  // namespace flutter
