// The renderer on the sample files and on small hand-built files: pixels checked against the
// colours the files store (read by hand from their bytes) and hand-worked geometry.
#include <pag/pag.h>
#include <pag_standin/model.h>

#include "pag_builder.h"
#include "render.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/support/sample_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace pag_test;

std::string samplePath(const std::string& name) { return sample_files::readablePath(PAG_SAMPLES, name); }

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // premultiplied
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  bool operator==(const Frame&) const = default;
};

Frame render(const std::shared_ptr<pag::PAGFile>& file, int64_t frame, int width = 0, int height = 0) {
  Frame out;
  out.width = width > 0 ? width : file->width();
  out.height = height > 0 ? height : file->height();
  auto surface = pag::PAGSurface::MakeOffscreen(out.width, out.height);
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  const double frames = double(file->file().main().duration);
  player.setProgress((double(frame) + 0.5) / frames);
  EXPECT_TRUE(player.flush());
  out.rgba.resize(size_t(out.width) * out.height * 4);
  EXPECT_TRUE(surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied,
                                  out.rgba.data(), size_t(out.width) * 4));
  return out;
}

Frame render(const Bytes& bytes, int64_t frame) {
  auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  return render(file, frame);
}

// Kept under the build folder for a person to look at.
void savePng(const Frame& frame, const std::string& name) {
  std::filesystem::create_directories(PAG_FRAMES_DIR);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = uint32_t(frame.width);
  png.height = uint32_t(frame.height);
  png.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> straight = frame.rgba;
  for (size_t i = 0; i < straight.size(); i += 4) {
    const int a = straight[i + 3];
    for (size_t c = 0; c < 3 && a != 0; ++c) straight[i + c] = uint8_t(std::min(255, straight[i + c] * 255 / a));
  }
  ASSERT_NE(png_image_write_to_file(&png, (std::string(PAG_FRAMES_DIR) + "/" + name).c_str(), 0,
                                    straight.data(), 0, nullptr), 0);
}

size_t drawnPixels(const Frame& frame) {
  size_t n = 0;
  for (size_t i = 3; i < frame.rgba.size(); i += 4) n += frame.rgba[i] != 0;
  return n;
}

TEST(PagRenderTest, EverySampleDrawsAndMoves) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  const char* names[] = {"0.pag", "2.pag", "11.pag", "13.pag", "22.pag", "replacement.pag",
                         "test2.pag", "data-TimeStretch.pag", "2J.pag", "data_video.pag"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto file = pag::PAGFile::Load(samplePath(name));
    ASSERT_NE(file, nullptr);
    const int64_t frames = file->file().main().duration;
    const Frame first = render(file, 0);
    const Frame middle = render(file, frames / 2);
    const size_t total = size_t(first.width) * first.height;
    EXPECT_GT(drawnPixels(first), total / 100);
    EXPECT_GT(drawnPixels(middle), total / 100);
    EXPECT_NE(first, middle);
    const std::string stem = std::filesystem::path(name).stem().string();
    savePng(first, stem + "_0.png");
    savePng(middle, stem + "_" + std::to_string(frames / 2) + ".png");
  }
}

TEST(PagRenderTest, FillAndSolidColoursAreTheFilesOwn) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // Colours read from the files' bytes: a SolidColor tag is C7 01 R G B <width> <height>, a
  // Fill that stores only its colour is 04 05 08 R G B.
  const struct {
    const char* file;
    int64_t frame;
    int x, y;
    uint32_t rgba;
    const char* where;
  } cases[] = {
      {"13.pag", 13, 20, 20, 0x00D2FFFF, "the cyan solid under the sky (C7 01 00 D2 FF at 7329)"},
      {"13.pag", 0, 1900, 1060, 0x00D2FFFF, "the same solid in the other corner"},
      {"test2.pag", 60, 538, 50, 0xECECECFF, "the background solid (C7 01 EC EC EC at 2625)"},
      {"test2.pag", 60, 100, 1800, 0x1D3749FF, "the wave's fill (04 05 08 1D 37 49 at 337)"},
      {"0.pag", 20, 100, 380, 0xD5D5D5FF, "the burrow ellipse's fill (04 05 08 D5 D5 D5 at 4029)"},
      {"0.pag", 20, 256, 100, 0x00000000, "the sky: the background colour is not painted"},
      {"replacement.pag", 0, 10, 10, 0x00000000, "outside the image: background 686868 not painted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    auto file = pag::PAGFile::Load(samplePath(c.file));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(render(file, c.frame).at(c.x, c.y), c.rgba);
  }
}

