// Whether a reader of a path leaves a FIFO alone. The reader runs on a thread of its own while
// this thread holds both ends of the FIFO and watches it (inotify): a reader that opens it is
// seen opening it, and is then given bytes (at most a pipe's buffer) and the end of the data,
// so that it returns with them rather than wait for ever. Nothing here depends on timing.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_files {

struct FifoReading {
  bool opened = false;    // the reader opened the FIFO
  bool gaveData = false;  // it returned what the bytes given hold: it would have waited for them
};

// read(path) says whether it gave something; the bytes are what a reader that opens the FIFO
// gets. The FIFO is made at path and removed afterwards.
inline FifoReading readFromFifo(const std::string& path, const std::vector<uint8_t>& bytes,
                                const std::function<bool(const std::string&)>& read) {
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the FIFO " << path;
    return {};
  }
  // Both ends: a reader's open does not wait for a writer, its read waits for this one.
  const int ends = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int watch = inotify_init1(IN_CLOEXEC);
  const int finished = eventfd(0, EFD_CLOEXEC);
  if (ends < 0 || watch < 0 || finished < 0 || inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
    ADD_FAILURE() << "cannot watch the FIFO " << path;
    return {};
  }
  std::atomic<bool> gaveData{false};
  std::thread reader([&] {
    gaveData = read(path);
    const uint64_t one = 1;
    EXPECT_EQ(write(finished, &one, sizeof one), ssize_t(sizeof one));
  });
  pollfd events[2] = {{watch, POLLIN, 0}, {finished, POLLIN, 0}};
  while (poll(events, 2, -1) < 0) {
  }
  FifoReading reading;
  reading.opened = (events[0].revents & POLLIN) != 0;
  if (reading.opened) {
    EXPECT_EQ(write(ends, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  close(ends);  // the last writer goes: the end of the data
  reader.join();
  reading.gaveData = gaveData;
  close(watch);
  close(finished);
  unlink(path.c_str());
  return reading;
}

}  // namespace test_files
