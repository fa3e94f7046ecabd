// Temporary folders and process settings for the host's tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace runner_test {

// A private folder (mode 0700), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tovani-runner-test-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) path_ = dir;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the scope in another working directory.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

 private:
  std::filesystem::path previous_;
};

// The test process (and what it starts) gets a window registry and a configuration folder of
// its own, so tests running side by side never see each other's windows or markers.
struct PrivateProcessSettings {
  PrivateProcessSettings() {
    setenv("TOVANI_WIN32_RUNTIME_DIR", runtime.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
  TempDir runtime;
  TempDir config;
};

inline const PrivateProcessSettings& privateSettings() {
  static const PrivateProcessSettings settings;
  return settings;
}

}  // namespace runner_test
