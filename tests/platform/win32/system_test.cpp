/*
 * Tests the Win32 system calls against what the host itself reports. COM apartment counting, the
 * roaming application data folder taken from XDG_CONFIG_HOME, the module path from /proc/self/exe
 * and the computer name from gethostname are covered. So are the version, registry access gated by
 * win32_standin::SetProcessElevated, the processor-time counter, the performance clock, events,
 * threads, mutexes, console allocation and shared opens with backslash paths. Several tests change
 * process-wide environment variables, and later tests in the same process see those changes.
 */
#include <io.h>
#include <pdh.h>
#include <share.h>
#include <shlobj.h>
#include <windows.h>
#include <win32_standin/system.h>
#include <win32_standin/threads.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Apartment initialisation is counted per thread: the first call gives S_OK, a repeat of the same
// model gives S_FALSE, and asking for another model is refused.
TEST(Com, ApartmentCountsPerThreadAndRefusesAnotherModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Another thread has no apartment yet, so it may choose the multithreaded model.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  // Two uninitialisations match the two successful calls. The refused call is not counted, which
  // is why the thread can choose the multithreaded model at the next step.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(KnownFolder, RoamingAppDataIsTheConfigurationFolder) {
  const auto folder = std::filesystem::temp_directory_path() / ("known-" + std::to_string(getpid()));
  // The folder name holds a non-ASCII character, which must come back as the UTF-16 unit shown in
  // the expected path.
  const std::string config = folder.string() + "/cfg-\xE6\x97\xA0";
  std::filesystem::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  PWSTR path = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path), S_OK);
  // Widening byte by byte is right only because this part of the path is ASCII.
  const std::string ascii = folder.string();  // the temporary folder's name is ASCII
  EXPECT_EQ(std::wstring(path), std::wstring(ascii.begin(), ascii.end()) + L"/cfg-\u65e0");
  CoTaskMemFree(path);

  // A configuration folder that does not exist gives ERROR_FILE_NOT_FOUND as an HRESULT and leaves
  // the path null.
  setenv("XDG_CONFIG_HOME", (folder / "missing").c_str(), 1);
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path, nullptr);
  std::filesystem::remove_all(folder);
}

TEST(Module, FileNameIsTheExecutableAndTruncatesLikeWindows) {
  WCHAR path[4096];
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::read_symlink("/proc/self/exe"));
  WCHAR small[4];
  // A four-unit buffer takes only three characters plus the terminator. The call returns the
  // buffer size and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), small, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], L'\0');
}

