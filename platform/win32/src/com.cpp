// COM apartments, the task allocator and known folders.
#include "text.h"

#include <shlobj.h>
#include <win32_standin/system.h>
#include <windows.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Per-thread record: initialisations not yet undone, and the apartment bit the first of them
// chose.
struct Apartment {
  int count = 0;
  DWORD model = 0;
};
thread_local Apartment apartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD co_init) {
  // Only the COINIT_APARTMENTTHREADED bit is kept, so the model is either that bit or zero.
  const DWORD model = co_init & COINIT_APARTMENTTHREADED;
  if (apartment.count > 0) {
    // A nested call asking for the other model fails without changing the count.
    if (apartment.model != model) return RPC_E_CHANGED_MODE;
    ++apartment.count;
    return S_FALSE;
  }
  apartment.count = 1;
  apartment.model = model;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Calls past zero are ignored, so the count never goes negative.
  if (apartment.count > 0) --apartment.count;
}

namespace win32_standin {

bool IsComInitialized() { return apartment.count > 0; }

}  // namespace win32_standin

// A zero size asks malloc for one byte.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder_id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  // Only RoamingAppData is known: an absolute XDG_CONFIG_HOME, else HOME followed by "/.config".
  if (!(folder_id == FOLDERID_RoamingAppData)) return E_INVALIDARG;
  std::string folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folder = std::string(home) + "/.config";
  }
  struct stat info {};
  // The folder must already exist as a directory.
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::wstring wide = win32_standin::utf8ToWideLossy(folder);
  // The caller frees the copy with CoTaskMemFree; one more WCHAR holds the terminator.
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(copy, wide.c_str(), wide.size() + 1);
  *path = copy;
  return S_OK;
}
