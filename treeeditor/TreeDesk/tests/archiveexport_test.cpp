// The inspection export: file names, the callback writing through real file transfer objects in
// a temporary folder, the options dialog, and whole export runs against a stand-in exchange
// object of the container.
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "archiveexport.h"
#include "codestorage.h"
#include "datacmdsfixture.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/qt_app.h"
#include "qx/screenshot.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/txtstruct.h"
#include "qxdatcls/templates.h"
#include "qxfwui/basemodule.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace {

// Gives the civil time as a FILETIME with no time zone shift, so a test's 14:05 appears as 1405 in
// the file name. The conversion's result isn't checked; a date that doesn't exist would leave the
// time at zero.
FILETIME aeTime(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

// Plant, station and segment follow P, S and W, then come date, hour and minute, and the machine
// code last. A station of -1 drops its S part, while 0 is kept as S0. Codes print as unsigned
// 32-bit numbers, so -2 becomes 4294967294. Seconds are cut off, not rounded: 23:59:59 gives 2359.
TEST(InspectionFileNames, CodesAndTimesGiveTheNames) {
  struct Case {
    LONG plant, station, segment, machine;
    FILETIME time;
    HRESULT hr;
    const char16_t* name;
  };
  const Case cases[] = {
      {1, 2, 3, 15, aeTime(2009, 3, 7, 14, 5), S_OK, u"insp-P1S2W3_20090307_1405_15"},
      {1, -1, 3, 15, aeTime(2009, 3, 7, 14, 5), S_OK, u"insp-P1W3_20090307_1405_15"},
      {10, 0, 200, 7, aeTime(2023, 12, 31, 23, 59, 59), S_OK, u"insp-P10S0W200_20231231_2359_7"},
      {-2, -1, 1, 1, aeTime(2001, 1, 1, 0, 0), S_OK, u"insp-P4294967294W1_20010101_0000_1"},
      {-2, -2, -2, -2, aeTime(2001, 1, 1, 0, 0), S_OK,
       u"insp-P4294967294S4294967294W4294967294_20010101_0000_4294967294"},
      {1, 2, 3, 15, FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}, treedesk::kInspBadTime, u""},
  };
  for (const Case& c : cases) {
    std::u16string name;
    SCOPED_TRACE(qx::toUtf8(c.name));
    EXPECT_EQ(treedesk::FormatInspectionName(c.plant, c.station, c.segment, c.machine, c.time, name), c.hr);
    // The name is compared on success only; what a failed call leaves in it is not laid down here.
    if (c.hr == S_OK) {
      EXPECT_EQ(name, c.name);
    }
  }
}

// Shared base of all the suites here; the aliases below only give it other suite names. The
// temporary folder and the recorded message boxes come from DataCommandTest.
class ArchiveEnv : public treedesk_test::DataCommandTest {
 public:
  ArchiveEnv() : DataCommandTest("insp") {}
  void TearDown() override {
    // The converter is global and the spreadsheet test installs a lambda that refers to its own
    // local variables. It must be taken out before another test could call it.
    treedesk::SetSheetConverter({});
    DataCommandTest::TearDown();
  }
  // Reads in binary mode so that line ends arrive unchanged. A file that can't be opened reads as
  // an empty string, so a missing file shows up as a content mismatch.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

using InspectionFileCreator = ArchiveEnv;

TEST_F(InspectionFileCreator, NamesOpensAndKeepsTwoInspectionsOfOneMinuteApart) {
  auto creator = qx::makeObject<treedesk::cbFileCreator>();
  creator->folder = dir.u16string();
  creator->plantCode = 1;
  creator->stationCode = 2;
  creator->segmentCode = 3;
  creator->machineCode = 15;
  // Both times fall into 14:05 and differ in their seconds only, which the name doesn't carry. The
  // second file would therefore take the first one's name if it didn't get "_2".
  const FILETIME t1 = aeTime(2009, 3, 7, 14, 5, 10), t2 = aeTime(2009, 3, 7, 14, 5, 40);
  std::vector<std::u16string> names;
  for (const FILETIME& t : {t1, t2}) {
    LPWSTR name = nullptr;
    qx::ComPtr<IFileTransferSync> file;
    // Starts at a value other than zero, so that the check below proves that NewFile writes it.
    DWORD reserved = 7;
    ASSERT_EQ(creator->NewFile(&t, u"DAT", &name, file.put(), &reserved), S_OK);
    EXPECT_EQ(reserved, 0u);
    // Copied before the name is released; the caller owns the string NewFile returns and has to
    // free it with CoTaskMemFree.
    names.emplace_back(name);
    const std::string body = "inspection " + std::to_string(names.size());
    // The whole body goes out as one chunk that is also marked as the last. The transfer object is
    // released at the end of each pass, before the files are read back.
    ASSERT_EQ(file->WriteChunk(static_cast<ULONG>(body.size()), reinterpret_cast<const BYTE*>(body.data()),
                               FILETRANSFER_LAST_CHUNK),
              S_OK);
    CoTaskMemFree(name);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"insp-P1S2W3_20090307_1405_15", u"insp-P1S2W3_20090307_1405_15_2"}));
  // The creator records the names in the order it gave them out, with "_2" but without the
  // extension.
  EXPECT_EQ(creator->fileNames, names);
  EXPECT_EQ(slurp(dir / "insp-P1S2W3_20090307_1405_15.DAT"), "inspection 1");
  EXPECT_EQ(slurp(dir / "insp-P1S2W3_20090307_1405_15_2.DAT"), "inspection 2");
}