// Pixels of exactly the text's fill colour inside the text box of test2.pag (layer at
// (457, 1583), box from (-313, -73), 796 x 312).
size_t textFillPixels(const Frame& frame) {
  size_t n = 0;
  for (int y = 1510; y < 1822; ++y) {
    for (int x = 144; x < 940; ++x) n += frame.at(x, y) == 0xE72356FF;
  }
  return n;
}

TEST(PagRenderTest, TextIsDrawnInItsColourAndAReplacementShows) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  auto file = pag::PAGFile::Load(samplePath("test2.pag"));
  ASSERT_NE(file, nullptr);
  const Frame original = render(file, 60);
  EXPECT_GT(textFillPixels(original), 5000u);

  auto document = file->getTextData(0);
  document->text = "TOVANI";
  file->replaceText(0, document);
  const Frame replaced = render(file, 60);
  savePng(replaced, "test2_replaced_text.png");
  EXPECT_GT(textFillPixels(replaced), 2000u);
  EXPECT_NE(textFillPixels(replaced), textFillPixels(original));
  // Above the text box nothing changed.
  for (int y = 0; y < 1400; y += 7) {
    for (int x = 0; x < 1076; x += 7) ASSERT_EQ(replaced.at(x, y), original.at(x, y)) << x << "," << y;
  }
}

std::string writePng(const std::string& name, int width, int height, uint32_t rgba) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = uint8_t(rgba >> 24);
    pixels[i + 1] = uint8_t(rgba >> 16);
    pixels[i + 2] = uint8_t(rgba >> 8);
    pixels[i + 3] = uint8_t(rgba);
  }
  std::filesystem::create_directories(PAG_FRAMES_DIR);
  const std::string path = std::string(PAG_FRAMES_DIR) + "/" + name;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = uint32_t(width);
  png.height = uint32_t(height);
  png.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr);
  return path;
}

TEST(PagRenderTest, AShadowedTextKeptFromFrameToFrameFollowsItsReplacementAndTheSurfaceSize) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // test2.pag's text layer casts a drop shadow and does not move, so the file keeps its finished
  // pixels; a replaced text or another surface size draws what a fresh file draws.
  auto file = pag::PAGFile::Load(samplePath("test2.pag"));
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->numTexts(), 1);
  const Frame before = render(file, 10);
  EXPECT_EQ(render(file, 12), render(pag::PAGFile::Load(samplePath("test2.pag")), 12));
  auto document = file->getTextData(0);
  document->text = "Another line";
  file->replaceText(0, document);
  const Frame replaced = render(file, 10);
  auto fresh = pag::PAGFile::Load(samplePath("test2.pag"));
  fresh->replaceText(0, document);
  EXPECT_NE(replaced, before);
  EXPECT_EQ(replaced, render(fresh, 10));
  auto freshSmall = pag::PAGFile::Load(samplePath("test2.pag"));
  freshSmall->replaceText(0, document);
  EXPECT_EQ(render(file, 10, 539, 961), render(freshSmall, 10, 539, 961));
}

