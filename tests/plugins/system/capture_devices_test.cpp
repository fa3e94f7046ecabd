// The capture-device helpers over the DirectShow stand-in: the machine's V4L2 devices as sysfs
// describes them (a tree of the test's own), the devices a test registers and the software
// capture filter.
#include "plugins/system/capture_devices.h"

#include <directshow_standin/devices.h>
#include <ks.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using directshow_standin::DeviceId;
using directshow_standin::DeviceSpec;
using directshow_standin::PinSpec;

namespace {

// One call of the enumeration callback as the tests compare it: a null path is kept as nullopt,
// apart from an empty one, and the defaulted == lets whole vectors of offers be compared with
// EXPECT_EQ.
struct Offered {
  std::wstring name;
  std::optional<std::wstring> path;
  std::optional<DeviceId> device;
  bool operator==(const Offered&) const = default;
};

// Collects offers; stopAfter is the count after which record returns false, and SIZE_MAX means it
// keeps returning true for any list these tests build.
struct Recorder {
  std::vector<Offered> offered;
  size_t stopAfter = SIZE_MAX;
};

// Matches the EnumDevices callback signature, with context being a Recorder; returning false asks
// the enumeration to stop, so a stopAfter of 1 yields exactly one offer, as the main enumeration
// test checks.
bool record(void* context, IBaseFilter* filter, const wchar_t* name, const wchar_t* path) {
  auto& recorder = *static_cast<Recorder*>(context);
  recorder.offered.push_back({name, path ? std::optional<std::wstring>(path) : std::nullopt,
                              directshow_standin::DeviceOf(filter)});
  return recorder.offered.size() < recorder.stopAfter;
}

// A registered device with a friendly name and an optional device path; every other DeviceSpec
// field keeps its default, which these tests treat as a bindable device.
DeviceSpec device(const wchar_t* name, std::optional<std::wstring> path) {
  DeviceSpec spec;
  spec.friendlyName = name;
  spec.devicePath = std::move(path);
  return spec;
}

class CaptureDevicesTest : public ::testing::Test {
 protected:
  // COM comes up before the devices are reset and the sysfs tree is made; the tree is keyed by the
  // process id so parallel test processes do not share it, and it is removed first so a tree left
  // by an earlier run adds no devices.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    directshow_standin::Reset();
    // No machine devices unless a test writes them.
    sysfs = fs::temp_directory_path() / ("sysfs-" + std::to_string(getpid()));
    fs::remove_all(sysfs);
    fs::create_directories(sysfs / "class" / "video4linux");
    directshow_standin::SetSysfsRoot(sysfs.string());
    // Taken last, so TearDown counts only the objects a test creates and does not give back.
    baseline = directshow_standin::LiveObjects();
  }
  void TearDown() override {
    // Each reference handed out by EnumDevices, FindDeviceFilter or GetPinByCategory must be
    // released by the test, or the count stays above the baseline.
    EXPECT_EQ(directshow_standin::LiveObjects(), baseline) << "a reference was not given back";
    directshow_standin::Reset();
    fs::remove_all(sysfs);
    CoUninitialize();
  }
  // Writes a video4linux node as sysfs shows it, a name file and an optional index file, each
  // ending in a newline; a null index leaves the index file out, and such a node is still offered,
  // while one with index 1 is not.
  void addV4l2Node(int number, const std::string& name, const char* index) {
    const fs::path node = sysfs / "class" / "video4linux" / ("video" + std::to_string(number));
    fs::create_directories(node);
    std::ofstream(node / "name") << name << "\n";
    if (index != nullptr) std::ofstream(node / "index") << index << "\n";
  }
  std::vector<Offered> enumerate(size_t stopAfter = SIZE_MAX) {
    Recorder recorder;
    recorder.stopAfter = stopAfter;
    // EnumDevices reports success even when the callback stops it early, so this expectation holds
    // for every stopAfter.
    EXPECT_TRUE(EnumDevices(CLSID_VideoInputDeviceCategory, record, &recorder));
    return recorder.offered;
  }
  // The device FindDeviceFilter picks, or none; checks the caller got exactly one reference.
  std::optional<DeviceId> find(const std::wstring& name, const wchar_t* path) {
    IBaseFilter* filter = nullptr;
    // On failure the out pointer must stay null, so a caller never receives a dangling or
    // half-made reference.
    if (!FindDeviceFilter(CLSID_VideoInputDeviceCategory, name.c_str(), path, &filter)) {
      EXPECT_EQ(filter, nullptr);
      return std::nullopt;
    }
    const auto id = directshow_standin::DeviceOf(filter);
    // A count of zero after this one Release shows FindDeviceFilter handed over exactly one
    // reference and kept none of its own.
    EXPECT_EQ(filter->Release(), 0u);
    return id;
  }

