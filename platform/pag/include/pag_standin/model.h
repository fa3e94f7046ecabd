// A decoded PAG file: compositions, layers, shapes and their animatable properties, as the
// reader builds them. Every value is in the units the file stores (frames, layer pixels).
#pragma once

#include <pag/pag.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pag_standin {

using Frame = int64_t;
using pag::Color;
using pag::Point;
using pag::TextDocument;

enum class Interpolation : uint8_t { None = 0, Linear = 1, Bezier = 2, Hold = 3 };

// Outline: move, line, cubic and close records with their points (a cubic takes three).
struct Path {
  enum class Verb : uint8_t { Move, Line, Cubic, Close };
  std::vector<Verb> verbs;
  std::vector<Point> points;
  bool empty() const { return verbs.empty(); }
  bool operator==(const Path&) const = default;
};

template <typename T>
struct Keyframe {
  T startValue{};
  T endValue{};
  Frame startTime = 0;
  Frame endTime = 0;
  Interpolation interpolation = Interpolation::Linear;
  std::vector<Point> bezierOut;  // one per dimension
  std::vector<Point> bezierIn;
  bool hasSpatial = false;
  Point spatialOut;
  Point spatialIn;
};

// A static value, or keyframes; a value is evaluated with evaluate() (property.h).
template <typename T>
struct Property {
  T value{};
  std::vector<Keyframe<T>> keyframes;
  bool animated() const { return !keyframes.empty(); }
};

struct Transform2D {
  Property<Point> anchorPoint;
  Property<Point> position;
  Property<float> xPosition;
  Property<float> yPosition;
  Property<Point> scale{{1, 1}, {}};
  Property<float> rotation;
  Property<uint8_t> opacity{255, {}};
  bool separatePosition = false;  // use xPosition / yPosition instead of position
};

// Shapes.
struct ShapeGroup;
struct Rectangle {
  bool reversed = false;
  Property<Point> size{{100, 100}, {}};
  Property<Point> position;
  Property<float> roundness;
};
struct Ellipse {
  bool reversed = false;
  Property<Point> size{{100, 100}, {}};
  Property<Point> position;
};
struct PolyStar {
  bool reversed = false;
  uint8_t polyType = 0;  // 0 star, 1 polygon
  Property<float> points{5, {}};
  Property<Point> position;
  Property<float> rotation;
  Property<float> innerRadius{50, {}};
  Property<float> outerRadius{100, {}};
  Property<float> innerRoundness;
  Property<float> outerRoundness;
};
struct ShapePath {
  Property<Path> path;
};
struct Fill {
  uint8_t blendMode = 0;
  uint8_t composite = 0;
  uint8_t fillRule = 0;  // 0 non-zero, 1 even-odd
  Property<Color> color{{255, 0, 0}, {}};
  Property<uint8_t> opacity{255, {}};
};
struct Stroke {
  uint8_t blendMode = 0;
  uint8_t composite = 0;
  uint8_t lineCap = 0;   // butt, round, square
  uint8_t lineJoin = 0;  // miter, round, bevel
  Property<float> miterLimit{4, {}};
  Property<Color> color{{255, 255, 255}, {}};
  Property<uint8_t> opacity{255, {}};
  Property<float> strokeWidth{2, {}};
  Property<float> dashOffset;
  std::vector<Property<float>> dashes;
};
// Tags the renderer does not draw, kept so the group's shape list stays in file order.
struct UnknownShape {
  uint16_t code = 0;
};
using ShapeElement =
    std::variant<Rectangle, Ellipse, PolyStar, ShapePath, Fill, Stroke,
                 std::unique_ptr<ShapeGroup>, UnknownShape>;
struct ShapeGroup {
  uint8_t blendMode = 0;
  Property<Point> anchorPoint;
  Property<Point> position;
  Property<Point> scale{{1, 1}, {}};
  Property<float> skew;
  Property<float> skewAxis;
  Property<float> rotation;
  Property<uint8_t> opacity{255, {}};
  std::vector<ShapeElement> elements;
};

struct ImageBytes {
  uint32_t id = 0;
  std::vector<uint8_t> data;  // the encoded image (WebP in practice)
  float scaleFactor = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t anchorX = 0;
  int32_t anchorY = 0;
};

// A layer's mask: a closed outline in layer space combined into the layer's clip by its mode.
struct Mask {
  enum Mode : uint8_t {
    None = 0, Add = 1, Subtract = 2, Intersect = 3, Lighten = 4, Darken = 5, Difference = 6, Accum = 7
  };
  uint32_t id = 0;
  bool inverted = false;
  uint8_t mode = Add;
  Property<Path> path;
  bool hasFeather = false;  // a MaskBlockV2: drawn as a soft matte
  Property<Point> feather;  // x and y, layer pixels
  Property<uint8_t> opacity{255, {}};
  Property<float> expansion;  // grows (> 0) or shrinks (< 0) the outline, layer pixels
};