TEST_F(InspectionFileCreator, NamesOrPathsTooLongAndBadTimesAreRefused) {
  auto creator = qx::makeObject<treedesk::cbFileCreator>();
  creator->folder = dir.u16string();
  // -2 gives the longest codes, ten digits each: "insp-" is 5, P, S and W with their digits 33,
  // "_20010101_0000_" 15 and the machine 10, together 63. With "_2" it would be 65.
  creator->plantCode = creator->stationCode = creator->segmentCode = creator->machineCode = -2;
  const FILETIME t = aeTime(2001, 1, 1, 0, 0);
  LPWSTR name = nullptr;
  qx::ComPtr<IFileTransferSync> file;
  // 63 characters fit; the same minute again would need "_2" beyond them.
  ASSERT_EQ(creator->NewFile(&t, u"DAT", &name, file.put(), nullptr), S_OK);
  CoTaskMemFree(name);
  // Emptied here so that the check for no file after the refused call can't be met by the object
  // of the first call.
  file.reset();
  EXPECT_EQ(creator->NewFile(&t, u"DAT", &name, file.put(), nullptr), treedesk::kInspNameTooLong);
  // The pointer still held the freed string's address before the call, so null here means that
  // NewFile cleared it on failure.
  EXPECT_EQ(name, nullptr);
  EXPECT_FALSE(file);

  // With plant code 1 the name shrinks to 54 characters and would fit even with "_2". What is too
  // long now is the path: 240 for the folder, a separator, 54 and ".DAT" make 299 even without the
  // temporary folder in front. The error code is the same as for a long name.
  creator->folder = (dir / std::string(240, 'f')).u16string();
  creator->plantCode = 1;
  EXPECT_EQ(creator->NewFile(&t, u"DAT", &name, file.put(), nullptr), treedesk::kInspNameTooLong);
  const FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
  // The folder is still the overlong one, so this also fixes the order of the checks: a bad time
  // is reported ahead of a path that is too long.
  EXPECT_EQ(creator->NewFile(&bad, u"DAT", &name, file.put(), nullptr), treedesk::kInspBadTime);
}

using InspectionExportDialog = ArchiveEnv;

