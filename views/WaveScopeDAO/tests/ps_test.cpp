// The proxy/stub libraries of the view data access (WaveScopePS, CurveViewPS, StoreAccessPS):
// their exports, their registration keys by interface, and their loading when a call names one
// of their interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CurveViewClass/CurveViewClass.h"
#include "StoreAccessDAO/storeaccess.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/module.h"
#include "qx/proxystub.h"
#include "qx/registry.h"
#include "qx/remote.h"
#include "qx/testing.h"
#include "qxcont/contsvc.h"
#include "qxdao/curveview.h"
#include "qxdao/wavescope.h"

namespace {

// Checks the proxy/stub libraries from two sides. One test writes the registry keys by hand and
// lets a remote call find and load a library through them; the other loads each library of the
// table, lets it register itself, compares the keys through value and then unregisters it. In
// both, the path leads from an interface id to a class id and from there to a file, and the class
// id is the IID of the library's first interface.
std::u16string guidText(REFGUID g) {
  char16_t buf[40] = {};
  StringFromGUID2(g, buf, 40);
  return buf;
}

std::u16string value(const std::u16string& key, const char16_t* name = nullptr) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"<missing>";
  char16_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(char16_t);
  DWORD type = 0;
  LSTATUS s = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return s == ERROR_SUCCESS ? std::u16string(buf) : u"<none>";
}

struct Library {
  const char* name;
  std::vector<std::pair<const IID*, const char16_t*>> interfaces;  // the first one's IID is the class
};

// The order matters for the first entry of each library, whose IID serves as the class id in both
// tests. The names must match the text that the library registers for the interface.
const Library kLibraries[] = {
    {"WaveScopePS",
     {{&IID_IQXPL_SgnView_PointInspSignalListDAO, u"IQXPL_SgnView_PointInspSignalListDAO"},
      {&IID_IQXPL_SgnView_PointInspSignalDAO, u"IQXPL_SgnView_PointInspSignalDAO"},
      {&IID_IQXPL_OrbitSgnView_PointInspDAO, u"IQXPL_OrbitSgnView_PointInspDAO"}}},
    {"CurveViewPS",
     {{&IID_IQXPL_RazAdid_FamilyFinder, u"IQXPL_RazAdid_FamilyFinder"},
      {&IID_IQXPL_RazAdid_TrendsTree, u"IQXPL_RazAdid_TrendsTree"},
      {&IID_IQXPL_RazAdid_PointTrendsSource, u"IQXPL_RazAdid_PointTrendsSource"},
      {&IID_IQXPL_RazAdid_ChildrenTrendsSource, u"IQXPL_RazAdid_ChildrenTrendsSource"},
      {&IID_IQXPL_RazAdid_TrendSetsPreparation, u"IQXPL_RazAdid_TrendSetsPreparation"},
      {&IID_IQXPL_CurveView_Family, u"IQXPL_CurveView_Family"}}},
    {"StoreAccessPS",
     {{&IID_IDataAccessObjects_OutOfRouteData_DAO, u"IDataAccessObjects_OutOfRouteData_DAO"},
      {&IID_IDataAccessObjects_PrepareForArch_DAO, u"IDataAccessObjects_PrepareForArch_DAO"},
      {&IID_IDataAccessObjects_UpdateContainer_DAO, u"IDataAccessObjects_UpdateContainer_DAO"}}},
};

class Updater final : public qx::ComObject<Updater, IDataAccessObjects_UpdateContainer_DAO> {
 public:
  HRESULT UpdateContainer() override {
    ++calls;
    // S_FALSE and not S_OK, so that the result seen by the caller can be recognised as the one
    // returned here and not a general success of the dispatch.
    return S_FALSE;
  }
  int calls = 0;
};

