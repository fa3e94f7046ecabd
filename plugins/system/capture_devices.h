// DirectShow and kernel-streaming helpers for video capture devices: enumerate a device
// category (with the fixed software capture filter after the video devices), list the video
// devices, find a device's capture filter by friendly name and device path, find a pin of a
// filter, widen a byte string, build a capture graph, and switch the HDR tonemapper of AVerMedia
// devices. Every call runs on a thread with COM initialised; an interface handed out carries one
// reference for the caller.
#pragma once

#include <dshow.h>

#include <cstddef>
#include <string>
#include <vector>

// Called for each device with its filter (valid for the call; keep it with a reference of your
// own), friendly name and device path (null when it has none). True goes on with the next.
using EnumDevicesCallback = bool (*)(void* context, IBaseFilter* filter, const wchar_t* name,
                                     const wchar_t* path);

struct CaptureDeviceInfo {
  std::wstring name;
  std::wstring path;  // empty when the device has none
  // Two flags no enumeration sets.
  bool flagA = false;
  bool flagB = false;
};

struct DeviceSearchContext {
  IBaseFilter* found = nullptr;  // one reference, or none
  const wchar_t* name = nullptr;
  const wchar_t* path = nullptr;
};

// False when the system device enumerator cannot be made or cannot enumerate the category.
// Enumerations are serialised process-wide; a callback may start another on the same thread.
bool EnumDevices(REFCLSID category, EnumDevicesCallback callback, void* context);

// context: a std::vector<CaptureDeviceInfo>, appended to. Always true.
bool CollectVideoDevice(void* context, IBaseFilter* filter, const wchar_t* name, const wchar_t* path);
// Empties the list and refills it with the video input devices.
bool RefreshVideoDevices(std::vector<CaptureDeviceInfo>& list);

// context: a DeviceSearchContext. Stops at the first device whose name and path both match;
// until then found is the last device whose name matched (an empty or null wanted name matches
// every device).
bool MatchDeviceByNameAndPath(void* context, IBaseFilter* filter, const wchar_t* name,
                              const wchar_t* path);
bool FindDeviceFilter(REFCLSID category, const wchar_t* name, const wchar_t* path, IBaseFilter** filter);

// The first pin of the direction whose category is the one asked for; a pin that cannot tell
// its category (no property set, or no such property) counts as any category. The media type
// is not looked at.
bool GetPinByCategory(IBaseFilter* filter, REFGUID mediaType, REFGUID category, PIN_DIRECTION direction,
                      IPin** pin);

// Each byte becomes one UTF-16 unit, widened with its sign: no UTF-8 decoding, so bytes 0x80 to
// 0xFF become 0xFF80 to 0xFFFF.
std::wstring WidenBytes(const char* bytes, size_t length);

bool CreateCaptureGraph(IFilterGraph** graph, ICaptureGraphBuilder2** builder, IMediaControl** control);

void SetAVerMediaTonemapper(IBaseFilter* filter, bool enable);
bool SetAVerMediaGC553Tonemapper(IBaseFilter* filter, bool enable);
