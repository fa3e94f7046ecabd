// UTF-8 and wide-string conversions shared by the stand-in's calls.
#pragma once

#include <optional>
#include <string>

namespace win32_standin {

// Wide text (code points; a high surrogate followed by a low one counts as the pair's code
// point) to UTF-8. Lone surrogates and values beyond U+10FFFF fail with strict, and become
// U+FFFD without.
std::optional<std::string> wideToUtf8(const wchar_t* text, size_t length, bool strict);
std::string wideToUtf8Lossy(const std::wstring& text);

// UTF-8 to wide text. Malformed sequences fail with strict and become U+FFFD without; with
// keep_surrogates, a surrogate code point in its three-byte form is kept as that code point
// (how a lone surrogate reaches a Linux process's arguments).
std::optional<std::wstring> utf8ToWide(const char* text, size_t length, bool strict,
                                       bool keep_surrogates = false);
std::wstring utf8ToWideLossy(const std::string& text);

// ASCII letters folded to lower case, as Windows compares class and module names.
std::wstring foldAsciiCase(const std::wstring& text);

// A Windows path for the Linux file system: '\' becomes '/'.
std::string linuxPath(std::string path);

}  // namespace win32_standin
