// Images that declare more than they hold: the engine refuses them without allocating the size
// they declare. Every allocation of this test program is watched for its size.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"
#include "test_files.h"

namespace {
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

// GCC takes the free of the replaced deletes for a mismatch once it inlines them: both sides
// are malloc and free here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  std::size_t seen = largestAllocation.load();
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace effect_test;

void putBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void putChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  putBigEndian(out, static_cast<uint32_t>(
                        crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A well-formed PNG whose one image data chunk holds the start of a zlib stream of zero rows.
std::string declaringPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour,
                         uint8_t interlace) {
  std::string header;
  putBigEndian(header, width);
  putBigEndian(header, height);
  header +=
      {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  const std::vector<Bytef> rows(64, 0);
  std::vector<Bytef> packed(compressBound(rows.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, rows.data(), rows.size());
  std::string png = "\x89PNG\r\n\x1a\n";
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", std::string(packed.begin(), packed.begin() + packedSize - 4));
  putChunk(png, "IEND", "");
  return png;
}

TEST(PngLimits, ShortFilesDeclaringLargeImagesAreRefusedWithoutTheirAllocation) {
  TempDir temp;
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  struct Case {
    const char* what;
    std::string png;
  };
  const Case cases[] = {
      {"8192 x 8192 RGBA", declaringPng(8192, 8192, 8, 6, 0)},
      {"8192 x 8192 RGBA interlaced", declaringPng(8192, 8192, 8, 6, 1)},
      {"8192 x 8192 grey, one bit", declaringPng(8192, 8192, 1, 0, 0)},
      {"8192 x 4096 RGB, 16 bits", declaringPng(8192, 4096, 16, 2, 0)},
  };
  for (const Case& c : cases) {
    const std::string path = temp.write("png", "image.png", "") + "/image.png";
    {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(c.png.data(), 1, c.png.size(), file);
      std::fclose(file);
    }
    largestAllocation = 0;
    EXPECT_EQ(bef_effect_ai_set_render_cache_texture(handle, "k", path.c_str()),
              BEF_RESULT_BAD_PACKAGE)
        << c.what;
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20)
        << c.what << ", " << c.png.size() << " bytes";
  }
  bef_effect_ai_destroy(handle);
}

TEST(PngLimits, AFileOverAGibibyteIsRefusedUnread) {
  // More than any image of 8192 pixels a side takes, even of 16-bit samples stored
  // uncompressed; sparse, so it takes no disk.
  TempDir temp;
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  const std::string path = temp.write("png", "large.png", "") + "/large.png";
  ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 30) + 1), 0);
  largestAllocation = 0;
  EXPECT_EQ(bef_effect_ai_set_render_cache_texture(handle, "k", path.c_str()),
            BEF_RESULT_BAD_PACKAGE);
  EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
  bef_effect_ai_destroy(handle);
}

TEST(PngLimits, LargeImagesThatCompressWellStillDecode) {
  // 2048 x 2048 transparent black: a file a thousand times smaller than its pixels.
  TempDir temp;
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  const std::string folder = temp.write("png", "manifest.txt", "");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = 2048;
  image.format = PNG_FORMAT_RGBA;
  const std::vector<uint8_t> pixels(std::size_t{2048} * 2048 * 4, 0);
  ASSERT_TRUE(png_image_write_to_file(&image, (folder + "/clear.png").c_str(), 0, pixels.data(), 0,
                                      nullptr));
  EXPECT_EQ(bef_effect_ai_set_render_cache_texture(handle, "k", (folder + "/clear.png").c_str()),
            BEF_RESULT_SUC);
  bef_effect_ai_destroy(handle);
}

}  // namespace
