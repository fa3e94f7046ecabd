// A video file's frames through FFmpeg: demuxed with libavformat, decoded with libavcodec,
// converted to RGBA with libswscale.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <realtime_standin/frame_source.h>

#include <stdexcept>

namespace realtime_standin {

namespace {

// Turns an FFmpeg error code into readable text for the exceptions thrown below.
std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

class VideoFile final : public FrameSource {
 public:
  // Every failure throws through fail, which frees what was already made.
  VideoFile(const std::string& path, int32_t width, int32_t height) : path_(path) {
    av_log_set_level(AV_LOG_ERROR);  // the libraries' own chatter stays out of the host's output
    int result = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (result < 0) fail("cannot open", result);
    result = avformat_find_stream_info(format_, nullptr);
    if (result < 0) fail("cannot read the streams of", result);
    const AVCodec* codec = nullptr;
    // The negative result on failure goes to fail as its error code.
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) fail("no decodable video in", stream_);
    decoder_ = avcodec_alloc_context3(codec);
    if (decoder_ == nullptr) fail("no decoder for", AVERROR(ENOMEM));
    result = avcodec_parameters_to_context(decoder_, format_->streams[stream_]->codecpar);
    if (result >= 0) result = avcodec_open2(decoder_, codec, nullptr);
    if (result < 0) fail("cannot open the decoder of", result);
    if (decoder_->width <= 0 || decoder_->height <= 0 || decoder_->width > 8192 ||
        decoder_->height > 8192) {
      fail("unusable video size in", AVERROR_INVALIDDATA);
    }
    // A size of 0 keeps the decoder's own size; any other size is scaled in convert.
    width_ = width > 0 ? width : decoder_->width;
    height_ = height > 0 ? height : decoder_->height;
    packet_ = av_packet_alloc();
    decoded_ = av_frame_alloc();
    if (packet_ == nullptr || decoded_ == nullptr) fail("out of memory for", AVERROR(ENOMEM));
  }

  ~VideoFile() override {
    sws_freeContext(scaler_);
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
  }

  // The file loops: reaching its end rewinds it, and only a fresh pass that yields nothing throws.
  VideoFrame next() override {
    // At most two passes over the file: one to its end, and one again from the start.
    for (int pass = 0; pass < 2; ++pass) {
      if (decodeOne()) return convert();
      rewind();
    }
    throw std::runtime_error("no frame could be decoded from " + path_);
  }

  uint64_t produced() const override { return produced_; }

 private:
  // Frees and nulls every pointer because no destructor runs for a constructor that throws.
  [[noreturn]] void fail(const char* what, int code) {
    const std::string message = std::string(what) + " " + path_ + ": " + avError(code);
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
    throw std::runtime_error(message);
  }

  // One decoded frame into decoded_; false at the end of the file.
  bool decodeOne() {
    for (;;) {
      // Asks for a frame first, so frames ready from earlier packets come out before more is read.
      const int received = avcodec_receive_frame(decoder_, decoded_);
      if (received == 0) return true;
      if (received == AVERROR_EOF) return false;
      // Any other decode error ends the pass the same way the end of the file does.
      if (received != AVERROR(EAGAIN)) return false;
      if (draining_) return false;
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        // A null packet starts the drain, so buffered frames come out before AVERROR_EOF.
        draining_ = true;
        avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      // Packets of other streams are dropped, and either way the packet is unreferenced for reuse.
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
  }

  void rewind() {
    av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BACKWARD);
    // Flushing clears the decoder's end-of-stream state so the next pass can decode again.
    avcodec_flush_buffers(decoder_);
    draining_ = false;
  }

  VideoFrame convert() {
    // The cached context is rebuilt only if the decoded size or format changes.
    scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height,
                                   static_cast<AVPixelFormat>(decoded_->format), width_, height_,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) throw std::runtime_error("cannot convert the frames of " + path_);
    VideoFrame frame = makeFrame(ZGFlutterVideoFrameFormat_RGBA32, width_, height_);
    uint8_t* planes[4] = {frame.planes[0].data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame.param.strides[0], 0, 0, 0};
    sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, planes, strides);
    // Releases the decoded buffers before the next receive.
    av_frame_unref(decoded_);
    ++produced_;
    return frame;
  }

  std::string path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool draining_ = false;
  uint64_t produced_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> openVideoFile(const std::string& path, int32_t width,
                                           int32_t height) {
  if (width < 0 || height < 0 || width > 8192 || height > 8192) {
    throw std::invalid_argument("a video frame size is 0 (the file's own) or 1 to 8192");
  }
  return std::make_unique<VideoFile>(path, width, height);
}

}  // namespace realtime_standin
