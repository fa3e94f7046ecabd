// The files the engine reads by path (the model's and the packages' manifests, their images, the
// render-cache images): only regular files are read, so a FIFO, a folder or a device in the place
// of one is refused at once with BEF_RESULT_BAD_PATH, and a FIFO is never waited on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bef_effect_ai_api.h"
#include "fifo_reading.h"
#include "test_files.h"

namespace {

using effect_test::kSampleModels;
using effect_test::TempDir;

// Binary mode keeps the bytes unchanged; a path that cannot be opened gives an empty string,
// because the two iterators start out equal.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One file the engine reads, in a folder whose other files are good, with the call that reads it
// and a content that makes the call succeed.
struct Reading {
  const char* what;
  // The folder the call is given; the file under test is replaced in it by a FIFO, then a folder,
  // then a link, and last by a regular file.
  std::string folder;
  std::string file;
  std::string content;
  // Takes the folder rather than the file's path, so one lambda can serve a reading whose file the
  // engine finds through a manifest.
  std::function<bef_effect_result_t(bef_effect_handle_t, const std::string& folder)> call;
};

TEST(EffectFiles, OnlyRegularFilesAreRead) {
  const TempDir temp;
  const std::string model = contentOf(kSampleModels + "/model.txt");
  const std::string lut = contentOf(kSampleModels + "/filters/identity/lut.png");
  const std::string badge = contentOf(kSampleModels + "/stickers/badge/badge.png");
  const std::string filterManifest = "kind=filter\nlut=lut.png\n";
  const std::string stickerManifest = contentOf(kSampleModels + "/stickers/badge/manifest.txt");
  // The filter and sticker calls are each shared by two readings, one for the manifest and one for
  // the image it names.
  const auto filter = [](bef_effect_handle_t h, const std::string& folder) {
    return bef_effect_ai_set_color_filter_v2(h, folder.c_str());
  };
  const auto sticker = [](bef_effect_handle_t h, const std::string& folder) {
    return bef_effect_ai_set_effect(h, folder.c_str());
  };
  // Each folder is written first with the companion file that its call needs, so only the entry at
  // folder/file decides the result; for example, "a filter's lookup table" supplies manifest.txt
  // and leaves lut.png under test.
  const Reading readings[] = {
      {"the model's manifest", temp.write("model", "model.txt", model), "model.txt", model,
       [](bef_effect_handle_t h, const std::string& folder) {
         return bef_effect_ai_init(h, 64, 64, folder.c_str(), "");
       }},
      {"a node's manifest", temp.write("node", "manifest.txt", ""), "manifest.txt",
       "kind=smooth\nsmooth=0.5\n",
       [](bef_effect_handle_t h, const std::string& folder) {
         const char* paths[] = {folder.c_str()};
         return bef_effect_ai_composer_set_nodes(h, paths, 1);
       }},
      {"a filter's manifest", temp.write("filter", "lut.png", lut), "manifest.txt", filterManifest,
       filter},
      {"a filter's lookup table", temp.write("lut", "manifest.txt", filterManifest), "lut.png", lut,
       filter},
      {"a sticker's manifest", temp.write("sticker", "badge.png", badge), "manifest.txt",
       stickerManifest, sticker},
      {"a sticker's image", temp.write("image", "manifest.txt", stickerManifest), "badge.png",
       badge, sticker},
      {"a render-cache image", temp.write("cache", "unused", ""), "cache.png", badge,
       [](bef_effect_handle_t h, const std::string& folder) {
         // This call takes a file path, not a folder, so the lambda appends the file name itself;
         // "k" is only the cache key.
         return bef_effect_ai_set_render_cache_texture(h, "k", (folder + "/cache.png").c_str());
       }},
  };
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  // The handle starts from the sample models, so each reading runs against an engine that is
  // already initialised.
  ASSERT_EQ(bef_effect_ai_init(handle, 64, 64, kSampleModels.c_str(), ""), BEF_RESULT_SUC);
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.what);
    const std::string path = r.folder + "/" + r.file;
    // A FIFO is not even opened: a reader that opened it would be handed the good content.
    bef_effect_result_t fromFifo = BEF_RESULT_SUC;
    // The callback runs the engine call while a FIFO sits at the path, offering the good content;
    // its result tells readFromFifo whether the call succeeded.
    const test_files::FifoReading fifo = test_files::readFromFifo(
        path, std::vector<uint8_t>(r.content.begin(), r.content.end()), [&](const std::string&) {
          fromFifo = r.call(handle, r.folder);
          return fromFifo == BEF_RESULT_SUC;
        });
    EXPECT_FALSE(fifo.opened);
    EXPECT_FALSE(fifo.gaveData);
    // fromFifo starts as BEF_RESULT_SUC, so this check also fails if the callback never ran.
    EXPECT_EQ(fromFifo, BEF_RESULT_BAD_PATH);

