// Sending and receiving raw platform messages on named channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers a received message; an empty reply (null, 0) means "no handler for this".
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message to the Dart side; reply, when given, receives the answer on the platform
  // thread. Safe from any thread.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs (or, with an empty handler, removes) the handler of messages from the Dart side.
  // Handlers run on the platform thread.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter
