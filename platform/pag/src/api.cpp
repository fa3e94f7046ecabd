// The libpag classes over the reader and the Cairo renderer.
#include <pag/pag.h>
#include <pag_standin/reader.h>

#include "render.h"

#include <image_io/read_file.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace pag {

using pag_standin::Composition;

// Reads the whole file with image_io::readRegularFile and moves the bytes into a new ByteData;
// null when the read fails.
std::unique_ptr<ByteData> ByteData::FromPath(const std::string& filePath) {
  std::optional<std::vector<uint8_t>> bytes = image_io::readRegularFile(filePath.c_str());
  if (!bytes) return nullptr;
  auto data = std::unique_ptr<ByteData>(new ByteData);
  data->bytes_ = std::move(*bytes);
  return data;
}

// Always returns a ByteData: a null pointer or a zero length gives an empty one rather than null,
// so callers cannot tell an empty copy from a refused one.
std::unique_ptr<ByteData> ByteData::MakeCopy(const void* data, size_t length) {
  auto copy = std::unique_ptr<ByteData>(new ByteData);
  if (data != nullptr && length > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    copy->bytes_.assign(bytes, bytes + length);
  }
  return copy;
}

// --- PAGImage ----------------------------------------------------------------------------

PAGImage::PAGImage(std::shared_ptr<pag_standin::ImageContent> content) : content_(std::move(content)) {}
PAGImage::~PAGImage() = default;

// Null when either the read or the decode fails.
std::shared_ptr<PAGImage> PAGImage::FromPath(const std::string& filePath) {
  auto bytes = ByteData::FromPath(filePath);
  if (!bytes) return nullptr;
  return FromBytes(bytes->data(), bytes->length());
}

// Only a content that ImageContent::decode accepts becomes a PAGImage, so width() and height()
// below have a non-null content_ when built here.
std::shared_ptr<PAGImage> PAGImage::FromBytes(const void* bytes, size_t length) {
  auto content = pag_standin::ImageContent::decode(static_cast<const uint8_t*>(bytes), length);
  if (!content) return nullptr;
  return std::shared_ptr<PAGImage>(new PAGImage(std::move(content)));
}

int PAGImage::width() const { return content_->width(); }
int PAGImage::height() const { return content_->height(); }

// --- layers --------------------------------------------------------------------------------

int64_t PAGLayer::duration() const {
  // Rounded up to whole microseconds: 25 frames at 24 fps is 25e6 / 24 = 1041666.67, so 1041667.
  return pag_standin::framesToMicroseconds(composition_->duration, composition_->frameRate);
}

float PAGLayer::frameRate() const { return composition_->frameRate; }
int PAGComposition::width() const { return composition_->width; }
int PAGComposition::height() const { return composition_->height; }

// --- PAGFile -------------------------------------------------------------------------------

PAGFile::PAGFile(std::unique_ptr<pag_standin::File> file, std::string path)
    : PAGComposition(&file->main()),
      file_(std::move(file)),
      path_(std::move(path)),
      cache_(std::make_unique<pag_standin::RenderCache>()) {}

PAGFile::~PAGFile() = default;

// The last parameter is ignored and no reason is asked of readFile; any refused input, whatever
// the cause, gives null.
std::shared_ptr<PAGFile> PAGFile::Load(const void* bytes, size_t length, const std::string& filePath,
                                       const std::string&) {
  auto file = pag_standin::readFile(static_cast<const uint8_t*>(bytes), length);
  if (!file) return nullptr;
  return std::shared_ptr<PAGFile>(new PAGFile(std::move(file), filePath));
}

// The whole file is read into memory before decoding, and the path is kept with the PAGFile.
std::shared_ptr<PAGFile> PAGFile::Load(const std::string& filePath) {
  auto bytes = ByteData::FromPath(filePath);
  if (!bytes) return nullptr;
  return Load(bytes->data(), bytes->length(), filePath);
}

int PAGFile::numTexts() const { return static_cast<int>(file_->textLayers.size()); }
int PAGFile::numImages() const { return static_cast<int>(file_->imageSlots.size()); }

// Returns a copy, so editing the result changes neither the stored replacement nor the layer; an
// animated source text gives its first keyframe's start value, and an out-of-range index gives
// null.
TextDocumentHandle PAGFile::getTextData(int editableTextIndex) const {
  if (editableTextIndex < 0 || editableTextIndex >= numTexts()) return nullptr;
  const pag_standin::Layer* layer = file_->textLayers[static_cast<size_t>(editableTextIndex)];
  auto replaced = texts_.find(layer);
  if (replaced != texts_.end()) return std::make_shared<TextDocument>(*replaced->second);
  const auto& source = layer->sourceText;
  return std::make_shared<TextDocument>(source.animated() ? source.keyframes.front().startValue
                                                          : source.value);
}

