// The PCX-45 collector in a real container with an archive (SQLite, and the PostgreSQL test server
// when one runs), on the simulated driver and over the analyzer link to the simulated analyzer: a
// route of a one-channel waveform point and a two-channel spectrum point written to the analyzer
// from the container's own settings, measured there and read back: each channel stored once in
// the archive at the measurement's time with the machine's event, nothing twice on a second
// reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive_support.h"
#include "arvanalyzer.h"
#include "pcx45records.h"
#include "qx/com.h"
#include "qx/fakes/analyzer.h"
#include "qx/fakes/pcx45.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxcontsup/route.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"

namespace {

using qx::ComPtr;
using qx::fakes::FakePcx45;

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
    driver_ = FakePcx45::create();
    class_ = std::make_unique<qx::fakes::FakePcx45Class>(driver_.get());
    ASSERT_EQ(class_->result(), S_OK);
    driver_->info.versionSerial = 0x03151234;
    const uint8_t clock[6] = {5, 3, 24, 14, 7, 9};
    std::memcpy(driver_->info.clock, clock, sizeof clock);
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
    class_.reset();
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

  ComPtr<FakePcx45> driver_;
  std::unique_ptr<qx::fakes::FakePcx45Class> class_;
  OBJID collector_ = INVALID_OBJID, route_ = INVALID_OBJID;
  ComPtr<IObjectRefCollection> refs_;
  ComPtr<ICollectorPcx45Vibro> pcx_;
};

TEST_P(Pcx45Container, ARouteLoadedMeasuredAndReadBackIntoTheArchive) {
  const Route route = twoPointRoute();
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM1", 2, status.put()), S_OK);
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(state(), 0);
  ASSERT_EQ(driver_->routes.size(), 1u);
  const FakePcx45::Route& written = driver_->routes.back();
  EXPECT_EQ(std::memcmp(written.header.header.route, &route_, sizeof route_), 0);
  ASSERT_EQ(written.points.size(), 2u);
  // The container's names in code page 1251, cut to their fields; the directions of its reference
  // data; the point's key is its tag.
  const tagPCX45PointRecord& r1 = written.points[0].point;
  EXPECT_EQ(qxcollectors::Pcx45Text(r1.machine, sizeof r1.machine), u"Компрессо");
  EXPECT_EQ(qxcollectors::Pcx45Text(r1.direction1, sizeof r1.direction1), u"ВЕРТ");
  EXPECT_EQ(r1.key, tagOf(route.p1));
  const tagPCX45PointRecord& r2 = written.points[1].point;
  EXPECT_EQ(r2.channels, 1);
  EXPECT_EQ(r2.kind, 1);
  EXPECT_EQ(qxcollectors::Pcx45Text(r2.direction2, sizeof r2.direction2), u"ОСЕВ");

  auto& list = driver_->measurements[written.header.header.number];
  for (size_t i = 0; i < 2; ++i) {
    FakePcx45::Measurement m;
    m.record = measured(written.points[i], i == 0 ? kWaveform : kLines);
    m.data = samples(i == 0 ? kWaveform : kLines);
    list.push_back(m);
  }
  readTwiceAndCheck(route, written.header.header.number);
}

QXCLASS_BACKENDS(Pcx45Container);

// The same over the real analyzer link (the class of ArvAnalyzer.PCX45, served from this process
// with shorter waits) to the simulated PCX-45 on a pseudo-terminal named "COM3", which answers
// the route header written to it and then the points as written, measured.
class Pcx45ContainerOverTheLink : public Pcx45Container {
 protected:
  void SetUp() override {
    Pcx45Container::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    class_.reset();  // the simulated driver gives way to the real one
    arvanalyzer::TXmTiming& t = arvanalyzer::DefaultTiming();
    t.readIntervalMs = 20;
    t.readTotalMs = 300;
    factory_ = new TFactory(&arvanalyzer::kAnalyzerClasses[0]);
    ASSERT_EQ(CoRegisterClassObject(CLSID_ArvAnalyzerPCX45, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    qx::fakes::XmBlock info{};
    std::memcpy(info.data() + 2, &driver_->info, sizeof driver_->info);
    analyzer_.setReply(0, {info});
    ASSERT_EQ(analyzer_.start(), ERROR_SUCCESS);
    ASSERT_TRUE(analyzer_.mapPort(3));
  }
  void TearDown() override {
    Pcx45Container::TearDown();
    if (cookie_) CoRevokeClassObject(cookie_);
    if (factory_) factory_->Release();
  }
  // The requests of that command code the analyzer took, in order.
  std::vector<qx::fakes::XmBlock> requests(uint8_t code) {
    std::vector<qx::fakes::XmBlock> out;
    for (const auto& b : analyzer_.requests())
      if (b[0] == code) out.push_back(b);
    return out;
  }
  qx::fakes::SimulatedPcx45 analyzer_;
  TFactory* factory_ = nullptr;
  DWORD cookie_ = 0;
};

TEST_P(Pcx45ContainerOverTheLink, ARouteLoadedMeasuredAndReadBack) {
  const Route route = twoPointRoute();
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 3, status.put()), S_OK);
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  EXPECT_EQ(state(), 0);
  // The header and the two points crossed the line.
  const auto headers = requests(10), points = requests(16);
  ASSERT_EQ(headers.size(), 1u);
  ASSERT_EQ(points.size(), 2u);
  tagPCX45Record header{};
  std::memcpy(&header, headers[0].data() + 2, sizeof header);
  EXPECT_EQ(std::memcmp(header.header.route, &route_, sizeof route_), 0);
  // The analyzer answers that header and the points as it took them, measured.
  qx::fakes::XmBlock h{};
  std::memcpy(h.data() + 2, &header, sizeof header);
  analyzer_.setReply(12, {h});
  std::vector<qx::fakes::XmFile> replies;
  for (size_t i = 0; i < 2; ++i) {
    const size_t values = i == 0 ? kWaveform : kLines;
    tagPCX45Record written{};
    std::memcpy(&written, points[i].data() + 2, sizeof written);
    const tagPCX45Record m = measured(written, values);
    qx::fakes::XmFile reply(1);
    std::memcpy(reply[0].data() + 2, &m, sizeof m);
    const std::vector<BYTE> data = samples(values);
    for (size_t at = 0; at < data.size(); at += 128) {
      qx::fakes::XmBlock b{};
      std::memcpy(b.data(), data.data() + at, std::min<size_t>(128, data.size() - at));
      reply.push_back(b);
    }
    replies.push_back(reply);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& r : replies) analyzer_.queueReply(14, r);
  readTwiceAndCheck(route, header.header.number);
}

// The link does not depend on the database: SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, Pcx45ContainerOverTheLink, ::testing::Values(qxclass_test::Backend::Sqlite),
                         qxclass_test::backendName);

}  // namespace