TEST(PagRenderTest, AReplacedImageIsLetterboxedIntoTheImagesPlace) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // replacement.pag: a 512 x 512 image layer, anchor (256, 256) at (400, 400), so the image
  // covers 144..656 on both axes. A 64 x 32 replacement letterboxed into it is scaled by 8 to
  // 512 x 256, centred: rows 272..528.
  auto file = pag::PAGFile::Load(samplePath("replacement.pag"));
  ASSERT_NE(file, nullptr);
  auto image = pag::PAGImage::FromPath(writePng("green_64x32.png", 64, 32, 0x00FF00FF));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 64);
  file->replaceImage(0, image);
  file->replaceImage(1, image);  // out of range: ignored
  const Frame frame = render(file, 30);  // the image pops in and out; at frame 30 its scale is 1
  savePng(frame, "replacement_replaced_image.png");
  EXPECT_EQ(frame.at(400, 400), 0x00FF00FFu);
  EXPECT_EQ(frame.at(150, 280), 0x00FF00FFu);
  EXPECT_EQ(frame.at(650, 520), 0x00FF00FFu);
  EXPECT_EQ(frame.at(400, 200), 0x00000000u);  // the letterbox bar above
  EXPECT_EQ(frame.at(400, 600), 0x00000000u);  // and below
  EXPECT_EQ(pag::PAGImage::FromPath("/nonexistent.png"), nullptr);
}

TEST(PagRenderTest, AVideoWithAlphaLetsTheLayerBelowShowThrough) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // 2J.pag: a full-frame image layer (clip_01) under a side-by-side video with alpha whose
  // middle is transparent; there the frame is the image itself.
  auto file = pag::PAGFile::Load(samplePath("2J.pag"));
  ASSERT_NE(file, nullptr);
  const auto& image = *file->file().images.front();
  int width = 0, height = 0;
  uint8_t* decoded = WebPDecodeRGBA(image.data.data(), image.data.size(), &width, &height);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(width, 720);
  const Frame frame = render(file, 5);
  for (const auto& [x, y] : {std::pair{360, 640}, {300, 300}, {500, 1000}}) {
    const uint8_t* expected = decoded + (size_t(y) * width + x) * 4;
    const uint32_t got = frame.at(x, y);
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_NEAR(int((got >> (24 - 8 * channel)) & 0xFF), int(expected[channel]), 3) << x << "," << y;
    }
  }
  WebPFree(decoded);
  // The corners hold the video's leaves, opaque.
  EXPECT_EQ(frame.at(40, 40) & 0xFF, 0xFFu);
}

