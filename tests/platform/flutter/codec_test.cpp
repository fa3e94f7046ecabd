// The standard codec against byte sequences written out by hand from the wire format.
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

const flutter::StandardMessageCodec& messages() {
  return flutter::StandardMessageCodec::GetInstance();
}
const flutter::StandardMethodCodec& methods() {
  return flutter::StandardMethodCodec::GetInstance();
}

struct Known {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// The first byte of each value is its type tag, and multi-byte numbers are little-endian, so int32
// -2 becomes fe ff ff ff. Doubles and typed lists pad with zeros to their element size. A
// top-level double is tag 6 at offset 0, seven pad bytes, then 1.0 at offsets 8 to 15. In the last
// case, "ab" fills offsets 2 to 5 and tag 6 sits at 6, so a single pad byte brings the double to
// offset 8.
std::vector<Known> knownValues() {
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{-2}), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"int64", EncodableValue(int64_t{0x0102030405060708}), {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"double aligned to 8",
       EncodableValue(1.0),
       {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"string", EncodableValue("hi"), {7, 2, 'h', 'i'}},
      {"uint8 list", EncodableValue(std::vector<uint8_t>{9, 8}), {8, 2, 9, 8}},
      {"int32 list", EncodableValue(std::vector<int32_t>{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {"empty int32 list still aligns", EncodableValue(std::vector<int32_t>{}), {9, 0, 0, 0}},
      {"int64 list",
       EncodableValue(std::vector<int64_t>{-1}),
       {10, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"float64 list",
       EncodableValue(std::vector<double>{2.0}),
       {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"float32 list", EncodableValue(std::vector<float>{1.0f}), {14, 1, 0, 0, 0, 0, 0x80, 0x3f}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("a")}),
       {12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)}}),
       {13, 1, 7, 1, 'a', 1}},
      // Alignment counts from the start of the message, not of the element.
      {"double inside a list",
       EncodableValue(EncodableList{EncodableValue("ab"), EncodableValue(1.5)}),
       {12, 2, 7, 2, 'a', 'b', 6, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
  };
}

// Each value is checked in both directions: encoding must give exactly the listed bytes, and
// decoding them must give back an equal value.
TEST(StandardMessageCodec, EncodesAndDecodesKnownBytes) {
  for (const auto& known : knownValues()) {
    SCOPED_TRACE(known.name);
    EXPECT_EQ(*messages().EncodeMessage(known.value), known.bytes);
    const auto decoded = messages().DecodeMessage(known.bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, known.value);
  }
}

// Sizes below 254 take one byte. From 254 to 65535, a 254 marker comes first, then a 16-bit
// little-endian size. Above that, a 255 marker comes first, then a 32-bit size. So 255 becomes
// 254, ff, 00, and 65536 becomes 255, 00 00 01 00.
TEST(StandardMessageCodec, SizesAtTheEncodingBoundaries) {
  const struct {
    size_t length;
    Bytes header;
  } cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {255, {7, 254, 255, 0}},
      {65535, {7, 254, 255, 255}},
      {65536, {7, 255, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const EncodableValue value(std::string(c.length, 'x'));
    const auto bytes = messages().EncodeMessage(value);
    // The whole message must be exactly the header plus the string's bytes, with nothing between
    // or after them.
    ASSERT_EQ(bytes->size(), c.header.size() + c.length);
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + c.header.size()), c.header);
    const auto decoded = messages().DecodeMessage(*bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, value);
  }
}

// A call is the name as a string value followed by the arguments as one value. Here "m" fills
// offsets 0 to 2 and tag 6 sits at 3, so four pad bytes put 1.0 at offset 8.
TEST(StandardMethodCodec, MethodCallAndEnvelopes) {
  const flutter::MethodCall<EncodableValue> call("m", std::make_unique<EncodableValue>(1.0));
  const Bytes call_bytes{7, 1, 'm', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f};
  EXPECT_EQ(*methods().EncodeMethodCall(call), call_bytes);
  const auto decoded = methods().DecodeMethodCall(call_bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->method_name(), "m");
  ASSERT_NE(decoded->arguments(), nullptr);
  EXPECT_EQ(*decoded->arguments(), EncodableValue(1.0));

  const EncodableValue five(int32_t{5});
  // A success envelope is 0 followed by the value. With no value, a null follows, which gives 0,
  // 0.
  EXPECT_EQ(*methods().EncodeSuccessEnvelope(&five), (Bytes{0, 3, 5, 0, 0, 0}));
  EXPECT_EQ(*methods().EncodeSuccessEnvelope(), (Bytes{0, 0}));
  // An error envelope is 1, the code string, the message and the details, with null for whatever
  // is absent. The scalar int32 details in the next call take no padding: its tag 3 sits at offset
  // 9 and its four bytes follow directly.
  EXPECT_EQ(*methods().EncodeErrorEnvelope("E"), (Bytes{1, 7, 1, 'E', 0, 0}));
  const EncodableValue seven(int32_t{7});
  EXPECT_EQ(*methods().EncodeErrorEnvelope("E", "msg", &seven),
            (Bytes{1, 7, 1, 'E', 7, 3, 'm', 's', 'g', 3, 7, 0, 0, 0}));
}

// Equal numbers of different integer kinds stay separate keys, which is why int32 1 and int64 1
// give four entries. Reading the int64 under "id" as int32 throws.
TEST(EncodableValue, ServesAsMapKeyAcrossKinds) {
  EncodableMap map;
  map[EncodableValue("id")] = EncodableValue(int64_t{1});
  map[EncodableValue(int32_t{1})] = EncodableValue("int32 one");
  map[EncodableValue(int64_t{1})] = EncodableValue("int64 one");
  map[EncodableValue(EncodableList{EncodableValue(true)})] = EncodableValue();
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map[EncodableValue(int32_t{1})], EncodableValue("int32 one"));
  EXPECT_EQ(map.count(EncodableValue("missing")), 0u);
  EXPECT_THROW(std::get<int32_t>(map[EncodableValue("id")]), std::bad_variant_access);
}

