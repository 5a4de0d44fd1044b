// The recommendation template: the common template contract without common fields, its list of
// recommendations kept in an enumeration array of the shared value objects, its stream, and what
// it does when that class cannot be had.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datcls_testing.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qxdatcls/templates_devices.h"
#include "qxdatcls/templates_recom.h"

namespace {

using qxdatcls::test::Bytes;
using qxdatcls::test::make;
using qxdatcls::test::streamBytes;
using Pairs = std::vector<std::pair<ULONG, std::u16string>>;

// The enumeration array class comes from its own component, registered into this test's
// installation as it is in a real one.
class RecomTemplate : public ::testing::Test {
 protected:
  // Runs before each test of this fixture. ASSERT stops the test when registration fails, since
  // without the class the checks on the list would fail for an unrelated reason. The test at the
  // end of the file uses plain TEST and skips this step.
  void SetUp() override {
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  }
};

// Builds an array from pairs. A failed creation is recorded by EXPECT, which does not stop the
// function, so the null check has to keep Add from being called on nothing.
qx::ComPtr<IEnumArray> enumArray(const Pairs& pairs) {
  qx::ComPtr<IEnumArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, a.put_void()), S_OK);
  if (!a) return a;
  for (const auto& [id, text] : pairs) EXPECT_EQ(a->Add(id, const_cast<LPWSTR>(text.c_str())), S_OK);
  return a;
}

// Turns an array into values that can be compared. Identifier and description share the index i. A
// null array gives an empty result and a null description an empty text, so neither can be told
// from its empty counterpart here.
Pairs pairsOf(IEnumArray* a) {
  Pairs out;
  if (!a) return out;
  for (ULONG i = 0; i < a->GetCount(); ++i) {
    const LPWSTR text = a->Desc(i);
    out.emplace_back(a->Ary()[i], text ? text : u"");
  }
  return out;
}

// Reads the list through the public getter, so each call compares a copy newly handed out and
// releases it on return.
Pairs listOf(IRecomTemplate* t) {
  qx::ComPtr<IEnumArray> copy;
  EXPECT_EQ(t->GetRecomList(copy.put()), S_OK);
  return pairsOf(copy.get());
}

// The identifiers 1 and 7 differ from the positions 0 and 1, so a mix-up of index and identifier
// would show.
const Pairs kTwo = {{1, u"Check the bearing"}, {7, u"Align"}};

TEST_F(RecomTemplate, AnswersTheCommonContractWithoutCommonFields) {
  auto t = make<IRecomTemplate>(CLSID_RecomTemplate);
  ASSERT_TRUE(t);
  qx::ComPtr<IStructTemplate> common = t.query<IStructTemplate>();
  // Both sides are cast to the same base before comparing: the queried common interface must be
  // the very pointer the upcast gives.
  EXPECT_EQ(static_cast<void*>(common.get()), static_cast<void*>(static_cast<IStructTemplate*>(t.get())));
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(t->GetId(), -1);
  EXPECT_EQ(t->GetParentId(), -1);
  // The getters have nothing to return but still give an empty string and not null, as the other
  // templates do.
  for (LPCWSTR text : {t->GetName(), t->GetTextCode(), t->GetComment()}) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"");
  }
  EXPECT_EQ(t->SetId(1), E_NOTIMPL);
  EXPECT_EQ(t->SetParentId(1), E_NOTIMPL);
  EXPECT_EQ(t->SetName(u"x"), E_NOTIMPL);
  EXPECT_EQ(t->SetTextCode(u"x"), E_NOTIMPL);
  EXPECT_EQ(t->SetComment(u"x"), E_NOTIMPL);
  // The five refused setters must not have marked anything as changed.
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  // The word is stored as given, including the top bit and others that stand for no member here.
  EXPECT_EQ(t->SetChanged(0x80000010u), S_OK);
  EXPECT_EQ(t->GetChanged(), 0x80000010u);
  // A fresh template hands out an empty array; that is a success, not an error.
  EXPECT_EQ(listOf(t.get()), Pairs{});
}

TEST_F(RecomTemplate, ListIsSetAndHandedOutAsCopies) {
  auto t = make<IRecomTemplate>(CLSID_RecomTemplate);
  auto given = enumArray(kTwo);
  ASSERT_EQ(t->SetRecomList(given.get()), S_OK);
  EXPECT_EQ(t->GetChanged(), CH_RECOM_list);
  // Changing the caller's array after the call must not reach the template.
  given->Add(9, const_cast<LPWSTR>(u"later"));  // the template took a copy
  EXPECT_EQ(listOf(t.get()), kTwo);

  qx::ComPtr<IEnumArray> copy;
  ASSERT_EQ(t->GetRecomList(copy.put()), S_OK);
  // The same in the other direction: an entry added to the array handed out stays with the caller.
  copy->Add(3, const_cast<LPWSTR>(u"mine"));
  EXPECT_EQ(listOf(t.get()), kTwo);

  // Cleared so that a refused SetRecomList which still set its bit would be seen.
  t->SetChanged(0);
  EXPECT_EQ(t->SetRecomList(nullptr), E_INVALIDARG);
  // This object exists but is no enumeration array, so the answer is E_NOINTERFACE, while null is
  // E_INVALIDARG.
  auto other = make<IPCX45Template>(CLSID_PCX45Template);
  EXPECT_EQ(t->SetRecomList(other.get()), E_NOINTERFACE);
  EXPECT_EQ(t->GetChanged(), 0u);
  EXPECT_EQ(listOf(t.get()), kTwo);
  EXPECT_EQ(t->GetRecomList(nullptr), E_POINTER);
}

