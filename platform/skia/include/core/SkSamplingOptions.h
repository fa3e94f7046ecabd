// How an image is sampled when drawn scaled.
#pragma once

enum class SkFilterMode {
  kNearest,  // the pixel whose area holds the sample point
  kLinear,   // bilinear between the four nearest pixel centres
};

enum class SkMipmapMode {
  kNone,
};

struct SkSamplingOptions {
  SkFilterMode filter = SkFilterMode::kNearest;
  SkMipmapMode mipmap = SkMipmapMode::kNone;

  constexpr SkSamplingOptions() = default;
  constexpr explicit SkSamplingOptions(SkFilterMode filterMode, SkMipmapMode mipmapMode = SkMipmapMode::kNone)
      : filter(filterMode), mipmap(mipmapMode) {}
};
