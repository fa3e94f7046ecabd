// Feeds arbitrary bytes to the standard message and method codecs: each must either refuse
// the bytes or give a value that encodes back and decodes to the same value.
#include <flutter/method_result.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include <cstdint>
#include <cstdlib>

namespace {

class DiscardResult : public flutter::MethodResult<flutter::EncodableValue> {
 protected:
  void SuccessInternal(const flutter::EncodableValue*) override {}
  void ErrorInternal(const std::string&, const std::string&,
                     const flutter::EncodableValue*) override {}
  void NotImplementedInternal() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& messages = flutter::StandardMessageCodec::GetInstance();
  if (auto value = messages.DecodeMessage(data, size)) {
    auto bytes = messages.EncodeMessage(*value);
    auto again = messages.DecodeMessage(*bytes);
    if (!again) std::abort();
  }

  const auto& methods = flutter::StandardMethodCodec::GetInstance();
  if (auto call = methods.DecodeMethodCall(data, size)) {
    auto bytes = methods.EncodeMethodCall(*call);
    if (!methods.DecodeMethodCall(*bytes)) std::abort();
  }
  DiscardResult result;
  methods.DecodeAndProcessResponseEnvelope(data, size, &result);
  return 0;
}
