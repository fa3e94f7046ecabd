// The image source: one image file becomes one static layer of the composed picture, the layer
// whose key is the image's id.
#pragma once

#include <cstdint>
#include <string>

class FrameMergeManager;

// Runs DecodeImageToChannel on a thread of its own and returns when that thread has ended.
// Throws std::system_error when the thread cannot be started.
void LoadImageToChannel(int32_t id, const std::string& path);
void LoadImageToChannel(int32_t id, const std::string& path, FrameMergeManager& merge);

// Decodes the file into premultiplied RGBA and hands it to the merge as one static RGBA32 frame
// of layer id. A file that does not read or decode, or an image too large for a texture, gives
// no frame. Without a merge given, the process-wide one.
void DecodeImageToChannel(int32_t id, const std::string& path);
void DecodeImageToChannel(int32_t id, const std::string& path, FrameMergeManager& merge);