  fs::path sysfs;
  long baseline = 0;
};

// Machine devices get ids from this base plus their video node number, so /dev/video2 is kMachine
// + 2.
constexpr DeviceId kMachine = DeviceId{1} << 32;
constexpr DeviceId kSoftware = directshow_standin::kSoftwareFilterId;

// Nodes are created in the order 2, 0, 1, 10 yet offered as 0, 2, 10: sorted by number, with the
// second node of the same camera left out.
TEST_F(CaptureDevicesTest, EnumerationOffersMachineThenRegisteredDevicesThenTheSoftwareFilter) {
  addV4l2Node(2, "USB Capture HDMI", "0");
  addV4l2Node(0, "Integrated Camera: Integrated C", "0");
  addV4l2Node(1, "Integrated Camera: Integrated C", "1");  // the metadata node of video0
  addV4l2Node(10, "Caméra", nullptr);
  const DeviceId a = directshow_standin::RegisterDevice(device(L"Cam A", L"\\\\?\\usb#a"));
  DeviceSpec unnamed = device(L"", L"x");
  unnamed.friendlyName.reset();
  // friendlyName is reset after the helper sets it, because the helper always gives the device a
  // name.
  directshow_standin::RegisterDevice(unnamed);  // no friendly name: never offered
  DeviceSpec unbindable = device(L"Broken", L"y");
  unbindable.bindsToFilter = false;
  directshow_standin::RegisterDevice(unbindable);  // no filter: never offered
  const DeviceId pathless = directshow_standin::RegisterDevice(device(L"No Path", std::nullopt));

  // Machine devices come first with /dev/videoN as their path and the name file's text without its
  // newline, then registered devices in registration order.
  const std::vector<Offered> withoutSoftware = {
      {L"Integrated Camera: Integrated C", L"/dev/video0", kMachine + 0},
      {L"USB Capture HDMI", L"/dev/video2", kMachine + 2},
      {L"Cam\u00e9ra", L"/dev/video10", kMachine + 10},
      {L"Cam A", L"\\\\?\\usb#a", a},
      {L"No Path", std::nullopt, pathless},
  };
  EXPECT_EQ(enumerate(), withoutSoftware);

  directshow_standin::SetSoftwareFilterRegistered(true);
  auto expected = withoutSoftware;
  // The software filter is appended after every other device and only once it is registered; its
  // path is a fixed marker, not a device node.
  expected.push_back({L"Elgato Game Capture HD", L"__elgato", kSoftware});
  EXPECT_EQ(enumerate(), expected);

  // A callback that stops at the first device ends the enumeration there: no software filter.
  EXPECT_EQ(enumerate(1), std::vector<Offered>(expected.begin(), expected.begin() + 1));
  // Stopping at the fifth offer returns every device but not the software filter, which is offered
  // only after all of them.
  EXPECT_EQ(enumerate(5), std::vector<Offered>(expected.begin(), expected.begin() + 5));

  // Other categories have no devices and no software filter.
  Recorder other;
  // Only the video input category is populated; asking for another category still succeeds and
  // offers nothing.
  EXPECT_TRUE(EnumDevices(MEDIATYPE_Video, record, &other));
  EXPECT_TRUE(other.offered.empty());
}

