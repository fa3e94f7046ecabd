// The four managers of the real-time plugin: process-wide objects, each reached through a
// shared pointer, over the plugin's one state. Like the plugin's library, which is unloaded only
// after the host's own objects are gone, they are never destroyed: a worker of the host that
// still publishes while the process exits finds them.
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include "plugin_state.h"

using realtime_standin::PluginState;

std::shared_ptr<ZegoCustomVideoCaptureManager> ZegoCustomVideoCaptureManager::getInstance() {
  PluginState::instance();  // made first
  static const auto* const manager =
      new std::shared_ptr<ZegoCustomVideoCaptureManager>(new ZegoCustomVideoCaptureManager);
  return *manager;
}

void ZegoCustomVideoCaptureManager::setCustomVideoCaptureHandler(
    std::shared_ptr<IZegoFlutterCustomVideoCaptureHandler> handler) {
  PluginState::instance().set(std::move(handler));
}

void ZegoCustomVideoCaptureManager::sendCustomVideoCaptureRawData(
    const unsigned char* data, unsigned int dataLength, ZGFlutterVideoFrameParam param,
    unsigned long long referenceTimeMillisecond, ZGFlutterPublishChannel channel) {
  PluginState::instance().published.accept(data, dataLength, param, referenceTimeMillisecond,
                                           channel);
}

std::shared_ptr<ZegoCustomVideoProcessManager> ZegoCustomVideoProcessManager::getInstance() {
  PluginState::instance();  // made first
  static const auto* const manager =
      new std::shared_ptr<ZegoCustomVideoProcessManager>(new ZegoCustomVideoProcessManager);
  return *manager;
}

void ZegoCustomVideoProcessManager::setCustomVideoProcessHandler(
    std::shared_ptr<IZegoFlutterCustomVideoProcessHandler> handler) {
  PluginState::instance().set(std::move(handler));
}

void ZegoCustomVideoProcessManager::sendCustomVideoProcessedRawData(
    unsigned char** data, unsigned int* dataLength, ZGFlutterVideoFrameParam param,
    unsigned long long referenceTimeMillisecond, ZGFlutterPublishChannel channel) {
  PluginState::instance().processed.accept(data, dataLength, param, referenceTimeMillisecond,
                                           channel);
}

std::shared_ptr<ZegoCustomVideoRenderManager> ZegoCustomVideoRenderManager::getInstance() {
  PluginState::instance();  // made first
  static const auto* const manager =
      new std::shared_ptr<ZegoCustomVideoRenderManager>(new ZegoCustomVideoRenderManager);
  return *manager;
}

void ZegoCustomVideoRenderManager::setCustomVideoRenderHandler(
    std::shared_ptr<IZegoFlutterCustomVideoRenderHandler> handler) {
  PluginState::instance().set(std::move(handler));
}

std::shared_ptr<ZegoMediaPlayerVideoManager> ZegoMediaPlayerVideoManager::getInstance() {
  PluginState::instance();  // made first
  static const auto* const manager =
      new std::shared_ptr<ZegoMediaPlayerVideoManager>(new ZegoMediaPlayerVideoManager);
  return *manager;
}

void ZegoMediaPlayerVideoManager::setVideoHandler(
    std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler> handler) {
  PluginState::instance().set(std::move(handler));
}