TEST_F(InspectionExportDialog, DefaultsFolderChoiceAndFormats) {
  treedesk::TParamArchiveDataForm form(nullptr);
  EXPECT_TRUE(form.rbDataLast->isChecked());
  EXPECT_FALSE(form.dtpDateHome->isEnabled());
  EXPECT_EQ(form.dtpTimeHome->time(), QTime(0, 0, 1));
  EXPECT_EQ(form.dtpTimeEnd->time(), QTime(23, 59, 59));
  EXPECT_EQ(form.dtpDateHome->date(), QDate::currentDate());
  // OK stays disabled until a folder has been chosen, whatever the other fields hold.
  EXPECT_FALSE(form.btnOK->isEnabled());
  EXPECT_TRUE(form.ZipPacking());
  EXPECT_EQ(form.DataChoice(), 0);

  // click() runs the same handlers as the user's mouse, which a test of the enabling rules needs.
  // Choosing the interval releases the date and time fields.
  form.rbDataTime->click();
  EXPECT_TRUE(form.dtpTimeEnd->isEnabled());
  EXPECT_EQ(form.DataChoice(), 2);
  form.rbExcelFormat->click();
  EXPECT_FALSE(form.chkZip->isEnabled());
  EXPECT_TRUE(form.chkZip->isChecked());  // kept while greyed
  EXPECT_TRUE(form.Spreadsheet());
  form.rbQXFormat->click();
  EXPECT_TRUE(form.chkZip->isEnabled());

  // The answer refers to this variable, so each assignment below decides what the next folder
  // dialog returns; an empty value stands for Cancel.
  std::optional<std::u16string> pick;
  std::vector<bool> folderAsked;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) {
    folderAsked.push_back(o.folder);
    return pick;
  });
  // A folder that doesn't exist is not accepted, and OK remains disabled.
  pick = (dir / "none").u16string();
  form.btnDirSel->click();
  EXPECT_FALSE(form.btnOK->isEnabled());
  pick = dir.u16string();
  form.btnDirSel->click();
  EXPECT_TRUE(form.btnOK->isEnabled());
  EXPECT_EQ(form.Folder(), dir.u16string());
  pick.reset();  // cancelled: the folder stays and OK comes back
  form.btnDirSel->click();
  EXPECT_TRUE(form.btnOK->isEnabled());
  EXPECT_EQ(folderAsked, (std::vector<bool>{true, true, true}));
}

TEST_F(InspectionExportDialog, RangesAreThePickedFieldsAsTheyStand) {
  // The stored inspection times are the measuring clock's local reading: the picked date and time
  // go out unshifted, also in the hour the clocks skip and in the one they repeat.
  qx::test::ScopedTimeZone berlin("Europe/Berlin");
  treedesk::TParamArchiveDataForm form(nullptr);
  form.dtpDateHome->setDate(QDate(2024, 3, 31));
  form.dtpTimeHome->setTime(QTime(2, 30, 0));
  form.dtpDateEnd->setDate(QDate(2024, 10, 27));
  form.dtpTimeEnd->setTime(QTime(2, 30, 0));
  FILETIME from{}, to{};
  // Either pointer may be null, so each end of the range can be fetched by itself.
  ASSERT_EQ(form.get_Ranges(&from, nullptr), S_OK);
  ASSERT_EQ(form.get_Ranges(nullptr, &to), S_OK);
  // Joins the two halves into one count of 100 ns steps. The expected values lie 181440000000000
  // steps apart, which is exactly 210 days of 24 hours; a conversion through Berlin time would
  // disturb that at the clock changes.
  const auto ticks = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  EXPECT_EQ(ticks(from), 133563258000000000LL);  // 2024-03-31 02:30:00
  EXPECT_EQ(ticks(to), 133744698000000000LL);    // 2024-10-27 02:30:00
}

using ScreenshotInspectionExportDialog = ArchiveEnv;

TEST_F(ScreenshotInspectionExportDialog, TheOptionsDialog) {
  treedesk::TParamArchiveDataForm form(nullptr);
  // Chosen before the picture is taken so that the interval's fields appear enabled.
  form.rbDataTime->click();
  // The form has to be shown before its layout and the positions measured below are meaningful.
  form.show();
  const QImage image = qx::test::screenshot(&form, "treedesk_inspection_export_dialog");
  EXPECT_EQ(form.windowTitle().toStdString(), "Export data");
  // The three sections from the top: which data, with the interval's from and to rows; the format;
  // the folder with its button; then OK and Cancel.
  const std::string today = form.dtpDateHome->locale()
                                .toString(QDate::currentDate(), form.dtpDateHome->displayFormat())
                                .toStdString();
  EXPECT_EQ(qx::test::shownTexts(&form),
            (std::vector<std::string>{"Save", "Copy last data", "Copy all measurement data", "Copy time interval data",
                                      "Interval:  from", today, "00:00:01", "to", today, "23:59:59",
                                      "Output file format", "\"Quorvex\" format (*.dat)", "ZIP-Packing",
                                      "Microsoft Excel format (*.xls)", "Target folder", "...", "OK", "Cancel"}));
  EXPECT_TRUE(form.rbDataTime->isChecked());
  EXPECT_TRUE(form.rbQXFormat->isChecked());
  EXPECT_TRUE(form.chkZip->isChecked());
  // The interval can be set now; the folder is chosen with its button only, and OK waits for it.
  for (QWidget* w : std::initializer_list<QWidget*>{form.lblNameHome, form.dtpDateHome, form.dtpTimeHome,
                                                    form.lblNameEnd, form.dtpDateEnd, form.dtpTimeEnd, form.chkZip,
                                                    form.btnDirSel, form.btnCancel})
    EXPECT_TRUE(w->isEnabled()) << qx::test::shownText(w);
  EXPECT_TRUE(form.edtDirPath->isReadOnly());
  EXPECT_TRUE(form.edtDirPath->text().isEmpty());
  EXPECT_FALSE(form.btnOK->isEnabled());
  EXPECT_TRUE(form.btnOK->isDefault());
  // The folder field and its button share a row, OK and Cancel the bottom right.
  const QRect dir = qx::test::rectIn(&form, form.edtDirPath), dirButton = qx::test::rectIn(&form, form.btnDirSel);
  EXPECT_LT(dir.right(), dirButton.left());
  // Centres are compared with a few pixels of tolerance, since field and button may differ in
  // height.
  EXPECT_LT(std::abs(dir.center().y() - dirButton.center().y()), 4);
  const QRect ok = qx::test::rectIn(&form, form.btnOK), cancel = qx::test::rectIn(&form, form.btnCancel);
  EXPECT_GT(ok.top(), dir.bottom());
  EXPECT_GT(ok.left(), form.width() / 3);
  // The greyed OK is drawn lighter than Cancel.
  EXPECT_LT(qx::test::darkest(image, cancel.adjusted(4, 4, -4, -4)) + 40,
            qx::test::darkest(image, ok.adjusted(4, 4, -4, -4)));
}

