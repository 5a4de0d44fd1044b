// The StoreAccessDAO library as the system loads it: its class table in the registry, its class
// factories, and its binding of ConvertUnits.
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreAccessDAO/storeaccess.h"
#include "qx/comptr.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/library.h"
#include "qxplatform.h"
#include "storeaccess.h"

namespace fs = std::filesystem;

namespace {

using qx::dao::testing::GetClassObjectFn;
using qx::dao::testing::NoArgsFn;
using qx::dao::testing::CreateThroughFactory;
using Library = qx::dao::testing::ComponentLibrary;

using StoreRow = qx::dao::testing::ClassRow;
// Each row pairs a class id with the description it is registered under and the interface its
// factory is asked for. Both table-driven tests read it, so a class added here is covered by the
// registration check and by the factory check.
const StoreRow kStoreRows[] = {
    {&CLSID_OutOfRouteData, u"DataAccessObjects_OutOfRouteData_DAO", &IID_IDataAccessObjects_OutOfRouteData_DAO},
    {&CLSID_ContainerUpdater, u"DataAccessObjects_UpdateContainerDAO", &IID_IDataAccessObjects_UpdateContainer_DAO},
    {&CLSID_PrepareForArch, u"DataAccessObjects_PrepareForArchDAO", &IID_IDataAccessObjects_PrepareForArch_DAO},
};

TEST(StoreAccessServer, RegistersItsThreeClassesInProcess) {
  Library lib("StoreAccessDAO");
  qx::dao::testing::ExpectRegistersInProc(lib, kStoreRows);
}

TEST(StoreAccessServer, FactoriesHandOutBindableObjectsAndRefuseAggregation) {
  Library lib("StoreAccessDAO");
  ASSERT_NE(lib.handle, nullptr);
  auto getClassObject = lib.entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = lib.entry<NoArgsFn>("DllCanUnloadNow");
  for (const StoreRow& row : kStoreRows) {
    SCOPED_TRACE(qx::toUtf8(row.description));
    qx::ComPtr<IUnknown> object;
    // A fatal failure inside the helper returns from the helper alone. This wrapper ends the test
    // as well, so a null object is not used below.
    ASSERT_NO_FATAL_FAILURE(CreateThroughFactory(getClassObject, canUnload, *row.clsid, *row.iid, object));
    qx::ComPtr<IObjectInterfaceInit> init;
    ASSERT_EQ(object->QueryInterface(IID_IObjectInterfaceInit, init.put_void()), S_OK);
    EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
    EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
    EXPECT_EQ(init->SetReserved(nullptr), S_OK);
    // Both references go before the library is asked whether it can unload, because a living
    // object would be a reason to answer otherwise. Asking in each round ties a leaked reference
    // to its class.
    init.reset();
    object.reset();
    EXPECT_EQ(canUnload(), S_OK);
  }
  qx::ComPtr<IClassFactory> none;
  // IID_IUnknown serves as a class id that is not in the table, so the class lookup itself has to
  // refuse it.
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, none.put_void()), CLASS_E_CLASSNOTAVAILABLE);
}

TEST(StoreAccessServer, ConvertUnitsWithoutTheLibraryAnswersTheLoadersErrorEachTime) {
  qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  // The folder does not exist, so loading must fail. Both rounds share this one object, which
  // shows that a failed first attempt does not change the second answer.
  qx::dao::ZeltMath missing(fs::temp_directory_path() / "no_such_dir" / "ZeltDict_Math.so");
  const StoreAccessServerContext context{1033, 1033, &modules, &missing};
  qx::ComPtr<IUnknown> out;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(StoreConvertUnits(context, nullptr, 202, 201, out.put(), 0), static_cast<HRESULT>(0x8007007Eu));
}

}  // namespace
