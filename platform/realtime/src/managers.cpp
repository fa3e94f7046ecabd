// The four managers of the real-time plugin: process-wide objects, each reached through a
// shared pointer, over the plugin's one state.
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>
#include <zego_express_engine/ZegoCustomVideoRenderManager.h>
#include <zego_express_engine/ZegoMediaPlayerVideoManager.h>

#include "plugin_state.h"

using realtime_standin::PluginState;

std::shared_ptr<ZegoCustomVideoCaptureManager> ZegoCustomVideoCaptureManager::getInstance() {
  PluginState::instance();  // made first, so it outlives the manager at exit
  static const std::shared_ptr<ZegoCustomVideoCaptureManager> manager(
      new ZegoCustomVideoCaptureManager);
  return manager;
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
  PluginState::instance();  // made first, so it outlives the manager at exit
  static const std::shared_ptr<ZegoCustomVideoProcessManager> manager(
      new ZegoCustomVideoProcessManager);
  return manager;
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
  PluginState::instance();  // made first, so it outlives the manager at exit
  static const std::shared_ptr<ZegoCustomVideoRenderManager> manager(
      new ZegoCustomVideoRenderManager);
  return manager;
}

void ZegoCustomVideoRenderManager::setCustomVideoRenderHandler(
    std::shared_ptr<IZegoFlutterCustomVideoRenderHandler> handler) {
  PluginState::instance().set(std::move(handler));
}

std::shared_ptr<ZegoMediaPlayerVideoManager> ZegoMediaPlayerVideoManager::getInstance() {
  PluginState::instance();  // made first, so it outlives the manager at exit
  static const std::shared_ptr<ZegoMediaPlayerVideoManager> manager(
      new ZegoMediaPlayerVideoManager);
  return manager;
}

void ZegoMediaPlayerVideoManager::setVideoHandler(
    std::shared_ptr<IZegoFlutterMediaPlayerVideoHandler> handler) {
  PluginState::instance().set(std::move(handler));
}
