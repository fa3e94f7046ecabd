// The frame shared by the host's plugins, driven as the Dart side drives it: encoded method
// calls and event-channel subscriptions through the headless engine.
#include "common/channel_plugin.h"
#include "plugins/effect/be_effect_plugin.h"
#include "plugins/media/texture/TovaniTextureRendererController.h"
#include "plugins/media/tovani_media_plugin.h"
#include "plugins/media/tv_event_handler.h"
#include "plugins/multi_window/tovani_multi_plugin.h"
#include "plugins/pag/pag_engine_plugin.h"
#include "plugins/pag/pag_event_handler.h"
#include "plugins/system/tovani_engine_plugin.h"

#include <flutter_standin/driver.h>

#include <gtest/gtest.h>

#include <stdexcept>

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::MethodReply;
using Kind = flutter_standin::MethodReply::Kind;

namespace {

// A plugin on the shared frame with handlers that read arguments and fail in the ways real
// handlers do.
class ProbeHandler {
 public:
  // A function-local static, created on first call and shared by kProbeMethods and the tests.
  static ProbeHandler& getInstance() {
    static ProbeHandler instance;
    return instance;
  }
  // Always reports true, since the probe keeps no engine state of its own.
  bool isEngineCreated() const { return true; }

  // Reads "id" as int32 and answers it plus one, so 41 comes back as 42. Any other kind under "id"
  // fails the read.
  void readInt32(EncodableMap& arguments, MethodResultRef result) {
    result.Success(EncodableValue(argumentAs<int32_t>(arguments, "id") + 1));
  }
  // Reads "id" as int64 and answers it doubled, so 2^40 comes back as 2^41.
  void readInt64(EncodableMap& arguments, MethodResultRef result) {
    result.Success(EncodableValue(argumentAs<int64_t>(arguments, "id") * 2));
  }
  void readNothing(EncodableMap& /*arguments*/, MethodResultRef result) { result.Success(); }
  // The read of "name" runs first, so when the key is missing the failed read is reported instead
  // of the thrown message.
  void fail(EncodableMap& arguments, MethodResultRef /*result*/) {
    argumentAs<std::string>(arguments, "name");
    throw std::runtime_error("cannot start thread");
  }
};

// Each entry binds a method name to a member of the single ProbeHandler instance. Lookups use the
// names as written, so "ReadInt32" finds nothing and is answered as not implemented.
const MethodMap kProbeMethods = {
    {"readInt32", bindMethod(ProbeHandler::getInstance(), &ProbeHandler::readInt32)},
    {"readInt64", bindMethod(ProbeHandler::getInstance(), &ProbeHandler::readInt64)},
    {"readNothing", bindMethod(ProbeHandler::getInstance(), &ProbeHandler::readNothing)},
    {"fail", bindMethod(ProbeHandler::getInstance(), &ProbeHandler::fail)},
};

// Passes itself and its handler as template arguments, and the base reaches the method table
// through the static methodMap.
class ProbePlugin : public ChannelPlugin<ProbePlugin, ProbeHandler> {
 public:
  static const MethodMap& methodMap() { return kProbeMethods; }
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
    // The two suffixes become full channel names under the plugin namespace, the same names
    // pluginChannelName gives the test.
    installChannels(*registrar, "probe_method_handler", "probe_event_handler");
    registrar->AddPlugin(nullptr);
  }
};

// Returns the Windows registrar wrapper for the engine's named registrar. Asking twice for the
// same one yields the same pointer, which the tests compare with what the handlers stored.
flutter::PluginRegistrarWindows* registrarOf(flutter_standin::Engine& engine, const char* name) {
  return flutter::PluginRegistrarManager::GetInstance()
      ->GetRegistrar<flutter::PluginRegistrarWindows>(&engine.registrarFor(name));
}

// Builds a map argument with string keys. An empty list gives an empty map, which is not the same
// as a null argument.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

// The driver is declared after the engine it binds to, so it is built after the engine and
// destroyed before it.
class PluginFrameTest : public ::testing::Test {
 protected:
  flutter_standin::Engine engine;
  flutter_standin::Driver driver{engine};
};

