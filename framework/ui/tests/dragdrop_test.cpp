/*
 * Exercises the object list and the shared slot that carry dragged objects from one place to
 * another. A source puts identities into the slot through one TEditObjectDragDrop, and a target
 * reads them back through another as an IDragOBJID list. The slot belongs to the library and not
 * to the object that filled it, and it owns a reference to its content. Several tests therefore
 * count references, and the fixture empties the slot after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qx/comptr.h"
#include "qxfwui/dragdrop.h"

namespace {

constexpr OBJID kA = {{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, 42};
constexpr OBJID kB = {{0xAAAAAAAA, 0xBBBB, 0xCCCC, {9, 9, 9, 9, 9, 9, 9, 9}}, 7};
constexpr GUID kClassA = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// A new object already carries its creator's reference; attach takes that one over, where a plain
// assignment would add a second and leak the object.
template <class T>
qx::ComPtr<T> make() {
  return qx::ComPtr<T>::attach(new T());
}

class DragDrop : public ::testing::Test {
 protected:
  // The slot outlives the objects that fill it. Content left here would break the next test that
  // expects an empty slot to answer E_FAIL.
  void TearDown() override { qx::fwui::ClearDragDropSlot(); }
};

TEST_F(DragDrop, ListKeepsItemsAndRejectsBadIndexes) {
  auto list = make<TDragOBJID>();
  IDragOBJIDInit* init = list.get();
  IDragOBJID* items = list.get();
  EXPECT_EQ(init->SetInitInfo(&kA, &kClassA), S_OK);
  // Taken before the later appends, to be compared with the address of the same item afterwards.
  const OBJID* first = items->GetObjid(0);
  ASSERT_NE(first, nullptr);
  // A null part is stored as zeros.
  EXPECT_EQ(init->SetInitInfo(&kB, nullptr), S_OK);
  EXPECT_EQ(init->SetInitInfo(nullptr, &kClassA), S_OK);
  ASSERT_EQ(items->GetCount(), 3);
  EXPECT_EQ(items->GetObjid(0), first) << "item pointers stay valid while items are appended";
  EXPECT_EQ(*items->GetObjid(1), kB);
  EXPECT_EQ(*items->GetClass(1), GUID{});
  OBJID zero{};
  EXPECT_EQ(*items->GetObjid(2), zero);
  EXPECT_EQ(*items->GetClass(2), kClassA);
  // The valid indexes are 0 to 2 here, so -1 and 3 test the nearest bad value on each side.
  EXPECT_EQ(items->GetObjid(-1), nullptr);
  EXPECT_EQ(items->GetObjid(3), nullptr);
  EXPECT_EQ(items->GetClass(3), nullptr);

  EXPECT_EQ(init->Clear(), S_OK);
  EXPECT_EQ(items->GetCount(), 0);
  // An append after Clear shows that the list can be used again and counts from zero.
  EXPECT_EQ(init->SetInitInfo(&kA, &kClassA), S_OK);
  EXPECT_EQ(items->GetCount(), 1);

  qx::ComPtr<IDragOBJIDInit> viaQi;
  EXPECT_EQ(list->QueryInterface(IID_IDragOBJIDInit, viaQi.put_void()), S_OK);
  EXPECT_EQ(viaQi.get(), init);
}

TEST_F(DragDrop, SlotIsSharedByEverySlotObjectOfTheLibrary) {
  auto source = make<TEditObjectDragDrop>();
  auto target = make<TEditObjectDragDrop>();
  qx::ComPtr<IDragOBJID> got;
  EXPECT_EQ(target->QueryData(IID_IDragOBJID, got.put_void()), E_FAIL);
  EXPECT_EQ(got.get(), nullptr);

  EXPECT_EQ(source->SetObjid(&kA, &kClassA), S_OK);
  ASSERT_EQ(target->QueryData(IID_IDragOBJID, got.put_void()), S_OK);
  ASSERT_EQ(got->GetCount(), 1);
  EXPECT_EQ(*got->GetObjid(0), kA);
  EXPECT_EQ(*got->GetClass(0), kClassA);
  // The slot and this test hold the only references.
  EXPECT_EQ(got->AddRef(), 3u);
  got->Release();

  // The list itself survives, because got still holds its own reference.
  EXPECT_EQ(source->SetData(nullptr), S_OK);
  EXPECT_EQ(got->AddRef(), 2u) << "emptying the slot released its reference";
  got->Release();
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(target->QueryData(IID_IUnknown, none.put_void()), E_FAIL);
}

TEST_F(DragDrop, PuttingBackTheSameObjectKeepsItAlive) {
  auto slotObj = make<TEditObjectDragDrop>();
  ASSERT_EQ(slotObj->SetObjid(&kB, nullptr), S_OK);
  // Take a raw pointer without a reference: the slot holds the only one.
  IUnknown* held = nullptr;
  {
    qx::ComPtr<IUnknown> p;
    ASSERT_EQ(slotObj->QueryData(IID_IUnknown, p.put_void()), S_OK);
    held = p.get();
  }
  // The new value has to be referenced before the old one is released. In the opposite order the
  // last reference would go and the object would be destroyed before it was stored.
  EXPECT_EQ(slotObj->SetData(held), S_OK);
  qx::ComPtr<IDragOBJID> again;
  ASSERT_EQ(slotObj->QueryData(IID_IDragOBJID, again.put_void()), S_OK);
  EXPECT_EQ(*again->GetObjid(0), kB);
  // A filled slot whose content lacks the interface answers E_NOINTERFACE, unlike the E_FAIL of an
  // empty slot.
  EXPECT_EQ(slotObj->QueryData(IID_IEditObjectDragDrop, again.put_void()), E_NOINTERFACE);
}

}  // namespace
