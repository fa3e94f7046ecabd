#include "runner/crash_reporting.h"

#include "runner/utils.h"

#include <knownfolders.h>
#include <sentry.h>
#include <share.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The selected pair of build settings.
constexpr char kBuildEnvironment[] = TOVANI_SENTRY_ENVIRONMENT;
constexpr char kBuildEndpoint[] = TOVANI_SENTRY_DSN;

constexpr char kProductionEnvironment[] = "production";
constexpr char kMarkerSuffix[] = "\\TovaniCast\\TovaniCast\\.env";
constexpr char kDatabasePath[] = ".sentry-native";

// The user's roaming application-data folder as UTF-8; none when the shell does not know it or
// its path does not convert.
std::optional<std::string> RoamingAppDataFolder() {
  PWSTR folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::string utf8_folder;
  if (SUCCEEDED(found)) utf8_folder = Utf8FromUtf16(folder);
  CoTaskMemFree(folder);
  if (utf8_folder.empty()) return std::nullopt;
  return utf8_folder;
}

// Opens a UTF-8 path for reading in text mode, shared with other readers and writers; the path
// goes to the file system as UTF-16 so that non-ASCII folder names open the right file.
FILE* OpenShared(const std::string& utf8_path) {
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.c_str(), -1,
                                         nullptr, 0);
  if (length <= 0) return nullptr;
  std::wstring wide_path(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.c_str(), -1, wide_path.data(),
                      length);
  wide_path.resize(static_cast<size_t>(length) - 1);
  return _wfsopen(wide_path.c_str(), L"rt", _SH_DENYNO);
}

// Echoes every line of the marker file; true when its final line is "1" with no line break
// after it.
bool EchoMarkerLines(FILE* file) {
  std::string content;
  char buffer[4096];
  for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
    content.append(buffer, read);
  }
  std::string line;
  bool terminated = true;
  for (size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    // Text mode: a line end written as CR LF reads as LF.
    if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    if (c == '\n') {
      std::cout << line << std::endl;
      line.clear();
      terminated = true;
    } else {
      line.push_back(c);
      terminated = false;
    }
  }
  if (terminated) return false;
  std::cout << line << std::endl;
  return line == "1";
}

}  // namespace

void InitCrashReporting() {
  std::string environment = kBuildEnvironment;

  if (const auto folder = RoamingAppDataFolder()) {
    std::cout << *folder << std::endl;
    const std::string marker_path = *folder + kMarkerSuffix;
    if (FILE* marker = OpenShared(marker_path)) {
      if (EchoMarkerLines(marker)) environment = kProductionEnvironment;
      std::fclose(marker);
    } else {
      std::cout << "无法打开文件" << std::endl;
    }
  }

  sentry_options_t* options = sentry_options_new();
  sentry_options_set_dsn(options, kBuildEndpoint);
  sentry_options_set_environment(options, environment.c_str());
  sentry_options_set_database_path(options, kDatabasePath);
  sentry_init(options);
}
