// H.264 in MP4 through FFmpeg: libx264 when libavcodec has it, else another H.264 encoder.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <libyuv.h>
#include <realtime_standin/stream_publisher.h>

#include <stdexcept>
#include <string>

namespace realtime_standin {

namespace {

// Turns an FFmpeg error code into readable text for the exceptions thrown below.
std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Prefers libx264 by name, then any H.264 encoder libavcodec registers, and returns null if there
// is none.
const AVCodec* findH264Encoder() {
  if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
  return avcodec_find_encoder(AV_CODEC_ID_H264);
}

// The list ends at AV_PIX_FMT_NONE, and a codec with no list counts as not supporting the format,
// so the encoder falls back to YUV420P.
bool supports(const AVCodec* codec, AVPixelFormat format) {
  if (codec->pix_fmts == nullptr) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

}  // namespace

// Owns every FFmpeg object of one open file, and failed latches the first error so later frames
// are dropped.
struct Mp4Writer::State {
  AVFormatContext* output = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  bool failed = false;
  int64_t lastPts = -1;
  uint64_t firstMs = 0;

  // Frees whatever a partly finished open managed to allocate, and closes the file only if it was
  // opened.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (output != nullptr) {
      if (output->pb != nullptr) avio_closep(&output->pb);
      avformat_free_context(output);
    }
  }

  // Sends a frame (null: drain) and writes every packet the encoder gives back.
  void encode(AVFrame* input) {
    if (avcodec_send_frame(encoder, input) < 0) {
      failed = true;
      return;
    }
    for (;;) {
      const int got = avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder wants more input, and EOF means a drain has finished.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) {
        failed = true;
        return;
      }
      // Packets leave the encoder in milliseconds, and the muxer may have changed the stream's
      // time base while writing the header.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // A write error marks the file as failed, but the loop still empties the encoder.
      if (av_interleaved_write_frame(output, packet) < 0) failed = true;
    }
  }
};

Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer() { close(); }

void Mp4Writer::open(const std::filesystem::path& path, int32_t width, int32_t height,
                     int32_t fps) {
  if (state_) throw std::runtime_error("the MP4 writer is open already");
  // 4:2:0 chroma halves each dimension, so both sides must be even.
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
    throw std::runtime_error("an MP4 frame size must be even and positive");
  }
  // Built in a local so that any throw below frees it and leaves state_ empty.
  auto state = std::make_unique<State>();
  av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter stays out of the host's output
  const std::string name = path.string();
  auto fail = [&](const std::string& what, int code) {
    throw std::runtime_error(what + " (" + name + "): " + avError(code));
  };
  int result = avformat_alloc_output_context2(&state->output, nullptr, "mp4", name.c_str());
  if (result < 0 || state->output == nullptr) fail("cannot make an MP4 file", result);
  const AVCodec* codec = findH264Encoder();
  if (codec == nullptr) throw std::runtime_error("libavcodec has no H.264 encoder");
  state->encoder = avcodec_alloc_context3(codec);
  state->encoder->width = width;
  state->encoder->height = height;
  // A millisecond time base lets the frame timestamps serve directly as pts.
  state->encoder->time_base = AVRational{1, 1000};
  state->encoder->framerate = AVRational{fps > 0 ? fps : 30, 1};
  // NV12 is copied through when the encoder takes it; otherwise writeNv12 converts each frame to
  // I420.
  state->encoder->pix_fmt = supports(codec, AV_PIX_FMT_NV12) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  // One keyframe every two seconds, for example 50 frames at 25 fps.
  state->encoder->gop_size = 2 * (fps > 0 ? fps : 30);
  // Without B-frames, packets come out in input order.
  state->encoder->max_b_frames = 0;
  // Two threads: the encoder is the stand-in's, and leaves the machine to the system's workers.
  state->encoder->thread_count = 2;
  if (state->output->oformat->flags & AVFMT_GLOBALHEADER) {
    state->encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  // These private options are set only on libx264.
  if (std::string(codec->name) == "libx264") {
    av_opt_set(state->encoder->priv_data, "preset", "veryfast", 0);
    av_opt_set(state->encoder->priv_data, "tune", "zerolatency", 0);
    av_opt_set(state->encoder->priv_data, "crf", "18", 0);
  }
  result = avcodec_open2(state->encoder, codec, nullptr);
  if (result < 0) fail(std::string("cannot open the encoder ") + codec->name, result);
  state->stream = avformat_new_stream(state->output, nullptr);
  if (state->stream == nullptr) fail("cannot add a video stream", AVERROR(ENOMEM));
  state->stream->time_base = state->encoder->time_base;
  state->stream->avg_frame_rate = state->encoder->framerate;
  result = avcodec_parameters_from_context(state->stream->codecpar, state->encoder);
  if (result < 0) fail("cannot describe the video stream", result);
  result = avio_open(&state->output->pb, name.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) fail("cannot open the file", result);
  result = avformat_write_header(state->output, nullptr);
  if (result < 0) fail("cannot write the MP4 header", result);
  state->headerWritten = true;
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  state->frame->format = state->encoder->pix_fmt;
  state->frame->width = width;
  state->frame->height = height;
  // The frame buffer is allocated once and reused for every frame.
  result = av_frame_get_buffer(state->frame, 0);
  if (result < 0) fail("cannot allocate a video frame", result);
  state_ = std::move(state);
}

void Mp4Writer::writeNv12(const uint8_t* y, int32_t yStride, const uint8_t* uv, int32_t uvStride,
                          uint64_t timeMs) {
  // Does nothing before open, after close, or after any failure.
  if (!state_ || state_->failed) return;
  State& s = *state_;
  // Copies the buffer if the encoder still holds a reference to it.
  if (av_frame_make_writable(s.frame) < 0) {
    s.failed = true;
    return;
  }
  const int32_t w = s.encoder->width;
  const int32_t h = s.encoder->height;
  if (s.encoder->pix_fmt == AV_PIX_FMT_NV12) {
    libyuv::NV12Copy(y, yStride, uv, uvStride, s.frame->data[0], s.frame->linesize[0],
                     s.frame->data[1], s.frame->linesize[1], w, h);
  } else {
    libyuv::NV12ToI420(y, yStride, uv, uvStride, s.frame->data[0], s.frame->linesize[0],
                       s.frame->data[1], s.frame->linesize[1], s.frame->data[2],
                       s.frame->linesize[2], w, h);
  }
  if (s.lastPts < 0) s.firstMs = timeMs;
  int64_t pts = timeMs >= s.firstMs ? static_cast<int64_t>(timeMs - s.firstMs) : 0;
  // Keeps pts strictly increasing: with firstMs 1000, times 1000, 1033 and 1033 give pts 0, 33 and
  // 34.
  if (pts <= s.lastPts) pts = s.lastPts + 1;
  s.lastPts = pts;
  s.frame->pts = pts;
  s.encode(s.frame);
}

bool Mp4Writer::close() {
  if (!state_) return false;
  // Moving the state out first leaves the writer closed whatever happens next.
  std::unique_ptr<State> s = std::move(state_);
  // The drain must come before the trailer so the last packets reach the file.
  s->encode(nullptr);
  if (s->headerWritten && av_write_trailer(s->output) < 0) s->failed = true;
  // Returns false when the writer was not open or when any step failed.
  return !s->failed;
}

std::string Mp4Writer::encoderName() const {
  return state_ ? state_->encoder->codec->name : std::string();
}
int32_t Mp4Writer::width() const { return state_ ? state_->encoder->width : 0; }
int32_t Mp4Writer::height() const { return state_ ? state_->encoder->height : 0; }

}  // namespace realtime_standin
