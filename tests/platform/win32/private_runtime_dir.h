// Gives the test process (and the processes it starts) a window registry of its own, so tests
// running side by side never see each other's windows. The folder goes at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

struct PrivateRuntimeDir {
  PrivateRuntimeDir() {
    char pattern[] = "/tmp/tovani-win32-test-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) path = dir;
    if (!path.empty()) setenv("TOVANI_WIN32_RUNTIME_DIR", path.c_str(), 1);
  }
  ~PrivateRuntimeDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

inline const PrivateRuntimeDir kPrivateRuntimeDir;
