// The library's class table: what registration writes, what DllGetClassObject answers, and the
// classes whose objects come later.
#include <dlfcn.h>

#include "support.h"
#include "qx/text.h"

namespace qxcontsup_test {
namespace {

// Checks the library from its client's side: the registry entries it writes, the functions it
// exports and the identity of an aggregated part. One table of class ids drives both the
// registration test and the creation test, so a class added to the library needs a row here. The
// registration test ends by unregistering, so a test that needs the registry calls
// registerLibraries first; the creation test loads the library directly instead.
struct Row {
  const GUID* clsid;
  const char16_t* description;
  // Selects the expected CreateInstance outcome: true means S_OK with an object, false means
  // E_NOTIMPL with the pointer left null.
  bool creates;
};
const Row kRows[] = {
    {&CLSID_MultiEventSource, u"MultiEventSource", true},
    {&CLSID_RegionState, u"RegionState", true},
    {&CLSID_CollectorRoutePoints, u"CollectorRoutePoints", true},
    {&CLSID_RecalcBand, u"RecalcBand", true},
    {&CLSID_QXMinimizeContainer, u"QXMinimizeContainer", true},
    {&CLSID_ImpTxtStruct, u"ImpTxtStruct", true},
    {&CLSID_ExpTxtStruct, u"ExpTxtStruct", true},
    {&CLSID_RouteNodeRefCollection, u"RouteNodeRefCollection", true},
};

std::u16string clsidKey(const GUID& id) { return u"CLSID\\" + qx::guidToString(id); }

TEST(SupportLibrary, RegistersEightClassesWithDescriptionAndThreadingModelOnly) {
  registerLibraries();
  const std::u16string lib = qx::toUtf16(qx::test::componentPath("qxcontsup").string());
  for (const Row& r : kRows) {
    const std::u16string key = clsidKey(*r.clsid);
    SCOPED_TRACE(qx::toUtf8(key));
    EXPECT_EQ(qx::test::readClassesString(key), r.description);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32"), lib);
    EXPECT_EQ(qx::test::readClassesString(key + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    // Each suffix starts with a backslash because it is appended to the class key to name a
    // subkey.
    for (const char16_t* absent : {u"\\ProgID", u"\\VersionIndependentProgID", u"\\DefaultIcon",
                                   u"\\Implemented Categories"})
      EXPECT_FALSE(qx::test::hasClassesKey(key + absent)) << qx::toUtf8(absent);
    EXPECT_EQ(qx::test::readClassesString(key, u"LocaleNameId"), u"<missing>");
  }
  // Unregistering must remove the class key itself, not just its values.
  ASSERT_EQ(qx::test::runRegsvr({"-u", "-s", qx::test::componentPath("qxcontsup").string()}), 0);
  for (const Row& r : kRows) EXPECT_FALSE(qx::test::hasClassesKey(clsidKey(*r.clsid)));
}

TEST(SupportLibrary, ClassObjectsAndCreation) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at some later call.
  void* lib = dlopen(qx::test::componentPath("qxcontsup").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(lib) << dlerror();
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(get);
  void* p = nullptr;
  // The two refusals differ: an unknown class id gives CLASS_E_CLASSNOTAVAILABLE, while a known
  // class asked for an interface its class object lacks gives E_NOINTERFACE.
  EXPECT_EQ(get(GUID_NULL, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(get(CLSID_RegionState, IID_IEventSource, &p), E_NOINTERFACE);
  for (const Row& r : kRows) {
    SCOPED_TRACE(qx::toUtf8(r.description));
    qx::ComPtr<IUnknown> unk;
    ASSERT_EQ(get(*r.clsid, IID_IUnknown, unk.put_void()), S_OK);
    qx::ComPtr<IClassFactory> f;
    ASSERT_EQ(get(*r.clsid, IID_IClassFactory, f.put_void()), S_OK);
    qx::ComPtr<IUnknown> obj;
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IUnknown, obj.put_void()), r.creates ? S_OK : E_NOTIMPL);
    EXPECT_EQ(obj.get() != nullptr, r.creates);
  }
  // The multi-event source answers its three interfaces and nothing else.
  qx::ComPtr<IClassFactory> f;
  ASSERT_EQ(get(CLSID_MultiEventSource, IID_IClassFactory, f.put_void()), S_OK);
  qx::ComPtr<IUnknown> obj;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, obj.put_void()), S_OK);
  for (const IID* iid : {&IID_IAgregateInit, &IID_IEventSource, &IID_IEventSourceInfo}) {
    qx::ComPtr<IUnknown> itf;
    EXPECT_EQ(obj->QueryInterface(*iid, itf.put_void()), S_OK);
  }
  qx::ComPtr<IUnknown> none;
  EXPECT_EQ(obj->QueryInterface(IID_IEventHandler, none.put_void()), E_NOINTERFACE);
  // Both references go before the unload question, since a live object or factory would keep the
  // library in use, and releasing one after dlclose would call unmapped code. The pointer from the
  // refused query is null and holds nothing.
  obj.reset();
  f.reset();
  using CanUnload = HRESULT (*)();
  auto canUnload = reinterpret_cast<CanUnload>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnload);
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(lib);
}

TEST(SupportLibrary, AggregatedSourceAnswersForItsOuterObject) {
  registerLibraries();
  auto owner = qx::makeObject<TestOwner>();
  ASSERT_EQ(owner->aggregate(), S_OK);
  auto src = owner->as<IEventSource>(IID_IEventSource);
  ASSERT_TRUE(src);
  // IUnknown through any interface of the part is the owner's.
  qx::ComPtr<IUnknown> viaPart;
  ASSERT_EQ(src->QueryInterface(IID_IUnknown, viaPart.put_void()), S_OK);
  // COM identity is pointer equality on IUnknown, so the cast goes through one named interface to
  // pick a single IUnknown base of the owner.
  EXPECT_EQ(viaPart.get(), static_cast<IUnknown*>(static_cast<ILocalEventSource*>(owner.get())));
  qx::ComPtr<ILocalEventSource> local;
  EXPECT_EQ(src->QueryInterface(IID_ILocalEventSource, local.put_void()), S_OK);
}

}  // namespace
}  // namespace qxcontsup_test
