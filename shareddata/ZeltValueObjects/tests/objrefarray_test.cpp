// ObjectRefArray: required interface, insertion, lifetimes, by-value copies of its objects.
#include "vo_fixture.h"

namespace zvo::test {
namespace {

class ObjectRefs : public ValueObjects {};

TEST_F(ObjectRefs, RequiredInterfaceAndInsertion) {
  qx::ComPtr<IZeltCommon_ObjectRefArray2> a = make<IZeltCommon_ObjectRefArray2>(CLSID_ObjectRefArray);
  qx::ComPtr<IUnknown> f = make<IUnknown>(CLSID_FloatArray), i1 = make<IUnknown>(CLSID_IntArray),
                       i2 = make<IUnknown>(CLSID_IntArray), i3 = make<IUnknown>(CLSID_IntArray);
  // From here on Add and insertAt take only objects that answer IIntArray. f is a FloatArray, so
  // both refuse it and the count stays 0.
  EXPECT_EQ(a->setObjectTypeIID(IID_IIntArray), S_OK);
  EXPECT_EQ(a->Add(f.get()), E_NOINTERFACE);
  EXPECT_EQ(a->GetCount(), 0u);
  EXPECT_EQ(a->insertAt(0, f.get()), E_NOINTERFACE);
  EXPECT_EQ(a->Add(i1.get()), S_OK);
  EXPECT_EQ(a->Add(i2.get()), S_OK);
  EXPECT_EQ(a->insertAt(0, i3.get()), S_OK);  // becomes entry 0
  // The array is now i3, i1, i2, so insert positions run from 0 to the count, 3. Position 4 is
  // past the end, while 3 appends and gives i3, i1, i2, i1; the same object may be held twice.
  EXPECT_EQ(a->insertAt(4, i3.get()), E_INVALIDARG);
  EXPECT_EQ(a->insertAt(3, i1.get()), S_OK);  // appends
  ASSERT_EQ(a->GetCount(), 4u);
  qx::ComPtr<IUnknown> at;
  // Asking for IID_IUnknown makes the pointer comparison below a valid identity test, since COM
  // guarantees one IUnknown pointer per object.
  EXPECT_EQ(a->getAt(0, IID_IUnknown, at.put_void()), S_OK);
  EXPECT_EQ(at.get(), i3.get());
  EXPECT_EQ(a->getAt(3, IID_IUnknown, at.put_void()), S_OK);
  EXPECT_EQ(at.get(), i1.get());
  // Reading stops one short of inserting: with four entries the last index is 3.
  EXPECT_EQ(a->getAt(4, IID_IUnknown, at.put_void()), E_INVALIDARG);
  EXPECT_EQ(a->getAt(0, IID_IFloatArray, at.put_void()), E_NOINTERFACE);

  // No entry may be null.
  EXPECT_EQ(a->Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->insertAt(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(a.query<IZeltCommon_OLEObjectRefArray>()->OLE_Add(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetCount(), 4u);

  EXPECT_EQ(a->removeAt(4), E_INVALIDARG);
  EXPECT_EQ(a->removeAt(0), S_OK);
  // Removal closes the gap, so i1 moves from entry 1 to entry 0.
  EXPECT_EQ(a->getAt(0, IID_IUnknown, at.put_void()), S_OK);
  EXPECT_EQ(at.get(), i1.get());
  EXPECT_EQ(a->removeAll(), S_OK);
  EXPECT_EQ(a->GetCount(), 0u);
}

TEST_F(ObjectRefs, AllocAndExpandReserveOnly) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  // In the number arrays Alloc(n) yields n elements. Here it only reserves room, so the count
  // stays 0 and even index 0 is out of range.
  EXPECT_EQ(a->Alloc(10), S_OK);
  EXPECT_EQ(a->GetCount(), 0u);
  qx::ComPtr<IUnknown> p;
  EXPECT_EQ(a->getAt(0, IID_IUnknown, p.put_void()), E_INVALIDARG);
  qx::ComPtr<IUnknown> s = make<IUnknown>(CLSID_IntScalar);
  for (int i = 0; i < 8; ++i) a->Add(s.get());
  EXPECT_EQ(a->Expand(5), S_OK);
  EXPECT_EQ(a->GetCount(), 8u);
  // The count is positive as a LONG, so it is the size that fails: 0x40000000 pointers need 4 GiB
  // at four bytes each and 8 GiB at eight. Both failures must leave the eight entries in place.
  EXPECT_EQ(a->Alloc(0x40000000), E_OUTOFMEMORY);
  EXPECT_EQ(a->Expand(0x40000000), E_OUTOFMEMORY);
  EXPECT_EQ(a->GetCount(), 8u);
  EXPECT_EQ(a->SetAutoExpandDelta(0), S_OK);  // ignored: the storage grows by itself
  EXPECT_EQ(a->Add(s.get()), S_OK);
}

TEST_F(ObjectRefs, HeldObjectsLiveUntilRemoved) {
  qx::ComPtr<IZeltCommon_OLEObjectRefArray> a = make<IZeltCommon_OLEObjectRefArray>(CLSID_ObjectRefArray);
  {
    qx::ComPtr<IDispatch> s = make<IDispatch>(CLSID_IntScalar);
    s.query<IIntScalar>()->SetValue(17);
    EXPECT_EQ(a->OLE_Add(s.get()), S_OK);
  }
  // The local reference ended with the block, so the array alone keeps the scalar alive: one array
  // and one scalar make 2.
  EXPECT_EQ(liveObjectCount(), 2);
  qx::ComPtr<IDispatch> got;
  EXPECT_EQ(a->OLE_GetAt(0, got.put()), S_OK);
  EXPECT_EQ(got.query<IIntScalar>()->GetValue(), 17u);
  EXPECT_EQ(a->OLE_GetAt(-1, got.put()), E_INVALIDARG);
  // got holds its own reference; without this reset the scalar would outlive its removal and the
  // count below would still be 2.
  got.reset();
  EXPECT_EQ(a->OLE_removeAt(0), S_OK);
  EXPECT_EQ(liveObjectCount(), 1);
}

// An object appended with the caller's reference: the array's only, given back with the array,
// or at once when the array refuses it.
TEST_F(ObjectRefs, AddTakenKeepsTheCallersReference) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  qx::ComPtr<IZeltCommon_ObjectRefArrayTake> take = a.query<IZeltCommon_ObjectRefArrayTake>();
  ASSERT_TRUE(take);
  EXPECT_EQ(a->Add(make<IUnknown>(CLSID_IntArray).get()), S_OK);
  // detach gives up the reference without releasing it, so the array must take it over as it is.
  // An extra AddRef in AddTaken would keep the scalar alive after the array and spoil the final
  // count of 0.
  EXPECT_EQ(take->AddTaken(make<IUnknown>(CLSID_IntScalar).detach()), S_OK);  // after the added one
  ASSERT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(liveObjectCount(), 3);
  qx::ComPtr<IIntScalar> second;
  EXPECT_EQ(a->getAt(1, IID_IIntScalar, second.put_void()), S_OK);
  second.reset();

  // The new requirement applies to later additions; the two entries already held stay, though one
  // is an IntScalar.
  EXPECT_EQ(a->setObjectTypeIID(IID_IIntArray), S_OK);
  EXPECT_EQ(take->AddTaken(make<IUnknown>(CLSID_FloatArray).detach()), E_NOINTERFACE);
  EXPECT_EQ(take->AddTaken(nullptr), E_INVALIDARG);
  EXPECT_EQ(a->GetCount(), 2u);
  EXPECT_EQ(liveObjectCount(), 3);  // the refused object went

  // take and a are two references to one array, so both must go before it is destroyed and
  // releases its entries.
  take.reset();
  a.reset();
  EXPECT_EQ(liveObjectCount(), 0);
}

// A marshalled copy holds its own copies of the data objects (they travel by value).
TEST_F(ObjectRefs, MarshalledCopyHoldsIndependentObjects) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  qx::ComPtr<IIntScalar> s1 = make<IIntScalar>(CLSID_IntScalar), s2 = make<IIntScalar>(CLSID_IntScalar);
  s1->SetValue(1);
  s2->SetValue(2);
  a->setObjectTypeIID(IID_IIntScalar);
  a->Add(s1.get());
  a->Add(s2.get());

  qx::ComPtr<IZeltCommon_ObjectRefArray> copy = roundTrip<IZeltCommon_ObjectRefArray>(a.get());
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->GetCount(), 2u);
  for (ULONG i = 0; i < 2; ++i) {
    qx::ComPtr<IIntScalar> c;
    ASSERT_EQ(copy->getAt(i, IID_IIntScalar, c.put_void()), S_OK);
    // Index 0 is compared with s1 and index 1 with s2: the values match, 1 and 2, but the pointers
    // must differ. Writing 99 into each copy then shows that s1 keeps its 1.
    EXPECT_NE(c.get(), (i ? s2 : s1).get());
    EXPECT_EQ(c->GetValue(), i + 1);
    c->SetValue(99);
  }
  EXPECT_EQ(s1->GetValue(), 1u);
  // The required interface does not travel.
  qx::ComPtr<IUnknown> f = make<IUnknown>(CLSID_FloatArray);
  // a was told to require IIntScalar before it was marshalled, yet the copy accepts a FloatArray.
  EXPECT_EQ(copy->Add(f.get()), S_OK);

