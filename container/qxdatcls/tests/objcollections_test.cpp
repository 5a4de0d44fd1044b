// The object set and the object array: their streams byte for byte with ZeltValueObjects'
// scalars as members, field lookup by key or interface, Clone and Assign, the schema shared
// until changed, row operations and their index checks, and the refusal of streams and schemas
// that name classes which may not be members or that do not read completely.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "datcls_testing.h"
#include "objects.h"  // ZeltValueObjects' classes
#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qxdatcls/qxdatcls.h"

namespace qxdatcls::test {
namespace {

constexpr GUID kKey1 = {0xA1A1A1A1, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kKey2 = {0xB2B2B2B2, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
// {5E1F0000-1111-2222-3333-444455556666}: served and listed as a value class, but without
// IMarshaledObject.
constexpr CLSID kImpostorClsid = {0x5E1F0000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// {5E1F0001-...}: a class nobody lists.
constexpr CLSID kUnlistedClsid = {0x5E1F0001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

constexpr DATAATTR_tag kCollAttr = {{0x11223344, 0x01D5A0B0}, 7, 8, 42, -1, 1000, 0xCAFE};
constexpr INSPDATA_tag kCollInsp = {{0x55667788, 0x01D60000}, 12, 3};

Bytes catParts(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes guid(const GUID& g) {
  Bytes b(16);
  qx::putGuid(b.data(), g);
  return b;
}
Bytes column(const CLSID& c, const IID& i, const GUID& k) { return catParts({guid(c), guid(i), guid(k)}); }
Bytes f32(float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  return u32(v);
}

const Bytes kUnsetAttr = u32(0);
Bytes setAttr() {
  Bytes b = u32(1);
  qx::ByteWriter w(b);
  qx::writeDataAttr(w, kCollAttr);
  return b;
}
Bytes insp() {
  Bytes b;
  qx::ByteWriter w(b);
  qx::writeInspData(w, kCollInsp);
  return b;
}
const Bytes kArchAbc = {0x04, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0};
const Bytes kArchEmpty = {1, 0, 0, 0, 0, 0};
Bytes defaultInsp() {
  Bytes b;
  qx::ByteWriter w(b);
  qx::writeInspData(w, qx::defaultInspData());
  return b;
}

template <class I>
qx::ComPtr<I> query(IUnknown* obj, REFIID iid = QX_UUIDOF(I)) {
  qx::ComPtr<I> p;
  EXPECT_EQ(obj->QueryInterface(iid, p.put_void()), S_OK);
  return p;
}

class TImpostor : public TUnknown {
 public:
  using TUnknown::TUnknown;
};

class Collections : public DatclsClasses {
 protected:
  void SetUp() override {
    DatclsClasses::SetUp();
    static const tagFactoryData impostor = [] {
      tagFactoryData d{};
      d.pClsid = &kImpostorClsid;
      d.pfnCreate = &CreateFrameworkObject<TImpostor>;
      d.pszThreadingModel = u"Both";
      return d;
    }();
    qx::ComPtr<IUnknown> factory;
    ASSERT_EQ(qx::fw::GetClassObject(&impostor, 1, kImpostorClsid, IID_IUnknown, factory.put_void()), S_OK);
    serve(kImpostorClsid, factory.get());
    qx::registerValueObjectClass(kImpostorClsid);
  }

  // A set with all parts filled and two members: an integer scalar keyed by kKey1 holding
  // 0x01020304, and a float scalar seen by its interface holding 1.5.
  qx::ComPtr<IObjectSet> filledSet() {
    auto set = make<IObjectSet>(CLSID_ObjectSet);
    EXPECT_EQ(set->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey1), S_OK);
    EXPECT_EQ(set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, nullptr), S_OK);
    query<IIntScalar>(set.get(), kKey1)->SetValue(0x01020304);
    query<IFloatScalar>(set.get())->SetValue(1.5f);
    query<IDataAttr>(set.get())->SetAttr(&kCollAttr);
    query<IInspData>(set.get())->SetInspData(&kCollInsp);
    query<IArchId>(set.get())->SetArchId(u"abc");
    return set;
  }
  static Bytes filledSetBytes() {
    return catParts({setAttr(), insp(), kArchAbc, u32(2), column(CLSID_IntScalar, IID_IIntScalar, kKey1),
                column(CLSID_FloatScalar, IID_IFloatScalar, GUID_NULL), u32(0x01020304), f32(1.5f)});
  }

  // An array of two integer columns (kKey1, kKey2) and `rows` rows holding i + 1 and 100 + i.
  qx::ComPtr<IObjectArray> filledArray(DWORD rows) {
    auto a = make<IObjectArray>(CLSID_ObjectArray);
    EXPECT_EQ(a->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey1), S_OK);
    EXPECT_EQ(a->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey2), S_OK);
    for (DWORD i = 0; i < rows; ++i) {
      // AddItem hands out the row's interface for the id: here the first member's IIntScalar.
      auto first = qx::ComPtr<IIntScalar>::attach(static_cast<IIntScalar*>(a->AddItem(&kKey1)));
      EXPECT_TRUE(first);
      if (!first) continue;
      first->SetValue(i + 1);
      EXPECT_EQ(a->AssignTo(i, &kKey2, value(100 + i).get()), S_OK);
    }
    return a;
  }
  static Bytes arrayHead() {
    return catParts({kUnsetAttr, u32(2), column(CLSID_IntScalar, IID_IIntScalar, kKey1),
                column(CLSID_IntScalar, IID_IIntScalar, kKey2)});
  }
  qx::ComPtr<IIntScalar> value(ULONG v) {
    auto s = make<IIntScalar>(CLSID_IntScalar);
    s->SetValue(v);
    return s;
  }
  static ULONG cell(IObjectArray* a, DWORD row, const GUID& key) {
    qx::ComPtr<IIntScalar> s;
    if (a->GetMember(row, &key, IID_IIntScalar, s.put_void()) != S_OK) return 0xDEAD;
    return s->GetValue();
  }
};

// ---- Object set ----

TEST_F(Collections, SetStreamsPartsSchemaAndMembersByteForByte) {
  auto set = filledSet();
  const Bytes expected = filledSetBytes();
  EXPECT_EQ(streamBytes(set.get()), expected);
  EXPECT_EQ(query<IMarshaledObject>(set.get())->GetStreamMaxSize(), expected.size());
  EXPECT_EQ(set->GetMembersStreamSize(), 8u);

  // By value through a marshal packet: an independent set with the same bytes and fields.
  auto copy = marshalRoundTrip<IObjectSet>(set.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), set.get());
  EXPECT_EQ(streamBytes(copy.get()), expected);
  EXPECT_EQ(query<IIntScalar>(copy.get(), kKey1)->GetValue(), 0x01020304u);
  query<IIntScalar>(copy.get(), kKey1)->SetValue(9);
  EXPECT_EQ(query<IIntScalar>(set.get(), kKey1)->GetValue(), 0x01020304u);

  // An empty set: its parts, then a column count of 0.
  auto empty = make<IObjectSet>(CLSID_ObjectSet);
  EXPECT_EQ(streamBytes(empty.get()), catParts({kUnsetAttr, defaultInsp(), kArchEmpty, u32(0)}));

  // WriteMembers / ReadMembers: the members alone.
  auto stm = streamOf({});
  ASSERT_EQ(set->WriteMembers(stm.get()), S_OK);
  EXPECT_EQ(bytesOf(stm.get()), catParts({u32(0x01020304), f32(1.5f)}));
  ASSERT_EQ(copy->ReadMembers(streamOf(catParts({u32(77), f32(2.0f)})).get()), S_OK);
  EXPECT_EQ(query<IIntScalar>(copy.get(), kKey1)->GetValue(), 77u);
}

TEST_F(Collections, SetFieldsAreFoundByKeyOrInterface) {
  auto set = filledSet();
  // The keyed column answers its key, no longer its interface id.
  qx::ComPtr<IIntScalar> byIid;
  EXPECT_EQ(set->QueryInterface(IID_IIntScalar, byIid.put_void()), E_NOINTERFACE);
  EXPECT_EQ(query<IFloatScalar>(set.get())->GetValue(), 1.5f);
  // Member interfaces belong to the set: IUnknown gives the set's identity.
  auto viaMember = query<IUnknown>(query<IIntScalar>(set.get(), kKey1).get());
  EXPECT_EQ(viaMember.get(), query<IUnknown>(set.get()).get());

  qx::ComPtr<IIntScalar> copy;
  ASSERT_EQ(set->GetCopy(&kKey1, IID_IIntScalar, copy.put_void()), S_OK);
  copy->SetValue(5);
  EXPECT_EQ(query<IIntScalar>(set.get(), kKey1)->GetValue(), 0x01020304u);
  EXPECT_EQ(set->AssignTo(&kKey1, copy.get()), S_OK);
  EXPECT_EQ(query<IIntScalar>(set.get(), kKey1)->GetValue(), 5u);

  // Ids that no column has.
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(set->GetMember(&kKey2, IID_IUnknown, none.put_void()), E_NOTIMPL);
  EXPECT_EQ(set->GetCopy(&kKey2, IID_IUnknown, none.put_void()), E_NOTIMPL);
  EXPECT_EQ(set->AssignTo(&kKey2, copy.get()), E_NOTIMPL);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(Collections, SetCloneKeepsEveryPartAndOwnsItsSchemaOnceChanged) {
  auto set = filledSet();
  const Bytes expected = filledSetBytes();
  qx::ComPtr<IObjectSet> clone;
  ASSERT_EQ(query<IMarshaledObject>(set.get())->Clone(IID_IObjectSet, clone.put_void()), S_OK);
  EXPECT_EQ(streamBytes(clone.get()), expected);

  // Unset data attributes stay unset in the clone.
  query<IDataAttr>(set.get())->SetAttr(nullptr);
  qx::ComPtr<IObjectSet> unsetClone;
  ASSERT_EQ(query<IMarshaledObject>(set.get())->Clone(IID_IObjectSet, unsetClone.put_void()), S_OK);
  DATAATTR_tag a{};
  EXPECT_EQ(query<IDataAttr>(unsetClone.get())->GetAttr(&a), S_FALSE);
  EXPECT_EQ(std::u16string(query<IArchId>(unsetClone.get())->GetArchId()), u"abc");

  // The clone shares the schema until it changes it; the original keeps its own.
  const Bytes before = streamBytes(set.get());
  ASSERT_EQ(clone->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey2), S_OK);
  EXPECT_EQ(streamBytes(set.get()), before);
  EXPECT_EQ(streamBytes(clone.get()).size(), expected.size() + 48 + 4);
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(set->GetMember(&kKey2, IID_IUnknown, none.put_void()), E_NOTIMPL);
  query<IIntScalar>(clone.get(), kKey1)->SetValue(1);
  EXPECT_EQ(query<IIntScalar>(set.get(), kKey1)->GetValue(), 0x01020304u);
}

TEST_F(Collections, SetAssignTakesMatchingFieldsAndRefusesOtherKinds) {
  auto source = filledSet();
  auto target = make<IObjectSet>(CLSID_ObjectSet);
  ASSERT_EQ(target->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey1), S_OK);
  ASSERT_EQ(target->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey2), S_OK);
  query<IIntScalar>(target.get(), kKey2)->SetValue(33);
  auto mo = query<IMarshaledObject>(target.get());

