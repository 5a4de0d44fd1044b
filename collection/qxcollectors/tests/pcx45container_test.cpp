// The PCX-45 collector in a real container with an archive (SQLite, and the PostgreSQL test server
// when one runs), over the real analyzer link to the simulated PCX-45 and its memory: a route of a
// one-channel waveform point and a two-channel spectrum point written to the analyzer from the
// container's own settings, measured there and read back: each channel stored once in the archive
// at the measurement's time with the machine's event, nothing twice on a second reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyzerlink.h"
#include "archive_support.h"
#include "arvanalyzer.h"
#include "pcx45records.h"
#include "qx/com.h"
#include "qx/fakes/analyzer.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"

namespace {

using qx::ComPtr;
using qx::fakes::SimulatedPcx45;

class Pcx45Container : public qxclass_test::ArchiveRowsTest {
 protected:
  Pcx45Container() { extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects"}; }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    add(root(), u"Reference data", CLSID_RefData);
    for (const char16_t* locale : {u"1033", u"1049"}) {
      for (const char16_t* row : {u"9, 'Horizontal', 'ГОРЗ', 'h'", u"10, 'Vertical', 'ВЕРТ', 'v'",
                                  u"11, 'Axial', 'ОСЕВ', 'a'"}) {
        std::u16string r = row;
        const size_t comma = r.find(u',');
        execute(u"INSERT INTO tdirection_types VALUES (" + r.substr(0, comma) + u", " + locale + r.substr(comma) +
                u")");
      }
    }
    ASSERT_EQ(link_.result(), S_OK);
    tagPCX45Info info{};
    info.versionSerial = 0x03151234;
    const uint8_t clock[6] = {5, 3, 24, 14, 7, 9};
    std::memcpy(info.clock, clock, sizeof clock);
    analyzer_.useMemory();
    analyzer_.setInfo(info);
    analyzerlink::AnalyzerLink::Start(analyzer_);
    collector_ = add(root(), u"PCX-45", CLSID_CollectorPCX45);
    route_ = add(collector_, u"Morning round", CLSID_RouteNode);
    refs_ = openObject<IObjectRefCollection>(route_, IID_IObjectRefCollection);
    ASSERT_TRUE(refs_);
    pcx_ = openObject<ICollectorPcx45Vibro>(collector_, IID_ICollectorPcx45Vibro);
    ASSERT_TRUE(pcx_);
  }
  void TearDown() override {
    pcx_.reset();
    refs_.reset();
    ArchiveRowsTest::TearDown();
  }
  OBJID point(const OBJID& parent, const char16_t* name, LONG direction) {
    const OBJID p = add(parent, name, CLSID_PointNode);
    auto ds = openObject<IDataStorage>(p, IID_IDataStorage);
    ComPtr<IPointTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IPointTemplate, t.put_void()), S_OK);
    if (t) {
      t->GetPtr()->direction_type_id = direction;
      t->SetChanged(CH_POINT_direction_type_id);
      EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    }
    EXPECT_EQ(update(p), S_OK);
    return p;
  }
  // A waveform of 8192 samples up to 1000 Hz in the transducer's unit, one average.
  OBJID wave(const OBJID& p) {
    const OBJID w = add(p, u"Wave", CLSID_RetentionWave);
    auto ds = openObject<IDataStorage>(w, IID_IDataStorage);
    ComPtr<IWaveTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    if (!t) return w;
    WAVEREC_tag& r = *t->GetPtr();
    r.Flags |= WAVE_FLAG_average_type_id | WAVE_FLAG_average_number | WAVE_FLAG_average_sync_type_id;
    r.unit_type_id = 101;
    r.high_frequency = r.high_frequency_system = 1000.0f;
    r.samples = r.samples_system = 8192;
    r.average_type_id = r.average_number = r.average_sync_type_id = 1;
    r.acq_window = 1;
    r.acq_low = 200.0f;
    r.acq_high = 10.0f;
    r.acq_kind = 1;
    t->SetChanged(0);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(w), S_OK);
    return w;
  }
  // A spectrum of 400 lines from 5 to 1000 Hz in mm/s, four averages.
  OBJID spectrum(const OBJID& p) {
    const OBJID s = add(p, u"Spectrum", CLSID_RetentionSpectrum);
    auto ds = openObject<IDataStorage>(s, IID_IDataStorage);
    ComPtr<ISpectrumTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_ISpectrumTemplate, t.put_void()), S_OK);
    if (!t) return s;
    SPECTRUMREC_tag& r = *t->GetPtr();
    r.Flags |= SPECTRUM_FLAG_average_type_id | SPECTRUM_FLAG_average_number | SPECTRUM_FLAG_average_sync_type_id;
    r.unit_type_id = 102;
    r.lines = r.lines_system = 400;
    r.high_frequency = r.high_frequency_system = 1000.0f;
    r.low_frequency = r.low_frequency_system = 5.0f;
    r.window_type_id = 2;
    r.average_type_id = 1;
    r.average_number = 4;
    r.average_sync_type_id = 1;
    r.acq_low = 100.0f;
    r.acq_high = 1.0f;
    t->SetChanged(0);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(s), S_OK);
    return s;
  }
  void addToRoute(const OBJID& id) {
    qx::WStringHolder path;
    ASSERT_EQ(c_->GetRelativePath(&route_, &id, 1, path.get()), S_OK);
    const DWORD before = refs_->Count();
    ASSERT_EQ(refs_->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
    ASSERT_EQ(refs_->Count(), before + 1);
  }
  // The machine with a long Cyrillic name, its point P1 (vertical) with a waveform and its
  // two-channel point (horizontal, axial) with a spectrum on each channel, both on the route.
  struct Route {
    OBJID machine, p1, wave, spectrumA, spectrumB;
  };
  Route twoPointRoute() {
    Route r{};
    r.machine = add(root(), u"Компрессор северный", CLSID_MachineNode);
    EXPECT_EQ(update(r.machine), S_OK);
    r.p1 = point(r.machine, u"Подшипник 1", 10);
    r.wave = wave(r.p1);
    const OBJID bearing = add(r.machine, u"Bearing 2", CLSID_MultiChanelPointNode);
    EXPECT_EQ(update(bearing), S_OK);
    r.spectrumA = spectrum(point(bearing, u"A", 9));
    r.spectrumB = spectrum(point(bearing, u"B", 11));
    addToRoute(r.p1);
    addToRoute(bearing);
    return r;
  }
  // What the analyzer measured at a point written to it: the record with the date, the
  // analysis frequency, the scales and the length of its samples (channel after channel).
  static constexpr size_t kWaveform = 8192, kLines = 800;  // 400 lines of each channel
  static tagPCX45Record measured(const tagPCX45Record& written, size_t values) {
    tagPCX45Record m = written;
    tagPCX45PointRecord& p = m.point;
    const uint8_t date[6] = {5, 3, 24, 14, 7, 9};
    std::memcpy(p.time, date, sizeof date);
    p.analysis = 2560;
    p.scale1 = 0.5f;
    p.scale2 = 0.25f;
    p.dataLength = static_cast<uint32_t>(values * 2);
    return m;
  }
  static std::vector<BYTE> samples(size_t values) {
    const std::vector<int16_t> s(values, 4);
    std::vector<BYTE> out(values * 2);
    std::memcpy(out.data(), s.data(), out.size());
    return out;
  }
  // Reads the route back twice: each channel stored once at the measurement's time with one event
  // of the machine; the second reading finds them in the archive.
  void readTwiceAndCheck(const Route& route, uint16_t number) {
    const int events = std::stoi(column(u"SELECT COUNT(*) AS n FROM tmachine_events", u"n"));
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      ASSERT_EQ(pcx_->ReadRouteData(number), S_OK);
      EXPECT_EQ(state(), 0);
      EXPECT_EQ(rows("twave_values", "wave_setting_id", route.wave), "1");
      EXPECT_EQ(rows("tspectrum_values", "spectrum_setting_id", route.spectrumA), "1");
      EXPECT_EQ(rows("tspectrum_values", "spectrum_setting_id", route.spectrumB), "1");
      EXPECT_EQ(std::stoi(column(u"SELECT COUNT(*) AS n FROM tmachine_events", u"n")), events + 1);
      EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tmachine_events WHERE machine_id = " +
                           qx::toUtf16(std::to_string(tagOf(route.machine))),
                       u"n"),
                "1");
      EXPECT_EQ(column(u"SELECT COUNT(DISTINCT machine_event_id) AS n FROM tmachine_point_event_links", u"n"), "1");
    }
    EXPECT_EQ(pcx_->Disconnect(), S_OK);
  }
  std::string rows(const char* table, const char* setting, const OBJID& id) {
    return column(qx::toUtf16(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE " + setting + " = " +
                              std::to_string(tagOf(id))),
                  u"n");
  }
  LONG state() {
    LONG s = -5;
    EXPECT_EQ(pcx_->GetLastErrorCode(&s), S_OK);
    return s;
  }

  // The link and the analyzer outlive the collector.
  analyzerlink::AnalyzerLink link_{0};
  SimulatedPcx45 analyzer_;
  OBJID collector_ = INVALID_OBJID, route_ = INVALID_OBJID;
  ComPtr<IObjectRefCollection> refs_;
  ComPtr<ICollectorPcx45Vibro> pcx_;
};

