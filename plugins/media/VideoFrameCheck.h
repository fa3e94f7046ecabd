// Checks of the frames the real-time plugin hands over, made before any of their bytes is read:
// a frame whose description does not fit its planes is dropped whole. And the hand-off of
// checked frames to the readers that take rows without padding.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

#include <cstdint>
#include <vector>

class FrameMergeManager;

// Whether the plane arrays hold every plane of the frame's format at its strides: the format is
// one the plugin defines, the size positive, and each plane set, with a stride of at least one
// row and a length of at least (rows - 1) strides and one row.
bool isFrameReadable(unsigned char* const* planes, const unsigned int* lengths, const ZGFlutterVideoFrameParam& param);

// Whether the first plane holds width x height pixels of four bytes at strides[0], whatever the
// format code says (it must still be a code the plugin defines).
bool isPackedFrameReadable(unsigned char* const* planes, const unsigned int* lengths,
                           const ZGFlutterVideoFrameParam& param);

// The first plane of a frame that passed isPackedFrameReadable, as rows of exactly width x 4
// bytes (what the merge and the alpha-video worker read): the plane itself when its rows have no
// padding, else a copy without the padding, kept in `storage`. Null when that copy cannot be
// allocated.
const unsigned char* packedRows(unsigned char* const* planes, const ZGFlutterVideoFrameParam& param,
                                std::vector<unsigned char>& storage);

// The one line on the error output for a frame dropped because its memory could not be had.
void reportFrameWithoutMemory(const char* where, const ZGFlutterVideoFrameParam& param);

// Hands a frame that passed isFrameReadable to a layer of the merge (not static). RGBA32 and
// BGRA32 frames go with their rows packed to width x 4 bytes, which is how the merge reads them;
// other formats go as they are (the merge drops them). A frame whose packed copy cannot be allocated is
// dropped with one line naming `where`.
void inputFrameToMerge(FrameMergeManager& merge, unsigned char** planes, unsigned int* lengths,
                       ZGFlutterVideoFrameParam param, int32_t key, const char* where);
