// The texture toolbox of a GL worker: makes textures, uploads CPU pixels by pixel format, converts
// BGRA/BGR and I420 textures to RGBA (and RGBA to I420 or BGRA), and copies a texture into a
// texture of a given size. One converter and one target texture are kept per source texture for
// copies and for BGRA/BGR and I420 conversions (the layers of one merge each keep their own
// picture), and one per kind for the conversions from RGBA, so nothing is rebuilt from frame to
// frame. Used only on the owning worker's thread with its context current; construction makes no
// GL call.
#pragma once

#include "plugins/effect/bef/bef_color_converter.h"

#include <angle/gles_loader.h>

#include <cstdint>
#include <map>
#include <memory>

// A converter with the texture it draws into. Owns both; destroying it frees their GL objects.
struct ConverterEntry {
  // Makes the converter for the pair (initialised once) and its target texture, without storage.
  // Only for pairs that have a converter.
  ConverterEntry(BEF::PixelFormat sourceFormat, BEF::PixelFormat targetFormat);
  ConverterEntry(const ConverterEntry&) = delete;
  ConverterEntry& operator=(const ConverterEntry&) = delete;
  ~ConverterEntry();

  // Specifies the target's storage for width x height when its size changes and draws source
  // into it; returns the target texture.
  GLuint convert(GLuint source, int32_t width, int32_t height);

  std::unique_ptr<BEF::BEFColorConverter> converter;
  GLuint targetTexture = 0;
  BEF::PixelFormat targetFormat;
  // The size the target's storage was specified for (a conversion draws every texel of it, so a
  // conversion at the same size needs no new storage).
  int32_t storageWidth = 0;
  int32_t storageHeight = 0;
};

class TextureConverterCache {
 public:
  TextureConverterCache() = default;
  TextureConverterCache(const TextureConverterCache&) = delete;
  TextureConverterCache& operator=(const TextureConverterCache&) = delete;
  // Frees what release frees.
  ~TextureConverterCache();

  // A new 2D texture (linear filters, clamped to edge) without storage; the caller owns it.
  static GLuint createTexture();
  // A new width x height RGBA texture of opaque red (an empty one for an empty size); 0 without
  // memory for the pixels.
  static GLuint createSolidTexture(int32_t width, int32_t height);
  // Specifies level 0 of texture for a frame of the format (null pixels: storage only).
  static void uploadPixels(const void* pixels, int32_t width, int32_t height, GLuint texture, BEF::PixelFormat format);

  // The converted texture, owned by the cache and overwritten by the next conversion through the
  // same entry, or -1 for a pair that is not supported.
  int32_t convertTexture(GLuint source, BEF::PixelFormat sourceFormat, BEF::PixelFormat targetFormat, int32_t width,
                         int32_t height);
  // A width x height RGBA texture holding source drawn over the whole of it; one per source
  // texture, reused by the next copy of the same source.
  GLuint copyTexture(GLuint source, int32_t width, int32_t height);
  // Frees the copy and the conversions kept for source, with their GL objects; for a source
  // texture that is being deleted (its entries would otherwise live on unused, and GL may hand
  // its name out again).
  void releaseSource(GLuint source);

  void createFramebuffer();
  // Frees every entry and the read-back framebuffer; later use makes new entries.
  void release();

 private:
  static ConverterEntry& entryFor(std::unique_ptr<ConverterEntry>& slot, BEF::PixelFormat source,
                                  BEF::PixelFormat target);

  std::unique_ptr<ConverterEntry> rgbaToI420Entry_;  // (RGBA, I420)
  std::unique_ptr<ConverterEntry> rgbaToBGRAEntry_;  // (RGBA, BGRA), also for BGR targets
  std::map<int32_t, std::unique_ptr<ConverterEntry>> copyEntries_;  // by source texture
  std::map<int32_t, std::unique_ptr<ConverterEntry>> i420Entries_;  // by source texture
  // (BGRA, RGBA) by source texture, also for BGR sources
  std::map<int32_t, std::unique_ptr<ConverterEntry>> bgraEntries_;
  GLuint readbackFramebuffer_ = 0;
};
