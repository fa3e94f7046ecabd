// The headless engine through the client wrapper, driven as the Dart side would drive it.
#include <flutter/event_channel.h>
#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter/texture_registrar.h>
#include <flutter_standin/driver.h>
#include <flutter_windows.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter_standin::Driver;
using flutter_standin::MethodReply;
using flutter_standin::StreamEvent;
using Kind = MethodReply::Kind;

// Returns the shared StandardMethodCodec instance; channels keep a pointer to it, and a
// function-local singleton reference stays valid for every channel built in these tests.
const auto& codec() { return flutter::StandardMethodCodec::GetInstance(); }

// Each test gets a fresh engine and a Driver bound to it. The driver is declared after the engine,
// so it is built after it and destroyed before it.
class FlutterEngineTest : public ::testing::Test {
 protected:
  // Clears the manager's cached registrar wrappers while the engine is still alive, since the
  // destructor body runs before members are destroyed. This way no wrapper from this test is
  // handed to the next test.
  ~FlutterEngineTest() override { flutter::PluginRegistrarManager::GetInstance()->Reset(); }

  // Looks up the engine's C registrar for the plugin name, then the manager's C++ wrapper for it;
  // the registrar test expects the same name to give the same registrar and wrapper each time. The
  // result is dereferenced unchecked.
  flutter::PluginRegistrarWindows& registrar(const char* name = "TestPlugin") {
    return *flutter::PluginRegistrarManager::GetInstance()
                ->GetRegistrar<flutter::PluginRegistrarWindows>(
                    FlutterDesktopEngineGetPluginRegistrar(&engine, name));
  }

  flutter_standin::Engine engine;
  Driver driver{engine};
};

// ---- method channels ----

class MethodChannelTest : public FlutterEngineTest {
 protected:
  // The handler runs once per call that reaches this channel and answers according to the method
  // name, so each case in the table below exercises one way of replying.
  MethodChannelTest() {
    channel.SetMethodCallHandler(
        [this](const flutter::MethodCall<EncodableValue>& call,
               std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
          // Records the calling thread for each call, so tests can count the calls that reached
          // the handler and check which thread ran them.
          handler_threads.push_back(GetCurrentThreadId());
          const auto& name = call.method_name();
          if (name == "echo") {
            // Calls with no arguments answer with a fixed string, so a null argument can be told
            // apart from an echoed empty value.
            result->Success(call.arguments() ? *call.arguments() : EncodableValue("no arguments"));
          } else if (name == "nothing") {
            result->Success();
          } else if (name == "fail") {
            result->Error("bad_thing", "it went wrong", EncodableValue(int32_t{42}));
          } else if (name == "failBare") {
            // An error with only a code; the test expects an empty message and no details on the
            // Dart side.
            result->Error("bare");
          } else if (name == "twice") {
            result->Success(EncodableValue("first"));
            // A second reply on the same result; the test expects the Dart side to see only the
            // first.
            result->Success(EncodableValue("second"));
          } else if (name != "drop") {
            result->NotImplemented();
          }
        });
  }

  // The channel is a member, so it is built after the base fixture's engine. The constructor body
  // then installs the handler on it.
  flutter::MethodChannel<EncodableValue> channel{registrar().messenger(), "test/methods", &codec()};
  std::vector<DWORD> handler_threads;
};

