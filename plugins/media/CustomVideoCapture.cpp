/*
 * Switches the process-wide encoding on and off from the main publish channel's capture callbacks.
 * Each start or stop runs as one step under the shared MainCaptureState mutex, taken by takeStep.
 * Within that step it reads and updates started and mainActive before calling the encoding switch.
 * Every handler built with the default argument shares one state object, so they all see the same
 * values.
 */
#include "plugins/media/CustomVideoCapture.h"

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MainChannelManager.h"

#include <utility>

std::shared_ptr<MainCaptureState> MainCaptureState::processWide() {
  // A function-local static, made once on the first call, even when callers arrive at the same
  // time.
  static const std::shared_ptr<MainCaptureState> state = std::make_shared<MainCaptureState>();
  return state;
}

// A copy taken under the mutex, so both fields come from the same step.
MainCaptureState::Values MainCaptureState::values() {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

CustomVideoCapture::CustomVideoCapture(std::shared_ptr<MainCaptureState> state) : state_(std::move(state)) {}

// Nothing that holds the compositor's or the clock's locks ever waits for the state's mutex, so
// switching encoding and starting the clock under it cannot deadlock.
void CustomVideoCapture::handleCaptureStart(ZGFlutterPublishChannel channel) {
  if (channel != ZGFlutterPublishChannel_Main) return;
  const std::unique_lock<std::mutex> lock = takeStep();
  MainCaptureState::Values& values = state_->values_;
  // Set even when encoding is already on; only a start that finds started false switches encoding
  // on and calls startMergeClock.
  values.mainActive = true;
  if (values.started) return;
  values.started = true;
  startEncode();
  startMergeClock();
}

void CustomVideoCapture::handleCaptureStop(ZGFlutterPublishChannel channel) {
  const std::unique_lock<std::mutex> lock = takeStep();
  MainCaptureState::Values& values = state_->values_;
  if (channel == ZGFlutterPublishChannel_Main) values.mainActive = false;
  // Encoding goes off only once the main channel is inactive and a start had turned it on; a stop
  // of another channel while main runs changes nothing.
  if (values.mainActive || !values.started) return;
  values.started = false;
  stopEncode();
}

std::unique_lock<std::mutex> CustomVideoCapture::takeStep() {
  // Trying first lets the hook fire only when another step holds the mutex; the returned lock
  // keeps it held until the caller returns.
  std::unique_lock<std::mutex> lock(state_->mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    waitingForStep();
    lock.lock();
  }
  return lock;
}

// Empty here; a subclass may override it to observe contention.
void CustomVideoCapture::waitingForStep() {}

void CustomVideoCapture::handleEncodedTrafficControl(ZGFlutterTrafficControlInfo, ZGFlutterPublishChannel) {}

void CustomVideoCapture::startEncode() { FrameMergeManager::getInstance().startEncode(); }

void CustomVideoCapture::stopEncode() { FrameMergeManager::getInstance().stopEncode(); }

void CustomVideoCapture::startMergeClock() { MainChannelManager::getInstance().onStart(); }
