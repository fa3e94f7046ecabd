// Where the stand-in engine's local and media-player frames come from: a generated moving test
// pattern, or a video file decoded with FFmpeg's libraries. Every frame is RGBA32 (bytes R, G,
// B, A), rows tightly packed.
#pragma once

#include <realtime_standin/driver.h>

#include <cstdint>
#include <memory>
#include <string>

namespace realtime_standin {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame; sources never run dry (a file starts again at its end).
  virtual VideoFrame next() = 0;
  // How many frames next() has produced so far.
  virtual uint64_t produced() const = 0;
};

// A moving test pattern of the given size: a colour gradient, a skin-toned oval that drifts
// and a bright square that runs around, with the frame's sequence number written into a code
// strip along the top edge (see frame_code.h), so the frame can be recognised in the output.
// Throws std::invalid_argument for a size below 16 x 16 or above 8192 a side.
std::unique_ptr<FrameSource> makeTestPattern(int32_t width, int32_t height);

// The video stream of a file, decoded and scaled to width x height (0 x 0: its own size),
// starting again at the end. Throws std::runtime_error naming the file when it cannot be
// opened or holds no decodable video.
std::unique_ptr<FrameSource> openVideoFile(const std::string& path, int32_t width = 0,
                                           int32_t height = 0);

}  // namespace realtime_standin
