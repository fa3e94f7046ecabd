/*
 * Parses an uncompressed PAG byte buffer into a File. readFile checks the nine-byte header, then a
 * Reader walks nested tag lists: file tags, composition tags, layer tags and shape tags. Each
 * tag's payload is cut out as its own Stream, so a tag a handler ignores is skipped whole.
 * Animatable attributes all follow one pattern: a Block reads a run of presence flags and aligns,
 * then readProperty reads each value or keyframe list through a Codec for its type. After the tag
 * walk, resolve links parents, track mattes and precompositions and rejects precomposition cycles,
 * and collectSlots lists the editable text layers and images reachable from the main composition.
 */
#include <pag_standin/reader.h>

#include "stream.h"

#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>

namespace pag_standin {

// Converts a frame count to microseconds, rounding up. For example, 3 frames at 24 fps give
// 125000, and 1 frame at 30 fps gives ceil(33333.3) = 33334. A rate that is zero, negative or NaN
// yields 0, because the test is written as !(frameRate > 0) and NaN fails every comparison.
int64_t framesToMicroseconds(Frame frames, float frameRate) {
  if (!(frameRate > 0)) return 0;
  const double microseconds = std::ceil(static_cast<double>(frames) * 1000000.0 / frameRate);
  // A damaged file's frame count over a tiny rate is longer than any time: the longest one.
  constexpr double kLongest = 9.2e18;  // below INT64_MAX, which a double cannot hold exactly
  // The clamp is done in double before the cast, because casting a double outside int64_t's range
  // is undefined behaviour.
  if (microseconds >= kLongest) return static_cast<int64_t>(kLongest);
  if (microseconds <= -kLongest) return -static_cast<int64_t>(kLongest);
  return static_cast<int64_t>(microseconds);
}

namespace {

// Tag codes.
enum Code : uint16_t {
  // Each code is the upper ten bits of a tag header (see readTags). Codes not named here fall to
  // default branches; 57 to 61 are matched only by the range in isEffect.
  kEnd = 0, kFontTables = 1, kVectorComposition = 2, kCompositionAttributes = 3,
  kImageTables = 4, kLayerBlock = 5, kLayerAttributes = 6, kSolidColor = 7, kTextSource = 8,
  kImageReference = 11, kCompositionReference = 12, kTransform2D = 13, kMaskBlock = 14,
  kShapeGroup = 15, kRectangle = 16, kEllipse = 17, kPolyStar = 18, kShapePath = 19,
  kFill = 20, kStroke = 21, kGradientFill = 22, kGradientStroke = 23, kMergePaths = 24,
  kTrimPaths = 25, kRepeater = 26, kRoundCorners = 27, kDropShadowStyle = 29,
  kTimeStretchMode = 32, kBitmapComposition = 45, kBitmapSequence = 46, kImageBytes = 47,
  kImageBytesV2 = 48, kImageBytesV3 = 49, kVideoComposition = 50, kVideoSequence = 51,
  kLayerAttributesV2 = 52, kImageFillRule = 54, kMotionTileEffect = 56,
  kLayerAttributesV3 = 62, kLayerAttributesExtra = 63, kTextSourceV2 = 64,
  kDropShadowStyleV2 = 65, kDisplacementMapEffect = 66, kImageFillRuleV2 = 67,
  kTextSourceV3 = 68, kRadialBlurEffect = 81, kMosaicEffect = 82, kEditableIndices = 83,
  kMaskBlockV2 = 84, kGradientOverlayStyle = 85, kBrightnessContrastEffect = 86,
  kHueSaturationEffect = 87, kEncryptedData = 89, kTransform3D = 90, kStrokeStyle = 92,
  kOuterGlowStyle = 93, kImageScaleModes = 94,
};

// These are fixed-point scales: a raw signed integer from the stream is multiplied by one of them.
// So raw 40 at kSpatialPrecision is 2.0, raw 100 at kBezierPrecision is 0.5 and raw 50000 at
// kGradientPrecision is 1.0.
constexpr float kSpatialPrecision = 0.05f;
constexpr float kBezierPrecision = 0.005f;
constexpr float kGradientPrecision = 0.00002f;
// readProperty refuses keyframe counts above this value.
constexpr uint32_t kMaxKeyframes = 5184000;
// readGroup refuses shape groups nested deeper than this.
constexpr int kMaxDepth = 64;
// The largest picture a sequence decodes each frame into: 8192 on a side and 32 megapixels (an
// 8K frame), 128 MB at four bytes a pixel.
constexpr int32_t kMaxFrameSide = 8192;
// 1 << 25 is 33554432, exactly 8192 × 4096.
constexpr int64_t kMaxFramePixels = int64_t{1} << 25;

// Both sides and their product are checked, so 8192 × 4096 passes with exactly 2^25 pixels, while
// 8192 × 8192 fails on the pixel count even though each side is allowed. Negative sides are not
// rejected here; both callers refuse non-positive sizes first.
bool frameSizeFits(int32_t width, int32_t height) {
  return width <= kMaxFrameSide && height <= kMaxFrameSide &&
         int64_t(width) * int64_t(height) <= kMaxFramePixels;
}

// --- attribute blocks ------------------------------------------------------------------

enum class Kind { Value, BitFlag, Simple, Discrete, MultiDim, Spatial, Custom };

// Presence bits for one attribute as filled by readFlags; hasSpatial can only become true for
// Kind::Spatial.
struct Flags {
  bool exist = false;
  bool animatable = false;
  bool hasSpatial = false;
};

// Reads one to three bits. Every kind reads exist. Simple, Discrete, MultiDim and Spatial then
// read animatable, but only when exist is set. Spatial reads hasSpatial only when animatable is
// set. Value, BitFlag and Custom stop after the first bit, so an absent Spatial attribute costs
// one bit and an animated one with tangents costs three.
Flags readFlags(Stream& s, Kind kind) {
  Flags f;
  f.exist = s.readBitBool();
  if (kind == Kind::Simple || kind == Kind::Discrete || kind == Kind::MultiDim ||
      kind == Kind::Spatial) {
    if (f.exist) f.animatable = s.readBitBool();
    if (kind == Kind::Spatial && f.animatable) f.hasSpatial = s.readBitBool();
  }
  return f;
}

// How one value type is read alone and as a keyframe value list of count values.
template <typename T>
struct Codec {
  // single reads one value of a static attribute. list reads the count values of a keyframe run;
  // some types store that run in a packed form unlike count single reads.
  std::function<T(Stream&)> single;
  std::function<std::vector<T>(Stream&, size_t)> list;
};

// Reads count items one by one with read. The reservation is capped at 4096 so a huge count from a
// damaged file does not allocate up front; the vector still grows past the cap as items arrive.
// The requireBits call, made with one bit per item, comes before any item is read.
template <typename T>
std::vector<T> repeated(Stream& s, size_t count, const std::function<T(Stream&)>& read) {
  s.requireBits(count, 1);
  std::vector<T> values;
  values.reserve(std::min<size_t>(count, 4096));
  for (size_t i = 0; i < count; ++i) values.push_back(read(s));
  return values;
}

// Floats take 32 bits each, which is the figure the list form passes to requireBits before handing
// over to repeated.
Codec<float> floatCodec() {
  return {[](Stream& s) { return s.readFloat(); },
          [](Stream& s, size_t n) {
            s.requireBits(n, 32);
            return repeated<float>(s, n, [](Stream& t) { return t.readFloat(); });
          }};
}

// Single values are whole bytes, but a keyframe list comes from readUBitsList, a bit-packed form.
// Each list entry is narrowed to uint8_t by the cast, so a wider stored value keeps only its low
// eight bits.
Codec<uint8_t> u8Codec() {
  return {[](Stream& s) { return s.readU8(); },
          [](Stream& s, size_t n) {
            std::vector<uint8_t> out;
            for (uint32_t v : s.readUBitsList(n)) out.push_back(static_cast<uint8_t>(v));
            return out;
          }};
}

// Colors are counted as 24 bits each in the list form's requireBits call.
Codec<Color> colorCodec() {
  return {[](Stream& s) { return s.readColor(); },
          [](Stream& s, size_t n) {
            s.requireBits(n, 24);
            return repeated<Color>(s, n, [](Stream& t) { return t.readColor(); });
          }};
}

// For Spatial points, the keyframe list is one packed float list of n × 2 values quantized by
// kSpatialPrecision, split back into (x, y) pairs in order; with n = 2, values a, b, c, d give
// points (a, b) and (c, d). Other kinds read each listed point with readPoint, counted as 64 bits
// apiece. A single static point always goes through readPoint, whatever the kind.
Codec<Point> pointCodec(Kind kind) {
  if (kind == Kind::Spatial) {
    return {[](Stream& s) { return s.readPoint(); },
            [](Stream& s, size_t n) {
              s.requireBits(n, 2);
              const std::vector<float> xy = s.readFloatList(n * 2, kSpatialPrecision);
              std::vector<Point> out(n);
              for (size_t i = 0; i < n; ++i) out[i] = {xy[2 * i], xy[2 * i + 1]};
              return out;
            }};
  }
  return {[](Stream& s) { return s.readPoint(); },
          [](Stream& s, size_t n) {
            s.requireBits(n, 64);
            return repeated<Point>(s, n, [](Stream& t) { return t.readPoint(); });
          }};
}

// Decodes a path in this order: the verb count, then every 3-bit verb code, then one bit width
// shared by all coordinates, then the coordinates in verb order. A zero count returns an empty
// path without reading a width. Each coordinate is a signed raw value times kSpatialPrecision.
// last holds the most recent point so the shorthand codes can reuse it; it starts as a
// default-constructed Point.
Path readPath(Stream& s) {
  Path path;
  const uint32_t verbCount = s.readEncodedU32();
  if (verbCount == 0) return path;
  s.requireBits(verbCount, 3);
  std::vector<uint8_t> codes(verbCount);
  for (auto& code : codes) code = static_cast<uint8_t>(s.readUBits(3));
  // The width is read only after all verb codes, matching the stored layout.
  const int bits = s.readNumBits();
  Point last;
  auto coordinate = [&] { return static_cast<float>(s.readSBits(bits)) * kSpatialPrecision; };
  auto point = [&] {
    const float x = coordinate();
    const float y = coordinate();
    last = {x, y};
    return last;
  };
  using Verb = Path::Verb;
  for (uint8_t code : codes) {
    switch (code) {
      // Close adds a verb but no point.
      case 0:
        path.verbs.push_back(Verb::Close);
        break;
      case 1:
        path.verbs.push_back(Verb::Move);
        path.points.push_back(point());
        break;
      case 2:
        path.verbs.push_back(Verb::Line);
        path.points.push_back(point());
        break;
      // Code 3 reads only x and keeps the previous y, which gives a horizontal line. For example,
      // last (2, 5) and raw x 20 give the point (1, 5).
      case 3:
        last.x = coordinate();
        path.verbs.push_back(Verb::Line);
        path.points.push_back(last);
        break;
      // Code 4 reads only y and keeps the previous x, which gives a vertical line.
      case 4:
        last.y = coordinate();
        path.verbs.push_back(Verb::Line);
        path.points.push_back(last);
        break;
      // Code 5 reads two points and uses the previous end point as the first control point.
      case 5: {
        const Point c1 = last;
        const Point c2 = point();
        const Point end = point();
        path.verbs.push_back(Verb::Cubic);
        path.points.insert(path.points.end(), {c1, c2, end});
        break;
      }
      // Code 6 reads a control and an end point, and repeats the end point as the second control.
      case 6: {
        const Point c1 = point();
        const Point end = point();
        path.verbs.push_back(Verb::Cubic);
        path.points.insert(path.points.end(), {c1, end, end});
        break;
      }
      // Code 7, the only 3-bit value left, stores both controls and the end explicitly. Each Cubic
      // adds three points, so points.size() equals the Move and Line verbs plus three per Cubic.
      default: {
        const Point c1 = point();
        const Point c2 = point();
        const Point end = point();
        path.verbs.push_back(Verb::Cubic);
        path.points.insert(path.points.end(), {c1, c2, end});
        break;
      }
    }
  }
  return path;
}

// Paths have no packed list form; each keyframe value is a full readPath.
Codec<Path> pathCodec() {
  return {readPath, [](Stream& s, size_t n) { return repeated<Path>(s, n, readPath); }};
}

// Reads both counts first, then the alpha stops, then the color stops. An alpha stop is a 16-bit
// position, a 16-bit midpoint and an 8-bit opacity, 40 bits in all. A color stop has the same two
// 16-bit fields and a 24-bit color, 56 bits in all. Positions and midpoints scale by
// kGradientPrecision, so raw 50000 is 1.0.
GradientColor readGradientColor(Stream& s) {
  GradientColor g;
  const uint32_t alphaCount = s.readEncodedU32();
  const uint32_t colorCount = s.readEncodedU32();
  s.requireBits(alphaCount, 40);
  g.alphaStops.resize(alphaCount);
  for (AlphaStop& stop : g.alphaStops) {
    stop.position = s.readU16() * kGradientPrecision;
    stop.midpoint = s.readU16() * kGradientPrecision;
    stop.opacity = s.readU8();
  }
  s.requireBits(colorCount, 56);
  g.colorStops.resize(colorCount);
  for (ColorStop& stop : g.colorStops) {
    stop.position = s.readU16() * kGradientPrecision;
    stop.midpoint = s.readU16() * kGradientPrecision;
    stop.color = s.readColor();
  }
  // Stops are ordered by position after reading; stable_sort keeps stops with equal positions in
  // their stored order.
  auto byPosition = [](const auto& a, const auto& b) { return a.position < b.position; };
  std::stable_sort(g.alphaStops.begin(), g.alphaStops.end(), byPosition);
  std::stable_sort(g.colorStops.begin(), g.colorStops.end(), byPosition);
  return g;
}

Codec<GradientColor> gradientCodec() {
  return {readGradientColor,
          [](Stream& s, size_t n) { return repeated<GradientColor>(s, n, readGradientColor); }};
}

// Reads one attribute whose flags were read earlier in its Block. If absent, nothing is read and
// property is left as it was. If static, one value comes through codec.single. If animated, the
// layout is a keyframe count n, n interpolation types (none for Discrete, which stays Hold), n + 1
// times, n + 1 values, then Bezier ease handles and, with hasSpatial, spatial tangents. dimensions
// is how many handle pairs a Bezier keyframe carries on each side.
template <typename T>
void readProperty(Stream& s, const Flags& f, Property<T>& property, Kind kind,
                  const Codec<T>& codec, int dimensions = 1) {
  if (!f.exist) return;
  if (!f.animatable) {
    property.value = codec.single(s);
    return;
  }
  const uint32_t n = s.readEncodedU32();
  // n must lie between 1 and kMaxKeyframes. The upper bound also keeps n + 1 far from uint32_t
  // overflow.
  if (n < 1 || n > kMaxKeyframes) Stream::fail("bad keyframe count");
  s.requireBits(uint64_t{n} + 1, 8);
  std::vector<Interpolation> types(n, Interpolation::Hold);
  if (kind != Kind::Discrete) {
    // Each type takes 2 bits and is cast straight to Interpolation.
    for (auto& type : types) type = static_cast<Interpolation>(s.readUBits(2));
  }
  // n keyframes share n + 1 boundaries. With n = 2 and times t0, t1, t2, keyframe 0 runs from t0
  // to t1 and keyframe 1 from t1 to t2; values pair up the same way.
  std::vector<Frame> times(n + 1);
  for (auto& time : times) time = s.readTime();
  const std::vector<T> values = codec.list(s, n + 1);
  // A list codec may return a different count than asked for; a mismatch is refused so the
  // indexing below stays in bounds.
  if (values.size() != n + 1) Stream::fail("bad keyframe values");

  std::vector<Keyframe<T>> keyframes(n);
  for (uint32_t i = 0; i < n; ++i) {
    keyframes[i].startValue = values[i];
    keyframes[i].endValue = values[i + 1];
    keyframes[i].startTime = times[i];
    keyframes[i].endTime = times[i + 1];
    keyframes[i].interpolation = types[i];
  }
  // One bit width is read even when no keyframe is Bezier. Handles are read only for Bezier
  // keyframes, four values per dimension, with raw 100 giving 0.5. For a two-dimensional scale, a
  // Bezier keyframe gets two entries in both bezierOut and bezierIn.
  const int bits = s.readNumBits();
  auto ease = [&] { return static_cast<float>(s.readSBits(bits)) * kBezierPrecision; };
  for (auto& keyframe : keyframes) {
    if (keyframe.interpolation != Interpolation::Bezier) continue;
    for (int d = 0; d < dimensions; ++d) {
      const float outX = ease();
      const float outY = ease();
      const float inX = ease();
      const float inY = ease();
      keyframe.bezierOut.push_back({outX, outY});
      keyframe.bezierIn.push_back({inX, inY});
    }
  }
  // All n in/out presence pairs come first, then one width, then the tangents that are present,
  // each with x read before y.
  if (f.hasSpatial) {
    std::vector<std::pair<bool, bool>> has(n);
    for (auto& [in, out] : has) {
      in = s.readBitBool();
      out = s.readBitBool();
    }
    const int spatialBits = s.readNumBits();
    auto coordinate = [&] {
      return static_cast<float>(s.readSBits(spatialBits)) * kSpatialPrecision;
    };
    for (uint32_t i = 0; i < n; ++i) {
      if (has[i].first) {
        const float x = coordinate();
        keyframes[i].spatialIn = {x, coordinate()};
      }
      if (has[i].second) {
        const float x = coordinate();
        keyframes[i].spatialOut = {x, coordinate()};
      }
      // A keyframe's hasSpatial is set when either of its tangents was present.
      keyframes[i].hasSpatial = has[i].first || has[i].second;
    }
  }
  property.keyframes = std::move(keyframes);
}

// Reads flags for a list of attributes in one run, then aligns.
class Block {
 public:
  // Wraps a stream for the flag area of an attribute block. Callers read every flag with flag or
  // bit first, then endFlags aligns to a byte boundary. The values the flags announce are then
  // read in the same order as the flags.
  explicit Block(Stream& s) : s_(s) {}
  Flags flag(Kind kind) { return readFlags(s_, kind); }
  bool bit() { return s_.readBitBool(); }
  void endFlags() { s_.align(); }

