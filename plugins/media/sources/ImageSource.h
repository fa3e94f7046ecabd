// The image source: one image file becomes one static layer of the composed picture, the layer
// whose key is the image's id.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <functional>
#include <string>

// Where a decoded image goes, with the arguments of FrameMergeManager::inputFrame.
using ImageFrameSink = std::function<void(unsigned char** planes, unsigned int* lengths,
                                          ZGFlutterVideoFrameParam param, int32_t key, bool isStatic)>;

// Runs DecodeImageToChannel on a thread of its own and returns when that thread has ended.
// Throws std::system_error when the thread cannot be started.
void LoadImageToChannel(int32_t id, const std::string& path);
void LoadImageToChannel(int32_t id, const std::string& path, const ImageFrameSink& sink);

// Decodes the file into premultiplied RGBA and hands it on as one static RGBA32 frame of layer
// id: to the process-wide merge, or to the sink given. A file that does not read or decode, or
// an image too large for a texture or of more pixels than the sources take, gives no frame.
void DecodeImageToChannel(int32_t id, const std::string& path);
void DecodeImageToChannel(int32_t id, const std::string& path, const ImageFrameSink& sink);
