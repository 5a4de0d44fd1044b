// The portable device adapter on the DRK-740 driver over a simulated analyzer and on the
// DRK-210/220 drivers over a simulated collector, with the real collector template of FieldUnitsDO and a recording
// converter whose data controls record what they are handed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FieldUnits/adapter.h"
#include "FieldUnits/converters.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "adapter.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/errorinfo.h"
#include "qx/fakes/drk2x0driver.h"
#include "qx/fakes/drk740driver.h"
#include "qx/fakes/portdev.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/portdev/errors.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcollectors/portabledev.h"
#include "qxfw/registry.h"

namespace {

using Fault = qx::fakes::SimulatedDrk740::Fault;
using Calls = std::vector<std::string>;
constexpr HRESULT kWarning = qx::portdev::kDeviceWarning;
// Four marker characters and 36 more, 40 bytes without the terminator, which is the length the
// recording converter copies. The adapter compares only the first four.
const std::string kMarker = "@QX#1234ABCD-EF01-2345-6789-ABCDEF012345";

std::u16string errorText() {
  qx::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return u"<none>";
  qx::Bstr d;
  info->GetDescription(d.put());
  // GetErrorInfo took the object off the thread; putting it back lets a test read the text more
  // than once.
  SetErrorInfo(0, info.get());
  return d.get() ? std::u16string(d.get()) : u"";
}

// Returns void because the ASSERT macros need that. A failed ASSERT ends only this helper, not its
// caller.
void writeLanguage(DWORD lang) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (qx::fw::WorkKeyName() + u"\\Setup").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            0);
  ASSERT_EQ(RegSetValueExW(k, u"LangID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lang), sizeof lang), 0);
  RegCloseKey(k);
}

// What the recording converter hands out as the converted description: the serial number of
// the device state it was given.
class Description final : public qx::ComObject<Description, IIntScalar> {
 public:
  // Public so that the helpers can set it directly, without going through the interface.
  ULONG value = 0;
  ULONG GetValue() override { return value; }
  HRESULT SetValue(ULONG v) override { return value = v, S_OK; }
};

// A numbered object for any place that takes an IUnknown: a read mode, a list to write, an output
// of PrepareData. The number lets a test tell which object came back.
qx::ComPtr<IUnknown> scalar(ULONG v) {
  auto d = qx::makeObject<Description>();
  d->value = v;
  return qx::ComPtr<IUnknown>(static_cast<IIntScalar*>(d.get()));
}

// A data control that records PrepareData and WriteData; PrepareData answers three objects
// (values 1, 2, 3 for the route data control, 11, 12, 13 for the out-of-route one).
class RecordingControl final : public qx::ComObject<RecordingControl, IQXPLPortableDev_DataControl> {
 public:
  // The call list belongs to the converter and is only pointed to, so the converter must outlive
  // the controls it hands out.
  RecordingControl(Calls* calls, ULONG base) : calls_(calls), base_(base) {}
  // The base goes into the log and the values: base 10 records "PrepareData 10" and answers 11, 12
  // and 13, which shows both which control was chosen and which output went where.
  HRESULT PrepareData(IUnknown* data, IUnknown** a, IUnknown** b, IUnknown** c) override {
    calls_->push_back(std::string("PrepareData ") + std::to_string(base_) + (data ? "" : " null"));
    *a = scalar(base_ + 1).detach();
    *b = scalar(base_ + 2).detach();
    *c = scalar(base_ + 3).detach();
    return S_OK;
  }
  // Writes one character per argument, a dash for null. "WriteData 0 -bc" means that the first
  // argument was null and the other two were given.
  HRESULT WriteData(IUnknown* a, IUnknown* b, IUnknown* c) override {
    calls_->push_back("WriteData " + std::to_string(base_) + " " + (a ? "a" : "-") + (b ? "b" : "-") +
                      (c ? "c" : "-"));
    return S_OK;
  }

 private:
  Calls* calls_;
  ULONG base_;
};

// The converter: the device description from the state's device record, a route of `points`
// records, controls that record; failures on request (with their own error information).
class RecordingConverter final : public qx::ComObject<RecordingConverter, IQXPLPortableDev_Converter> {
 public:
  // One list for the converter and its controls, so the order of calls across them can be compared
  // in a single expectation.
  Calls calls;
  ULONG points = 3;
  bool failRoute = false;
  bool failConversion = false;
  // Must match the driver in use: it decides which kind of route GetRouteInfo builds, and the
  // adapter queries that route for the interface of its own type.
  bool family2x0 = false;

  HRESULT ConvertDeviceInfo(IUnknown* state, IUnknown** out) override {
    calls.push_back(state ? "ConvertDeviceInfo" : "ConvertDeviceInfo null");
    // Its own error information, which must not reach the adapter's caller.
    qx::portdev::setErrorText(u"converter noise");
    if (failConversion) return E_FAIL;
    // Stays 0 if the state has neither interface. Each device family keeps its serial number at
    // its own place in the header, so a correct value also shows that the state came from the
    // expected driver.
    ULONG serial = 0;
    if (qx::ComPtr<IDRK740_DeviceData> d; SUCCEEDED(state->QueryInterface(IID_IDRK740_DeviceData, d.put_void())))
      std::memcpy(&serial, d->GetHeader() + 56, 4);
    if (qx::ComPtr<IDRK2X0_DeviceData> d; SUCCEEDED(state->QueryInterface(IID_IDRK2X0_DeviceData, d.put_void())))
      std::memcpy(&serial, d->GetHeader() + 80, 4);
    *out = scalar(serial).detach();
    return S_OK;
  }
  // Ignores the route it is given, which lets the tests pass any non-null object for it.
  HRESULT GetRouteInfo(IUnknown*, IUnknown** out) override {
    calls.push_back("GetRouteInfo");
    if (failRoute) {
      // Sets a text of its own before failing, so a test can check that the adapter passes on the
      // converter's reason.
      qx::portdev::setErrorText(u"The route has no points");
      return fieldunits::kErrRouteNoPoints;
    }
    if (family2x0) {
      auto r = qx::fakes::FakeDrk2x0Route::create();
      // The marker goes into the header of the route, at 82 for the DRK-2X0 and at 54 for the
      // DRK-740.
      std::memcpy(r->GetHeader() + 82, kMarker.data(), 40);
      for (ULONG i = 0; i < points; ++i) r->Add(DRK2X0_PointRec{});
      *out = static_cast<IDRK2X0_RouteData*>(r.detach());
    } else {
      auto r = qx::fakes::FakeDrk740Route::create();
      std::memcpy(r->GetHeader() + 54, kMarker.data(), 40);
      for (ULONG i = 0; i < points; ++i) r->Add(DRK740_PointRec{});
      *out = static_cast<IDRK740_RouteData*>(r.detach());
    }
    return S_OK;
  }
  HRESULT GetRouteDataControl(IUnknown** out) override {
    calls.push_back("GetRouteDataControl");
    *out = static_cast<IQXPLPortableDev_DataControl*>(qx::makeObject<RecordingControl>(&calls, 0).detach());
    return S_OK;
  }
  HRESULT GetOutRouteDataControl(IUnknown** out) override {
    calls.push_back("GetOutRouteDataControl");
    *out = static_cast<IQXPLPortableDev_DataControl*>(qx::makeObject<RecordingControl>(&calls, 10).detach());
    return S_OK;
  }
};

// Holds simulated devices for both driver families, the collector template, the recording
// converter and an adapter for each test. The usual order is to set up slots and measurements,
// call connected, act, and compare the call lists.
class Adapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo", "qxdatcls",
                                  "FieldUnitsDO", "FieldUnitsAdapter"});
    writeLanguage(1033);
    // The adapter caches its language on first use, so it has to be told to read the value just
    // written. The text expectations rely on 1033.
    fuadapter::ReadSettings();
  }
  void SetUp() override {
    SetErrorInfo(0, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_QXPortableDevTemplate, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXPLPortableDevTemplate3, tmpl.put_void()),
              S_OK);
    settings(1001, 2, 3);
    drivers.collectors->devices = {&collector};
    // Created directly instead of through COM, because the tests use accessors that are not in the
    // interface. attach takes over the creation reference.
    adapter = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
  }
  void TearDown() override {
    // Released first, while the simulated devices, the template and the converter it uses still
    // exist.
    adapter.reset();
    SetErrorInfo(0, nullptr);
  }
  // Writes the three fields at the offsets the adapter reads: hardware version at 0, serial number
  // at 4, software version at 8.
  void settings(uint32_t serial, uint16_t hw, uint16_t sw) {
    BYTE* s = tmpl->GetSettings();
    std::memcpy(s + 0, &hw, 2);
    std::memcpy(s + 4, &serial, 4);
    std::memcpy(s + 8, &sw, 2);
  }
  // Puts the type where the adapter reads it, at 4 of the description, and brings the converter
  // and the simulated collector in line with it. The model matters only for types 9 and 10; the
  // others get "DRK-210" unused.
  HRESULT initialize(ULONG type) {
    std::memcpy(tmpl->GetDescription() + 4, &type, 4);
    converter->family2x0 = type != 11;
    collector.model = type == 10 ? "DRK-220" : "DRK-210";
    return adapter->Initialize(tmpl.get(), static_cast<IQXPLPortableDev_Converter*>(converter.get()));
  }
  // The calls a driver received as the device's commands: the DRK-740's ("GetDeviceInfo",
  // "LoadRoute <points in the header>", "DeleteRoute <index>", "GetRouteData <route index>" for the
  // measurements of one route), the DRK-2X0's ("GetDeviceInfo", "LoadRoute <points sent>",
  // "DeleteRoute <index>", "GetRouteData <route index> <read mode>").
  Calls calls(ULONG type) const {
    // Translates the raw traffic of the simulated device into readable entries, so that both
    // families can be compared with the same kind of list. Commands that match no rule are left
    // out.
    Calls out;
    if (type != 11) {
      const auto& c = collector.commands;
      for (size_t i = 0; i < c.size(); ++i) {
        const std::vector<uint8_t>& p = collector.payloads[i];
        // Reads a 16-bit word, low byte first, and gives -1 for a payload too short to hold it, so
        // a truncated command shows up as a wrong number instead of an access past the end.
        auto word = [&](size_t at) { return p.size() >= at + 2 ? p[at] | p[at + 1] << 8 : -1; };
        if (c[i] == 0) out.push_back("GetDeviceInfo");
        if (c[i] == 1) {
          size_t n = 0;
          // Counts the point blocks that directly follow the route header and stops at an empty
          // one or another command. Three filled blocks and an empty one give "LoadRoute 3"; a
          // refused header with nothing after it gives "LoadRoute 0".
          for (size_t j = i + 1; j < c.size() && c[j] == 2 && !collector.payloads[j].empty(); ++j) ++n;
          out.push_back("LoadRoute " + std::to_string(n));
        }
        // The cast restores the sign: 0xFFFF is listed as index -1.
        if (c[i] == 4) out.push_back("DeleteRoute " + std::to_string(static_cast<int16_t>(word(0))));
        // Only requests whose second word is 1 are listed; the other requests of the same command
        // would blur the comparison.
        if (c[i] == 3 && word(2) == 1)
          out.push_back("GetRouteData " + std::to_string(static_cast<int16_t>(word(0))) + " " +
                        std::to_string(word(4)));
      }
      return out;
    }
    const auto& c = analyzer.commands;
    for (size_t i = 0; i < c.size(); ++i) {
      const std::vector<uint8_t>& p = analyzer.payloads[i];
      auto word = [&](size_t at) { return p.size() >= at + 2 ? p[at] | p[at + 1] << 8 : -1; };
      if (c[i] == 30) out.push_back("GetDeviceInfo");
      // Here the number of points comes from the header that was sent, not from counted blocks, so
      // it appears even if the device refuses the route.
      if (c[i] == 31) out.push_back("LoadRoute " + std::to_string(word(94)));
      if (c[i] == 4) out.push_back("DeleteRoute " + std::to_string(static_cast<int16_t>(word(0))));
      if (c[i] == 33 && word(2) == 0) out.push_back("GetRouteData " + std::to_string(static_cast<int16_t>(word(0))));
    }
    return out;
  }
  // Commands and payloads are cleared together because calls reads them by the same index.
  void clearCalls(ULONG type) {
    if (type != 11) {
      collector.commands.clear();
      collector.payloads.clear();
      return;
    }
    analyzer.commands.clear();
    analyzer.payloads.clear();
  }
  // Route slot i of the analyzer: route number, label (the second text), points.
  void slot(size_t i, uint16_t number, const std::string& label, uint16_t points = 3) {
    analyzer.setSlot(i, number, "R", points, label);
  }
  // One measurement of one channel and one block in the analyzer's route of that index.
  void measured(SHORT index) {
    // The cast makes index -1, which the adapter uses for route 0, the key 0xFFFF.
    analyzer.routes[static_cast<uint16_t>(index)] = {qx::fakes::SimulatedDrk740::Measurement{}};
  }
  // Initialised and connected, the calls so far forgotten.
  void connected(ULONG type = 11) {
    // Slots and routes must be set before this call, because the adapter works from the table it
    // reads in Connect. Faults meant for a later command must be set after it, or Connect would
    // meet them.
    ASSERT_EQ(initialize(type), S_OK);
    qx::ComPtr<IIntScalar> d;
    ASSERT_EQ(adapter->Connect(IID_IIntScalar, d.put_void()), S_OK);
    clearCalls(type);
    converter->calls.clear();
  }
  // A route of the collector's table (number 0: a free slot).
  static qx::fakes::SimulatedDrk2x0::Route route(uint16_t number, const std::string& label) {
    return {number, "R", label, 3};
  }
  // The value of the scalar that an out pointer asked for as IIntScalar received.
  ULONG description(IUnknown* p) {
    // Answers 0 for a null pointer or an object without the interface, so expected values should
    // not be 0. It leaves the caller's reference alone.
    qx::ComPtr<IIntScalar> v;
    return p && SUCCEEDED(p->QueryInterface(IID_IIntScalar, v.put_void())) ? v->GetValue() : 0;
  }

  qx::fakes::SimulatedDrk2x0 collector;
  qx::fakes::SimulatedDrk2x0Drivers drivers;
  qx::fakes::SimulatedDrk740Driver drk740;
  // Refers into drk740 and therefore has to be declared after it.
  qx::fakes::SimulatedDrk740& analyzer = drk740.analyzer;
  qx::ComPtr<IQXPLPortableDevTemplate3> tmpl;
  qx::ComPtr<RecordingConverter> converter = qx::makeObject<RecordingConverter>();
  qx::ComPtr<fuadapter::QXPL_PortDev_Adapter> adapter;
};

