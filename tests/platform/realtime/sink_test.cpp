// The sinks of what the system sends back to the real-time plugin, and the frame helper.
#include <realtime_standin/driver.h>
#include <realtime_standin/frame_sink.h>
#include <zego_express_engine/ZegoCustomVideoCaptureManager.h>
#include <zego_express_engine/ZegoCustomVideoProcessManager.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <unistd.h>

namespace {

using realtime_standin::publishedFrames;

// Builds NV12 parameters with the strides given separately from the width, so tests can describe
// padded rows or strides that do not fit.
ZGFlutterVideoFrameParam nv12Param(int32_t width, int32_t height, int32_t strideY,
                                   int32_t strideUV) {
  ZGFlutterVideoFrameParam param;
  param.format = ZGFlutterVideoFrameFormat_NV12;
  param.strides[0] = strideY;
  param.strides[1] = strideUV;
  param.width = width;
  param.height = height;
  return param;
}

// Bytes 1, 2, 3, … so each position can be told apart; past 255 the values wrap to 0.
std::vector<unsigned char> counting(size_t n) {
  std::vector<unsigned char> bytes(n);
  std::iota(bytes.begin(), bytes.end(), static_cast<unsigned char>(1));
  return bytes;
}

// Goes through the capture manager's entry point on the main channel, with the buffer's whole size
// as its length.
void send(const std::vector<unsigned char>& bytes, const ZGFlutterVideoFrameParam& param,
          uint64_t timestamp) {
  ZegoCustomVideoCaptureManager::getInstance()->sendCustomVideoCaptureRawData(
      bytes.data(), static_cast<unsigned int>(bytes.size()), param, timestamp,
      ZGFlutterPublishChannel_Main);
}

// publishedFrames() and processedFrames() are shared by every test. reset() therefore runs both
// before and after each test, so counts, timestamps and last frames do not carry over between
// tests.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override { realtime_standin::reset(); }
  void TearDown() override { realtime_standin::reset(); }
};

// Two frames arrive and both are counted, with their timestamps kept in arrival order. Only the
// second is kept as the last frame, with bytes, padding and strides as sent.
TEST_F(SinkTest, KeepsCountTimestampsAndTheLastFrameAtItsStrides) {
  // 4 x 2 NV12 with rows padded to 6 bytes: 6 * 2 + 6 * 1 = 18 bytes.
  const ZGFlutterVideoFrameParam param = nv12Param(4, 2, 6, 6);
  send(std::vector<unsigned char>(18, 7), param, 1000);
  const std::vector<unsigned char> second = counting(18);
  send(second, param, 1033);

  EXPECT_EQ(publishedFrames().count(), 2u);
  EXPECT_EQ(publishedFrames().timestamps(), (std::vector<uint64_t>{1000, 1033}));
  const auto last = publishedFrames().lastFrame();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->bytes, second);
  EXPECT_EQ(last->param.width, 4);
  EXPECT_EQ(last->param.height, 2);
  EXPECT_EQ(last->param.strides[0], 6);
  EXPECT_EQ(last->param.strides[1], 6);
  EXPECT_EQ(last->timestamp, 1033u);
  EXPECT_EQ(last->channel, ZGFlutterPublishChannel_Main);
}

// A tight 4 × 2 NV12 frame needs 4 × 2 + 4 × 1 = 12 bytes, so only the first 12 bytes of the
// 40-byte buffer are kept.
TEST_F(SinkTest, KeepsOnlyTheFrameOfALongerBuffer) {
  send(counting(40), nv12Param(4, 2, 4, 4), 1);
  const auto last = publishedFrames().lastFrame();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->bytes, counting(12));
}

// One rejected input: a name for the trace, the parameters, the buffer's length, and whether a
// null pointer is passed in place of the buffer.
struct Malformed {
  const char* name;
  ZGFlutterVideoFrameParam param;
  size_t length;
  bool nullData;
};

