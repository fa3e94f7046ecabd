/*
 * Loads a JSON scenario (an object with a "steps" list, an optional "channel_namespace" and an
 * "about" field) into a list of step objects, then plays those steps in order against an engine.
 * Scenario::parse turns each step object into a ScenarioStep subclass through readStep, which uses
 * Fields to reject missing, mistyped or unknown keys, so a bad scenario fails before anything
 * runs. Scenario::play builds one PlayContext whose driver, saved variables, feeder threads,
 * stream publisher, latency probe and stall watchdog are shared by the steps. Steps run on the
 * calling thread; feeders and the watchdog run on their own threads and read the shared stop flag.
 * When the steps end, fail or are stopped, play stops the watchdog, joins the feeders and finishes
 * publishing before it returns the outcome.
 */
#include "value_text.h"

#include <flutter_standin/driver.h>
#include <flutter_standin/scenario.h>
#include <realtime_standin/driver.h>
#include <realtime_standin/frame_sink.h>
#include <realtime_standin/frame_source.h>
#include <win32_standin/thread_tasks.h>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace flutter_standin {

using nlohmann::json;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Lines of the Dart side go to standard output whole, whichever thread prints them.
void say(const std::string& line) {
  // The mutex is a function-local static, so callers on every thread share one lock; fputs and
  // fflush both run under it, so two lines never interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Sleeps up to ms, in short slices, until stop turns true. False when stopped.
bool sleepFor(std::chrono::milliseconds ms, const std::atomic<bool>& stop) {
  // The deadline is fixed once, and each sleep is clipped to at most 5 ms and to the time left, so
  // a stop is noticed within about 5 ms. Example: 12 ms sleeps in slices of 5, 5 and 2 ms.
  const auto until = SteadyClock::now() + ms;
  while (SteadyClock::now() < until) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(
        std::chrono::milliseconds(5), until - SteadyClock::now()));
  }
  // The flag is checked again after the last slice, so a stop that arrives during the final sleep
  // still returns false.
  return !stop.load();
}

// Reads the fields of one step object, and says which one is wrong or left over.
class Fields {
 public:
  // Only a reference is kept, so the json object must outlive this Fields.
  explicit Fields(const json& object) : object_(object) {}

  const json* optional(const std::string& key) {
    // The key is marked as read even when it is absent; done() only looks at keys that are
    // present, so reading an absent key has no effect there.
    used_.insert(key);
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }
  const json& required(const std::string& key) {
    const json* value = optional(key);
    if (value == nullptr) throw std::invalid_argument("needs \"" + key + "\"");
    return *value;
  }
  std::string text(const std::string& key) {
    const json& value = required(key);
    if (!value.is_string()) throw std::invalid_argument("\"" + key + "\" must be a string");
    return value.get<std::string>();
  }
  // Only a missing key gives nullopt. A key that is present but not a string (null included)
  // throws through text().
  std::optional<std::string> optionalText(const std::string& key) {
    if (!object_.contains(key)) {
      used_.insert(key);
      return std::nullopt;
    }
    return text(key);
  }
  // The range is inclusive at both ends. A number written with a fraction, such as 3.0, is not an
  // integer to json and is rejected.
  int64_t integer(const std::string& key, int64_t low, int64_t high) {
    const json& value = required(key);
    if (!value.is_number_integer() || value.get<int64_t>() < low || value.get<int64_t>() > high) {
      throw std::invalid_argument("\"" + key + "\" must be a whole number from " +
                                  std::to_string(low) + " to " + std::to_string(high));
    }
    return value.get<int64_t>();
  }
  // Only a missing key gets the fallback. A key that is present but out of range throws instead of
  // falling back.
  int64_t integerOr(const std::string& key, int64_t low, int64_t high, int64_t fallback) {
    if (!object_.contains(key)) {
      used_.insert(key);
      return fallback;
    }
    return integer(key, low, high);
  }
  bool flagOr(const std::string& key, bool fallback) {
    const json* value = optional(key);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) throw std::invalid_argument("\"" + key + "\" must be true or false");
    return value->get<bool>();
  }
  // Every field must have been read.
  void done() const {
    // Iterates the object's own keys in json's key order, so the first unread key in that order is
    // the one reported.
    for (auto item = object_.begin(); item != object_.end(); ++item) {
      if (!used_.contains(item.key())) {
        throw std::invalid_argument("unknown field \"" + item.key() + "\"");
      }
    }
  }

 private:
  const json& object_;
  std::set<std::string> used_;
};

// A source of frames as a step describes it: {"pattern": [w, h]} or {"video": path, "width":
// w, "height": h}.
struct SourceSpec {
  // This stays true only when "pattern" is present. Otherwise read() sets it to false and requires
  // "video".
  bool pattern = true;
  int32_t width = 0;
  int32_t height = 0;
  std::filesystem::path video;

