#include <flutter_standin/texture_registry.h>

#include <atomic>
#include <utility>

namespace {

// Texture ids are unique across every engine of the process: the host keeps the textures of
// all its windows in one table keyed by id.
int64_t nextTextureId() {
  static std::atomic<int64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

FlutterDesktopTextureRegistrar::FlutterDesktopTextureRegistrar()
    : raster_([this] { rasterLoop(); }) {}

FlutterDesktopTextureRegistrar::~FlutterDesktopTextureRegistrar() { stop(); }

int64_t FlutterDesktopTextureRegistrar::registerTexture(const FlutterDesktopTextureInfo& info) {
  if (info.type != kFlutterDesktopPixelBufferTexture || !info.pixel_buffer_config.callback) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || refuse_) return -1;
  const int64_t id = nextTextureId();
  textures_[id] = Texture{info.pixel_buffer_config.callback, info.pixel_buffer_config.user_data};
  return id;
}

bool FlutterDesktopTextureRegistrar::markFrameAvailable(int64_t texture_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || textures_.count(texture_id) == 0) return false;
    pending_.insert(texture_id);
  }
  work_.notify_one();
  return true;
}

void FlutterDesktopTextureRegistrar::unregisterTexture(int64_t texture_id,
                                                       std::function<void()> completion) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) {
      // From here on the texture takes no marks; the raster thread drops it between copies.
      textures_.erase(texture_id);
      pending_.erase(texture_id);
      frames_.erase(texture_id);
      removals_.push_back(Removal{texture_id, std::move(completion)});
      completion = nullptr;
    }
  }
  if (completion) {
    completion();
  } else {
    work_.notify_one();
  }
}

void FlutterDesktopTextureRegistrar::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  work_.notify_one();
  if (raster_.joinable()) raster_.join();
}

void FlutterDesktopTextureRegistrar::setRefusesRegistrations(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = refuse;
}

std::optional<flutter_standin::TextureFrame> FlutterDesktopTextureRegistrar::latestFrame(
    int64_t texture_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = frames_.find(texture_id);
  if (found == frames_.end()) return std::nullopt;
  return found->second;
}

void FlutterDesktopTextureRegistrar::rasterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !pending_.empty() || !removals_.empty(); });

    // Copies first, without the lock: the host's callbacks take locks of their own that it
    // also holds while it marks frames or unregisters.
    std::vector<std::pair<int64_t, Texture>> copies;
    if (!stopping_) {
      for (const int64_t id : pending_) copies.emplace_back(id, textures_.at(id));
    }
    pending_.clear();
    if (!copies.empty()) {
      lock.unlock();
      for (const auto& [id, texture] : copies) copyFrame(id, texture);
      lock.lock();
    }

    // Removals after the copies: every copy that could still touch a removed texture is done.
    while (!removals_.empty()) {
      std::vector<Removal> removals;
      removals.swap(removals_);
      lock.unlock();
      for (auto& removal : removals) removal.completion();
      removals.clear();
      lock.lock();
    }

    if (stopping_) {
      stopped_ = true;
      return;
    }
  }
}

void FlutterDesktopTextureRegistrar::copyFrame(int64_t texture_id, const Texture& texture) {
  const FlutterDesktopPixelBuffer* buffer =
      texture.callback(texture.width, texture.height, texture.user_data);
  if (buffer == nullptr) return;

  std::optional<flutter_standin::TextureFrame> frame;
  if (buffer->buffer != nullptr && buffer->width > 0 && buffer->height > 0 &&
      buffer->width <= kMaxTextureSide && buffer->height <= kMaxTextureSide) {
    frame.emplace();
    frame->width = buffer->width;
    frame->height = buffer->height;
    frame->rgba.assign(buffer->buffer, buffer->buffer + buffer->width * buffer->height * 4);
  }
  if (buffer->release_callback) buffer->release_callback(buffer->release_context);
  if (!frame) return;

  std::lock_guard<std::mutex> lock(mutex_);
  const auto live = textures_.find(texture_id);
  if (live == textures_.end()) return;  // unregistered during the copy
  live->second.width = frame->width;
  live->second.height = frame->height;
  auto& latest = frames_[texture_id];
  frame->counter = latest.counter + 1;
  latest = std::move(*frame);
}