TEST_F(MethodChannelTest, RepliesReachTheDartSide) {
  // A map {"id": 7} is sent with every case. Only "echo" returns it, because the other methods
  // ignore their arguments.
  const EncodableValue arguments(EncodableMap{{EncodableValue("id"), EncodableValue(int64_t{7})}});
  // Each case holds the reply fields the Dart side should decode. Empty strings and empty values
  // mean the field is absent.
  const struct {
    const char* method;
    Kind kind;
    EncodableValue value;
    const char* code;
    const char* message;
    EncodableValue details;
  } cases[] = {
      {"echo", Kind::kSuccess, arguments, "", "", {}},
      {"nothing", Kind::kSuccess, {}, "", "", {}},
      {"fail", Kind::kError, {}, "bad_thing", "it went wrong", EncodableValue(int32_t{42})},
      {"failBare", Kind::kError, {}, "bare", "", {}},
      {"twice", Kind::kSuccess, EncodableValue("first"), "", "", {}},
      {"drop", Kind::kNotImplemented, {}, "", "", {}},
      {"Echo", Kind::kNotImplemented, {}, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Each call goes through the driver as a Dart-side invocation and blocks until a reply arrives
    // or none will.
    const MethodReply reply = driver.invokeMethod("test/methods", c.method, arguments);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.value, c.value);
    EXPECT_EQ(reply.error_code, c.code);
    EXPECT_EQ(reply.error_message, c.message);
    EXPECT_EQ(reply.error_details, c.details);
  }
  // There are seven cases, and the handler must run once for each, "drop" and "Echo" included, and
  // always on the engine's UI thread.
  EXPECT_EQ(handler_threads, std::vector<DWORD>(std::size(cases), engine.uiThread()));
}

TEST_F(MethodChannelTest, NullArgumentsArriveAsNone) {
  // Omitting the arguments sends a null, which the handler turns into its fixed string.
  EXPECT_EQ(driver.invokeMethod("test/methods", "echo").value, EncodableValue("no arguments"));
}

TEST_F(MethodChannelTest, UnknownChannelsAndMalformedCallsGetAnEmptyReply) {
  // A channel with no handler answers with an empty reply, which decodes as not-implemented.
  EXPECT_EQ(driver.invokeMethod("test/nobody", "echo").kind, Kind::kNotImplemented);
  const auto reply = driver.sendRaw("test/methods", {7, 9, 'e'});
  // has_value separates an empty reply from no reply at all. The handler must not be reached,
  // because the message never becomes a method call.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->empty());
  EXPECT_TRUE(handler_threads.empty());
}

TEST_F(MethodChannelTest, CallsFromAnotherThreadRunOnTheUiThread) {
  std::atomic<bool> done{false};
  MethodReply reply;
  // The caller runs on its own thread, while the test thread pumps with pumpUntil. The handler
  // still has to run on the engine's UI thread.
  std::thread caller([&] {
    reply = driver.invokeMethod("test/methods", "echo", EncodableValue(int32_t{3}));
    // done is atomic because it is written on the caller thread and read by the pump predicate on
    // the test thread.
    done = true;
  });
  EXPECT_TRUE(driver.pumpUntil([&] { return done.load(); }));
  caller.join();
  EXPECT_EQ(reply.value, EncodableValue(int32_t{3}));
  EXPECT_EQ(handler_threads, std::vector<DWORD>{engine.uiThread()});
}

TEST_F(MethodChannelTest, InvokeMethodWithoutADartHandlerIsNotImplemented) {
  // Records which of the three result callbacks fired. It holds a reference to a local that
  // outlives the pump below.
  class Outcome : public flutter::MethodResult<EncodableValue> {
   public:
    explicit Outcome(std::string& seen) : seen_(seen) {}

   protected:
    void SuccessInternal(const EncodableValue*) override { seen_ = "success"; }
    void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {
      seen_ = "error";
    }
    void NotImplementedInternal() override { seen_ = "not implemented"; }

   private:
    std::string& seen_;
  };
  std::string seen;
  // The Dart side registers no handler for "toDart", so the call should come back as
  // not-implemented once the pump delivers the reply.
  channel.InvokeMethod("toDart", nullptr, std::make_unique<Outcome>(seen));
  EXPECT_TRUE(driver.pumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "not implemented");
}

// ---- event channels ----

