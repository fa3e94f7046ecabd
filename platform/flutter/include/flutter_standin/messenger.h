// The headless engine's messenger. The host side is flutter::BinaryMessenger; the Dart side is
// played by the driver. Every message from the Dart side and every reply to a message of the
// host runs on the engine's UI thread, delivered through that thread's task queue.
#pragma once

#include <flutter/binary_messenger.h>
#include <flutter_messenger.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FlutterDesktopMessenger final : public flutter::BinaryMessenger {
 public:
  // Receives what the host sends on one channel, on the sender's thread.
  using DartReceiver = std::function<void(const uint8_t* message, size_t message_size)>;
  // Receives the handler's reply to a message from the Dart side (empty: no handler, or the
  // handler answered "not implemented").
  using DartReply = std::function<void(std::vector<uint8_t> reply)>;

  explicit FlutterDesktopMessenger(DWORD ui_thread);
  ~FlutterDesktopMessenger() override;
  FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
  FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

  // Host side. Send is safe from any thread; messages on a channel nobody on the Dart side
  // receives are dropped, and a reply, when asked for, is empty.
  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            flutter::BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel,
                         flutter::BinaryMessageHandler handler) override;

  // Dart side. deliverFromDart is safe from any thread: the message reaches the channel's
  // handler on the UI thread. A handler that drops its reply unanswered replies empty.
  void deliverFromDart(const std::string& channel, std::vector<uint8_t> message,
                       DartReply on_reply);
  // Installs (or, with an empty receiver, removes) the Dart side's receiver of a channel.
  void setDartReceiver(const std::string& channel, DartReceiver receiver);

  // On the UI thread: drops every handler registration (and so the stream handlers that the
  // event channels' registrations own). Afterwards every message is dropped.
  void shutdown();
  bool isShutDown() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;  // shared with the tasks queued on the UI thread
};
