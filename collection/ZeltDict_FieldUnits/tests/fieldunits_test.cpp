// The value objects of ZeltDict_FieldUnits as the installed system reaches them (registered with
// the libraries they create objects of): accessors, the route's defined flag, the by-value streams
// byte for byte, bad streams, copies on another thread and in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FieldUnits/routes.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/bytes.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/oleauto.h"
#include "qx/teststreams.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxplatform.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// The ASSERT works here because the function returns void. Called from SetUp, a fatal failure also
// keeps gtest from running the test body, so a broken registration shows up once and not as a
// string of creation errors.
void registerComponents() {
  const bool done = qx::test::oncePerHome([] {
    return qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "ZeltDict_FieldUnits"});
  });
  ASSERT_TRUE(done);
}

// EXPECT is used because the ASSERT macros cannot stand in a function that returns a value. A
// failed creation is therefore recorded as a failure and the caller gets an empty pointer.
template <class I>
qx::ComPtr<I> make(REFCLSID clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// Integers go into the expected streams with the low byte first: 4 becomes 04 00 00 00.
void u32(Bytes& b, uint32_t v) {
  uint8_t x[4];
  qx::putU32(x, v);
  b.insert(b.end(), x, x + 4);
}
// The bytes are taken as they lie in memory, which is how GUIDs and floats are compared with the
// streams. No byte order is applied here, unlike u32.
void raw(Bytes& b, const void* p, size_t n) {
  const auto* c = static_cast<const uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
// A BSTR field: 0 for null, else the byte length + 2 and the text with its zero unit.
void bstr(Bytes& b, const char16_t* s) {
  // Null and empty differ in the stream: null is the single word 0, while an empty string is the
  // count 2 followed by its zero unit.
  if (!s) return u32(b, 0);
  const size_t n = std::char_traits<char16_t>::length(s);
  u32(b, static_cast<uint32_t>(2 * n + 2));
  // The loop runs to n inclusive so that the terminator is written too. "Bc" has n = 2, so the
  // count is 6 and the bytes are 42 00 63 00 00 00, ten bytes with the count.
  for (size_t i = 0; i <= n; ++i) {
    b.push_back(static_cast<uint8_t>(s[i] & 0xFF));
    b.push_back(static_cast<uint8_t>(s[i] >> 8));
  }
}

// What the object's IMarshal writes (no header), checked against the size it announces.
Bytes payload(IUnknown* obj, DWORD ctx = MSHCTX_INPROC) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  if (!m) return {};
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  Bytes b = bytesOf(stm.get());
  DWORD size = 0;
  // The size is asked for with the same context and flags as the write. It must equal the number
  // of bytes written exactly, although the interface only promises an upper bound.
  EXPECT_EQ(m->GetMarshalSizeMax(IID_IUnknown, nullptr, ctx, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  EXPECT_EQ(size, b.size());
  return b;
}

// The COM marshal packet of an object, as an object field carries it after its presence word.
Bytes packet(IUnknown* obj, REFIID iid = IID_IUnknown, DWORD ctx = MSHCTX_INPROC) {
  // COM puts its own header before the object's payload, and the header carries the interface id.
  // An expected stream matches only if iid and ctx are the ones the containing object marshals its
  // field with.
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), iid, obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

// A fresh object of the class reads the payload through its own IMarshal.
HRESULT unmarshalInto(IUnknown* fresh, const Bytes& b) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(fresh->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf(b);
  qx::ComPtr<IUnknown> out;
  const HRESULT hr = m->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  // Both directions are checked on each call: success must hand out an object, and failure must
  // leave the pointer null. The tests that only look at the returned code rely on this.
  EXPECT_EQ(SUCCEEDED(hr), out != nullptr);
  return hr;
}

// Makes a copy through a full COM marshal and unmarshal. The default context is the widest one,
// another machine, where a pointer into this process would be of no use to the reader.
template <class I>
qx::ComPtr<I> copyOf(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE) {
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(CoMarshalInterface(stm.get(), QX_UUIDOF(I), obj, ctx, nullptr, MSHLFLAGS_NORMAL), S_OK);
  // Writing leaves the stream's position at the end of the packet, so it has to go back to the
  // start before the packet can be read.
  EXPECT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  qx::ComPtr<I> copy;
  EXPECT_EQ(CoUnmarshalInterface(stm.get(), QX_UUIDOF(I), copy.put_void()), S_OK);
  return copy;
}

// Takes ownership of the string and frees it, so the caller must not use s afterwards, though the
// variable can be filled again. A null string gives "<null>", which keeps it apart from an empty
// one.
std::u16string textOf(BSTR s) {
  std::u16string t = s ? std::u16string(s, SysStringLen(s)) : u"<null>";
  SysFreeString(s);
  return t;
}

// The bytes all differ, so a swapped or shifted field of the id would show in a comparison.
constexpr GUID kId = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

class FieldUnits : public ::testing::Test {
 protected:
  void SetUp() override { registerComponents(); }

  // Sets only the name and the number and leaves the other fields at their defaults. The name may
  // be null; calling SetRouteName is enough to make the route's getters answer.
  qx::ComPtr<IZeltDict_PortableDeviceRoute2> route(const char16_t* name, ULONG number) {
    auto r = make<IZeltDict_PortableDeviceRoute2>(CLSID_ZeltDict_PortableDeviceRoute);
    EXPECT_EQ(r->SetRouteName(qx::Bstr(name).get()), S_OK);
    EXPECT_EQ(r->SetRouteNumber(number), S_OK);
    return r;
  }
  // Several fields are derived from number so that a test can work them out: point 3 has IntID 30
  // and a time whose low word is 3.
  qx::ComPtr<IZeltDict_RoutePoint> point(ULONG number, const char16_t* name) {
    auto p = make<IZeltDict_RoutePoint>(CLSID_ZeltDict_RoutePoint);
    EXPECT_EQ(p->SetNumberInRoute(number), S_OK);
    EXPECT_EQ(p->SetPointName(qx::Bstr(name).get()), S_OK);
    EXPECT_EQ(p->SetID(kId), S_OK);
    EXPECT_EQ(p->SetIntID(number * 10), S_OK);
    EXPECT_EQ(p->SetTime(FILETIME{number, 0x01D00000}), S_OK);
    return p;
  }
};

// ---- Registration ----

TEST_F(FieldUnits, RegisteredWithProgIdsAppIdAndTypeLibrary) {
  using qx::test::hasClassesKey;
  using qx::test::readClassesString;
  const std::u16string lib = u"{CAC6B258-54CB-4AB6-892F-5F5658D693D2}";
  const std::u16string app = qx::guidToString(APPID_ZeltDict_FieldUnits);
  struct Row {
    const CLSID* clsid;
    const char16_t* progId;
    const char16_t* description;
  };
  // Three ProgIDs do not follow the name of their class id: those of the route point, the point
  // parameter and the shaft speed. The table spells out each pair for that reason.
  for (const Row& r : {Row{&CLSID_ZeltDict_PortableDeviceRouteList, u"ZeltDict.PortableDeviceRouteList",
                           u"ZeltDict_PortableDeviceRouteList Class"},
                       Row{&CLSID_ZeltDict_PortableDeviceRoute, u"ZeltDict.PortableDeviceRoute",
                           u"ZeltDict_PortableDeviceRoute Class"},
                       Row{&CLSID_ZeltDict_RoutePoint, u"ZeltDict.PortableDeviceRoutePoint",
                           u"ZeltDict_PortableDeviceRoutePoint Class"},
                       Row{&CLSID_ZeltDict_PortableDeviceRouteData, u"ZeltDict.PortableDeviceRouteData",
                           u"ZeltDict_PortableDeviceRouteData Class"},
                       Row{&CLSID_ZeltDict_RoutePointParameter, u"ZeltDict.PortableDevicePointParam",
                           u"ZeltDict_PortableDevicePointParam Class"},
                       Row{&CLSID_ZeltDict_RoutePointShaftSpeed, u"ZeltDict.PortableDeviceShaftSpeed",
                           u"ZeltDict_PortableDeviceShaftSpeed Class"}}) {
    // vi is the version-independent ProgID and v1 the versioned one, such as
    // ZeltDict.PortableDeviceRoute and ZeltDict.PortableDeviceRoute.1. Both must lead to the
    // class, and CurVer must lead from the first to the second.
    const std::u16string vi = r.progId, v1 = vi + u".1", key = u"CLSID\\" + qx::guidToString(*r.clsid);
    SCOPED_TRACE(qx::toUtf8(vi));
    CLSID c{};
    EXPECT_EQ(CLSIDFromProgID(vi.c_str(), &c), S_OK);
    EXPECT_EQ(c, *r.clsid);
    EXPECT_EQ(CLSIDFromProgID(v1.c_str(), &c), S_OK);
    EXPECT_EQ(readClassesString(vi + u"\\CurVer"), v1);
    EXPECT_EQ(readClassesString(key), r.description);
    EXPECT_EQ(readClassesString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_TRUE(hasClassesKey(key + u"\\Programmable"));
    EXPECT_EQ(readClassesString(key, u"AppID"), app);
    EXPECT_EQ(readClassesString(key + u"\\TypeLib"), lib);
    // c was last filled from the versioned ProgID, so this creation also proves that the versioned
    // name leads to a class that can be made.
    EXPECT_TRUE(make<IUnknown>(c));
  }
  EXPECT_EQ(readClassesString(u"AppID\\" + app), u"ZeltDict_FieldUnits");
  // The type library has a name of its own, different from the server's, while all six classes
  // refer to it by the same id.
  EXPECT_EQ(readClassesString(u"TypeLib\\" + lib + u"\\1.0"), u"ZeltDict_DeviceInterfaces 1.0 Type Library");
}

// ---- Routes ----

// The route's fields after the names, for a route whose only setter was SetRouteName and
// SetKnownLabel: number 0, known 0, zero id, IntID 0xFFFFFFFF, block, counts, defined 1.
Bytes routeBody(const char16_t* name, const char16_t* label) {
  // With both strings null the body is 188 bytes: four words (16), the id (16), IntID and the
  // block's count (8), the block (128) and five closing words (20). Route data starts its stream
  // with the same body, so a change here affects both classes' tests.
  Bytes b;
  bstr(b, name);
  u32(b, 0);
  u32(b, 0);
  bstr(b, label);
  b.insert(b.end(), 16, 0);
  // An IntID that was not set is 0xFFFFFFFF and not 0, unlike the number and the counts around it.
  u32(b, 0xFFFFFFFF);
  // The block has a fixed length, yet its count is still written before it. A reader refuses any
  // of the other counts tried below, 127 and 129.
  u32(b, 128);
  b.insert(b.end(), 128, 0);
  u32(b, 0);
  u32(b, 0);
  u32(b, 1);
  u32(b, 0);
  u32(b, 0);
  return b;
}

TEST_F(FieldUnits, RouteStreamsByteForByte) {
  struct Case {
    const char16_t* name;
    const char16_t* label;
    size_t size;
  };
  // The sizes follow from the strings. "A" adds 4 bytes to the 188 (one letter and the
  // terminator), giving 192; "Bc" as the label adds 6 more, giving 198. The counts themselves are
  // already in the 188.
  for (const Case& c : {Case{nullptr, nullptr, 188}, Case{u"A", nullptr, 192}, Case{u"A", u"Bc", 198}}) {
    auto r = make<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRoute);
    ASSERT_EQ(r->SetRouteName(qx::Bstr(c.name).get()), S_OK);
    ASSERT_EQ(r->SetKnownLabel(qx::Bstr(c.label).get()), S_OK);
    const Bytes b = payload(r.get());
    EXPECT_EQ(b, routeBody(c.name, c.label));
    EXPECT_EQ(b.size(), c.size);
  }
  // "A" is 04 00 00 00 41 00 00 00.
  const Bytes a = routeBody(u"A", nullptr);
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), (Bytes{4, 0, 0, 0, 0x41, 0, 0, 0}));
}

TEST_F(FieldUnits, RouteFieldsSurviveACopy) {
  auto r = route(u"Line 1", 7);
  // A negative value checks that the sign survives being carried as a 32-bit word; the regime
  // parameter below does the same with -1.
  ASSERT_EQ(r->SetRouteKnown(-2), S_OK);
  ASSERT_EQ(r->SetID(kId), S_OK);
  ASSERT_EQ(r->SetIntID(42), S_OK);
  BYTE block[128];
  // The product wraps at 256, so byte 86 is 258 - 256 = 2. Since 3 and 256 share no factor, all
  // 128 bytes differ, and a shifted or shortened block cannot compare equal.
  for (int i = 0; i < 128; ++i) block[i] = static_cast<BYTE>(i * 3);
  ASSERT_EQ(r->SetRouteData(block), S_OK);
  ASSERT_EQ(r->SetPointsCnt(12), S_OK);
  ASSERT_EQ(r->SetMeasureCnt(30), S_OK);
  ASSERT_EQ(r->SetCustomRotationFrequency(1), S_OK);
  ASSERT_EQ(r->SetCustomRegimeParameters(-1), S_OK);
  auto c = copyOf<IZeltDict_PortableDeviceRoute2>(r.get());
  ASSERT_TRUE(c);
  // A different pointer shows that the route travelled by value and was not handed back as a
  // reference to the original.
  EXPECT_NE(c.get(), r.get());
  BSTR s = nullptr;
  ASSERT_EQ(c->GetRouteName(&s), S_OK);
  EXPECT_EQ(textOf(s), u"Line 1");
  ASSERT_EQ(c->GetKnownLabel(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  ULONG u = 0;
  LONG l = 0;
  GUID g{};
  // The comma runs the getter first and then reads the variable it filled; the getter's own result
  // is dropped. Each expected value differs from the one the variable held before, so a getter
  // that writes nothing is still caught.
  EXPECT_EQ((c->GetRouteNumber(&u), u), 7u);
  EXPECT_EQ((c->GetRouteKnown(&l), l), -2);
  EXPECT_EQ((c->GetID(&g), g), kId);
  EXPECT_EQ((c->GetIntID(&u), u), 42u);
  EXPECT_EQ((c->GetPointsCnt(&u), u), 12u);
  EXPECT_EQ((c->GetMeasureCnt(&u), u), 30u);
  EXPECT_EQ((c->GetCustomRotationFrequency(&l), l), 1);
  EXPECT_EQ((c->GetCustomRegimeParameters(&l), l), -1);
  BYTE back[128] = {};
  ASSERT_EQ(c->GetRouteData(back), S_OK);
  EXPECT_EQ(std::memcmp(back, block, 128), 0);
}

// Each case prepares a new route and states what the getters must then return. A route setter
// makes the route defined even when it is given null, while the two Route2 setters do not.
TEST_F(FieldUnits, RouteGettersWaitForARouteSetter) {
  struct Case {
    const char* what;
    void (*prepare)(IZeltDict_PortableDeviceRoute2*);
    HRESULT number, name;
  };
  const Case cases[] = {
      {"new route", [](IZeltDict_PortableDeviceRoute2*) {}, E_POINTER, E_POINTER},
      {"SetRouteName(null)", [](IZeltDict_PortableDeviceRoute2* r) { r->SetRouteName(nullptr); }, S_OK, S_OK},
      {"Route2 setters only",
       [](IZeltDict_PortableDeviceRoute2* r) {
         r->SetCustomRotationFrequency(1);
         r->SetCustomRegimeParameters(1);
       },
       E_POINTER, E_POINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = make<IZeltDict_PortableDeviceRoute2>(CLSID_ZeltDict_PortableDeviceRoute);
    c.prepare(r.get());
    // 77 is a marker that is neither a default nor a value set here, so the checks below can tell
    // an untouched output from one that was written.
    ULONG number = 77, intId = 77;
    // A non-null marker, so that a null written by the getter can be seen. It is not a real BSTR
    // and must never be freed.
    BSTR s = reinterpret_cast<BSTR>(&number);
    EXPECT_EQ(r->GetRouteNumber(&number), c.number);
    EXPECT_EQ(r->GetRouteName(&s), c.name);
    EXPECT_EQ(r->GetIntID(&intId), c.number);
    BYTE block[128] = {1};
    EXPECT_EQ(r->GetRouteData(block), c.number);
    if (c.number == S_OK) {
      EXPECT_EQ(number, 0u);
      // The route is defined now, so a getter succeeds for fields nobody set and returns their
      // defaults.
      EXPECT_EQ(intId, 0xFFFFFFFFu);
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(block[0], 0);
    } else {
      EXPECT_EQ(number, 77u);  // nothing written
      EXPECT_EQ(block[0], 1);
    }
    // The argument is checked before the route's state: even the new route, which would otherwise
    // answer E_POINTER, gives E_INVALIDARG for a null output.
    EXPECT_EQ(r->GetRouteNumber(nullptr), E_INVALIDARG);
    EXPECT_EQ(r->GetCustomRotationFrequency(nullptr), E_INVALIDARG);
    LONG v = 5;
    // This getter succeeds in all three cases, so it does not depend on the defined flag as the
    // route's own getters do.
    EXPECT_EQ(r->GetCustomRotationFrequency(&v), S_OK);
  }
}

// ---- Route points, parameters, shaft speeds ----

TEST_F(FieldUnits, RoutePointStreamsWithAndWithoutObjects) {
  // The stream without objects is 52 bytes: number 4, name 8, id 16, IntID 4, time 8 and three
  // empty presence words 12.
  auto p = point(3, u"P");
  Bytes head;
  u32(head, 3);
  bstr(head, u"P");
  raw(head, &kId, 16);
  u32(head, 30);
  u32(head, 3);
  u32(head, 0x01D00000);
  Bytes none = head;
  u32(none, 0);
  u32(none, 0);
  u32(none, 0);
  EXPECT_EQ(payload(p.get()), none);

  auto speed = make<IZeltDict_RoutePointShaftSpeed>(CLSID_ZeltDict_RoutePointShaftSpeed);
  ASSERT_EQ(speed->SetID(kId), S_OK);
  ASSERT_EQ(speed->SetIntID(5), S_OK);
  // 24.5 has an exact binary form, so the float can be compared with plain equality and byte for
  // byte.
  ASSERT_EQ(speed->SetShaftSpeed(24.5f), S_OK);
  Bytes speedBytes;
  raw(speedBytes, &kId, 16);
  u32(speedBytes, 5);
  const float f = 24.5f;
  raw(speedBytes, &f, 4);
  EXPECT_EQ(payload(speed.get()), speedBytes);

  ASSERT_EQ(p->SetShaftSpeed(speed.get()), S_OK);
  Bytes withSpeed = head;
  // The shaft speed is the second of the three object fields. The first and the third stay empty
  // and are just the word 0, with no packet after it.
  u32(withSpeed, 0);
  u32(withSpeed, 1);
  // This comparison works because marshalling the same unchanged object twice gives the same
  // bytes. The packet is made with the defaults of packet(), IID_IUnknown and the in-process
  // context, which match how the point writes this field.
  const Bytes sp = packet(speed.get());
  withSpeed.insert(withSpeed.end(), sp.begin(), sp.end());
  u32(withSpeed, 0);
  EXPECT_EQ(payload(p.get()), withSpeed);

  auto c = copyOf<IZeltDict_RoutePoint>(p.get());
  qx::ComPtr<IZeltDict_RoutePointShaftSpeed> cs;
  ASSERT_EQ(c->GetShaftSpeed(IID_IZeltDict_RoutePointShaftSpeed, cs.put_void()), S_OK);
  EXPECT_NE(cs.get(), speed.get());
  FLOAT v = 0;
  EXPECT_EQ((cs->GetShaftSpeed(&v), v), 24.5f);
  qx::ComPtr<IUnknown> nothing;
  // An empty object field answers E_POINTER, and a null output pointer E_INVALIDARG. The empty
  // fields were read from the stream here, so a copy keeps them empty.
  EXPECT_EQ(c->GetMeasureData(IID_IUnknown, nothing.put_void()), E_POINTER);
  EXPECT_EQ(c->GetParameter(IID_IUnknown, nothing.put_void()), E_POINTER);
  EXPECT_EQ(c->GetParameter(IID_IUnknown, nullptr), E_INVALIDARG);
}

// A refused setter must leave the field as it was. This is checked for null on the point, and for
// both null and an object of the wrong kind on the parameter.
TEST_F(FieldUnits, ObjectSettersRefuseNullAndKeepTheOldObject) {
  auto p = point(1, u"x");
  auto speed = make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed);
  ASSERT_EQ(p->SetMeasureData(speed.get()), S_OK);
  EXPECT_EQ(p->SetMeasureData(nullptr), E_INVALIDARG);
  qx::ComPtr<IUnknown> held;
  ASSERT_EQ(p->GetMeasureData(IID_IUnknown, held.put_void()), S_OK);
  EXPECT_EQ(held.get(), speed.get());

  // The parameter keeps only a band property.
  auto param = make<IZeltDict_RoutePointParameter>(CLSID_ZeltDict_RoutePointParameter);
  // The shaft speed object lacks the band property interface, so it is refused at the setter. The
  // next line shows that nothing was stored. On the point, SetMeasureData took the same object.
  EXPECT_EQ(param->SetParamProp(speed.get()), E_NOINTERFACE);
  EXPECT_EQ(param->GetParamProp(IID_IUnknown, held.put_void()), E_POINTER);
  auto band = make<IZeltDict_BandProp>(CLSID_BandProp);
  ASSERT_EQ(param->SetParamProp(band.get()), S_OK);
  EXPECT_EQ(param->SetParamProp(speed.get()), E_NOINTERFACE);
  EXPECT_EQ(param->SetParamProp(nullptr), E_INVALIDARG);
  qx::ComPtr<IZeltDict_BandProp> got;
  ASSERT_EQ(param->GetParamProp(IID_IZeltDict_BandProp, got.put_void()), S_OK);
  EXPECT_EQ(got.get(), band.get());
  ASSERT_EQ(param->SetParamValue(0.25f), S_OK);

  // Parameter stream: presence, the band property's packet for IZeltDict_BandProp, the value.
  Bytes want;
  u32(want, 1);
  const Bytes bp = packet(band.get(), IID_IZeltDict_BandProp);
  want.insert(want.end(), bp.begin(), bp.end());
  const float f = 0.25f;
  raw(want, &f, 4);
  EXPECT_EQ(payload(param.get()), want);
  auto c = copyOf<IZeltDict_RoutePointParameter>(param.get());
  // got still held the original band property. After this call it holds the copy's own, so the
  // nested object was copied along with the parameter.
  ASSERT_EQ(c->GetParamProp(IID_IZeltDict_BandProp, got.put_void()), S_OK);
  EXPECT_NE(got.get(), band.get());
}

TEST_F(FieldUnits, StringsAreCopiedBothWays) {
  auto list = make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  // The marker is not null, so the check below proves that the getter writes null for a model that
  // was not set.
  BSTR s = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(list->GetDeviceModel(&s), S_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(list->GetDeviceModel(nullptr), E_INVALIDARG);
  // Five bytes hold "D", "R" and the first half of "K". The length has to be kept in bytes:
  // counted in characters it would come back as 4 or 6.
  BSTR model = SysAllocStringByteLen("D\0R\0K\0", 5);  // an odd byte length is kept
  ASSERT_EQ(list->SetDeviceModel(model), S_OK);
  // The caller's string is changed after the setter returned. Reading "D" back below shows that
  // the list holds its own copy.
  model[0] = u'X';
  ASSERT_EQ(list->GetDeviceModel(&s), S_OK);
  EXPECT_EQ(SysStringByteLen(s), 5u);
  EXPECT_EQ(s[0], u'D');
  // The string just read is set again and then freed. The held model must survive both, which it
  // could not if getter or setter shared the buffer.
  ASSERT_EQ(list->SetDeviceModel(s), S_OK);  // the caller's copy, not the held string
  SysFreeString(s);
  SysFreeString(model);
  ASSERT_EQ(list->GetDeviceModel(&s), S_OK);
  EXPECT_EQ(SysStringByteLen(s), 5u);
  SysFreeString(s);
  ASSERT_EQ(list->SetDeviceModel(nullptr), S_OK);
  ASSERT_EQ(list->GetDeviceModel(&s), S_OK);
  EXPECT_EQ(s, nullptr);
}

// ---- Lists and route data ----

TEST_F(FieldUnits, RouteListStreamsItsRoutesAsAnInnerArray) {
  auto list = make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  ASSERT_EQ(list->SetDeviceModel(qx::Bstr(u"M").get()), S_OK);
  ASSERT_EQ(list->SetDeviceVersion(2), S_OK);
  ASSERT_EQ(list->SetDeviceNumber(3), S_OK);
  ASSERT_EQ(list->SetProgramVersion(4), S_OK);
  ASSERT_EQ(list->SetTime(FILETIME{5, 6}), S_OK);
  ASSERT_EQ(list->SetMemTotal(7), S_OK);
  ASSERT_EQ(list->SetMemFree(8), S_OK);
  ASSERT_EQ(list->SetMaxRouteCnt(9), S_OK);
  // The inner array is reached by QueryInterface on the list, so routes added through it become
  // part of the list and of its stream.
  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  ASSERT_EQ(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void()), S_OK);
  auto r1 = route(u"one", 1);
  auto r2 = route(nullptr, 2);
  ASSERT_EQ(routes->Add(r1.get()), S_OK);
  ASSERT_EQ(routes->Add(r2.get()), S_OK);
  // The array answers for the list's identity.
  qx::ComPtr<IUnknown> a, b;
  routes->QueryInterface(IID_IUnknown, a.put_void());
  list->QueryInterface(IID_IUnknown, b.put_void());
  EXPECT_EQ(a.get(), b.get());

  Bytes want;
  bstr(want, u"M");
  // The eight words are the device version and number, the program version, the two halves of the
  // time (5 low, 6 high), total and free memory and the maximum route count.
  for (uint32_t v : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) u32(want, v);
  // The array is written as its count and then, for each route, the presence word 1 and the
  // route's packet, in the order of adding.
  u32(want, 2);
  for (IUnknown* r : {static_cast<IUnknown*>(r1.get()), static_cast<IUnknown*>(r2.get())}) {
    u32(want, 1);
    const Bytes p = packet(r);
    want.insert(want.end(), p.begin(), p.end());
  }
  EXPECT_EQ(payload(list.get()), want);

  auto c = copyOf<IZeltDict_PortableDeviceInfo>(list.get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> copies;
  ASSERT_EQ(c->QueryInterface(IID_IZeltCommon_ObjectRefArray, copies.put_void()), S_OK);
  ASSERT_EQ(copies->GetCount(), 2u);
  qx::ComPtr<IZeltDict_PortableDeviceRoute> first;
  ASSERT_EQ(copies->getAt(0, IID_IZeltDict_PortableDeviceRoute, first.put_void()), S_OK);
  EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(r1.get()));
  BSTR s = nullptr;
  ASSERT_EQ(first->GetRouteName(&s), S_OK);
  EXPECT_EQ(textOf(s), u"one");
  FILETIME t{};
  ASSERT_EQ(c->GetTime(&t), S_OK);
  EXPECT_EQ(t.dwHighDateTime, 6u);
}

TEST_F(FieldUnits, RouteDataIsItsRouteAndItsPoints) {
  auto data = make<IUnknown>(CLSID_ZeltDict_PortableDeviceRouteData);
  qx::ComPtr<IZeltDict_PortableDeviceRoute> r;
  ASSERT_EQ(data->QueryInterface(IID_IZeltDict_PortableDeviceRoute, r.put_void()), S_OK);
  qx::ComPtr<IUnknown> none;
  // Route data offers the first route interface but not Route2, and it does not show
  // IMarshaledObject either. Both refusals are part of what callers can observe.
  EXPECT_EQ(data->QueryInterface(IID_IZeltDict_PortableDeviceRoute2, none.put_void()), E_NOINTERFACE);
  EXPECT_EQ(data->QueryInterface(IID_IMarshaledObject, none.put_void()), E_NOINTERFACE);
  qx::ComPtr<IZeltCommon_ObjectRefArray> points;
  ASSERT_EQ(data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void()), S_OK);
  ASSERT_EQ(r->SetRouteName(qx::Bstr(u"R").get()), S_OK);
  auto p1 = point(1, u"a");
  auto p2 = point(2, u"b");
  ASSERT_EQ(points->Add(p1.get()), S_OK);
  ASSERT_EQ(points->Add(p2.get()), S_OK);

  Bytes want = routeBody(u"R", nullptr);
  u32(want, 2);
  for (IUnknown* p : {static_cast<IUnknown*>(p1.get()), static_cast<IUnknown*>(p2.get())}) {
    u32(want, 1);
    const Bytes pk = packet(p);
    want.insert(want.end(), pk.begin(), pk.end());
  }
  EXPECT_EQ(payload(data.get()), want);

  // Read on another thread: a copy with copies of its points.
  qx::ComPtr<IStream> stm = streamOf({});
  ASSERT_EQ(CoMarshalInterface(stm.get(), IID_IUnknown, data.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL), S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  std::u16string seen;
  // The thread is joined in the same statement, so the locals it captures by reference outlive it.
  // An ASSERT inside leaves only the lambda, but then letters are missing from seen and the check
  // after the join fails as well.
  std::thread([&] {
    qx::ComPtr<IZeltCommon_ObjectRefArray> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm.get(), IID_IZeltCommon_ObjectRefArray, copy.put_void()), S_OK);
    for (ULONG i = 0; i < copy->GetCount(); ++i) {
      qx::ComPtr<IZeltDict_RoutePoint> p;
      ASSERT_EQ(copy->getAt(i, IID_IZeltDict_RoutePoint, p.put_void()), S_OK);
      EXPECT_NE(static_cast<void*>(p.get()), static_cast<void*>(i ? p2.get() : p1.get()));
      BSTR s = nullptr;
      p->GetPointName(&s);
      seen += textOf(s);
    }
  }).join();
  EXPECT_EQ(seen, u"ab");
}

// An aggregated object can be asked only for IUnknown at creation, because the outer object needs
// the inner, non-delegating one to control its lifetime. Any interface obtained from it must then
// report the outer object as its identity.
TEST_F(FieldUnits, AggregatedCreationAnswersOnlyTheInnerUnknown) {
  for (const CLSID* c : {&CLSID_ZeltDict_PortableDeviceRouteList, &CLSID_ZeltDict_PortableDeviceRouteData,
                         &CLSID_ZeltDict_RoutePoint}) {
    // outer is declared first and so released last. Interfaces such as m pass their Release on to
    // it, so it has to be alive when they go.
    qx::ComPtr<IUnknown> outer = make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed);
    qx::ComPtr<IUnknown> inner;
    qx::ComPtr<IMarshal> m;
    EXPECT_EQ(CoCreateInstance(*c, outer.get(), CLSCTX_INPROC_SERVER, IID_IMarshal, m.put_void()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(*c, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.put_void()), S_OK);
    ASSERT_EQ(inner->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
    qx::ComPtr<IUnknown> identity;
    m->QueryInterface(IID_IUnknown, identity.put_void());
    EXPECT_EQ(identity.get(), outer.get());
  }
}

// A class object that makes nothing.
class NoObjects final : public qx::ComObject<NoObjects, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    // The output is cleared on failure, as COM requires, so that no caller picks up a stale
    // pointer.
    if (ppv) *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(FieldUnits, CreationFailsWithoutTheInnerArray) {
  auto factory = qx::makeObject<NoObjects>();
  DWORD cookie = 0;
  // While this class object is registered it is used in place of the real array class. Creating a
  // list or route data then fails at its inner array, and the factory's code must come through
  // unchanged with no half-made object.
  ASSERT_EQ(CoRegisterClassObject(CLSID_ObjectRefArray, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  for (const CLSID* c : {&CLSID_ZeltDict_PortableDeviceRouteList, &CLSID_ZeltDict_PortableDeviceRouteData}) {
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(*c, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), E_OUTOFMEMORY);
    EXPECT_FALSE(obj);
  }
  // The registration holds for the whole process, so it has to be taken back or later tests could
  // not create arrays. The loop above uses EXPECT, so a failure there does not skip this step. The
  // last line checks that creation works again.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_TRUE(make<IUnknown>(CLSID_ZeltDict_PortableDeviceRouteList));
}

// ---- Bad streams ----

TEST_F(FieldUnits, BadStreamsGiveAClearCodeAndNoObject) {
  // This route takes 194 bytes: the 188 of an empty one and 6 for the name "AB" with its
  // terminator. Each shorter length from 0 to 193 must end in a read fault.
  auto r = route(u"AB", 1);
  const Bytes good = payload(r.get());
  auto fresh = [] { return make<IUnknown>(CLSID_ZeltDict_PortableDeviceRoute); };
  for (size_t n = 0; n < good.size(); ++n) {
    const HRESULT hr = unmarshalInto(fresh().get(), Bytes(good.begin(), good.begin() + long(n)));
    ASSERT_EQ(hr, STG_E_READFAULT) << "cut at " << n;
  }
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    HRESULT hr;
  };
  // The sum is 42: the name's count and bytes, number, known, the empty label, the id and IntID.
  // It depends on the name "AB" chosen above and must change with it.
  const size_t block = 4 + 6 + 4 + 4 + 4 + 16 + 4;  // offset of the block's count
  // 1000 is an even count, so it is accepted as a length and the stream runs out. 0xFFFFFFFE is
  // even too, but is refused as invalid data and not as a short read. A block count must be 128
  // exactly, whatever the stream still holds.
  for (const Case& c : {Case{"name count 1", 0, 1, RPC_E_INVALID_DATA}, Case{"count beyond", 0, 1000, STG_E_READFAULT},
                        Case{"huge count", 0, 0xFFFFFFFE, RPC_E_INVALID_DATA},
                        Case{"block 127", block, 127, RPC_E_INVALID_DATA},
                        Case{"block 129", block, 129, RPC_E_INVALID_DATA}}) {
    Bytes b = good;
    qx::putU32(b.data() + c.at, c.value);
    EXPECT_EQ(unmarshalInto(fresh().get(), b), c.hr) << c.what;
  }
  {
    // A name of an odd byte count whose bytes the stream holds, with everything after it intact:
    // only the count's parity refuses it (the name "AB" is 6 bytes with its terminator; 5 of them
    // are kept, ending in a zero byte).
    const uint32_t nameBytes = qx::getU32(good.data());
    ASSERT_EQ(nameBytes, 6u);
    Bytes b(good.begin(), good.begin() + 4 + 5);
    b.insert(b.end(), good.begin() + 4 + nameBytes, good.end());
    qx::putU32(b.data(), 5);
    EXPECT_EQ(unmarshalInto(fresh().get(), b), RPC_E_INVALID_DATA) << "odd count";
  }

  // Every class, cut at every byte: a clear code and no object.
  auto data = make<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRouteData);
  data->SetRouteName(qx::Bstr(u"R").get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> points;
  ASSERT_EQ(data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void()), S_OK);
  auto withSpeed = point(1, u"a");
  // The temporary pointer is gone at the end of this statement, so the point has to keep a
  // reference of its own. The stream of the route data then nests a speed in a point in a route.
  withSpeed->SetShaftSpeed(make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed).get());
  points->Add(withSpeed.get());
  auto list = make<IZeltDict_PortableDeviceInfo>(CLSID_ZeltDict_PortableDeviceRouteList);
  list->SetDeviceModel(qx::Bstr(u"M").get());
  qx::ComPtr<IZeltCommon_ObjectRefArray> routes;
  ASSERT_EQ(list->QueryInterface(IID_IZeltCommon_ObjectRefArray, routes.put_void()), S_OK);
  routes->Add(r.get());
  auto param = make<IZeltDict_RoutePointParameter>(CLSID_ZeltDict_RoutePointParameter);
  param->SetParamProp(make<IUnknown>(CLSID_BandProp).get());
  auto speed = make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed);
  struct Whole {
    const CLSID* clsid;
    IUnknown* obj;
  };
  for (const Whole& w : {Whole{&CLSID_ZeltDict_PortableDeviceRouteData, data.get()},
                         Whole{&CLSID_ZeltDict_PortableDeviceRouteList, list.get()},
                         Whole{&CLSID_ZeltDict_RoutePoint, withSpeed.get()},
                         Whole{&CLSID_ZeltDict_RoutePointParameter, param.get()},
                         Whole{&CLSID_ZeltDict_RoutePointShaftSpeed, speed.get()}}) {
    // The whole payload is read first as a control: it must succeed, so each failure after it
    // comes from the cut alone. Every cut gets a new object, and any failure code will do here,
    // whereas the plain route had to give a read fault.
    const Bytes whole = payload(w.obj);
    ASSERT_EQ(unmarshalInto(make<IUnknown>(*w.clsid).get(), whole), S_OK);
    for (size_t n = 0; n < whole.size(); ++n)
      ASSERT_FALSE(
          SUCCEEDED(unmarshalInto(make<IUnknown>(*w.clsid).get(), Bytes(whole.begin(), whole.begin() + long(n)))))
          << qx::toUtf8(qx::guidToString(*w.clsid)) << " cut at " << n;
  }

  // A whole packet that fails hands out nothing.
  Bytes pk = packet(r.get());
  pk.resize(pk.size() - 1);
  qx::ComPtr<IStream> stm = streamOf(pk);
  qx::ComPtr<IUnknown> out;
  EXPECT_NE(CoUnmarshalInterface(stm.get(), IID_IUnknown, out.put_void()), S_OK);
  EXPECT_FALSE(out);

  // An object packet naming a class off the value-object list.
  auto p = point(1, u"x");
  ASSERT_EQ(p->SetShaftSpeed(make<IUnknown>(CLSID_ZeltDict_RoutePointShaftSpeed).get()), S_OK);
  Bytes foreign = payload(p.get());
  // The packet names the class that is to read it, so its id can be found in the stream.
  // Overwriting those 16 bytes leaves all lengths intact, and only the class can be the reason for
  // refusal.
  const auto pos = std::search(foreign.begin(), foreign.end(),
                               reinterpret_cast<const uint8_t*>(&CLSID_ZeltDict_RoutePointShaftSpeed),
                               reinterpret_cast<const uint8_t*>(&CLSID_ZeltDict_RoutePointShaftSpeed) + 16);
  ASSERT_NE(pos, foreign.end());
  const GUID other = {0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::memcpy(&*pos, &other, 16);
  EXPECT_FALSE(SUCCEEDED(unmarshalInto(make<IUnknown>(CLSID_ZeltDict_RoutePoint).get(), foreign)));
}