 private:
  Stream& s_;
};

// --- masks and drop shadows (layer-level blocks) ----------------------------------------

Mask readMask(Stream& s, uint16_t code) {
  // Flag order is: inverted bit, mode, path, feather (kMaskBlockV2 only), opacity, expansion.
  // Values follow in that order after the id, so a version 1 mask has no feather bits or values at
  // all.
  Mask m;
  Block b(s);
  m.inverted = b.bit();
  const Flags mode = b.flag(Kind::Value);
  const Flags path = b.flag(Kind::Simple);
  Flags feather;
  m.hasFeather = code == kMaskBlockV2;
  if (m.hasFeather) feather = b.flag(Kind::Spatial);
  const Flags opacity = b.flag(Kind::Simple);
  const Flags expansion = b.flag(Kind::Simple);
  b.endFlags();
  // The id sits between the flag area and the first value.
  m.id = s.readEncodedU32();
  if (mode.exist) m.mode = s.readU8();
  readProperty(s, path, m.path, Kind::Simple, pathCodec());
  if (m.hasFeather) readProperty(s, feather, m.feather, Kind::Spatial, pointCodec(Kind::Spatial));
  readProperty(s, opacity, m.opacity, Kind::Simple, u8Codec());
  readProperty(s, expansion, m.expansion, Kind::Simple, floatCodec());
  return m;
}

// Version 1 stores size as Discrete, so its keyframes carry no interpolation bits and all hold.
// Version 2 makes size Simple and adds spread, and hasSpread records which form was read. The same
// sizeKind goes to both flag and readProperty, so the bits read match the flag's kind.
DropShadow readDropShadow(Stream& s, uint16_t code) {
  DropShadow d;
  const bool v2 = code == kDropShadowStyleV2;
  d.hasSpread = v2;
  const Kind sizeKind = v2 ? Kind::Simple : Kind::Discrete;
  Block b(s);
  const Flags blend = b.flag(Kind::Discrete);
  const Flags color = b.flag(Kind::Simple);
  const Flags opacity = b.flag(Kind::Simple);
  const Flags angle = b.flag(Kind::Simple);
  const Flags distance = b.flag(Kind::Simple);
  const Flags size = b.flag(sizeKind);
  Flags spread;
  if (v2) spread = b.flag(Kind::Simple);
  b.endFlags();
  readProperty(s, blend, d.blendMode, Kind::Discrete, u8Codec());
  readProperty(s, color, d.color, Kind::Simple, colorCodec());
  readProperty(s, opacity, d.opacity, Kind::Simple, u8Codec());
  readProperty(s, angle, d.angle, Kind::Simple, floatCodec());
  readProperty(s, distance, d.distance, Kind::Simple, floatCodec());
  readProperty(s, size, d.size, sizeKind, floatCodec());
  if (v2) readProperty(s, spread, d.spread, Kind::Simple, floatCodec());
  return d;
}

// --- tag lists ---------------------------------------------------------------------------

struct Tag {
  // The upper ten bits of the tag header.
  uint16_t code;
  // The tag's own bytes, cut from the parent stream. A handler that reads only part of them, or
  // none, still leaves the parent positioned right after the tag.
  Stream payload;
};

// Holds the File being filled; each read method appends to file_. compositionsById maps
// composition ids to compositions that File owns.
class Reader {
 public:
  explicit Reader(File& file) : file_(file) {}

