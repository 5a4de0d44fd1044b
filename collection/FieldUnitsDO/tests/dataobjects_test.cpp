// The check results, the out-of-route point and the device route: accessors, their by-value
// streams byte for byte, and bad streams.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "qx/com.h"
#include "qx/text.h"

namespace fudo::test {
namespace {

// Checks three by-value COM objects: each is filled through its setters, marshalled to bytes and
// compared with a stream put together by hand from words, texts and packets. Copies made through
// COM are then read back with the getters, and good streams are cut or patched to see them refused
// with a given error. The first test stands apart and reaches the installed classes by class id.
// Texts handed out by the objects go through one helper that frees the BSTR and turns a null one
// into "<null>", so null and empty stay distinct.
std::u16string take(BSTR s) {
  std::u16string t = s ? std::u16string(s, SysStringLen(s)) : u"<null>";
  SysFreeString(s);
  return t;
}

// The installed classes: description, threading model, no ProgID; reached by class id.
TEST_F(FieldUnitsDO, RegisteredClassesAreReachedByClassId) {
  struct Row {
    const CLSID* clsid;
    const char16_t* description;
  };
  for (const Row& r : {Row{&CLSID_QXPortableDevTemplate, u"QXPortableDevTemplate"},
                       Row{&CLSID_QXPLPortableCheckResults, u"QXPLPortableCheckResults"},
                       Row{&CLSID_QXPLPortableDevOutRoutePoint, u"QXPLPortableDevOutRoutePoint"},
                       Row{&CLSID_QXPLPortableDeviceRoute, u"QXPLPortableDeviceRoute"}}) {
    const std::u16string key = u"CLSID\\" + qx::guidToString(*r.clsid);
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(key + u"\\ProgID"));
    qx::ComPtr<IUnknown> obj, outer = make<IUnknown>(createCheckResults);
    EXPECT_EQ(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    // COM lets an outer object ask only for IUnknown when it aggregates. This request names
    // IID_IMarshal, so each class has to refuse it; one check results object serves as the outer
    // for all four rows.
    EXPECT_EQ(CoCreateInstance(*r.clsid, outer.get(), CLSCTX_INPROC_SERVER, IID_IMarshal, obj.put_void()),
              CLASS_E_NOAGGREGATION);
  }
}

// ---- Check results ----

qx::ComPtr<IQXPLPortableCheckResults> oneRecord() {
  auto r = make<IQXPLPortableCheckResults>(createCheckResults);
  qx::Bstr point(u"P1"), message(u"no wave");
  // The record only borrows its strings: point and message go out of scope on return, so the
  // callers need the list to hold copies of its own. The null machine name is there to cover a
  // null text in the stream.
  QXPL_PORTABLE_CHECK_RECORD rec{-3, point.get(), nullptr, 2, 4, message.get()};
  EXPECT_EQ(r->AddRecord(&rec), S_OK);
  return r;
}

TEST_F(FieldUnitsDO, CheckResultsStreamByteForByte) {
  auto empty = make<IQXPLPortableCheckResults>(createCheckResults);
  EXPECT_EQ(marshalBytes(empty.get()), (Bytes{0, 0, 0, 0}));

  auto r = oneRecord();
  Bytes want;
  appendU32(want, 1);
  // The fixed part of a record is 24 bytes. The three text fields keep zeroed 4-byte slots at 4, 8
  // and 20, so no pointer value gets into the stream; the texts themselves follow the block in
  // field order.
  Bytes block(24, 0);
  qx::putU32(block.data(), static_cast<uint32_t>(-3));
  qx::putU32(block.data() + 12, 2);
  qx::putU32(block.data() + 16, 4);
  want.insert(want.end(), block.begin(), block.end());
  appendBstr(want, u"P1");
  appendBstr(want, nullptr);
  appendBstr(want, u"no wave");
  EXPECT_EQ(marshalBytes(r.get()), want);
  qx::ComPtr<IMarshal> m;
  ASSERT_EQ(r->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  DWORD size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_INPROC, nullptr, 0, &size), S_OK);
  // An upper bound, not the exact size: the 18 allows 6 bytes of count and zero unit for each of
  // the three texts. That gives 28 + 18 + 18 = 64, while the stream takes 62, since the null text
  // writes its count but no zero unit.
  EXPECT_EQ(size, 4u + 24 + 2 * (2 + 0 + 7) + 18);
  CLSID cls{};
  // The object marshals only as IUnknown, so even its own interface id is refused here.
  EXPECT_EQ(m->GetUnmarshalClass(IID_IQXPLPortableCheckResults, nullptr, 0, nullptr, 0, &cls), E_INVALIDARG);
  ASSERT_EQ(m->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, &cls), S_OK);
  EXPECT_EQ(cls, CLSID_QXPLPortableCheckResults);