TEST_P(Pcx45Container, ARouteLoadedMeasuredAndReadBackIntoTheArchive) {
  const Route route = twoPointRoute();
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 3, status.put()), S_OK);
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(state(), 0);
  const auto routes = analyzer_.routes();
  ASSERT_EQ(routes.size(), 1u);
  const SimulatedPcx45::Route& written = routes.back();
  EXPECT_EQ(std::memcmp(written.header.header.route, &route_, sizeof route_), 0);
  ASSERT_EQ(written.points.size(), 2u);
  // The container's names cut to their fields (on the line in code page 866); the directions of
  // its reference data; the point's key is its tag.
  auto text = [](const char* field, size_t size) {
    std::string t(field, size);
    arvanalyzer::OemToAnsi(reinterpret_cast<uint8_t*>(t.data()), size);
    return qxcollectors::Pcx45Text(t.data(), size);
  };
  const tagPCX45PointRecord& r1 = written.points[0].point;
  EXPECT_EQ(text(r1.machine, sizeof r1.machine), u"Компрессо");
  EXPECT_EQ(text(r1.direction1, sizeof r1.direction1), u"ВЕРТ");
  EXPECT_EQ(r1.key, tagOf(route.p1));
  const tagPCX45PointRecord& r2 = written.points[1].point;
  EXPECT_EQ(r2.channels, 1);
  EXPECT_EQ(r2.kind, 1);
  EXPECT_EQ(text(r2.direction2, sizeof r2.direction2), u"ОСЕВ");

  // The analyzer measured the points as it took them.
  std::vector<SimulatedPcx45::Measurement> list;
  for (size_t i = 0; i < 2; ++i) {
    const size_t values = i == 0 ? kWaveform : kLines;
    SimulatedPcx45::Measurement m;
    m.record = measured(written.points[i], values);
    const std::vector<BYTE> data = samples(values);
    m.blocks = analyzerlink::Blocks(data.data(), data.size());
    list.push_back(m);
  }
  analyzer_.setMeasurements(written.header.header.number, list);
  readTwiceAndCheck(route, written.header.header.number);
}

QXCLASS_BACKENDS(Pcx45Container);

}  // namespace
