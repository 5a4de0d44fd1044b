// A record set's columns named by code in a process that has not loaded their classes' library
// yet, as a container server or a program that opens a container and makes a point's storage
// first: the library is loaded for them (a library puts its value classes on the process's list
// as it loads). Runs in a child process of this program, which starts with none of the
// installation's libraries loaded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/testing.h"
#include "qxdatcls/qxdatcls.h"

namespace qxclass_test {
namespace {

constexpr const char* kChildVariable = "QXCLASS_FRESH_PROCESS_CHILD";

TEST(FreshProcessChild, ASetTakesAValueClassWhoseLibraryIsNotLoadedYet) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child process of FreshProcess";
  qx::test::registerInstallation();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    qx::ComPtr<IObjectSet> set;
    ASSERT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectSet, set.put_void()), S_OK);
    ASSERT_FALSE(qx::isValueObjectClass(CLSID_FloatScalar)) << "the value classes' library is loaded already";
    EXPECT_EQ(set->AddSchema(&CLSID_FloatScalar, &IID_IFloatScalar, &IID_IFloatScalar), S_OK);
    EXPECT_TRUE(qx::isValueObjectClass(CLSID_FloatScalar));
    // A class that no library serves stays refused.
    const GUID unknown = {0x5D0B1E7A, 0x2C41, 0x4F0E, {0x9B, 0x1F, 0x3A, 0x6C, 0x2E, 0x90, 0x11, 0x7D}};
    EXPECT_EQ(set->AddSchema(&unknown, &IID_IFloatScalar, &IID_IFloatScalar), E_ACCESSDENIED);
  }
  CoUninitialize();
}

TEST(FreshProcess, ASetTakesAValueClassWhoseLibraryIsNotLoadedYet) {
  EXPECT_EQ(qx::test::runSelfChild("FreshProcessChild.*", {{kChildVariable, "1"}}), 0);
}

}  // namespace
}  // namespace qxclass_test