  // Reads tags until End, handing each to visit.
  void readTags(Stream& s, const std::function<void(Tag&)>& visit) {
    // A header holds the code in its upper ten bits and the length in its low six, where 63 means
    // a 32-bit length follows. For example, 0x0143 is code 5 with 3 bytes, while 0x017F is code 5
    // with its length in the next four bytes. An End tag's length is still read, but no payload is
    // taken.
    for (;;) {
      const uint16_t header = s.readU16();
      const uint16_t code = header >> 6;
      uint32_t length = header & 0x3F;
      if (length == 63) length = s.readU32();
      if (code == kEnd) return;
      Tag tag{code, s.readBytes(length)};
      // tagLevel keeps the highest code met at any nesting depth.
      file_.tagLevel = std::max(file_.tagLevel, code);
      visit(tag);
    }
  }

  void readBody(Stream& s) {
    readTags(s, [&](Tag& tag) { readFileTag(tag); });
  }

  // Raw pointers into compositions owned by file_.compositions. They stay valid as that vector
  // grows, because moving a unique_ptr does not move the object it holds. With duplicate ids,
  // emplace keeps the first.
  std::map<uint32_t, Composition*> compositionsById;

 private:
  // Unknown file-level codes fall to default and are ignored; readTags has already cut out their
  // bytes.
  void readFileTag(Tag& tag) {
    Stream& s = tag.payload;
    switch (tag.code) {
      // Fonts are kept as (family, style) pairs in table order, and text documents refer to them
      // by index. A document read before the table finds no entry and keeps its default font.
      case kFontTables: {
        const uint32_t count = s.readEncodedU32();
        s.requireBits(count, 16);
        for (uint32_t i = 0; i < count; ++i) {
          std::string family = s.readString();
          std::string style = s.readString();
          file_.fonts.emplace_back(std::move(family), std::move(style));
        }
        break;
      }
      case kTimeStretchMode: {
        file_.timeStretchMode = s.readU8();
        // The scaled time range is optional and is announced by a boolean.
        if (s.readBoolean()) {
          TimeRange range;
          range.start = s.readTime();
          range.end = s.readTime();
          file_.scaledTimeRange = range;
        }
        break;
      }
      // Every entry of an image table is read in the first image layout, which has no scale
      // factor.
      case kImageTables: {
        const uint32_t count = s.readEncodedU32();
        s.requireBits(count, 16);
        for (uint32_t i = 0; i < count; ++i) readImage(s, kImageBytes);
        break;
      }
      case kImageBytes:
      case kImageBytesV2:
      case kImageBytesV3:
        readImage(s, tag.code);
        break;
      case kVectorComposition:
      case kBitmapComposition:
      case kVideoComposition:
        readComposition(tag);
        break;
      // Two lists follow one another, images then texts, each a count followed by signed encoded
      // values.
      case kEditableIndices: {
        auto list = [&] {
          const uint32_t count = s.readEncodedU32();
          s.requireBits(count, 8);
          std::vector<int32_t> values(count);
          for (auto& value : values) value = s.readEncodedI32();
          return values;
        };
        file_.editableImages = list();
        file_.editableTexts = list();
        break;
      }
      case kImageScaleModes: {
        const uint32_t count = s.readEncodedU32();
        s.requireBits(count, 8);
        for (uint32_t i = 0; i < count; ++i) file_.imageScaleModes.push_back(s.readEncodedU32());
        break;
      }
      // An encrypted data tag refuses the whole file.
      case kEncryptedData:
        Stream::fail("encrypted file");
      default:
        break;
    }
  }

