/*
 * Answers the platform-channel methods of the system-information plugin. A table maps each method
 * name to a member of the single TovaniEngineMethodHandler, and the plugin class hands that table
 * to the shared channel plugin base under fixed method and event channel names. Each handler reads
 * its arguments from the map, then calls Windows, the Sentry library or the capture-device
 * helpers. Every handler reports success, with a default value when a system call fails. The
 * processor-load query is the only state kept between calls.
 */
#include "plugins/system/tovani_engine_plugin.h"

#include "plugins/system/capture_devices.h"

#include <dshow.h>
#include <pdh.h>
#include <sentry.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using flutter::EncodableValue;

// Built during static initialisation; this works because getInstance builds its handler on first
// use.
const MethodMap EngineMethodMap = InitEngineMethodMap();

MethodMap InitEngineMethodMap() {
  auto& handler = TovaniEngineMethodHandler::getInstance();
  using H = TovaniEngineMethodHandler;
  MethodMap methods;
  // Each entry pairs a channel method name with a member pointer of the handler signature that
  // bindMethod ties to the singleton.
  for (auto& [name, method] : std::initializer_list<std::pair<const char*, void (H::*)(flutter::EncodableMap&,
                                                                                        MethodResultRef)>>{
           {"getVersion", &H::getVersion},
           {"getCpuMHZ", &H::getCpuMHZ},
           {"getDeviceName", &H::getDeviceName},
           {"initHandle", &H::initHandle},
           {"showProp", &H::showProp},
           {"setSentryUser", &H::setSentryUser},
           {"setSentryAppVersion", &H::setSentryAppVersion},
           {"getCpuUsage", &H::getCpuUsage},
       }) {
    methods.emplace(name, bindMethod(handler, method));
  }
  return methods;
}

TovaniEngineMethodHandler& TovaniEngineMethodHandler::getInstance() {
  // A function-local static, built on first use, even when that use comes from the initialisation
  // of EngineMethodMap; it is shared by every call.
  static TovaniEngineMethodHandler instance;
  return instance;
}

namespace {

// The fallback is an int32 while a clock read from the registry is sent as an int64, so the Dart
// side can get either width.
constexpr int32_t kUnknownCpuMhz = 2200;

// The processor-load query, made by the first "getCpuUsage" and kept for the process.
PDH_HQUERY cpuQuery = nullptr;
// Both stay null until the first getCpuUsage, and the query stays open from then on.
PDH_HCOUNTER cpuCounter = nullptr;

// UTF-16 (surrogate pairs included) to UTF-8; a text that does not convert throws.
std::string toUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  // With a null buffer this only measures the needed byte count; WC_ERR_INVALID_CHARS makes an
  // unpaired surrogate fail instead of being replaced.
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) throw std::range_error("wstring_convert::to_bytes");
  std::string utf8(static_cast<size_t>(length), '\0');
  // The second call fills the buffer sized by the first; it converts the same input that the first
  // call accepted.
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                      length, nullptr, nullptr);
  return utf8;
}

}  // namespace

void TovaniEngineMethodHandler::getVersion(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success(EncodableValue("windows"));
}

void TovaniEngineMethodHandler::getCpuMHZ(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  // Reading the clock needs read access only; asking for every right fails for a normal user.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    result.Success(EncodableValue(kUnknownCpuMhz));
    return;
  }
  DWORD mhz = 0;
  DWORD type = 0;
  DWORD size = sizeof(mhz);
  const LSTATUS read = RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<LPBYTE>(&mhz), &size);
  RegCloseKey(key);
  // The clock is accepted only as a 4-byte REG_DWORD; any other type or size falls back to 2200.
  if (read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(mhz)) {
    result.Success(EncodableValue(static_cast<int64_t>(mhz)));
  } else {
    result.Success(EncodableValue(kUnknownCpuMhz));
  }
}

void TovaniEngineMethodHandler::getDeviceName(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  WCHAR buffer[256];
  // The capacity is counted in characters; on success size becomes the name's length without the
  // terminator, so the wstring holds exactly the name.
  DWORD size = sizeof(buffer) / sizeof(buffer[0]);
  if (!GetComputerNameW(buffer, &size)) {
    result.Success(EncodableValue(""));
    return;
  }
  const std::string name = toUtf8(std::wstring(buffer, size));
  // As UTF-8 on the narrow stream: once the wide stream has been written, glibc drops every
  // later narrow line.
  std::printf("Computer Name: %s\n", name.c_str());
  // Flushed so the line shows at once even when stdout is buffered.
  std::fflush(stdout);
  result.Success(EncodableValue(name));
}

