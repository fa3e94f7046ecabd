// The crash reporter: options, scope, database folder and the fatal-signal report writer.
#include <crash_report_standin/state.h>
#include <sentry.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Built by the sentry_options_* setters. sentry_init takes ownership, turns database_path into an
// absolute path and copies the whole struct into the reporter. A field whose setter is never
// called keeps its default. A null dsn or environment becomes empty, while a null path leaves
// database_path unchanged.
struct sentry_options_s {
  std::string dsn;
  std::string environment = "production";
  std::string database_path = ".sentry-native";
};

namespace {

// ----- Values.

struct Value {
  // A string uses text and an object uses members; null has no kind of its own and is carried as a
  // null pointer.
  enum class Kind { kString, kObject };
  explicit Value(Kind k) : kind(k) {}
  // Starts at 1 for the reference the creator receives; sentry_value_decref deletes the value when
  // the count drops from 1 to 0.
  std::atomic<int> references{1};
  Kind kind;
  std::string text;
  // Each member owns one reference to its value, released when the key is overwritten or the
  // object itself is freed.
  std::map<std::string, sentry_value_t> members;
};

// A sentry_value_t carries the Value pointer in its 64 bits, so zero bits map to nullptr, which
// every function here treats as null.
Value* valueOf(sentry_value_t v) { return reinterpret_cast<Value*>(static_cast<uintptr_t>(v._bits)); }

sentry_value_t wrap(Value* value) {
  sentry_value_t v;
  v._bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  return v;
}

// Gives "" when the key is missing or its member is not a string, because get_by_key yields null
// there and as_string maps null to "".
std::string memberText(sentry_value_t object, const char* key) {
  return sentry_value_as_string(sentry_value_get_by_key(object, key));
}

// ----- Scope and crash handling.

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Capacity of each rendered buffer, terminating zero included, so a longer scope is cut to 16383
// bytes.
constexpr size_t kRenderedSize = 16 * 1024;

// One per process; the mutex guards every field except rendered and current, which the signal
// handler reads without taking any lock.
struct Reporter {
  std::mutex mutex;
  bool initialized = false;
  sentry_options_s options;
  std::string reports_folder;
  std::string user_id;
  std::string user_name;
  std::map<std::string, std::string> tags;
  // The actions in force before installHandlersLocked, one per entry of kFatalSignals at the same
  // index, put back on close and when a signal is passed on.
  std::array<struct sigaction, kFatalSignals.size()> previous{};
  // Memory for the signal stack, so the handler still has a stack when the fault was a stack
  // overflow.
  std::vector<char> alternate_stack;

