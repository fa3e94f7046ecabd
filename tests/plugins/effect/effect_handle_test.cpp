// The effect engine on its worker, on Mesa: what each task reports through IRenderCallback, read
// back from the reported textures, and the beauty engine's work on real pixels.
#include "plugins/effect/effect_handle.h"

#include "tests/support/gl_test_context.h"

#include <angle/egl_loader.h>
#include <gtest/gtest.h>
#include <libyuv.h>

#include <array>
#include <cmath>
#include <utility>
#include <cstdlib>
#include <mutex>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;

const std::string kModels = EFFECT_SAMPLE_MODELS;

struct Report {
  int32_t layer = 0;
  uint32_t texture = 0;
  bool isStatic = false;
  Pixels pixels;  // the texture read back at the size the test expects
};

// Records every report; reads each texture back on the worker, where it lives.
class RecordingCallback : public IRenderCallback {
 public:
  void onTextureReady(int32_t layerKey, uint32_t texture, bool isStatic) override {
    reports.push_back(
        {layerKey, texture, isStatic, readWidth > 0 ? gltest::readTexture(texture, readWidth, readHeight) : Pixels{}});
  }
  void onRender(bool fromClock) override {
    renders.push_back(fromClock);
    contextCurrentInRender = eglGetCurrentContext() != EGL_NO_CONTEXT;
  }

  // Written by the test before a submission, read by the worker during it; 0 reads nothing.
  int32_t readWidth = 1;
  int32_t readHeight = 1;
  std::vector<Report> reports;
  std::vector<bool> renders;
  bool contextCurrentInRender = false;
};

Pixels pattern(int32_t width, int32_t height, int32_t channels, uint32_t seed) {
  std::mt19937 random(seed);
  Pixels pixels(static_cast<size_t>(width) * height * channels);
  for (auto& value : pixels) value = static_cast<uint8_t>(random() % 256);
  return pixels;
}

// The RGBA bytes a frame of the format should give.
Pixels asRGBA(const Pixels& source, int32_t format) {
  const size_t channels = format == BEF::RGB || format == BEF::BGR ? 3 : 4;
  const bool swapped = format == BEF::BGRA || format == BEF::BGR;
  Pixels rgba;
  for (size_t i = 0; i + channels <= source.size(); i += channels) {
    rgba.push_back(source[i + (swapped ? 2 : 0)]);
    rgba.push_back(source[i + 1]);
    rgba.push_back(source[i + (swapped ? 0 : 2)]);
    rgba.push_back(channels == 4 ? source[i + 3] : 255);
  }
  return rgba;
}

// One started engine per test process, so its start-up is paid once. Its worker ends at exit,
// so that no thread of ours is left when the leak checker stops the process's threads.
EffectHandle& sharedEngine() {
  static EffectHandle* const engine = [] {
    auto* made = new EffectHandle();
    made->start(kModels.c_str());
    std::atexit([] { sharedEngine().stop(); });
    return made;
  }();
  return *engine;
}

class EffectHandleTest : public ::testing::Test {
 protected:
  void startEngine() {
    ASSERT_TRUE(engine.isInitialized());
    engine.setRenderCallback(&callback);
  }
  void TearDown() override {
    engine.setRenderCallback(nullptr);
    engine.setComposerNodes({}, {});
    engine.setColorFilter("");
    engine.setEffect("");
  }
  // Runs a beauty frame of RGBA pixels and returns the reported output.
  Pixels beautify(int32_t width, int32_t height, const Pixels& rgba) {
    callback.readWidth = width;
    callback.readHeight = height;
    callback.reports.clear();
    engine.postFrame(1, width, height, rgba.data(), BEF::RGBA, kEffectTaskBeauty, false);
    EXPECT_EQ(callback.reports.size(), 1u);
    return callback.reports.empty() ? Pixels{} : callback.reports[0].pixels;
  }

  RecordingCallback callback;
  EffectHandle& engine = sharedEngine();
};

