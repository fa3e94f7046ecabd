// The slideshow: the fit of each picture into the frame, the three transitions frame by frame
// (counted, not timed), the pauses asked for, the index cycle across restarts, stopping in
// the middle of a transition, reloads while playing, lists that lose the picture a transition
// shows, random use, refused starts and the end at exit.
#include "tests/support/file_read_watch.h"
#include "tests/support/scratch_files.h"
#include "encoded_images.h"
#include "plugins/media/sources/CustomPPTResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using test_images::Bytes;
using Pixel = std::array<int, 4>;

constexpr Pixel kBackground{32, 32, 32, 255};
constexpr Pixel kStartBlue{0, 0, 255, 255};

// Takes the frames of a playback and counts the pauses it asks for. The playback can be held
// inside the frame that makes the count reach a number, until the test lets it go.
class RecordingHooks : public PPTPlaybackHooks {
 public:
  struct Frame {
    Bytes bytes;  // empty past the keep limit
    ZGFlutterVideoFrameParam param;
    uint32_t length = 0;
    int32_t id = 0;
    size_t digest = 0;  // of the bytes, kept past the limit too
  };

  static size_t digestOf(const Bytes& bytes) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  void inputFrame(unsigned char** planes, unsigned int* length, ZGFlutterVideoFrameParam param, int32_t id) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Bytes bytes(planes[0], planes[0] + *length);
    frames_.push_back({frames_.size() < keepLimit_ ? bytes : Bytes(), param, *length, id, digestOf(bytes)});
    last_ = std::move(bytes);
    changed_.notify_all();
    changed_.wait(lock, [&] { return frames_.size() < holdAt_; });
  }
  void sleepFor(int32_t milliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(milliseconds);
  }
  std::thread startThread(std::function<void()> body) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failStarts_ > 0) {
        --failStarts_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
    }
    return std::thread(std::move(body));
  }

  void holdAt(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = count;
    changed_.notify_all();
  }
  // Holds the playback in the frame whose number is the second multiple of cycle from now;
  // returns that number.
  size_t holdAtCycleEnd(size_t cycle) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdAt_ = (frames_.size() / cycle + 2) * cycle;
    changed_.notify_all();
    return holdAt_;
  }
  void keepBytesOfFirst(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepLimit_ = count;
  }
  void failNextStart() {
    std::lock_guard<std::mutex> lock(mutex_);
    failStarts_ = 1;
  }
  void waitFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return frames_.size() >= count; });
  }
  // The frames from the one numbered first (from 0).
  std::vector<Frame> frames(size_t first = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    return {frames_.begin() + static_cast<std::ptrdiff_t>(std::min(first, frames_.size())), frames_.end()};
  }
  size_t frameCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  Bytes lastFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  std::vector<int32_t> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  Bytes last_;
  std::vector<int32_t> sleeps_;
  size_t holdAt_ = SIZE_MAX;
  size_t keepLimit_ = SIZE_MAX;
  int failStarts_ = 0;
};

Pixel pixelAt(const Bytes& frame, int width, int x, int y) {
  const uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expectNear(const Pixel& got, const Pixel& want, int tolerance = 2) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_LE(std::abs(got[c] - want[c]), tolerance) << "channel " << c << ": " << got[c] << " vs " << want[c];
  }
}

// src drawn over dst with coverage a / 255 (both opaque).
Pixel over(const Pixel& src, const Pixel& dst, int a) {
  Pixel out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(src[c] * a / 255.0 + dst[c] * (255 - a) / 255.0 + 0.5);
  out[3] = 255;
  return out;
}

// A fade step at level alpha: the leaving picture at 255 - alpha over the background, then the
// arriving one at alpha.
Pixel fadeMix(const Pixel& leaving, const Pixel& arriving, int alpha) {
  return over(arriving, over(leaving, kBackground, 255 - alpha), alpha);
}

class SlideshowTest : public ::testing::Test {
 protected:
  // A picture file of one colour.
  std::string picture(const std::string& name, int w, int h, Pixel colour) {
    const std::string path = test_files::scratchDir() + "slideshow_" + name + ".png";
    test_images::writeFile(path, test_images::encodePng(test_images::solid(w, h, uint8_t(colour[0]), uint8_t(colour[1]),
                                                                            uint8_t(colour[2]), uint8_t(colour[3]))));
    return path;
  }
  void start(int32_t width, int32_t height, const std::vector<std::string>& images, int32_t type, int32_t duration) {
    resource.start(id, 5000 + id, width, height, images, type, duration);
  }
  // Plays until the frame count reaches count and ends playback inside that frame's step.
  void playTo(size_t count, int32_t width, int32_t height, const std::vector<std::string>& images, int32_t type,
              int32_t duration) {
    hooks->holdAt(count);
    start(width, height, images, type, duration);
    hooks->waitFrames(count);
    endHeld([&] { resource.stop(); });
  }
  // Runs the ending call while the playback is held in a frame, then lets that step finish.
  void endHeld(const std::function<void()>& end) { endHeld(resource, *hooks, end); }
  static void endHeld(CustomPPTResource& slideshow, RecordingHooks& held, const std::function<void()>& end) {
    std::thread ender(end);
    while (slideshow.isRunning()) std::this_thread::yield();
    held.holdAt(SIZE_MAX);
    ender.join();
  }

