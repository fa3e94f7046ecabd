// The process-wide holder of the PAG event channel's sink, through which the end of an animation
// is reported.
#pragma once

#include "common/event_sink_holder.h"

#include <cstdint>
#include <memory>
#include <string>

class PAGEventHandler : public EventSinkHolder {
 public:
  // Made on first use, from the platform thread or a render thread, exactly once.
  static std::shared_ptr<PAGEventHandler> getInstance();

  ~PAGEventHandler();
  PAGEventHandler(const PAGEventHandler&) = delete;
  PAGEventHandler& operator=(const PAGEventHandler&) = delete;

  // {"event": event, "texture_id": int64, "type": "animation_status"}
  void sendEvent(const std::string& event, int64_t textureId);

 private:
  friend class ProcessWideInstance<PAGEventHandler>;
  explicit PAGEventHandler(bool announce);

  bool announce_;
};

// Start-up initialiser: arranges that the holder is released at exit, after the PAG method map
// and method-handler object.
void InitPAGEventHandler();