// Inputs that are not one well-formed message: each gives null, never a read past the end.
TEST(StandardMessageCodec, RejectsMalformedInput) {
  // Each case breaks one rule. Some lack the bytes their header promises, some declare sizes far
  // beyond the input, and some use tag 5, an unknown tag or tag 255. The last case has a valid
  // null followed by one extra byte, which shows the whole input must be consumed.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated int32", {3, 1, 0}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"double without its bytes", {6, 0, 0, 0}},
      {"string longer than the input", {7, 5, 'a'}},
      {"truncated 16-bit size", {7, 254, 1}},
      {"truncated 32-bit size", {7, 255, 0, 0}},
      {"huge string size", {7, 255, 0xff, 0xff, 0xff, 0xff}},
      {"short int32 list", {9, 2, 0, 0, 1, 0, 0, 0}},
      {"int32 list without padding", {9, 1}},
      {"huge int64 list", {10, 255, 0xff, 0xff, 0xff, 0xff, 0, 0}},
      {"huge float32 list", {14, 255, 0xff, 0xff, 0xff, 0x3f, 0, 0}},
      {"list missing an element", {12, 2, 0}},
      {"huge list", {12, 255, 0xff, 0xff, 0xff, 0xff}},
      {"map missing a value", {13, 1, 0}},
      {"huge map", {13, 254, 0xff, 0xff, 0, 0}},
      {"large-int tag", {5, 1, '1'}},
      {"unknown tag", {15}},
      {"tag 255", {255}},
      {"trailing bytes", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages().DecodeMessage(c.bytes), nullptr);
  }
}

// 100000 single-element lists nest around a null. The message is complete, so depth alone must
// make the decoder return null instead of recursing that deep.
TEST(StandardMessageCodec, RejectsDeepNestingWithoutExhaustingTheStack) {
  Bytes bytes;
  for (int i = 0; i < 100000; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  EXPECT_EQ(messages().DecodeMessage(bytes), nullptr);
}

TEST(StandardMethodCodec, RejectsMalformedCallsAndEnvelopes) {
  // A call must be a string name followed by exactly one argument value, with no bytes left over.
  const Bytes bad_calls[] = {
      {},                  // nothing
      {3, 1, 0, 0, 0, 0},  // name not a string
      {7, 1, 'm'},         // no arguments
      {7, 3, 'm'},         // truncated name
      {7, 1, 'm', 0, 0},   // trailing bytes
  };
  for (const auto& bytes : bad_calls) EXPECT_EQ(methods().DecodeMethodCall(bytes), nullptr);

  // `Untouched` records whether any result callback fired. A rejected envelope must return false
  // without answering the result.
  class Untouched : public flutter::MethodResult<EncodableValue> {
   public:
    bool answered = false;

   protected:
    void SuccessInternal(const EncodableValue*) override { answered = true; }
    void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {
      answered = true;
    }
    void NotImplementedInternal() override { answered = true; }
  };
  // The first byte of an envelope must be 0 or 1. Success needs exactly one value, and an error
  // needs a string code, a message that is a string or null, and details, with nothing after them.
  const Bytes bad_envelopes[] = {
      {2},                               // unknown envelope kind
      {0},                               // success without a value
      {0, 0, 0},                         // trailing bytes
      {1, 3, 1, 0, 0, 0, 0, 0},          // error code not a string
      {1, 7, 1, 'E', 3, 1, 0, 0, 0, 0},  // message neither string nor null
      {1, 7, 1, 'E'},                    // truncated error
  };
  for (const auto& bytes : bad_envelopes) {
    Untouched result;
    EXPECT_FALSE(methods().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result));
    EXPECT_FALSE(result.answered);
  }
}

