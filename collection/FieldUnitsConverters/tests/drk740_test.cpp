// The DRK-740 converter: the device information and route table read into value objects, and the
// route of a plant model built into the driver's route object (header and point records compared
// byte for byte), with the simulated route object of the driver.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/dataarray.h"
#include "ZeltDict_DomainObjects/measure.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/structure.h"
#include "ZeltDict_DomainObjects/wave.h"
#include "converter.h"
#include "drk740.h"
#include "fixtures.h"
#include "qx/com.h"
#include "qx/fakes/portdev.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcollectors/portabledev.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/templates_transducer.h"

namespace fuconv_test {
namespace {

using fuconv::TQXPLPortableDevDRK740_Converter;
using Bytes = std::vector<BYTE>;

// ---- Expected records, written field by field ----

void u16(Bytes& b, size_t at, uint16_t v) {
  // Stores the low byte first: 1001 is 0x03E9 and becomes E9 03.
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void u32(Bytes& b, size_t at, uint32_t v) {
  // Takes the lowest byte first, so byte i holds bits 8*i to 8*i+7 of the value.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
void f32(Bytes& b, size_t at, float v) {
  uint32_t u;
  // Copies the bit pattern of the float, where a conversion would change the value and a pointer
  // cast would break the aliasing rules.
  std::memcpy(&u, &v, 4);
  u32(b, at, u);
}
// Writes neither a terminating zero nor checks the room: the target must be zero-filled where a
// zero is expected, and long enough for the text.
void text(Bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

std::string firstDifference(const Bytes& got, const Bytes& want) {
  // Compares the common length first, so a difference in size is reported just when the bytes up
  // to the shorter end agree. An empty result means equal, and the failure message then names the
  // first wrong offset.
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return got.size() == want.size() ? "" : "size " + std::to_string(got.size());
}

std::u16string guidText(const GUID& g) {
  char16_t buf[40] = {};
  // The text has 38 characters with its braces, and 39 with the zero, so 40 are enough. Starting
  // at 1 and taking 36 drops the braces.
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf + 1, 36);
}
// Narrows each UTF-16 unit to one char, which is right for ASCII such as the text of a GUID and
// for nothing beyond it.
std::string ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

template <class I>
qx::ComPtr<I> make(const CLSID& clsid, REFIID iid) {
  // A failed creation is recorded as an expectation and gives an empty pointer, so the test does
  // not stop here.
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
  return p;
}
template <class E>
qx::ComPtr<E> enumOf(const CLSID& clsid, REFIID iid, ULONG value) {
  auto e = make<E>(clsid, iid);
  // After a failed creation there is nothing to set, and the failure has already been recorded by
  // make.
  if (e) e->OLE_SetValue(value);
  return e;
}

// ---- Records alone ----

TEST(Drk740Records, TheRouteHeaderOfRouteFiveWithAShortName) {
  const GUID g = {0x1234ABCD, 0xEF01, 0x2345, {0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}};
  Bytes h(96, 0);
  fuconv::drk740::WriteRouteHeader(h.data(), 5, "Route", fuconv::drk740::RouteLabel(false, false, guidText(g)));
  Bytes want(96, 0);
  // The number sits at 12, the name from 14 to 53 and the label from 54 to 93. The marker's 4
  // characters and the GUID's 36 fill the label's 40 bytes exactly.
  u16(want, 12, 5);
  text(want, 14, "Route");
  text(want, 54, "@QX#1234ABCD-EF01-2345-6789-ABCDEF012345");
  EXPECT_EQ(firstDifference(h, want), "");
}

TEST(Drk740Records, LabelsAndNamesAreCutAt40Bytes) {
  const std::u16string g = u"1234ABCD-EF01-2345-6789-ABCDEF012345";
  // The flags stand between the marker and the GUID, and the whole is cut at 40 bytes: one flag
  // leaves 35 characters of the GUID, two leave 34.
  EXPECT_EQ(fuconv::drk740::RouteLabel(false, false, g), "@QX#" + ascii(g));
  EXPECT_EQ(fuconv::drk740::RouteLabel(true, false, g), "@QX#H" + ascii(g).substr(0, 35));
  EXPECT_EQ(fuconv::drk740::RouteLabel(false, true, g), "@QX#R" + ascii(g).substr(0, 35));
  EXPECT_EQ(fuconv::drk740::RouteLabel(true, true, g), "@QX#HR" + ascii(g).substr(0, 34));

  Bytes h(96, 0);
  const std::u16string name(45, u'N');
  fuconv::drk740::WriteRouteHeader(h.data(), 0, fuconv::drk740::DeviceName(name, 1251), "");
  // Bytes 14 to 53 are filled to the end, so a reader has to stop at the field's length and cannot
  // look for a zero.
  EXPECT_EQ(std::string(h.begin() + 14, h.begin() + 54), std::string(40, 'N')) << "no terminating zero at 40";
  // With an empty label the byte keeps the zero from the buffer, which shows that the long name
  // did not run into the next field.
  EXPECT_EQ(h[54], 0);
}

TEST(Drk740Records, CyrillicTextsInTheDeviceCodePage) {
  // Code page 1251 (the default): А = C0, Я = DF, я = FF.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"Насос Я", 40), "\xCD\xE0\xF1\xEE\xF1 \xDF");
  const char field[4] = {'\xC0', '\xDF', '\xFF', 'x'};  // no zero: the field's end bounds the text
  // The length bounds the read: with 3 the x is left out, with 4 it is taken along, and neither
  // call looks for a zero.
  EXPECT_EQ(qx::fw::DeviceTextToWide(field, 3), u"АЯя");
  EXPECT_EQ(qx::fw::DeviceTextToWide(field, 4), u"АЯяx");
  const std::u16string longName(300, u'Ж');
  EXPECT_EQ(qx::fw::DeviceTextFromWide(longName, 40), std::string(40, '\xC6'));
  // A character the code page lacks is one '?', never split.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"\U0001F600ab", 2), "?a");
  // A code page of several bytes a character: cut before the character that does not fit whole.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"a\u0416\u0416", 4, CP_UTF8), "a\xD0\x96");
  // The a takes one byte and each Ж two, so five bytes hold the whole text. With four, the last
  // byte stays free instead of receiving half a character.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"a\u0416\u0416", 5, CP_UTF8), "a\xD0\x96\xD0\x96");
}

// ---- Device information ----

class Drk740DeviceInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltDict_FieldUnits"});
  }
  void SetUp() override {
    useMessageTable();
    SetErrorInfo(0, nullptr);
    TUnknown* obj = nullptr;
    ASSERT_EQ(fuconv::CreateDRK740Converter(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void()), S_OK);
    // The query above has given converter its own reference, so the creation reference is no
    // longer needed.
    obj->NondelegatingRelease();
    auto init = converter.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
    text(data->header(), 0, "DRK-740");
    std::vector<BYTE>& h = data->header();
    // The serial number is stored low byte first: 0x3039 is 12345.
    h[56] = 0x39, h[57] = 0x30;  // 12345
    h[60] = 3, h[62] = 7;
  }
  // Valid while converter holds a DRK-740 converter. The Drk2x0 fixture puts a converter of
  // another class into the same member and must not call this.
  TQXPLPortableDevDRK740_Converter* impl() { return static_cast<TQXPLPortableDevDRK740_Converter*>(converter.get()); }
  void entry(int16_t index, const std::string& name, const std::string& label, int16_t points = 3,
             int16_t measurements = -2) {
    // The entry starts zeroed and is laid out as index at 0, name at 2, label at 42, point count
    // at 82 and measurement count at 84.
    DRK740_RouteEntryRec e{};
    // The value goes through uint16_t before the shift, so that -1 gives the bytes FF FF.
    e.bytes[0] = static_cast<BYTE>(index), e.bytes[1] = static_cast<BYTE>(static_cast<uint16_t>(index) >> 8);
    // A text of 40 bytes or more fills its field without a terminating zero, which is the edge
    // case some tests ask for.
    std::memcpy(e.bytes + 2, name.data(), std::min<size_t>(name.size(), 40));
    std::memcpy(e.bytes + 42, label.data(), std::min<size_t>(label.size(), 40));
    e.bytes[82] = static_cast<BYTE>(points), e.bytes[83] = static_cast<BYTE>(static_cast<uint16_t>(points) >> 8);
    e.bytes[84] = static_cast<BYTE>(measurements);
    e.bytes[85] = static_cast<BYTE>(static_cast<uint16_t>(measurements) >> 8);
    data->Add(e);
  }
  // The properties of a route object copied into plain values, so that tests can compare them
  // without owning strings or interfaces.
  struct Route {
    ULONG number, points, measurements;
    LONG known, rotation, regime;
    std::u16string name, label;
  };
  std::vector<Route> routes(IUnknown* info) {
    std::vector<Route> out;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    // The device information object is also the list of its routes, so the list is queried from it
    // and not fetched separately.
    EXPECT_EQ(info->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
    if (!list) return out;
    for (ULONG i = 0; i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_PortableDeviceRoute2> r;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_PortableDeviceRoute2, r.put_void()), S_OK);
      // Zeroed first, because the results of the getters below are not checked and a failing one
      // would leave its field unset.
      Route x{};
      BSTR name = nullptr, label = nullptr;
      r->GetRouteNumber(&x.number);
      r->GetPointsCnt(&x.points);
      r->GetMeasureCnt(&x.measurements);
      r->GetRouteKnown(&x.known);
      r->GetCustomRotationFrequency(&x.rotation);
      r->GetCustomRegimeParameters(&x.regime);
      r->GetRouteName(&name);
      r->GetKnownLabel(&label);
      // A null BSTR stands for an empty text. Both strings are copied before they are freed, and
      // SysFreeString accepts null.
      x.name = name ? std::u16string(name) : u"";
      x.label = label ? std::u16string(label) : u"";
      SysFreeString(name);
      SysFreeString(label);
      out.push_back(x);
    }
    return out;
  }

