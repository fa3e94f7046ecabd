// COM objects of the DirectShow stand-in: the system device enumerator over the machine's V4L2
// capture devices and the registered ones, their monikers, property bags, filters and pins, the
// property frame, and the graph objects.
#include <directshow_standin/devices.h>
#include <dshow.h>
#include <ks.h>
#include <win32_standin/system.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// ----- Identities.

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const CLSID CLSID_VideoInputDeviceCategory = {
    0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const IID IID_ICaptureGraphBuilder2 = {
    0x93E5A4E0, 0x2D50, 0x11D2, {0xAB, 0xFA, 0x00, 0xA0, 0xC9, 0xC6, 0xE3, 0x8D}};
const CLSID CLSID_CaptureGraphBuilder2 = {
    0xBF87B6E1, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
const GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const IID IID_ISpecifyPropertyPages = {
    0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IKsControl = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const IID IID_IKsTopologyInfo = {0x720D4AC0, 0x7533, 0x11D3, {0xA5, 0xD6, 0x00, 0xC0, 0x4F, 0x6A, 0x1E, 0xB2}};
const GUID KSNODETYPE_DEV_SPECIFIC = {
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

namespace directshow_standin {
const CLSID CLSID_SoftwareCaptureFilter = {
    0x39F50F4C, 0x99E1, 0x464A, {0xB6, 0xF9, 0xD6, 0x05, 0xB4, 0xFB, 0x59, 0x18}};
const GUID kVideoSettingsPage = {0x7D1E2C40, 0x3B5A, 0x4F21, {0x9C, 0x11, 0x5E, 0x60, 0x7A, 0x12, 0x34, 0x01}};
}  // namespace directshow_standin

namespace {

using namespace directshow_standin;

// A machine device's id is this base plus its video<n> number; for example, video2 becomes
// 4294967298. These ids cannot meet registered ids counting up from 1, or the software filter's 0.
constexpr DeviceId kMachineDeviceBase = DeviceId{1} << 32;

// Shared by the registration list, enumerator snapshots, monikers, bags and filters, so objects
// already handed out keep their device after UnregisterDevice or Reset.
struct DeviceRecord {
  DeviceId id;
  DeviceSpec spec;  // nodes' values change with writes, under the state mutex
};

// Process-wide; every field is read and written only under mutex.
struct State {
  std::mutex mutex;
  std::vector<std::shared_ptr<DeviceRecord>> registered;
  // Reset leaves this alone, so ids are never handed out twice in one process.
  DeviceId nextId = 1;
  bool softwareFilter = false;
  std::string sysfsRoot = "/sys";
  std::vector<ShownPropertyFrame> frames;
  std::vector<PropertyWrite> writes;
  // Keyed by the raw bytes that keyOf takes from the class GUID, giving the set an ordering.
  std::set<std::vector<uint8_t>> failingClasses;
};

State& state() {
  static State instance;
  return instance;
}

// Incremented by each ComObject constructor and decremented by each destructor; LiveObjects
// reports it so tests can spot leaked references.
std::atomic<long> liveObjects{0};

// Copies the GUID's bytes to serve as an ordered key.
std::vector<uint8_t> keyOf(const GUID& guid) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guid);
  return std::vector<uint8_t>(bytes, bytes + sizeof(GUID));
}

// Overloads chosen by pointer type give answers<> each interface's identity without a lookup
// table.
const IID& iidOf(IPropertyBag*) { return IID_IPropertyBag; }
const IID& iidOf(IMoniker*) { return IID_IMoniker; }
const IID& iidOf(IEnumMoniker*) { return IID_IEnumMoniker; }
const IID& iidOf(ICreateDevEnum*) { return IID_ICreateDevEnum; }
const IID& iidOf(IPin*) { return IID_IPin; }
const IID& iidOf(IEnumPins*) { return IID_IEnumPins; }
const IID& iidOf(IBaseFilter*) { return IID_IBaseFilter; }
const IID& iidOf(IKsPropertySet*) { return IID_IKsPropertySet; }
const IID& iidOf(ISpecifyPropertyPages*) { return IID_ISpecifyPropertyPages; }
const IID& iidOf(IKsControl*) { return IID_IKsControl; }
const IID& iidOf(IKsTopologyInfo*) { return IID_IKsTopologyInfo; }
const IID& iidOf(IMediaControl*) { return IID_IMediaControl; }
const IID& iidOf(ICaptureGraphBuilder2*) { return IID_ICaptureGraphBuilder2; }

// Whether an interface answers to the identity: its own, or that of the interface it extends.
template <typename Interface>
bool answers(REFIID iid) {
  return iid == iidOf(static_cast<Interface*>(nullptr));
}
// IGraphBuilder extends IFilterGraph, so an object offering it answers both identities.
template <>
bool answers<IGraphBuilder>(REFIID iid) {
  return iid == IID_IGraphBuilder || iid == IID_IFilterGraph;
}

// A reference-counted object with the given interfaces; offers() may withhold some of them.
template <typename Primary, typename... Others>
class ComObject : public Primary, public Others... {
 public:
  // Each object counts itself in liveObjects for its whole lifetime.
  ComObject() { ++liveObjects; }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() { --liveObjects; }

  // IUnknown is always handed out through Primary, so every query for it on one object yields the
  // same pointer. Other identities are tried in the order Primary, Others... On success the caller
  // receives its own added reference.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(static_cast<Primary*>(this));
    } else {
      find<Primary, Others...>(iid, object);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Subclasses return false to hide an interface their spec marks as absent; QueryInterface then
  // fails with E_NOINTERFACE even though the C++ base exists.
  virtual bool offers(REFIID /*iid*/) const { return true; }

 private:
  // Casts this to the first interface that both answers the identity and is offered; if none does,
  // object stays null.
  template <typename First, typename... Rest>
  void find(REFIID iid, void** object) {
    if (answers<First>(iid) && offers(iid)) {
      *object = static_cast<First*>(this);
      return;
    }
    if constexpr (sizeof...(Rest) > 0) find<Rest...>(iid, object);
  }

  // Starts at 1 for the creator; Release deletes the object when the count reaches 0.
  std::atomic<ULONG> references_{1};
};

// ----- Pins.

class Pin final : public ComObject<IPin, IKsPropertySet> {
 public:
  // Keeps its own copy of the spec, so later changes to a device's pin list do not reach pins
  // already handed out.
  explicit Pin(PinSpec spec) : spec_(spec) {}

  HRESULT QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) return E_POINTER;
    if (spec_.directionFails) return E_FAIL;
    *direction = spec_.direction;
    return S_OK;
  }
  HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  // Only the pin category is readable. A wrong set or id fails with the matching property error,
  // and a failing categoryRead is returned before the buffer is checked. The buffer must hold a
  // whole GUID.
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
    if (!(set == AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (FAILED(spec_.categoryRead)) return spec_.categoryRead;
    if (data == nullptr) return E_POINTER;
    if (length < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &spec_.category, sizeof(GUID));
    if (returned != nullptr) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (!(set == AMPROPSETID_Pin) || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support != nullptr) *support = 1;  // get
    return S_OK;
  }

 private:
  // IKsPropertySet is offered only when the spec has a property set; IPin is always offered.
  bool offers(REFIID iid) const override { return !(iid == IID_IKsPropertySet) || spec_.hasPropertySet; }

  const PinSpec spec_;
};

// Hands out fetched objects one reference each; S_FALSE once fewer than asked were left.
template <typename Interface, typename Item, typename Make>
HRESULT nextItems(const std::vector<Item>& items, size_t& position, ULONG count, Interface** out,
                  ULONG* fetched, Make make) {
  // fetched may be null only when at most one item is asked for.
  if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
  ULONG given = 0;
  while (given < count && position < items.size()) out[given++] = make(items[position++]);
  if (fetched != nullptr) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

class PinEnum final : public ComObject<IEnumPins> {
 public:
  explicit PinEnum(std::vector<PinSpec> pins) : pins_(std::move(pins)) {}

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    return nextItems(pins_, position_, count, pins, fetched, [](const PinSpec& spec) -> IPin* { return new Pin(spec); });
  }
  HRESULT Skip(ULONG count) override {
    // Skipping past the end stops at the end. Example: with 2 items, Skip(2) from 0 leaves
    // position at 2 and returns S_FALSE.
    position_ = std::min(pins_.size(), position_ + count);
    return position_ < pins_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

 private:
  const std::vector<PinSpec> pins_;
  size_t position_ = 0;
};

// ----- Filters.

class DeviceFilter final
    : public ComObject<IBaseFilter, ISpecifyPropertyPages, IKsPropertySet, IKsControl, IKsTopologyInfo> {
 public:
  // Shares the record with the moniker that made it, so node values written through one filter are
  // seen by every filter of the same device.
  explicit DeviceFilter(std::shared_ptr<DeviceRecord> device) : device_(std::move(device)) {}

  DeviceId id() const { return device_->id; }

  HRESULT EnumPins(IEnumPins** pins) override {
    if (pins == nullptr) return E_POINTER;
    *pins = nullptr;
    if (device_->spec.enumPinsFails) return E_FAIL;
    *pins = new PinEnum(device_->spec.pins);
    return S_OK;
  }

  // The output is cleared first, so every failure leaves an empty list. The page array comes from
  // CoTaskMemAlloc and belongs to the caller. A success code other than S_OK in getPagesResult is
  // returned together with the pages.
  HRESULT GetPages(CAUUID* pages) override {
    if (pages == nullptr) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    const DeviceSpec& spec = device_->spec;
    if (FAILED(spec.getPagesResult)) return spec.getPagesResult;
    if (!spec.propertyPages.empty()) {
      pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(spec.propertyPages.size() * sizeof(GUID)));
      if (pages->pElems == nullptr) return E_OUTOFMEMORY;
      std::copy(spec.propertyPages.begin(), spec.propertyPages.end(), pages->pElems);
      pages->cElems = static_cast<ULONG>(spec.propertyPages.size());
    }
    return spec.getPagesResult;
  }

  // The filter's vendor property set takes every write and keeps a record of it.
  HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD length) override {
    // A null buffer is accepted only with a length of zero; after that check every write succeeds
    // and is recorded.
    if ((instance == nullptr && instanceLength != 0) || (data == nullptr && length != 0)) return E_POINTER;
    record(set, id, bytes(instance, instanceLength), bytes(data, length), std::nullopt);
    return S_OK;
  }
  HRESULT Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
    if (support != nullptr) *support = 2;  // set
    return S_OK;
  }

  // Node properties: a get reads the node's value, a set replaces it (and is recorded).
  HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                     ULONG* returned) override {
    // The property must be at least a KSP_NODE, because the node id is read from it.
    if (property == nullptr || propertyLength < sizeof(KSP_NODE) || (data == nullptr && dataLength != 0)) {
      return E_INVALIDARG;
    }
    KSP_NODE request;
    std::memcpy(&request, property, sizeof(request));
    const ULONG flags = request.Property.Flags;
    // Only node requests carrying the topology flag are served.
    if ((flags & KSPROPERTY_TYPE_TOPOLOGY) == 0) return E_PROP_SET_UNSUPPORTED;
    // Node values live in the shared device record and are changed below, so the state mutex
    // guards them.
    std::lock_guard<std::mutex> lock(state().mutex);
    auto& nodes = device_->spec.nodes;
    if (request.NodeId >= nodes.size()) return E_INVALIDARG;
    NodeSpec& node = nodes[request.NodeId];
    // When both get and set flags are present, get is served. It copies at most valueLength bytes,
    // capped by the 20-byte array and by dataLength. Example: valueLength 8 with dataLength 20
    // copies 8 and reports 8.
    if ((flags & KSPROPERTY_TYPE_GET) != 0) {
      const ULONG available = std::min<ULONG>(node.valueLength, node.value.size());
      const ULONG copied = std::min(available, dataLength);
      if (copied > 0) std::memcpy(data, node.value.data(), copied);
      if (returned != nullptr) *returned = copied;
      return S_OK;
    }
    if ((flags & KSPROPERTY_TYPE_SET) != 0) {
      // The node stores at most 20 bytes, but the record keeps every byte passed. Example: a
      // 24-byte set stores the first 20 and records all 24.
      const ULONG copied = std::min<ULONG>(dataLength, node.value.size());
      if (copied > 0) std::memcpy(node.value.data(), data, copied);
      if (returned != nullptr) *returned = 0;
      // Pushed directly because the mutex is already held, and record() would lock it a second
      // time.
      state().writes.push_back(
          {device_->id, request.Property.Set, request.Property.Id, {}, bytes(data, dataLength), request.NodeId});
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT get_NumNodes(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(device_->spec.nodes.size());
    return S_OK;
  }
  HRESULT get_NodeType(DWORD index, GUID* type) override {
    if (type == nullptr) return E_POINTER;
    if (index >= device_->spec.nodes.size()) return E_INVALIDARG;
    *type = device_->spec.nodes[index].type;
    return S_OK;
  }

 private:
  // IBaseFilter is always offered; the other interfaces follow the device spec's flags.
  bool offers(REFIID iid) const override {
    const DeviceSpec& spec = device_->spec;
    if (iid == IID_ISpecifyPropertyPages) return spec.hasPropertyPages;
    if (iid == IID_IKsPropertySet) return spec.hasFilterPropertySet;
    if (iid == IID_IKsControl || iid == IID_IKsTopologyInfo) return spec.hasKsControl;
    return true;
  }
  // A zero length gives an empty vector without touching data, which may be null there.
  static std::vector<uint8_t> bytes(const void* data, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(data);
    return length == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(begin, begin + length);
  }
  void record(REFGUID set, ULONG id, std::vector<uint8_t> instance, std::vector<uint8_t> data,
              std::optional<ULONG> node) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().writes.push_back({device_->id, set, id, std::move(instance), std::move(data), node});
  }

  const std::shared_ptr<DeviceRecord> device_;
};

