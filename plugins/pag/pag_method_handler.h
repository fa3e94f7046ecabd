// The process-wide object that answers the PAG methods, with its table of players by texture id.
#pragma once

#include "common/method_map_entry.h"
#include "common/plugin_method_handler.h"
#include "plugins/pag/tv_pag_player.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

class PAGMethodHandler : public PluginMethodHandler {
 public:
  static PAGMethodHandler& getInstance();

  PAGMethodHandler(const PAGMethodHandler&) = delete;
  PAGMethodHandler& operator=(const PAGMethodHandler&) = delete;
  // At exit: stops and joins every player still in the table before it goes.
  ~PAGMethodHandler();

  // "play": "id" int64, "path" string, "width" int32, "height" int32, "texts" list of
  // {"text", "index"}, "images" list of {"path", "index"}.
  void play(flutter::EncodableMap& arguments, MethodResultRef result);
  // "stop": "id" int64.
  void stop(flutter::EncodableMap& arguments, MethodResultRef result);

  // Stops every player and empties the table.
  void stopAll();
  std::shared_ptr<TvPAGPlayer> playerOf(int64_t textureId) const;
  size_t playerCount() const { return players_.size(); }

  // Makes the player of a new texture id; tests hand in players of their own kind. An empty
  // factory goes back to plain players.
  using PlayerFactory = std::function<std::shared_ptr<TvPAGPlayer>()>;
  void setPlayerFactory(PlayerFactory factory) { playerFactory_ = std::move(factory); }

 private:
  PAGMethodHandler() = default;

  std::unordered_map<int64_t, std::shared_ptr<TvPAGPlayer>> players_;
  PlayerFactory playerFactory_;
};
