/*
 * Implements the PAG event holder as a process-wide instance from ProcessWideInstance. Its one
 * sender builds an animation-status map and passes it to the inherited send.
 */
#include "plugins/pag/pag_event_handler.h"

#include <cstdio>

void InitPAGEventHandler() { ProcessWideInstance<PAGEventHandler>::arrangeReleaseAtExit(); }

std::shared_ptr<PAGEventHandler> PAGEventHandler::getInstance() {
  return ProcessWideInstance<PAGEventHandler>::get();
}

PAGEventHandler::PAGEventHandler(bool announce) : announce_(announce) {
  if (announce_) std::printf("pag event handler create\n");
}

PAGEventHandler::~PAGEventHandler() {
  if (announce_) std::printf("pag event handler destroy\n");
}

// sendEvent("play_end", 7) sends {"event": "play_end", "texture_id": 7, "type":
// "animation_status"}.
void PAGEventHandler::sendEvent(const std::string& event, int64_t textureId) {
  send(flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("event"), flutter::EncodableValue(event)},
      {flutter::EncodableValue("texture_id"), flutter::EncodableValue(textureId)},
      {flutter::EncodableValue("type"), flutter::EncodableValue("animation_status")},
  }));
}