TEST(ComputerName, IsTheHostNameAndReportsTheSizeNeeded) {
  char host[256] = {};
  // One byte is held back so the host name stays terminated even if it fills the buffer.
  gethostname(host, sizeof(host) - 1);
  WCHAR name[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, std::strlen(host));
  DWORD too_small = 1;
  // On failure the size becomes the length plus one for the terminator; a host named "box" gives 3
  // on success and 4 here.
  EXPECT_FALSE(GetComputerNameW(name, &too_small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(too_small, size + 1);
}

TEST(Version, ReportsWindows10AndChecksTheStructureSize) {
  OSVERSIONINFOW info{};
  // A zero structure size is refused; it must be set to sizeof the structure first.
  EXPECT_FALSE(GetVersionExW(&info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
}

TEST(Registry, ProcessorClockNeedsElevationForAllAccess) {
  const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  HKEY opened = nullptr;
  win32_standin::SetProcessElevated(false);
  // Without elevation, all-access to the processor key is denied. A key that is missing reports
  // not found whatever the access.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nothing", 0, KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND);
  win32_standin::SetProcessElevated(true);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
  DWORD type = 0, mhz = 0, size = sizeof(mhz);
  const LSTATUS status = RegQueryValueExW(opened, L"~MHz", nullptr, &type,
                                          reinterpret_cast<LPBYTE>(&mhz), &size);
  // Some virtual machines report no clock at all.
  if (status == ERROR_SUCCESS) {
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, sizeof(DWORD));
    EXPECT_GT(mhz, 0u);
    // Two bytes cannot hold the four-byte DWORD, so the query reports ERROR_MORE_DATA.
    DWORD short_size = 2;
    EXPECT_EQ(RegQueryValueExW(opened, L"~MHz", nullptr, nullptr,
                               reinterpret_cast<LPBYTE>(&mhz), &short_size),
              ERROR_MORE_DATA);
  } else {
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(RegQueryValueExW(opened, L"Other", nullptr, &type, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
  win32_standin::SetProcessElevated(std::nullopt);
}

TEST(Pdh, ProcessorTimeNeedsTwoCollections) {
  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER counter = nullptr;
  ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &query), ERROR_SUCCESS);
  // Only the processor-time counter is accepted; the memory counter path is rejected as a bad
  // name.
  EXPECT_EQ(PdhAddEnglishCounterW(query, L"\\Memory\\Available Bytes", 0, &counter),
            PDH_CSTATUS_BAD_COUNTERNAME);
  ASSERT_EQ(PdhAddEnglishCounterW(query, L"\\Processor(_Total)\\% Processor Time", 0, &counter),
            ERROR_SUCCESS);
  PDH_FMT_COUNTERVALUE value{};
  ASSERT_EQ(PdhCollectQueryData(query), ERROR_SUCCESS);
  // A rate needs two samples, so after the first collection there is no valid value yet.
  EXPECT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &value),
            PDH_INVALID_DATA);
  // Some work between the two collections.
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i;
  ASSERT_EQ(PdhCollectQueryData(query), ERROR_SUCCESS);
  ASSERT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_DOUBLE, nullptr, &value), ERROR_SUCCESS);
  EXPECT_EQ(value.CStatus, static_cast<DWORD>(PDH_CSTATUS_VALID_DATA));
  EXPECT_GE(value.doubleValue, 0.0);
  EXPECT_LE(value.doubleValue, 100.0);
  EXPECT_EQ(PdhCloseQuery(query), ERROR_SUCCESS);
}

