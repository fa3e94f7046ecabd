// Reading a file whole: regular files (and links to them) only, never waiting for a writer
// or reading a device that never ends.
#include "fifo_reading.h"
#include "scratch_files.h"
#include "encoded_images.h"

#include <image_io/read_file.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_images::Bytes;

TEST(ReadRegularFile, ARegularFileIsReadWhole) {
  const std::string dir = test_files::scratchDir();
  // Larger than one read and of no round size.
  Bytes bytes(3 * 65536 + 17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + i / 7);
  test_images::writeFile(dir + "read_whole", bytes);
  test_images::writeFile(dir + "read_empty", {});
  EXPECT_EQ(image_io::readRegularFile((dir + "read_whole").c_str()), bytes);
  EXPECT_EQ(image_io::readRegularFile((dir + "read_empty").c_str()), Bytes{});
  // A link to a regular file reads the file.
  const std::string link = dir + "read_link";
  unlink(link.c_str());
  ASSERT_EQ(symlink((dir + "read_whole").c_str(), link.c_str()), 0);
  EXPECT_EQ(image_io::readRegularFile(link.c_str()), bytes);
}

TEST(ReadRegularFile, WhatIsNoRegularFileGivesNothingAtOnce) {
  const std::string dir = test_files::scratchDir();
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", dir + "read_missing"},
      {"a folder", dir},
      {"a device that gives nothing", "/dev/null"},
      {"a device that never ends", "/dev/zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(image_io::readRegularFile(c.path.c_str()));
  }
  EXPECT_FALSE(image_io::readRegularFile(nullptr));
  // A FIFO is not even opened, so no writer is waited for; neither through a link.
  const auto read = [](const std::string& path) { return image_io::readRegularFile(path.c_str()).has_value(); };
  const Bytes given = {'f', 'i', 'f', 'o'};
  const test_files::FifoReading fifo = test_files::readFromFifo(dir + "read_fifo", given, read);
  EXPECT_FALSE(fifo.opened);
  EXPECT_FALSE(fifo.gaveData);
  const std::string link = dir + "read_fifo_link";
  unlink(link.c_str());
  ASSERT_EQ(symlink((dir + "read_linked_fifo").c_str(), link.c_str()), 0);
  const test_files::FifoReading linked =
      test_files::readFromFifo(dir + "read_linked_fifo", given, [&](const std::string&) { return read(link); });
  EXPECT_FALSE(linked.opened);
  EXPECT_FALSE(linked.gaveData);
}

}  // namespace
