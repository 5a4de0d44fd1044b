// qx::ServerModule (class table, registration layout, unloading) and qx::Aggregatable.
#include <gtest/gtest.h>

#include "qx/testing.h"
#include "qxplatform.h"

namespace {

// The protected destructor keeps callers from deleting through the interface; an object ends only
// through Release.
struct IProbe : IUnknown {
  virtual LONG Value() = 0;

 protected:
  ~IProbe() = default;
};
}  // namespace
QX_DECLARE_IID(IProbe, 0x5A1D0C11, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);

namespace {

using qx::test::hasClassesKey;

DEFINE_GUID(CLSID_Probe, 0x5A1D0C12, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);
DEFINE_GUID(CLSID_Bare, 0x5A1D0C13, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);
DEFINE_GUID(CLSID_Insertable, 0x5A1D0C14, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);
DEFINE_GUID(APPID_Probe, 0x5A1D0C14, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);

// Probes constructed and not yet destroyed. Modules that get it as liveObjects use it to decide on
// unloading, and tests use it to spot leaks.
std::atomic<LONG> g_live{0};

// A minimal aggregatable object: the base supplies the reference counting and the inner unknown,
// and findInterface answers which interfaces the object has.
class Probe final : public IProbe, public qx::Aggregatable<Probe> {
 public:
  explicit Probe(IUnknown* outer) : Aggregatable(outer) { ++g_live; }
  ~Probe() override { --g_live; }
  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) { return qx::findInterfaceOf<Probe, IProbe>(this, riid); }
  LONG Value() override { return 42; }
};

// A new object starts with the creator's reference. QueryInterface adds the caller's, and Release
// then drops the creator's, which also destroys the object if the query failed. Both calls go
// through the inner unknown, because with an outer object the ordinary ones would be passed on to
// that outer.
HRESULT createProbe(IUnknown* outer, REFIID riid, void** ppv) {
  auto* p = new Probe(outer);
  HRESULT hr = p->innerUnknown()->QueryInterface(riid, ppv);
  p->innerUnknown()->Release();
  return hr;
}

// Both classes share one creator. The second has no ProgIDs and no threading model, to cover the
// optional columns.
const qx::ServerClass kClasses[] = {
    {&CLSID_Probe, u"QxTest.Probe.1", u"QxTest.Probe", u"Probe Class", u"Both", &createProbe},
    {&CLSID_Bare, nullptr, nullptr, u"Bare Class", nullptr, &createProbe},
};

std::u16string probeClsidKey(const GUID& g) { return u"CLSID\\" + qx::guidToString(g); }

TEST(ServerModule, RegistersTheStandardLayoutAndRemovesIt) {
  qx::ServerModule m(kClasses, {.appId = &APPID_Probe, .appIdName = u"Probe", .moduleName = u"Probe.DLL"});
  // An older registration's leftovers under the class key disappear: the key is replaced.
  HKEY stale = nullptr;
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, (probeClsidKey(CLSID_Probe) + u"\\Stale").c_str(), &stale), 0);
  RegCloseKey(stale);
  ASSERT_EQ(m.registerServer(reinterpret_cast<const void*>(&createProbe)), S_OK);
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Probe) + u"\\Stale"));
  EXPECT_TRUE(hasClassesKey(probeClsidKey(CLSID_Probe) + u"\\InprocServer32"));
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Probe) + u"\\Programmable"));
  EXPECT_TRUE(hasClassesKey(u"QxTest.Probe\\CurVer"));
  EXPECT_TRUE(hasClassesKey(u"AppID\\Probe.DLL"));
  // A class without ProgIDs in the table must not get an empty ProgID key.
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Bare) + u"\\ProgID"));
  CLSID c{};
  // The lookup uses the name without a version, so it proves that this name leads to the class
  // too.
  EXPECT_EQ(CLSIDFromProgID(u"QxTest.Probe", &c), S_OK);
  EXPECT_EQ(c, CLSID_Probe);

  ASSERT_EQ(m.unregisterServer(), S_OK);
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Probe)));
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Bare)));
  EXPECT_FALSE(hasClassesKey(u"QxTest.Probe"));
  EXPECT_FALSE(hasClassesKey(u"QxTest.Probe.1"));
  EXPECT_FALSE(hasClassesKey(u"AppID\\Probe.DLL"));
  // The parent key is shared by all classes, so unregistering may remove only the module's own
  // entries beneath it.
  EXPECT_TRUE(hasClassesKey(u"CLSID"));
  EXPECT_EQ(m.unregisterServer(), S_OK);  // nothing left to remove is not an error
}

DEFINE_GUID(LIBID_Probe, 0x5A1D0C15, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);
DEFINE_GUID(LIBID_ProbeOwn, 0x5A1D0C16, 0x0E2B, 0x4C55, 0x9D, 0x31, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66);

