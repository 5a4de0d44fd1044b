// The vtable slots that callers rely on (IUnknown's methods are slots 0 to 2).
#include <gtest/gtest.h>

#include "../../../interfaces/tests/slots.h"
#include "arvdb/arvdb.h"

using qx::test::vtableSlot;

// A compiled caller reaches a method by its index in the table, so inserting, removing or
// reordering a virtual method shifts the ones after it. EXPECT_EQ carries on after a mismatch, so
// one run lists all the slots that moved.
TEST(ArvSlots, MethodsSitInTheirSlots) {
  EXPECT_EQ(vtableSlot(&IARVDatabase::Connect), 3u);
  EXPECT_EQ(vtableSlot(&IARVDatabase::CreateDatabase), 4u);
  EXPECT_EQ(vtableSlot(&IARVConnection::GetSharedReadOnlyTransaction), 3u);
  EXPECT_EQ(vtableSlot(&IARVConnection::StartTransaction), 4u);
  // The jump from 4 to 7 means two more entries, 5 and 6, lie between these methods; they must
  // stay even though no line names them.
  EXPECT_EQ(vtableSlot(&IARVConnection::StartTransactionEx), 7u);
  EXPECT_EQ(vtableSlot(&IARVTransaction::NewQuery), 3u);
  EXPECT_EQ(vtableSlot(&IARVTransaction::Commit), 7u);
  // A method inserted between Commit and Rollback would leave Commit at 7 but push Rollback to 10
  // and NewQueryEx to 11.
  EXPECT_EQ(vtableSlot(&IARVTransaction::Rollback), 9u);
  EXPECT_EQ(vtableSlot(&IARVTransaction::NewQueryEx), 10u);
  EXPECT_EQ(vtableSlot(&IARVTransaction3::Begin), 3u);
  // Slot 3 directly follows IUnknown, so this interface cannot extend IARVDataSet, whose own
  // methods reach slot 42.
  EXPECT_EQ(vtableSlot(&IARVDataSet2::HasRows), 3u);
  EXPECT_EQ(vtableSlot(&IARVSQLScriptor::SetHandler), 3u);
  EXPECT_EQ(vtableSlot(&IARVSQLScriptor::ExecuteScriptFile), 5u);
  EXPECT_EQ(vtableSlot(&IARVSQLScriptorHandler::OnScriptError), 3u);
  // The pair type converts the plain literals to size_t, so they need no u suffix.
  const std::pair<size_t, size_t> dataSet[] = {
      {vtableSlot(&IARVDataSet::Open), 4},          {vtableSlot(&IARVDataSet::Close), 5},
      {vtableSlot(&IARVDataSet::Execute), 6},       {vtableSlot(&IARVDataSet::Next), 7},
      {vtableSlot(&IARVDataSet::EndOfFile), 9},     {vtableSlot(&IARVDataSet::GetAsString), 12},
      {vtableSlot(&IARVDataSet::GetAsLONG), 13},    {vtableSlot(&IARVDataSet::GetAsULONG), 14},
      {vtableSlot(&IARVDataSet::GetAsBool), 17},    {vtableSlot(&IARVDataSet::GetAsDateTime), 18},
      {vtableSlot(&IARVDataSet::GetAsFloat), 20},   {vtableSlot(&IARVDataSet::GetAsBinary), 21},
      {vtableSlot(&IARVDataSet::HasValue), 22},     {vtableSlot(&IARVDataSet::SetParamAsString), 24},
      {vtableSlot(&IARVDataSet::SetParamAsLong), 26}, {vtableSlot(&IARVDataSet::SetParamAsULong), 28},
      {vtableSlot(&IARVDataSet::SetParamAsBool), 34}, {vtableSlot(&IARVDataSet::SetParamAsDateTime), 36},
      {vtableSlot(&IARVDataSet::SetParamAsFloat), 40}, {vtableSlot(&IARVDataSet::SetParamAsBinary), 42},
  };
  // A failure here prints the numbers, not the method; each expected slot occurs once in the
  // table, so it identifies the row.
  for (auto [got, want] : dataSet) EXPECT_EQ(got, want);
  const std::pair<size_t, size_t> proc[] = {
      {vtableSlot(&IARVStoredProcParams::DeclareLong), 7},      {vtableSlot(&IARVStoredProcParams::DeclareFloat), 8},
      {vtableSlot(&IARVStoredProcParams::DeclareDateTime), 12}, {vtableSlot(&IARVStoredProcParams::GetParamAsLong), 15},
      {vtableSlot(&IARVStoredProcParams::SetParamAsLong), 16},  {vtableSlot(&IARVStoredProcParams::SetParamAsDateTime), 26},
      {vtableSlot(&IARVStoredProcParams::GetParamAsFloat), 29}, {vtableSlot(&IARVStoredProcParams::ExecuteProc), 35},
  };
  for (auto [got, want] : proc) EXPECT_EQ(got, want);
}