// ---- Registration and texts ----

TEST_F(Adapter, RegisteredWithProgIdsAppIdTypeLibraryAndAggregatable) {
  using qx::test::readClassesString;
  // Checks the entries the class table and the server information of the adapter lead to: both
  // program ids, the class name, the threading model, the AppID and the type library.
  const std::u16string key = u"CLSID\\" + qx::guidToString(CLSID_QXPL_PortDev_Adapter);
  const std::u16string lib = u"{DA791FAF-6DA0-4640-8324-72900ED85015}";
  CLSID c{};
  ASSERT_EQ(CLSIDFromProgID(u"QXPL.PortDev.Adapter", &c), S_OK);
  EXPECT_EQ(c, CLSID_QXPL_PortDev_Adapter);
  EXPECT_EQ(readClassesString(u"QXPL.PortDev.Adapter\\CurVer"), u"QXPL.PortDev.Adapter.1");
  EXPECT_EQ(readClassesString(key), u"QXPL_PortDev_Adapter Class");
  EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(key + u"\\TypeLib"), lib);
  const std::u16string app = readClassesString(key, u"AppID");
  EXPECT_EQ(readClassesString(u"AppID\\" + app), u"Adapter");
  EXPECT_NE(readClassesString(u"TypeLib\\" + lib + u"\\1.0"), u"<missing>");

  // Aggregated: the inner unknown answers the adapter's interface for the outer.
  auto outer = qx::makeObject<Description>();
  qx::ComPtr<IUnknown> inner;
  ASSERT_EQ(CoCreateInstance(CLSID_QXPL_PortDev_Adapter, static_cast<IIntScalar*>(outer.get()), CLSCTX_INPROC_SERVER,
                             IID_IUnknown, inner.put_void()),
            S_OK);
  qx::ComPtr<IQXPL_PortDev_Adapter> a;
  ASSERT_EQ(inner->QueryInterface(IID_IQXPL_PortDev_Adapter, a.put_void()), S_OK);
  qx::ComPtr<IIntScalar> back;
  // The adapter's interface passes queries to the outer object, so asking it for IIntScalar has to
  // succeed. Without aggregation this query would fail.
  EXPECT_EQ(a->QueryInterface(IID_IIntScalar, back.put_void()), S_OK);
  EXPECT_EQ(a->Finalize(), S_OK);
}

