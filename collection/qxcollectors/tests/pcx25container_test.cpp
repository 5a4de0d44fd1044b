// The PCX-25 collector in a real container with an archive (SQLite, and the PostgreSQL test server
// when one runs), over the real analyzer link to the simulated PCX-25: a route of two machines
// written to the device and its measurements read back into the waveform storages as "ARCH"
// records, one machine event per machine, and the same measurements a second time left out as
// already archived.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyzerlink.h"
#include "archive_support.h"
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
using qx::fakes::SimulatedPcx25;

constexpr char kMeasured[] = "2024-03-05 14:07:09";

class Pcx25Container : public qxclass_test::ArchiveRowsTest {
 protected:
  Pcx25Container() { extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects"}; }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(link_.result(), S_OK);
    std::memcpy(info_.id, "PCX-25", 6);
    info_.version = 2;
    std::memcpy(info_.serial, "01234", 5);
    info_.scale = 4096;
    std::memcpy(info_.clock, kMeasured, 19);
    analyzer_.info = analyzerlink::lineInfo(info_);
    analyzerlink::AnalyzerLink::Start(analyzer_);
    collector_ = add(root(), u"PCX-25", CLSID_CollectorPCX25);
    route_ = add(collector_, u"Route", CLSID_RouteNode);
    refs_ = openObject<IObjectRefCollection>(route_, IID_IObjectRefCollection);
    ASSERT_TRUE(refs_);
    pcx_ = openObject<ICollectorPcx25>(collector_, IID_ICollectorPcx25);
    ASSERT_TRUE(pcx_);
  }
  void TearDown() override {
    pcx_.reset();
    refs_.reset();
    ArchiveRowsTest::TearDown();
  }
  OBJID machine(const char16_t* name) {
    const OBJID m = add(root(), name, CLSID_MachineNode);
    EXPECT_EQ(update(m), S_OK);
    return m;
  }
  // A route point of the machine with its one waveform object of 8192 samples.
  OBJID point(const OBJID& machine, const char16_t* name) {
    const OBJID p = add(machine, name, CLSID_PointNode);
    EXPECT_EQ(update(p), S_OK);
    const OBJID w = add(p, u"Wave", CLSID_RetentionWave);
    auto ds = openObject<IDataStorage>(w, IID_IDataStorage);
    ComPtr<IWaveTemplate> t;
    EXPECT_EQ(ds->GetDataTemplate(IID_IWaveTemplate, t.put_void()), S_OK);
    if (!t) return p;
    WAVEREC_tag& r = *t->GetPtr();
    r.samples = r.samples_system = 8192;
    r.acq_low = 200.0f;
    r.acq_high = 100.0f;
    t->SetChanged(0);
    EXPECT_EQ(ds->SetDataTemplate(t.get()), S_OK);
    EXPECT_EQ(update(w), S_OK);
    qx::WStringHolder path;
    EXPECT_EQ(c_->GetRelativePath(&route_, &p, 1, path.get()), S_OK);
    EXPECT_EQ(refs_->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
    return p;
  }
  // What the device measured at the points of the route written: their records read back with
  // the time and packed samples (all at the middle of the range).
  void measure(const std::vector<tagPCX25Record>& written) {
    for (const tagPCX25Record& w : written) {
      tagPCX25Record r = w;
      r.sensitivity = 1.0f;
      std::memcpy(r.time, kMeasured, 19);
      std::vector<BYTE> samples(w.samples / 2 * 3, 0);
      for (size_t i = 0; i < samples.size(); i += 3) samples[i + 1] = 0x88;  // two samples of 0x800
      analyzer_.addMeasurement(analyzerlink::lineMeasurement(r, samples));
    }
    info_.points = static_cast<uint32_t>(written.size());
    analyzer_.setInfo(analyzerlink::lineInfo(info_));
  }
  std::string rows(const char* table) { return column(qx::toUtf16("SELECT COUNT(*) AS n FROM " + std::string(table)), u"n"); }
  LONG state() {
    LONG s = -5;
    EXPECT_EQ(pcx_->GetLastErrorCode(&s), S_OK);
    return s;
  }

  // The link and the analyzer outlive the collector.
  analyzerlink::AnalyzerLink link_{1};
  SimulatedPcx25 analyzer_;
  tagPCX25Info info_{};
  OBJID collector_ = INVALID_OBJID, route_ = INVALID_OBJID;
  ComPtr<IObjectRefCollection> refs_;
  ComPtr<ICollectorPcx25> pcx_;
};

TEST_P(Pcx25Container, ARouteWrittenAndReadBackIntoTheArchive) {
  const OBJID a = machine(u"Pump A"), b = machine(u"Pump B");
  const OBJID a1 = point(a, u"A1"), a2 = point(a, u"A2"), b1 = point(b, u"B1");
  ComPtr<IUnknown> status;
  ASSERT_EQ(pcx_->Connect(u"COM3", 2, status.put()), S_OK);
  ASSERT_EQ(pcx_->LoadRoute(&route_), S_OK);
  const std::vector<tagPCX25Record> written = analyzerlink::routeOnTheLine(analyzer_.requests());
  ASSERT_EQ(written.size(), 13u);
  // The route's records carry the points' tags, in the groups of the container's machines.
  EXPECT_EQ(written[10].tag, tagOf(a1));
  EXPECT_EQ(written[11].tag, tagOf(a2));
  EXPECT_EQ(written[12].tag, tagOf(b1));
  EXPECT_EQ(written[12].machine, 2u);
  measure({written.begin() + 10, written.end()});

  const std::string waves = rows("twave_values"), events = rows("tmachine_events");
  ASSERT_EQ(pcx_->ReadRouteData(1), S_OK);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(std::stoi(rows("twave_values")), std::stoi(waves) + 3);
  // One machine event for the two points of a machine.
  EXPECT_EQ(std::stoi(rows("tmachine_events")), std::stoi(events) + 2);
  for (const OBJID& m : {a, b}) {
    EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM tmachine_events WHERE machine_id = " +
                         qx::toUtf16(std::to_string(tagOf(m))),
                     u"n"),
              "1");
  }
  // The samples came as they were measured: 8192 values of the middle, 0 after the mean.
  EXPECT_EQ(column(u"SELECT COUNT(*) AS n FROM twave_data WHERE wave_data IS NOT NULL", u"n"), "3");

  // Read again: each measurement is in the archive at its time, nothing is stored twice.
  ASSERT_EQ(pcx_->ReadRouteData(1), S_OK);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(std::stoi(rows("twave_values")), std::stoi(waves) + 3);
  EXPECT_EQ(std::stoi(rows("tmachine_events")), std::stoi(events) + 2);
  EXPECT_EQ(pcx_->Disconnect(), S_OK);
}

QXCLASS_BACKENDS(Pcx25Container);

}  // namespace
