/*
 * Passes each raw frame straight back to ZegoCustomVideoProcessManager with its planes, lengths,
 * parameters, time and channel unchanged; construction prints one line to standard output.
 */
#include "plugins/media/CustomVideoProcess.h"

#include <zego_express_engine/ZegoCustomVideoProcessManager.h>

#include <cstdio>

CustomVideoProcess::CustomVideoProcess() { std::printf("CustomZegoProcess\n"); }

void CustomVideoProcess::handleRawFrame(unsigned char** data, unsigned int* dataLength, ZGFlutterVideoFrameParam param,
                                        unsigned long long referenceTimeMillisecond,
                                        ZGFlutterPublishChannel channel) {
  ZegoCustomVideoProcessManager::getInstance()->sendCustomVideoProcessedRawData(data, dataLength, param,
                                                                                referenceTimeMillisecond, channel);
}
