// Files of the kinds users play, built by hand at any size: a character animation of a few
// hundred shape groups (nested, most below full opacity, filled and stroked, swinging and
// drifting), precompositions with alpha and luma mattes, text beside pictures, and gradients
// and pictures in translucent groups, layers and mattes. The render tests and the benchmark play
// the same files.
#pragma once

#include "pag_builder.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pag_content {

using namespace pag_test;

// Every file: 71 frames at 30 per second.
inline constexpr int64_t kFrames = 71;
inline constexpr float kFrameRate = 30;

// Choices that look varied but are the same on every run.
class Dice {
 public:
  explicit Dice(uint32_t seed) : state_(seed) {}
  float between(float low, float high) {
    state_ = state_ * 1664525u + 1013904223u;
    return low + (high - low) * float(state_ >> 8) / float(1u << 24);
  }
  int below(int n) { return std::min(n - 1, int(between(0, float(n)))); }
  uint8_t opacity() {  // most groups of a drawing sit below full opacity
    static constexpr uint8_t kOpacities[] = {255, 255, 230, 200, 170, 140, 110, 80, 50};
    return kOpacities[below(int(std::size(kOpacities)))];
  }

 private:
  uint32_t state_;
};

struct Rgb {
  uint8_t r, g, b;
};

// A group swinging about its anchor (at its position) by ±degrees, a phase of the animation
// apart from its neighbours, and breathing in scale by `breath`.
inline Keys<GroupSpec> swing(GroupSpec rest, float degrees, float phase, float breath = 0) {
  Keys<GroupSpec> keys;
  for (int64_t t : {int64_t(0), int64_t(18), int64_t(36), int64_t(54), kFrames - 1}) {
    const float s = std::sin(float(t) / float(kFrames - 1) * 6.2831853f * 2 + phase);
    GroupSpec g = rest;
    g.rotation = rest.rotation + degrees * s;
    g.scaleX = rest.scaleX * (1 + breath * s);
    g.scaleY = rest.scaleY * (1 + breath * s);
    keys.times.push_back(t);
    keys.specs.push_back(g);
  }
  return keys;
}

// A filled outline with a dark stroke around it, in a group of its own (as drawings keep each
// part: a paint draws every path before it in its group, sub-groups' included).
inline Bytes inked(const Bytes& outline, Rgb colour, Dice& dice, float width = 2.5f) {
  return shapeGroup(concat({outline,
                            stroke({.r = 40, .g = 30, .b = 50, .opacity = uint8_t(dice.between(170, 255)),
                                    .width = width * dice.between(0.7f, 1.3f), .cap = 1, .join = 1}),
                            fill(colour.r, colour.g, colour.b)}));
}

// Light or shade laid over a part: the outline again, moved a little, in a group below full
// opacity.
inline Bytes shading(const Bytes& outline, bool light, Dice& dice) {
  const uint8_t v = light ? 255 : 20;
  return shapeGroup(concat({outline, fill(v, v, uint8_t(light ? 240 : 40))}),
                    {.x = dice.between(-3, 3), .y = dice.between(-3, 3), .scaleX = 0.8f, .scaleY = 0.8f,
                     .opacity = uint8_t(dice.between(40, 140))});
}

// A limb of `segments` pieces, each hanging from the end of the one before and swinging on
// its own, with `fingers` small chains at its end. Its top is at the group's origin.
inline Bytes limb(int segments, float length, float width, Rgb colour, int fingers, Dice& dice) {
  Bytes inner;
  if (segments > 1) {
    inner = limb(segments - 1, length * 0.85f, width * 0.85f, colour, fingers, dice);
  } else {
    for (int i = 0; i < fingers; ++i) {
      const float spread = (float(i) - float(fingers - 1) / 2) * 22;
      inner = concat({inner, shapeGroup(limb(2, width * 0.9f, width * 0.3f, colour, 0, dice),
                                        {.y = 0, .rotation = spread})});
    }
  }
  const Bytes outline = rectangle(0, length / 2, width, length + width * 0.2f, width / 2);
  const Bytes piece = concat({shading(outline, true, dice), inked(outline, colour, dice)});
  // The next piece hangs below this one (it comes after it in the list).
  const Bytes next = inner.empty() ? Bytes{} : keyedShapeGroup(inner, swing({.y = length}, dice.between(8, 25),
                                                                         dice.between(0, 6.28f)));
  return concat({piece, next});
}

