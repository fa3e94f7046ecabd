// The real-time stand-in's media: frame codes read back after libyuv's own conversion and
// scaling, the test pattern, the MP4 writer and the published stream checked with FFmpeg's
// decoder, and video files that cannot be read.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <libyuv.h>
#include <realtime_standin/frame_code.h>
#include <realtime_standin/frame_source.h>
#include <realtime_standin/stream_publisher.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace realtime_standin;

// One NV12 picture held in a single buffer with no row padding: width × height luma bytes, then
// the interleaved UV plane of height / 2 rows of width bytes. For 720 × 1280 the UV plane starts
// at byte 921600 and the whole buffer is 1382400 bytes.
struct Nv12 {
  int32_t width, height;
  std::vector<uint8_t> bytes;  // Y then UV, packed
  const uint8_t* y() const { return bytes.data(); }
  const uint8_t* uv() const { return bytes.data() + static_cast<size_t>(width) * height; }
};

// libyuv's ABGR names the bytes R, G, B, A in memory order, which is the RGBA32 layout. The source
// keeps its own stride while both output planes get the width as stride, so the result is packed
// as Nv12 expects.
Nv12 toNv12(const VideoFrame& rgba) {
  const int32_t w = rgba.param.width, h = rgba.param.height;
  Nv12 out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3 / 2)};
  libyuv::ABGRToNV12(rgba.planes[0].data(), rgba.param.strides[0], out.bytes.data(), w,
                     out.bytes.data() + static_cast<size_t>(w) * h, w, w, h);
  return out;
}

// The process id in the name keeps test runs that share a temporary folder from writing over each
// other's files.
std::filesystem::path tempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("tovani_media_test_" + std::to_string(getpid()) + "_" + name);
}

// What FFmpeg's own demuxer and decoder find in a file: the frames' size, their presentation
// times in milliseconds and their luma planes.
struct Decoded {
  // Size of the last frame decoded; both stay 0 when the file cannot be opened or yields no frame.
  int32_t width = 0, height = 0;
  std::vector<int64_t> ptsMs;
  // One luma plane per decoded frame, in the decoder's output order, copied without the decoder's
  // row padding.
  std::vector<std::vector<uint8_t>> luma;
};

// A file that cannot be opened gives an empty Decoded. Packets of other streams are dropped, and
// after each packet every frame the decoder has ready is drained. At the end of input a null
// packet puts the decoder into draining, so frames it still holds come out too; without it the
// last frames would be missing from the counts the tests compare.
Decoded decodeFile(const std::filesystem::path& path) {
  Decoded d;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return d;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  // Times come back in the stream's time base and are rescaled to milliseconds with rounding: with
  // a base of 1/15360, a timestamp of 512 becomes 33 ms.
  const AVRational base = format->streams[stream]->time_base;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      d.width = frame->width;
      d.height = frame->height;
      d.ptsMs.push_back(av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, 1000}));
      // linesize may be larger than the width, so rows are copied one at a time into a tightly
      // packed plane.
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
    // Unreferencing after each read releases the packet's data before av_read_frame fills the
    // packet again.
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

// Mean of the per-byte absolute differences: {10, 20} against {12, 17} gives (2 + 3) / 2 = 2.5.
double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / n;
}