TEST_F(EffectHandleTest, NothingIsReportedBeforeStartOrWithoutACallback) {
  const Pixels frame = pattern(4, 4, 4, 1);
  {
    EffectHandle unstarted;
    unstarted.setRenderCallback(&callback);
    const EffectTask back = unstarted.postFrame(3, 4, 4, frame.data(), BEF::RGBA, kEffectTaskUpload, true);
    EXPECT_EQ(back.layerKey, 3);  // handed back unprocessed
    unstarted.setOutputSize(8, 8);
    unstarted.requestRender();
    EXPECT_FALSE(unstarted.isInitialized());
  }

  ASSERT_TRUE(engine.isInitialized());
  engine.setRenderCallback(nullptr);
  engine.postFrame(3, 4, 4, frame.data(), BEF::RGBA, kEffectTaskUpload, true);
  engine.setOutputSize(8, 8);
  engine.requestRender();
  EXPECT_TRUE(callback.reports.empty());
  EXPECT_TRUE(callback.renders.empty());

  // A merge request runs the merge with the worker's context current.
  engine.setRenderCallback(&callback);
  engine.requestRender();
  EXPECT_EQ(callback.renders, std::vector<bool>{true});
  EXPECT_TRUE(callback.contextCurrentInRender);
  EXPECT_TRUE(callback.reports.empty());
}

TEST_F(EffectHandleTest, UploadsReportTheLayerTextureOrItsRGBAConversion) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  struct Case {
    int32_t format;
    bool isStatic;
    bool isLayerTexture;  // reported as uploaded, without a conversion
  };
  const Case cases[] = {
      {BEF::RGBA, true, true}, {0, false, true}, {7, true, true},     // unknown formats are RGBA
      {BEF::RGB, false, true}, {BEF::BGRA, true, false}, {BEF::BGR, false, false},
  };
  constexpr int32_t kWidth = 6;
  constexpr int32_t kHeight = 4;
  callback.readWidth = kWidth;
  callback.readHeight = kHeight;
  uint32_t layerTexture = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const int32_t channels = c.format == BEF::RGB || c.format == BEF::BGR ? 3 : 4;
    const Pixels frame = pattern(kWidth, kHeight, channels, static_cast<uint32_t>(c.format + 10));
    callback.reports.clear();
    engine.postFrame(5, kWidth, kHeight, frame.data(), c.format, kEffectTaskUpload, c.isStatic);
    ASSERT_EQ(callback.reports.size(), 1u);
    const Report& report = callback.reports[0];
    EXPECT_EQ(report.layer, 5);
    EXPECT_EQ(report.isStatic, c.isStatic);
    EXPECT_EQ(report.pixels, asRGBA(frame, c.format == 0 || c.format == 7 ? BEF::RGBA : c.format));
    if (layerTexture == 0) layerTexture = report.texture;
    // One texture per layer, reused by every upload; conversions report a texture of their own.
    EXPECT_EQ(report.texture == layerTexture, c.isLayerTexture);
  }
}

TEST_F(EffectHandleTest, EveryOutputSizeSetUpReportsANewOpaqueRedTexture) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  callback.readWidth = 16;
  callback.readHeight = 8;
  engine.setOutputSize(16, 8);
  engine.setOutputSize(16, 8);
  ASSERT_EQ(callback.reports.size(), 2u);
  EXPECT_NE(callback.reports[0].texture, callback.reports[1].texture);
  for (const auto& report : callback.reports) {
    EXPECT_EQ(report.layer, 0);
    EXPECT_TRUE(report.isStatic);
    for (size_t i = 0; i < report.pixels.size(); i += 4) {
      ASSERT_EQ((std::array<uint8_t, 4>{report.pixels[i], report.pixels[i + 1], report.pixels[i + 2],
                                        report.pixels[i + 3]}),
                (std::array<uint8_t, 4>{255, 0, 0, 255}));
    }
  }
}