// A strand of hair or a feather: a curve stroked with round caps, with a lighter line in it.
inline Bytes strand(float length, Rgb colour, Dice& dice) {
  const float bend = dice.between(-0.4f, 0.4f) * length;
  const std::vector<PathRecord> curve = {{1, {0, 0}}, {7, {bend, -length * 0.3f, -bend, -length * 0.7f, bend * 0.5f, -length}}};
  return concat({shapeGroup(concat({shapePath(curve), stroke({.r = 255, .g = 250, .b = 230, .width = 1.5f, .cap = 1})}),
                            {.x = 1, .opacity = uint8_t(dice.between(60, 160))}),
                 shapeGroup(concat({shapePath(curve), stroke({.r = colour.r, .g = colour.g, .b = colour.b, .opacity = dice.opacity(),
                                                              .width = dice.between(3, 7), .cap = 1, .join = 1})}))});
}

inline Bytes eye(float x, float y, float size, Dice& dice) {
  const Bytes white = ellipse(0, 0, size, size * 1.2f);
  const Bytes iris = shapeGroup(concat({shapeGroup(concat({ellipse(size * 0.08f, -size * 0.1f, size * 0.15f, size * 0.15f),
                                                           fill(255, 255, 255)}),
                                                   {.opacity = 200}),
                                        shapeGroup(concat({ellipse(0, 0, size * 0.3f, size * 0.3f), fill(10, 10, 20)}),
                                                   {.opacity = 240}),
                                        shapeGroup(concat({ellipse(0, 0, size * 0.55f, size * 0.55f), fill(60, 120, 200)}))}),
                                {.y = size * 0.05f, .opacity = 230});
  // The lid closes once in the animation.
  Keys<GroupSpec> blink;
  for (auto [t, open] : {std::pair{int64_t(0), 1.0f}, {40, 1.0f}, {44, 0.05f}, {48, 1.0f}, {kFrames - 1, 1.0f}}) {
    blink.times.push_back(t);
    blink.specs.push_back({.y = -size * 0.6f, .scaleY = 1.05f - open});
  }
  const Bytes lid = keyedShapeGroup(concat({ellipse(0, size * 0.5f, size * 1.1f, size * 1.1f), fill(230, 170, 140)}), blink);
  return shapeGroup(concat({lid, iris, inked(white, {250, 250, 245}, dice, 2)}), {.x = x, .y = y});
}

inline Bytes head(Dice& dice) {
  const Rgb skin{240, 190, 160}, hair{90, 50, 30};
  Bytes strands;
  for (int i = 0; i < 14; ++i) {
    const float angle = -80 + float(i) * 160 / 13;
    strands = concat({strands, keyedShapeGroup(strand(dice.between(40, 70), hair, dice),
                                               swing({.x = 70 * std::sin(angle * 0.01745f), .y = -70 * std::cos(angle * 0.01745f) + 10,
                                                      .rotation = angle, .opacity = dice.opacity()},
                                                     dice.between(4, 12), float(i) * 0.5f))});
  }
  const Bytes face = ellipse(0, 0, 150, 140);
  const Bytes cheek = concat({ellipse(0, 0, 30, 18), fill(255, 120, 130)});
  const Bytes mouth = concat({shapeGroup(concat({ellipse(0, 8, 26, 12), fill(220, 60, 80)}), {.opacity = 180}),
                              shapeGroup(concat({shapePath({{1, {-22, 0}}, {7, {-10, 14, 10, 14, 22, 0}}}),
                                                 stroke({.r = 90, .g = 30, .b = 40, .width = 3, .cap = 1})}))});
  const Bytes brows = concat({shapeGroup(concat({shapePath({{1, {-48, -42}}, {7, {-40, -50, -24, -50, -16, -44}}}),
                                                 stroke({.r = 70, .g = 40, .b = 20, .width = 4, .cap = 1})}),
                                         {.opacity = 220}),
                              shapeGroup(concat({shapePath({{1, {48, -42}}, {7, {40, -50, 24, -50, 16, -44}}}),
                                                 stroke({.r = 70, .g = 40, .b = 20, .width = 4, .cap = 1})}),
                                         {.opacity = 220})});
  return concat({brows, eye(-30, -12, 34, dice), eye(30, -12, 34, dice),
                 shapeGroup(cheek, {.x = -48, .y = 22, .opacity = 90}), shapeGroup(cheek, {.x = 48, .y = 22, .opacity = 90}),
                 shapeGroup(mouth, {.y = 30}), shading(face, true, dice), inked(face, skin, dice, 3), strands});
}

