// Scratch folders for package files written by a test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace effect_test {

inline const std::string kSampleModels = EFFECT_SAMPLE_MODELS;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "effect_sdk_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes <folder>/<file> below the scratch folder and returns the folder's path.
  std::string write(const std::string& folder, const std::string& file,
                    const std::string& text) const {
    const auto dir = path_ / folder;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file) << text;
    return dir.string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace effect_test
