// The built QXReportsData registered into the test's installation (with the library of the default
// object marshaler), and the helpers of its tests: records, streams, reports put together.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "qxplatform.h"
#include "qxreportsdata.h"

namespace qxreportsdata::test {

using Bytes = std::vector<uint8_t>;

// Text longer than N - 1 is cut and the rest of the field is zeroed, so the field always ends in a
// terminator and holds no leftover characters when record bytes are compared. With N = 4, u"Shaft"
// is stored as S, h, a, 0.
template <size_t N>
void setText(char16_t (&field)[N], std::u16string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? text[i] : 0;
}

// Least significant byte first, whatever the host's order: 0x01020304 gives 04 03 02 01.
inline Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The low half goes first, which keeps the eight bytes little-endian as a whole.
inline Bytes u64(uint64_t v) {
  Bytes b = u32(uint32_t(v));
  const Bytes h = u32(uint32_t(v >> 32));
  b.insert(b.end(), h.begin(), h.end());
  return b;
}
// Copies the record's memory as it stands, padding included, so Rec has to be trivially copyable
// and the result follows the compiler's layout of the struct.
template <class Rec>
Bytes image(const Rec& r) {
  Bytes b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The first cast keeps the low 32 bits and the shift moves the high ones down, so 1000 becomes
// {1000, 0}.
inline FILETIME fileTime(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// The record starts zeroed, as in the builders below, so fields not set here are zero and two
// calls with the same name give equal fields.
inline TInspRep_Machine_tag machine(std::u16string_view name) {
  TInspRep_Machine_tag m{};
  setText(m.PlantName, u"North plant");
  m.StationCode = 12;
  setText(m.Path, u"Division\\Station");
  setText(m.SegmentName, u"Shop 2");
  setText(m.MachineName, name);
  m.TimeFrom = fileTime(1000);
  m.TimeTo = fileTime(2000);
  return m;
}
inline TInspRep_Point_tag point(std::u16string_view name) {
  TInspRep_Point_tag p{};
  setText(p.Name, name);
  return p;
}
inline TInspRep_RotItem_tag rotation(float value) {
  TInspRep_RotItem_tag r{};
  setText(r.PointCode, u"1 V P1");
  setText(r.Name, u"Shaft");
  r.Value = value;
  r.HasValue = 1;
  setText(r.Unit, u"rpm");
  return r;
}
inline TInspRep_ParamItem_tag param(std::u16string_view name, float value) {
  TInspRep_ParamItem_tag p{};
  setText(p.Name, name);
  p.Value = value;
  p.HasValue = 1;
  setText(p.Unit, u"mm/s");
  p.State = 2;
  p.Prognosis = {2, 1, 0, 12.5f, 0};
  setText(p.Region1WarningText, u"4.5");
  setText(p.Region1AlarmText, u"7.1");
  setText(p.Region2Text, u"-");
  setText(p.Region3Text, u"-");
  return p;
}

class InspRepTest : public ::testing::Test {
 public:
  // Runs once before the first test of the suite. A failed ASSERT_TRUE returns from here, so the
  // value-object classes are put on the process's list only after both libraries are registered.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"qxdatcls", "QXReportsData"}));
    registerValueObjectClasses();
  }

  // EXPECT_EQ records a failed creation but does not stop the test; the pointer is returned either
  // way.
  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }

  // Names alternate by position: values {1, 2, 3} become RMS, Peak, RMS.
  static qx::ComPtr<IInspRep_ParamItems> params(std::initializer_list<float> values) {
    auto list = make<IInspRep_ParamItems>(CLSID_InspRep_ParamItems);
    int i = 0;
    for (float v : values) {
      const TInspRep_ParamItem_tag p = param(i++ % 2 ? u"Peak" : u"RMS", v);
      list->Add(&p);
    }
    return list;
  }
  // List can be the point or the element interface, since both are filled with point records here.
  // The name takes a single character after the P, so n up to 9 gives the digits 1 to 9.
  template <class List>
  static qx::ComPtr<List> points(REFCLSID clsid, int n, int paramsEach) {
    auto list = make<List>(clsid);
    for (int i = 0; i < n; ++i) {
      const TInspRep_Point_tag p = point(u"P" + std::u16string(1, char16_t(u'1' + i)));
      list->Add(&p);
      // With paramsEach of 0 SetParamItems is not called at all, which differs from attaching an
      // empty list.
      if (paramsEach) {
        auto items = params({});
        for (int k = 0; k < paramsEach; ++k) {
          // The value tells where a parameter belongs: point index 2, parameter index 1 gives 21.
          // Values stay distinct up to ten parameters a point.
          const TInspRep_ParamItem_tag r = param(u"RMS", float(i * 10 + k));
          items->Add(&r);
        }
        list->SetParamItems(ULONG(i), items.get());
      }
    }
    return list;
  }
  static qx::ComPtr<IInspRep_RotItems> rotations(int n) {
    auto list = make<IInspRep_RotItems>(CLSID_InspRep_RotItems);
    for (int i = 0; i < n; ++i) {
      const TInspRep_RotItem_tag r = rotation(1480.f + float(i));
      list->Add(&r);
    }
    return list;
  }
  // A report of `machines` machines, each with two rotations, three points of two parameters and
  // one element of one.
  static qx::ComPtr<IInspRep_Machines> report(int machines) {
    auto rep = make<IInspRep_Machines>(CLSID_InspRep);
    for (int i = 0; i < machines; ++i) {
      const TInspRep_Machine_tag m = machine(u"M" + std::u16string(1, char16_t(u'1' + i)));
      rep->Add(&m);
      // The lists are temporaries whose references are dropped at the end of this statement, so
      // afterwards the report has only what SetLists kept. Each machine gets lists of equal
      // content; only the machine name differs.
      rep->SetLists(ULONG(i), rotations(2).get(), points<IInspRep_Points>(CLSID_InspRep_Points, 3, 2).get(),
                    points<IInspRep_Elements>(CLSID_InspRep_Elements, 1, 1).get());
    }
    return rep;
  }

  static qx::ComPtr<IMarshaledObject> mo(IUnknown* obj) {
    qx::ComPtr<IMarshaledObject> m;
    EXPECT_EQ(obj->QueryInterface(IID_IMarshaledObject, m.put_void()), S_OK);
    return m;
  }
  // What WriteStream writes, checked against GetStreamMaxSize.
  static Bytes written(IUnknown* obj) {
    auto m = mo(obj);
    auto stm = qx::test::streamOf({});
    EXPECT_EQ(m->WriteStream(stm.get()), S_OK);
    Bytes b = qx::test::bytesOf(stm.get());
    EXPECT_EQ(m->GetStreamMaxSize(), b.size());
    return b;
  }
  // Hands back the result of ReadStream unchecked, so a test can also expect a failure on cut or
  // damaged bytes.
  static HRESULT readInto(IUnknown* obj, const Bytes& bytes) {
    auto stm = qx::test::streamOf(bytes);
    return mo(obj)->ReadStream(stm.get());
  }
  // The reference count of an object, taken and given back.
  static ULONG refs(IUnknown* obj) {
    // Release returns the count after its decrement, which is the count before AddRef; references
    // held by the caller's own pointers are included.
    obj->AddRef();
    return obj->Release();
  }
};

}  // namespace qxreportsdata::test
