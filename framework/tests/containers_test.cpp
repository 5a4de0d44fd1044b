// Small containers: growth of the vector, owning pointer vectors and the interface holder.
#include <gtest/gtest.h>

#include "qxfw/containers.h"
#include "qxfw/datafactory.h"
#include "qxfw/registry.h"

namespace {

using tovik_container::TIVector;
using tovik_container::TVector;

// Pins down the small containers at their edges: growth by a fixed step, refusal when there is no
// step, deletion of owned items and release of a held interface. Later tests split packed string
// lists into entries, check who frees the arrays, and compare a string hash with the CRC of the
// same bytes. Destruction is watched through counters in small helper types, so the inner block
// scopes matter: leaving one runs the destructor under test.
TEST(FrameworkVector, GrowsByItsDeltaAndRefusesWhenFixed) {
  TVector<ULONG> v(1, 2);
  EXPECT_EQ(v.Add(10), 0);
  EXPECT_EQ(v.Capacity(), 1u);
  EXPECT_EQ(v.Add(11), 1);
  EXPECT_EQ(v.Capacity(), 3u);
  // No growth here: the Add before raised the capacity from 1 by the delta of 2, which leaves room
  // for a third item.
  EXPECT_EQ(v.Add(12), 2);
  EXPECT_EQ(v.Capacity(), 3u);
  EXPECT_EQ(v[0] + v[1] + v[2], 33u);

  TVector<ULONG> fixed(2, 0);
  EXPECT_EQ(fixed.Add(1), 0);
  EXPECT_EQ(fixed.Add(2), 1);
  // With a delta of 0 a full vector refuses the item with -1 and keeps the count and contents it
  // had.
  EXPECT_EQ(fixed.Add(3), -1);
  EXPECT_EQ(fixed.Count(), 2u);
  EXPECT_EQ(fixed.Capacity(), 2u);
  EXPECT_EQ(fixed[1], 2u);

  TVector<ULONG> empty(0, 0);
  EXPECT_EQ(empty.Add(1), -1);
  empty.Grow(0);
  EXPECT_EQ(empty.Capacity(), 0u);

  // Passing false empties the vector but keeps its storage for reuse; true gives the storage back
  // too.
  v.Clear(false);
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(v.Capacity(), 3u);
  v.Clear(true);
  EXPECT_EQ(v.Capacity(), 0u);
  EXPECT_EQ(v.Items(), nullptr);
}

// Counts destructions through a pointer, so the number can still be read after the object is gone.
struct Tracked {
  explicit Tracked(int* c) : counter(c) {}
  ~Tracked() { ++*counter; }
  int* counter;
};

TEST(FrameworkVector, OwningVectorDeletesItsItems) {
  int deleted = 0;
  {
    TIVector<Tracked*> owning(1, 1, true);
    owning.Add(new Tracked(&deleted));
    // A null item is accepted and deletes nothing: the Clear below ends two objects out of three
    // items.
    owning.Add(nullptr);
    owning.Add(new Tracked(&deleted));
    owning.Clear(false);
    EXPECT_EQ(deleted, 2);
    // Added after the Clear so that the vector's destructor has one item left to delete, which
    // takes the count from 2 to 3.
    owning.Add(new Tracked(&deleted));
  }
  EXPECT_EQ(deleted, 3);

  // Declared outside the inner block, so its own destructor runs only after the last check and
  // cannot disturb the count of 3.
  Tracked kept(&deleted);
  {
    TIVector<Tracked*> borrowing(1, 1, false);
    borrowing.Add(&kept);
  }
  EXPECT_EQ(deleted, 3);
}

// Release only counts and never deletes, so these objects can live on the stack and refs can be
// read after it reaches 0.
struct Counted final : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  int refs = 1;
};

