// The shared part of the plugin fuzz targets: each input becomes one method call from the Dart
// side, sent through the channel driver of a headless engine to one plugin's method channel.
// The method name is mostly one of the plugin's own (sometimes any text), the arguments mostly a
// map whose keys are mostly ones the plugins read and whose values are of any codec kind, nested
// lists and maps included. Every call must be answered (success, an error or not implemented);
// no answer, a malformed one, a crash or a sanitizer report is a finding. What a call made
// (a texture, a slideshow, a player) is let go again by the target's clean-up, so the process
// stays the same size over millions of inputs.
#pragma once

#include "common/channel_names.h"

#include <flutter/encodable_value.h>
#include <flutter_standin/driver.h>
#include <flutter_standin/engine.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plugin_fuzz {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;

// The argument keys the plugins read, all plugins together.
inline const std::vector<std::string>& argumentKeys() {
  static const std::vector<std::string> keys = {
      "id",        "channel",  "x",        "y",          "w",          "h",
      "degrees",   "zOrder",   "flipX",    "flipY",      "isHidden",   "width",
      "height",    "fps",      "path",     "images",     "type",       "transitionTime",
      "duration",  "texture_id", "player_index", "window_id", "texts",  "text",
      "index",     "modelDir", "nodes",    "node",       "key",        "intensity",
      "name",      "nickname", "version"};
  return keys;
}

// Texts worth more than random bytes: files the plugins can open, and near misses.
inline std::vector<std::string>& knownTexts() {
  static std::vector<std::string> texts = {
      "", "/", "/nonexistent/file.png", ".", "..", "nodes/smooth", "nodes/whiten", "smooth",
      "whiten", "sharp", "filters/warm", "stickers/badge", "cache:key", "key"};
  return texts;
}

inline void addKnownFiles(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    knownTexts().push_back(entry.path().string());
  }
}

// One of the texts, chosen by the input.
inline const std::string& pick(FuzzedDataProvider& data, const std::vector<std::string>& texts) {
  return texts[data.ConsumeIntegralInRange<size_t>(0, texts.size() - 1)];
}

class ValueReader {
 public:
  explicit ValueReader(FuzzedDataProvider& data) : data_(data) {}

  std::string text() {
    if (data_.ConsumeBool()) return pick(data_, knownTexts());
    return data_.ConsumeRandomLengthString(64);
  }

  int32_t int32() {
    switch (data_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return data_.ConsumeIntegralInRange<int32_t>(-2, 8);
      case 1: return data_.ConsumeIntegralInRange<int32_t>(-4096, 4096);
      case 2: return data_.PickValueInArray<int32_t>({INT32_MIN, INT32_MAX, 0, -1, 1, 8192, 16385});
      default: return data_.ConsumeIntegral<int32_t>();
    }
  }

  int64_t int64() {
    if (data_.ConsumeBool()) return data_.ConsumeIntegralInRange<int64_t>(-2, 8);
    return data_.ConsumeIntegral<int64_t>();
  }

  double real() {
    switch (data_.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: return data_.ConsumeProbability<double>();
      case 1: return data_.PickValueInArray<double>({-1.0, 0.0, 1.0, 1e300, -1e300, 0.0 / 0.0,
                                                     1.0 / 0.0});
      default: return data_.ConsumeFloatingPoint<double>();
    }
  }

  EncodableValue value(int depth) {
    const int kind = data_.ConsumeIntegralInRange<int>(0, depth > 0 ? 12 : 9);
    switch (kind) {
      case 0: return EncodableValue();
      case 1: return EncodableValue(data_.ConsumeBool());
      case 2: return EncodableValue(int32());
      case 3: return EncodableValue(int64());
      case 4: return EncodableValue(real());
      case 5: return EncodableValue(text());
      case 6: return EncodableValue(data_.ConsumeBytes<uint8_t>(data_.ConsumeIntegralInRange(0, 16)));
      case 7: return EncodableValue(std::vector<int32_t>(data_.ConsumeIntegralInRange(0, 4), int32()));
      case 8: return EncodableValue(std::vector<int64_t>(data_.ConsumeIntegralInRange(0, 4), int64()));
      case 9: return EncodableValue(std::vector<double>(data_.ConsumeIntegralInRange(0, 4), real()));
      case 10: {
        EncodableList list;
        const int count = data_.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count && data_.remaining_bytes() > 0; ++i) list.push_back(value(depth - 1));
        return EncodableValue(std::move(list));
      }
      case 11: return EncodableValue(map(depth - 1));
      default: return EncodableValue(std::vector<float>(data_.ConsumeIntegralInRange(0, 4), 0.5f));
    }
  }

  EncodableMap map(int depth) {
    EncodableMap map;
    const int count = data_.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count && data_.remaining_bytes() > 0; ++i) {
      EncodableValue key = data_.ConsumeIntegralInRange(0, 7) != 0
                               ? EncodableValue(pick(data_, argumentKeys()))
                               : value(0);
      map[std::move(key)] = value(depth);
    }
    return map;
  }

 private:
  FuzzedDataProvider& data_;
};

// One engine for the whole run, with the target's plugins registered on it; its UI thread is
// the fuzzer's (the driver pumps it while a call waits). It ends at exit, when its plugins go:
// register_plugins makes the process-wide objects they reach then, so those outlive the engine
// as they outlive the host's.
class PluginCallFuzz {
 public:
  // register_plugins runs once, on the fuzzer's thread, with the engine.
  PluginCallFuzz(std::string channel_suffix, std::vector<std::string> methods,
                 const std::function<void(flutter_standin::Engine&)>& register_plugins)
      : channel_(pluginChannelName(channel_suffix.c_str())), methods_(std::move(methods)) {
    register_plugins(engine_);
  }

  flutter_standin::Driver& driver() { return driver_; }
  const std::string& channel() const { return channel_; }

  // Calls the plugin on its own channel and checks that it answered.
  MethodReply call(const std::string& method, const EncodableValue& arguments) {
    MethodReply reply = driver_.invokeMethod(channel_, method, arguments);
    if (reply.kind == MethodReply::Kind::kNoReply || reply.kind == MethodReply::Kind::kMalformed) {
      std::abort();
    }
    return reply;
  }

  // Reads one call from the input and makes it. The name and the arguments are handed back so
  // the target can undo what the call made.
  struct Call {
    std::string method;
    EncodableValue arguments;
    MethodReply reply;
  };
  Call callFrom(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    ValueReader reader(data);
    Call made;
    made.method = data.ConsumeIntegralInRange(0, 15) != 0
                      ? pick(data, methods_)
                      : data.ConsumeRandomLengthString(24);
    made.arguments = data.ConsumeIntegralInRange(0, 15) != 0 ? EncodableValue(reader.map(2))
                                                              : reader.value(2);
    made.reply = call(made.method, made.arguments);
    return made;
  }

 private:
  flutter_standin::Engine engine_;
  flutter_standin::Driver driver_{engine_};
  std::string channel_;
  std::vector<std::string> methods_;
};

// The argument under key, when the call's arguments are a map that has it.
inline const EncodableValue* argument(const EncodableValue& arguments, const char* key) {
  const auto* map = std::get_if<EncodableMap>(&arguments);
  if (map == nullptr) return nullptr;
  const auto found = map->find(EncodableValue(key));
  return found == map->end() ? nullptr : &found->second;
}

}  // namespace plugin_fuzz
