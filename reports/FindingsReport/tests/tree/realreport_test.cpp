// The diagnostic report from a real container of the registered plant tree classes over its
// archive (SQLite and PostgreSQL): a segment report written through the plants root, requested by
// the report object from the real data access object, and laid out into its model and pages.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "FindingsReport/FindingsReport.h"
#include "reporttree.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/qt_app.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates.h"

namespace findingsreport_tree_test {
namespace {

using namespace findingsrep_tree;

// Keeps the result (type 2) or the failure handed to the caller's thread.
class Sink final : public qx::ComObject<Sink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    qx::ComPtr<IIntScalar> progress;
    if (type == 3 && data && SUCCEEDED(data->QueryInterface(IID_IIntScalar, progress.put_void()))) return S_OK;
    lastType = type;
    last = qx::ComPtr<IUnknown>(data);
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  DWORD lastType = 0;
  qx::ComPtr<IUnknown> last;
};

using RealReport = ReportTreeTest;

TEST_P(RealReport, WrittenReportRequestedAndLaidOut) {
  auto data = pumpReport(kT0, {0, 1, 2}, {0, 1, 1});
  data->list.e[0].Warning = 1;
  ASSERT_NO_FATAL_FAILURE(writeAtPlants(data.get()));

  TDiagnostReportImpl* report = CreateDiagnostReport();
  ASSERT_NE(report, nullptr);
  auto sink = qx::makeObject<Sink>();
  QWidget parent;
  int owner = 0;
  const FILETIME a = fileTime(kT0), b = fileTime(kT0 + 36'000'000'000ULL);
  ASSERT_EQ(report->GetReportData(&owner, c_.get(), &plant_, &plant_, sink.get(), a, b, 1), S_OK);
  QElapsedTimer t;
  t.start();
  while (!sink->lastType && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(sink->lastType, 2u);
  ASSERT_EQ(report->MakeReport(sink->last.get(), &parent, &owner), S_OK);
  const findingsreport::TCommonReportData* m = report->data();
  ASSERT_EQ(m->plants.size(), 1u);
  EXPECT_EQ(m->rootName, QStringLiteral("Works"));
  EXPECT_EQ(m->plants[0]->name, QStringLiteral("Pumps"));
  ASSERT_EQ(m->plants[0]->shops.size(), 1u);
  EXPECT_EQ(m->plants[0]->shops[0]->name, QStringLiteral("Line"));
  ASSERT_EQ(m->plants[0]->shops[0]->units.size(), 1u);
  const findingsreport::TAgregatData& u = *m->plants[0]->shops[0]->units[0];
  EXPECT_EQ(u.name, QStringLiteral("Pump"));
  EXPECT_EQ(u.warningMark, QStringLiteral("B"));
  EXPECT_EQ(u.runHours, QStringLiteral("40"));
  ASSERT_FALSE(u.states.empty());
  EXPECT_EQ(u.states.front().state, 1);  // stored 0: normal
  EXPECT_GE(report->form()->pageCount(), 1);
  EXPECT_EQ(report->FreeReport(), S_OK);
  ReleaseDiagnostReport(report);
}

INSTANTIATE_TEST_SUITE_P(Backends, RealReport,
                         ::testing::Values(qxclass_test::Backend::Sqlite, qxclass_test::Backend::Postgres),
                         qxclass_test::backendName);

}  // namespace
}  // namespace findingsreport_tree_test