// Compares each text in both languages directly, without the configured language, and then the
// number formatting. An id missing from one language would show up here with its number.
TEST_F(Adapter, TheStringTableInBothLanguages) {
  struct Row {
    UINT id;
    const char16_t* english;
    const char16_t* russian;
  };
  for (const Row& r : {Row{100, u"Adapter", u"Adapter"},
                       Row{101, u"The device failed to perform the command", u"Прибор не выполнил команду"},
                       Row{102, u"Failed to load the route: route is empty.",
                           u"Маршрут не может быть загружен: маршрут пуст."},
                       Row{103, u"No measurements in the route.", u"В данном маршруте прибора нет измерений."},
                       Row{104, u"Failed to load the route: allowed limit of routes in the device is reached",
                           u"Маршрут не может быть загружен: в прибор уже загружено максимальное количество "
                           u"маршрутов"},
                       Row{105, u"The device failed to perform the command", u"Прибор не выполнил команду"}}) {
    EXPECT_EQ(fuadapter::AdapterText(r.id, 1033), r.english) << r.id;
    EXPECT_EQ(fuadapter::AdapterText(r.id, 1049), r.russian) << r.id;
  }
  // The two percent signs become one and the number takes the place of %d; the second text has no
  // conversion and comes back unchanged.
  EXPECT_EQ(fuadapter::FormatNumber(u"at most %d routes (100%%)", 5), u"at most 5 routes (100%)");
  EXPECT_EQ(fuadapter::FormatNumber(u"no number", 5), u"no number");
}

