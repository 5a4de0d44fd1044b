// The listener of data senders in a real container with an archive (SQLite, and the PostgreSQL
// test server when one runs): messages of a sender on loopback taken by the waveform, spectrum
// and parameter objects of the points its route node child references as their current data at
// the messages' times; a point outside the route keeps nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_support.h"
#include "loopback.h"
#include "qx/text.h"
#include "qxbasecf/parts.h"
#include "qxclass/classids.h"
#include "qxcontsup/route.h"
#include "qxdatcls/trendfilters.h"
#include "sockets.h"

namespace {

using qx::ComPtr;
using qxcollectors_test::freePort;

std::vector<uint8_t> encoded(uint32_t type, const char* name, const char* time, const std::vector<float>& values) {
  return qxcollectors::EncodeMessage(type, name, time, values);
}

// Sends the bytes on one loopback connection and closes it; false when it could not.
bool sendOnce(uint16_t port, const std::vector<uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

class ListenerContainer : public qxclass_test::ArchiveRowsTest {
 protected:
  ListenerContainer() { extraLibraries_ = {"qxcollectors", "ZeltDict_DomainObjects"}; }
  void SetUp() override {
    ArchiveRowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    machine_ = add(root(), u"Fan", CLSID_MachineNode);
    ASSERT_EQ(update(machine_), S_OK);
    listener_ = add(root(), u"Senders", CLSID_CollectorSockets);
    route_ = add(listener_, u"Route", CLSID_RouteNode);
    refs_ = openObject<IObjectRefCollection>(route_, IID_IObjectRefCollection);
    ASSERT_TRUE(refs_);
    port_ = freePort();
    auto text = openObject<ITextProperty>(listener_, IID_ITextProperty);
    ASSERT_TRUE(text);
    const std::u16string port = u"\"Port\"=int: " + qx::toUtf16(std::to_string(port_)) + u"\r\n";
    ASSERT_EQ(text->SetTextProperty(port.c_str()), S_OK);
    run_ = openObject<IRunObject>(listener_, IID_IRunObject);
    ASSERT_TRUE(run_);
  }
  void TearDown() override {
    if (run_) run_->Stop();
    run_.reset();
    refs_.reset();
    ArchiveRowsTest::TearDown();
  }
  // A point under the parent with the measurement objects asked for (none: INVALID_OBJID).
  struct Point {
    OBJID point = INVALID_OBJID, wave = INVALID_OBJID, spectrum = INVALID_OBJID, param = INVALID_OBJID;
  };
  Point point(const OBJID& parent, const char16_t* name, bool wave, bool spectrum, bool param) {
    Point out;
    out.point = add(parent, name, CLSID_PointNode);
    EXPECT_EQ(update(out.point), S_OK);
    if (wave) out.wave = add(out.point, u"Wave", CLSID_RetentionWave);
    if (spectrum) out.spectrum = add(out.point, u"Spectrum", CLSID_RetentionSpectrum);
    if (param) out.param = add(out.point, u"Velocity", CLSID_RetentionParam);
    for (const OBJID& id : {out.wave, out.spectrum, out.param}) {
      if (!(id == INVALID_OBJID)) {
        EXPECT_EQ(update(id), S_OK);
      }
    }
    return out;
  }
  void addToRoute(const OBJID& id) {
    qx::WStringHolder path;
    ASSERT_EQ(c_->GetRelativePath(&route_, &id, 1, path.get()), S_OK);
    const DWORD before = refs_->Count();
    ASSERT_EQ(refs_->Add(u"", path.text().c_str(), F_OBJREF_RELATIVE, 0), S_OK);
    ASSERT_EQ(refs_->Count(), before + 1);
  }
  // Sends each message on a connection of its own and waits until the listener has ended them.
  void sendAll(const std::vector<std::vector<uint8_t>>& messages) {
    for (const auto& m : messages) {
      ASSERT_TRUE(sendOnce(port_, m));
      ++connections_;
    }
    // The class of the listener object is the one this test links.
    auto* self = static_cast<qxcollectors::TCollectorSockets*>(run_.get());
    ASSERT_TRUE(self->WaitForConnections(5000, connections_));
  }
  // The records of the container's event log as "category/code", newest first.
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    ComPtr<IContainerSystemObjects> sys;
    ComPtr<IReadEventLog> log;
    ComPtr<IUnknown> read;
    ComPtr<IEventLog_EnumEvents> list;
    EXPECT_EQ(c_->QueryInterface(IID_IContainerSystemObjects, sys.put_void()), S_OK);
    if (!sys || FAILED(sys->GetSystemObject(CLSID_EventLog, IID_IReadEventLog, log.put_void())) ||
        FAILED(log->Read(0x7FFFFFFFFFFFFFFFLL, 1000, 0, 0xFFFFFF00u, nullptr, 0, read.put())) ||
        FAILED(read->QueryInterface(IID_IEventLog_EnumEvents, list.put_void())))
      return out;
    for (DWORD i = 0; i < list->GetCount(); ++i)
      out.push_back(std::to_string(list->GetValue4(i)) + "/" + std::to_string(list->GetValue3(i)));
    return out;
  }
  std::u16string path(const OBJID& id) {
    qx::WStringHolder p;
    EXPECT_EQ(c_->GetPathToSubParent(&id, nullptr, nullptr, p.get()), S_OK);
    return p.text();
  }
  // The newest record of the object's unnamed trend; null when it has none.
  ComPtr<IUnknown> current(const OBJID& id) {
    ComPtr<IUnknown> r;
    auto ds = openObject<IDataStorage>(id, IID_IDataStorage);
    if (ds && FAILED(ds->GetTrend(IID_IUnknown, r.put_void()))) r.reset();
    return r;
  }

  OBJID machine_ = INVALID_OBJID, listener_ = INVALID_OBJID, route_ = INVALID_OBJID;
  ComPtr<IObjectRefCollection> refs_;
  ComPtr<IRunObject> run_;
  uint16_t port_ = 0;
  size_t connections_ = 0;
};

// A point of the route with a waveform and a spectrum; a two-channel point of the route whose
// channels have a waveform and a parameter; a point outside the route with all three. The
// messages' records are the objects' current data (an ordinary record, kept out of the archive).
TEST_P(ListenerContainer, MessagesBecomeTheCurrentDataOfTheRoutesMeasurementObjects) {
  const Point p1 = point(machine_, u"P1", true, true, false);
  const OBJID bearing = add(machine_, u"Bearing", CLSID_MultiChanelPointNode);
  ASSERT_EQ(update(bearing), S_OK);
  const Point x = point(bearing, u"X", true, false, true), y = point(bearing, u"Y", true, false, false);
  const Point outside = point(machine_, u"P3", true, true, true);
  addToRoute(p1.point);
  addToRoute(bearing);
  ASSERT_EQ(run_->Start(), S_OK);
  // Each message on a connection of its own (served side by side).
  sendAll({encoded(1, "", "2024-03-05 14:07:09", {1, 2, 3, 4}), encoded(2, "", "2024-03-05 14:07:09", {0.5f, 0.25f}),
           encoded(4, "", "2024-03-05 14:07:09", {7.5f})});
  // A waveform keeps its samples about their mean.
  for (const OBJID& id : {p1.wave, x.wave, y.wave})
    EXPECT_EQ(qxclass_test::floatsOf(current(id).get(), IID_IDbWaveData), (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
  sendAll({encoded(1, qx::toUtf8(path(y.wave)).c_str(), "2024-03-05 14:08:00.250", {5, 7})});
  EXPECT_EQ(qxclass_test::floatsOf(current(y.wave).get(), IID_IDbWaveData), (std::vector<float>{-1, 1}));
  EXPECT_EQ(qxclass_test::floatsOf(current(x.wave).get(), IID_IDbWaveData), (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
  EXPECT_EQ(qxclass_test::floatsOf(current(p1.spectrum).get(), IID_IDbSpectrumData), (std::vector<float>{0.5f, 0.25f}));
  auto value = current(x.param);
  ASSERT_TRUE(value);
  EXPECT_EQ(qxclass_test::paramValueOf(value.get()), 7.5f);
  // The message's time, an ordinary record.
  const DATAATTR_tag a = qxclass_test::attrOf(current(y.wave).get());
  SYSTEMTIME st{};
  FileTimeToSystemTime(&a.time, &st);
  EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
            std::vector<int>({2024, 3, 5, 14, 8, 0, 250}));
  EXPECT_EQ(a.value0, 0u);
  for (const OBJID& id : {outside.wave, outside.spectrum, outside.param}) EXPECT_FALSE(current(id));
  for (const char16_t* table : {u"twave_values", u"tspectrum_values", u"tparam_values"})
    EXPECT_EQ(column(std::u16string(u"SELECT COUNT(*) AS n FROM ") + table, u"n"), "0") << qx::toUtf8(table);
  // A path outside the targets found at the start stores nothing; it is recorded.
  auto refused = [this] {
    const auto l = logged();
    return std::count(l.begin(), l.end(), "300/302");
  };
  const auto before = refused();
  sendAll({encoded(1, qx::toUtf8(path(outside.wave)).c_str(), "2024-03-05 14:09:00", {1})});
  EXPECT_FALSE(current(outside.wave));
  EXPECT_EQ(refused(), before + 1);
}

// A machine of a machine model: its point is the model's point linked in, and the route names the
// machine's point as the route editor stores it (relative to the route). A waveform reaches the
// machine's own waveform object found below that point as its current data (not the model's, and
// nothing in the archive); a parameter value finds no target, since a point with a parameter
// object below it is no route point: it is logged as an invalid route and stored nowhere.
TEST_P(ListenerContainer, AWaveformReachesTheMachinesPointLinkedFromItsModel) {
  static const GUID kPlantTree = {0x01C0A87E, 0xCBF3, 0x45B6, {0x99, 0x25, 0x25, 0x3C, 0x26, 0x7A, 0x16, 0x58}};
  const OBJID models = add(root(), u"Models", CLSID_MachineRootNode);
  const OBJID model = add(models, u"Pump model", CLSID_MachineModelNode);
  ASSERT_EQ(update(model), S_OK);
  const Point modelPoint = point(model, u"P1", true, false, false);
  OBJID linked = INVALID_OBJID;
  ASSERT_EQ(c_->CreateLink(&machine_, nullptr, &model, kPlantTree, &linked), S_OK);
  auto below = [&](const OBJID& parent, const GUID& clsid) {
    qx::ObjInfoHolder found;
    EXPECT_EQ(c_->FindSubChildren(&parent, &clsid, nullptr, 7, F_OBJINFO_OBJID, found.get()), S_OK);
    return found->nCount == 1 ? found->aObjectId[0] : INVALID_OBJID;
  };
  const OBJID p1 = below(machine_, CLSID_PointNode);
  ASSERT_FALSE(p1 == INVALID_OBJID);
  const OBJID wave = below(p1, CLSID_RetentionWave);
  ASSERT_FALSE(wave == INVALID_OBJID);
  addToRoute(p1);
  ASSERT_EQ(run_->Start(), S_OK);
  sendAll({encoded(1, "", "", {1, 2, 3})});
  auto count = [this](const char* record) {
    const auto l = logged();
    return std::count(l.begin(), l.end(), record);
  };
  EXPECT_EQ(count("950/951"), 0);
  EXPECT_EQ(count("300/302"), 0);
  EXPECT_EQ(qxclass_test::floatsOf(current(wave).get(), IID_IDbWaveData), (std::vector<float>{-1, 0, 1}));
  EXPECT_FALSE(current(modelPoint.wave));
  // The sender's parameter value of the walk.
  sendAll({encoded(4, "", "", {12.5f})});
  EXPECT_EQ(count("950/951"), 1);
  for (const char16_t* table : {u"twave_values", u"tparam_values"})
    EXPECT_EQ(column(std::u16string(u"SELECT COUNT(*) AS n FROM ") + table, u"n"), "0") << qx::toUtf8(table);
}

QXCLASS_BACKENDS(ListenerContainer);

}  // namespace