// Random damage to valid messages: decoding must fail or succeed cleanly (the sanitizers watch).
TEST(StandardMessageCodec, SurvivesRandomlyDamagedInput) {
  // The seeds are the known byte sequences plus one nested map. Its 300-character string is longer
  // than 253, so the 16-bit size form appears among the seeds.
  std::vector<Bytes> seeds;
  for (const auto& known : knownValues()) seeds.push_back(known.bytes);
  EncodableMap nested{{EncodableValue("k"), EncodableValue(std::vector<double>{1, 2, 3})},
                      {EncodableValue(int64_t{9}),
                       EncodableValue(EncodableList{EncodableValue(std::vector<float>{4}),
                                                    EncodableValue(std::string(300, 'y'))})}};
  seeds.push_back(*messages().EncodeMessage(EncodableValue(nested)));

  // The fixed seed makes every round, and any failure, reproducible.
  std::mt19937 random(12345);
  size_t decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = seeds[random() % seeds.size()];
    // Each of the one to four edits overwrites a byte, cuts the message at that point, or inserts
    // a random byte. A cut can empty the message, which ends the edits for that round.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          bytes.resize(at);
          break;
        default:
          bytes.insert(bytes.begin() + at, static_cast<uint8_t>(random()));
          break;
      }
    }
    if (messages().DecodeMessage(bytes)) ++decoded;
    // The result is ignored, because parsing damaged bytes as a call must only finish without
    // faulting.
    methods().DecodeMethodCall(bytes);
  }
  // If all 20000 damaged messages still decoded, the edits would never have reached the decoder's
  // rejection paths.
  EXPECT_LT(decoded, 20000u);  // the damage does reach the decoder's checks
}

// Reads two hex digits at a time. A trailing odd digit is dropped, and a non-hex pair makes `stoi`
// throw.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A map of two keys, each nested `depth` times in lists (tag 12) or single-entry maps (tag 13)
// around a null, the map's values null: the two keys are equal, so every level is compared.
Bytes nestedKeys(uint8_t tag, int depth) {
  // A list key is `depth` pairs of (tag, 1) around one null. A map key also needs a null value for
  // each level's single entry, so it ends in depth + 1 nulls.
  Bytes key;
  for (int i = 0; i < depth; ++i) {
    key.push_back(tag);
    key.push_back(1);
  }
  key.insert(key.end(), tag == 13 ? depth + 1 : 1, 0);  // the innermost null (and each map value)
  // The outer map declares two entries. Each one is a copy of the same key followed by a null
  // value.
  Bytes bytes{13, 2};
  for (int k = 0; k < 2; ++k) {
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.push_back(0);
  }
  return bytes;
}

// Comparing nested keys costs one pass over them: with a pairwise less-than each level compared
// its children two to four times over, and these messages would not decode in a lifetime.
TEST(StandardMessageCodec, NestedKeysDecodeInLinearTime) {
  // The report's 90-byte message: two equal keys of 14 nested maps.
  const Bytes reported = nestedKeys(13, 14);
  // Depth 14 gives a map key of 28 header bytes and 15 nulls. Adding the value makes each entry 44
  // bytes, and two entries plus the two-byte header make 90.
  ASSERT_EQ(reported.size(), 90u);
  for (const Bytes& bytes : {reported, nestedKeys(13, 60), nestedKeys(12, 80), nestedKeys(12, 400)}) {
    const auto decoded = messages().DecodeMessage(bytes);
    ASSERT_NE(decoded, nullptr);
    // The two equal keys are one.
    EXPECT_EQ(std::get<EncodableMap>(*decoded).size(), 1u);
  }
  // The report's hex text holds one level more in its first key and a value too few: refused.
  const Bytes as_written = fromHex(
      "0d020d010d010d010d010d010d010d010d010d010d010d010d010d010d010d01000000000000000000000000000000"
      "000d010d010d010d010d010d010d010d010d010d010d010d010d010d0100000000000000000000000000000000");
  EXPECT_EQ(messages().DecodeMessage(as_written), nullptr);
}

