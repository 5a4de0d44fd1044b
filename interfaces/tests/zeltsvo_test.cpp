// The signal view's view-property interfaces: their methods follow the type library (the dual
// interfaces' own methods after IDispatch's four, each property's get before its put).
#include <gtest/gtest.h>

#include "Zelt_SVO/Zelt_SVO.h"
#include "slots.h"

namespace {

using qx::test::methodNumber;

TEST(ZeltSvoInterfaces, MethodNumbersFollowTheTypeLibrary) {
  EXPECT_EQ(methodNumber(&ISvo_ViewProp::get_ScreenViewProp), 1u);
  EXPECT_EQ(methodNumber(&ISvo_ViewProp::putref_PrintViewProp), 4u);
  EXPECT_EQ(methodNumber(&ISvo_DeviceViewProp::get_PaneProp), 5u);
  EXPECT_EQ(methodNumber(&ISvo_DeviceViewProp::putref_AutoLabelProp), 14u);
  EXPECT_EQ(methodNumber(&ISvo_PaneProp::get_Grid), 5u);
  EXPECT_EQ(methodNumber(&ISvo_PaneProp::put_WallBackColor), 14u);
  EXPECT_EQ(methodNumber(&ISvo_AxeProp::get_AxeTextHeight), 9u);
  EXPECT_EQ(methodNumber(&ISvo_AxeProp::put_FillAxeColor), 12u);
  EXPECT_EQ(methodNumber(&ISvo_LineProp::get_IsFillBand), 19u);
  EXPECT_EQ(methodNumber(&ISvo_LineProp::put_CursorColor), 22u);
  EXPECT_EQ(methodNumber(&ISvo_LabelProp::get_LabelTextHeight), 7u);
  EXPECT_EQ(methodNumber(&ISvo_LabelProp::put_LabelMarkColor), 14u);
}

}  // namespace
