// The named item lists and the property pages' list: numbering, names, use counts, the page
// references and the full list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proppageslist.h"
#include "qx/comobject.h"
#include "qxfwui/basemodule.h"

namespace {

// A page that counts its references and whether it is still alive.
class CountingPage final : public qx::ComObject<CountingPage, IUserPropPageItem> {
 public:
  // The counter belongs to the caller and must outlive the page, since the destructor writes
  // through this pointer.
  explicit CountingPage(int* alive) : alive_(alive) { ++*alive_; }
  ~CountingPage() override { --*alive_; }
  HRESULT GetName(WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetControl(void**) override { return E_NOTIMPL; }
  HRESULT Perform(LONG) override { return E_NOTIMPL; }
  HRESULT GetHandler(IUserEventHandler**) override { return E_NOTIMPL; }
  HRESULT SetHandler(IUserEventHandler*) override { return E_NOTIMPL; }

 private:
  int* alive_;
};

// The list of the property pages, recording which pages were taken off the dialog.
class RecordingPagesList final : public TListsPropPages {
 public:
  std::vector<IUserPropPageItem*> removed;

 protected:
  void PageRemoved(IUserPropPageItem* page) override { removed.push_back(page); }
};

// Holds one reference to each page it makes. make() returns a bare pointer without a reference of
// its own, good only while the set, a list or another holder keeps the page. alive is declared
// before pages, so it still exists when they are released.
struct PageSet {
  int alive = 0;
  std::vector<qx::ComPtr<CountingPage>> pages;
  IUserPropPageItem* make() {
    pages.push_back(qx::makeObject<CountingPage>(&alive));
    return pages.back().get();
  }
};

// Follows the Next links, so the result is in chain order, which need not be the order of the
// indexes.
std::vector<std::pair<std::string, uint32_t>> chainOf(const TListsPropPages& list) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (auto* p = list.First; p; p = p->Next) out.emplace_back(p->Name, p->Index);
  return out;
}

// ListInsert raises by one every index at or above the new one and puts the new entry at the end
// of the chain. In the last case D goes in at 1: A keeps 0, B goes from 1 to 2, C from 2 to 3, and
// D stands last in the chain with index 1.
TEST(NamedList, InsertionsNumberEntriesLikePositions) {
  using Chain = std::vector<std::pair<std::string, uint32_t>>;
  struct Insert {
    uint32_t index;
    const char* name;
  };
  struct Case {
    const char* title;
    std::vector<Insert> inserts;
    Chain expected;
  };
  const Case cases[] = {
      {"A at 0, B at 1, C at 0", {{0, "A"}, {1, "B"}, {0, "C"}}, {{"A", 1}, {"B", 2}, {"C", 0}}},
      {"beyond every index changes nothing", {{0, "A"}, {1, "B"}, {7, "C"}}, {{"A", 0}, {"B", 1}, {"C", 7}}},
      {"names are trimmed", {{0, "  A\t"}, {1, "\x01 B C \r\n"}}, {{"A", 0}, {"B C", 1}}},
      {"duplicates are kept", {{0, "A"}, {1, "A"}}, {{"A", 0}, {"A", 1}}},
      {"the middle", {{0, "A"}, {1, "B"}, {2, "C"}, {1, "D"}}, {{"A", 0}, {"B", 2}, {"C", 3}, {"D", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Declared before the list so that the list is destroyed first, while the pages' counter still
    // exists.
    PageSet set;
    TListsPropPages list;
    for (const Insert& i : c.inserts) ASSERT_TRUE(list.ListInsert(i.index, i.name, set.make()));
    EXPECT_EQ(chainOf(list), c.expected);
    EXPECT_EQ(list.Count, c.expected.size());
  }
}

// With false as the last argument the entry is linked before the first one whose index it raised,
// so here the chain order matches the indexes. D at 0 raises A, C and B to 1, 2 and 3.
TEST(NamedList, InsertingBeforeLinksAtTheFirstRaisedEntry) {
  TListBase<int> list;
  list.listInsert_T(0, "A", false);
  list.listInsert_T(1, "B", false);
  list.listInsert_T(1, "C", false);  // before B, which becomes 2
  list.listInsert_T(0, "D", false);  // before A: the new first
  std::vector<std::pair<std::string, uint32_t>> chain;
  for (auto* p = list.First; p; p = p->Next) {
    chain.emplace_back(p->Name, p->Index);
    if (p->Next) {
      EXPECT_EQ(p->Next->Prev, p);
    }
  }
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"D", 0}, {"A", 1}, {"C", 2}, {"B", 3}};
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(list.First->Prev, nullptr);
}

TEST(NamedList, LookupsAreExactAfterTrimming) {
  PageSet set;
  TListsPropPages list;
  IUserPropPageItem* a = set.make();
  IUserPropPageItem* a2 = set.make();
  ASSERT_TRUE(list.ListInsert(0, " Page ", a));
  ASSERT_TRUE(list.ListInsert(1, "Page", a2));
  struct Case {
    const char* key;
    bool found;
  };
  for (const Case& c : {Case{"Page", true}, Case{"  Page\t", true}, Case{"page", false}, Case{"Pag", false},
                        Case{"", false}}) {
    // A non-null marker, never dereferenced: a failed lookup has to overwrite it with null, not
    // leave it alone.
    IUserPropPageItem* item = reinterpret_cast<IUserPropPageItem*>(1);
    EXPECT_EQ(list.GetItemByName(c.key, &item), c.found) << c.key;
    EXPECT_EQ(item, c.found ? a : nullptr) << c.key;  // the earlier in the chain
  }
  uint32_t index = 99;
  EXPECT_TRUE(list.GetIndexByName("Page", &index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(list.GetIndexByName("PAGE", &index));
  EXPECT_FALSE(list.GetIndexByName("Page", nullptr));
  EXPECT_FALSE(list.GetItemByName("Page", nullptr));
  EXPECT_FALSE(list.ListInsert(2, "Null", nullptr));
}

TEST(NamedList, RemovalsLeaveGapsInTheNumbers) {
  PageSet set;
  TListsPropPages list;
  for (const char* n : {"P0", "P1", "P2"}) ASSERT_TRUE(list.ListInsert(static_cast<uint32_t>(list.Count), n, set.make()));
  // Delete does not renumber: P2 keeps 2 while Count falls to 2. From here on Count is no longer a
  // free index; inserting at it would raise P2 to 3.
  ASSERT_TRUE(list.Delete("P1"));
  std::string name;
  EXPECT_FALSE(list.GetNameByIndex(1, &name));
  ASSERT_TRUE(list.GetNameByIndex(2, &name));
  EXPECT_EQ(name, "P2");
  ASSERT_TRUE(list.GetNameByIndex(0, &name));
  EXPECT_EQ(name, "P0");
  EXPECT_EQ(list.Count, 2);
  EXPECT_FALSE(list.Delete("P1"));  // not listed: nothing changes
  EXPECT_EQ(list.Count, 2);
  ASSERT_TRUE(list.Delete("P0"));  // the first entry
  EXPECT_EQ(list.First->Name, "P2");
  EXPECT_EQ(list.First->Prev, nullptr);
}

TEST(NamedList, UseCountsKeepThePageUntilTheLastDelete) {
  PageSet set;
  IUserPropPageItem* page = set.make();
  {
    RecordingPagesList list;
    ASSERT_TRUE(list.ListInsert(0, "Page", page));
    for (int i = 0; i < 2; ++i) {
      IUserPropPageItem* used = nullptr;
      ASSERT_TRUE(list.UseItemByName("Page", &used));
      EXPECT_EQ(used, page);
      used->Release();  // the caller's reference
    }
    // One use from the insertion and one from each UseItemByName; releasing the caller's reference
    // does not lower the use count.
    EXPECT_EQ(list.listFindData_T("Page")->UseCount, 3);
    IUserPropPageItem* none = reinterpret_cast<IUserPropPageItem*>(1);
    EXPECT_FALSE(list.UseItemByName("Other", &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(list.UseItemByName("Page", nullptr));

    // A caller that still holds the page keeps it alive past its removal.
    qx::ComPtr<IUserPropPageItem> holder(page);
    set.pages.clear();
    ASSERT_TRUE(list.Delete("Page"));
    ASSERT_TRUE(list.Delete("Page"));
    EXPECT_EQ(list.listFindData_T("Page")->UseCount, 1);
    EXPECT_TRUE(list.removed.empty());
    // The third Delete takes the use count from 1 to 0; only now is the entry taken out and
    // PageRemoved called.
    ASSERT_TRUE(list.Delete("Page"));
    EXPECT_EQ(list.removed, std::vector<IUserPropPageItem*>{page});
    EXPECT_EQ(list.Count, 0);
    EXPECT_EQ(set.alive, 1);
    EXPECT_EQ(holder->Perform(1), E_NOTIMPL);  // still a live object
  }
  EXPECT_EQ(set.alive, 0);
}

TEST(NamedList, TheListReleasesItsPagesWhenItGoes) {
  PageSet set;
  {
    TListsPropPages list;
    ASSERT_TRUE(list.ListInsert(0, "A", set.make()));
    ASSERT_TRUE(list.ListInsert(1, "B", set.make()));
    // The list's references are now the only ones, so both pages staying alive shows that
    // ListInsert took its own.
    set.pages.clear();
    EXPECT_EQ(set.alive, 2);
  }
  EXPECT_EQ(set.alive, 0);
}

TEST(NamedList, RefusesTheEntryBeyondItsCount) {
  PageSet set;
  TListsPropPages list;
  ASSERT_TRUE(list.ListInsert(0, "N", set.make()));
  // Filling 65,535 entries one by one takes quadratic time; the count says the list is full.
  list.Count = static_cast<uint16_t>(TListBase<ListItemPropPages>::kMaxEntries);
  // A refusal must leave the list as it was, so the count and the chain are checked after both
  // calls.
  EXPECT_EQ(list.listInsert_T(0, "M", true), nullptr);
  EXPECT_FALSE(list.ListInsert(0, "M", set.make()));
  EXPECT_EQ(list.Count, 65535);  // not wrapped to 0
  EXPECT_EQ(list.listFind_T("M"), nullptr);
  // Room depends on the count, not the chain: removing N lowers it to 65534, so one more entry
  // fits and brings it back to 65535.
  EXPECT_TRUE(list.Delete("N"));
  EXPECT_NE(list.listInsert_T(0, "M", true), nullptr);
  EXPECT_EQ(list.Count, 65535);
  // Only M is really linked, so the forced count is put back in step with the chain before the
  // list is destroyed.
  list.Count = 1;
}

}  // namespace
