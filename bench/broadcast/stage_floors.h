// The floors of the broadcast's GPU stages: the bare cost of the GL passes each stage has to
// make, issued with minimal shaders at the scenario's sizes on a GL context of the benchmark's
// own, and charged the way common/stage_timing.h charges a stage (CPU time of the issuing thread
// plus that of llvmpipe's rasteriser threads, the GL work finished at the end of every run).
//
// Every object, storage, uniform and program is made once before the runs; a warm-up run
// compiles llvmpipe's shader code. The caller runs them beside the stages they stand for, so that
// both meet the same load. What each floor issues:
// - camera upload: the I420 block as one single-channel W x 3H/2 upload into storage of that
//   size, and one W x H draw fetching three single-channel texels (nearest) per pixel;
// - beauty: the draws the effect engine makes for the effects that are on, each a plain copy (one
//   texel fetch, nearest, per pixel) reading the draw before it, the first reading the camera-size
//   frame and the last writing the output: for smoothing one draw at 1 / step of the frame size
//   each way (the engine's lattice, step = max(1, int(2.5 * max(1, min(W, H) / 360) / 1.25)))
//   and one full-size draw (the blend); for sharpening one full-size draw; with neither, one
//   full-size draw for the colour effects alone (otherwise they ride in those draws and add
//   none), and with no effect (the engine's pass-through) a W x H blit;
// - alpha video: the W x H RGBA upload of a side-by-side frame, one (W / 2) x H draw fetching
//   two texels (nearest) per pixel, and the read-back of (W / 2) x H x 4 bytes into memory;
// - merge: a clear of the output and each layer drawn blended at its layout rectangle from a
//   texture of that size (nearest: a picture at its own size sampled at texel centres), plus a
//   bare copy pass of the layer's size for every mirror and every rotation it asks for;
// - NV12 and read-back: one (W / 4) x 3H/2 draw fetching four linearly filtered texels per
//   texel, the read-back of W x H x 3 / 2 bytes into a pixel-pack buffer, its mapping and the
//   copy into the caller's buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stage_floors {

struct LayerRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
  int32_t passes = 0;  // mirror and rotation passes the layer asks for
};

// The effects of the beauty engine that decide its draws (a node at intensity 0 is not drawn).
struct BeautyEffects {
  bool smooth = false;
  bool sharpen = false;
  bool colour = false;  // whitening, a colour filter or a sticker
};

struct Sizes {
  int32_t outputWidth = 720, outputHeight = 1280;
  int32_t cameraWidth = 720, cameraHeight = 1280;
  int32_t alphaWidth = 0, alphaHeight = 0;  // the side-by-side frame (twice the texture's width)
  std::vector<LayerRect> layers;            // every visible layer of the scenario
  BeautyEffects beauty;                     // the scenario's, on the camera frames
};

// Milliseconds of processor time of one run of each floor.
struct Figures {
  double cameraUpload = 0;
  double beauty = 0;
  double alphaVideo = 0;
  double merge = 0;
  double nv12Readback = 0;
  int32_t runs = 0;         // runs of the floor measured least often
  double rasterTotal = 0;  // llvmpipe's part of all runs together
};

// Makes a GL context of its own (current on the calling thread only during measureNext), loading
// the GL entry points when nobody has yet. Not usable when no context can be made.
class Floors {
 public:
  explicit Floors(const Sizes& sizes);
  ~Floors();
  Floors(const Floors&) = delete;
  Floors& operator=(const Floors&) = delete;

  bool usable() const;
  // The effects the beauty floor draws from the next run on (none: the engine's pass-through);
  // the scenario's until changed. Not while measureNext runs on another thread.
  void setBeauty(const BeautyEffects& beauty);
  // The beauty floor's draws in words, for the table.
  std::string beautyPasses() const;
  // Runs the next floor once (the floors take turns), with the context current on the calling
  // thread for the time, and adds it to the figures.
  void measureNext();
  // Means of the runs since the last reset.
  Figures figures() const;
  void reset();

 private:
  struct State;
  State* state_;
};

}  // namespace stage_floors