// Replacements are keyed by layer and stored as a copy of the handle's document; a null handle
// removes the replacement, so the file's own text is drawn again.
void PAGFile::replaceText(int editableTextIndex, TextDocumentHandle textData) {
  if (editableTextIndex < 0 || editableTextIndex >= numTexts()) return;
  const pag_standin::Layer* layer = file_->textLayers[static_cast<size_t>(editableTextIndex)];
  if (textData) {
    texts_[layer] = std::make_shared<TextDocument>(*textData);
  } else {
    texts_.erase(layer);
  }
}

// Keyed by the slot's image id rather than the index, so every layer showing that image takes the
// replacement; the PAGImage's content is shared by pointer, and a null image restores the file's
// own.
void PAGFile::replaceImage(int editableImageIndex, std::shared_ptr<PAGImage> image) {
  if (editableImageIndex < 0 || editableImageIndex >= numImages()) return;
  const int id = static_cast<int>(file_->imageSlots[static_cast<size_t>(editableImageIndex)]->id);
  if (image) {
    images_[id] = image->content_;
  } else {
    images_.erase(id);
  }
}

// --- PAGSurface ----------------------------------------------------------------------------

PAGSurface::PAGSurface(int width, int height)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height), 0) {}
PAGSurface::~PAGSurface() = default;

// The product is taken in 64 bits so it cannot overflow int: 8192 x 8192 is exactly 2^26 and
// passes, while 16384 x 8192 is refused.
std::shared_ptr<PAGSurface> PAGSurface::MakeOffscreen(int width, int height) {
  // At most 16384 on a side and 64 megapixels (256 MB, a little more than two 8K frames): the
  // memory a surface takes is what bounds a composition's size.
  constexpr int kMaxSide = 16384;
  constexpr int64_t kMaxPixels = int64_t{1} << 26;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      int64_t{width} * height > kMaxPixels) {
    return nullptr;
  }
  return std::shared_ptr<PAGSurface>(new PAGSurface(width, height));
}

// Zero is transparent black; flush calls this before every drawing, so nothing of an earlier frame
// remains.
void PAGSurface::clearAll() { std::fill(pixels_.begin(), pixels_.end(), 0); }

// Each surface pixel is one 32-bit premultiplied word, alpha in the top byte and red in bits 16 to
// 23; only the first width x 4 bytes of each destination row are written, and any other color or
// alpha type gives false.
bool PAGSurface::readPixels(ColorType colorType, AlphaType alphaType, void* dstPixels,
                            size_t dstRowBytes) const {
  if (dstPixels == nullptr || dstRowBytes < size_t(width_) * 4) return false;
  if (colorType != ColorType::RGBA_8888 && colorType != ColorType::BGRA_8888) return false;
  if (alphaType != AlphaType::Premultiplied && alphaType != AlphaType::Unpremultiplied &&
      alphaType != AlphaType::Opaque) {
    return false;
  }
  const bool rgba = colorType == ColorType::RGBA_8888;
  // On little-endian machines such a word lies in memory as B, G, R, A, which is already BGRA.
  if constexpr (std::endian::native == std::endian::little) {
    // Premultiplied or opaque pixels need no division: each row is copied whole (BGRA is the
    // surface's own byte order) or with red and blue swapped, in whole words.
    if (alphaType != AlphaType::Unpremultiplied) {
      // OR-ing in 0xFF000000 forces alpha to 255 and leaves the color bytes as they are.
      const uint32_t opaque = alphaType == AlphaType::Opaque ? 0xFF000000u : 0;
      const size_t width = size_t(width_);
      for (int y = 0; y < height_; ++y) {
        const uint32_t* __restrict in = pixels_.data() + size_t(y) * width;
        uint8_t* __restrict out = static_cast<uint8_t*>(dstPixels) + size_t(y) * dstRowBytes;
        if (!rgba && opaque == 0) {
          std::memcpy(out, in, width * 4);
        } else if (!rgba) {
          for (size_t x = 0; x < width; ++x) {
            const uint32_t p = in[x] | opaque;
            std::memcpy(out + x * 4, &p, 4);
          }
        } else {
          auto swap = [opaque](uint32_t p) {
            p |= opaque;
            // Swaps red and blue in place: 0x80102030 becomes 0x80302010, stored as the bytes 10
            // 20 30 80, which is R, G, B, A.
            return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
          };
          // Blocks of a fixed size, which the compiler turns into vector instructions.
          constexpr size_t kBlock = 8;
          size_t x = 0;
          for (; x + kBlock <= width; x += kBlock) {
            uint32_t block[kBlock];
            for (size_t k = 0; k < kBlock; ++k) block[k] = swap(in[x + k]);
            std::memcpy(out + x * 4, block, sizeof block);
          }
          for (; x < width; ++x) {
            const uint32_t swapped = swap(in[x]);
            std::memcpy(out + x * 4, &swapped, 4);
          }
        }
      }
      return true;
    }
  }
  // Taken for unpremultiplied output, and for every alpha type on big-endian machines, one channel
  // at a time.
  for (int y = 0; y < height_; ++y) {
    const uint32_t* in = pixels_.data() + size_t(y) * size_t(width_);
    uint8_t* out = static_cast<uint8_t*>(dstPixels) + size_t(y) * dstRowBytes;
    for (int x = 0; x < width_; ++x) {
      const uint32_t p = in[x];
      uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Divides with rounding: r = 64 at a = 128 gives (16320 + 64) / 128 = 128; a zero alpha
      // leaves black, and 255 needs no change.
      if (alphaType == AlphaType::Unpremultiplied && a != 0 && a != 255) {
        r = (r * 255 + a / 2) / a;
        g = (g * 255 + a / 2) / a;
        b = (b * 255 + a / 2) / a;
      }
      // Opaque output keeps the premultiplied color and only forces alpha.
      if (alphaType == AlphaType::Opaque) a = 255;
      out[4 * x + 0] = uint8_t(rgba ? r : b);
      out[4 * x + 1] = uint8_t(g);
      out[4 * x + 2] = uint8_t(rgba ? b : r);
      out[4 * x + 3] = uint8_t(a);
    }
  }
  return true;
}

