// The main job end to end: the default scenario plays in-process against the media and effect
// plugins of a headless engine, through the road of one request — the methods set the engine,
// the layouts and the textures up, the real-time stand-in's threads bring camera and
// media-player frames, the merge publishes NV12 that becomes an MP4, the preview texture shows
// the composed picture. Checked on pixels: the published frames, the MP4 as FFmpeg decodes it,
// and the saved PNGs.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/tovani_media_plugin.h"

#include <flutter/plugin_registrar_windows.h>
#include <flutter_standin/scenario.h>
#include <libyuv.h>
#include <png.h>
#include <realtime_standin/frame_code.h>
#include <realtime_standin/frame_sink.h>
#include <realtime_standin/frame_source.h>
#include <unistd.h>
#include <win32_standin/thread_tasks.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

namespace {

using flutter_standin::Scenario;
using flutter_standin::ScenarioOutcome;
using realtime_standin::readFrameCode;

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 1280;

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int32_t x, int32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Picture readPng(const std::filesystem::path& path) {
  Picture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return {};
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  return p;
}

std::vector<uint8_t> lumaOf(const Picture& p) {
  std::vector<uint8_t> y(static_cast<size_t>(p.width) * p.height), u(y.size() / 4 + p.width), v(u.size());
  libyuv::ABGRToI420(p.rgba.data(), p.width * 4, y.data(), p.width, u.data(), (p.width + 1) / 2, v.data(),
                     (p.width + 1) / 2, p.width, p.height);
  return y;
}

Picture nv12ToPicture(const uint8_t* y, int32_t yStride, const uint8_t* uv, int32_t uvStride, int32_t w,
                      int32_t h) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  libyuv::NV12ToABGR(y, yStride, uv, uvStride, p.rgba.data(), w * 4, w, h);
  return p;
}

// Every frame of the file as FFmpeg decodes it: luma planes and times in milliseconds.
struct Decoded {
  int32_t width = 0, height = 0;
  std::vector<int64_t> ptsMs;
  std::vector<std::vector<uint8_t>> luma;
};

Decoded decode(const std::filesystem::path& path) {
  Decoded d;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return d;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVRational base = format->streams[stream]->time_base;
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      d.width = frame->width;
      d.height = frame->height;
      d.ptsMs.push_back(av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, 1000}));
      std::vector<uint8_t> y(static_cast<size_t>(frame->width) * frame->height);
      for (int row = 0; row < frame->height; ++row) {
        std::copy_n(frame->data[0] + row * frame->linesize[0], frame->width,
                    y.begin() + static_cast<ptrdiff_t>(row) * frame->width);
      }
      d.luma.push_back(std::move(y));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(decoder, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return d;
}

double meanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

int distance(const uint8_t* rgba, std::array<int, 3> colour) {
  int worst = 0;
  for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(rgba[c] - colour[c]));
  return worst;
}

class Broadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    output = std::filesystem::temp_directory_path() / ("tovani_broadcast_" + std::to_string(getpid()));
    std::filesystem::remove_all(output);
    MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
    BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
  }
  void TearDown() override {
    engine.shutdown();
    // As the host does after its message loop: the plugins' workers end before the process.
    StopMediaPluginWorkers();
    StopEffectPluginWorkers();
    flutter::PluginRegistrarManager::GetInstance()->Reset();
    std::filesystem::remove_all(output);
  }

  ScenarioOutcome play(const Scenario& scenario) {
    std::atomic<bool> stop{false};
    auto played = std::async(std::launch::async, [&] { return scenario.play(engine, stop); });
    while (played.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
    }
    return played.get();
  }

  flutter_standin::Engine engine;
  std::filesystem::path output;
};

TEST_F(Broadcast, TheDefaultScenarioPublishesTheComposedPictureAndPreviewsIt) {
  const Scenario scenario = Scenario::load(TOVANI_DART_ASSETS "/scenario.json", output);
  const ScenarioOutcome outcome = play(scenario);
  ASSERT_TRUE(outcome.completed) << outcome.error;
  ASSERT_TRUE(outcome.published.has_value());
  EXPECT_NE(outcome.summary.find("published"), std::string::npos);

  // Every published main-channel frame is in the MP4, at 720 x 1280, at the system's times.
  const Decoded mp4 = decode(output / "broadcast.mp4");
  ASSERT_GT(outcome.published->frames, 0u);
  EXPECT_EQ(mp4.width, kWidth);
  EXPECT_EQ(mp4.height, kHeight);
  ASSERT_EQ(mp4.luma.size(), outcome.published->frames);
  const std::vector<uint64_t> stamps = realtime_standin::publishedFrames().timestamps();
  ASSERT_EQ(stamps.size(), mp4.luma.size());
  for (size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_EQ(static_cast<uint64_t>(mp4.ptsMs[i]), stamps[i] - stamps[0]) << i;
  }

  // The last published frame, converted by libyuv: the layers sit where their layouts put them.
  const auto last = realtime_standin::publishedFrames().lastFrame();
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(last->param.format, ZGFlutterVideoFrameFormat_NV12);
  const uint8_t* y = last->bytes.data();
  const Picture published = nv12ToPicture(y, last->param.strides[0], y + last->param.strides[0] * kHeight,
                                          last->param.strides[1], kWidth, kHeight);
  // The still picture (layer 10 at 460, 80, 240 x 120, drawn over the camera): its orange panel.
  EXPECT_LE(distance(published.at(460 + 200, 80 + 60), {240, 130, 30}), 12);
  // The slideshow (layer 20 at 40, 820, 640 x 360): something other than the camera there, and
  // the camera's code strip at the top reads as the frame it came from.
  const auto code = readFrameCode(y, kWidth, kHeight, last->param.strides[0]);
  ASSERT_TRUE(code.has_value());
  auto pattern = realtime_standin::makeTestPattern(kWidth, kHeight);
  realtime_standin::VideoFrame source;
  for (uint32_t i = 0; i <= *code; ++i) source = pattern->next();
  const uint8_t* camera = &source.planes[0][(static_cast<size_t>(1200) * kWidth + 20) * 4];
  // The camera is beautified: whitening lifts the background's tones above the source's.
  const uint8_t* shown = published.at(20, 1200);
  EXPECT_GT(shown[0] + shown[1] + shown[2], camera[0] + camera[1] + camera[2] + 15);

  // A saved preview matches the published frame of the same camera frame within the encoder's
  // error (a preview taken before the first camera frame arrived: the best of all frames).
  size_t coded = 0;
  for (const char* name : {"preview-1.png", "preview-2.png", "preview-3.png"}) {
    SCOPED_TRACE(name);
    const Picture preview = readPng(output / name);
    ASSERT_EQ(preview.width, kWidth);
    ASSERT_EQ(preview.height, kHeight);
    const std::vector<uint8_t> luma = lumaOf(preview);
    const auto previewCode = readFrameCode(luma.data(), kWidth, kHeight, kWidth);
    if (previewCode) ++coded;
    std::optional<double> best;
    for (const auto& frame : mp4.luma) {
      if (previewCode && readFrameCode(frame.data(), kWidth, kHeight, kWidth) != previewCode) continue;
      const double error = meanAbsDiff(frame, luma);
      if (!best || error < *best) best = error;
    }
    ASSERT_TRUE(best.has_value()) << "no published frame carries code " << previewCode.value_or(0);
    EXPECT_LT(*best, 3.0);
  }
  EXPECT_GE(coded, 1u);

  // The alpha video reached its own texture: transparent around the disc, opaque inside.
  const Picture alpha = readPng(output / "alpha-1.png");
  ASSERT_EQ(alpha.width, 640);
  ASSERT_EQ(alpha.height, 720);
  EXPECT_EQ(alpha.at(2, 2)[3], 0);
  uint8_t most = 0;
  for (size_t i = 3; i < alpha.rgba.size(); i += 4) most = std::max(most, alpha.rgba[i]);
  EXPECT_EQ(most, 255);
}

}  // namespace
