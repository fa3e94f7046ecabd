/*
 * Implements the PAG method handler. play reads every argument and every replacement entry before
 * touching the player table, then reuses or creates the player for the id and starts it. stop and
 * stopAll stop each player, which joins its render thread, before removing it from the table. The
 * destructor runs stopAll.
 */
#include "plugins/pag/pag_method_handler.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list element that is not a map throws the same exception as a mistyped argument.
flutter::EncodableMap& elementAsMap(flutter::EncodableValue& element) {
  auto* map = std::get_if<flutter::EncodableMap>(&element);
  if (map == nullptr) throw std::bad_variant_access();
  return *map;
}

}  // namespace

PAGMethodHandler& PAGMethodHandler::getInstance() {
  static PAGMethodHandler instance;
  return instance;
}

PAGMethodHandler::~PAGMethodHandler() { stopAll(); }

void PAGMethodHandler::play(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int64_t id = argumentAs<int64_t>(arguments, "id");
  std::string path = argumentAs<std::string>(arguments, "path");
  const int32_t width = argumentAs<int32_t>(arguments, "width");
  const int32_t height = argumentAs<int32_t>(arguments, "height");
  // The lists are referenced inside arguments, and their entries are copied into the replacement
  // vectors below.
  auto& textList = argumentAs<flutter::EncodableList>(arguments, "texts");
  auto& imageList = argumentAs<flutter::EncodableList>(arguments, "images");

  std::vector<PAGTextReplacement> texts;
  // A bad element throws here, before the table changes, so a malformed call leaves every player
  // as it was.
  for (auto& element : textList) {
    auto& map = elementAsMap(element);
    PAGTextReplacement text;
    text.text = argumentAs<std::string>(map, "text");
    text.index = argumentAs<int32_t>(map, "index");
    texts.push_back(std::move(text));
  }
  std::vector<PAGImageReplacement> images;
  for (auto& element : imageList) {
    auto& map = elementAsMap(element);
    PAGImageReplacement image;
    image.path = argumentAs<std::string>(map, "path");
    image.index = argumentAs<int32_t>(map, "index");
    images.push_back(std::move(image));
  }

  // The entry goes in only once its player exists: when making it throws, the table is as it
  // was, so a later "stop" and the stop at exit never meet an empty entry.
  auto found = players_.find(id);
  if (found == players_.end()) {
    std::shared_ptr<TvPAGPlayer> made = playerFactory_ ? playerFactory_() : std::make_shared<TvPAGPlayer>();
    if (made == nullptr) throw std::runtime_error("no player");
    found = players_.emplace(id, std::move(made)).first;
  }
  // A player for this id that is still playing ignores the call, and the reply is still success.
  found->second->play(id, std::move(path), width, height, std::move(texts), std::move(images));
  result.Success();
}

void PAGMethodHandler::stop(flutter::EncodableMap& arguments, MethodResultRef result) {
  const int64_t id = argumentAs<int64_t>(arguments, "id");
  const auto found = players_.find(id);
  if (found != players_.end()) {
    // stop joins the render thread, so the thread has ended before the table drops its shared
    // pointer.
    found->second->stop();
    players_.erase(found);
  }
  result.Success();
}

void PAGMethodHandler::stopAll() {
  for (auto& entry : players_) entry.second->stop();
  players_.clear();
}

std::shared_ptr<TvPAGPlayer> PAGMethodHandler::playerOf(int64_t textureId) const {
  const auto found = players_.find(textureId);
  // Returns a shared pointer, so a caller keeps the player alive even after stop removes it from
  // the table.
  return found == players_.end() ? nullptr : found->second;
}
