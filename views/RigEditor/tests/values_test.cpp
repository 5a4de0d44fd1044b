// Value arrays, name-id lists and signal templates.
#include <gtest/gtest.h>

#include "values.h"

namespace {

using namespace rigeditor;

// Names by kind from fixed lists, for the choice lists of a signal template.
class FixedLookup final : public NameLookup {
 public:
  // Every pair other than the two listed gives an empty name, which the average type 3 relies on
  // below. The comment argument is left alone.
  std::string nameOf(ULONG kind, ULONG id, std::string*) override {
    if (kind == 4 && id == 1) return "Linear";
    if (kind == 5 && id == 2) return "External";
    return {};
  }
};

TEST(RigEditorValues, ValueArrays) {
  qx::ComPtr<CDWordArray> a = CDWordArray::create();
  EXPECT_EQ(a->Find(3), -1);
  // Alloc gives three zeroed elements. Resize(1) then keeps the first one, so the added 9 lands at
  // index 1.
  ASSERT_EQ(a->Alloc(3), S_OK);
  EXPECT_EQ(a->GetSize(), 3u);
  EXPECT_EQ(a->GetAt(2), 0u);
  a->GetData()[0] = 5;
  ASSERT_EQ(a->Resize(1), S_OK);
  EXPECT_EQ(a->GetAt(0), 5u);
  a->Add(9);
  EXPECT_EQ(a->Find(9), 1);
  // Outside the array: 0, and nothing touched.
  EXPECT_EQ(a->GetAt(2), 0u);
  // The largest index would wrap to 0 if the bounds check added one to it.
  EXPECT_EQ(a->GetAt(0xFFFFFFFF), 0u);
  EXPECT_EQ(a->GetSize(), 2u);
  a->Free();
  EXPECT_EQ(a->GetSize(), 0u);

  qx::ComPtr<CFltArray> f = CFltArray::create();
  f->Add(1.5f);
  EXPECT_EQ(f->Find(1.5f), 0);
  EXPECT_EQ(f->GetAt(1), 0.f);
  // Through the dispatch table: GetAt outside the array is an error there.
  VARIANT index{};
  // Index 4 is past the single element and must fail here, where the direct call returns 0. Index
  // 0 then gives the value as a float variant, not widened to double.
  index.vt = VT_UI4;
  index.ulVal = 4;
  VARIANT r{};
  EXPECT_NE(qx::dispCall(static_cast<IFltArray*>(f.get()), 7, DISPATCH_METHOD, {index}, &r), S_OK);
  index.ulVal = 0;
  ASSERT_EQ(qx::dispCall(static_cast<IFltArray*>(f.get()), 7, DISPATCH_METHOD, {index}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_R4);
  EXPECT_EQ(r.fltVal, 1.5f);
}

TEST(RigEditorValues, NameIdListAddReplacesInPlace) {
  qx::ComPtr<CNameIDArray> l = CNameIDArray::create();
  EXPECT_TRUE(l->changed());  // new lists count as changed
  // Cleared so that the next check sees the flag set by Add and not the one a new list starts
  // with.
  l->clearChanged();
  qx::Bstr a(u"A"), b(u"B"), c(u"C");
  l->Add(5, a.get());
  EXPECT_TRUE(l->changed());
  l->Add(6, c.get());
  // Id 5 stays at position 0 through both replacements. Add carries no comment, so it also wipes
  // the one that addItem stored.
  l->addItem(5, "A", "comment");
  l->Add(5, b.get());
  ASSERT_EQ(l->items().size(), 2u);
  EXPECT_EQ(l->items().at(0)->id, 5u);
  EXPECT_EQ(l->items().at(0)->name, "B");
  EXPECT_EQ(l->items().at(0)->comment, "");
  // An id that is not found leaves the caller's comment string as it was.
  std::string comment = "untouched";
  EXPECT_EQ(l->items().nameAndComment(7, &comment), "");
  EXPECT_EQ(comment, "untouched");
  EXPECT_EQ(l->items().idByName("C"), 6u);
  // Names are compared case-sensitively, and all bits set means not found.
  EXPECT_EQ(l->items().idByName("c"), 0xFFFFFFFFu);
}

TEST(RigEditorValues, Groups) {
  qx::ComPtr<CNameIDArray> l = CNameIDArray::create();
  qx::Bstr name(u"x"), group(u"g");
  for (ULONG id : {3u, 5u, 7u, 9u}) l->Add(id, name.get());
  l->clearChanged();
  EXPECT_EQ(l->GrpInsert(3, 1), E_FAIL);  // no group yet
  // Even the failed insert sets the changed flag, which was cleared just before.
  EXPECT_TRUE(l->changed());
  ASSERT_EQ(l->AddGroup(1, group.get()), S_OK);
  EXPECT_EQ(l->GrpInsert(4, 1), E_FAIL);  // no such item
  ASSERT_EQ(l->GrpInsert(5, 1), S_OK);
  // A repeated insert succeeds without a second entry, in the group's members and in the item's
  // links alike.
  ASSERT_EQ(l->GrpInsert(5, 1), S_OK);
  EXPECT_EQ(l->members(1), (std::vector<uint32_t>{5}));
  EXPECT_EQ(l->items().find(5)->links, (std::vector<uint32_t>{1}));

  l->AddGroup(2, group.get());
  // The bounds may come in either order. From 7 down to 3 the ids 4 and 6 have no item, which
  // leaves 3, 5 and 7.
  ASSERT_EQ(l->GrpInsertRange(7, 3, 2), S_OK);  // ascending, items without entries skipped
  EXPECT_EQ(l->members(2), (std::vector<uint32_t>{3, 5, 7}));
  EXPECT_EQ(l->GrpInsertRange(0, 0xFFFFFFFF, 8), E_FAIL);
  // Only 9 is new here; the three earlier members are not repeated.
  ASSERT_EQ(l->GrpInsertRange(0, 0xFFFFFFFF, 2), S_OK);  // a range over all ids stays cheap
  EXPECT_EQ(l->members(2), (std::vector<uint32_t>{3, 5, 7, 9}));

  // Free drops the items; the groups keep their members, new items have no groups.
  l->Free();
  l->Add(5, name.get());
  EXPECT_EQ(l->members(2), (std::vector<uint32_t>{3, 5, 7, 9}));
  EXPECT_TRUE(l->items().find(5)->links.empty());
  // Of the members 3, 5, 7 and 9, only 5 has an item again, so a single name comes out.
  EXPECT_EQ(l->groupMemberNames(2), "x");  // members without an item are skipped
  EXPECT_EQ(l->groupMemberNames(42), "");
}

TEST(RigEditorValues, JoinedNamesAndFilledIds) {
  qx::ComPtr<CNameIDArray> l = CNameIDArray::create();
  l->addItem(1, "Abs", {});
  l->addItem(2, "Rel Hz", {});
  l->addItem(3, "Rel %", {});
  EXPECT_EQ(l->items().joinedNames(), "Abs\nRel Hz\nRel %");
  l->addGroup(4, "g");
  // Members keep the order of insertion, 3 before 1, both in the joined names and in the filled
  // ids.
  l->GrpInsert(3, 4);
  l->GrpInsert(1, 4);
  EXPECT_EQ(l->groupMemberNames(4), "Rel %\nAbs");
  qx::ComPtr<CDWordArray> ids = CDWordArray::create();
  // Group 0 stands for all items of the list, while a group that does not exist, such as 9, yields
  // no ids.
  l->fillIds(0, ids.get());
  EXPECT_EQ(ids->values(), (std::vector<ULONG>{1, 2, 3}));
  ids->Free();
  l->fillIds(4, ids.get());
  EXPECT_EQ(ids->values(), (std::vector<ULONG>{3, 1}));
  ids->Free();
  l->fillIds(9, ids.get());
  EXPECT_TRUE(ids->values().empty());
  // An empty first name leaves no leading line feed.
  NameIdList odd;
  odd.addOrReplace(1, "");
  odd.addOrReplace(2, "B");
  EXPECT_EQ(odd.joinedNames(), "B");
}

TEST(RigEditorValues, SignalTemplateArraysAndChoiceLists) {
  qx::ComPtr<CSignalTemplate> t = CSignalTemplate::create();
  EXPECT_EQ(t->UpperFreq(nullptr), E_FAIL);
  qx::ComPtr<IFltArray> upper, again;
  ASSERT_EQ(t->UpperFreq(upper.put()), S_OK);
  ASSERT_EQ(t->UpperFreq(again.put()), S_OK);
  EXPECT_EQ(upper.get(), again.get());
  // Choice entries use the value cut towards zero as id and name: 1000.7 and 1000.2 both become
  // 1000 and share one entry, and -2.5 becomes -2. Three values thus give two entries.
  upper->Add(1000.7f);
  upper->Add(1000.2f);
  upper->Add(-2.5f);
  qx::ComPtr<IDWordArray> samples, averaging, sync;
  t->Samples(samples.put());
  samples->Add(1024);
  samples->Add(1024);
  t->AverageType(averaging.put());
  averaging->Add(1);
  // The lookup knows no name for 3, yet the entry is still made, with an empty name.
  averaging->Add(3);
  t->AverageSync(sync.put());
  sync->Add(2);
  FixedLookup lookup;
  t->buildChoiceLists(lookup);

  const NameIdList* u = t->choiceList(CSignalTemplate::kUpperFreq);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->size(), 2u);
  EXPECT_EQ(u->at(0)->id, 1000u);
  EXPECT_EQ(u->at(0)->name, "1000");
  EXPECT_EQ(u->at(1)->name, "-2");
  EXPECT_EQ(t->choiceList(CSignalTemplate::kSamples)->size(), 1u);
  EXPECT_EQ(t->choiceList(CSignalTemplate::kAverageType)->at(0)->name, "Linear");
  EXPECT_EQ(t->choiceList(CSignalTemplate::kAverageType)->at(1)->name, "");
  EXPECT_EQ(t->choiceList(CSignalTemplate::kAverageSync)->at(0)->name, "External");
  EXPECT_EQ(t->choiceList(9), nullptr);
  t->buildChoiceLists(lookup);  // not emptied, values collapse
  EXPECT_EQ(t->choiceList(CSignalTemplate::kUpperFreq)->size(), 2u);

  t->SetNotUsed(EN_TD_SIGNAL_HIGHFREQ);
  EXPECT_EQ(t->choiceList(CSignalTemplate::kUpperFreq), nullptr);
  // The lower frequencies were never filled, so an empty list is told apart from a cell that is
  // not used, which gives null.
  EXPECT_NE(t->choiceList(CSignalTemplate::kLowerFreq), nullptr);
}

}  // namespace
