// Raster surfaces drawing straight into the caller's memory.
#pragma once

#include "include/core/SkCanvas.h"
#include "include/core/SkImageInfo.h"
#include "include/core/SkRefCnt.h"

#include <cstddef>
#include <memory>

class SkSurface;
class SkSurfaceProps;

namespace SkSurfaces {

// A surface over pixels, rows rowBytes apart, that the caller keeps alive as long as the
// surface. Nothing when the info is empty or not RGBA 8888 opaque or premultiplied, a side is
// larger than 32767, the pointer is null or the row bytes are not valid for the info.
sk_sp<SkSurface> WrapPixels(const SkImageInfo& info, void* pixels, size_t rowBytes,
                            const SkSurfaceProps* props = nullptr);

}  // namespace SkSurfaces

class SkSurface : public SkRefCnt {
 public:
  int width() const { return info_.width(); }
  int height() const { return info_.height(); }
  const SkImageInfo& imageInfo() const { return info_; }
  // The canvas that draws into the surface's pixels; it lives as long as the surface.
  SkCanvas* getCanvas() { return canvas_.get(); }

 private:
  friend sk_sp<SkSurface> SkSurfaces::WrapPixels(const SkImageInfo&, void*, size_t, const SkSurfaceProps*);
  SkSurface(const SkImageInfo& info, std::unique_ptr<SkCanvas> canvas) : info_(info), canvas_(std::move(canvas)) {}

  SkImageInfo info_;
  std::unique_ptr<SkCanvas> canvas_;
};