  // Every layout starts with an id and WebP bytes. V3 then stores the scale factor, size and
  // anchor explicitly. V2 stores a scale factor only when the data is non-empty, and V1 keeps the
  // ImageBytes default. Without an explicit size, width and height are the WebP dimensions over
  // the scale factor, rounded, so 400 × 300 at scale 2 gives 200 × 150. The 1e6 bound keeps lround
  // within int32_t.
  void readImage(Stream& s, uint16_t code) {
    auto image = std::make_unique<ImageBytes>();
    image->id = s.readEncodedU32();
    image->data = s.readByteData();
    int webpWidth = 0;
    int webpHeight = 0;
    if (!image->data.empty()) {
      // Only the WebP header is parsed here to learn the picture size; the bytes stay encoded.
      WebPGetInfo(image->data.data(), image->data.size(), &webpWidth, &webpHeight);
    }
    if (code == kImageBytesV3) {
      image->scaleFactor = s.readFloat();
      image->width = s.readEncodedI32();
      image->height = s.readEncodedI32();
      image->anchorX = s.readEncodedI32();
      image->anchorY = s.readEncodedI32();
    } else {
      if (code == kImageBytesV2 && !image->data.empty()) image->scaleFactor = s.readFloat();
      if (image->scaleFactor > 0 && webpWidth / image->scaleFactor < 1e6 &&
          webpHeight / image->scaleFactor < 1e6) {
        image->width = static_cast<int32_t>(std::lround(webpWidth / image->scaleFactor));
        image->height = static_cast<int32_t>(std::lround(webpHeight / image->scaleFactor));
      }
    }
    // An image is refused when it has no data, no positive scale or no positive size.
    if (image->data.empty() || !(image->scaleFactor > 0) || image->width <= 0 ||
        image->height <= 0) {
      Stream::fail("image without a usable picture");
    }
    file_.images.push_back(std::move(image));
  }

  // Fixed order with no flag area: width, height, duration, frame rate, background color.
  void readCompositionAttributes(Stream& s, Composition& c) {
    c.width = s.readEncodedI32();
    c.height = s.readEncodedI32();
    c.duration = s.readTime();
    c.frameRate = s.readFloat();
    c.backgroundColor = s.readColor();
  }

  // A video composition stores an alpha boolean right after the id, before its child tags. Layer,
  // bitmap sequence and video sequence tags count only in the composition type they belong to; a
  // mismatched one is skipped. An attribute tag may appear anywhere among the children, and a
  // later one overwrites an earlier one. Validation runs after all children, and a composition is
  // registered only once it passes.
  void readComposition(Tag& tag) {
    Stream& s = tag.payload;
    auto composition = std::make_unique<Composition>();
    Composition& c = *composition;
    c.id = s.readEncodedU32();
    c.type = tag.code == kVectorComposition   ? CompositionType::Vector
             : tag.code == kBitmapComposition ? CompositionType::Bitmap
                                              : CompositionType::Video;
    if (c.type == CompositionType::Video) c.hasAlpha = s.readBoolean();
    readTags(s, [&](Tag& child) {
      switch (child.code) {
        case kCompositionAttributes:
          readCompositionAttributes(child.payload, c);
          break;
        case kLayerBlock:
          if (c.type == CompositionType::Vector) c.layers.push_back(readLayer(child.payload));
          break;
        case kBitmapSequence:
          if (c.type == CompositionType::Bitmap) readBitmapSequence(child.payload, c);
          break;
        case kVideoSequence:
          if (c.type == CompositionType::Video) readVideoSequence(child.payload, c);
          break;
        default:
          break;
      }
    });
    // std::isfinite also rejects an infinite frame rate, which the > 0 test lets through.
    if (c.width <= 0 || c.height <= 0 || c.duration <= 0 || !(c.frameRate > 0) ||
        !std::isfinite(c.frameRate)) {
      Stream::fail("composition without a size, duration or frame rate");
    }
    if (c.type == CompositionType::Bitmap && c.bitmapSequences.empty()) {
      Stream::fail("bitmap composition without a sequence");
    }
    if (c.type == CompositionType::Video && c.videoSequences.empty()) {
      Stream::fail("video composition without a sequence");
    }
    compositionsById.emplace(c.id, composition.get());
    file_.compositions.push_back(std::move(composition));
  }

  // Reads in two passes: every frame's keyframe bit first, then each frame's rect list. So
  // frames[i].isKeyframe and frames[i].rects come from different parts of the payload. Rect data
  // stays undecoded. Size, rate and frame count are checked only after every frame is read, and
  // the size must also pass frameSizeFits.
  void readBitmapSequence(Stream& s, Composition& c) {
    BitmapSequence seq;
    seq.width = s.readEncodedI32();
    seq.height = s.readEncodedI32();
    seq.frameRate = s.readFloat();
    const uint32_t count = s.readEncodedU32();
    s.requireBits(count, 9);  // a keyframe bit and at least a rect count byte each
    seq.frames.resize(count);
    for (auto& frame : seq.frames) frame.isKeyframe = s.readBitBool();
    for (auto& frame : seq.frames) {
      const uint32_t rects = s.readEncodedU32();
      s.requireBits(rects, 24);
      for (uint32_t i = 0; i < rects; ++i) {
        BitmapRect rect;
        rect.x = s.readEncodedI32();
        rect.y = s.readEncodedI32();
        rect.data = s.readByteData();
        frame.rects.push_back(std::move(rect));
      }
    }
    if (seq.width <= 0 || seq.height <= 0 || !(seq.frameRate > 0) || seq.frames.empty()) {
      Stream::fail("bitmap sequence without a size, frame rate or frames");
    }
    if (!frameSizeFits(seq.width, seq.height)) Stream::fail("sequence too large");
    c.bitmapSequences.push_back(std::move(seq));
  }

  // Takes nal by value and returns it with the four kStartCode bytes in front, so an empty input
  // comes back as four bytes.
  static std::vector<uint8_t> withStartCode(std::vector<uint8_t> nal) {
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    nal.insert(nal.begin(), std::begin(kStartCode), std::end(kStartCode));
    return nal;
  }

