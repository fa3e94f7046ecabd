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
// picture pixels it decoded; with worker threads, the layer and group images they drew, the work
// done ahead of its turn and then not kept (drawings that would not have fitted where their turn
// came, drawn there again), and the most bytes of images that drawings ahead held at once.
struct FrameTally {
  double work = 0;
  double budget = 0;
  int bitten = 0;
  uint64_t decodedPixels = 0;
  bool ranOut = false;  // an element did not fit in what was left of the budget
  int drawnOnWorkers = 0;
  double wasted = 0;
  size_t aheadBytes = 0;
};

// A frame's budget, opened on the thread that draws the frame. Drawings handed to worker threads
// ahead of their turn spend from budgets of their own (FrameBudget::Ahead), which are added to
// the one they were handed out under when their turn comes, in the frame's order: so the frame's
// work, and what a bound leaves out, are those of drawing it on one thread, whatever the workers'
// number and pace. A drawing ahead that would not fit at its turn is given up and drawn there.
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
    if (outer_ != nullptr || parent_ != nullptr) return;
    current_ = nullptr;
    last_ = tally();
  }
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // Makes `budget` the one spent from on this thread while the object lives (a drawing ahead
  // run by a worker, or by a thread that waits for another).
  class Sharing {
   public:
    explicit Sharing(FrameBudget* budget) : outer_(std::exchange(current_, budget)) {}
    ~Sharing() { current_ = outer_; }
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

   private:
    FrameBudget* outer_;
  };

  // The budget of a drawing handed out to be drawn ahead of its turn, opened where it is handed
  // out, under the budget current there (its parent). It may spend what the parent has left, and
  // the frame's drawings ahead together at most kAheadWork; past either it gives up (spends and
  // images are refused and exhausted() holds, so it ends soon), and the frame hands out no more.
  // At its turn, on the parent's thread, settle() adds it to the parent when it fits there as
  // it would have on one thread.
  class Ahead;

  // Whether a budget is open on this thread.
  static bool isOpen() { return current_ != nullptr; }

  // What the frame's drawing has come to so far.
  FrameTally tally() const {
    return {work_, budget_, bitten_, decodedPixels_.load(), ranOut_, drawnOnWorkers_, wasted_.load(),
            aheadBytesPeak_.load()};
  }

  // Takes `measured` (the work already done to find out what an element costs) and then, when
  // what is left holds them, `work` (drawing it); false when the element does not fit. Without
  // an open budget everything is affordable. Work is counted in whole units, so that its sums
  // are exact in any grouping (a drawing ahead's total is added to the frame's at its turn).
  static bool spend(double work, double measured = kElementCost) {
    FrameBudget* budget = current_;
    if (budget == nullptr) return true;
    work = work >= 0 ? std::ceil(work) : 0;
    measured = measured >= 0 ? std::ceil(measured) : 0;
    return budget->take(work, measured);
  }
  // Work held back for an element while what it holds is drawn first (a layer's content is
  // recorded before its group is charged for what the content inks): up to `most` of what is
  // left, so that the content's own drawing cannot leave nothing for the element.
  class Reservation {
   public:
    explicit Reservation(double most) : budget_(current_) {
      if (budget_ == nullptr || !budget_->frame_->bounded_ || !(most > 0)) return;
      held_ = std::max(0.0, std::min(std::ceil(most), budget_->budget_ - budget_->work_));
      budget_->work_ += held_;
      budget_->peak_ = std::max(budget_->peak_, budget_->work_);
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
      if (budget_ != nullptr) budget_->work_ -= held_;
      held_ = 0;
    }
    FrameBudget* budget_;
    double held_ = 0;
  };

  // Whether nothing is left, so that what remains of the frame is left out (counted as a bound
  // bitten; a drawing ahead gives up).
  static bool exhausted() {
    FrameBudget* budget = current_;
    if (budget == nullptr || !budget->frame_->bounded_) return false;
    if (budget->work_ < budget->budget_ && !(budget->parent_ != nullptr && budget->ranOut_)) return false;
    budget->runOut();
    return true;
  }

  // Whether the bounds apply to what is drawn now (they do outside a frame too).
  static bool bounded() { return current_ == nullptr || current_->frame_->bounded_; }
  // Counts an element that a bound drew plainer (a stroke narrowed, fewer copies made).
  static void bitten() {
    if (current_ != nullptr) ++current_->bitten_;
  }
  // Whether drawings may be handed out ahead of their turn now: within a bounded frame that has
  // not given one up.
  static bool handsOut() {
    return current_ != nullptr && current_->frame_->bounded_ && current_->frame_->handingOut_.load() &&
           !(current_->parent_ != nullptr && current_->ranOut_);
  }

  // The picture pixels the frame may still decode (the pictures it shows that are not kept from
  // earlier frames), and the pixels of a decode done (or tried: a failed one counts what it was
  // allowed). A frame decodes no more than a file keeps decoded.
  static uint64_t decodable() {
    if (current_ == nullptr || !current_->frame_->bounded_) return UINT64_MAX;
    return kDecodedPixels - std::min(kDecodedPixels, current_->frame_->decodedPixels_.load());
  }
  static void decoded(uint64_t pixels) {
    if (current_ != nullptr) current_->frame_->decodedPixels_ += pixels;
  }
  // The picture pixels a file keeps decoded between frames.
  static constexpr uint64_t kDecodedPixels = uint64_t{48} << 20;

  // Room for the pixels of an image that a drawing ahead of its turn takes, held while the
  // object lives, within the frame's kAheadBytes; drawing at its turn on the frame's own budget
  // needs none. Without room the drawing gives up.
  class ImageRoom {
   public:
    explicit ImageRoom(double bytes);
    ~ImageRoom() { release(); }
    ImageRoom(ImageRoom&& other) noexcept
        : frame_(std::exchange(other.frame_, nullptr)), bytes_(other.bytes_), held_(other.held_) {}
    ImageRoom& operator=(ImageRoom&& other) noexcept {
      std::swap(frame_, other.frame_);
      std::swap(bytes_, other.bytes_);
      std::swap(held_, other.held_);
      return *this;
    }
    bool held() const { return held_; }

   private:
    void release() {
      if (frame_ != nullptr) frame_->aheadBytes_ -= bytes_;
      frame_ = nullptr;
    }
    FrameBudget* frame_ = nullptr;  // holding room there
    size_t bytes_ = 0;
    bool held_ = true;
  };
  // Whether `bytes` more of images ahead would fit in the frame's room now.
  static bool roomAhead(double bytes) {
    return current_ != nullptr && current_->frame_->aheadBytes_.load() + bytes <= double(kAheadBytes);
  }
  // The bytes of images a frame's drawings ahead hold at most at once (three 4K layers'), and the
  // work they may have spent and not yet settled, as a part of the frame's budget (twice what the
  // heaviest real frames measured take in all).
  static constexpr size_t kAheadBytes = size_t(96) << 20;
  static constexpr double kAheadWork = 0.5;

  // The last frame drawn on this thread.
  static FrameTally lastFrame() { return last_; }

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

  // A drawing ahead's budget, under `parent`.
  explicit FrameBudget(FrameBudget& parent)
      : outer_(nullptr), parent_(&parent), frame_(parent.frame_), budget_(parent.budget_ - parent.work_) {}

  // Spends on this budget (see spend()).
  bool take(double work, double measured) {
    if (!frame_->bounded_) {
      work_ += measured + work;
      return true;
    }
    if (parent_ == nullptr) {
      const double looked = std::min(budget_, work_ + measured);
      const bool fits = looked < budget_ && work <= budget_ - looked;
      work_ = fits ? looked + work : looked;
      if (!fits) runOut();
      return fits;
    }
    if (ranOut_) return false;
    const double looked = work_ + measured;
    if (!(looked < budget_ && work <= budget_ - looked) || !frame_->holdAheadWork(measured + work)) {
      runOut();
      return false;
    }
    work_ = looked + work;
    peak_ = std::max(peak_, work_);
    return true;
  }
  // The frame's: whether its drawings ahead may spend `work` more in all.
  bool holdAheadWork(double work) {
    const double most = kAheadWork * budget_;
    double spent = aheadWork_.load();
    do {
      if (spent + work > most) return false;
    } while (!aheadWork_.compare_exchange_weak(spent, spent + work));
    return true;
  }
  bool holdAheadBytes(size_t bytes) {
    size_t held = aheadBytes_.load();
    do {
      if (bytes > kAheadBytes - std::min(held, kAheadBytes)) return false;
    } while (!aheadBytes_.compare_exchange_weak(held, held + bytes));
    size_t peak = aheadBytesPeak_.load();
    while (held + bytes > peak && !aheadBytesPeak_.compare_exchange_weak(peak, held + bytes)) {
    }
    return true;
  }
  // The frame's: an element did not fit (counted as a bound bitten). A drawing ahead: it gives up,
  // and the frame hands out no more.
  void runOut() {
    if (parent_ == nullptr) {
      ++bitten_;
    } else {
      frame_->handingOut_ = false;
    }
    ranOut_ = true;
  }

  FrameBudget* outer_;              // the frame's budget open when this one was made, which it shares
  FrameBudget* parent_ = nullptr;   // a drawing ahead's: where it settles
  FrameBudget* frame_ = this;       // the frame's own
  bool bounded_ = true;
  double budget_ = 0;               // the frame's, or what a drawing ahead may spend
  double work_ = 0;
  double peak_ = 0;                 // a drawing ahead's: the most its work came to (held work included)
  int bitten_ = 0;
  int drawnOnWorkers_ = 0;
  bool ranOut_ = false;
  // The frame's, shared with its drawings ahead on other threads.
  std::atomic<uint64_t> decodedPixels_ = 0;
  std::atomic<double> aheadWork_ = 0;  // spent by drawings ahead and not settled into the frame
  std::atomic<double> wasted_ = 0;
  std::atomic<size_t> aheadBytes_ = 0, aheadBytesPeak_ = 0;
  std::atomic<bool> handingOut_ = true;
};

