// The machine's side of the DirectShow stand-in. The video input category lists the machine's
// V4L2 capture devices (read from sysfs at each enumeration), then the devices a test
// registers; the fixed software capture filter class can be registered too. Every shown
// property frame and every vendor property write is recorded. Safe from any thread.
#pragma once

#include <dshow.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace directshow_standin {

// The class of the software capture filter that the enumeration of video devices adds last.
extern const CLSID CLSID_SoftwareCaptureFilter;
// The property page that the machine's devices and the software filter name.
extern const GUID kVideoSettingsPage;

struct PinSpec {
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  bool directionFails = false;   // QueryDirection fails
  bool hasPropertySet = true;    // the pin offers IKsPropertySet
  GUID category = PIN_CATEGORY_CAPTURE;
  HRESULT categoryRead = S_OK;   // the result of reading the category (S_OK: the category)
};

// A topology node of a filter, with its vendor value (read and written as 20 bytes).
struct NodeSpec {
  GUID type;
  std::array<uint8_t, 20> value{};
  ULONG valueLength = 20;        // what a read returns
};

struct DeviceSpec {
  std::optional<std::wstring> friendlyName;  // none: the property bag has no "FriendlyName"
  std::optional<std::wstring> devicePath;    // none: no "DevicePath"
  bool bindsToFilter = true;
  std::vector<PinSpec> pins{PinSpec{}};
  bool enumPinsFails = false;
  // With property pages: GetPages answers getPagesResult with these pages.
  bool hasPropertyPages = true;
  HRESULT getPagesResult = S_OK;
  std::vector<GUID> propertyPages;
  bool hasFilterPropertySet = false;         // the filter itself offers IKsPropertySet
  bool hasKsControl = false;                 // IKsControl and IKsTopologyInfo
  std::vector<NodeSpec> nodes;
};

using DeviceId = uint64_t;
// The software filter's device id.
constexpr DeviceId kSoftwareFilterId = 0;

// Appends a device to the video input category; the ids start at 1 and are never reused.
DeviceId RegisterDevice(DeviceSpec spec);
// Enumerations from now on no longer list it; filters already handed out stay valid.
void UnregisterDevice(DeviceId id);
// Removes every registered device, the software filter's registration, the records and the
// sysfs root (back to "/sys").
void Reset();

// While set, CoCreateInstance of the class fails with E_FAIL.
void SetClassFails(REFCLSID clsid, bool fails);

// Whether the software capture filter's class is registered (not by default).
void SetSoftwareFilterRegistered(bool registered);
// Where the machine's devices are read from: <root>/class/video4linux/video<n>/{name,index}.
// A node counts as a capture device when its index is 0; its friendly name is "name" and its
// device path "/dev/video<n>".
void SetSysfsRoot(const std::string& root);

// The device a filter of the stand-in belongs to (the machine's devices have ids from
// 1 << 32 + n); none for another object.
std::optional<DeviceId> DeviceOf(IUnknown* filter);

struct ShownPropertyFrame {
  HWND owner;
  UINT x;
  UINT y;
  std::wstring caption;
  std::vector<std::optional<DeviceId>> objects;
  std::vector<GUID> pages;
  LCID locale;
};
std::vector<ShownPropertyFrame> ShownPropertyFrames();

struct PropertyWrite {
  DeviceId device;
  GUID set;
  ULONG id;
  std::vector<uint8_t> instance;  // IKsPropertySet::Set only
  std::vector<uint8_t> data;
  std::optional<ULONG> node;      // IKsControl node writes
};
std::vector<PropertyWrite> PropertyWrites();

// COM objects of the stand-in alive now (enumerators, monikers, bags, filters, pins, ...).
long LiveObjects();

}  // namespace directshow_standin
