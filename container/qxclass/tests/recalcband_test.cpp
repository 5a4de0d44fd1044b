// The band recalculation (a class of the support library, made by class identifier) in a real
// container in analysis mode with an archive on SQLite (and PostgreSQL when the test server
// runs): measured points linked into a machine whose archived spectra are replayed through their
// calculated bands, its progress, its answers and the failure of one point among others.
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "archive_support.h"
#include "records_support.h"
#include "mathlib/mathlib.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/nodes.h"
#include "qxclass/retention.h"
#include "qxcont/guids.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/recalcbands.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/templates_settings.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdbobj/dbobjects.h"
#include "qxdbobj/qxdbobj.h"

namespace qxclass_test {
namespace {

constexpr DWORD kRecalcTestInspection = 0x20000000;
constexpr DWORD kRecalcTestHigh = 0x01DC7A6B;

// A spectrum record of an inspection: its time is the inspection's.
qx::ComPtr<IObjectSet> recalcSpectrum(const std::vector<float>& lines, DWORD timeLow, LONG inspection) {
  auto set = recordOf({{&CLSID_FloatArray, {&IID_IFloatArray, &IID_IDbSpectrumData}},
                       {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
  qx::ComPtr<IFloatArray> a;
  EXPECT_EQ(set->GetMember(&IID_IDbSpectrumData, IID_IFloatArray, a.put_void()), S_OK);
  EXPECT_EQ(a->Alloc(static_cast<ULONG>(lines.size())), S_OK);
  std::memcpy(a->Ary(), lines.data(), lines.size() * sizeof(float));
  const FILETIME at{timeLow, kRecalcTestHigh};
  setRecordAttributes(set.get(), at, kRecalcTestInspection, at, inspection, u"RT");
  return set;
}

// The progress handler: every event's type and the machine it names.
class RecalcProgress final : public IEventHandler {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEventHandler) {
      *ppv = static_cast<IEventHandler*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override {
    OBJID machine = INVALID_OBJID;
    qx::ComPtr<IObjidScalar> scalar;
    if (pData && SUCCEEDED(pData->QueryInterface(IID_IObjidScalar, scalar.put_void())) && scalar->GetValue())
      machine = *scalar->GetValue();
    events.emplace_back(dwType, machine);
    senders += pSender ? 1 : 0;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

  std::vector<std::pair<DWORD, OBJID>> events;
  int senders = 0;

 private:
  ULONG refs_ = 1;
};

class RecalcBandTest : public ArchiveRowsTest {
 protected:
  // The dictionary views, registered with the common libraries in one registration.
  RecalcBandTest() { extraLibraries_ = {"ZeltDict_DomainObjects"}; }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qxclass::math::UseLibraryForTesting(
        std::filesystem::canonical(qx::test::componentPath("ZeltDict_Math")).string().c_str());
    add(root(), u"Reference data", CLSID_RefData);
    qx::ComPtr<IContainerMode> mode;
    ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
    ASSERT_EQ(mode->setMode(F_MODE_ANALYSIS), S_OK);
    models_ = add(root(), u"Models", CLSID_MachineNode);
    ASSERT_EQ(update(models_), S_OK);
    model_ = add(models_, u"Motor", CLSID_ElemModelNode);
    plant_ = add(root(), u"Pump 2", CLSID_MachineNode);
    ASSERT_EQ(update(plant_), S_OK);
  }
  void TearDown() override {
    qxclass::math::UseLibraryForTesting("");
    ArchiveRowsTest::TearDown();
  }

  // A measured point: a point of the model with a spectrum storage of 100 lines from 10 to
  // 1000 Hz and a band, linked into the plant's machine; the linked copies, and the model's band
  // (whose settings the linked band follows).
  struct Measured {
    OBJID point = INVALID_OBJID, spectrum = INVALID_OBJID, band = INVALID_OBJID;
    OBJID sourceBand = INVALID_OBJID;
  };
  Measured measured(const std::u16string& name) {
    const OBJID source = add(model_, name, CLSID_PointNode);
    EXPECT_EQ(update(source), S_OK);
    const OBJID spectrum = add(source, u"Spectrum", CLSID_RetentionSpectrum);
    auto ds = openObject<IDataStorage>(spectrum, IID_IDataStorage);
    qx::ComPtr<ISpectrumTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()), S_OK);
    if (t) {
      SPECTRUMREC_tag& r = *t->GetPtr();
      r.unit_type_id = 103;
      r.lines = r.lines_system = 100;
      r.high_frequency = r.high_frequency_system = 1000.0f;
      r.low_frequency = r.low_frequency_system = 10.0f;
      t->SetChanged(0);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    EXPECT_EQ(update(spectrum), S_OK);
    const OBJID band = add(spectrum, u"Band", CLSID_CalcBand);
    EXPECT_EQ(update(band), S_OK);
    Measured m;
    m.sourceBand = band;
    EXPECT_EQ(c_->CreateLink(&plant_, name.c_str(), &source, INVALID_GUID, &m.point), S_OK);
    m.spectrum = only(m.point, CLSID_RetentionSpectrum);
    m.band = only(m.point, CLSID_CalcBand);
    return m;
  }
  OBJID only(const OBJID& below, const GUID& clsid) {
    qx::ObjInfoHolder found;
    EXPECT_EQ(c_->FindSubChildren(&below, &clsid, nullptr, 0, F_OBJINFO_OBJID, found.get()), S_OK);
    EXPECT_EQ(found->nCount, 1u);
    return found->nCount ? found->aObjectId[0] : INVALID_OBJID;
  }
  // An inspection of the plant's machine at that time.
  LONG inspection(DWORD timeLow) {
    qx::ComPtr<IDBMachineEvent> events;
    EXPECT_EQ(CoCreateInstance(CLSID_DBMachineEvent, nullptr, CLSCTX_ALL, IID_IDBMachineEvent, events.put_void()),
              S_OK);
    qx::ComPtr<IDBConnectableObject> connect;
    EXPECT_EQ(events->QueryInterface(IID_IDBConnectableObject, connect.put_void()), S_OK);
    EXPECT_EQ(connect->SetSource(openObject<IUnknown>(archive_, IID_IUnknown).get()), S_OK);
    LONG id = -1;
    EXPECT_EQ(events->SetEventMachine(static_cast<LONG>(tagOf(plant_))), S_OK);
    const LONGLONG when = static_cast<LONGLONG>((uint64_t(kRecalcTestHigh) << 32) | timeLow);
    EXPECT_EQ(events->InsertEvent(when, u"", 8, 3, 0, &id), S_OK);
    return id;
  }
  // Archives a spectrum of lines all of that level at an inspection of that time.
  void archive(const Measured& m, float level, DWORD timeLow) {
    const LONG insp = inspection(timeLow);
    ASSERT_EQ(openObject<IDataStorage>(m.spectrum, IID_IDataStorage)
                  ->PutData(recalcSpectrum(std::vector<float>(100, level), timeLow, insp).get(), 0),
              S_OK);
  }
  // Changes the settings of a storage's parameter record.
  template <class F>
  void settings(const OBJID& id, ULONG changed, F&& set) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    set(*t);
    t->SetChanged(changed);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  // A parameter record of an inspection (its time is the inspection's).
  qx::ComPtr<IObjectSet> frequency(float hz, DWORD timeLow, LONG insp) {
    auto f = recordOf({{&CLSID_FloatScalar, {&IID_IFloatScalar, &IID_IDbParamData}},
                       {&CLSID_IntScalar, {&IID_IIntScalar, &IID_IDbDataValidity}},
                       {&CLSID_IntEnum, {&IID_IIntEnum, &IID_IDbComment}}});
    qx::ComPtr<IFloatScalar> v;
    EXPECT_EQ(f->GetMember(&IID_IDbParamData, IID_IFloatScalar, v.put_void()), S_OK);
    v->SetValue(hz);
    const FILETIME at{timeLow, kRecalcTestHigh};
    setRecordAttributes(f.get(), at, kRecalcTestInspection, at, insp, u"RT");
    return f;
  }
  // Narrows the model's band to the lines from 100 to 1000 Hz.
  void narrow(const OBJID& band) {
    auto ds = openObject<IDataStorage>(band, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    t->GetPtr()->band_low_range = 100;
    t->SetChanged(CH_PARAM_band_low_range);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
  }
  // The records of the object's "ARCH" trend, oldest first: a value each (-1 without one).
  std::vector<float> archived(const OBJID& id, REFIID value = IID_IDbParamData) {
    qx::ComPtr<ITrendStorage> trends;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_ITrendStorage, trends.put_void(), 0), S_OK);
    if (!trends) return {};
    qx::ComPtr<IObjectSet> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_ObjectSet, nullptr, CLSCTX_ALL, IID_IObjectSet, filter.put_void()), S_OK);
    EXPECT_EQ(filter->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, &IID_IOrderTrendFilter), S_OK);
    qx::ComPtr<IIntScalar> order;
    EXPECT_EQ(filter->GetMember(&IID_IOrderTrendFilter, IID_IIntScalar, order.put_void()), S_OK);
    order->SetValue(1);
    qx::ComPtr<ITrendDataIterator> it;
    EXPECT_EQ(trends->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void()), S_OK);
    std::vector<float> out;
    qx::ComPtr<IObjectArray> rows;
    if (!it || FAILED(it->Next(-1, IID_IObjectArray, rows.put_void())) || !rows) return out;
    for (DWORD r = 0; r < rows->GetCount(); ++r) {
      qx::ComPtr<IFloatScalar> v;
      out.push_back(value == IID_IDbParamData &&
                            SUCCEEDED(rows->GetMember(r, &IID_IDbParamData, IID_IFloatScalar, v.put_void())) && v
                        ? v->GetValue()
                        : -1.0f);
    }
    return out;
  }
  // The latest record of a named trend of a data storage.
  qx::ComPtr<IUnknown> latest(const OBJID& id, const char16_t* trend) {
    qx::ComPtr<ITrendWriteData> trends;
    EXPECT_EQ(c_->OpenObject(&id, nullptr, IID_ITrendWriteData, trends.put_void(), 0), S_OK);
    qx::ComPtr<IUnknown> record;
    if (trends) trends->ReadData(trend, IID_IUnknown, record.put_void());
    return record;
  }
  qx::ComPtr<IRecalcBands> recalculation() {
    qx::ComPtr<IRecalcBands> r;
    EXPECT_EQ(CoCreateInstance(CLSID_RecalcBand, nullptr, CLSCTX_ALL, IID_IRecalcBands, r.put_void()), S_OK);
    if (!r) return r;
    qx::ComPtr<IAgregateableObjectConfig> config;
    EXPECT_EQ(r->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), S_OK);
    EXPECT_EQ(config->SetContainer(c_.get()), S_OK);
    owner_ = openObject<IUnknownContainerObject>(plant_, IID_IUnknownContainerObject);
    EXPECT_EQ(config->SetObject(owner_.get()), S_OK);
    return r;
  }

  OBJID models_ = INVALID_OBJID, model_ = INVALID_OBJID, plant_ = INVALID_OBJID;
  qx::ComPtr<IUnknownContainerObject> owner_;
};