  // Declared first and so destroyed last: the data object and the converter are released while the
  // container and the collector still exist.
  Surroundings s;
  qx::ComPtr<IQXPLPortableDev_Converter> converter;
  qx::ComPtr<qx::fakes::FakeDrk740DeviceData> data = qx::fakes::FakeDrk740DeviceData::create();
};

TEST_F(Drk740DeviceInfo, TheDeviceAndItsRouteTable) {
  const std::string g = "1234ABCD-EF01-2345-6789-ABCDEF012345";
  entry(0, "H only", "@QX#H" + g);
  entry(1, "R only", "@QX#R" + g);
  entry(2, "Both", "@QX#HR" + g);
  entry(3, "None", "@QX#" + g);
  entry(4, "Other", "#XQ@HR" + g);
  // An empty label and an index below zero, together with a name that leaves no room for a zero.
  entry(-1, std::string(40, 'L'), "");  // a name filling its field, the out-of-route entry
  qx::ComPtr<IUnknown> info;
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  auto device = info.query<IZeltDict_PortableDeviceInfo>();
  ASSERT_TRUE(device);
  BSTR model = nullptr;
  ULONG serial = 0, hw = 0, sw = 0;
  device->GetDeviceModel(&model);
  device->GetDeviceNumber(&serial);
  device->GetDeviceVersion(&hw);
  device->GetProgramVersion(&sw);
  EXPECT_EQ(std::u16string(model), u"DRK-740");
  SysFreeString(model);
  EXPECT_EQ(serial, 12345u);
  EXPECT_EQ(hw, 3u);
  EXPECT_EQ(sw, 7u);

  const std::vector<Route> r = routes(info.get());
  ASSERT_EQ(r.size(), 6u);
  struct Flags {
    LONG known, rotation, regime;
  };
  // H right after the marker sets the rotation flag, R the regime flag, HR both. The fifth entry
  // contains HR too, but behind another marker, so it counts as unknown with no flags. So does the
  // sixth with its empty label.
  const Flags want[] = {{1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].known, want[i].known);
    EXPECT_EQ(r[i].rotation, want[i].rotation);
    EXPECT_EQ(r[i].regime, want[i].regime);
    // Each route reports the bare marker here, whether its own label began with it or not.
    EXPECT_EQ(r[i].label, u"@QX#");
    EXPECT_EQ(r[i].points, 3u);
    // The 16-bit count -2 is widened as a signed value and then read as unsigned, which gives
    // 0xFFFFFFFE and not 65534.
    EXPECT_EQ(r[i].measurements, 0xFFFFFFFEu) << "sign-extended";
  }
  // The number shown to the user is the index plus one, so index 0 is route 1 and index -1 becomes
  // 0.
  EXPECT_EQ(r[0].number, 1u);
  EXPECT_EQ(r[0].name, u"H only");
  EXPECT_EQ(r[5].number, 0u) << "index -1: the out-of-route number";
  EXPECT_EQ(r[5].name, std::u16string(40, u'L'));
  // The set keeps the raw indices as unsigned 16-bit values, without the added one. Index -1
  // therefore appears as 65535.
  EXPECT_EQ(impl()->RouteNumbersInUse(), (std::unordered_set<USHORT>{0, 1, 2, 3, 4, 65535}));
}

TEST_F(Drk740DeviceInfo, AnEmptyTableAndASecondCallReplaceTheNumbersInUse) {
  entry(0, "A", "");
  entry(1, "B", "");
  qx::ComPtr<IUnknown> info;
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  EXPECT_EQ(impl()->RouteNumbersInUse().size(), 2u);
  data->entries().clear();
  entry(7, "C", "");
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  // The second call has replaced the set. Had it added to it, 0 and 1 would still be there.
  EXPECT_EQ(impl()->RouteNumbersInUse(), (std::unordered_set<USHORT>{7}));
  data->entries().clear();
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  EXPECT_TRUE(impl()->RouteNumbersInUse().empty());
  // An empty table is no failure: the new information object is returned with an empty list.
  EXPECT_TRUE(routes(info.get()).empty());
}

TEST_F(Drk740DeviceInfo, ACyrillicModelAndATextWithoutZero) {
  std::vector<BYTE>& h = data->header();
  // The serial number follows directly at byte 56 with 39 30, which are the characters "90". A
  // reader that went on past the field would append them to the model.
  std::fill(h.begin(), h.begin() + 56, BYTE{0xC0});  // 56 x "А", no zero before the serial number
  entry(0, "\xCD\xE0\xF1\xEE\xF1", "");
  qx::ComPtr<IUnknown> info;
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  BSTR model = nullptr;
  info.query<IZeltDict_PortableDeviceInfo>()->GetDeviceModel(&model);
  EXPECT_EQ(std::u16string(model), std::u16string(56, u'А'));
  SysFreeString(model);
  EXPECT_EQ(routes(info.get())[0].name, u"Насос");
}

TEST_F(Drk740DeviceInfo, BadArgumentsAndAnObjectOfAnotherKind) {
  qx::ComPtr<IUnknown> info;
  EXPECT_EQ(converter->ConvertDeviceInfo(nullptr, info.put()), E_INVALIDARG);
  EXPECT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), nullptr), E_INVALIDARG);
  // Null arguments are refused before anything is logged, in contrast to the object of the wrong
  // kind below, which gives one event.
  EXPECT_TRUE(s.log->events().empty());
  auto route = qx::fakes::FakeDrk740Route::create();
  // A real COM object that lacks the device data interface: the failed query's code is handed on
  // unchanged and the out argument stays empty.
  EXPECT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_RouteData*>(route.get()), info.put()), E_NOINTERFACE);
  EXPECT_FALSE(info);
  ASSERT_EQ(s.log->events().size(), 1u);
  EXPECT_EQ(s.log->events()[0].categoryId, 502u);
  qx::ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
}

// ---- Route building ----

bool same(const OBJID& a, const OBJID& b) { return std::memcmp(&a.guid, &b.guid, sizeof(GUID)) == 0; }

// The route node's reference collection with its route flags, partners, rotations and transducers.
class FakeRouteNode final : public qx::ComObject<FakeRouteNode, IObjectRefCollectionInit, IRouteSynchroPoints,
                                                 IRouteTransducer, IRouteRotate> {
 public:
  // The points of the route in their order. Tests assign this list directly before they build.
  std::vector<OBJID> elements;
  std::vector<std::pair<OBJID, OBJID>> partners, rotations;
  std::vector<std::pair<OBJID, ROUTE_TRANSDUCER_tag>> transducers;
  LONG manualRotation = 0, manualRegime = 0;

  // Storage and notification calls are accepted and ignored, while the methods that would change
  // the collection answer E_NOTIMPL.
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override {
    std::vector<qx::ObjRefRow> rows;
    // A row carries the identity and leaves both texts empty, so the converter has to ask the
    // container for the classes and names of the elements.
    for (const OBJID& e : elements) rows.push_back(qx::ObjRefRow{u"", u"", 0, e});
    return qx::fillObjRefCollectionData(rows, true, pData);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }

  HRESULT SetCustomRotationRreq(LONG v) override { return manualRotation = v, S_OK; }
  HRESULT GetCustomRotationRreq(LONG* p) override { return *p = manualRotation, S_OK; }
  HRESULT SetCustomRegimeParams(LONG v) override { return manualRegime = v, S_OK; }
  HRESULT GetCustomRegimeParams(LONG* p) override { return *p = manualRegime, S_OK; }
  HRESULT AddSynchroPoint(OBJID a, OBJID b) override { return partners.emplace_back(a, b), S_OK; }
  HRESULT GetSynchroPoint(OBJID a, OBJID* p) override { return find(partners, a, p); }
  HRESULT SetRotatePoint(OBJID a, OBJID b) override { return rotations.emplace_back(a, b), S_OK; }
  HRESULT GetRotatePoint(OBJID a, OBJID* p) override { return find(rotations, a, p); }
  HRESULT SetTransducer(OBJID a, const ROUTE_TRANSDUCER_tag* t) override {
    return transducers.emplace_back(a, *t), S_OK;
  }
  HRESULT GetTransducer(OBJID a, ROUTE_TRANSDUCER_tag* t) override {
    // A point without an entry gets the invalid identity together with S_OK, so having no
    // transducer is an answer and not an error.
    for (auto& [k, v] : transducers)
      if (same(k, a)) return *t = v, S_OK;
    t->transducer = INVALID_OBJID;
    return S_OK;
  }

 private:
  static HRESULT find(const std::vector<std::pair<OBJID, OBJID>>& list, const OBJID& a, OBJID* p) {
    *p = INVALID_OBJID;
    for (auto& [k, v] : list)
      if (same(k, a)) return *p = v, S_OK;
    return S_OK;
  }
};