// Each case invokes one method through the encoded channel and checks the reply kind, then the
// value on success or the error fields on error.
TEST_F(PluginFrameTest, DispatchReadsArgumentsAsExactlyOneKind) {
  ProbePlugin::RegisterWithRegistrar(registrarOf(engine, "Probe"));
  const std::string channel = pluginChannelName("probe_method_handler");

  struct Case {
    const char* method;
    EncodableValue arguments;
    Kind kind;
    EncodableValue value;
    const char* message;
  };
  const Case cases[] = {
      {"readInt32", args({{"id", EncodableValue(int32_t{41})}}), Kind::kSuccess, EncodableValue(int32_t{42}), ""},
      {"readInt64", args({{"id", EncodableValue(int64_t{1} << 40)}}), Kind::kSuccess,
       EncodableValue(int64_t{1} << 41), ""},
      // An int64 never stands in for an int32, nor the reverse.
      {"readInt32", args({{"id", EncodableValue(int64_t{1} << 40)}}), Kind::kError, {}, "bad variant access"},
      {"readInt64", args({{"id", EncodableValue(int32_t{3})}}), Kind::kError, {}, "bad variant access"},
      {"readInt32", args({{"id", EncodableValue("41")}}), Kind::kError, {}, "bad variant access"},
      // A missing key, and arguments that are not a map, fail alike.
      {"readInt32", args({}), Kind::kError, {}, "bad variant access"},
      {"readInt32", EncodableValue(), Kind::kError, {}, "bad variant access"},
      {"readInt32", EncodableValue(flutter::EncodableList{EncodableValue(int32_t{1})}), Kind::kError, {},
       "bad variant access"},
      // A handler that reads nothing succeeds whatever the arguments.
      {"readNothing", EncodableValue(), Kind::kSuccess, {}, ""},
      {"readNothing", EncodableValue(int32_t{5}), Kind::kSuccess, {}, ""},
      // Any other escaping exception is answered with its own message.
      {"fail", args({{"name", EncodableValue("x")}}), Kind::kError, {}, "cannot start thread"},
      {"fail", args({}), Kind::kError, {}, "bad variant access"},
      // Names match exactly, case included.
      {"ReadInt32", args({{"id", EncodableValue(int32_t{1})}}), Kind::kNotImplemented, {}, ""},
      {"unknown", EncodableValue(), Kind::kNotImplemented, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodReply reply = driver.invokeMethod(channel, c.method, c.arguments);
    // ASSERT stops at the first wrong kind, so the checks below never read the fields of a
    // different reply kind.
    ASSERT_EQ(reply.kind, c.kind);
    if (c.kind == Kind::kSuccess) {
      EXPECT_EQ(reply.value, c.value);
    }
    if (c.kind == Kind::kError) {
      // Every error reply uses the code method_call_error, carries the message of the exception
      // that escaped the handler and has null details.
      EXPECT_EQ(reply.error_code, "method_call_error");
      EXPECT_EQ(reply.error_message, c.message);
      EXPECT_TRUE(reply.error_details.IsNull());
    }
  }
}

// All five plugins register on one engine. Each method channel must answer, which shows that a
// handler is installed on each.
TEST_F(PluginFrameTest, EveryPluginAnswersOnItsOwnChannelsUnderTheNamespace) {
  MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
  BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
  PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
  TovaniPluginRegisterWithRegistrar(&engine.registrarFor("TovaniPlugin"));
  TovaniMultiPluginRegisterWithRegistrar(&engine.registrarFor("TovaniMultiPlugin"), 0);

  for (const char* suffix : {"media_method_handler", "effect_method_handler", "pag_method_handler",
                             "tovani_method_handler", "multi_method_handler"}) {
    SCOPED_TRACE(suffix);
    const std::string channel = pluginChannelName(suffix);
    // The name is the shared namespace, a slash and the suffix, with nothing else added.
    ASSERT_EQ(channel, std::string(kPluginChannelNamespace) + "/" + suffix);
    // A handler is installed (a channel without one gives no reply at all) and an unknown name,
    // a case-only difference included, is not implemented.
    EXPECT_EQ(driver.invokeMethod(channel, "noSuchMethod").kind, Kind::kNotImplemented);
    EXPECT_EQ(driver.invokeMethod(channel, "INITHANDLE").kind, Kind::kNotImplemented);
  }

  // Each handler singleton keeps the registrar it was registered with, and the multi-window
  // handler keeps it under window index 0.
  EXPECT_EQ(TovaniMediaMethodHandler::getInstance().registrar(), registrarOf(engine, "MediaPlugin"));
  EXPECT_EQ(BEEffectMethodHandler::getInstance().registrar(), registrarOf(engine, "BEEffectPlugin"));
  EXPECT_EQ(TovaniMultiMethodHandler::getInstance().registrar(0), registrarOf(engine, "TovaniMultiPlugin"));
}

// Registering window 7 again from a second engine replaces its registrar, and an index that was
// never registered gives null.
TEST_F(PluginFrameTest, MultiWindowPluginKeepsOneRegistrarPerWindow) {
  flutter_standin::Engine second;
  auto& handler = TovaniMultiMethodHandler::getInstance();
  TovaniMultiPluginRegisterWithRegistrar(&engine.registrarFor("TovaniMultiPlugin"), 7);
  EXPECT_EQ(handler.registrar(7), registrarOf(engine, "TovaniMultiPlugin"));
  TovaniMultiPluginRegisterWithRegistrar(&second.registrarFor("TovaniMultiPlugin"), 7);
  EXPECT_EQ(handler.registrar(7), registrarOf(second, "TovaniMultiPlugin"));
  EXPECT_EQ(handler.registrar(8), nullptr);
  // The second engine is shut down explicitly before it leaves scope, ahead of the fixture's
  // engine.
  second.shutdown();
}

// Events sent before the first listen and after the cancel are dropped, so exactly two of the four
// events arrive.
TEST_F(PluginFrameTest, MediaEventsReachTheCurrentListenerOnly) {
  MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
  const std::string channel = pluginChannelName("media_event_handler");
  auto events = TvEventHandler::getInstance();

  events->logI("Preview", "before anyone listens");
  // Stdout is captured only from here, so it holds the listen and cancel lines the channel prints
  // but not the log sent earlier.
  testing::internal::CaptureStdout();
  ASSERT_EQ(driver.listen(channel).kind, Kind::kSuccess);
  events->logI("Preview", " >> onStart");
  // A second listen replaces the first sink (the channel cancels the first subscription before
  // it hands over the new sink); the events keep flowing to the one subscriber.
  ASSERT_EQ(driver.listen(channel).kind, Kind::kSuccess);
  events->sendTextureUpdate(5, 640, 360);
  ASSERT_EQ(driver.cancel(channel).kind, Kind::kSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "on listen event\non cancel listen event\non listen event\non cancel listen event\n");
  events->logW("Preview", "after the cancel");

  // Events arrive through the engine, so the test pumps until both are there before reading them.
  ASSERT_TRUE(driver.pumpUntil([&] { return driver.events(channel).size() >= 2; }));
  const auto received = driver.events(channel);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].value, args({{"method", EncodableValue("logI")},
                                     {"funcName", EncodableValue("Preview")},
                                     {"info", EncodableValue(" >> onStart")}}));
  // The id is always an int64, the sizes int32, also for small values.
  EXPECT_EQ(received[1].value, args({{"method", EncodableValue("update")},
                                     {"textureID", EncodableValue(int64_t{5})},
                                     {"width", EncodableValue(int32_t{640})},
                                     {"height", EncodableValue(int32_t{360})}}));
}