class RecordingStreamHandler : public flutter::StreamHandler<EncodableValue> {
 public:
  // State shared with the handler. It lives in the fixture so it can still be read after the
  // channel registration has destroyed the handler.
  struct Record {
    std::vector<EncodableValue> listen_arguments;
    int cancels = 0;
    std::unique_ptr<flutter::EventSink<EncodableValue>> sink;
    bool refuse = false;
    bool destroyed = false;
  };
  explicit RecordingStreamHandler(Record& record) : record_(record) {}
  ~RecordingStreamHandler() override { record_.destroyed = true; }

 protected:
  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnListenInternal(
      const EncodableValue* arguments,
      std::unique_ptr<flutter::EventSink<EncodableValue>>&& events) override {
    // A refused listen returns an error and leaves the recorded arguments and the sink untouched.
    if (record_.refuse) {
      return std::make_unique<flutter::StreamHandlerError<EncodableValue>>(
          "refused", "not now", std::make_unique<EncodableValue>(int32_t{1}));
    }
    // A null argument is stored as an empty value, so listen_arguments.size() counts every
    // accepted listen.
    record_.listen_arguments.push_back(arguments ? *arguments : EncodableValue());
    record_.sink = std::move(events);
    return nullptr;
  }
  std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> OnCancelInternal(
      const EncodableValue*) override {
    ++record_.cancels;
    // Drops the sink on cancel, so record.sink is null between subscriptions.
    record_.sink.reset();
    return nullptr;
  }

 private:
  Record& record_;
};

class EventChannelTest : public FlutterEngineTest {
 protected:
  EventChannelTest() {
    flutter::EventChannel<EncodableValue> channel(registrar().messenger(), "test/events", &codec());
    // The handler keeps a reference to record. record is a member, so it is already constructed
    // when the constructor body runs.
    channel.SetStreamHandler(std::make_unique<RecordingStreamHandler>(record));
    // The channel object goes here; its registration stays and owns the handler.
  }

  RecordingStreamHandler::Record record;
};

TEST_F(EventChannelTest, EventsFromManyThreadsArriveInOrderPerThread) {
  ASSERT_EQ(driver.listen("test/events", EncodableValue("args")).kind, Kind::kSuccess);
  ASSERT_EQ(record.listen_arguments, std::vector<EncodableValue>{EncodableValue("args")});
  ASSERT_NE(record.sink, nullptr);

  // Each value is t * 1000 + i, which only works while kEach stays below 1000. For example, thread
  // 2's fifth event is 2004, which decodes as thread 2, index 4.
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) record.sink->Success(EncodableValue(int64_t{t * 1000 + i}));
    });
  }
  for (auto& sender : senders) sender.join();
  // The error and end-of-stream are sent after every sender has joined, so they must be the last
  // two of the 802 events.
  record.sink->Error("oops", "bad", EncodableValue("why"));
  record.sink->EndOfStream();

  ASSERT_TRUE(driver.waitForEvents("test/events", kThreads * kEach + 2));
  const auto events = driver.events("test/events");
  // next[t] is the index expected next from thread t. Order is checked only within each thread;
  // interleaving across threads is free.
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i < kThreads * kEach; ++i) {
    ASSERT_EQ(events[i].kind, StreamEvent::Kind::kSuccess);
    const int64_t value = std::get<int64_t>(events[i].value);
    const int thread = static_cast<int>(value / 1000);
    EXPECT_EQ(value % 1000, next[thread]++);
  }
  // Confirms every thread delivered all 200 of its events, not just an ordered prefix.
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
  EXPECT_EQ(events[kThreads * kEach].kind, StreamEvent::Kind::kError);
  EXPECT_EQ(events[kThreads * kEach].error_code, "oops");
  EXPECT_EQ(events[kThreads * kEach].error_message, "bad");
  EXPECT_EQ(events[kThreads * kEach].error_details, EncodableValue("why"));
  EXPECT_EQ(events.back().kind, StreamEvent::Kind::kEndOfStream);
}

