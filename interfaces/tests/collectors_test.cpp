// Method numbers of the portable collectors' link interfaces, as the pages call them.
#include <gtest/gtest.h>

#include "FieldUnits/adapter.h"
#include "FieldUnits/dataobjects.h"
#include "FieldUnits/routes.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"
#include "slots.h"

namespace {

using qx::test::methodNumber;

// A method's number follows from its place in the interface declaration, so adding, removing or
// moving a method shifts the ones after it and breaks callers that use numbers. EXPECT is used
// rather than ASSERT so that one run reports every number that moved.
TEST(CollectorInterfaces, MethodNumbers) {
  EXPECT_EQ(methodNumber(&ICollectorPcx45::Connect), 1u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45::Disconnect), 2u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45::GetLastErrorCode), 3u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45::SetDeviceInfo), 4u);
  // Numbering continues at 5, right after SetDeviceInfo at 4, so a method added to ICollectorPcx45
  // would move all of these.
  EXPECT_EQ(methodNumber(&ICollectorPcx45Vibro::GetRoutes), 5u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45Vibro::LoadRoute), 6u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45Vibro::DeleteRoute), 7u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45Vibro::ReadRouteData), 8u);
  // The route point interfaces count from 1 again, independent of the collector that supplies
  // them.
  EXPECT_EQ(methodNumber(&ICollectorPcx45RoutePoints::GetPointCount), 1u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45RoutePoints::GetPointInfo), 2u);
  EXPECT_EQ(methodNumber(&ICollectorPcx45RoutePoints::GetPointData), 3u);
  EXPECT_EQ(methodNumber(&ICollectorPcx25::Connect), 1u);
  // Number 4 is GetDeviceInfo here but SetDeviceInfo in ICollectorPcx45, and LoadRoute is 5
  // instead of 6. The two collectors therefore cannot be called through one shared set of numbers.
  EXPECT_EQ(methodNumber(&ICollectorPcx25::GetDeviceInfo), 4u);
  EXPECT_EQ(methodNumber(&ICollectorPcx25::LoadRoute), 5u);
  EXPECT_EQ(methodNumber(&ICollectorPcx25::ReadRouteData), 6u);
  EXPECT_EQ(methodNumber(&ICollectorPcx25RoutePoints::GetPointInfo), 2u);
  EXPECT_EQ(methodNumber(&ICollectorPcx25RoutePoints::GetPointData), 3u);
  EXPECT_EQ(methodNumber(&ICollectorRoutePoints::CreateRoutePoints), 1u);
  // The device template: the twelve template methods, then 13 to 20.
  EXPECT_EQ(methodNumber(&IQXPLPortableDevTemplate3::SetChanged), 12u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDevTemplate3::GetSettings), 13u);
  // Checking 13, 17 and 20 reveals a method inserted or lost between them, but not two unchecked
  // neighbours that swapped places.
  EXPECT_EQ(methodNumber(&IQXPLPortableDevTemplate3::GetInspFilePath), 17u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDevTemplate3::SetIsInspToFile), 20u);
  // The device data: each interface extends the one before.
  EXPECT_EQ(methodNumber(&IQXPLPortableDevData3::GetDescription), 2u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDevData3::GetUnitSensConf), 4u);
  // The same method name is number 20 in the template interface, so the numbers of the template
  // and of the data must not be mixed.
  EXPECT_EQ(methodNumber(&IQXPLPortableDevData3::SetIsInspToFile), 8u);
  // Stream parts: size, read, write per part.
  EXPECT_EQ(methodNumber(&ITemplateStreamPartsA::GetUnitSensConfPartSize), 4u);
  // With three methods per part, the part that starts at 4 takes 4 to 6 and the next one 7 to 9,
  // so its write method is 9.
  EXPECT_EQ(methodNumber(&ITemplateStreamPartsA::WriteInspSettingsPart), 9u);
  EXPECT_EQ(methodNumber(&ITemplateStreamPartsB::GetTransducersPartSize), 4u);
  EXPECT_EQ(methodNumber(&IQXPLPortableCheckResults::Clear), 4u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDevOutRoutePoint::SetContainerPoint), 8u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDeviceRoute::SetNumber1), 7u);
  EXPECT_EQ(methodNumber(&IQXPLPortableDeviceRoute::GetNumber2), 10u);
  // The portable device adapter: Initialize first, Disconnect ninth.
  EXPECT_EQ(methodNumber(&IQXPL_PortDev_Adapter::Initialize), 1u);
  EXPECT_EQ(methodNumber(&IQXPL_PortDev_Adapter::GetRouteData), 6u);
  EXPECT_EQ(methodNumber(&IQXPL_PortDev_Adapter::WriteOutRouteData), 8u);
  EXPECT_EQ(methodNumber(&IQXPL_PortDev_Adapter::Disconnect), 9u);
}

// These checks are samples from each interface, mostly at high numbers, where a shift caused by
// any earlier method shows up.
TEST(CollectorInterfaces, RouteValueObjectMethodNumbers) {
  EXPECT_EQ(methodNumber(&IZeltDict_PortableDeviceInfo::SetMaxRouteCnt), 16u);
  EXPECT_EQ(methodNumber(&IZeltDict_PortableDeviceRoute::GetRouteData), 13u);
  EXPECT_EQ(methodNumber(&IZeltDict_PortableDeviceRoute::SetMeasureCnt), 18u);
  // Follows directly on SetMeasureCnt at 18 in IZeltDict_PortableDeviceRoute, so a method added
  // there would move this one too.
  EXPECT_EQ(methodNumber(&IZeltDict_PortableDeviceRoute2::SetCustomRotationFrequency), 19u);
  EXPECT_EQ(methodNumber(&IZeltDict_PortableDeviceRoute2::GetCustomRegimeParameters), 22u);
  EXPECT_EQ(methodNumber(&IZeltDict_RoutePoint::SetParameter), 16u);
  EXPECT_EQ(methodNumber(&IZeltDict_RoutePointParameter::SetParamValue), 4u);
  EXPECT_EQ(methodNumber(&IZeltDict_RoutePointShaftSpeed::SetShaftSpeed), 6u);
}

}  // namespace