// ----- Monikers and property bags.

class PropertyBag final : public ComObject<IPropertyBag> {
 public:
  explicit PropertyBag(std::shared_ptr<const DeviceRecord> device) : device_(std::move(device)) {}

  // Only VT_EMPTY or VT_BSTR requests are served. An unknown name or a missing value fails with
  // E_FAIL. On success the caller owns the BSTR and frees it with VariantClear or SysFreeString.
  HRESULT Read(LPCOLESTR name, VARIANT* variant, IErrorLog*) override {
    if (name == nullptr || variant == nullptr) return E_POINTER;
    if (variant->vt != VT_BSTR && variant->vt != VT_EMPTY) return E_FAIL;  // only strings here
    const std::optional<std::wstring>* value = nullptr;
    if (std::wcscmp(name, L"FriendlyName") == 0) value = &device_->spec.friendlyName;
    if (std::wcscmp(name, L"DevicePath") == 0) value = &device_->spec.devicePath;
    if (value == nullptr || !value->has_value()) return E_FAIL;
    variant->vt = VT_BSTR;
    variant->bstrVal = SysAllocString((*value)->c_str());
    return variant->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The bag is read-only.
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

 private:
  const std::shared_ptr<const DeviceRecord> device_;
};

class DeviceMoniker final : public ComObject<IMoniker> {
 public:
  explicit DeviceMoniker(std::shared_ptr<DeviceRecord> device) : device_(std::move(device)) {}