  // Relative "video" paths are joined to base, the scenario's folder. Example: base "/s" and
  // "clip.mp4" give "/s/clip.mp4"; an absolute path replaces base.
  static SourceSpec read(const json& value, const std::filesystem::path& base) {
    if (!value.is_object()) throw std::invalid_argument("\"source\" must be an object");
    Fields f(value);
    SourceSpec spec;
    // When both "pattern" and "video" are given, "video" is never read, so done() rejects it as an
    // unknown field.
    if (const json* size = f.optional("pattern")) {
      if (!size->is_array() || size->size() != 2 || !(*size)[0].is_number_integer() ||
          !(*size)[1].is_number_integer()) {
        throw std::invalid_argument("\"pattern\" must be [width, height]");
      }
      spec.width = (*size)[0].get<int32_t>();
      spec.height = (*size)[1].get<int32_t>();
    } else {
      spec.pattern = false;
      spec.video = base / f.text("video");
      // A missing width or height stays 0 and is passed as is to openVideoFile.
      spec.width = static_cast<int32_t>(f.integerOr("width", 0, 8192, 0));
      spec.height = static_cast<int32_t>(f.integerOr("height", 0, 8192, 0));
    }
    f.done();
    return spec;
  }

  // Each call opens a new source, and FramesStep calls it on every run, so a repeated step reopens
  // the file each round.
  std::unique_ptr<realtime_standin::FrameSource> open() const {
    if (pattern) return realtime_standin::makeTestPattern(width, height);
    return realtime_standin::openVideoFile(video.string(), width, height);
  }
};

}  // namespace

// What the steps of one play share.
struct PlayContext {
  // Held by reference: the engine and the stop flag must outlive the context.
  Engine& engine;
  Driver driver;
  // The caller's flag, read by the steps, the feeder threads, the watchdog and the driver.
  const std::atomic<bool>& stop;
  ValueScope scope;
  std::map<std::string, flutter::EncodableValue> vars;
  // operator[] yields 0 for a texture not yet saved, so the first save accepts any frame counter
  // above 0.
  std::map<int64_t, uint64_t> savedCounters;  // per texture, the frame last saved
  realtime_standin::Driver realtime;
  // Feeders report coded frames to it, the publisher is given its address, and stopPublishing
  // reads its summary.
  realtime_standin::LatencyProbe probe;
  // Non-null only between a publish_start and the matching stop, or the end of play.
  std::unique_ptr<realtime_standin::StreamPublisher> publisher;
  // The feeder thread writes error only just before it returns, and stopFeeder reads it only after
  // join(), so the string needs no lock.
  struct Feeder {
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string error;
  };
  // unique_ptr keeps each Feeder at a fixed address, which the feeder thread relies on through its
  // raw pointer.
  std::map<std::string, std::unique_ptr<Feeder>> feeders;
  ScenarioOutcome outcome;
  // Set by a close_window step and acted on only at the end of play.
  bool closeWindow = false;

  // Whether custom capture runs on the main channel, as the capture steps left it.
  std::atomic<bool> mainCapture{false};
  // The watchdog: while the main channel's capture runs, a gap of stallMs without a published
  // frame counts as one stall (however long it lasts).
  struct Watchdog {
    std::atomic<bool> stop{false};
    std::thread thread;
  };
  std::unique_ptr<Watchdog> watchdog;
  std::atomic<size_t> stallCount{0};

  // A second call replaces the running watchdog, joining the old thread first. stopWatchdog joins
  // before the Watchdog is freed, which the raw pointer w captured here relies on.
  void startWatchdog(int64_t stallMs) {
    stopWatchdog();
    watchdog = std::make_unique<Watchdog>();
    Watchdog* w = watchdog.get();
    w->thread = std::thread([this, w, stallMs] {
      const auto stall = std::chrono::milliseconds(stallMs);
      // The baseline is taken when the watchdog starts, so frames published earlier do not count.
      size_t seen = realtime_standin::publishedFrames().count();
      auto since = SteadyClock::now();
      bool counted = false;
      while (!w->stop.load() && !stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now_count = realtime_standin::publishedFrames().count();
        const auto now = SteadyClock::now();
        // A new frame, or capture not running on channel 0, restarts the gap, so time with capture
        // stopped never adds up to a stall. Polling every 10 ms makes detection up to about 10 ms
        // late. Example with stallMs 1000: if frames stop at t = 0, one stall is counted near t =
        // 1000 ms, and no other is counted until a frame arrives and a new gap of 1000 ms follows.
        if (now_count != seen || !mainCapture.load()) {
          seen = now_count;
          since = now;
          counted = false;
        } else if (!counted && now - since >= stall) {
          counted = true;
          ++stallCount;
          say("[dart] stall: no frame published for " + std::to_string(stallMs) +
              " ms while capture runs");
        }
      }
    });
  }
  // This does nothing when no watchdog runs. It is called both by play and by the destructor, so
  // an early exit still joins the thread.
  void stopWatchdog() {
    if (!watchdog) return;
    watchdog->stop = true;
    watchdog->thread.join();
    watchdog.reset();
  }

  // The driver gets the same stop flag, so a stop request reaches the driver as well as the steps.
  PlayContext(Engine& e, const std::atomic<bool>& s) : engine(e), driver(e), stop(s) {
    driver.setStopFlag(&stop);
  }
  ~PlayContext() { stopWatchdog(); }

  // Copies the play's scope and points it at the live variables, so a "$var" resolves to what
  // earlier call steps saved. The load-time check scope has no variables.
  flutter::EncodableValue value(const json& j) const {
    ValueScope live = scope;
    live.vars = &vars;
    return toEncodable(j, live);
  }

  // Unknown names are ignored. The entry is erased before the error is thrown, so each error is
  // reported once and the name is free again.
  void stopFeeder(const std::string& name) {
    const auto found = feeders.find(name);
    if (found == feeders.end()) return;
    found->second->stop = true;
    found->second->thread.join();
    const std::string error = found->second->error;
    feeders.erase(found);
    if (!error.empty()) throw std::runtime_error("frames \"" + name + "\": " + error);
  }

  void stopPublishing() {
    if (!publisher) return;
    // The publisher is moved out first, so the context holds no publisher even if stopping or
    // reading stats throws, and a second call does nothing.
    std::unique_ptr<realtime_standin::StreamPublisher> p = std::move(publisher);
    p->stop();
    const realtime_standin::PublishStats stats = p->stats();
    const realtime_standin::LatencySummary latency = probe.summary();
    outcome.published = stats;
    outcome.latency = latency;
    outcome.files.push_back(p->path());
    char line[512];
    // With no samples, the probe saw no coded frames, so the latency figures are left out of the
    // line.
    if (latency.samples > 0) {
      std::snprintf(line, sizeof(line),
                    "published %zu frames, %.1f fps, latency mean %.1f ms, p95 %.1f ms, worst "
                    "%.1f ms (%zu frames), into %s",
                    stats.frames, stats.fps(), latency.meanMs, latency.p95Ms, latency.worstMs,
                    latency.samples, p->path().string().c_str());
    } else {
      std::snprintf(line, sizeof(line),
                    "published %zu frames, %.1f fps, latency not measured (no coded frames), "
                    "into %s",
                    stats.frames, stats.fps(), p->path().string().c_str());
    }
    outcome.summary = line;
    say(line);
  }
};

struct ScenarioStep {
  // readStep sets the step kind or a short description, and the list that holds the step then
  // wraps it as "step N (...)".
  std::string label;  // "step 3 (call initHandle)"
  virtual ~ScenarioStep() = default;
  virtual void run(PlayContext& context) const = 0;
};

namespace {

// These are the names that "expect" compares against. readStep accepts only success, error and
// not_implemented, so a malformed reply or no reply always fails a call step.
const char* replyKindName(MethodReply::Kind kind) {
  switch (kind) {
    case MethodReply::Kind::kSuccess: return "success";
    case MethodReply::Kind::kError: return "error";
    case MethodReply::Kind::kNotImplemented: return "not_implemented";
    case MethodReply::Kind::kMalformed: return "malformed";
    case MethodReply::Kind::kNoReply: return "no reply";
  }
  return "?";
}

// Looked up by the variant's index(), so the order of the names must match the alternatives of
// EncodableValue. These strings are what "expect": {"kind": ...} is compared against.
const char* valueKindName(const flutter::EncodableValue& value) {
  static const char* const names[] = {"null",   "bool",   "int32",  "int64",  "double",
                                      "string", "bytes",  "int32s", "int64s", "doubles",
                                      "list",   "map",    "floats"};
  return names[value.index()];
}

// Example: ns "app/cam" with suffix "events" gives "app/cam/events"; a suffix containing '/' such
// as "other/events" is used unchanged; an empty ns gives the suffix alone.
std::string channelName(const std::string& ns, const std::string& suffix) {
  return ns.empty() || suffix.find('/') != std::string::npos ? suffix : ns + "/" + suffix;
}

struct CallStep final : ScenarioStep {
  std::string channel;
  std::string method;
  json args;
  std::string expectReply = "success";
  std::optional<json> expectValue;
  std::optional<std::string> expectKind;
  std::optional<std::string> expectCode;
  std::optional<std::string> expectMessage;
  std::optional<std::string> save;
  bool print = false;

