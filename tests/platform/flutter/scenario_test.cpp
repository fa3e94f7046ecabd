// The Dart side's stand-in: scenarios read and checked before they run, played through the
// engine's messenger against channels of the test, texture frames saved as PNG, and the engine
// running the Dart program it finds.
#include <flutter/event_channel.h>
#include <flutter/event_stream_handler.h>
#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin/scenario.h>
#include <flutter_standin/view.h>
#include <flutter_windows.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <win32_standin/thread_tasks.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::Scenario;
using flutter_standin::ScenarioError;
using flutter_standin::ScenarioOutcome;

// Builds a folder under the system temp directory named after this process id and the given name,
// and creates it with any missing parents. Creating an existing folder is not an error, so every
// call with the same name returns the same path. That is what lets a test compare a reply with
// tempFolder("out") after parse has used it.
std::filesystem::path tempFolder(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tovani_scenario_test_" + std::to_string(getpid()) + "_" + name);
  std::filesystem::create_directories(folder);
  return folder;
}

// Wraps the steps in a document with channel_namespace "test", so a step's channel "methods" meets
// the fixture's "test/methods". "/assets" is the root that $asset paths join onto, giving
// "/assets/pics/a.png", and tempFolder("out") is where $output names and saved files go.
Scenario parse(const std::string& steps) {
  return Scenario::parse(R"({"channel_namespace": "test", "steps": [)" + steps + "]}", "/assets",
                         tempFolder("out"));
}

// Sends "hello" to each listener.
class HelloStream : public flutter::StreamHandler<EncodableValue> {
 protected:
  // Sends one success event before returning, while the listen is still being answered. Returning
  // nullptr accepts the listen, so a "listen" step on "events" succeeds.
  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnListenInternal(
      const EncodableValue*, std::unique_ptr<flutter::EventSink<EncodableValue>>&& sink) override {
    sink->Success(EncodableValue("hello"));
    return nullptr;
  }
  // Accepts every cancel by returning no error.
  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnCancelInternal(
      const EncodableValue*) override {
    return nullptr;
  }
};

