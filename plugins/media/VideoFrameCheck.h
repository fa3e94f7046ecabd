// Checks of the frames the real-time plugin hands over, made before any of their bytes is read:
// a frame whose description does not fit its planes is dropped whole.
#pragma once

#include <zego_express_engine/ZegoCustomVideoDefine.h>

// Whether the plane arrays hold every plane of the frame's format at its strides: the format is
// one the plugin defines, the size positive, and each plane set, with a stride of at least one
// row and a length of at least (rows - 1) strides and one row.
bool isFrameReadable(unsigned char* const* planes, const unsigned int* lengths, const ZGFlutterVideoFrameParam& param);

// Whether the first plane holds width x height pixels of four bytes at strides[0], whatever the
// format code says (it must still be a code the plugin defines).
bool isPackedFrameReadable(unsigned char* const* planes, const unsigned int* lengths,
                           const ZGFlutterVideoFrameParam& param);