  // Every bind makes a new filter. QueryInterface adds the caller's reference and Release drops
  // the creator's, so an unsupported iid frees the filter and returns E_NOINTERFACE.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!device_->spec.bindsToFilter) return E_FAIL;
    auto* filter = new DeviceFilter(device_);
    const HRESULT result = filter->QueryInterface(iid, object);
    filter->Release();
    return result;
  }
  // Same pattern as BindToObject: a new bag per call, freed at once if the iid is not supported.
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* bag = new PropertyBag(device_);
    const HRESULT result = bag->QueryInterface(iid, object);
    bag->Release();
    return result;
  }

 private:
  const std::shared_ptr<DeviceRecord> device_;
};

class MonikerEnum final : public ComObject<IEnumMoniker> {
 public:
  explicit MonikerEnum(std::vector<std::shared_ptr<DeviceRecord>> devices) : devices_(std::move(devices)) {}

  HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    return nextItems(devices_, position_, count, monikers, fetched,
                     [](const std::shared_ptr<DeviceRecord>& device) -> IMoniker* { return new DeviceMoniker(device); });
  }
  HRESULT Skip(ULONG count) override {
    position_ = std::min(devices_.size(), position_ + count);
    return position_ < devices_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

 private:
  const std::vector<std::shared_ptr<DeviceRecord>> devices_;  // a snapshot: later changes don't show
  size_t position_ = 0;
};

