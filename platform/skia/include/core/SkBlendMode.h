// How a drawn colour combines with the pixels under it (Porter-Duff, premultiplied).
#pragma once

enum class SkBlendMode {
  kClear,
  kSrc,
  kDst,
  kSrcOver,
  kDstOver,
  kSrcIn,
  kDstIn,
  kSrcOut,
  kDstOut,
  kSrcATop,
  kDstATop,
  kXor,
  kPlus,
};