  ASSERT_EQ(mo->Assign(source.get()), S_OK);
  EXPECT_EQ(query<IIntScalar>(target.get(), kKey1)->GetValue(), 0x01020304u);
  EXPECT_EQ(query<IIntScalar>(target.get(), kKey2)->GetValue(), 33u);  // the source has no such field
  EXPECT_EQ(std::u16string(query<IArchId>(target.get())->GetArchId()), u"abc");
  EXPECT_EQ(mo->Assign(target.get()), S_OK);

  const Bytes before = streamBytes(target.get());
  auto array = make<IUnknown>(CLSID_ObjectArray);
  EXPECT_EQ(mo->Assign(array.get()), E_NOTIMPL);
  EXPECT_EQ(mo->Assign(value(1).get()), E_NOTIMPL);
  EXPECT_EQ(mo->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(streamBytes(target.get()), before);
}

TEST_F(Collections, MemberClassesMustBeListedValueObjects) {
  for (const char* kind : {"set", "array"}) {
    SCOPED_TRACE(kind);
    const bool isSet = std::string(kind) == "set";
    auto obj = make<IUnknown>(isSet ? CLSID_ObjectSet : CLSID_ObjectArray);
    auto add = [&](const CLSID* c, const IID* i) {
      return isSet ? query<IObjectSet>(obj.get())->AddSchema(c, i, nullptr)
                   : query<IObjectArray>(obj.get())->AddSchema(c, i, nullptr);
    };
    const Bytes before = streamBytes(obj.get());
    EXPECT_EQ(add(&kUnlistedClsid, &IID_IUnknown), E_ACCESSDENIED);
    EXPECT_EQ(add(&CLSID_DefaultObjectMarshaler, &IID_IUnknown), E_ACCESSDENIED);
    EXPECT_EQ(add(&kImpostorClsid, &IID_IUnknown), E_NOINTERFACE);
    EXPECT_EQ(add(nullptr, &IID_IUnknown), E_POINTER);
    EXPECT_EQ(streamBytes(obj.get()), before);
  }
}

// Damaged set streams: each is refused with its error and the set keeps everything it held.
TEST_F(Collections, DamagedSetStreamsAreRefusedAndChangeNothing) {
  const Bytes good = filledSetBytes();
  const size_t schemaAt = setAttr().size() + insp().size() + kArchAbc.size();
  const size_t membersAt = schemaAt + 4 + 2 * 48;
  auto withColumnClass = [&](const CLSID& c) {
    Bytes b = good;
    qx::putGuid(b.data() + schemaAt + 4, c);
    return b;
  };
  auto withCount = [&](uint32_t n) {
    Bytes b = good;
    qx::putU32(b.data() + schemaAt, n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  } cases[] = {
      {"cut inside the parts", Bytes(good.begin(), good.begin() + 40), STG_E_READFAULT},
      {"cut inside the schema", Bytes(good.begin(), good.begin() + static_cast<long>(schemaAt) + 30),
       STG_E_READFAULT},
      {"cut inside the last member", Bytes(good.begin(), good.end() - 1), STG_E_READFAULT},
      {"cut before the members", Bytes(good.begin(), good.begin() + static_cast<long>(membersAt)), STG_E_READFAULT},
      {"column count of all ones", withCount(0xFFFFFFFFu), RPC_E_INVALID_DATA},
      {"column count beyond the limit", withCount(100000), RPC_E_INVALID_DATA},
      {"column count beyond the stream", withCount(3), STG_E_READFAULT},
      {"unlisted member class", withColumnClass(kUnlistedClsid), E_ACCESSDENIED},
      {"the marshaler as member class", withColumnClass(CLSID_DefaultObjectMarshaler), E_ACCESSDENIED},
      {"member class without IMarshaledObject", withColumnClass(kImpostorClsid), E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = make<IObjectSet>(CLSID_ObjectSet);
    ASSERT_EQ(target->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey2), S_OK);
    query<IIntScalar>(target.get(), kKey2)->SetValue(33);
    query<IArchId>(target.get())->SetArchId(u"old");
    const Bytes before = streamBytes(target.get());
    EXPECT_EQ(readInto(target.get(), c.bytes), c.expected);
    EXPECT_EQ(streamBytes(target.get()), before);
  }
  // The same bytes undamaged read fine.
  auto target = make<IObjectSet>(CLSID_ObjectSet);
  ASSERT_EQ(readInto(target.get(), good), S_OK);
  EXPECT_EQ(streamBytes(target.get()), good);
}

// ---- Object array ----

TEST_F(Collections, ArrayStreamsRowsByteForByteUpToTheCountToTransmit) {
  auto a = filledArray(3);
  ASSERT_EQ(a->GetCount(), 3u);
  const Bytes expected = catParts({arrayHead(), u32(3), u32(1), u32(100), u32(2), u32(101), u32(3), u32(102)});
  EXPECT_EQ(streamBytes(a.get()), expected);
  EXPECT_EQ(query<IMarshaledObject>(a.get())->GetStreamMaxSize(), expected.size());
  EXPECT_EQ(a->GetItemsStreamSize(), 4u + 3 * 8);

  auto copy = marshalRoundTrip<IObjectArray>(a.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetCount(), 3u);
  EXPECT_EQ(cell(copy.get(), 2, kKey2), 102u);
  EXPECT_EQ(streamBytes(copy.get()), expected);

  // A row answers the field keys with the member's interface.
  auto second = qx::ComPtr<IIntScalar>::attach(static_cast<IIntScalar*>(a->GetItem(1, kKey2)));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetValue(), 101u);
  EXPECT_EQ(a->GetItem(1, IID_IFloatScalar), nullptr);
  // The array answers the typed arrays' base interface with its own.
  EXPECT_EQ(query<IUnknown>(a.get(), IID_IBaseArray).get(), static_cast<IUnknown*>(a.get()));

  // Only the first count-to-transmit rows travel; a count above the rows sends them all.
  ASSERT_EQ(a->SetCountToTransmit(1), S_OK);
  const Bytes one = catParts({arrayHead(), u32(1), u32(1), u32(100)});
  EXPECT_EQ(streamBytes(a.get()), one);
  EXPECT_EQ(query<IMarshaledObject>(a.get())->GetStreamMaxSize(), one.size());
  auto back = make<IObjectArray>(CLSID_ObjectArray);
  ASSERT_EQ(readInto(back.get(), one), S_OK);
  EXPECT_EQ(back->GetCount(), 1u);
  ASSERT_EQ(a->SetCountToTransmit(10), S_OK);
  EXPECT_EQ(streamBytes(a.get()), expected);

  // WriteItems / ReadItems: the rows alone.
  auto stm = streamOf({});
  ASSERT_EQ(a->WriteItems(stm.get()), S_OK);
  ASSERT_EQ(stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
  auto items = filledArray(0);
  ASSERT_EQ(items->ReadItems(stm.get()), S_OK);
  EXPECT_EQ(items->GetCount(), 3u);
  EXPECT_EQ(cell(items.get(), 0, kKey1), 1u);
}

TEST_F(Collections, ArrayRowOperationsCheckTheirIndices) {
  auto a = filledArray(3);
  ASSERT_EQ(a->Detach(0), S_OK);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(cell(a.get(), 0, kKey1), 2u);
  EXPECT_EQ(streamBytes(a.get()), catParts({arrayHead(), u32(2), u32(2), u32(101), u32(3), u32(102)}));

  qx::ComPtr<IUnknown> out;
  EXPECT_EQ(a->Detach(2), E_INVALIDARG);
  EXPECT_EQ(a->GetItem(2, kKey1), nullptr);
  EXPECT_EQ(a->GetMember(2, &kKey1, IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(a->GetCopy(2, &kKey1, IID_IUnknown, out.put_void()), E_INVALIDARG);
  EXPECT_EQ(a->AssignTo(2, &kKey1, value(1).get()), E_INVALIDARG);
  EXPECT_EQ(a->GetMember(0, &GUID_NULL, IID_IUnknown, out.put_void()), E_NOTIMPL);
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(a->GetCount(), 2u);

  // The schema is fixed while rows exist.
  EXPECT_EQ(a->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, nullptr), E_ACCESSDENIED);
  ASSERT_EQ(a->Alloc(0), S_OK);
  EXPECT_EQ(a->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, nullptr), S_OK);
  ASSERT_EQ(a->Alloc(2), S_OK);
  EXPECT_EQ(a->GetCount(), 2u);
  ASSERT_EQ(a->Expand(3), S_OK);
  EXPECT_EQ(a->GetCount(), 5u);
  qx::ComPtr<IFloatScalar> f;
  EXPECT_EQ(a->GetMember(4, &IID_IFloatScalar, IID_IFloatScalar, f.put_void()), S_OK);
  // A row is counted by whoever holds it: it outlives its removal from the array.
  auto held = qx::ComPtr<IIntScalar>::attach(static_cast<IIntScalar*>(a->GetItem(4, kKey1)));
  ASSERT_TRUE(held);
  ASSERT_EQ(a->Alloc(0), S_OK);
  EXPECT_EQ(held->GetValue(), 0u);
}

TEST_F(Collections, ArrayCloneCopiesItsRowsAndAssignTakesAnotherArray) {
  auto a = filledArray(3);
  query<IDataAttr>(a.get())->SetAttr(&kCollAttr);
  ASSERT_EQ(a->SetCountToTransmit(2), S_OK);
  const Bytes expected = streamBytes(a.get());

  // What a user property holding an array hands back: a clone, rows and all.
  qx::ComPtr<IObjectArray> clone;
  ASSERT_EQ(query<IMarshaledObject>(a.get())->Clone(IID_IObjectArray, clone.put_void()), S_OK);
  EXPECT_EQ(clone->GetCount(), 3u);
  EXPECT_EQ(streamBytes(clone.get()), expected);
  ASSERT_EQ(clone->AssignTo(0, &kKey1, value(55).get()), S_OK);
  EXPECT_EQ(cell(a.get(), 0, kKey1), 1u);

  auto target = filledArray(1);
  auto mo = query<IMarshaledObject>(target.get());
  ASSERT_EQ(mo->Assign(a.get()), S_OK);
  EXPECT_EQ(target->GetCount(), 3u);
  EXPECT_EQ(cell(target.get(), 2, kKey2), 102u);
  DATAATTR_tag got{};
  EXPECT_EQ(query<IDataAttr>(target.get())->GetAttr(&got), S_OK);

  const Bytes before = streamBytes(target.get());
  auto set = make<IUnknown>(CLSID_ObjectSet);
  EXPECT_EQ(mo->Assign(set.get()), E_NOTIMPL);
  EXPECT_EQ(mo->Assign(target.get()), S_OK);
  EXPECT_EQ(streamBytes(target.get()), before);
}

// Arrays of one schema (a template and its clones, as a query result read block by block) reuse
// the rows that an earlier array let go: a reused row reads as a new one, a row that someone still
// holds is never reused, and rows kept for reuse never outlive a change of the columns.
TEST_F(Collections, RowsLetGoAreReusedAsNewRowsOfTheSameSchema) {
  auto tpl = make<IObjectArray>(CLSID_ObjectArray);
  ASSERT_EQ(tpl->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey1), S_OK);
  ASSERT_EQ(tpl->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey2), S_OK);
  auto block = [&] {
    qx::ComPtr<IObjectArray> a;
    EXPECT_EQ(query<IMarshaledObject>(tpl.get())->Clone(IID_IObjectArray, a.put_void()), S_OK);
    return a;
  };
  auto rowIdentity = [](IObjectArray* a, DWORD row) {
    auto u = qx::ComPtr<IUnknown>::attach(a->GetItem(row, IID_IUnknown));
    return static_cast<void*>(u.get());
  };

