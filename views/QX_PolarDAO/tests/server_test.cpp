// The QX_PolarDAO library as the system loads it: its registry keys, its class factory and the
// objects it hands out.
#include <gtest/gtest.h>

#include <filesystem>

#include "qx/comptr.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxdao/polarview.h"
#include "qxdao/testing/library.h"
#include "qxplatform.h"

namespace fs = std::filesystem;

namespace {

// {B196B28F-BAB4-101A-B69C-00AA00341D07}
DEFINE_GUID(IID_IClassFactory2_ForTest, 0xB196B28F, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

using qx::dao::testing::GetClassObjectFn;
using qx::dao::testing::NoArgsFn;

// Subkey names are appended to this with a leading backslash, so it must not end in one.
const std::u16string kClassKey = u"CLSID\\{EA836439-0E2D-4DFA-8EF7-7E4DD50573B5}";

// Each test gets a freshly built fixture and so its own ComponentLibrary; the helpers forward to
// it.
class PolarServer : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no entry point is looked up through
  // a null handle.
  void SetUp() override { ASSERT_NE(lib.handle, nullptr); }
  template <class F>
  F entry(const char* name) {
    return lib.entry<F>(name);
  }
  HRESULT registerServer() { return lib.registerServer(); }
  HRESULT unregisterServer() { return lib.unregisterServer(); }

  // Declared before path, which binds to lib.path during construction.
  qx::dao::testing::ComponentLibrary lib{"QX_PolarDAO"};
  const std::string& path = lib.path;
};

}  // namespace

// The second pass registers over the keys the first one left and must find the same values.
TEST_F(PolarServer, RegistersOneInProcessClassTwiceAlike) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(registerServer(), S_OK);
    qx::dao::testing::ExpectInProcClass(kClassKey, u"QXPL_PolarView_DAO", path);
    EXPECT_EQ(qx::test::readClassesString(kClassKey, u"LocaleNameDll"), u"<missing>");
  }
}

TEST_F(PolarServer, UnregisteringKeepsTheClassKeyWhileAnotherSubkeyIsThere) {
  ASSERT_EQ(registerServer(), S_OK);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kClassKey + u"\\Extra").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            0);
  RegCloseKey(k);
  // Success is expected although the class key stays: the server's own InProcServer32 goes, the
  // foreign Extra subkey holds the key.
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(qx::test::hasClassesKey(kClassKey + u"\\InProcServer32"));
  EXPECT_TRUE(qx::test::hasClassesKey(kClassKey + u"\\Extra"));

  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (kClassKey + u"\\Extra").c_str()), 0);
  // Registered afresh without Extra, so the next unregistering has no foreign subkey to stop at
  // and takes the whole key.
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(qx::test::hasClassesKey(kClassKey));  // values do not keep it
}

TEST_F(PolarServer, ClassFactoryCodes) {
  auto getClassObject = entry<GetClassObjectFn>("DllGetClassObject");
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(CLSID_QXPL_PolarView_DAO, IID_IClassFactory2_ForTest, &p), E_NOINTERFACE);
  // An interface identifier stands in as a class the library does not serve.
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);

  qx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_QXPL_PolarView_DAO, IID_IClassFactory, factory.put_void()), S_OK);
  // Aggregation is refused for any non-null outer, so the factory's own IUnknown is enough.
  qx::ComPtr<IUnknown> outer;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, outer.put_void()), S_OK);
  qx::ComPtr<IUnknown> inner;
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.put_void()), CLASS_E_NOAGGREGATION);

  auto canUnload = entry<NoArgsFn>("DllCanUnloadNow");
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // The factory is still referenced here, so S_OK shows that a held factory does not keep the
  // library loaded; a lock or a living object does.
  EXPECT_EQ(canUnload(), S_OK);

  qx::ComPtr<IQXPL_PolarView_DAO> dao;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQXPL_PolarView_DAO, dao.put_void()), S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  qx::ComPtr<IObjectInterfaceInit> init;
  EXPECT_EQ(dao->QueryInterface(IID_IObjectInterfaceInit, init.put_void()), S_OK);
  qx::ComPtr<IUnknown> other;
  EXPECT_EQ(dao->QueryInterface(IID_IUnknownContainerObject, other.put_void()), E_NOINTERFACE);
  EXPECT_EQ(init->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(init->SetObject(nullptr), E_INVALIDARG);
  // init and dao refer to the same object, so both must go before the library may unload.
  init.reset();
  dao.reset();
  EXPECT_EQ(canUnload(), S_OK);
}