  // The in-process stream form reads back once; its size bound holds.
  auto mo = a.query<IMarshaledObject>();
  const Bytes stream = writeStream(a.get());
  // The size is checked as an upper bound here, not as the exact length of the stream.
  EXPECT_GE(mo->GetStreamMaxSize(), stream.size());
  EXPECT_EQ(qx::getU32(stream.data()), 2u);
  EXPECT_EQ(qx::getU32(stream.data() + 4), 1u);
  qx::ComPtr<IMarshaledObject> back = make<IMarshaledObject>(CLSID_ObjectRefArray);
  qx::ComPtr<IStream> stm = streamOf(stream);
  EXPECT_EQ(back->ReadStream(stm.get()), S_OK);
  EXPECT_EQ(back.query<IBaseArray>()->GetCount(), 2u);
}

TEST_F(ObjectRefs, AssignCopiesReferences) {
  qx::ComPtr<IZeltCommon_ObjectRefArray> a = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray),
                                          b = make<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  qx::ComPtr<IUnknown> s = make<IUnknown>(CLSID_ByteScalar);
  a->Add(s.get());
  a->Add(s.get());
  // s is a ByteScalar and does not offer IIntArray. Assign still brings in both entries, so it
  // does not apply the target's requirement to what it copies.
  b->setObjectTypeIID(IID_IIntArray);
  auto bm = b.query<IMarshaledObject>();
  EXPECT_EQ(bm->Assign(a.get()), S_OK);
  EXPECT_EQ(b->GetCount(), 2u);
  qx::ComPtr<IUnknown> at;
  EXPECT_EQ(b->getAt(1, IID_IUnknown, at.put_void()), S_OK);
  // Unlike marshalling, Assign shares the objects: both arrays now point to the same scalar.
  EXPECT_EQ(at.get(), s.get());
  // A scalar is no source for an array; the refusal must come before the target's two entries are
  // touched.
  EXPECT_EQ(bm->Assign(s.get()), E_FAIL);
  EXPECT_EQ(b->GetCount(), 2u);
  // The required interface stays the target's own.
  EXPECT_EQ(b->Add(s.get()), E_NOINTERFACE);
}

}  // namespace
}  // namespace zvo::test