// Each buffer is exactly as long as it claims, so a read past it trips the address sanitizer.
TEST_F(SinkTest, RejectsMalformedFramesWithoutReadingThem) {
  // Worked sizes: a tight 4 × 2 NV12 frame needs 12 bytes, and with strides of 6 it needs 6 × 2 +
  // 6 × 1 = 18, so 16 lacks the last row's padding. The I420 case's 16 bytes exceed the 4 × 2 + 2
  // × 1 + 2 × 1 = 12 that a 2-byte V stride would need, so only the stride is wrong. RGBA at width
  // 4 needs a stride of at least 16.
  ZGFlutterVideoFrameParam unknown = nv12Param(4, 2, 4, 4);
  unknown.format = ZGFlutterVideoFrameFormat_Unknown;
  ZGFlutterVideoFrameParam i420 = nv12Param(4, 2, 4, 2);
  i420.format = ZGFlutterVideoFrameFormat_I420;  // V stride left at 0
  ZGFlutterVideoFrameParam rgba = nv12Param(4, 2, 15, 0);
  rgba.format = ZGFlutterVideoFrameFormat_RGBA32;
  const Malformed cases[] = {
      {"no data", nv12Param(4, 2, 4, 4), 12, true},
      {"one byte short", nv12Param(4, 2, 4, 4), 11, false},
      {"padding of the last row missing", nv12Param(4, 2, 6, 6), 16, false},
      {"Y stride below the width", nv12Param(4, 2, 3, 4), 12, false},
      {"UV stride below the width", nv12Param(4, 2, 4, 3), 12, false},
      {"zero width", nv12Param(0, 2, 4, 4), 12, false},
      {"negative height", nv12Param(4, -2, 4, 4), 12, false},
      {"unknown format", unknown, 12, false},
      {"I420 without a V stride", i420, 16, false},
      {"RGBA stride below 4 x width", rgba, 30, false},
      {"huge size", nv12Param(1 << 30, 1 << 30, 1 << 30, 1 << 30), 12, false},
  };
  // Each rejection must raise rejectedCount() by exactly one, so a case refused twice or not at
  // all shows up here.
  size_t rejected = 0;
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bytes(c.length, 1);
    // accept() is called directly so its return value can be checked for each case.
    EXPECT_FALSE(publishedFrames().accept(c.nullData ? nullptr : bytes.data(),
                                          static_cast<uint32_t>(bytes.size()), c.param, 5,
                                          ZGFlutterPublishChannel_Main));
    EXPECT_EQ(publishedFrames().rejectedCount(), ++rejected);
  }
  // Nothing rejected reaches the count or the last frame.
  EXPECT_EQ(publishedFrames().count(), 0u);
  EXPECT_FALSE(publishedFrames().lastFrame().has_value());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// While recording, each accepted frame is appended with its row padding removed. A rejected frame
// and frames sent after stopRecording() are not written, and a second stop returns false.
TEST_F(SinkTest, RecordsTightlyPackedFramesUntilStopped) {
  const std::string path = ::testing::TempDir() + "realtime_sink_" +
                           std::to_string(::getpid()) + ".nv12";
  ASSERT_TRUE(publishedFrames().startRecording(path));
  // 2 x 2 NV12 with rows padded to 3 bytes: Y rows {1,2,_},{4,5,_}, UV row {7,8,_}.
  const std::vector<unsigned char> padded = counting(9);
  send(padded, nv12Param(2, 2, 3, 3), 1);
  send(padded, nv12Param(2, 2, 3, 3), 2);
  // Three bytes are far below the 3 × 2 + 3 × 1 = 9 bytes that a padded 2 × 2 frame needs.
  send(std::vector<unsigned char>(3, 0), nv12Param(2, 2, 3, 3), 3);  // rejected: not written
  ASSERT_TRUE(publishedFrames().stopRecording());
  send(padded, nv12Param(2, 2, 3, 3), 4);  // after the stop: not written

  // 2 × 2 × 3 / 2 = 6 bytes per frame: the padding bytes 3, 6 and 9 are dropped.
  const std::string frame = "\x01\x02\x04\x05\x07\x08";
  EXPECT_EQ(readFile(path), frame + frame);
  EXPECT_FALSE(publishedFrames().stopRecording());
  std::remove(path.c_str());
}