TEST(PagRenderTest, AVideosColoursArePremultipliedByTheLumaOfItsAlphaArea) {
  SKIP_WITHOUT_SAMPLES(PAG_SAMPLES);
  // 2J.pag's video sequence decoded here by libavcodec on its own: each sampled pixel of the
  // colour area, turned to RGB by the BT.601 limited-range equations and multiplied by the
  // alpha its alpha area's luma gives (limited range expanded to 0..255), is the stand-in's
  // pixel within the conversions' rounding.
  auto file = pag::PAGFile::Load(samplePath("2J.pag"));
  ASSERT_NE(file, nullptr);
  const pag_standin::VideoSequence* sequence = nullptr;
  for (const auto& composition : file->file().compositions) {
    if (!composition->videoSequences.empty()) sequence = &composition->videoSequences.back();
  }
  ASSERT_NE(sequence, nullptr);
  ASSERT_GT(sequence->alphaStartX + sequence->alphaStartY, 0);
  constexpr int64_t kTarget = 4;
  pag_standin::VideoDecoder decoder(*sequence);
  cairo_surface_t* got = decoder.frameAt(kTarget);
  ASSERT_NE(got, nullptr);
  cairo_surface_flush(got);
  const uint8_t* gotData = cairo_image_surface_get_data(got);
  const int gotStride = cairo_image_surface_get_stride(got);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  size_t checked = 0;
  int worstColour = 0, worstAlpha = 0;
  bool found = false;
  for (size_t i = 0; i <= sequence->frames.size() && !found; ++i) {
    if (i < sequence->frames.size()) {
      std::vector<uint8_t> unit = sequence->frames[i].data;
      if (i == 0) {
        unit.insert(unit.begin(), sequence->pps.begin(), sequence->pps.end());
        unit.insert(unit.begin(), sequence->sps.begin(), sequence->sps.end());
      }
      ASSERT_EQ(av_new_packet(packet, int(unit.size())), 0);
      std::copy(unit.begin(), unit.end(), packet->data);
      packet->pts = sequence->frames[i].frame;
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
    } else {
      avcodec_send_packet(context, nullptr);
    }
    while (avcodec_receive_frame(context, picture) == 0) {
      if (picture->pts == kTarget) {
        found = true;
        ASSERT_NE(picture->color_range, AVCOL_RANGE_JPEG);
        for (int y = 1; y < sequence->height; y += 7) {
          for (int x = 1; x < sequence->width; x += 5) {
            auto plane = [&](int p, int px, int py) { return double(picture->data[p][size_t(py) * picture->linesize[p] + px]); };
            const double luma = 1.164 * (plane(0, x, y) - 16);
            const double u = plane(1, x / 2, y / 2) - 128, v = plane(2, x / 2, y / 2) - 128;
            const double rgb[3] = {luma + 1.596 * v, luma - 0.813 * v - 0.391 * u, luma + 2.018 * u};
            const double alpha = std::clamp(
                (plane(0, x + sequence->alphaStartX, y + sequence->alphaStartY) - 16) * 255 / 219, 0.0, 255.0);
            const uint32_t p = reinterpret_cast<const uint32_t*>(gotData + size_t(y) * gotStride)[x];
            worstAlpha = std::max(worstAlpha, std::abs(int(p >> 24) - int(std::lround(alpha))));
            for (int c = 0; c < 3; ++c) {
              const double expected = std::clamp(rgb[c], 0.0, 255.0) * alpha / 255;
              const int channel = int((p >> (16 - 8 * c)) & 0xFF);
              worstColour = std::max(worstColour, std::abs(channel - int(std::lround(expected))));
            }
            ++checked;
          }
        }
      }
      av_frame_unref(picture);
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  EXPECT_TRUE(found);
  EXPECT_GT(checked, 1000u);
  EXPECT_LE(worstAlpha, 1);
  EXPECT_LE(worstColour, 4);
}

// --- hand-built files ------------------------------------------------------------------------

Bytes solidLayer(uint32_t id, Transform t, uint8_t r, uint8_t g, uint8_t b, int w, int h,
                 int64_t duration = 30, int64_t start = 0, uint8_t matte = 0, bool active = true,
                 uint32_t parent = 0) {
  return layer(2, id, concat({layerAttributes(duration, start, matte, active, parent), transform2D(t),
                              solidColor(r, g, b, w, h)}));
}

TEST(PagRenderTest, ParentsRotateAndMoveTheirChildren) {
  // A null at (50, 50) turned 90 degrees; its child, a 10 x 10 solid at (10, 0), lands on
  // x 40..50, y 60..70 (a point (x, y) of the null maps to (50 - y, 50 + x)).
  const Bytes null = layer(1, 9, concat({layerAttributes(30), transform2D({.x = 50, .y = 50, .rotation = 90})}));
  const Bytes child = solidLayer(1, {.x = 10, .y = 0}, 255, 0, 0, 10, 10, 30, 0, 0, true, 9);
  const Frame frame = render(vectorFile(100, 100, 30, 30, concat({child, null})), 0);
  EXPECT_EQ(frame.at(45, 65), 0xFF0000FFu);
  EXPECT_EQ(frame.at(55, 55), 0u);
  EXPECT_EQ(frame.at(65, 45), 0u);
  EXPECT_EQ(drawnPixels(frame), 100u);
}

TEST(PagRenderTest, ReadBackLaysPixelsOutInTheAskedOrderAndAlpha) {
  // An odd-sized 21 x 3 frame: (200, 100, 50) at opacity 128 over x 0..10, clear beyond. Rows
  // are read into a padded buffer whose padding must stay as it was.
  const Bytes bytes = vectorFile(21, 3, 30, 30, solidLayer(1, {.opacity = 128}, 200, 100, 50, 11, 3));
  auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);
  auto surface = pag::PAGSurface::MakeOffscreen(21, 3);
  pag::PAGPlayer player;
  player.setSurface(surface);
  player.setComposition(file);
  ASSERT_TRUE(player.flush());
  constexpr size_t kRowBytes = 21 * 4 + 12;
  const struct {
    pag::ColorType color;
    pag::AlphaType alpha;
    std::array<int, 4> drawn;  // bytes in memory order; half alpha is 128
    std::array<int, 4> clear;
  } cases[] = {
      {pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied, {100, 50, 25, 128}, {0, 0, 0, 0}},
      {pag::ColorType::BGRA_8888, pag::AlphaType::Premultiplied, {25, 50, 100, 128}, {0, 0, 0, 0}},
      {pag::ColorType::RGBA_8888, pag::AlphaType::Unpremultiplied, {200, 100, 50, 128}, {0, 0, 0, 0}},
      {pag::ColorType::BGRA_8888, pag::AlphaType::Unpremultiplied, {50, 100, 200, 128}, {0, 0, 0, 0}},
      {pag::ColorType::RGBA_8888, pag::AlphaType::Opaque, {100, 50, 25, 255}, {0, 0, 0, 255}},
      {pag::ColorType::BGRA_8888, pag::AlphaType::Opaque, {25, 50, 100, 255}, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.color) * 10 + int(c.alpha));
    std::vector<uint8_t> out(kRowBytes * 3, 0xAB);
    ASSERT_TRUE(surface->readPixels(c.color, c.alpha, out.data(), kRowBytes));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 21; ++x) {
        const uint8_t* p = &out[size_t(y) * kRowBytes + size_t(x) * 4];
        const std::array<int, 4>& expected = x < 11 ? c.drawn : c.clear;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(int(p[i]), expected[size_t(i)], 2) << x << "," << y << " " << i;
      }
      for (size_t i = 21 * 4; i < kRowBytes; ++i) EXPECT_EQ(out[size_t(y) * kRowBytes + i], 0xAB) << y;
    }
  }
  // A row shorter than the frame is refused and nothing is written.
  std::vector<uint8_t> shortRows(21 * 4 * 3, 0xAB);
  EXPECT_FALSE(surface->readPixels(pag::ColorType::RGBA_8888, pag::AlphaType::Premultiplied,
                                   shortRows.data(), 21 * 4 - 1));
  EXPECT_EQ(std::count(shortRows.begin(), shortRows.end(), 0xAB), std::ptrdiff_t(shortRows.size()));
}

