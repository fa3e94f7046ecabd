// The reader: primitives, the sample files' composition facts, hand-built files, refusals and
// keyframe evaluation.
#include <pag/pag.h>
#include <pag_standin/reader.h>

#include "pag_builder.h"
#include "property.h"
#include "stream.h"

#include "tests/support/sample_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace pag_test;
using pag_standin::CompositionType;
using pag_standin::DecodeError;
using pag_standin::Stream;

std::string samplePath(const std::string& name) { return sample_files::readablePath(PAG_SAMPLES, name); }

TEST(PagStreamTest, ReadsThePrimitiveEncodings) {
  // EncodedInt32 is sign-magnitude: 0x03 is -1, 0x04 is 2; 0x96 0x01 is the varint 150 = 75.
  const Bytes bytes = {0x03, 0x04, 0x96, 0x01, 0x41, 0x00, 0x2C, 0xFF, 0x07};
  Stream s(bytes.data(), bytes.size());
  EXPECT_EQ(s.readEncodedI32(), -1);
  EXPECT_EQ(s.readEncodedI32(), 2);
  EXPECT_EQ(s.readEncodedI32(), 75);
  EXPECT_EQ(s.readString(), "A");
  // 0x2C = 0b00101100, LSB first: UBits(2) = 0b00, then UBits(3) = 0b011, then SBits(3) = 0b001.
  EXPECT_EQ(s.readUBits(2), 0u);
  EXPECT_EQ(s.readUBits(3), 3u);
  EXPECT_EQ(s.readSBits(3), 1);
  // The next byte read starts on a whole byte; SBits(3) of 0b111 is -1.
  EXPECT_EQ(s.readSBits(3), -1);
  EXPECT_EQ(s.readU8(), 0x07);
  EXPECT_THROW(s.readU8(), DecodeError);
}

TEST(PagStreamTest, NegativeTimesTakeTenBytesAndStringsNeedTheirTerminator) {
  const Bytes minusOne = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  Stream time(minusOne.data(), minusOne.size());
  EXPECT_EQ(time.readTime(), -1);
  EXPECT_TRUE(time.atEnd());

  const Bytes text = {'a', 'b'};
  Stream unterminated(text.data(), text.size());
  EXPECT_THROW(unterminated.readString(), DecodeError);

  const Bytes blob = {0x05, 1, 2};  // a length of 5 with 2 bytes present
  Stream shortBlob(blob.data(), blob.size());
  EXPECT_THROW(shortBlob.readByteData(), DecodeError);

  const Bytes one = {0xFF};
  Stream bits(one.data(), one.size());
  EXPECT_EQ(bits.readUBits(6), 63u);
  EXPECT_THROW(bits.readUBits(3), DecodeError);
}

struct SampleFacts {
  const char* name;
  CompositionType kind;
  int width, height;
  int64_t frames;
  float fps;
  size_t layers;
  int64_t micros;  // ceil(frames x 1e6 / fps), worked out by hand
  int texts, images;
  std::optional<pag::Color> background;
};

TEST(PagReaderTest, EverySampleLoadsWithItsCompositionFacts) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  const SampleFacts samples[] = {
      {"0.pag", CompositionType::Vector, 512, 512, 40, 30, 4, 1333334, 0, 0, {}},
      {"2.pag", CompositionType::Vector, 600, 600, 110, 60, 3, 1833334, 0, 0, {}},
      {"11.pag", CompositionType::Vector, 320, 380, 274, 30, 1, 9133334, 0, 0, {}},
      {"13.pag", CompositionType::Vector, 1920, 1080, 26, 25, 16, 1040000, 0, 0, {}},
      {"22.pag", CompositionType::Vector, 500, 500, 27, 50, 8, 540000, 0, 0, {}},
      {"replacement.pag", CompositionType::Vector, 800, 800, 60, 60, 1, 1000000, 0, 1, pag::Color{0x68, 0x68, 0x68}},
      {"test2.pag", CompositionType::Vector, 1076, 1920, 120, 30, 10, 4000000, 1, 0, {}},
      {"data-TimeStretch.pag", CompositionType::Vector, 1076, 1920, 120, 30, 10, 4000000, 1, 0, {}},
      {"2J.pag", CompositionType::Vector, 720, 1280, 10, 24, 2, 416667, 0, 1, pag::Color{0, 0, 0}},
      {"data_video.pag", CompositionType::Video, 720, 1280, 96, 24, 0, 4000000, 0, 0, {}},
  };
  for (const SampleFacts& f : samples) {
    SCOPED_TRACE(f.name);
    auto bytes = pag::ByteData::FromPath(samplePath(f.name));
    ASSERT_NE(bytes, nullptr);
    auto file = pag::PAGFile::Load(bytes->data(), bytes->length());
    ASSERT_NE(file, nullptr);
    const auto& main = file->file().main();
    EXPECT_EQ(main.type, f.kind);
    EXPECT_EQ(file->width(), f.width);
    EXPECT_EQ(file->height(), f.height);
    EXPECT_EQ(main.duration, f.frames);
    EXPECT_FLOAT_EQ(file->frameRate(), f.fps);
    EXPECT_EQ(main.layers.size(), f.layers);
    EXPECT_EQ(file->duration(), f.micros);
    EXPECT_EQ(file->numTexts(), f.texts);
    EXPECT_EQ(file->numImages(), f.images);
    if (f.background) {
      EXPECT_EQ(main.backgroundColor, *f.background);
    }
  }
}

