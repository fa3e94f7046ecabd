// The model folder and the node, filter and sticker packages, read from disk into plain records.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bef_effect_ai_api.h"
#include "png_decode.h"

namespace bef {

// Skin detector of the model folder: a box in the Cb/Cr plane, in 0..1 units.
struct SkinModel {
  float cbMin = 0.0f;
  float cbMax = 0.0f;
  float crMin = 0.0f;
  float crMax = 0.0f;
};

bef_effect_result_t loadModel(const std::string& folder, SkinModel& out);

// Node kinds in the order the composer renders them by kind.
enum class NodeKind { Smooth, Whiten, Sharpen };

struct NodePackage {
  NodeKind kind = NodeKind::Smooth;
  std::map<std::string, float> intensities;  // every key of the kind, 0..1
};

bef_effect_result_t loadNode(const std::string& folder, NodePackage& out);

struct FilterPackage {
  std::shared_ptr<const RgbaImage> lut;  // 512 x 512: 8 x 8 tiles of a 64^3 lookup table
};

bef_effect_result_t loadFilter(const std::string& folder, FilterPackage& out);

// Where a sticker sits, in frame units from 0 to 1, (0, 0) at the top left.
struct StickerPlacement {
  float centerX = 0.5f;
  float centerY = 0.5f;
  float width = 0.0f;
  float height = 0.0f;
};

struct StickerPackage {
  std::shared_ptr<const RgbaImage> image;  // null when the sticker shows a render-cache image
  std::string cacheKey;                    // the render-cache key, when image is null
  StickerPlacement placement;
};

bef_effect_result_t loadSticker(const std::string& folder, StickerPackage& out);

}  // namespace bef