TEST(PagRenderTest, LayersShowOnlyInTheirTimeAndIndexZeroIsOnTop) {
  // Red from frame 10 for 5 frames, over a full blue solid; half opacity makes it (128, 0, 127).
  const Bytes top = solidLayer(1, {.opacity = 128}, 255, 0, 0, 20, 20, 5, 10);
  const Bytes bottom = solidLayer(2, {}, 0, 0, 255, 20, 20);
  const Bytes file = vectorFile(20, 20, 30, 30, concat({top, bottom}));
  for (const auto& [frame, expected] : {std::pair{9, 0x0000FFFFu}, {10, 0x80007FFFu}, {14, 0x80007FFFu},
                                        {15, 0x0000FFFFu}}) {
    const uint32_t got = render(file, frame).at(10, 10);
    EXPECT_NEAR(int(got >> 24), int(expected >> 24), 1) << frame;
    EXPECT_NEAR(int((got >> 8) & 0xFF), int((expected >> 8) & 0xFF), 1) << frame;
    EXPECT_EQ(got & 0xFF, 0xFFu) << frame;
  }
}

TEST(PagRenderTest, TrackMattesClipByAlphaOrLuma) {
  // The matte (index 0) covers the left half of a 20 x 10 red solid (index 1).
  const struct {
    uint8_t type;
    uint8_t matteGrey;
    uint32_t left, right;
  } cases[] = {
      {1, 0, 0xFF0000FF, 0},            // alpha: a black matte still has full alpha
      {2, 0, 0, 0xFF0000FF},            // alpha inverted
      {3, 255, 0xFF0000FF, 0},          // luma of white
      {3, 0, 0, 0},                     // luma of black hides everything
      {4, 0, 0xFF0000FF, 0xFF0000FF},   // luma inverted of black shows everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type) * 1000 + c.matteGrey);
    const Bytes matte = solidLayer(1, {}, c.matteGrey, c.matteGrey, c.matteGrey, 10, 10, 30, 0, 0, false);
    const Bytes content = solidLayer(2, {}, 255, 0, 0, 20, 10, 30, 0, c.type);
    const Frame frame = render(vectorFile(20, 10, 30, 30, concat({matte, content})), 0);
    EXPECT_EQ(frame.at(5, 5), c.left);
    EXPECT_EQ(frame.at(15, 5), c.right);
  }
}

