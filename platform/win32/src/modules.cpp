/*
 * Loads modules by ASCII-case-folded name, either from resolvers registered with RegisterModule or
 * from system libraries through dlopen, and hands out each Module's address as its HMODULE.
 * LoadLibraryW keeps one reference-counted entry per folded name, GetProcAddress finds the entry
 * by that address and asks its resolver or dlsym, and FreeLibrary drops one reference, erasing the
 * entry at zero. One mutex in the shared table guards both maps.
 */
#include <win32_standin/modules.h>

#include "text.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace win32_standin {
namespace {

// A loaded module: either a registered stand-in module or a library of the system loader.
struct Module {
  ModuleResolver resolver;
  void* system_handle = nullptr;
  int references = 0;
};

struct ModuleTable {
  std::mutex mutex;
  std::map<std::wstring, ModuleResolver> registered;
  std::map<std::wstring, std::unique_ptr<Module>> loaded;
};

ModuleTable& table() {
  static auto* t = new ModuleTable();  // used from static initialisers and at exit
  return *t;
}

}  // namespace

void RegisterModule(const std::wstring& name, ModuleResolver resolver) {
  auto& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Registering a name again replaces its resolver; a module already loaded keeps the copy it
  // took.
  t.registered[foldAsciiCase(name)] = std::move(resolver);
}

}  // namespace win32_standin

using win32_standin::Module;

HMODULE LoadLibraryW(LPCWSTR file_name) {
  if (file_name == nullptr) return nullptr;
  auto& t = win32_standin::table();
  const std::wstring key = win32_standin::foldAsciiCase(file_name);
  std::lock_guard<std::mutex> lock(t.mutex);
  // operator[] inserts an empty slot on a first load, which is why a failed dlopen must erase it
  // again.
  auto& slot = t.loaded[key];
  if (!slot) {
    auto module = std::make_unique<Module>();
    if (auto it = t.registered.find(key); it != t.registered.end()) {
      module->resolver = it->second;
    } else {
      const std::wstring wide = file_name;
      // A name that cannot be converted gives an empty optional and counts as a failed load.
      const auto path = win32_standin::wideToUtf8(wide.data(), wide.size(), true);
      module->system_handle = path ? dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
      if (module->system_handle == nullptr) {
        t.loaded.erase(key);
        return nullptr;
      }
    }
    slot = std::move(module);
  }
  ++slot->references;
  return reinterpret_cast<HMODULE>(slot.get());
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR proc_name) {
  if (handle == nullptr || proc_name == nullptr) return nullptr;
  auto& t = win32_standin::table();
  Module* module = nullptr;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto& [name, loaded] : t.loaded) {
      // The handle is only compared with stored pointers, so an unknown handle yields nullptr.
      if (reinterpret_cast<HMODULE>(loaded.get()) == handle) module = loaded.get();
    }
  }
  if (module == nullptr) return nullptr;
  // A registered resolver, when set, answers instead of dlsym.
  if (module->resolver) return module->resolver(proc_name);
  return reinterpret_cast<FARPROC>(dlsym(module->system_handle, proc_name));
}

BOOL FreeLibrary(HMODULE handle) {
  auto& t = win32_standin::table();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (auto it = t.loaded.begin(); it != t.loaded.end(); ++it) {
    if (reinterpret_cast<HMODULE>(it->second.get()) != handle) continue;
    // At the last reference a system library is closed.
    if (--it->second->references == 0) {
      if (it->second->system_handle != nullptr) dlclose(it->second->system_handle);
      t.loaded.erase(it);
    }
    return TRUE;
  }
  return FALSE;
}
