// The WaveScopeDAO library as the system loads it: its registry keys, its class factory, the
// objects it counts, its start-up and its resource strings.
#include <gtest/gtest.h>

#include <filesystem>

#include "ArvRegistry/ArvRegistry.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/registry.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxdao/testing/library.h"
#include "qxdao/wavescope.h"
#include "qxplatform.h"
#include "server.h"

namespace {

using qx::dao::testing::GetClassObjectFn;
using qx::dao::testing::NoArgsFn;

struct ClassRow {
  const CLSID* clsid;
  const char16_t* key;
  const char16_t* description;
  const IID* iid;
};
const ClassRow kRows[] = {
    {&CLSID_QXPL_SgnView_PointInspSignalDAO, u"CLSID\\{BB78C8AE-5B2B-4A73-991A-10911F1466A3}",
     u"QXPL_SgnView_PointInspSignalDAO", &IID_IQXPL_SgnView_PointInspSignalDAO},
    {&CLSID_QXPL_SgnView_PointInspSignalListDAO, u"CLSID\\{D6968B98-3D03-4F02-B5C9-00A0BCF695C0}",
     u"QXPL_SgnView_PointInspSignalListDAO", &IID_IQXPL_SgnView_PointInspSignalListDAO},
    {&CLSID_QXPL_OrbitSgnView_PointInspDAO, u"CLSID\\{7463D853-7798-4BAF-90EC-1F4ACE66489E}",
     u"QXPL_OrbitSgnView_PointInspDAO", &IID_IQXPL_OrbitSgnView_PointInspDAO},
};

class WaveScopeServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(lib.handle, nullptr); }
  qx::dao::testing::ComponentLibrary lib{"WaveScopeDAO"};
};

TEST_F(WaveScopeServer, RegistersThreeClassesByIdOnlyAndUnregistersThem) {
  ASSERT_EQ(lib.registerServer(), S_OK);
  for (const ClassRow& r : kRows) {
    qx::dao::testing::ExpectInProcClass(r.key, r.description, lib.path);
    EXPECT_FALSE(qx::test::hasClassesKey(r.description));  // no ProgID named after the class either
  }
  ASSERT_EQ(lib.unregisterServer(), S_OK);
  for (const ClassRow& r : kRows) EXPECT_FALSE(qx::test::hasClassesKey(r.key));
}

TEST_F(WaveScopeServer, FactoriesCountTheObjectsAndRefuseAggregation) {
  auto getClassObject = lib.entry<GetClassObjectFn>("DllGetClassObject");
  auto canUnload = lib.entry<NoArgsFn>("DllCanUnloadNow");
  for (const ClassRow& r : kRows) {
    qx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(*r.clsid, IID_IClassFactory, factory.put_void()), S_OK);
    qx::ComPtr<IUnknown> outer, inner;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, outer.put_void()), S_OK);
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, inner.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(canUnload(), S_OK);

    qx::ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, *r.iid, object.put_void()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    qx::ComPtr<IUnknown> init, unknown, other;
    EXPECT_EQ(object->QueryInterface(IID_IObjectInterfaceInit, init.put_void()), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IUnknownContainerObject, other.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(other);
    object.reset();
    EXPECT_EQ(canUnload(), S_FALSE);  // still held through its other interfaces
    init.reset();
    unknown.reset();
    EXPECT_EQ(canUnload(), S_OK);
  }
  void* p = nullptr;
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
}

// Its own suite, run alone (ISOLATED_SUITES), so its own process: a gcc build keeps the library loaded after its first use
// (unique symbols), so the start-up of an earlier test of the process would have run already. WaveScopeServer runs
// alone too: the start-up its factories run would otherwise be the one later access objects of the process see.
using WaveScopeStartUp = WaveScopeServer;

TEST_F(WaveScopeStartUp, WritesTheFallbackResourceLibraryName) {
  std::vector<std::string> args{"-s", std::filesystem::canonical(qx::test::componentPath("ArvRegistry")).string()};
  ASSERT_EQ(qx::test::runRegsvr(args), 0);
  auto getClassObject = lib.entry<GetClassObjectFn>("DllGetClassObject");
  qx::ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_QXPL_SgnView_PointInspSignalListDAO, IID_IClassFactory, factory.put_void()), S_OK);
  qx::ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);  // start-up runs here
  qx::ComPtr<IArvRegistry> key;
  ASSERT_EQ(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, key.put_void()), S_OK);
  qx::WStringHolder text;
  ASSERT_EQ(key->GetString(u"DefaultResourceDll", text.get()), S_OK);
  EXPECT_EQ(text.text(), u"zeltrsrc.dll");
}

TEST(WaveScopeStrings, BlocksOfTheDefaultResourceLibraryInBothLanguages) {
  tovik_win32::TLoadLibraryCash cache;
  wavescope::ServerContext context;
  context.resourceDll = "zeltrsrc.dll";  // as written back at start-up: found without regard to case
  context.language = 1049;
  context.cache = &cache;
  EXPECT_EQ(context.LoadString(17404), u"\u0410");
  EXPECT_EQ(context.LoadString(17401), u"\u041F");
  EXPECT_EQ(std::u16string(context.Strings(nullptr, 1033).w(17403).view()), u"Sh");
  EXPECT_EQ(std::u16string(context.Strings(nullptr, 1033).w(17404).view()), u"M") << "the Latin letter";
  EXPECT_EQ(context.LoadString(17413), u"");  // no such entry in its block
  EXPECT_EQ(context.LoadString(65000), u"");  // no such block
  EXPECT_EQ(std::u16string(context.Strings(nullptr, 1058).w(17404).view()), u"");  // no block in that language
  // Two loaders of one library share one module.
  EXPECT_NE(context.Strings().Module(), nullptr);
  EXPECT_EQ(context.Strings().Module(), context.Strings(nullptr, 1033).Module());
  EXPECT_EQ(cache.Count(), 1u);
  // A library that is not there gives empty texts.
  EXPECT_EQ(std::u16string(context.Strings("NoSuchLibrary.dll").w(17404).view()), u"");
  EXPECT_EQ(cache.Count(), 1u);
}

}  // namespace