// ---- the export run against the container's stand-ins ----

// The exchange object: per machine code, the inspection times it writes and its result.
class AeExporter final : public qx::ComObject<AeExporter, IInspectionExport> {
 public:
  std::map<LONG, std::vector<FILETIME>> inspections;
  // Result per machine code; a machine without an entry succeeds with S_OK.
  std::map<LONG, HRESULT> results;
  std::vector<std::string> calls;
  HRESULT Export(const FILETIME* from, const FILETIME* to, const TMachineParams* m, DWORD flags,
                 IInspectionExportNewFile_cb* cb, IEventHandler*) override {
    // Logged before anything can fail, so the list holds refused calls too. "f" is followed by the
    // flags as a number, and " range" appears only if both ends were passed.
    calls.push_back(qx::toUtf8(m->name) + " " + std::to_string(m->machineCode) + " P" + std::to_string(m->plantCode) +
                    " S" + std::to_string(m->stationCode) + " W" + std::to_string(m->segmentCode) + " f" +
                    std::to_string(flags) + (from && to ? " range" : ""));
    // A machine code without an entry gets an empty list here, so its export writes no file and
    // goes straight to its result.
    for (const FILETIME& t : inspections[m->machineCode]) {
      LPWSTR name = nullptr;
      qx::ComPtr<IFileTransferSync> file;
      DWORD reserved = 0;
      const HRESULT hr = cb->NewFile(&t, (flags & kInspExportZip) ? u"zip" : u"DAT", &name, file.put(), &reserved);
      // A refused file ends the export at once with the callback's error, and the result set for
      // the machine is not used.
      if (FAILED(hr)) return hr;
      file->WriteChunk(4, reinterpret_cast<const BYTE*>("data"), FILETRANSFER_LAST_CHUNK);
      CoTaskMemFree(name);
    }
    const auto it = results.find(m->machineCode);
    // The set result is returned after the files are written, so a machine can report trouble and
    // still leave its files in the folder.
    return it == results.end() ? S_OK : it->second;
  }
};

