// Errors, the module, the computer name, the version, clocks, the registry and the processor
// counter, from what Linux reports about this machine.
#include "text.h"

#include <pdh.h>
#include <win32_standin/system.h>
#include <windows.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <cwctype>
#include <memory>
#include <optional>
#include <vector>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Each thread keeps its own last error; GetLastError and SetLastError read and write only the
// calling thread's copy.
thread_local DWORD last_error = ERROR_SUCCESS;

// A fixed non-null handle for the executable: GetModuleHandleW(nullptr) returns it, and
// GetModuleFileNameW accepts it as well as null.
const HMODULE kExecutableModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

std::atomic<int> elevated_override{-1};  // -1: decided by the effective user

bool isElevated() {
  const int forced = elevated_override.load();
  // A forced 1 means elevated and a forced 0 means not; -1 falls back to whether the effective uid
  // is 0.
  return forced >= 0 ? forced == 1 : geteuid() == 0;
}

// Copies text with its terminator into a buffer of size characters, truncating as Windows does.
DWORD copyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Example: "abc" into size 3 copies "ab" plus the terminator and returns 3 with
  // ERROR_INSUFFICIENT_BUFFER; into size 4 it copies all four characters and returns 3, the length
  // without the terminator.
  if (text.size() >= size) {
    std::wmemcpy(buffer, text.c_str(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// ----- Registry: HKEY_LOCAL_MACHINE "HARDWARE\DESCRIPTION\System\CentralProcessor\<n>".

constexpr wchar_t kProcessorKey[] = L"hardware\\description\\system\\centralprocessor\\";

// The object behind an HKEY from RegOpenKeyExW holds only the processor number; RegOpenKeyExW
// allocates it and RegCloseKey frees it.
struct ProcessorKey {
  unsigned index = 0;
};

// Where /proc and /sys are read for the processor clock and time; empty: the machine's own.
std::mutex machine_root_mutex;
// Put before each /proc or /sys path, so a root of "/srv/m" reads "/srv/m/proc/stat"; it is
// changed only under machine_root_mutex, so readers on other threads always get a whole string.
std::string machine_root;

std::string machinePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(machine_root_mutex);
  return machine_root + path;
}

// The clock of processor index in MHz: "cpu MHz" of /proc/cpuinfo, else the cpufreq maximum.
std::optional<DWORD> processorMhz(unsigned index) {
  std::ifstream cpuinfo(machinePath("/proc/cpuinfo"));
  std::string line;
  long current = -1;
  while (std::getline(cpuinfo, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key is the text before the colon with trailing spaces and tabs cut, so "cpu MHz\t\t:
    // 2893.412" gives "cpu MHz".
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    // Each "processor" line names the block that follows; a "cpu MHz" line counts only inside the
    // block whose number equals index.
    if (key == "processor") current = std::atol(line.c_str() + colon + 1);
    if (key == "cpu MHz" && current == static_cast<long>(index)) {
      // Example: 2893.412 rounds to 2893.
      return static_cast<DWORD>(std::lround(std::atof(line.c_str() + colon + 1)));
    }
  }
  std::ifstream max_freq(machinePath("/sys/devices/system/cpu/cpu" + std::to_string(index) +
                                     "/cpufreq/cpuinfo_max_freq"));
  long khz = 0;
  // The file holds kHz, so 3600000 becomes 3600 MHz; a missing file, or a value that cannot be
  // read or is zero, gives no clock.
  if (max_freq >> khz && khz > 0) return static_cast<DWORD>(khz / 1000);
  return std::nullopt;
}

// ----- Processor time from /proc/stat.

struct CpuSample {
  unsigned long long busy = 0;
  unsigned long long total = 0;
};

std::optional<CpuSample> readCpuSample() {
  std::ifstream stat(machinePath("/proc/stat"));
  std::string label;
  // Only the first line, the summed "cpu" line, is read.
  if (!(stat >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is inside user already).
  unsigned long long fields[8] = {};
  for (auto& field : fields) {
    if (!(stat >> field)) return std::nullopt;
  }
  CpuSample sample;
  for (auto field : fields) sample.total += field;
  // Busy is everything but idle and iowait: for "cpu 100 5 50 800 20 3 2 0" the total is 980 and
  // busy is 980 - 800 - 20 = 160.
  sample.busy = sample.total - fields[3] - fields[4];
  return sample;
}

struct PdhQuery;

// A counter handle only points back at its query, so every counter of a query reads the same two
// samples.
struct PdhCounter {
  PdhQuery* query = nullptr;
};

// The state behind a PDH_HQUERY: the last two samples from PdhCollectQueryData, and the counters,
// which it owns and frees with itself. The mutex guards samples and counters between collecting
// and reading threads.
struct PdhQuery {
  std::mutex mutex;
  std::optional<CpuSample> previous;
  std::optional<CpuSample> latest;
  std::vector<std::unique_ptr<PdhCounter>> counters;
};

}  // namespace

namespace win32_standin {

void SetProcessElevated(std::optional<bool> elevated) {
  // Null clears the override, so elevation is decided by the effective user again.
  elevated_override.store(elevated ? (*elevated ? 1 : 0) : -1);
}

void SetMachineRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(machine_root_mutex);
  machine_root = root;
}

}  // namespace win32_standin

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error) { last_error = error; }

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  // Only the executable itself is known; any named module fails with ERROR_FILE_NOT_FOUND.
  if (module_name == nullptr) return kExecutableModule;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  if (module != nullptr && module != kExecutableModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  char path[4096];
  // readlink does not terminate and truncates silently, so a result that fills the whole buffer is
  // taken as failure, and the string is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Converted from UTF-8 lossily, with bad bytes becoming U+FFFD; copyOut applies the truncation
  // rule.
  return copyOut(win32_standin::utf8ToWideLossy(std::string(path, static_cast<size_t>(length))),
                 file_name, size);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zeroed and given one byte less than its size, so the name stays terminated even if gethostname
  // truncates it.
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return FALSE;
  const std::wstring name = win32_standin::utf8ToWideLossy(host);
  // *size works both ways: on entry it is the buffer's capacity in characters; for a short or
  // missing buffer it becomes the length with the terminator, 6 for "host1"; on success it becomes
  // the length without it, 5.
  if (buffer == nullptr || name.size() + 1 > *size) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::wmemcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // Only the exact OSVERSIONINFOW size is accepted, so a larger structure is refused as well.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Fixed values, the same on every Linux host.
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Nanoseconds of the steady clock divided by 100, so one count is 100 ns, which matches the
  // frequency below: 1.5 s gives 15,000,000 counts, and 15,000,000 / 10,000,000 = 1.5.
  count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 10'000'000;
  return TRUE;
}

DWORD GetTickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Milliseconds of the steady clock cut to 32 bits, so the value wraps to 0 after 2^32 ms.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM desired, PHKEY result) {
  // *result is cleared before any later failure, so a failed call never leaves an old handle
  // there.
  if (result == nullptr || sub_key == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;
  // ASCII case is folded so the path matches however it is capitalised; kProcessorKey is written
  // in lower case for this.
  const std::wstring path = win32_standin::foldAsciiCase(sub_key);
  const size_t prefix = std::wcslen(kProcessorKey);
  // The path must go on past the prefix, so the CentralProcessor key itself, without a number, is
  // not found.
  if (path.size() <= prefix || path.compare(0, prefix, kProcessorKey) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  const std::wstring number = path.substr(prefix);
  // At most four decimal digits, so stoul cannot throw or overflow; "...\CentralProcessor\3" gives
  // index 3, which is found only where hardware_concurrency is at least 4.
  if (number.size() > 4 || !std::all_of(number.begin(), number.end(), iswdigit)) {
    return ERROR_FILE_NOT_FOUND;
  }
  const unsigned index = static_cast<unsigned>(std::stoul(number));
  if (index >= std::thread::hardware_concurrency()) return ERROR_FILE_NOT_FOUND;
  // The machine's keys grant more than reading to administrators only.
  constexpr REGSAM kReadRights = KEY_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
  // Rights within kReadRights always pass; asking for more, such as KEY_SET_VALUE, gives
  // ERROR_ACCESS_DENIED unless isElevated() holds.
  if ((desired & ~kReadRights) != 0 && !isElevated()) return ERROR_ACCESS_DENIED;
  *result = reinterpret_cast<HKEY>(new ProcessorKey{index});
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type,
                         LPBYTE data, LPDWORD data_size) {
  // HKEY_LOCAL_MACHINE itself has no values here; any other non-null key is treated as a
  // ProcessorKey from RegOpenKeyExW.
  if (key == nullptr || key == HKEY_LOCAL_MACHINE || reserved != nullptr ||
      (data != nullptr && data_size == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  const auto* processor = reinterpret_cast<const ProcessorKey*>(key);
  // Only the "~MHz" value exists, and its name is compared with case kept.
  if (value_name == nullptr || std::wcscmp(value_name, L"~MHz") != 0) return ERROR_FILE_NOT_FOUND;
  const auto mhz = processorMhz(processor->index);
  if (!mhz) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = REG_DWORD;
  // Without data_size only the type is reported; with data null the call is a size query that sets
  // *data_size to 4 and succeeds.
  if (data_size == nullptr) return ERROR_SUCCESS;
  const DWORD available = *data_size;
  *data_size = sizeof(DWORD);
  if (data == nullptr) return ERROR_SUCCESS;
  // A buffer smaller than a DWORD gets ERROR_MORE_DATA, with *data_size already set to the 4 bytes
  // needed.
  if (available < sizeof(DWORD)) return ERROR_MORE_DATA;
  std::memcpy(data, &*mhz, sizeof(DWORD));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE) return ERROR_INVALID_HANDLE;
  delete reinterpret_cast<ProcessorKey*>(key);
  return ERROR_SUCCESS;
}

PDH_STATUS PdhOpenQueryW(LPCWSTR data_source, DWORD_PTR, PDH_HQUERY* query) {
  if (query == nullptr) return PDH_INVALID_ARGUMENT;
  if (data_source != nullptr) return PDH_CSTATUS_NO_OBJECT;  // only live data
  *query = new PdhQuery();
  return ERROR_SUCCESS;
}

PDH_STATUS PdhAddEnglishCounterW(PDH_HQUERY query, LPCWSTR counter_path, DWORD_PTR,
                                 PDH_HCOUNTER* counter) {
  if (query == nullptr || counter_path == nullptr || counter == nullptr) {
    return PDH_INVALID_ARGUMENT;
  }
  // Only the total processor time counter is known, matched with ASCII case folded.
  if (win32_standin::foldAsciiCase(counter_path) != L"\\processor(_total)\\% processor time") {
    return PDH_CSTATUS_BAD_COUNTERNAME;
  }
  auto* q = static_cast<PdhQuery*>(query);
  std::lock_guard<std::mutex> lock(q->mutex);
  // The query owns the counter, and PdhCloseQuery frees both.
  q->counters.push_back(std::make_unique<PdhCounter>(PdhCounter{q}));
  *counter = q->counters.back().get();
  return ERROR_SUCCESS;
}

PDH_STATUS PdhCollectQueryData(PDH_HQUERY query) {
  if (query == nullptr) return PDH_INVALID_HANDLE;
  auto* q = static_cast<PdhQuery*>(query);
  // /proc/stat is read before the lock is taken, so file reading does not hold it.
  auto sample = readCpuSample();
  if (!sample) return PDH_NO_DATA;
  std::lock_guard<std::mutex> lock(q->mutex);
  // The older sample moves back, so previous and latest are always the last two successful
  // collections; a failed read leaves both as they were.
  q->previous = q->latest;
  q->latest = sample;
  return ERROR_SUCCESS;
}

PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, LPDWORD type,
                                       PDH_FMT_COUNTERVALUE* value) {
  if (counter == nullptr) return PDH_INVALID_HANDLE;
  // Only the double format is produced; other format bits may be set alongside it.
  if (value == nullptr || (format & PDH_FMT_DOUBLE) == 0) return PDH_INVALID_ARGUMENT;
  if (type != nullptr) *type = 0;
  auto* q = static_cast<PdhCounter*>(counter)->query;
  std::lock_guard<std::mutex> lock(q->mutex);
  // A rate needs two collections.
  if (!q->previous || !q->latest) {
    value->CStatus = static_cast<DWORD>(PDH_INVALID_DATA);
    value->doubleValue = 0.0;
    return PDH_INVALID_DATA;
  }
  const auto total = q->latest->total - q->previous->total;
  const auto busy = q->latest->busy - q->previous->busy;
  value->CStatus = PDH_CSTATUS_VALID_DATA;
  // The share of the interval spent busy: going from total 1000, busy 200 to total 1400, busy 300
  // gives 100 * 100 / 400 = 25.0. An interval with no ticks gives 0, and the result is held within
  // 0..100.
  value->doubleValue = total == 0 ? 0.0 : std::clamp(100.0 * busy / total, 0.0, 100.0);
  return ERROR_SUCCESS;
}

PDH_STATUS PdhCloseQuery(PDH_HQUERY query) {
  if (query == nullptr) return PDH_INVALID_HANDLE;
  // Deleting the query frees its counters too.
  delete static_cast<PdhQuery*>(query);
  return ERROR_SUCCESS;
}