Bytes webp(int width, int height, uint32_t rgba) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = uint8_t(rgba >> 24);
    pixels[i + 1] = uint8_t(rgba >> 16);
    pixels[i + 2] = uint8_t(rgba >> 8);
    pixels[i + 3] = uint8_t(rgba);
  }
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

TEST(PagRenderTest, MattesUnderATurnedClipClipAsTheyDoUpright) {
  // A 40 x 40 precomposition turned 45 degrees (so its clip is no longer a list of rectangles):
  // a red 30 x 30 solid in it, matted by a solid over the precomposition's left half, must look
  // like a red solid of just the half the matte keeps drawn through the same turned
  // precomposition; only the pixels along the matte's edge may differ, by how the coverages
  // combine. The content reaches neither the precomposition's edges nor the matte's others.
  const struct {
    uint8_t type;
    uint8_t matteGrey;
    float keptX;  // the left edge of the half that shows, in the precomposition
  } cases[] = {
      {1, 0, 5},     // alpha
      {2, 0, 20},    // alpha inverted
      {3, 255, 5},   // luma of white
  };
  const auto turned = [](const Bytes& innerLayers) {
    const Bytes inner = vectorComposition(100, compositionAttributes(40, 40, 30, 30), innerLayers);
    const Bytes precomposition =
        layer(6, 1, concat({layerAttributes(30), transform2D({.anchorX = 20, .anchorY = 20, .x = 50, .y = 50, .rotation = 45}),
                            tag(12, Writer().encU32(100).time(0).bytes())}));
    return pagFile(concat({inner, vectorComposition(1, compositionAttributes(100, 100, 30, 30), precomposition)}));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    const Bytes matte = solidLayer(1, {}, c.matteGrey, c.matteGrey, c.matteGrey, 20, 40, 30, 0, 0, false);
    const Bytes content = solidLayer(2, {.x = 5, .y = 5}, 255, 0, 0, 30, 30, 30, 0, c.type);
    const Frame matted = render(turned(concat({matte, content})), 0);
    const Frame half = render(turned(solidLayer(3, {.x = c.keptX, .y = 5}, 255, 0, 0, 15, 30)), 0);
    ASSERT_EQ(matted.rgba.size(), half.rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < matted.rgba.size(); ++i) differing += std::abs(int(matted.rgba[i]) - int(half.rgba[i])) > 40;
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(drawnPixels(half), 400u);  // the half, 15 x 30, turned
  }
}

