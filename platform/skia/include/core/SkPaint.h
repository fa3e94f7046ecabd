// Drawing attributes; the raster canvas here uses the paint's alpha.
#pragma once

class SkPaint {
 public:
  SkPaint() = default;

  // Clamped to 0..1; a value that is not a number counts as 0.
  void setAlphaf(float alpha);
  float getAlphaf() const { return alpha_; }

 private:
  float alpha_ = 1.0f;
};