TEST_P(RecalcBandTest, ThreePointsReplayTheirArchivedSpectraThroughTheBands) {
  const Measured points[] = {measured(u"P1"), measured(u"P2"), measured(u"P3")};
  DWORD when = 1000;
  for (const Measured& m : points) {
    archive(m, 1.0f, when += 1000);
    archive(m, 2.0f, when += 1000);
  }
  const std::vector<float> before = archived(points[0].band);
  ASSERT_EQ(before.size(), 2u);
  for (const Measured& m : points) narrow(m.sourceBand);

  RecalcProgress progress;
  auto r = recalculation();
  qx::ComPtr<IEventSource> source;
  ASSERT_EQ(r->QueryInterface(IID_IEventSource, source.put_void()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(source->Advise(&progress, &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(cookie, 1u);
  ASSERT_EQ(r->Recalculate(&plant_), S_OK);
  EXPECT_EQ(progress.events, (std::vector<std::pair<DWORD, OBJID>>{{33, plant_}, {66, plant_}, {100, plant_}}));
  EXPECT_EQ(progress.senders, 0);

  for (const Measured& m : points) {
    // The band's archived values are those of the narrower band, still one per inspection.
    const std::vector<float> after = archived(m.band);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_LT(after[0], before[0]);
    EXPECT_LT(after[1], before[1]);
    EXPECT_FLOAT_EQ(after[1], 2 * after[0]);
    EXPECT_FLOAT_EQ(paramValueOf(latest(m.band, u"RECALC").get()), after[1]);
    // The replayed spectra went to the spectrum's "RECALC", not to its archive.
    EXPECT_EQ(archived(m.spectrum, GUID_NULL).size(), 2u);
    EXPECT_TRUE(latest(m.spectrum, u"RECALC"));
  }
  EXPECT_EQ(source->Unadvise(cookie), S_OK);
}

TEST_P(RecalcBandTest, TheFrequencyOfARelativeBandFollowsEachSpectrumOfItsInspection) {
  // The model's point: a speed in Hz and a band of 50 Hz ± 5 Hz around 1 × N1.
  add(model_, u"N1", CLSID_ModelVariableNode);
  const Measured m = measured(u"P1");
  OBJID source = INVALID_OBJID;
  ASSERT_EQ(c_->GetLinkSource(&m.point, &source, 1), S_OK);
  const OBJID speed = add(source, u"Speed", CLSID_RetentionParam);
  ASSERT_EQ(update(speed), S_OK);
  settings(speed, CH_PARAM_unit_type_id, [](IParamTemplate& t) { t.GetPtr()->unit_type_id = qxclass::kBandUnitHz; });
  settings(m.sourceBand,
           CH_PARAM_band_type_id | CH_PARAM_band_central_frequency | CH_PARAM_band_low_range | CH_PARAM_band_high_range,
           [](IParamTemplate& t) {
             t.GetPtr()->band_type_id = 2;
             t.GetPtr()->band_low_range = 5;
             t.GetPtr()->band_high_range = 5;
             t.SetBandCentralFrequency(u" $1.000000 * N1");
           });
  // The plant's element model holds the point's link and its own N1, bound to the linked speed.
  const OBJID motor = add(plant_, u"Motor", CLSID_ElemModelNode);
  const OBJID variable = add(motor, u"N1", CLSID_ModelVariableNode);
  OBJID point = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&motor, u"P1 relative", &source, INVALID_GUID, &point), S_OK);
  const OBJID linkedSpeed = only(point, CLSID_RetentionParam), band = only(point, CLSID_CalcBand),
              spectrum = only(point, CLSID_RetentionSpectrum);
  qx::ComPtr<IVariableChanging> changing;
  ASSERT_EQ(openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IVariableChanging, changing.put_void()),
            S_OK);
  ASSERT_EQ(changing->VariableChanged(&linkedSpeed, &variable), S_OK);

  std::vector<float> lines(100);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<float>(i % 7) + 0.5f;
  const LONG insp = inspection(5000);
  ASSERT_EQ(openObject<IDataStorage>(linkedSpeed, IID_IDataStorage)->PutData(frequency(50.0f, 5000, insp).get(), 0),
            S_OK);
  ASSERT_EQ(openObject<IDataStorage>(spectrum, IID_IDataStorage)->PutData(recalcSpectrum(lines, 5000, insp).get(), 0),
            S_OK);
  const std::vector<float> live = archived(band);
  ASSERT_EQ(live.size(), 1u);
  // The frequency archived with the spectrum's inspection is replayed right after it, into the
  // speed's "RECALC"; the archives keep their one record each.
  ASSERT_EQ(recalculation()->Recalculate(&point), S_OK);
  auto replayed = latest(linkedSpeed, u"RECALC");
  EXPECT_FLOAT_EQ(paramValueOf(replayed.get()), 50.0f);
  INSPDATA_tag at{};
  ASSERT_EQ(replayed.query<IInspData>()->GetInspData(&at), S_OK);
  EXPECT_EQ(at.time.dwLowDateTime, 5000u);
  EXPECT_EQ(at.time.dwHighDateTime, kRecalcTestHigh);
  EXPECT_EQ(archived(band).size(), 1u);
  EXPECT_EQ(archived(linkedSpeed).size(), 1u);
  // The band computed again from the replayed pair: the same value as live.
  EXPECT_FLOAT_EQ(paramValueOf(latest(band, u"RECALC").get()), live[0]);

  // Widened to 50 Hz ± 20 Hz, the band takes more lines: the recalculation stores the wider value,
  // which only the replayed frequency (reaching the band through the variable) can give.
  settings(m.sourceBand, CH_PARAM_band_low_range | CH_PARAM_band_high_range, [](IParamTemplate& t) {
    t.GetPtr()->band_low_range = 20;
    t.GetPtr()->band_high_range = 20;
  });
  ASSERT_EQ(recalculation()->Recalculate(&point), S_OK);
  const float wider = paramValueOf(latest(band, u"RECALC").get());
  EXPECT_GT(wider, live[0]);
  const std::vector<float> after = archived(band);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FLOAT_EQ(after[0], wider);
  // The band follows the machine's variable once, however often it was opened.
  qx::ComPtr<IEventSourceInfo> info;
  ASSERT_EQ(openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IEventSourceInfo, info.put_void()), S_OK);
  DWORD subscribers = 0;
  ASSERT_EQ(info->GetPersistentCount(&subscribers), S_OK);
  EXPECT_EQ(subscribers, 1u);
}