TEST_F(CaptureDevicesTest, WithoutDevicesOnlyTheSoftwareFilterIsOfferedAndFound) {
  // The sysfs tree from SetUp is empty and nothing is registered, so without the software filter
  // nothing at all is offered.
  EXPECT_TRUE(enumerate().empty());
  directshow_standin::SetSoftwareFilterRegistered(true);
  EXPECT_EQ(enumerate(), (std::vector<Offered>{{L"Elgato Game Capture HD", L"__elgato", kSoftware}}));
  // With no other device the name alone decides, so an empty and a null path both find the
  // software filter.
  EXPECT_EQ(find(L"Elgato Game Capture HD", L""), kSoftware);
  EXPECT_EQ(find(L"Elgato Game Capture HD", nullptr), kSoftware);
}

TEST_F(CaptureDevicesTest, EnumerationFailsWithoutTheSystemEnumerator) {
  // Making the system enumerator fail to create is enough to fail enumeration, search and refresh
  // alike.
  directshow_standin::SetClassFails(CLSID_SystemDeviceEnum, true);
  Recorder recorder;
  EXPECT_FALSE(EnumDevices(CLSID_VideoInputDeviceCategory, record, &recorder));
  IBaseFilter* filter = nullptr;
  EXPECT_FALSE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"", L"", &filter));
  std::vector<CaptureDeviceInfo> list{{L"stale", L"", false, false}};
  // A failed refresh still empties the list, so the caller is never left with the stale entry it
  // passed in.
  EXPECT_FALSE(RefreshVideoDevices(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(CaptureDevicesTest, SearchPrefersNameAndPathThenTheLastNameMatch) {
  const DeviceId first = directshow_standin::RegisterDevice(device(L"Twin", L"p1"));
  const DeviceId second = directshow_standin::RegisterDevice(device(L"Twin", L"p2"));
  const DeviceId other = directshow_standin::RegisterDevice(device(L"Other", L"p3"));
  const DeviceId noPath = directshow_standin::RegisterDevice(device(L"Lone", std::nullopt));
  // Registered last, the software filter is the final offer, which the empty-name case below
  // relies on.
  directshow_standin::SetSoftwareFilterRegistered(true);

  const struct {
    std::wstring name;
    const wchar_t* path;
    std::optional<DeviceId> found;
  } cases[] = {
      {L"Twin", L"p1", first},
      {L"Twin", L"p2", second},
      {L"Twin", L"nowhere", second},  // no path matches: the later of the two
      {L"Twin", nullptr, second},
      {L"Other", L"p1", other},       // the name decides first
      {L"", L"p3", other},            // an empty name matches every device
      {L"", L"nowhere", kSoftware},   // ... and the last one offered wins
      {L"Lone", L"p1", noPath},
      {L"Nobody", L"p1", std::nullopt},
      {L"twin", L"p1", std::nullopt},  // exact comparison
      // A name widened from UTF-8 bytes never equals a name outside ASCII.
      {WidenBytes("Tw\xC3\xAFn", 5), L"p1", std::nullopt},
  };
  // Registered only after the cases are built but before any search runs; the software filter is
  // still offered after it, so the empty-name case keeps its answer.
  directshow_standin::RegisterDevice(device(L"Tw\u00efn", L"p1"));
  for (const auto& c : cases) {
    // Narrows each wide unit to a char for the trace label, which is readable for the ASCII names
    // used here.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(find(c.name, c.path), c.found);
  }
}

TEST_F(CaptureDevicesTest, PinsAreFoundByDirectionAndCategory) {
  // By default a pin has a property set whose category read succeeds; hasSet and read let a case
  // take either away.
  const auto pin = [](PIN_DIRECTION direction, GUID category, bool hasSet = true, HRESULT read = S_OK) {
    PinSpec spec;
    spec.direction = direction;
    spec.category = category;
    spec.hasPropertySet = hasSet;
    spec.categoryRead = read;
    return spec;
  };
  PinSpec brokenDirection = pin(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
  // Its QueryDirection fails, so the search cannot tell whether it is an output pin even though
  // its category is capture.
  brokenDirection.directionFails = true;
  // What the found pin says about itself: its direction and, when it can tell, its category.
  struct Found {
    bool found;
    bool hasCategory;
    GUID category;
  };
  const struct {
    const char* what;
    std::vector<PinSpec> pins;
    Found expected;
  } cases[] = {
      {"capture output after others",
       {pin(PINDIR_INPUT, PIN_CATEGORY_CAPTURE), pin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW),
        pin(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE)},
       {true, true, PIN_CATEGORY_CAPTURE}},
      {"no property set counts as capture",
       {pin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW), pin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, false)},
       {true, false, {}}},
      {"a category read without the interface counts too",
       {pin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW, true, E_NOINTERFACE)},
       {true, true, {}}},
      {"other read failures do not", {pin(PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE, true, E_PROP_ID_UNSUPPORTED)}, {false, false, {}}},
      {"a pin that cannot tell its direction is passed over", {brokenDirection}, {false, false, {}}},
      {"only previews", {pin(PINDIR_OUTPUT, PIN_CATEGORY_PREVIEW)}, {false, false, {}}},
      {"no pins", {}, {false, false, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case registers a device named Cam at path p, so the devices of the case before are
    // cleared; Reset also forgets the sysfs root, which is why it is set again.
    directshow_standin::Reset();
    directshow_standin::SetSysfsRoot(sysfs.string());
    DeviceSpec spec = device(L"Cam", L"p");
    spec.pins = c.pins;
    directshow_standin::RegisterDevice(spec);
    IBaseFilter* filter = nullptr;
    ASSERT_TRUE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"Cam", L"p", &filter));
    IPin* found = nullptr;
    // Asks for an output pin of the capture category; the cases show the first matching pin is
    // found, with previews and inputs skipped.
    ASSERT_EQ(GetPinByCategory(filter, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, &found),
              c.expected.found);
    if (c.expected.found) {
      ASSERT_NE(found, nullptr);
      PIN_DIRECTION direction = PINDIR_INPUT;
      EXPECT_EQ(found->QueryDirection(&direction), S_OK);
      EXPECT_EQ(direction, PINDIR_OUTPUT);
      IKsPropertySet* properties = nullptr;
      // Whether the found pin exposes IKsPropertySet must equal hasCategory: the pin without a set
      // has none, while the E_NOINTERFACE pin has a set whose category read fails.
      const bool hasSet = SUCCEEDED(found->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)));
      if (hasSet) {
        GUID category{};
        DWORD returned = 0;
        // The category is read back only when it is expected to be capture; 16 is the size of a
        // GUID.
        if (c.expected.hasCategory && c.expected.category == PIN_CATEGORY_CAPTURE) {
          EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned),
                    S_OK);
          EXPECT_TRUE(category == PIN_CATEGORY_CAPTURE);
        }
        properties->Release();
      }
      EXPECT_EQ(hasSet, c.expected.hasCategory);
      // Zero here shows GetPinByCategory gave the caller one reference and kept none.
      EXPECT_EQ(found->Release(), 0u);
    } else {
      EXPECT_EQ(found, nullptr);
    }
    // The device reaches the list whether or not it has a capture pin.
    std::vector<CaptureDeviceInfo> list;
    // Refreshing lists devices without asking for their pins, so every case, with or without a
    // capture pin, yields the single device.
    ASSERT_TRUE(RefreshVideoDevices(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, L"Cam");
    EXPECT_EQ(list[0].path, L"p");
    // Neither flag is set for this device, whatever pins it has.
    EXPECT_FALSE(list[0].flagA || list[0].flagB);
    filter->Release();
  }
  IPin* none = nullptr;
  // A null filter is refused with false rather than dereferenced.
  EXPECT_FALSE(GetPinByCategory(nullptr, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, &none));
}