// ---- Initialize ----

TEST_F(Adapter, TheDriverFollowsTheDeviceType) {
  struct Row {
    ULONG type;
    HRESULT hr;
    const char* driver;  // whose calls show the language
  };
  for (const Row& r : {Row{9, S_OK, "2x0"}, Row{10, S_OK, "2x0"}, Row{11, S_OK, "740"}, Row{12, E_INVALIDARG, ""}}) {
    SCOPED_TRACE(r.type);
    // Both drivers start with 1049 while the configured language is 1033, so the driver whose
    // language has changed is the one Initialize created. For type 12 both must still have 1049.
    drk2x0drv::setLanguage(1049);
    drk740drv::setLanguage(1049);
    // A fresh adapter for each row. The last one, with type 12, is used again after the loop.
    adapter = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
    EXPECT_EQ(initialize(r.type), r.hr);
    EXPECT_EQ(adapter->deviceType(), r.type);
    // Each driver's language is the process's.
    EXPECT_EQ(drk740drv::textLanguage(), std::string(r.driver) == "740" ? 1033 : 1049);
    EXPECT_EQ(drk2x0drv::textLanguage(), std::string(r.driver) == "2x0" ? 1033 : 1049);
  }
  // Type 12: no driver, and every device command is unexpected.
  EXPECT_FALSE(adapter->holdsDriver());
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(adapter->Connect(IID_IUnknown, out.put_void()), E_UNEXPECTED);
  EXPECT_EQ(adapter->DeleteRoute(1, IID_IUnknown, out.put_void()), E_UNEXPECTED);
  EXPECT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, out.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            E_UNEXPECTED);
  EXPECT_EQ(adapter->Disconnect(), E_UNEXPECTED);
  // The commands were refused before the converter was asked for anything.
  EXPECT_TRUE(converter->calls.empty());
}

TEST_F(Adapter, InitializeRefusesNullAndTheWrongObjects) {
  EXPECT_EQ(adapter->Initialize(nullptr, static_cast<IQXPLPortableDev_Converter*>(converter.get())), E_INVALIDARG);
  EXPECT_EQ(adapter->Initialize(tmpl.get(), nullptr), E_INVALIDARG);
  // The two arguments are swapped: both are valid objects, but the first lacks the device data
  // interface. That query comes before the registration, which is why the cookie is still 0 below.
  EXPECT_EQ(adapter->Initialize(static_cast<IQXPLPortableDev_Converter*>(converter.get()), tmpl.get()),
            E_NOINTERFACE);
  EXPECT_EQ(adapter->converterCookie(), 0u);
  qx::ComPtr<IUnknown> out;
  // The adapter has neither converter nor state here, and the missing converter is reported first.
  EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IUnknown, out.put_void()), E_POINTER);  // no converter
}