// Each set-up replaces the output layer's texture; the composer copies whatever it was given, as a
// merge does. Over many size changes nothing of the replaced textures stays alive: neither they
// nor the copies the converter cache made of them.
class CopyingCallback : public IRenderCallback {
 public:
  explicit CopyingCallback(EffectHandle& engine) : engine_(engine) {}
  void onTextureReady(int32_t, uint32_t texture, bool) override {
    for (const uint32_t name : earlier) liveEarlier += glIsTexture(name) ? 1 : 0;
    if (current != 0) earlier.push_back(current);
    if (copy != 0) earlier.push_back(copy);
    current = texture;
    copy = engine_.copyTexture(texture, 8, 8);
  }

  std::vector<uint32_t> earlier;  // the names replaced so far
  uint32_t current = 0;
  uint32_t copy = 0;
  int liveEarlier = 0;  // replaced names still alive, summed over the reports

 private:
  EffectHandle& engine_;
};

TEST_F(EffectHandleTest, OutputSizeSetUpsFreeWhatTheyReplace) {
  ASSERT_TRUE(engine.isInitialized());
  CopyingCallback copying(engine);
  engine.setRenderCallback(&copying);
  for (int i = 0; i < 40; ++i) engine.setOutputSize(i % 2 == 0 ? 720 : 540, i % 2 == 0 ? 1280 : 960);
  engine.setRenderCallback(nullptr);
  EXPECT_EQ(copying.earlier.size(), 78u);
  EXPECT_NE(copying.copy, 0u);
  EXPECT_EQ(copying.liveEarlier, 0);
}

// An output set-up of an empty size is reported like any other, so the composer never keeps the
// name of the texture it replaced (which is freed, and which GL may hand out again).
TEST_F(EffectHandleTest, AnEmptyOutputSizeSetUpIsReportedToo) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  callback.readWidth = 0;
  engine.setOutputSize(16, 8);
  engine.setOutputSize(0, 0);
  engine.setOutputSize(-2, 4);
  ASSERT_EQ(callback.reports.size(), 3u);
  EXPECT_NE(callback.reports[1].texture, 0u);
  EXPECT_NE(callback.reports[2].texture, 0u);
  EXPECT_NE(callback.reports[1].texture, callback.reports[0].texture);
  EXPECT_NE(callback.reports[2].texture, callback.reports[1].texture);
  for (const auto& report : callback.reports) {
    EXPECT_EQ(report.layer, 0);
    EXPECT_TRUE(report.isStatic);
  }
}

// Copies every reported texture at the sizes asked for and reads each copy back, on the worker,
// as a merge does with its layers.
class CopySizesCallback : public IRenderCallback {
 public:
  explicit CopySizesCallback(EffectHandle& engine) : engine_(engine) {}
  void onTextureReady(int32_t, uint32_t texture, bool) override {
    copies.clear();
    for (const auto& [width, height] : sizes) {
      copies.push_back(gltest::readTexture(engine_.copyTexture(texture, width, height), width, height));
    }
  }

  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::vector<Pixels> copies;

 private:
  EffectHandle& engine_;
};

// Each target texel of a copy at half the width (stepX 2) or half the height (stepY 2) lies on
// the border of the source texels it covers, which linear filtering averages.
Pixels halved(const Pixels& rgba, int32_t width, int32_t height, int32_t stepX, int32_t stepY) {
  Pixels half;
  for (int32_t y = 0; y + stepY - 1 < height; y += stepY) {
    for (int32_t x = 0; x + stepX - 1 < width; x += stepX) {
      for (int32_t c = 0; c < 4; ++c) {
        const auto at = [&](int32_t dx, int32_t dy) { return rgba[((y + dy) * width + x + dx) * 4 + c]; };
        const int32_t sum = at(0, 0) + at(stepX - 1, 0) + at(0, stepY - 1) + at(stepX - 1, stepY - 1);
        half.push_back(static_cast<uint8_t>((sum + 2) / 4));
      }
    }
  }
  return half;
}

void expectNear(const Pixels& actual, const Pixels& expected, int tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_LE(std::abs(actual[i] - expected[i]), tolerance) << "byte " << i;
  }
}