// Changed, then the enumeration array's own stream: the descriptions as counted records (byte
// length including the terminating zero), then the identifiers.
TEST_F(RecomTemplate, StreamByteForByte) {
  auto t = make<IRecomTemplate>(CLSID_RecomTemplate);
  // The temporary array is released at the end of this statement, so the template depends on its
  // own copy from here on.
  t->SetRecomList(enumArray({{1, u"ab"}, {7, u""}}).get());
  t->SetChanged(0x11);
  Bytes expected;
  qx::ByteWriter w(expected);
  w.u32(0x11);
  w.u32(2);
  // "ab" and its terminator are three 16-bit units, 6 bytes. The empty text below is the
  // terminator alone, 2 bytes.
  w.u32(6);
  w.u16(u'a');
  w.u16(u'b');
  w.u16(0);
  w.u32(2);
  w.u16(0);
  // The identifiers have a count of their own, equal to that of the descriptions. The whole stream
  // is 4 + 4 + 10 + 6 + 4 + 8 = 36 bytes.
  w.u32(2);
  w.u32(1);
  w.u32(7);
  qxdatcls::test::expectValueClass(t.query<IMarshaledObject>().get(), &expected);

  // An empty list: Changed and two empty counts.
  auto empty = make<IMarshaledObject>(CLSID_RecomTemplate);
  EXPECT_EQ(streamBytes(empty.get()), Bytes(12, 0));
}

TEST_F(RecomTemplate, CloneAndAssign) {
  auto t = make<IRecomTemplate>(CLSID_RecomTemplate);
  t->SetRecomList(enumArray(kTwo).get());
  // Replaces the list's bit by a value no setter produces here, so the copies must have taken the
  // word from the source.
  t->SetChanged(0x5);
  auto m = t.query<IMarshaledObject>();

  qx::ComPtr<IRecomTemplate> clone;
  ASSERT_EQ(m->Clone(IID_IRecomTemplate, clone.put_void()), S_OK);
  EXPECT_NE(clone.get(), t.get());
  EXPECT_EQ(clone->GetChanged(), 0x5u);
  EXPECT_EQ(listOf(clone.get()), kTwo);
  qx::ComPtr<IUnknown> none;
  // An interface the class does not support fails, and the output pointer stays empty.
  EXPECT_EQ(m->Clone(IID_IPCX45Template, none.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(none);

  auto target = make<IRecomTemplate>(CLSID_RecomTemplate);
  auto tm = target.query<IMarshaledObject>();
  ASSERT_EQ(tm->Assign(t.get()), S_OK);
  EXPECT_EQ(target->GetChanged(), 0x5u);
  EXPECT_EQ(listOf(target.get()), kTwo);

  // A value other than the source's 0x5, so that the two refused calls below can be seen to leave
  // the bits alone.
  target->SetChanged(0x40);
  auto pcx = make<IPCX45Template>(CLSID_PCX45Template);
  EXPECT_EQ(tm->Assign(pcx.get()), E_NOINTERFACE);
  EXPECT_EQ(tm->Assign(nullptr), E_INVALIDARG);
  EXPECT_EQ(target->GetChanged(), 0x40u);
  EXPECT_EQ(listOf(target.get()), kTwo);
}

// Without the enumeration array class the template exists without a list: its bits work,
// everything needing the list answers E_NOINTERFACE, and it cannot be marshalled.
TEST(RecomTemplateWithoutList, RefusesWhatNeedsTheListAndCannotBeMarshalled) {
  // Creation must succeed even though the list inside could not be created; the failure appears
  // only in the calls that need it.
  auto t = make<IRecomTemplate>(CLSID_RecomTemplate);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->SetChanged(3), S_OK);
  EXPECT_EQ(t->GetChanged(), 3u);
  EXPECT_EQ(std::u16string(t->GetName()), u"");
  qx::ComPtr<IEnumArray> list;
  EXPECT_EQ(t->GetRecomList(list.put()), E_NOINTERFACE);
  EXPECT_FALSE(list);
  auto plant = make<IUnknown>(CLSID_PCX45Template);
  EXPECT_EQ(t->SetRecomList(plant.get()), E_NOINTERFACE);

  auto m = t.query<IMarshaledObject>();
  // A size of zero goes with the refusal to write: there is no stream to announce.
  EXPECT_EQ(m->GetStreamMaxSize(), 0u);
  qx::ComPtr<IStream> stm = qx::test::streamOf({});
  EXPECT_EQ(m->WriteStream(stm.get()), E_NOINTERFACE);
  // Twelve zero bytes are the valid stream of an empty list, so this refusal is due to the absent
  // list and not to the data.
  EXPECT_EQ(m->ReadStream(qx::test::streamOf(Bytes(12, 0)).get()), E_NOINTERFACE);
  // WriteStream must not have put out even the bits before it failed. This is checked before the
  // marshalling attempt, which uses the same stream.
  EXPECT_EQ(qx::test::bytesOf(stm.get()), Bytes{});
  qx::ComPtr<IUnknown> clone;
  EXPECT_EQ(m->Clone(IID_IRecomTemplate, clone.put_void()), E_NOINTERFACE);
  EXPECT_FALSE(clone);
  // Even the template itself is refused as a source, since there is no list on either side.
  EXPECT_EQ(m->Assign(t.get()), E_NOINTERFACE);
  EXPECT_EQ(CoMarshalInterface(stm.get(), IID_IRecomTemplate, t.get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL),
            E_NOINTERFACE);
  // None of the failed calls, ReadStream with its zero word included, has touched the bits.
  EXPECT_EQ(t->GetChanged(), 3u);
}

}  // namespace