// Goes from a connected DRK-740 to type 10 with another converter, then checks one by one that the
// registration, the reference, the driver and the device state of the first round are gone.
TEST_F(Adapter, ASecondInitializeLetsGoOfTheFirstOnesPartners) {
  connected(11);
  const DWORD first = adapter->converterCookie();
  auto other = qx::makeObject<RecordingConverter>();
  // The type as four bytes, low byte first: 0A 00 00 00 is 10. The initialize helper is not used
  // because it would pass the fixture's own converter again.
  std::memcpy(tmpl->GetDescription() + 4, "\x0A\0\0\0", 4);
  ASSERT_EQ(adapter->Initialize(tmpl.get(), static_cast<IQXPLPortableDev_Converter*>(other.get())), S_OK);
  // The old converter's registration is gone, and with it the adapter's reference to it.
  qx::ComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                             git.put_void()),
            S_OK);
  qx::ComPtr<IUnknown> stale;
  EXPECT_TRUE(FAILED(git->GetInterfaceFromGlobal(first, IID_IQXPLPortableDev_Converter, stale.put_void())));
  // AddRef returns the new count: 2 proves that neither the adapter nor the interface table still
  // holds the converter.
  EXPECT_EQ(converter->AddRef(), 2u);  // the test's reference and this one
  converter->Release();
  // The DRK-740 driver and its device state went with it: the commands reach the DRK-2X0 driver.
  EXPECT_FALSE(adapter->holdsDeviceState());
  clearCalls(11);
  // The new driver was never connected, so it refuses by itself; its text and the untouched
  // analyzer below show which driver got the call.
  EXPECT_EQ(adapter->Disconnect(), E_ABORT);  // the DRK-2X0 driver, not connected
  EXPECT_EQ(errorText(), u"Device not connected");
  EXPECT_TRUE(analyzer.commands.empty());
  EXPECT_EQ(drk2x0drv::textLanguage(), 1033);
}

// ---- Connect ----

TEST_F(Adapter, ConnectAsksForTheExpectedDeviceAndConvertsWhatItFound) {
  ASSERT_EQ(initialize(11), S_OK);
  // Changed after Initialize on purpose: Connect fetches the settings from the template itself, so
  // the new values are the ones that count.
  settings(0x01020304, 5, 7);
  analyzer.setIdentity(0x01020304, 5, 7);
  qx::ComPtr<IIntScalar> d;
  ASSERT_EQ(adapter->Connect(IID_IIntScalar, d.put_void()), S_OK);
  EXPECT_EQ(d->GetValue(), 0x01020304u);
  EXPECT_EQ(calls(11), Calls{"GetDeviceInfo"});
  EXPECT_EQ(converter->calls, Calls{"ConvertDeviceInfo"});
  EXPECT_EQ(errorText(), u"<none>");  // the converter's own information is not what the caller sees
}

// The settings expect serial number 1001 and the collector reports 777. The adapter answers
// S_FALSE, a success code, together with the description of the device that was really found.
TEST_F(Adapter, AnotherDeviceIsReportedWithItsDescriptionAndTheDriversText) {
  ASSERT_EQ(initialize(9), S_OK);
  collector.serial = 777;
  qx::ComPtr<IIntScalar> d;
  // Captured and discarded so that output written during this Connect does not clutter the test
  // log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(adapter->Connect(IID_IIntScalar, d.put_void()), S_FALSE);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->GetValue(), 777u);
  EXPECT_EQ(calls(9), (Calls{"GetDeviceInfo", "GetDeviceInfo"}));  // both passes
  // The driver left the collector closed: the next command is refused by the driver.
  EXPECT_EQ(adapter->Disconnect(), E_ABORT);
  EXPECT_EQ(errorText(), u"Device not connected");
}

// A failing driver result comes back unchanged and with the driver's own text; the empty call list
// shows that no description was attempted.
TEST_F(Adapter, AFailingConnectIsReturnedWithoutConversion) {
  ASSERT_EQ(initialize(11), S_OK);
  drk740.products.clear();  // no bridge attached
  qx::ComPtr<IUnknown> d;
  EXPECT_EQ(adapter->Connect(IID_IUnknown, d.put_void()), E_FAIL);
  EXPECT_EQ(errorText(), u"Device not found (FTD2XX API: DEVICE_NOT_FOUND)");
  EXPECT_TRUE(converter->calls.empty());
  // A missing out pointer is refused before the driver is asked.
  EXPECT_EQ(adapter->Connect(IID_IUnknown, nullptr), E_INVALIDARG);
}

// ---- DeleteRoute ----

