/*
 * Enumerates DirectShow devices of a category through the system device enumerator and hands each
 * device's filter, friendly name and device path to a callback. It builds on that walk to list the
 * video inputs and to find one device's filter. It also finds filter pins by category, builds an
 * empty capture graph and writes tonemapper settings through kernel-streaming property sets.
 * EnumDevices drives the walk under one recursive mutex, and offerDevice binds each moniker. The
 * callbacks CollectVideoDevice and MatchDeviceByNameAndPath fill a vector or a DeviceSearchContext
 * reached through the opaque context pointer.
 */
#include "plugins/system/capture_devices.h"

#include <ks.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Serialises every enumeration of the process, callbacks included.
std::recursive_mutex enumerationMutex;

// {39F50F4C-99E1-464A-B6F9-D605B4FB5918}: the software capture filter listed after the video
// devices.
const CLSID kSoftwareCaptureFilter = {
    0x39F50F4C, 0x99E1, 0x464A, {0xB6, 0xF9, 0xD6, 0x05, 0xB4, 0xFB, 0x59, 0x18}};
// {8A80D56F-FAC5-4692-A416-CF20D4A18F47}
const GUID kAVerMediaTonemapperSet = {
    0x8A80D56F, 0xFAC5, 0x4692, {0xA4, 0x16, 0xCF, 0x20, 0xD4, 0xA1, 0x8F, 0x47}};
// {C835261B-FF1C-4C9A-B2F7-93C91FCFBE77}
const GUID kAVerMediaGC553Set = {
    0xC835261B, 0xFF1C, 0x4C9A, {0xB2, 0xF7, 0x93, 0xC9, 0x1F, 0xCF, 0xBE, 0x77}};

// Releases the reference when there is one and always nulls the pointer, so a second release of
// the same variable does nothing; the cleanup paths below rely on this to release pointers that
// may never have been set.
template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Nulls the out pointer before asking, so a caller that tests it for null after a failed query
// never sees a stale value.
template <typename T>
HRESULT queryInterface(IUnknown* object, REFIID iid, T** out) {
  *out = nullptr;
  return object->QueryInterface(iid, reinterpret_cast<void**>(out));
}

// A string property of the bag; false when it cannot be read as one.
bool readString(IPropertyBag* bag, const wchar_t* name, std::wstring& value) {
  VARIANT variant;
  VariantInit(&variant);
  // Asks the bag to convert the property to a BSTR, but the type is checked again after the read
  // rather than trusted.
  variant.vt = VT_BSTR;
  const bool read = SUCCEEDED(bag->Read(name, &variant, nullptr)) && variant.vt == VT_BSTR &&
                    variant.bstrVal != nullptr;
  // Copies SysStringLen characters, so embedded nulls are kept, and the copy is made before
  // VariantClear frees the BSTR.
  if (read) value.assign(variant.bstrVal, SysStringLen(variant.bstrVal));
  VariantClear(&variant);
  return read;
}

// Offers one device of the enumerator to the callback; false when the callback asked to stop.
bool offerDevice(IMoniker* moniker, EnumDevicesCallback callback, void* context) {
  IPropertyBag* bag = nullptr;
  // A device whose properties cannot be bound is skipped; returning true lets the enumeration go
  // on.
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) ||
      bag == nullptr) {
    return true;
  }
  std::wstring name;
  std::wstring path;
  bool goOn = true;
  // A device without a friendly name is never offered; the device path is optional and is passed
  // as null when it is absent.
  if (readString(bag, L"FriendlyName", name)) {
    const bool hasPath = readString(bag, L"DevicePath", path);
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))) &&
        filter != nullptr) {
      // The filter lives only for this call and is released right after it, so a callback that
      // keeps the filter must AddRef it, as MatchDeviceByNameAndPath does.
      goOn = callback(context, filter, name.c_str(), hasPath ? path.c_str() : nullptr);
      release(filter);
    }
  }
  release(bag);
  return goOn;
}

}  // namespace

bool EnumDevices(REFCLSID category, EnumDevicesCallback callback, void* context) {
  // Recursive, so a callback may start another enumeration on the same thread without deadlock;
  // other threads wait until the whole walk, callbacks included, has ended.
  std::lock_guard<std::recursive_mutex> lock(enumerationMutex);
  ICreateDevEnum* devices = nullptr;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devices)))) {
    return false;
  }
  IEnumMoniker* monikers = nullptr;
  // On S_FALSE (an empty category) the monikers pointer may be null, which is why the walk below
  // requires exactly S_OK; an empty category still reaches the software filter step and returns
  // true.
  const HRESULT listed = devices->CreateClassEnumerator(category, &monikers, 0);
  if (FAILED(listed)) {
    release(devices);
    return false;
  }
  if (listed == S_OK && monikers != nullptr) {
    IMoniker* moniker = nullptr;
    // Fetches one moniker at a time; the loop ends on S_FALSE at the end of the list or on any
    // error, and the caller cannot tell which.
    while (monikers->Next(1, &moniker, nullptr) == S_OK && moniker != nullptr) {
      const bool goOn = offerDevice(moniker, callback, context);
      release(moniker);
      if (!goOn) {
        release(monikers);
        release(devices);
        // A stop asked for by the callback still counts as success, and it skips the software
        // filter.
        return true;
      }
    }
  }
  // For video input only, and only when no callback stopped the walk, one more capture filter is
  // offered after the listed devices, under a fixed name and path; its callback result is ignored
  // because nothing follows it.
  if (category == CLSID_VideoInputDeviceCategory) {
    IBaseFilter* software = nullptr;
    if (SUCCEEDED(CoCreateInstance(kSoftwareCaptureFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&software))) &&
        software != nullptr) {
      callback(context, software, L"Elgato Game Capture HD", L"__elgato");
      release(software);
    }
  }
  release(monikers);
  release(devices);
  return true;
}

bool CollectVideoDevice(void* context, IBaseFilter* filter, const wchar_t* name, const wchar_t* path) {
  auto& list = *static_cast<std::vector<CaptureDeviceInfo>*>(context);
  IPin* pin = nullptr;
  if (GetPinByCategory(filter, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, &pin)) release(pin);
  // A null path is stored as an empty string, and both flags stay false.
  list.push_back(CaptureDeviceInfo{name, path != nullptr ? path : L"", false, false});
  return true;
}

bool RefreshVideoDevices(std::vector<CaptureDeviceInfo>& list) {
  // The list is cleared first, so a failed enumeration leaves it empty rather than stale.
  list.clear();
  return EnumDevices(CLSID_VideoInputDeviceCategory, CollectVideoDevice, &list);
}

bool MatchDeviceByNameAndPath(void* context, IBaseFilter* filter, const wchar_t* name, const wchar_t* path) {
  auto& search = *static_cast<DeviceSearchContext*>(context);
  // A non-empty wanted name must equal the device name exactly, case included, or the device is
  // skipped and the walk goes on.
  if (search.name != nullptr && search.name[0] != 0 && std::wcscmp(search.name, name) != 0) return true;
  // Keeps one reference to the latest name match, taking the new one before dropping the old one.
  // Example: device A matches by name with a different path, then device B matches both. found
  // holds A, then B, and the walk stops at B.
  if (search.found != filter) {
    filter->AddRef();
    release(search.found);
    search.found = filter;
  }
  // With no path on either side the match cannot be confirmed, so the walk continues and a later
  // name match may replace found.
  if (path == nullptr || search.path == nullptr) return true;
  return std::wcscmp(path, search.path) != 0;
}

bool FindDeviceFilter(REFCLSID category, const wchar_t* name, const wchar_t* path, IBaseFilter** filter) {
  *filter = nullptr;
  DeviceSearchContext search{nullptr, name, path};
  // On success the search's reference passes to the caller, who must Release it; a name match with
  // a different path is returned when no full match follows it.
  if (EnumDevices(category, MatchDeviceByNameAndPath, &search) && search.found != nullptr) {
    *filter = search.found;
    return true;
  }
  release(search.found);
  return false;
}

bool GetPinByCategory(IBaseFilter* filter, REFGUID /*mediaType*/, REFGUID category, PIN_DIRECTION direction,
                      IPin** pin) {
  *pin = nullptr;
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return false;
  IPin* candidate = nullptr;
  bool found = false;
  // found is tested before Next, so no further pin is fetched once one matches.
  while (!found && pins->Next(1, &candidate, nullptr) == S_OK && candidate != nullptr) {
    PIN_DIRECTION pinDirection;
    if (SUCCEEDED(candidate->QueryDirection(&pinDirection)) && pinDirection == direction) {
      IKsPropertySet* properties = nullptr;
      // A pin with no property set cannot report its category, so it matches any category.
      if (FAILED(queryInterface(candidate, IID_IKsPropertySet, &properties)) || properties == nullptr) {
        found = true;
      } else {
        GUID pinCategory{};
        DWORD returned = 0;
        const HRESULT read = properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &pinCategory,
                                             sizeof(pinCategory), &returned);
        release(properties);
        // When the category read fails, only E_NOINTERFACE counts as a match; any other failure
        // skips the pin.
        found = SUCCEEDED(read) ? pinCategory == category : read == E_NOINTERFACE;
      }
    }
    if (found) {
      *pin = candidate;  // the enumerator's reference goes to the caller
    } else {
      release(candidate);
    }
  }
  release(pins);
  return found;
}

