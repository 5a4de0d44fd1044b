// The StoreAccessDAO library as the system loads it, and its binding of ConvertUnits.
#include <gtest/gtest.h>

#include <filesystem>

#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxdao/curveview.h"
#include "qxdao/evdata.h"
#include "qxdao/mathlib.h"
#include "qxdao/testing/library.h"
#include "qxplatform.h"
#include "storeaccess.h"

namespace fs = std::filesystem;

namespace {

using qx::dao::testing::GetClassObjectFn;
using qx::dao::testing::NoArgsFn;
using Library = qx::dao::testing::ComponentLibrary;

TEST(StoreAccessServer, LoadsAndRegistersWithoutClassesYet) {
  Library lib("StoreAccessDAO");
  ASSERT_NE(lib.handle, nullptr);
  EXPECT_EQ(lib.entry<NoArgsFn>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(lib.entry<NoArgsFn>("DllUnregisterServer")(), S_OK);
  EXPECT_EQ(lib.entry<NoArgsFn>("DllCanUnloadNow")(), S_OK);
  qx::ComPtr<IClassFactory> factory;
  EXPECT_EQ(lib.entry<GetClassObjectFn>("DllGetClassObject")(CLSID_FamilyFinder, IID_IClassFactory,
                                                              factory.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST(StoreAccessServer, ConvertUnitsWithoutTheLibraryAnswersTheLoadersErrorEachTime) {
  qx::dao::MessageModules modules{std::vector<std::u16string>{}};
  qx::dao::ZeltMath missing(fs::temp_directory_path() / "no_such_dir" / "ZeltDict_Math.so");
  const StoreAccessServerContext context{1033, 1033, &modules, &missing};
  qx::ComPtr<IUnknown> out;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(StoreConvertUnits(context, nullptr, 202, 201, out.put(), 0), static_cast<HRESULT>(0x8007007Eu));
}

}  // namespace
