// The libraries of the tests registered into the test's installation; the stand-ins of the
// objects around a converter are shared with the collector manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "SurveySerial/SurveySerial.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/onlinedevice.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/guids.h"
#include "qxcontsup/txtstruct.h"
#include "qxplatform.h"

namespace sgsup::test {

class Libraries : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"ZeltValueObjects", "ZeltDict_DomainObjects", "SurveySerial",
                                              "SurveyGatherDO", "SurveyGatherSup"}));
  }
  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
};

using qx::fakes::FakeDevice;
using qx::fakes::FakeProcessor;

}  // namespace sgsup::test