  void run(PlayContext& c) const override {
    // The arguments are converted only now, so a "$var" inside them sees the values saved by
    // earlier steps.
    const MethodReply reply = c.driver.invokeMethod(channel, method, c.value(args));
    // When a stop arrived during the call, the reply is not checked, so stopping never fails a
    // step.
    if (c.stop.load()) return;
    std::string got = replyKindName(reply.kind);
    if (reply.kind == MethodReply::Kind::kError) {
      got += " " + reply.error_code + " \"" + reply.error_message + "\"";
    }
    // Replies other than success are always printed, even when print is false.
    if (print || reply.kind != MethodReply::Kind::kSuccess) {
      say("[dart] " + method + " -> " + got +
          (reply.kind == MethodReply::Kind::kSuccess ? " " + toText(reply.value) : ""));
    }
    // The checks run in this order (reply kind, error code, message, value kind, value), and the
    // first mismatch throws and ends the play.
    if (expectReply != replyKindName(reply.kind)) {
      throw std::runtime_error("expected " + expectReply + ", got " + got);
    }
    if (expectCode && reply.error_code != *expectCode) {
      throw std::runtime_error("expected error code " + *expectCode + ", got " + got);
    }
    if (expectMessage && reply.error_message != *expectMessage) {
      throw std::runtime_error("expected error message \"" + *expectMessage + "\", got " + got);
    }
    if (expectKind && *expectKind != valueKindName(reply.value)) {
      throw std::runtime_error("expected a reply of kind " + *expectKind + ", got " +
                               valueKindName(reply.value) + " " + toText(reply.value));
    }
    if (expectValue) {
      // The expected value is converted at run time, so it may also contain a "$var" saved
      // earlier.
      const flutter::EncodableValue want = c.value(*expectValue);
      if (!(want == reply.value)) {
        throw std::runtime_error("expected the reply " + toText(want) + ", got " +
                                 toText(reply.value));
      }
    }
    // Saved only after every check passes, so a failed call saves nothing. An existing variable of
    // the same name is overwritten.
    if (save) c.vars[*save] = reply.value;
  }
};

struct ListenStep final : ScenarioStep {
  std::string channel;
  bool cancel = false;
  bool print = true;

  void run(PlayContext& c) const override {
    MethodReply reply;
    if (cancel) {
      reply = c.driver.cancel(channel);
    } else {
      std::function<void(const StreamEvent&)> printer;
      if (print) {
        // Takes the part after the last '/', or the whole channel when there is none (npos + 1
        // wraps to 0). Example: "app/cam/events" gives "events".
        const std::string name = channel.substr(channel.rfind('/') + 1);
        printer = [name](const StreamEvent& event) {
          if (event.kind == StreamEvent::Kind::kSuccess) {
            say("[dart] " + name + ": " + toText(event.value));
          } else if (event.kind == StreamEvent::Kind::kError) {
            say("[dart] " + name + " error: " + event.error_code + " " + event.error_message);
          } else {
            say("[dart] " + name + ": end of stream");
          }
        };
      }
      // With print false, the callback is an empty std::function.
      reply = c.driver.listen(channel, flutter::EncodableValue(), std::move(printer));
    }
    if (c.stop.load()) return;
    if (reply.kind != MethodReply::Kind::kSuccess) {
      throw std::runtime_error(std::string(cancel ? "cancel" : "listen") + " answered " +
                               replyKindName(reply.kind) + " " + reply.error_message);
    }
  }
};

struct WaitStep final : ScenarioStep {
  int64_t ms = 0;
  // A stop cuts the wait short without an error.
  void run(PlayContext& c) const override { sleepFor(std::chrono::milliseconds(ms), c.stop); }
};

struct SaveTextureStep final : ScenarioStep {
  json texture;
  std::string file;

  void run(PlayContext& c) const override {
    const flutter::EncodableValue id = c.value(texture);
    const auto* texture_id = std::get_if<int64_t>(&id);
    if (texture_id == nullptr) {
      throw std::runtime_error("\"texture\" must be an int64 texture id, not " + toText(id));
    }
    // A frame the raster thread took after the one saved last from this texture.
    const uint64_t after = c.savedCounters[*texture_id];
    // The first save of a texture waits past counter 0. When the wait is cut short by a stop, the
    // step ends quietly instead of failing.
    if (!c.driver.waitForFrame(*texture_id, after)) {
      if (c.stop.load()) return;
      throw std::runtime_error("texture " + std::to_string(*texture_id) + " shows no new frame");
    }
    const std::optional<TextureFrame> frame = c.driver.latestFrame(*texture_id);
    // readStep allowed only a plain file name, so the file always lands directly in the output
    // folder.
    const std::filesystem::path path = c.scope.output_dir / file;
    if (!frame || !Driver::savePng(*frame, path.string())) {
      throw std::runtime_error("cannot write " + path.string());
    }
    // Recording the counter means two saves of one texture never write the same frame.
    c.savedCounters[*texture_id] = frame->counter;
    c.outcome.files.push_back(path);
    say("[dart] saved texture " + std::to_string(*texture_id) + " (" +
        std::to_string(frame->width) + " x " + std::to_string(frame->height) + ") to " +
        path.string());
  }
};

struct CaptureStep final : ScenarioStep {
  bool start = true;
  int32_t channel = 0;