TEST_F(EventChannelTest, CancelStopsDeliveryAndASecondListenStartsAgain) {
  ASSERT_EQ(driver.listen("test/events").kind, Kind::kSuccess);
  auto* first_sink = record.sink.get();
  first_sink->Success(EncodableValue(int32_t{1}));

  ASSERT_EQ(driver.cancel("test/events").kind, Kind::kSuccess);
  EXPECT_EQ(record.cancels, 1);
  // A cancel with no active subscription gets an "error" reply and never reaches the handler, so
  // the cancel count stays at 1.
  const MethodReply again = driver.cancel("test/events");
  EXPECT_EQ(again.kind, Kind::kError);
  EXPECT_EQ(again.error_code, "error");
  EXPECT_EQ(record.cancels, 1);

  ASSERT_EQ(driver.listen("test/events").kind, Kind::kSuccess);
  ASSERT_NE(record.sink, nullptr);
  record.sink->Success(EncodableValue(int32_t{2}));
  ASSERT_TRUE(driver.waitForEvents("test/events", 2));
  const auto events = driver.events("test/events");
  // Exactly two events arrive: one sent before the cancel and one on the new subscription.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value, EncodableValue(int32_t{1}));
  EXPECT_EQ(events[1].value, EncodableValue(int32_t{2}));

  // A listen while listening cancels the earlier subscription first.
  ASSERT_EQ(driver.listen("test/events").kind, Kind::kSuccess);
  // The third listen triggered one more cancel. All three listens were accepted, so three argument
  // entries are recorded.
  EXPECT_EQ(record.cancels, 2);
  EXPECT_EQ(record.listen_arguments.size(), 3u);
}

TEST_F(EventChannelTest, ListenErrorsAndUnknownStreamCallsReachTheDartSide) {
  // With refuse set, the handler's error code, message and details must reach the Dart side
  // unchanged.
  record.refuse = true;
  const MethodReply refused = driver.listen("test/events");
  EXPECT_EQ(refused.kind, Kind::kError);
  EXPECT_EQ(refused.error_code, "refused");
  EXPECT_EQ(refused.error_message, "not now");
  EXPECT_EQ(refused.error_details, EncodableValue(int32_t{1}));
  // Methods other than listen and cancel on an event channel come back as not-implemented.
  EXPECT_EQ(driver.invokeMethod("test/events", "pause").kind, Kind::kNotImplemented);
}

TEST_F(EventChannelTest, ShutdownDestroysTheHandlerAndAnswersNothingMore) {
  EXPECT_FALSE(record.destroyed);
  // Shutdown destroys the channel registration, which owns the handler.
  engine.shutdown();
  EXPECT_TRUE(record.destroyed);
  // After shutdown there is no reply at all, unlike the not-implemented answer for a live channel
  // with no handler.
  EXPECT_EQ(driver.listen("test/events").kind, Kind::kNoReply);
}

// ---- registrars ----

TEST_F(FlutterEngineTest, OneRegistrarPerPluginNameWithTheEnginesParts) {
  // The same plugin name gives the same C registrar pointer, and a different name gives a
  // different one.
  auto* media = FlutterDesktopEngineGetPluginRegistrar(&engine, "MediaPlugin");
  EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(&engine, "MediaPlugin"), media);
  EXPECT_NE(FlutterDesktopEngineGetPluginRegistrar(&engine, "PAGPlugin"), media);

  auto* manager = flutter::PluginRegistrarManager::GetInstance();
  auto* wrapper = manager->GetRegistrar<flutter::PluginRegistrarWindows>(media);
  EXPECT_EQ(manager->GetRegistrar<flutter::PluginRegistrarWindows>(media), wrapper);
  // Every wrapper shares the engine's single messenger and exposes a texture registrar.
  EXPECT_EQ(wrapper->messenger(), &engine.messenger());
  EXPECT_NE(wrapper->texture_registrar(), nullptr);
}

