// The sample files that hold gradients, merge paths and trim paths: those tags change what is
// drawn (where they have something to change), every frame renders, and damaged copies of the
// tags are refused or render.
#include "pag_builder.h"
#include "pag_pixels.h"

#include <pag/pag.h>

#include "tests/support/sample_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace {

using namespace pag_test;

Bytes sample(const std::string& name) {
  auto bytes = pag::ByteData::FromPath(sample_files::readablePath(PAG_SAMPLES, name));
  if (!bytes) throw std::runtime_error("cannot read the sample file " + name);
  return {bytes->data(), bytes->data() + bytes->length()};
}

void countTags(const std::vector<pag_standin::ShapeElement>& elements, std::map<uint16_t, int>& counts) {
  for (const auto& element : elements) {
    ++counts[pag_standin::shapeTagCode(element)];
    if (const auto* group = std::get_if<std::unique_ptr<pag_standin::ShapeGroup>>(&element)) {
      countTags((*group)->elements, counts);
    }
  }
}

std::map<uint16_t, int> shapeTags(const pag_standin::File& file) {
  std::map<uint16_t, int> counts;
  for (const auto& composition : file.compositions) {
    for (const auto& layer : composition->layers) countTags(layer->shapes, counts);
  }
  return counts;
}

size_t differingPixels(const Pixels& a, const Pixels& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) n += a.argb[i] != b.argb[i];
  return n;
}

const struct {
  const char* file;
  std::set<uint16_t> tags;
  bool changesPixels;
} kSamples[] = {
    {"0.pag", {22, 23}, true},  // radial gradient fills and a gradient stroke
    // 11.pag's merges are an append under a non-zero fill and intersections of a single
    // path: they draw exactly what the paths draw without them.
    {"11.pag", {24}, false},
    {"test2.pag", {24}, true},  // appends under strokes and an intersection
    {"data-TimeStretch.pag", {24}, true},
    {"13.pag", {25}, true},  // trims with keyframed start and end
    {"2.pag", {25}, true},
};

TEST(ShapeSamplesTest, TheTagsChangeTheFramesTheyAreIn) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.file);
    auto file = decode(sample(s.file));
    ASSERT_NE(file, nullptr);
    const auto counts = shapeTags(*file);
    for (uint16_t code : s.tags) EXPECT_GT(counts.count(code) ? counts.at(code) : 0, 0) << code;
    for (uint16_t code : s.tags) {
      SCOPED_TRACE(code);
      pag_standin::RenderOptions ignoring;
      ignoring.ignoredTags = {code};
      const int64_t frames = file->main().duration;
      size_t most = 0;
      size_t framesThatDiffer = 0;
      for (int64_t frame : {int64_t{0}, frames / 4, frames / 2, frames * 3 / 4, frames - 1}) {
        const size_t n = differingPixels(renderPixels(*file, frame), renderPixels(*file, frame, ignoring));
        most = std::max(most, n);
        framesThatDiffer += n > 0;
      }
      if (s.changesPixels) {
        EXPECT_GT(most, 200u);
        EXPECT_GT(framesThatDiffer, 0u);
      } else {
        EXPECT_EQ(most, 0u);
      }
    }
  }
}

TEST(ShapeSamplesTest, AnimatedTrimsDrawMoreOrLessOfTheirPathOverTime) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // 2.pag's trimmed line grows and shrinks: ignoring the trim, the frames where it is animated
  // show the whole line, so they differ from the trimmed frames by different amounts.
  auto file = decode(sample("2.pag"));
  ASSERT_NE(file, nullptr);
  pag_standin::RenderOptions ignoring;
  ignoring.ignoredTags = {25};
  std::set<size_t> differences;
  for (int64_t frame = 0; frame < file->main().duration; frame += 10) {
    differences.insert(differingPixels(renderPixels(*file, frame), renderPixels(*file, frame, ignoring)));
  }
  EXPECT_GE(differences.size(), 3u);
}

TEST(ShapeSamplesTest, EveryFrameOfTheSamplesRenders) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.file);
    auto file = decode(sample(s.file));
    ASSERT_NE(file, nullptr);
    pag_standin::RenderCache cache;
    const int64_t frames = file->main().duration;
    for (int64_t frame = 0; frame < frames; frame += std::max<int64_t>(1, frames / 6)) {
      const Pixels p = renderPixels(*file, frame, {}, &cache);
      size_t drawn = 0;
      for (uint32_t v : p.argb) drawn += v != 0;
      EXPECT_GT(drawn, p.argb.size() / 100) << frame;
    }
  }
}