  // Alpha offsets are stored only when the owning composition has alpha, which readComposition
  // reads before any child tag. The parameter sets and each frame's data all get the start code
  // prefix. Static time ranges are optional and are read only if bytes remain.
  void readVideoSequence(Stream& s, Composition& c) {
    VideoSequence seq;
    seq.width = s.readEncodedI32();
    seq.height = s.readEncodedI32();
    seq.frameRate = s.readFloat();
    if (c.hasAlpha) {
      seq.alphaStartX = s.readEncodedI32();
      seq.alphaStartY = s.readEncodedI32();
    }
    seq.sps = withStartCode(s.readByteData());
    seq.pps = withStartCode(s.readByteData());
    const uint32_t count = s.readEncodedU32();
    s.requireBits(count, 17);
    seq.frames.resize(count);
    for (auto& frame : seq.frames) frame.isKeyframe = s.readBitBool();
    for (auto& frame : seq.frames) {
      frame.frame = s.readTime();
      frame.data = withStartCode(s.readByteData());
    }
    if (!s.atEnd()) {
      const uint32_t ranges = s.readEncodedU32();
      s.requireBits(ranges, 16);
      for (uint32_t i = 0; i < ranges; ++i) {
        TimeRange range;
        range.start = s.readTime();
        range.end = s.readTime();
        seq.staticTimeRanges.push_back(range);
      }
    }
    // Each dimension and offset is held at or under 16384, so the sums passed to frameSizeFits
    // stay far inside int32_t. That sum bounds the decoded picture: width 720 with alphaStartX 720
    // is checked as 1440 wide. Negative offsets are refused here.
    if (seq.width <= 0 || seq.height <= 0 || !(seq.frameRate > 0) || seq.frames.empty() ||
        seq.alphaStartX < 0 || seq.alphaStartY < 0 || seq.width > 16384 || seq.height > 16384 ||
        seq.alphaStartX > 16384 || seq.alphaStartY > 16384) {
      Stream::fail("video sequence without a usable size, frame rate or frames");
    }
    if (!frameSizeFits(seq.width + seq.alphaStartX, seq.height + seq.alphaStartY)) {
      Stream::fail("sequence too large");
    }
    c.videoSequences.push_back(std::move(seq));
  }

  // --- layers ----------------------------------------------------------------------------

  std::unique_ptr<Layer> readLayer(Stream& s) {
    // The layer type byte and id come before the child tags. Children that belong to another layer
    // type are skipped: solid color is read only for Solid, composition reference only for
    // PreCompose, image reference and fill rule only for Image, text source only for Text, and
    // shape elements only for Shape. Transform3D is only noted, not parsed. After the children,
    // the layer must have a 2D or 3D transform, and an image layer must have found its image.
    auto layer = std::make_unique<Layer>();
    Layer& l = *layer;
    l.type = static_cast<LayerType>(s.readU8());
    l.id = s.readEncodedU32();
    bool transform3D = false;
    readTags(s, [&](Tag& tag) {
      Stream& p = tag.payload;
      switch (tag.code) {
        case kLayerAttributes:
        case kLayerAttributesV2:
        case kLayerAttributesV3:
          readLayerAttributes(p, l, tag.code);
          break;
        case kLayerAttributesExtra:
          // Camera layers skip this tag's contents entirely.
          if (l.type != LayerType::Camera) {
            Block b(p);
            const Flags name = b.flag(Kind::Value);
            // This bit is read only to keep the flag area in step; its value is not kept.
            b.bit();  // motion blur
            b.endFlags();
            if (name.exist) l.name = p.readString();
          }
          break;
        case kMaskBlock:
        case kMaskBlockV2:
          l.masks.push_back(readMask(p, tag.code));
          break;
        case kDropShadowStyle:
        case kDropShadowStyleV2:
          l.dropShadows.push_back(readDropShadow(p, tag.code));
          break;
        case kGradientOverlayStyle:
        case kStrokeStyle:
        case kOuterGlowStyle:
          l.hasStyles = true;
          break;
        case kTransform2D:
          l.transform = readTransform(p);
          break;
        case kTransform3D:
          transform3D = true;
          break;
        case kSolidColor:
          if (l.type == LayerType::Solid) {
            l.solidColor = p.readColor();
            l.solidWidth = p.readEncodedI32();
            l.solidHeight = p.readEncodedI32();
          }
          break;
        case kCompositionReference:
          if (l.type == LayerType::PreCompose) {
            l.compositionId = p.readEncodedU32();
            l.compositionStartTime = p.readTime();
          }
          break;
        case kImageReference:
          // findImage searches only images read so far. If the image tag comes later in the file,
          // image stays null and the check after the children refuses the layer.
          if (l.type == LayerType::Image) l.image = findImage(p.readEncodedU32());
          break;
        case kImageFillRule:
        case kImageFillRuleV2:
          if (l.type == LayerType::Image) {
            Block b(p);
            const Flags mode = b.flag(Kind::Value);
            b.endFlags();
            if (mode.exist) l.imageScaleMode = p.readU8();
          }
          break;
        case kTextSource:
        case kTextSourceV2:
        case kTextSourceV3:
          if (l.type == LayerType::Text) readTextSource(p, l, tag.code);
          break;
        default:
          // Effects are only noted; their payload is not read. Any other unknown tag on a shape
          // layer still goes through readShape, which returns nothing for codes it does not know.
          if (isEffect(tag.code)) l.hasEffects = true;
          if (l.type == LayerType::Shape) {
            // Depth 0 here means a group found at layer level is read at depth 1.
            if (auto element = readShape(tag, 0)) l.shapes.push_back(std::move(*element));
          }
          break;
      }
    });
    if (!l.transform && !transform3D) Stream::fail("layer without a transform");
    if (l.type == LayerType::Image && l.image == nullptr) Stream::fail("image layer without its image");
    return layer;
  }

  // Matches codes 56 to 61 as a range, plus five codes named one by one.
  static bool isEffect(uint16_t code) {
    return (code >= kMotionTileEffect && code <= 61) || code == kDisplacementMapEffect ||
           code == kRadialBlurEffect || code == kMosaicEffect ||
           code == kBrightnessContrastEffect || code == kHueSaturationEffect;
  }

  // A linear search over images read so far; with duplicate ids, the first image read wins.
  const ImageBytes* findImage(uint32_t id) {
    for (const auto& image : file_.images) {
      if (image->id == id) return image.get();
    }
    return nullptr;
  }

  // Camera layers have no motion blur bit and no blend mode or track matte flags, so those stay
  // absent. The name flag exists only from V2 on. The stretch values and the time remap property
  // are read only to move past them. The duration is always read, and a value of zero or less
  // becomes 1.
  void readLayerAttributes(Stream& s, Layer& l, uint16_t code) {
    const bool camera = l.type == LayerType::Camera;
    Block b(s);
    l.isActive = b.bit();
    l.autoOrientation = b.bit();
    if (code == kLayerAttributesV3 && !camera) b.bit();  // motion blur
    const Flags parent = b.flag(Kind::Value);
    const Flags stretch = b.flag(Kind::Value);
    const Flags startTime = b.flag(Kind::Value);
    Flags blendMode, trackMatte;
    if (!camera) {
      blendMode = b.flag(Kind::Value);
      trackMatte = b.flag(Kind::Value);
    }
    const Flags timeRemap = b.flag(Kind::Simple);
    Flags name;
    if (code != kLayerAttributes) name = b.flag(Kind::Value);
    b.endFlags();
    if (parent.exist) l.parentId = s.readEncodedU32();
    if (stretch.exist) {
      s.readEncodedI32();
      s.readEncodedU32();
    }
    if (startTime.exist) l.startTime = s.readTime();
    if (blendMode.exist) l.blendMode = s.readU8();
    if (trackMatte.exist) l.trackMatteType = s.readU8();
    Property<float> remap;
    readProperty(s, timeRemap, remap, Kind::Simple, floatCodec());
    l.duration = s.readTime();
    if (l.duration <= 0) l.duration = 1;
    if (name.exist) l.name = s.readString();
  }