TEST(PagReaderTest, TheSamplesEditableTextAndImageAreFound) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  auto text = pag::PAGFile::Load(samplePath("test2.pag"));
  ASSERT_NE(text, nullptr);
  const pag::TextDocumentHandle document = text->getTextData(0);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->text, "过去的一年里最开心的瞬间");
  EXPECT_EQ(document->fontFamily, "Yuanti SC");
  EXPECT_EQ(document->fillColor, (pag::Color{0xE7, 0x23, 0x56}));
  EXPECT_FLOAT_EQ(document->fontSize, 120);
  EXPECT_EQ(text->getTextData(1), nullptr);
  EXPECT_EQ(text->getTextData(-1), nullptr);

  document->text = "replaced";
  text->replaceText(0, document);
  EXPECT_EQ(text->getTextData(0)->text, "replaced");
  text->replaceText(0, nullptr);
  EXPECT_EQ(text->getTextData(0)->text, "过去的一年里最开心的瞬间");

  auto video = pag::PAGFile::Load(samplePath("data_video.pag"));
  ASSERT_NE(video, nullptr);
  const auto& sequence = video->file().main().videoSequences.back();
  EXPECT_EQ(sequence.width, 720);
  EXPECT_EQ(sequence.frames.size(), 96u);
  // Each access unit carries a 4-byte start code put back by the reader.
  EXPECT_EQ(sequence.frames[0].data[3], 1);
}

TEST(PagReaderTest, AHandBuiltSolidLayerLoadsWithItsValues) {
  const Bytes solid = layer(2, 7, concat({layerAttributes(30, 5), transform2D({.x = 3, .y = 4}),
                                         solidColor(10, 20, 30, 40, 50)}));
  const Bytes file = vectorFile(64, 48, 30, 24, solid);
  std::string reason;
  auto decoded = pag_standin::readFile(file.data(), file.size(), &reason);
  ASSERT_NE(decoded, nullptr) << reason;
  const auto& c = decoded->main();
  EXPECT_EQ(c.width, 64);
  EXPECT_EQ(c.height, 48);
  ASSERT_EQ(c.layers.size(), 1u);
  const auto& l = *c.layers[0];
  EXPECT_EQ(l.id, 7u);
  EXPECT_EQ(l.startTime, 5);
  EXPECT_EQ(l.duration, 30);
  EXPECT_EQ(l.solidColor, (pag::Color{10, 20, 30}));
  EXPECT_EQ(l.solidWidth, 40);
  ASSERT_TRUE(l.transform.has_value());
  EXPECT_EQ(l.transform->position.value, (pag::Point{3, 4}));
}

TEST(PagReaderTest, RefusesDamagedEncryptedAndCompressedFiles) {
  const Bytes good = vectorFile(8, 8, 10, 30, layer(2, 1, concat({layerAttributes(10), transform2D({}),
                                                                  solidColor(1, 2, 3, 8, 8)})));
  ASSERT_NE(pag_standin::readFile(good.data(), good.size()), nullptr);
  auto with = [&](size_t offset, uint8_t value) {
    Bytes copy = good;
    copy[offset] = value;
    return copy;
  };
  const struct {
    const char* what;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"shorter than 11 bytes", Bytes(good.begin(), good.begin() + 10), "not a PAG file (too short)"},
      {"bad magic", with(0, 'X'), "not a PAG file"},
      {"version 3", with(3, 3), "encrypted file"},
      {"version 4", with(3, 4), "unsupported version"},
      {"zlib body", with(8, 'Z'), "compressed file"},
      {"LZMA body", with(8, 'L'), "compressed file"},
      {"unknown compression", with(8, 'Q'), "unknown compression"},
      {"encrypted data tag", pagFile(tag(89, {1, 2, 3})), "encrypted file"},
      {"no composition", pagFile({}), "file without a composition"},
      {"composition without a size", pagFile(vectorComposition(1, {}, {})),
       "composition without a size, duration or frame rate"},
      {"layer without a transform",
       vectorFile(8, 8, 10, 30, layer(2, 1, concat({layerAttributes(10), solidColor(1, 2, 3, 8, 8)}))),
       "layer without a transform"},
      {"precompose without its composition",
       vectorFile(8, 8, 10, 30, layer(6, 1, concat({layerAttributes(10), transform2D({}),
                                                    tag(12, Writer().encU32(99).time(0).bytes())}))),
       "precompose layer without its composition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_EQ(pag_standin::readFile(c.bytes.data(), c.bytes.size(), &reason), nullptr);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(pag::PAGFile::Load(c.bytes.data(), c.bytes.size()), nullptr);
  }
  // Versions 0 and 2 get through.
  for (uint8_t version : {0, 2}) {
    const Bytes copy = with(3, version);
    EXPECT_NE(pag_standin::readFile(copy.data(), copy.size()), nullptr) << int(version);
  }
  // Every prefix of the file is refused (the End tags are missing).
  for (size_t length = 0; length < good.size() - 1; ++length) {
    EXPECT_EQ(pag_standin::readFile(good.data(), length), nullptr) << length;
  }
}

