// The work one frame may do, counted in device pixels touched: layers drawn, paints filled or
// stroked, and the group, matte, mask and shadow images they need, each charged for what its
// content covers within the clip. A real file's frame uses a small part of it; a damaged or
// hostile one (precompositions that fan out into millions of layers, a repeater's copies each
// covering the frame) runs out. An element that does not fit in what is left is left out (or
// drawn plainer) on its own and the rest of the frame goes on; each element still costs the
// work of finding out what it would cost, so a frame of countless refusals runs out too, and
// no frame costs more than a bounded amount of processor time and memory.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

namespace pag_standin {

// Whole device pixels, as Cairo's clip extents are.
struct DeviceBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  double area() const { return empty() ? 0.0 : double(width) * double(height); }
};

// What a frame's drawing came to, for tests: the work it took (refused elements' measuring
// included) out of its budget, how many elements a bound left out or drew plainer, and the
// picture pixels it decoded.
struct FrameTally {
  double work = 0;
  double budget = 0;
  int bitten = 0;
  uint64_t decodedPixels = 0;
  bool ranOut = false;     // an element did not fit in what was left of the budget
  int drawnOnWorkers = 0;  // layer and group images the frame's worker threads drew
  bool redrawn = false;    // drawn with workers, it ran out, and it was drawn again on one thread
};

class FrameBudget {
 public:
  // Opens the budget of a frame drawn into `target` (an image surface) on this thread, until
  // the object is destroyed. Frames drawn inside another frame's budget share it. Unbounded,
  // nothing is refused, narrowed or thinned out: the frame is drawn as the file asks (tests
  // compare the bounded drawing with it).
  explicit FrameBudget(cairo_surface_t* target, bool bounded = true) : outer_(current_) {
    if (outer_ != nullptr) return;
    const double area = double(cairo_image_surface_get_width(target)) * cairo_image_surface_get_height(target);
    bounded_ = bounded;
    budget_ = kFramesOfWork * std::max(area, kSmallestArea);
    current_ = this;
  }
  ~FrameBudget() {
    if (outer_ != nullptr) return;
    current_ = nullptr;
    last_ = tally();
  }
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // The frame's budget for drawing done on another thread (a worker drawing a layer's image):
  // what it spends there is spent from the frame's, as on the thread that opened it.
  static FrameBudget* current() { return current_; }
  class Sharing {
   public:
    explicit Sharing(FrameBudget* budget) : outer_(std::exchange(current_, budget)) {}
    ~Sharing() { current_ = outer_; }
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

   private:
    FrameBudget* outer_;
  };

  // What the frame's drawing has come to so far.
  FrameTally tally() const {
    return {work_.load(), budget_, bitten_.load(), decodedPixels_.load(), ranOut_.load(), drawnOnWorkers_.load(), false};
  }
  // Counts a layer image drawn on one of the frame's worker threads.
  static void drawnOnWorker() {
    if (current_ != nullptr) ++current_->drawnOnWorkers_;
  }

  // Takes `measured` (the work already done to find out what an element costs) and then, when
  // what is left holds them, `work` (drawing it); false when the element does not fit. Without
  // an open budget everything is affordable.
  static bool spend(double work, double measured = kElementCost) {
    FrameBudget* budget = current_;
    if (budget == nullptr) return true;
    if (!(work >= 0)) work = 0;
    if (!(measured >= 0)) measured = 0;
    if (!budget->bounded_) {
      budget->work_ += measured + work;
      return true;
    }
    const double most = budget->budget_;
    double done = budget->work_.load();
    double looked;
    bool fits;
    do {
      looked = std::min(most, done + measured);
      fits = looked < most && work <= most - looked;
    } while (!budget->work_.compare_exchange_weak(done, fits ? looked + work : looked));
    if (!fits) budget->runOut();
    return fits;
  }
  // Work held back for an element while what it holds is drawn first (a layer's content is
  // recorded before its group is charged for what the content inks): up to `most` of what is
  // left, so that the content's own drawing cannot leave nothing for the element.
  class Reservation {
   public:
    explicit Reservation(double most) {
      FrameBudget* budget = current_;
      if (budget == nullptr || !budget->bounded_ || !(most > 0)) return;
      double done = budget->work_.load();
      do {
        held_ = std::max(0.0, std::min(most, budget->budget_ - done));
      } while (!budget->work_.compare_exchange_weak(done, done + held_));
    }
    ~Reservation() { release(); }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Gives back what is held and takes `work` (see FrameBudget::spend).
    bool spend(double work) {
      release();
      return FrameBudget::spend(work, 0);
    }