  // The flags for all seven attributes come first, then their values in the same order. Scale is
  // two-dimensional, so its Bezier keyframes carry two handle pairs. separatePosition is true only
  // when position is static at (0, 0) and x or y is animated or non-zero. For example, position
  // (0, 0) with xPosition 10 gives true, while any non-zero position gives false.
  Transform2D readTransform(Stream& s) {
    Transform2D t;
    Block b(s);
    const Flags anchor = b.flag(Kind::Spatial);
    const Flags position = b.flag(Kind::Spatial);
    const Flags x = b.flag(Kind::Simple);
    const Flags y = b.flag(Kind::Simple);
    const Flags scale = b.flag(Kind::MultiDim);
    const Flags rotation = b.flag(Kind::Simple);
    const Flags opacity = b.flag(Kind::Simple);
    b.endFlags();
    readProperty(s, anchor, t.anchorPoint, Kind::Spatial, pointCodec(Kind::Spatial));
    readProperty(s, position, t.position, Kind::Spatial, pointCodec(Kind::Spatial));
    readProperty(s, x, t.xPosition, Kind::Simple, floatCodec());
    readProperty(s, y, t.yPosition, Kind::Simple, floatCodec());
    readProperty(s, scale, t.scale, Kind::MultiDim, pointCodec(Kind::MultiDim), 2);
    readProperty(s, rotation, t.rotation, Kind::Simple, floatCodec());
    readProperty(s, opacity, t.opacity, Kind::Simple, u8Codec());
    const bool positionUsed =
        t.position.animated() || t.position.value.x != 0 || t.position.value.y != 0;
    const bool xyUsed = t.xPosition.animated() || t.yPosition.animated() ||
                        t.xPosition.value != 0 || t.yPosition.value != 0;
    t.separatePosition = !positionUsed && xyUsed;
    return t;
  }

  // Aligns first so that each document, including each one in a keyframe list, starts on a byte
  // boundary. The layout is six style bits, then 12, 14 or 15 Value flags by tag version, then the
  // font flag. V2 and V3 set backgroundAlpha to 255 before the optional stored value. V3 sets
  // direction to 2 when its flag is absent. A font index past the font table is ignored.
  TextDocument readTextDocument(Stream& s, uint16_t code) {
    TextDocument d;
    s.align();
    Block b(s);
    d.applyFill = b.bit();
    d.applyStroke = b.bit();
    d.boxText = b.bit();
    d.fauxBold = b.bit();
    d.fauxItalic = b.bit();
    d.strokeOverFill = b.bit();
    // Room for the largest count; entries past count stay default and absent.
    Flags f[15];
    const int count = code == kTextSource ? 12 : code == kTextSourceV2 ? 14 : 15;
    for (int i = 0; i < count; ++i) f[i] = b.flag(Kind::Value);
    const Flags font = b.flag(Kind::Custom);
    b.endFlags();
    if (f[0].exist) d.baselineShift = s.readFloat();
    if (f[1].exist) d.firstBaseLine = s.readFloat();
    if (f[2].exist) d.boxTextPos = s.readPoint();
    if (f[3].exist) d.boxTextSize = s.readPoint();
    if (f[4].exist) d.fillColor = s.readColor();
    if (f[5].exist) d.fontSize = s.readFloat();
    if (f[6].exist) d.strokeColor = s.readColor();
    if (f[7].exist) d.strokeWidth = s.readFloat();
    if (f[8].exist) d.text = s.readString();
    if (f[9].exist) {
      // Stored bytes above 6 are clamped to 6 before the cast.
      d.justification = static_cast<pag::ParagraphJustification>(std::min<uint8_t>(s.readU8(), 6));
    }
    if (f[10].exist) d.leading = s.readFloat();
    if (f[11].exist) d.tracking = s.readFloat();
    if (count >= 14) {
      d.backgroundAlpha = 255;
      if (f[12].exist) d.backgroundColor = s.readColor();
      if (f[13].exist) d.backgroundAlpha = s.readU8();
    }
    if (count >= 15) d.direction = f[14].exist ? s.readU8() : 2;
    if (font.exist) {
      const uint32_t index = s.readEncodedU32();
      if (index < file_.fonts.size()) {
        d.fontFamily = file_.fonts[index].first;
        d.fontStyle = file_.fonts[index].second;
      }
    }
    return d;
  }

  // Source text is Discrete, so its keyframes have no interpolation bits and all hold. The codec
  // captures code so that every keyframe document is read with the same version layout. There is
  // no packed list form; each document is read in full.
  void readTextSource(Stream& s, Layer& l, uint16_t code) {
    Block b(s);
    const Flags text = b.flag(Kind::Discrete);
    b.endFlags();
    Codec<TextDocument> codec{
        [&](Stream& t) { return readTextDocument(t, code); },
        [&](Stream& t, size_t n) {
          return repeated<TextDocument>(t, n, [&](Stream& u) { return readTextDocument(u, code); });
        }};
    readProperty(s, text, l.sourceText, Kind::Discrete, codec);
  }

  // --- shapes ----------------------------------------------------------------------------