    std::filesystem::create_directory(path);
    EXPECT_EQ(r.call(handle, r.folder), BEF_RESULT_BAD_PATH) << "a folder";
    // create_symlink throws if the path already exists, so the folder must be removed first.
    std::filesystem::remove(path);
    // A device that never ends, through a link (image names hold no '/').
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_EQ(r.call(handle, r.folder), BEF_RESULT_BAD_PATH) << "/dev/zero";
    std::filesystem::remove(path);

    // Passing the folder's last name component writes into the same folder, and success then shows
    // that the refusals above came from the kind of file, not from its folder or content.
    temp.write(std::filesystem::path(r.folder).filename().string(), r.file, r.content);
    EXPECT_EQ(r.call(handle, r.folder), BEF_RESULT_SUC) << "a regular file";
  }
  // A device named directly rather than through a link is refused too.
  EXPECT_EQ(bef_effect_ai_set_render_cache_texture(handle, "k", "/dev/zero"), BEF_RESULT_BAD_PATH);
  EXPECT_EQ(bef_effect_ai_destroy(handle), BEF_RESULT_SUC);
}

TEST(EffectFiles, ManifestsAreReadLineByLine) {
  // 255 comment lines plus "kind=smooth\n" make exactly 256 lines, which is accepted; one more
  // line, even an empty line or an unterminated "#", makes 257, which is refused, so comments and
  // blank lines count towards the limit.
  const std::string comments255 = [] {
    std::string lines;
    for (int i = 0; i < 255; ++i) lines += "# note\n";
    return lines;
  }();
  // The NUL case needs the length-taking constructor: "kind=smooth\0\n" is 13 bytes, and a plain
  // literal would stop at the NUL.
  const struct {
    const char* what;
    std::string manifest;
    bef_effect_result_t expected;
  } cases[] = {
      {"comments, blank lines, spaces and CRLF", "# a node\n\n  kind = smooth \r\n\tsmooth=0.5\n",
       BEF_RESULT_SUC},
      {"a last line without its end", "smooth=0.5\nkind=smooth", BEF_RESULT_SUC},
      {"256 lines", comments255 + "kind=smooth\n", BEF_RESULT_SUC},
      {"257 lines", comments255 + "kind=smooth\n\n", BEF_RESULT_BAD_PACKAGE},
      {"257 lines, the last without its end", comments255 + "kind=smooth\n#",
       BEF_RESULT_BAD_PACKAGE},
      {"a line without =", "kind=smooth\nsmooth\n", BEF_RESULT_BAD_PACKAGE},
      {"an empty key", "kind=smooth\n = 0.5\n", BEF_RESULT_BAD_PACKAGE},
      {"a key twice", "kind=smooth\nsmooth=0.5\nsmooth=0.5\n", BEF_RESULT_BAD_PACKAGE},
      {"nothing", "", BEF_RESULT_BAD_PACKAGE},
      {"a NUL in a value", std::string("kind=smooth\0\n", 13), BEF_RESULT_BAD_PACKAGE},
  };
  const TempDir temp;
  bef_effect_handle_t handle = 0;
  ASSERT_EQ(bef_effect_ai_create(&handle), BEF_RESULT_SUC);
  for (const auto& c : cases) {
    // Every case writes its manifest into the folder named "node", so each call reads only that
    // case's text.
    const std::string folder = temp.write("node", "manifest.txt", c.manifest);
    const char* paths[] = {folder.c_str()};
    EXPECT_EQ(bef_effect_ai_composer_set_nodes(handle, paths, 1), c.expected) << c.what;
  }
  EXPECT_EQ(bef_effect_ai_destroy(handle), BEF_RESULT_SUC);
}

}  // namespace