TEST_F(FlutterEngineTest, ShutdownDestroysTheRegistrarsAndThePluginsTheyKeep) {
  // Sets the referenced flag when destroyed, so the test can see that shutdown freed the plugins
  // its registrar kept.
  struct Kept : flutter::Plugin {
    explicit Kept(bool& gone) : gone_(gone) {}
    ~Kept() override { gone_ = true; }
    bool& gone_;
  };
  bool gone = false;
  registrar().AddPlugin(std::make_unique<Kept>(gone));
  // A null plugin is added as well, and shutdown still has to destroy the kept one.
  registrar().AddPlugin(nullptr);
  engine.shutdown();
  EXPECT_TRUE(gone);
}

// ---- textures ----

// A pixel-buffer texture as the host writes one: the copy callback locks the pixels and the
// release callback unlocks them, both on the raster thread.
class TestTexture {
 public:
  // Starts with a frame made with seed 0.
  TestTexture(size_t width, size_t height) { setFrame(width, height, 0); }

  // Holds the mutex, so the pixels never change while a copy has them lent out. Each byte is
  // i*7+seed cut to 8 bits; for example, setFrame(3, 5, 1) gives 60 bytes, and byte 37 is 260,
  // which wraps to 4.
  void setFrame(size_t width, size_t height, uint8_t seed) {
    std::lock_guard<std::mutex> lock(pixels_mutex_);
    width_ = width;
    height_ = height;
    pixels_.resize(width * height * 4);
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  // Returns a copy under the lock, so it never reads a frame that is lent out mid-copy.
  std::vector<uint8_t> pixels() {
    std::lock_guard<std::mutex> lock(pixels_mutex_);
    return pixels_;
  }
  std::vector<std::pair<size_t, size_t>> askedSizes() {
    std::lock_guard<std::mutex> lock(pixels_mutex_);
    return asked_;
  }

  // The registrar is given this variant's address, so the TestTexture must stay in place while it
  // is registered.
  flutter::TextureVariant variant{
      flutter::PixelBufferTexture([this](size_t w, size_t h) { return copy(w, h); })};
  std::atomic<int> calls{0};  // every call of the copy callback, lending or not
  // Counts only lends that take the lock. Each of these needs a matching release.
  std::atomic<int> copies{0};
  std::atomic<int> releases{0};
  std::atomic<bool> completed{false};
  std::atomic<int> copies_after_completion{0};
  // lend_empty lends a buffer with null pixels but still locks, so a release must follow.
  // lend_nothing returns null without locking, so no release is expected.
  std::atomic<bool> lend_empty{false};
  std::atomic<bool> lend_nothing{false};

 private:
  const FlutterDesktopPixelBuffer* copy(size_t width, size_t height) {
    // Checked before either branch, so any call after the unregister completion is counted.
    if (completed) ++copies_after_completion;
    if (lend_nothing) {
      ++calls;
      return nullptr;
    }
    // The lock is taken here and released in the release callback. std::mutex must be unlocked by
    // the thread that locked it, so this relies on both callbacks running on the same raster
    // thread.
    pixels_mutex_.lock();
    asked_.emplace_back(width, height);
    ++copies;
    ++calls;
    buffer_.buffer = lend_empty ? nullptr : pixels_.data();
    // The size reported is the texture's own frame size, not the size the engine asked for.
    buffer_.width = width_;
    buffer_.height = height_;
    buffer_.release_context = this;
    // A captureless lambda, so it converts to the plain function pointer the C struct needs. The
    // context carries the texture.
    buffer_.release_callback = [](void* context) {
      auto* self = static_cast<TestTexture*>(context);
      ++self->releases;
      self->pixels_mutex_.unlock();
    };
    // The same buffer_ is reused for every lend. It stays valid only until its release.
    return &buffer_;
  }

  std::mutex pixels_mutex_;
  size_t width_ = 0;
  size_t height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<std::pair<size_t, size_t>> asked_;
  FlutterDesktopPixelBuffer buffer_{};
};

TEST_F(FlutterEngineTest, FrameAvailableCopiesTheTexturesPixels) {
  auto* textures = registrar().texture_registrar();
  TestTexture texture(4, 2);
  const int64_t id = textures->RegisterTexture(&texture.variant);
  ASSERT_GE(id, 0);
  // No frame exists until a frame is marked available.
  EXPECT_FALSE(driver.latestFrame(id).has_value());

  ASSERT_TRUE(textures->MarkTextureFrameAvailable(id));
  ASSERT_TRUE(driver.waitForFrame(id, 0));
  auto frame = driver.latestFrame(id);
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 2u);
  // The counter is 1 after the first kept frame.
  EXPECT_EQ(frame->counter, 1u);
  EXPECT_EQ(frame->rgba, texture.pixels());

