// A rectangle of float coordinates: left and top inclusive, right and bottom exclusive.
#pragma once

struct SkRect {
  float fLeft = 0;
  float fTop = 0;
  float fRight = 0;
  float fBottom = 0;

  static constexpr SkRect MakeLTRB(float l, float t, float r, float b) { return {l, t, r, b}; }
  static constexpr SkRect MakeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  static constexpr SkRect MakeWH(float w, float h) { return {0, 0, w, h}; }

  float left() const { return fLeft; }
  float top() const { return fTop; }
  float right() const { return fRight; }
  float bottom() const { return fBottom; }
  float width() const { return fRight - fLeft; }
  float height() const { return fBottom - fTop; }
  // Also empty when a coordinate is not a number.
  bool isEmpty() const { return !(fLeft < fRight && fTop < fBottom); }
};
