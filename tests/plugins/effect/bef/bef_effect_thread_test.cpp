/*
 * Tests BEF::BEFEffectThread through RecordingWorker, which overrides the initializeHandle,
 * runTask and releaseHandle hooks that the base calls on its worker thread. submitTask hands a
 * task to that thread and blocks until it has run, returning a copy of the worker's output record.
 * If no worker is running, it returns the task unchanged. The tests drive start, stop and state,
 * and they hold the set-up or a task at a Gate so they can check what a submitter or stopper sees
 * in between. The started() signal tells a test that a worker's set-up has ended.
 */
#include "plugins/effect/bef/bef_effect_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A gate that a worker step waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

// Records what the base hands over. Optional gates hold the set-up or the first task.
class RecordingWorker : public BEF::BEFEffectThread {
 public:
  // Stopping here ends the worker thread before this class's members are destroyed, so no hook
  // runs on a half-destroyed object.
  ~RecordingWorker() override { stop(); }

  using BEF::BEFEffectThread::started;

  Gate* setUpGate = nullptr;
  Gate* taskGate = nullptr;
  // Posted once per real task as it enters runTask, letting a test wait until a task is running.
  Semaphore taskEntered;
  std::atomic<int> initCount{0};
  std::atomic<int> releaseCount{0};

  std::vector<int32_t> ranLayers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  bool hasRun(int32_t layer) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(ran_.begin(), ran_.end(), layer) != ran_.end();
  }

 protected:
  void initializeHandle() override {
    initCount.fetch_add(1);
    if (setUpGate != nullptr) setUpGate->pass();
    // Tests tell a task that ran, whose result carries 1000, from one that came back unchanged
    // with its own layer.
    currentOutput_.layerKey = 1000;  // marks the worker's output record
  }
  int32_t runTask(EffectTask& task) override {
    // Tasks of type kEffectTaskNone are neither recorded nor checked for overlap.
    if (task.taskType == kEffectTaskNone) return 0;
    // inside_ is 0 on entry unless another task is still in runTask.
    EXPECT_EQ(inside_.fetch_add(1), 0) << "two tasks at once";
    taskEntered.post();
    if (taskGate != nullptr) taskGate->pass();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(task.layerKey);
    }
    inside_.fetch_sub(1);
    return 0;
  }
  void releaseHandle() override { releaseCount.fetch_add(1); }

 private:
  std::mutex mutex_;
  std::vector<int32_t> ran_;
  std::atomic<int> inside_{0};
};

// A small static upload task whose layer key identifies it in ranLayers.
EffectTask uploadTask(int32_t layer) {
  EffectTask task;
  task.width = 4;
  task.height = 2;
  task.layerKey = layer;
  task.taskType = kEffectTaskUpload;
  task.isStatic = true;
  return task;
}

void startAndWait(RecordingWorker& worker) {
  ASSERT_TRUE(worker.start());
  // Waits until the set-up has ended, so tasks submitted next meet a ready worker.
  worker.started().wait();
}

TEST(BEFEffectThreadTest, ASubmissionBeforeStartComesBackUnchangedAndRunsNothing) {
  RecordingWorker worker;
  const EffectTask task = uploadTask(7);
  const EffectTask result = worker.submitTask(task);
  EXPECT_EQ(result.layerKey, 7);
  EXPECT_EQ(result.width, 4);
  EXPECT_EQ(result.height, 2);
  EXPECT_EQ(result.taskType, kEffectTaskUpload);
  EXPECT_TRUE(result.isStatic);
  EXPECT_EQ(worker.initCount.load(), 0);
  EXPECT_TRUE(worker.ranLayers().empty());
}

TEST(BEFEffectThreadTest, ASubmitterReturnsOnlyAfterItsTaskHasRun) {
  RecordingWorker worker;
  Gate gate;
  worker.taskGate = &gate;
  startAndWait(worker);
  std::atomic<bool> returned{false};
  EffectTask result;
  std::thread submitter([&] {
    result = worker.submitTask(uploadTask(3));
    returned.store(true);
  });
  // Once this returns, the task is inside runTask and held at the gate, so the submitter must
  // still be blocked.
  worker.taskEntered.wait();  // the task is running and held at the gate
  EXPECT_FALSE(returned.load());
  gate.open();
  submitter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(worker.ranLayers(), std::vector<int32_t>{3});
  EXPECT_EQ(result.layerKey, 1000);  // a copy of the worker's output record
}