  static int32_t nextId() {
    static int32_t id = 1000;
    return id++;
  }

  const int32_t id = nextId();
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  CustomPPTResource resource{hooks};
};

TEST_F(SlideshowTest, PicturesAreFittedWithTheirAspectAndCentredOnTheBackground) {
  struct Case {
    int pictureW, pictureH, frameW, frameH;
    PPTRect rect;
  };
  const Case cases[] = {
      {40, 10, 160, 90, {0, 25, 160, 40}},            // wider: bands above and below
      {10, 40, 160, 90, {69, 0, 22, 90}},             // narrower: bands left and right (22.5 cut to 22)
      {1000, 333, 160, 90, {0, 18, 160, 53}},         // the odd leftover goes to the bottom
      {641, 361, 1920, 1080, {1, 0, 1917, 1080}},     // 1080p frame, odd picture
      {16, 9, 160, 90, {0, 0, 160, 90}},              // the frame's own aspect fills it
  };
  const Pixel red{220, 30, 40, 255};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pictureW << "x" << c.pictureH << " in " << c.frameW << "x" << c.frameH);
    auto caseHooks = std::make_shared<RecordingHooks>();
    CustomPPTResource slideshow(caseHooks);
    caseHooks->keepBytesOfFirst(0);
    caseHooks->holdAt(9);  // a fade completes with its 9th step: the picture alone
    slideshow.start(nextId(), 1, c.frameW, c.frameH, {picture("fit", c.pictureW, c.pictureH, red)}, kPPTFade, 1000);
    caseHooks->waitFrames(9);
    const Bytes frame = caseHooks->lastFrame();
    std::thread stopper([&] { slideshow.stop(); });
    while (slideshow.isRunning()) std::this_thread::yield();
    caseHooks->holdAt(SIZE_MAX);
    stopper.join();

    ASSERT_EQ(frame.size(), size_t(c.frameW) * c.frameH * 4);
    int wrong = 0;
    for (int y = 0; y < c.frameH; ++y) {
      for (int x = 0; x < c.frameW; ++x) {
        const bool inside = x >= c.rect.x && x < c.rect.x + c.rect.w && y >= c.rect.y && y < c.rect.y + c.rect.h;
        wrong += pixelAt(frame, c.frameW, x, y) != (inside ? red : kBackground);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(SlideshowTest, TransparentPartsShowInTheirPremultipliedColour) {
  const std::string path = test_files::scratchDir() + "slideshow_transparent.png";
  test_images::Rgba image = test_images::solid(2, 1, 0, 0, 0);
  const uint8_t left[4] = {255, 0, 0, 128}, right[4] = {0, 0, 255, 0};
  std::copy(left, left + 4, image.at(0, 0));
  std::copy(right, right + 4, image.at(1, 0));
  test_images::writeFile(path, test_images::encodePng(image));
  playTo(9, 160, 80, {path}, kPPTFade, 100);
  const Bytes frame = hooks->frames().back().bytes;
  EXPECT_EQ(pixelAt(frame, 160, 10, 40), (Pixel{128, 0, 0, 255}));
  EXPECT_EQ(pixelAt(frame, 160, 150, 40), (Pixel{0, 0, 0, 255}));  // black, not the background
}

TEST_F(SlideshowTest, AFadeTakesNineStepsAndBlendsTheTwoPictures) {
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  playTo(18, 160, 90, {picture("fade_red", 16, 9, red), picture("fade_blue", 16, 9, blue)}, kPPTFade, 500);
  const std::vector<int32_t> transition = {15, 15, 15, 15, 15, 15, 15, 15, 500};
  std::vector<int32_t> expectedSleeps = transition;
  expectedSleeps.insert(expectedSleeps.end(), transition.begin(), transition.end());
  EXPECT_EQ(hooks->sleeps(), expectedSleeps);

  // A new slideshow's first transition runs from picture 1 to picture 0, then back.
  const auto frames = hooks->frames();
  ASSERT_EQ(frames.size(), 18u);
  for (int step = 0; step < 18; ++step) {
    SCOPED_TRACE(step);
    const int alpha = std::min(30 * (step % 9 + 1), 255);
    const Pixel expected = step < 9 ? fadeMix(blue, red, alpha) : fadeMix(red, blue, alpha);
    EXPECT_EQ(frames[step].id, id);
    EXPECT_EQ(frames[step].param.format, ZGFlutterVideoFrameFormat_RGBA32);
    EXPECT_EQ(frames[step].param.strides[0], 640);
    EXPECT_EQ(frames[step].length, 160u * 90 * 4);
    expectNear(pixelAt(frames[step].bytes, 160, 80, 45), expected);
  }
}

TEST_F(SlideshowTest, SlidesTakeFifteenOrSixteenStepsAndMoveThePictures) {
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
  struct Case {
    int32_t width, height;
    int32_t type;
    size_t steps;
  };
  const Case cases[] = {
      {150, 90, kPPTSlideIn, 15}, {150, 90, 2, 15},   // a multiple of 15
      {250, 50, kPPTSlideIn, 16}, {250, 50, -1, 16},  // the last step clamped
      {10, 6, kPPTSlideIn, 1},    {10, 6, 7, 1},      // under 15: no move, every step completes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " type " << c.type);
    auto caseHooks = std::make_shared<RecordingHooks>();
    CustomPPTResource slideshow(caseHooks);
    const int32_t slideId = nextId();
    const int pw = c.width / std::gcd(c.width, c.height), ph = c.height / std::gcd(c.width, c.height);
    caseHooks->holdAt(2 * c.steps);
    slideshow.start(slideId, 1, c.width, c.height, {picture("slide_a", pw, ph, red), picture("slide_b", pw, ph, green)},
                    c.type, 700);
    caseHooks->waitFrames(2 * c.steps);
    std::thread stopper([&] { slideshow.stop(); });
    while (slideshow.isRunning()) std::this_thread::yield();
    caseHooks->holdAt(SIZE_MAX);
    stopper.join();

    std::vector<int32_t> transition(c.steps - 1, 15);
    transition.push_back(700);
    std::vector<int32_t> expected = transition;
    expected.insert(expected.end(), transition.begin(), transition.end());
    EXPECT_EQ(caseHooks->sleeps(), expected);

    // After the first step the leaving picture (1, green) has moved W / 15 pixels: right for a
    // slide in, with the arriving one (0, red) following from the left; left for a slide out,
    // with the arriving one coming in from the right.
    const auto frames = caseHooks->frames();
    const Bytes& first = frames[0].bytes;
    const int move = c.width / 15;
    if (move > 0) {
      const bool slideIn = c.type == kPPTSlideIn;
      for (int x = 0; x < c.width; ++x) {
        const bool arriving = slideIn ? x < move : x >= c.width - move;
        ASSERT_EQ(pixelAt(first, c.width, x, c.height / 2), arriving ? red : green) << "column " << x;
      }
    }
    // A completed slide shows the arriving picture alone; without a move each step shows the
    // picture it made current (1, then 0).
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(pixelAt(frames[c.steps - 1].bytes, c.width, x, 0), move > 0 ? red : green) << "column " << x;
      ASSERT_EQ(pixelAt(frames[2 * c.steps - 1].bytes, c.width, x, 0), move > 0 ? green : red) << "column " << x;
    }
  }
}

// A picture of its own pattern: every pixel differs from its neighbours and from the other
// pictures' pixels, so that a shifted, flipped or misplaced sample shows.
test_images::Rgba texturedPicture(int w, int h, int seed) {
  test_images::Rgba image = test_images::solid(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.at(x, y);
      p[0] = uint8_t(x * 37 + y * 11 + seed * 90), p[1] = uint8_t((x * 5) ^ (y * 17)), p[2] = uint8_t(seed * 100 + y * 3);
    }
  }
  return image;
}

// One picture as a step draws it: into its rectangle moved right by offset, at level 0 to 255.
struct PlacedPicture {
  const test_images::Rgba* picture;
  PPTRect rect;
  int offset;
  int level;
};

// A frame worked out by hand: the background, then each picture in turn over it, each frame
// pixel inside the moved rectangle taking the picture pixel whose area holds its centre (in
// whole numbers; a centre on an edge takes the pixel right of or below it), drawn over what is
// below with its level: picture x level / 255 + below x (255 - level) / 255, each product
// rounded to the nearest whole value.
Bytes referenceFrame(int width, int height, const std::vector<PlacedPicture>& pictures) {
  std::vector<int> rgb(size_t(width) * height * 3, 32);
  for (const PlacedPicture& placed : pictures) {
    const PPTRect& r = placed.rect;
    const int left = r.x + placed.offset;
    for (int y = std::max(0, r.y); y < std::min(height, r.y + r.h); ++y) {
      for (int x = std::max(0, left); x < std::min(width, left + r.w); ++x) {
        const int sx = (2 * (x - left) + 1) * placed.picture->width / (2 * r.w);
        const int sy = (2 * (y - r.y) + 1) * placed.picture->height / (2 * r.h);
        const uint8_t* source = placed.picture->at(sx, sy);
        int* target = &rgb[(size_t(y) * width + x) * 3];
        for (int c = 0; c < 3; ++c) {
          target[c] = (source[c] * placed.level + 127) / 255 + (target[c] * (255 - placed.level) + 127) / 255;
        }
      }
    }
  }
  Bytes frame(size_t(width) * height * 4, 255);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    for (int c = 0; c < 3; ++c) frame[i * 4 + c] = uint8_t(rgb[i * 3 + c]);
  }
  return frame;
}

