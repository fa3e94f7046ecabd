/*
 * The client wrapper's plugin registrar over the embedding's C registrar. It takes the messenger
 * from the C registrar and wraps the C texture registrar in an adapter. The adapter registers
 * pixel-buffer textures only, and answers frame requests through a C callback that calls the
 * texture's CopyPixelBuffer. Added plugins stay owned by the registrar until ClearPlugins runs in
 * its destructor. The registrar manager is one process-wide instance that forgets a registrar when
 * told it was destroyed.
 */
#include <flutter/plugin_registrar.h>
#include <flutter_standin/engine.h>

#include <utility>

namespace flutter {
namespace {

// The wrapper's texture registrar over the embedding's C functions.
class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(FlutterDesktopTextureRegistrarRef registrar)
      : registrar_(registrar) {}

  // A null texture or any kind other than a pixel buffer gets -1 without registering. user_data is
  // the texture's address, so the texture must stay alive while it is registered.
  int64_t RegisterTexture(TextureVariant* texture) override {
    auto* pixel_buffer = texture ? std::get_if<PixelBufferTexture>(texture) : nullptr;
    if (pixel_buffer == nullptr) return -1;
    FlutterDesktopTextureInfo info{};
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.user_data = pixel_buffer;
    info.pixel_buffer_config.callback = [](size_t width, size_t height,
                                           void* user_data) -> const FlutterDesktopPixelBuffer* {
      return static_cast<const PixelBufferTexture*>(user_data)->CopyPixelBuffer(width, height);
    };
    return FlutterDesktopTextureRegistrarRegisterExternalTexture(registrar_, &info);
  }

  bool MarkTextureFrameAvailable(int64_t texture_id) override {
    return FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(registrar_, texture_id);
  }

  void UnregisterTexture(int64_t texture_id, std::function<void()> callback) override {
    // The C call carries only a void pointer, so the callback is boxed on the heap. The trampoline
    // takes the box back, runs the callback if it is not empty, and frees the box.
    auto* owned = new std::function<void()>(std::move(callback));
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(
        registrar_, texture_id,
        [](void* user_data) {
          std::unique_ptr<std::function<void()>> done(
              static_cast<std::function<void()>*>(user_data));
          if (*done) (*done)();
        },
        owned);
  }

 private:
  FlutterDesktopTextureRegistrarRef registrar_;
};

}  // namespace

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(FlutterDesktopPluginRegistrarGetMessenger(core_registrar)),
      texture_registrar_(std::make_unique<TextureRegistrarImpl>(
          FlutterDesktopRegistrarGetTextureRegistrar(core_registrar))) {}

PluginRegistrar::~PluginRegistrar() { ClearPlugins(); }

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is ignored.
  if (plugin) plugins_.insert(std::move(plugin));
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager instance;
  return &instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar) {
  GetInstance()->registrars_.erase(registrar);
}

}  // namespace flutter
