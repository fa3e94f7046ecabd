// Console and command-line helpers of the host process.
#pragma once

#include <string>
#include <vector>

// Opens a console of the process's own and puts standard output and standard error on it.
void CreateAndAttachConsole();

// The UTF-8 form of a zero-terminated UTF-16 string; empty for no input, an empty input or
// text that does not convert (such as an unpaired surrogate).
std::string Utf8FromUtf16(const wchar_t* utf16_string);

// The command-line arguments after the program name, as UTF-8, in order; an argument that does
// not convert is an empty string in its place.
std::vector<std::string> GetCommandLineArguments();
