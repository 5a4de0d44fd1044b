// The DRK-740 converter: the device information and route table read into value objects, and the
// route of a plant model built into the driver's route object (header and point records compared
// byte for byte), with the simulated route object of the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/point.h"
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
  b[at] = static_cast<BYTE>(v);
  b[at + 1] = static_cast<BYTE>(v >> 8);
}
void u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
void f32(Bytes& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  u32(b, at, u);
}
void text(Bytes& b, size_t at, const std::string& s) { std::memcpy(b.data() + at, s.data(), s.size()); }

std::string firstDifference(const Bytes& got, const Bytes& want) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (got[i] != want[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
  return got.size() == want.size() ? "" : "size " + std::to_string(got.size());
}

std::u16string guidText(const GUID& g) {
  char16_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf + 1, 36);
}
std::string ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

template <class I>
qx::ComPtr<I> make(const CLSID& clsid, REFIID iid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, p.put_void()), S_OK);
  return p;
}
template <class E>
qx::ComPtr<E> enumOf(const CLSID& clsid, REFIID iid, ULONG value) {
  auto e = make<E>(clsid, iid);
  if (e) e->OLE_SetValue(value);
  return e;
}

// ---- Records alone ----

TEST(Drk740Records, TheRouteHeaderOfRouteFiveWithAShortName) {
  const GUID g = {0x1234ABCD, 0xEF01, 0x2345, {0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}};
  Bytes h(96, 0);
  fuconv::drk740::WriteRouteHeader(h.data(), 5, u"Route", fuconv::drk740::RouteLabel(false, false, guidText(g)));
  Bytes want(96, 0);
  u16(want, 12, 5);
  text(want, 14, "Route");
  text(want, 54, "@QX#1234ABCD-EF01-2345-6789-ABCDEF012345");
  EXPECT_EQ(firstDifference(h, want), "");
}

TEST(Drk740Records, LabelsAndNamesAreCutAt40Bytes) {
  const std::u16string g = u"1234ABCD-EF01-2345-6789-ABCDEF012345";
  EXPECT_EQ(fuconv::drk740::RouteLabel(false, false, g), "@QX#" + ascii(g));
  EXPECT_EQ(fuconv::drk740::RouteLabel(true, false, g), "@QX#H" + ascii(g).substr(0, 35));
  EXPECT_EQ(fuconv::drk740::RouteLabel(false, true, g), "@QX#R" + ascii(g).substr(0, 35));
  EXPECT_EQ(fuconv::drk740::RouteLabel(true, true, g), "@QX#HR" + ascii(g).substr(0, 34));

  Bytes h(96, 0);
  const std::u16string name(45, u'N');
  fuconv::drk740::WriteRouteHeader(h.data(), 0, name, "");
  EXPECT_EQ(std::string(h.begin() + 14, h.begin() + 54), std::string(40, 'N')) << "no terminating zero at 40";
  EXPECT_EQ(h[54], 0);
}

