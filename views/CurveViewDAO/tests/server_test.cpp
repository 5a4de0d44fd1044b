// The CurveViewDAO and StoreAccessDAO libraries as the system loads them: registry keys, class
// factories and the objects handed out.
#include <gtest/gtest.h>

#include <filesystem>

#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxdao/curveview.h"
#include "qxdao/testing/library.h"
#include "qxplatform.h"

namespace fs = std::filesystem;

namespace {

using qx::dao::testing::GetClassObjectFn;
using qx::dao::testing::NoArgsFn;
using qx::dao::testing::CreateThroughFactory;
using Library = qx::dao::testing::ComponentLibrary;

using Row = qx::dao::testing::ClassRow;
// Class, registered description and main interface of each class in the library. The tree class is
// listed under the finder's description, so a description alone does not identify a class.
const Row kRows[] = {
    {&CLSID_TrendsSourceDAO, u"TrendsSourceDAO", &IID_IQXPL_RazAdid_PointTrendsSource},
    {&CLSID_FamilyDAO, u"FamilyDAO", &IID_IQXPL_RazAdid_TrendSetsPreparation},
    {&CLSID_FamilyFinder, u"FamilyFinder", &IID_IQXPL_RazAdid_FamilyFinder},
    {&CLSID_TrendsTree, u"FamilyFinder", &IID_IQXPL_RazAdid_TrendsTree},
    {&CLSID_ChildrenTrendsSourceDAO, u"QXPL_ChildrenTrendsSourceDAO", &IID_IQXPL_RazAdid_ChildrenTrendsSource},
};

// The count checks the table itself, so that nobody gives the tree class a description of its own
// here; the library is then held against the same rows.
TEST(CurveViewServer, RegistersEveryClassInProcessTwoUnderFamilyFinder) {
  int finders = 0;
  for (const Row& row : kRows) finders += std::u16string(row.description) == u"FamilyFinder";
  EXPECT_EQ(finders, 2);
  Library lib("CurveViewDAO");
  qx::dao::testing::ExpectRegistersInProc(lib, kRows);
}

// Each class is created through its factory, asked for its binding interface and released again.
// SetContainer has to refuse null, and the object must not offer IUnknownContainerObject.
TEST(CurveViewServer, FactoriesHandOutBindableObjects) {
  Library lib("CurveViewDAO");
  ASSERT_NE(lib.handle, nullptr);
  auto getClassObject = lib.entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = lib.entry<NoArgsFn>("DllCanUnloadNow");
  for (const Row& row : kRows) {
    SCOPED_TRACE(qx::toUtf8(row.description));
    qx::ComPtr<IUnknown> object;
    ASSERT_NO_FATAL_FAILURE(CreateThroughFactory(getClassObject, canUnload, *row.clsid, *row.iid, object));
    qx::ComPtr<IObjectInterfaceInit> init;
    ASSERT_EQ(object->QueryInterface(IID_IObjectInterfaceInit, init.put_void()), S_OK);
    EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
    qx::ComPtr<IUnknown> other;
    EXPECT_EQ(object->QueryInterface(IID_IUnknownContainerObject, other.put_void()), E_NOINTERFACE);
    // Both references have to go before DllCanUnloadNow is asked, because a living object keeps
    // the library in use. Checking inside the loop ties a leaked reference to the class in the
    // trace.
    init.reset();
    object.reset();
    EXPECT_EQ(canUnload(), S_OK);
  }
  qx::ComPtr<IClassFactory> none;
  // IID_IUnknown is no class id of this library, so it stands for an unknown class.
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, none.put_void()), CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
