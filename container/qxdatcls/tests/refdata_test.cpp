// Reference data tables: the four classes' columns and streams byte for byte, the dictionary ids
// they answer, lookups over the rows to transmit, row checks of every getter and setter,
// damaged streams, Clone and Assign, and the group ids as an integer array.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/teststreams.h"
#include "datcls_testing.h"
#include "panel/paneldata.h"
#include "refdata/refdata.h"

namespace {

using qxdatcls::test::putText;

using Bytes = std::vector<uint8_t>;
using qx::test::bytesOf;
using qx::test::streamOf;

// `attach` takes over the reference the new object starts with. Building the pointer with the
// ordinary constructor would add a second one and leak the object.
template <class T>
qx::ComPtr<T> make() {
  return qx::ComPtr<T>::attach(new T());
}

// Writes into a fresh empty stream and returns its whole content, so the result serves as a
// snapshot: two tables compare equal when they would transmit the same bytes. A failed write marks
// the test failed but still returns what reached the stream.
Bytes refWritten(IMarshaledObject* obj) {
  auto stm = streamOf({});
  EXPECT_EQ(obj->WriteStream(stm.get()), S_OK);
  return bytesOf(stm.get());
}

TEST(RefData, DescTableWithOneRowIs16Bytes) {
  auto t = make<TODRefDataDesc>();
  EXPECT_EQ(refWritten(t.get()), (Bytes{0, 0, 0, 0}));
  // The lookups answer a row index, and 0xFFFFFFFF stands for no such row. The empty table gives
  // it here, before the same id is added and found at row 0.
  EXPECT_EQ(t->FindId(7), 0xFFFFFFFFu);
  ASSERT_EQ(t->Add(7, u"x"), S_OK);
  EXPECT_EQ(t->GetId(0), 7);
  EXPECT_EQ(t->FindId(7), 0u);
  EXPECT_EQ(std::u16string(t->GetDesc(0)), u"x");
  // Row count 1, id 7, then the text with its length in front. The length counts the terminator,
  // so "x" has length 2 and takes 4 bytes after it: 4 + 4 + 4 + 4 = 16.
  const Bytes expected = {1, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0};
  EXPECT_EQ(refWritten(t.get()), expected);
  EXPECT_EQ(t->GetStreamMaxSize(), 16u);
}

// Within a row the integer columns come first and the texts after them. Expected bytes are built
// by hand with ByteWriter rather than by a second table, so a changed column order cannot cancel
// itself out.
TEST(RefData, EachClassStreamsItsColumnsInOrder) {
  auto s = make<TODRefDataDescShortSymbol>();
  // The symbol is given as null here and expected below as an empty text. A reader of the stream
  // cannot tell an absent text from an empty one.
  ASSERT_EQ(s->Add(-3, u"Metre", u"m", nullptr), S_OK);
  Bytes sym;
  {
    qx::ByteWriter w(sym);
    w.u32(1);
    w.i32(-3);
    putText(w, u"Metre");
    putText(w, u"m");
    putText(w, u"");
  }
  EXPECT_EQ(refWritten(s.get()), sym);
  EXPECT_EQ(s->GetStreamMaxSize(), sym.size());

  auto g = make<TODRefDataDescGroup>();
  ASSERT_EQ(g->Add(5, 2, u"Alarm", u"A", 9), S_OK);
  // Overwrites the 9 given to Add, so the 10 expected in the third integer column shows that the
  // setter reached the cell that is streamed.
  ASSERT_EQ(g->SetNumber(0, 10), S_OK);
  Bytes grp;
  {
    qx::ByteWriter w(grp);
    w.u32(1);
    w.i32(5);
    w.i32(2);
    w.i32(10);
    putText(w, u"Alarm");
    putText(w, u"A");
  }
  EXPECT_EQ(refWritten(g.get()), grp);

  // Alloc gives rows whose texts are all absent, written as empty texts.
  auto sh = make<TODRefDataDescShort>();
  // This row is there to be lost: Alloc(2) replaces the table instead of adding to it. The stream
  // below holds two blank rows with id 0 and no trace of "gone".
  ASSERT_EQ(sh->Add(1, u"gone", u"g"), S_OK);
  ASSERT_EQ(sh->Alloc(2), S_OK);
  Bytes two;
  {
    qx::ByteWriter w(two);
    w.u32(2);
    for (int r = 0; r < 2; ++r) {
      w.i32(0);
      putText(w, u"");
      putText(w, u"");
    }
  }
  EXPECT_EQ(refWritten(sh.get()), two);
  EXPECT_EQ(sh->GetStreamMaxSize(), two.size());

  // Each reads its own stream back.
  auto back = make<TODRefDataDescGroup>();
  auto stm = streamOf(grp);
  ASSERT_EQ(back->ReadStream(stm.get()), S_OK);
  EXPECT_EQ(back->GetGroup(0), 2);
  EXPECT_EQ(back->GetNumber(0), 10);
  EXPECT_EQ(std::u16string(back->GetShort(0)), u"A");
  EXPECT_EQ(refWritten(back.get()), grp);
}

TEST(RefData, InterfacesAndDictionaryIds) {
  struct Case {
    const char* what;
    // The cast picks one interface as the path to IUnknown. The pointer takes its own reference
    // while the temporary from make is still alive, so the object outlives that temporary.
    qx::ComPtr<IUnknown> obj;
    const IID* own;
    GUID dictionary;
  } cases[] = {
      {"desc", qx::ComPtr<IUnknown>(static_cast<IODRefDataDesc*>(make<TODRefDataDesc>().get())), &IID_IODRefDataDesc,
       {0xEEDDB2D0, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}},
      {"short", qx::ComPtr<IUnknown>(static_cast<IODRefDataDescShort*>(make<TODRefDataDescShort>().get())),
       &IID_IODRefDataDescShort, {0x13DBF571, 0xAB5E, 0x11D5, {0x81, 0x0C, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}},
      {"symbol",
       qx::ComPtr<IUnknown>(static_cast<IODRefDataDescShortSymbol*>(make<TODRefDataDescShortSymbol>().get())),
       &IID_IODRefDataDescShortSymbol, {0xEEDDB2C5, 0x8BF7, 0x11D5, {0x80, 0xE7, 0x00, 0xC0, 0xDF, 0x08, 0xE5, 0x17}}},
      {"group", qx::ComPtr<IUnknown>(static_cast<IODRefDataDescGroup*>(make<TODRefDataDescGroup>().get())),
       &IID_IODRefDataDescGroup, {0x988F4554, 0x4939, 0x4F88, {0xB6, 0x4A, 0x42, 0x49, 0x0A, 0xAD, 0xA5, 0x39}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::ComPtr<IUnknown> own, byDictionary, base, array, mo;
    ASSERT_EQ(c.obj->QueryInterface(*c.own, own.put_void()), S_OK);
    ASSERT_EQ(c.obj->QueryInterface(c.dictionary, byDictionary.put_void()), S_OK);
    // The dictionary id is a second name for the class's own interface, so both queries must give
    // the same pointer.
    EXPECT_EQ(own.get(), byDictionary.get());
    ASSERT_EQ(c.obj->QueryInterface(IID_IODRefData, base.put_void()), S_OK);
    ASSERT_EQ(c.obj->QueryInterface(IID_IBaseArray, array.put_void()), S_OK);
    EXPECT_EQ(base.get(), array.get());
    // The base interface sits at another address than the class's own one. Callers have to get
    // from one to the other through QueryInterface; reinterpreting the pointer would call through
    // the wrong table.
    EXPECT_NE(base.get(), own.get());
    EXPECT_EQ(c.obj->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  }
  // A dictionary id of another class is not answered.
  auto d = make<TODRefDataDesc>();
  void* p = nullptr;
  EXPECT_EQ(d->NondelegatingQueryInterface(cases[1].dictionary, &p), E_NOINTERFACE);
  EXPECT_EQ(d->NondelegatingQueryInterface(IID_IODRefDataDescShort, &p), E_NOINTERFACE);
}

// With one row, index 1 is the first bad one. Integer getters then answer -1, text getters an
// empty text that can be read without a null check, and setters E_INVALIDARG.
TEST(RefData, RowsOutOfRangeAreCheckedEverywhere) {
  auto g = make<TODRefDataDescGroup>();
  ASSERT_EQ(g->Add(1, 2, u"d", u"s", 3), S_OK);
  EXPECT_EQ(g->GetId(1), -1);
  EXPECT_EQ(g->GetGroup(1), -1);
  EXPECT_EQ(g->GetNumber(1), -1);
  EXPECT_EQ(std::u16string(g->GetDesc(1)), u"");
  // This index is also what a failed lookup answers, so a result passed on unchecked reads as an
  // empty text.
  EXPECT_EQ(std::u16string(g->GetShort(0xFFFFFFFF)), u"");
  EXPECT_EQ(g->SetNumber(1, 5), E_INVALIDARG);
  EXPECT_EQ(g->SetDesc(1, u"x"), E_INVALIDARG);
  // Arguments are column, then row. Row 0 exists, so it is the column that is refused: valid
  // integer columns are 0 to 2, and valid text columns are 0 and 1.
  EXPECT_EQ(g->GetInt(3, 0), -1);  // no fourth integer column
  EXPECT_EQ(std::u16string(g->GetString(2, 0)), u"");
  EXPECT_EQ(g->SetString(2, 0, u"x"), E_INVALIDARG);
  EXPECT_EQ(g->Detach(1), E_INVALIDARG);
  EXPECT_EQ(g->GetCount(), 1u);

  auto s = make<TODRefDataDescShortSymbol>();
  EXPECT_EQ(s->GetId(0), -1);
  EXPECT_EQ(std::u16string(s->GetSymbol(0)), u"");
}

TEST(RefData, CellsAndRowOperations) {
  auto t = make<TODRefDataDescShort>();
  ASSERT_EQ(t->Expand(3), S_OK);
  EXPECT_EQ(t->GetCount(), 3u);
  ASSERT_EQ(t->SetShort(1, u"kilograms per cubic metre"), S_OK);
  // The argument may point into the very cell being replaced, so the setter has to copy the text
  // before it releases the old one.
  ASSERT_EQ(t->SetShort(1, t->GetShort(1)), S_OK);  // a cell set from its own text
  EXPECT_EQ(std::u16string(t->GetShort(1)), u"kilograms per cubic metre");
  ASSERT_EQ(t->SetString(1, 1, nullptr), S_OK);  // the cell goes away
  EXPECT_EQ(std::u16string(t->GetShort(1)), u"");
  ASSERT_EQ(t->Add(4, u"four", u"4"), S_OK);
  // Later rows move up. Three blank rows plus the added one make four, with id 4 at row 3; after
  // row 0 goes, three remain and id 4 is at row 2.
  ASSERT_EQ(t->Detach(0), S_OK);
  EXPECT_EQ(t->GetCount(), 3u);
  EXPECT_EQ(t->FindId(4), 2u);
  EXPECT_EQ(t->SetAutoExpandDelta(16), S_OK);
  // A row count this large must be refused with an error code before any size computed from it can
  // wrap to a small allocation.
  EXPECT_EQ(t->Alloc(0xFFFFFFFF), E_OUTOFMEMORY);
}

TEST(RefData, LookupsSearchOnlyTheRowsToTransmit) {
  auto g = make<TODRefDataDescGroup>();
  g->Add(1, 10, u"a", u"", 0);
  g->Add(2, 20, u"b", u"", 0);
  g->Add(3, 10, u"c", u"", 0);
  g->Add(3, 20, u"d", u"", 0);
  // Id 3 occurs in rows 2 and 3, so the id alone is ambiguous. The group 20 selects row 3.
  EXPECT_EQ(g->FindIdInGroup(3, 20), 3u);
  EXPECT_EQ(g->FindIdInGroup(3, 30), 0xFFFFFFFFu);
  ASSERT_EQ(g->SetCountToTransmit(2), S_OK);
  EXPECT_EQ(g->GetCount(), 4u);
  EXPECT_EQ(g->FindIdInGroup(3, 20), 0xFFFFFFFFu);
  // Four bytes of row count, then two rows of 26: three integers (12), two text lengths (8), "a"
  // with terminator (4) and the terminator of the empty text (2). That makes 56.
  EXPECT_EQ(refWritten(g.get()).size(), 4 + 2 * (12 + 2 * 4 + 4 + 2u));

  auto d = make<TODRefDataDesc>();
  d->Add(9, u"nine");
  d->SetCountToTransmit(0);
  EXPECT_EQ(d->GetCount(), 1u);
  EXPECT_EQ(d->FindId(9), 0xFFFFFFFFu);
  // A count to transmit beyond the rows transmits the rows there are.
  d->SetCountToTransmit(5);
  // The count 5 is cut to the single row: row count 4, id 4, text length 4 and "nine" with its
  // terminator 10, 22 bytes in all.
  EXPECT_EQ(refWritten(d.get()).size(), 4 + 4 + 4 + 10u);
  EXPECT_EQ(d->GetStreamMaxSize(), 22u);
}

TEST(RefData, GroupIdsComeAsAnIntegerArrayOfTheSameRows) {
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  auto g = make<TODRefDataDescGroup>();
  g->Add(1, 10, u"a", u"", 0);
  g->Add(2, 20, u"b", u"", 0);
  g->Add(3, 10, u"c", u"", 0);
  g->Add(4, 10, u"d", u"", 0);
  qx::ComPtr<IIntArray> ids;
  ASSERT_EQ(g->GetGroupIds(10, ids.put()), S_OK);
  ASSERT_EQ(ids->GetCount(), 3u);
  EXPECT_EQ(ids->Ary()[0], 1u);
  EXPECT_EQ(ids->Ary()[2], 4u);
  // The group's ids come from every row; the id lookups search the rows to transmit only.
  g->SetCountToTransmit(3);
  ASSERT_EQ(g->GetGroupIds(10, ids.put()), S_OK);
  EXPECT_EQ(ids->GetCount(), 3u);
  EXPECT_EQ(g->FindIdInGroup(4, 10), 0xFFFFFFFFu);
  // A group without rows is a success with an empty array, so callers must look at the count and
  // not at the result code.
  ASSERT_EQ(g->GetGroupIds(99, ids.put()), S_OK);
  EXPECT_EQ(ids->GetCount(), 0u);
  EXPECT_EQ(g->GetGroupIds(10, nullptr), E_POINTER);
}

TEST(RefData, ReadingReplacesTheTableOrNothing) {
  // A valid 24-byte stream from which the damaged ones are made: count at offset 0, id at 4, text
  // length at 8, then 12 bytes for "eight" and its terminator.
  Bytes one;
  {
    qx::ByteWriter w(one);
    w.u32(1);
    w.i32(8);
    putText(w, u"eight");
  }
  Bytes hugeCount = one;
  qx::putU32(hugeCount.data(), 0x00FFFFFF);
  Bytes hugeText = one;
  // Offset 8 skips the count and the id and lands on the text length. Doubled to bytes, such a
  // length needs checking against what the stream still holds.
  qx::putU32(hugeText.data() + 8, 0x7FFFFFFF);
  struct Case {
    const char* what;
    Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"cut in the id", Bytes(one.begin(), one.begin() + 6)},
      {"cut in the text", Bytes(one.begin(), one.end() - 1)},
      {"row count past the stream", hugeCount},
      {"text length past the stream", hugeText},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    auto t = make<TODRefDataDesc>();
    t->Add(1, u"one");
    t->Add(2, u"two");
    // Taken before the damaged read. Comparing the streams afterwards shows that ids and texts
    // survived, which the row count by itself would not.
    const Bytes before = refWritten(t.get());
    auto stm = streamOf(c.bytes);
    EXPECT_TRUE(FAILED(t->ReadStream(stm.get())));
    EXPECT_EQ(refWritten(t.get()), before);
    EXPECT_EQ(t->GetCount(), 2u);
  }

  auto t = make<TODRefDataDesc>();
  t->Add(1, u"one");
  auto stm = streamOf(one);
  ASSERT_EQ(t->ReadStream(stm.get()), S_OK);
  EXPECT_EQ(t->GetCount(), 1u);
  EXPECT_EQ(t->GetId(0), 8);
  // An empty table read leaves an empty table, not the rows held before.
  auto empty = streamOf({0, 0, 0, 0});
  ASSERT_EQ(t->ReadStream(empty.get()), S_OK);
  EXPECT_EQ(t->GetCount(), 0u);
  EXPECT_EQ(t->FindId(8), 0xFFFFFFFFu);
}

TEST(RefData, CloneCopiesTheRowsToTransmitAndAssignCopiesAllRows) {
  auto t = make<TODRefDataDescShort>();
  t->Add(1, u"one", u"1");
  t->Add(2, u"two", nullptr);
  t->Add(3, u"three", u"3");
  // Column 0 of row 1, so the description "two" is removed. This gives the clone an absent cell to
  // copy, besides the null short text of the same row.
  t->SetString(0, 1, nullptr);
  t->SetCountToTransmit(2);
  qx::ComPtr<IODRefDataDescShort> copy;
  ASSERT_EQ(t->Clone(IID_IODRefDataDescShort, copy.put_void()), S_OK);
  EXPECT_EQ(copy->GetCount(), 2u);
  EXPECT_EQ(std::u16string(copy->GetShort(0)), u"1");
  EXPECT_EQ(std::u16string(copy->GetDesc(1)), u"");
  qx::ComPtr<IMarshaledObject> mo;
  ASSERT_EQ(copy->QueryInterface(IID_IMarshaledObject, mo.put_void()), S_OK);
  // The streams match although the source holds three rows, because the source also writes just
  // its first two.
  EXPECT_EQ(refWritten(mo.get()), refWritten(t.get()));
  void* p = nullptr;
  EXPECT_EQ(t->Clone(IID_IODRefDataDesc, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);

  // Assign takes every row of the source through the base interface, in this class's columns.
  auto g = make<TODRefDataDescGroup>();
  g->Add(5, 6, u"old", u"o", 7);
  ASSERT_EQ(g->Assign(static_cast<IODRefDataDescShort*>(t.get())), S_OK);
  EXPECT_EQ(g->GetCount(), 3u);
  EXPECT_EQ(g->GetId(2), 3);
  EXPECT_EQ(g->GetGroup(2), -1);  // the source has no group column
  EXPECT_EQ(std::u16string(g->GetShort(2)), u"3");
  // The missing column's -1 is an ordinary value that can be searched for. Finding row 2 also
  // shows that the source's limit of 2 rows to transmit was not carried over, since lookups stop
  // at the limit.
  EXPECT_EQ(g->FindIdInGroup(3, -1), 2u);

  auto self = make<TODRefDataDesc>();
  self->Add(1, u"kept");
  // Source and target are one object here, so clearing the rows before reading them would lose
  // "kept".
  ASSERT_EQ(self->Assign(static_cast<IODRefDataDesc*>(self.get())), S_OK);
  EXPECT_EQ(std::u16string(self->GetDesc(0)), u"kept");
  auto record = qx::ComPtr<TPanelControlData>::attach(new TPanelControlData());
  EXPECT_EQ(self->Assign(static_cast<IPanelControlData*>(record.get())), E_NOINTERFACE);
  EXPECT_EQ(self->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(std::u16string(self->GetDesc(0)), u"kept");
}

TEST(RefData, CreatedThroughTheLibrary) {
  // CoCreateInstance finds the classes through their registration, so this has to succeed before
  // the loop.
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("qxdatcls").string()}), 0);
  for (const CLSID* cls : {&CLSID_ODRefDataDesc, &CLSID_ODRefDataDescShort, &CLSID_ODRefDataDescShortSymbol,
                           &CLSID_ODRefDataDescGroup}) {
    qx::ComPtr<IMarshaledObject> obj;
    ASSERT_EQ(CoCreateInstance(*cls, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshaledObject, obj.put_void()), S_OK);
    EXPECT_EQ(*obj->GetClassId(), *cls);
    EXPECT_EQ(refWritten(obj.get()), (Bytes{0, 0, 0, 0}));
  }
}

}  // namespace
