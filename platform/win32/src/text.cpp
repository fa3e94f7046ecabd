/*
 * Converts between UTF-8 and wide text by hand, where each wchar_t holds a whole code point, in a
 * strict mode that fails on bad input and a lossy one that puts U+FFFD in its place. The lossy
 * wrappers dereference the optional, since with strict false both converters always return a
 * value. WideCharToMultiByte and MultiByteToWideChar are built on the same two converters for
 * CP_UTF8 only, with the Windows conventions for counts and sizes. ASCII case folding and the
 * slash change serve name and path comparison.
 */
#include "text.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

namespace win32_standin {
namespace {

// The high halves are U+D800 to U+DBFF and the low halves U+DC00 to U+DFFF; neither is a character
// on its own.
bool isHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes one code point in one to four bytes by its range: U+00E9 becomes C3 A9 and U+20AC
// becomes E2 82 AC. The only caller passes values up to U+10FFFF.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::optional<std::string> wideToUtf8(const wchar_t* text, size_t length, bool strict) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (isHighSurrogate(c) && i + 1 < length && isLowSurrogate(static_cast<uint32_t>(text[i + 1]))) {
      // A pair is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low
      // half is skipped.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (isHighSurrogate(c) || isLowSurrogate(c) || c > 0x10FFFF) {
      if (strict) return std::nullopt;
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string wideToUtf8Lossy(const std::wstring& text) {
  return *wideToUtf8(text.data(), text.size(), false);
}

std::optional<std::wstring> utf8ToWide(const char* text, size_t length, bool strict,
                                       bool keep_surrogates) {
  std::wstring out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    size_t extra = 0;
    uint32_t c = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      extra = SIZE_MAX;
    }
    // i + extra < length checks that every continuation byte lies inside the text, so a lone E2 at
    // the end is invalid.
    bool valid = extra != SIZE_MAX && i + extra < length;
    if (valid) {
      for (size_t k = 1; k <= extra; ++k) {
        const unsigned char next = bytes[i + k];
        if ((next & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        c = (c << 6) | (next & 0x3F);
      }
    }
    if (valid) {
      // minimum rejects overlong forms such as E0 80 80 for U+0000; surrogates decoded from three
      // bytes are refused unless keep_surrogates is set.
      valid = c >= minimum && c <= 0x10FFFF &&
              (keep_surrogates || !(isHighSurrogate(c) || isLowSurrogate(c)));
    }
    if (!valid) {
      if (strict) return std::nullopt;
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Only the lead byte is consumed, so the bytes after it are examined again and each bad one
      // gives its own U+FFFD: a cut-off E2 82 at the end becomes two.
      ++i;
      continue;
    }
    // A code point above U+FFFF goes in as a single wchar_t, with no surrogate pair.
    out.push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return out;
}

std::wstring utf8ToWideLossy(const std::string& text) {
  return *utf8ToWide(text.data(), text.size(), false);
}

std::wstring foldAsciiCase(const std::wstring& text) {
  std::wstring folded = text;
  for (auto& c : folded) {
    // Only A to Z change; every other character, non-ASCII letters included, is kept as it is.
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return folded;
}

std::string linuxPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace win32_standin

using win32_standin::utf8ToWide;
using win32_standin::wideToUtf8;

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR multi,
                        int multi_size, LPCSTR default_char, LPBOOL used_default_char) {
  // Only UTF-8 is handled, and default_char and used_default_char must be null; a count of 0 is
  // refused.
  if (code_page != CP_UTF8 || wide == nullptr || wide_count == 0 || multi_size < 0 ||
      (multi_size > 0 && multi == nullptr) || default_char != nullptr ||
      used_default_char != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Any flag other than WC_ERR_INVALID_CHARS is refused; that one turns on strict conversion.
  if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1: the text up to and including its terminator.
  const size_t length = wide_count < 0 ? std::wcslen(wide) + 1 : static_cast<size_t>(wide_count);
  auto converted = wideToUtf8(wide, length, (flags & WC_ERR_INVALID_CHARS) != 0);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // The byte count must fit the int that is returned.
  if (converted->size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const int needed = static_cast<int>(converted->size());
  // A size of 0 only asks for the size, and nothing is written.
  if (multi_size == 0) return needed;
  // A short buffer gets nothing written, not even part of the text.
  if (needed > multi_size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With a count of -1 the terminator is converted too, so the output ends with '\0' and the count
  // includes it.
  std::copy(converted->begin(), converted->end(), multi);
  return needed;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi, int multi_count, LPWSTR wide,
                        int wide_size) {
  if (code_page != CP_UTF8 || multi == nullptr || multi_count == 0 || wide_size < 0 ||
      (wide_size > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // As above, -1 takes the text up to and including its terminating zero byte.
  const size_t length = multi_count < 0 ? std::strlen(multi) + 1 : static_cast<size_t>(multi_count);
  auto converted = utf8ToWide(multi, length, (flags & MB_ERR_INVALID_CHARS) != 0);
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  const int needed = static_cast<int>(converted->size());
  if (wide_size == 0) return needed;
  if (needed > wide_size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted->begin(), converted->end(), wide);
  return needed;
}