TEST(Drk740Records, CyrillicTextsInTheDeviceCodePage) {
  // Code page 1251 (the default): А = C0, Я = DF, я = FF.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"Насос Я", 40), "\xCD\xE0\xF1\xEE\xF1 \xDF");
  const char field[4] = {'\xC0', '\xDF', '\xFF', 'x'};  // no zero: the field's end bounds the text
  EXPECT_EQ(qx::fw::DeviceTextToWide(field, 3), u"АЯя");
  EXPECT_EQ(qx::fw::DeviceTextToWide(field, 4), u"АЯяx");
  const std::u16string longName(300, u'Ж');
  EXPECT_EQ(qx::fw::DeviceTextFromWide(longName, 40), std::string(40, '\xC6'));
  // A character the code page lacks is one '?', never split.
  EXPECT_EQ(qx::fw::DeviceTextFromWide(u"\U0001F600ab", 2), "?a");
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
    obj->NondelegatingRelease();
    auto init = converter.query<IAgregateableObjectConfig>();
    ASSERT_EQ(init->SetContainer(s.container.get()), S_OK);
    ASSERT_EQ(init->SetObject(static_cast<IUnknownContainerObject*>(s.collector.get())), S_OK);
    text(data->header(), 0, "DRK-740");
    std::vector<BYTE>& h = data->header();
    h[56] = 0x39, h[57] = 0x30;  // 12345
    h[60] = 3, h[62] = 7;
  }
  TQXPLPortableDevDRK740_Converter* impl() { return static_cast<TQXPLPortableDevDRK740_Converter*>(converter.get()); }
  void entry(int16_t index, const std::string& name, const std::string& label, int16_t points = 3,
             int16_t measurements = -2) {
    DRK740_RouteEntryRec e{};
    e.bytes[0] = static_cast<BYTE>(index), e.bytes[1] = static_cast<BYTE>(static_cast<uint16_t>(index) >> 8);
    std::memcpy(e.bytes + 2, name.data(), std::min<size_t>(name.size(), 40));
    std::memcpy(e.bytes + 42, label.data(), std::min<size_t>(label.size(), 40));
    e.bytes[82] = static_cast<BYTE>(points), e.bytes[83] = static_cast<BYTE>(static_cast<uint16_t>(points) >> 8);
    e.bytes[84] = static_cast<BYTE>(measurements);
    e.bytes[85] = static_cast<BYTE>(static_cast<uint16_t>(measurements) >> 8);
    data->Add(e);
  }
  struct Route {
    ULONG number, points, measurements;
    LONG known, rotation, regime;
    std::u16string name, label;
  };
  std::vector<Route> routes(IUnknown* info) {
    std::vector<Route> out;
    qx::ComPtr<IZeltCommon_ObjectRefArray> list;
    EXPECT_EQ(info->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()), S_OK);
    if (!list) return out;
    for (ULONG i = 0; i < list->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_PortableDeviceRoute2> r;
      EXPECT_EQ(list->getAt(i, IID_IZeltDict_PortableDeviceRoute2, r.put_void()), S_OK);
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
      x.name = name ? std::u16string(name) : u"";
      x.label = label ? std::u16string(label) : u"";
      SysFreeString(name);
      SysFreeString(label);
      out.push_back(x);
    }
    return out;
  }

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
  const Flags want[] = {{1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].known, want[i].known);
    EXPECT_EQ(r[i].rotation, want[i].rotation);
    EXPECT_EQ(r[i].regime, want[i].regime);
    EXPECT_EQ(r[i].label, u"@QX#");
    EXPECT_EQ(r[i].points, 3u);
    EXPECT_EQ(r[i].measurements, 0xFFFFFFFEu) << "sign-extended";
  }
  EXPECT_EQ(r[0].number, 1u);
  EXPECT_EQ(r[0].name, u"H only");
  EXPECT_EQ(r[5].number, 0u) << "index -1: the out-of-route number";
  EXPECT_EQ(r[5].name, std::u16string(40, u'L'));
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
  EXPECT_EQ(impl()->RouteNumbersInUse(), (std::unordered_set<USHORT>{7}));
  data->entries().clear();
  ASSERT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_DeviceData*>(data.get()), info.put()), S_OK);
  EXPECT_TRUE(impl()->RouteNumbersInUse().empty());
  EXPECT_TRUE(routes(info.get()).empty());
}

TEST_F(Drk740DeviceInfo, ACyrillicModelAndATextWithoutZero) {
  std::vector<BYTE>& h = data->header();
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
  EXPECT_TRUE(s.log->events().empty());
  auto route = qx::fakes::FakeDrk740Route::create();
  EXPECT_EQ(converter->ConvertDeviceInfo(static_cast<IDRK740_RouteData*>(route.get()), info.put()), E_NOINTERFACE);
  EXPECT_FALSE(info);
  ASSERT_EQ(s.log->events().size(), 1u);
  EXPECT_EQ(s.log->events()[0].categoryId, 502u);
  qx::ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
}

}  // namespace
}  // namespace fuconv_test
