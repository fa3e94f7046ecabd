// The process-wide holder of the media event channel's sink. Log lines of the media workers and
// texture size changes leave through it; its senders do nothing while nobody listens.
#pragma once

#include "common/event_sink_holder.h"

#include <cstdint>
#include <memory>
#include <string>

class TvEventHandler : public EventSinkHolder {
 public:
  // The holder, made on first use from whichever thread comes first.
  static std::shared_ptr<TvEventHandler> getInstance();

  ~TvEventHandler();
  TvEventHandler(const TvEventHandler&) = delete;
  TvEventHandler& operator=(const TvEventHandler&) = delete;

  // {"method": level, "funcName": tag, "info": text}
  void sendLog(const std::string& tag, const std::string& text, const std::string& level);
  void logI(const std::string& tag, const std::string& text);
  void logD(const std::string& tag, const std::string& text);
  void logE(const std::string& tag, const std::string& text);
  void logW(const std::string& tag, const std::string& text);

  // {"method": "update", "textureID": int64, "width": int32, "height": int32}
  void sendTextureUpdate(int64_t textureId, int32_t width, int32_t height);

 private:
  friend class ProcessWideInstance<TvEventHandler>;
  explicit TvEventHandler(bool announce);

  bool announce_;
};

// Start-up initialiser: arranges that the holder is released at exit, after the media method
// map and method-handler object.
void InitMediaEventHandler();