class RouteIdentity final : public qx::ComObject<RouteIdentity, IQXPL_ValueObjects_OBJID> {
 public:
  // Invalid until a test sets it, which serves the tests of a route identity that names nothing.
  OBJID id = INVALID_OBJID;
  // Returns a pointer into the object itself, so it is good only as long as the object lives.
  const OBJID* Get() override { return &id; }
  HRESULT Set(OBJID v) override { return id = v, S_OK; }
};

class Drk740Route : public Drk740DeviceInfo {
 protected:
  static void SetUpTestSuite() {
    registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltErrorInfo", "ZeltDict_FieldUnits",
                        "qxdatcls", "FieldUnitsDO"});
  }
  void SetUp() override {
    // The base has to run first: it makes the converter and hands it the surroundings that are
    // filled in below.
    Drk740DeviceInfo::SetUp();
    s.refData->system = 1;
    // Lets the collector be reached by its identity from the container as well, in addition to the
    // pointer the converter was given.
    s.container->setInstance(s.collectorId, s.collector->unknown());
    tmpl = make<IQXPLPortableDevTemplate2>(CLSID_QXPortableDevTemplate, IID_IQXPLPortableDevTemplate2);
    ASSERT_TRUE(tmpl);
    // The collector keeps the same template object that setCollector writes to afterwards, so a
    // later change shows in the next build.
    s.collector->setTemplate(IID_IQXPLPortableDevTemplate2, tmpl.get());
    setCollector(0, 2.5f, 3.5f, -1);
    // The route is placed under the collector. One placed elsewhere fails to build, which the test
    // of the logged failures uses.
    route = s.container->add(s.collectorId, u"Route", CLSID_RouteNode);
    s.container->setInstance(route, static_cast<IObjectRefCollectionInit*>(node.get()));
    machine = object(s.container->root(), u"Pump 1", CLSID_MachineNode);
    // The machine's model number 77 comes back at offset 128 of each record. The template goes to
    // storages.back(), which at this point is the machine's.
    auto m = make<IZeltDict_MachineProp>(CLSID_MachineProp, IID_IZeltDict_MachineProp);
    m->put_ModelId(77);
    storages.back()->setTemplate(IID_IZeltDict_MachineProp, m.get());
  }
  void setCollector(ULONG pnp, float sens1, float sens2, LONG unit) {
    // Writes straight into the template's blocks, with memcpy since a byte pointer promises no
    // alignment. A test can call it again after SetUp to change the collector for the next route.
    BYTE* d = tmpl->GetDescription();
    d[4] = 11;
    std::memcpy(tmpl->GetTransducers(), &pnp, 4);
    BYTE* st = tmpl->GetSettings();
    std::memcpy(st + 2072, &sens1, 4);
    std::memcpy(st + 2076, &sens2, 4);
    std::memcpy(st + 2080, &unit, 4);
  }
  OBJID object(const OBJID& parent, const std::u16string& name, const CLSID& cls) {
    // Creates a node, gives it a data storage and makes that the node's instance in the container.
    // The new storage is at the back of the list, where storage() finds it.
    const OBJID id = s.container->add(parent, name, cls);
    storages.push_back(qx::dao::testing::FakeDataStorage::create(s.container.get(), id));
    s.container->setInstance(id, storages.back()->unknown());
    return id;
  }
  // The storage of the object made last. A helper has to set its templates before it creates
  // another object, or they would land on the wrong one.
  qx::dao::testing::FakeDataStorage* storage() { return storages.back().get(); }
  OBJID point(const OBJID& parent, const std::u16string& name, LONG tag, LONG number = 12, ULONG direction = 9) {
    const OBJID id = object(parent, name, CLSID_PointNode);
    auto p = make<IZeltDict_PointProp>(CLSID_PointProp, IID_IZeltDict_PointProp);
    // One channel, whose direction is set under index 0 below.
    p->put_Channels(1);
    auto dir = enumOf<IEN_DIRECTION_TYPES>(CLSID_EN_DIRECTION_TYPES, IID_IEN_DIRECTION_TYPES, direction);
    p->put_Direction(0, dir.get());
    auto link = make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate);
    // The tag reaches the record at offset 8 and the number at offset 2.
    link->GetPtr()->point_id = tag;
    link->GetPtr()->point_number = number;
    storage()->setTemplate(IID_IZeltDict_PointProp, p.get());
    storage()->setTemplate(IID_IPtLinkTemplate, link.get());
    return id;
  }
  struct Wave {
    // The default length of 16384 samples is two blocks of 8192, and the fraction of the upper
    // frequency is there to show that the record drops it.
    LONG samples = 16384;
    float low = 10.0f, high = 1000.7f;
    ULONG unit = 102;
    LONG averages = 8;  // below zero: no averaging
    ULONG sync = 2;
  };
  OBJID wave(const OBJID& parent) { return wave(parent, Wave{}); }
  OBJID wave(const OBJID& parent, const Wave& w) {
    const OBJID id = object(parent, u"Wave", CLSID_RetentionWave);
    auto p = make<IZeltDict_WaveProp2>(CLSID_WaveProp, IID_IZeltDict_WaveProp2);
    p->put_Samples(w.samples);
    p->put_LowFrequency(w.low);
    p->put_HighFrequency(w.high);
    p->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, w.unit).get());
    // A negative count leaves the averaging object out altogether, which differs from an averaging
    // object with a count of 0.
    if (w.averages >= 0) {
      auto a = make<IZeltDict_Averaging>(CLSID_Averaging, IID_IZeltDict_Averaging);
      a->put_AverageCount(w.averages);
      a->put_AverageSyncType(enumOf<IEN_SYNC_TYPE>(CLSID_EN_SYNC_TYPE, IID_IEN_SYNC_TYPE, w.sync).get());
      p->put_Averaging(a.get());
    }
    storage()->setTemplate(IID_IZeltDict_WaveProp2, p.get());
    return id;
  }
  OBJID band(const OBJID& parent, ULONG attributes, ULONG type, ULONG central, float low, float high,
             ULONG unit = 102) {
    const OBJID id = object(parent, u"Band", CLSID_CalcBand);
    auto t = make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
    // The attributes decide, along with type, centre and range, whether the device can compute the
    // band: in the tests a band with 0 here is passed over.
    t->GetPtr()->Attributes = attributes;
    auto b = make<IZeltDict_BandProp>(CLSID_BandProp, IID_IZeltDict_BandProp);
    b->put_BandType(enumOf<IEN_BAND_TYPES>(CLSID_EN_BAND_TYPES, IID_IEN_BAND_TYPES, type).get());
    b->put_CentralFreqType(
        enumOf<IEN_CENTRAL_FREQ_TYPES>(CLSID_EN_CENTRAL_FREQ_TYPES, IID_IEN_CENTRAL_FREQ_TYPES, central).get());
    b->put_LowBandRange(low);
    b->put_HighBandRange(high);
    b->put_UnitType(enumOf<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES, IID_IEN_UNIT_TYPES, unit).get());
    storage()->setTemplate(IID_IParamTemplate, t.get());
    storage()->setTemplate(IID_IZeltDict_BandProp, b.get());
    return id;
  }
  void region(const OBJID& parent, float first, float second) {
    // Becomes a child of the band. After this call storage() means the region's storage and no
    // longer the band's.
    object(parent, u"Region", CLSID_ParamRegionAbsVal);
    auto t = make<IParamRegionTemplate>(CLSID_ParamRegionTemplate, IID_IParamRegionTemplate);
    // The first level is the alarm, which the record holds at 400 and 404. The second is the
    // warning, held at 392 and 396.
    t->GetPtr()->high_alarm_level = first;
    t->GetPtr()->high_warning_level = second;
    storage()->setTemplate(IID_IParamRegionTemplate, t.get());
  }
  OBJID tacho(LONG unit) {
    const OBJID id = point(machine, u"Tacho", 0);
    // The point's own tag is 0 and the container's is 4242. The record must show 4242, which tells
    // the two sources apart.
    s.container->setTag(id, 4242);
    // A unit of 0 makes a tacho point without any parameter below it, a case the converter
    // refuses.
    if (unit) {
      object(id, u"Speed", CLSID_RetentionParam);
      auto t = make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate);
      t->GetPtr()->unit_type_id = unit;
      storage()->setTemplate(IID_IParamTemplate, t.get());
    }
    return id;
  }
  OBJID transducerOfUnit(LONG unit) {
    // Placed under the root, outside route and machine, because the route refers to a transducer
    // by identity.
    const OBJID id = object(s.container->root(), u"Transducer", CLSID_TransducerNode);
    auto t = make<ITransducerModelTemplate>(CLSID_TransducerModelTemplate, IID_ITransducerModelTemplate);
    t->GetPtr()->unit_type_id = unit;
    storage()->setTemplate(IID_ITransducerModelTemplate, t.get());
    return id;
  }
  // Builds the route; the driver's route object on success.
  HRESULT build(qx::ComPtr<qx::fakes::FakeDrk740Route>& out, const OBJID* id = nullptr) {
    auto identity = qx::makeObject<RouteIdentity>();
    // A null id means the fixture's route. Reading the member at this moment lets a test replace
    // the route before it builds.
    identity->id = id ? *id : route;
    qx::ComPtr<IUnknown> r;
    HRESULT hr = converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), r.put());
    out.reset();
    if (r) {
      qx::ComPtr<IDRK740_RouteData> q = r.query<IDRK740_RouteData>();
      // The driver's interface is queried first and then cast down to the fake, whose header and
      // records the tests read. The cast holds because the route objects come from the simulated
      // driver.
      out = qx::ComPtr<qx::fakes::FakeDrk740Route>(static_cast<qx::fakes::FakeDrk740Route*>(q.get()));
    }
    // Ties the result to the out argument: success without a route object, or a failure that
    // leaves one behind, fails the test.
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(out));
    return hr;
  }
  Bytes record(size_t i = 0) {
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    EXPECT_EQ(build(r), S_OK);
    // Returns an empty vector when the build failed or there are too few records, so callers check
    // the size of 416 before they read at an offset.
    if (!r || r->records().size() <= i) return {};
    return Bytes(r->records()[i].bytes, r->records()[i].bytes + 416);
  }
  // The record of a one-channel point P1 (tag 1001, number 12, horizontal) in "Pump 1" (model
  // 77) whose wave is the default Wave, without band, tacho and route transducer.
  static Bytes plainRecord() {
    Bytes b(416, 0);
    u16(b, 2, 12);
    u32(b, 8, 1001);
    u32(b, 128, 77);
    text(b, 132, "Pump 1");
    text(b, 172, "P1");
    u16(b, 372, 1);
    // The sensitivity of the collector's first channel, used since the route names no transducer.
    f32(b, 376, 2.5f);
    u16(b, 384, 1);
    u16(b, 386, 1);
    u16(b, 390, 1);
    // -1 stands for a level that is not set, and it is there four times because no band has been
    // given.
    for (size_t at : {392, 396, 400, 404}) f32(b, at, -1.0f);
    u16(b, 408, 8);
    u16(b, 410, 10);
    // The wave's upper frequency is 1000.7 and its fraction is cut off, not rounded, or 1001 would
    // stand here.
    u16(b, 412, 1000);
    // 16384 samples divided by blocks of 8192.
    u16(b, 414, 2);
    return b;
  }
  std::vector<HRESULT> loggedCodes() {
    std::vector<HRESULT> out;
    for (const auto& e : s.log->events()) out.push_back(e.hr);
    return out;
  }

  qx::ComPtr<IQXPLPortableDevTemplate2> tmpl;
  qx::ComPtr<FakeRouteNode> node = qx::makeObject<FakeRouteNode>();
  qx::fakes::Drk740Classes classes;
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> storages;
  OBJID route = INVALID_OBJID, machine = INVALID_OBJID;
};