inline Bytes torso(Dice& dice) {
  const Rgb shirt{80, 150, 90};
  const Bytes body = rectangle(0, 60, 120, 150, 40);
  Bytes spots;
  for (int i = 0; i < 10; ++i) {
    spots = concat({spots, shapeGroup(concat({polyStar({.polyType = uint8_t(i % 2), .points = 5, .innerRadius = 4, .outerRadius = 9}),
                                              fill(250, 240, 120)}),
                                      {.x = dice.between(-45, 45), .y = dice.between(5, 120), .rotation = dice.between(0, 72),
                                       .opacity = uint8_t(dice.between(60, 140))})});
  }
  for (int i = 0; i < 3; ++i) {
    spots = concat({spots, shapeGroup(inked(ellipse(0, 0, 10, 10), {240, 230, 200}, dice, 1.5f), {.y = 30 + 30 * float(i)})});
  }
  return concat({spots, shading(body, false, dice), inked(body, shirt, dice, 3)});
}

// One character, about 400 units tall, its neck at the origin.
inline Bytes character(Dice& dice) {
  const Rgb skin{240, 190, 160}, trousers{60, 70, 140}, tail{200, 120, 60};
  const Bytes headGroup = keyedShapeGroup(head(dice), swing({.y = -70}, 6, 0.3f, 0.02f));
  const Bytes leftArm = keyedShapeGroup(limb(3, 55, 26, skin, 5, dice), swing({.x = -58, .y = 10, .rotation = 30}, 25, 0));
  const Bytes rightArm = keyedShapeGroup(limb(3, 55, 26, skin, 5, dice), swing({.x = 58, .y = 10, .rotation = -30}, 25, 3.1f));
  const Bytes leftLeg = keyedShapeGroup(limb(3, 60, 32, trousers, 3, dice), swing({.x = -30, .y = 125, .rotation = 8}, 15, 1.5f));
  const Bytes rightLeg = keyedShapeGroup(limb(3, 60, 32, trousers, 3, dice), swing({.x = 30, .y = 125, .rotation = -8}, 15, 4.6f));
  // A tail of ten pieces, each in the one before, below full opacity.
  Bytes tailGroup;
  for (int i = 0; i < 10; ++i) {
    const Bytes piece = concat({tailGroup, inked(ellipse(0, 8, 22 - float(i), 20), tail, dice, 2)});
    tailGroup = keyedShapeGroup(piece, swing({.y = 14, .opacity = uint8_t(200 + 5 * i)}, 10, float(i) * 0.6f));
  }
  return concat({headGroup, leftArm, rightArm, torso(dice), leftLeg, rightLeg,
                 shapeGroup(tailGroup, {.x = 0, .y = 130, .rotation = -60})});
}

// Sparkles and clouds over a frame of the given size, drifting.
inline Bytes scenery(int width, int height, float unit, Dice& dice) {
  Bytes out;
  for (int i = 0; i < 48; ++i) {
    const float x = dice.between(0, float(width)), y = dice.between(0, float(height));
    const float dx = dice.between(-40, 40) * unit, dy = dice.between(-60, 10) * unit;
    const float size = dice.between(0.5f, 1.5f) * unit;
    Keys<GroupSpec> drift;
    for (int64_t t : {int64_t(0), kFrames - 1}) {
      const float k = float(t) / float(kFrames - 1);
      drift.times.push_back(t);
      drift.specs.push_back({.x = x + dx * k, .y = y + dy * k, .scaleX = size * (1 + 0.3f * k), .scaleY = size * (1 + 0.3f * k),
                             .rotation = 90 * k, .opacity = dice.opacity()});
    }
    const Bytes glow = shapeGroup(concat({ellipse(0, 0, 30, 30), fill(255, 255, 220)}), {.opacity = uint8_t(dice.between(40, 100))});
    const Bytes star = concat({polyStar({.points = 4, .innerRadius = 3, .outerRadius = 12, .innerRoundness = 0.3f}),
                               fill(255, 230, uint8_t(dice.between(80, 200)))});
    out = concat({out, keyedShapeGroup(concat({star, glow}), drift)});
  }
  for (int i = 0; i < 6; ++i) {
    Bytes puffs;
    for (int k = 0; k < 5; ++k) {
      puffs = concat({puffs, shapeGroup(concat({ellipse(0, 0, dice.between(40, 70), dice.between(30, 50)), fill(255, 255, 255)}),
                                        {.x = float(k) * 22 - 44, .y = dice.between(-10, 10), .opacity = uint8_t(dice.between(150, 230))})});
    }
    Keys<GroupSpec> drift;
    const float x = dice.between(0, float(width)), y = dice.between(0, float(height) * 0.4f);
    for (int64_t t : {int64_t(0), kFrames - 1}) {
      drift.times.push_back(t);
      drift.specs.push_back({.x = x + float(t) * unit, .y = y, .scaleX = unit * 1.5f, .scaleY = unit * 1.5f,
                             .opacity = uint8_t(dice.between(120, 220))});
    }
    out = concat({out, keyedShapeGroup(puffs, drift)});
  }
  return out;
}