TEST(Clock, PerformanceCounterNeverGoesBack) {
  LARGE_INTEGER frequency{}, first{}, second{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // Ten million ticks a second means one tick is 100 nanoseconds.
  EXPECT_EQ(frequency.QuadPart, 10000000);
  QueryPerformanceCounter(&first);
  QueryPerformanceCounter(&second);
  EXPECT_GE(second.QuadPart, first.QuadPart);
}

TEST(KernelObjects, EventsWakeThreadsAndThreadsSignalTheirEnd) {
  // go resets itself when a wait takes it, while done stays signalled until reset.
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(go, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  struct Shared {
    HANDLE go, done;
    std::atomic<int> woke{0};
  } shared{go, done};
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        WaitForSingleObject(s->go, INFINITE);
        s->woke.fetch_add(1);
        SetEvent(s->done);
        // The routine's return value becomes the thread's exit code.
        return 7;
      },
      &shared, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  // done is still signalled after the earlier wait, but go was cleared when the thread's wait
  // consumed it.
  EXPECT_EQ(WaitForSingleObject(done, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // manual reset
  EXPECT_EQ(WaitForSingleObject(go, 0), static_cast<DWORD>(WAIT_TIMEOUT));     // auto reset
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(shared.woke.load(), 1);
  for (HANDLE h : {go, done, thread}) EXPECT_TRUE(CloseHandle(h));
  // Once go is closed, closing it again fails and waiting on it gives WAIT_FAILED.
  EXPECT_FALSE(CloseHandle(go));
  EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_FAILED);
}

// Destroyed at the very end of the thread that used it, after its routine has returned and its
// handle is signalled: the thread underneath ends a while later, and marks that it has.
std::atomic<bool> slowThreadEnded{false};
struct SlowThreadEnd {
  ~SlowThreadEnd() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    slowThreadEnded = true;
  }
};
// Made in a thread the first time that thread uses it. Its destructor runs as the thread exits,
// after the routine has returned, and sleeps 300 ms before setting the flag.
thread_local SlowThreadEnd slowThreadEnd;

TEST(KernelObjects, AThreadWhoseRoutineReturnedIsGoneOnceAnotherIsMade) {
  HANDLE first = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        (void)&slowThreadEnd;
        return 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(first, nullptr);
  // The handle is signalled once the routine returns, while the destructor may still be sleeping.
  ASSERT_EQ(WaitForSingleObject(first, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  const size_t notJoined = win32_standin::ThreadsNotJoined();  // the first among them
  // Making a thread first joins the one whose routine has returned. With n counted before, the
  // join leaves n - 1 and the new thread brings it back to n.
  HANDLE second = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  ASSERT_NE(second, nullptr);
  // The first was joined, its end run, before the second started.
  EXPECT_TRUE(slowThreadEnded);
  EXPECT_EQ(win32_standin::ThreadsNotJoined(), notJoined);
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  for (HANDLE h : {first, second}) EXPECT_TRUE(CloseHandle(h));
}

TEST(KernelObjects, MutexIsOwnedByOneThreadRecursively) {
  // Created already owned by this thread, so the wait with no timeout succeeds again and ownership
  // is now two deep.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // recursive
  std::thread([mutex] {
    // Another thread can neither take the mutex nor release it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ReleaseMutex(mutex));
  }).join();
  // One release per acquisition; only after both can another thread take it.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  CloseHandle(mutex);
}

TEST(Console, NoParentConsoleThenAnAllocatedOneTakesTheStreams) {
  const std::string console = std::filesystem::temp_directory_path() /
                              ("console-" + std::to_string(getpid()));
  // Removes a console file left from an earlier run, so only this run's output is compared.
  std::filesystem::remove(console);
  // The block runs in a child process, so redirecting stdout and setting variables there leave
  // this process untouched. The exit code is 0 only if attaching failed, a debugger is reported,
  // the first allocation succeeded, the second failed and both streams reopened on CONOUT$.
  EXPECT_EXIT(
      {
        // Standard output on a plain file: no parent console.
        std::freopen("/dev/null", "w", stdout);
        setenv("TOVANI_WIN32_CONSOLE", console.c_str(), 1);
        setenv("TOVANI_WIN32_DEBUGGER_PRESENT", "1", 1);
        const bool attached = AttachConsole(ATTACH_PARENT_PROCESS);
        const bool debugger = IsDebuggerPresent();
        const bool allocated = AllocConsole();
        const bool again = AllocConsole();
        FILE* out = nullptr;
        FILE* err = nullptr;
        const bool reopened = freopen_s(&out, "CONOUT$", "w", stdout) == 0 &&
                              freopen_s(&err, "CONOUT$", "w", stderr) == 0;
        std::fprintf(stdout, "on the console\n");
        std::fflush(stdout);
        std::exit(!attached && debugger && allocated && !again && reopened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Text written to CONOUT$ lands in the file named by TOVANI_WIN32_CONSOLE.
  EXPECT_EQ(readFile(console), "on the console\n");
  std::filesystem::remove(console);
}

TEST(Console, WithoutAConsoleConsoleOutputDoesNotOpen) {
  unsetenv("TOVANI_WIN32_DEBUGGER_PRESENT");
  FILE* out = nullptr;
  FILE* scratch = std::tmpfile();
  // No console was allocated in this process, so CONOUT$ does not open and out stays null.
  EXPECT_NE(freopen_s(&out, "CONOUT$", "w", scratch), 0);
  EXPECT_EQ(out, nullptr);
  // Duplicating stdout's descriptor onto itself returns 0, so that descriptor is still open after
  // the failed reopen.
  EXPECT_EQ(_dup2(_fileno(stdout), _fileno(stdout)), 0);
}

TEST(Files, SharedOpenAcceptsWindowsSeparators) {
  const auto folder = std::filesystem::temp_directory_path() / ("fsopen-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "TovaniCast");
  std::ofstream(folder / "TovaniCast" / ".env") << "1";
  // The path joins a slash-built folder with backslash separators, and the file made through
  // slashes still opens.
  FILE* file = _wfsopen((folder.wstring() + L"\\TovaniCast\\.env").c_str(), L"rt", _SH_DENYNO);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), '1');
  std::fclose(file);
  std::filesystem::remove_all(folder);
}

}  // namespace
