// An immutable image over pixels it shares.
#pragma once

#include "include/core/SkData.h"
#include "include/core/SkImageInfo.h"
#include "include/core/SkRefCnt.h"

#include <cstddef>
#include <utility>

class SkImage;

namespace SkImages {

// An image reading the data's bytes in place as rows of rowBytes. Nothing when the info is
// empty or not RGBA 8888 opaque or premultiplied, a side is larger than 32767, the row bytes
// are not valid for the info or the data is shorter than the rows.
sk_sp<SkImage> RasterFromData(const SkImageInfo& info, sk_sp<SkData> pixels, size_t rowBytes);

}  // namespace SkImages

class SkImage : public SkRefCnt {
 public:
  const SkImageInfo& imageInfo() const { return info_; }
  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  size_t rowBytes() const { return rowBytes_; }
  const void* pixels() const { return data_->data(); }

 private:
  friend sk_sp<SkImage> SkImages::RasterFromData(const SkImageInfo&, sk_sp<SkData>, size_t);
  SkImage(const SkImageInfo& info, sk_sp<SkData> data, size_t rowBytes)
      : info_(info), data_(std::move(data)), rowBytes_(rowBytes) {}

  SkImageInfo info_;
  sk_sp<SkData> data_;
  size_t rowBytes_;
};