TEST_F(SlideshowTest, EveryTransitionFrameIsTheLetterboxedPicturesWhereTheStepPutsThem) {
  // Two textured pictures, neither of the frame's aspect: one fitted to the frame's height
  // (bands left and right), one to its width (bands above and below). Each step's whole frame
  // against the frame drawn by hand from the rectangles and the offsets or levels the steps
  // take: a slide of W moves W / 15 a step, a fade rises by 30 a step up to 255.
  struct Case {
    const char* name;
    int width, height, type;
    int pictureW[2], pictureH[2];
    PPTRect rect[2];
    int steps, transitions;
  };
  const Case cases[] = {
      {"slide in 160 x 90", 160, 90, kPPTSlideIn, {40, 64}, {30, 16}, {{20, 0, 120, 90}, {0, 25, 160, 40}}, 16, 2},
      {"slide out 720 x 1280", 720, 1280, 2, {192, 90}, {108, 200}, {{0, 437, 720, 405}, {72, 0, 576, 1280}}, 15, 1},
      {"fade 250 x 50", 250, 50, kPPTFade, {7, 100}, {5, 9}, {{90, 0, 70, 50}, {0, 14, 250, 22}}, 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_images::Rgba pictures[2] = {texturedPicture(c.pictureW[0], c.pictureH[0], 0),
                                           texturedPicture(c.pictureW[1], c.pictureH[1], 1)};
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
      paths.push_back(test_files::scratchDir() + "slideshow_textured_" + std::to_string(c.type) + "_" + std::to_string(i) + ".png");
      test_images::writeFile(paths.back(), test_images::encodePng(pictures[i], false));
    }
    auto caseHooks = std::make_shared<RecordingHooks>();
    CustomPPTResource slideshow(caseHooks);
    const size_t total = size_t(c.steps) * c.transitions;
    caseHooks->holdAt(total);
    slideshow.start(nextId(), 1, c.width, c.height, paths, c.type, 100);
    caseHooks->waitFrames(total);
    std::thread stopper([&] { slideshow.stop(); });
    while (slideshow.isRunning()) std::this_thread::yield();
    caseHooks->holdAt(SIZE_MAX);
    stopper.join();

    const auto frames = caseHooks->frames();
    ASSERT_EQ(frames.size(), total);
    const int move = c.width / 15;
    for (size_t n = 0; n < total; ++n) {
      SCOPED_TRACE(testing::Message() << "frame " << n);
      // A new slideshow runs from picture 1 to picture 0, then back.
      const int current = n < size_t(c.steps) ? 1 : 0, next = 1 - current;
      const int k = int(n % c.steps) + 1;  // the step within its transition
      std::vector<PlacedPicture> drawn;
      if (c.type == kPPTFade) {
        const int alpha = std::min(30 * k, 255);
        drawn = {{&pictures[current], c.rect[current], 0, 255 - alpha}, {&pictures[next], c.rect[next], 0, alpha}};
      } else if (c.type == kPPTSlideIn) {
        const int offset = std::min(move * k, c.width);
        drawn = {{&pictures[current], c.rect[current], offset, 255},
                 {&pictures[next], c.rect[next], offset - c.width, 255}};
      } else {
        const int offset = std::max(c.width - move * k, 0);
        drawn = {{&pictures[current], c.rect[current], offset - c.width, 255},
                 {&pictures[next], c.rect[next], offset, 255}};
      }
      const Bytes expected = referenceFrame(c.width, c.height, drawn);
      const Bytes& got = frames[n].bytes;
      ASSERT_EQ(got.size(), expected.size());
      size_t wrong = 0, first = got.size();
      for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
          ++wrong;
          first = std::min(first, i);
        }
      }
      ASSERT_EQ(wrong, 0u) << "first at pixel " << first / 4 % c.width << ", " << first / 4 / c.width << ": "
                           << int(got[first]) << " instead of " << int(expected[first]);
    }
  }
}

TEST_F(SlideshowTest, OnePictureLeavesAndArrivesAgainEveryCycle) {
  const Pixel green{0, 200, 0, 255};
  const std::string only = picture("only", 15, 9, green);
  playTo(30, 150, 90, {only}, kPPTSlideIn, 300);
  std::vector<int32_t> transition(14, 15);
  transition.push_back(300);
  std::vector<int32_t> expected = transition;
  expected.insert(expected.end(), transition.begin(), transition.end());
  EXPECT_EQ(hooks->sleeps(), expected);
  // The leaving and the arriving copy always tile the frame.
  for (const auto& frame : hooks->frames()) {
    for (int x = 0; x < 150; x += 7) ASSERT_EQ(pixelAt(frame.bytes, 150, x, 45), green) << "column " << x;
  }
}

