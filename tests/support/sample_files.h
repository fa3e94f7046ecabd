// The public sample files live in the shared folder beside the clone (TOVANI_SHARED_DIR when
// configuring). A clone without that folder skips the tests that need them and says why; a
// sample that is missing or unreadable inside the folder fails the test that asks for it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sample_files {

inline bool folderPresent(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

// The path of a sample in the folder. Throws when it is not a readable file, so the test asking
// for it fails with the path instead of going on with nothing.
inline std::string readablePath(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path, std::ios::binary).good()) {
    throw std::runtime_error("cannot read the sample file " + path);
  }
  return path;
}

}  // namespace sample_files

// First statement of a test that needs the sample folder.
#define SKIP_WITHOUT_SAMPLES(folder)                                                              \
  do {                                                                                            \
    if (!sample_files::folderPresent(folder)) {                                                   \
      GTEST_SKIP() << "the sample files are not there: " << (folder)                              \
                   << " is missing (configure with TOVANI_SHARED_DIR naming the shared folder)"; \
    }                                                                                             \
  } while (0)