  void run(PlayContext& c) const override {
    // readStep already limited channel to 0..3.
    const auto ch = static_cast<ZGFlutterPublishChannel>(channel);
    // The watchdog starts counting when capture runs, and stops before it ends.
    if (!start && channel == 0) c.mainCapture = false;
    const bool called = start ? c.realtime.startCapture(ch) : c.realtime.stopCapture(ch);
    if (!called) throw std::runtime_error("no custom capture handler is set");
    // mainCapture is set only after a successful start, and only channel 0 changes it, so other
    // channels never affect the watchdog.
    if (start && channel == 0) c.mainCapture = true;
  }
};

struct FramesStep final : ScenarioStep {
  enum class Kind { Camera, Local, Player };
  std::string name;
  Kind kind = Kind::Camera;
  int32_t index = 1;  // publish channel, or player index
  int32_t fps = 30;
  int64_t count = 0;  // 0: until stopped
  SourceSpec source;

  void run(PlayContext& c) const override {
    // A feeder that has finished its count stays in the map until frames_stop or the end of play,
    // so its name cannot be reused before that.
    if (c.feeders.contains(name)) throw std::runtime_error("frames \"" + name + "\" run already");
    // Opened here, so a file that cannot be read fails this step.
    std::shared_ptr<realtime_standin::FrameSource> frames = source.open();
    auto feeder = std::make_unique<PlayContext::Feeder>();
    PlayContext::Feeder* f = feeder.get();
    // Only pattern frames sent to a publish channel are reported to the latency probe.
    const bool coded = source.pattern && kind != Kind::Player;
    // The thread uses this step and the context by reference. play joins every feeder before it
    // returns, which keeps both alive long enough. The shared_ptr copy keeps the source alive.
    f->thread = std::thread([this, &c, f, frames, coded] {
      // Named for profiles and the broadcast benchmark's thread accounting (15 characters at most).
      pthread_setname_np(pthread_self(), ("feed-" + name).substr(0, 15).c_str());
      // Example: fps 30 gives a period of 1/30 s, about 33.3 ms, in steady-clock ticks.
      const auto period = std::chrono::duration_cast<SteadyClock::duration>(
          std::chrono::duration<double>(1.0 / fps));
      auto due = SteadyClock::now();
      // A count of 0 runs until this feeder or the whole play is stopped.
      for (int64_t n = 0; (count == 0 || n < count) && !f->stop.load() && !c.stop.load(); ++n) {
        try {
          const uint64_t sequence = frames->produced();
          realtime_standin::VideoFrame frame = frames->next();
          if (coded) c.probe.frameEntered(sequence);
          const auto ch = static_cast<ZGFlutterPublishChannel>(index);
          if (kind == Kind::Player) {
            c.realtime.deliverPlayerFrame(index, frame);
          } else {
            c.realtime.deliverLocalFrame(frame, 0, ch);
          }
        } catch (const std::exception& e) {
          f->error = e.what();
          return;
        }
        // Paced by the clock; a late frame is not made up for by a burst.
        due += period;
        const auto now = SteadyClock::now();
        // Example at 30 fps: a frame delivered 100 ms late resets due to now, so the next frame
        // follows about 33 ms later instead of three frames back to back.
        if (due < now) due = now;
        std::this_thread::sleep_until(due);
      }
    });
    // Stored only after the thread starts. The thread never touches the map.
    c.feeders[name] = std::move(feeder);
  }
};

struct FramesStopStep final : ScenarioStep {
  std::string name;
  void run(PlayContext& c) const override {
    if (!c.feeders.contains(name)) throw std::runtime_error("no frames \"" + name + "\" run");
    c.stopFeeder(name);
  }
};

struct PublishStep final : ScenarioStep {
  bool start = true;
  std::string file;
  int32_t fps = 30;

  void run(PlayContext& c) const override {
    if (!start) {
      if (!c.publisher) throw std::runtime_error("nothing is being published");
      c.stopPublishing();
      return;
    }
    if (c.publisher) throw std::runtime_error("publishing already");
    // The output folder is created by play before any step runs, and the probe's address lets the
    // publisher feed latency samples.
    c.publisher = std::make_unique<realtime_standin::StreamPublisher>(c.scope.output_dir / file,
                                                                      fps, &c.probe);
    c.publisher->start();
  }
};

struct CloseWindowStep final : ScenarioStep {
  // This only sets the flag. play closes the window after all cleanup, and not when a stop was
  // requested.
  void run(PlayContext& c) const override { c.closeWindow = true; }
};

// Plays its steps again and again: a number of times, or until a time has passed since it
// began (the round in progress is finished).
struct RepeatStep final : ScenarioStep {
  int64_t times = 0;  // 0: until ms have passed
  int64_t ms = 0;
  std::vector<std::unique_ptr<ScenarioStep>> steps;