// A drop shadow layer style; distance and size in the parent's pixels.
struct DropShadow {
  Property<uint8_t> blendMode;  // kept, not drawn
  Property<Color> color;
  Property<uint8_t> opacity{191, {}};
  Property<float> angle{120, {}};  // degrees
  Property<float> distance{5, {}};
  Property<float> size{5, {}};
  Property<float> spread;  // 0..1
  bool hasSpread = false;  // a DropShadowStyleV2
};

enum class LayerType : uint8_t {
  Unknown = 0, Null = 1, Solid = 2, Text = 3, Shape = 4, Image = 5, PreCompose = 6, Camera = 7
};

struct Composition;

struct Layer {
  LayerType type = LayerType::Unknown;
  uint32_t id = 0;
  // Attributes.
  bool isActive = true;
  bool autoOrientation = false;
  uint32_t parentId = 0;
  Frame startTime = 0;
  uint8_t blendMode = 0;
  uint8_t trackMatteType = 0;  // 0 none, 1 alpha, 2 alpha inverted, 3 luma, 4 luma inverted
  Frame duration = 1;
  std::string name;
  std::optional<Transform2D> transform;  // absent: the layer is not drawn (3D, or none stored)
  std::vector<Mask> masks;              // in mask order
  std::vector<DropShadow> dropShadows;
  bool hasEffects = false;
  bool hasStyles = false;  // layer styles other than the drop shadow (not drawn)
  // Type-specific content.
  Color solidColor;
  int32_t solidWidth = 0;
  int32_t solidHeight = 0;
  const ImageBytes* image = nullptr;  // an image layer's image (owned by the file)
  uint8_t imageScaleMode = pag::PAGScaleMode::LetterBox;
  uint32_t compositionId = 0;
  Frame compositionStartTime = 0;
  const Composition* composition = nullptr;  // a precompose layer's composition
  Property<TextDocument> sourceText;         // text layers (hold keyframes)
  std::vector<ShapeElement> shapes;
  // Links resolved after reading.
  const Layer* parent = nullptr;
  const Layer* trackMatte = nullptr;  // the layer before this one, when trackMatteType is 1..4
};

// A bitmap sequence frame: dirty rectangles, each an encoded image placed at (x, y).
struct BitmapRect {
  int32_t x = 0;
  int32_t y = 0;
  std::vector<uint8_t> data;
};
struct BitmapFrame {
  bool isKeyframe = false;
  std::vector<BitmapRect> rects;
};
struct BitmapSequence {
  int32_t width = 0;
  int32_t height = 0;
  float frameRate = 30;
  std::vector<BitmapFrame> frames;
};

struct VideoFrame {
  bool isKeyframe = false;
  Frame frame = 0;              // presentation index
  std::vector<uint8_t> data;   // one access unit, NAL units with 4-byte start codes
};
struct TimeRange {
  Frame start = 0;
  Frame end = 0;
};
struct VideoSequence {
  int32_t width = 0;
  int32_t height = 0;
  float frameRate = 30;
  int32_t alphaStartX = 0;
  int32_t alphaStartY = 0;
  std::vector<uint8_t> sps;  // with a 4-byte start code
  std::vector<uint8_t> pps;
  std::vector<VideoFrame> frames;  // decode order
  std::vector<TimeRange> staticTimeRanges;
};

enum class CompositionType : uint8_t { Vector, Bitmap, Video };

struct Composition {
  uint32_t id = 0;
  CompositionType type = CompositionType::Vector;
  int32_t width = 0;
  int32_t height = 0;
  Frame duration = 0;
  float frameRate = 30;
  Color backgroundColor{255, 255, 255};
  bool hasAlpha = false;  // video compositions
  std::vector<std::unique_ptr<Layer>> layers;
  std::vector<BitmapSequence> bitmapSequences;
  std::vector<VideoSequence> videoSequences;
};

struct File {
  uint8_t version = 1;
  uint16_t tagLevel = 0;
  uint8_t timeStretchMode = 2;
  std::optional<TimeRange> scaledTimeRange;
  std::vector<std::pair<std::string, std::string>> fonts;  // family, style
  std::vector<std::unique_ptr<ImageBytes>> images;
  std::optional<std::vector<int32_t>> editableImages;
  std::optional<std::vector<int32_t>> editableTexts;
  std::vector<uint32_t> imageScaleModes;
  std::vector<std::unique_ptr<Composition>> compositions;  // the main one last

  // Editing slots, in the order the layer walk meets them.
  std::vector<const Layer*> textLayers;          // distinct text layers
  std::vector<const ImageBytes*> imageSlots;     // distinct images of image layers

  const Composition& main() const { return *compositions.back(); }
};

// Microseconds of a frame count at a frame rate: ceil(frames x 1e6 / fps).
int64_t framesToMicroseconds(Frame frames, float frameRate);

}  // namespace pag_standin