inline Bytes sky(int width, int height) {
  const GradientSpec blue{.startX = 0, .startY = 0, .endX = 0, .endY = float(height),
                          .colors = {{0, 0.5f, 120, 170, 230}, {1, 0.5f, 230, 240, 250}}};
  return shapeGroup(concat({rectangle(float(width) / 2, float(height) / 2, float(width), float(height)), gradientFill(blue)}));
}

// The character's shape layer, fitted into a frame of the given size and bobbing.
inline Bytes characterLayer(uint32_t id, int width, int height, uint32_t seed) {
  Dice dice(seed);
  const float scale = float(std::min(width, height)) / 512;
  Keys<Transform> bob;
  for (auto [t, lift] : {std::pair{int64_t(0), 0.0f}, {17, -12.0f}, {35, 0.0f}, {53, -12.0f}, {kFrames - 1, 0.0f}}) {
    bob.times.push_back(t);
    bob.specs.push_back({.anchorX = 0, .anchorY = 40, .x = float(width) / 2, .y = float(height) / 2 + lift * scale,
                         .scaleX = scale, .scaleY = scale});
  }
  return layer(4, id, concat({layerAttributes(kFrames), keyedTransform2D(bob), character(dice)}));
}

// A character in front of sky, sparkles and clouds: about 300 shape groups, two thirds of
// them below full opacity.
inline Bytes characterAnimation(int width, int height) {
  Dice dice(7);
  const float unit = float(std::min(width, height)) / 512;
  const Bytes back = layer(4, 3, concat({layerAttributes(kFrames), transform2D({}), scenery(width, height, unit, dice),
                                         sky(width, height)}));
  return vectorFile(width, height, kFrames, kFrameRate, concat({characterLayer(1, width, height, 11), back}));
}

inline Bytes precomposition(uint32_t id, uint32_t composition, const Keys<Transform>& transform, uint8_t matte = 0,
                            int64_t frames = kFrames) {
  return layer(6, id, concat({layerAttributes(frames, 0, matte), keyedTransform2D(transform),
                              tag(12, Writer().encU32(composition).time(0).bytes())}));
}

// Keys of a layer sliding from one transform to another over the animation.
inline Keys<Transform> slide(const Transform& from, const Transform& to) { return {{0, kFrames - 1}, {from, to}}; }

