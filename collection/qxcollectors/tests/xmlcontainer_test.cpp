// The exchange collector in a real container with an archive (SQLite, and the PostgreSQL test
// server when one runs): a set of one parameter value written into the parameter storage of the
// point that the set names by plant, machine shop, machine, point number and direction, read back
// back from the database, and the same set a second time refused as a duplicate.
#include <gtest/gtest.h>

#include <string>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "inspcontainer.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"
#include "qx/comobject.h"
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "qxdatcls/trendfilters.h"
#include "qxbasecf/trendstorage.h"
#include "qxclass/nodes.h"
#include "qxdbobj/bulkvalues.h"
#include "qxdatcls/scalars.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include <algorithm>
#include <cmath>

namespace {

using qxclass_test::ArchiveRowsTest;

using qxcollectors_test::fileTime;
using qxcollectors_test::kHour;
using qxcollectors_test::kSetTime;

class XmlContainer : public qxcollectors_test::InspContainerTest {
 protected:
  // The object's template of type T changed by f, stored and the object updated.
  template <class T, class F>
  void change(const OBJID& id, REFIID riid, F f) {
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    ASSERT_TRUE(ds);
    qx::ComPtr<T> t;
    ASSERT_EQ(ds->GetDataTemplate(riid, t.put_void()), S_OK);
    f(t.get());
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(id), S_OK);
  }
  // The tacho point's parameter "Speed" in Hz (in *made when asked) and the element model's
  // variable N1 that follows it.
  void addSpeedVariable(OBJID element, OBJID tacho, OBJID* made = nullptr) {
    const OBJID speed = add(tacho, u"Speed", CLSID_RetentionParam);
    if (made) *made = speed;
    change<IParamTemplate>(speed, IID_IParamTemplate, [](IParamTemplate* t) {
      t->GetPtr()->unit_type_id = 201;
      t->SetChanged(CH_PARAM_unit_type_id);
    });
    const OBJID variable = add(element, u"N1", CLSID_ModelVariableNode);
    qx::ComPtr<IVariableChanging> changing;
    ASSERT_EQ(openObject<IUnknown>(variable, IID_IUnknown)->QueryInterface(IID_IVariableChanging, changing.put_void()),
              S_OK);
    ASSERT_EQ(changing->VariableChanged(&speed, &variable), S_OK);
  }
};

TEST_P(XmlContainer, ASetIntoTheParameterStorage) {
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  ASSERT_EQ(xml->Process(s.get()), S_OK);
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(param_)));
  EXPECT_EQ(
      column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " + setting,
             u"v"),
      "425");
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " + setting, u"n"), "1");
  // The same time again: the storage's archive holds it (read through its trend), nothing added.
  EXPECT_EQ(xml->Process(set(5.0f).get()), S_FALSE);
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tparam_values WHERE param_setting_id = " + setting, u"n"), "1");
}

QXCLASS_BACKENDS(XmlContainer);

// The storages of every kind in a real container: the element model "Motor" of the pump with its
// tacho point 5 (rotation frequency "Speed", the model's variable N1); point 2 with a waveform and,
// below it, an absolute band and two bands at 1 × N1 and 2 × N1 (the second with the phase storage
// a relative band comes with, the first without); point 3 with a spectrum, point 4 with an
// envelope spectrum.
class XmlStorages : public XmlContainer {
 protected:
  XmlStorages() {
    kept_.insert(kept_.end(), {&speed_, &wave_, &absolute_, &first_, &second_, &secondPhase_, &spectrum_, &envelope_});
  }
  void populate() override {
    XmlContainer::populate();
    analysisMode();
    const OBJID model = add(machine_, u"Motor", CLSID_ElemModelNode);
    const OBJID tacho = numberedPoint(model, u"Tacho", 5, 12);
    addSpeedVariable(model, tacho, &speed_);

    const OBJID radial = numberedPoint(model, u"2H", 2, 10);
    wave_ = add(radial, u"Wave", CLSID_RetentionWave);
    change<IWaveTemplate>(wave_, IID_IWaveTemplate, [](IWaveTemplate* t) {
      WAVEREC_tag& r = *t->GetPtr();
      r.unit_type_id = 102;
      r.high_frequency = r.high_frequency_system = 1000;
      r.samples = r.samples_system = 8;
      r.average_type_id = 1;
      r.average_attenuation = 0.5f;
      r.average_number = 4;
      r.average_sync_type_id = 0;
      t->SetChanged(0);
    });
    const OBJID bands = add(wave_, u"Bands", CLSID_CalcBandsSet);
    absolute_ = band(bands, u"Abs", 1, nullptr, 10, 100);
    first_ = band(bands, u"1x", 2, u" $1.000000 * N1", 2, 2);
    second_ = band(bands, u"2x", 2, u" $2.000000 * N1", 2, 2);
    // A relative band comes with its phase storage: the second keeps it, the first has none.
    secondPhase_ = phaseOf(second_);
    ASSERT_FALSE(secondPhase_ == INVALID_OBJID);
    for (OBJID phase = phaseOf(first_); !(phase == INVALID_OBJID); phase = phaseOf(first_))
      ASSERT_EQ(c_->DeleteObject(&phase), S_OK);

    spectrum_ = spectrumStorage(numberedPoint(model, u"3H", 3, 10), u"Spectrum", CLSID_RetentionSpectrum, false);
    envelope_ = spectrumStorage(numberedPoint(model, u"4H", 4, 10), u"Envelope", CLSID_RetentionEnvSpectrum, true);
  }

  OBJID numberedPoint(const OBJID& parent, const char16_t* name, LONG number, LONG direction) {
    const OBJID id = add(parent, name, CLSID_PointNode);
    change<IPtLinkTemplate>(id, IID_IPtLinkTemplate, [number](IPtLinkTemplate* t) {
      t->GetPtr()->point_number = number;
      t->SetChanged(CH_PTLINK_point_number);
    });
    change<IPointTemplate>(id, IID_IPointTemplate, [direction](IPointTemplate* t) {
      t->GetPtr()->direction_type_id = direction;
      t->SetChanged(CH_POINT_direction_type_id);
    });
    return id;
  }
  // A measured band in mm/s of the type, its central frequency and range.
  OBJID band(const OBJID& set, const char16_t* name, LONG type, const char16_t* centre, float low, float high) {
    const OBJID id = add(set, name, CLSID_CalcBand);
    change<IParamTemplate>(id, IID_IParamTemplate, [&](IParamTemplate* t) {
      PARAMREC_tag& r = *t->GetPtr();
      r.Attributes |= SETTING_ATTR_measured;
      r.unit_type_id = 102;
      r.band_type_id = type;
      r.band_low_range = low;
      r.band_high_range = high;
      if (centre) t->SetBandCentralFrequency(centre);
      t->SetChanged(CH_PARAM_attributes | CH_PARAM_unit_type_id | CH_PARAM_band_type_id | CH_PARAM_band_low_range |
                    CH_PARAM_band_high_range | (centre ? CH_PARAM_band_central_frequency : 0));
    });
    return id;
  }
  // Four lines up to 1000 Hz in mm/s; an envelope one filtered at 500 Hz with a passband of 100 Hz.
  OBJID spectrumStorage(const OBJID& point, const char16_t* name, const CLSID& cls, bool envelope) {
    const OBJID id = add(point, name, cls);
    change<ISpectrumTemplate>(id, IID_ISpectrumTemplate, [envelope](ISpectrumTemplate* t) {
      SPECTRUMREC_tag& r = *t->GetPtr();
      r.unit_type_id = 102;
      r.spectrum_type_id = 1;
      r.high_frequency = r.high_frequency_system = 1000;
      r.low_frequency = r.low_frequency_system = 0;
      r.lines = r.lines_system = 4;
      r.window_type_id = 1;
      r.is_envelope = envelope ? 1 : 0;
      r.filter_center_frequency = 500;
      r.filter_passband_setup_id = 1;
      r.filter_passband = 100;
      t->SetChanged(0);
    });
    return id;
  }

