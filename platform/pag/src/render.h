// The Cairo renderer: decoded pictures, video and bitmap sequences, text, and the drawing of a
// composition's frame.
#pragma once

#include "frame_workers.h"
#include "group_surfaces.h"

#include <pag_standin/model.h>

#include <cairo.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace pag_standin {

// A decoded picture: premultiplied ARGB32 in a Cairo surface.
class ImageContent {
 public:
  // Null for bytes that are not a PNG, JPEG or WebP picture this decodes, or one of more than
  // maxPixels.
  static std::shared_ptr<ImageContent> decode(const uint8_t* data, size_t size,
                                              uint64_t maxPixels = UINT64_MAX);
  explicit ImageContent(cairo_surface_t* surface) : surface_(surface) {}
  ~ImageContent() { cairo_surface_destroy(surface_); }
  ImageContent(const ImageContent&) = delete;
  ImageContent& operator=(const ImageContent&) = delete;

  cairo_surface_t* surface() const { return surface_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

 private:
  cairo_surface_t* surface_;
};

// Decodes one H.264 video sequence on demand, keeping its place so that playing forward
// decodes each frame once.
class VideoDecoder {
 public:
  explicit VideoDecoder(const VideoSequence& sequence);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The picture of presentation index `frame` (width x height, alpha from the alpha area when
  // the sequence has one); null when it cannot be decoded.
  cairo_surface_t* frameAt(Frame frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Draws text documents with FreeType faces found through fontconfig.
class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // Draws the document in the current user space of cr (the text layer's space).
  void draw(cairo_t* cr, const TextDocument& document);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A key of everything a piece of drawing depends on, as bytes: equal keys draw equal pixels.
class DrawingKey {
 public:
  template <typename T>
  DrawingKey& add(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  DrawingKey& add(const std::string& text) {
    add(text.size());
    bytes_ += text;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  std::string bytes_;
};

// What a file's renderer keeps between frames.
class RenderCache {
 public:
  RenderCache();
  ~RenderCache();
  RenderCache(const RenderCache&) = delete;
  RenderCache& operator=(const RenderCache&) = delete;

  // The finished pixels of a layer with masks or drop shadows (an image in device pixels, with
  // its device offset) drawn under the key, or null. Layers whose content, matrix, masks and
  // shadows stay the same from frame to frame are drawn once this way.
  cairo_surface_t* keptPixels(const Layer& layer, const DrawingKey& key) const;
  // Keeps them (a reference) in place of the layer's earlier ones, while all that is kept stays
  // within a budget of memory.
  void keepPixels(const Layer& layer, const DrawingKey& key, cairo_surface_t* pixels);

  // The decoded picture of a file's image; null when it cannot be drawn, or not in this frame.
  std::shared_ptr<ImageContent> image(const ImageBytes& bytes);
  // The pixels of the decoded pictures kept.
  uint64_t keptPicturePixels() const { return imagePixels_; }
  // The canvas of the sequence at that sequence frame; null when it cannot be decoded.
  cairo_surface_t* bitmapFrame(const BitmapSequence& sequence, Frame frame);
  cairo_surface_t* videoFrame(const VideoSequence& sequence, Frame frame);
  TextRenderer& text() { return text_; }
  GroupSurfaces& groupSurfaces() { return groupSurfaces_; }
  // Whether all the layer can draw, its content's content included, is of solid colours
  // (solids, text, shape paints of one colour), without masks or shadows: Cairo draws that the
  // same into an image of any size, while it samples a gradient or a picture by the extents of
  // what it draws into (and masks and shadows are worked out over the clip).
  bool drawsSolidsOnly(const Layer& layer);
  // Whether the file's last frame ran out of its budget: its next frame is drawn on one thread
  // (the frames of a damaged file that run out spend no work ahead of their turns).
  bool lastFrameRanOut() const { return lastFrameRanOut_; }
  void setLastFrameRanOut(bool ranOut) { lastFrameRanOut_ = ranOut; }
  // Whether drawing the layer, its content's content included, touches nothing kept here but
  // group surfaces and these answers (shapes, solids, and precompositions of them, without masks
  // or shadows), so that its image may be drawn on a worker thread beside the frame's own.
  bool drawsOnItsOwn(const Layer& layer);

 private:
  // Whether `holds` is true of the layer and of every layer its precompositions hold; found
  // once per composition (in `found`), under compositionsMutex_.
  template <typename Holds>
  bool throughout(const Layer& layer, std::map<const Composition*, bool>& found, Holds holds);

  struct BitmapState {
    cairo_surface_t* canvas = nullptr;
    Frame decoded = -1;
  };
  // Decoded pictures, the most recently drawn first.
  using KeptImages = std::list<std::pair<const ImageBytes*, std::shared_ptr<ImageContent>>>;
  KeptImages images_;
  std::map<const ImageBytes*, KeptImages::iterator> imageIndex_;
  uint64_t imagePixels_ = 0;  // of the pictures in images_
  std::set<const ImageBytes*> undecodable_;
  std::map<const BitmapSequence*, BitmapState> bitmaps_;
  std::map<const VideoSequence*, std::unique_ptr<VideoDecoder>> videos_;
  struct KeptPixels {
    std::string key;
    cairo_surface_t* pixels = nullptr;
    size_t bytes = 0;
  };
  std::map<const Layer*, KeptPixels> keptPixels_;
  size_t keptBytes_ = 0;
  std::mutex compositionsMutex_;  // over the two maps below
  std::map<const Composition*, bool> solidCompositions_;
  std::map<const Composition*, bool> ownCompositions_;
  bool lastFrameRanOut_ = false;
  TextRenderer text_;
  GroupSurfaces groupSurfaces_;
};

// Replacements the player's file asks for.
struct Replacements {
  const std::map<const Layer*, pag::TextDocumentHandle>* texts = nullptr;
  const std::map<int, std::shared_ptr<ImageContent>>* images = nullptr;  // by ImageBytes id
  std::map<uint32_t, int> imageScaleModes;                              // by ImageBytes id
};

// How a frame is drawn, beyond what the file says: the tags whose codes are in ignoredTags
// (shape tags, masks 14 / 84, drop shadows 29 / 65) are drawn as if the file did not hold them;
// unbounded, the frame is drawn as the file asks, whatever it costs: each shape group below full
// opacity, and each layer below full opacity or with a track matte, through Cairo groups of the
// whole clip made anew (tests compare the bounded drawing, whose groups span what they ink and
// keep their pixels from frame to frame, with it). Bounded, the threads of `workers` (the
// process's pool when null) draw the images of such layers whose content draws on its own
// (shapes, solids, precompositions of them) and of translucent shape groups, under clips of
// device rectangles, while the frame's thread draws the rest; with a pool of no threads, or after
// a frame of the file that ran out of its budget, the frame is drawn on its thread alone. The
// pixels, and the work the frame counts, are the same either way.
struct RenderOptions {
  std::set<uint16_t> ignoredTags;
  bool bounded = true;
  FrameWorkers* workers = nullptr;
};

// Draws one frame of a composition into cr's current user space, at the composition's own
// size from (0, 0).
void drawComposition(cairo_t* cr, const Composition& composition, Frame frame,
                     RenderCache& cache, const Replacements& replacements,
                     const RenderOptions& options = {});

// The matrix that fits a content of the given size into a surface under a scale mode.
cairo_matrix_t scaleModeMatrix(int scaleMode, double contentWidth, double contentHeight,
                               double surfaceWidth, double surfaceHeight);

}  // namespace pag_standin