// --- PAGPlayer -----------------------------------------------------------------------------

PAGPlayer::PAGPlayer() = default;
PAGPlayer::~PAGPlayer() = default;

void PAGPlayer::setScaleMode(int scaleMode) { scaleMode_ = scaleMode; }
void PAGPlayer::setSurface(std::shared_ptr<PAGSurface> surface) { surface_ = std::move(surface); }
void PAGPlayer::setComposition(std::shared_ptr<PAGComposition> composition) {
  composition_ = std::move(composition);
}

// A NaN progress becomes 0, and anything else is clamped to 0..1.
void PAGPlayer::setProgress(double percent) {
  progress_ = std::isnan(percent) ? 0 : std::clamp(percent, 0.0, 1.0);
}

// For 30 frames at 30 fps (1,000,000 microseconds), progress 0.5 gives floor(15) = 15, and
// progress 1.0 gives 30, clamped to the last frame, 29; a composition of zero frames gives frame
// 0.
int64_t PAGPlayer::currentFrame() const {
  if (!composition_) return 0;
  const double micros = progress_ * static_cast<double>(composition_->duration());
  const double frame = std::floor(micros * composition_->frameRate() / 1000000.0);
  const double last = static_cast<double>(composition_->composition_->duration - 1);
  return static_cast<int64_t>(std::clamp(frame, 0.0, std::max(last, 0.0)));
}

// Only a PAGFile is drawn; false without a surface or a composition. Cairo draws straight into the
// surface's pixels with a stride of width x 4, under the scale-mode matrix that fits the main
// composition to the surface.
bool PAGPlayer::flush() {
  if (!surface_ || !composition_) return false;
  auto* file = dynamic_cast<PAGFile*>(composition_.get());
  if (file == nullptr) return false;
  surface_->clearAll();
  cairo_surface_t* target = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(surface_->pixels_.data()), CAIRO_FORMAT_ARGB32,
      surface_->width_, surface_->height_, surface_->width_ * 4);
  cairo_t* cr = cairo_create(target);
  const Composition& main = file->file().main();
  const cairo_matrix_t fit = pag_standin::scaleModeMatrix(scaleMode_, main.width, main.height,
                                                          surface_->width_, surface_->height_);
  cairo_set_matrix(cr, &fit);
  pag_standin::Replacements replacements;
  replacements.texts = &file->texts_;
  replacements.images = &file->images_;
  const auto& editable = file->file().editableImages;
  const auto& modes = file->file().imageScaleModes;
  // Mode i goes to the slot that editableImages[i] names, or to slot i when that list is absent,
  // and is keyed by that slot's image id; indices out of range are skipped. With editableImages
  // {2, 0} and modes {1, 3}, slot 2's image takes mode 1 and slot 0's takes 3.
  for (size_t i = 0; i < modes.size(); ++i) {
    const int slot = editable ? (i < editable->size() ? (*editable)[i] : -1) : static_cast<int>(i);
    if (slot >= 0 && size_t(slot) < file->file().imageSlots.size()) {
      replacements.imageScaleModes[file->file().imageSlots[size_t(slot)]->id] = static_cast<int>(modes[i]);
    }
  }
  // The file's cache outlives each flush, so it is shared by successive frames of this file.
  pag_standin::drawComposition(cr, main, currentFrame(), *file->cache_, replacements);
  cairo_destroy(cr);
  // Finishing before destroying pushes any pending drawing into pixels_ before flush returns.
  cairo_surface_finish(target);
  cairo_surface_destroy(target);
  return true;
}

}  // namespace pag
