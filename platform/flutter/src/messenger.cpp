#include <flutter_standin/messenger.h>
#include <win32_standin/thread_tasks.h>

#include <map>
#include <mutex>
#include <utility>

struct FlutterDesktopMessenger::Core {
  explicit Core(DWORD thread) : ui_thread(thread) {}

  const DWORD ui_thread;
  std::mutex mutex;  // guards the maps and the flag; never held while a handler runs
  std::map<std::string, std::shared_ptr<flutter::BinaryMessageHandler>> handlers;
  std::map<std::string, std::shared_ptr<DartReceiver>> receivers;
  bool shut_down = false;
};

namespace {

// Hands the Dart side exactly one reply to a message; a reply dropped unanswered is empty.
class ReplyOnce {
 public:
  explicit ReplyOnce(FlutterDesktopMessenger::DartReply reply) : reply_(std::move(reply)) {}
  ~ReplyOnce() { send(nullptr, 0); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void send(const uint8_t* data, size_t size) {
    FlutterDesktopMessenger::DartReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reply = std::move(reply_);
      reply_ = nullptr;
    }
    if (reply) reply(data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
  }

 private:
  std::mutex mutex_;
  FlutterDesktopMessenger::DartReply reply_;
};

}  // namespace

FlutterDesktopMessenger::FlutterDesktopMessenger(DWORD ui_thread)
    : core_(std::make_shared<Core>(ui_thread)) {}

FlutterDesktopMessenger::~FlutterDesktopMessenger() { shutdown(); }

void FlutterDesktopMessenger::Send(const std::string& channel, const uint8_t* message,
                                   size_t message_size, flutter::BinaryReply reply) const {
  std::shared_ptr<DartReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->shut_down) return;
    const auto found = core_->receivers.find(channel);
    if (found != core_->receivers.end()) receiver = found->second;
  }
  if (receiver) (*receiver)(message, message ? message_size : 0);
  if (reply) {
    // The Dart side never answers the host's calls: the reply is empty, on the UI thread.
    std::weak_ptr<Core> weak = core_;
    win32_standin::PostThreadTask(core_->ui_thread, [weak, reply = std::move(reply)] {
      const auto core = weak.lock();
      if (!core) return;
      {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->shut_down) return;
      }
      reply(nullptr, 0);
    });
  }
}

void FlutterDesktopMessenger::SetMessageHandler(const std::string& channel,
                                                flutter::BinaryMessageHandler handler) {
  std::shared_ptr<flutter::BinaryMessageHandler> replaced;
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->shut_down) return;
  if (handler) {
    auto& slot = core_->handlers[channel];
    replaced = std::move(slot);
    slot = std::make_shared<flutter::BinaryMessageHandler>(std::move(handler));
  } else {
    const auto found = core_->handlers.find(channel);
    if (found == core_->handlers.end()) return;
    replaced = std::move(found->second);
    core_->handlers.erase(found);
  }
  // The replaced handler (and what it owns) may run code of the host when it goes: let it go
  // after the lock, which is released first (declared later, destroyed first).
}

void FlutterDesktopMessenger::deliverFromDart(const std::string& channel,
                                              std::vector<uint8_t> message, DartReply on_reply) {
  std::weak_ptr<Core> weak = core_;
  win32_standin::PostThreadTask(core_->ui_thread, [weak, channel, message = std::move(message),
                                                   on_reply = std::move(on_reply)]() mutable {
    const auto core = weak.lock();
    if (!core) return;
    std::shared_ptr<flutter::BinaryMessageHandler> handler;
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      if (core->shut_down) return;  // a stopped engine answers nothing
      const auto found = core->handlers.find(channel);
      if (found != core->handlers.end()) handler = found->second;
    }
    auto reply = std::make_shared<ReplyOnce>(std::move(on_reply));
    if (!handler) return;  // no handler: the reply goes empty with its last reference
    (*handler)(message.data(), message.size(),
               [reply](const uint8_t* data, size_t size) { reply->send(data, size); });
  });
}

void FlutterDesktopMessenger::setDartReceiver(const std::string& channel, DartReceiver receiver) {
  std::shared_ptr<DartReceiver> replaced;
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto& slot = core_->receivers[channel];
  replaced = std::move(slot);
  if (receiver) {
    slot = std::make_shared<DartReceiver>(std::move(receiver));
  } else {
    core_->receivers.erase(channel);
  }
}

void FlutterDesktopMessenger::shutdown() {
  std::map<std::string, std::shared_ptr<flutter::BinaryMessageHandler>> dropped;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (core_->shut_down) return;
    core_->shut_down = true;
    dropped.swap(core_->handlers);
    core_->receivers.clear();
  }
  // Destroying the registrations destroys the stream handlers they own, outside the lock.
  dropped.clear();
}

bool FlutterDesktopMessenger::isShutDown() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->shut_down;
}