// Each case grey-fills an RGBA frame, stamps a code, converts it to I420 and bilinearly scales the
// luma as a pipeline would. The cases cover no scaling, halving, a 1.5 ratio, odd sizes and 4K. A
// sequence at or above kCodeModulus reads back reduced, so kCodeModulus + 5 reads as 5.
TEST(FrameCode, ReadsBackAfterConversionAndScalingAtTheSizesUsersHave) {
  struct Case {
    int32_t w, h, outW, outH;
    uint64_t sequence;
  };
  for (const Case& c : {Case{720, 1280, 720, 1280, 0}, Case{720, 1280, 360, 640, 12345},
                        Case{1920, 1080, 1280, 720, kCodeModulus - 1},
                        Case{641, 359, 641, 359, kCodeModulus + 5}, Case{3840, 2160, 1920, 1080, 77}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH);
    VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, c.w, c.h);
    std::fill(frame.planes[0].begin(), frame.planes[0].end(), 128);
    writeFrameCode(frame.planes[0].data(), c.w, c.h, frame.param.strides[0], c.sequence);
    // Only the luma plane is read afterwards; the chroma planes just need to be large enough.
    std::vector<uint8_t> y(static_cast<size_t>(c.w) * c.h), u(y.size()), v(y.size());
    libyuv::ABGRToI420(frame.planes[0].data(), frame.param.strides[0], y.data(), c.w, u.data(), c.w,
                       v.data(), c.w, c.w, c.h);
    std::vector<uint8_t> scaled(static_cast<size_t>(c.outW) * c.outH);
    libyuv::ScalePlane(y.data(), c.w, c.w, c.h, scaled.data(), c.outW, c.outW, c.outH,
                       libyuv::kFilterBilinear);
    // The scaled plane is packed, so its stride is its width.
    EXPECT_EQ(readFrameCode(scaled.data(), c.outW, c.outH, c.outW), c.sequence % kCodeModulus);
  }
}

// Uniform planes at grey, white and black levels carry no code. A null plane, a width of 8 and a
// stride below the width are each expected to read as nothing rather than fail.
TEST(FrameCode, FramesWithoutACodeAndBadSizesReadNothing) {
  std::vector<uint8_t> grey(720 * 1280, 128), white(720 * 1280, 235), black(720 * 1280, 16);
  EXPECT_EQ(readFrameCode(grey.data(), 720, 1280, 720), std::nullopt);
  EXPECT_EQ(readFrameCode(white.data(), 720, 1280, 720), std::nullopt);
  EXPECT_EQ(readFrameCode(black.data(), 720, 1280, 720), std::nullopt);
  EXPECT_EQ(readFrameCode(nullptr, 720, 1280, 720), std::nullopt);
  EXPECT_EQ(readFrameCode(grey.data(), 8, 1280, 8), std::nullopt);
  EXPECT_EQ(readFrameCode(grey.data(), 720, 1280, 100), std::nullopt);
}

// Three frames enter but only two distinct coded frames leave. A repeat of frame 0 and an uncoded
// frame add no sample, and the dropped frame 1 costs none.
TEST(LatencyProbe, OneSamplePerCodedFrameThatLeaves) {
  auto pattern = makeTestPattern(720, 1280);
  LatencyProbe probe;
  std::vector<Nv12> frames;
  for (int i = 0; i < 3; ++i) {
    // produced() is read before next(), so the count recorded is the one carried by the frame
    // about to be made; the samples expected below depend on that order.
    probe.frameEntered(pattern->produced());
    frames.push_back(toNv12(pattern->next()));
  }
  probe.frameLeft(frames[0].y(), 720, 1280, 720);
  probe.frameLeft(frames[0].y(), 720, 1280, 720);  // merged again: no new sample
  probe.frameLeft(frames[2].y(), 720, 1280, 720);  // frame 1 was dropped on the way
  std::vector<uint8_t> uncoded(720 * 1280, 90);
  probe.frameLeft(uncoded.data(), 720, 1280, 720);
  const LatencySummary s = probe.summary();
  EXPECT_EQ(s.samples, 2u);
  // Only the ordering within the summary is checked, since the timings depend on how fast the test
  // runs.
  EXPECT_GE(s.worstMs, s.p95Ms);
  EXPECT_GE(s.p95Ms, 0.0);
}

// Consecutive frames must differ, so the pattern moves, and produced() counts calls to next().
// Widths of 0, 15 and 9000 and a negative height are refused with invalid_argument.
TEST(TestPattern, MovesAndCountsItsFramesAndRefusesUnusableSizes) {
  auto pattern = makeTestPattern(720, 1280);
  const VideoFrame a = pattern->next();
  const VideoFrame b = pattern->next();
  EXPECT_EQ(a.param.format, ZGFlutterVideoFrameFormat_RGBA32);
  EXPECT_EQ(a.param.strides[0], 720 * 4);
  EXPECT_EQ(pattern->produced(), 2u);
  EXPECT_NE(a.planes[0], b.planes[0]);
  for (auto [w, h] : {std::pair{0, 100}, {15, 100}, {100, -1}, {9000, 100}}) {
    EXPECT_THROW(makeTestPattern(w, h), std::invalid_argument);
  }
}

// Times are large absolute milliseconds at irregular gaps, and the file's times come out relative
// to the first. So 1'700'000'000'070 becomes 70 and its repeat becomes 71. Each frame's luma must
// stay within a mean error of 1.5 of what was written.
TEST(Mp4Writer, FFmpegDecodesEveryFrameAtItsTimeAndNearItsPixels) {
  const auto path = tempFile("writer.mp4");
  auto pattern = makeTestPattern(720, 1280);
  std::vector<Nv12> written;
  // Irregular times, one repeated: the repeat moves one millisecond on.
  const std::vector<uint64_t> times = {1'700'000'000'000, 1'700'000'000'033, 1'700'000'000'070,
                                       1'700'000'000'070, 1'700'000'000'133};
  {
    // The writer lives in its own scope and is closed before decoding, so the file is complete
    // when FFmpeg reads it.
    Mp4Writer writer;
    writer.open(path, 720, 1280, 30);
    EXPECT_FALSE(writer.encoderName().empty());
    for (uint64_t t : times) {
      written.push_back(toNv12(pattern->next()));
      writer.writeNv12(written.back().y(), 720, written.back().uv(), 720, t);
    }
    ASSERT_TRUE(writer.close());
  }
  const Decoded d = decodeFile(path);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 1280);
  ASSERT_EQ(d.luma.size(), written.size());
  EXPECT_EQ(d.ptsMs, (std::vector<int64_t>{0, 33, 70, 71, 133}));
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_LT(meanAbsDiff(d.luma[i].data(), written[i].y(), 720 * 1280), 1.5) << i;
  }
  std::filesystem::remove(path);
}

// An odd width (721) and a folder that does not exist each make open() throw runtime_error.
// close() afterwards returns false because nothing was opened.
TEST(Mp4Writer, RefusesOddSizesAndUnwritableFiles) {
  Mp4Writer writer;
  EXPECT_THROW(writer.open(tempFile("odd.mp4"), 721, 1280, 30), std::runtime_error);
  EXPECT_THROW(writer.open("/nonexistent-folder/x.mp4", 720, 1280, 30), std::runtime_error);
  EXPECT_FALSE(writer.close());
}

// Sends a packed Nv12 through the capture manager singleton as the app would. Both strides equal
// the width, so the byte count is width × height × 3 / 2.
void publish(const Nv12& frame, uint64_t timestamp, ZGFlutterPublishChannel channel) {
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.width = frame.width;
  param.height = frame.height;
  param.strides[0] = frame.width;
  param.strides[1] = frame.width;
  ZegoCustomVideoCaptureManager::getInstance()->sendCustomVideoCaptureRawData(
      frame.bytes.data(), static_cast<unsigned int>(frame.bytes.size()), param, timestamp, channel);
}

