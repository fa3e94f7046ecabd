// Damaged copies of every sample (truncated at many points, single bytes changed) are refused
// or load and render; under the address sanitizer neither crashes nor reads out of bounds.
#include <pag/pag.h>
#include <pag_standin/model.h>
#include <pag_standin/reader.h>

#include "pag_builder.h"

#include "tests/support/sample_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

const char* const kSamples[] = {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag",
                                "test2.pag", "data-TimeStretch.pag", "2J.pag", "data_video.pag"};

std::vector<uint8_t> sample(const std::string& name) {
  auto bytes = pag::ByteData::FromPath(sample_files::readablePath(PAG_SAMPLES, name));
  if (!bytes) throw std::runtime_error("cannot read the sample file " + name);
  return {bytes->data(), bytes->data() + bytes->length()};
}

// Loads the bytes from a buffer of exactly their size (so any overread is caught) and, when
// they load, renders the first and last frames small.
bool loadAndRender(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  auto file = pag::PAGFile::Load(exact.get(), bytes.size());
  if (!file) return false;
  auto surface = pag::PAGSurface::MakeOffscreen(48, 48);
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  for (double progress : {0.0, 1.0}) {
    player.setProgress(progress);
    EXPECT_TRUE(player.flush());
  }
  std::vector<uint8_t> pixels(48 * 48 * 4);
  EXPECT_TRUE(surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, pixels.data(), 48 * 4));
  return true;
}

TEST(PagDamagedTest, TruncatedCopiesAreRefused) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = sample(name);
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 64 && n < bytes.size(); ++n) lengths.push_back(n);
    for (size_t i = 1; i < 48; ++i) lengths.push_back(bytes.size() * i / 48);
    lengths.push_back(bytes.size() - 1);
    for (size_t length : lengths) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
      // The body ends without its End tag, so every cut copy is refused.
      EXPECT_FALSE(loadAndRender(cut)) << length;
    }
  }
}

TEST(PagDamagedTest, CopiesWithChangedBytesAreRefusedOrRender) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  std::mt19937 random(20261215);
  size_t loaded = 0, refused = 0;
  for (const char* name : kSamples) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = sample(name);
    // The big video samples get fewer rounds; each loaded copy decodes video.
    const int rounds = bytes.size() > 50000 ? 12 : 40;
    for (int round = 0; round < rounds; ++round) {
      std::vector<uint8_t> damaged = bytes;
      // Mostly early bytes, where the structure is; a few anywhere.
      const size_t span = round % 4 == 0 ? damaged.size() : std::min<size_t>(damaged.size(), 4096);
      const size_t at = 9 + random() % (span - 9);
      const int flips = 1 + int(random() % 3);
      for (int f = 0; f < flips; ++f) damaged[std::min(damaged.size() - 1, at + size_t(f))] ^= uint8_t(1 + random() % 255);
      (loadAndRender(damaged) ? loaded : refused) += 1;
    }
  }
  // Both outcomes occur: the reader neither refuses everything nor accepts everything.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(PagDamagedTest, HugeCountsInFewBytesAreRefusedBeforeAnythingIsAllocated) {
  using namespace pag_test;
  const Bytes base = concat({layerAttributes(10), transform2D({})});
  // A shape path of 2^28 verbs.
  const Bytes path = vectorFile(8, 8, 10, 30, layer(4, 1, concat({base, tag(19, Writer().bits(1, 2).encU32(1u << 28).bytes())})));
  // A bitmap sequence of 2^31 frames.
  const Bytes frames = pagFile(tag(45, concat({Writer().encU32(1).bytes(), compositionAttributes(8, 8, 10, 30),
                                               tag(46, Writer().encI32(8).encI32(8).f32(30).encU32(1u << 31).bytes()),
                                               kEnd})));
  // An opacity with 5,000,000 keyframes.
  Writer keys;
  keys.bits(0, 6).flag(true).flag(true).align().encU32(5000000);
  const Bytes keyframes = vectorFile(8, 8, 10, 30, layer(1, 1, concat({layerAttributes(10), tag(13, keys.bytes())})));
  for (const Bytes* bytes : {&path, &frames, &keyframes}) {
    std::string reason;
    EXPECT_EQ(pag_standin::readFile(bytes->data(), bytes->size(), &reason), nullptr);
    EXPECT_EQ(reason, "count larger than the data");
  }
}

}  // namespace

// A duration from a damaged header: a huge frame count over a tiny frame rate (found by the
// reader's fuzz target) is the longest time, not an overflow; no rate gives no time.
TEST(PagDamagedTest, DurationsOfHugeCountsAtTinyRatesSaturate) {
  EXPECT_EQ(pag_standin::framesToMicroseconds(30, 30.0f), 1000000);
  EXPECT_EQ(pag_standin::framesToMicroseconds(INT64_MAX, 1e-30f), 9'200'000'000'000'000'000);
  EXPECT_EQ(pag_standin::framesToMicroseconds(INT64_MIN, 1e-30f), -9'200'000'000'000'000'000);
  EXPECT_EQ(pag_standin::framesToMicroseconds(100, 0.0f), 0);
  EXPECT_EQ(pag_standin::framesToMicroseconds(100, std::nanf("")), 0);
}