void TovaniEngineMethodHandler::initHandle(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  result.Success();
}

void TovaniEngineMethodHandler::showProp(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& name = argumentAs<std::string>(arguments, "name");
  const std::string& path = argumentAs<std::string>(arguments, "path");
  CoInitialize(nullptr);  // the platform thread's apartment exists already and stays

  std::vector<CaptureDeviceInfo> devices;
  EnumDevices(CLSID_VideoInputDeviceCategory, CollectVideoDevice, &devices);

  // The UTF-8 bytes are widened one by one, not decoded, so a non-ASCII character becomes several
  // sign-extended units and will not equal the device's own UTF-16 text.
  const std::wstring wideName = WidenBytes(name.data(), name.size());
  const std::wstring widePath = WidenBytes(path.data(), path.size());
  IBaseFilter* filter = nullptr;
  // Name and path are never null here; an empty name matches any device, and the returned filter
  // carries one reference, released below.
  if (FindDeviceFilter(CLSID_VideoInputDeviceCategory, wideName.c_str(), widePath.c_str(), &filter)) {
    ISpecifyPropertyPages* specify = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))) &&
        specify != nullptr) {
      CAUUID pages{0, nullptr};
      // The page array is freed whenever GetPages succeeded, even when it lists no pages.
      if (SUCCEEDED(specify->GetPages(&pages))) {
        if (pages.cElems > 0) {
          IUnknown* object = filter;
          // Modal: returns when the user closes the frame.
          OleCreatePropertyFrame(nullptr, 0, 0, L"Tovani", 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
        }
        CoTaskMemFree(pages.pElems);
      }
      specify->Release();
    }
    filter->Release();
  }
  // The result is 0 whether or not a device or its pages were found.
  result.Success(EncodableValue(int32_t{0}));
}

void TovaniEngineMethodHandler::setSentryUser(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& id = argumentAs<std::string>(arguments, "id");
  const std::string& nickname = argumentAs<std::string>(arguments, "nickname");
  // The user is replaced only when both fields are non-empty; otherwise the reporter keeps its
  // current user.
  if (!id.empty() && !nickname.empty()) {
    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "id", sentry_value_new_string(id.c_str()));
    sentry_value_set_by_key(user, "username", sentry_value_new_string(nickname.c_str()));
    sentry_set_user(user);
  }
  result.Success();
}

void TovaniEngineMethodHandler::setSentryAppVersion(flutter::EncodableMap& arguments, MethodResultRef result) {
  const std::string& version = argumentAs<std::string>(arguments, "version");
  if (!version.empty()) sentry_set_tag("Version", version.c_str());
  result.Success();
}

void TovaniEngineMethodHandler::getCpuUsage(flutter::EncodableMap& /*arguments*/, MethodResultRef result) {
  // The first call opens the query, adds the total counter by its English path so it works in any
  // system language, and takes a first sample, because a rate counter needs two samples.
  if (cpuQuery == nullptr) {
    PdhOpenQueryW(nullptr, 0, &cpuQuery);
    PdhAddEnglishCounterW(cpuQuery, L"\\Processor(_Total)\\% Processor Time", 0, &cpuCounter);
    PdhCollectQueryData(cpuQuery);
  }
  // Each call takes a new sample, so the value covers the time since the previous sample; on the
  // first call that is the sample just above.
  PdhCollectQueryData(cpuQuery);
  PDH_FMT_COUNTERVALUE value{};
  // A query, counter or reading that failed gives 0.
  const bool read = PdhGetFormattedCounterValue(cpuCounter, PDH_FMT_DOUBLE, nullptr, &value) == ERROR_SUCCESS;
  result.Success(EncodableValue(read ? value.doubleValue : 0.0));
}

const MethodMap& TovaniEnginePlugin::methodMap() { return EngineMethodMap; }

void TovaniEnginePlugin::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  registerWith(*registrar, "tovani_method_handler", "tovani_event_handler");
}

// Tells the singleton handler that the plugin is gone; the handler itself lives on as a static.
TovaniEnginePlugin::~TovaniEnginePlugin() { TovaniEngineMethodHandler::getInstance().onPluginUnregistered(); }

void TovaniPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Turns the C registrar handle into the C++ registrar the plugin base expects.
  TovaniEnginePlugin::RegisterWithRegistrar(registrarFromHandle(registrar));
}