TEST_P(RecalcBandTest, AFailingPointIsAnsweredAndTheOthersAreStillDone) {
  const Measured first = measured(u"P1");
  // The middle point's waveform feeds a bands set whose archive cannot be read.
  const OBJID source = add(model_, u"P2", CLSID_PointNode);
  ASSERT_EQ(update(source), S_OK);
  const OBJID wave = add(source, u"Wave", CLSID_RetentionWave);
  ASSERT_EQ(update(wave), S_OK);
  const OBJID set = add(wave, u"Bands", CLSID_CalcBandsSet);
  const OBJID pkpk = add(set, u"Pk-Pk", CLSID_CalcBand);
  for (const OBJID& id : {set, pkpk}) ASSERT_EQ(update(id), S_OK);
  OBJID middle = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&plant_, u"P2", &source, INVALID_GUID, &middle), S_OK);
  const Measured last = measured(u"P3");
  archive(first, 1.0f, 2000);
  archive(last, 1.0f, 3000);
  const float wide = archived(last.band).at(0);
  narrow(first.sourceBand);
  narrow(last.sourceBand);
  execute(u"ALTER TABLE twave_values RENAME TO twave_values_gone");

  // The handler outlives the recalculation, which lets it go when it is released.
  RecalcProgress progress;
  auto r = recalculation();
  DWORD cookie = 0;
  ASSERT_EQ(r.query<IEventSource>()->Advise(&progress, &cookie, 0, nullptr), S_OK);
  const HRESULT hr = r->Recalculate(&plant_);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(progress.events.size(), 3u);
  EXPECT_LT(archived(last.band).at(0), wide);
  EXPECT_LT(archived(first.band).at(0), wide);
  execute(u"ALTER TABLE twave_values_gone RENAME TO twave_values");
}

