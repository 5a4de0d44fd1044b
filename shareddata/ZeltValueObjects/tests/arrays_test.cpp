// Typed arrays and enumeration arrays: growth rules, element access, refusals, automation twins.
#include <cmath>
#include <limits>

#include "vo_fixture.h"

namespace zvo::test {
namespace {

// ---- The growth rules, on the element vector itself (capacity is not visible through COM) ----

struct GrowthStep {
  const char* op;  // "add", "reserve", "alloc", "delta", "remove"
  ULONG arg;
  HRESULT hr;
  ULONG count, capacity;
};

TEST(ElementVectorGrowth, RulesStepByStep) {
  const std::vector<std::pair<const char*, std::vector<GrowthStep>>> scripts = {
      // New array: one slot; the first Add fits, the second grows by the delta (100).
      {"AddWithDelta100",
       {{"delta", 100, S_OK, 0, 1}, {"add", 1, S_OK, 1, 1}, {"add", 2, S_OK, 2, 101}, {"add", 3, S_OK, 3, 101},
        // Alloc frees the buffer and reserves ceil(250 / 100) * 100.
        {"alloc", 250, S_OK, 250, 300}}},
      // The grown amount is rounded from n, not from count + n.
      {"ReserveRounding",
       {{"delta", 4, S_OK, 0, 1}, {"alloc", 5, S_OK, 5, 8}, {"reserve", 3, S_OK, 8, 8}, {"reserve", 1, S_OK, 9, 12}}},
      // Alloc 0: no buffer; the next Add grows by the delta.
      {"AllocZero", {{"alloc", 0, S_OK, 0, 0}, {"delta", 3, S_OK, 0, 0}, {"add", 7, S_OK, 1, 3}}},
      // Delta 0 on a full vector: nothing is stored and the caller is told.
      {"DeltaZero",
       {{"add", 1, S_OK, 1, 1}, {"delta", 0, S_OK, 1, 1}, {"add", 2, kNoRoom, 1, 1}, {"reserve", 1, kNoRoom, 1, 1},
        {"reserve", 0, S_OK, 1, 1}, {"alloc", 2, kNoRoom, 1, 1}, {"alloc", 0, S_OK, 0, 0}}},
      // Removing keeps the capacity.
      {"Remove", {{"alloc", 3, S_OK, 3, 3}, {"remove", 1, S_OK, 2, 3}, {"remove", 2, E_INVALIDARG, 2, 3}}},
      // A delta too large for memory fails without damage.
      {"HugeDelta", {{"add", 1, S_OK, 1, 1}, {"delta", 0xFFFFFFFF, S_OK, 1, 1}, {"add", 2, E_OUTOFMEMORY, 1, 1}}},
  };
  for (const auto& [name, steps] : scripts) {
    SCOPED_TRACE(name);
    ElementVector<ULONG> v;
    for (const GrowthStep& s : steps) {
      SCOPED_TRACE(std::string(s.op) + " " + std::to_string(s.arg));
      HRESULT hr = S_OK;
      const std::string op = s.op;
      if (op == "add") hr = v.add(s.arg);
      else if (op == "reserve") hr = v.reserve(s.arg);
      else if (op == "alloc") hr = v.allocFresh(s.arg);
      else if (op == "delta") v.setDelta(s.arg);
      else if (op == "remove") hr = v.removeAt(s.arg);
      EXPECT_EQ(hr, s.hr);
      EXPECT_EQ(v.count(), s.count);
      EXPECT_EQ(v.capacity(), s.capacity);
    }
  }
}

TEST(ElementVectorGrowth, ReplaceKeepsOldContentsWhenFillFails) {
  ElementVector<ULONG> v;
  v.add(5);
  EXPECT_EQ(v.replace(3, [](ULONG*) { return STG_E_READFAULT; }), STG_E_READFAULT);
  ASSERT_EQ(v.count(), 1u);
  EXPECT_EQ(v[0], 5u);
  // count 0 keeping the buffer, then the reserve rule: capacity 1 + ceil(3 / 1).
  EXPECT_EQ(v.replace(3, [](ULONG* d) { return d[0] = 1, d[1] = 2, d[2] = 3, S_OK; }), S_OK);
  EXPECT_EQ(v.count(), 3u);
  EXPECT_EQ(v.capacity(), 4u);
}

// ---- The arrays through their interfaces ----

class Arrays : public ValueObjects {};

TEST_F(Arrays, NewArrayAndDirectAccess) {
  qx::ComPtr<IIntArray> a = make<IIntArray>(CLSID_IntArray);
  EXPECT_EQ(a->GetCount(), 0u);
  ULONG* first = a->Ary();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a->Add(11), S_OK);
  EXPECT_EQ(a->Ary(), first);  // the first Add fits in the initial slot
  EXPECT_EQ(a->Alloc(0), S_OK);
  EXPECT_EQ(a->Ary(), nullptr);
  EXPECT_EQ(a->Add(12), S_OK);
  ASSERT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(a->Ary()[0], 12u);