  // What a storage holds at the time, read back through its trend.
  template <class I>
  qx::ComPtr<I> stored(const OBJID& storage, const GUID& key, REFIID riid, LONGLONG when = kSetTime) {
    qx::ComPtr<I> value;
    auto trends = openObject<ITrendStorage>(storage, IID_ITrendStorage);
    qx::ComPtr<ITimeTrendFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_TimeTrendFilter, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeTrendFilter,
                               filter.put_void()),
              S_OK);
    if (!trends || !filter) return value;
    filter->SetBeginTime(static_cast<DWORD>(when), static_cast<DWORD>(when >> 32));
    filter->SetEndTime(static_cast<DWORD>(when), static_cast<DWORD>(when >> 32));
    qx::ComPtr<ITrendDataIterator> it;
    qx::ComPtr<IObjectArray> rows;
    if (FAILED(trends->OpenTrend(u"ARCH", filter.get(), 6, IID_ITrendDataIterator, it.put_void())) || !it ||
        FAILED(it->Next(1, IID_IObjectArray, rows.put_void())) || !rows || rows->GetCount() == 0)
      return value;
    rows->GetMember(0, &key, riid, value.put_void());
    return value;
  }
  float scalarAt(const OBJID& storage) {
    auto v = stored<IFloatScalar>(storage, IID_IDbParamData, IID_IFloatScalar);
    return v ? v->GetValue() : -1.0f;
  }
  std::vector<float> floatsAt(const OBJID& storage, const GUID& key) {
    auto v = stored<IFloatArray>(storage, key, IID_IFloatArray);
    return v ? std::vector<float>(v->Ary(), v->Ary() + v->GetCount()) : std::vector<float>();
  }
  // The phase storage below a band (its first).
  OBJID phaseOf(const OBJID& band) {
    qx::ObjInfoHolder list;
    EXPECT_EQ(c_->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, list.get()), S_OK);
    return list->nCount && list->aObjectId ? list->aObjectId[0] : INVALID_OBJID;
  }

  // A point record of the set's machine.
  static void put(IInspection2Data* s, USHORT number, ULONG direction, qx::ComPtr<IUnknown> item) {
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    TInspMachine_struct& m = r->Machines->GetBuffer()[0];
    TInspPoint_struct p{};
    p.PointNum = number;
    p.DirCode = direction;
    p.Time = m.StartTimeLocal;
    p.Item = item.detach();
    m.Points->Add(&p);
  }
  template <class I>
  static qx::ComPtr<I> item(const CLSID& cls, REFIID riid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, riid, p.put_void()), S_OK);
    return p;
  }
  static qx::ComPtr<IUnknown> bandValue(ULONG freqType, ULONG bandType, float fc, float low, float high, float value,
                                        const float* phase) {
    auto b = item<IInspBand>(CLSID_CInspBand, IID_IInspBand);
    TInspBand_struct& d = *b->GetData();
    d.UnitTypeCode = 102;
    d.ValueType = 1;
    d.FreqType = freqType;
    d.BandType = bandType;
    d.TachoPointNum = freqType == 3 ? 5 : 0;
    d.Fc = fc;
    d.Flow = low;
    d.Fhigh = high;
    d.Value = value;
    if (phase) {
      auto ph = item<IInspPhase>(CLSID_CInspPhase, IID_IInspPhase);
      ph->GetData()->Value = *phase;
      d.Phase = ph.detach();
    }
    return b.query<IUnknown>();
  }
  static qx::ComPtr<IUnknown> spectrumValue(bool envelope, const std::vector<float>& lines) {
    auto sp = item<IInspSpectrum>(CLSID_CInspSpectrum, IID_IInspSpectrum);
    TInspSpectrum_struct& d = *sp->GetData();
    d.UnitTypeCode = 102;
    d.SpectrumType = 1;
    d.HighFreqSetting = d.HighFreq = 1000.004f;
    d.LowFreqSetting = d.LowFreq = 0;
    d.LineCountSetting = d.LineCount = static_cast<USHORT>(lines.size());
    d.WindowType = 1;
    d.IsEnvelope = envelope ? 1 : 0;
    d.FilterCenterFreq = 500.002f;
    d.FilterPassbandSetup = 1;
    d.FilterPassband = 100;
    auto a = item<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
    a->Alloc(static_cast<DWORD>(lines.size()));
    std::copy(lines.begin(), lines.end(), a->Ary());
    d.Lines = a.detach();
    return sp.query<IUnknown>();
  }

  OBJID speed_ = INVALID_OBJID, wave_ = INVALID_OBJID, absolute_ = INVALID_OBJID, first_ = INVALID_OBJID;
  OBJID second_ = INVALID_OBJID, secondPhase_ = INVALID_OBJID, spectrum_ = INVALID_OBJID, envelope_ = INVALID_OBJID;
};

