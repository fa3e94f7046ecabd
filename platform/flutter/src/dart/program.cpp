/*
 * Finds the scenario that stands for the engine's Dart program, plays it on a thread of its own
 * and keeps what it left. start picks the file from the "--scenario" option, or else the assets
 * folder's scenario.json, then hands loading and playing to the thread. stop raises the flag the
 * play watches and joins the thread. outcome reads the result the thread wrote, which only becomes
 * visible once stop has joined it.
 */
#include <flutter_standin/scenario.h>

#include <cstdio>

namespace flutter_standin {

namespace {

// The value of "--name=value" or "--name value" among the arguments.
std::optional<std::string> option(const std::vector<std::string>& arguments,
                                  const std::string& name) {
  const std::string flag = "--" + name;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The first match wins. {"--output", "out"} and {"--output=out"} both give "out"; the second
    // cuts after flag.size() + 1 = 9 chars. A trailing "--output" with nothing after it matches
    // neither form.
    if (arguments[i] == flag && i + 1 < arguments.size()) return arguments[i + 1];
    if (arguments[i].starts_with(flag + "=")) return arguments[i].substr(flag.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

DartProgram::DartProgram(Engine& engine, std::filesystem::path assets_dir,
                         std::vector<std::string> arguments)
    : engine_(engine),
      assets_dir_(std::move(assets_dir)),
      arguments_(std::move(arguments)),
      outcome_(std::make_shared<std::optional<ScenarioOutcome>>()) {}

DartProgram::~DartProgram() { stop(); }

bool DartProgram::start() {
  // A second start returns true without making another thread.
  if (thread_.joinable()) return true;
  const std::optional<std::string> named = option(arguments_, "scenario");
  const std::filesystem::path path = named ? std::filesystem::path(*named)
                                           : assets_dir_ / "scenario.json";
  // A scenario named by option is loaded even when missing, so that load reports the error. The
  // default file is played only when it exists.
  if (!named && !std::filesystem::exists(path)) return false;  // no Dart program to run
  const std::filesystem::path output = option(arguments_, "output").value_or("tovani-output");
  thread_ = std::thread([this, path, output] {
    ScenarioOutcome outcome;
    try {
      const Scenario scenario = Scenario::load(path, output);
      std::printf("[dart] playing %s (%zu steps), output in %s\n", path.string().c_str(),
                  scenario.stepCount(), output.string().c_str());
      std::fflush(stdout);
      outcome = scenario.play(engine_, stop_requested_);
    } catch (const std::exception& e) {
      // A scenario that cannot be read: said, and the host is let go.
      outcome.error = e.what();
      std::printf("[dart] %s\n", e.what());
      std::fflush(stdout);
      // The window is left alone when a stop was already requested.
      if (!stop_requested_.load()) engine_.closeHostWindow();
    }
    *outcome_ = std::move(outcome);
  });
  return true;
}

void DartProgram::stop() {
  stop_requested_ = true;
  if (thread_.joinable()) thread_.join();
}

std::optional<ScenarioOutcome> DartProgram::outcome() const {
  // joinable stays true after the thread ends until stop joins it, so an outcome appears only
  // after stop. The join also orders the thread's write of outcome_ before this read.
  if (thread_.joinable()) return std::nullopt;
  return *outcome_;
}

}  // namespace flutter_standin