TEST_F(Drk740Route, TheHeaderAndTheRecordOfAOneChannelPoint) {
  entry(0, "A", "");
  entry(1, "B", "");
  entry(3, "C", "");
  qx::ComPtr<IUnknown> info;
  // Reading the device first is what tells the converter which route numbers are taken.
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  const OBJID p = point(machine, u"P1", 1001);
  wave(p);
  node->elements = {p};
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  ASSERT_EQ(build(r), S_OK);
  Bytes want(96, 0);
  // Indices 0, 1 and 3 are in use, so the route gets the lowest free one, 2, and not one past the
  // highest.
  u16(want, 12, 2);
  text(want, 14, "Route");
  text(want, 54, "@QX#" + ascii(guidText(route.guid)));
  EXPECT_EQ(firstDifference(Bytes(r->header(), r->header() + 96), want), "");
  ASSERT_EQ(r->records().size(), 1u);
  EXPECT_EQ(firstDifference(Bytes(r->records()[0].bytes, r->records()[0].bytes + 416), plainRecord()), "");
  EXPECT_TRUE(s.log->events().empty());

  node->manualRotation = node->manualRegime = 1;
  ASSERT_EQ(build(r), S_OK);
  // The label fills its 40 bytes without a zero, so the length is given explicitly. Both flags
  // cost two characters of the GUID.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->header()) + 54, 40),
            "@QX#HR" + ascii(guidText(route.guid)).substr(0, 34));
}

TEST_F(Drk740Route, WaveSettingsInTheRecord) {
  struct Case {
    Wave w;
    uint16_t low, high, averages, sync, blocks;
  };
  // Frequencies lose their fraction: 0.5 becomes 0 and 999.9 becomes 999. A count of 300 averages
  // comes out as 256. Sync type 1 and a count of 0 both end as no averaging, with 0 in the two
  // fields. 8191 samples make no full block, so the block count is 0.
  const Case cases[] = {
      {Wave{16384, 0.5f, 999.9f, 102, 8, 2}, 0, 999, 8, 1, 2},
      {Wave{8192, 10, 1000, 102, 300, 2}, 10, 1000, 256, 1, 1},
      {Wave{8191, 10, 1000, 102, 10, 1}, 10, 1000, 0, 0, 0},
      {Wave{16384, 10, 1000, 102, 0, 2}, 10, 1000, 0, 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w.averages << " " << k.w.sync);
    // Each case makes a fresh point of the same name and puts it alone into the route, so
    // leftovers of earlier cases do not reach the record.
    const OBJID p = point(machine, u"P1", 1001);
    wave(p, k.w);
    node->elements = {p};
    const Bytes b = record();
    ASSERT_EQ(b.size(), 416u);
    EXPECT_EQ(fuconv::drk740::GetU16(b.data(), 410), k.low);
    EXPECT_EQ(fuconv::drk740::GetU16(b.data(), 412), k.high);
    EXPECT_EQ(fuconv::drk740::GetU16(b.data(), 408), k.averages);
    EXPECT_EQ(fuconv::drk740::GetU16(b.data(), 390), k.sync);
    EXPECT_EQ(fuconv::drk740::GetU16(b.data(), 414), k.blocks);
  }
}

TEST_F(Drk740Route, PairsSequenceAndLongNames) {
  const OBJID a = point(machine, u"A", 1);
  wave(a);
  const OBJID b = point(machine, u"B", 2, 13, 11);
  wave(b);
  const OBJID c = point(machine, std::u16string(45, u'C'), 3);
  wave(c);
  node->elements = {a, b, c};
  // Point a names b as its partner, so the two share one record and three elements give two
  // records.
  node->partners = {{a, b}};
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  ASSERT_EQ(build(r), S_OK);
  ASSERT_EQ(r->records().size(), 2u);
  // The pair's record is the plain one of its first point with the second point added. The point
  // number stays 12 and the 13 of B appears nowhere.
  Bytes pair = plainRecord();
  u32(pair, 8, 1);
  u16(pair, 4, 1);
  // The name field has to be emptied first, because text() writes no zero behind what it copies.
  std::memset(pair.data() + 172, 0, 40);
  text(pair, 172, "A + B");
  // What the second point adds: its tag at 48, its direction at 374 and the sensitivity of the
  // collector's second channel at 380.
  u32(pair, 48, 2);
  u16(pair, 374, 2);
  f32(pair, 380, 3.5f);
  EXPECT_EQ(firstDifference(Bytes(r->records()[0].bytes, r->records()[0].bytes + 416), pair), "");
  const BYTE* second = r->records()[1].bytes;
  // The sequence number counts records and not elements: C is the third element but the second
  // record, so it has 1.
  EXPECT_EQ(fuconv::drk740::GetU16(second, 0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second) + 172, 40), std::string(40, 'C'));
  EXPECT_EQ(second[212], 0) << "the next field starts at 212";

  // The elements' classes and names asked one by one when the container cannot answer for all
  // at once: the same records.
  const std::vector<DRK740_PointRec> before = r->records();
  s.container->failInfoOf(c, E_FAIL);
  ASSERT_EQ(build(r), S_OK);
  ASSERT_EQ(r->records().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(firstDifference(Bytes(r->records()[i].bytes, r->records()[i].bytes + 416),
                              Bytes(before[i].bytes, before[i].bytes + 416)),
              "");
}