TEST_F(SlideshowTest, WithoutADecodablePictureTheBlueStartFrameGoesOutEveryStep) {
  const std::string garbage = test_files::scratchDir() + "slideshow_garbage.png";
  test_images::writeFile(garbage, Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
  playTo(5, 64, 36, {test_files::scratchDir() + "slideshow_missing.png", garbage}, kPPTFade, 900);
  EXPECT_EQ(hooks->sleeps(), std::vector<int32_t>(5, 15));
  for (const auto& frame : hooks->frames()) {
    ASSERT_EQ(frame.bytes.size(), 64u * 36 * 4);
    for (int i = 0; i < 64 * 36; i += 97) ASSERT_EQ(pixelAt(frame.bytes, 64, i % 64, i / 64), kStartBlue);
  }
}

TEST_F(SlideshowTest, AMissingPictureIsSkipped) {
  // Pictures 0 and 2 decode, 1 does not: the first transition (1 to 2) has no leaving picture,
  // so its step sends the start frame and the next step moves on to 2 -> 0. In the transition
  // after it (0 -> 1) the background stands where the arriving picture would be.
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  playTo(19, 32, 18,
         {picture("skip_red", 16, 9, red), test_files::scratchDir() + "slideshow_nothing.png",
          picture("skip_blue", 16, 9, blue)},
         kPPTFade, 400);
  const auto frames = hooks->frames();
  EXPECT_EQ(pixelAt(frames[0].bytes, 32, 5, 5), kStartBlue);
  for (int step = 1; step < 10; ++step) {
    expectNear(pixelAt(frames[step].bytes, 32, 5, 5), fadeMix(blue, red, std::min(30 * step, 255)));
  }
  for (int step = 10; step < 19; ++step) {
    SCOPED_TRACE(step);
    expectNear(pixelAt(frames[step].bytes, 32, 5, 5), over(red, kBackground, 255 - std::min(30 * (step - 9), 255)));
  }
  std::vector<int32_t> expected(9, 15);
  expected.push_back(400);
  expected.insert(expected.end(), 8, 15);
  expected.push_back(400);
  EXPECT_EQ(hooks->sleeps(), expected);
}

// A transition cut where the list given next no longer holds the picture it shows: a reload with
// fewer pictures, a reload in which that picture no longer decodes, or a stop followed by a
// start with fewer pictures. Wherever the transition stands and whatever its type, the step that
// finds the picture gone hands the frame before it over once more (the start frame after a
// start), and the next one begins the new list's cycle, its index step wrapping to picture 0:
// the frames move again, a transition from picture 0 to picture 1 of the new list.
TEST_F(SlideshowTest, ATransitionWhosePictureIsGoneGoesOnWithTheNewList) {
  enum class Change { kFewerPictures, kPictureUndecodable, kStopThenFewerPictures };
  struct Case {
    const char* name;
    int32_t type;
    size_t cutAt;  // the frame in whose step the list changes: picture 2 leaves, picture 0 arrives
    int steps;     // of a transition
    Change change;
  };
  const Case cases[] = {
      {"fade, reload with fewer pictures", kPPTFade, 12, 9, Change::kFewerPictures},
      {"fade, reload without the leaving picture", kPPTFade, 12, 9, Change::kPictureUndecodable},
      {"fade, stop and start with fewer pictures", kPPTFade, 12, 9, Change::kStopThenFewerPictures},
      {"slide in, reload with fewer pictures", kPPTSlideIn, 20, 15, Change::kFewerPictures},
      {"slide in, reload without the leaving picture", kPPTSlideIn, 20, 15, Change::kPictureUndecodable},
      {"slide in, stop and start with fewer pictures", kPPTSlideIn, 20, 15, Change::kStopThenFewerPictures},
      {"slide out, reload with fewer pictures", 2, 20, 15, Change::kFewerPictures},
      {"slide out, reload without the leaving picture", -1, 20, 15, Change::kPictureUndecodable},
      {"slide out, stop and start with fewer pictures", 2, 20, 15, Change::kStopThenFewerPictures},
  };
  constexpr int kWidth = 150, kHeight = 90;  // the 15 x 9 pictures fill it; a slide moves 10 a step
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  const Pixel cyan{0, 255, 255, 255}, magenta{255, 0, 255, 255};
  const std::vector<std::string> fewer = {picture("cut_cyan", 15, 9, cyan), picture("cut_magenta", 15, 9, magenta)};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> first = {picture("cut_red", 15, 9, red), picture("cut_green", 15, 9, green),
                                            picture("cut_blue", 15, 9, blue)};
    // The new pictures 0 and 1, and the leaving picture's file, which no longer decodes.
    std::vector<std::string> withoutLeaving = fewer;
    withoutLeaving.push_back(first[2]);
    auto caseHooks = std::make_shared<RecordingHooks>();
    CustomPPTResource slideshow(caseHooks);
    const int32_t slideId = nextId();
    caseHooks->holdAt(c.cutAt);
    slideshow.start(slideId, 1, kWidth, kHeight, first, c.type, 300);
    caseHooks->waitFrames(c.cutAt);
    // The frame after the one that skips, and a whole transition of the new list.
    const size_t total = c.cutAt + 1 + size_t(c.steps);
    if (c.change == Change::kStopThenFewerPictures) {
      endHeld(slideshow, *caseHooks, [&] { slideshow.stop(); });
      caseHooks->holdAt(total);
      slideshow.start(slideId, 1, kWidth, kHeight, fewer, c.type, 300);
    } else {
      if (c.change == Change::kPictureUndecodable) test_images::writeFile(first[2], Bytes{0x89, 'P', 'N', 'G', 9, 9, 9});
      slideshow.start(slideId, 1, kWidth, kHeight, c.change == Change::kFewerPictures ? fewer : withoutLeaving, c.type,
                      300);
      caseHooks->holdAt(total);
    }
    caseHooks->waitFrames(total);
    endHeld(slideshow, *caseHooks, [&] { slideshow.stop(); });

    const auto frames = caseHooks->frames();
    ASSERT_EQ(frames.size(), total);
    const Bytes& skipped = frames[c.cutAt].bytes;
    if (c.change == Change::kStopThenFewerPictures) {
      for (int x = 0; x < kWidth; x += 7) ASSERT_EQ(pixelAt(skipped, kWidth, x, 45), kStartBlue) << "column " << x;
    } else {
      EXPECT_EQ(skipped, frames[c.cutAt - 1].bytes);
    }
    for (int k = 1; k <= c.steps; ++k) {
      SCOPED_TRACE(testing::Message() << "step " << k << " of the new list's transition");
      const Bytes& frame = frames[c.cutAt + size_t(k)].bytes;
      EXPECT_NE(frame, frames[c.cutAt + size_t(k) - 1].bytes);
      if (c.type == kPPTFade) {
        expectNear(pixelAt(frame, kWidth, kWidth / 2, 45), fadeMix(cyan, magenta, std::min(30 * k, 255)));
        continue;
      }
      // The leaving picture (0, cyan) and the arriving one (1, magenta) meet at the offset.
      const bool slideIn = c.type == kPPTSlideIn;
      const int offset = slideIn ? std::min(10 * k, kWidth) : std::max(kWidth - 10 * k, 0);
      int wrongColumns = 0;
      for (int x = 0; x < kWidth; ++x) {
        const bool leaving = slideIn ? x >= offset : x < offset;
        wrongColumns += pixelAt(frame, kWidth, x, 45) != (leaving ? cyan : magenta);
      }
      EXPECT_EQ(wrongColumns, 0);
    }
  }
}

