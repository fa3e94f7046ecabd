#include "plugins/media/CustomVideoCapture.h"

#include "plugins/media/merge/FrameMergeManager.h"
#include "plugins/media/merge/MainChannelManager.h"

void CustomVideoCapture::handleCaptureStart(ZGFlutterPublishChannel channel) {
  if (channel == ZGFlutterPublishChannel_Main) mainActive_ = true;
  if (channel != ZGFlutterPublishChannel_Main || started_.exchange(true)) return;
  startEncode();
  startMergeClock();
}

void CustomVideoCapture::handleCaptureStop(ZGFlutterPublishChannel channel) {
  if (channel == ZGFlutterPublishChannel_Main) mainActive_ = false;
  if (mainActive_ || !started_.exchange(false)) return;
  stopEncode();
}

void CustomVideoCapture::handleEncodedTrafficControl(ZGFlutterTrafficControlInfo, ZGFlutterPublishChannel) {}

void CustomVideoCapture::startEncode() { FrameMergeManager::getInstance().startEncode(); }

void CustomVideoCapture::stopEncode() { FrameMergeManager::getInstance().stopEncode(); }

void CustomVideoCapture::startMergeClock() { MainChannelManager::getInstance().onStart(); }
