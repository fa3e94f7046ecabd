// The command line as Windows keeps it: one string, split by CommandLineToArgvW's rules.
#include "text.h"

#include <win32_standin/system.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out.push_back(L'"');
  return out;
}

// The program name is read up to the closing quote, or up to a blank, with no escapes, so it
// cannot hold a quote (nor can a Windows path): quotes are left out, and a name with a blank (or
// an empty one) is quoted. The arguments after it then keep their places.
std::wstring quoteProgramName(const std::wstring& program) {
  std::wstring name;
  for (wchar_t c : program) {
    if (c != L'"') name.push_back(c);
  }
  if (!name.empty() && name.find_first_of(L" \t") == std::wstring::npos) return name;
  return L"\"" + name + L"\"";
}

std::wstring buildFromProcArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring line;
  size_t begin = 0;
  for (size_t index = 0; begin < data.size(); ++index) {
    size_t end = data.find('\0', begin);
    if (end == std::string::npos) end = data.size();
    const std::wstring arg =
        *win32_standin::utf8ToWide(data.data() + begin, end - begin, false, true);
    if (index > 0) line.push_back(L' ');
    if (index == 0) {
      line += quoteProgramName(arg);
    } else {
      line += quoteArgument(arg);
    }
    begin = end + 1;
  }
  return line;
}

struct CommandLine {
  std::once_flag built;
  std::mutex mutex;
  std::wstring text;
};

CommandLine& commandLine() {
  static auto* c = new CommandLine();  // GetCommandLineW's pointer stays valid until exit
  return *c;
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

namespace win32_standin {

void SetCommandLine(const std::wstring& command_line) {
  auto& c = commandLine();
  std::call_once(c.built, [] {});
  std::lock_guard<std::mutex> lock(c.mutex);
  c.text = command_line;
}

}  // namespace win32_standin

LPWSTR GetCommandLineW() {
  auto& c = commandLine();
  std::call_once(c.built, [&c] { c.text = buildFromProcArguments(); });
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.text.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* num_args) {
  if (num_args == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (command_line == nullptr || *command_line == 0) {
    // An empty command line stands for the program alone.
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    args.emplace_back(path, length);
  } else {
    const wchar_t* p = command_line;
    // The program name: up to the closing quote, or up to a blank; no escapes.
    std::wstring program;
    if (*p == L'"') {
      for (++p; *p != 0 && *p != L'"'; ++p) program.push_back(*p);
      if (*p == L'"') ++p;
    } else {
      for (; *p != 0 && !isBlank(*p); ++p) program.push_back(*p);
    }
    args.push_back(program);
    for (;;) {
      while (isBlank(*p)) ++p;
      if (*p == 0) break;
      std::wstring arg;
      bool quoted = false;
      while (*p != 0 && (quoted || !isBlank(*p))) {
        if (*p == L'\\') {
          size_t backslashes = 0;
          for (; *p == L'\\'; ++p) ++backslashes;
          if (*p == L'"') {
            // 2n backslashes and a quote: n backslashes, and the quote opens or closes;
            // 2n + 1: n backslashes and a literal quote.
            arg.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
              arg.push_back(L'"');
              ++p;
            }
          } else {
            arg.append(backslashes, L'\\');
          }
        } else if (*p == L'"') {
          // Inside quotes, a doubled quote stands for one literal quote.
          if (quoted && p[1] == L'"') {
            arg.push_back(L'"');
            p += 2;
          } else {
            quoted = !quoted;
            ++p;
          }
        } else {
          arg.push_back(*p++);
        }
      }
      args.push_back(arg);
    }
  }
  // One block: the pointer array, then the strings, freed at once with LocalFree.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& arg : args) bytes += (arg.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
    text += args[i].size() + 1;
  }
  block[args.size()] = nullptr;
  *num_args = static_cast<int>(args.size());
  return block;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr && (flags & LMEM_ZEROINIT) != 0) std::memset(block, 0, bytes);
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}