// Precompositions of the character (one of them holding two more, one below full opacity),
// an alpha matte, an inverted alpha matte and a luma matte over shape and solid layers.
inline Bytes mattesAndPrecompositions(int width, int height) {
  constexpr int kInner = 512;
  const float unit = float(std::min(width, height)) / 512;
  const float w = float(width), h = float(height);
  const Bytes character = vectorComposition(10, compositionAttributes(kInner, kInner, kFrames, kFrameRate),
                                            characterLayer(1, kInner, kInner, 21));
  const Bytes pair = vectorComposition(
      11, compositionAttributes(kInner, kInner, kFrames, kFrameRate),
      concat({precomposition(1, 10, Keys<Transform>::of({.x = 120, .y = 300, .scaleX = 0.5f, .scaleY = 0.5f, .opacity = 200})),
              precomposition(2, 10, Keys<Transform>::of({.x = 250, .y = 150, .scaleX = 0.5f, .scaleY = 0.5f}))}));
  Dice dice(5);
  // An ellipse moving across the frame keeps the pair of characters where it is.
  const Bytes moving = layer(4, 20, concat({layerAttributes(kFrames), keyedTransform2D(slide({.x = w * 0.3f, .y = h * 0.3f},
                                                                                                {.x = w * 0.7f, .y = h * 0.4f})),
                                            ellipse(0, 0, 360 * unit, 300 * unit), fill(0, 0, 0)}));
  const Bytes matted = precomposition(21, 11, slide({.anchorX = 256, .anchorY = 256, .x = w * 0.45f, .y = h * 0.3f, .scaleX = unit, .scaleY = unit},
                                                    {.anchorX = 256, .anchorY = 256, .x = w * 0.55f, .y = h * 0.32f, .scaleX = unit, .scaleY = unit}),
                                      1);
  // A white-to-black gradient fades a stack of translucent stripes (luma).
  const GradientSpec fade{.startX = 0, .startY = h * 0.5f, .endX = w, .endY = h * 0.9f,
                          .colors = {{0, 0.5f, 255, 255, 255}, {1, 0.5f, 0, 0, 0}}};
  const Bytes lumaMatte = layer(4, 30, concat({layerAttributes(kFrames), transform2D({}),
                                               rectangle(w / 2, h * 0.7f, w, h * 0.4f), gradientFill(fade)}));
  Bytes stripes;
  for (int i = 0; i < 12; ++i) {
    stripes = concat({stripes, keyedShapeGroup(concat({rectangle(0, 0, w * 1.2f, 24 * unit, 12 * unit),
                                                       fill(uint8_t(dice.between(100, 255)), 80, uint8_t(dice.between(100, 255)))}),
                                               {{0, kFrames - 1},
                                                {{.x = w / 2, .y = h * 0.5f + float(i) * 30 * unit, .rotation = -8, .opacity = dice.opacity()},
                                                 {.x = w / 2 + 40 * unit, .y = h * 0.5f + float(i) * 30 * unit, .rotation = 8,
                                                  .opacity = dice.opacity()}}})});
  }
  const Bytes lumaContent = layer(4, 31, concat({layerAttributes(kFrames, 0, 3), transform2D({}), stripes}));
  // A turning star cuts a hole into a band of colour (alpha inverted), itself below full opacity.
  const Bytes star = layer(4, 40, concat({layerAttributes(kFrames),
                                          keyedTransform2D(slide({.x = w * 0.75f, .y = h * 0.85f}, {.x = w * 0.75f, .y = h * 0.85f, .rotation = 72})),
                                          polyStar({.points = 5, .innerRadius = 50 * unit, .outerRadius = 110 * unit}), fill(0, 0, 0)}));
  const Bytes band = layer(2, 41, concat({layerAttributes(kFrames, 0, 2), transform2D({.y = h * 0.78f, .opacity = 200}),
                                          solidColor(250, 200, 60, width, int32_t(h * 0.15f))}));
  const Bytes front = precomposition(50, 10, slide({.anchorX = 256, .anchorY = 256, .x = w * 0.55f, .y = h * 0.6f,
                                                    .scaleX = unit * 0.8f, .scaleY = unit * 0.8f},
                                                   {.anchorX = 256, .anchorY = 256, .x = w * 0.45f, .y = h * 0.58f,
                                                    .scaleX = unit * 0.8f, .scaleY = unit * 0.8f, .opacity = 220}));
  const Bytes background = layer(2, 60, concat({layerAttributes(kFrames), transform2D({}), solidColor(40, 60, 90, width, height)}));
  const Bytes main = vectorComposition(1, compositionAttributes(width, height, kFrames, kFrameRate),
                                       concat({front, star, band, lumaMatte, lumaContent, moving, matted, background}));
  return pagFile(concat({character, pair, main}));
}

// A picture of width x height, WebP: a smooth photograph-like field (opaque), or a round badge
// with soft edges (alpha), lossless so it decodes the same everywhere.
inline Bytes picture(int width, int height, bool badge) {
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
      const float u = float(x) / float(width), v = float(y) / float(height);
      p[0] = uint8_t(120 + 100 * std::sin(u * 9 + v * 3));
      p[1] = uint8_t(120 + 90 * std::cos(v * 7 - u * 2));
      p[2] = uint8_t(150 + 80 * std::sin((u + v) * 5));
      const float r = std::hypot(u - 0.5f, v - 0.5f) * 2;
      p[3] = badge ? uint8_t(std::clamp((1 - r) * 8, 0.0f, 1.0f) * 255) : 255;
    }
  }
  uint8_t* encoded = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

// An image layer showing the file's picture of the given id.
inline Bytes imageLayer(uint32_t id, uint32_t image, const Keys<Transform>& transform, uint8_t matte = 0) {
  return layer(5, id, concat({layerAttributes(kFrames, 0, matte), keyedTransform2D(transform),
                              tag(11, Writer().encU32(image).bytes())}));
}

// The file's pictures (ImageBytes): a photograph (id 1) and a badge (id 2).
inline Bytes photoAndBadge() {
  const Bytes photo = picture(480, 320, false), badge = picture(200, 200, true);
  return concat({tag(47, Writer().encU32(1).encU32(uint32_t(photo.size())).raw(photo).bytes()),
                 tag(47, Writer().encU32(2).encU32(uint32_t(badge.size())).raw(badge).bytes())});
}

