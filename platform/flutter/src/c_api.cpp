// The embedding's C functions over the headless engine.
#include <flutter_standin/engine.h>
#include <flutter_windows.h>

#include <string>
#include <utility>
#include <vector>

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* engine_properties) {
  auto* engine = new FlutterDesktopEngine();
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
  delete engine;
  return true;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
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
  return info ? texture_registrar->registerTexture(*info) : -1;
}

void FlutterDesktopTextureRegistrarUnregisterExternalTexture(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    void (*callback)(void* user_data), void* user_data) {
  texture_registrar->unregisterTexture(texture_id, [callback, user_data] {
    if (callback) callback(user_data);
  });
}

bool FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    FlutterDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  return texture_registrar->markFrameAvailable(texture_id);
}