// One set of every kind: the waveform, the absolute band, the two relative bands with their phases
// (the first band's phase storage made by the import, named "Phase"), both spectra and the
// rotation frequency; read back through the storages' trends.
TEST_P(XmlStorages, ValuesOfEveryKindInTheirStorages) {
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  ASSERT_TRUE(phaseOf(first_) == INVALID_OBJID);
  auto s = set(4.25f);
  const std::vector<float> samples = {0.5f, -1.0f, 2.0f, 0.25f, 1.0f, -0.5f, 0.0f, -2.25f};  // of mean 0
  {
    auto w = item<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2);
    TInspWave2_struct& d = *w->GetData();
    d.UnitTypeCode = 102;
    d.HighFreqSetting = d.HighFreq = 1000.004f;
    d.SamplesSetting = d.Samples = 8;
    d.AverageType = 1;
    d.AverageAttenuation = 0.5f;
    d.AverageNumber = 4;
    d.Scale = 1;
    auto a = item<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
    a->Alloc(8);
    std::copy(samples.begin(), samples.end(), a->Ary());
    d.Values = a.detach();
    put(s.get(), 2, 10, w.query<IUnknown>());
  }
  const float phase1 = 30.0f, phase2 = 60.0f;
  put(s.get(), 2, 10, bandValue(1, 1, 0, -10.004f, 100.004f, 1.5f, nullptr));
  put(s.get(), 2, 10, bandValue(3, 2, 1.0f, 2, 2, 2.5f, &phase1));
  put(s.get(), 2, 10, bandValue(3, 2, 2.0f, 2, 2, 3.5f, &phase2));
  put(s.get(), 3, 10, spectrumValue(false, {1, 2, 3, 4}));
  put(s.get(), 4, 10, spectrumValue(true, {5, 6, 7, 8}));
  {
    auto p = item<IInspParam>(CLSID_CInspParam, IID_IInspParam);
    p->GetData()->UnitTypeCode = 201;
    p->GetData()->Value = 24.0f;
    put(s.get(), 5, 12, p.query<IUnknown>());
  }
  ASSERT_EQ(xml->Process(s.get()), S_OK);

  EXPECT_EQ(floatsAt(wave_, IID_IDbWaveData), samples);
  EXPECT_FLOAT_EQ(scalarAt(absolute_), 1.5f);
  EXPECT_FLOAT_EQ(scalarAt(first_), 2.5f);
  EXPECT_FLOAT_EQ(scalarAt(second_), 3.5f);
  const OBJID madePhase = phaseOf(first_);
  ASSERT_FALSE(madePhase == INVALID_OBJID);
  char16_t name[64] = {};
  DWORD cch = 0;
  ASSERT_EQ(c_->GetObjectName(&madePhase, 64, name, &cch), S_OK);
  // Message 3800 in the language of the installation.
  EXPECT_TRUE(std::u16string(name) == u"Phase" || std::u16string(name) == u"\u0424\u0430\u0437\u0430")
      << qx::toUtf8(name);
  EXPECT_FLOAT_EQ(scalarAt(madePhase), 30.0f);
  EXPECT_FLOAT_EQ(scalarAt(secondPhase_), 60.0f);
  EXPECT_TRUE(phaseOf(second_) == secondPhase_);  // the phase storage it had, no other
  EXPECT_EQ(floatsAt(spectrum_, IID_IDbSpectrumData), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(floatsAt(envelope_, IID_IDbSpectrumData), (std::vector<float>{5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(scalarAt(speed_), 24.0f);

  // The same set again: every value is there already, nothing is added (no value, no second
  // inspection or event), no second phase storage.
  const auto rows = [this] {
    std::vector<std::string> n;
    for (const char16_t* table : {u"tpoint_events", u"tmachine_events", u"tmachine_point_event_links", u"tparam_values",
                                  u"tphase_values", u"twave_values", u"tspectrum_values", u"tcalculated_param_values"})
      n.push_back(column(std::u16string(u"SELECT COUNT(*) AS n FROM ") + table, u"n"));
    return n;
  };
  const std::vector<std::string> before = rows();
  EXPECT_EQ(xml->Process(s.get()), S_FALSE);
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(phaseOf(first_) == madePhase);
}

// Values whose settings agree with no storage: another band range, a waveform of other samples, a
// spectrum of other lines, an envelope spectrum of another filter, a relative band of another
// tacho point: nothing stored, the set answers S_FALSE.
TEST_P(XmlStorages, SettingsThatAgreeWithNoStorage) {
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  {
    auto w = item<IInspWave>(CLSID_CInspWave, IID_IInspWave);
    TInspWave_struct& d = *w->GetData();
    d.UnitTypeCode = 102;
    d.HighFreqSetting = 1000;
    d.SamplesSetting = d.Samples = 16;  // the storage takes 8
    d.AverageType = 1;
    d.AverageAttenuation = 0.5f;
    d.AverageNumber = 4;
    auto a = item<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
    a->Alloc(16);
    d.Values = a.detach();
    put(s.get(), 2, 10, w.query<IUnknown>());
  }
  put(s.get(), 2, 10, bandValue(1, 1, 0, 10, 200, 1.5f, nullptr));  // another high range
  {
    auto b = bandValue(3, 2, 1.0f, 2, 2, 2.5f, nullptr);
    b.query<IInspBand>()->GetData()->TachoPointNum = 2;  // a point with more than one child
    put(s.get(), 2, 10, b);
  }
  put(s.get(), 3, 10, spectrumValue(false, {1, 2, 3, 4, 5}));  // five lines
  {
    auto e = spectrumValue(true, {5, 6, 7, 8});
    e.query<IInspSpectrum>()->GetData()->FilterPassband = 50;
    put(s.get(), 4, 10, e);
  }
  ASSERT_EQ(xml->Process(s.get()), S_FALSE);
  EXPECT_TRUE(floatsAt(wave_, IID_IDbWaveData).empty());
  EXPECT_FLOAT_EQ(scalarAt(absolute_), -1.0f);
  EXPECT_FLOAT_EQ(scalarAt(first_), -1.0f);
  EXPECT_TRUE(phaseOf(first_) == INVALID_OBJID);
  EXPECT_TRUE(floatsAt(spectrum_, IID_IDbSpectrumData).empty());
  EXPECT_TRUE(floatsAt(envelope_, IID_IDbSpectrumData).empty());
  // The parameter of the set went in.
  EXPECT_FLOAT_EQ(scalarAt(param_), 4.25f);
}

// Values in other units than their storages', with the container's reference groups: a speed of
// 24 Hz into the tacho's storage in rpm is kept as 1440 rpm, a waveform in in/s goes into its
// storage in mm/s; a band in in/s² into a storage in m/s² (one group, but no conversion the
// mathematics library knows) is skipped with its mismatch record, and the rest of the set is stored.
TEST_P(XmlStorages, ValuesConvertedIntoTheirStoragesUnits) {
  // The unit groups of a new container's reference tables that the values name.
  for (const char* link : {"201, 13", "202, 13", "203, 13", "204, 13", "205, 13", "101, 21", "111, 21", "121, 21",
                           "102, 22", "112, 22"})
    execute(u"INSERT INTO tunit_type_group_links (unit_type_id, unit_group_type_id) VALUES (" + qx::toUtf16(link) +
            u")");
  change<IParamTemplate>(speed_, IID_IParamTemplate, [](IParamTemplate* t) {
    t->GetPtr()->unit_type_id = 202;
    t->SetChanged(CH_PARAM_unit_type_id);
  });
  change<IParamTemplate>(absolute_, IID_IParamTemplate, [](IParamTemplate* t) {
    t->GetPtr()->unit_type_id = 101;
    t->SetChanged(CH_PARAM_unit_type_id);
  });
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  {
    auto p = item<IInspParam>(CLSID_CInspParam, IID_IInspParam);
    p->GetData()->UnitTypeCode = 201;
    p->GetData()->Value = 24.0f;
    put(s.get(), 5, 12, p.query<IUnknown>());
  }
  {
    auto w = item<IInspWave2>(CLSID_CInspWave2, IID_IInspWave2);
    TInspWave2_struct& d = *w->GetData();
    d.UnitTypeCode = 112;
    d.HighFreqSetting = d.HighFreq = 1000;
    d.SamplesSetting = d.Samples = 8;
    d.AverageType = 1;
    d.AverageAttenuation = 0.5f;
    d.AverageNumber = 4;
    d.Scale = 1;
    auto a = item<IFloatArray>(CLSID_FloatArray, IID_IFloatArray);
    a->Alloc(8);
    for (int i = 0; i < 8; ++i) a->Ary()[i] = static_cast<float>(i) - 3.5f;  // of mean 0
    d.Values = a.detach();
    put(s.get(), 2, 10, w.query<IUnknown>());
  }
  {
    auto b = bandValue(1, 1, 0, -10, 100, 1.5f, nullptr);
    b.query<IInspBand>()->GetData()->UnitTypeCode = 121;
    put(s.get(), 2, 10, b);
  }
  EXPECT_EQ(xml->Process(s.get()), S_FALSE);  // the band was skipped
  EXPECT_FLOAT_EQ(scalarAt(speed_), 1440.0f);
  const std::vector<float> wave = floatsAt(wave_, IID_IDbWaveData);
  ASSERT_EQ(wave.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(wave[i], (static_cast<float>(i) - 3.5f) * 25.4f) << i;
  EXPECT_FLOAT_EQ(scalarAt(param_), 4.25f);
  EXPECT_FLOAT_EQ(scalarAt(absolute_), -1.0f);
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(speed_)));
  EXPECT_EQ(column(u"SELECT CAST(param_value AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " + setting,
                   u"v"),
            "1440");
}

QXCLASS_BACKENDS(XmlStorages);

// The relative band of a machine's copy of a model: the element model "Bearing" of the library
// (its tacho point with the rotation frequency that the variable N1 takes, its point "1H" whose
// waveform has the band at 1 × N1) linked into the machine model "Pump model", linked below the
// pump. The set names the points by the numbers the machine gave them.
class XmlLinkedModel : public XmlStorages {
 protected:
  XmlLinkedModel() { kept_.clear(); }
  void populate() override {
    XmlContainer::populate();
    analysisMode();
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
    const OBJID bearing = add(elements, u"Bearing", CLSID_ElemModelNode);
    const OBJID tacho = add(bearing, u"Tacho", CLSID_PointNode);
    ASSERT_EQ(update(tacho), S_OK);
    ASSERT_NO_FATAL_FAILURE(addSpeedVariable(bearing, tacho));
    const OBJID radial = add(bearing, u"1H", CLSID_PointNode);
    change<IPointTemplate>(radial, IID_IPointTemplate, [](IPointTemplate* t) {
      t->GetPtr()->direction_type_id = 9;
      t->SetChanged(CH_POINT_direction_type_id);
    });
    const OBJID wave = add(radial, u"Wave", CLSID_RetentionWave);
    ASSERT_EQ(update(wave), S_OK);
    band(add(wave, u"Bands", CLSID_CalcBandsSet), u"1x", 2, u" $1.000000 * N1", 2, 2);
    const OBJID model = add(models, u"Pump model", CLSID_MachineModelNode);
    OBJID element = INVALID_OBJID, instance = INVALID_OBJID;
    ASSERT_EQ(c_->CreateLink(&model, u"Bearing", &bearing, INVALID_GUID, &element), S_OK);
    ASSERT_EQ(update(element), S_OK);
    ASSERT_EQ(c_->CreateLink(&machine_, u"Pump model", &model, INVALID_GUID, &instance), S_OK);
    ASSERT_EQ(update(instance), S_OK);
    // The pump's own point takes a number the machine gave none of the model's points.
    change<IPtLinkTemplate>(point_, IID_IPtLinkTemplate, [](IPtLinkTemplate* t) {
      t->GetPtr()->point_number = 99;
      t->SetChanged(CH_PTLINK_point_number);
    });
  }
  // The machine's copy of an object of the class below the pump whose name is given.
  OBJID inMachine(const CLSID& cls, const char16_t* name) {
    qx::ObjInfoHolder list;
    EXPECT_EQ(c_->FindSubChildren(&machine_, &cls, name, 0, F_OBJINFO_OBJID, list.get()), S_OK);
    return list->nCount && list->aObjectId ? list->aObjectId[0] : INVALID_OBJID;
  }
  USHORT numberOf(const OBJID& point) {
    auto t = retTemplate<IPtLinkTemplate>(point, IID_IPtLinkTemplate);
    return t ? static_cast<USHORT>(t->GetPtr()->point_number) : 0;
  }
};

TEST_P(XmlLinkedModel, TheBandOfTheMachinesCopyWithItsTachoPoint) {
  const OBJID radial = inMachine(CLSID_PointNode, u"1H"), tacho = inMachine(CLSID_PointNode, u"Tacho");
  const OBJID band = inMachine(CLSID_CalcBand, u"1x");
  ASSERT_FALSE(radial == INVALID_OBJID || tacho == INVALID_OBJID || band == INVALID_OBJID);
  ASSERT_GT(numberOf(radial), 0);
  ASSERT_GT(numberOf(tacho), 0);
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  ASSERT_TRUE(xml);
  auto s = set(4.25f);
  {
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->Machines->GetBuffer()[0].Points->GetBuffer()[0].PointNum = 99;
  }
  const float phase = 30.0f;
  auto value = bandValue(3, 2, 1.0f, 2, 2, 2.5f, &phase);
  value.query<IInspBand>()->GetData()->TachoPointNum = numberOf(tacho);
  put(s.get(), numberOf(radial), 9, value);
  ASSERT_EQ(xml->Process(s.get()), S_OK);
  // The values in the rows of the band's and its phase's settings (which the copies share with
  // the library's objects).
  const OBJID stored = phaseOf(band);
  ASSERT_FALSE(stored == INVALID_OBJID);
  auto valueOf = [&](const OBJID& id) {
    return column(u"SELECT CAST(param_value * 100 AS INTEGER) AS v FROM tparam_values WHERE param_setting_id = " +
                      qx::toUtf16(std::to_string(rowId(id))),
                  u"v");
  };
  EXPECT_EQ(valueOf(band), "250");
  EXPECT_EQ(valueOf(stored), "3000");
}

QXCLASS_BACKENDS(XmlLinkedModel);

// The callback of the export: one destination per file keeping its bytes, a base name per call
// (the names given in turn, then "insp<i>"), a failure on demand.
class Delivered final : public qx::ComObject<Delivered, IFileTransferSync> {
 public:
  HRESULT Configure(LONG, const OLECHAR*) override { return S_OK; }
  HRESULT Latch() override { return S_OK; }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG progress) override {
    if (data) bytes.insert(bytes.end(), data, data + cb);
    complete = progress == -1;
    return S_OK;
  }
  HRESULT ReadChunk(ULONG*, BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  std::vector<BYTE> bytes;
  bool complete = false;
};

class NewFiles final : public qx::ComObject<NewFiles, IInspectionExportNewFile_cb> {
 public:
  HRESULT NewFile(const FILETIME* when, LPCWSTR ext, LPWSTR* name, IFileTransferSync** file, DWORD* reserved) override {
    times.push_back(static_cast<LONGLONG>((static_cast<ULONGLONG>(when->dwHighDateTime) << 32) | when->dwLowDateTime));
    extensions.push_back(ext);
    *reserved = 0;
    if (static_cast<int>(times.size()) == failAt) return E_ACCESSDENIED;
    const std::u16string n = names.size() >= times.size() ? names[times.size() - 1]
                                                           : u"insp" + qx::toUtf16(std::to_string(times.size()));
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((n.size() + 1) * sizeof(char16_t)));
    std::memcpy(*name, n.c_str(), (n.size() + 1) * sizeof(char16_t));
    files.push_back(qx::makeObject<Delivered>());
    *file = files.back().get();
    (*file)->AddRef();
    return S_OK;
  }
  std::vector<LONGLONG> times;
  std::vector<std::u16string> extensions, names;
  std::vector<qx::ComPtr<Delivered>> files;
  int failAt = 0;
};

class ExportProgress final : public qx::ComObject<ExportProgress, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown*) override {
    seen.push_back(static_cast<LONG>(type));
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  std::vector<LONG> seen;
};