std::wstring WidenBytes(const char* bytes, size_t length) {
  std::wstring wide(length, L'\0');
  for (size_t i = 0; i < length; ++i) {
    // Sign-extends through signed char and int16_t: byte 0x41 gives 0x0041, and byte 0xE4 gives
    // 0xFFE4.
    const auto unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(bytes[i])));
    wide[i] = static_cast<wchar_t>(unit);
  }
  return wide;
}

bool CreateCaptureGraph(IFilterGraph** graph, ICaptureGraphBuilder2** builder, IMediaControl** control) {
  *graph = nullptr;
  *builder = nullptr;
  *control = nullptr;
  IFilterGraph* madeGraph = nullptr;
  ICaptureGraphBuilder2* madeBuilder = nullptr;
  IMediaControl* madeControl = nullptr;
  IGraphBuilder* graphBuilder = nullptr;
  // Each step runs only if the previous one succeeded, so the builder is bound to the graph before
  // the media control is taken from it.
  const bool made =
      SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                 reinterpret_cast<void**>(&madeGraph))) &&
      SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                 reinterpret_cast<void**>(&madeBuilder))) &&
      SUCCEEDED(queryInterface(madeGraph, IID_IGraphBuilder, &graphBuilder)) &&
      SUCCEEDED(madeBuilder->SetFiltergraph(graphBuilder)) &&
      SUCCEEDED(queryInterface(madeGraph, IID_IMediaControl, &madeControl));
  release(graphBuilder);
  // On any failure every object made so far is released and the outputs stay null, so the caller
  // owns all three or none.
  if (!made) {
    release(madeControl);
    release(madeBuilder);
    release(madeGraph);
    return false;
  }
  *graph = madeGraph;
  *builder = madeBuilder;
  *control = madeControl;
  return true;
}

void SetAVerMediaTonemapper(IBaseFilter* filter, bool enable) {
  if (filter == nullptr) return;
  IKsPropertySet* properties = nullptr;
  if (FAILED(queryInterface(filter, IID_IKsPropertySet, &properties)) || properties == nullptr) return;
  // All 32 zeroed bytes go out as the property data, and the last 8, from byte 24 on, also go out
  // as the instance data, whose first byte holds the 0 or 1 flag.
  uint8_t buffer[32] = {};
  const uint32_t value = enable ? 1 : 0;
  const uint8_t little[4] = {static_cast<uint8_t>(value), 0, 0, 0};
  std::memcpy(buffer + 24, little, sizeof(little));
  if (SUCCEEDED(properties->Set(kAVerMediaTonemapperSet, 2, buffer + 24, 8, buffer, sizeof(buffer)))) {
    std::printf("AVerMedia tonemapper enable=%lu", static_cast<unsigned long>(value));
  }
  release(properties);
  // The second tonemapper path is always tried as well, whatever happened with the first property
  // set.
  SetAVerMediaGC553Tonemapper(filter, enable);
}

bool SetAVerMediaGC553Tonemapper(IBaseFilter* filter, bool enable) {
  if (filter == nullptr) return false;
  IKsControl* control = nullptr;
  IKsTopologyInfo* topology = nullptr;
  bool written = false;
  DWORD nodes = 0;
  if (SUCCEEDED(queryInterface(filter, IID_IKsControl, &control)) && control != nullptr &&
      SUCCEEDED(queryInterface(filter, IID_IKsTopologyInfo, &topology)) && topology != nullptr &&
      SUCCEEDED(topology->get_NumNodes(&nodes)) && nodes > 0) {
    bool haveNode = false;
    DWORD node = 0;
    // Scans every node and keeps the last device-specific one; with no such node nothing is
    // written and false is returned.
    for (DWORD i = 0; i < nodes; ++i) {
      GUID type{};
      if (SUCCEEDED(topology->get_NodeType(i, &type)) && type == KSNODETYPE_DEV_SPECIFIC) {
        node = i;
        haveNode = true;
      }
    }
    if (haveNode) {
      KSP_NODE request{};
      request.Property.Set = kAVerMediaGC553Set;
      request.Property.Id = 11;
      // The topology flag makes the request address the node in NodeId, so the full KSP_NODE size
      // is passed.
      request.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
      request.NodeId = node;
      uint8_t value[20] = {};
      ULONG returned = 0;
      // The current value is read first so that the write changes only two bytes; a reply shorter
      // than 18 bytes would not reach byte 17, so no write follows.
      if (SUCCEEDED(control->KsProperty(&request.Property, sizeof(request), value, sizeof(value), &returned)) &&
          returned >= 18) {
        value[15] = 2;
        value[17] = enable ? 1 : 0;
        request.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
        // The same request is reused with the set flag; everything except bytes 15 and 17 goes
        // back as it was read.
        written = SUCCEEDED(control->KsProperty(&request.Property, sizeof(request), value, sizeof(value), &returned));
        if (written) std::printf("AVerMedia GC553 tonemapper enable=%d", enable ? 1 : 0);
      }
    }
  }
  release(topology);
  release(control);
  return written;
}