  texture.setFrame(3, 5, 1);
  ASSERT_TRUE(textures->MarkTextureFrameAvailable(id));
  ASSERT_TRUE(driver.waitForFrame(id, 1));
  frame = driver.latestFrame(id);
  EXPECT_EQ(frame->width, 3u);
  EXPECT_EQ(frame->height, 5u);
  EXPECT_EQ(frame->rgba, texture.pixels());

  // The engine asks with the size it last got: nothing at first, then the first frame's.
  EXPECT_EQ(texture.askedSizes(), (std::vector<std::pair<size_t, size_t>>{{0, 0}, {4, 2}}));
  // Every lend was released.
  EXPECT_EQ(texture.releases.load(), texture.copies.load());

  std::atomic<bool> unregistered{false};
  // The completion sets completed, so any later copy would be counted. Afterwards the id is dead:
  // marks return false and no frame is kept.
  textures->UnregisterTexture(id, [&] {
    texture.completed = true;
    unregistered = true;
  });
  ASSERT_TRUE(driver.pumpUntil([&] { return unregistered.load(); }));
  EXPECT_FALSE(textures->MarkTextureFrameAvailable(id));
  EXPECT_FALSE(driver.latestFrame(id).has_value());
}

// Three lends that yield no frame: a null buffer, a buffer with null pixels, and a zero-size
// frame. None of them may be kept.
TEST_F(FlutterEngineTest, BuffersWithoutPixelsAreReleasedButNotKept) {
  auto* textures = registrar().texture_registrar();
  TestTexture texture(2, 2);
  const int64_t id = textures->RegisterTexture(&texture.variant);
  // One frame at a time: each mark is served before the texture changes again.
  const auto markAndWait = [&] {
    // Waits on calls rather than copies, because a lend_nothing call never counts as a copy.
    const int before = texture.calls.load();
    textures->MarkTextureFrameAvailable(id);
    return driver.pumpUntil([&] { return texture.calls.load() > before; });
  };

  texture.lend_nothing = true;
  ASSERT_TRUE(markAndWait());
  texture.lend_nothing = false;
  texture.lend_empty = true;
  ASSERT_TRUE(markAndWait());
  // Only the lend_empty call locked, so exactly one release is expected here.
  ASSERT_TRUE(driver.pumpUntil([&] { return texture.releases.load() == 1; }));
  texture.lend_empty = false;
  texture.setFrame(0, 0, 0);
  ASSERT_TRUE(markAndWait());
  // The zero-size frame locked too, which brings the releases to two.
  ASSERT_TRUE(driver.pumpUntil([&] { return texture.releases.load() == 2; }));
  EXPECT_FALSE(driver.latestFrame(id).has_value());

  texture.setFrame(1, 1, 0);
  textures->MarkTextureFrameAvailable(id);
  ASSERT_TRUE(driver.waitForFrame(id, 0));
  // The counter is 1 because it counts kept frames only, not copy calls.
  EXPECT_EQ(driver.latestFrame(id)->counter, 1u);
  bool done = false;
  textures->UnregisterTexture(id, [&] { done = true; });
  engine.shutdown();  // completes what is still queued
  // done is a plain bool, which is fine here because shutdown has returned before it is read.
  EXPECT_TRUE(done);
}