TEST_F(Adapter, DeleteRouteTakesTheIndexAndRereadsTheDevice) {
  // Three outcomes in one test: deleted, refused by the device, and a broken reply. The first two
  // read the device again and give a description, the third does neither.
  slot(0, 2, kMarker);
  connected(11);
  qx::ComPtr<IUnknown> d;
  // Route 3 for the caller is index 2 for the device, which is the number slot 0 was given.
  EXPECT_EQ(adapter->DeleteRoute(3, IID_IUnknown, d.put_void()), S_OK);
  EXPECT_EQ(calls(11), (Calls{"DeleteRoute 2", "GetDeviceInfo"}));
  // Slot 0 starts at 90 and its number of points lies 82 bytes further on; 0 means that the slot
  // holds nothing any more.
  EXPECT_EQ(analyzer.info[90 + 82], 0);  // the slot is free
  EXPECT_EQ(converter->calls, Calls{"ConvertDeviceInfo"});
  EXPECT_TRUE(d);

  // Refused: the same, with the driver's reason.
  analyzer.rejectDelete = {0};
  d.reset();
  EXPECT_EQ(adapter->DeleteRoute(1, IID_IUnknown, d.put_void()), kWarning);
  EXPECT_TRUE(d);
  // DeleteRoute adds no text of its own, so the driver's reason has to survive both the reread and
  // the conversion.
  EXPECT_EQ(errorText(), u"Device returned 'Invalid command' error");

  // Any other failure: returned, nothing re-read or converted.
  analyzer.faults = {{Fault::kSignature}};  // a reply that is no frame of the analyzer's
  clearCalls(11);
  converter->calls.clear();
  EXPECT_EQ(adapter->DeleteRoute(1, IID_IUnknown, d.put_void()), static_cast<HRESULT>(0x80040500u));
  // One command and no GetDeviceInfo after it: the device is not read again after such a failure.
  EXPECT_EQ(calls(11), Calls{"DeleteRoute 0"});
  EXPECT_TRUE(converter->calls.empty());
}

// ---- LoadRoute ----

TEST_F(Adapter, TheRouteLimitCountsOccupiedSlotsOfTheDrk2x0) {
  struct Row {
    int occupied;
    HRESULT hr;
  };
  // Six slots (the maximum at 102); the device data add the out-of-route entry.
  for (const Row& r : {Row{5, S_OK}, Row{6, kWarning}}) {
    SCOPED_TRACE(r.occupied);
    collector.routes.clear();
    // All six slots exist in both rows; number 0 marks the free one. A count of table entries
    // would be the same in both rows, so only the occupied field can tell them apart.
    for (int i = 0; i < 6; ++i) collector.routes.push_back(route(i < r.occupied ? uint16_t(i + 1) : 0, kMarker));
    connected(10);
    qx::ComPtr<IUnknown> d;
    EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IUnknown, d.put_void()), r.hr);
    EXPECT_TRUE(d);
    if (r.hr == S_OK) {
      EXPECT_EQ(calls(10), (Calls{"LoadRoute 3", "GetDeviceInfo"}));
    } else {
      EXPECT_EQ(errorText(), fuadapter::AdapterText(104, 1033));
      // Only the conversion of the kept state: the limit is checked before the converter is asked
      // for the route.
      EXPECT_EQ(converter->calls, Calls{"ConvertDeviceInfo"});  // no GetRouteInfo
      EXPECT_TRUE(calls(10).empty());
      EXPECT_TRUE(adapter->holdsDeviceState());
    }
  }
}

// Two entries against a maximum of one give the warning, and the empty command list shows that the
// route was stopped before it reached the analyzer.
TEST_F(Adapter, TheRouteLimitOfTheDrk740CountsItsTableEntries) {
  analyzer.setSlotCount(1);  // one route slot, taken: with the out-of-route entry, two entries
  slot(0, 0, kMarker);
  connected(11);
  qx::ComPtr<IUnknown> d;
  EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IUnknown, d.put_void()), kWarning);
  EXPECT_TRUE(analyzer.commands.empty());
}

// Each row loads one route into a device with free slots and compares the result, the commands
// sent, the converter's calls and the error text. In each of them the caller gets a description,
// whatever became of the route.
TEST_F(Adapter, LoadRouteOutcomes) {
  struct Row {
    const char* what;
    ULONG type;
    ULONG points;
    bool failRoute;
    bool refuse;
    HRESULT hr;
    Calls driverCalls;
    std::u16string text;  // of the error information afterwards
  };
  // Ids 101 and 105 have the same English text, so one string serves both families; the check near
  // the end of the loop confirms that.
  const std::u16string refused = u"The device failed to perform the command";
  for (const Row& r : {Row{"loaded", 11, 200, false, false, S_OK, {"LoadRoute 200", "GetDeviceInfo"}, u"<none>"},
                       Row{"conversion fails", 11, 3, true, false, kWarning, {"GetDeviceInfo"},
                           u"The route has no points"},
                       Row{"empty route", 11, 0, false, false, kWarning, {"GetDeviceInfo"},
                           fuadapter::AdapterText(102, 1033)},
                       Row{"DRK-740 refuses", 11, 3, false, true, kWarning, {"LoadRoute 3", "GetDeviceInfo"}, refused},
                       Row{"DRK-2X0 refuses", 9, 3, false, true, kWarning, {"LoadRoute 0", "GetDeviceInfo"},
                           refused}}) {
    SCOPED_TRACE(r.what);
    adapter = qx::ComPtr<fuadapter::QXPL_PortDev_Adapter>::attach(new fuadapter::QXPL_PortDev_Adapter(nullptr));
    collector.statuses.clear();
    analyzer.faults.clear();
    // Free slots keep the route limit out of the way, so each row fails, if it does, for its own
    // reason.
    for (size_t i = 0; i < 8; ++i) slot(i, 0, "", 0);  // every slot free
    collector.routes.assign(8, route(0, ""));
    connected(r.type);
    converter->points = r.points;
    converter->failRoute = r.failRoute;
    // Set after connected, so the fault hits the reply to LoadRoute. The list holds this one
    // fault, and the GetDeviceInfo that follows is answered normally.
    if (r.refuse && r.type == 11) analyzer.faults = {{Fault::kStatus, 0xFE}};  // execution error
    // Refuses command 1, the route header, so no points follow and the row expects "LoadRoute 0".
    if (r.refuse && r.type != 11) collector.statuses[1] = -2;  // the route header refused
    qx::ComPtr<IIntScalar> d;
    EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IIntScalar, d.put_void()), r.hr);
    EXPECT_EQ(calls(r.type), r.driverCalls);
    ASSERT_TRUE(d);  // the description of the device as it is now
    // The serial number written to the settings shows that the description was made from a real
    // device state and not from an empty one.
    EXPECT_EQ(d->GetValue(), 1001u);
    EXPECT_EQ(converter->calls, (Calls{"GetRouteInfo", "ConvertDeviceInfo"}));
    EXPECT_EQ(errorText(), r.text);
    EXPECT_EQ(fuadapter::AdapterText(r.type == 11 ? 105 : 101, 1033), refused);
    SetErrorInfo(0, nullptr);
  }
  converter->failRoute = false;
}

