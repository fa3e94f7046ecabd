// One beauty engine: its settings, made from any thread, and its processing, on the caller's
// current GL context. Every operation is serialised by the engine's own mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages.h"
#include "renderer.h"

namespace bef {

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bef_effect_result_t init(int width, int height, const char* modelDir);
  bef_effect_result_t setMode(int mode, int orderType);
  // paths and tags hold count entries each (tags may be null: no tags).
  bef_effect_result_t setNodes(const char** paths, const char** tags, int count);
  bef_effect_result_t appendNodes(const char** paths, const char** tags, int count);
  bef_effect_result_t removeNodes(const char** paths, int count);
  bef_effect_result_t updateNode(const char* path, const char* key, float value);
  bef_effect_result_t setFilter(const char* path);
  bef_effect_result_t setIntensity(int type, float value);
  bef_effect_result_t setSticker(const char* path);
  bef_effect_result_t setRenderCacheFile(const char* key, const char* path);
  bef_effect_result_t setRenderCacheImage(const char* key, const bef_effect_ai_image* image);
  bef_effect_result_t setSize(int width, int height);
  bef_effect_result_t checkFrame(uint32_t input);
  bef_effect_result_t process(uint32_t input, uint32_t output);
  bef_effect_result_t touch(int event, float x, float y, float force, float majorRadius,
                            int pointerId, int pointerCount);
  bef_effect_result_t gesture(int event, float x, float y, float dx, float dy, float factor);
  // Frees the GPU objects when the context they were made on is current; afterwards every
  // operation reports an invalid handle.
  void destroy();

 private:
  struct Node {
    std::string path;  // as the caller named it
    std::string tag;   // empty: none
    NodePackage package;
  };

  // Loads the packages of the named nodes, each path once, in order.
  bef_effect_result_t readNodes(const char** paths, const char** tags, int count,
                                std::vector<Node>& out) const;
  void appendLocked(std::vector<Node> request);
  std::string resolve(const std::string& path) const;
  FrameRecipe recipeLocked() const;
  bef_effect_result_t usableLocked() const;

  mutable std::mutex mutex_;
  bool destroyed_ = false;
  bool initialized_ = false;
  int width_ = 0;
  int height_ = 0;
  std::string modelDir_;
  SkinModel skin_;
  bool composerOn_ = true;
  bool orderByList_ = false;
  std::vector<Node> nodes_;
  std::shared_ptr<const RgbaImage> filterLut_;
  float filterIntensity_ = 1.0f;
  std::unique_ptr<StickerPackage> sticker_;
  std::map<std::string, std::shared_ptr<const RgbaImage>> renderCache_;
  // The GL context the GPU objects belong to, and the objects, made by the first process call.
  const void* context_ = nullptr;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace bef