TEST(FrameworkAutoUnknown, ReleasesOnceAndForgets) {
  Counted a, b;
  {
    AutoClass::auto_unknown<IUnknown> holder(&a);
    EXPECT_EQ(holder.get(), &a);
    holder.Release();
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(holder.get(), nullptr);
    holder.Release();  // nothing held: nothing released
    EXPECT_EQ(a.refs, 0);
    // The holder takes over a reference without adding one. This call supplies it: refs goes from
    // 1 to 2, and back to 1 when the holder's scope ends.
    b.AddRef();
    *holder.Out() = &b;
  }
  EXPECT_EQ(b.refs, 1);
  AutoClass::auto_unknown<IUnknown> none;
  EXPECT_FALSE(none);
}

}  // namespace

#include "qxfw/conthelper.h"
#include "qxfw/strings.h"

namespace {

std::vector<qx::ObjInfoRow> threeRows() {
  std::vector<qx::ObjInfoRow> rows(3);
  // The empty middle name must stay an entry of its own. If splitting skipped it, Fan would move
  // from index 2 to 1.
  rows[0].name = u"Pump";
  rows[1].name = u"";
  rows[2].name = u"Fan";
  rows[0].note = u"n0";
  rows[1].note = u"n1";
  rows[2].note = u"n2";
  return rows;
}

TEST(FrameworkContHelper, OwnedRecordIsFreedBorrowedIsNot) {
  auto rows = threeRows();
  OBJINFO_tag source{};
  ASSERT_EQ(qx::fillObjInfo(rows, 0xFFFFFFFFu, &source), S_OK);
  {
    mconthelper::TObjectInfo borrowed(&source);
    EXPECT_TRUE(borrowed.IsBorrowed());
    ASSERT_EQ(borrowed.SplitStrings(), S_OK);
    EXPECT_EQ(std::u16string(borrowed.Name(2)), u"Fan");
    borrowed.Clear();  // frees nothing of the source (a double free below would show)
    EXPECT_EQ(borrowed.nCount, 0u);
    EXPECT_EQ(borrowed.aObjectId, nullptr);
  }
  // Owned: a callee fills the holder and the holder frees every array (leaks would show).
  mconthelper::TObjectInfo owned;
  // Only the plain record is copied, pointers included. From here owned frees the arrays that
  // source still points to, so source must not be cleared as well.
  static_cast<OBJINFO_tag&>(owned) = source;
  ASSERT_EQ(owned.SplitStrings(), S_OK);
  EXPECT_EQ(std::u16string(owned.Name(0)), u"Pump");
  EXPECT_EQ(std::u16string(owned.Name(1)), u"");
  EXPECT_EQ(std::u16string(owned.Note(1)), u"n1");
  EXPECT_EQ(std::u16string(owned.Name(3)), u"");  // out of range
}

TEST(FrameworkContHelper, SplittingNeverReadsPastTheRecord) {
  auto rows = threeRows();
  mconthelper::TObjectInfo info;
  ASSERT_EQ(qx::fillObjInfo(rows, 0xFFFFFFFFu, &info), S_OK);
  info.nNamesLength = 6;  // "Pump\0" and the empty name; the third lies beyond the length
  ASSERT_EQ(info.SplitStrings(), S_OK);
  EXPECT_EQ(std::u16string(info.Name(0)), u"Pump");
  EXPECT_EQ(std::u16string(info.Name(1)), u"");
  EXPECT_EQ(std::u16string(info.Name(2)), u"");

  // Without notes only the names are indexed.
  CoTaskMemFree(info.pszNotes);
  // The holder still owns this field: a stale pointer here would be freed a second time.
  info.pszNotes = nullptr;
  ASSERT_EQ(info.SplitStrings(), S_OK);
  EXPECT_EQ(std::u16string(info.Note(0)), u"");

  // A reference collection needs both lists when it holds references.
  std::vector<qx::ObjRefRow> refs(2);
  refs[0].name = u"a";
  refs[0].text = u"ta";
  refs[1].name = u"b";
  refs[1].text = u"tb";
  mconthelper::TObjRefCollectionData data;
  ASSERT_EQ(qx::fillObjRefCollectionData(refs, true, &data), S_OK);
  ASSERT_EQ(data.SplitStrings(), S_OK);
  EXPECT_EQ(std::u16string(data.Text(1)), u"tb");
  CoTaskMemFree(data.pszTexts);
  data.pszTexts = nullptr;
  // The failed split also drops the index built by the earlier one, so Name(0) reads empty
  // although the list of names is still there.
  EXPECT_EQ(data.SplitStrings(), E_POINTER);
  EXPECT_EQ(std::u16string(data.Name(0)), u"");
}

TEST(FrameworkWStringTag, OwnsAndFreesTheText) {
  WString s;
  EXPECT_EQ(s.Text(), u"");
  ASSERT_EQ(qx::allocWString(u"Плата", &s), S_OK);
  EXPECT_EQ(s.nLength, 6u);
  EXPECT_EQ(s.Text(), u"Плата");
  s.nLength = 3;  // bounded by the count
  EXPECT_EQ(s.Text(), u"Пла");
  s.Clear();
  EXPECT_EQ(s.pszText, nullptr);
  EXPECT_EQ(s.nLength, 0u);
}

}  // namespace