// Copies of uploaded layers, at the layer's own size, at half its width, height or both, show
// the latest upload every time: the same size again and again, a new picture of the same size
// into the same texture, and the sizes in turn. Only a copy of the layer's own width and height
// may be the layer's texture itself. Each frame's copies end at the size the next frame's begin
// with, so a new upload must replace a copy of the same size that the frame before drew.
TEST_F(EffectHandleTest, CopiesShowTheLatestUploadAtEachSize) {
  ASSERT_TRUE(engine.isInitialized());
  CopySizesCallback copying(engine);
  engine.setRenderCallback(&copying);
  constexpr int32_t kWidth = 8;
  constexpr int32_t kHeight = 6;
  copying.sizes = {{kWidth / 2, kHeight / 2}, {kWidth / 2, kHeight / 2}, {kWidth, kHeight},
                   {kWidth / 2, kHeight / 2}, {kWidth, kHeight / 2},     {kWidth / 2, kHeight},
                   {kWidth / 2, kHeight / 2}};
  for (int32_t format : {BEF::RGBA, BEF::BGRA}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", frame " << seed);
      const Pixels frame = pattern(kWidth, kHeight, 4, seed + 20 * static_cast<uint32_t>(format));
      const Pixels rgba = asRGBA(frame, format);
      engine.postFrame(7, kWidth, kHeight, frame.data(), format, kEffectTaskUpload, true);
      ASSERT_EQ(copying.copies.size(), copying.sizes.size());
      for (size_t i = 0; i < copying.sizes.size(); ++i) {
        const auto [width, height] = copying.sizes[i];
        SCOPED_TRACE(testing::Message() << "copy " << i << ": " << width << " x " << height);
        if (width == kWidth && height == kHeight) {
          EXPECT_EQ(copying.copies[i], rgba);
        } else {
          expectNear(copying.copies[i], halved(rgba, kWidth, kHeight, kWidth / width, kHeight / height), 1);
        }
      }
    }
  }
  engine.setRenderCallback(nullptr);
}

// Reads the beauty output back through the engine, on the worker, in the formats asked for.
class ReadBackCallback : public IRenderCallback {
 public:
  explicit ReadBackCallback(EffectHandle& engine) : engine_(engine) {}
  void onTextureReady(int32_t, uint32_t texture, bool) override {
    direct = gltest::readTexture(texture, width, height);
    results.clear();
    for (int32_t format : formats) {
      const uint32_t bytes = engine_.readOutputPixels(format);
      const uint8_t* buffer = engine_.getOutputBuffer();
      results.push_back(buffer == nullptr ? Pixels{} : Pixels(buffer, buffer + bytes));
    }
  }

  int32_t width = 1;
  int32_t height = 1;
  std::vector<int32_t> formats;
  Pixels direct;                // the output texture read straight back
  std::vector<Pixels> results;  // per format, what the engine read back

 private:
  EffectHandle& engine_;
};