// Reads the first line without its newline; returns empty when the file is missing or unreadable.
std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The machine's V4L2 capture nodes, in the order of their numbers.
std::vector<std::shared_ptr<DeviceRecord>> machineDevices(const std::string& root) {
  // Keyed by node number, so devices come out in numeric order (video2 before video10) whatever
  // order the directory lists them in.
  std::map<unsigned long, std::shared_ptr<DeviceRecord>> found;
  // With the error_code form, a missing folder ends iteration at once instead of throwing.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(root) / "class" / "video4linux";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string node = entry.path().filename().string();
    // Accepts only "video" followed by 1 to 9 digits; the length cap keeps the std::stoul below
    // within range.
    if (node.size() <= 5 || node.compare(0, 5, "video") != 0 ||
        node.find_first_not_of("0123456789", 5) != std::string::npos || node.size() > 14) {
      continue;
    }
    const std::string index = readLine(entry.path() / "index");
    // A missing index file reads as empty, and the node still counts as a capture node.
    if (!index.empty() && index != "0") continue;  // metadata and further nodes of one device
    const std::string name = readLine(entry.path() / "name");
    if (name.empty()) continue;
    const unsigned long number = std::stoul(node.substr(5));
    DeviceSpec spec;
    // The first call measures and the second converts; if measuring fails, the friendly name is
    // empty.
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    spec.friendlyName = wide;
    // After the checks above the node name is ASCII, so widening it byte by byte is exact.
    spec.devicePath = L"/dev/" + std::wstring(node.begin(), node.end());
    spec.propertyPages = {kVideoSettingsPage};
    // A machine device's id is kMachineDeviceBase plus its node number, and it offers the video
    // settings page.
    found[number] = std::make_shared<DeviceRecord>(DeviceRecord{kMachineDeviceBase + number, std::move(spec)});
  }
  std::vector<std::shared_ptr<DeviceRecord>> devices;
  for (auto& [number, device] : found) devices.push_back(std::move(device));
  return devices;
}