class XmlExport : public XmlContainer {
 protected:
  // The export's working folders and the files loaded back go to a folder of the test's own
  // (TMPDIR while the test runs): other test processes use the shared one at the same time, and
  // their folders and files were counted, overwritten or removed now and then.
  XmlExport() : tmp_(qx::test::makeTempDir("tmp")) {
    extraLibraries_.push_back("ZeltTools_FileTransfer");
    if (const char* env = std::getenv("TMPDIR")) savedTmp_ = env;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  ~XmlExport() override {
    if (savedTmp_)
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  std::filesystem::path tmp_;
  std::optional<std::string> savedTmp_;
  TMachineParams params() {
    TMachineParams m{};
    m.machine = machine_;
    m.name = u"\\Plant\\Shop\\Pump";
    m.codeText = u"300";
    m.machineCode = 300;
    m.plantCode = 12;
    m.stationCode = -1;
    m.segmentCode = 7;
    return m;
  }
  // The delivered file loaded back with the formatter.
  // A zipped file holds "<base>.dat", so it keeps the base name the callback gave.
  qx::ComPtr<IInspection2Data> load(const Delivered& file, const std::string& name) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
    {
      std::ofstream out(p, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    qx::ComPtr<IHubx2_InspectionFormatter2> f;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IHubx2_InspectionFormatter2, f.put_void()),
              S_OK);
    qx::ComPtr<IInspection2Data> data;
    if (f) {
      EXPECT_EQ(f->Load(qx::toUtf16(p.string()).c_str(), data.put()), S_OK);
    }
    std::filesystem::remove(p);
    return data;
  }
  // The delivered file saved as the name in the folder and imported from there through a file
  // source.
  void importFile(IInspectionImport* import, const Delivered& file, const std::filesystem::path& folder,
                  const std::u16string& name, HRESULT expected = S_OK) {
    const std::filesystem::path p = folder / qx::toUtf8(name);
    {
      std::ofstream out(p, std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    }
    qx::ComPtr<IFileTransferSync> source;
    ASSERT_EQ(CoCreateInstance(CLSID_FileTransferSync, nullptr, CLSCTX_INPROC_SERVER, IID_IFileTransferSync,
                               source.put_void()),
              S_OK);
    ASSERT_EQ(source->Configure(FILETRANSFER_MODE_READ, p.u16string().c_str()), S_OK);
    EXPECT_EQ(import->Import(source.get(), static_cast<DWORD>(name.size()), name.c_str()), expected)
        << qx::toUtf8(name);
  }
  // The exported files imported from the folder, each under its given name or "insp<n>" with ext.
  void importAll(const NewFiles& files, const std::filesystem::path& folder, const std::u16string& ext,
                 HRESULT expected = S_OK) {
    auto import = openObject<IInspectionImport>(xml_, IID_IInspectionImport);
    ASSERT_TRUE(import);
    for (size_t i = 0; i < files.files.size(); ++i) {
      const std::u16string name =
          files.names.size() > i ? files.names[i] : u"insp" + qx::toUtf16(std::to_string(i + 1)) + ext;
      ASSERT_NO_FATAL_FAILURE(importFile(import.get(), *files.files[i], folder, name, expected));
    }
  }
};

// No inspection: nothing asked of the callback. Three inspections: three files in the machine
// events' order with the progress of each step, each a set of the machine with the value of its
// time; latest only: the newest; zipped with "ZIP".
TEST_P(XmlExport, TheInspectionsOfAMachineBecomeFiles) {
  auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
  ASSERT_TRUE(exporter);
  auto files = qx::makeObject<NewFiles>();
  const TMachineParams m = params();
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, files.get(), nullptr), S_OK);
  EXPECT_TRUE(files->times.empty());

  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(1.5f + i, kSetTime + i * kHour).get()), S_OK);
  auto progress = qx::makeObject<ExportProgress>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, 0, files.get(), progress.get()), S_OK);
  ASSERT_EQ(files->times.size(), 3u);
  EXPECT_EQ(progress->seen, (std::vector<LONG>{0, 16, 25, 33, 50, 58, 66, 83, 91, 100}));
  EXPECT_EQ(files->extensions[0], u"DAT");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(files->files[i]->complete);
    auto data = load(*files->files[i], "insp" + std::to_string(i + 1) + ".dat");
    ASSERT_TRUE(data);
    TInspection2_struct* r = nullptr;
    ASSERT_EQ(data->GetData(&r), S_OK);
    EXPECT_EQ(r->CompanyID, 12u);
    EXPECT_EQ(r->PlantID, 12u);
    EXPECT_EQ(r->ShopID, 7u);
    EXPECT_EQ(r->CodePage, 65001u);
    ASSERT_TRUE(r->Machines);
    ASSERT_EQ(r->Machines->GetCount(), 1u);
    const TInspMachine_struct& mr = r->Machines->GetBuffer()[0];
    EXPECT_EQ(mr.MachineID, 300);
    EXPECT_EQ(mr.WaveCodeMax, 0xFFFFu);
    ASSERT_TRUE(mr.Points);
    ASSERT_EQ(mr.Points->GetCount(), 1u);
    const TInspPoint_struct& p = mr.Points->GetBuffer()[0];
    EXPECT_EQ(p.PointNum, 1);
    EXPECT_EQ(p.DirCode, 10u);
    qx::ComPtr<IInspParam> param;
    ASSERT_TRUE(p.Item);
    ASSERT_EQ(p.Item->QueryInterface(IID_IInspParam, param.put_void()), S_OK);
    const LONGLONG t =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(p.Time.dwHighDateTime) << 32) | p.Time.dwLowDateTime);
    const size_t k = static_cast<size_t>((t - kSetTime) / kHour);
    ASSERT_LT(k, 3u);
    EXPECT_EQ(files->times[i], t);
    EXPECT_FLOAT_EQ(param->GetData()->Value, 1.5f + static_cast<float>(k));
    EXPECT_EQ(param->GetData()->UnitTypeCode, 102u);
  }

  // Zip and spreadsheet together: the raw file.
  auto raw = qx::makeObject<NewFiles>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, kInspExportLastOnly | kInspExportZip | kInspExportSpreadsheet,
                             raw.get(), nullptr),
            S_OK);
  ASSERT_EQ(raw->extensions.size(), 1u);
  EXPECT_EQ(raw->extensions[0], u"DAT");
  EXPECT_TRUE(load(*raw->files[0], "insp1.dat"));

  auto latest = qx::makeObject<NewFiles>();
  ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, kInspExportLastOnly | kInspExportZip, latest.get(), nullptr), S_OK);
  ASSERT_EQ(latest->times.size(), 1u);
  EXPECT_EQ(latest->times[0], kSetTime + 2 * kHour);
  EXPECT_EQ(latest->extensions[0], u"ZIP");
  auto zipped = load(*latest->files[0], "insp1.zip");
  EXPECT_TRUE(zipped);
}

// A callback failing at the second of three, or a base name that is no single path component,
// ends the export with 1; the files delivered before stay; no folder is left behind.
// The export folders left in the temporary directory.
int exportFolders() {
  const char* env = std::getenv("TMPDIR");
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(env && *env ? env : "/tmp", ec))
    if (e.path().filename().string().rfind("qxexp-", 0) == 0) ++n;
  return n;
}

TEST_P(XmlExport, ACallbackFailureOrABadNameEndsTheExport) {
  const int folders = exportFolders();
  auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(1.5f + i, kSetTime + i * kHour).get()), S_OK);
  auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
  const TMachineParams m = params();
  auto failing = qx::makeObject<NewFiles>();
  failing->failAt = 2;
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, failing.get(), nullptr), S_FALSE);
  EXPECT_EQ(failing->times.size(), 2u);
  ASSERT_EQ(failing->files.size(), 1u);
  EXPECT_TRUE(failing->files[0]->complete);
  for (const std::u16string& bad : {std::u16string(u"../x"), std::u16string(u"a/b"), std::u16string(),
                                    std::u16string(64, u'a')}) {
    auto named = qx::makeObject<NewFiles>();
    named->names = {bad};
    EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, named.get(), nullptr), S_FALSE) << qx::toUtf8(bad);
    EXPECT_EQ(named->times.size(), 1u);
    ASSERT_EQ(named->files.size(), 1u);
    EXPECT_TRUE(named->files[0]->bytes.empty());
  }
  EXPECT_EQ(exporter->Export(nullptr, nullptr, nullptr, 0, failing.get(), nullptr), E_POINTER);
  EXPECT_EQ(exporter->Export(nullptr, nullptr, &m, 0, nullptr, nullptr), E_POINTER);
  // The bounds select: a range past the inspections exports nothing.
  FILETIME after = {static_cast<DWORD>(kSetTime + 10 * kHour), static_cast<DWORD>((kSetTime + 10 * kHour) >> 32)};
  auto none = qx::makeObject<NewFiles>();
  EXPECT_EQ(exporter->Export(&after, nullptr, &m, 0, none.get(), nullptr), S_OK);
  EXPECT_TRUE(none->times.empty());
  EXPECT_EQ(exportFolders(), folders);

  // The bounds are compared with the stored times as they stand, whatever the process's time
  // zone: a lower bound at the second inspection's time selects the second and the third, an
  // upper bound at it the first two.
  {
    qx::test::ScopedTimeZone east("UTC-9");
    const FILETIME at = fileTime(kSetTime + kHour);
    auto later = qx::makeObject<NewFiles>(), earlier = qx::makeObject<NewFiles>();
    EXPECT_EQ(exporter->Export(&at, nullptr, &m, 0, later.get(), nullptr), S_OK);
    EXPECT_EQ(later->times, (std::vector<LONGLONG>{kSetTime + kHour, kSetTime + 2 * kHour}));
    EXPECT_EQ(exporter->Export(nullptr, &at, &m, 0, earlier.get(), nullptr), S_OK);
    EXPECT_EQ(earlier->times, (std::vector<LONGLONG>{kSetTime, kSetTime + kHour}));
  }
}

// The parameter values of the point with their point-event times, oldest first: "value×100|time".
std::vector<std::string> storedValues(const std::u16string& setting,
                                      const std::function<std::string(const std::u16string&)>& rowOf) {
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    const std::string row = rowOf(
        u"SELECT CAST(v.param_value * 100 AS INTEGER) AS v, e.point_event_time AS t FROM tparam_values v "
        u"JOIN tpoint_events e ON e.point_event_id = v.point_event_id WHERE v.param_setting_id = " +
        setting + u" ORDER BY e.point_event_time LIMIT 1 OFFSET " + qx::toUtf16(std::to_string(i)));
    if (row == "<none>") break;
    out.push_back(row);
  }
  return out;
}

// The files exported from one container, imported into its twin (the same structure, no values):
// the twin then holds the same values at the same times, plain and zipped.
TEST_P(XmlExport, ExportedFilesImportIntoATwinContainer) {
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(1.25f + 2 * i, kSetTime + i * kHour).get()), S_OK);
  }
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(param_)));
  const auto rowsHere = [this](const std::u16string& sql) { return rowOf(sql, {u"v", u"t"}); };
  const std::vector<std::string> original = storedValues(setting, rowsHere);
  ASSERT_EQ(original.size(), 3u);
  EXPECT_EQ(original[0].substr(0, 4), "125|");
  const TMachineParams m = params();
  const std::filesystem::path folder = qx::test::makeTempDir("twin");
  for (const DWORD flags : {DWORD{0}, kInspExportZip}) {
    SCOPED_TRACE(flags);
    auto files = qx::makeObject<NewFiles>();
    {
      auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
      ASSERT_TRUE(exporter);
      ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, flags, files.get(), nullptr), S_OK);
    }
    ASSERT_EQ(files->files.size(), 3u);
    openTwin();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(storedValues(setting, rowsHere).empty());
    ASSERT_NO_FATAL_FAILURE(importAll(*files, folder, flags ? u".zip" : u".dat"));
    EXPECT_EQ(storedValues(setting, rowsHere), original);
    // The same files again: every value is there already; no value or inspection is added.
    const std::string inspections = column(u"SELECT COUNT(*) AS n FROM tmachine_events", u"n");
    ASSERT_NO_FATAL_FAILURE(importAll(*files, folder, flags ? u".zip" : u".dat", S_FALSE));
    EXPECT_EQ(storedValues(setting, rowsHere), original);
    EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tmachine_events", u"n"), inspections);
  }
}

QXCLASS_BACKENDS(XmlExport);

