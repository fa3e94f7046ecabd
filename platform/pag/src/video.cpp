// H.264 video sequences through libavcodec; pictures converted with libyuv. With an alpha
// area, the alpha of each pixel is the luma of its copy in that area.
#include "render.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}
#include <libyuv.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pag_standin {

namespace {

// The alpha of an alpha-area luma (full range as it is, limited range expanded) and each
// channel value premultiplied by each alpha, rounded, worked out once.
struct AlphaTables {
  std::array<uint8_t, 256> fullRange{};
  std::array<uint8_t, 256> limitedRange{};
  std::vector<uint8_t> premultiplied = std::vector<uint8_t>(256 * 256);  // [alpha * 256 + channel]
  AlphaTables() {
    for (int v = 0; v < 256; ++v) {
      fullRange[size_t(v)] = uint8_t(v);
      limitedRange[size_t(v)] = uint8_t(std::clamp((v - 16) * 255 / 219, 0, 255));
      for (uint32_t c = 0; c < 256; ++c) premultiplied[size_t(v) * 256 + c] = uint8_t((c * uint32_t(v) + 127) / 255);
    }
  }
};

const AlphaTables& alphaTables() {
  static const AlphaTables tables;
  return tables;
}

}  // namespace

struct VideoDecoder::Impl {
  const VideoSequence& sequence;
  const AVCodec* codec = nullptr;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* picture = nullptr;
  size_t next = 0;         // the next frame, in decode order, to hand the decoder
  bool draining = false;   // the end of the sequence has been signalled
  Frame lastPts = -1;      // the last picture the decoder gave
  cairo_surface_t* surface = nullptr;
  Frame surfacePts = -1;

  explicit Impl(const VideoSequence& s) : sequence(s) {}

  ~Impl() {
    if (surface != nullptr) cairo_surface_destroy(surface);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }

  bool open() {
    codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    context = avcodec_alloc_context3(codec);
    packet = av_packet_alloc();
    picture = av_frame_alloc();
    if (context == nullptr || packet == nullptr || picture == nullptr) return false;
    const size_t extra = sequence.sps.size() + sequence.pps.size();
    context->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) return false;
    std::copy(sequence.sps.begin(), sequence.sps.end(), context->extradata);
    std::copy(sequence.pps.begin(), sequence.pps.end(), context->extradata + sequence.sps.size());
    context->extradata_size = static_cast<int>(extra);
    context->thread_count = 1;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sequence.width, sequence.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    return avcodec_open2(context, codec, nullptr) == 0;
  }

  void restartAt(size_t index) {
    avcodec_flush_buffers(context);
    next = index;
    draining = false;
    lastPts = -1;
  }

  // Feeds the decoder one more access unit (or the end); false when nothing is left.
  bool feed() {
    if (draining) return false;
    if (next >= sequence.frames.size()) {
      avcodec_send_packet(context, nullptr);
      draining = true;
      return true;
    }
    const VideoFrame& frame = sequence.frames[next++];
    av_packet_unref(packet);
    std::vector<uint8_t> data = frame.data;
    if (frame.isKeyframe) {
      // Parameter sets ahead of every keyframe, so a restart there decodes on its own.
      data.insert(data.begin(), sequence.pps.begin(), sequence.pps.end());
      data.insert(data.begin(), sequence.sps.begin(), sequence.sps.end());
    }
    if (av_new_packet(packet, static_cast<int>(data.size())) != 0) return false;
    std::copy(data.begin(), data.end(), packet->data);
    packet->pts = frame.frame;
    packet->dts = static_cast<int64_t>(next - 1);
    if (frame.isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
    const int result = avcodec_send_packet(context, packet);
    return result == 0 || result == AVERROR_INVALIDDATA || result == AVERROR(EAGAIN);
  }

  void convert() {
    const int w = sequence.width;
    const int h = sequence.height;
    cairo_surface_flush(surface);
    uint8_t* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const bool yuv420 = picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P;
    if (!yuv420 || picture->width < w || picture->height < h) {
      // A picture this does not convert shows as nothing.
      std::fill(out, out + size_t(stride) * h, 0);
    } else {
      const bool full = picture->color_range == AVCOL_RANGE_JPEG || picture->format == AV_PIX_FMT_YUVJ420P;
      (full ? libyuv::J420ToARGB : libyuv::I420ToARGB)(
          picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
          picture->data[2], picture->linesize[2], out, stride, w, h);
      const int ax = sequence.alphaStartX;
      const int ay = sequence.alphaStartY;
      const bool alpha = (ax > 0 || ay > 0) && picture->width >= ax + w && picture->height >= ay + h;
      if (alpha) {
        const AlphaTables& tables = alphaTables();
        const uint8_t* toAlpha = full ? tables.fullRange.data() : tables.limitedRange.data();
        for (int y = 0; y < h; ++y) {
          const uint8_t* luma = picture->data[0] + size_t(y + ay) * picture->linesize[0] + ax;
          auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * stride);
          for (int x = 0; x < w; ++x) {
            const uint8_t a = toAlpha[luma[x]];
            const uint8_t* scale = &tables.premultiplied[size_t(a) * 256];
            const uint32_t p = row[x];
            row[x] = (uint32_t(a) << 24) | (uint32_t(scale[(p >> 16) & 0xFF]) << 16) |
                     (uint32_t(scale[(p >> 8) & 0xFF]) << 8) | scale[p & 0xFF];
          }
        }
      }
    }
    cairo_surface_mark_dirty(surface);
  }

  size_t keyframeFor(Frame target) const {
    size_t key = 0;
    for (size_t i = 0; i < sequence.frames.size(); ++i) {
      if (sequence.frames[i].isKeyframe && sequence.frames[i].frame <= target) key = i;
    }
    return key;
  }

  cairo_surface_t* frameAt(Frame target) {
    if (surfacePts == target) return surface;
    const size_t key = keyframeFor(target);
    if (!(lastPts < target && key < next)) restartAt(key);
    // Bounded: every round either takes a picture or feeds one more unit.
    for (size_t rounds = 0; rounds < 4 * sequence.frames.size() + 16; ++rounds) {
      const int got = avcodec_receive_frame(context, picture);
      if (got == 0) {
        const Frame pts = picture->pts == AV_NOPTS_VALUE ? lastPts + 1 : picture->pts;
        lastPts = pts;
        if (pts >= target) {
          convert();
          surfacePts = target;
          av_frame_unref(picture);
          return surface;
        }
        av_frame_unref(picture);
        continue;
      }
      if (got != AVERROR(EAGAIN) || !feed()) break;
    }
    return surfacePts >= 0 ? surface : nullptr;
  }
};

VideoDecoder::VideoDecoder(const VideoSequence& sequence) : impl_(std::make_unique<Impl>(sequence)) {
  if (!impl_->open()) impl_.reset();
}

VideoDecoder::~VideoDecoder() = default;

cairo_surface_t* VideoDecoder::frameAt(Frame frame) {
  return impl_ ? impl_->frameAt(frame) : nullptr;
}

}  // namespace pag_standin
