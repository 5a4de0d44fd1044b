// Interface tables of the machine editor control as its type library orders them (the dual
// interfaces' own methods follow IDispatch's four), and of the direction table.
#include <gtest/gtest.h>

#include "RigEditor/rigeditor.h"
#include "qxdatcls/refdata.h"
#include "slots.h"

namespace {

using qx::test::methodNumber;

TEST(RigEditorInterfaces, MethodNumbersFollowTheTypeLibrary) {
  EXPECT_EQ(methodNumber(&IRigEditor::SetLanguage), 5u);
  EXPECT_EQ(methodNumber(&IRigEditor::GetGrid), 7u);
  EXPECT_EQ(methodNumber(&IRigEditor::SetName), 8u);
  // Grid methods 5 to 28 carry the dispatch ids 3 to 26, then 31 to 33.
  EXPECT_EQ(methodNumber(&IRigEditorGrid::GetElementsArray), 5u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::GetDevTemplate), 11u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::SetCallback), 18u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::GetFilterTypes), 23u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::GetDirectionTypes), 24u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::SetCellsColor), 28u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::Refill), 29u);
  EXPECT_EQ(methodNumber(&IRigEditorGrid::DisableActions), 31u);
  EXPECT_EQ(methodNumber(&IMachineTemplateME::Channels), 9u);
  EXPECT_EQ(methodNumber(&IMachineTemplateME::GetDefaultBand), 12u);
  EXPECT_EQ(methodNumber(&ISignalTemplate::SetNotUsed), 5u);
  EXPECT_EQ(methodNumber(&ISignalTemplate::SpectrumAverageSync), 15u);
  EXPECT_EQ(methodNumber(&INameIDArray::Free), 5u);
  EXPECT_EQ(methodNumber(&INameIDArray::AddGroup), 9u);
  EXPECT_EQ(methodNumber(&IDWordArray::Add), 10u);
  EXPECT_EQ(methodNumber(&IFltArray::Find), 12u);
  EXPECT_EQ(methodNumber(&IPoint::GetChanged), 9u);
  EXPECT_EQ(methodNumber(&IPoint::Control), 23u);
  EXPECT_EQ(methodNumber(&ISignal::GetFilter), 31u);
}

}  // namespace