// ---- A child process ----

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // return. The test below needs this, since a child process reads it next.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(FieldUnitsChild, ReadsARouteWithItsPoints) {
  // This is a plain TEST without the fixture, so nothing is registered here; the child uses what
  // the parent registered in its home. In a normal run the variable is missing and the test skips.
  const char* home = std::getenv("ZFU_PARENT_HOME");
  if (!home) GTEST_SKIP() << "runs as a child of FieldUnits.RouteWithPointsReachesAChildProcess";
  // This has to come before the first COM call, so that classes are looked up in the parent's
  // home.
  setenv("QX_HOME", home, 1);
  // A packet loads no library: the reader loads it by making one of its objects.
  ASSERT_TRUE(make<IUnknown>(CLSID_ZeltDict_RoutePoint));
  qx::ComPtr<IStream> in = streamOf(readFile(std::filesystem::path(home) / "route.bin"));
  qx::ComPtr<IZeltDict_PortableDeviceRoute> r;
  ASSERT_EQ(CoUnmarshalInterface(in.get(), IID_IZeltDict_PortableDeviceRoute, r.put_void()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> points;
  ASSERT_EQ(r->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void()), S_OK);
  std::ofstream out(std::filesystem::path(home) / "child-saw.txt");
  BSTR s = nullptr;
  r->GetRouteName(&s);
  out << qx::toUtf8(textOf(s));
  for (ULONG i = 0; i < points->GetCount(); ++i) {
    qx::ComPtr<IZeltDict_RoutePoint> p;
    ASSERT_EQ(points->getAt(i, IID_IZeltDict_RoutePoint, p.put_void()), S_OK);
    // s can be filled again because textOf freed the previous string.
    p->GetPointName(&s);
    qx::ComPtr<IZeltDict_RoutePointShaftSpeed> speed;
    // -1 stays in place when the point has no shaft speed, and it shows in the output as "@-1".
    FLOAT v = -1;
    if (p->GetShaftSpeed(IID_IZeltDict_RoutePointShaftSpeed, speed.put_void()) == S_OK) speed->GetShaftSpeed(&v);
    out << " " << qx::toUtf8(textOf(s)) << "@" << v;
  }
}

