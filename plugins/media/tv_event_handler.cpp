/*
 * Implements the media event holder as a process-wide instance reached through
 * ProcessWideInstance. Each sender builds one EncodableMap and passes it to the inherited send.
 * The announce flag only decides whether creation and destruction are printed.
 */
#include "plugins/media/tv_event_handler.h"

#include <cstdio>

void InitMediaEventHandler() { ProcessWideInstance<TvEventHandler>::arrangeReleaseAtExit(); }

std::shared_ptr<TvEventHandler> TvEventHandler::getInstance() {
  return ProcessWideInstance<TvEventHandler>::get();
}

// The constructor is private and reached through the ProcessWideInstance friend, so getInstance is
// the only way to obtain the holder.
TvEventHandler::TvEventHandler(bool announce) : announce_(announce) {
  if (announce_) std::printf("media event handler create\n");
}

TvEventHandler::~TvEventHandler() {
  // The sink goes without ending the stream.
  if (announce_) std::printf("media event handler destroy\n");
}

void TvEventHandler::sendLog(const std::string& tag, const std::string& text,
                             const std::string& level) {
  // The level goes under "method", so a listener tells log lines from "update" messages by that
  // one key.
  send(flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("method"), flutter::EncodableValue(level)},
      {flutter::EncodableValue("funcName"), flutter::EncodableValue(tag)},
      {flutter::EncodableValue("info"), flutter::EncodableValue(text)},
  }));
}

// Each wrapper passes its own name as the level: logW("dec", "late") sends {"method": "logW",
// "funcName": "dec", "info": "late"}.
void TvEventHandler::logI(const std::string& tag, const std::string& text) { sendLog(tag, text, "logI"); }
void TvEventHandler::logD(const std::string& tag, const std::string& text) { sendLog(tag, text, "logD"); }
void TvEventHandler::logE(const std::string& tag, const std::string& text) { sendLog(tag, text, "logE"); }
void TvEventHandler::logW(const std::string& tag, const std::string& text) { sendLog(tag, text, "logW"); }

void TvEventHandler::sendTextureUpdate(int64_t textureId, int32_t width, int32_t height) {
  // The texture id is kept as int64 and the sizes as int32, so the receiver gets those two integer
  // widths.
  send(flutter::EncodableValue(flutter::EncodableMap{
      {flutter::EncodableValue("method"), flutter::EncodableValue("update")},
      {flutter::EncodableValue("textureID"), flutter::EncodableValue(textureId)},
      {flutter::EncodableValue("width"), flutter::EncodableValue(width)},
      {flutter::EncodableValue("height"), flutter::EncodableValue(height)},
  }));
}
