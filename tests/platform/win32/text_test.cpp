/*
 * Checks the Win32 text routines: UTF-8 conversion in both directions, strict and lenient, and the
 * argument splitting of CommandLineToArgvW. Each test calls the API directly and compares both the
 * results and the GetLastError codes. win32_standin::SetCommandLine replaces the line that
 * GetCommandLineW returns, so splitting of that line can be tested too.
 */
#include <windows.h>
#include <win32_standin/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One conversion case. When valid is false the call must fail, and utf8 stays empty.
struct ToUtf8Case {
  std::wstring wide;
  bool valid;
  std::string utf8;
};

TEST(WideCharToMultiByte, StrictConversionOfPairsAndLoneSurrogates) {
  // The same four bytes are expected from one wide character and from a high-low surrogate pair. A
  // lone or reversed surrogate, or a value past the Unicode range, must fail under
  // WC_ERR_INVALID_CHARS.
  const std::vector<ToUtf8Case> cases = {
      {L"", true, ""},
      {L"abc", true, "abc"},
      {L"\u65e0\u6cd5", true, "\xE6\x97\xA0\xE6\xB3\x95"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), true, "\xF0\x9F\x98\x80"},
      {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, true,
       "\xF0\x9F\x98\x80"},
      {std::wstring{L'a', static_cast<wchar_t>(0xD800)}, false, ""},
      {std::wstring{static_cast<wchar_t>(0xDC00), L'a'}, false, ""},
      {std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)}, false, ""},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // Cleared first, so the error code checked below can only have come from this call.
    SetLastError(0);
    // The length with the terminator, then the text itself.
    const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.c_str(), -1,
                                           nullptr, 0, nullptr, nullptr);
    if (!c.valid) {
      EXPECT_EQ(needed, 0);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
      continue;
    }
    // A source length of -1 makes the count include the terminator, so "abc" needs 4.
    ASSERT_EQ(needed, static_cast<int>(c.utf8.size()) + 1);
    std::string out(c.utf8.size(), '\0');
    // This call passes an explicit length, which writes no terminator, so out holds exactly
    // utf8.size() bytes. Empty text skips it because there is nothing to write.
    if (!c.wide.empty()) {
      ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.wide.data(),
                                    static_cast<int>(c.wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr),
                static_cast<int>(out.size()));
    }
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(WideCharToMultiByte, LenientReplacesAndSmallBufferFails) {
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  char out[8] = {};
  // Flags 0 replace the lone surrogate instead of failing. 'a', three replacement bytes and the
  // terminator give 5.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof(out), nullptr, nullptr), 5);
  EXPECT_STREQ(out, "a\xEF\xBF\xBD");
  // "abcdef" with its terminator needs 7 bytes, which do not fit in 3.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abcdef", -1, out, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x400, L"a", -1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(MultiByteToWideChar, DecodesAndRejectsMalformedInput) {
  wchar_t out[8] = {};
  // The three-byte sequence gives one wide character; with '!' and the terminator that makes 3.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xE6\x97\xA0!", -1, out, 8), 3);
  EXPECT_EQ(out[0], static_cast<wchar_t>(0x65E0));
  EXPECT_EQ(out[1], L'!');
  for (const char* bad : {"\xC0\x80", "\xE6\x97", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\x80"}) {
    SCOPED_TRACE(bad);
    // A null buffer of size 0 only measures, so a result of 0 here can only mean the input was
    // refused.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> args;
};

TEST(CommandLineToArgvW, SplitsByWindowsRules) {
  const std::vector<SplitCase> cases = {
      {L"prog", {L"prog"}},
      {L"prog a \"\" c", {L"prog", L"a", L"", L"c"}},
      {L"\"C:\\Program Files\\p.exe\" x", {L"C:\\Program Files\\p.exe", L"x"}},
      {L"C:\\dir\\p.exe   a\tb  ", {L"C:\\dir\\p.exe", L"a", L"b"}},
      {L"p \"a b\"c d", {L"p", L"a bc", L"d"}},
      {L"p a\\\\b \\\\\\\"x", {L"p", L"a\\\\b", L"\\\"x"}},
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
      {L"p \"say \"\"hi\"\"\"", {L"p", L"say \"hi\""}},
      {L"p \"unterminated arg", {L"p", L"unterminated arg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(c.line.c_str(), &count);
    ASSERT_NE(args, nullptr);
    // args holds count strings followed by a null entry. One LocalFree releases all of them and
    // returns null on success.
    std::vector<std::wstring> got(args, args + count);
    EXPECT_EQ(got, c.args);
    EXPECT_EQ(args[count], nullptr);
    EXPECT_EQ(LocalFree(args), nullptr);
  }
}

TEST(CommandLineToArgvW, EmptyLineIsTheProgramAlone) {
  int count = 0;
  // An empty line yields exactly one argument: the full path of the running module.
  LPWSTR* args = CommandLineToArgvW(L"", &count);
  ASSERT_NE(args, nullptr);
  ASSERT_EQ(count, 1);
  WCHAR path[4096];
  GetModuleFileNameW(nullptr, path, 4096);
  EXPECT_STREQ(args[0], path);
  LocalFree(args);
  // Without a place to store the count, the call returns null.
  EXPECT_EQ(CommandLineToArgvW(L"p", nullptr), nullptr);
}

TEST(GetCommandLineW, TestsCanReplaceIt) {
  win32_standin::SetCommandLine(L"TovaniStudio.exe one \"\" three");
  int count = 0;
  // GetCommandLineW now returns the line set above. Its quoted empty argument still counts, which
  // gives 4.
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(args[2], L"");
  EXPECT_STREQ(args[3], L"three");
  LocalFree(args);
}

}  // namespace