// A call naming an interface that no proxy or stub of this process knows loads the library
// registered for it, whose stubs then serve the call.
TEST(ProxyStubLibraries, ACallNamingAnInterfaceOfARegisteredLibraryLoadsIt) {
  // Must run before the other test, which loads this library itself. The class id comes from one
  // interface and the call below names another, so the library can be found only through the
  // ProxyStubClsid32 key.
  const std::string path = qx::test::componentPath("StoreAccessPS").string();
  const std::u16string cls = guidText(IID_IDataAccessObjects_OutOfRouteData_DAO);
  const std::u16string file(path.begin(), path.end());
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, (u"CLSID\\" + cls + u"\\InprocServer32").c_str(), REG_SZ, file.c_str(), 0),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT,
                         (u"Interface\\" + guidText(IID_IDataAccessObjects_UpdateContainer_DAO) + u"\\ProxyStubClsid32")
                             .c_str(),
                         REG_SZ, cls.c_str(), 0),
            ERROR_SUCCESS);
  auto updater = qx::makeObject<Updater>();
  qx::remote::WireWriter out;
  // Method 0 with no argument bytes, as UpdateContainer takes none. The counter afterwards shows
  // that the call reached the object exactly once.
  EXPECT_EQ(qx::remote::dispatchCall(static_cast<IDataAccessObjects_UpdateContainer_DAO*>(updater.get()),
                                     IID_IDataAccessObjects_UpdateContainer_DAO, 0, nullptr, 0, out),
            S_FALSE);
  EXPECT_EQ(updater->calls, 1);
  // An interface that no library is registered for stays unknown.
  EXPECT_FALSE(qx::remote::loadProxyStubLibrary(IID_IQXUpdateContainer));
}

TEST(ProxyStubLibraries, RegisterEveryInterfaceWithTheLibrarysClassAndUnregisterThem) {
  for (const Library& lib : kLibraries) {
    SCOPED_TRACE(lib.name);
    const std::string path = qx::test::componentPath(lib.name).string();
    HMODULE m = LoadLibraryA(path.c_str());
    ASSERT_NE(m, nullptr);
    for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                             "GetProxyDllInfo"})
      EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    // GetProcAddress gives an untyped function pointer; it passes through this neutral type, and
    // each line below casts it to the signature it is called with.
    auto entry = [m](const char* name) { return reinterpret_cast<void (*)()>(GetProcAddress(m, name)); };
    auto reg = reinterpret_cast<HRESULT (*)()>(entry("DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT (*)()>(entry("DllUnregisterServer"));
    auto info = reinterpret_cast<void (*)(const void***, const CLSID**)>(entry("GetProxyDllInfo"));
    auto getClass = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(entry("DllGetClassObject"));
    // Stops before any of the four is called, since the checks above only record a missing export
    // and go on.
    ASSERT_TRUE(reg && unreg && info && getClass);
    const IID& clsid = *lib.interfaces[0].first;
    const CLSID* reported = nullptr;
    const void** files = nullptr;
    info(&files, &reported);
    ASSERT_NE(reported, nullptr);
    EXPECT_EQ(*reported, clsid);
    IUnknown* object = nullptr;
    EXPECT_EQ(getClass(clsid, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    if (object) object->Release();
    // A class the library does not serve must be refused with this code, not with a general
    // failure.
    EXPECT_EQ(getClass(GUID_NULL, IID_IUnknown, reinterpret_cast<void**>(&object)), CLASS_E_CLASSNOTAVAILABLE);

    ASSERT_EQ(reg(), S_OK);
    const std::u16string cls = u"CLSID\\" + guidText(clsid);
    const std::u16string file(path.begin(), path.end());
    EXPECT_EQ(value(cls), u"PSFactoryBuffer");
    EXPECT_EQ(value(cls + u"\\InprocServer32"), file);
    EXPECT_EQ(value(cls + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // Each interface has its own key, but all of them name the one class of their library.
    for (const auto& [iid, name] : lib.interfaces) {
      const std::u16string key = u"Interface\\" + guidText(*iid);
      EXPECT_EQ(value(key), name);
      EXPECT_EQ(value(key + u"\\ProxyStubClsid32"), guidText(clsid));
    }
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(value(cls), u"<missing>");
    for (const auto& [iid, name] : lib.interfaces) EXPECT_EQ(value(u"Interface\\" + guidText(*iid)), u"<missing>");
  }
}

}  // namespace
