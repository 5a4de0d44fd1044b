// The portable collector control's manager interface: its slots follow the type library
// (IDispatch's seven first).
#include <gtest/gtest.h>

#include "FieldUnitsX/FieldUnitsX.h"
#include "slots.h"

namespace {

using qx::test::vtableSlot;

TEST(FieldUnitsXInterfaces, SlotsFollowTheTypeLibrary) {
  EXPECT_EQ(vtableSlot(&IQXPL_PortDev_XMgr::Initialize), 7u);
  EXPECT_EQ(vtableSlot(&IQXPL_PortDev_XMgr::Finalize), 8u);
}

}  // namespace
