/*
 * Gives the process a console when it is debugged without one, and turns the UTF-16 command line
 * into UTF-8 arguments for the Dart entry point.
 */
#include "runner/utils.h"

#include <flutter_windows.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

void CreateAndAttachConsole() {
  // AllocConsole fails when the process already has a console, and the streams are then left as
  // they are.
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  // The C++ streams and the engine's own output are synced again so that they write to the
  // reopened streams.
  std::ios::sync_with_stdio();
  FlutterDesktopResyncOutputStreams();
}

std::string Utf8FromUtf16(const wchar_t* utf16_string) {
  if (utf16_string == nullptr) return std::string();
  // The length asked for includes the terminator.
  const int target_length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, -1,
                                                nullptr, 0, nullptr, nullptr) -
                            1;
  // This catches both a failed measurement (0 - 1 = -1) and an empty input (1 - 1 = 0). For L"ab"
  // the first call returns 3, giving 2 bytes.
  if (target_length <= 0) return std::string();
  const size_t input_length = std::wcslen(utf16_string);
  std::string utf8_string(static_cast<size_t>(target_length), '\0');
  // This pass gives the length without the terminator, so exactly target_length bytes are written
  // and no terminating zero goes into the string's buffer.
  const int converted_length = WideCharToMultiByte(
      CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, static_cast<int>(input_length),
      utf8_string.data(), target_length, nullptr, nullptr);
  if (converted_length == 0) return std::string();
  return utf8_string;
}

std::vector<std::string> GetCommandLineArguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return std::vector<std::string>();

  std::vector<std::string> command_line_arguments;
  // The first argument is the program.
  for (int i = 1; i < argc; ++i) command_line_arguments.push_back(Utf8FromUtf16(argv[i]));

  // CommandLineToArgvW returns one block, which is freed here once every argument has been copied.
  LocalFree(argv);
  return command_line_arguments;
}
