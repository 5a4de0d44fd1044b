// The framework's COM core: reference counting, aggregation, FinalRelease, class factories and the
// module counters.
#include <gtest/gtest.h>

#include "qx/comptr.h"
#include "qx/dispatch.h"
#include "qxframework.h"

namespace {

// Drives TUnknown and TFactory with probe classes from a private class table and checks counts,
// identity and lifetime. A typical test gets a factory from GetClassObject, lets it create an
// object, then reads the counts returned by Release, the g_destroyed counter and the module's
// number of live objects. The fixture zeroes g_destroyed and notes the live count before each
// test. Outer plays the aggregating object, and the last test has an object release itself during
// its own teardown.
struct IProbe : IUnknown {
  virtual LONG Value() = 0;

 protected:
  // Protected, so code that holds only the interface cannot delete the object and has to call
  // Release.
  ~IProbe() = default;
};
struct ISecond : IUnknown {
  virtual LONG Twice() = 0;

 protected:
  ~ISecond() = default;
};
}  // namespace
QX_DECLARE_IID(IProbe, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x01);
QX_DECLARE_IID(ISecond, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x02);

namespace {

DEFINE_GUID(CLSID_Probe, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x10);
DEFINE_GUID(CLSID_ProbeNoAgg, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x11);
DEFINE_GUID(CLSID_ProbeFailsInit, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x12);
DEFINE_GUID(CLSID_Other, 0x3E0B7C11, 0x5A2D, 0x4C61, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x13);

// Joins both interfaces in one base. A probe therefore contains two separate IUnknown sub-objects,
// and both have to lead to the same controlling unknown.
struct ProbeItfs : IProbe, ISecond {};

// Raised by the destructors of the test classes, so a missing or a doubled destruction shows as a
// wrong number.
int g_destroyed = 0;

class TProbe : public TUnknownT<TUnknown, ProbeItfs> {
 public:
  using TUnknownT::TUnknownT;
  ~TProbe() override { ++g_destroyed; }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast picks the sub-object whose vtable the caller will use; IProbe and ISecond lie at
    // different addresses within one probe.
    if (ppv && riid == IID_IProbe) return ReturnInterface(static_cast<IProbe*>(this), ppv);
    if (ppv && riid == IID_ISecond) return ReturnInterface(static_cast<ISecond*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  LONG Value() override { return 7; }
  LONG Twice() override { return 14; }
};

class TFailsInit : public TProbe {
 public:
  using TProbe::TProbe;
  // Fails after construction has succeeded, so CreateInstance has a complete object to get rid of.
  HRESULT Init() override { return E_ACCESSDENIED; }
};

// The second entry differs from the first in its CLSID and the noAggregation flag, the third in
// its CLSID and a class whose Init fails. Factories keep a pointer to their entry, so the table
// has to outlive them.
const tagFactoryData kTable[] = {
    {&CLSID_Probe, &CreateFrameworkObject<TProbe>, u"Probe", nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0,
     nullptr, nullptr, 0, 0},
    {&CLSID_ProbeNoAgg, &CreateFrameworkObject<TProbe>, u"Probe", nullptr, u"Both", {0, 1}, nullptr, nullptr, nullptr,
     0, nullptr, nullptr, 0, 0},
    {&CLSID_ProbeFailsInit, &CreateFrameworkObject<TFailsInit>, u"Probe", nullptr, u"Both", {0, 0}, nullptr, nullptr,
     nullptr, 0, nullptr, nullptr, 0, 0},
};

// The returned pointer carries the single reference the factory was born with. A failed lookup is
// recorded by EXPECT_EQ but does not stop the test that called.
qx::ComPtr<IClassFactory> factoryOf(const CLSID& clsid) {
  qx::ComPtr<IClassFactory> f;
  EXPECT_EQ(qx::fw::GetClassObject(kTable, std::size(kTable), clsid, IID_IClassFactory, reinterpret_cast<void**>(f.put())),
            S_OK);
  return f;
}

// An outer object that counts its references and answers IProbe through its inner object.
class Outer final : public IUnknown {
 public:
  // Counts the queries, which lets a test tell whether a call was delegated here. IProbe is passed
  // to the inner object's non-delegating IUnknown; a delegating one would send the query straight
  // back and recurse without end.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (riid == IID_IProbe && inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete at 0, because the outer object lives on the stack of the test.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  LONG refs = 1;
  int queries = 0;
  IUnknown* inner = nullptr;
};

class FrameworkCore : public ::testing::Test {
 protected:
  void SetUp() override {
    g_destroyed = 0;
    // The counter spans the whole module, so tests measure the change from this value instead of
    // expecting 0.
    baseObjects_ = qx::fw::ModuleObjectCount();
  }
  LONG liveDelta() const { return qx::fw::ModuleObjectCount() - baseObjects_; }
  LONG baseObjects_ = 0;
};

TEST_F(FrameworkCore, ClassObjectLookup) {
  // Starts as a non-null value so that the check for nullptr proves the failing call wrote to it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(qx::fw::GetClassObject(kTable, std::size(kTable), CLSID_Other, IID_IClassFactory, &p),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  // The requested interface is tested before the class is looked up. A factory gives out only
  // IUnknown and IClassFactory, so even IProbe, which the created object does have, is refused.
  EXPECT_EQ(qx::fw::GetClassObject(kTable, std::size(kTable), CLSID_Probe, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(qx::fw::GetClassObject(kTable, std::size(kTable), CLSID_Probe, IID_IProbe, &p), E_NOINTERFACE);

  IUnknown* unk = nullptr;
  ASSERT_EQ(qx::fw::GetClassObject(kTable, std::size(kTable), CLSID_ProbeNoAgg, IID_IUnknown,
                                   reinterpret_cast<void**>(&unk)),
            S_OK);
  // Born with one reference, none added: the first release destroys it (ASan checks the rest).
  IClassFactory* cf = nullptr;
  // This query raises the factory's count from 1 to 2, so the two releases below return 1 and 0.
  ASSERT_EQ(unk->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  EXPECT_EQ(static_cast<TFactory*>(cf)->Data(), &kTable[1]);
  EXPECT_EQ(cf->Release(), 1u);
  EXPECT_EQ(cf->QueryInterface(IID_IProbe, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(unk->Release(), 0u);
  EXPECT_EQ(liveDelta(), 0);  // factories are not live objects
}

TEST_F(FrameworkCore, CreateInstanceCountsAndForwardsEveryInterface) {
  auto f = factoryOf(CLSID_Probe);
  IProbe* probe = nullptr;
  // The factory has already given back the reference of the construction, so the one in probe is
  // the only one left.
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(liveDelta(), 1);
  EXPECT_EQ(probe->Value(), 7);
  ISecond* second = nullptr;
  ASSERT_EQ(probe->QueryInterface(IID_ISecond, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(second->Twice(), 14);
  // Every sub-object answers IUnknown with the same identity.
  IUnknown *u1 = nullptr, *u2 = nullptr;
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1)), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2)), S_OK);
  EXPECT_EQ(u1, u2);
  // Four references are out at this point: probe, second, u1 and u2. The releases return 3, 2, 1
  // and 0 although they go through different pointers, because all of them reach one counter.
  EXPECT_EQ(u1->Release(), 3u);
  EXPECT_EQ(u2->Release(), 2u);
  EXPECT_EQ(second->Release(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(probe->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(liveDelta(), 0);
}

TEST_F(FrameworkCore, FailedCreationDestroysTheObject) {
  void* p = reinterpret_cast<void*>(1);
  // An interface the object lacks: created, queried, destroyed.
  EXPECT_EQ(factoryOf(CLSID_Probe)->CreateInstance(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_destroyed, 1);
  // A failing Init is returned as it is.
  EXPECT_EQ(factoryOf(CLSID_ProbeFailsInit)->CreateInstance(nullptr, IID_IProbe, &p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(liveDelta(), 0);
  // A null ppv is refused before anything is constructed.
  EXPECT_EQ(factoryOf(CLSID_Probe)->CreateInstance(nullptr, IID_IProbe, nullptr), E_POINTER);
}

TEST_F(FrameworkCore, AggregationHandsTheOuterTheNondelegatingUnknown) {
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // While aggregating, the outer object may ask for nothing but IUnknown. Both refusals here come
  // before the creation function is called, so the live count does not move.
  EXPECT_EQ(factoryOf(CLSID_Probe)->CreateInstance(&outer, IID_IProbe, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factoryOf(CLSID_ProbeNoAgg)->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(liveDelta(), 0);

  IUnknown* inner = nullptr;
  ASSERT_EQ(factoryOf(CLSID_Probe)->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.inner = inner;
  EXPECT_EQ(outer.refs, 1);  // creating the inner object takes no reference on the outer one

  // The inner IUnknown is non-delegating: it answers for the inner object and counts there.
  IProbe* probe = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(outer.refs, 2);  // the interface's AddRef went to the controlling unknown
  EXPECT_EQ(outer.queries, 0);
  // The interface sub-objects delegate to the outer object.
  IUnknown* identity = nullptr;
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.queries, 1);
  // The outer count stands at 3: its initial one, probe and identity. These two releases bring it
  // back to 1.
  identity->Release();
  probe->Release();
  EXPECT_EQ(outer.refs, 1);
  // This count belongs to the inner object alone. It still has the reference of its creation, so
  // AddRef gives 2, and the last release destroys it while the outer object lives on.
  EXPECT_EQ(inner->AddRef(), 2u);
  EXPECT_EQ(inner->Release(), 1u);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(liveDelta(), 0);
}

TEST_F(FrameworkCore, LockServerKeepsTheModuleLoaded) {
  // Reads the module's counters directly, so it holds only if earlier tests released all their
  // objects and locks.
  ASSERT_EQ(qx::fw::CanUnloadNow(), S_OK);
  auto f = factoryOf(CLSID_Probe);
  EXPECT_EQ(qx::fw::CanUnloadNow(), S_OK);  // factories alone do not hold the library
  // Needs the matching unlock below: a lock left behind would keep CanUnloadNow at S_FALSE for
  // later tests.
  ASSERT_EQ(f->LockServer(TRUE), S_OK);
  EXPECT_EQ(qx::fw::ModuleLockCount(), 1);
  EXPECT_EQ(qx::fw::CanUnloadNow(), S_FALSE);
  ASSERT_EQ(f->LockServer(FALSE), S_OK);
  EXPECT_EQ(qx::fw::CanUnloadNow(), S_OK);

  IProbe* probe = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(qx::fw::CanUnloadNow(), S_FALSE);
  probe->Release();
  EXPECT_EQ(qx::fw::CanUnloadNow(), S_OK);
}

// An object whose teardown releases a helper that reaches back into the object.
class TBackPointer : public TUnknownT<TUnknown, IProbe> {
 public:
  using TUnknownT::TUnknownT;
  ~TBackPointer() override { ++g_destroyed; }
  LONG Value() override { return 0; }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IProbe) return ReturnInterface(static_cast<IProbe*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  // NondelegatingRelease calls this with the count set back to 1 and m_bReleasing set. The query
  // raises the count to 2, the first release lowers it to 1 and the second to 0, where the flag
  // makes that release return without destroying the object again.
  void FinalRelease() override {
    // An AddRef/Release pair, as a sink does that queries its source while it disconnects, and
    // one unbalanced release of a reference the object had lent to a helper.
    IProbe* self = nullptr;
    QueryInterface(IID_IProbe, reinterpret_cast<void**>(&self));
    self->Release();
    Release();
    TUnknownT::FinalRelease();
  }
};

TEST_F(FrameworkCore, TeardownThatReachesBackDestroysOnce) {
  // Created with new and without a factory: the test owns the construction's reference, and the
  // final release deletes the object.
  auto* obj = new TBackPointer(nullptr);
  EXPECT_EQ(liveDelta(), 1);
  EXPECT_EQ(obj->AddRef(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  // If the release inside FinalRelease deleted the object too, g_destroyed would be 2 and the live
  // count would fall below its start.
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(liveDelta(), 0);
}

}  // namespace
