// Waits until another thread of the test has read a file: inotify reports each close of the
// file by a reader that did not write it.
#pragma once

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace test_files {

class FileReadWatch {
 public:
  explicit FileReadWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_CLOSE_NOWRITE) < 0) ADD_FAILURE() << "cannot watch " << path;
  }
  ~FileReadWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FileReadWatch(const FileReadWatch&) = delete;
  FileReadWatch& operator=(const FileReadWatch&) = delete;

  // Returns once a reader has closed the file since the watch began (or the last wait).
  void waitForRead() {
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    if (fd_ < 0 || read(fd_, event, sizeof event) <= 0) ADD_FAILURE() << "no read of the file was reported";
  }

 private:
  int fd_;
};

}  // namespace test_files
