// The GL worker base without GL: requests run one at a time on the worker, a stop waits for the
// request in flight and never leaves a requester waiting, and a restart sets up again on a new
// worker thread.
#include "plugins/media/sources/AnimationThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class CountingWorker : public AnimationThread {
 public:
  ~CountingWorker() override { stop(); }

  // The next request waits inside the worker until let go.
  void holdNextRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  void waitUntilInRequest() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return inRequest_; });
  }

  std::atomic<int> starts{0};
  std::atomic<int> exits{0};
  std::atomic<int> requests{0};
  std::atomic<int64_t> lastValue{0};
  std::atomic<int32_t> lastWidth{0};
  std::vector<std::thread::id> startThreads;  // read after the worker has been joined

 protected:
  void onThreadStart() override {
    startThreads.push_back(std::this_thread::get_id());
    ++starts;
  }
  void onRequest(int64_t value) override {
    std::unique_lock<std::mutex> lock(mutex_);
    inRequest_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
    inRequest_ = false;
    lastValue = value;
    lastWidth = pendingFrame().width;
    ++requests;
  }
  void onThreadExit() override { ++exits; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool inRequest_ = false;
};

TEST(AnimationThread, RequestsRunOnlyWhileTheWorkerRuns) {
  CountingWorker worker;
  worker.request({4, 4, nullptr}, 7);  // before any start: nothing
  worker.stop();                       // never started: nothing
  EXPECT_EQ(worker.requests, 0);
  EXPECT_EQ(worker.state(), AnimationThread::kCreated);

  worker.start();
  worker.start();  // a second start while it runs makes no second worker
  worker.request({16, 9, nullptr}, 42);
  EXPECT_EQ(worker.starts, 1);
  EXPECT_EQ(worker.requests, 1);
  EXPECT_EQ(worker.lastValue, 42);
  EXPECT_EQ(worker.lastWidth, 16);

  worker.stop();
  worker.stop();
  EXPECT_EQ(worker.exits, 1);
  EXPECT_EQ(worker.state(), AnimationThread::kExited);
  worker.request({8, 8, nullptr}, 1);
  EXPECT_EQ(worker.requests, 1);
}

TEST(AnimationThread, ARestartSetsUpAgainOnANewThread) {
  CountingWorker worker;
  for (int i = 0; i < 3; ++i) {
    worker.stop();
    worker.start();
    worker.request({i + 1, 1, nullptr}, i);
    EXPECT_EQ(worker.lastWidth, i + 1);
  }
  worker.stop();
  EXPECT_EQ(worker.starts, 3);
  EXPECT_EQ(worker.exits, 3);
  EXPECT_EQ(worker.requests, 3);
  // Each set-up ran on its worker, never on the thread that started it.
  ASSERT_EQ(worker.startThreads.size(), 3u);
  for (const std::thread::id id : worker.startThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(AnimationThread, AStopWaitsForTheRequestInFlightAndReleasesItsRequester) {
  CountingWorker worker;
  worker.start();
  worker.holdNextRequest();
  std::atomic<bool> requestReturned{false};
  std::thread requester([&] {
    worker.request({2, 2, nullptr}, 5);
    requestReturned = true;
  });
  worker.waitUntilInRequest();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    worker.stop();
    stopped = true;
  });
  // Another requester that comes while the stop is pending either runs or returns; none waits.
  std::thread late([&] { worker.request({3, 3, nullptr}, 6); });
  worker.letGo();
  requester.join();
  stopper.join();
  late.join();
  EXPECT_TRUE(requestReturned);
  EXPECT_TRUE(stopped);
  EXPECT_GE(worker.requests, 1);
  EXPECT_EQ(worker.exits, 1);
  EXPECT_EQ(worker.state(), AnimationThread::kExited);
}

}  // namespace