// The point's waveform with a relative band centred on 50 Hz (band type 2, 10-100): its value
// exported and imported into the twin stores the same value in the twin's band.
class XmlBandTwin : public XmlExport {
 protected:
  XmlBandTwin() { kept_.push_back(&band_); }
  void populate() override {
    XmlExport::populate();
    if (HasFatalFailure()) return;
    const OBJID wave = add(point_, u"Wave", CLSID_RetentionWave);
    const OBJID bands = add(wave, u"Bands", CLSID_CalcBandsSet);
    band_ = add(bands, u"50 Hz", CLSID_CalcBand);
    auto ds = openObject<IDataStorage>(band_, IID_IDataStorage);
    qx::ComPtr<IParamTemplate> t;
    ASSERT_EQ(ds->GetDataTemplate(IID_IParamTemplate, t.put_void()), S_OK);
    PARAMREC_tag* r = t->GetPtr();
    r->Attributes |= SETTING_ATTR_measured;
    r->unit_type_id = 102;
    r->band_type_id = 2;
    r->band_low_range = 10;
    r->band_high_range = 100;
    t->SetBandCentralFrequency(u" 50.000000");
    t->SetChanged(CH_PARAM_attributes | CH_PARAM_unit_type_id | CH_PARAM_band_type_id | CH_PARAM_band_low_range |
                  CH_PARAM_band_high_range);
    ASSERT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    ASSERT_EQ(update(band_), S_OK);
  }
  // The set of one band value at the time.
  qx::ComPtr<IInspection2Data> bandSet(float value, LONGLONG when) {
    auto s = set(1.0f, when);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    qx::ComPtr<IInspBand> item;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspBand, nullptr, CLSCTX_INPROC_SERVER, IID_IInspBand, item.put_void()), S_OK);
    TInspBand_struct& b = *item->GetData();
    b.UnitTypeCode = 102;
    b.ValueType = 1;
    b.FreqType = 2;
    b.Fc = 50.0f;
    b.BandType = 2;
    b.Flow = 10;
    b.Fhigh = 100;
    b.Value = value;
    TInspPoint_struct p{};
    p.PointNum = 1;
    p.DirCode = 10;
    p.Time = r->Machines->GetBuffer()->StartTimeLocal;
    p.Item = item.detach();
    r->Machines->GetBuffer()->Points->Add(&p);
    return s;
  }
  OBJID band_ = INVALID_OBJID;
};

TEST_P(XmlBandTwin, AnHzCentredBandReachesTheTwin) {
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(xml->Process(bandSet(7.0f + i, kSetTime + i * kHour).get()), S_OK);
  }
  const std::u16string setting = qx::toUtf16(std::to_string(tagOf(band_)));
  const auto rowsHere = [this](const std::u16string& sql) { return rowOf(sql, {u"v", u"t"}); };
  const std::vector<std::string> original = storedValues(setting, rowsHere);
  ASSERT_EQ(original.size(), 2u);
  EXPECT_EQ(original[0].substr(0, 4), "700|");
  auto files = qx::makeObject<NewFiles>();
  {
    auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
    const TMachineParams m = params();
    ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, 0, files.get(), nullptr), S_OK);
  }
  ASSERT_EQ(files->files.size(), 2u);
  openTwin();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(storedValues(setting, rowsHere).empty());
  ASSERT_NO_FATAL_FAILURE(importAll(*files, qx::test::makeTempDir("band"), u".dat"));
  EXPECT_EQ(storedValues(setting, rowsHere), original);
}

QXCLASS_BACKENDS(XmlBandTwin);

// The band at the running speed of a machine's copy of a model, made as the tree editor makes it:
// in configuration mode the element model "Bearing" (its tacho point "Tacho" whose rotation
// frequency the variable N1 takes, its point "1H" whose waveform has the band "1x" at 1 × N1 with
// its phase) linked into "Pump model", linked below the pump. Its values imported, exported with
// the order and the tacho point's number (the band answers no reference collection of its own:
// the tacho point is found through its variable), and imported into the twin.
class XmlOrderBandTwin : public XmlExport {
 protected:
  XmlOrderBandTwin() { kept_.insert(kept_.end(), {&band_, &tacho_, &radial_}); }
  void populate() override {
    XmlExport::populate();
    if (HasFatalFailure()) return;
    qx::ComPtr<IContainerMode> mode;
    ASSERT_EQ(c_->QueryInterface(IID_IContainerMode, mode.put_void()), S_OK);
    ASSERT_EQ(mode->setMode(2), S_OK);  // configuration
    const OBJID elements = add(root(), u"Elements", CLSID_ElementRootNode);
    const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
    const OBJID bearing = add(elements, u"Bearing", CLSID_ElemModelNode);
    const OBJID tacho = directed(add(bearing, u"Tacho", CLSID_PointNode), 12);
    ASSERT_NO_FATAL_FAILURE(addSpeedVariable(bearing, tacho));
    const OBJID wave = add(directed(add(bearing, u"1H", CLSID_PointNode), 9), u"Wave", CLSID_RetentionWave);
    change<IWaveTemplate>(wave, IID_IWaveTemplate, [](IWaveTemplate* t) {
      WAVEREC_tag& r = *t->GetPtr();
      r.unit_type_id = 102;
      r.high_frequency = r.high_frequency_system = 1000;
      r.samples = r.samples_system = kSamples;
      t->SetChanged(CH_WAVE_unit_type_id | CH_WAVE_high_frequency | CH_WAVE_high_frequency_system |
                    CH_WAVE_samples | CH_WAVE_samples_system);
    });
    const OBJID band = add(add(wave, u"Bands", CLSID_CalcBandsSet), u"1x", CLSID_CalcBand);
    change<IParamTemplate>(band, IID_IParamTemplate, [](IParamTemplate* t) {
      PARAMREC_tag& r = *t->GetPtr();
      r.Attributes |= SETTING_ATTR_measured;
      r.unit_type_id = 102;
      r.band_type_id = 2;
      r.band_low_range = r.band_high_range = 1;
      t->SetBandCentralFrequency(u" $1.000000 * N1");
      t->SetChanged(CH_PARAM_attributes | CH_PARAM_unit_type_id | CH_PARAM_band_type_id | CH_PARAM_band_low_range |
                    CH_PARAM_band_high_range);
    });
    const OBJID model = add(models, u"Pump model", CLSID_MachineModelNode);
    OBJID element = INVALID_OBJID, instance = INVALID_OBJID;
    ASSERT_EQ(c_->CreateLink(&model, u"Bearing", &bearing, INVALID_GUID, &element), S_OK);
    ASSERT_EQ(update(element), S_OK);
    ASSERT_EQ(c_->CreateLink(&machine_, u"Pump model", &model, INVALID_GUID, &instance), S_OK);
    ASSERT_EQ(update(instance), S_OK);
    analysisMode();
    // The pump's own point takes a number the machine gave none of the model's points.
    change<IPtLinkTemplate>(point_, IID_IPtLinkTemplate, [](IPtLinkTemplate* t) {
      t->GetPtr()->point_number = 99;
      t->SetChanged(CH_PTLINK_point_number);
    });
    band_ = inMachine(CLSID_CalcBand, u"1x");
    tacho_ = inMachine(CLSID_PointNode, u"Tacho");
    radial_ = inMachine(CLSID_PointNode, u"1H");
  }
  OBJID directed(const OBJID& point, LONG direction) {
    change<IPointTemplate>(point, IID_IPointTemplate, [direction](IPointTemplate* t) {
      t->GetPtr()->direction_type_id = direction;
      t->SetChanged(CH_POINT_direction_type_id);
    });
    return point;
  }
  OBJID inMachine(const CLSID& cls, const char16_t* name) {
    qx::ObjInfoHolder list;
    EXPECT_EQ(c_->FindSubChildren(&machine_, &cls, name, 0, F_OBJINFO_OBJID, list.get()), S_OK);
    return list->nCount && list->aObjectId ? list->aObjectId[0] : INVALID_OBJID;
  }
  USHORT numberOf(const OBJID& point) {
    auto t = retTemplate<IPtLinkTemplate>(point, IID_IPtLinkTemplate);
    return t ? static_cast<USHORT>(t->GetPtr()->point_number) : 0;
  }
  OBJID phaseOf(const OBJID& band) {
    qx::ObjInfoHolder list;
    EXPECT_EQ(c_->FindSubChildren(&band, &CLSID_CalcPhase, nullptr, 0, F_OBJINFO_OBJID, list.get()), S_OK);
    return list->nCount && list->aObjectId ? list->aObjectId[0] : INVALID_OBJID;
  }
  // The set of an inspection as a portable analyzer gives it: the rotation frequency, the
  // waveform of "1H" and its band's value at 1 × the rotation frequency of the tacho point, with
  // its phase (the band's values are read with the waveform's record of the same inspection).
  qx::ComPtr<IInspection2Data> bandSet(float value, float phase, LONGLONG when) {
    auto s = set(1.0f, when);
    TInspection2_struct* r = nullptr;
    s->GetData(&r);
    r->Machines->GetBuffer()[0].Points->GetBuffer()[0].PointNum = 99;
    qx::ComPtr<IInspBand> item;
    qx::ComPtr<IInspPhase> ph;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspBand, nullptr, CLSCTX_INPROC_SERVER, IID_IInspBand, item.put_void()), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_CInspPhase, nullptr, CLSCTX_INPROC_SERVER, IID_IInspPhase, ph.put_void()), S_OK);
    ph->GetData()->Value = phase;
    TInspBand_struct& b = *item->GetData();
    b.UnitTypeCode = 102;
    b.ValueType = 1;
    b.FreqType = 3;
    b.Fc = 1.0f;
    b.BandType = 2;
    b.Flow = b.Fhigh = 1;
    b.TachoPointNum = numberOf(tacho_);
    b.Value = value;
    b.Phase = ph.detach();
    // The rotation frequency and the waveform the band belongs to, which comes first.
    qx::ComPtr<IInspParam> speed;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspParam, nullptr, CLSCTX_INPROC_SERVER, IID_IInspParam, speed.put_void()), S_OK);
    speed->GetData()->UnitTypeCode = 201;
    speed->GetData()->Value = 20.0f;
    qx::ComPtr<IInspWave2> wave;
    qx::ComPtr<IFloatArray> samples;
    EXPECT_EQ(CoCreateInstance(CLSID_CInspWave2, nullptr, CLSCTX_INPROC_SERVER, IID_IInspWave2, wave.put_void()), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, samples.put_void()),
              S_OK);
    samples->Alloc(kSamples);
    for (DWORD i = 0; i < kSamples; ++i) samples->Ary()[i] = static_cast<float>(value * std::cos(0.25 * i));
    TInspWave2_struct& w = *wave->GetData();
    w.UnitTypeCode = 102;
    w.HighFreqSetting = w.HighFreq = 1000;
    w.SamplesSetting = w.Samples = kSamples;
    w.AverageType = w.AverageNumber = w.AverageSyncType = 1;
    w.Scale = 1.0f;
    w.Values = samples.detach();
    const std::pair<USHORT, ULONG> at[] = {{numberOf(tacho_), 12}, {numberOf(radial_), 9}, {numberOf(radial_), 9}};
    IUnknown* items[] = {speed.query<IUnknown>().detach(), wave.query<IUnknown>().detach(),
                         item.query<IUnknown>().detach()};
    for (size_t i = 0; i < 3; ++i) {
      TInspPoint_struct p{};
      p.PointNum = at[i].first;
      p.DirCode = at[i].second;
      p.Time = r->Machines->GetBuffer()->StartTimeLocal;
      p.Item = items[i];
      r->Machines->GetBuffer()->Points->Add(&p);
    }
    return s;
  }
  static constexpr DWORD kSamples = 256;
  OBJID band_ = INVALID_OBJID, tacho_ = INVALID_OBJID, radial_ = INVALID_OBJID;
};

