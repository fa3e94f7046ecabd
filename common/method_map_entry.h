// The shared frame of the host's plugins: the entry of a plugin's static method map, the
// dispatch of a method call through such a map, and the reading of method arguments.
#pragma once

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

using MethodResultRef = flutter::MethodResult<flutter::EncodableValue>&;

// One method of a plugin: a member function of the plugin's method-handler object bound to that
// object, and whether dispatch skips the engine-ready test before calling it.
struct MethodMapEntry {
  std::function<void(flutter::EncodableMap& arguments, MethodResultRef result)> handler;
  bool skipEngineCheck = false;
};

using MethodMap = std::map<std::string, MethodMapEntry>;

// Binds a member function of the process-wide method-handler object into an entry.
template <typename Handler>
MethodMapEntry bindMethod(Handler& handler,
                          void (Handler::*method)(flutter::EncodableMap&, MethodResultRef)) {
  return MethodMapEntry{[&handler, method](flutter::EncodableMap& arguments,
                                           MethodResultRef result) { (handler.*method)(arguments, result); },
                        false};
}

// Reads an argument the way every handler does: by key with the map's inserting index operator
// (a missing key becomes null in the dispatch's copy), then as exactly one codec kind. Any other
// kind, the inserted null included, fails with "bad variant access"; an int64 never stands in for
// an int32 or the reverse.
template <typename T>
T& argumentAs(flutter::EncodableMap& arguments, const char* key) {
  T* value = std::get_if<T>(&arguments[flutter::EncodableValue(key)]);
  if (value == nullptr) throw std::bad_variant_access();
  return *value;
}

// Answers one method call through a plugin's method map, on the UI thread:
// non-map arguments are an empty map, an unknown name (case counts) is not implemented, and a
// standard exception escaping the handler is answered as "method_call_error" with its message.
template <typename Handler>
void dispatchMethodCall(const MethodMap& methods, Handler& handler,
                        const flutter::MethodCall<flutter::EncodableValue>& call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  flutter::EncodableMap arguments;
  if (const auto* map = std::get_if<flutter::EncodableMap>(call.arguments())) arguments = *map;

  const auto entry = methods.find(call.method_name());
  if (entry == methods.end()) {
    result->NotImplemented();
    return;
  }
  if (!entry->second.skipEngineCheck && !handler.isEngineCreated()) {
    // No plugin reports a missing engine; the test stays as the frame defines it.
    result->NotImplemented();
    return;
  }
  try {
    entry->second.handler(arguments, *result);
  } catch (const std::exception& error) {
    result->Error("method_call_error", error.what());
  }
}