// Each record names the machine above its point, whether the point hangs on the machine or on a
// node below it, with points of two machines in turn.
TEST_F(Drk740Route, EachRecordHasTheMachineAboveItsPoint) {
  const OBJID fan = object(s.container->root(), u"Fan", CLSID_MachineNode);
  auto m = make<IZeltDict_MachineProp>(CLSID_MachineProp, IID_IZeltDict_MachineProp);
  m->put_ModelId(5);
  // storage() still means the fan's here, as nothing has been created since.
  storage()->setTemplate(IID_IZeltDict_MachineProp, m.get());
  // Added to the container without a storage of its own: it serves as a step on the way up from
  // the point to the machine.
  const OBJID unit = s.container->add(machine, u"Gearbox", CLSID_DivisionNode);
  // The machines take turns, so a name or model number carried over from the previous record would
  // be noticed.
  const OBJID parents[] = {machine, fan, unit, machine, fan};
  std::vector<OBJID> points;
  for (const OBJID& parent : parents) {
    points.push_back(point(parent, u"P", 1));
    wave(points.back());
  }
  node->elements = points;
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  ASSERT_EQ(build(r), S_OK);
  ASSERT_EQ(r->records().size(), 5u);
  const std::pair<std::string, uint32_t> want[] = {
      {"Pump 1", 77}, {"Fan", 5}, {"Pump 1", 77}, {"Pump 1", 77}, {"Fan", 5}};
  for (size_t i = 0; i < 5; ++i) {
    const BYTE* b = r->records()[i].bytes;
    // Can be read as a zero-terminated text because these names are far shorter than their field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 132), want[i].first) << i;
    EXPECT_EQ(fuconv::drk740::GetU32(b, 128), want[i].second) << i;
  }
}

TEST_F(Drk740Route, PairsMustBeMeasurableInOneRun) {
  // The upper frequencies of the two waves may differ a little: 0.05 is accepted and 0.2 is
  // refused.
  for (float other : {1000.05f, 1000.2f}) {
    SCOPED_TRACE(other);
    const OBJID a = point(machine, u"A", 1);
    wave(a, Wave{16384, 10, 1000.0f});
    const OBJID b = point(machine, u"B", 2);
    wave(b, Wave{16384, 10, other});
    node->elements = {a, b};
    node->partners = {{a, b}};
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    const HRESULT hr = build(r);
    // The limit merely separates the two values of the loop. It is not meant as the converter's
    // exact tolerance.
    if (other < 1000.1f) {
      EXPECT_EQ(hr, S_OK);
    } else {
      EXPECT_EQ(hr, fieldunits::kErrSyncSettingsMismatch);
      ASSERT_FALSE(s.log->events().empty());
      EXPECT_EQ(s.log->events().back().type, 0x2200u);
    }
  }
}

TEST_F(Drk740Route, MultichannelPointsAndOtherElements) {
  // A multichannel point needs one or two channels below it. With none or with three it is refused
  // as not being a point the device can measure.
  for (int children : {0, 1, 2, 3}) {
    SCOPED_TRACE(children);
    const OBJID mp = object(machine, u"MP", CLSID_MultiChanelPointNode);
    for (int i = 0; i < children; ++i) wave(point(mp, u"X" + std::u16string(1, char16_t(u'0' + i)), 10 + i));
    node->elements = {mp};
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    const HRESULT hr = build(r);
    if (children == 1 || children == 2) {
      ASSERT_EQ(hr, S_OK);
      const BYTE* b = r->records()[0].bytes;
      // 0 for a single channel and 1 for two, the same field that marks a pair of separate points.
      EXPECT_EQ(fuconv::drk740::GetU16(b, 4), children - 1);
      EXPECT_EQ(fuconv::drk740::GetU32(b, 8), 10u);
      // The tags are those of the channels, 10 and 11. With one channel the second tag stays 0.
      EXPECT_EQ(fuconv::drk740::GetU32(b, 48), children == 2 ? 11u : 0u);
      // The name is the multichannel point's own, whereas two paired points have theirs joined.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 172), "MP");
    } else {
      EXPECT_EQ(hr, fieldunits::kErrNotPointObjects);
    }
  }
  // A machine is an existing object of the container, but it cannot be measured and so cannot
  // stand in a route.
  node->elements = {machine};
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  EXPECT_EQ(build(r), fieldunits::kErrNotPointObjects);
}

TEST_F(Drk740Route, TheBandTheDeviceComputes) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 5>> bands;  // attributes, type, central type, low, high
    bool region;
    uint16_t kind;
    bool selected;
    enum { FirstWave, Point, SecondWave } under = FirstWave;  // where the bands are
  };
  // In the first case the band with attributes 0 is skipped and the next one taken. Type 1 also
  // has to match the wave: 10.05 to 1000.65 is close enough to 10 to 1000.7, while another centre
  // rules it out. Bands under the point or under its second wave are not looked at.
  const Case cases[] = {
      {"second band of type 6", {{0, 5, 1, 0, 0}, {1, 6, 1, 0, 0}}, false, 1, true},
      {"type 1 matching the wave", {{1, 1, 1, 10.05f, 1000.65f}}, true, 0, true},
      {"type 1 with another centre", {{1, 1, 2, 10.05f, 1000.65f}}, false, 0, false},
      {"type 5", {{1, 5, 1, 0, 0}}, true, 2, true},
      {"a band of the point, not of its wave", {{1, 5, 1, 0, 0}}, true, 0, false, Case::Point},
      {"a band of the second wave", {{1, 5, 1, 0, 0}}, true, 0, false, Case::SecondWave},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const OBJID a = point(machine, u"A", 1);
    const OBJID w = wave(a);
    // For the second wave a further wave is created below the same point, after the first one, and
    // the bands are hung under it.
    const OBJID parent = k.under == Case::Point ? a : k.under == Case::SecondWave ? wave(a) : w;
    for (const auto& b : k.bands) {
      const OBJID id = band(parent, ULONG(b[0]), ULONG(b[1]), ULONG(b[2]), b[3], b[4], 103);
      if (k.region) region(id, 7.5f, 4.5f);
    }
    // The point is paired with one that has no band, and the band of the first point still fills
    // both marker fields and both copies of each level.
    const OBJID b2 = point(machine, u"B", 2);
    wave(b2);
    node->elements = {a, b2};
    node->partners = {{a, b2}};
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    ASSERT_EQ(build(r), S_OK);
    const BYTE* rec = r->records()[0].bytes;
    EXPECT_EQ(fuconv::drk740::GetU16(rec, 388), k.kind);
    // The kind alone does not tell whether a band was chosen, as 0 is both type 1 and none. This
    // field does, with 2 for a band and 1 without.
    EXPECT_EQ(fuconv::drk740::GetU16(rec, 386), k.selected ? 2 : 1);
    const std::string marker = k.selected ? std::string("#QX_BAND") : std::string();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec) + 252), marker);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec) + 292), marker);
    // A chosen band without a region leaves the levels at -1, just like no band at all. The first
    // case covers this.
    const float l1 = k.selected && k.region ? 7.5f : -1.0f, l2 = k.selected && k.region ? 4.5f : -1.0f;
    EXPECT_EQ(fuconv::drk740::GetF32(rec, 400), l1);
    EXPECT_EQ(fuconv::drk740::GetF32(rec, 404), l1);
    EXPECT_EQ(fuconv::drk740::GetF32(rec, 392), l2);
    EXPECT_EQ(fuconv::drk740::GetF32(rec, 396), l2);
  }
}

TEST_F(Drk740Route, TachoPoints) {
  struct Case {
    LONG unit;  // 0: no parameter
    HRESULT hr;
  };
  // The speed parameter decides: unit 201 is accepted, unit 102 fails with E_FAIL, and a tacho
  // point without a parameter gives E_INVALIDARG.
  for (const Case& k : {Case{201, S_OK}, Case{102, E_FAIL}, Case{0, E_INVALIDARG}}) {
    SCOPED_TRACE(k.unit);
    const OBJID p = point(machine, u"P1", 1001);
    wave(p);
    node->elements = {p};
    node->rotations = {{p, tacho(k.unit)}};
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    ASSERT_EQ(build(r), k.hr);
    if (k.hr != S_OK) continue;
    Bytes want = plainRecord();
    // The tacho adds just its tag and its name. All other bytes must equal the plain record.
    u32(want, 88, 4242);
    text(want, 212, "Tacho");
    EXPECT_EQ(firstDifference(Bytes(r->records()[0].bytes, r->records()[0].bytes + 416), want), "");
  }
}