// Seeded random use of one slideshow as the media methods make it: starts, reloads and stops at
// random frames, lists of up to four pictures of which some may not decode, random types. After
// every start or reload whose list has a picture that decodes, the frames move again within a
// bound of frames: one differs from the frame before it and is not the start frame. Every list
// has colours of its own, so a frame of the list before or a frame that stands still shows.
TEST_F(SlideshowTest, AfterRandomStartsReloadsAndStopsTheNewListAlwaysPlays) {
  constexpr int kWidth = 30, kHeight = 18;
  constexpr size_t kMaxPictures = 4;
  // A transition takes at most 16 steps and the skip of a picture that does not decode one:
  // every picture of a list has its turn within this many frames.
  constexpr size_t kBound = (kMaxPictures + 1) * 18;
  const std::string missing = test_files::scratchDir() + "slideshow_random_missing.png";
  const std::string garbage = test_files::scratchDir() + "slideshow_random_garbage.png";
  test_images::writeFile(garbage, Bytes{0x89, 'P', 'N', 'G', 4, 5, 6});
  const int32_t types[] = {kPPTSlideIn, kPPTFade, 2, -1};

  Bytes startFrame;
  for (int i = 0; i < kWidth * kHeight; ++i) startFrame.insert(startFrame.end(), kStartBlue.begin(), kStartBlue.end());
  const size_t startDigest = RecordingHooks::digestOf(startFrame);

  auto playbackHooks = std::make_shared<RecordingHooks>();
  playbackHooks->keepBytesOfFirst(0);
  CustomPPTResource slideshow(playbackHooks);
  const int32_t slideId = nextId();
  std::mt19937 random(115);
  bool playing = false;
  for (int op = 0; op < 300; ++op) {
    SCOPED_TRACE(testing::Message() << "operation " << op);
    std::vector<std::string> list(random() % (kMaxPictures + 1));
    bool decodes = false;
    for (size_t i = 0; i < list.size(); ++i) {
      if (random() % 4 == 0) {
        list[i] = random() % 2 == 0 ? missing : garbage;
        continue;
      }
      list[i] = picture("random_" + std::to_string(op) + "_" + std::to_string(i), 5, 3,
                        {uint8_t(40 + op % 200), uint8_t(60 + 40 * i), uint8_t(100 + 60 * (op / 200)), 255});
      decodes = true;
    }
    const int32_t type = types[random() % 4];
    const size_t from = playbackHooks->frameCount();
    if (playing && (list.empty() || random() % 4 == 0)) {
      // "removePPT", or "addPPT" with an empty list, in the frame held.
      endHeld(slideshow, *playbackHooks, [&] {
        if (list.empty()) {
          slideshow.start(slideId, 1, kWidth, kHeight, list, type, 0);
        } else {
          slideshow.stop();
        }
      });
      playing = false;
      continue;
    }
    if (list.empty()) continue;  // a stopped slideshow stays stopped
    // The frame in which the next operation comes.
    const size_t next = from + kBound + random() % 16;
    if (playing) {
      slideshow.start(slideId, 1, kWidth, kHeight, list, type, 0);  // a reload, in the frame held
      playbackHooks->holdAt(next);
    } else {
      playbackHooks->holdAt(next);
      slideshow.start(slideId, 1, kWidth, kHeight, list, type, 0);
      playing = true;
    }
    playbackHooks->waitFrames(next);
    if (!decodes) continue;
    // From the frame before the operation's first.
    const size_t before = from == 0 ? 0 : from - 1;
    const auto frames = playbackHooks->frames(before);
    bool moved = false;
    for (size_t n = from - before; n < from - before + kBound && !moved; ++n) {
      moved = frames[n].digest != startDigest && (n == 0 || frames[n].digest != frames[n - 1].digest);
    }
    if (!moved) {
      endHeld(slideshow, *playbackHooks, [&] { slideshow.stop(); });
      FAIL() << "the frames stand still after a list of " << list.size() << " pictures of type " << type;
    }
  }
  if (playing) endHeld(slideshow, *playbackHooks, [&] { slideshow.stop(); });
}

TEST_F(SlideshowTest, ADurationOfZeroStartsTheNextTransitionAtOnce) {
  playTo(18, 32, 18, {picture("zero_a", 16, 9, {9, 9, 9, 255}), picture("zero_b", 16, 9, {99, 99, 99, 255})}, kPPTFade,
         0);
  EXPECT_EQ(hooks->sleeps(), std::vector<int32_t>(16, 15));
}

TEST_F(SlideshowTest, StopInATransitionEndsAfterTheStepAndARestartContinuesIt) {
  const Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, cyan{0, 255, 255, 255}, magenta{255, 0, 255, 255};
  playTo(4, 32, 18, {picture("stop_red", 16, 9, red), picture("stop_blue", 16, 9, blue)}, kPPTFade, 600);
  EXPECT_EQ(hooks->frameCount(), 4u);  // the step in progress was the last
  EXPECT_EQ(hooks->sleeps(), std::vector<int32_t>(4, 15));
  EXPECT_FALSE(resource.isRunning());

  // The same indices with new files: the fade goes on from 120 with the pictures decoded anew.
  playTo(9, 32, 18, {picture("stop_cyan", 16, 9, cyan), picture("stop_magenta", 16, 9, magenta)}, kPPTFade, 600);
  const auto frames = hooks->frames();
  for (int step = 4; step < 9; ++step) {
    SCOPED_TRACE(step);
    expectNear(pixelAt(frames[step].bytes, 32, 16, 9), fadeMix(magenta, cyan, std::min(30 * (step + 1), 255)));
  }
  std::vector<int32_t> expected(8, 15);
  expected.push_back(600);
  EXPECT_EQ(hooks->sleeps(), expected);
}

TEST_F(SlideshowTest, ARestartWithFewerPicturesWrapsToTheFirst) {
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, yellow{255, 255, 0, 255};
  playTo(9, 32, 18, {picture("wrap_r", 16, 9, red), picture("wrap_g", 16, 9, green), picture("wrap_b", 16, 9, blue)},
         kPPTFade, 100);
  EXPECT_EQ(pixelAt(hooks->frames().back().bytes, 32, 3, 3), blue);  // 1 -> 2 completed
  playTo(10, 32, 18, {picture("wrap_y", 16, 9, yellow)}, kPPTFade, 100);
  expectNear(pixelAt(hooks->frames().back().bytes, 32, 3, 3), fadeMix(yellow, yellow, 30));
}

TEST_F(SlideshowTest, AStartWhilePlayingReloadsThePicturesForTheNewSize) {
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
  hooks->keepBytesOfFirst(0);
  start(160, 90, {picture("reload_red", 16, 9, red)}, kPPTFade, 0);
  hooks->waitFrames(3);
  // While the playback runs: one new picture fitted to 320 x 90 (160 wide, from x = 80); the
  // frames keep the size they started with.
  start(320, 90, {picture("reload_green", 16, 9, green)}, kPPTFade, 0);
  // Every ninth frame completes a fade, which shows the arriving picture alone.
  hooks->waitFrames(hooks->holdAtCycleEnd(9));
  const Bytes last = hooks->lastFrame();
  endHeld([&] { resource.stop(); });
  ASSERT_EQ(last.size(), 160u * 90 * 4);
  EXPECT_EQ(hooks->frames().back().param.width, 160);
  expectNear(pixelAt(last, 160, 40, 45), kBackground, 0);
  expectNear(pixelAt(last, 160, 79, 45), kBackground, 0);
  expectNear(pixelAt(last, 160, 80, 45), green, 0);
  expectNear(pixelAt(last, 160, 159, 45), green, 0);
}

TEST_F(SlideshowTest, AStartDuringTheFirstDecodeWins) {
  // Four large pictures, then, while the playback still decodes them, four small ones for
  // another frame size: every record and the frames are those of the second start.
  std::vector<std::string> large, small;
  for (int i = 0; i < 4; ++i) {
    test_images::Rgba image = test_images::solid(2000, 1500, 0, 0, 0, 200);
    for (int y = 0; y < 1500; ++y) {
      for (int x = 0; x < 2000; ++x) image.at(x, y)[0] = uint8_t(x + y + i);
    }
    large.push_back(test_files::scratchDir() + "slideshow_large" + std::to_string(i) + ".png");
    test_images::writeFile(large.back(), test_images::encodePng(image));
    small.push_back(picture("small" + std::to_string(i), 40, 40, {uint8_t(60 * i), 200, 10, 255}));
  }
  hooks->holdAt(1);
  start(160, 90, large, kPPTFade, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  start(96, 64, small, kPPTFade, 1000);
  hooks->waitFrames(1);
  {
    PPTFrameStore& store = PPTFrameStore::getInstance();
    std::lock_guard<std::recursive_mutex> lock(store.mutex());
    const auto& records = store.pictures()[id];
    ASSERT_EQ(records.size(), 4u);
    for (const auto& [index, record] : records) {
      SCOPED_TRACE(index);
      EXPECT_EQ(record.param.width, 40);
      EXPECT_EQ(record.param.height, 40);
      EXPECT_EQ(record.length, 40u * 40 * 4);
      EXPECT_EQ((std::array<int32_t, 4>{record.rect.x, record.rect.y, record.rect.w, record.rect.h}),
                (std::array<int32_t, 4>{16, 0, 64, 64}));
    }
  }
  const auto first = hooks->frames().front();
  endHeld([&] { resource.stop(); });
  EXPECT_EQ(first.param.width, 96);
  EXPECT_EQ(first.param.height, 64);
  ASSERT_EQ(first.bytes.size(), 96u * 64 * 4);
  // The first fade step, from picture 1 to picture 2, at level 30.
  expectNear(pixelAt(first.bytes, 96, 48, 32), fadeMix({60, 200, 10, 255}, {120, 200, 10, 255}, 30));
  expectNear(pixelAt(first.bytes, 96, 8, 32), kBackground, 0);
}

TEST_F(SlideshowTest, APictureOfAListReplacedOrDroppedWhileItDecodesIsNotStored) {
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
  PPTFrameStore& store = PPTFrameStore::getInstance();
  const auto widths = [&] {
    std::lock_guard<std::recursive_mutex> lock(store.mutex());
    std::vector<int32_t> found;
    for (const auto& [index, record] : store.pictures()[id]) found.push_back(record.param.width);
    return found;
  };

  // Replaced: a start with another list (a reload) once the playback has read the picture of
  // the first list and decodes it. The store's mutex is held here from before the first start
  // until the reload has stored the new picture, so the playback's decode cannot store before.
  const std::string replaced = picture("replaced_old", 48, 27, red);
  const std::string fresh = picture("replaced_new", 20, 20, green);
  {
    test_files::FileReadWatch read(replaced);
    hooks->holdAt(1);
    std::lock_guard<std::recursive_mutex> held(store.mutex());
    start(64, 36, {replaced}, kPPTFade, 1000);
    read.waitForRead();
    start(64, 36, {fresh}, kPPTFade, 1000);
  }
  hooks->waitFrames(1);  // the playback's first decode is over: it draws
  EXPECT_EQ(widths(), std::vector<int32_t>{20});
  // Its first step fades the new picture (36 x 36 from x = 14) into itself.
  const Bytes first = hooks->frames().front().bytes;
  endHeld([&] { resource.stop(); });
  ASSERT_EQ(first.size(), 64u * 36 * 4);
  expectNear(pixelAt(first, 64, 32, 18), fadeMix(green, green, 30));

  // Dropped: an empty list while the playback decodes its picture stops it, and nothing of the
  // list stays.
  const std::string dropped = picture("dropped", 48, 27, red);
  test_files::FileReadWatch read(dropped);
  start(64, 36, {dropped}, kPPTFade, 1000);
  read.waitForRead();
  start(64, 36, {}, kPPTFade, 1000);
  EXPECT_FALSE(resource.isRunning());
  EXPECT_EQ(widths(), std::vector<int32_t>{});
}

TEST_F(SlideshowTest, RefusedStartsLeaveTheSlideshowAsItWas) {
  const std::string path = picture("refused", 16, 9, {1, 2, 3, 255});
  // A thread that cannot be made: the error reaches the caller and nothing plays.
  hooks->failNextStart();
  EXPECT_THROW(start(32, 18, {path}, kPPTFade, 10), std::system_error);
  EXPECT_FALSE(resource.isRunning());
  // Sizes no frame can have.
  for (const auto& [w, h] : {std::pair{0, 18}, std::pair{32, 0}, std::pair{-4, 18}, std::pair{32, -1},
                             std::pair{16385, 18}, std::pair{32, 16385}}) {
    start(w, h, {path}, kPPTFade, 10);
    EXPECT_FALSE(resource.isRunning()) << w << " x " << h;
  }
  EXPECT_EQ(hooks->frameCount(), 0u);
  // An empty list on an idle slideshow does nothing.
  start(32, 18, {}, kPPTFade, 10);
  EXPECT_FALSE(resource.isRunning());

  // Playing: a size no frame can have changes nothing, an empty list stops.
  hooks->holdAt(2);
  start(32, 18, {path}, kPPTFade, 10);
  hooks->waitFrames(2);
  start(0, 0, {path}, kPPTFade, 10);
  EXPECT_TRUE(resource.isRunning());
  endHeld([&] { start(32, 18, {}, kPPTFade, 10); });
  EXPECT_EQ(hooks->frameCount(), 2u);
  for (const auto& frame : hooks->frames()) EXPECT_EQ(frame.param.width, 32);
}

TEST(SlideshowExit, APlayingSlideshowEndsCleanlyWithTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string path = test_files::scratchDir() + "slideshow_exit.png";
        test_images::writeFile(path, test_images::encodePng(test_images::solid(32, 18, 5, 6, 7)));
        // Kept like the media handler's table: made first, so it ends last.
        static auto* slideshow = new CustomPPTResource();
        slideshow->start(77, 1, 64, 36, {path}, kPPTSlideIn, 0);
        // Exit once the playback draws its steps into the process-wide merge.
        for (bool drawing = false; !drawing; std::this_thread::yield()) {
          PPTFrameStore& store = PPTFrameStore::getInstance();
          std::lock_guard<std::recursive_mutex> lock(store.mutex());
          drawing = store.frames().count(77) != 0;
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