TEST(TVectorOps, ReserveGrowsByWholeSteps) {
  tovik_container::TVector<int> v(1, 4);
  // The result is the index of the last item reserved, so a request for nothing has none to give
  // and yields -1.
  EXPECT_EQ(v.Reserve(0), -1);
  EXPECT_EQ(v.Reserve(6), 5);  // capacity 1, step 4: 6 items need 8 more
  EXPECT_EQ(v.Capacity(), 9u);
  EXPECT_EQ(v.Count(), 6u);
  tovik_container::TVector<int> fixed(2, 0);
  // A refusal leaves the count at 0, which is why the request for two items below still fits.
  EXPECT_EQ(fixed.Reserve(3), -1);
  EXPECT_EQ(fixed.Count(), 0u);
  EXPECT_EQ(fixed.Reserve(2), 1);
}

TEST(TVectorOps, AssignAndRemoveAt) {
  tovik_container::TVector<int> a(0, 2);
  for (int i = 0; i < 5; ++i) a.Add(i);
  tovik_container::TVector<int> b(0, 7);
  // The step comes over along with the items: the delta of b changes from 7 to 2.
  ASSERT_TRUE(b.Assign(a));
  EXPECT_EQ(b.Count(), 5u);
  EXPECT_EQ(b.Capacity(), a.Capacity());
  EXPECT_EQ(b.Delta(), 2u);
  // Later items close the gap: 0, 1, 2, 3, 4 becomes 0, 2, 3, 4. That a still has five items shows
  // the two share no storage.
  EXPECT_EQ(b.RemoveAt(1), 1);
  EXPECT_EQ(b.Count(), 4u);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(a.Count(), 5u);
  // Self-assignment must not empty the vector before copying from it.
  ASSERT_TRUE(a.Assign(a));
  EXPECT_EQ(a.Count(), 5u);
  tovik_container::TVector<int> c;
  c = a;
  EXPECT_EQ(c.Count(), 5u);
  EXPECT_EQ(c[4], 4);
}

TEST(Crc32WStringBytes, HashesLittleEndianUnits) {
  EXPECT_EQ(Crc32WStringBytes(nullptr), 0u);
  EXPECT_EQ(Crc32WStringBytes(u""), 0u);
  // "ab" as UTF-16LE bytes 61 00 62 00.
  const unsigned char bytes[] = {0x61, 0, 0x62, 0};
  EXPECT_EQ(Crc32WStringBytes(u"ab"), tovik_win32::Crc32(bytes, sizeof bytes));
  // Units with both bytes set, and a view that runs past a zero unit.
  const unsigned char wide[] = {0x16, 0x04, 0xFE, 0xFF, 0, 0, 0x41, 0x20};
  EXPECT_EQ(Crc32WStringBytes(u"\u0416\uFFFE"), tovik_win32::Crc32(wide, 4));
  // The explicit length of 4 units carries the view over the zero, so all 8 bytes are hashed.
  EXPECT_EQ(tovik_win32::Crc32Utf16(std::u16string_view(u"\u0416\uFFFE\0\u2041", 4)),
            tovik_win32::Crc32(wide, sizeof wide));
}
