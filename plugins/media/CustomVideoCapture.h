// The custom-capture handler: only the main publish channel matters. Its capture start switches
// encoding on (and starts the merge clock the first time), its stop switches encoding off; the
// clock keeps running. Starts and stops of other channels change nothing.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <atomic>

class CustomVideoCapture : public IZegoFlutterCustomVideoCaptureHandler {
 public:
  CustomVideoCapture() = default;
  ~CustomVideoCapture() override = default;

  void handleCaptureStart(ZGFlutterPublishChannel channel) override;
  void handleCaptureStop(ZGFlutterPublishChannel channel) override;
  void handleEncodedTrafficControl(ZGFlutterTrafficControlInfo info, ZGFlutterPublishChannel channel) override;

 protected:
  // The process-wide compositor's encoding switch and merge clock.
  virtual void startEncode();
  virtual void stopEncode();
  virtual void startMergeClock();

 private:
  std::atomic<bool> started_{false};     // encoding has been switched on by a capture start
  std::atomic<bool> mainActive_{false};  // the main channel's capture is running
};
