// A named channel of method calls between the Dart side and the host.
#pragma once

#include <flutter/binary_messenger.h>
#include <flutter/method_call.h>
#include <flutter/method_codec.h>
#include <flutter/method_result.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace flutter {

class EncodableValue;

template <typename T>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

namespace internal {

// The result handed to a method-call handler: encodes the answer and sends it as the reply.
// It answers once; a result dropped unanswered replies "not implemented" (an empty reply), so
// the Dart side never waits for ever.
template <typename T>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
      : reply_(std::move(reply)), codec_(codec) {}
  ~EngineMethodResult() override {
    if (reply_) {
      std::fprintf(stderr, "MethodResult was destroyed without a reply\n");
      SendReply(nullptr);
    }
  }

 protected:
  void SuccessInternal(const T* result) override {
    SendReply(codec_->EncodeSuccessEnvelope(result));
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const T* error_details) override {
    SendReply(codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }
  void NotImplementedInternal() override { SendReply(nullptr); }

 private:
  void SendReply(std::unique_ptr<std::vector<uint8_t>> data) {
    if (!reply_) {
      std::fprintf(stderr, "MethodResult: reply already sent\n");
      return;
    }
    BinaryReply reply = std::move(reply_);
    reply_ = nullptr;
    if (data) {
      reply(data->data(), data->size());
    } else {
      reply(nullptr, 0);
    }
  }

  BinaryReply reply_;
  const MethodCodec<T>* codec_;
};

}  // namespace internal

template <typename T = EncodableValue>
class MethodChannel {
 public:
  // messenger and codec must outlive every handler and reply of the channel.
  MethodChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~MethodChannel() = default;
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  // Calls a method on the Dart side; result (optional) receives the answer.
  void InvokeMethod(const std::string& method, std::unique_ptr<T> arguments,
                    std::unique_ptr<MethodResult<T>> result = nullptr) {
    MethodCall<T> call(method, std::move(arguments));
    const auto message = codec_->EncodeMethodCall(call);
    if (!result) {
      messenger_->Send(name_, message->data(), message->size(), nullptr);
      return;
    }
    std::shared_ptr<MethodResult<T>> shared_result = std::move(result);
    const MethodCodec<T>* codec = codec_;
    messenger_->Send(
        name_, message->data(), message->size(),
        [shared_result, codec](const uint8_t* reply, size_t reply_size) {
          if (!codec->DecodeAndProcessResponseEnvelope(reply, reply_size, shared_result.get())) {
            std::fprintf(stderr, "Unable to decode the reply to a method call\n");
          }
        });
  }

  // Installs the handler of calls from the Dart side (an empty handler removes it). The
  // registration stays on the messenger when the channel object goes.
  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MethodCodec<T>* codec = codec_;
    const std::string name = name_;
    messenger_->SetMessageHandler(
        name_, [handler = std::move(handler), codec, name](const uint8_t* message,
                                                           size_t message_size, BinaryReply reply) {
          auto result = std::make_unique<internal::EngineMethodResult<T>>(std::move(reply), codec);
          auto call = codec->DecodeMethodCall(message, message_size);
          if (!call) {
            std::fprintf(stderr, "Unable to construct a method call from a message on channel %s\n",
                         name.c_str());
            result->NotImplemented();
            return;
          }
          handler(*call, std::move(result));
        });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter
