/*
 * Reads values from a byte buffer: little-endian fixed-width numbers, variable-length integers,
 * zero-terminated strings, length-prefixed byte data and bit-packed lists. Byte-level reads check
 * for room with need(), or by searching the rest of the buffer for a string's terminator, then
 * advance pos_ and call bytesRead(). Bit reads advance bitPos_ and then move pos_ to the next
 * whole byte. Errors go through fail().
 */
#include "stream.h"

#include <cstring>

namespace pag_standin {

uint8_t Stream::readU8() {
  need(1);
  const uint8_t value = data_[pos_++];
  bytesRead();
  return value;
}

uint16_t Stream::readU16() {
  need(2);
  // Little-endian: the bytes 0x34 0x12 give 0x1234.
  const uint16_t value = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  bytesRead();
  return value;
}

uint32_t Stream::readU32() {
  need(4);
  uint32_t value = 0;
  // Works from the last byte down, so the first byte ends up lowest: 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | data_[pos_ + static_cast<size_t>(i)];
  pos_ += 4;
  bytesRead();
  return value;
}

int32_t Stream::readI32() { return static_cast<int32_t>(readU32()); }

float Stream::readFloat() {
  const uint32_t bits = readU32();
  float value;
  // Reinterprets the 32 read bits as a float without converting the number.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t Stream::readEncodedU64() {
  uint64_t value = 0;
  // Seven bits per byte, lowest group first, and a set high bit means another byte follows: 0x96
  // 0x01 gives 0x16 | (1 << 7) = 150.
  for (int i = 0; i < 10; ++i) {
    const uint8_t byte = readU8();
    value |= uint64_t{byte & 0x7Fu} << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

uint32_t Stream::readEncodedU32() {
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t byte = readU8();
    value |= static_cast<uint32_t>(byte & 0x7Fu) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

int32_t Stream::readEncodedI32() {
  const uint32_t u = readEncodedU32();
  // The low bit is the sign and the rest is the magnitude: 5 gives -2 and 4 gives 2.
  const int32_t magnitude = static_cast<int32_t>(u >> 1);
  return (u & 1) ? -magnitude : magnitude;
}

int64_t Stream::readEncodedI64() {
  const uint64_t u = readEncodedU64();
  const int64_t magnitude = static_cast<int64_t>(u >> 1);
  return (u & 1) ? -magnitude : magnitude;
}

std::string Stream::readString() {
  // Searches only the bytes left; the terminator is skipped but not kept in the text.
  const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
  if (end == nullptr) fail("string without its terminator");
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data_ + pos_));
  std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
  pos_ += length + 1;
  bytesRead();
  return text;
}

std::vector<uint8_t> Stream::readByteData() {
  const uint32_t length = readEncodedU32();
  need(length);
  std::vector<uint8_t> bytes(data_ + pos_, data_ + pos_ + length);
  pos_ += length;
  bytesRead();
  return bytes;
}

Color Stream::readColor() {
  need(3);
  const Color color{data_[pos_], data_[pos_ + 1], data_[pos_ + 2]};
  pos_ += 3;
  bytesRead();
  return color;
}

Point Stream::readPoint() {
  const float x = readFloat();
  const float y = readFloat();
  return {x, y};
}

Stream Stream::readBytes(size_t length) {
  need(length);
  Stream sub(data_ + pos_, length);
  pos_ += length;
  bytesRead();
  return sub;
}

void Stream::skip(size_t length) {
  need(length);
  pos_ += length;
  bytesRead();
}

uint32_t Stream::readUBits(int n) {
  if (n < 1 || n > 32) fail("bad bit count");
  // Fails before reading anything if fewer than n bits remain.
  if (static_cast<uint64_t>(n) > bitsLeft()) fail("unexpected end of data");
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t byte = data_[bitPos_ >> 3];
    // Bits are taken from each byte's lowest bit up, and bit i of the result is the i-th bit read.
    value |= static_cast<uint32_t>((byte >> (bitPos_ & 7)) & 1u) << i;
    ++bitPos_;
  }
  // Rounds up so that a following byte read starts after a partly used byte.
  pos_ = static_cast<size_t>((bitPos_ + 7) >> 3);
  return value;
}

int32_t Stream::readSBits(int n) {
  uint32_t value = readUBits(n);
  // Sign-extends from bit n-1: with n = 4, 0b1010 becomes -6.
  if (n < 32 && (value & (1u << (n - 1)))) value |= ~((1u << n) - 1);
  return static_cast<int32_t>(value);
}

void Stream::requireBits(uint64_t count, uint64_t minBits) const {
  // Dividing rather than multiplying count by minBits keeps a huge count from overflowing; a width
  // of zero skips the check.
  if (minBits != 0 && count > bitsLeft() / minBits) fail("count larger than the data");
}

std::vector<uint32_t> Stream::readUBitsList(size_t count) {
  const int bits = readNumBits();
  requireBits(count, static_cast<uint64_t>(bits));
  std::vector<uint32_t> values(count);
  for (auto& value : values) value = readUBits(bits);
  return values;
}

std::vector<float> Stream::readFloatList(size_t count, float precision) {
  const int bits = readNumBits();
  requireBits(count, static_cast<uint64_t>(bits));
  std::vector<float> values(count);
  // Each value is a signed integer scaled by precision: with 0.5, a read of -3 gives -1.5.
  for (auto& value : values) value = static_cast<float>(readSBits(bits)) * precision;
  return values;
}

}  // namespace pag_standin
