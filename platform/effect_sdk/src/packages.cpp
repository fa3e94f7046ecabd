/*
 * Turns package folders into plain records. Each loader reads a manifest, checks its identifying
 * key, validates every value it uses, and writes out only at the end, so a failure leaves out as
 * it was. Node, filter and sticker packages share manifest.txt, while the model folder uses
 * model.txt with a format and version check. Images are decoded by decodePng into shared const
 * RgbaImage objects. Package errors are logged with the folder and returned as
 * BEF_RESULT_BAD_PACKAGE; the reader's and decoder's own codes pass through unchanged.
 */
#include "packages.h"

#include "logging.h"
#include "manifest.h"

namespace bef {
namespace {

constexpr const char* kManifest = "manifest.txt";
constexpr const char* kCachePrefix = "cache:";

bef_effect_result_t badPackage(const std::string& folder, const std::string& what) {
  logLine(BEF_LOG_LEVEL_ERROR, folder + ": " + what);
  return BEF_RESULT_BAD_PACKAGE;
}

// Reads the manifest and checks its "kind".
bef_effect_result_t readPackage(const std::string& folder, const std::string& kind,
                                Manifest& manifest) {
  if (const auto rc = Manifest::read(folder, kManifest, manifest); rc != BEF_RESULT_SUC) return rc;
  // text gives nullopt for a missing key, and nullopt never equals a string, so a manifest without
  // kind is refused as well.
  if (manifest.text("kind") != kind) return badPackage(folder, "not a " + kind + " package");
  return BEF_RESULT_SUC;
}

// Decodes the package image named by the manifest key; the name must stay inside the package.
bef_effect_result_t readImage(const std::string& folder, const std::string& name,
                              std::shared_ptr<const RgbaImage>& out) {
  // Refusing '/' keeps the name a single entry of the folder, and "." or ".." would name the
  // folder or its parent; an empty name, as from a missing key, fails here too.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return badPackage(folder, "bad image name \"" + name + "\"");
  auto image = std::make_shared<RgbaImage>();
  // The image is decoded into a fresh object and handed to out only on success, so out keeps its
  // previous image on failure.
  if (const auto rc = decodePng(folder + "/" + name, *image); rc != BEF_RESULT_SUC) return rc;
  out = std::move(image);
  return BEF_RESULT_SUC;
}

const std::map<std::string, NodeKind>& nodeKinds() {
  static const std::map<std::string, NodeKind> kinds = {
      {"smooth", NodeKind::Smooth}, {"whiten", NodeKind::Whiten}, {"sharpen", NodeKind::Sharpen}};
  return kinds;
}

// The one intensity key of each node kind.
const char* intensityKey(NodeKind kind) {
  switch (kind) {
    case NodeKind::Smooth: return "smooth";
    case NodeKind::Whiten: return "whiten";
    case NodeKind::Sharpen: return "sharp";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

}  // namespace

bef_effect_result_t loadModel(const std::string& folder, SkinModel& out) {
  Manifest manifest;
  if (const auto rc = Manifest::read(folder, "model.txt", manifest); rc != BEF_RESULT_SUC)
    return rc;
  if (manifest.text("format") != "tovani-beauty-model" || manifest.text("version") != "1")
    return badPackage(folder, "not a version 1 beauty model");
  const auto cbMin = manifest.number("skin.cb_min", 0, 255);
  const auto cbMax = manifest.number("skin.cb_max", 0, 255);
  const auto crMin = manifest.number("skin.cr_min", 0, 255);
  const auto crMax = manifest.number("skin.cr_max", 0, 255);
  // Each axis needs a non-empty range; e.g. cb_min 77 and cb_max 127 give cbMin 0.302 and cbMax
  // 0.498 after dividing by 255.
  if (!cbMin || !cbMax || !crMin || !crMax || *cbMin >= *cbMax || *crMin >= *crMax)
    return badPackage(folder, "bad skin range");
  out = SkinModel{*cbMin / 255.0f, *cbMax / 255.0f, *crMin / 255.0f, *crMax / 255.0f};
  return BEF_RESULT_SUC;
}

bef_effect_result_t loadNode(const std::string& folder, NodePackage& out) {
  Manifest manifest;
  if (const auto rc = Manifest::read(folder, kManifest, manifest); rc != BEF_RESULT_SUC) return rc;
  const auto kindName = manifest.text("kind");
  // A missing kind yields end() without a lookup, so it falls into the same unknown-kind refusal.
  const auto kind = kindName ? nodeKinds().find(*kindName) : nodeKinds().end();
  if (kind == nodeKinds().end()) return badPackage(folder, "unknown node kind");
  NodePackage node;
  node.kind = kind->second;
  const std::string key = intensityKey(node.kind);
  // Only kind and the kind's own intensity key are allowed; e.g. a whiten node that carries
  // "sharp" is refused.
  for (const auto& [name, value] : manifest.entries())
    if (name != "kind" && name != key) return badPackage(folder, "unknown key " + name);
  // A node without its intensity key gets 0, and the key is still stored, so intensities holds the
  // kind's key after every successful load.
  float intensity = 0.0f;
  if (manifest.text(key)) {
    const auto value = manifest.number(key, 0, 1);
    if (!value) return badPackage(folder, "intensity of " + key + " is not in 0..1");
    intensity = *value;
  }
  node.intensities[key] = intensity;
  out = std::move(node);
  return BEF_RESULT_SUC;
}

bef_effect_result_t loadFilter(const std::string& folder, FilterPackage& out) {
  Manifest manifest;
  if (const auto rc = readPackage(folder, "filter", manifest); rc != BEF_RESULT_SUC) return rc;
  FilterPackage filter;
  if (const auto rc = readImage(folder, manifest.text("lut").value_or(""), filter.lut);
      rc != BEF_RESULT_SUC)
    return rc;
  // Checked after decoding, so a lookup table of the wrong size is refused only once the whole
  // image has been read.
  if (filter.lut->width != 512 || filter.lut->height != 512)
    return badPackage(folder, "the lookup table is not 512 x 512");
  out = std::move(filter);
  return BEF_RESULT_SUC;
}

bef_effect_result_t loadSticker(const std::string& folder, StickerPackage& out) {
  Manifest manifest;
  if (const auto rc = readPackage(folder, "sticker", manifest); rc != BEF_RESULT_SUC) return rc;
  const auto x = manifest.number("x", 0, 1);
  const auto y = manifest.number("y", 0, 1);
  const auto width = manifest.number("width", 0, 1);
  const auto height = manifest.number("height", 0, 1);
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
    return badPackage(folder, "bad sticker placement");
  StickerPackage sticker;
  // The manifest gives the top-left corner; e.g. x 0.2 with width 0.4 gives centerX 0.4.
  sticker.placement = {*x + *width / 2, *y + *height / 2, *width, *height};
  const std::string image = manifest.text("image").value_or("");
  // rfind at position 0 tests for the "cache:" prefix; e.g. "cache:logo" stores the key "logo" and
  // leaves image null, while any other value names a file in the package.
  if (image.rfind(kCachePrefix, 0) == 0) {
    sticker.cacheKey = image.substr(std::string(kCachePrefix).size());
    if (sticker.cacheKey.empty()) return badPackage(folder, "empty render-cache key");
  } else if (const auto rc = readImage(folder, image, sticker.image); rc != BEF_RESULT_SUC) {
    return rc;
  }
  out = std::move(sticker);
  return BEF_RESULT_SUC;
}

}  // namespace bef