TEST(BEFEffectThreadTest, ConcurrentSubmittersRunOneTaskAtATimeAndEachWaitsForItsOwn) {
  RecordingWorker worker;
  startAndWait(worker);
  constexpr int kSubmitters = 6;
  constexpr int kTasksEach = 50;
  std::vector<std::thread> submitters;
  // 6 submitters x 50 tasks = 300 tasks with distinct layers 0..299. Each submitter checks, as
  // soon as submitTask returns, that its own task is recorded.
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&worker, s] {
      for (int i = 0; i < kTasksEach; ++i) {
        const int32_t layer = s * kTasksEach + i;
        worker.submitTask(uploadTask(layer));
        EXPECT_TRUE(worker.hasRun(layer)) << "returned before task " << layer << " ran";
      }
    });
  }
  for (auto& submitter : submitters) submitter.join();
  EXPECT_EQ(worker.ranLayers().size(), static_cast<size_t>(kSubmitters * kTasksEach));
}

TEST(BEFEffectThreadTest, StopWithoutStartAndASecondStopDoNothing) {
  RecordingWorker worker;
  worker.stop();
  EXPECT_EQ(worker.releaseCount.load(), 0);
  EXPECT_EQ(worker.state(), BEF::BEFEffectThread::kCreated);
  startAndWait(worker);
  worker.stop();
  worker.stop();
  EXPECT_EQ(worker.releaseCount.load(), 1);
  EXPECT_EQ(worker.state(), BEF::BEFEffectThread::kExited);
  EXPECT_EQ(worker.submitTask(uploadTask(5)).layerKey, 5);  // not running: unchanged
  EXPECT_TRUE(worker.ranLayers().empty());
}

TEST(BEFEffectThreadTest, StopThenStartReleasesOnceAndSetsUpANewWorker) {
  RecordingWorker worker;
  startAndWait(worker);
  worker.submitTask(uploadTask(1));
  worker.stop();
  EXPECT_EQ(worker.releaseCount.load(), 1);
  // A new start runs initializeHandle again (count 2) without another releaseHandle.
  startAndWait(worker);
  EXPECT_EQ(worker.initCount.load(), 2);
  EXPECT_EQ(worker.releaseCount.load(), 1);
  worker.submitTask(uploadTask(2));
  EXPECT_EQ(worker.ranLayers(), (std::vector<int32_t>{1, 2}));
}

TEST(BEFEffectThreadTest, StartWhileAWorkerExistsChangesNothing) {
  RecordingWorker worker;
  startAndWait(worker);
  // start returns false while a worker exists, and no second set-up runs.
  EXPECT_FALSE(worker.start());
  worker.submitTask(uploadTask(4));
  EXPECT_EQ(worker.initCount.load(), 1);
  EXPECT_EQ(worker.ranLayers(), std::vector<int32_t>{4});
}

// A stop that arrives during the set-up must not leave a wake-up behind that would let a
// submitter of the next worker return before its task has run.
TEST(BEFEffectThreadTest, AStopDuringTheSetUpLeavesNothingForTheNextWorker) {
  RecordingWorker worker;
  Gate setUp;
  worker.setUpGate = &setUp;
  ASSERT_TRUE(worker.start());
  std::thread stopper([&] { worker.stop(); });
  while (worker.state() != BEF::BEFEffectThread::kStopping) std::this_thread::yield();
  setUp.open();
  stopper.join();
  EXPECT_EQ(worker.releaseCount.load(), 1);
  // Consuming the first worker's signal here keeps the startAndWait below from returning on it
  // before the new worker's set-up has ended.
  worker.started().wait();  // the first worker's post

  Gate task;
  worker.taskGate = &task;
  startAndWait(worker);
  std::atomic<bool> returned{false};
  std::thread submitter([&] {
    worker.submitTask(uploadTask(9));
    returned.store(true);
  });
  worker.taskEntered.wait();
  EXPECT_FALSE(returned.load());
  task.open();
  submitter.join();
  EXPECT_TRUE(worker.hasRun(9));
}

// A stop while a submitter waits for its task leaves no one blocked: the task either runs
// before the worker ends or comes back unchanged.
TEST(BEFEffectThreadTest, StopWhileASubmitterWaitsDoesNotLeaveItBlocked) {
  RecordingWorker worker;
  Gate setUp;
  worker.setUpGate = &setUp;
  ASSERT_TRUE(worker.start());
  EffectTask result;
  std::thread submitter([&] { result = worker.submitTask(uploadTask(6)); });
  std::thread stopper([&] { worker.stop(); });
  setUp.open();
  submitter.join();
  stopper.join();
  EXPECT_EQ(worker.releaseCount.load(), 1);
  // Either ending is allowed. The result's layer shows which one happened.
  if (worker.hasRun(6)) {
    EXPECT_EQ(result.layerKey, 1000);
  } else {
    EXPECT_EQ(result.layerKey, 6);
  }
}

}  // namespace