TEST_F(Drk740Route, TransducersAndDirections) {
  struct Case {
    const char* name;
    LONG regularUnit;
    LONG routeTransducerUnit;  // 0: none in the route
    ULONG direction;
    HRESULT hr;
  };
  // The collector's regular transducer must fit the unit of the point unless the route brings its
  // own: with 101 the first case fails, while the fifth passes because the route's transducer
  // takes its place. That one need only share the dimension, as 112 does with 102. Directions 9,
  // 10 and 11 are known, 5 is not.
  const Case cases[] = {
      {"regular transducer of another unit", 101, 0, 9, fieldunits::kErrDeviceUnitsMismatch},
      {"regular transducer of the point's unit", 102, 0, 10, S_OK},
      {"no regular transducer unit", -1, 0, 11, S_OK},
      {"route transducer of another dimension", -1, 101, 9, fieldunits::kErrStationaryUnitsMismatch},
      {"route transducer of the same dimension", 101, 112, 9, S_OK},
      {"a direction the device does not know", -1, 0, 5, fieldunits::kErrIllegalDirection},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    setCollector(0, 2.5f, 3.5f, k.regularUnit);
    const OBJID p = point(machine, u"P1", 1001, 12, k.direction);
    wave(p);
    node->elements = {p};
    // Empties the list of the previous case, so that a case without a route transducer really has
    // none.
    node->transducers.clear();
    if (k.routeTransducerUnit) {
      ROUTE_TRANSDUCER_tag t{};
      t.transducer = transducerOfUnit(k.routeTransducerUnit);
      t.transducer_sense = 9.0f;
      node->transducers.emplace_back(p, t);
    }
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    ASSERT_EQ(build(r), k.hr);
    if (k.hr == S_OK) {
      // The route's transducer brings its own sensitivity, which goes before the collector's 2.5.
      EXPECT_EQ(fuconv::drk740::GetF32(r->records()[0].bytes, 376), k.routeTransducerUnit ? 9.0f : 2.5f);
    }
  }
  // A plug-and-play DRK-740 collector has no regular transducer.
  setCollector(1, 2.5f, 3.5f, 101);
  node->transducers.clear();
  const OBJID p = point(machine, u"P1", 1001);
  wave(p);
  node->elements = {p};
  const Bytes b = record();
  ASSERT_EQ(b.size(), 416u);
  // Unit 101 would be refused for a regular transducer, as the first case shows. Here it is not
  // looked at, and -1 marks the sensitivity as not given.
  EXPECT_EQ(fuconv::drk740::GetF32(b.data(), 376), -1.0f);
}

TEST_F(Drk740Route, SensitivitiesInTheUsersSystemOfUnits) {
  // System 2 converts mm/s into in/s. The sensitivity of a transducer of the route is in its
  // model's unit, not in the collector's regular unit (acceleration here). A sensitivity is
  // millivolts per unit: an inch per second is 25.4 mm/s, so it gives 25.4 times the millivolts
  // (4 mV/(mm/s) is 101.6 mV/(in/s); dividing by 25.4 like a velocity made it 0.157); a sensitivity
  // already per in/s stays (turned into 3.937 mV/(mm/s), the device measured that channel in mm/s).
  s.refData->system = 2;
  setCollector(0, 2.5f, 3.5f, 101);
  const OBJID a = point(machine, u"A", 1);
  wave(a);
  const OBJID b = point(machine, u"B", 2);
  wave(b);
  node->elements = {a, b};
  node->partners = {{a, b}};
  // The first value is in mV per mm/s and the second already in mV per in/s, matching the units in
  // the next line.
  const float given[] = {4.0f, 100.0f};
  const LONG units[] = {102, 112};
  for (int i = 0; i < 2; ++i) {
    ROUTE_TRANSDUCER_tag t{};
    t.transducer = transducerOfUnit(units[i]);
    t.transducer_sense = given[i];
    node->transducers.emplace_back(i == 0 ? a : b, t);
  }
  const Bytes rec = record();
  ASSERT_EQ(rec.size(), 416u);
  // 4 times 25.4 is 101.6. The tolerance allows for the float multiplication, whereas the second
  // channel is not converted and must match exactly.
  EXPECT_NEAR(fuconv::drk740::GetF32(rec.data(), 376), 101.6f, 1e-3);
  EXPECT_EQ(fuconv::drk740::GetF32(rec.data(), 380), 100.0f);
}

// A route built and measured, then read back as the route data control reads it. The analyzer
// divides the transducer's millivolts by the sensitivity of the record, so it measures in the unit
// of that sensitivity and compares the band value with the record's levels in that same unit. The
// machine vibrates with 25.4 mm/s (1 in/s) under a transducer of 4 mV/(mm/s); the band's alarm
// level is 7.1 mm/s. Stored, the band value and the samples are in the unit they are labelled with.
TEST_F(Drk740Route, ARouteMeasuredInTheUsersSystemOfUnitsReadsBackInItsLabelledUnits) {
  struct Case {
    const char* name;
    LONG system;
    LONG transducerUnit;
    float sensitivity;  // the route's, in mV per transducerUnit
  };
  // All three describe the same physical transducer, since 4 mV/(mm/s) is 101.6 mV/(in/s). The
  // results read back must therefore agree in all cases.
  const Case cases[] = {
      {"metric", 1, 102, 4.0f},
      {"imperial", 2, 102, 4.0f},
      {"imperial, transducer model in in/s", 2, 112, 101.6f},
  };
  const float velocity = 25.4f, millivoltsPerMmS = 4.0f, millivoltsPerCount = 0.001f, alarm = 7.1f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    s.refData->system = k.system;
    const OBJID a = point(machine, u"A", 1001);
    const OBJID w = wave(a);
    region(band(w, 1, 1, 1, 10.05f, 1000.65f, 102), alarm, 4.5f);
    node->elements = {a};
    node->transducers.clear();
    ROUTE_TRANSDUCER_tag t{};
    t.transducer = transducerOfUnit(k.transducerUnit);
    t.transducer_sense = k.sensitivity;
    node->transducers.emplace_back(a, t);
    const Bytes rec = record();
    ASSERT_EQ(rec.size(), 416u);

    // The device.
    const float sensitivity = fuconv::drk740::GetF32(rec.data(), 376);
    const float level = fuconv::drk740::GetF32(rec.data(), 400);
    // Turns the level into millivolts and then into mm/s. In the imperial cases the level is about
    // 0.2795 and the sensitivity 101.6, which gives 28.4 mV, and divided by 4 that is 7.1.
    EXPECT_NEAR(level * sensitivity / millivoltsPerMmS, alarm, 1e-3) << "the level the device alarms at, in mm/s";
    DRK740_MeasurementRec measured{};
    // A measurement begins with the bytes of the route's point record. They are copied in first,
    // and the measured values are then added through ReadMeasurement and WriteMeasurement.
    std::memcpy(measured.bytes, rec.data(), rec.size());
    fuconv::drk740::Measurement m = fuconv::drk740::ReadMeasurement(measured.bytes, 1251);
    ASSERT_TRUE(m.band);
    const uint16_t time[6] = {10, 3, 31, 23, 59, 58};
    std::memcpy(m.time, time, sizeof time);
    m.channelsMeasured = 1, m.hasChannels = true, m.validity[0] = 0;
    m.dimension[0] = static_cast<int16_t>(fuconv::drk740::GetU16(rec.data(), 384));
    // What the device would show: 25.4 mm/s give 101.6 mV, which is 25.4 at a sensitivity of 4 and
    // 1.0 at a sensitivity of 101.6.
    m.bandValue[0] = velocity * millivoltsPerMmS / sensitivity;
    m.scaleA[0] = millivoltsPerCount / sensitivity, m.offsetB[0] = 0.0f;
    fuconv::drk740::WriteMeasurement(m, measured.bytes, 1251);
    auto data = qx::fakes::FakeDrk740Measurements::create();
    // Raw counts of 1, as many as the blocks announce: two blocks make 16384 samples. This local
    // data hides the fixture's member of the same name.
    data->addMeasured(measured, {std::vector<LONG>(static_cast<size_t>(m.blocks) * 8192, 1)}, {});

    // Read back.
    qx::ComPtr<IUnknown> list;
    ASSERT_EQ(impl()->ConvertRouteMeasurements(static_cast<IDRK740_RouteDataPoints*>(data.get()), list.put(),
                                               nullptr),
              S_OK);
    auto refs = list.query<IZeltCommon_ObjectRefArray>();
    ASSERT_TRUE(refs);
    ASSERT_EQ(refs->GetCount(), 1u);
    qx::ComPtr<IZeltDict_RoutePoint> p;
    ASSERT_EQ(refs->getAt(0, IID_IZeltDict_RoutePoint, p.put_void()), S_OK);
    qx::ComPtr<IZeltDict_RoutePointParameter> parameter;
    ASSERT_EQ(p->GetParameter(IID_IZeltDict_RoutePointParameter, parameter.put_void()), S_OK);
    float value = 0;
    parameter->GetParamValue(&value);
    qx::ComPtr<IZeltDict_BandProp> bandProp;
    parameter->GetParamProp(IID_IZeltDict_BandProp, bandProp.put_void());
    ASSERT_TRUE(bandProp);
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    bandProp->get_UnitType(unit.put());
    ULONG code = 0;
    unit->OLE_GetValue(&code);
    // The label is the unit of the band, also in the case whose transducer model is in another
    // unit.
    EXPECT_EQ(code, 102u);
    // In the imperial cases the device reported 1.0, so the value must have been multiplied by
    // 25.4 on the way back.
    EXPECT_NEAR(value, velocity, 1e-3);
    qx::ComPtr<IZeltDict_Wave> waveData;
    ASSERT_EQ(p->GetMeasureData(IID_IZeltDict_Wave, waveData.put_void()), S_OK);
    qx::ComPtr<IDispatch> d;
    waveData->get_WaveProperties(d.put());
    auto props = d.query<IZeltDict_WaveProp2>();
    ASSERT_TRUE(props);
    props->get_UnitType(unit.put());
    unit->OLE_GetValue(&code);
    EXPECT_EQ(code, 102u);
    waveData->get_WaveData(d.put());
    auto array = d.query<IZeltDict_DataArray>();
    ASSERT_TRUE(array);
    float scale = 0;
    array->get_A(&scale);
    // 0.001 mV per count divided by 4 mV per mm/s is 0.00025. The imperial scale, 0.001 / 101.6,
    // reaches the same value after multiplying by 25.4.
    EXPECT_NEAR(scale, millivoltsPerCount / millivoltsPerMmS, 1e-8) << "mm/s per count";
  }
}

