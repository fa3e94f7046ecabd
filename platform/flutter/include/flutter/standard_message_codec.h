// The standard message codec: Flutter's binary format for EncodableValue.
#pragma once

#include <flutter/encodable_value.h>
#include <flutter/message_codec.h>

namespace flutter {

class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The codec is stateless; one shared instance serves every channel and thread.
  static const StandardMessageCodec& GetInstance();

 protected:
  StandardMessageCodec() = default;

  std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* binary_message,
                                                        size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
      const EncodableValue& message) const override;
};

}  // namespace flutter