  // A copy through COM, as IUnknown.
  auto copy = roundTrip<IUnknown>(r.get());
  qx::ComPtr<IQXPLPortableCheckResults> c;
  ASSERT_EQ(copy->QueryInterface(IID_IQXPLPortableCheckResults, c.put_void()), S_OK);
  QXPL_PORTABLE_CHECK_RECORD got{};
  ASSERT_EQ(c->GetRecord(0, &got), S_OK);
  EXPECT_EQ(got.nNumberInRoute, -3);
  EXPECT_EQ(got.nCode1, 2u);
  EXPECT_EQ(got.nCode2, 4u);
  EXPECT_EQ(take(got.bstrPointName), u"P1");
  EXPECT_EQ(take(got.bstrMachineName), u"<null>");
  EXPECT_EQ(take(got.bstrMessage), u"no wave");
}

TEST_F(FieldUnitsDO, CheckResultsAccessors) {
  auto r = oneRecord();
  ULONG n = 0;
  ASSERT_EQ(r->GetCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  QXPL_PORTABLE_CHECK_RECORD got{};
  EXPECT_EQ(r->GetRecord(1, &got), E_INVALIDARG);
  EXPECT_EQ(r->GetRecord(0, nullptr), E_POINTER);
  EXPECT_EQ(r->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(r->AddRecord(nullptr), E_POINTER);
  ASSERT_EQ(r->Clear(), S_OK);
  ASSERT_EQ(r->GetCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(FieldUnitsDO, CheckResultsRefuseBadStreams) {
  const Bytes good = marshalBytes(oneRecord().get());
  auto fresh = [] { return make<IUnknown>(createCheckResults); };
  // Only IUnknown, refused before any byte is read.
  EXPECT_EQ(unmarshalBytes(fresh().get(), good, IID_IQXPLPortableCheckResults), E_INVALIDARG);
  // Every proper prefix is tried, from no bytes to one short of the full 62. Either error is
  // accepted, as the cut may fall in a fixed part or in a text.
  for (size_t n = 0; n < good.size(); ++n) {
    const HRESULT hr = unmarshalBytes(fresh().get(), Bytes(good.begin(), good.begin() + long(n)));
    EXPECT_TRUE(hr == E_FAIL || hr == STG_E_READFAULT) << n << " " << std::hex << hr;
  }
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    HRESULT hr;
  };
  for (const Case& c : {Case{"count beyond the stream", 0, 2, E_FAIL}, Case{"huge count", 0, 0xFFFFFFFF, E_FAIL},
                        Case{"string beyond the stream", 28, 400, E_FAIL},
                        Case{"odd string count", 28, 5, RPC_E_INVALID_DATA},
                        Case{"string count 1", 28, 1, RPC_E_INVALID_DATA}}) {
    // Offset 0 is the record count and 28 (4 + 24) the byte count of the first text, which is 6
    // for "P1". A count of 5 is no whole number of 2-byte units, and 1 cannot even hold the zero
    // unit; both are invalid data, while 400 merely runs past the end.
    Bytes b = good;
    qx::putU32(b.data() + c.at, c.value);
    // The target already holds a record, so a reader that cleared the list before it failed would
    // show up as a count of 0.
    auto target = oneRecord();
    EXPECT_EQ(unmarshalBytes(target.get(), b), c.hr) << c.what;
    ULONG n = 0;
    target->GetCount(&n);
    EXPECT_EQ(n, 1u) << c.what;  // the list as it was
  }
}

// ---- Out-of-route point and device route ----

TEST_F(FieldUnitsDO, OutRoutePointStreamsAndClearsItsPoint) {
  auto p = make<IQXPLPortableDevOutRoutePoint>(createOutRoutePoint);
  Bytes empty;
  // The four zero words are the number, two null texts and the mark that no object follows.
  for (int i = 0; i < 4; ++i) appendU32(empty, 0);
  EXPECT_EQ(marshalBytes(p.get()), empty);

  ASSERT_EQ(p->SetNumber(17), S_OK);
  ASSERT_EQ(p->SetText(qx::Bstr(u"T").get()), S_OK);
  ASSERT_EQ(p->SetPointName(qx::Bstr(u"Pt").get()), S_OK);
  auto held = make<IUnknown>(createDeviceRoute);
  ASSERT_EQ(p->SetContainerPoint(held.get()), S_OK);
  Bytes want;
  appendU32(want, 17);
  appendBstr(want, u"T");
  appendBstr(want, u"Pt");
  appendU32(want, 1);
  // The held object follows the mark 1 as a complete marshal packet, so the expected bytes come
  // from marshalling the same object separately.
  const Bytes pk = packetOf(held.get());
  want.insert(want.end(), pk.begin(), pk.end());
  EXPECT_EQ(marshalBytes(p.get()), want);

  auto copy = roundTrip<IQXPLPortableDevOutRoutePoint>(p.get());
  BSTR s = nullptr;
  ASSERT_EQ(copy->GetPointName(&s), S_OK);
  EXPECT_EQ(take(s), u"Pt");
  qx::ComPtr<IUnknown> got;
  ASSERT_EQ(copy->GetContainerPoint(got.put()), S_OK);
  // The held object was marshalled by value too, so the copy owns another object and not a
  // reference to this one.
  EXPECT_NE(got.get(), held.get());

  ASSERT_EQ(p->SetContainerPoint(nullptr), S_OK);
  // An absent object is reported as E_POINTER, whereas a null out pointer gives E_INVALIDARG.
  EXPECT_EQ(p->GetContainerPoint(got.put()), E_POINTER);
  EXPECT_EQ(p->GetContainerPoint(nullptr), E_INVALIDARG);
  EXPECT_EQ(p->GetText(nullptr), E_INVALIDARG);
  ASSERT_EQ(p->SetText(nullptr), S_OK);
  ASSERT_EQ(p->GetText(&s), S_OK);
  // s still held the address that take freed, so it is null only if GetText stored null for the
  // missing text.
  EXPECT_EQ(s, nullptr);
}

TEST_F(FieldUnitsDO, DeviceRouteStreamsAndKeepsItsObject) {
  auto r = make<IQXPLPortableDeviceRoute>(createDeviceRoute);
  auto held = make<IUnknown>(createOutRoutePoint);
  ASSERT_EQ(r->SetObject(held.get()), S_OK);
  // The refused null must leave the earlier object in place; GetObject below still has to return
  // held itself.
  EXPECT_EQ(r->SetObject(nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> got;
  ASSERT_EQ(r->GetObject(got.put()), S_OK);
  EXPECT_EQ(got.get(), held.get());
  ASSERT_EQ(r->SetName(qx::Bstr(u"A").get()), S_OK);
  ASSERT_EQ(r->SetNumber1(1), S_OK);
  ASSERT_EQ(r->SetNumber2(2), S_OK);
  Bytes want;
  appendBstr(want, u"A");
  // The second text is never set and is written as a null one. After the two numbers comes the
  // mark 1 for the held object, then its packet.
  appendBstr(want, nullptr);
  appendU32(want, 1);
  appendU32(want, 2);
  appendU32(want, 1);
  const Bytes pk = packetOf(held.get());
  want.insert(want.end(), pk.begin(), pk.end());
  EXPECT_EQ(marshalBytes(r.get()), want);
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> base;
  EXPECT_EQ(r->QueryInterface(IID_IQXPL_ValueObjects_ContainerObjectID, base.put_void()), S_OK);

  auto copy = roundTrip<IQXPLPortableDeviceRoute>(r.get());
  ULONG n = 0;
  ASSERT_EQ(copy->GetNumber2(&n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(copy->GetNumber1(nullptr), E_INVALIDARG);

  // Cut short or with an odd text count: no object.
  for (size_t cut = 0; cut < want.size(); cut += 7)
    EXPECT_FALSE(SUCCEEDED(unmarshalBytes(make<IUnknown>(createDeviceRoute).get(),
                                          Bytes(want.begin(), want.begin() + long(cut)))));
  Bytes odd = want;
  // The first word is the byte count of the name, 4 for "A" with its zero; 3 is not a whole number
  // of units.
  qx::putU32(odd.data(), 3);
  EXPECT_EQ(unmarshalBytes(make<IUnknown>(createDeviceRoute).get(), odd), RPC_E_INVALID_DATA);
}

}  // namespace
}  // namespace fudo::test