  auto first = block();
  for (ULONG i = 0; i < 3; ++i) {
    if (IUnknown* added = first->AddItem(nullptr)) added->Release();
    ASSERT_EQ(first->AssignTo(i, &kKey1, value(i + 1).get()), S_OK);
    ASSERT_EQ(first->AssignTo(i, &kKey2, value(100 + i).get()), S_OK);
  }
  auto held = qx::ComPtr<IIntScalar>::attach(static_cast<IIntScalar*>(first->GetItem(1, kKey1)));
  ASSERT_TRUE(held);
  void* const detached = rowIdentity(first.get(), 0);
  void* const last = rowIdentity(first.get(), 2);
  ASSERT_EQ(first->Detach(0), S_OK);
  first.reset();

  auto second = block();
  std::vector<void*> rows;
  for (ULONG i = 0; i < 4; ++i) {
    if (IUnknown* added = second->AddItem(nullptr)) added->Release();
    rows.push_back(rowIdentity(second.get(), i));
    EXPECT_EQ(cell(second.get(), i, kKey1), 0u) << i;
    EXPECT_EQ(cell(second.get(), i, kKey2), 0u) << i;
  }
  // The two rows let go came back; the held one did not, and keeps its value.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), detached), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), last), 1);
  EXPECT_EQ(held->GetValue(), 2u);
  ASSERT_EQ(second->AssignTo(0, &kKey1, value(9).get()), S_OK);
  EXPECT_EQ(held->GetValue(), 2u);
  second.reset();
  held.reset();