TEST_P(XmlOrderBandTwin, ABandAtTheRunningSpeedReachesTheTwin) {
  ASSERT_FALSE(band_ == INVALID_OBJID || tacho_ == INVALID_OBJID || radial_ == INVALID_OBJID);
  ASSERT_GT(numberOf(tacho_), 0);
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(xml->Process(bandSet(2.5f + i, 30.0f + i, kSetTime + i * kHour).get()), S_OK);
  }
  const OBJID phase = phaseOf(band_);
  ASSERT_FALSE(phase == INVALID_OBJID);
  const std::u16string bandRow = qx::toUtf16(std::to_string(rowId(band_)));
  const std::u16string phaseRow = qx::toUtf16(std::to_string(rowId(phase)));
  const auto rowsHere = [this](const std::u16string& sql) { return rowOf(sql, {u"v", u"t"}); };
  const std::vector<std::string> values = storedValues(bandRow, rowsHere), phases = storedValues(phaseRow, rowsHere);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].substr(0, 4), "250|");
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_EQ(phases[1].substr(0, 5), "3100|");

  auto files = qx::makeObject<NewFiles>();
  {
    auto exporter = openObject<IInspectionExport>(xml_, IID_IInspectionExport);
    const TMachineParams m = params();
    ASSERT_EQ(exporter->Export(nullptr, nullptr, &m, kInspExportZip, files.get(), nullptr), S_OK);
  }
  ASSERT_EQ(files->files.size(), 2u);
  // The band's record: the order of the tacho point's rotation frequency, with the phase.
  {
    auto data = load(*files->files[0], "insp1.zip");
    ASSERT_TRUE(data);
    TInspection2_struct* r = nullptr;
    ASSERT_EQ(data->GetData(&r), S_OK);
    ASSERT_TRUE(r->Machines && r->Machines->GetCount() == 1u && r->Machines->GetBuffer()[0].Points);
    IInspPointArray* points = r->Machines->GetBuffer()[0].Points;
    qx::ComPtr<IInspBand> band;
    for (ULONG i = 0; i < points->GetCount() && !band; ++i)
      if (IUnknown* item = points->GetBuffer()[i].Item) item->QueryInterface(IID_IInspBand, band.put_void());
    ASSERT_TRUE(band);
    const TInspBand_struct& b = *band->GetData();
    EXPECT_EQ(b.FreqType, 3u);
    EXPECT_FLOAT_EQ(b.Fc, 1.0f);
    EXPECT_EQ(b.TachoPointNum, numberOf(tacho_));
    EXPECT_FLOAT_EQ(b.Value, 2.5f);
    qx::ComPtr<IInspPhase> ph;
    ASSERT_TRUE(b.Phase);
    ASSERT_EQ(b.Phase->QueryInterface(IID_IInspPhase, ph.put_void()), S_OK);
    EXPECT_FLOAT_EQ(ph->GetData()->Value, 30.0f);
  }
  openTwin();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(storedValues(bandRow, rowsHere).empty());
  ASSERT_NO_FATAL_FAILURE(importAll(*files, qx::test::makeTempDir("order"), u".zip"));
  EXPECT_EQ(storedValues(bandRow, rowsHere), values);
  EXPECT_EQ(storedValues(phaseRow, rowsHere), phases);
}

QXCLASS_BACKENDS(XmlOrderBandTwin);

}  // namespace