// Loads from a buffer of exactly the bytes' size (so an overread is caught) and, when the copy
// loads, renders its first, middle and last frames small.
bool loadAndRender(const Bytes& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  auto file = pag::PAGFile::Load(exact.get(), bytes.size());
  if (!file) return false;
  auto surface = pag::PAGSurface::MakeOffscreen(40, 40);
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  for (double progress : {0.0, 0.5, 1.0}) {
    player.setProgress(progress);
    EXPECT_TRUE(player.flush());
  }
  return true;
}

// Where tags of the given codes sit in the file: (payload offset, payload length), found by
// their headers and kept when a plausible tag header follows the payload.
std::vector<std::pair<size_t, size_t>> findTags(const Bytes& bytes, const std::set<uint16_t>& codes) {
  std::vector<std::pair<size_t, size_t>> found;
  for (size_t i = 9; i + 2 < bytes.size(); ++i) {
    const uint16_t header = uint16_t(bytes[i] | (bytes[i + 1] << 8));
    if (codes.count(header >> 6) == 0) continue;
    size_t length = header & 0x3F;
    size_t payload = i + 2;
    if (length == 63) {
      if (i + 6 > bytes.size()) continue;
      length = size_t(bytes[i + 2]) | size_t(bytes[i + 3]) << 8 | size_t(bytes[i + 4]) << 16 | size_t(bytes[i + 5]) << 24;
      payload = i + 6;
    }
    if (length == 0 || payload + length + 2 > bytes.size()) continue;
    const uint16_t next = uint16_t(bytes[payload + length] | (bytes[payload + length + 1] << 8));
    if ((next >> 6) > 94) continue;
    found.push_back({payload, length});
  }
  return found;
}

TEST(ShapeSamplesTest, SamplesWithBytesChangedInsideTheseTagsAreRefusedOrRender) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  std::mt19937 random(20261215);
  size_t tags = 0, loaded = 0;
  for (const auto& s : kSamples) {
    SCOPED_TRACE(s.file);
    const Bytes bytes = sample(s.file);
    const auto found = findTags(bytes, s.tags);
    EXPECT_FALSE(found.empty());
    for (const auto& [offset, length] : found) {
      ++tags;
      for (int round = 0; round < 3; ++round) {
        Bytes damaged = bytes;
        const size_t at = offset + random() % length;
        damaged[at] ^= uint8_t(1 + random() % 255);
        if (round % 2 == 1 && at + 1 < offset + length) damaged[at + 1] = uint8_t(random());
        loaded += loadAndRender(damaged);
      }
    }
  }
  EXPECT_GT(tags, 10u);
  EXPECT_GT(loaded, 0u);
}

TEST(ShapeSamplesTest, HandBuiltTagsCutShortAreRefusedOrRender) {
  // Each new tag with every shorter payload, in an otherwise sound file.
  const std::vector<Bytes> tagsToCut = {
      gradientFill({.type = 1, .alphas = {{0, 0.3f, 255}, {1, 0.5f, 0}}, .colors = {{0, 0.5f, 1, 2, 3}, {1, 0.7f, 4, 5, 6}}}),
      gradientStroke({.type = 2, .colors = {{0, 0.5f, 1, 2, 3}}}, 3, 1, {4, 2, 1}),
      mergePaths(2),
      trimPaths(0.1f, 0.8f, 30, 1),
      repeater({.copies = 3.5f, .offset = 1, .rotation = 20, .startOpacity = 10}),
      roundCorners(4),
      polyStar({.points = 5.5f, .innerRoundness = 0.5f}),
      stroke({.width = 3, .dashes = {3, 1}}),
  };
  size_t refused = 0, cases = 0;
  for (const Bytes& full : tagsToCut) {
    // The payload starts after the 2-byte (or 6-byte) header.
    const size_t header = full.size() - 2 < 63 ? 2 : 6;
    const uint16_t code = uint16_t((full[0] | (full[1] << 8)) >> 6);
    SCOPED_TRACE(code);
    for (size_t n = 0; n < full.size() - header; ++n) {
      const Bytes cut = tag(code, Bytes(full.begin() + long(header), full.begin() + long(header + n)));
      const Bytes file = vectorFile(40, 40, 10, 10,
                                    shapeLayer(1, shapeGroup(concat({rectangle(20, 20, 20, 20), ellipse(25, 25, 10, 10),
                                                                     cut, fill(255, 0, 0)}))));
      refused += !loadAndRender(file);
      ++cases;
    }
  }
  // Most cuts leave a value half-read, and those are refused.
  EXPECT_GT(refused, cases / 2);
}

}  // namespace
