// The custom-capture handler: only the main publish channel matters. Its capture start switches
// encoding on (and starts the merge clock the first time), its stop switches encoding off; the
// clock keeps running. Starts and stops of other channels change nothing.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <memory>
#include <mutex>

// The main channel's capture as the process sees it. It outlives the handler objects: a later
// "initHandle" hands the plugin a new handler while publishing goes on, and that handler's
// capture stop must still switch encoding off. Each start or stop reads and changes both values,
// and switches encoding, in one step, so that a start and a stop at the same moment end as one
// of their two serial orders.
class MainCaptureState {
 public:
  static std::shared_ptr<MainCaptureState> processWide();

  struct Values {
    bool started = false;     // encoding has been switched on by a capture start
    bool mainActive = false;  // the main channel's capture is running
  };
  Values values();

 private:
  friend class CustomVideoCapture;

  std::mutex mutex_;  // held through a start or a stop, encoding switch and clock start included
  Values values_;
};

class CustomVideoCapture : public IZegoFlutterCustomVideoCaptureHandler {
 public:
  explicit CustomVideoCapture(std::shared_ptr<MainCaptureState> state = MainCaptureState::processWide());
  ~CustomVideoCapture() override = default;

  void handleCaptureStart(ZGFlutterPublishChannel channel) override;
  void handleCaptureStop(ZGFlutterPublishChannel channel) override;
  void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo info, ZGFlutterPublishChannel channel) override;

 protected:
  // The process-wide compositor's encoding switch and merge clock.
  virtual void startEncode();
  virtual void stopEncode();
  virtual void startMergeClock();
  // Called by a start or a stop that finds another one in its step, just before it waits for
  // that step to end.
  virtual void waitingForStep();

 private:
  // Holds the state's mutex for one step.
  std::unique_lock<std::mutex> takeStep();

  const std::shared_ptr<MainCaptureState> state_;
};
