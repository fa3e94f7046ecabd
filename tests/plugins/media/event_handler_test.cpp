// The process-wide event holders under concurrent senders, listens and cancels.
#include "plugins/media/tv_event_handler.h"
#include "plugins/pag/pag_event_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts only successful events whose value is a map; null values, other values, errors and end of
// stream leave the count unchanged.
class CountingSink : public flutter::EventSink<flutter::EncodableValue> {
 public:
  explicit CountingSink(std::atomic<int>& count) : count_(count) {}

 protected:
  void SuccessInternal(const flutter::EncodableValue* event) override {
    if (event != nullptr && std::holds_alternative<flutter::EncodableMap>(*event)) ++count_;
  }
  void ErrorInternal(const std::string&, const std::string&, const flutter::EncodableValue*) override {}
  void EndOfStreamInternal() override {}

 private:
  // Refers to the caller's counter, which must outlive every sink made from it.
  std::atomic<int>& count_;
};

TEST(TvEventHandler, MadeOnceWhicheverThreadComesFirst) {
  testing::internal::CaptureStdout();
  std::vector<std::shared_ptr<TvEventHandler>> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race for the first getInstance; the captured output must hold exactly one
  // creation line, and every slot must hold the same pointer.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = TvEventHandler::getInstance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "media event handler create\n");
  for (const auto& handler : seen) EXPECT_EQ(handler, seen[0]);
}

TEST(TvEventHandler, SendersRaceListenAndCancelSafely) {
  auto events = TvEventHandler::getInstance();
  std::atomic<int> delivered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] {
      while (!stop) {
        events->logI("Send", "frame");
        events->sendTextureUpdate(i, 16, 16);
      }
    });
  }
  // Replaces the sink two hundred times while four senders run, clearing it on even rounds, so
  // sends overlap both a swap and a cleared sink.
  for (int round = 0; round < 200; ++round) {
    events->setEventSink(std::make_unique<CountingSink>(delivered));
    if (round % 2 == 0) events->clearEventSink();
  }
  stop = true;
  for (auto& t : senders) t.join();
  // Once the sink is cleared, a later log must not reach the last counting sink.
  events->clearEventSink();
  const int before = delivered;
  events->logI("Send", "nobody listens");
  EXPECT_EQ(delivered, before);
}

TEST(PAGEventHandler, MadeOnceAndDropsEventsWithoutASink) {
  testing::internal::CaptureStdout();
  std::thread other([] { PAGEventHandler::getInstance(); });
  auto handler = PAGEventHandler::getInstance();
  other.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pag event handler create\n");

  std::atomic<int> delivered{0};
  // Sent before any sink is set, so it is dropped.
  handler->sendEvent("play_end", 1);
  handler->setEventSink(std::make_unique<CountingSink>(delivered));
  // Sent from another thread while the sink is set; this is the one event counted.
  std::thread sender([&] { handler->sendEvent("play_end", 2); });
  sender.join();
  handler->clearEventSink();
  // Sent after the sink is cleared, so it is dropped and the count stays at one.
  handler->sendEvent("play_end", 3);
  EXPECT_EQ(delivered, 1);
}

}  // namespace