// The engine's read-back of its output texture: the first read is direct, after that each read
// hands out what the other pixel-pack buffer got one read earlier; formats convert on the GPU
// (BGRA, I420) or blend over white on the CPU (RGB, BGR). A frame beyond the set-up size is not
// read.
TEST_F(EffectHandleTest, ReadsTheOutputBackThroughTwoAlternatingPixelPackBuffers) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  EffectHandle fresh;  // an engine of its own, so its first read is this test's
  fresh.start(kModels.c_str());
  ASSERT_TRUE(fresh.isInitialized());
  ASSERT_NE(fresh.getOutputBuffer(), nullptr);
  ReadBackCallback readBack(fresh);
  fresh.setRenderCallback(&readBack);
  const int32_t w = 64, h = 32;
  readBack.width = w;
  readBack.height = h;
  const auto beautify = [&](const Pixels& rgba, std::vector<int32_t> formats) {
    readBack.formats = std::move(formats);
    fresh.postFrame(1, w, h, rgba.data(), BEF::RGBA, kEffectTaskBeauty, false);
  };

  // Three frames, each read once as RGBA: the second read gives the first frame, the third the
  // second.
  std::vector<Pixels> frames;
  for (uint32_t seed : {1u, 2u, 3u}) {
    Pixels rgba = pattern(w, h, 4, seed);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    beautify(rgba, {BEF::RGBA});
    frames.push_back(readBack.direct);
    ASSERT_EQ(readBack.results.size(), 1u);
    EXPECT_EQ(readBack.results[0], frames.size() == 1 ? frames[0] : frames[frames.size() - 2]) << seed;
  }

  // Each format once per frame, so every read is the direct one of its format.
  Pixels rgba = pattern(w, h, 4, 9);
  for (size_t i = 3; i < rgba.size(); i += 16) rgba[i] = 128;  // some translucent pixels
  beautify(rgba, {BEF::BGRA, BEF::RGB, BEF::BGR});
  const Pixels& out = readBack.direct;
  ASSERT_EQ(readBack.results.size(), 3u);
  Pixels bgra = out, rgb, bgr;
  for (size_t i = 0; i < out.size(); i += 4) {
    std::swap(bgra[i], bgra[i + 2]);
    const double a = out[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<uint8_t>(out[i + c] * a + (1.0 - a) * 255.0));
    for (int c = 2; c >= 0; --c) bgr.push_back(static_cast<uint8_t>(out[i + c] * a + (1.0 - a) * 255.0));
  }
  EXPECT_EQ(readBack.results[0], bgra);
  const auto near = [](const Pixels& actual, const Pixels& expected, int tolerance) {
    if (actual.size() != expected.size()) return false;
    for (size_t i = 0; i < actual.size(); ++i) {
      if (std::abs(actual[i] - expected[i]) > tolerance) return false;
    }
    return true;
  };
  // The blend runs on the GPU's bytes, BGR's after the GPU's swap: a step of rounding apart.
  EXPECT_TRUE(near(readBack.results[1], rgb, 1));
  EXPECT_TRUE(near(readBack.results[2], bgr, 1));

  // I420 of an opaque frame, as libyuv converts it.
  Pixels opaque = pattern(w, h, 4, 10);
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  beautify(opaque, {BEF::I420});
  ASSERT_EQ(readBack.results.size(), 1u);
  Pixels i420(static_cast<size_t>(w) * h * 3 / 2);
  libyuv::ABGRToI420(readBack.direct.data(), w * 4, i420.data(), w, i420.data() + w * h, w / 2,
                     i420.data() + w * h * 5 / 4, w / 2, w, h);
  EXPECT_TRUE(near(readBack.results[0], i420, 2));

  // A frame larger than the set-up's 1280 x 720 is not read.
  readBack.width = 1;
  readBack.height = 1;
  readBack.formats = {BEF::RGBA};
  const Pixels large(1920 * 1080 * 4, 200);
  fresh.postFrame(1, 1920, 1080, large.data(), BEF::RGBA, kEffectTaskBeauty, false);
  ASSERT_EQ(readBack.results.size(), 1u);
  EXPECT_TRUE(readBack.results[0].empty());
  EXPECT_EQ(effectTiming().label(), "effect_process");
  EXPECT_FALSE(effectTiming().isEnded());
  fresh.setRenderCallback(nullptr);
  fresh.stop();
}

TEST_F(EffectHandleTest, BeautyFramesFollowTheFrameSize) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  // Without nodes the engine copies its input: the output texture holds the whole frame at the
  // frame's size, for a frame larger than the set-up size and a smaller one after it.
  for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{64, 48}}) {
    SCOPED_TRACE(width);
    const Pixels frame = pattern(width, height, 4, static_cast<uint32_t>(width));
    Pixels opaque = frame;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_EQ(beautify(width, height, opaque), opaque);
    EXPECT_EQ(callback.reports[0].layer, 1);
    EXPECT_FALSE(callback.reports[0].isStatic);
  }
  EXPECT_GE(engine.getProcessTimeMs(), 0);
}

// A noisy skin-coloured left half beside a dark right half.
Pixels skinAndEdge(int32_t size) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  Pixels pixels(static_cast<size_t>(size) * size * 4);
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
      const bool skin = x < size / 2;
      const int base[3] = {skin ? 224 : 40, skin ? 176 : 32, skin ? 150 : 30};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(base[c] + (skin ? noise(random) : 0));
      p[3] = 255;
    }
  }
  return pixels;
}

