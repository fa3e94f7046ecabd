// A small program for the tests that need a second process:
//   standin_helper window <class> <title>  makes a hidden top-level window, prints "ready",
//                                          then reports "show <0|1>" and "activate" lines
//   standin_helper args ...                prints each argument as the command line splits it,
//                                          in hexadecimal code points ("-" for an empty one)
//   standin_helper find <class> <title>    prints "found" when another process has that window,
//                                          else "none"
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK ReportingProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_SHOWWINDOW) std::printf("show %d\n", static_cast<int>(wparam));
  if (msg == WM_ACTIVATE && LOWORD(wparam) != WA_INACTIVE) std::printf("activate\n");
  std::fflush(stdout);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::wstring widen(const char* text) {
  std::wstring out(std::strlen(text) + 1, L'\0');
  out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(),
                                                     static_cast<int>(out.size()))) - 1);
  return out;
}

int runWindow(const char* class_name, const char* title) {
  const std::wstring wide_class = widen(class_name);
  const std::wstring wide_title = widen(title);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ReportingProc;
  wc.lpszClassName = wide_class.c_str();
  if (RegisterClassW(&wc) == 0) return 2;
  if (CreateWindowExW(0, wide_class.c_str(), wide_title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100,
                      100, nullptr, nullptr, nullptr, nullptr) == nullptr) {
    return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

int printArgs() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 4;
  for (int i = 1; i < count; ++i) {
    std::string line;
    for (const wchar_t* c = args[i]; *c != 0; ++c) {
      char unit[16];
      std::snprintf(unit, sizeof(unit), "%s%x", line.empty() ? "" : " ", static_cast<unsigned>(*c));
      line += unit;
    }
    std::printf("%s\n", line.empty() ? "-" : line.c_str());
  }
  LocalFree(args);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "window") == 0) return runWindow(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "args") == 0) return printArgs();
  if (argc == 4 && std::strcmp(argv[1], "find") == 0) {
    std::printf("%s\n", FindWindowW(widen(argv[2]).c_str(), widen(argv[3]).c_str()) ? "found" : "none");
    return 0;
  }
  return 1;
}