TEST_F(Drk740Route, FailuresAreLoggedWithTheRoutesPath) {
  const OBJID p = point(machine, u"P1", 1001);  // no wave
  node->elements = {p};
  // Cleared so that the error object found below is known to come from this build.
  SetErrorInfo(0, nullptr);
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  EXPECT_EQ(build(r), E_INVALIDARG);
  ASSERT_EQ(s.log->events().size(), 1u);
  qx::WStringHolder path;
  // The expected source is asked from the container itself, so the test does not depend on how a
  // path is written.
  ASSERT_EQ(s.container->GetPathToSubParent(&route, nullptr, nullptr, path.get()), S_OK);
  EXPECT_EQ(s.log->events()[0].source, path.text());
  EXPECT_NE(path.text().find(u"Route"), std::u16string::npos);
  qx::ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);

  // The identity "none": no path.
  EXPECT_EQ(build(r, &INVALID_OBJID), E_INVALIDARG);
  EXPECT_EQ(s.log->events().back().source, u"");
  // A route under no collector.
  const OBJID loose = s.container->add(s.container->root(), u"Loose", CLSID_RouteNode);
  // The same node serves as the instance, so this route differs from the fixture's just in where
  // it hangs.
  s.container->setInstance(loose, static_cast<IObjectRefCollectionInit*>(node.get()));
  EXPECT_TRUE(FAILED(build(r, &loose)));
  EXPECT_EQ(s.log->events().back().categoryId, 302u);
  // Null arguments: nothing logged.
  const size_t logged = s.log->events().size();
  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(converter->GetRouteInfo(nullptr, out.put()), E_INVALIDARG);
  auto identity = qx::makeObject<RouteIdentity>();
  // The identity is still the invalid one, which was logged above. As nothing is logged now, the
  // null out argument must be refused before the identity is looked at.
  EXPECT_EQ(converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), nullptr), E_INVALIDARG);
  EXPECT_EQ(s.log->events().size(), logged);
}


// ---- The DRK-2X0 converter over the same surroundings ----

void putUtf16(BYTE* p, size_t at, const std::u16string& t) {
  // Writes each unit low byte first and adds no zero. The target has to be large enough and zeroed
  // beforehand.
  for (size_t i = 0; i < t.size(); ++i) p[at + 2 * i] = static_cast<BYTE>(t[i]), p[at + 2 * i + 1] = t[i] >> 8;
}

class Drk2x0 : public Drk740Route {
 protected:
  void SetUp() override {
    // Sets up plant, route and collector and also makes a DRK-740 converter, which the lines below
    // replace in the same member.
    Drk740Route::SetUp();
    TUnknown* obj = nullptr;
    ASSERT_EQ(fuconv::CreateDRK2x0Converter(nullptr, &obj), S_OK);
    ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IQXPLPortableDev_Converter, converter.put_void()), S_OK);
    obj->NondelegatingRelease();
    auto init = converter.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
  }
  void entry2x0(int16_t index, uint16_t occupied, const std::u16string& name, const std::string& label,
                uint16_t measurements = 5) {
    DRK2X0_RouteEntryRec e{};
    // The slot is laid out as index at 0, occupied mark at 2, name at 4, label at 84 and
    // measurement count at 124.
    fuconv::records::PutU16(e.bytes, 0, static_cast<uint16_t>(index));
    fuconv::records::PutU16(e.bytes, 2, occupied);
    // 40 characters take 80 bytes and end right before the label, so a longer name is cut here to
    // keep it out of that field.
    putUtf16(e.bytes, 4, name.substr(0, 40));
    std::memcpy(e.bytes + 84, label.data(), std::min<size_t>(label.size(), 40));
    fuconv::records::PutU16(e.bytes, 124, measurements);
    data2x0->Add(e);
  }
  HRESULT build2x0(qx::ComPtr<qx::fakes::FakeDrk2x0Route>& out) {
    auto identity = qx::makeObject<RouteIdentity>();
    identity->id = route;
    qx::ComPtr<IUnknown> r;
    HRESULT hr = converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), r.put());
    out.reset();
    // Works as build() does, but asks for the route interface of the DRK-2X0 driver.
    if (r) {
      auto q = r.query<IDRK2X0_RouteData>();
      out = qx::ComPtr<qx::fakes::FakeDrk2x0Route>(static_cast<qx::fakes::FakeDrk2x0Route*>(q.get()));
    }
    EXPECT_EQ(SUCCEEDED(hr), static_cast<bool>(out));
    return hr;
  }
  // The record of point P1 (tag 1001, number 12, horizontal) in Pump 1 with the default wave.
  static Bytes plainRecord2x0() {
    Bytes b(200, 0);
    // This device has its own layout: the tag comes first, texts are UTF-16 and the number follows
    // at 168. The direction 9 is written as 0 here, where the DRK-740 record has 1.
    u32(b, 0, 1001);
    putUtf16(b.data(), 8, u"Pump 1");
    putUtf16(b.data(), 88, u"P1");
    u16(b, 168, 12);
    u32(b, 172, 0);
    u16(b, 176, 1000);
    u16(b, 188, 2);
    u32(b, 192, 1);
    return b;
  }

  qx::fakes::Drk2x0Classes classes2x0;
  qx::ComPtr<qx::fakes::FakeDrk2x0DeviceData> data2x0 = qx::fakes::FakeDrk2x0DeviceData::create();
};

TEST_F(Drk2x0, TheDeviceAndItsRouteSlots) {
  putUtf16(data2x0->header(), 0, u"DRK-220 Вибро");
  // The serial number starts right behind the 80 bytes of the model text.
  fuconv::records::PutU32(data2x0->header(), 80, 0x01020304);
  fuconv::records::PutU16(data2x0->header(), 84, 5);
  fuconv::records::PutU16(data2x0->header(), 86, 9);
  const std::string g = "1234ABCD-EF01-2345-6789-ABCDEF012345";
  // Not occupied, although it has a name and a known label: the mark alone decides, and the slot
  // must not be listed.
  entry2x0(0, 0, u"Empty", "@QX#H" + g);
  // 40000 does not fit a signed 16-bit value. This device's count is read as unsigned, unlike the
  // DRK-740's.
  entry2x0(1, 1, u"First", "@QX#H" + g, 40000);
  entry2x0(2, 0, u"", "");
  // An occupied mark of 2 counts as well as 1. The label reads "@QX#12R", where the R comes after
  // GUID text and is therefore no flag.
  entry2x0(3, 2, std::u16string(40, u'Л'), "@QX#" + g.substr(0, 2) + "R");
  qx::ComPtr<IUnknown> info;
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK2X0_DeviceData*>(data2x0.get()), info.put()), S_OK);
  auto device = info.query<IZeltDict_PortableDeviceInfo>();
  BSTR model = nullptr;
  ULONG serial = 0, hw = 0, sw = 0;
  device->GetDeviceModel(&model);
  device->GetDeviceNumber(&serial);
  device->GetDeviceVersion(&hw);
  device->GetProgramVersion(&sw);
  EXPECT_EQ(std::u16string(model), u"DRK-220 Вибро");
  SysFreeString(model);
  EXPECT_EQ(serial, 0x01020304u);
  EXPECT_EQ(hw, 5u);
  EXPECT_EQ(sw, 9u);
  const std::vector<Route> r = routes(info.get());
  ASSERT_EQ(r.size(), 2u);
  // Slot 1 becomes route 2 and slot 3 becomes route 4: numbers follow the slot's index and are not
  // renumbered when empty slots are left out.
  EXPECT_EQ(r[0].number, 2u);
  EXPECT_EQ(r[0].name, u"First");
  EXPECT_EQ(r[0].points, 0u);
  EXPECT_EQ(r[0].measurements, 40000u);
  EXPECT_EQ(r[0].label, u"@QX#");
  EXPECT_EQ((std::array<LONG, 3>{r[0].known, r[0].rotation, r[0].regime}), (std::array<LONG, 3>{1, 1, 0}));
  EXPECT_EQ(r[1].number, 4u);
  EXPECT_EQ(r[1].name, std::u16string(40, u'Л')) << "a name filling its field";
  // GUID text after the marker: known, no custom flags.
  EXPECT_EQ((std::array<LONG, 3>{r[1].known, r[1].rotation, r[1].regime}), (std::array<LONG, 3>{1, 0, 0}));

  // A model without zero ends before the serial number.
  putUtf16(data2x0->header(), 0, std::u16string(40, u'M'));
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK2X0_DeviceData*>(data2x0.get()), info.put()), S_OK);
  info.query<IZeltDict_PortableDeviceInfo>()->GetDeviceModel(&model);
  // The serial number's first bytes, 04 03, follow at once and would read as one more UTF-16
  // character if the length were not bounded.
  EXPECT_EQ(std::u16string(model), std::u16string(40, u'M'));
  SysFreeString(model);
  // The DRK-740's object is refused.
  EXPECT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), E_NOINTERFACE);
  EXPECT_EQ(s.log->events().back().categoryId, 502u);
}