double variance(const Pixels& pixels, int32_t size, int32_t x0, int32_t x1) {
  double sum = 0;
  double squares = 0;
  int count = 0;
  for (int32_t y = 4; y < size - 4; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const double value = pixels[(static_cast<size_t>(y) * size + x) * 4];
      sum += value;
      squares += value * value;
      ++count;
    }
  }
  const double mean = sum / count;
  return squares / count - mean * mean;
}

TEST_F(EffectHandleTest, SettingsShapeTheBeautyFrames) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  constexpr int32_t kSize = 64;
  const Pixels input = skinAndEdge(kSize);
  const std::string smooth = kModels + "/nodes/smooth";

  // Smoothing at full strength flattens the skin noise and keeps the edge.
  engine.setComposerNodes({smooth, smooth}, {});
  engine.updateComposerNode(smooth, "smooth", 1.0f);
  Pixels output = beautify(kSize, kSize, input);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_LT(variance(output, kSize, 4, 26), variance(input, kSize, 4, 26) / 4);
  for (int32_t y = 0; y < kSize; ++y) {
    const size_t dark = (static_cast<size_t>(y) * kSize + kSize / 2) * 4;
    EXPECT_EQ(output[dark], 40) << y;
    EXPECT_GT(output[dark - 4], 224 - 14) << y;
  }

  // At intensity 0 the frame passes unchanged.
  engine.updateComposerNode(smooth, "smooth", 0.0f);
  EXPECT_EQ(beautify(kSize, kSize, input), input);

  // An identity lookup table keeps every channel within one step.
  engine.setComposerNodes({}, {});
  engine.setColorFilter(kModels + "/filters/identity");
  engine.setFilterIntensity(1.0f);
  output = beautify(kSize, kSize, input);
  ASSERT_EQ(output.size(), input.size());
  for (size_t i = 0; i < input.size(); ++i) ASSERT_LE(std::abs(output[i] - input[i]), 1) << i;

  // The badge sticker (a yellow disc) covers the rectangle from (0.7, 0.05), 0.25 a side.
  engine.setColorFilter("");
  engine.setEffect(kModels + "/stickers/badge");
  output = beautify(kSize, kSize, input);
  ASSERT_EQ(output.size(), input.size());
  const auto pixelAt = [&](double fx, double fy) {
    const size_t at = (static_cast<size_t>(fy * kSize) * kSize + static_cast<size_t>(fx * kSize)) * 4;
    return std::array<int, 3>{output[at], output[at + 1], output[at + 2]};
  };
  EXPECT_EQ(pixelAt(0.825, 0.175), (std::array<int, 3>{255, 210, 0}));  // the disc's centre
  EXPECT_EQ(pixelAt(0.825, 0.6), (std::array<int, 3>{40, 32, 30}));     // below it, untouched
}

// Settings from one thread while another streams frames through the holder, as the effect
// methods and the media plugin do.
TEST_F(EffectHandleTest, SettingsAndFramesFromTwoThreadsSerialise) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const Pixels frame = pattern(32, 32, 4, 3);
  std::mutex holderMutex;  // stands for the holder mutex of the process-wide engine
  std::thread frames([&] {
    for (int i = 0; i < 20; ++i) {
      std::lock_guard<std::mutex> lock(holderMutex);
      engine.postFrame(1, 32, 32, frame.data(), BEF::RGBA, i % 2 == 0 ? kEffectTaskBeauty : kEffectTaskUpload,
                       false);
    }
  });
  const std::string smooth = kModels + "/nodes/smooth";
  for (int i = 0; i < 20; ++i) {
    std::lock_guard<std::mutex> lock(holderMutex);
    engine.setComposerNodes({smooth}, {});
    engine.updateComposerNode(smooth, "smooth", static_cast<float>(i) / 20.0f);
  }
  frames.join();
  EXPECT_EQ(callback.reports.size(), 20u);
}

}  // namespace
