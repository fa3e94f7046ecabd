// The PAG animation library's interface as the PAG player uses it: load a file from memory,
// replace its editable texts and images, read its size and timing, and render any frame on an
// off-screen surface that is read back as RGBA. Files are decoded and drawn by our own reader
// and Cairo renderer (see platform/pag/README.md for what is and is not drawn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pag_standin {
struct File;
struct Composition;
struct Layer;
class ImageContent;
class RenderCache;
}  // namespace pag_standin

namespace pag {

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

enum class ColorType { Unknown = 0, ALPHA_8 = 1, RGBA_8888 = 2, BGRA_8888 = 3 };
enum class AlphaType { Unknown = 0, Opaque = 1, Premultiplied = 2, Unpremultiplied = 3 };

// How a composition is fitted into a surface of another size (also how a replacement image
// is fitted into the image it replaces).
namespace PAGScaleMode {
constexpr int None = 0;       // drawn at its own size from the top-left corner
constexpr int Stretch = 1;    // scaled to the surface on each axis
constexpr int LetterBox = 2;  // scaled to fit whole, centred
constexpr int Zoom = 3;       // scaled to cover the surface, centred and cropped
}  // namespace PAGScaleMode

enum class ParagraphJustification : uint8_t {
  LeftJustify = 0,
  CenterJustify = 1,
  RightJustify = 2,
  FullJustifyLastLineLeft = 3,
  FullJustifyLastLineRight = 4,
  FullJustifyLastLineCenter = 5,
  FullJustifyLastLineFull = 6,
};

// One value of a text layer's source text.
struct TextDocument {
  bool applyFill = true;
  bool applyStroke = false;
  bool boxText = false;
  bool fauxBold = false;
  bool fauxItalic = false;
  bool strokeOverFill = true;
  float baselineShift = 0;
  float firstBaseLine = 0;
  Point boxTextPos;
  Point boxTextSize;
  Color fillColor;
  float fontSize = 24;
  Color strokeColor;
  float strokeWidth = 1;
  std::string text;
  ParagraphJustification justification = ParagraphJustification::LeftJustify;
  float leading = 0;  // 0: 1.2 x fontSize
  float tracking = 0;  // thousandths of an em between characters
  Color backgroundColor{255, 255, 255};
  uint8_t backgroundAlpha = 0;
  uint8_t direction = 0;
  std::string fontFamily;
  std::string fontStyle;
  bool operator==(const TextDocument&) const = default;
};
using TextDocumentHandle = std::shared_ptr<TextDocument>;

// A whole file read into memory.
class ByteData {
 public:
  // Null when the path names no regular file (a FIFO, a device, a folder) or the file cannot be
  // opened or read; never waits for a writer.
  static std::unique_ptr<ByteData> FromPath(const std::string& filePath);
  static std::unique_ptr<ByteData> MakeCopy(const void* data, size_t length);

  const uint8_t* data() const { return bytes_.data(); }
  size_t length() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// An image that replaces one of a file's replaceable images.
class PAGImage {
 public:
  // Null when the file cannot be read or is not a PNG, JPEG or WebP image.
  static std::shared_ptr<PAGImage> FromPath(const std::string& filePath);
  static std::shared_ptr<PAGImage> FromBytes(const void* bytes, size_t length);
  ~PAGImage();

  int width() const;
  int height() const;

 private:
  friend class PAGFile;
  explicit PAGImage(std::shared_ptr<pag_standin::ImageContent> content);
  std::shared_ptr<pag_standin::ImageContent> content_;
};

class PAGLayer {
 public:
  virtual ~PAGLayer() = default;
  // Microseconds: ceil(frames x 1,000,000 / frameRate).
  int64_t duration() const;
  float frameRate() const;

 protected:
  friend class PAGPlayer;
  explicit PAGLayer(const pag_standin::Composition* composition) : composition_(composition) {}
  const pag_standin::Composition* composition_;
};

class PAGComposition : public PAGLayer {
 public:
  int width() const;
  int height() const;

 protected:
  using PAGLayer::PAGLayer;
};

class PAGFile : public PAGComposition {
 public:
  // Null when the bytes are not a PAG file this reader decodes (damaged, truncated, encrypted
  // or compressed). The password is accepted for the call's shape; encrypted files are refused.
  static std::shared_ptr<PAGFile> Load(const void* bytes, size_t length,
                                       const std::string& filePath = "",
                                       const std::string& password = "");
  static std::shared_ptr<PAGFile> Load(const std::string& filePath);
  ~PAGFile() override;

  int numTexts() const;
  int numImages() const;
  // A copy of the editable text of that index (its replacement, once replaced); null for an
  // index out of range.
  TextDocumentHandle getTextData(int editableTextIndex) const;
  // Null puts the file's own text back.
  void replaceText(int editableTextIndex, TextDocumentHandle textData);
  // Null puts the file's own image back.
  void replaceImage(int editableImageIndex, std::shared_ptr<PAGImage> image);

  const std::string& path() const { return path_; }
  // The decoded file, for tests and tools.
  const pag_standin::File& file() const { return *file_; }

 private:
  friend class PAGPlayer;
  PAGFile(std::unique_ptr<pag_standin::File> file, std::string path);

  std::unique_ptr<pag_standin::File> file_;
  std::string path_;
  std::map<const pag_standin::Layer*, TextDocumentHandle> texts_;
  std::map<int, std::shared_ptr<pag_standin::ImageContent>> images_;  // by image id
  std::unique_ptr<pag_standin::RenderCache> cache_;
};

// A CPU surface of premultiplied pixels that the player draws into.
class PAGSurface {
 public:
  // Null for a size that is not positive, or over 16384 on a side or 64 megapixels.
  static std::shared_ptr<PAGSurface> MakeOffscreen(int width, int height);
  ~PAGSurface();

  int width() const { return width_; }
  int height() const { return height_; }
  void clearAll();
  // Copies the pixels into dstPixels, rows dstRowBytes apart. False (nothing written) for an
  // unknown colour or alpha type, a null destination or rows shorter than width x 4 bytes.
  bool readPixels(ColorType colorType, AlphaType alphaType, void* dstPixels,
                  size_t dstRowBytes) const;

 private:
  friend class PAGPlayer;
  PAGSurface(int width, int height);
  int width_;
  int height_;
  std::vector<uint32_t> pixels_;  // native-endian premultiplied ARGB, as Cairo keeps it
};

class PAGPlayer {
 public:
  PAGPlayer();
  ~PAGPlayer();

  void setScaleMode(int scaleMode);
  int scaleMode() const { return scaleMode_; }
  void setSurface(std::shared_ptr<PAGSurface> surface);
  std::shared_ptr<PAGSurface> getSurface() const { return surface_; }
  void setComposition(std::shared_ptr<PAGComposition> composition);
  std::shared_ptr<PAGComposition> getComposition() const { return composition_; }
  // 0 is the first frame, 1 the last; a value outside [0, 1] or not a number is clamped (NaN
  // gives the first frame).
  void setProgress(double percent);
  double getProgress() const { return progress_; }
  // The frame the progress falls on: floor(progress x duration(us) x fps / 1e6), clamped to
  // the composition's frames.
  int64_t currentFrame() const;
  // Draws the current frame into the surface; false without a surface or composition.
  bool flush();

 private:
  int scaleMode_ = PAGScaleMode::LetterBox;
  double progress_ = 0;
  std::shared_ptr<PAGSurface> surface_;
  std::shared_ptr<PAGComposition> composition_;
};

}  // namespace pag
