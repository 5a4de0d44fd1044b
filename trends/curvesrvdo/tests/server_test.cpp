// curvesrvdo as the system loads it: the registry keys of its seventeen classes, creation by
// CLSID only, aggregation of every class.
#include "fixture.h"
#include "curvesrvdo/tndsrvcfg.h"
#include "qx/fakes/tndsvccfg.h"
#include "qx/text.h"

namespace curvesrv::test {
namespace {

using Server = Curvesrv;

// Compares the registry entries left by registration with a table of class ids and names, then
// creates each class alone and inside an outer object. The table drives both tests, so a new class
// needs a row here to be covered. Aggregation is judged by reference counts and identity: Outer
// counts what the inner object adds to it and must be back at one before the inner object is
// released.
struct Row {
  const CLSID* clsid;
  const char16_t* name;
};
// Names are compared exactly. Several lack the leading C that their CLSID constant has, so they
// cannot be derived from it.
const Row kRows[] = {
    {&CLSID_CTndSrvCfg_Impl, u"CTndSrvCfg_Impl"},
    {&CLSID_CTagArray_Impl, u"CTagArray_Impl"},
    {&CLSID_CTndTimeArray_Impl, u"CTndTimeArray_Impl"},
    {&CLSID_CTndRequestRelTimeRar_Impl, u"TndRequestRelTimeRar_Impl"},
    {&CLSID_WordParamRarTagArray_Impl, u"WordParamRarTagArray_Impl"},
    {&CLSID_TndData_Impl, u"TndData_Impl"},
    {&CLSID_CTndRequestSrc_Impl, u"TndRequestSrc_Impl"},
    {&CLSID_CTndRequestSrcRar_Impl, u"TndRequestSrcRar_Impl"},
    {&CLSID_CTndRequestRelTime_Impl, u"TndRequestRelTime_Impl"},
    {&CLSID_WordParamTagArray_Impl, u"WordParamTagArray_Impl"},
    {&CLSID_ByteTagArray_Impl, u"ByteTagArray_Impl"},
    {&CLSID_BoolTagArray_Impl, u"BoolTagArray_Impl"},
    {&CLSID_WordTagArray_Impl, u"WordTagArray_Impl"},
    {&CLSID_FloatTagArray_Impl, u"FloatTagArray_Impl"},
    {&CLSID_DWordTagArray_Impl, u"DWordTagArray_Impl"},
    {&CLSID_CTndRequestAbsInterval_Impl, u"TndRequestAbsInterval_Impl"},
    {&CLSID_COutputDataType_Impl, u"COutputDataType_Impl"},
};

// An outer object that aggregates one inner object and counts its own references.
struct Outer final : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown has to be answered here: passing it on would expose the inner object's own
    // identity.
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // The inner pointer is the non-delegating IUnknown, so this finds the inner object's
    // interfaces, whose AddRef then counts on the outer.
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Deletes nothing at zero, because the object lives on the test's stack.
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
  IUnknown* inner = nullptr;
};

TEST_F(Server, RegistersSeventeenClassesInProcessWithoutProgIds) {
  // Resolves links and relative parts, as the registered path is compared letter by letter.
  const std::string lib = std::filesystem::canonical(qx::test::componentPath("curvesrvdo")).string();
  for (const Row& row : kRows) {
    const std::u16string k = u"CLSID\\" + qx::guidToString(*row.clsid);
    SCOPED_TRACE(qx::toUtf8(k));
    EXPECT_EQ(qx::test::readClassesString(k), row.name);
    EXPECT_EQ(qx::toUtf8(qx::test::readClassesString(k + u"\\InprocServer32")), lib);
    EXPECT_EQ(qx::test::readClassesString(k + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\ProgID"));
    EXPECT_FALSE(qx::test::hasClassesKey(k + u"\\VersionIndependentProgID"));
    LPOLESTR progId = nullptr;
    EXPECT_TRUE(FAILED(ProgIDFromCLSID(*row.clsid, &progId)));
  }
}

TEST_F(Server, EveryClassIsCreatedAndAggregated) {
  qx::fakes::TndSvcCfgServiceStandIn service;  // the configuration object connects to it
  ASSERT_TRUE(service.registered());
  for (const Row& row : kRows) {
    SCOPED_TRACE(qx::toUtf8(row.name));
    qx::ComPtr<IUnknown> plain;
    const HRESULT hr =
        CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, plain.put_void());
    ASSERT_EQ(hr, S_OK);
    // The configuration object has no IMarshal; it is checked through its first interface.
    const IID& own = *row.clsid == CLSID_CTndSrvCfg_Impl ? IID_ITndSrvCfg : IID_IMarshal;
    Outer outer;
    // An aggregated object may be asked for IUnknown alone at creation; the pointer received is
    // the one that controls its lifetime.
    ASSERT_EQ(CoCreateInstance(*row.clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    // Every interface of the inner object answers for the outer one.
    qx::ComPtr<IUnknown> m;
    ASSERT_EQ(outer.QueryInterface(own, m.put_void()), S_OK);
    const ULONG before = outer.refs;
    qx::ComPtr<IUnknown> identity;
    ASSERT_EQ(m->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    // The extra reference landed on the outer object, which shows that the inner interface
    // delegates.
    EXPECT_EQ(outer.refs, before + 1);
    identity.reset();
    m.reset();
    // Back to the initial reference: neither creation nor the queries left a hold on the outer
    // object, which would be a cycle.
    EXPECT_EQ(outer.refs, 1u);
    qx::ComPtr<IUnknown> wrong;
    // Any interface other than IUnknown is refused when an outer object is given.
    EXPECT_EQ(CoCreateInstance(*row.clsid, &outer, CLSCTX_INPROC_SERVER, own, wrong.put_void()),
              CLASS_E_NOAGGREGATION);
    // Ends the inner object through its non-delegating pointer, and must come after the interfaces
    // above are released.
    outer.inner->Release();
  }
}

}  // namespace
}  // namespace curvesrv::test