// Builds a small tree: M1 lies under a station, M2 and M3 directly under the segment, so they have
// no station code. M2's code "abc" is not a number and can't be exported.
class InspectionExportRun : public ArchiveEnv {
 public:
  void SetUp() override {
    // Must come first, as the choice below takes the temporary folder from the base.
    ArchiveEnv::SetUp();
    c = qx::fakes::FakeContainer::create();
    plants = c->add(c->root(), u"Plants", CLSID_PlantRootNode);
    plant = c->add(plants, u"Plant", CLSID_PlantNode);
    segment = c->add(plant, u"Shop", CLSID_SegmentNode);
    station = c->add(segment, u"Station", CLSID_StationNode);
    m1 = c->add(station, u"M1", CLSID_MachineNode);
    m2 = c->add(segment, u"M2", CLSID_MachineNode);
    m3 = c->add(segment, u"M3", CLSID_MachineNode);
    code(plant, u"1");
    code(segment, u"3");
    code(station, u"2");
    code(m1, u"15");
    code(m2, u"abc");
    code(m3, u"16");
    exporter = qx::makeObject<AeExporter>();
    c->setGlobal(CLSID_XMLConverter, static_cast<IInspectionExport*>(exporter.get()));
    choice.folder = dir.u16string();
  }
  void code(const OBJID& id, std::u16string text) {
    auto s = qx::makeObject<treedesk_test::CodeStorage>(std::move(text));
    // The test keeps its own reference next to the container's, so that it can read afterwards how
    // often each code was opened.
    storages[key(id)] = s;
    c->setInstance(id, static_cast<IDataStorage*>(s.get()));
  }
  // The two steps as a user's export takes them: collect the machines at or below the selection,
  // then export them. The return value is the report, empty if the run was refused.
  std::u16string run(const OBJID& selection) {
    auto machines = treedesk::CollectExportMachines(c.get(), selection);
    return treedesk::RunInspectionExport(c.get(), nullptr, machines, choice, [] { return true; });
  }

  qx::ComPtr<qx::fakes::FakeContainer> c;
  OBJID plants{}, plant{}, segment{}, station{}, m1{}, m2{}, m3{};
  std::map<std::string, qx::ComPtr<treedesk_test::CodeStorage>> storages;
  static std::string key(const OBJID& id) { return std::string(reinterpret_cast<const char*>(&id), sizeof id); }
  qx::ComPtr<AeExporter> exporter;
  treedesk::ArchiveExportChoice choice;
};

TEST_F(InspectionExportRun, ThreeMachinesOneWithAnInvalidCode) {
  exporter->inspections[15] = {aeTime(2009, 3, 7, 14, 5, 1), aeTime(2009, 3, 7, 14, 5, 30)};
  exporter->inspections[16] = {aeTime(2010, 1, 2, 3, 4)};
  // 1 is a success code in COM terms but not S_OK, and the report must still count it as an export
  // with errors.
  exporter->results[16] = 1;
  const std::u16string report = run(plant);
  // Stops the test here if the number differs, because the lines below index into the recorded
  // boxes.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].substr(0, 30), "Codes for some Machine Trains ");
  EXPECT_EQ(details[0].rfind("\\\\Plants\\Plant\\Shop\\M2 (", 0), 0u);
  // The last nine characters are the end of M2's entry: the rejected text "abc", the closing
  // bracket and the line end.
  EXPECT_EQ(details[0].substr(details[0].size() - 9), ": abc.)\r\n");
  EXPECT_EQ(boxes[1], "Errors occurred during data export! See the details.");
  const std::string expected =
      "---- 1/3 ----\r\n\\\\Plants\\Plant\\Shop\\Station\\M1\r\nData exported successfully\r\n"
      "---- 2/3 ----\r\n\\\\Plants\\Plant\\Shop\\M2\r\nSkipped (has an invalid code)\r\n"
      "---- 3/3 ----\r\n\\\\Plants\\Plant\\Shop\\M3\r\nThe export operation contains errors (see the Event log)";
  EXPECT_EQ(qx::toUtf8(report), expected);
  EXPECT_EQ(details[1], expected);
  // M2 never reaches the exchange object. M3 is passed with station -1, which is why its file name
  // further down has no S part.
  EXPECT_EQ(exporter->calls, (std::vector<std::string>{"\\\\Plants\\Plant\\Shop\\Station\\M1 15 P1 S2 W3 f0",
                                                       "\\\\Plants\\Plant\\Shop\\M3 16 P1 S-1 W3 f0"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "insp-P1S2W3_20090307_1405_15.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "insp-P1S2W3_20090307_1405_15_2.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "insp-P1W3_20100102_0304_16.DAT"));
  // The plant's and the segment's codes were read once for the whole export.
  EXPECT_EQ(storages[key(plant)]->opened, 1);
  // All three machines share this segment, so a count of 1 shows that its code is reused instead
  // of read once per machine.
  EXPECT_EQ(storages[key(segment)]->opened, 1);
}

TEST_F(InspectionExportRun, RefusalsAndTheSuccessBox) {
  // No machines below.
  const OBJID empty = c->add(plants, u"Empty", CLSID_PlantNode);
  EXPECT_EQ(run(empty), u"");
  // One machine selected, with an invalid code.
  EXPECT_EQ(run(m2), u"");
  // No to the list of invalid codes.
  answer = IDNO;
  // The user's No stops the whole export, including M1 and M3, whose codes are valid.
  EXPECT_EQ(run(plant), u"");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "No Machines to export");
  EXPECT_EQ(boxes[1].substr(0, 30), "This Machine Train code is not");
  EXPECT_EQ(boxes[2].substr(0, 30), "Codes for some Machine Trains ");
  EXPECT_TRUE(exporter->calls.empty());
  // A machine alone, exported with its options.
  boxes.clear();
  answer = IDOK;
  // Together these two flags make the 3 expected in the logged call below.
  choice.flags = kInspExportZip | kInspExportLastOnly;
  choice.hasRange = true;
  // No inspections are set for machine 15 here, so no file is written; the run still counts as a
  // success.
  EXPECT_EQ(qx::toUtf8(run(m1)), "---- 1/1 ----\r\n\\\\Plants\\Plant\\Shop\\Station\\M1\r\nData exported successfully");
  EXPECT_EQ(boxes, (std::vector<std::string>{"All Machines data exported successfully."}));
  EXPECT_EQ(exporter->calls.back(), "\\\\Plants\\Plant\\Shop\\Station\\M1 15 P1 S2 W3 f3 range");
}