// Covers both ways to have no state: never connected, and lost when the reread failed. In both
// cases the commands must stop inside the adapter.
TEST_F(Adapter, WithoutADeviceStateRouteCommandsAreUnexpectedAndCallNothing) {
  ASSERT_EQ(initialize(11), S_OK);
  qx::ComPtr<IUnknown> d;
  EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IUnknown, d.put_void()), E_UNEXPECTED);
  EXPECT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, d.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            E_UNEXPECTED);
  EXPECT_TRUE(analyzer.commands.empty());
  EXPECT_TRUE(converter->calls.empty());

  // A route command that could not read the device again leaves none either.
  slot(0, 0, kMarker);
  connected(11);
  // The first entry lets the reply to the delete command pass, the second spoils the reply to the
  // reread, so the failure returned below belongs to the reread.
  analyzer.faults = {{Fault::kNone}, {Fault::kSignature}};  // the route deleted, the device not read
  EXPECT_EQ(adapter->DeleteRoute(1, IID_IUnknown, d.put_void()), static_cast<HRESULT>(0x80040500u));
  EXPECT_FALSE(adapter->holdsDeviceState());
  clearCalls(11);
  EXPECT_EQ(adapter->LoadRoute(tmpl.get(), IID_IUnknown, d.put_void()), E_UNEXPECTED);
  EXPECT_TRUE(analyzer.commands.empty());
}

// ---- GetRouteData ----

TEST_F(Adapter, KnownRoutesGoToTheRouteDataControlOthersOutOfRoute) {
  // Sends four routes through GetRouteData and checks from the recorded calls and the returned
  // values which of the two data controls was used.
  struct Row {
    const char* what;
    USHORT number;
    bool known;  // the route data control's three outputs
  };
  // The table has index 2 twice, first with the marker characters reversed and then correctly.
  // Route 3 counts as known only if the later entry decides.
  slot(0, 2, "#XQ@" + kMarker.substr(4));
  slot(1, 2, kMarker);
  slot(2, 4, "#XQ@");
  // Index 0xFFFF is -1, the index of route 0. It carries the right marker, so only the adapter's
  // test of the number keeps route 0 out-of-route.
  slot(3, 0xFFFF, kMarker);
  // Each route that is read needs a measurement, or the adapter would stop with its warning before
  // choosing a control. Index 7 has one but no slot, for the row "not in the table".
  for (SHORT i : {-1, 2, 4, 7}) measured(i);
  for (const Row& r : {Row{"the last entry of the index carries the marker", 3, true},
                       Row{"route 0", 0, false}, Row{"another marker", 5, false}, Row{"not in the table", 8, false}}) {
    SCOPED_TRACE(r.what);
    connected(11);
    // A value no real object has and that is never dereferenced. Finding it unchanged proves that
    // the out pointers were not written, not even with null.
    IUnknown* const untouched = reinterpret_cast<IUnknown*>(0x1);
    IUnknown *first = nullptr, *rotation = untouched, *params = untouched;
    ASSERT_EQ(adapter->GetRouteData(r.number, nullptr, IID_IIntScalar, reinterpret_cast<void**>(&first),
                                    IID_IIntScalar, reinterpret_cast<void**>(&rotation), IID_IIntScalar,
                                    reinterpret_cast<void**>(&params)),
              S_OK);
    EXPECT_EQ(calls(11), Calls{"GetRouteData " + std::to_string(r.number - 1)});
    EXPECT_TRUE(adapter->holdsDataControl());
    if (r.known) {
      EXPECT_EQ(converter->calls, (Calls{"GetRouteDataControl", "PrepareData 0"}));
      EXPECT_EQ(description(first), 1u);
      EXPECT_EQ(description(rotation), 2u);
      EXPECT_EQ(description(params), 3u);
      // These are raw pointers, so the references handed out must be given back by hand.
      rotation->Release();
      params->Release();
    } else {
      EXPECT_EQ(converter->calls, (Calls{"GetOutRouteDataControl", "PrepareData 10"}));
      EXPECT_EQ(description(first), 11u);
      EXPECT_EQ(rotation, untouched);
      EXPECT_EQ(params, untouched);
    }
    first->Release();
  }
}

