/*
 * Implements the cache. ConverterEntry pairs a converter with its target texture and gives the
 * target new storage only when the requested size changes. TextureConverterCache picks an entry by
 * format pair, and by source texture where entries are kept per source, creating it on first use
 * through entryFor. Entries are freed per source or all at once. Every method issues GL calls, so
 * the worker's context must be current.
 */
#include "plugins/effect/bef/texture_converter_cache.h"

#include <new>
#include <vector>

ConverterEntry::ConverterEntry(BEF::PixelFormat sourceFormat, BEF::PixelFormat target)
    : converter(BEF::createColorConverter(sourceFormat, target)),
      targetTexture(BEF::BEFColorConverter::createTexture(GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE)),
      targetFormat(target) {
  // A converter that fails to initialise stays: its conversions then draw nothing.
  converter->init();
}

// releaseGL runs before the converter is destroyed, so its GL objects are freed while the context
// is current; the target texture goes last.
ConverterEntry::~ConverterEntry() {
  converter->releaseGL();
  converter.reset();
  if (targetTexture != 0) glDeleteTextures(1, &targetTexture);
}

GLuint ConverterEntry::convert(GLuint source, int32_t width, int32_t height) {
  // The first conversion always specifies storage, since the size starts at 0 x 0. Example: 1280 x
  // 720 specifies it, a second 1280 x 720 reuses it, and 640 x 360 specifies it again with no
  // pixels.
  if (width != storageWidth || height != storageHeight) {
    BEF::BEFColorConverter::uploadPixels(targetTexture, nullptr, width, height, targetFormat);
    storageWidth = width;
    storageHeight = height;
  }
  converter->convert(source, targetTexture, width, height);
  return targetTexture;
}

TextureConverterCache::~TextureConverterCache() { release(); }

GLuint TextureConverterCache::createTexture() {
  return BEF::BEFColorConverter::createTexture(GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
}

GLuint TextureConverterCache::createSolidTexture(int32_t width, int32_t height) {
  // An empty size gives an empty texture: there is nothing to fill, but the name is real.
  if (width < 1 || height < 1) width = height = 0;
  std::vector<uint8_t> pixels;
  try {
    // The size is multiplied as size_t, and a size that cannot be allocated returns 0 before any
    // texture is made.
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Byte 0 (red) and byte 3 (alpha) of each pixel become 255, while green and blue stay 0 from
  // resize.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 255;
    pixels[i + 3] = 255;
  }
  const GLuint texture = createTexture();
  glBindTexture(GL_TEXTURE_2D, texture);
  // The unpack alignment stays 1 after this call, for every later upload on the context.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.empty() ? nullptr : pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

void TextureConverterCache::uploadPixels(const void* pixels, int32_t width, int32_t height, GLuint texture,
                                         BEF::PixelFormat format) {
  BEF::BEFColorConverter::uploadPixels(texture, pixels, width, height, format);
}

ConverterEntry& TextureConverterCache::entryFor(std::unique_ptr<ConverterEntry>& slot, BEF::PixelFormat source,
                                                BEF::PixelFormat target) {
  // The callers index their maps with [], which inserts an empty slot first; this fills it on
  // first use.
  if (!slot) slot = std::make_unique<ConverterEntry>(source, target);
  return *slot;
}

int32_t TextureConverterCache::convertTexture(GLuint source, BEF::PixelFormat sourceFormat,
                                              BEF::PixelFormat targetFormat, int32_t width, int32_t height) {
  ConverterEntry* entry = nullptr;
  // Only these pairs are served: BGR sources share the BGRA entry and BGR targets the BGRA
  // converter, and any other pair, RGBA to RGBA included, gives -1.
  if (targetFormat == BEF::RGBA) {
    if (sourceFormat == BEF::BGRA || sourceFormat == BEF::BGR) {
      entry = &entryFor(bgraEntries_[static_cast<int32_t>(source)], BEF::BGRA, BEF::RGBA);
    } else if (sourceFormat == BEF::I420) {
      entry = &entryFor(i420Entries_[static_cast<int32_t>(source)], BEF::I420, BEF::RGBA);
    }
  } else if (sourceFormat == BEF::RGBA) {
    if (targetFormat == BEF::I420) {
      entry = &entryFor(rgbaToI420Entry_, BEF::RGBA, BEF::I420);
    } else if (targetFormat == BEF::BGRA || targetFormat == BEF::BGR) {
      entry = &entryFor(rgbaToBGRAEntry_, BEF::RGBA, BEF::BGRA);
    }
  }
  if (entry == nullptr) return -1;
  // The texture name is returned as int32_t so that -1 can mark a pair without a converter.
  return static_cast<int32_t>(entry->convert(source, width, height));
}

GLuint TextureConverterCache::copyTexture(GLuint source, int32_t width, int32_t height) {
  // A copy is an RGBA to RGBA conversion drawn at the requested size.
  return entryFor(copyEntries_[static_cast<int32_t>(source)], BEF::RGBA, BEF::RGBA).convert(source, width, height);
}

// The two entries for conversions from RGBA are not kept per source and stay.
void TextureConverterCache::releaseSource(GLuint source) {
  copyEntries_.erase(static_cast<int32_t>(source));
  i420Entries_.erase(static_cast<int32_t>(source));
  bgraEntries_.erase(static_cast<int32_t>(source));
}

void TextureConverterCache::createFramebuffer() { glGenFramebuffers(1, &readbackFramebuffer_); }

// The maps keep their keys with empty slots, which entryFor fills again on the next use.
void TextureConverterCache::release() {
  rgbaToI420Entry_.reset();
  rgbaToBGRAEntry_.reset();
  for (auto& [source, entry] : i420Entries_) entry.reset();
  for (auto& [source, entry] : copyEntries_) entry.reset();
  for (auto& [source, entry] : bgraEntries_) entry.reset();
  if (readbackFramebuffer_ != 0) glDeleteFramebuffers(1, &readbackFramebuffer_);
  readbackFramebuffer_ = 0;
}
