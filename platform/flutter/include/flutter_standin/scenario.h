// The Dart side's stand-in: "the Dart program" the headless engine runs is a scenario, a JSON
// file of steps that call methods on the host's channels, listen to event channels, wait, save
// texture frames as PNG and play the real-time plugin's part (capture start and stop, camera,
// local and media-player frames at a frame rate, the published stream). Every message goes
// through the engine's messenger with the standard codec, as the Dart side's would. The format
// is described in the README ("Scenario format").
#pragma once

#include <flutter/encodable_value.h>
#include <flutter_standin/engine.h>
#include <realtime_standin/frame_code.h>
#include <realtime_standin/stream_publisher.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flutter_standin {

struct ScenarioStep;

// A scenario that could not be read, or a step that failed; the message names the step.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a played scenario leaves: the published stream's figures (when it published) and the
// files it wrote.
struct ScenarioOutcome {
  bool completed = false;  // every step ran
  std::string error;       // the first failure, naming its step
  std::optional<realtime_standin::PublishStats> published;
  realtime_standin::LatencySummary latency;
  std::vector<std::filesystem::path> files;  // PNGs and MP4s, in the order written
  std::string summary;                       // the summary line printed, if any
};

class Scenario {
 public:
  // Reads and checks every step (syntax, step names, argument kinds) before anything runs.
  // Relative paths in the scenario are taken from its own folder; files it writes go into
  // output_dir. Throws ScenarioError.
  static Scenario load(const std::filesystem::path& path, std::filesystem::path output_dir);
  static Scenario parse(const std::string& text, std::filesystem::path base_dir,
                        std::filesystem::path output_dir, const std::string& name = "scenario");

  Scenario(Scenario&&) noexcept;
  Scenario& operator=(Scenario&&) noexcept;
  ~Scenario();

  size_t stepCount() const;
  const std::filesystem::path& outputDir() const { return output_dir_; }

  // Plays the steps on the calling thread (not the engine's UI thread: replies arrive there).
  // A failing step ends the play; afterwards frame feeders and the published stream are
  // stopped, and when the scenario asked for it or failed, the host's window is closed.
  // stop_requested ends the play early between or inside waits.
  ScenarioOutcome play(Engine& engine, const std::atomic<bool>& stop_requested) const;

 private:
  Scenario();
  std::string name_;
  std::filesystem::path base_dir_;
  std::filesystem::path output_dir_;
  std::vector<std::unique_ptr<ScenarioStep>> steps_;
};

// The engine's Dart program: finds the scenario (the entry-point argument "--scenario=<file>"
// or "--scenario <file>", else "scenario.json" in the assets folder) and plays it on a thread
// of its own; without one it does nothing. The output folder is "--output=<dir>" (or
// "--output <dir>"), else "tovani-output" in the working directory.
class DartProgram {
 public:
  DartProgram(Engine& engine, std::filesystem::path assets_dir, std::vector<std::string> arguments);
  ~DartProgram();  // stop()
  DartProgram(const DartProgram&) = delete;
  DartProgram& operator=(const DartProgram&) = delete;

  // Starts the program's thread when there is a scenario; false when there is none.
  bool start();
  // Asks the scenario to end and joins its thread.
  void stop();
  // The outcome once the thread has ended.
  std::optional<ScenarioOutcome> outcome() const;

 private:
  Engine& engine_;
  std::filesystem::path assets_dir_;
  std::vector<std::string> arguments_;
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  std::shared_ptr<std::optional<ScenarioOutcome>> outcome_;
};

}  // namespace flutter_standin
