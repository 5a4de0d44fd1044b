// The writer and the report's data access object on a real container of the registered plant
// tree classes over its archive (SQLite and PostgreSQL): a segment report written by codes
// through the plants root, then read back into the report of the plant.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "FindingsRep/FindingsRep.h"
#include "reporttree.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"

namespace frdao_tree_test {
namespace {

using namespace findingsrep_tree;

class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    qx::ComPtr<IIntScalar> progress;
    if (type == 3 && data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void()))) return S_OK;
    std::lock_guard g(m);
    lastType = type;
    last = qx::ComPtr<IUnknown>(data);
    done = true;
    cv.notify_all();
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  bool wait() {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return done; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  DWORD lastType = 0;
  qx::ComPtr<IUnknown> last;
};

class RealTree : public ReportTreeTest {
 protected:
  // The object made for its owner on request, as the installed system makes it.
  template <class I>
  qx::ComPtr<I> configured(REFCLSID clsid, REFIID iid, const OBJID& owner) {
    auto object = openObject<IObjectInterface>(owner, IID_IObjectInterface);
    qx::ComPtr<I> p;
    EXPECT_EQ(object ? object->GetObjectInterface(clsid, iid, p.put_void()) : E_FAIL, S_OK);
    return p;
  }
};

TEST_P(RealTree, AReportWrittenByCodesReadsBackIntoThePlantsReport) {
  // The codes of the nodes are their tags.
  auto data = pumpReport(kT0, {0, 1}, {2, 2});
  data->list.e[0].Alarm = 1;
  auto writer = configured<IFindingsRep_WriteReport>(CLSID_FindingsRep_WriteReport, IID_IFindingsRep_WriteReport,
                                                     plants_);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->WriteReport(IID_IFindingsRep_WriteData, static_cast<IFindingsRep_WriteData*>(data.get()), nullptr),
            S_OK);
  EXPECT_EQ(column(u"SELECT count(*) AS n FROM tsegment_report_data WHERE segment_id = " +
                       qx::toUtf16(std::to_string(tagOf(line_))),
                   u"n"),
            "1");

  auto dao = configured<IFindingsRep_DAO>(CLSID_FindingsRep_DAO, IID_IFindingsRep_DAO, plant_);
  ASSERT_TRUE(dao);
  auto sink = qx::makeObject<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(dao->Advise(sink.get(), 1000, &cookie, nullptr), S_OK);
  qx::ComPtr<IFindingsRep_ReqPrms> req;
  ASSERT_EQ(CoCreateInstance(CLSID_FindingsRep_ReqPrms, nullptr, CLSCTX_INPROC_SERVER, IID_IFindingsRep_ReqPrms,
                             req.put_void()),
            S_OK);
  const FILETIME a = fileTime(kT0), b = fileTime(kT0 + 864'000'000'000ULL);
  req->SetInterval(&a, &b);
  ASSERT_EQ(dao->Start(cookie, req.get()), S_OK);
  ASSERT_TRUE(sink->wait());
  ASSERT_EQ(sink->lastType, 2u);
  qx::ComPtr<IFindingsRep_Shops> report;
  ASSERT_EQ(sink->last->QueryInterface(IID_IFindingsRep_Shops, report.put_void()), S_OK);
  ASSERT_EQ(report->GetCount(), 1u);
  const FindingsRep_Shop_tag& s = report->Ary()[0];
  EXPECT_EQ(s.PlantCode, tagOf(plant_));
  EXPECT_EQ(std::u16string(s.PlantName), u"Works");
  EXPECT_EQ(s.ShopCode, tagOf(shop_));
  EXPECT_EQ(std::u16string(s.ShopName), u"Pumps");
  EXPECT_EQ(s.SegmentCode, tagOf(line_));
  EXPECT_EQ(std::u16string(s.SegmentName), u"Line");
  ASSERT_TRUE(s.Machines);
  ASSERT_EQ(s.Machines->GetCount(), 1u);
  const FindingsRep_Machine_tag& m = s.Machines->Ary()[0];
  EXPECT_EQ(m.MachineCode, static_cast<int32_t>(tagOf(pump_)));
  EXPECT_EQ(std::u16string(m.MachineName), u"Pump");
  EXPECT_EQ(m.Alarm, 1);
  EXPECT_EQ(m.RunHours, 40);
  ASSERT_EQ(m.States->GetCount(), 1u);
  qx::ComPtr<IFindingsRep_TndItems> states;
  ASSERT_EQ(m.States->GetItem(0, states.put()), S_OK);
  EXPECT_EQ(states->GetCount(), 2u);
  // The result reaches the sink before the service thread marks itself idle (Unadvise is refused
  // as busy until then): Cancel waits for the thread.
  EXPECT_EQ(dao->Cancel(cookie), S_OK);
  EXPECT_EQ(dao->Unadvise(cookie), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealTree,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
}  // namespace frdao_tree_test
