// The format codecs behind SkCodec::MakeFromData; each returns nothing when the header does
// not read.
#pragma once

#include "include/codec/SkCodec.h"

#include <memory>

namespace skia_standin {

std::unique_ptr<SkCodec> makePngCodec(sk_sp<SkData> data);
std::unique_ptr<SkCodec> makeJpegCodec(sk_sp<SkData> data);
std::unique_ptr<SkCodec> makeWebpCodec(sk_sp<SkData> data);

}  // namespace skia_standin
