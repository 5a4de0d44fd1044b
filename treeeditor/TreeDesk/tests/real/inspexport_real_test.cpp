// The tree editor's inspection export over a real container (its archive on SQLite and on
// PostgreSQL) through the container's own exchange collector: the machines below the plant, one
// file per inspection in the chosen folder, named after the codes and the stored time, each
// holding the stored value; the most recent one alone zipped.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateEdit>
#include <QTime>
#include <QTimeEdit>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "SurveySerial/SurveySerial.h"
#include "archive_support.h"
#include "archiveexport.h"
#include "inspcontainer.h"
#include "qx/com.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"
#include "textlanguage.h"

namespace {

using qxcollectors_test::fileTime;
using qxcollectors_test::kHour;
using qxcollectors_test::kSetTime;

// Each test stores inspections through IProcessInspectionData, collects the machines below the
// plant, runs the export into a new temporary folder and checks the files there against names from
// nameAt. Storing has to come first, since the export reads the archive. Message boxes are
// answered without a user and their texts kept in boxes.
class TreeInspectionExport : public qxcollectors_test::InspContainerTest {
 protected:
  TreeInspectionExport() { extraLibraries_.push_back("ZeltTools_FileTransfer"); }
  void SetUp() override {
    InspContainerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(qx::toUtf8(o.text));
      return IDOK;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the fixture goes; a later box would
    // otherwise call into a destroyed object.
    qx::ui::setMessageBoxAutoAnswer({});
    InspContainerTest::TearDown();
  }
  // The file's inspection: its point's time and value (time -1 when the file does not load).
  std::pair<LONGLONG, float> loaded(const std::filesystem::path& file) {
    qx::ComPtr<IHubx2_InspectionFormatter2> f;
    // EXPECT rather than ASSERT, whose bare return does not compile in a function with a result; a
    // failed creation falls through to the -1 below.
    EXPECT_EQ(CoCreateInstance(CLSID_CInspectionFormatter2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IHubx2_InspectionFormatter2, f.put_void()),
              S_OK);
    qx::ComPtr<IInspection2Data> data;
    if (!f || f->Load(file.u16string().c_str(), data.put()) != S_OK || !data) return {-1, 0.f};
    TInspection2_struct* r = nullptr;
    // Anything but exactly one machine, and further down exactly one point, also gives -1, so
    // index 0 is only read from a list of one.
    if (data->GetData(&r) != S_OK || !r || !r->Machines || r->Machines->GetCount() != 1) return {-1, 0.f};
    const TInspMachine_struct& m = r->Machines->GetBuffer()[0];
    EXPECT_EQ(m.MachineID, 300);
    if (!m.Points || m.Points->GetCount() != 1) return {-1, 0.f};
    const TInspPoint_struct& p = m.Points->GetBuffer()[0];
    qx::ComPtr<IInspParam> param;
    if (!p.Item || p.Item->QueryInterface(IID_IInspParam, param.put_void()) != S_OK) return {-1, 0.f};
    // The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
    // undefined.
    return {static_cast<LONGLONG>((static_cast<ULONGLONG>(p.Time.dwHighDateTime) << 32) | p.Time.dwLowDateTime),
            param->GetData()->Value};
  }
  // A set, because directory iteration has no fixed order. Comparing it whole also catches files
  // that should not be there, such as a native file left beside its workbook.
  std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  // Takes the expected name from the editor's own formatter, with plant 12, station -1, segment 7
  // and machine 300, the codes the first test finds on the collected machine. The tests thus check
  // which inspections are written, not how a name is spelled.
  std::string nameAt(LONGLONG t, const char* ext) {
    std::u16string base;
    EXPECT_EQ(treedesk::FormatInspectionName(12, -1, 7, 300, fileTime(t), base), S_OK);
    return qx::toUtf8(base) + ext;
  }

  std::vector<std::string> boxes;
};

TEST_P(TreeInspectionExport, TheMachinesInspectionsBecomeFilesOfTheFolder) {
  treotest::TextLanguage english(1033);
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    // Three inspections an hour apart with the values 2.5, 3.5 and 4.5, so that each file can be
    // told by both time and value.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(xml->Process(set(2.5f + i, kSetTime + i * kHour).get()), S_OK);
  }
  auto machines = treedesk::CollectExportMachines(c_.get(), plant_);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].params.machineCode, 300);
  EXPECT_EQ(machines[0].params.plantCode, 12);
  EXPECT_EQ(machines[0].params.segmentCode, 7);
  EXPECT_EQ(machines[0].params.stationCode, -1);

  treedesk::ArchiveExportChoice all;
  all.folder = qx::test::makeTempDir("all").u16string();
  const std::u16string report = treedesk::RunInspectionExport(c_.get(), nullptr, machines, all, [] { return true; });
  EXPECT_EQ(qx::toUtf8(report), "---- 1/1 ----\r\n\\\\Plants\\Plant\\Shop\\Pump\r\nData exported successfully");
  EXPECT_EQ(boxes, (std::vector<std::string>{"All Machines data exported successfully."}));
  std::set<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(nameAt(kSetTime + i * kHour, ".DAT"));
  ASSERT_EQ(filesIn(all.folder), expected);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto [t, value] = loaded(std::filesystem::path(all.folder) / nameAt(kSetTime + i * kHour, ".DAT"));
    EXPECT_EQ(t, kSetTime + i * kHour);
    EXPECT_FLOAT_EQ(value, 2.5f + static_cast<float>(i));
  }

  // The most recent inspection alone, zipped.
  treedesk::ArchiveExportChoice latest;
  latest.folder = qx::test::makeTempDir("latest").u16string();
  // With both flags only the inspection at kSetTime plus two hours remains, its value 2.5 + 2 =
  // 4.5. The .ZIP goes to loaded as it is, so the formatter has to read it without a separate
  // unpacking step.
  latest.flags = kInspExportZip | kInspExportLastOnly;
  treedesk::RunInspectionExport(c_.get(), nullptr, machines, latest, [] { return true; });
  const std::string zipName = nameAt(kSetTime + 2 * kHour, ".ZIP");
  ASSERT_EQ(filesIn(latest.folder), std::set<std::string>{zipName});
  const auto [t, value] = loaded(std::filesystem::path(latest.folder) / zipName);
  EXPECT_EQ(t, kSetTime + 2 * kHour);
  EXPECT_FLOAT_EQ(value, 4.5f);
}