TEST(PagReaderTest, ACompositionThatContainsItselfIsRefused) {
  const Bytes loop = layer(6, 1, concat({layerAttributes(10), transform2D({}),
                                         tag(12, Writer().encU32(1).time(0).bytes())}));
  const Bytes file = vectorFile(8, 8, 10, 30, loop);
  std::string reason;
  EXPECT_EQ(pag_standin::readFile(file.data(), file.size(), &reason), nullptr);
  EXPECT_EQ(reason, "composition that contains itself");
}

// Transform2D whose opacity has two keyframes: 0 -> 200 linear over frames 0..10, then
// 200 -> 100 held over 10..20.
Bytes animatedOpacityTransform() {
  Writer w;
  w.flag(false).flag(false).flag(false).flag(false).flag(false).flag(false);  // anchor..rotation
  w.flag(true).flag(true);                                                    // opacity animated
  w.align();
  w.encU32(2);
  w.bits(1, 2).bits(3, 2);  // Linear, Hold
  w.time(0).time(10).time(20);
  w.bits(7, 5).bits(0, 8).bits(200, 8).bits(100, 8);  // NumBits 8, three values
  w.bits(0, 5);                                       // time ease: no bezier keyframes
  return tag(13, w.bytes());
}

TEST(PagReaderTest, KeyframesHoldAndInterpolateAtTheirFrames) {
  const Bytes file = vectorFile(8, 8, 30, 30, layer(1, 1, concat({layerAttributes(30), animatedOpacityTransform()})));
  std::string reason;
  auto decoded = pag_standin::readFile(file.data(), file.size(), &reason);
  ASSERT_NE(decoded, nullptr) << reason;
  const auto& opacity = decoded->main().layers[0]->transform->opacity;
  ASSERT_EQ(opacity.keyframes.size(), 2u);
  const struct {
    int64_t frame;
    int expected;
  } cases[] = {{-5, 0}, {0, 0}, {5, 100}, {9, 180}, {10, 200}, {15, 200}, {19, 200}, {20, 100}, {99, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(pag_standin::evaluate(opacity, c.frame), c.expected) << c.frame;
  }
}

TEST(PagReaderTest, BezierEasingFollowsTheUnitCurve) {
  // Controls (0, 1) and (1, 1): x(t) = 3t^2 - 2t^3 and y(t) = 3t - 3t^2 + t^3, so x = 0.5 at
  // t = 0.5, where y = 0.875.
  EXPECT_NEAR(pag_standin::bezierEase(0.5f, {0, 1}, {1, 1}), 0.875f, 1e-4);
  // Controls on the diagonal give the identity.
  EXPECT_NEAR(pag_standin::bezierEase(0.3f, {1.0f / 3, 1.0f / 3}, {2.0f / 3, 2.0f / 3}), 0.3f, 1e-4);
  EXPECT_EQ(pag_standin::bezierEase(-1, {0, 1}, {1, 1}), 0);
  EXPECT_EQ(pag_standin::bezierEase(2, {0, 1}, {1, 1}), 1);
}

TEST(PagPlayerTest, ProgressFallsOnTheFrameOfItsTime) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // 0.pag: 40 frames at 30 fps, 1333334 us.
  auto file = pag::PAGFile::Load(samplePath("0.pag"));
  ASSERT_NE(file, nullptr);
  pag::PAGPlayer player;
  player.setComposition(file);
  const struct {
    double progress;
    int64_t frame;
  } cases[] = {{0, 0}, {0.5, 20}, {0.999, 39}, {1, 39}, {-3, 0}, {7, 39}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    player.setProgress(c.progress);
    EXPECT_EQ(player.currentFrame(), c.frame) << c.progress;
  }
  EXPECT_FALSE(player.flush());  // no surface yet
}

}  // namespace