// Mode 1 reaches the device, mode 2 is refused by the driver, and an object without IIntScalar is
// refused by the adapter before the driver is called. The single entry in the call list confirms
// the last two.
TEST_F(Adapter, TheReadModeComesFromTheScalar) {
  connected(10);
  qx::ComPtr<IUnknown> d;
  collector.measurements[0] = {qx::fakes::SimulatedDrk2x0::Measurement{}};
  EXPECT_EQ(adapter->GetRouteData(1, scalar(1).get(), IID_IUnknown, d.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            S_OK);
  EXPECT_EQ(adapter->GetRouteData(1, scalar(2).get(), IID_IUnknown, d.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            E_INVALIDARG);  // the DRK-2X0 driver knows modes 0 and 1
  EXPECT_EQ(adapter->GetRouteData(1, tmpl.get(), IID_IUnknown, d.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            E_NOINTERFACE);
  EXPECT_EQ(calls(10), (Calls{"GetRouteData 0 1"}));  // mode 2 never reaches the device
}

// The route has no measurements, so the adapter answers with its own text and neither creates a
// data control nor calls the converter.
TEST_F(Adapter, ARouteWithoutMeasurementsOrATableIsNotPrepared) {
  connected(11);
  qx::ComPtr<IUnknown> d;
  EXPECT_EQ(adapter->GetRouteData(1, nullptr, IID_IUnknown, d.put_void(), IID_IUnknown, nullptr, IID_IUnknown,
                                  nullptr),
            kWarning);
  EXPECT_EQ(errorText(), fuadapter::AdapterText(103, 1033));
  EXPECT_FALSE(adapter->holdsDataControl());
  EXPECT_TRUE(converter->calls.empty());
}

// ---- Writing ----

TEST_F(Adapter, WritingHandsTheListsToTheControlOrDiscardsThem) {
  // Slot 0 has index 0 and the marker, so route 1 is known, and route 0 serves as the out-of-route
  // case. Both get a measurement so that they can be read.
  slot(0, 0, kMarker);
  measured(0);
  measured(-1);
  connected(11);
  auto read = [&](USHORT number) {
    qx::ComPtr<IUnknown> a, b, c;
    ASSERT_EQ(adapter->GetRouteData(number, nullptr, IID_IUnknown, a.put_void(), IID_IUnknown, b.put_void(),
                                    IID_IUnknown, c.put_void()),
              S_OK);
    // Forgets the calls made while reading, so the expectations below see only what the write
    // calls caused.
    converter->calls.clear();
  };
  read(1);
  EXPECT_EQ(adapter->WriteRouteData(0, scalar(1).get(), scalar(2).get()), S_OK);
  EXPECT_TRUE(converter->calls.empty());
  // The discarding call above already released the control, so there is nothing left to write to.
  EXPECT_EQ(adapter->WriteRouteData(1, nullptr, nullptr), E_POINTER);
  read(1);
  EXPECT_EQ(adapter->WriteRouteData(1, scalar(1).get(), scalar(2).get()), S_OK);
  // The first argument stays null for a known route; the two lists arrive in the second and third
  // place.
  EXPECT_EQ(converter->calls, Calls{"WriteData 0 -bc"});
  EXPECT_FALSE(adapter->holdsDataControl());

  read(0);
  // The refused call must not use up the control, because the next line still writes with it.
  EXPECT_EQ(adapter->WriteOutRouteData(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(adapter->WriteOutRouteData(1, scalar(1).get()), S_OK);
  EXPECT_EQ(converter->calls, Calls{"WriteData 10 a--"});
  // The control is missing even for a call that would only discard, and the adapter says so.
  EXPECT_EQ(adapter->WriteOutRouteData(0, scalar(1).get()), E_POINTER);
}

// ---- Apartments ----

TEST_F(Adapter, AnotherThreadDrivesTheAdapterThatThisOneInitialised) {
  // The converter is registered by this thread and fetched by the other one, the case the global
  // interface table is there for. Slot 0 is occupied so that the new route has to go into slot 1.
  slot(0, 0, kMarker);
  ASSERT_EQ(initialize(11), S_OK);
  // Both start as failures, so a thread that did not get to its calls cannot pass the test.
  HRESULT connect = E_FAIL, load = E_FAIL;
  std::thread other([&] {
    qx::ComPtr<IUnknown> d;
    connect = adapter->Connect(IID_IUnknown, d.put_void());
    load = adapter->LoadRoute(tmpl.get(), IID_IUnknown, d.put_void());
  });
  // The results are read only after the join, which makes the other thread's writes visible here.
  other.join();
  EXPECT_EQ(connect, S_OK);
  EXPECT_EQ(load, S_OK);
  // Slots start at 90 and are 86 bytes long, so slot 1 starts at 176 and its number of points is
  // at 258.
  EXPECT_EQ(analyzer.info[90 + 86 + 82], 3);  // the route took the next slot with its 3 points
}

}  // namespace