TEST(ServerModule, AClassNamesItsOwnTypeLibrary) {
  // The first row names its own type library; the second leaves the column out and must fall back
  // to the module's.
  const qx::ServerClass classes[] = {
      {&CLSID_Probe, nullptr, nullptr, u"Probe Class", u"Apartment", &createProbe, &LIBID_ProbeOwn},
      {&CLSID_Bare, nullptr, nullptr, u"Bare Class", nullptr, &createProbe},
  };
  qx::ServerModule m(classes, {.typeLibId = &LIBID_Probe, .typeLibName = u"Probe Library"});
  ASSERT_EQ(m.registerServer(reinterpret_cast<const void*>(&createProbe)), S_OK);
  EXPECT_EQ(qx::test::readClassesString(probeClsidKey(CLSID_Probe) + u"\\TypeLib"), qx::guidToString(LIBID_ProbeOwn));
  EXPECT_EQ(qx::test::readClassesString(probeClsidKey(CLSID_Bare) + u"\\TypeLib"), qx::guidToString(LIBID_Probe));
  EXPECT_TRUE(hasClassesKey(u"TypeLib\\" + qx::guidToString(LIBID_Probe) + u"\\1.0"));
  // The class's own library is only referred to from its class key; registering covers the
  // module's library alone.
  EXPECT_FALSE(hasClassesKey(u"TypeLib\\" + qx::guidToString(LIBID_ProbeOwn)));
  ASSERT_EQ(m.unregisterServer(), S_OK);
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Probe)));
}

TEST(ServerModule, AControlHasItsControlKeys) {
  // The class rows below hold pointers to these two, so they have to live as long as the table is
  // in use.
  static const qx::ServerControl control{.toolboxBitmap = 102, .miscStatus = 131473, .version = u"1.0"};
  static const qx::ServerControl insertable{.miscStatus = 1, .insertable = true};
  const qx::ServerClass classes[] = {
      {&CLSID_Probe, nullptr, nullptr, u"Probe Class", u"Apartment", &createProbe, nullptr, &control},
      {&CLSID_Bare, nullptr, nullptr, u"Bare Class", nullptr, &createProbe},
      {&CLSID_Insertable, u"QxTest.Insertable.1", nullptr, u"Insertable Class", nullptr, &createProbe, nullptr,
       &insertable},
  };
  qx::ServerModule m(classes, {});
  ASSERT_EQ(m.registerServer(reinterpret_cast<const void*>(&createProbe)), S_OK);
  const std::u16string key = probeClsidKey(CLSID_Probe);
  const std::u16string path = qx::test::readClassesString(key + u"\\InprocServer32");
  // Fatal because the toolbox value checked below is built from this path: the path, a comma and a
  // space, then 102.
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(hasClassesKey(key + u"\\Control"));
  EXPECT_EQ(qx::test::readClassesString(key + u"\\Version"), u"1.0");
  EXPECT_EQ(qx::test::readClassesString(key + u"\\ToolboxBitmap32"), path + u", 102");
  // The key's own value stays "0"; the control's status bits go into the subkey "1".
  EXPECT_EQ(qx::test::readClassesString(key + u"\\MiscStatus"), u"0");
  EXPECT_EQ(qx::test::readClassesString(key + u"\\MiscStatus\\1"), u"131473");
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Bare) + u"\\Control"));
  EXPECT_FALSE(hasClassesKey(probeClsidKey(CLSID_Bare) + u"\\MiscStatus"));
  EXPECT_FALSE(hasClassesKey(key + u"\\Insertable"));
  EXPECT_TRUE(hasClassesKey(probeClsidKey(CLSID_Insertable) + u"\\Insertable"));
  // The insertable mark is expected in two places, under the class key and under the ProgID.
  EXPECT_TRUE(hasClassesKey(u"QxTest.Insertable.1\\Insertable"));
  ASSERT_EQ(m.unregisterServer(), S_OK);
  EXPECT_FALSE(hasClassesKey(u"QxTest.Insertable.1"));
  EXPECT_FALSE(hasClassesKey(key));
}

