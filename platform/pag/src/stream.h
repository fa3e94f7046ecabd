// A bounds-checked little-endian reader over one tag's bytes, with the byte and bit cursors
// of the format: byte reads start at the next whole byte after bit reads.
#pragma once

#include <pag_standin/model.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pag_standin {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stream {
 public:
  Stream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t size() const { return size_; }
  size_t position() const { return pos_; }
  size_t bytesLeft() const { return size_ - pos_; }
  uint64_t bitsLeft() const { return uint64_t{size_} * 8 - bitPos_; }
  bool atEnd() const { return pos_ >= size_; }
  const uint8_t* current() const { return data_ + pos_; }

  uint8_t readU8();
  bool readBoolean() { return readU8() != 0; }
  uint16_t readU16();
  int32_t readI32();
  uint32_t readU32();
  float readFloat();
  uint32_t readEncodedU32();
  int32_t readEncodedI32();
  uint64_t readEncodedU64();
  int64_t readEncodedI64();
  Frame readTime() { return static_cast<Frame>(readEncodedU64()); }
  std::string readString();
  std::vector<uint8_t> readByteData();
  Color readColor();
  Point readPoint();
  // A sub-stream of the next length bytes; the cursor moves past them.
  Stream readBytes(size_t length);
  void skip(size_t length);

  uint32_t readUBits(int n);
  int32_t readSBits(int n);
  bool readBitBool() { return readUBits(1) != 0; }
  int readNumBits() { return static_cast<int>(readUBits(5)) + 1; }
  void align() { bitPos_ = uint64_t{pos_} * 8; }

  // Bit-packed lists: NumBits, then count values.
  std::vector<uint32_t> readUBitsList(size_t count);
  std::vector<float> readFloatList(size_t count, float precision);

  // Throws unless count items of at least minBits bits each can still follow.
  void requireBits(uint64_t count, uint64_t minBits) const;

  [[noreturn]] static void fail(const char* what) { throw DecodeError(what); }

 private:
  void need(size_t bytes) const {
    if (bytes > size_ - pos_) fail("unexpected end of data");
  }
  void bytesRead() { bitPos_ = uint64_t{pos_} * 8; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t bitPos_ = 0;
};

}  // namespace pag_standin
