/*
 * Sets up the PAG plugin: a method map binding "play" and "stop" to the handler singleton, channel
 * registration, and stream hooks. On listen, the hooks hand the event sink to the PAG event
 * holder; on cancel, they clear it. The destructor clears the sink and then notifies the handler.
 */
#include "plugins/pag/pag_engine_plugin.h"

#include "plugins/pag/pag_event_handler.h"

#include <cstdio>

// Static initialisation, in this order: the event holder's release is arranged first, so that at
// exit it goes after the method map and the method-handler object.
static const bool kPAGEventHandlerReady = (InitPAGEventHandler(), true);
const MethodMap PAGMethodMap = InitPAGMethodMap();

MethodMap InitPAGMethodMap() {
  auto& handler = PAGMethodHandler::getInstance();
  return MethodMap{
      {"play", bindMethod(handler, &PAGMethodHandler::play)},
      {"stop", bindMethod(handler, &PAGMethodHandler::stop)},
  };
}

const MethodMap& PAGEnginePlugin::methodMap() { return PAGMethodMap; }

void PAGEnginePlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  registerWith(*registrar, "pag_method_handler", "pag_event_handler");
}

PAGEnginePlugin::~PAGEnginePlugin() {
  // The sink is cleared here as well as on cancel, so it does not outlive the plugin's channel.
  PAGEventHandler::getInstance()->clearEventSink();
  PAGMethodHandler::getInstance().onPluginUnregistered();
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> PAGEnginePlugin::OnListenInternal(
    const flutter::EncodableValue* /*arguments*/,
    std::unique_ptr<flutter::EventSink<flutter::EncodableValue>>&& events) {
  PAGEventHandler::getInstance()->setEventSink(std::move(events));
  std::printf("on listen event\n");
  // Returning null reports that listening succeeded, with no stream error.
  return nullptr;
}

std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>> PAGEnginePlugin::OnCancelInternal(
    const flutter::EncodableValue* /*arguments*/) {
  PAGEventHandler::getInstance()->clearEventSink();
  std::printf("on cancel listen event\n");
  return nullptr;
}

// Stops and joins the players when called, instead of leaving them for the handler's destructor
// during static destruction.
void StopPAGPluginWorkers() { PAGMethodHandler::getInstance().stopAll(); }

void PAGPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  PAGEnginePlugin::RegisterWithRegistrar(registrarFromHandle(registrar));
}