// Only main-channel frames at the size of the first one are written. The six aux frames are
// ignored, and the 320 × 240 main frame is counted in otherSize. Six frames 40 ms apart span 5000
// to 5200, and five intervals over 200 ms give 25 frames a second.
TEST(StreamPublisher, WritesTheMainChannelAtTheSystemsTimestamps) {
  const auto path = tempFile("published.mp4");
  auto pattern = makeTestPattern(360, 640);
  auto other = makeTestPattern(320, 240);
  LatencyProbe probe;
  StreamPublisher publisher(path, 30, &probe);
  publisher.start();
  for (int i = 0; i < 6; ++i) {
    // next() is called twice per round, so main frames carry even codes and aux frames odd ones.
    // Only the main frames' codes are entered, and each gives one latency sample.
    probe.frameEntered(pattern->produced());
    publish(toNv12(pattern->next()), 5000 + 40 * i, ZGFlutterPublishChannel_Main);
    publish(toNv12(pattern->next()), 5000 + 40 * i, ZGFlutterPublishChannel_Aux);  // not main
  }
  publish(toNv12(other->next()), 6000, ZGFlutterPublishChannel_Main);  // another size
  // stop() comes before stats() and decoding, so every frame sent is counted and the file is
  // finished.
  publisher.stop();
  const PublishStats stats = publisher.stats();
  EXPECT_EQ(stats.frames, 6u);
  EXPECT_EQ(stats.otherSize, 1u);
  EXPECT_EQ(stats.firstMs, 5000u);
  EXPECT_EQ(stats.lastMs, 5200u);
  EXPECT_DOUBLE_EQ(stats.fps(), 25.0);
  EXPECT_EQ(probe.summary().samples, 6u);
  const Decoded d = decodeFile(path);
  // The system's timestamps are written relative to the first rather than at a fixed 30 fps, so
  // 5000 + 40 i becomes 40 i.
  EXPECT_EQ(d.ptsMs, (std::vector<int64_t>{0, 40, 80, 120, 160, 200}));
  std::filesystem::remove(path);
}

// Four frames are written at 0, 33, 66 and 99 ms. Reading nine means the file is decoded again
// from its start twice, so frame i should match original i % 4.
TEST(VideoFile, DecodesAFileAgainAndAgainAtTheRequestedSize) {
  const auto path = tempFile("source.mp4");
  auto pattern = makeTestPattern(640, 360);
  std::vector<VideoFrame> originals;
  {
    Mp4Writer writer;
    writer.open(path, 640, 360, 30);
    for (int i = 0; i < 4; ++i) {
      originals.push_back(pattern->next());
      const Nv12 nv12 = toNv12(originals.back());
      writer.writeNv12(nv12.y(), 640, nv12.uv(), 640, 33 * i);
    }
    ASSERT_TRUE(writer.close());
  }
  // With no size given, frames come at the file's own 640 × 360.
  auto file = openVideoFile(path.string());
  for (int i = 0; i < 9; ++i) {
    const VideoFrame frame = file->next();
    ASSERT_EQ(frame.param.width, 640);
    ASSERT_EQ(frame.param.height, 360);
    ASSERT_EQ(frame.param.format, ZGFlutterVideoFrameFormat_RGBA32);
    // The file's frames come round again in order, within the codec's and the colour
    // conversion's error.
    EXPECT_LT(meanAbsDiff(frame.planes[0].data(), originals[i % 4].planes[0].data(),
                          frame.planes[0].size()),
              4.0)
        << i;
  }
  EXPECT_EQ(file->produced(), 9u);
  // The requested size replaces the file's own.
  auto scaled = openVideoFile(path.string(), 320, 180);
  EXPECT_EQ(scaled->next().param.width, 320);
  std::filesystem::remove(path);
}

// A missing file, a file of plain text and an empty file must each throw runtime_error with the
// path in its message. ADD_FAILURE marks a case that did not throw.
TEST(VideoFile, UnreadableFilesFailWithTheirName) {
  const auto garbage = tempFile("garbage.mp4");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // file is opened.
  std::ofstream(garbage) << "not a video at all, just words";
  const auto empty = tempFile("empty.mp4");
  std::ofstream{empty};
  for (const std::filesystem::path& path : {tempFile("missing.mp4"), garbage, empty}) {
    try {
      openVideoFile(path.string());
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  // A negative width gives invalid_argument rather than the runtime_error this file would
  // otherwise give, so the size is refused before the file is read.
  EXPECT_THROW(openVideoFile(garbage.string(), -1, 10), std::invalid_argument);
  std::filesystem::remove(garbage);
  std::filesystem::remove(empty);
}

}  // namespace
