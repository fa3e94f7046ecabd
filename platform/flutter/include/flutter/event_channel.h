// A named channel of events from the host to the Dart side. The Dart side starts and stops a
// subscription with the method calls "listen" and "cancel"; events are success envelopes,
// errors are error envelopes and the end of the stream is an empty message.
#pragma once

#include <flutter/binary_messenger.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_codec.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace flutter {

class EncodableValue;

template <typename T = EncodableValue>
class EventChannel {
 public:
  // messenger and codec must outlive every sink the channel hands out.
  EventChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~EventChannel() = default;
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Installs the stream handler (an empty one removes it). The registration on the messenger
  // owns the handler: it is destroyed when the registration is replaced or dropped, not when
  // the channel object goes.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>> handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    std::shared_ptr<StreamHandler<T>> shared_handler = std::move(handler);
    BinaryMessenger* messenger = messenger_;
    const MethodCodec<T>* codec = codec_;
    const std::string name = name_;
    auto listening = std::make_shared<bool>(false);
    messenger_->SetMessageHandler(
        name_, [shared_handler, messenger, codec, name, listening](
                   const uint8_t* message, size_t message_size, BinaryReply reply) {
          const auto call = codec->DecodeMethodCall(message, message_size);
          if (!call) {
            std::fprintf(stderr, "Unable to decode a stream call on channel %s\n", name.c_str());
            reply(nullptr, 0);
            return;
          }
          std::unique_ptr<std::vector<uint8_t>> answer;
          if (call->method_name() == "listen") {
            if (*listening) {
              // A new listener replaces the old one, which is cancelled first.
              shared_handler->OnCancel(nullptr);
            }
            *listening = true;
            auto error = shared_handler->OnListen(call->arguments(),
                                                  std::make_unique<Sink>(messenger, name, codec));
            answer = error ? EncodeError(*codec, *error) : codec->EncodeSuccessEnvelope();
          } else if (call->method_name() == "cancel") {
            if (*listening) {
              *listening = false;
              auto error = shared_handler->OnCancel(call->arguments());
              answer = error ? EncodeError(*codec, *error) : codec->EncodeSuccessEnvelope();
            } else {
              answer = codec->EncodeErrorEnvelope("error", "No active stream to cancel");
            }
          }
          if (answer) {
            reply(answer->data(), answer->size());
          } else {
            reply(nullptr, 0);
          }
        });
  }

 private:
  // Sends the events of one subscription; usable from any thread while the messenger lives.
  class Sink : public EventSink<T> {
   public:
    Sink(BinaryMessenger* messenger, std::string name, const MethodCodec<T>* codec)
        : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

   protected:
    void SuccessInternal(const T* event) override {
      const auto message = codec_->EncodeSuccessEnvelope(event);
      messenger_->Send(name_, message->data(), message->size());
    }
    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
      const auto message = codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
      messenger_->Send(name_, message->data(), message->size());
    }
    void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

   private:
    BinaryMessenger* messenger_;
    std::string name_;
    const MethodCodec<T>* codec_;
  };

  static std::unique_ptr<std::vector<uint8_t>> EncodeError(const MethodCodec<T>& codec,
                                                           const StreamHandlerError<T>& error) {
    return codec.EncodeErrorEnvelope(error.error_code, error.error_message,
                                     error.error_details.get());
  }

  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter
