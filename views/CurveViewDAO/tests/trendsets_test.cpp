// Trend set preparation over sources with archived samples: the family header, the unit
// headers, the bands list and the trends. The trend family data classes are this test's own
// record-keeping stand-ins, registered at run time.
#include <cstring>
#include <map>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "fixture.h"
#include "qx/com.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdbobj/qxdbobj.h"

using namespace curvetest;

namespace {

class RefusingFactory final : public qx::ComObject<RefusingFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kT0 = 133000000000000000ull;

class TrendSets : public ::testing::Test, public CurveFixture {
 protected:
  void SetUp() override {
    reg<TrendSetsObject>(CLSID_TrendSets);
    reg<TrendObject>(CLSID_Trend);
    reg<TagHeaderObject>(CLSID_TagHeader);
    reg<FamilyHeaderObject>(CLSID_FamilyHeader);
    reg<UnitArrayObject>(CLSID_UnitHeaderArray);
    reg<DataArrayObject>(CLSID_Data1_1_Array);
    container->setGlobal(CLSID_RefData, qx::makeObject<AllUnits>().get());
    company = container->add(plants, u"Company", CLSID_PlantNode);
    shop = container->add(company, u"Shop", CLSID_SegmentNode);
    machine = container->add(shop, u"M1", CLSID_MachineNode);
    modelHere = container->add(machine, u"Model", CLSID_MachineModelNode);
    point = container->add(modelHere, u"P1", CLSID_PointNode);
  }
  void TearDown() override {
    for (DWORD c : cookies) CoRevokeClassObject(c);
  }
  template <class T>
  void reg(REFCLSID clsid) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, qx::makeObject<Factory<T>>().get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    cookies.push_back(cookie);
  }

  // A source below `parent` measured in `unit` with these samples (null: no trend storage).
  OBJID add(const OBJID& parent, const std::u16string& name, const CLSID& clsid, DWORD key, LONG unit,
            const std::vector<float>* values, bool withStorage = true) {
    OBJID id = container->add(parent, name, clsid);
    container->setTag(id, key);
    qx::ComPtr<IZeltDict_ParamProp> props;
    EXPECT_EQ(CoCreateInstance(CLSID_ParamProp, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltDict_ParamProp,
                               props.put_void()),
              S_OK);
    qx::ComPtr<IZeltDict_Description> d;
    props->get_Description(d.put());
    qx::Bstr text(name.c_str(), static_cast<UINT>(name.size()));
    if (d) d->put_VisibleName(text.get());
    qx::ComPtr<IEN_UNIT_TYPES> u;
    EXPECT_EQ(CoCreateInstance(CLSID_EN_UNIT_TYPES, nullptr, CLSCTX_INPROC_SERVER, IID_IEN_UNIT_TYPES, u.put_void()),
              S_OK);
    if (u) u->OLE_SetValue(static_cast<ULONG>(unit));
    props->put_UnitType(u.get());
    if (withStorage) {
      auto s = qx::makeObject<Source>();
      props->QueryInterface(IID_IUnknown, s->props.put_void());
      if (values)
        for (size_t i = 0; i < values->size(); ++i) s->samples.push_back({kT0 + i * kDay, (*values)[i]});
      container->setInstance(id, static_cast<IDataStorage*>(s.get()));
      sources[id] = s;
    } else {
      auto s = qx::dao::testing::FakeDataStorage::create(container.get(), id);
      s->setTemplate(IID_IZeltDict_ParamProp, props.get());
      container->setInstance(id, s->unknown());
      plain.push_back(s);
    }
    return id;
  }

  struct Result {
    HRESULT hr;
    qx::ComPtr<TrendSetsObject> family;
    std::vector<LONG> bands;
    bool bandsHandedOut = false;
  };
  Result prepare(const std::vector<OBJID>& ids) {
    auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
    EXPECT_EQ(dao->SetContainer(container.get()), S_OK);
    EXPECT_EQ(dao->SetObject(storage(model)), S_OK);
    qx::ComPtr<IZeltCommon_ObjectRefArray> trends;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                               trends.put_void()),
              S_OK);
    for (const OBJID& id : ids) {
      qx::ComPtr<IUnknown> r;
      Reference(id)->QueryInterface(IID_IUnknown, r.put_void());
      trends->Add(r.get());
    }
    Result out{};
    qx::ComPtr<IIntArray> bands;
    qx::ComPtr<ITrendSets> family;
    out.hr = dao->PrepareTrendSets(42, u"Family", trends.get(), bands.put(), IID_ITrendSets, family.put_void());
    if (family) out.family = qx::ComPtr<TrendSetsObject>(static_cast<TrendSetsObject*>(family.get()));
    if (bands) {
      out.bandsHandedOut = true;
      for (ULONG i = 0; i < bands->GetCount(); ++i) out.bands.push_back(bands->Ary()[i]);
    }
    return out;
  }
  static std::vector<tUnitHeader> unitsOf(TrendSetsObject* f) {
    qx::ComPtr<IUnitHeaderArray> a;
    if (!f || FAILED(f->getUnitArray(IID_IUnitHeaderArray, a.put_void()))) return {};
    return static_cast<UnitArrayObject*>(a.get())->items;
  }
  static const tFamilyHeader* headerOf(TrendSetsObject* f) {
    qx::ComPtr<IFamilyHeader> h;
    if (!f || FAILED(f->getHeader(IID_IFamilyHeader, h.put_void()))) return nullptr;
    return h->getDataPtr();
  }

  std::vector<DWORD> cookies;
  OBJID company{}, shop{}, machine{}, modelHere{}, point{};
  std::map<OBJID, qx::ComPtr<Source>, bool (*)(const OBJID&, const OBJID&)> sources{qx::objidLess};
  std::vector<qx::ComPtr<qx::dao::testing::FakeDataStorage>> plain;
};

TEST_F(TrendSets, HeaderTrendsAndBandKeys) {
  const std::vector<float> v{1.f, 3.f, 2.f};
  OBJID band = add(point, u"1x", CLSID_CalcBand, 11, 101, &v);
  OBJID param = add(point, u"RMS", CLSID_RetentionParam, 12, 101, &v);
  Result r = prepare({band, param});
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_TRUE(r.family);
  EXPECT_EQ(r.bands, (std::vector<LONG>{11})) << "band keys in the list, parameter keys not";
  const tFamilyHeader* h = headerOf(r.family.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fFamilyID, 42);
  EXPECT_EQ(std::u16string(h->fFamilyName), u"Family");
  EXPECT_EQ(std::u16string(h->fCompanyName), u"Company");
  EXPECT_EQ(std::u16string(h->fPlantName), u"-") << "no station";
  EXPECT_EQ(std::u16string(h->fShopName), u"Shop");
  EXPECT_EQ(std::u16string(h->fModelName), u"Model");
  EXPECT_EQ(std::u16string(h->fMachineName), u"M1");
  EXPECT_EQ(h->fDataHeader.fDataFormatID, 1);
  EXPECT_EQ(h->fDataHeader.fArgTypeID, 1);
  EXPECT_EQ(std::u16string(h->fDataHeader.fArgTag.fUnitName), u"time");

  ASSERT_EQ(r.family->trends.size(), 2u);
  qx::ComPtr<ITrend> trend;
  ASSERT_EQ(r.family->trends[0]->QueryInterface(IID_ITrend, trend.put_void()), S_OK);
  qx::ComPtr<ITagHeader> tag;
  ASSERT_EQ(trend->getHeader(IID_ITagHeader, tag.put_void()), S_OK);
  EXPECT_EQ(std::u16string(tag->getDataPtr()->fTagName), u"1x");
  EXPECT_EQ(tag->getDataPtr()->fTagID, 11);
  EXPECT_EQ(std::u16string(tag->getDataPtr()->fUnitName), u"m/s2");
  qx::ComPtr<IData1_1_Array> data;
  ASSERT_EQ(trend->getData(IID_IData1_1_Array, data.put_void()), S_OK);
  ASSERT_EQ(data->GetCount(), 3u);
  EXPECT_EQ(data->getAt(1)->fData, 3.f);
  EXPECT_EQ(data->getAt(1)->fArg.dwLowDateTime, static_cast<DWORD>(kT0 + kDay));
}

TEST_F(TrendSets, StationNameIsThePlantName) {
  OBJID station = container->add(company, u"Station 2", CLSID_StationNode);
  OBJID seg = container->add(station, u"Shop 2", CLSID_SegmentNode);
  OBJID p = container->add(seg, u"P", CLSID_PointNode);
  const std::vector<float> v{1.f};
  Result r = prepare({add(p, u"a", CLSID_RetentionParam, 1, 101, &v)});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(std::u16string(headerOf(r.family.get())->fPlantName), u"Station 2");
  EXPECT_EQ(std::u16string(headerOf(r.family.get())->fMachineName), u"");
}

TEST_F(TrendSets, UnitHeaders) {
  const std::vector<float> five{5.f, 5.f}, angles{10.f, 20.f}, big{2e8f, 3e8f}, small{-5e6f, -2e6f};
  struct Case {
    const char* what;
    LONG unit;
    const std::vector<float>* values;
    float min, max;
    DWORD fields;
    const char16_t* name;
  };
  const Case cases[] = {
      {"phase 502", 502, &angles, 0, 360, 3, u"deg"},
      {"phase 501", 501, &angles, 0, 6, 3, u"ph"},
      {"zero-based 101 at constant 5", 101, &five, 0, 5, 1, u"m/s2"},
      {"other unit at constant 5", 300, &five, 5, 6, 0, u"kg"},
      {"above 1e8", 999, &big, 2e8f, 3e8f, 0, u"[999]"},
      {"below -1e6", 400, &small, -5e6f, -2e6f, 0, u"[400]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = prepare({add(point, u"s", CLSID_RetentionParam, 1, c.unit, c.values)});
    ASSERT_EQ(r.hr, S_OK);
    auto units = unitsOf(r.family.get());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].fUnitID, c.unit);
    EXPECT_EQ(units[0].fUnitMin, c.min);
    EXPECT_EQ(units[0].fUnitMax, c.max);
    EXPECT_EQ(units[0].fields, c.fields);
    EXPECT_EQ(std::u16string(units[0].fUnitName), c.name);
  }
}

TEST_F(TrendSets, FourUnitsAreKeptAFifthRefusesTheFamily) {
  const std::vector<float> v{1.f, 2.f};
  std::vector<OBJID> ids;
  for (LONG unit : {101, 300, 501, 502}) ids.push_back(add(point, u"s", CLSID_CalcBand, 7, unit, &v));
  Result four = prepare(ids);
  ASSERT_EQ(four.hr, S_OK);
  EXPECT_EQ(unitsOf(four.family.get()).size(), 4u);
  ids.push_back(add(point, u"s5", CLSID_RetentionParam, 8, 999, &v));
  Result five = prepare(ids);
  EXPECT_EQ(five.hr, static_cast<HRESULT>(0x80041005u));
  EXPECT_FALSE(five.family);
  EXPECT_FALSE(five.bandsHandedOut) << "nothing handed out";
}

TEST_F(TrendSets, SourcesWithoutStorageOrSamples) {
  const std::vector<float> v{1.f}, none{};
  OBJID noStorage = add(point, u"plain", CLSID_RetentionParam, 1, 101, &v, false);
  OBJID empty = add(point, u"empty", CLSID_RetentionParam, 2, 101, &none);
  Result r = prepare({noStorage, empty});
  EXPECT_EQ(r.hr, S_FALSE) << "no sample in any source";
  EXPECT_FALSE(r.family);

  OBJID full = add(point, u"full", CLSID_RetentionParam, 3, 300, &v);
  r = prepare({noStorage, empty, full});
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.family->trends.size(), 2u) << "the source without storage is left out";
  auto units = unitsOf(r.family.get());
  ASSERT_EQ(units.size(), 1u) << "a trend without samples leaves the unit table alone";
  EXPECT_EQ(units[0].fUnitID, 300);
}

TEST_F(TrendSets, SamplesComeInBatchesAndTimeZeroIsSkipped) {
  std::vector<float> v(300, 1.f);
  OBJID s = add(point, u"long", CLSID_RetentionParam, 1, 300, &v);
  sources[s]->samples[5].time = 0;
  Result r = prepare({s});
  ASSERT_EQ(r.hr, S_OK);
  for (LONG n : sources[s]->asked) EXPECT_EQ(n, 128);
  EXPECT_EQ(sources[s]->asked.size(), 4u);  // 128 + 128 + 44, then an empty fetch
  qx::ComPtr<ITrend> trend;
  r.family->trends[0]->QueryInterface(IID_ITrend, trend.put_void());
  qx::ComPtr<IData1_1_Array> data;
  trend->getData(IID_IData1_1_Array, data.put_void());
  EXPECT_EQ(data->GetCount(), 299u);
}

TEST_F(TrendSets, AFilterThatCouldNotBeBuiltIsTheAnswer) {
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ObjectSet, qx::makeObject<RefusingFactory>().get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  cookies.push_back(cookie);
  const std::vector<float> v{1.f};
  Result r = prepare({add(point, u"s", CLSID_RetentionParam, 1, 101, &v)});
  EXPECT_EQ(r.hr, E_OUTOFMEMORY) << "not an empty family";
  EXPECT_FALSE(r.family);
}

TEST_F(TrendSets, BadInput) {
  auto dao = qx::ComPtr<TQXPL_TrendSetsPreparationDAO>::attach(new TQXPL_TrendSetsPreparationDAO(nullptr, context));
  EXPECT_EQ(dao->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(dao->SetObject(nullptr), E_INVALIDARG);
  qx::ComPtr<IIntArray> bands;
  EXPECT_EQ(dao->PrepareTrendSets(1, u"f", nullptr, bands.put(), IID_ITrendSets, nullptr), E_INVALIDARG);
  void* out = nullptr;
  EXPECT_EQ(dao->PrepareTrendSets(1, u"f", nullptr, bands.put(), IID_ITrendSets, &out), E_INVALIDARG);
}

}  // namespace