// Passes the file name "bad.json" so each case can check that the message names its file. Returns
// the exception text, or "(no error)" when the text parses; no expected part occurs in "(no
// error)", so such a case fails its check.
std::string parseError(const std::string& text) {
  try {
    Scenario::parse(text, "/assets", "/out", "bad.json");
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "(no error)";
}

// Every case must be refused by parse alone, before any engine exists. Step errors give the step's
// 1-based position and kind: the second step "dance" gives "step 2 (dance)". 3000000000 exceeds
// the int32 maximum of 2147483647, so $int32 refuses it.
TEST(ScenarioFormat, MistakesAreFoundBeforeAnythingRunsAndNameTheirStep) {
  const struct {
    std::string text;
    std::string message;  // a part of the error
  } cases[] = {
      {R"({"steps": [)", "bad syntax"},
      {R"([1, 2])", "needs an object with a \"steps\" list"},
      {R"({"steps": [], "extra": 1})", "unknown field \"extra\""},
      {R"({"steps": [{"step": "wait", "ms": 1}, {"step": "dance"}]})", "step 2 (dance): unknown step \"dance\""},
      {R"({"steps": [{"ms": 1}]})", "step 1: needs \"step\""},
      {R"({"steps": [{"step": "wait", "ms": "long"}]})", "step 1 (wait): \"ms\" must be a whole number"},
      {R"({"steps": [{"step": "wait", "ms": 1, "colour": 2}]})", "step 1 (wait): unknown field \"colour\""},
      {R"({"steps": [{"step": "call", "channel": "c", "method": "m", "args": {"id": {"$int32": "7"}}}]})",
       "step 1 (call): $int32 needs a whole number"},
      {R"({"steps": [{"step": "call", "channel": "c", "method": "m", "args": {"id": {"$int32": 3000000000}}}]})",
       "$int32 out of range"},
      {R"({"steps": [{"step": "call", "channel": "c", "method": "m", "args": {"$colour": 1}}]})",
       "unknown value kind \"$colour\""},
      {R"({"steps": [{"step": "call", "channel": "c", "method": "m", "expect": "maybe"}]})",
       "\"expect\" names no reply"},
      {R"({"steps": [{"step": "save_texture", "texture": 1, "file": "../x.png"}]})", "plain file name"},
      {R"({"steps": [{"step": "frames_start", "name": "a", "kind": "drone", "source": {"pattern": [8, 8]}}]})",
       "\"kind\" must be camera, local or player"},
      {R"({"steps": [{"step": "frames_start", "name": "a", "kind": "camera", "source": {"pattern": 8}}]})",
       "\"pattern\" must be [width, height]"},
      {R"({"steps": [{"step": "capture_start", "channel": 9}]})", "\"channel\" must be a whole number from 0 to 3"},
  };
  // Each message must contain both its expected part and the file name; the stream output shows
  // the input and the full message when either is missing.
  for (const auto& c : cases) {
    const std::string error = parseError(c.text);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n  gave: " << error;
    EXPECT_NE(error.find("bad.json"), std::string::npos) << error;
  }
}

// An engine on the test's thread (its UI thread) with a method channel and an event channel of
// the test; scenarios play on a thread of their own while this thread pumps.
class ScenarioPlay : public ::testing::Test {
 protected:
  // Records the name and arguments of every call before answering it, a null value standing in for
  // missing arguments, so failing and unknown methods are counted too. "echo" returns its
  // arguments and "texture" returns textureId as an int64. "fail" answers with a fixed error code
  // and message, and any other method gets not_implemented.
  ScenarioPlay() {
    methods.SetMethodCallHandler([this](const flutter::MethodCall<EncodableValue>& call,
                                        std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
      calls.push_back(call.method_name());
      received.push_back(call.arguments() ? *call.arguments() : EncodableValue());
      if (call.method_name() == "echo") {
        result->Success(*call.arguments());
      } else if (call.method_name() == "texture") {
        result->Success(EncodableValue(int64_t{textureId}));
      } else if (call.method_name() == "fail") {
        result->Error("method_call_error", "bad variant access");
      } else {
        result->NotImplemented();
      }
    });
    // Answers listens on "test/events"; listens on any other name find no handler.
    events.SetStreamHandler(std::make_unique<HelloStream>());
  }
  // Clears the manager's cached registrars so the next test's engine gets fresh ones and no
  // handler of this fixture.
  ~ScenarioPlay() override { flutter::PluginRegistrarManager::GetInstance()->Reset(); }

  // Runs the scenario on its own thread because its messages are answered on this thread. Without
  // the pumping loop, the scenario would wait forever for replies. When no task was pending, the
  // loop waits up to 2 ms for new work instead of spinning. The stop flag is never raised here, so
  // play always runs to its end or to its first failing step.
  ScenarioOutcome play(const Scenario& scenario) {
    std::atomic<bool> stop{false};
    auto played = std::async(std::launch::async, [&] { return scenario.play(engine, stop); });
    while (played.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
    }
    return played.get();
  }

  // Declared first because members are built in declaration order: the registrar needs the engine,
  // and both channels need the registrar's messenger.
  flutter_standin::Engine engine;
  flutter::PluginRegistrarWindows& registrar =
      *flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
          FlutterDesktopEngineGetPluginRegistrar(&engine, "ScenarioTest"));
  flutter::MethodChannel<EncodableValue> methods{registrar.messenger(), "test/methods",
                                                 &flutter::StandardMethodCodec::GetInstance()};
  flutter::EventChannel<EncodableValue> events{registrar.messenger(), "test/events",
                                               &flutter::StandardMethodCodec::GetInstance()};
  std::vector<std::string> calls;
  std::vector<EncodableValue> received;
  // Stays -1 until a test registers a texture; the "texture" method returns whatever it holds.
  int64_t textureId = -1;
};

