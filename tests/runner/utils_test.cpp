/*
 * Table-driven checks of the UTF-16 to UTF-8 helper and of the command-line splitter, which reads
 * the line set through win32_standin::SetCommandLine and must drop the program name while keeping
 * one entry per argument.
 */
#include "runner/utils.h"

#include <win32_standin/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8FromUtf16, ConvertsValidTextAndGivesEmptyForEverythingElse) {
  const struct {
    const wchar_t* input;
    std::string expected;
  } cases[] = {
      {nullptr, ""},
      {L"", ""},
      {L"abc", "abc"},
      {L"\u00e9\u65e0", "\xC3\xA9\xE6\x97\xA0"},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a surrogate pair
      {L"a\xD800", ""},                       // an unpaired high surrogate
      {L"\xDC00z", ""},                       // an unpaired low surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8FromUtf16(c.input), c.expected);
  }
}

TEST(GetCommandLineArguments, SkipsTheProgramAndKeepsEveryPosition) {
  const struct {
    std::wstring command_line;
    std::vector<std::string> expected;
  } cases[] = {
      {L"TovaniStudio.exe", {}},
      {L"TovaniStudio.exe first \"\" third", {"first", "", "third"}},
      {L"TovaniStudio.exe a\xD800 \"b c\" \xD83D\xDE00", {"", "b c", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& c : cases) {
    // In the third case the argument with an unpaired surrogate becomes an empty entry in place,
    // so the quoted "b c" stays second.
    win32_standin::SetCommandLine(c.command_line);
    EXPECT_EQ(GetCommandLineArguments(), c.expected);
  }
}

}  // namespace
