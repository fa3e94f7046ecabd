// A scratch folder of this process's own for the files a test writes. The tests of one binary
// run as processes of their own at the same time (and the sanitizer builds beside them): files
// of fixed names in the shared temporary folder would be read half-written by another test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_files {

// The folder's path with a trailing separator; made on first use, removed when the process that
// made it ends (not by a forked child).
inline const std::string& scratchDir() {
  struct Folder {
    pid_t owner = getpid();
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / ("tovani-" + std::to_string(owner));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      if (getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  static const std::string withSeparator = (folder.path / "").string();
  return withSeparator;
}

}  // namespace test_files