  std::optional<ShapeElement> readShape(Tag& tag, int depth) {
    // Returns nullopt for codes that are not shape elements, so callers drop those tags. depth is
    // passed on only to groups, since the other elements do not nest. Every case follows the Block
    // pattern: flags first, then values in the same order.
    Stream& s = tag.payload;
    switch (tag.code) {
      case kShapeGroup:
        return ShapeElement{readGroup(s, depth + 1)};
      case kRectangle: {
        Rectangle r;
        Block b(s);
        r.reversed = b.bit();
        const Flags size = b.flag(Kind::MultiDim);
        const Flags position = b.flag(Kind::Spatial);
        const Flags roundness = b.flag(Kind::Simple);
        b.endFlags();
        // Size is two-dimensional, so each Bezier keyframe reads two handle pairs.
        readProperty(s, size, r.size, Kind::MultiDim, pointCodec(Kind::MultiDim), 2);
        readProperty(s, position, r.position, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, roundness, r.roundness, Kind::Simple, floatCodec());
        return ShapeElement{std::move(r)};
      }
      case kEllipse: {
        Ellipse e;
        Block b(s);
        e.reversed = b.bit();
        const Flags size = b.flag(Kind::MultiDim);
        const Flags position = b.flag(Kind::Spatial);
        b.endFlags();
        readProperty(s, size, e.size, Kind::MultiDim, pointCodec(Kind::MultiDim), 2);
        readProperty(s, position, e.position, Kind::Spatial, pointCodec(Kind::Spatial));
        return ShapeElement{std::move(e)};
      }
      case kPolyStar: {
        PolyStar p;
        Block b(s);
        p.reversed = b.bit();
        const Flags type = b.flag(Kind::Value);
        const Flags points = b.flag(Kind::Simple);
        const Flags position = b.flag(Kind::Spatial);
        const Flags rotation = b.flag(Kind::Simple);
        const Flags inner = b.flag(Kind::Simple);
        const Flags outer = b.flag(Kind::Simple);
        const Flags innerRound = b.flag(Kind::Simple);
        const Flags outerRound = b.flag(Kind::Simple);
        b.endFlags();
        if (type.exist) p.polyType = s.readU8();
        readProperty(s, points, p.points, Kind::Simple, floatCodec());
        readProperty(s, position, p.position, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, rotation, p.rotation, Kind::Simple, floatCodec());
        readProperty(s, inner, p.innerRadius, Kind::Simple, floatCodec());
        readProperty(s, outer, p.outerRadius, Kind::Simple, floatCodec());
        readProperty(s, innerRound, p.innerRoundness, Kind::Simple, floatCodec());
        readProperty(s, outerRound, p.outerRoundness, Kind::Simple, floatCodec());
        return ShapeElement{std::move(p)};
      }
      case kShapePath: {
        ShapePath p;
        Block b(s);
        const Flags path = b.flag(Kind::Simple);
        b.endFlags();
        readProperty(s, path, p.path, Kind::Simple, pathCodec());
        return ShapeElement{std::move(p)};
      }
      case kFill: {
        Fill f;
        Block b(s);
        const Flags blend = b.flag(Kind::Value);
        const Flags composite = b.flag(Kind::Value);
        const Flags rule = b.flag(Kind::Value);
        const Flags color = b.flag(Kind::Simple);
        const Flags opacity = b.flag(Kind::Simple);
        b.endFlags();
        if (blend.exist) f.blendMode = s.readU8();
        if (composite.exist) f.composite = s.readU8();
        if (rule.exist) f.fillRule = s.readU8();
        readProperty(s, color, f.color, Kind::Simple, colorCodec());
        readProperty(s, opacity, f.opacity, Kind::Simple, u8Codec());
        return ShapeElement{std::move(f)};
      }
      case kStroke: {
        Stroke k;
        Block b(s);
        const Flags blend = b.flag(Kind::Value);
        const Flags composite = b.flag(Kind::Value);
        const Flags cap = b.flag(Kind::Value);
        const Flags join = b.flag(Kind::Value);
        const Flags miter = b.flag(Kind::Simple);
        const Flags color = b.flag(Kind::Simple);
        const Flags opacity = b.flag(Kind::Simple);
        const Flags width = b.flag(Kind::Simple);
        const Flags dashes = b.flag(Kind::Custom);
        b.endFlags();
        if (blend.exist) k.blendMode = s.readU8();
        if (composite.exist) k.composite = s.readU8();
        if (cap.exist) k.lineCap = s.readU8();
        if (join.exist) k.lineJoin = s.readU8();
        readProperty(s, miter, k.miterLimit, Kind::Simple, floatCodec());
        readProperty(s, color, k.color, Kind::Simple, colorCodec());
        readProperty(s, opacity, k.opacity, Kind::Simple, u8Codec());
        readProperty(s, width, k.strokeWidth, Kind::Simple, floatCodec());
        // Dashes come last in both the flag and value order, after the miter limit.
        if (dashes.exist) readDashes(s, k.dashOffset, k.dashes);
        return ShapeElement{std::move(k)};
      }
      case kGradientFill: {
        GradientFill g;
        Block b(s);
        const Flags blend = b.flag(Kind::Value);
        const Flags composite = b.flag(Kind::Value);
        const Flags rule = b.flag(Kind::Value);
        const Flags type = b.flag(Kind::Value);
        const Flags start = b.flag(Kind::Spatial);
        const Flags end = b.flag(Kind::Spatial);
        const Flags colors = b.flag(Kind::Simple);
        const Flags opacity = b.flag(Kind::Simple);
        b.endFlags();
        if (blend.exist) g.blendMode = s.readU8();
        if (composite.exist) g.composite = s.readU8();
        if (rule.exist) g.fillRule = s.readU8();
        if (type.exist) g.fillType = s.readU8();
        readProperty(s, start, g.startPoint, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, end, g.endPoint, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, colors, g.colors, Kind::Simple, gradientCodec());
        readProperty(s, opacity, g.opacity, Kind::Simple, u8Codec());
        return ShapeElement{std::move(g)};
      }
      case kGradientStroke: {
        // Unlike Stroke, the width comes before cap, join and miter limit.
        GradientStroke g;
        Block b(s);
        const Flags blend = b.flag(Kind::Value);
        const Flags composite = b.flag(Kind::Value);
        const Flags type = b.flag(Kind::Value);
        const Flags start = b.flag(Kind::Spatial);
        const Flags end = b.flag(Kind::Spatial);
        const Flags colors = b.flag(Kind::Simple);
        const Flags opacity = b.flag(Kind::Simple);
        const Flags width = b.flag(Kind::Simple);
        const Flags cap = b.flag(Kind::Value);
        const Flags join = b.flag(Kind::Value);
        const Flags miter = b.flag(Kind::Simple);
        const Flags dashes = b.flag(Kind::Custom);
        b.endFlags();
        if (blend.exist) g.blendMode = s.readU8();
        if (composite.exist) g.composite = s.readU8();
        if (type.exist) g.fillType = s.readU8();
        readProperty(s, start, g.startPoint, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, end, g.endPoint, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, colors, g.colors, Kind::Simple, gradientCodec());
        readProperty(s, opacity, g.opacity, Kind::Simple, u8Codec());
        readProperty(s, width, g.strokeWidth, Kind::Simple, floatCodec());
        if (cap.exist) g.lineCap = s.readU8();
        if (join.exist) g.lineJoin = s.readU8();
        readProperty(s, miter, g.miterLimit, Kind::Simple, floatCodec());
        if (dashes.exist) readDashes(s, g.dashOffset, g.dashes);
        return ShapeElement{std::move(g)};
      }
      case kMergePaths:
        // A single fixed value: no flag area, the payload is the mode byte.
        return ShapeElement{MergePaths{s.readU8()}};
      case kTrimPaths: {
        TrimPaths t;
        Block b(s);
        const Flags start = b.flag(Kind::Simple);
        const Flags end = b.flag(Kind::Simple);
        const Flags offset = b.flag(Kind::Simple);
        const Flags type = b.flag(Kind::Value);
        b.endFlags();
        readProperty(s, start, t.start, Kind::Simple, floatCodec());
        readProperty(s, end, t.end, Kind::Simple, floatCodec());
        readProperty(s, offset, t.offset, Kind::Simple, floatCodec());
        // The trim type value comes after the three animated values, matching its flag position.
        if (type.exist) t.trimType = s.readU8();
        return ShapeElement{std::move(t)};
      }
      case kRepeater: {
        Repeater r;
        Block b(s);
        const Flags composite = b.flag(Kind::Value);
        const Flags copies = b.flag(Kind::Simple);
        const Flags offset = b.flag(Kind::Simple);
        const Flags anchor = b.flag(Kind::Spatial);
        const Flags position = b.flag(Kind::Spatial);
        const Flags scale = b.flag(Kind::MultiDim);
        const Flags rotation = b.flag(Kind::Simple);
        const Flags startOpacity = b.flag(Kind::Simple);
        const Flags endOpacity = b.flag(Kind::Simple);
        b.endFlags();
        if (composite.exist) r.composite = s.readU8();
        readProperty(s, copies, r.copies, Kind::Simple, floatCodec());
        readProperty(s, offset, r.offset, Kind::Simple, floatCodec());
        readProperty(s, anchor, r.anchorPoint, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, position, r.position, Kind::Spatial, pointCodec(Kind::Spatial));
        readProperty(s, scale, r.scale, Kind::MultiDim, pointCodec(Kind::MultiDim), 2);
        readProperty(s, rotation, r.rotation, Kind::Simple, floatCodec());
        readProperty(s, startOpacity, r.startOpacity, Kind::Simple, u8Codec());
        readProperty(s, endOpacity, r.endOpacity, Kind::Simple, u8Codec());
        return ShapeElement{std::move(r)};
      }
      case kRoundCorners: {
        RoundCorners r;
        Block b(s);
        const Flags radius = b.flag(Kind::Simple);
        b.endFlags();
        readProperty(s, radius, r.radius, Kind::Simple, floatCodec());
        return ShapeElement{std::move(r)};
      }
      default:
        return std::nullopt;
    }
  }

  // Byte-aligns, then reads a 3-bit count plus one, so 1 to 8 dashes. Flags for the offset and
  // each dash follow, with no further alignment before the values. New dashes start as
  // Property<float>{10, {}}, and a dash whose flag is absent keeps that, because readProperty
  // reads nothing for it.
  void readDashes(Stream& s, Property<float>& offset, std::vector<Property<float>>& dashes) {
    s.align();
    const uint32_t count = s.readUBits(3) + 1;
    const Flags offsetFlags = readFlags(s, Kind::Simple);
    std::vector<Flags> flags(count);
    for (auto& f : flags) f = readFlags(s, Kind::Simple);
    readProperty(s, offsetFlags, offset, Kind::Simple, floatCodec());
    dashes.resize(count, Property<float>{10, {}});
    for (uint32_t i = 0; i < count; ++i) {
      readProperty(s, flags[i], dashes[i], Kind::Simple, floatCodec());
    }
  }