TEST_F(InspectionExportRun, ServerFailuresAndMissingAncestors) {
  exporter->results[15] = E_ACCESSDENIED;
  const std::u16string report = run(m1);
  // E_ACCESSDENIED appears in the report as its hexadecimal value, after the general sentence
  // about the server.
  EXPECT_NE(qx::toUtf8(report).find("Server returned an error code.\r\n0x80070005"), std::string::npos);
  // A machine without a segment above it cannot be collected.
  const OBJID lone = c->add(plant, u"Lone", CLSID_MachineNode);
  // The code itself is valid, so the exception can only be due to the segment that is missing
  // between plant and machine.
  code(lone, u"5");
  EXPECT_THROW(treedesk::CollectExportMachines(c.get(), lone), std::runtime_error);
  // Without the exchange object the run stops naming it.
  c->setGlobal(CLSID_XMLConverter, nullptr);
  // Collected outside the expectation, so that the exception must come from the export run and not
  // from the collecting.
  auto machines = treedesk::CollectExportMachines(c.get(), m1);
  EXPECT_THROW(treedesk::RunInspectionExport(c.get(), nullptr, machines, choice, [] { return true; }),
               std::runtime_error);
}

TEST_F(InspectionExportRun, SpreadsheetKeepsTheDatFileOfAFailedConversion) {
  // Two different hours, so the names differ without "_2" and each file can be told apart below.
  exporter->inspections[15] = {aeTime(2009, 3, 7, 14, 5), aeTime(2009, 3, 7, 15, 0)};
  choice.flags = kInspExportSpreadsheet;
  std::vector<std::string> converted;
  treedesk::SetSheetConverter([&](const std::u16string& dat, const std::u16string&) -> UINT {
    converted.push_back(std::filesystem::path(dat).filename().string());
    // The file has already been added to the list, so the size is 1 during the first call: that
    // one returns 0 for success, the second a nonzero error.
    return converted.size() == 1 ? 0u : 17806u;
  });
  const std::string report = qx::toUtf8(run(m1));
  EXPECT_EQ(converted, (std::vector<std::string>{"insp-P1S2W3_20090307_1405_15.DAT",
                                                 "insp-P1S2W3_20090307_1500_15.DAT"}));
  // After a successful conversion the .DAT file is deleted; after a failed one it stays, so the
  // measured data are not lost.
  EXPECT_FALSE(std::filesystem::exists(dir / "insp-P1S2W3_20090307_1405_15.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "insp-P1S2W3_20090307_1500_15.DAT"));
  // The failure is added to what the report said before.
  EXPECT_EQ(report,
            "---- 1/1 ----\r\n\\\\Plants\\Plant\\Shop\\Station\\M1\r\nData exported successfully\r\n"
            "insp-P1S2W3_20090307_1500_15: An error occured while export process. Excel table creation error.");
  // The exchange object returned S_OK, yet one failed conversion is enough to end with the error
  // box instead of the success box.
  EXPECT_EQ(boxes.back(), "Errors occurred during data export! See the details.");
}

}  // namespace
