// The collector controls' interfaces: their vtable slots follow the type library (IDispatch's
// seven first).
#include <gtest/gtest.h>

#include "SurveyGatherX/SurveyGatherX.h"
#include "slots.h"

namespace {

using qx::test::vtableSlot;

// Compares raw slots, so the counts include inherited methods: IUnknown's three and IDispatch's
// four fill slots 0 to 6. For both properties put comes before get.
TEST(SurveyGatherXInterfaces, SlotsFollowTheTypeLibrary) {
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::put_BtnTextStyle), 7u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::get_BtnTextStyle), 8u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::put_BtnImageSize), 9u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::get_BtnImageSize), 10u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::Initialize), 11u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Mgr::Finalize), 12u);
  // This interface starts at slot 3, directly after IUnknown's three methods, with no room for
  // IDispatch's.
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Control::Disconnect), 3u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Control::GetOrbit), 4u);
  EXPECT_EQ(vtableSlot(&ISurveyGatherX_Control::GetTrend), 5u);
}

}  // namespace