  // Bulk filling: one Alloc, then the buffer.
  ASSERT_EQ(a->Alloc(1000), S_OK);
  for (ULONG i = 0; i < 1000; ++i) a->Ary()[i] = i * 3;
  EXPECT_EQ(a->GetCount(), 1000u);
  EXPECT_EQ(a->Ary()[999], 2997u);
}

// A full array whose growth delta is 0 says so instead of claiming success.
TEST_F(Arrays, NoRoomIsReported) {
  qx::ComPtr<IWordArray> a = make<IWordArray>(CLSID_WordArray);
  ASSERT_EQ(a->Add(1), S_OK);
  ASSERT_EQ(a->SetAutoExpandDelta(0), S_OK);
  EXPECT_EQ(a->Add(2), kNoRoom);
  EXPECT_EQ(a->Expand(1), kNoRoom);
  EXPECT_EQ(a->Alloc(5), kNoRoom);
  ASSERT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(a->Ary()[0], 1);
  EXPECT_EQ(a->Expand(0), S_OK);

  qx::ComPtr<IOLEWordArray> ole = a.query<IOLEWordArray>();
  EXPECT_EQ(ole->OLE_Add(3), kNoRoom);
  EXPECT_EQ(ole->OLE_Expand(2), kNoRoom);
}

// Counts that a caller gave as negative numbers are refused by both sides.
TEST_F(Arrays, NegativeCountsAreRefused) {
  qx::ComPtr<IFloatArray> a = make<IFloatArray>(CLSID_FloatArray);
  a->Add(1.0f);
  EXPECT_EQ(a->Alloc(0x80000000u), E_INVALIDARG);
  EXPECT_EQ(a->Alloc(0xFFFFFFFFu), E_INVALIDARG);
  EXPECT_EQ(a->Expand(0xFFFFFFFFu), E_INVALIDARG);
  qx::ComPtr<IOLEFloatArray> ole = a.query<IOLEFloatArray>();
  for (LONG bad : {-1, std::numeric_limits<LONG>::min()}) {
    EXPECT_EQ(ole->OLE_Alloc(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_Expand(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_Detach(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_SetAutoExpandDelta(bad), E_INVALIDARG);
    EXPECT_EQ(ole->OLE_SetCountToTransmit(bad), E_INVALIDARG);
  }
  EXPECT_EQ(a->GetCount(), 1u);
}

TEST_F(Arrays, DetachKeepsOrderAndChecksIndex) {
  qx::ComPtr<IIntArray> a = make<IIntArray>(CLSID_IntArray);
  a->Add(10), a->Add(20), a->Add(30);
  EXPECT_EQ(a->Detach(3), E_INVALIDARG);
  EXPECT_EQ(a->Detach(0), S_OK);
  ASSERT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(a->Ary()[0], 20u);
  EXPECT_EQ(a->Ary()[1], 30u);
  EXPECT_EQ(a.query<IOLEIntArray>()->OLE_Detach(2), E_INVALIDARG);
}

// The automation twins through IDispatch::Invoke by DISPID, with their checks.
TEST_F(Arrays, AutomationTwinsThroughDispatch) {
  auto call = [](IDispatch* d, DISPID id, std::initializer_list<VARIANT> args, VARIANT* result = nullptr) {
    return qx::dispCall(d, id, DISPATCH_METHOD, args, result);
  };
  auto i4 = [](LONG v) {
    VARIANT x{};
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  };
  auto r4 = [](float v) {
    VARIANT x{};
    x.vt = VT_R4;
    x.fltVal = v;
    return x;
  };

  qx::ComPtr<IDispatch> words = make<IDispatch>(CLSID_WordArray);
  EXPECT_EQ(call(words.get(), 7, {i4(65535)}), S_OK);
  EXPECT_EQ(call(words.get(), 7, {i4(70000)}), E_INVALIDARG);
  EXPECT_EQ(call(words.get(), 7, {i4(-1)}), E_INVALIDARG);
  VARIANT r{};
  EXPECT_EQ(call(words.get(), 8, {i4(0)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 65535);  // zero-extended
  EXPECT_EQ(call(words.get(), 4, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 1);
  EXPECT_EQ(call(words.get(), 8, {i4(1)}, &r), E_INVALIDARG);

  qx::ComPtr<IDispatch> floats = make<IDispatch>(CLSID_FloatArray);
  EXPECT_EQ(call(floats.get(), 7, {r4(std::nanf(""))}), E_INVALIDARG);
  EXPECT_EQ(call(floats.get(), 8, {i4(0)}, &r), E_INVALIDARG);  // empty array
  EXPECT_EQ(call(floats.get(), 7, {r4(2.5f)}), S_OK);
  EXPECT_EQ(call(floats.get(), 8, {i4(0)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_EQ(r.fltVal, 2.5f);
  EXPECT_EQ(call(floats.get(), 1, {i4(-1)}), E_INVALIDARG);

  // Names resolve to the same DISPIDs, and the twin offers its type information.
  LPOLESTR name = const_cast<LPOLESTR>(u"OLE_GetAt");
  DISPID id = 0;
  EXPECT_EQ(floats->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 8);
  UINT typeInfos = 0;
  EXPECT_EQ(floats->GetTypeInfoCount(&typeInfos), S_OK);
  EXPECT_EQ(typeInfos, 1u);

  // The same object answers the interfaces in the documented set.
  for (const IID* iid : {&IID_IBaseArray, &IID_IOLEBaseArray, &IID_IFloatArray, &IID_IOLEFloatArray, &IID_IDispatch,
                         &IID_IMarshaledObject, &IID_IMarshal}) {
    qx::ComPtr<IUnknown> p;
    EXPECT_EQ(floats->QueryInterface(*iid, p.put_void()), S_OK);
  }
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(floats->QueryInterface(IID_IIntArray, none.put_void()), E_NOINTERFACE);
}

TEST_F(Arrays, ByteAndIntTwinsTakeTheirFullRange) {
  qx::ComPtr<IOLEByteArray> b = make<IOLEByteArray>(CLSID_ByteArray);
  EXPECT_EQ(b->OLE_Add(255), S_OK);
  BYTE v = 0;
  EXPECT_EQ(b->OLE_GetAt(0, &v), S_OK);
  EXPECT_EQ(v, 255);
  qx::ComPtr<IOLEIntArray> i = make<IOLEIntArray>(CLSID_IntArray);
  EXPECT_EQ(i->OLE_Add(0xFFFFFFFFu), S_OK);
  ULONG u = 0;
  EXPECT_EQ(i->OLE_GetAt(0, &u), S_OK);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  EXPECT_EQ(i->OLE_GetAt(-1, &u), E_INVALIDARG);
}

TEST_F(Arrays, BSTRArray) {
  qx::ComPtr<IOLEBSTRArray> a = make<IOLEBSTRArray>(CLSID_BSTRArray);
  qx::Bstr one(u"one"), two(u"two");
  EXPECT_EQ(a->OLE_Add(one.get()), S_OK);
  EXPECT_EQ(a->OLE_Add(nullptr), S_OK);  // the empty string
  EXPECT_EQ(a->OLE_Add(two.get()), S_OK);
  LONG n = 0;
  EXPECT_EQ(a->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 3);
  qx::Bstr got;
  EXPECT_EQ(a->OLE_GetAt(1, got.put()), S_OK);
  EXPECT_EQ(got.length(), 0u);
  EXPECT_EQ(a->OLE_Detach(0), S_OK);
  EXPECT_EQ(a->OLE_GetAt(1, got.put()), S_OK);
  EXPECT_EQ(std::u16string(got.get()), u"two");
  EXPECT_EQ(a->OLE_GetAt(2, got.put()), E_INVALIDARG);
  EXPECT_EQ(a->OLE_Detach(2), E_INVALIDARG);

  // Alloc empties and reserves room only; Expand keeps the entries.
  EXPECT_EQ(a->OLE_Alloc(4), S_OK);
  EXPECT_EQ(a->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a->OLE_SetAutoExpandDelta(0), S_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->OLE_Add(one.get()), S_OK);
  EXPECT_EQ(a->OLE_Add(two.get()), kNoRoom);  // full with delta 0: not stored, and said so
  EXPECT_EQ(a->OLE_Expand(1), S_OK);          // grows by count + 1
  EXPECT_EQ(a->OLE_Add(two.get()), S_OK);
  EXPECT_EQ(a->OLE_GetCount(&n), S_OK);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(a->OLE_Alloc(-1), E_INVALIDARG);
  EXPECT_EQ(a->OLE_Expand(-1), E_INVALIDARG);
}

TEST_F(Arrays, EnumArray) {
  qx::ComPtr<IEnumArray> a = make<IEnumArray>(CLSID_EnumArray);
  qx::ComPtr<IOLEEnumArray> ole = a.query<IOLEEnumArray>();
  // Empty: every index check fails.
  EXPECT_EQ(a->Desc(0), nullptr);
  qx::Bstr text;
  ULONG id = 0;
  EXPECT_EQ(ole->OLE_Desc(0, text.put()), E_INVALIDARG);
  EXPECT_EQ(ole->OLE_GetAt(0, &id), E_INVALIDARG);
  char16_t b[] = u"b";
  EXPECT_EQ(a->SetDesc(0, b), E_INVALIDARG);

  qx::Bstr as(u"a");
  EXPECT_EQ(ole->OLE_Add(3, as.get()), S_OK);
  EXPECT_EQ(a->Add(9, b), S_OK);
  EXPECT_EQ(a->Detach(0), S_OK);
  EXPECT_EQ(a->GetCount(), 1u);
  EXPECT_EQ(ole->OLE_GetAt(0, &id), S_OK);
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(ole->OLE_Desc(0, text.put()), S_OK);
  EXPECT_EQ(std::u16string(text.get()), u"b");
  EXPECT_EQ(a->Detach(1), E_INVALIDARG);

  // Alloc: entries without descriptions.
  a->Add(4, b);
  EXPECT_EQ(a->Alloc(2), S_OK);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(a->Desc(1), nullptr);
  EXPECT_EQ(ole->OLE_Desc(1, text.put()), S_OK);
  EXPECT_EQ(text.length(), 0u);
  a->Ary()[1] = 77;
  EXPECT_EQ(a->SetDesc(1, nullptr), S_OK);
  EXPECT_EQ(std::u16string(a->Desc(1)), u"");
  EXPECT_EQ(ole->OLE_SetDesc(-1, as.get()), E_INVALIDARG);

  // Full with delta 0: an entry goes into both vectors or neither.
  EXPECT_EQ(a->SetAutoExpandDelta(0), S_OK);
  EXPECT_EQ(a->Add(5, b), kNoRoom);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(a->Desc(2), nullptr);
  EXPECT_EQ(a->Expand(3), kNoRoom);
  EXPECT_EQ(a->GetCount(), 2u);
}

// An aggregated object hands out its inner unknown and delegates its identity to the outer.
TEST_F(Arrays, AggregatedObjectDelegatesToOuter) {
  struct Outer final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
  } outer;

  for (const CLSID* clsid : {&CLSID_IntEnum, &CLSID_EnumArray, &CLSID_IntArray, &CLSID_ObjectRefArray}) {
    qx::ComPtr<IUnknown> bad;
    EXPECT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, bad.put_void()),
              CLASS_E_NOAGGREGATION);
    IUnknown* inner = nullptr;
    ASSERT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    outer.inner = inner;
    qx::ComPtr<IMarshaledObject> mo;
    ASSERT_EQ(inner->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface's reference went to the outer
    qx::ComPtr<IUnknown> identity;
    EXPECT_EQ(mo->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    identity.reset();
    mo.reset();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(inner->Release(), 0u);
  }
}

}  // namespace
}  // namespace zvo::test
