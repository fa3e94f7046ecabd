// A headless engine with one plugin registrar, and a texture registrar that passes everything
// on to the engine's while counting unregistrations and keeping the registered texture objects,
// so a test can also play the raster thread itself.
#pragma once

#include <flutter/plugin_registrar_windows.h>
#include <flutter/texture_registrar.h>
#include <flutter_standin/driver.h>
#include <flutter_windows.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct LentPixels {
  size_t width = 0;
  size_t height = 0;
  std::vector<uint8_t> rgba;
};

class RecordingRegistrar : public flutter::TextureRegistrar {
 public:
  explicit RecordingRegistrar(flutter::TextureRegistrar& engine) : engine_(engine) {}

  int64_t RegisterTexture(flutter::TextureVariant* texture) override {
    const int64_t id = engine_.RegisterTexture(texture);
    std::lock_guard<std::mutex> lock(mutex_);
    if (id >= 0) textures_[id] = texture;
    return id;
  }
  bool MarkTextureFrameAvailable(int64_t id) override {
    return engine_.MarkTextureFrameAvailable(id);
  }
  void UnregisterTexture(int64_t id, std::function<void()> callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++unregistrations_[id];
    }
    engine_.UnregisterTexture(id, std::move(callback));
  }

  int unregistrations(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return unregistrations_[id];
  }
  int totalUnregistrations() {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& entry : unregistrations_) total += entry.second;
    return total;
  }

  // Asks the copy callback directly; the buffer is still lent when this returns.
  const FlutterDesktopPixelBuffer* lend(int64_t id) {
    flutter::TextureVariant* texture = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texture = textures_.at(id);
    }
    return std::get<flutter::PixelBufferTexture>(*texture).CopyPixelBuffer(0, 0);
  }
  static void giveBack(const FlutterDesktopPixelBuffer* buffer) {
    buffer->release_callback(buffer->release_context);
  }
  // One copy request played on the calling thread: the pixels, or none.
  std::optional<LentPixels> copyNow(int64_t id) {
    const FlutterDesktopPixelBuffer* buffer = lend(id);
    if (buffer == nullptr) return std::nullopt;
    LentPixels pixels{buffer->width, buffer->height,
                      std::vector<uint8_t>(buffer->buffer,
                                           buffer->buffer + buffer->width * buffer->height * 4)};
    giveBack(buffer);
    return pixels;
  }

 private:
  flutter::TextureRegistrar& engine_;
  std::mutex mutex_;
  std::map<int64_t, flutter::TextureVariant*> textures_;
  std::map<int64_t, int> unregistrations_;
};

class TextureTest : public ::testing::Test {
 protected:
  ~TextureTest() override { flutter::PluginRegistrarManager::GetInstance()->Reset(); }

  flutter::PluginRegistrarWindows& registrar() {
    return *flutter::PluginRegistrarManager::GetInstance()
                ->GetRegistrar<flutter::PluginRegistrarWindows>(
                    FlutterDesktopEngineGetPluginRegistrar(&engine, "TextureTest"));
  }

  flutter_standin::Engine engine;
  flutter_standin::Driver driver{engine};
  RecordingRegistrar textures{*registrar().texture_registrar()};
};
