// What decoding a message may allocate: bounded by the message's own size. Every allocation of
// this test program goes through a counting operator new that refuses to go past a budget, so a
// decoder that trusts declared counts fails here instead of taking the machine's memory.
#include <flutter/encodable_value.h>
#include <flutter/standard_message_codec.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_budget{static_cast<size_t>(-1)};

// Each block carries its size in front, so delete knows what it gives back.
constexpr size_t kHeader = alignof(std::max_align_t);

void* allocate(size_t size) {
  const size_t live = g_live.fetch_add(size) + size;
  if (live > g_budget.load()) {
    g_live.fetch_sub(size);
    throw std::bad_alloc();
  }
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    g_live.fetch_sub(size);
    throw std::bad_alloc();
  }
  *reinterpret_cast<size_t*>(block) = size;
  return block + kHeader;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }

namespace {

using Bytes = std::vector<uint8_t>;

// The peak of live bytes while the message is decoded, above what was live before.
struct Decoded {
  bool ok;
  size_t peak;
};

Decoded decodeWithin(const Bytes& bytes, size_t budget) {
  const size_t before = g_live.load();
  g_peak = before;
  g_budget = before + budget;
  bool ok = false;
  try {
    ok = flutter::StandardMessageCodec::GetInstance().DecodeMessage(bytes) != nullptr;
  } catch (const std::bad_alloc&) {
    g_budget = static_cast<size_t>(-1);
    ADD_FAILURE() << "decoding took more than " << budget << " bytes";
    return {false, budget};
  }
  g_budget = static_cast<size_t>(-1);
  return {ok, g_peak.load() - before};
}

// For every byte of a message, room for a value and for the slack of a growing list.
constexpr size_t kBytesPerMessageByte = 4 * sizeof(flutter::EncodableValue);

// Nested lists whose headers each claim the rest of the message: 512 of them stay open at once.
TEST(StandardMessageCodecAllocation, NestedListHeadersCannotForceLargeAllocations) {
  constexpr size_t kLength = 64 * 1024;
  Bytes bytes;
  for (uint32_t k = 0; k < 512; ++k) {
    const uint32_t claimed = static_cast<uint32_t>(kLength - 6 * (k + 1));
    bytes.insert(bytes.end(), {12, 0xff});
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(claimed >> (8 * i)));
  }
  bytes.resize(kLength, 0);

  const Decoded decoded = decodeWithin(bytes, kBytesPerMessageByte * kLength);
  EXPECT_FALSE(decoded.ok);  // the outer lists lack their elements
  EXPECT_LE(decoded.peak, kBytesPerMessageByte * kLength);
}

// A well-formed message of many small values still decodes within the same bound.
TEST(StandardMessageCodecAllocation, LargeListsDecodeWithinTheBound) {
  Bytes bytes{12, 0xff};
  constexpr uint32_t kCount = 100000;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(kCount >> (8 * i)));
  bytes.resize(bytes.size() + kCount, 1);  // true, 100000 times

  const Decoded decoded = decodeWithin(bytes, kBytesPerMessageByte * bytes.size());
  EXPECT_TRUE(decoded.ok);
  EXPECT_LE(decoded.peak, kBytesPerMessageByte * bytes.size());
}

}  // namespace