// A title and a paragraph sliding in over two pictures (one turning, below full opacity) and
// a banner of translucent shape groups.
inline Bytes textAndPictures(int width, int height) {
  const float unit = float(std::min(width, height)) / 512;
  const float w = float(width), h = float(height);
  const Bytes images = photoAndBadge();
  const Bytes photoLayer = imageLayer(10, 1, slide({.anchorX = 240, .anchorY = 160, .x = w / 2, .y = h * 0.35f, .scaleX = unit, .scaleY = unit},
                                                   {.anchorX = 240, .anchorY = 160, .x = w / 2, .y = h * 0.33f,
                                                    .scaleX = unit * 1.1f, .scaleY = unit * 1.1f}));
  const Bytes badgeLayer = imageLayer(11, 2, slide({.anchorX = 100, .anchorY = 100, .x = w * 0.8f, .y = h * 0.15f,
                                                    .scaleX = unit * 0.6f, .scaleY = unit * 0.6f, .opacity = 200},
                                                   {.anchorX = 100, .anchorY = 100, .x = w * 0.8f, .y = h * 0.15f,
                                                    .scaleX = unit * 0.6f, .scaleY = unit * 0.6f, .rotation = 180, .opacity = 200}));
  const Bytes title = keyedTextLayer(20, {.text = "Tonight live", .fontSize = 40 * unit},
                                     slide({.x = -w * 0.3f, .y = h * 0.65f, .opacity = 60}, {.x = w * 0.08f, .y = h * 0.65f}), kFrames);
  const Bytes paragraph = keyedTextLayer(
      21, {.text = "Stay with us for the match and the talk after it, with guests from both clubs.", .boxText = true,
           .fontSize = 18 * unit, .boxTextPos = std::pair{0.0f, 0.0f}, .boxTextSize = std::pair{w * 0.8f, h * 0.2f}},
      slide({.x = w * 0.1f, .y = h * 0.72f, .opacity = 0}, {.x = w * 0.1f, .y = h * 0.7f}), kFrames);
  Dice dice(3);
  Bytes banner;
  for (int i = 0; i < 8; ++i) {
    banner = concat({banner, shapeGroup(concat({rectangle(0, 0, w * (0.9f - 0.08f * float(i)), 70 * unit, 10 * unit),
                                                stroke({.r = 255, .g = 255, .b = 255, .opacity = 120, .width = 1.5f * unit}),
                                                fill(uint8_t(dice.between(0, 80)), uint8_t(dice.between(60, 160)), 200)}),
                                        {.x = w / 2, .y = h * 0.68f + float(i) * 4 * unit, .opacity = uint8_t(dice.between(60, 160))})});
  }
  const Bytes bannerLayer = layer(4, 30, concat({layerAttributes(kFrames), transform2D({}), banner}));
  const Bytes background = layer(2, 40, concat({layerAttributes(kFrames), transform2D({}), solidColor(20, 20, 30, width, height)}));
  return pagFile(concat({images, vectorComposition(1, compositionAttributes(width, height, kFrames, kFrameRate),
                                                   concat({title, paragraph, bannerLayer, badgeLayer, photoLayer, background}))}));
}

