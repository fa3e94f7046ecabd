// The embedding's C functions over the headless engine.
#include <flutter_standin/engine.h>
#include <flutter_windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The assets folder as a path of this machine: '\\' separators become '/', and a relative
// folder is taken from the executable's folder, as the embedding does.
std::string AssetsFolder(const wchar_t* assets_path) {
  // A null or empty path yields an empty folder, which the engine takes as no assets folder.
  if (assets_path == nullptr || *assets_path == L'\0') return {};
  std::wstring wide(assets_path);
  for (wchar_t& c : wide) {
    if (c == L'\\') c = L'/';
  }
  // With -1 as the length the count includes the terminating null, which the resize below drops.
  // For L"data", size is 5, the buffer holds 5 chars, and the result keeps 4.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string folder(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, folder.data(), size, nullptr, nullptr);
  folder.resize(static_cast<size_t>(size) - 1);
  std::filesystem::path path(folder);
  if (path.is_relative()) {
    std::error_code error;
    // The executable's path is read from the /proc/self/exe link. When that read fails, the path
    // stays relative as given.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) path = exe.parent_path() / path;
  }
  return path.string();
}

}  // namespace

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* engine_properties) {
  // The engine is built on the calling thread, so that thread becomes its UI thread. Null
  // properties give an engine with no assets folder and no arguments.
  auto* engine = new FlutterDesktopEngine(
      AssetsFolder(engine_properties != nullptr ? engine_properties->assets_path : nullptr));
  // Arguments are copied only when argv is set. A null entry becomes an empty string so later
  // entries keep their positions, and argc of zero or less gives an empty list.
  if (engine_properties != nullptr && engine_properties->dart_entrypoint_argv != nullptr) {
    std::vector<std::string> arguments;
    for (int i = 0; i < engine_properties->dart_entrypoint_argc; ++i) {
      const char* argument = engine_properties->dart_entrypoint_argv[i];
      arguments.emplace_back(argument != nullptr ? argument : "");
    }
    engine->setDartEntrypointArguments(std::move(arguments));
  }
  return engine;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  // Deleting runs the engine's destructor; the result is true in every case.
  delete engine;
  return true;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  // A null name maps to the "" registrar, so every caller passing null shares one registrar.
  return &engine->registrarFor(plugin_name ? plugin_name : "");
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  return &engine->messenger();
}

FlutterDesktopTextureRegistrarRef FlutterDesktopEngineGetTextureRegistrar(
    FlutterDesktopEngineRef engine) {
  return &engine->textureRegistrar();
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->engine.messenger();
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->engine.textureRegistrar();
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  registrar->destruction_handler = callback;
}

int64_t FlutterDesktopTextureRegistrarRegisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, const FlutterDesktopTextureInfo* info) {
  // Null info is answered like a refused registration, with -1.
  return info ? texture_registrar->registerTexture(*info) : -1;
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    void (*callback)(void* user_data), void* user_data) {
  // The wrapper lets a null callback through. The completion itself runs on the raster thread, or
  // at once on this thread after the registrar has stopped.
  texture_registrar->unregisterTexture(texture_id, [callback, user_data] {
    if (callback) callback(user_data);
  });
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  return texture_registrar->markFrameAvailable(texture_id);
}
