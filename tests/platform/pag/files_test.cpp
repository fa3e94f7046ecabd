// Files read by path (PAG files and replacement pictures): regular files, and links to them,
// only; a FIFO gives nothing and nothing waits for its writer, and a device is not read.
#include "tests/support/fifo_reading.h"
#include "tests/support/scratch_files.h"
#include "encoded_images.h"
#include "pag_builder.h"

#include <pag/pag.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

namespace {

using test_images::Bytes;

// The test writes a small PAG file and a PNG into a scratch directory, with a link to each, and
// checks that every reader accepts both the files and the links. It also checks that every reader
// refuses a missing path, a directory, devices and a FIFO.
TEST(PagFiles, OnlyRegularFilesAreRead) {
  const std::string dir = test_files::scratchDir();
  // A 64 x 48 vector file holding one red solid layer; its width, 64, is what Load must report
  // through either path.
  const Bytes pag = pag_test::vectorFile(64, 48, 30, 30, pag_test::layer(2, 1, pag_test::concat({
      pag_test::layerAttributes(30), pag_test::transform2D({}), pag_test::solidColor(255, 0, 0, 64, 48)})));
  const Bytes png = test_images::encodePng(test_images::solid(20, 10, 1, 2, 3));
  test_images::writeFile(dir + "files.pag", pag);
  test_images::writeFile(dir + "files.png", png);
  // Links left by an earlier run are removed first, since symlink fails when the name is already
  // taken.
  for (const char* name : {"files_pag_link", "files_png_link"}) unlink((dir + name).c_str());
  ASSERT_EQ(symlink((dir + "files.pag").c_str(), (dir + "files_pag_link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "files.png").c_str(), (dir + "files_png_link").c_str()), 0);

  for (const char* name : {"files.pag", "files_pag_link"}) {
    SCOPED_TRACE(name);
    const auto bytes = pag::ByteData::FromPath(dir + name);
    ASSERT_NE(bytes, nullptr);
    // Reading through the link gives the target's bytes exactly.
    EXPECT_EQ(Bytes(bytes->data(), bytes->data() + bytes->length()), pag);
    const auto file = pag::PAGFile::Load(dir + name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->width(), 64);
  }
  for (const char* name : {"files.png", "files_png_link"}) {
    SCOPED_TRACE(name);
    const auto image = pag::PAGImage::FromPath(dir + name);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 20);
  }

  // The directory, /dev/null (which reads as empty) and /dev/zero (which never ends) are not
  // regular files, so each reader gives null for them just as for a missing path.
  for (const std::string& path : {dir + "files_missing", dir, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pag::ByteData::FromPath(path), nullptr);
    EXPECT_EQ(pag::PAGFile::Load(path), nullptr);
    EXPECT_EQ(pag::PAGImage::FromPath(path), nullptr);
  }

  // Through a FIFO whose writer would give a PAG file or a picture.
  const struct {
    const char* name;
    // A reference: it binds to pag or png, which outlive the array.
    const Bytes& given;
    std::function<bool(const std::string&)> read;
  } readers[] = {
      {"ByteData::FromPath", pag, [](const std::string& path) { return pag::ByteData::FromPath(path) != nullptr; }},
      {"PAGFile::Load", pag, [](const std::string& path) { return pag::PAGFile::Load(path) != nullptr; }},
      {"PAGImage::FromPath", png, [](const std::string& path) { return pag::PAGImage::FromPath(path) != nullptr; }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    // readFromFifo is given the bytes a writer would send and the reader to run on the FIFO's
    // path; no reader may report data from it.
    const test_files::FifoReading fifo = test_files::readFromFifo(dir + "files_fifo", reader.given, reader.read);
    EXPECT_FALSE(fifo.gaveData);
  }
}

}  // namespace