TEST_P(RecalcBandTest, AnswersWithoutWorkAndForBadStarts) {
  auto r = recalculation();
  // A point that is no link and has none has nothing to process; so has a start without points.
  const OBJID lone = add(plant_, u"Lone", CLSID_PointNode);
  EXPECT_EQ(r->Recalculate(&lone), S_FALSE);
  const OBJID empty = add(root(), u"Empty", CLSID_MachineNode);
  EXPECT_EQ(r->Recalculate(&empty), S_OK);  // no points: the answer of the class query
  // A linked point with an empty archive is skipped without failure.
  const Measured m = measured(u"P1");
  EXPECT_EQ(r->Recalculate(&m.point), S_OK);
  EXPECT_TRUE(archived(m.band).empty());
  // The model's point reaches only the links of its links: here none.
  EXPECT_EQ(r->Recalculate(&models_), S_FALSE);
  // A start that does not exist answers the container's error.
  OBJID gone = m.point;
  gone.offset += 0x777;
  EXPECT_TRUE(FAILED(r->Recalculate(&gone)));
  // Without a container (the handlers outlive the recalculation).
  RecalcProgress quiet, first, second;
  qx::ComPtr<IRecalcBands> bare;
  ASSERT_EQ(CoCreateInstance(CLSID_RecalcBand, nullptr, CLSCTX_ALL, IID_IRecalcBands, bare.put_void()), S_OK);
  EXPECT_EQ(bare->Recalculate(&m.point), E_FAIL);
  auto config = bare.query<IAgregateableObjectConfig>();
  EXPECT_EQ(config->SetContainer(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->SetObject(nullptr), E_INVALIDARG);
  // A handler given through the configuration has no cookie and hears nothing.
  EXPECT_EQ(config->SetReserved(&quiet), S_OK);
  EXPECT_EQ(config->SetContainer(c_.get()), S_OK);
  EXPECT_EQ(bare->Recalculate(&m.point), S_OK);
  EXPECT_TRUE(quiet.events.empty());
  // One subscriber: a second Advise changes nothing.
  auto source = bare.query<IEventSource>();
  DWORD cookie = 0, other = 0;
  EXPECT_EQ(source->Advise(&first, &cookie, 0, nullptr), S_OK);
  EXPECT_EQ(source->Advise(&second, &other, 0, nullptr), S_OK);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(source->SetHandlerParam(cookie, GUID_EventHandlerFlags, 0, 0), E_NOTIMPL);
  EXPECT_EQ(bare->Recalculate(&m.point), S_OK);
  EXPECT_EQ(first.events, (std::vector<std::pair<DWORD, OBJID>>{{100, plant_}}));
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(source->Unadvise(cookie), S_OK);
  EXPECT_EQ(bare->Recalculate(&m.point), S_OK);
  EXPECT_EQ(first.events.size(), 1u);
}

QXCLASS_BACKENDS(RecalcBandTest);

}  // namespace
}  // namespace qxclass_test