  // An array of its own schema changes its columns in place once its rows are gone: the rows it
  // kept had the old columns and are not reused.
  auto own = make<IObjectArray>(CLSID_ObjectArray);
  ASSERT_EQ(own->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &kKey1), S_OK);
  if (IUnknown* added = own->AddItem(nullptr)) added->Release();
  ASSERT_EQ(own->Detach(0), S_OK);
  ASSERT_EQ(own->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, nullptr), S_OK);
  if (IUnknown* added = own->AddItem(nullptr)) added->Release();
  ASSERT_EQ(own->GetCount(), 1u);
  qx::ComPtr<IFloatScalar> f;
  EXPECT_EQ(own->GetMember(0, &IID_IFloatScalar, IID_IFloatScalar, f.put_void()), S_OK);
  EXPECT_EQ(cell(own.get(), 0, kKey1), 0u);
}

TEST_F(Collections, DamagedArrayStreamsAreRefusedAndChangeNothing) {
  const Bytes good = catParts({arrayHead(), u32(2), u32(1), u32(100), u32(2), u32(101)});
  const size_t countAt = arrayHead().size();
  auto withRows = [&](uint32_t n) {
    Bytes b = good;
    qx::putU32(b.data() + countAt, n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    HRESULT expected;
  } cases[] = {
      {"row count of all ones", withRows(0xFFFFFFFFu), RPC_E_INVALID_DATA},
      {"row count beyond the stream", withRows(3), STG_E_READFAULT},
      {"cut inside the last row", Bytes(good.begin(), good.end() - 2), STG_E_READFAULT},
      {"cut before the row count", Bytes(good.begin(), good.begin() + static_cast<long>(countAt)), STG_E_READFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = filledArray(1);
    const Bytes before = streamBytes(target.get());
    EXPECT_EQ(readInto(target.get(), c.bytes), c.expected);
    EXPECT_EQ(streamBytes(target.get()), before);
    EXPECT_EQ(target->ReadItems(streamOf(Bytes(c.bytes.begin() + static_cast<long>(std::min(countAt, c.bytes.size())),
                                               c.bytes.end()))
                                    .get()),
              c.expected);
    EXPECT_EQ(streamBytes(target.get()), before);
  }
}

}  // namespace
}  // namespace qxdatcls::test