  void run(PlayContext& c) const override {
    // The deadline is computed even when counting rounds, but only the time mode reads it.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    // In time mode the clock is checked only before each round, so a started round always
    // finishes. Example: ms 1000 with rounds of 300 ms runs 4 rounds, starting at 0, 300, 600 and
    // 900 ms, and ends near 1200 ms.
    for (int64_t round = 1; times == 0 ? SteadyClock::now() < until : round <= times; ++round) {
      for (const auto& step : steps) {
        // The stop flag is checked before every inner step, so a stop request is seen at the next
        // step boundary.
        if (c.stop.load()) return;
        try {
          step->run(c);
        } catch (const std::exception& e) {
          // Example message: "round 2, step 1 (call x): expected success, got error ...". play
          // then prefixes the repeat step's own label.
          throw std::runtime_error("round " + std::to_string(round) + ", " + step->label + ": " +
                                   e.what());
        }
      }
    }
  }
};

struct WatchStep final : ScenarioStep {
  int64_t stallMs = 1000;
  // The watchdog replaces any earlier one and runs until play ends or another watch step starts.
  void run(PlayContext& c) const override { c.startWatchdog(stallMs); }
};

// The process's resident memory in kB, from /proc/self/status; 0 when it cannot be read.
size_t residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoul skips the leading spaces and stops at " kB". Example: "VmRSS:   12345 kB" gives 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// One line with the figures so far: published frames, stalls and resident memory.
struct ReportStep final : ScenarioStep {
  std::string name;
  void run(PlayContext& c) const override {
    // Reads the same published-frame counter that the watchdog polls.
    say("[dart] report " + name + ": published " +
        std::to_string(realtime_standin::publishedFrames().count()) + " frames, stalls " +
        std::to_string(c.stallCount.load()) + ", resident " + std::to_string(residentKb()) + " kB");
  }
};

// The namespace applies only to call and listen channels, and base only to frame sources. The
// check scope has no variables, so at load time every "$var" turns into null and only the value
// shapes are verified. f.done() at the end rejects any key the chosen kind did not read.
std::unique_ptr<ScenarioStep> readStep(const json& object, const std::string& ns,
                                       const std::filesystem::path& base,
                                       const ValueScope& check) {
  if (!object.is_object()) throw std::invalid_argument("a step must be an object");
  Fields f(object);
  const std::string kind = f.text("step");
  std::unique_ptr<ScenarioStep> step;
  if (kind == "call") {
    auto s = std::make_unique<CallStep>();
    s->channel = channelName(ns, f.text("channel"));
    s->method = f.text("method");
    // Without "args", the json stays null and is sent as a null value.
    if (const json* args = f.optional("args")) s->args = *args;
    toEncodable(s->args, check);  // argument kinds are checked before anything runs
    s->save = f.optionalText("save");
    s->print = f.flagOr("print", false);
    if (const json* expect = f.optional("expect")) {
      // The string form sets only the reply kind; all other expectations stay unset.
      if (expect->is_string()) {
        s->expectReply = expect->get<std::string>();
      } else if (expect->is_object()) {
        Fields e(*expect);
        s->expectReply = e.optionalText("reply").value_or("success");
        if (const json* value = e.optional("value")) {
          toEncodable(*value, check);
          s->expectValue = *value;
        }
        s->expectKind = e.optionalText("kind");
        s->expectCode = e.optionalText("code");
        s->expectMessage = e.optionalText("message");
        e.done();
      } else {
        throw std::invalid_argument("\"expect\" must be a string or an object");
      }
      // The reply name is validated for both the string form and the object form.
      static const std::set<std::string> replies = {"success", "error", "not_implemented"};
      if (!replies.contains(s->expectReply)) {
        throw std::invalid_argument("\"expect\" names no reply: " + s->expectReply);
      }
    }
    s->label = "call " + s->method;
    step = std::move(s);
  } else if (kind == "listen" || kind == "cancel") {
    auto s = std::make_unique<ListenStep>();
    s->channel = channelName(ns, f.text("channel"));
    s->cancel = kind == "cancel";
    // A cancel step never reads "print", so "print" on a cancel step is rejected as an unknown
    // field.
    if (!s->cancel) s->print = f.flagOr("print", true);
    s->label = kind + " " + s->channel;
    step = std::move(s);
  } else if (kind == "wait") {
    auto s = std::make_unique<WaitStep>();
    s->ms = f.integer("ms", 0, 3600 * 1000);
    step = std::move(s);
  } else if (kind == "save_texture") {
    auto s = std::make_unique<SaveTextureStep>();
    s->texture = f.required("texture");
    toEncodable(s->texture, check);
    s->file = f.text("file");
    // Rejects an empty name and any name with a directory part, such as "a/b.png".
    if (std::filesystem::path(s->file).has_parent_path() || s->file.empty()) {
      throw std::invalid_argument("\"file\" must be a plain file name");
    }
    step = std::move(s);
  } else if (kind == "capture_start" || kind == "capture_stop") {
    auto s = std::make_unique<CaptureStep>();
    s->start = kind == "capture_start";
    s->channel = static_cast<int32_t>(f.integer("channel", 0, 3));
    step = std::move(s);
  } else if (kind == "frames_start") {
    auto s = std::make_unique<FramesStep>();
    s->name = f.text("name");
    const std::string source_kind = f.text("kind");
    if (source_kind == "camera") {
      s->kind = FramesStep::Kind::Camera;
      // Camera frames always go to index 1, and no "channel" key is read, so one is rejected.
      s->index = 1;
    } else if (source_kind == "local") {
      s->kind = FramesStep::Kind::Local;
      s->index = static_cast<int32_t>(f.integer("channel", 0, 3));
    } else if (source_kind == "player") {
      s->kind = FramesStep::Kind::Player;
      s->index = static_cast<int32_t>(f.integer("player", 0, 15));
    } else {
      throw std::invalid_argument("\"kind\" must be camera, local or player");
    }
    s->fps = static_cast<int32_t>(f.integerOr("fps", 1, 240, 30));
    s->count = f.integerOr("count", 0, 1'000'000, 0);
    // The source object is checked by its own Fields, so unknown keys inside it are reported too.
    s->source = SourceSpec::read(f.required("source"), base);
    step = std::move(s);
  } else if (kind == "frames_stop") {
    auto s = std::make_unique<FramesStopStep>();
    s->name = f.text("name");
    step = std::move(s);
  } else if (kind == "publish_start" || kind == "publish_stop") {
    auto s = std::make_unique<PublishStep>();
    s->start = kind == "publish_start";
    if (s->start) {
      s->file = f.text("file");
      if (std::filesystem::path(s->file).has_parent_path() || s->file.empty()) {
        throw std::invalid_argument("\"file\" must be a plain file name");
      }
      s->fps = static_cast<int32_t>(f.integerOr("fps", 1, 240, 30));
    }
    step = std::move(s);
  } else if (kind == "close_window") {
    step = std::make_unique<CloseWindowStep>();
  } else if (kind == "repeat") {
    auto s = std::make_unique<RepeatStep>();
    s->times = f.integerOr("times", 0, 1'000'000, 0);
    s->ms = f.integerOr("ms", 0, 24 * 3600 * 1000, 0);
    // Exactly one of the two must be non-zero. Example: times 3 with no ms is accepted; both
    // missing, or both set, throws.
    if ((s->times == 0) == (s->ms == 0)) {
      throw std::invalid_argument("needs one of \"times\" and \"ms\"");
    }
    const json& inner = f.required("steps");
    if (!inner.is_array()) throw std::invalid_argument("\"steps\" must be a list");
    for (size_t i = 0; i < inner.size(); ++i) {
      try {
        // The recursion lets a repeat nest other repeats. Inner labels are numbered within their
        // own list.
        auto step = readStep(inner[i], ns, base, check);
        step->label = "step " + std::to_string(i + 1) + " (" + step->label + ")";
        s->steps.push_back(std::move(step));
      } catch (const std::exception& e) {
        // Errors are prefixed with the inner position, so play reports something like "step 4
        // (repeat): step 2: needs \"method\"".
        throw std::invalid_argument("step " + std::to_string(i + 1) + ": " + e.what());
      }
    }
    step = std::move(s);
  } else if (kind == "watch_publishing") {
    auto s = std::make_unique<WatchStep>();
    s->stallMs = f.integerOr("stall_ms", 1, 60'000, 1000);
    step = std::move(s);
  } else if (kind == "report") {
    auto s = std::make_unique<ReportStep>();
    s->name = f.text("name");
    step = std::move(s);
  } else {
    throw std::invalid_argument("unknown step \"" + kind + "\"");
  }
  f.done();
  // Kinds that set no label themselves, such as wait or frames_start, are labelled by their kind
  // name.
  if (step->label.empty()) step->label = kind;
  return step;
}

}  // namespace

// These are defined here, where ScenarioStep is a complete type, which destroying the
// unique_ptr<ScenarioStep> elements of steps_ requires.
Scenario::Scenario() = default;
Scenario::Scenario(Scenario&&) noexcept = default;
Scenario& Scenario::operator=(Scenario&&) noexcept = default;
Scenario::~Scenario() = default;

size_t Scenario::stepCount() const { return steps_.size(); }

Scenario Scenario::load(const std::filesystem::path& path, std::filesystem::path output_dir) {
  // The file is read whole, in binary mode. Its folder becomes the base for assets and its path
  // the name used in messages.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("scenario " + path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str(), path.parent_path(), std::move(output_dir), path.string());
}

Scenario Scenario::parse(const std::string& text, std::filesystem::path base_dir,
                         std::filesystem::path output_dir, const std::string& name) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    throw ScenarioError("scenario " + name + ": bad syntax: " + e.what());
  }
  Scenario scenario;
  scenario.name_ = name;
  scenario.base_dir_ = std::move(base_dir);
  scenario.output_dir_ = std::move(output_dir);
  // The shape is checked before Fields runs, so a missing or non-list "steps" gets this message.
  if (!document.is_object() || !document.contains("steps") || !document["steps"].is_array()) {
    throw ScenarioError("scenario " + name + ": needs an object with a \"steps\" list");
  }
  std::string ns;
  try {
    Fields top(document);
    ns = top.optionalText("channel_namespace").value_or("");
    // "steps" and "about" are marked as read only so that done() accepts them; the content of
    // "about" is never examined.
    top.optional("steps");
    top.optional("about");
    top.done();
  } catch (const std::exception& e) {
    throw ScenarioError("scenario " + name + ": " + e.what());
  }
  // Built with no variables, so a "$var" naming a value that will never be saved is caught only at
  // play time.
  const ValueScope check{nullptr, scenario.base_dir_, scenario.output_dir_};
  const json& steps = document["steps"];
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string where = "scenario " + name + ": step " + std::to_string(i + 1);
    try {
      auto step = readStep(steps[i], ns, scenario.base_dir_, check);
      step->label = "step " + std::to_string(i + 1) + " (" + step->label + ")";
      scenario.steps_.push_back(std::move(step));
    } catch (const std::exception& e) {
      std::string kind;
      // The step kind is added when it is readable. Example: "scenario s.json: step 3 (call):
      // needs \"method\"".
      if (steps[i].is_object() && steps[i].contains("step") && steps[i]["step"].is_string()) {
        kind = " (" + steps[i]["step"].get<std::string>() + ")";
      }
      throw ScenarioError(where + kind + ": " + e.what());
    }
  }
  return scenario;
}