TEST_F(FieldUnits, RouteWithPointsReachesAChildProcess) {
  auto data = make<IZeltDict_PortableDeviceRoute>(CLSID_ZeltDict_PortableDeviceRouteData);
  ASSERT_EQ(data->SetRouteName(qx::Bstr(u"Route").get()), S_OK);
  qx::ComPtr<IZeltCommon_ObjectRefArray> points;
  ASSERT_EQ(data->QueryInterface(IID_IZeltCommon_ObjectRefArray, points.put_void()), S_OK);
  auto p1 = point(1, u"a");
  auto speed = make<IZeltDict_RoutePointShaftSpeed>(CLSID_ZeltDict_RoutePointShaftSpeed);
  ASSERT_EQ(speed->SetShaftSpeed(12.5f), S_OK);
  ASSERT_EQ(p1->SetShaftSpeed(speed.get()), S_OK);
  ASSERT_EQ(points->Add(p1.get()), S_OK);
  ASSERT_EQ(points->Add(point(2, u"b").get()), S_OK);
  const std::filesystem::path home = qx::test::home();
  // The file has to exist before the fork. The context is MSHCTX_LOCAL because the reader is
  // another process on the same machine.
  writeFile(home / "route.bin", packet(data.get(), IID_IZeltDict_PortableDeviceRoute, MSHCTX_LOCAL));

  const pid_t pid = fork();
  if (pid == 0) {
    // This runs after the fork, so only the child's environment changes and the parent's own child
    // test still skips.
    setenv("ZFU_PARENT_HOME", home.c_str(), 1);
    // The child runs this same test program again, limited to the one reading test. Starting
    // afresh means that it inherits no loaded libraries or COM objects, and everything it sees
    // comes from the packet.
    execl("/proc/self/exe", "child", "--gtest_filter=FieldUnitsChild.ReadsARouteWithItsPoints",
          static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the parent, and 127 makes the exit status check below fail.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream saw(home / "child-saw.txt");
  // A skipped test also exits with 0, so the status alone does not prove that the child read
  // anything. The text does: point a with its speed 12.5, and point b with none.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saw), {}), "Route a@12.5 b@-1");
}

}  // namespace
