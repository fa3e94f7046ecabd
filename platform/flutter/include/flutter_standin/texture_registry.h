// The headless engine's external textures and its raster thread. "Frame available" wakes the
// raster thread, which asks the texture's copy callback for the pixels, keeps a copy as the
// texture's latest frame and gives the buffer back through its release callback.
#pragma once

#include <flutter_texture_registrar.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace flutter_standin {

struct TextureFrame {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes, rows packed, R first
  uint64_t counter = 0;       // frames taken from this texture so far, this one included
};

}  // namespace flutter_standin

struct FlutterDesktopTextureRegistrar {
 public:
  // Larger frames than this (either side) are not taken.
  static constexpr size_t kMaxTextureSide = 16384;

  FlutterDesktopTextureRegistrar();
  ~FlutterDesktopTextureRegistrar();
  FlutterDesktopTextureRegistrar(const FlutterDesktopTextureRegistrar&) = delete;
  FlutterDesktopTextureRegistrar& operator=(const FlutterDesktopTextureRegistrar&) = delete;

  // -1 when refused: not a pixel-buffer texture, no callback, the raster thread has stopped,
  // or the driver asked for refusals. Ids are unique in the process.
  int64_t registerTexture(const FlutterDesktopTextureInfo& info);
  bool markFrameAvailable(int64_t texture_id);
  // completion runs on the raster thread once no copy of the texture is in progress or to
  // come; after stop() it runs at once on the calling thread.
  void unregisterTexture(int64_t texture_id, std::function<void()> completion);

  // Ends the raster thread; unregistrations still queued complete first.
  void stop();

  void setRefusesRegistrations(bool refuse);
  std::optional<flutter_standin::TextureFrame> latestFrame(int64_t texture_id) const;

 private:
  struct Texture {
    FlutterDesktopPixelBufferTextureCallback callback;
    void* user_data;
    size_t width = 0;  // size of the last frame taken
    size_t height = 0;
  };
  struct Removal {
    int64_t texture_id;
    std::function<void()> completion;
  };

  void rasterLoop();
  void copyFrame(int64_t texture_id, const Texture& texture);

  mutable std::mutex mutex_;  // never held while a callback of the host runs
  std::condition_variable work_;
  std::map<int64_t, Texture> textures_;
  std::set<int64_t> pending_;  // marked frame available, not yet copied
  std::vector<Removal> removals_;
  std::map<int64_t, flutter_standin::TextureFrame> frames_;
  bool stopping_ = false;
  bool stopped_ = false;
  bool refuse_ = false;
  std::thread raster_;
};