// The spreadsheet format: each inspection becomes a workbook of the folder (a zip archive), and
// the native file it was made from goes.
TEST_P(TreeInspectionExport, TheSpreadsheetFormatLeavesAWorkbookPerInspection) {
  treotest::TextLanguage english(1033);
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(xml->Process(set(2.5f + i, kSetTime + i * kHour).get()), S_OK);
  }
  auto machines = treedesk::CollectExportMachines(c_.get(), plant_);
  ASSERT_EQ(machines.size(), 1u);
  treedesk::ArchiveExportChoice sheets;
  sheets.folder = qx::test::makeTempDir("sheets").u16string();
  sheets.flags = kInspExportSpreadsheet;
  const std::u16string report = treedesk::RunInspectionExport(c_.get(), nullptr, machines, sheets, [] { return true; });
  EXPECT_EQ(qx::toUtf8(report), "---- 1/1 ----\r\n\\\\Plants\\Plant\\Shop\\Pump\r\nData exported successfully");
  EXPECT_EQ(boxes, (std::vector<std::string>{"All Machines data exported successfully."}));
  const std::set<std::string> expected = {nameAt(kSetTime, ".xlsx"), nameAt(kSetTime + kHour, ".xlsx")};
  ASSERT_EQ(filesIn(sheets.folder), expected);
  for (const std::string& name : expected) {
    std::ifstream f(std::filesystem::path(sheets.folder) / name, std::ios::binary);
    // Zeroed, so that a file shorter than four bytes compares as different and not by leftover
    // memory.
    char head[4] = {};
    f.read(head, 4);
    // This signature opens the first entry of a zip archive, so the content is checked and not
    // just the extension.
    EXPECT_EQ(std::string(head, 4), std::string("PK\x03\x04", 4)) << name;
  }
}

TEST_P(TreeInspectionExport, AnIntervalInTheSkippedHourSelectsTheInspectionsStoredInIt) {
  // A measuring clock that does not follow daylight saving time reads 02:15 on the night the
  // clocks go from 02:00 to 03:00; an interval picked from 02:00 to 02:30 that night exports that
  // inspection, and neither the one before nor the one after.
  qx::test::ScopedTimeZone berlin("Europe/Berlin");
  treotest::TextLanguage english(1033);
  // Clock readings in 100-nanosecond ticks with no zone offset: 02:15 lies 18000000000 ticks, half
  // an hour, after 01:45, and 03:15 another 36000000000, a full hour, later.
  constexpr LONGLONG k0145 = 133563231000000000LL, k0215 = 133563249000000000LL, k0315 = 133563285000000000LL;
  {
    auto xml = openObject<IProcessInspectionData>(xml_, IID_IProcessInspectionData);
    ASSERT_TRUE(xml);
    int i = 0;
    for (LONGLONG t : {k0145, k0215, k0315}) ASSERT_EQ(xml->Process(set(1.0f + float(i++), t).get()), S_OK);
  }
  auto machines = treedesk::CollectExportMachines(c_.get(), plant_);
  ASSERT_EQ(machines.size(), 1u);
  treedesk::TParamArchiveDataForm form(nullptr);
  form.dtpDateHome->setDate(QDate(2024, 3, 31));
  form.dtpTimeHome->setTime(QTime(2, 0, 0));
  form.dtpDateEnd->setDate(QDate(2024, 3, 31));
  form.dtpTimeEnd->setTime(QTime(2, 30, 0));
  treedesk::ArchiveExportChoice picked;
  ASSERT_EQ(form.get_Ranges(&picked.from, &picked.to), S_OK);
  // get_Ranges is handed only the two bounds, so the flag that a range was picked is set
  // separately.
  picked.hasRange = true;
  picked.folder = qx::test::makeTempDir("picked").u16string();
  treedesk::RunInspectionExport(c_.get(), nullptr, machines, picked, [] { return true; });
  // Were the picked times moved past the gap, to 03:00 and 03:30, the file for 03:15 would appear
  // here instead; moved an hour back, to 01:00 and 01:30, they would select none of the three.
  ASSERT_EQ(filesIn(picked.folder), std::set<std::string>{nameAt(k0215, ".DAT")});
  EXPECT_EQ(loaded(std::filesystem::path(picked.folder) / nameAt(k0215, ".DAT")).first, k0215);
}

QXCLASS_BACKENDS(TreeInspectionExport);

}  // namespace
