// The attached data parts: their streams byte for byte, the standalone DataAttr class, Clone and
// Assign, and the refusal of damaged part streams, which leave the part as it was.
#include <gtest/gtest.h>

#include <string>

#include "datcls_testing.h"
#include "objects.h"  // ZeltValueObjects' classes
#include "mbv/marshaled.h"
#include "qx/bytes.h"
#include "qxdatcls/qxdatcls.h"

namespace qxdatcls::test {
namespace {

// An owner with all three parts and no fields of its own: its stream is the parts' stream.
class TPartOwner : public TMarshaledObject {
 public:
  explicit TPartOwner(IUnknown* outer = nullptr) : TMarshaledObject(outer) {
    RequestPart(PartKind::DataAttr);
    RequestPart(PartKind::InspData);
    RequestPart(PartKind::ArchId);
  }
};

constexpr DATAATTR_tag kAttr = {{0x11223344, 0x01D5A0B0}, 7, 8, 42, -1, 1000, 0xCAFE};
constexpr INSPDATA_tag kInsp = {{0x55667788, 0x01D60000}, 12, 3};

Bytes attrBytes(const DATAATTR_tag& a) {
  Bytes b;
  qx::ByteWriter w(b);
  w.u32(1);
  qx::writeDataAttr(w, a);
  return b;
}
Bytes inspBytes(const INSPDATA_tag& d) {
  Bytes b;
  qx::ByteWriter w(b);
  qx::writeInspData(w, d);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool sameAttr(const DATAATTR_tag& a, const DATAATTR_tag& b) {
  return a.time.dwLowDateTime == b.time.dwLowDateTime && a.time.dwHighDateTime == b.time.dwHighDateTime &&
         a.value0 == b.value0 && a.value1 == b.value1 && a.value2 == b.value2 && a.value3 == b.value3 &&
         a.value4 == b.value4 && a.value5 == b.value5;
}

class DataParts : public DatclsClasses {
 protected:
  // A new owner (count 1, released by the test's holder).
  qx::ComPtr<IMarshaledObject> owner() {
    auto* o = new TPartOwner();
    EXPECT_EQ(o->Init(), S_OK);
    return qx::ComPtr<IMarshaledObject>::attach(static_cast<IMarshaledObject*>(o));
  }
  template <class I>
  qx::ComPtr<I> part(IUnknown* obj) {
    qx::ComPtr<I> p;
    EXPECT_EQ(obj->QueryInterface(QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
};

TEST_F(DataParts, DataAttrStreamsFlagThenRecordAndTellsSetFromUnset) {
  auto attr = make<IDataAttr>(CLSID_DataAttr);
  ASSERT_TRUE(attr);
  DATAATTR_tag got{};
  EXPECT_EQ(attr->GetAttr(&got), S_FALSE);
  EXPECT_TRUE(sameAttr(got, qx::defaultDataAttr()));
  EXPECT_EQ(streamBytes(attr.get()), (Bytes{0, 0, 0, 0}));

  ASSERT_EQ(attr->SetAttr(&kAttr), S_OK);
  const Bytes set = attrBytes(kAttr);
  ASSERT_EQ(set.size(), 36u);
  EXPECT_EQ(streamBytes(attr.get()), set);
  qx::ComPtr<IMarshaledObject> mo = part<IMarshaledObject>(attr.get());
  EXPECT_EQ(mo->GetStreamMaxSize(), 36u);
  EXPECT_EQ(*mo->GetClassId(), CLSID_DataAttr);

  // Read back into a fresh object; by value through a marshal packet as well.
  auto second = make<IDataAttr>(CLSID_DataAttr);
  ASSERT_EQ(readInto(second.get(), set), S_OK);
  EXPECT_EQ(second->GetAttr(&got), S_OK);
  EXPECT_TRUE(sameAttr(got, kAttr));
  auto copy = marshalRoundTrip<IDataAttr>(attr.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), attr.get());
  EXPECT_EQ(copy->GetAttr(&got), S_OK);
  EXPECT_TRUE(sameAttr(got, kAttr));

  // A flag of 0 read over a set record brings the defaults back.
  ASSERT_EQ(readInto(second.get(), {0, 0, 0, 0}), S_OK);
  EXPECT_EQ(second->GetAttr(&got), S_FALSE);
  EXPECT_TRUE(sameAttr(got, qx::defaultDataAttr()));

  ASSERT_EQ(attr->SetAttr(nullptr), S_OK);
  EXPECT_EQ(attr->GetAttr(&got), S_FALSE);
  EXPECT_EQ(streamBytes(attr.get()), (Bytes{0, 0, 0, 0}));
}

TEST_F(DataParts, DataAttrCloneAndAssignKeepThePresentFlag) {
  auto set = make<IDataAttr>(CLSID_DataAttr);
  auto unset = make<IDataAttr>(CLSID_DataAttr);
  ASSERT_EQ(set->SetAttr(&kAttr), S_OK);
  DATAATTR_tag got{};

  qx::ComPtr<IDataAttr> c;
  ASSERT_EQ(part<IMarshaledObject>(unset.get())->Clone(IID_IDataAttr, c.put_void()), S_OK);
  EXPECT_EQ(c->GetAttr(&got), S_FALSE);
  qx::ComPtr<IDataAttr> c2;
  ASSERT_EQ(part<IMarshaledObject>(set.get())->Clone(IID_IDataAttr, c2.put_void()), S_OK);
  EXPECT_EQ(c2->GetAttr(&got), S_OK);
  EXPECT_TRUE(sameAttr(got, kAttr));

  auto target = make<IMarshaledObject>(CLSID_DataAttr);
  ASSERT_EQ(target->Assign(set.get()), S_OK);
  EXPECT_EQ(part<IDataAttr>(target.get())->GetAttr(&got), S_OK);
  ASSERT_EQ(target->Assign(unset.get()), S_OK);
  EXPECT_EQ(part<IDataAttr>(target.get())->GetAttr(&got), S_FALSE);
  EXPECT_TRUE(sameAttr(got, qx::defaultDataAttr()));

  // From an object without data attributes: the failure, and nothing changes.
  ASSERT_EQ(target->Assign(set.get()), S_OK);
  auto scalar = make<IUnknown>(CLSID_IntScalar);
  EXPECT_EQ(target->Assign(scalar.get()), E_NOINTERFACE);
  EXPECT_EQ(part<IDataAttr>(target.get())->GetAttr(&got), S_OK);
  EXPECT_TRUE(sameAttr(got, kAttr));
}

TEST_F(DataParts, OwnerStreamsTheThreePartsInOrder) {
  auto o = owner();
  auto arch = part<IArchId>(o.get());
  ASSERT_NE(arch->GetArchId(), nullptr);
  EXPECT_EQ(std::u16string(arch->GetArchId()), u"");
  // Fresh parts: unset attributes, inspection defaults, empty archive id.
  EXPECT_EQ(streamBytes(o.get()), cat({{0, 0, 0, 0}, inspBytes(qx::defaultInspData()), {1, 0, 0, 0, 0, 0}}));

  ASSERT_EQ(part<IDataAttr>(o.get())->SetAttr(&kAttr), S_OK);
  ASSERT_EQ(part<IInspData>(o.get())->SetInspData(&kInsp), S_OK);
  ASSERT_EQ(arch->SetArchId(u"abc"), S_OK);
  const Bytes expected =
      cat({attrBytes(kAttr), inspBytes(kInsp), {0x04, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0, 0}});
  EXPECT_EQ(streamBytes(o.get()), expected);
  EXPECT_EQ(o->GetStreamMaxSize(), expected.size());

  auto back = owner();
  ASSERT_EQ(readInto(back.get(), expected), S_OK);
  EXPECT_EQ(streamBytes(back.get()), expected);
  INSPDATA_tag insp{};
  EXPECT_EQ(part<IInspData>(back.get())->GetInspData(&insp), S_OK);
  EXPECT_EQ(insp.value0, 12);
  EXPECT_EQ(std::u16string(part<IArchId>(back.get())->GetArchId()), u"abc");

  // Assign copies every part from another owner.
  auto assigned = owner();
  ASSERT_EQ(assigned->Assign(o.get()), S_OK);
  EXPECT_EQ(streamBytes(assigned.get()), expected);
}

// Damaged streams of the inspection data and the archive id: each part refuses its own bytes
// and keeps what it held.
TEST_F(DataParts, DamagedPartStreamsAreRefusedAndLeaveThePartAsItWas) {
  const Bytes good = cat({attrBytes(kAttr), inspBytes(kInsp)});
  auto u32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  struct Case {
    const char* what;
    Bytes archive;  // what follows the first two parts
    HRESULT expected;
  } cases[] = {
      {"count 0", u32(0), RPC_E_INVALID_DATA},
      {"count beyond the string limit", u32(0x80000000u), RPC_E_INVALID_DATA},
      {"count of all ones", u32(0xFFFFFFFFu), RPC_E_INVALID_DATA},
      {"count beyond the stream", cat({u32(5), {0x61, 0, 0x62, 0}}), STG_E_READFAULT},
      {"count cut short", {2, 0}, STG_E_READFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = owner();
    ASSERT_EQ(part<IArchId>(o.get())->SetArchId(u"keep"), S_OK);
    EXPECT_EQ(readInto(o.get(), cat({good, c.archive})), c.expected);
    EXPECT_EQ(std::u16string(part<IArchId>(o.get())->GetArchId()), u"keep");
  }

  // A short record: the attributes and the inspection data keep theirs.
  auto o = owner();
  ASSERT_EQ(part<IInspData>(o.get())->SetInspData(&kInsp), S_OK);
  EXPECT_EQ(readInto(o.get(), {1, 0, 0, 0, 9, 9, 9}), STG_E_READFAULT);
  DATAATTR_tag a{};
  EXPECT_EQ(part<IDataAttr>(o.get())->GetAttr(&a), S_FALSE);
  EXPECT_EQ(readInto(o.get(), cat({{0, 0, 0, 0}, Bytes(15, 0xEE)})), STG_E_READFAULT);
  INSPDATA_tag insp{};
  ASSERT_EQ(part<IInspData>(o.get())->GetInspData(&insp), S_OK);
  EXPECT_EQ(insp.value0, kInsp.value0);
  EXPECT_EQ(insp.time.dwLowDateTime, kInsp.time.dwLowDateTime);

  // A text whose last unit is not zero still ends with a zero unit: the last unit is dropped.
  auto t = owner();
  ASSERT_EQ(readInto(t.get(), cat({good, u32(3), {0x61, 0, 0x62, 0, 0x63, 0}})), S_OK);
  EXPECT_EQ(std::u16string(part<IArchId>(t.get())->GetArchId()), u"ab");
}

}  // namespace
}  // namespace qxdatcls::test