TEST_F(Drk2x0, TheHeaderAndThePointRecords) {
  // Replaces the fixture's route, which build2x0 reads at the time of the call. The name is longer
  // than the header takes.
  route = s.container->add(s.collectorId, u"A route name of 25 chars!", CLSID_RouteNode);
  s.container->setInstance(route, static_cast<IObjectRefCollectionInit*>(node.get()));
  const OBJID p = point(machine, u"P1", 1001);
  wave(p);
  const OBJID q = point(machine, std::u16string(45, u'Q'), -2, 7, 11);
  // 57344 samples are 7 blocks, the upper frequency 12.9 is cut to 12, and unit 111 gives the
  // dimension 0.
  wave(q, Wave{57344, 10, 12.9f, 111});
  node->elements = {p, q};
  node->manualRotation = 1;
  qx::ComPtr<qx::fakes::FakeDrk2x0Route> r;
  ASSERT_EQ(build2x0(r), S_OK);
  Bytes want(122, 0);
  // The header takes 20 characters of the name, though a slot of the device's table has room for
  // 40.
  putUtf16(want.data(), 2, u"A route name of 25 c");
  // The flag H costs one character of the GUID: 5 and 36 make 41, cut to 40.
  text(want, 82, ("@QX#H" + ascii(guidText(route.guid))).substr(0, 40));
  EXPECT_EQ(firstDifference(Bytes(r->header(), r->header() + 122), want), "");
  ASSERT_EQ(r->records().size(), 2u);
  EXPECT_EQ(firstDifference(Bytes(r->records()[0].bytes, r->records()[0].bytes + 200), plainRecord2x0()), "");
  Bytes second(200, 0);
  u32(second, 0, 0xFFFFFFFE);
  // The tag -2 is widened to eight bytes, so the upper four are FF as well and not 0.
  u32(second, 4, 0xFFFFFFFF);  // sign-extended
  putUtf16(second.data(), 8, u"Pump 1");
  putUtf16(second.data(), 88, std::u16string(40, u'Q'));
  u16(second, 168, 7);
  u32(second, 172, 2);
  u16(second, 176, 12);
  u16(second, 188, 7);
  u32(second, 192, 0);
  EXPECT_EQ(firstDifference(Bytes(r->records()[1].bytes, r->records()[1].bytes + 200), second), "");
  EXPECT_TRUE(s.log->events().empty());

  node->elements.clear();
  ASSERT_EQ(build2x0(r), S_OK);
  EXPECT_TRUE(r->records().empty()) << "an empty route is no failure";
}

TEST_F(Drk2x0, WavesDirectionsAndUnits) {
  struct Case {
    const char* name;
    LONG samples;
    ULONG unit, direction;
    HRESULT hr;
    // The cases that expect a failure leave these out, since no record is read for them.
    uint16_t blocks = 0;
    uint32_t dimension = 0, directionCode = 0;
  };
  // Blocks are the samples divided by 8192 without the remainder, so 12000 give 1. 65536 must be
  // divided before it is narrowed to 16 bits, where it would be 0. The units 102, 103, 111 and 113
  // have a dimension code, and 104 has none.
  const Case cases[] = {
      {"8192 samples", 8192, 102, 9, S_OK, 1, 1, 0},
      {"16384 samples, vertical", 16384, 102, 10, S_OK, 2, 1, 1},
      {"65536 samples: 8 blocks, not the low 16 bits' 0", 65536, 103, 11, S_OK, 8, 2, 2},
      {"12000 samples, the remainder dropped", 12000, 102, 9, S_OK, 1, 1, 0},
      {"g", 16384, 111, 9, S_OK, 2, 0, 0},
      {"mils", 16384, 113, 9, S_OK, 2, 2, 0},
      {"mV", 16384, 104, 9, fieldunits::kErrIllegalDimension},
      {"RadH", 16384, 102, 1, fieldunits::kErrIllegalDirection},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const OBJID p = point(machine, u"P1", 1001, 12, k.direction);
    wave(p, Wave{k.samples, 10, 1000, k.unit});
    node->elements = {p};
    qx::ComPtr<qx::fakes::FakeDrk2x0Route> r;
    ASSERT_EQ(build2x0(r), k.hr);
    if (k.hr != S_OK) {
      // An unsuitable unit and an unsuitable direction are logged under the same category.
      EXPECT_EQ(s.log->events().back().categoryId, 4031u);
      continue;
    }
    const BYTE* b = r->records()[0].bytes;
    EXPECT_EQ(fuconv::records::GetU16(b, 188), k.blocks);
    EXPECT_EQ(fuconv::records::GetU32(b, 192), k.dimension);
    EXPECT_EQ(fuconv::records::GetU32(b, 172), k.directionCode);
  }
}

TEST_F(Drk2x0, WhatARouteMayNotHold) {
  const OBJID p = point(machine, u"P1", 1001);
  wave(p);
  const OBJID mp = object(machine, u"MP", CLSID_MultiChanelPointNode);
  // With one channel this point would be accepted by the DRK-740 converter. This one refuses
  // multichannel points whatever their number of channels.
  wave(point(mp, u"X", 10));
  struct Case {
    std::vector<OBJID> elements;
    HRESULT hr;
  };
  for (const Case& k : {Case{{p, mp}, fieldunits::kErrIllegalMultichannel}, Case{{p, machine},
                                                                                  fieldunits::kErrNotPointObjects},
                        Case{{point(machine, u"No wave", 5)}, E_INVALIDARG}}) {
    // In the first two cases a good point comes first. The route is refused as a whole, not
    // shortened to the elements that would do.
    node->elements = k.elements;
    qx::ComPtr<qx::fakes::FakeDrk2x0Route> r;
    EXPECT_EQ(build2x0(r), k.hr);
    qx::WStringHolder path;
    ASSERT_EQ(s.container->GetPathToSubParent(&route, nullptr, nullptr, path.get()), S_OK);
    EXPECT_EQ(s.log->events().back().source, path.text());
  }
  auto identity = qx::makeObject<RouteIdentity>();
  qx::ComPtr<IUnknown> out;
  // The identity has never been set, so there is no route whose path could be logged and the
  // source is empty.
  EXPECT_EQ(converter->GetRouteInfo(static_cast<IQXPL_ValueObjects_OBJID*>(identity.get()), out.put()), E_INVALIDARG);
  EXPECT_EQ(s.log->events().back().source, u"");
  EXPECT_EQ(converter->GetRouteInfo(nullptr, out.put()), E_INVALIDARG);
}

// Pairs that would leave points out of every record: two points naming each other, a chain of
// three, a point paired with itself. The route is refused instead of loaded without them.
TEST_F(Drk740Route, PairingsThatWouldDropPointsAreRefused) {
  const OBJID a = point(machine, u"A", 1);
  wave(a);
  const OBJID b = point(machine, u"B", 2);
  wave(b);
  const OBJID c = point(machine, u"C", 3);
  wave(c);
  node->elements = {a, b, c};
  // In the first pairing each point is the other's partner, in the second b is a partner and also
  // has one, in the third c is its own. A partner gets no record of its own, so such points would
  // go missing.
  const std::vector<std::pair<OBJID, OBJID>> pairings[] = {{{a, b}, {b, a}}, {{a, b}, {b, c}}, {{c, c}}};
  for (const auto& pairs : pairings) {
    SCOPED_TRACE(pairs.size());
    node->partners = pairs;
    qx::ComPtr<qx::fakes::FakeDrk740Route> r;
    EXPECT_EQ(build(r), fieldunits::kErrNotPointObjects);
    // Stops the test before back() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(loggedCodes().empty());
    EXPECT_EQ(loggedCodes().back(), fieldunits::kErrNotPointObjects);
  }
  // A plain pair among the same three points is still accepted, which shows that the pairings were
  // the reason for the refusals. A has one record and B with C the other.
  node->partners = {{b, c}};
  qx::ComPtr<qx::fakes::FakeDrk740Route> r;
  ASSERT_EQ(build(r), S_OK);
  EXPECT_EQ(r->records().size(), 2u);
}

}  // namespace
}  // namespace fuconv_test