  // The scope as report lines, kept ready for the signal handler in two buffers: one is
  // rewritten while the handler may read the other.
  char rendered[2][kRenderedSize] = {};
  // Index of the rendered buffer the handler reads; it is switched only after the other buffer is
  // completely written.
  std::atomic<int> current{0};
  // Absolute "<database>/reports" in a fixed array, so the handler can build a report path without
  // allocating.
  char reports_path[PATH_MAX] = {};
};

Reporter& reporter() {
  // Never deleted, so the handler can still reach it while static objects are being destroyed.
  static auto* r = new Reporter();  // reachable from the signal handler until exit
  return *r;
}

// Example: environment "staging", user id "7" with no name and tag os=linux give "environment:
// staging\nuser.id: 7\nuser.username: \ntag.os: linux\n". The user lines appear as soon as either
// field is set, and tags come out in key order because the map is sorted.
std::string renderScopeLocked(const Reporter& r) {
  std::string text = "environment: " + r.options.environment + "\n";
  if (!r.user_id.empty() || !r.user_name.empty()) {
    text += "user.id: " + r.user_id + "\nuser.username: " + r.user_name + "\n";
  }
  for (const auto& [key, value] : r.tags) text += "tag." + key + ": " + value + "\n";
  return text;
}

// Refreshes the handler's copy of the scope and the scope file of the database.
void scopeChangedLocked(Reporter& r) {
  // Before init or after close, changes are only stored; a successful sentry_init renders them.
  if (!r.initialized) return;
  std::string text = renderScopeLocked(r);
  // Leaves room for the terminating zero that the memcpy below copies.
  if (text.size() >= kRenderedSize) text.resize(kRenderedSize - 1);
  // Fills the buffer the handler is not reading and only then publishes it, so the handler sees a
  // whole old or a whole new scope.
  const int next = 1 - r.current.load();
  std::memcpy(r.rendered[next], text.c_str(), text.size() + 1);
  r.current.store(next);
  const std::string path = r.options.database_path + "/scope.txt";
  {
    // The text goes to a temporary file that is then renamed over scope.txt, so the file is
    // replaced whole rather than left half-written.
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << text;
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Creates each prefix of the path in turn. Example: "/a/b/reports" tries "/a", "/a/b" and then
// "/a/b/reports". An existing folder is accepted, and any other mkdir error ends the walk with
// false. The search starts at index 1 so that a leading slash does not produce an empty first
// part.
bool makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// ----- Signal-safe writing.

void writeText(int fd, const char* text) {
  // Loops because write may store fewer bytes than asked. EINTR retries; any other error or a
  // zero-byte write gives up silently, since the handler has nowhere to report failures.
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t wrote = write(fd, text, left);
    if (wrote <= 0) {
      if (wrote < 0 && errno == EINTR) continue;
      return;
    }
    text += wrote;
    left -= static_cast<size_t>(wrote);
  }
}

// Appends number in decimal to the zero-terminated string in out, cut so that the result and its
// terminator fit in size. Digits are gathered least significant first and copied back in reverse;
// 24 slots hold any 64-bit value. The do-while still writes "0" for zero.
void appendNumber(char* out, size_t size, unsigned long long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t length = std::strlen(out);
  while (count > 0 && length + 1 < size) out[length++] = digits[--count];
  out[length] = 0;
}

// Appends text to the zero-terminated string in out, cut so that the result and its terminator fit
// in size bytes.
void appendText(char* out, size_t size, const char* text) {
  size_t length = std::strlen(out);
  while (*text != 0 && length + 1 < size) out[length++] = *text++;
  out[length] = 0;
}

const char* signalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Builds "<reports>/crash-<seconds>-<pid>.txt" with the append helpers, then writes the signal
// line, the rendered scope and a backtrace, using only fixed buffers and a raw file descriptor.
void onFatalSignal(int signal_number, siginfo_t*, void*) {
  static std::atomic<bool> entered{false};
  Reporter& r = reporter();
  // Only the first fatal signal, on any thread, writes a report; a later one, including a fault
  // inside this handler, goes straight to passing the signal on.
  if (!entered.exchange(true)) {
    // The 64 bytes beyond PATH_MAX hold the "/crash-<seconds>-<pid>.txt" suffix that follows
    // reports_path.
    char path[PATH_MAX + 64] = {};
    appendText(path, sizeof(path), r.reports_path);
    appendText(path, sizeof(path), "/crash-");
    appendNumber(path, sizeof(path), static_cast<unsigned long long>(time(nullptr)));
    appendText(path, sizeof(path), "-");
    appendNumber(path, sizeof(path), static_cast<unsigned long long>(getpid()));
    appendText(path, sizeof(path), ".txt");
    // If the file cannot be opened, no report is written and the signal is still passed on.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[64] = "signal: ";
      appendNumber(line, sizeof(line), static_cast<unsigned long long>(signal_number));
      appendText(line, sizeof(line), " ");
      appendText(line, sizeof(line), signalName(signal_number));
      appendText(line, sizeof(line), "\n");
      writeText(fd, line);
      writeText(fd, r.rendered[r.current.load()]);
      writeText(fd, "backtrace:\n");
      void* frames[64];
      // The frame count from backtrace feeds backtrace_symbols_fd, which writes one line per frame
      // straight to the file.
      backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
      close(fd);
    }
  }
  // Hand the signal on to whoever handled it before us (or the default action): it is
  // delivered again once this handler returns.
  for (size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == signal_number) sigaction(signal_number, &r.previous[i], nullptr);
  }
  raise(signal_number);
}

void installHandlersLocked(Reporter& r) {
  void* warm_up[1];
  backtrace(warm_up, 1);  // loads the unwinder now, not inside the handler
  // On a later init, resizing to the same size keeps the same buffer, so the stack already
  // registered stays valid.
  r.alternate_stack.resize(64 * 1024);
  stack_t stack{};
  stack.ss_sp = r.alternate_stack.data();
  stack.ss_size = r.alternate_stack.size();
  // sigaltstack sets the stack for the calling thread only; SA_ONSTACK below uses it for signals
  // handled on that thread.
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kFatalSignals.size(); ++i) {
    // Saves each earlier action in previous at the same index as its signal.
    sigaction(kFatalSignals[i], &action, &r.previous[i]);
  }
}

// Called only while initialized, because previous holds real actions only after
// installHandlersLocked has filled it.
void removeHandlersLocked(Reporter& r) {
  for (size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &r.previous[i], nullptr);
  }
}

}  // namespace