   private:
    void release() {
      if (current_ != nullptr) current_->work_ -= held_;
      held_ = 0;
    }
    double held_ = 0;
  };

  // Whether nothing is left, so that what remains of the frame is left out (counted as a bound
  // bitten).
  static bool exhausted() {
    FrameBudget* budget = current_;
    if (budget == nullptr || !budget->bounded_ || budget->work_.load() < budget->budget_) return false;
    budget->runOut();
    return true;
  }

  // Whether the bounds apply to what is drawn now (they do outside a frame too).
  static bool bounded() { return current_ == nullptr || current_->bounded_; }
  // Counts an element that a bound drew plainer (a stroke narrowed, fewer copies made).
  static void bitten() {
    if (current_ != nullptr) ++current_->bitten_;
  }

  // The picture pixels the frame may still decode (the pictures it shows that are not kept from
  // earlier frames), and the pixels of a decode done (or tried: a failed one counts what it was
  // allowed). A frame decodes no more than a file keeps decoded.
  static uint64_t decodable() {
    if (current_ == nullptr || !current_->bounded_) return UINT64_MAX;
    return kDecodedPixels - std::min(kDecodedPixels, current_->decodedPixels_.load());
  }
  static void decoded(uint64_t pixels) {
    if (current_ != nullptr) current_->decodedPixels_ += pixels;
  }
  // The picture pixels a file keeps decoded between frames.
  static constexpr uint64_t kDecodedPixels = uint64_t{48} << 20;

  // The last frame drawn on this thread.
  static FrameTally lastFrame() { return last_; }
  // Marks the last frame drawn on this thread as drawn again on one thread.
  static void redrew() { last_.redrawn = true; }

  // The device pixels of cr's clip (within its target): what a group pushed now covers.
  static DeviceBox clipBox(cairo_t* cr) {
    double x1, y1, x2, y2;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    cairo_restore(cr);
    return wholePixels(x1, y1, x2, y2);
  }
  static double clipArea(cairo_t* cr) { return clipBox(cr).area(); }

  // The device pixels of a user-space box under cr's matrix, within cr's clip.
  static DeviceBox deviceBox(cairo_t* cr, double x1, double y1, double x2, double y2) {
    double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
    double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &xs[i], &ys[i]);
      left = std::min(left, xs[i]);
      right = std::max(right, xs[i]);
      top = std::min(top, ys[i]);
      bottom = std::max(bottom, ys[i]);
    }
    const DeviceBox clip = clipBox(cr);
    return wholePixels(std::max(left, double(clip.x)), std::max(top, double(clip.y)),
                       std::min(right, double(clip.x) + clip.width), std::min(bottom, double(clip.y) + clip.height));
  }
  static double boxArea(cairo_t* cr, double x1, double y1, double x2, double y2) {
    return deviceBox(cr, x1, y1, x2, y2).area();
  }

  // What drawing a layer costs besides its pixels (its transform, its place in the list), and
  // what looking at any other element does.
  static constexpr double kLayerCost = 1024;
  static constexpr double kElementCost = 64;

 private:
  // The budget in frames' worth of pixels, and the smallest frame it is counted for.
  static constexpr double kFramesOfWork = 48;
  static constexpr double kSmallestArea = 1 << 20;

  // The box of whole pixels around a device-space box; empty when it is (or holds no number).
  static DeviceBox wholePixels(double x1, double y1, double x2, double y2) {
    constexpr double kLargest = 1 << 29;
    if (!(x2 > x1) || !(y2 > y1)) return {};
    x1 = std::clamp(std::floor(x1), -kLargest, kLargest);
    y1 = std::clamp(std::floor(y1), -kLargest, kLargest);
    x2 = std::clamp(std::ceil(x2), -kLargest, kLargest);
    y2 = std::clamp(std::ceil(y2), -kLargest, kLargest);
    return {int(x1), int(y1), int(x2 - x1), int(y2 - y1)};
  }

  static inline thread_local FrameBudget* current_ = nullptr;
  static inline thread_local FrameTally last_;
  FrameBudget* outer_;
  bool bounded_ = true;
  double budget_ = 0;
  // Spent from the frame's thread and its workers'.
  std::atomic<double> work_ = 0;
  std::atomic<int> bitten_ = 0;
  std::atomic<uint64_t> decodedPixels_ = 0;
  std::atomic<int> drawnOnWorkers_ = 0;
  std::atomic<bool> ranOut_ = false;

  void runOut() {
    ++bitten_;
    ranOut_ = true;
  }
};

}  // namespace pag_standin