  std::unique_ptr<ShapeGroup> readGroup(Stream& s, int depth) {
    // A top-level group has depth 1 and a group inside it depth 2, so at most kMaxDepth levels are
    // accepted.
    if (depth > kMaxDepth) Stream::fail("shape groups nested too deeply");
    auto group = std::make_unique<ShapeGroup>();
    ShapeGroup& g = *group;
    Block b(s);
    const Flags blend = b.flag(Kind::Value);
    const Flags anchor = b.flag(Kind::Spatial);
    const Flags position = b.flag(Kind::Spatial);
    const Flags scale = b.flag(Kind::MultiDim);
    const Flags skew = b.flag(Kind::Simple);
    const Flags skewAxis = b.flag(Kind::Simple);
    const Flags rotation = b.flag(Kind::Simple);
    const Flags opacity = b.flag(Kind::Simple);
    const Flags elements = b.flag(Kind::Custom);
    b.endFlags();
    if (blend.exist) g.blendMode = s.readU8();
    readProperty(s, anchor, g.anchorPoint, Kind::Spatial, pointCodec(Kind::Spatial));
    readProperty(s, position, g.position, Kind::Spatial, pointCodec(Kind::Spatial));
    readProperty(s, scale, g.scale, Kind::MultiDim, pointCodec(Kind::MultiDim), 2);
    readProperty(s, skew, g.skew, Kind::Simple, floatCodec());
    readProperty(s, skewAxis, g.skewAxis, Kind::Simple, floatCodec());
    readProperty(s, rotation, g.rotation, Kind::Simple, floatCodec());
    readProperty(s, opacity, g.opacity, Kind::Simple, u8Codec());
    // Elements form a nested tag list read after the group's own properties. Each child goes
    // through readShape with this group's depth, so a child group is read at depth + 1, and tags
    // that are not shapes are dropped.
    if (elements.exist) {
      readTags(s, [&](Tag& tag) {
        if (auto element = readShape(tag, depth)) g.elements.push_back(std::move(*element));
      });
    }
    return group;
  }

  // The File being filled; it must outlive the Reader.
  File& file_;
};

// Links parents, track mattes and precompositions; refuses a composition that contains itself.
void resolve(File& file, const std::map<uint32_t, Composition*>& byId) {
  // Works one composition at a time. A parent is looked up by id among that composition's own
  // layers, excluding the layer itself; with duplicate ids the last match wins, since the loop
  // does not stop. A track matte type from 1 to 4 takes the layer just before it, so the first
  // layer never gets one. A precompose layer whose id has no composition ends the read.
  for (auto& composition : file.compositions) {
    auto& layers = composition->layers;
    for (size_t i = 0; i < layers.size(); ++i) {
      Layer& layer = *layers[i];
      if (layer.parentId != 0) {
        for (const auto& other : layers) {
          if (other->id == layer.parentId && other.get() != &layer) layer.parent = other.get();
        }
      }
      if (layer.trackMatteType >= 1 && layer.trackMatteType <= 4 && i > 0) {
        layer.trackMatte = layers[i - 1].get();
      }
      if (layer.type == LayerType::PreCompose) {
        auto found = byId.find(layer.compositionId);
        if (found == byId.end()) Stream::fail("precompose layer without its composition");
        layer.composition = found->second;
      }
    }
    // A parent chain that loops is cut where it closes.
    for (auto& layer : layers) {
      // Walks the chain from each layer and clears the link whose target was already seen. For A →
      // B → A, starting at A: seen holds A, B is added, then B's parent A is already seen, so
      // B.parent becomes null, leaving A → B.
      std::set<const Layer*> seen{layer.get()};
      for (Layer* l = layer.get(); l->parent != nullptr; l = const_cast<Layer*>(l->parent)) {
        if (!seen.insert(l->parent).second) {
          l->parent = nullptr;
          break;
        }
      }
    }
  }
  // Depth-first search for a cycle of precompositions.
  std::map<const Composition*, int> state;  // 1 on the stack, 2 done
  // Marks mean 0 unvisited (the map default), 1 on the current path and 2 finished. Meeting a 1
  // means the path came back to a composition still open, which is a cycle. A composition is
  // finished at most once, so shared precompositions are not walked again.
  std::function<void(const Composition*)> visit = [&](const Composition* c) {
    int& mark = state[c];
    if (mark == 1) Stream::fail("composition that contains itself");
    if (mark == 2) return;
    mark = 1;
    for (const auto& layer : c->layers) {
      if (layer->composition != nullptr) visit(layer->composition);
    }
    state[c] = 2;
  };
  // Every composition is used as a starting point, so cycles that the main composition cannot
  // reach are found too.
  for (const auto& c : file.compositions) visit(c.get());
}

// The editing slots: text layers and images in the order the layer walk meets them.
void collectSlots(File& file) {
  // Walks only compositions reachable from file.main(), each once. A text layer is added once. An
  // image is added once per distinct ImageBytes, however many layers use it. Order is depth-first:
  // a precomposition's slots come right after the layer that refers to it, before the later layers
  // of the outer composition.
  std::set<const Composition*> walked;
  std::set<const Layer*> texts;
  std::set<const ImageBytes*> images;
  std::function<void(const Composition&)> walk = [&](const Composition& c) {
    if (!walked.insert(&c).second) return;
    for (const auto& layer : c.layers) {
      if (layer->type == LayerType::Text && texts.insert(layer.get()).second) {
        file.textLayers.push_back(layer.get());
      }
      if (layer->type == LayerType::Image && images.insert(layer->image).second) {
        file.imageSlots.push_back(layer->image);
      }
      if (layer->composition != nullptr) walk(*layer->composition);
    }
  };
  walk(file.main());
}

}  // namespace

// Parses a mask or drop shadow payload only to learn how much of it the block takes, and returns
// the stream position after it. Other codes, and payloads whose parse throws DecodeError, give
// nullopt. The parsed values are dropped.
std::optional<size_t> layerBlockLength(uint16_t code, const uint8_t* payload, size_t size) {
  try {
    Stream s(payload, size);
    if (code == kMaskBlock || code == kMaskBlockV2) {
      readMask(s, code);
    } else if (code == kDropShadowStyle || code == kDropShadowStyleV2) {
      readDropShadow(s, code);
    } else {
      return std::nullopt;
    }
    return s.position();
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// The header is 'PAG', a version byte, a little-endian 32-bit body length in bytes 4 to 7 and a
// compression byte at 8; the body starts at byte 9. Only versions below 3 with compression 'U' are
// read, and 'Z' and 'L' get their own message. reason, when not null, receives a message on every
// refusal and is left untouched on success.
std::unique_ptr<File> readFile(const uint8_t* data, size_t size, std::string* reason) {
  auto refuse = [&](const char* why) -> std::unique_ptr<File> {
    if (reason != nullptr) *reason = why;
    return nullptr;
  };
  if (data == nullptr || size < 11) return refuse("not a PAG file (too short)");
  if (data[0] != 'P' || data[1] != 'A' || data[2] != 'G') return refuse("not a PAG file");
  const uint8_t version = data[3];
  if (version == 3) return refuse("encrypted file");
  if (version > 3) return refuse("unsupported version");
  // Bytes are combined low first, so 0x10 0x00 0x00 0x00 gives 16. The top byte is shifted as
  // uint32_t, because shifting a promoted int left by 24 could overflow into the sign bit.
  const uint32_t bodyLength = static_cast<uint32_t>(data[4] | (data[5] << 8) | (data[6] << 16)) |
                              (static_cast<uint32_t>(data[7]) << 24);
  const uint8_t compression = data[8];
  if (compression == 'Z' || compression == 'L') return refuse("compressed file");
  if (compression != 'U') return refuse("unknown compression");

  auto file = std::make_unique<File>();
  file->version = version;
  try {
    // A body length beyond the buffer is clipped to what remains; the size check above keeps size
    // - 9 from wrapping.
    Stream body(data + 9, std::min<size_t>(bodyLength, size - 9));
    Reader reader(*file);
    reader.readBody(body);
    // The main composition's size takes no memory here: the player draws into a surface of its
    // own size (only sequences decode pictures of theirs).
    if (file->compositions.empty()) return refuse("file without a composition");
    // Linking runs only after every tag is read, since parent ids and composition references may
    // point forward.
    resolve(*file, reader.compositionsById);
    collectSlots(*file);
  } catch (const DecodeError& error) {
    if (reason != nullptr) *reason = error.what();
    return nullptr;
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in the walk is reported as a size refusal rather than thrown
    // on.
    return refuse("file too large to decode");
  }
  return file;
}

}  // namespace pag_standin
