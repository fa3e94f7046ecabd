// The media-player handler: frames of the player chosen for alpha video are composed on the
// alpha-video worker and shown in its texture, bypassing the merge; frames of every other
// player go to layer 2 of the merge.
#pragma once

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/sources/VideoEffectPlayer.h"

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <functional>

// Where player frames go: the compositor, the alpha-video player, and the hand-off of a
// composed frame to a texture.
struct PlayerRoute {
  using RenderFrame =
      std::function<void(int64_t textureId, const uint8_t* bytes, int32_t length, ZGFlutterVideoFrameParam param)>;

  FrameMergeManager& merge;
  VideoEffectPlayer& player;
  RenderFrame renderFrame;

  // The process-wide compositor, player and texture controller.
  static PlayerRoute processWide();
};

class CustomMediaPlayer : public IZegoFlutterMediaPlayerVideoHandler {
 public:
  explicit CustomMediaPlayer(PlayerRoute route = PlayerRoute::processWide());
  ~CustomMediaPlayer() override = default;

  void handlePlayerExtraInfo(int32_t playerIndex, const unsigned char* extraInfo,
                             unsigned int extraInfoLength) override;
  void handlePlayerFrame(int32_t playerIndex, unsigned char** data, unsigned int* dataLength,
                         ZGFlutterVideoFrameParam param) override;

 private:
  void composeAlphaFrame(int64_t textureId, unsigned char** data, unsigned int* dataLength,
                         ZGFlutterVideoFrameParam param);

  PlayerRoute route_;
};