TEST_F(CaptureDevicesTest, WideningKeepsEveryByteAsOneSignExtendedUnit) {
  const struct {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"Cam 1", L"Cam 1"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"\x7f\x80\xff", std::wstring{wchar_t(0x7F), wchar_t(0xFF80), wchar_t(0xFFFF)}},
      {"\xC3\xA9", std::wstring{wchar_t(0xFFC3), wchar_t(0xFFA9)}},  // UTF-8 "é" is not decoded
  };
  // The length is passed explicitly, so an embedded NUL is kept as a unit; each byte is
  // sign-extended, so 0x80 becomes 0xFF80 and 0xFF becomes 0xFFFF, and multi-byte sequences are
  // not decoded.
  for (const auto& c : cases) EXPECT_EQ(WidenBytes(c.bytes.data(), c.bytes.size()), c.wide);
}

TEST_F(CaptureDevicesTest, AChangingDeviceListLeavesNoStalePointer) {
  const DeviceId a = directshow_standin::RegisterDevice(device(L"A", L"a"));
  const DeviceId b = directshow_standin::RegisterDevice(device(L"B", L"b"));
  std::vector<CaptureDeviceInfo> list;
  ASSERT_TRUE(RefreshVideoDevices(list));
  ASSERT_EQ(list.size(), 2u);

  IBaseFilter* held = nullptr;
  ASSERT_TRUE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"B", L"b", &held));
  // B goes and C comes between two enumerations; the filter of B stays usable.
  directshow_standin::UnregisterDevice(b);
  directshow_standin::RegisterDevice(device(L"C", L"c"));
  ASSERT_TRUE(RefreshVideoDevices(list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, L"A");
  // The refreshed list follows the current registrations, so it holds A and C and nothing of B.
  EXPECT_EQ(list[1].name, L"C");
  IPin* pin = nullptr;
  // The held filter still answers for its pins after its device is gone.
  EXPECT_TRUE(GetPinByCategory(held, MEDIATYPE_Video, PIN_CATEGORY_CAPTURE, PINDIR_OUTPUT, &pin));
  pin->Release();
  EXPECT_EQ(directshow_standin::DeviceOf(held), b);
  held->Release();

  // A device that goes while an enumeration runs is still offered by that one, not the next.
  struct Context {
    DeviceId toRemove;
    std::vector<std::wstring> names;
  } context{a, {}};
  // The callback unregisters A on each offer; by the second offer A is already gone, so the
  // removal is repeated on an id that no longer exists.
  ASSERT_TRUE(EnumDevices(
      CLSID_VideoInputDeviceCategory,
      [](void* raw, IBaseFilter*, const wchar_t* name, const wchar_t*) {
        auto& c = *static_cast<Context*>(raw);
        c.names.push_back(name);
        directshow_standin::UnregisterDevice(c.toRemove);
        return true;
      },
      &context));
  // A was offered before it went, so this enumeration still reports it, while C, registered
  // earlier, follows.
  EXPECT_EQ(context.names, (std::vector<std::wstring>{L"A", L"C"}));
  // The next enumeration no longer sees A, so only C is listed.
  ASSERT_TRUE(RefreshVideoDevices(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, L"C");
}

TEST_F(CaptureDevicesTest, EnumerationsRunOneAtATimeAndMayNest) {
  directshow_standin::RegisterDevice(device(L"A", L"a"));
  directshow_standin::RegisterDevice(device(L"B", L"b"));
  // Static, because a callback passed as a plain function pointer cannot capture; inside counts
  // callbacks running at once.
  static std::atomic<int> inside{0};
  static std::atomic<int> overlaps{0};
  const auto enumerateMany = [] {
    // Each thread needs its own COM initialization before it enumerates.
    CoInitialize(nullptr);
    for (int i = 0; i < 50; ++i) {
      EnumDevices(
          CLSID_VideoInputDeviceCategory,
          [](void*, IBaseFilter*, const wchar_t*, const wchar_t*) {
            // A nonzero count before the increment means another thread's callback is running at
            // the same time; the yield widens that window so an overlap would show.
            if (inside.fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            inside.fetch_sub(1);
            return true;
          },
          nullptr);
    }
    CoUninitialize();
  };
  std::thread first(enumerateMany);
  std::thread second(enumerateMany);
  first.join();
  second.join();
  // No overlap in 100 enumerations split over two threads shows their callbacks never run at once.
  EXPECT_EQ(overlaps.load(), 0);

  // A callback that enumerates again on its own thread does not wait for itself.
  size_t nested = 0;
  ASSERT_TRUE(EnumDevices(
      CLSID_VideoInputDeviceCategory,
      [](void* raw, IBaseFilter*, const wchar_t*, const wchar_t*) {
        std::vector<CaptureDeviceInfo> inner;
        RefreshVideoDevices(inner);
        *static_cast<size_t*>(raw) += inner.size();
        return true;
      },
      &nested));
  // The outer enumeration offers A and B, and each offer's inner refresh lists both, so 2 × 2 = 4;
  // a lock that waited for its own thread would never return here.
  EXPECT_EQ(nested, 4u);
}

TEST_F(CaptureDevicesTest, ACaptureGraphComesWholeOrNotAtAll) {
  IFilterGraph* graph = nullptr;
  ICaptureGraphBuilder2* builder = nullptr;
  IMediaControl* control = nullptr;
  // Success gives all three objects, and the control can run the graph at once.
  ASSERT_TRUE(CreateCaptureGraph(&graph, &builder, &control));
  ASSERT_TRUE(graph && builder && control);
  EXPECT_EQ(control->Run(), S_OK);
  control->Release();
  builder->Release();
  graph->Release();

  // Failing to create either class makes the whole call fail and leaves all three out pointers
  // null, so no partly built graph is left for the caller to release.
  for (const CLSID& failing : {CLSID_FilterGraph, CLSID_CaptureGraphBuilder2}) {
    directshow_standin::SetClassFails(failing, true);
    EXPECT_FALSE(CreateCaptureGraph(&graph, &builder, &control));
    EXPECT_TRUE(graph == nullptr && builder == nullptr && control == nullptr);
    directshow_standin::SetClassFails(failing, false);
  }
}

TEST_F(CaptureDevicesTest, TonemapperSwitchesWriteTheVendorProperties) {
  const GUID tonemapperSet = {0x8A80D56F, 0xFAC5, 0x4692, {0xA4, 0x16, 0xCF, 0x20, 0xD4, 0xA1, 0x8F, 0x47}};
  const GUID gc553Set = {0xC835261B, 0xFF1C, 0x4C9A, {0xB2, 0xF7, 0x93, 0xC9, 0x1F, 0xCF, 0xBE, 0x77}};
  const GUID otherNode = PIN_CATEGORY_PREVIEW;
  DeviceSpec spec = device(L"AVerMedia GC553", L"gc553");
  spec.hasFilterPropertySet = true;
  spec.hasKsControl = true;
  std::array<uint8_t, 20> firstValue{};
  firstValue.fill(7);
  std::array<uint8_t, 20> lastValue{};
  // The two device-specific values differ from each other so the write can be traced to its source
  // node: lastValue holds 100 to 119.
  for (size_t i = 0; i < lastValue.size(); ++i) lastValue[i] = static_cast<uint8_t>(100 + i);
  // Nodes 0 and 1 are device-specific and node 2 is not, so the node-level write is expected on
  // node 1, the last device-specific one.
  spec.nodes = {{KSNODETYPE_DEV_SPECIFIC, firstValue}, {KSNODETYPE_DEV_SPECIFIC, lastValue}, {otherNode, {}}};
  const DeviceId id = directshow_standin::RegisterDevice(spec);
  IBaseFilter* filter = nullptr;
  ASSERT_TRUE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"AVerMedia GC553", L"gc553", &filter));

  testing::internal::CaptureStdout();
  SetAVerMediaTonemapper(filter, true);
  // The two messages carry no newline between them: the first switch writes the filter-level
  // property and then also runs the node-level switch.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "AVerMedia tonemapper enable=1AVerMedia GC553 tonemapper enable=1");
  const auto writes = directshow_standin::PropertyWrites();
  ASSERT_EQ(writes.size(), 2u);
  // The filter-level write carries a 32-byte buffer with only byte 24 set to the enable value, and
  // an 8-byte instance starting with 1.
  std::vector<uint8_t> buffer(32, 0);
  buffer[24] = 1;
  EXPECT_EQ(writes[0].device, id);
  EXPECT_TRUE(writes[0].set == tonemapperSet);
  EXPECT_EQ(writes[0].id, 2u);
  EXPECT_EQ(writes[0].instance, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(writes[0].data, buffer);
  // The last device-specific node's value comes back with bytes 15 and 17 set.
  std::vector<uint8_t> expected(lastValue.begin(), lastValue.end());
  // Byte 17 holds the enable value and byte 15 is set to 2; every other byte is lastValue
  // unchanged, so byte 0 stays 100.
  expected[15] = 2;
  expected[17] = 1;
  EXPECT_TRUE(writes[1].set == gc553Set);
  EXPECT_EQ(writes[1].id, 11u);
  EXPECT_EQ(writes[1].node, std::optional<ULONG>(1));
  EXPECT_EQ(writes[1].data, expected);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(SetAVerMediaGC553Tonemapper(filter, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AVerMedia GC553 tonemapper enable=0");
  // Switching off rewrites the same node value with byte 17 as 0 and byte 15 still 2.
  expected[17] = 0;
  EXPECT_EQ(directshow_standin::PropertyWrites().back().data, expected);
  filter->Release();

  // A short read, no device-specific node, or no kernel-streaming control: nothing is written.
  for (const auto& change : {+[](DeviceSpec& s) { s.nodes = {{KSNODETYPE_DEV_SPECIFIC, {}, 17}}; },
                             +[](DeviceSpec& s) { s.nodes = {{PIN_CATEGORY_CAPTURE, {}}}; },
                             +[](DeviceSpec& s) { s.hasKsControl = false; },
                             +[](DeviceSpec& s) { s.nodes.clear(); }}) {
    DeviceSpec variant = spec;
    variant.devicePath = L"variant";
    change(variant);
    const DeviceId variantId = directshow_standin::RegisterDevice(variant);
    ASSERT_TRUE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"AVerMedia GC553", L"variant", &filter));
    ASSERT_EQ(directshow_standin::DeviceOf(filter), variantId);
    const size_t before = directshow_standin::PropertyWrites().size();
    // Each of these devices makes the node-level switch report false without writing anything.
    EXPECT_FALSE(SetAVerMediaGC553Tonemapper(filter, true));
    EXPECT_EQ(directshow_standin::PropertyWrites().size(), before);
    filter->Release();
    directshow_standin::UnregisterDevice(variantId);
  }
  // A filter without the vendor property set is left alone altogether.
  DeviceSpec plain = spec;
  plain.devicePath = L"plain";
  plain.hasFilterPropertySet = false;
  directshow_standin::RegisterDevice(plain);
  ASSERT_TRUE(FindDeviceFilter(CLSID_VideoInputDeviceCategory, L"AVerMedia GC553", L"plain", &filter));
  const size_t before = directshow_standin::PropertyWrites().size();
  // With hasFilterPropertySet off, the first switch writes nothing, and a null filter is tolerated
  // by both switches.
  SetAVerMediaTonemapper(filter, true);
  SetAVerMediaTonemapper(nullptr, true);
  EXPECT_FALSE(SetAVerMediaGC553Tonemapper(nullptr, true));
  EXPECT_EQ(directshow_standin::PropertyWrites().size(), before);
  filter->Release();
}

}  // namespace