class FrameBudget::Ahead {
 public:
  // Opens it under the budget current on this thread (see handsOut()).
  Ahead() : budget_(*current_) {}
  // Work it spent and did not settle is wasted.
  ~Ahead() {
    if (!settled_) waste();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Spends on it while the object lives (on the thread that opened it, as the drawing is handed
  // out, or on the one that draws it).
  class Spending : public Sharing {
   public:
    explicit Spending(Ahead& ahead) : Sharing(&ahead.budget_) {}
  };
  // Draws under it, on whichever thread; `onWorker`: one of the pool's threads.
  template <typename Draw>
  void draw(Draw&& draw, bool onWorker) {
    const Spending spending(*this);
    onWorker_ = onWorker;
    draw();
  }

  // At its turn, on the thread that opened it, once it is drawn: adds what it spent to the
  // parent when the drawing kept within what the parent has left now (so that on one thread it
  // would have been drawn the same, every element in it); false when it gave up or would not
  // fit: its drawing is then not used, and the frame hands out no more.
  bool settle() {
    settled_ = true;
    FrameBudget& parent = *budget_.parent_;
    const bool fits = !budget_.ranOut_ && !(parent.parent_ != nullptr && parent.ranOut_) &&
                      parent.work_ + budget_.peak_ < parent.budget_;
    if (!fits) {
      waste();
      budget_.frame_->handingOut_ = false;
      return false;
    }
    parent.peak_ = std::max(parent.peak_, parent.work_ + budget_.peak_);
    parent.work_ += budget_.work_;
    parent.bitten_ += budget_.bitten_;
    parent.drawnOnWorkers_ += budget_.drawnOnWorkers_ + (onWorker_ ? 1 : 0);
    // Settled into the frame, it is no longer ahead.
    if (parent.parent_ == nullptr) budget_.frame_->aheadWork_ -= budget_.work_;
    return true;
  }

 private:
  // What it spent stays counted against the frame's work ahead, which so bounds the waste too.
  void waste() {
    settled_ = true;
    budget_.frame_->wasted_ += budget_.work_;
  }

  FrameBudget budget_;
  bool settled_ = false;
  bool onWorker_ = false;
};

inline FrameBudget::ImageRoom::ImageRoom(double bytes) {
  FrameBudget* budget = current_;
  if (budget == nullptr || budget->parent_ == nullptr || bytes == 0) return;  // at its turn, or none
  if (budget->ranOut_ || !(bytes >= 0 && bytes <= double(kAheadBytes)) ||
      !budget->frame_->holdAheadBytes(size_t(bytes))) {
    budget->runOut();
    held_ = false;
    return;
  }
  frame_ = budget->frame_;
  bytes_ = size_t(bytes);
}

}  // namespace pag_standin
