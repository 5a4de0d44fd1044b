// The debug spy over the loaded class tables, and the library's own class table and
// registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objref_support.h"
#include "qx/fakes/container.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/spy.h"
#include "qxbasecf/trendstorage.h"
#include "qxfw/classtable.h"
#include "qxfw/registry.h"

// C linkage makes these names match the module's entry points, which the registration test calls
// directly.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

using namespace objref_test;
using qx::ComPtr;
using qx::fakes::FakeContainer;

namespace {

DEFINE_GUID(kSpyClass, 0x5A1D0201, 0x2B3C, 0x4D5E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x01);

// Overrides nothing, so what the spy sees of these objects is the base class's behaviour.
class TSpiedObject : public TUnknownContainerObject {};

// Copies by length and not up to a null, so terminators counted in nLength take part in the
// comparison.
std::vector<char16_t> chars(const WSTRING_tag& s) { return std::vector<char16_t>(s.pszText, s.pszText + s.nLength); }

TEST(MonitorDebugSpy, WithoutOpenObjects) {
  auto spy = createOwn<IMonitorDebugSpy>(CLSID_MonitorDebugSpy);
  ASSERT_TRUE(spy);
  qx::WStringHolder names;
  // Starts at 9 so that the 0 expected below proves the call wrote it. The empty list still has
  // length 1: the null that closes the list.
  DWORD n = 9;
  ASSERT_EQ(spy->GetContainers(names.get(), &n), S_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(chars(*names.get()), std::vector<char16_t>{0});

  qx::WStringHolder counters;
  ASSERT_EQ(spy->GetCounterNames(counters.get(), &n), S_OK);
  EXPECT_EQ(n, 2u);
  // The length is given because the text has nulls inside: 10 + 1 for the first name, 11 + 1 for
  // the second and 1 to close the list make 24.
  std::u16string want(u"AllocCount\0ObjectCount\0\0", 24);
  EXPECT_EQ(std::u16string(counters->pszText, counters->nLength), want);

  LPCWSTR asked[] = {u"ObjectCount", u"Other", u"objectcount", u"AllocCount"};
  // The 7s show that an unknown name is answered with 0 and not skipped. AllocCount is a listed
  // name and reads 0 as well.
  DWORD values[4] = {7, 7, 7, 7};
  ASSERT_EQ(spy->GetCounterValues(4, asked, values), S_OK);
  EXPECT_EQ(values[0], static_cast<DWORD>(TUnknownContainerObject::ActiveComponents()));
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(values[2], 0u);  // names are compared case-sensitively
  EXPECT_EQ(values[3], 0u);

  OBJINFO_tag info{};
  // For a container that is not known the call succeeds and leaves its outputs alone, so a caller
  // must set them beforehand. 77, 55 and the pointer value 1 are markers; the pointer is compared
  // and never followed.
  info.nCount = 77;
  DWORD count = 55;
  DWORD* refs = reinterpret_cast<DWORD*>(0x1);
  EXPECT_EQ(spy->GetContainerObjects(u"Nowhere", F_OBJINFO_OBJID, &info, &count, &refs), S_OK);
  EXPECT_EQ(info.nCount, 77u);
  EXPECT_EQ(count, 55u);
  EXPECT_EQ(refs, reinterpret_cast<DWORD*>(0x1));
  EXPECT_EQ(spy->Reserved(), E_NOINTERFACE);
}

TEST(MonitorDebugSpy, ListsContainersWithOpenObjectsAndTheirObjects) {
  CLASSDLL_ENTRY_tag table[] = {
      {&kSpyClass, nullptr, nullptr, nullptr, nullptr, CreateContainerObject<TSpiedObject>, 0, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  IBaseClassDll* dll = IBaseClassDll_Create(nullptr, table, 0);
  ASSERT_NE(dll, nullptr);
  {
    // Locals of this block go in reverse order: the open objects, then the containers, then the
    // factory. The block ends before the class library is deleted, so none of them outlives it.
    ComPtr<IClassObjectFactory> factory;
    ASSERT_EQ(dll->GetClassObject(kSpyClass, IID_PPV_ARGS(&factory)), S_OK);
    auto alpha = FakeContainer::create(u"Alpha");
    auto beta = FakeContainer::create(u"Beta");
    std::vector<ComPtr<IUnknown>> open;
    std::vector<OBJID> alphaIds;
    // Creates an entry below the container's root, opens it through the factory and keeps the
    // reference in open, which is what makes the object count as open for the spy.
    auto openIn = [&](FakeContainer* c, const char16_t* name) {
      OBJID id = c->add(c->root(), name, kSpyClass);
      CREATEDATA_tag d{c, id, c->root(), kSpyClass, F_OBJ_CREATED, F_OPEN_NORMAL, 0, 0, 0};
      ComPtr<IUnknown> obj;
      EXPECT_EQ(factory->CreateObject(IID_IUnknown, &d, obj.put_void()), S_OK);
      open.push_back(obj);
      return id;
    };
    alphaIds.push_back(openIn(alpha.get(), u"a1"));
    openIn(beta.get(), u"b1");
    // Opening in the order a1, b1, a2 checks that the spy sorts objects by container: Alpha must
    // list a1 and a2 without b1 between them.
    alphaIds.push_back(openIn(alpha.get(), u"a2"));
    open.push_back(open[2]);  // a second reference to a2

    auto spy = createOwn<IMonitorDebugSpy>(CLSID_MonitorDebugSpy);
    qx::WStringHolder names;
    DWORD n = 0;
    ASSERT_EQ(spy->GetContainers(names.get(), &n), S_OK);
    EXPECT_EQ(n, 2u);
    // "Alpha" and its null take 6, "Beta" and its null 5, and the closing null 1, which gives 12.
    EXPECT_EQ(std::u16string(names->pszText, names->nLength), std::u16string(u"Alpha\0Beta\0\0", 12));

    qx::ObjInfoHolder info;
    DWORD count = 0;
    DWORD* refs = nullptr;
    // The container is named "Alpha" but asked for as "ALPHA": container names match without
    // regard to case, unlike the counter names.
    ASSERT_EQ(spy->GetContainerObjects(u"ALPHA", F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get(), &count, &refs), S_OK);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(info->nCount, 2u);
    EXPECT_EQ(info->aObjectId[0], alphaIds[0]);
    EXPECT_EQ(info->aObjectId[1], alphaIds[1]);
    EXPECT_EQ(info.names(), (std::vector<std::u16string>{u"a1", u"a2"}));
    ASSERT_NE(refs, nullptr);
    // The counts run parallel to the ids. a1 is held once, by open[0]; a2 twice, by open[2] and
    // the copy in open[3]. A reference taken by the spy itself must not be included.
    EXPECT_EQ(refs[0], 1u);
    EXPECT_EQ(refs[1], 2u);
    // The count array is returned in task memory and belongs to the caller.
    CoTaskMemFree(refs);
  }
  delete dll;
}

// ---- The library's own class table ----

std::u16string spyKeyPath(REFGUID id) { return std::u16string(u"CLSID\\") + GuidToString(id); }

std::u16string spyReadString(const std::u16string& path, const char16_t* name) {
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  wstrclass::wstring v;
  if (!key.IsOpen() || !key.GetString(name, v)) return u"<none>";
  return std::u16string(v.view());
}

// A missing key gives an empty list, the same as a key without subkeys. The names are copied into
// strings of their own, so the result does not depend on the enumeration's vector.
std::vector<std::u16string> spySubKeys(const std::u16string& path) {
  tovik_win32::TRegKey key(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ, false);
  std::vector<std::u16string> out;
  if (!key.IsOpen()) return out;
  tovik_container::TIVector<wstrclass::wstring*> names(0, 4, true);
  key.EnumSubKeys(names);
  for (ULONG i = 0; i < names.Count(); ++i) out.emplace_back(names[i]->view());
  return out;
}

TEST(ContainerLibraryModule, RegistersItsSevenClassesAndNothingElse) {
  const struct {
    const CLSID* clsid;
    const char16_t* description;
  } classes[] = {
      {&CLSID_MonitorDebugSpy, u"MonitorDebugSpy"},       {&CLSID_DataEventHandler, u"DataEventHandler"},
      {&CLSID_TrendStorageBase, u"TrendStorageBase"},     {&CLSID_TrendStorage, u"TrendStorage"},
      {&CLSID_TrendStorageCalc, u"TrendStorageCalc"},     {&CLSID_TrendStorageRegion, u"TrendStorageRegion"},
      {&CLSID_ObjectRefCollection, u"ObjectRefCollection"},
  };
  ASSERT_EQ(DllRegisterServer(), S_OK);
  for (const auto& k : classes) {
    std::u16string path = spyKeyPath(*k.clsid);
    EXPECT_EQ(spyReadString(path, nullptr), k.description);
    // This compares the stored spelling "InProcServer32" exactly and also shows that there is no
    // second subkey. The reads below spell it "InprocServer32", which finds the same key because
    // registry key names ignore case.
    EXPECT_EQ(spySubKeys(path), std::vector<std::u16string>{u"InProcServer32"})
        << std::string(path.begin(), path.end());
    EXPECT_EQ(spyReadString(path + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // The default value is the module's path, which depends on where the test runs, so just its
    // presence is checked.
    EXPECT_NE(spyReadString(path + u"\\InprocServer32", nullptr), u"<none>");
  }
  // Registered, the classes are made through the registry.
  ComPtr<IObjectRefCollection> refs;
  EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefCollection, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&refs)), S_OK);
  ComPtr<IMonitorDebugSpy> spy;
  EXPECT_EQ(CoCreateInstance(CLSID_MonitorDebugSpy, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&spy)), S_OK);

  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // The same read that gave the description now has to give the marker for each class.
  for (const auto& k : classes) EXPECT_EQ(spyReadString(spyKeyPath(*k.clsid), nullptr), u"<none>");
}

}  // namespace