// Every value is its own key, NaN included, and the order is a strict total order.
TEST(EncodableValue, KeysFollowAStrictTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // The list is written in the order `Less` must give: null before booleans, false before true,
  // and int32 before int64 at equal value. Among doubles NaN comes after infinity, and a prefix
  // comes before any longer string or list. Lists compare element by element, with NaN treated as
  // the greatest double.
  const std::vector<EncodableValue> distinct{
      EncodableValue(),
      EncodableValue(false),
      EncodableValue(true),
      EncodableValue(int32_t{-1}),
      EncodableValue(int32_t{1}),
      EncodableValue(int64_t{1}),
      EncodableValue(-inf),
      EncodableValue(-1.0),
      EncodableValue(0.0),
      EncodableValue(2.0),
      EncodableValue(inf),
      EncodableValue(nan),
      EncodableValue(""),
      EncodableValue("a"),
      EncodableValue("ab"),
      EncodableValue("b"),
      EncodableValue(std::vector<uint8_t>{1}),
      EncodableValue(std::vector<uint8_t>{1, 0}),
      EncodableValue(std::vector<double>{1.0, 2.0}),
      EncodableValue(std::vector<double>{1.0, nan}),
      EncodableValue(std::vector<double>{nan, 1.0}),
      EncodableValue(EncodableList{}),
      EncodableValue(EncodableList{EncodableValue(nan)}),
      EncodableValue(EncodableList{EncodableValue(nan), EncodableValue()}),
      EncodableValue(EncodableMap{{EncodableValue(1.0), EncodableValue()}}),
      EncodableValue(EncodableMap{{EncodableValue(1.0), EncodableValue(nan)}}),
      EncodableValue(EncodableMap{{EncodableValue(nan), EncodableValue()}}),
      EncodableValue(std::vector<float>{nanf}),
  };
  // Every value must not be less than itself, and every pair must compare one way only, so the
  // order is irreflexive and antisymmetric over this list.
  for (size_t i = 0; i < distinct.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(EncodableValue::Less(distinct[i], distinct[i]));
    // The list is written in ascending order, so the order is total over it.
    for (size_t j = i + 1; j < distinct.size(); ++j) {
      EXPECT_TRUE(EncodableValue::Less(distinct[i], distinct[j])) << j;
      EXPECT_FALSE(EncodableValue::Less(distinct[j], distinct[i])) << j;
    }
  }
  EncodableMap map;
  // Only if no two keys compare equivalent does each one get its own entry, making the size equal
  // the list's length.
  for (const auto& key : distinct) map[key] = EncodableValue(true);
  EXPECT_EQ(map.size(), distinct.size());
  // A NaN finds its own entry; 0.0 and -0.0 remain one key.
  EXPECT_EQ(map.count(EncodableValue(-nan)), 1u);
  EXPECT_EQ(map.count(EncodableValue(-0.0)), 1u);
}

// {1.0: "a", NaN: "b", 2.0: "c"} written out by hand keeps its three entries.
TEST(StandardMessageCodec, NaNKeyStaysAKeyOfItsOwn) {
  // Padding is measured from the start of the whole message through `bytes.size()`. The first
  // entry puts tag 6 at offset 2, pads to 8, puts the double at 8 to 15 and "a" at 16 to 18. The
  // next tag then sits at 19 and pads to 24.
  const auto entry = [](Bytes& bytes, uint64_t bits, char text) {
    bytes.push_back(6);
    while (bytes.size() % 8 != 0) bytes.push_back(0);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    bytes.insert(bytes.end(), {7, 1, static_cast<uint8_t>(text)});
  };
  Bytes bytes{13, 3};
  entry(bytes, 0x3ff0000000000000u, 'a');  // 1.0
  entry(bytes, 0x7ff8000000000000u, 'b');  // NaN
  entry(bytes, 0x4000000000000000u, 'c');  // 2.0
  const auto decoded = messages().DecodeMessage(bytes);
  ASSERT_NE(decoded, nullptr);
  const auto& map = std::get<EncodableMap>(*decoded);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(EncodableValue(1.0)), EncodableValue("a"));
  EXPECT_EQ(map.at(EncodableValue(std::nan(""))), EncodableValue("b"));
  EXPECT_EQ(map.at(EncodableValue(2.0)), EncodableValue("c"));
  // And it goes back out with NaN last.
  Bytes sorted{13, 3};
  entry(sorted, 0x3ff0000000000000u, 'a');
  entry(sorted, 0x4000000000000000u, 'c');
  entry(sorted, 0x7ff8000000000000u, 'b');
  // Encoding the decoded map must produce exactly these sorted bytes, padding included.
  EXPECT_EQ(*messages().EncodeMessage(*decoded), sorted);
}

}  // namespace
