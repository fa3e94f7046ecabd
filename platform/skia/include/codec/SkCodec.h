// Decoders of encoded images (PNG, JPEG, WebP), chosen by the data's first bytes.
#pragma once

#include "include/core/SkData.h"
#include "include/core/SkImageInfo.h"
#include "include/core/SkRefCnt.h"

#include <cstddef>
#include <memory>

class SkPngChunkReader;

class SkCodec {
 public:
  enum Result {
    kSuccess,
    kIncompleteInput,    // the data ends early; the rows it holds are decoded, the rest are zero
    kErrorInInput,       // the data is damaged; what decoded is kept, the rest is zero
    kInvalidConversion,  // the requested colour or alpha type cannot be produced
    kInvalidScale,       // the requested dimensions are not the image's
    kInvalidParameters,  // no pixels or row bytes too small
    kInvalidInput,
    kCouldNotRewind,
    kInternalError,
    kUnimplemented,
  };

  enum ZeroInitialized {
    kYes_ZeroInitialized,  // the destination is known to be zero already
    kNo_ZeroInitialized,
  };

  struct Options {
    ZeroInitialized fZeroInitialized = kNo_ZeroInitialized;
  };

  // A codec for PNG (8 bytes 89 'P' 'N' 'G' 0D 0A 1A 0A), JPEG (FF D8 FF) or still WebP
  // ("RIFF", size, "WEBP") data whose header reads; nothing for anything else. The chunk reader
  // is not supported and must be null.
  static std::unique_ptr<SkCodec> MakeFromData(sk_sp<SkData> data, SkPngChunkReader* reader = nullptr);

  SkCodec(const SkCodec&) = delete;
  SkCodec& operator=(const SkCodec&) = delete;
  virtual ~SkCodec();

  // The image's dimensions, RGBA 8888, opaque when the image has no alpha, else unpremultiplied.
  const SkImageInfo& getInfo() const { return info_; }
  SkISize dimensions() const { return info_.dimensions(); }

  // Decodes the whole image into rows of rowBytes. info must have the image's dimensions and
  // colour type RGBA 8888; premultiplied or unpremultiplied alpha, or opaque for an image
  // without alpha.
  Result getPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, const Options* options = nullptr);

 protected:
  SkCodec(const SkImageInfo& info, sk_sp<SkData> data) : info_(info), data_(std::move(data)) {}

  const SkData& data() const { return *data_; }
  // Writes the pixels (zeroed beforehand) as RGBA 8888, premultiplied when premul is set.
  virtual Result onGetPixels(const SkImageInfo& info, void* pixels, size_t rowBytes, bool premul) = 0;

 private:
  SkImageInfo info_;
  sk_sp<SkData> data_;
};