class SystemDeviceEnum final : public ComObject<ICreateDevEnum> {
 public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    // Any other category is reported as having no devices: S_FALSE with a null enumerator.
    if (!(category == CLSID_VideoInputDeviceCategory)) return S_FALSE;
    State& s = state();
    std::vector<std::shared_ptr<DeviceRecord>> devices;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // sysfs is read again on every call under the mutex. Machine devices come first, then
      // registered devices in the order they were registered.
      devices = machineDevices(s.sysfsRoot);
      devices.insert(devices.end(), s.registered.begin(), s.registered.end());
    }
    // An empty list also gives S_FALSE with no enumerator, as the interface specifies.
    if (devices.empty()) return S_FALSE;
    *enumerator = new MonikerEnum(std::move(devices));
    return S_OK;
  }
};

// ----- Graphs.

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl> {
 public:
  // Accepts any non-null filter without keeping it; Run and Stop always succeed.
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR) override { return filter == nullptr ? E_POINTER : S_OK; }
  HRESULT Run() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
};

class CaptureGraphBuilder final : public ComObject<ICaptureGraphBuilder2> {
 public:
  ~CaptureGraphBuilder() override {
    if (graph_ != nullptr) graph_->Release();
  }
  // Holds one reference to the graph, released by the destructor; a second call fails with
  // E_UNEXPECTED instead of replacing the graph.
  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (graph == nullptr) return E_POINTER;
    if (graph_ != nullptr) return E_UNEXPECTED;
    graph->AddRef();
    graph_ = graph;
    return S_OK;
  }

 private:
  IGraphBuilder* graph_ = nullptr;
};

// Each instance gets a fresh record with id kSoftwareFilterId. Apart from its names and its single
// settings page, it uses the DeviceSpec defaults.
std::shared_ptr<DeviceRecord> softwareFilterRecord() {
  DeviceSpec spec;
  spec.friendlyName = L"Elgato Game Capture HD";
  spec.devicePath = L"__elgato";
  spec.propertyPages = {kVideoSettingsPage};
  return std::make_shared<DeviceRecord>(DeviceRecord{kSoftwareFilterId, std::move(spec)});
}

// Returns the new object with its creator's reference. It returns null for an unknown class, or
// for the software filter while its class is unregistered; the caller turns null into
// REGDB_E_CLASSNOTREG.
IUnknown* makeInstance(REFCLSID clsid, State& s) {
  if (clsid == CLSID_SystemDeviceEnum) return static_cast<ICreateDevEnum*>(new SystemDeviceEnum());
  if (clsid == CLSID_FilterGraph) return static_cast<IGraphBuilder*>(new FilterGraph());
  if (clsid == CLSID_CaptureGraphBuilder2) return static_cast<ICaptureGraphBuilder2*>(new CaptureGraphBuilder());
  if (clsid == CLSID_SoftwareCaptureFilter && s.softwareFilter) {
    return static_cast<IBaseFilter*>(new DeviceFilter(softwareFilterRecord()));
  }
  return nullptr;
}

}  // namespace