namespace crash_report_standin {

// A copy taken under the mutex, so tests can inspect it without racing the setters.
State CurrentState() {
  Reporter& r = reporter();
  std::lock_guard<std::mutex> lock(r.mutex);
  State state;
  state.initialized = r.initialized;
  state.environment = r.options.environment;
  state.dsn = r.options.dsn;
  state.database_path = r.options.database_path;
  state.user_id = r.user_id;
  state.user_name = r.user_name;
  state.tags = r.tags;
  return state;
}

}  // namespace crash_report_standin

extern "C" {

sentry_options_t* sentry_options_new(void) { return new sentry_options_s(); }

void sentry_options_free(sentry_options_t* options) { delete options; }

void sentry_options_set_dsn(sentry_options_t* options, const char* dsn) {
  if (options != nullptr) options->dsn = dsn != nullptr ? dsn : "";
}

void sentry_options_set_environment(sentry_options_t* options, const char* environment) {
  if (options != nullptr) options->environment = environment != nullptr ? environment : "";
}

void sentry_options_set_database_path(sentry_options_t* options, const char* path) {
  if (options != nullptr && path != nullptr) options->database_path = path;
}

int sentry_init(sentry_options_t* options) {
  // Owned from here on, so the options are freed on every return path, failures included.
  std::unique_ptr<sentry_options_s> owned(options);
  if (!owned) return 1;
  // Ends any earlier init before locking, because sentry_close takes the same mutex itself.
  sentry_close();
  Reporter& r = reporter();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The database lies where the path says now, even if the working directory changes later.
  std::string database = owned->database_path;
  if (database.empty()) return 1;
  // Example: "db" with working directory "/home/u" becomes "/home/u/db".
  if (database.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return 1;
    database = std::string(cwd) + "/" + database;
  }
  const std::string reports = database + "/reports";
  // The reports path plus its terminator must fit reports_path for the handler. On failure the
  // reporter stays closed, although folders already made are kept.
  if (!makeFolders(reports) || reports.size() >= sizeof(r.reports_path)) return 1;
  owned->database_path = database;
  // The stored options are replaced only after every check has passed.
  r.options = *owned;
  std::memcpy(r.reports_path, reports.c_str(), reports.size() + 1);
  r.initialized = true;
  // initialized is already true, so the buffers and scope.txt are rendered before the handlers
  // that read them are installed.
  scopeChangedLocked(r);
  installHandlersLocked(r);
  return 0;
}

int sentry_close(void) {
  Reporter& r = reporter();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Handlers are put back only if an init installed them; a close with no prior init just returns
  // 0.
  if (r.initialized) removeHandlersLocked(r);
  r.initialized = false;
  return 0;
}

sentry_value_t sentry_value_new_null(void) { return wrap(nullptr); }

sentry_value_t sentry_value_new_object(void) { return wrap(new Value(Value::Kind::kObject)); }

sentry_value_t sentry_value_new_string(const char* value) {
  if (value == nullptr) return wrap(nullptr);
  auto* string = new Value(Value::Kind::kString);
  string->text = value;
  return wrap(string);
}

int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value) {
  Value* target = valueOf(object);
  if (target == nullptr || target->kind != Value::Kind::kObject || key == nullptr) {
    sentry_value_decref(value);
    return 1;
  }
  auto [it, inserted] = target->members.emplace(key, value);
  if (!inserted) {
    sentry_value_decref(it->second);
    it->second = value;
  }
  return 0;
}

sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key) {
  Value* target = valueOf(object);
  if (target == nullptr || target->kind != Value::Kind::kObject || key == nullptr) {
    return wrap(nullptr);
  }
  auto it = target->members.find(key);
  return it == target->members.end() ? wrap(nullptr) : it->second;
}

const char* sentry_value_as_string(sentry_value_t value) {
  Value* v = valueOf(value);
  return v != nullptr && v->kind == Value::Kind::kString ? v->text.c_str() : "";
}

int sentry_value_is_null(sentry_value_t value) { return valueOf(value) == nullptr ? 1 : 0; }

void sentry_value_incref(sentry_value_t value) {
  if (Value* v = valueOf(value)) v->references.fetch_add(1);
}

void sentry_value_decref(sentry_value_t value) {
  Value* v = valueOf(value);
  if (v == nullptr || v->references.fetch_sub(1) != 1) return;
  for (auto& [key, member] : v->members) sentry_value_decref(member);
  delete v;
}

void sentry_set_user(sentry_value_t user) {
  Reporter& r = reporter();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.user_id = memberText(user, "id");
    r.user_name = memberText(user, "username");
    scopeChangedLocked(r);
  }
  sentry_value_decref(user);
}

void sentry_set_tag(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  Reporter& r = reporter();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.tags[key] = value;
  scopeChangedLocked(r);
}

}  // extern "C"
