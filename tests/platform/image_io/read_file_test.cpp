// Reading a file whole: regular files (and links to them) only, never waiting for a writer
// or reading a device that never ends, and no more than a limit, also of a file that grows while
// it is read. Every allocation of this program goes through an operator new that can have a
// writer append to a file first.
#include "refusing_new.h"
#include "fifo_reading.h"
#include "scratch_files.h"
#include "encoded_images.h"

#include <image_io/read_file.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Appends to a file on a thread of its own, a block each time it is asked, until it has
// appended the most it may.
class Appender {
 public:
  Appender(const std::string& path, size_t most)
      : fd_(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)), most_(most), thread_([this] { run(); }) {}
  ~Appender() {
    stopping_ = true;
    signal(asked_);
    thread_.join();
    close(fd_);
    close(asked_);
    close(done_);
  }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  // Has a block appended (none once the most is reached) and returns when it is written. Makes
  // no allocation, so an operator new may call it.
  void appendOne() {
    signal(asked_);
    uint64_t count = 0;
    while (read(done_, &count, sizeof count) < 0) {
    }
  }
  size_t appended() const { return appended_; }

 private:
  static constexpr size_t kBlock = 65536;

  static void signal(int event) {
    const uint64_t one = 1;
    while (write(event, &one, sizeof one) < 0) {
    }
  }
  void run() {
    static const uint8_t block[kBlock] = {7};
    for (;;) {
      uint64_t count = 0;
      while (read(asked_, &count, sizeof count) < 0) {
      }
      if (stopping_) return;
      if (appended_ + kBlock <= most_ && write(fd_, block, kBlock) == ssize_t(kBlock)) appended_ += kBlock;
      signal(done_);
    }
  }

  const int fd_;
  const int asked_ = eventfd(0, EFD_CLOEXEC);
  const int done_ = eventfd(0, EFD_CLOEXEC);
  const size_t most_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> appended_{0};
  std::thread thread_;  // last: it runs on the members above
};

// Set on a reader's thread: each allocation there first has the appender append a block.
thread_local Appender* appendBeforeAllocating = nullptr;

}  // namespace

bool refuseAllocation(std::size_t) {
  if (appendBeforeAllocating != nullptr) appendBeforeAllocating->appendOne();
  return false;
}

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
    image_io::ReadError error = image_io::ReadError::kTooLarge;
    EXPECT_FALSE(image_io::readRegularFile(c.path.c_str(), image_io::kMaxFileBytes, error));
    EXPECT_EQ(error, image_io::ReadError::kCannotRead);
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

TEST(ReadRegularFile, AFileOverTheLimitIsRefusedUnread) {
  const std::string dir = test_files::scratchDir();
  // One byte over 1 GiB, sparse: it takes no disk.
  const std::string path = dir + "read_over_limit";
  test_images::writeFile(path, {});
  ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 30) + 1), 0);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
  image_io::ReadError error = image_io::ReadError::kCannotRead;
  EXPECT_FALSE(image_io::readRegularFile(path.c_str(), image_io::kMaxFileBytes, error));
  EXPECT_EQ(error, image_io::ReadError::kTooLarge);
  EXPECT_FALSE(image_io::readRegularFile(path.c_str()));
  alignas(inotify_event) char event[sizeof(inotify_event) + 256];
  EXPECT_LT(read(watch, event, sizeof event), 0) << "the file was read";
  close(watch);
  unlink(path.c_str());

  // A limit of its own: a file of that many bytes is read, one of one byte more is not.
  const Bytes bytes(1000, 0x3C);
  test_images::writeFile(dir + "read_at_limit", bytes);
  EXPECT_EQ(image_io::readRegularFile((dir + "read_at_limit").c_str(), 1000, error), bytes);
  error = image_io::ReadError::kCannotRead;
  EXPECT_FALSE(image_io::readRegularFile((dir + "read_at_limit").c_str(), 999, error));
  EXPECT_EQ(error, image_io::ReadError::kTooLarge);
}

TEST(ReadRegularFile, AFileThatGrowsWhileReadStopsAtTheLimit) {
  // Another thread appends a block before each allocation of the reader, which sizes what it
  // reads into: whatever size it saw, there is more. The writer stops after 64 times the
  // limit; a reader that stops at the limit stops long before.
  constexpr size_t kLimit = 256 * 1024;
  const std::string path = test_files::scratchDir() + "read_growing";
  test_images::writeFile(path, Bytes(1000, 1));
  Appender appender(path, 64 * kLimit);
  image_io::ReadError error = image_io::ReadError::kCannotRead;
  appendBeforeAllocating = &appender;
  const auto bytes = image_io::readRegularFile(path.c_str(), kLimit, error);
  appendBeforeAllocating = nullptr;
  EXPECT_FALSE(bytes);
  EXPECT_EQ(error, image_io::ReadError::kTooLarge);
  EXPECT_LT(appender.appended(), 64 * kLimit);
}

}  // namespace