// Checks run in this order: the out pointer, the apartment, aggregation, the context, then the
// failing classes and registration. QueryInterface followed by Release leaves the caller with the
// only reference, and frees the object when the iid is not supported.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!win32_standin::IsComInitialized()) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  State& s = state();
  IUnknown* made = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // A class marked as failing returns E_FAIL even if it is not registered, because this check
    // comes before makeInstance.
    if (s.failingClasses.count(keyOf(clsid)) != 0) return E_FAIL;
    made = makeInstance(clsid, s);
  }
  if (made == nullptr) return REGDB_E_CLASSNOTREG;
  const HRESULT result = made->QueryInterface(iid, object);
  made->Release();
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  // The block holds a 32-bit byte length, then the characters and a terminating zero; the BSTR
  // points just past the length. Example: a 2-character string stores 2 * sizeof(OLECHAR) as its
  // length.
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  block[0] = static_cast<uint32_t>(length * sizeof(OLECHAR));
  auto* string = reinterpret_cast<OLECHAR*>(block + 1);
  std::wmemcpy(string, text, length + 1);
  return string;
}

void SysFreeString(BSTR text) {
  // Steps back over the length prefix to free the block that SysAllocString allocated.
  if (text != nullptr) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) {
  // Turns the stored byte length back into a count of characters.
  return text == nullptr ? 0 : reinterpret_cast<uint32_t*>(text)[-1] / sizeof(OLECHAR);
}

void VariantInit(VARIANT* variant) {
  if (variant == nullptr) return;
  // Clears the whole union as well, so no stale string pointer is left behind.
  std::memset(variant, 0, sizeof(*variant));
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  // Only BSTR contents are freed; any other type is simply reset to VT_EMPTY.
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  VariantInit(variant);
  return S_OK;
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, const CLSID* pages, LCID locale,
                               DWORD, LPVOID) {
  // A null array is accepted only with a count of zero.
  if ((objectCount > 0 && objects == nullptr) || (pageCount > 0 && pages == nullptr)) return E_POINTER;
  ShownPropertyFrame frame{owner, x, y, caption != nullptr ? caption : L"", {}, {}, locale};
  for (ULONG i = 0; i < objectCount; ++i) {
    if (objects[i] == nullptr) return E_POINTER;
    // Records which registered or machine device each object belongs to, or none for another
    // object. A null entry fails the call before anything is recorded.
    frame.objects.push_back(DeviceOf(objects[i]));
  }
  frame.pages.assign(pages, pages + pageCount);
  std::lock_guard<std::mutex> lock(state().mutex);
  state().frames.push_back(std::move(frame));
  return S_OK;  // the user closed it at once
}

namespace directshow_standin {

DeviceId RegisterDevice(DeviceSpec spec) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The id is taken from the counter under the lock, so concurrent registrations always get
  // distinct ids.
  const DeviceId id = s.nextId++;
  s.registered.push_back(std::make_shared<DeviceRecord>(DeviceRecord{id, std::move(spec)}));
  return id;
}

void UnregisterDevice(DeviceId id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only later enumerations are affected; existing snapshots, monikers and filters keep their
  // shared record.
  std::erase_if(s.registered, [id](const auto& device) { return device->id == id; });
}

// nextId is left alone, so ids are not reused after a Reset.
void Reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.registered.clear();
  s.softwareFilter = false;
  s.sysfsRoot = "/sys";
  s.frames.clear();
  s.writes.clear();
  s.failingClasses.clear();
}

void SetSoftwareFilterRegistered(bool registered) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().softwareFilter = registered;
}

void SetSysfsRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().sysfsRoot = root;
}

void SetClassFails(REFCLSID clsid, bool fails) {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (fails) {
    state().failingClasses.insert(keyOf(clsid));
  } else {
    state().failingClasses.erase(keyOf(clsid));
  }
}

// Queries IBaseFilter and then checks the C++ type, so any other filter gives none. The reference
// taken by the query is released before returning.
std::optional<DeviceId> DeviceOf(IUnknown* object) {
  if (object == nullptr) return std::nullopt;
  IBaseFilter* filter = nullptr;
  if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) return std::nullopt;
  auto* ours = dynamic_cast<DeviceFilter*>(filter);
  const std::optional<DeviceId> id = ours ? std::optional<DeviceId>(ours->id()) : std::nullopt;
  filter->Release();
  return id;
}

std::vector<ShownPropertyFrame> ShownPropertyFrames() {
  std::lock_guard<std::mutex> lock(state().mutex);
  // Returns copies, so tests can read them while other threads keep recording.
  return state().frames;
}

std::vector<PropertyWrite> PropertyWrites() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().writes;
}

// Read without the mutex because the counter is atomic.
long LiveObjects() { return liveObjects.load(); }

}  // namespace directshow_standin