TEST(PagRenderTest, MattesAndOpacityKeepEveryPixelTheContentCovers) {
  // A red 20 x 10 solid at (10.5, 5.25) in a 41 x 23 frame covers a half column on the left
  // and right, three quarters of row 5 and a quarter of row 15; a matte over the whole frame
  // (or none, at half opacity) keeps each pixel's coverage times the matte's share. On a
  // surface twice the size the same holds at twice the coordinates.
  const struct {
    uint8_t type;
    uint8_t matteGrey;
    uint8_t matteOpacity;
    uint8_t opacity;
    double share;
  } cases[] = {
      {0, 0, 255, 128, 128 / 255.0},  // no matte, half opacity
      {1, 0, 255, 255, 1},            // alpha
      {2, 0, 0, 255, 1},              // alpha inverted, of a matte at zero opacity
      {3, 255, 255, 255, 1},          // luma of white
      {3, 128, 255, 255, 128 / 255.0},
      {4, 0, 255, 255, 1},            // luma inverted of black
  };
  auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type) * 1000 + c.matteGrey);
    const Bytes matte = solidLayer(1, {.opacity = c.matteOpacity}, c.matteGrey, c.matteGrey, c.matteGrey,
                                   41, 23, 30, 0, 0, false);
    const Bytes content = solidLayer(2, {.x = 10.5f, .y = 5.25f, .opacity = c.opacity}, 255, 0, 0, 20, 10,
                                     30, 0, c.type);
    const Bytes bytes = vectorFile(41, 23, 30, 30, c.type == 0 ? content : concat({matte, content}));
    auto file = pag::PAGFile::Load(bytes.data(), bytes.size());
    ASSERT_NE(file, nullptr);
    for (int scale : {1, 2}) {
      const Frame frame = render(file, 0, 41 * scale, 23 * scale);
      for (int y = 0; y < 23 * scale; ++y) {
        for (int x = 0; x < 41 * scale; ++x) {
          const double covered = overlap(x, x + 1, 10.5 * scale, 30.5 * scale) *
                                 overlap(y, y + 1, 5.25 * scale, 15.25 * scale);
          const int alpha = int(std::lround(255 * covered * c.share));
          const uint32_t got = frame.at(x, y);
          EXPECT_NEAR(int(got & 0xFF), alpha, 2) << scale << ": " << x << "," << y;
          EXPECT_NEAR(int(got >> 24), alpha, 2) << scale << ": " << x << "," << y;
          EXPECT_EQ(got & 0x00FFFF00u, 0u) << scale << ": " << x << "," << y;
        }
      }
    }
  }
}

TEST(PagRenderTest, BitmapSequencesReplaceDirtyRectsFromTheLastKeyframe) {
  // 8 x 8 at 10 fps in a 16 x 16 composition at 10 fps: frame 0 (keyframe) all red, frame 1 a
  // blue 4 x 4 rect at (4, 4), frame 2 nothing new, frame 3 (keyframe) a green 2 x 2 at (0, 0).
  Writer seq;
  seq.encI32(8).encI32(8).f32(10).encU32(4);
  seq.flag(true).flag(false).flag(false).flag(true);
  auto rect = [&](int x, int y, const Bytes& image) {
    seq.encI32(x).encI32(y).encU32(uint32_t(image.size())).raw(image);
  };
  seq.encU32(1);
  rect(0, 0, webp(8, 8, 0xFF0000FF));
  seq.encU32(1);
  rect(4, 4, webp(4, 4, 0x0000FFFF));
  seq.encU32(0);
  seq.encU32(1);
  rect(0, 0, webp(2, 2, 0x00FF00FF));
  const Bytes file = pagFile(tag(45, concat({Writer().encU32(1).bytes(), compositionAttributes(16, 16, 4, 10),
                                             tag(46, seq.bytes()), kEnd})));
  auto loaded = pag::PAGFile::Load(file.data(), file.size());
  ASSERT_NE(loaded, nullptr);
  // Scaled by 2 into the composition. Played out of order on purpose.
  const struct {
    int64_t frame;
    int x, y;
    uint32_t rgba;
  } cases[] = {{2, 12, 12, 0x0000FFFF}, {2, 2, 2, 0xFF0000FF}, {0, 12, 12, 0xFF0000FF},
               {1, 12, 12, 0x0000FFFF}, {3, 1, 1, 0x00FF00FF}, {3, 12, 12, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(render(loaded, c.frame).at(c.x, c.y), c.rgba) << c.frame << " " << c.x;
  }
}

}  // namespace