// A scoreboard over a photograph: translucent shape groups and layers holding linear, radial
// and angle gradients (a panel, a glow sliding over it, a ring turning round), the photograph
// turning in a translucent precomposition, a gradient bar under a sweeping alpha matte and the
// badge under the luma of a radial gradient.
inline Bytes gradientsAndPictures(int width, int height) {
  const float unit = float(std::min(width, height)) / 512;
  const float w = float(width), h = float(height);
  const std::vector<ColorStopSpec> night = {{0, 0.5f, 20, 40, 110}, {1, 0.5f, 110, 30, 120}};
  const Bytes photoInner = imageLayer(1, 1, slide({.anchorX = 240, .anchorY = 160, .x = 200, .y = 150, .scaleX = 0.9f, .scaleY = 0.9f,
                                                   .rotation = -5, .opacity = 170},
                                                  {.anchorX = 240, .anchorY = 160, .x = 200, .y = 150, .scaleX = 1.0f, .scaleY = 1.0f,
                                                   .rotation = 5, .opacity = 170}));
  const Bytes photoComposition = vectorComposition(10, compositionAttributes(400, 300, kFrames, kFrameRate), photoInner);
  const Bytes photoLayer = precomposition(20, 10, slide({.anchorX = 200, .anchorY = 150, .x = w * 0.5f, .y = h * 0.4f, .scaleX = unit * 1.1f,
                                                         .scaleY = unit * 1.1f, .opacity = 220},
                                                        {.anchorX = 200, .anchorY = 150, .x = w * 0.52f, .y = h * 0.4f, .scaleX = unit * 1.15f,
                                                         .scaleY = unit * 1.15f, .opacity = 220}));
  // The panel: a gradient plate, a glow sliding along it, a ring of an angle gradient turning
  // and two score boxes.
  const Bytes plate = shapeGroup(concat({rectangle(0, 0, w * 0.9f, 90 * unit, 16 * unit),
                                         gradientFill({.startX = -w * 0.45f, .endX = w * 0.45f, .colors = night})}),
                                 {.opacity = 200});
  const Bytes glow = keyedShapeGroup(
      concat({ellipse(0, 0, 160 * unit, 70 * unit),
              gradientFill({.type = 1, .endX = 80 * unit, .alphas = {{0, 0.5f, 255}, {1, 0.5f, 0}},
                            .colors = {{0, 0.5f, 255, 250, 220}, {1, 0.5f, 255, 200, 120}}})}),
      {{0, kFrames - 1}, {{.x = -w * 0.3f, .opacity = 120}, {.x = w * 0.3f, .opacity = 120}}});
  const Bytes ring = keyedShapeGroup(
      concat({ellipse(0, 0, 60 * unit, 60 * unit),
              gradientStroke({.type = 2, .startX = -30 * unit, .endX = 30 * unit,
                              .colors = {{0, 0.5f, 255, 80, 60}, {0.5f, 0.5f, 255, 220, 60}, {1, 0.5f, 255, 80, 60}}},
                             6 * unit)}),
      {{0, kFrames - 1}, {{.x = -w * 0.36f, .opacity = 180}, {.x = -w * 0.36f, .rotation = 360, .opacity = 180}}});
  Bytes boxes;
  for (int i = 0; i < 2; ++i) {
    boxes = concat({boxes, shapeGroup(concat({rectangle(0, 0, 70 * unit, 56 * unit, 8 * unit),
                                              stroke({.r = 255, .g = 255, .b = 255, .opacity = 160, .width = 2 * unit}),
                                              fill(240, 240, 250)}),
                                      {.x = w * (0.12f + 0.14f * float(i)), .opacity = 210})});
  }
  const Bytes panel = layer(4, 30, concat({layerAttributes(kFrames), transform2D({.x = w / 2, .y = h * 0.8f, .opacity = 230}),
                                           boxes, ring, glow, plate}));
  // A bar of colour shown through a rounded window sweeping across it (alpha matte).
  const Bytes window = layer(4, 40, concat({layerAttributes(kFrames),
                                            keyedTransform2D(slide({.x = -w * 0.2f, .y = h * 0.68f}, {.x = w * 1.2f, .y = h * 0.68f})),
                                            rectangle(0, 0, w * 0.5f, 40 * unit, 20 * unit), fill(0, 0, 0)}));
  const Bytes bar = layer(4, 41, concat({layerAttributes(kFrames, 0, 1), transform2D({}), rectangle(w / 2, h * 0.68f, w, 40 * unit),
                                         gradientFill({.startX = 0, .endX = w, .colors = {{0, 0.5f, 250, 90, 40}, {1, 0.5f, 250, 200, 60}}})}));
  // The badge fading out from its middle (luma of a radial gradient).
  const Bytes fade = layer(4, 50, concat({layerAttributes(kFrames), transform2D({.x = w * 0.8f, .y = h * 0.15f}),
                                          ellipse(0, 0, 140 * unit, 140 * unit),
                                          gradientFill({.type = 1, .endX = 70 * unit,
                                                        .colors = {{0, 0.5f, 255, 255, 255}, {1, 0.5f, 0, 0, 0}}})}));
  const Bytes badge = imageLayer(51, 2, slide({.anchorX = 100, .anchorY = 100, .x = w * 0.8f, .y = h * 0.15f, .scaleX = unit * 0.7f,
                                               .scaleY = unit * 0.7f},
                                              {.anchorX = 100, .anchorY = 100, .x = w * 0.8f, .y = h * 0.15f, .scaleX = unit * 0.7f,
                                               .scaleY = unit * 0.7f, .rotation = 90}),
                                 3);
  const Bytes background = layer(2, 60, concat({layerAttributes(kFrames), transform2D({}), solidColor(30, 30, 40, width, height)}));
  return pagFile(concat({photoAndBadge(), photoComposition,
                         vectorComposition(1, compositionAttributes(width, height, kFrames, kFrameRate),
                                           concat({fade, badge, window, bar, panel, photoLayer, background}))}));
}