TEST_F(FlutterEngineTest, RefusedRegistrationsGiveMinusOne) {
  auto* textures = registrar().texture_registrar();
  TestTexture texture(1, 1);
  engine.textureRegistrar().setRefusesRegistrations(true);
  // While refusing, both a real texture and a null one get -1.
  EXPECT_EQ(textures->RegisterTexture(&texture.variant), -1);
  EXPECT_EQ(textures->RegisterTexture(nullptr), -1);
  EXPECT_FALSE(textures->MarkTextureFrameAvailable(-1));
  std::atomic<bool> done{false};
  // Unregistering -1 still runs the completion, reached by pumping.
  textures->UnregisterTexture(-1, [&] { done = true; });
  EXPECT_TRUE(driver.pumpUntil([&] { return done.load(); }));

  engine.textureRegistrar().setRefusesRegistrations(false);
  const int64_t first = textures->RegisterTexture(&texture.variant);
  EXPECT_GE(first, 0);
  // Each registration gets its own id, even for the same texture.
  EXPECT_NE(textures->RegisterTexture(&texture.variant), first);
  engine.shutdown();  // the wrapper goes with its registrar: ask the engine itself
  FlutterDesktopTextureInfo info{};
  info.type = kFlutterDesktopPixelBufferTexture;
  info.pixel_buffer_config.callback =
      [](size_t, size_t, void*) -> const FlutterDesktopPixelBuffer* { return nullptr; };
  EXPECT_EQ(
      FlutterDesktopTextureRegistrarRegisterExternalTexture(&engine.textureRegistrar(), &info), -1);
}

// A producer marks frames as fast as it can while the UI thread unregisters: the completion
// frees the texture, so no copy may start after it.
TEST_F(FlutterEngineTest, UnregisterCompletesOnlyAfterTheLastCopy) {
  auto* textures = registrar().texture_registrar();
  // The texture is on the heap so the completion can reach it through the observed pointer.
  auto texture = std::make_unique<TestTexture>(8, 8);
  const int64_t id = textures->RegisterTexture(&texture->variant);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    uint8_t seed = 0;
    // The producer keeps marking even after the id is unregistered. The test expects none of these
    // marks to start a copy once the completion has run.
    while (!stop) {
      texture->setFrame(8, 8, ++seed);
      textures->MarkTextureFrameAvailable(id);
    }
  });
  // Waits until frames are flowing before unregistering.
  ASSERT_TRUE(driver.waitForFrame(id, 3));

  // -1 means the completion has not run yet. Otherwise it holds the late-copy count seen at
  // completion time.
  std::atomic<int> late_copies{-1};
  TestTexture* observed = texture.get();
  textures->UnregisterTexture(id, [&, observed] {
    observed->completed = true;
    late_copies = observed->copies_after_completion.load();
  });
  ASSERT_TRUE(driver.pumpUntil([&] { return late_copies.load() >= 0; }));
  stop = true;
  producer.join();
  engine.shutdown();
  // Checked again after the producer stops and shutdown drains the queue, and every copy must
  // still have been released.
  EXPECT_EQ(texture->copies_after_completion.load(), 0);
  EXPECT_EQ(texture->releases.load(), texture->copies.load());
}

TEST_F(FlutterEngineTest, SavesAFrameAsPng) {
  flutter_standin::TextureFrame frame;
  frame.width = 3;
  frame.height = 2;
  // 3x2 RGBA needs 24 bytes. The values i*10 reach at most 230, so they fit in a byte.
  for (int i = 0; i < 24; ++i) frame.rgba.push_back(static_cast<uint8_t>(i * 10));
  const std::string path = ::testing::TempDir() + "flutter_frame.png";
  ASSERT_TRUE(Driver::savePng(frame, path));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // Reads back as RGBA, so PNG_IMAGE_SIZE gives the same 24 bytes and the comparison is byte for
  // byte.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> read(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr));
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(read, frame.rgba);
  std::remove(path.c_str());

  frame.rgba.pop_back();
  // Only 23 bytes, which is not width*height*4, so saving must fail.
  EXPECT_FALSE(Driver::savePng(frame, path));
}

}  // namespace