// Shows how JSON values become codec kinds. A whole number that fits int32 becomes int32 (7), and
// 5000000000 does not, so it becomes int64. $int64 forces int64 and $double 2 gives 2.0. The
// listen and wait steps do not reach the method handler, so only the five call steps are counted.
TEST_F(ScenarioPlay, ArgumentsArriveInTheirCodecKindsAndRepliesAreChecked) {
  const Scenario scenario = parse(R"(
    {"step": "listen", "channel": "events"},
    {"step": "call", "channel": "methods", "method": "echo", "save": "reply",
     "args": {"i32": 7, "big": 5000000000, "i64": {"$int64": 7}, "d": 0.5, "whole": {"$double": 2},
              "b": true, "s": "text", "list": [1, "two", [false]], "map": {"k": null},
              "asset": {"$asset": "pics/a.png"}, "out": {"$output": "x.mp4"}}},
    {"step": "call", "channel": "methods", "method": "echo", "args": {"again": {"$var": "reply"}},
     "expect": {"kind": "map"}},
    {"step": "call", "channel": "methods", "method": "echo", "args": {"$int64": 9},
     "expect": {"value": {"$int64": 9}}},
    {"step": "call", "channel": "methods", "method": "fail",
     "expect": {"reply": "error", "code": "method_call_error", "message": "bad variant access"}},
    {"step": "call", "channel": "methods", "method": "unknown", "expect": "not_implemented"},
    {"step": "wait", "ms": 1})");
  // The stream output shows the scenario's error message when the play did not complete.
  const ScenarioOutcome outcome = play(scenario);
  EXPECT_TRUE(outcome.completed) << outcome.error;
  ASSERT_EQ(calls.size(), 5u);
  // The first echo's arguments as the handler should receive them. $asset is joined to "/assets",
  // and $output to the output folder.
  const EncodableValue expected(EncodableMap{
      {EncodableValue("i32"), EncodableValue(int32_t{7})},
      {EncodableValue("big"), EncodableValue(int64_t{5000000000})},
      {EncodableValue("i64"), EncodableValue(int64_t{7})},
      {EncodableValue("d"), EncodableValue(0.5)},
      {EncodableValue("whole"), EncodableValue(2.0)},
      {EncodableValue("b"), EncodableValue(true)},
      {EncodableValue("s"), EncodableValue("text")},
      {EncodableValue("list"), EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("two"),
                                                            EncodableValue(EncodableList{EncodableValue(false)})})},
      {EncodableValue("map"), EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue()}})},
      {EncodableValue("asset"), EncodableValue("/assets/pics/a.png")},
      {EncodableValue("out"), EncodableValue((tempFolder("out") / "x.mp4").string())},
  });
  EXPECT_EQ(received[0], expected);
  // The second echo sends the reply saved as "reply", which is the first echo's own arguments,
  // inside a new map.
  EXPECT_EQ(received[1], EncodableValue(EncodableMap{{EncodableValue("again"), expected}}));
}

// A call with no "expect" is taken as expecting success, so the "fail" reply ends the play at step
// 2, and the message names the step with its method.
TEST_F(ScenarioPlay, AFailingStepEndsThePlayAndIsNamed) {
  const Scenario scenario = parse(R"(
    {"step": "call", "channel": "methods", "method": "echo", "args": 1},
    {"step": "call", "channel": "methods", "method": "fail"},
    {"step": "call", "channel": "methods", "method": "echo", "args": 3})");
  const ScenarioOutcome outcome = play(scenario);
  EXPECT_FALSE(outcome.completed);
  EXPECT_NE(outcome.error.find("step 2 (call fail): expected success, got error method_call_error"),
            std::string::npos)
      << outcome.error;
  EXPECT_EQ(calls.size(), 2u);  // the third never ran
}

// These scenarios all parse, and each fails only while playing, against the state of the engine
// and fixture. The value 1 travels as int32, so expecting int64 fails. A texture of 5 also arrives
// as int32 and is refused as a texture id. "nobody" has no handler, so its listen is answered
// not_implemented.
TEST_F(ScenarioPlay, MistakesOnlyAStepCanSeeFailThatStep) {
  for (const auto& [steps, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"step": "call", "channel": "methods", "method": "echo", "args": {"$var": "none"}})",
            "step 1 (call echo): no saved value \"none\""},
           {R"({"step": "call", "channel": "methods", "method": "echo", "args": 1, "expect": {"value": 2}})",
            "expected the reply 2, got 1"},
           {R"({"step": "call", "channel": "methods", "method": "echo", "args": 1, "expect": {"kind": "int64"}})",
            "expected a reply of kind int64, got int32"},
           {R"({"step": "frames_stop", "name": "camera"})", "no frames \"camera\" run"},
           {R"({"step": "publish_stop"})", "nothing is being published"},
           {R"({"step": "capture_start", "channel": 0})", "no custom capture handler is set"},
           {R"({"step": "listen", "channel": "nobody"})", "listen answered not_implemented"},
           {R"({"step": "save_texture", "texture": 5, "file": "a.png"})", "must be an int64 texture id"},
           {R"({"step": "frames_start", "name": "v", "kind": "camera", "source": {"video": "missing.mp4"}})",
            "missing.mp4"},
       }) {
    // Each scenario is parsed and played on its own, but against the same fixture, so the
    // handler's records build up across cases.
    const ScenarioOutcome outcome = play(parse(steps));
    EXPECT_NE(outcome.error.find(message), std::string::npos) << steps << "\n  gave: " << outcome.error;
  }
}