// Three pairs of a matte and the layer it mattes (alpha, or alpha inverted): the matte a shape
// layer of translucent groups, or a precomposition of translucent shape layers of them; the
// content a translucent shape layer holding a translucent group; `frames` long.
inline Bytes mattedPairs(int width, int height, bool precomposed, uint8_t matteType, int64_t frames = kFrames) {
  const float w = float(width), h = float(height);
  Bytes layers, compositions;
  for (uint32_t pair = 0; pair < 3; ++pair) {
    const float y = h * (0.2f + 0.3f * float(pair));
    Bytes groups;
    for (int i = 0; i < 3; ++i) {
      const float x = w * (0.3f + 0.2f * float(i));
      groups = concat({groups, keyedShapeGroup(concat({ellipse(0, 0, w * 0.3f, h * 0.12f), fill(255, 255, 255)}),
                                               {{0, frames - 1},
                                                {{.x = x, .y = y, .opacity = 150},
                                                 {.x = x + w * 0.05f, .y = y + h * 0.05f, .rotation = 30, .opacity = 200}}})});
    }
    const uint32_t id = 10 * (pair + 1);
    Bytes matte;
    if (precomposed) {
      Bytes inner;
      for (uint32_t k = 0; k < 3; ++k) inner = concat({inner, shapeLayer(k + 1, groups, frames, {.opacity = uint8_t(120 + 40 * k)})});
      compositions = concat({compositions, vectorComposition(100 + pair, compositionAttributes(width, height, frames, kFrameRate), inner)});
      matte = precomposition(id, 100 + pair, Keys<Transform>::of({}), 0, frames);
    } else {
      matte = shapeLayer(id, groups, frames);
    }
    const Bytes band = shapeGroup(concat({rectangle(w / 2, y, w * 0.9f, h * 0.25f), fill(200, 40, uint8_t(60 * pair))}), {.opacity = 180});
    const Bytes content = layer(4, id + 1, concat({layerAttributes(frames, 0, matteType), transform2D({.opacity = 230}), band,
                                                    rectangle(w / 2, h / 2, w * 0.5f, h * 0.8f), fill(20, 180, 90)}));
    layers = concat({layers, matte, content});
  }
  return pagFile(concat({compositions, vectorComposition(1, compositionAttributes(width, height, frames, kFrameRate), layers)}));
}

// A precomposition of four translucent shape layers of translucent stroked and filled ellipses,
// reaching beyond its edges, placed by fractions of a pixel, turned and scaled as it slides.
inline Bytes turnedPrecomposition(int size) {
  const float s = float(size) / 800;
  Bytes inner;
  for (uint32_t k = 0; k < 4; ++k) {
    Bytes groups;
    for (int i = 0; i < 5; ++i) {
      groups = concat({groups, shapeGroup(concat({ellipse(0, 0, s * (300.f + 60 * float(i)), s * (200.f + 50 * float(k))),
                                                  stroke({.r = uint8_t(50 * k), .g = 200, .b = uint8_t(40 * i), .opacity = 180, .width = 9.5f * s}),
                                                  fill(uint8_t(200 - 30 * k), 90, uint8_t(30 * i), 120)}),
                                          {.x = s * (-60.f + 210 * float(i) + 13 * float(k)), .y = s * (-40.f + 270 * float(k)),
                                           .rotation = 11.f * float(i), .opacity = uint8_t(90 + 30 * i)})});
    }
    inner = concat({inner, shapeLayer(k + 1, groups, kFrames, {.opacity = uint8_t(100 + 40 * k)})});
  }
  const float half = float(size) / 2;
  const Bytes turned = precomposition(
      20, 10,
      slide({.anchorX = half, .anchorY = half, .x = half + 0.37f, .y = half, .scaleX = 0.93f, .scaleY = 0.93f, .rotation = 17},
                         {.anchorX = half, .anchorY = half, .x = half + 13.6f, .y = half + 7.3f, .scaleX = 1.07f, .scaleY = 0.97f,
                          .rotation = 40, .opacity = 200}));
  return pagFile(concat({vectorComposition(10, compositionAttributes(size, size, kFrames, kFrameRate), inner),
                         vectorComposition(1, compositionAttributes(size, size, kFrames, kFrameRate), turned)}));
}

// The kinds above under the names the benchmark and the tests print.
struct Kind {
  const char* name;
  Bytes (*build)(int width, int height);
};
inline constexpr Kind kKinds[] = {
    {"character", characterAnimation},
    {"mattes-precompositions", mattesAndPrecompositions},
    {"text-pictures", textAndPictures},
    {"gradients-pictures", gradientsAndPictures},
};

}  // namespace pag_content