// startRecording() reports a file that cannot be created by returning false.
TEST_F(SinkTest, RecordingToAMissingFolderFails) {
  EXPECT_FALSE(publishedFrames().startRecording("/nonexistent-folder/x/out.nv12"));
}

// Processed frames keep the caller's plane pointers rather than copies. For NV12 only two planes
// and two lengths are read, and the third plane slot of the stored frame is null.
TEST_F(SinkTest, ProcessedFramesKeepThePlanePointersAndReadOnlyTheFormatsPlanes) {
  unsigned char y[4] = {}, uv[2] = {};
  // Exactly two entries: reading a third would trip the address sanitizer.
  unsigned char* planes[2] = {y, uv};
  unsigned int lengths[2] = {4, 2};
  ZegoCustomVideoProcessManager::getInstance()->sendCustomVideoProcessedRawData(
      planes, lengths, nv12Param(2, 2, 2, 2), 77, ZGFlutterPublishChannel_Aux);

  EXPECT_EQ(realtime_standin::processedFrames().count(), 1u);
  const auto last = realtime_standin::processedFrames().lastFrame();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->planes[0], y);
  EXPECT_EQ(last->planes[1], uv);
  EXPECT_EQ(last->planes[2], nullptr);
  EXPECT_EQ(last->lengths[0], 4u);
  EXPECT_EQ(last->lengths[1], 2u);
  EXPECT_EQ(last->timestamp, 77u);
  EXPECT_EQ(last->channel, ZGFlutterPublishChannel_Aux);
}

// The expected result of makeFrame for one format: the stride and byte size of each plane.
struct Shape {
  ZGFlutterVideoFrameFormat format;
  int32_t width, height;
  std::vector<int32_t> strides;
  std::vector<size_t> sizes;
};

// Chroma planes round half sizes up. For I420 at 5 × 3, the U and V planes are 3 wide and 2 high,
// 6 bytes each. NV12's interleaved UV has stride 2 × 3 = 6 over 2 rows, 12 bytes. RGBA and BGRA
// use 4 bytes a pixel, every plane is zeroed, and an unknown format or a zero width throws
// invalid_argument.
TEST(MakeFrameTest, MakesTightZeroedPlanes) {
  const Shape shapes[] = {
      {ZGFlutterVideoFrameFormat_I420, 5, 3, {5, 3, 3}, {15, 6, 6}},
      {ZGFlutterVideoFrameFormat_NV12, 5, 3, {5, 6}, {15, 12}},
      {ZGFlutterVideoFrameFormat_RGBA32, 2, 3, {8}, {24}},
      {ZGFlutterVideoFrameFormat_BGRA32, 1, 1, {4}, {4}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.format);
    const realtime_standin::VideoFrame frame = realtime_standin::makeFrame(s.format, s.width,
                                                                           s.height);
    EXPECT_EQ(frame.param.format, s.format);
    EXPECT_EQ(frame.param.width, s.width);
    EXPECT_EQ(frame.param.height, s.height);
    ASSERT_EQ(frame.planes.size(), s.sizes.size());
    for (size_t i = 0; i < s.sizes.size(); ++i) {
      EXPECT_EQ(frame.param.strides[i], s.strides[i]);
      EXPECT_EQ(frame.planes[i], std::vector<unsigned char>(s.sizes[i], 0));
    }
  }
  EXPECT_THROW(realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_Unknown, 2, 2),
               std::invalid_argument);
  EXPECT_THROW(realtime_standin::makeFrame(ZGFlutterVideoFrameFormat_NV12, 0, 2),
               std::invalid_argument);
}

}  // namespace