// The PAG channel turns sendEvent into a map with the event name, the texture id as int64 and a
// fixed type. Listening on the effect channel succeeds, yet nothing arrives there.
TEST_F(PluginFrameTest, PagEndEventsAndTheEffectChannelKeepsNoSink) {
  PAGPluginRegisterWithRegistrar(&engine.registrarFor("PAGPlugin"));
  BEEffectPluginRegisterWithRegistrar(&engine.registrarFor("BEEffectPlugin"));
  const std::string pag = pluginChannelName("pag_event_handler");

  ASSERT_EQ(driver.listen(pag).kind, Kind::kSuccess);
  ASSERT_EQ(driver.listen(pluginChannelName("effect_event_handler")).kind, Kind::kSuccess);
  PAGEventHandler::getInstance()->sendEvent("play_end", 3);
  ASSERT_TRUE(driver.pumpUntil([&] { return !driver.events(pag).empty(); }));
  EXPECT_EQ(driver.events(pag)[0].value, args({{"event", EncodableValue("play_end")},
                                               {"texture_id", EncodableValue(int64_t{3})},
                                               {"type", EncodableValue("animation_status")}}));
  EXPECT_TRUE(driver.events(pluginChannelName("effect_event_handler")).empty());
}

// Shutting the engine down destroys the media plugin, and the test then checks two effects of
// that: the event sink is gone and the texture controller was reset.
TEST_F(PluginFrameTest, EngineShutdownDestroysThePluginWhichDropsTheSinkAndTheTextures) {
  MediaPluginRegisterWithRegistrar(&engine.registrarFor("MediaPlugin"));
  const std::string channel = pluginChannelName("media_event_handler");
  ASSERT_EQ(driver.listen(channel).kind, Kind::kSuccess);
  auto controller = TovaniTextureRendererController::getInstance();
  // The renderer is created on the media plugin's texture registrar, so it belongs to the plugin
  // that the shutdown destroys.
  const int64_t texture =
      controller->createTextureRenderer(registrarOf(engine, "MediaPlugin")->texture_registrar(), 16, 16);
  // A negative id would mean no renderer was created, which would leave the check after shutdown
  // meaningless.
  ASSERT_GE(texture, 0);
  engine.shutdown();
  // The plugin's destruction cleared the sink: this event goes nowhere.
  TvEventHandler::getInstance()->logI("Merge", "late");
  EXPECT_TRUE(driver.events(channel).empty());
  // ... and reset the texture controller.
  EXPECT_FALSE(controller->destroyTextureRenderer(texture));
}

}  // namespace