ScenarioOutcome Scenario::play(Engine& engine, const std::atomic<bool>& stop_requested) const {
  PlayContext context(engine, stop_requested);
  context.scope = ValueScope{nullptr, base_dir_, output_dir_};
  std::error_code made;
  // The error_code overload does not throw; the failure is thrown inside the try below, so it is
  // reported against "start".
  std::filesystem::create_directories(output_dir_, made);
  const ScenarioStep* current = nullptr;
  try {
    if (made) throw std::runtime_error("cannot make the output folder " + output_dir_.string());
    for (const auto& step : steps_) {
      // A stop request ends the loop before the next step, and then completed stays false.
      if (stop_requested.load()) break;
      current = step.get();
      step->run(context);
    }
    current = nullptr;
    context.outcome.completed = !stop_requested.load();
  } catch (const std::exception& e) {
    // Names the failing step's label, or "start" when no step had begun.
    context.outcome.error =
        "scenario " + name_ + ": " + (current ? current->label : std::string("start")) + ": " + e.what();
  }
  // Whatever happened, the watchdog and the frames stop, the stream is finished and the window
  // closes when asked (or when the scenario failed, so the host ends).
  context.stopWatchdog();
  // The names are copied first, because stopFeeder erases entries from the map.
  std::vector<std::string> names;
  for (const auto& [feeder, unused] : context.feeders) names.push_back(feeder);
  for (const std::string& feeder : names) {
    try {
      context.stopFeeder(feeder);
    } catch (const std::exception& e) {
      // Only the first error is kept; a feeder error is recorded only when no step failed.
      if (context.outcome.error.empty()) context.outcome.error = "scenario " + name_ + ": " + e.what();
    }
  }
  try {
    context.stopPublishing();
  } catch (const std::exception& e) {
    if (context.outcome.error.empty()) context.outcome.error = "scenario " + name_ + ": " + e.what();
  }
  if (!context.outcome.error.empty()) {
    context.outcome.completed = false;
    say("[dart] " + context.outcome.error);
  }
  if ((context.closeWindow || !context.outcome.error.empty()) && !stop_requested.load()) {
    engine.closeHostWindow();
  }
  return context.outcome;
}

}  // namespace flutter_standin
