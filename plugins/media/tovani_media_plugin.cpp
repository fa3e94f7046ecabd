/*
 * Builds the media method table during static initialisation, binding each method name to a member
 * of the single method-handler object. The plugin's event stream is connected to the shared media
 * event holder. Tearing the plugin down clears that holder's sink and drops every texture
 * renderer.
 */
#include "plugins/media/tovani_media_plugin.h"

#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tv_event_handler.h"

#include <cstdio>

// Static initialisation, in this order: the event holder's release is arranged first, so that at
// exit it goes after the method map and the method-handler object.
static const bool kMediaEventHandlerReady = (InitMediaEventHandler(), true);
// InitMediaMethodMap finishes constructing the handler object before this map is complete, so at
// exit the map is destroyed before the handler.
const MethodMap MediaMethodMap = InitMediaMethodMap();

MethodMap InitMediaMethodMap() {
  auto& handler = TovaniMediaMethodHandler::getInstance();
  using H = TovaniMediaMethodHandler;
  MethodMap methods;
  for (auto& [name, method] : std::initializer_list<std::pair<const char*, void (H::*)(flutter::EncodableMap&,
                                                                                        MethodResultRef)>>{
           {"initHandle", &H::initHandle},
           {"setVideoLayout", &H::setVideoLayout},
           {"addImage", &H::addImage},
           {"removeImage", &H::removeImage},
           {"setVideoConfig", &H::setVideoConfig},
           {"createTextureRender", &H::createTextureRender},
           {"destroyTextureRender", &H::destroyTextureRender},
           {"addPPT", &H::addPPT},
           {"removePPT", &H::removePPT},
           {"setVideoAnimationPlayer", &H::setVideoAnimationPlayer},
           {"stopVideoAnimationPlayer", &H::stopVideoAnimationPlayer},
           {"openMerge", &H::openMerge},
           {"closeMerge", &H::closeMerge},
           {"openPreview", &H::openPreview},
           {"closePreview", &H::closePreview},
       }) {
    // emplace keeps only the first entry for a name; the names listed are distinct.
    methods.emplace(name, bindMethod(handler, method));
  }
  return methods;
}

TovaniMediaMethodHandler& TovaniMediaMethodHandler::getInstance() {
  static TovaniMediaMethodHandler instance;
  return instance;
}

// This runs at static destruction; pptResources_ is still intact here because members are
// destroyed after the destructor body.
TovaniMediaMethodHandler::~TovaniMediaMethodHandler() { stopSlideshows(); }

// Every texture goes with the plugin, and the texture controller's channel may be set up again.
void TovaniMediaMethodHandler::onPluginUnregistered() {
  TovaniTextureRendererController::getInstance()->reset();
}

const MethodMap& TovaniMediaPlugin::methodMap() { return MediaMethodMap; }

void TovaniMediaPlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  registerWith(*registrar, "media_method_handler", "media_event_handler");
}

TovaniMediaPlugin::~TovaniMediaPlugin() {
  // The media event sink is cleared first, then every renderer is dropped and the controller's
  // event channel may be set up again.
  TvEventHandler::getInstance()->clearEventSink();
  TovaniMediaMethodHandler::getInstance().onPluginUnregistered();
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
TovaniMediaPlugin::OnListenInternal(
    const flutter::EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) {
  // The sink is kept by the shared event holder, which renderFrame uses to announce texture size
  // changes.
  TvEventHandler::getInstance()->setEventSink(std::move(events));
  std::printf("on listen event\n");
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>
TovaniMediaPlugin::OnCancelInternal(const flutter::EncodableValue* /*arguments*/) {
  TvEventHandler::getInstance()->clearEventSink();
  std::printf("on cancel listen event\n");
  return nullptr;
}

void MediaPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // The C entry point converts the handle to a Windows registrar before registering.
  TovaniMediaPlugin::RegisterWithRegistrar(registrarFromHandle(registrar));
}
