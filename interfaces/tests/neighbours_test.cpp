// Method numbers and stored forms of the data classes, object classes, database objects and
// container support declarations.
#include <gtest/gtest.h>

#include "qxclass/qxclass.h"
#include "qxcont/qxcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/qxdbobj.h"
#include "slots.h"

namespace {

using qx::test::methodNumber;

// Worked through for IPanelControlData::GetName on a 64-bit build: it lies in slot 5, 40 bytes
// into the vtable, so the member-function pointer holds 41; (41 - 1) / 8 gives 5, and methodNumber
// takes off 2, leaving 3.
TEST(NeighbourInterfaces, MethodNumbersCallersUse) {
  EXPECT_EQ(methodNumber(&IPanelControlData::GetName), 3u);
  EXPECT_EQ(methodNumber(&IPanelControlData::SetName), 4u);
  EXPECT_EQ(methodNumber(&IPanelControlData::GetValue), 6u);
  EXPECT_EQ(methodNumber(&IPanelControlData::SetValue), 7u);
  EXPECT_EQ(methodNumber(&IPanelControlData::IsValueSet), 10u);
  EXPECT_EQ(methodNumber(&IPanelControlData::IsNameSet), 11u);
  EXPECT_EQ(methodNumber(&IPanelControlData::SetDataFromEncoder), 16u);
  EXPECT_EQ(methodNumber(&IObjectArray::Alloc), 1u);
  EXPECT_EQ(methodNumber(&IObjectArray::GetCount), 4u);
  EXPECT_EQ(methodNumber(&IObjectArray::AddSchema), 7u);
  EXPECT_EQ(methodNumber(&IObjectArray::GetItem), 8u);
  EXPECT_EQ(methodNumber(&IObjectArray::AddItem), 9u);
  EXPECT_EQ(methodNumber(&IObjectArray::ReadItems), 14u);
  EXPECT_EQ(methodNumber(&IObjectArray::WriteItems), 15u);
  EXPECT_EQ(methodNumber(&IObjectSet::GetMembersStreamSize), 5u);
  EXPECT_EQ(methodNumber(&IObjectSet::WriteMembers), 7u);
  EXPECT_EQ(methodNumber(&IObjidScalar::SetValue), 2u);
  EXPECT_EQ(methodNumber(&IODRefDataDescShortSymbol::FindId), 3u);
  EXPECT_EQ(methodNumber(&IODRefDataDescShortSymbol::GetDesc), 4u);
  EXPECT_EQ(methodNumber(&IODRefDataDescShortSymbol::GetShort), 6u);
  EXPECT_EQ(methodNumber(&IShortcut::GetTargetClass), 4u);
  EXPECT_EQ(methodNumber(&IRunObject::Stop), 3u);
  EXPECT_EQ(methodNumber(&IDataStorage::GetTrend), 1u);
  EXPECT_EQ(methodNumber(&IDataStorage::SetDataTemplate), 4u);
  EXPECT_EQ(methodNumber(&IDBDataValue::Insert), 9u);
  EXPECT_EQ(methodNumber(&IDBDataValue::Update), 12u);
  EXPECT_EQ(methodNumber(&IDBPointEvent::InsertEvent), 2u);
  EXPECT_EQ(methodNumber(&IEventSource::SetHandlerParam), 3u);
  EXPECT_EQ(methodNumber(&IEventHandler::EvSourceTerminated), 2u);
  EXPECT_EQ(methodNumber(&IAgregateInit::DeleteData), 3u);
}

TEST(DataParts, StoredForms) {
  DATAATTR_tag a = qx::defaultDataAttr();
  a.time = {0x01020304, 0x05060708};
  a.value0 = 9;
  std::vector<uint8_t> out;
  qx::ByteWriter w(out);
  qx::writeDataAttr(w, a);
  // 32 bytes: the time as two little-endian words with the low word first, value0 as 9, four zero
  // bytes, twelve 0xFF bytes and four zero bytes. Apart from the time and value0 these are the
  // defaults, so a change to defaultDataAttr changes this expectation too.
  const std::vector<uint8_t> want = {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 9,    0,    0,
                                     0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0};
  EXPECT_EQ(out, want);
  // Starts zeroed, so the -1 found in value2 below can only have come from the stored bytes.
  DATAATTR_tag back{};
  qx::ByteReader r(out.data(), out.size());
  ASSERT_TRUE(qx::readDataAttr(r, back));
  EXPECT_EQ(back.value2, -1);
  EXPECT_EQ(back.time.dwHighDateTime, 0x05060708u);

  // The writer still refers to this vector; emptying it first leaves only the second record for
  // the comparison.
  out.clear();
  qx::writeInspData(w, qx::defaultInspData());
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  INSPDATA_tag insp{};
  // One byte less than the 16 just written: the reader must report a cut record as a failure.
  qx::ByteReader shortReader(out.data(), 15);
  EXPECT_FALSE(qx::readInspData(shortReader, insp));
}

}  // namespace