// Registers a 3 x 2 RGBA texture (24 bytes) and marks a frame before the play, so save_texture has
// a newest frame to read.
TEST_F(ScenarioPlay, ATexturesNewestFrameIsSavedAsPng) {
  // A 3 x 2 texture whose pixels the test knows.
  static const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                              10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 255};
  // Static because the callback below captures nothing: only such a lambda converts to a plain
  // function pointer, and it must still reach the buffer. The two nullptrs leave the buffer with
  // no release callback.
  static FlutterDesktopPixelBuffer buffer{pixels.data(), 3, 2, nullptr, nullptr};
  FlutterDesktopTextureInfo info{};
  info.type = kFlutterDesktopPixelBufferTexture;
  // Returns the same buffer whatever size is asked for.
  info.pixel_buffer_config.callback = [](size_t, size_t, void*) -> const FlutterDesktopPixelBuffer* {
    return &buffer;
  };
  textureId = engine.textureRegistrar().registerTexture(info);
  ASSERT_GT(textureId, 0);
  engine.textureRegistrar().markFrameAvailable(textureId);
  // The "texture" reply arrives as an int64 and is saved as "t", which is the kind save_texture
  // needs, unlike the literal 5 above.
  const ScenarioOutcome outcome = play(parse(R"(
    {"step": "call", "channel": "methods", "method": "texture", "save": "t"},
    {"step": "save_texture", "texture": {"$var": "t"}, "file": "frame.png"})"));
  ASSERT_TRUE(outcome.completed) << outcome.error;
  ASSERT_EQ(outcome.files.size(), 1u);
  // libpng's simplified reader needs its version set. Asking for RGBA before finishing the read
  // makes the bytes comparable with pixels one for one, and a row stride of 0 means rows packed at
  // width x 4.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, outcome.files[0].c_str()));
  image.format = PNG_FORMAT_RGBA;
  // 3 x 2 pixels x 4 bytes = 24, the size of pixels.
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(read, pixels);
}

// The engine runs the Dart program it finds once its view exists and the UI thread turns: the
// scenario in the assets folder, or the one the entry-point arguments name; none: nothing runs.
TEST(DartProgram, TheEngineRunsTheScenarioOfItsAssetsOrOfItsArguments) {
  const auto assets = tempFolder("assets");
  std::ofstream(assets / "scenario.json") << R"({"channel_namespace": "test", "steps": [
      {"step": "call", "channel": "methods", "method": "ping", "args": "assets"}]})";
  std::ofstream(assets / "other.json") << R"({"channel_namespace": "test", "steps": [
      {"step": "call", "channel": "methods", "method": "ping", "args": "named"}]})";
  // assets_path takes a wide string, so each case keeps one alive for the engine to read.
  const std::wstring wide_assets(assets.wstring());
  // With no arguments the engine finds scenario.json in its assets. "--scenario path" and
  // "--scenario=path" both pick other.json instead. A folder with no scenario runs nothing, which
  // is seen as no ping arriving.
  for (const auto& [folder, arguments, expected] : std::vector<std::tuple<std::wstring, std::vector<std::string>, std::string>>{
           {wide_assets, {}, "assets"},
           {wide_assets, {"--scenario", (assets / "other.json").string()}, "named"},
           {wide_assets, {"--scenario=" + (assets / "other.json").string()}, "named"},
           {L"/nonexistent-folder", {}, ""}}) {
    // argv points into the strings in arguments, which live to the end of the iteration; with no
    // arguments it passes nullptr.
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = folder.c_str();
    properties.dart_entrypoint_argc = static_cast<int>(argv.size());
    properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();
    FlutterDesktopViewControllerRef controller =
        FlutterDesktopViewControllerCreate(10, 10, FlutterDesktopEngineCreate(&properties));
    ASSERT_NE(controller, nullptr);
    FlutterDesktopEngineRef engine = FlutterDesktopViewControllerGetEngine(controller);
    std::promise<std::string> pinged;
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
        FlutterDesktopEngineGetPluginRegistrar(engine, "Test"));
    flutter::MethodChannel<EncodableValue> channel(registrar->messenger(), "test/methods",
                                                   &flutter::StandardMethodCodec::GetInstance());
    bool answered = false;
    channel.SetMethodCallHandler([&](const flutter::MethodCall<EncodableValue>& call, auto result) {
      pinged.set_value(std::get<std::string>(*call.arguments()));
      answered = true;
      result->Success();
    });
    // 200 ms is enough to see that no ping arrives when nothing should run; otherwise the loop
    // allows up to 20 s and ends as soon as the ping is answered.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(expected.empty() ? 200 : 20000);
    while (!answered && std::chrono::steady_clock::now() < until) {
      if (win32_standin::RunPendingThreadTasks() == 0) win32_standin::WaitForThreadWork(2);
    }
    if (expected.empty()) {
      EXPECT_FALSE(answered);
    } else {
      ASSERT_TRUE(answered);
      EXPECT_EQ(pinged.get_future().get(), expected);
    }
    // Destroys the view and clears the registrar cache so the next case starts with a fresh engine
    // and fresh registrars.
    FlutterDesktopViewControllerDestroy(controller);
    flutter::PluginRegistrarManager::GetInstance()->Reset();
  }
}

}  // namespace