TEST(ServerModule, FactoriesAggregationAndUnloading) {
  qx::ServerModule m(kClasses, {.liveObjects = [] { return g_live.load(); }});
  qx::ComPtr<IClassFactory> cf;
  // This id is not in the class table, so no factory can be given.
  EXPECT_EQ(m.getClassObject(APPID_Probe, IID_IClassFactory, cf.put_void()), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(m.getClassObject(CLSID_Probe, IID_IClassFactory, cf.put_void()), S_OK);
  // No Probe has been created here yet, so the held factory alone must keep the module from
  // unloading.
  EXPECT_EQ(m.canUnloadNow(), S_FALSE);

  // Aggregated: only the inner unknown goes to the outer; the interfaces delegate to the outer.
  qx::ComPtr<IProbe> probe;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IProbe, probe.put_void()), S_OK);
  qx::ComPtr<IUnknown> outerObj;
  // An ordinary Probe that serves as the outer object for the aggregation below.
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IUnknown, outerObj.put_void()), S_OK);
  qx::ComPtr<IUnknown> bad;
  // Aggregated creation must ask for IUnknown; a request for another interface is refused, since
  // the caller would never get the inner unknown that controls the object.
  EXPECT_EQ(cf->CreateInstance(outerObj.get(), IID_IProbe, bad.put_void()), CLASS_E_NOAGGREGATION);
  // A raw pointer, so that the count returned by the last Release can be checked.
  IUnknown* inner = nullptr;
  ASSERT_EQ(cf->CreateInstance(outerObj.get(), IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  qx::ComPtr<IProbe> viaInner;
  ASSERT_EQ(inner->QueryInterface(IID_IProbe, viaInner.put_void()), S_OK);
  qx::ComPtr<IUnknown> identity;
  ASSERT_EQ(viaInner->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  // COM identity: asking an aggregated interface for IUnknown must lead to the outer object, not
  // to the inner one.
  EXPECT_EQ(identity.get(), outerObj.get());
  EXPECT_EQ(viaInner->Value(), 42);
  identity.reset();
  // Its reference is counted on the outer but it points into the inner object, so it has to go
  // before the inner is released.
  viaInner.reset();
  EXPECT_EQ(inner->Release(), 0u);
  // The aggregated Probe is gone; probe and outerObj are the two still alive.
  EXPECT_EQ(g_live.load(), 2);

  cf.reset();
  probe.reset();
  outerObj.reset();
  EXPECT_EQ(m.canUnloadNow(), S_OK);
}

// A factory's hand-out: the creator's reference becomes the caller's (one release ends the
// object), an interface the object lacks ends it at once, an aggregated one gives its inner
// unknown and ends rather than hand out an interface that would count on the outer.
TEST(Aggregatable, HandOutGivesTheCreatorsReferenceOrEndsTheObject) {
  // Counts are compared with this starting value, so the test does not depend on what ran before
  // it.
  const LONG before = g_live.load();
  IProbe* probe = nullptr;
  ASSERT_EQ((new Probe(nullptr))->handOut(IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Value(), 42);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(g_live.load(), before);

  // It starts as a non-null pointer, so finding null afterwards proves that the failed call
  // cleared it.
  void* none = &none;
  EXPECT_EQ((new Probe(nullptr))->handOut(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Even without a place for the result the new object must be destroyed; the count check below
  // would show a leak.
  EXPECT_EQ((new Probe(nullptr))->handOut(IID_IProbe, nullptr), E_POINTER);
  EXPECT_EQ(g_live.load(), before);

  qx::ComPtr<IUnknown> outer;
  ASSERT_EQ(createProbe(nullptr, IID_IUnknown, outer.put_void()), S_OK);
  IUnknown* inner = nullptr;
  ASSERT_EQ((new Probe(outer.get()))->handOut(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  qx::ComPtr<IProbe> viaInner;
  ASSERT_EQ(inner->QueryInterface(IID_IProbe, viaInner.put_void()), S_OK);
  viaInner.reset();
  EXPECT_EQ(inner->Release(), 0u);
  IProbe* typed = nullptr;
  // This object never reaches the caller, so handOut itself has to destroy it; the final count
  // confirms that.
  EXPECT_EQ((new Probe(outer.get()))->handOut(IID_IProbe, reinterpret_cast<void**>(&typed)), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(typed, nullptr);
  outer.reset();
  EXPECT_EQ(g_live.load(), before);
}

// A module that goes (a library's static destroyed at process exit) while a holder elsewhere
// still keeps its class object: the holder can still use and release it.
TEST(ServerModule, AFactoryOutlivesItsModuleWhileHeld) {
  // Declared outside the block so that the factory is still held after the module has been
  // destroyed.
  qx::ComPtr<IClassFactory> cf, unused;
  {
    qx::ServerModule m(kClasses, {.liveObjects = [] { return g_live.load(); }});
    ASSERT_EQ(m.getClassObject(CLSID_Probe, IID_IClassFactory, cf.put_void()), S_OK);
    ASSERT_EQ(m.getClassObject(CLSID_Probe, IID_IClassFactory, unused.put_void()), S_OK);
    // Given back while the module still exists, which leaves cf with the only outside reference.
    unused.reset();
  }
  qx::ComPtr<IProbe> probe;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IProbe, probe.put_void()), S_OK);
  EXPECT_EQ(probe->Value(), 42);
  // Creating objects still works, but a lock would have to be counted by the module, which is
  // gone.
  EXPECT_EQ(cf->LockServer(TRUE), E_UNEXPECTED);
  probe.reset();
  // detach hands over the reference without releasing it, so the final count can be read from
  // Release.
  IClassFactory* last = cf.detach();
  EXPECT_EQ(last->Release(), 0u);  // the factory is freed with the holder's last count
}

}  // namespace
