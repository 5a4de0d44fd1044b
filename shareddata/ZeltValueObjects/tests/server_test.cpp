// The in-process server: registration into a fresh installation through qxregsvr, creation by
// ProgID from the registered library, class objects and unloading.
#include <fcntl.h>

#include <filesystem>

#include "qx/testing.h"
#include "vo_fixture.h"

namespace zvo::test {
namespace {

using qx::test::hasClassesKey;
using qx::test::readClassesString;

// Runs a built program with the test's QX_HOME; its exit code.
// A REG_SZ value under HKCR (name null: the default value); "<missing>" when absent.
std::u16string clsidKey(REFCLSID c) { return u"CLSID\\" + qx::guidToString(c); }

TEST(ValueObjectsServer, RegistersCreatesByProgIdAndUnregisters) {
  const std::string lib = qx::test::componentPath("ZeltValueObjects").string();
  ASSERT_EQ(qx::test::runRegsvr({"-s", lib}), 0);

  // Class entries, shown for WordArray and BSTRArray.
  CLSID c{};
  EXPECT_EQ(CLSIDFromProgID(u"ZeltValueObjects.WordArray", &c), S_OK);
  EXPECT_EQ(c, CLSID_WordArray);
  EXPECT_EQ(CLSIDFromProgID(u"ZeltValueObjects.WordArray.1", &c), S_OK);
  EXPECT_EQ(c, CLSID_WordArray);
  EXPECT_EQ(readClassesString(u"ZeltValueObjects.WordArray\\CurVer"), u"ZeltValueObjects.WordArray.1");
  EXPECT_EQ(readClassesString(u"ZeltValueObjects.WordArray"), u"WordArray Class");
  EXPECT_EQ(readClassesString(u"ZeltValueObjects.WordArray.1"), u"WordArray Class");
  EXPECT_EQ(readClassesString(clsidKey(CLSID_BSTRArray)), u"BSTRArray Class");
  const std::u16string k = clsidKey(CLSID_IntArray);
  EXPECT_EQ(readClassesString(k + u"\\ProgID"), u"ZeltValueObjects.IntArray.1");
  EXPECT_EQ(readClassesString(k + u"\\VersionIndependentProgID"), u"ZeltValueObjects.IntArray");
  EXPECT_TRUE(hasClassesKey(k + u"\\Programmable"));
  EXPECT_EQ(qx::toUtf8(readClassesString(k + u"\\InprocServer32")), std::filesystem::canonical(lib).string());
  EXPECT_EQ(readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(readClassesString(k, u"AppID"), u"{F373D914-E845-4D41-86BC-716F1E7F131C}");
  EXPECT_EQ(readClassesString(k + u"\\TypeLib"), u"{9F66F3C0-39E6-4C92-977B-07F231A33032}");
  EXPECT_EQ(readClassesString(u"AppID\\{F373D914-E845-4D41-86BC-716F1E7F131C}"), u"ZeltValueObjects");
  EXPECT_EQ(readClassesString(u"AppID\\ZeltValueObjects.DLL", u"AppID"), u"{F373D914-E845-4D41-86BC-716F1E7F131C}");
  EXPECT_EQ(readClassesString(u"TypeLib\\{9F66F3C0-39E6-4C92-977B-07F231A33032}\\1.0"), u"ZeltValueObjectsLib");
  for (const qx::ServerClass& sc : serverClasses()) {
    SCOPED_TRACE(qx::toUtf8(sc.progId));
    EXPECT_EQ(readClassesString(clsidKey(*sc.clsid) + u"\\ProgID"), sc.progId);
  }

  // Creation by ProgID from the registered library.
  ASSERT_EQ(CLSIDFromProgID(u"ZeltValueObjects.IntScalar", &c), S_OK);
  qx::ComPtr<IIntScalar> s;
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IIntScalar, s.put_void()), S_OK);
  EXPECT_EQ(s->GetValue(), 0u);

  // The loaded library put its classes on the value-object list: its packets can be read.
  EXPECT_TRUE(qx::isValueObjectClass(CLSID_FloatArray));
  ASSERT_EQ(CLSIDFromProgID(u"ZeltValueObjects.FloatArray.1", &c), S_OK);
  qx::ComPtr<IFloatArray> f;
  ASSERT_EQ(CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, f.put_void()), S_OK);
  f->Add(0.5f);
  qx::ComPtr<IFloatArray> copy = roundTrip<IFloatArray>(f.get());
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->GetCount(), 1u);
  EXPECT_EQ(copy->Ary()[0], 0.5f);
  s.reset();
  f.reset();
  copy.reset();

  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", lib}), 0);
  for (const qx::ServerClass& sc : serverClasses()) {
    EXPECT_FALSE(hasClassesKey(clsidKey(*sc.clsid)));
    EXPECT_FALSE(hasClassesKey(sc.progId));
    EXPECT_FALSE(hasClassesKey(sc.versionIndependentProgId));
  }
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
  EXPECT_TRUE(hasClassesKey(u"AppID"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\{F373D914-E845-4D41-86BC-716F1E7F131C}"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\ZeltValueObjects.DLL"));
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\{9F66F3C0-39E6-4C92-977B-07F231A33032}"));
}

// The generic server module: class objects, locks and live objects decide unloading.
TEST(ValueObjectsServer, ClassObjectsAndUnloading) {
  qx::ServerModule module(serverClasses(), serverInfo());
  qx::ComPtr<IClassFactory> none;
  EXPECT_EQ(module.getClassObject(IID_IMarshal, IID_IClassFactory, none.put_void()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  qx::ComPtr<IClassFactory> cf;
  ASSERT_EQ(module.getClassObject(CLSID_IntEnum, IID_IClassFactory, cf.put_void()), S_OK);
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a held class object keeps the library
  qx::ComPtr<IIntEnum> e;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IIntEnum, e.put_void()), S_OK);
  cf.reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);  // a live object does too
  e.reset();
  EXPECT_EQ(module.canUnloadNow(), S_OK);

  ASSERT_EQ(module.getClassObject(CLSID_IntEnum, IID_IClassFactory, cf.put_void()), S_OK);
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  cf.reset();
  EXPECT_EQ(module.canUnloadNow(), S_FALSE);
  EXPECT_EQ(module.lockCount(), 1);
  module.unlock();
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace zvo::test
