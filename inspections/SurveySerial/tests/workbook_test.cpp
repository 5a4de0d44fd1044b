// The spreadsheet export: workbooks written by the formatter, opened as zip archives and their
// workbook, sheet, shared-string and style parts read back with Qt's XML reader.
#include <sys/mman.h>
#include <unistd.h>

#include <QString>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "fixture.h"
#include "qx/commalocale.h"
#include "qx/datefmt.h"
#include "qx/filelimit.h"
#include "qx/text.h"
#include "qx/zip.h"
#include "xlswriter.h"

namespace survey::test {
namespace {

namespace fs = std::filesystem;

// A cell that is present but blank has an entry with an empty value; a cell the sheet does not
// hold has no entry at all. The tests rely on that difference.
struct Cell {
  std::string value;  // the number's text, or the string; empty for a blank cell
  bool isString = false;
  // Stays empty when the cell carries no style index.
  std::string format;  // number format code
  bool centred = false;
};

// The sheets of a workbook by name, each a map from the cell's reference ("B10") to the cell.
struct Workbook {
  // In the order of workbook.xml. The map below sorts by name, so only this list can show the
  // sheet order.
  std::vector<std::string> names;
  std::map<std::string, std::map<std::string, Cell>> sheets;
  // Returns null for an unknown sheet as well as for an absent cell. The pointer leads into this
  // workbook's map, so it must not outlive the workbook.
  const Cell* at(const std::string& sheet, const std::string& ref) const {
    auto s = sheets.find(sheet);
    if (s == sheets.end()) return nullptr;
    auto c = s->second.find(ref);
    return c == s->second.end() ? nullptr : &c->second;
  }
  std::string text(const std::string& sheet, const std::string& ref) const {
    const Cell* c = at(sheet, ref);
    return c ? c->value : "<none>";
  }
  // Absent and blank cells both give -12345. std::stod follows the C locale's decimal separator
  // and throws on text that is no number, so use text() where the locale is not the plain one.
  double number(const std::string& sheet, const std::string& ref) const {
    const Cell* c = at(sheet, ref);
    return c && !c->value.empty() ? std::stod(c->value) : -12345;
  }
};

// Returns the unpacked bytes of one archive member, or an empty array if the name is missing. The
// XML reader then stops with an error at its first read, so the caller's loop ends without having
// collected anything.
QByteArray member(const qx::zip::Reader& z, const std::map<std::string, qx::zip::Entry>& entries,
                  const std::string& name) {
  auto it = entries.find(name);
  if (it == entries.end()) return {};
  // The zip reader extracts to a file descriptor, so an anonymous in-memory file receives the
  // data. Seeking to its end gives the size, and pread then reads from offset 0 whatever the file
  // position is.
  const int fd = memfd_create("member", 0);
  EXPECT_EQ(z.extractTo(it->second, fd), S_OK);
  QByteArray out(static_cast<qsizetype>(lseek(fd, 0, SEEK_END)), 0);
  EXPECT_EQ(pread(fd, out.data(), static_cast<size_t>(out.size()), 0), out.size());
  close(fd);
  return out;
}

// A missing attribute gives an empty string. readWorkbook uses this to recognise cells without a
// style; std::stoi on such a string would throw.
std::string attr(const QXmlStreamReader& x, const char* name) {
  return x.attributes().value(QString::fromLatin1(name)).toString().toStdString();
}

// Reads shared strings and styles before any sheet, because cells refer to both by index. One XML
// reader serves all the parts, and clear() must come before each addData() so that the end state
// of the previous part does not carry over.
Workbook readWorkbook(const fs::path& path) {
  Workbook wb;
  qx::zip::Reader z;
  EXPECT_EQ(z.open(path), S_OK);
  std::map<std::string, qx::zip::Entry> entries;
  qx::zip::Entry e;
  while (z.next(e) == S_OK) entries[e.name] = e;

  // Indexed by position. One entry is pushed per "t" element, so the indexes hold only while each
  // shared string is a single run of text.
  std::vector<std::string> shared;
  QXmlStreamReader x(member(z, entries, "xl/sharedStrings.xml"));
  while (!x.atEnd())
    if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("t"))
      shared.push_back(x.readElementText().toStdString());

  // Number format codes by id. Built-in formats are not listed in the styles part, so the ones
  // needed here, 0 and 2, are entered by hand.
  std::map<int, std::string> numFmts{{0, "General"}};
  // The position in this list is the number a cell's "s" attribute holds.
  std::vector<std::pair<int, bool>> xfs;  // numFmtId, centred
  x.clear();
  x.addData(member(z, entries, "xl/styles.xml"));
  // The styles part can also hold "xf" elements under cellStyleXfs. Counting those would shift
  // every index, so records are taken only between the start and the end of cellXfs.
  bool inCellXfs = false;
  while (!x.atEnd()) {
    const auto t = x.readNext();
    if (t == QXmlStreamReader::StartElement && x.name() == QLatin1String("numFmt"))
      numFmts[std::stoi(attr(x, "numFmtId"))] = attr(x, "formatCode");
    if (t == QXmlStreamReader::StartElement && x.name() == QLatin1String("cellXfs")) inCellXfs = true;
    if (t == QXmlStreamReader::EndElement && x.name() == QLatin1String("cellXfs")) inCellXfs = false;
    if (t == QXmlStreamReader::StartElement && inCellXfs && x.name() == QLatin1String("xf"))
      xfs.emplace_back(std::stoi(attr(x, "numFmtId")), false);
    // The alignment element is a child of its xf, so it belongs to the record added last.
    if (t == QXmlStreamReader::StartElement && inCellXfs && x.name() == QLatin1String("alignment"))
      xfs.back().second = attr(x, "horizontal") == "center";
  }
  numFmts[2] = "0.00";  // built in

  x.clear();
  x.addData(member(z, entries, "xl/workbook.xml"));
  while (!x.atEnd())
    if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("sheet"))
      wb.names.push_back(attr(x, "name"));
  // Takes the N-th listed sheet to be sheetN.xml: index 0 reads sheet1.xml. The relationship ids
  // in workbook.xml are not followed.
  for (size_t i = 0; i < wb.names.size(); ++i) {
    auto& cells = wb.sheets[wb.names[i]];
    x.clear();
    x.addData(member(z, entries, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"));
    // Remembers the latest "c" element, since the "v" that follows inside it does not repeat the
    // reference.
    std::string ref;
    while (!x.atEnd()) {
      const auto t = x.readNext();
      if (t != QXmlStreamReader::StartElement) continue;
      if (x.name() == QLatin1String("c")) {
        ref = attr(x, "r");
        // Creates the entry even if no "v" follows, which is how a formatted blank cell becomes
        // visible to the tests.
        Cell& c = cells[ref];
        c.isString = attr(x, "t") == "s";
        const std::string s = attr(x, "s");
        if (!s.empty()) {
          // at() throws for a style index beyond the table, so a workbook with a dangling index
          // fails the test.
          const auto& xf = xfs.at(static_cast<size_t>(std::stoi(s)));
          c.format = numFmts[xf.first];
          c.centred = xf.second;
        }
      } else if (x.name() == QLatin1String("v")) {
        Cell& c = cells[ref];
        c.value = x.readElementText().toStdString();
        // For a string cell the "v" text is an index: "3" is replaced by the fourth shared string.
        if (c.isString) c.value = shared.at(static_cast<size_t>(std::stoi(c.value)));
      }
    }
  }
  return wb;
}

// Gives each test an empty directory, a formatter and an inspection with one machine and no
// points. Tests add points with addPoint(), write a workbook with exportTo() and read it back with
// readWorkbook().
class Sheets : public Survey {
 protected:
  void SetUp() override {
    dir_ = qx::test::home() / ("xlsx-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Tests count the files in this directory, so whatever an earlier run left must go first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    formatter_ = make<IHubx2_InspectionFormatter3>(CLSID_CInspectionFormatter2);
    ASSERT_TRUE(formatter_);
    set_ = make<IInspection2Data>(CLSID_CInspection2);
    set_->GetData(&s_);
    s_->CompanyID = 11;
    setText(s_->CompanyName, u"Co");
    s_->bias = 180;
    auto machines = make<IInspMachineArray>(CLSID_CInspMachineArray);
    TInspMachine_struct m{};
    m.MachineID = 4;
    setText(m.Name, u"\u041d\u0430\u0441\u043e\u0441");
    // These struct fields are raw interface pointers; detach() hands over the reference instead of
    // releasing it when the temporary smart pointer ends.
    m.InspectionStatus = make<IEN_INSPECTION_STATUS>(CLSID_CoEN_INSPECTION_STATUS).detach();
    m.regime = make<IEN_MACHINE_REGIME_TYPES>(CLSID_EN_MACHINE_REGIME_TYPES).detach();
    m.Points = make<IInspPointArray>(CLSID_CInspPointArray).detach();
    // The low word comes first in a FILETIME.
    m.StartTimeLocal = {0xD53E8000u, 0x019DB1DEu};  // 1970-01-01 00:00:00
    m.StopTimeLocal = {0, 0x80000000u};              // does not convert
    machines->Add(&m);
    s_->Machines = machines.detach();
  }
  // Looks up the array's first element on each call; changes to the machine after SetUp go through
  // here, as the struct filled there was a local.
  TInspMachine_struct& machine() { return s_->Machines->GetBuffer()[0]; }
  // The item is stored as a raw pointer, so callers pass a detached reference. Points stay in the
  // order of the calls, which matters to tests that address them by index.
  void addPoint(USHORT num, ULONG dir, IUnknown* item, FILETIME time = {0xD53E8000u, 0x019DB1DEu}) {
    TInspPoint_struct p{};
    p.PointNum = num;
    p.DirCode = dir;
    setText(p.Dir, u"V");
    p.Time = time;
    p.Validity = 1;
    p.Item = item;
    machine().Points->Add(&p);
  }
  IUnknown* param(float v) {
    auto p = make<IInspParam>(CLSID_CInspParam);
    p->GetData()->Value = v;
    return p.detach();
  }
  // Builds one sync record per id, repeats included. Id 5 gets point number 0 and any other id 9;
  // the third field is 100 plus the id, so 105 for id 5. Without given values the waveform holds
  // 1.5 and 2.5.
  IUnknown* wave(std::initializer_list<USHORT> syncIds, IUnknown* values = nullptr) {
    auto w = make<IInspWave>(CLSID_CInspWave);
    auto sync = make<IInspSyncArray>(CLSID_CInspSyncArray);
    for (USHORT id : syncIds) {
      TInspSyncWave2_struct s{static_cast<USHORT>(id == 5 ? 0 : 9), id, 100u + id, nullptr};
      sync->Add(&s);
    }
    w->GetData()->Sync = sync.detach();
    w->GetData()->Values = values ? values : floats({1.5f, 2.5f}).detach();
    return w.detach();
  }
  // The value follows from the id: band 2 holds 0.5. Without a unit no phase object is created at
  // all. The cutting bands are cast without a query, so the argument must really be a word array.
  IUnknown* band(USHORT id, IUnknown* cutting = nullptr, float phase = 0, ULONG unit = 0) {
    auto b = make<IInspBand>(CLSID_CInspBand);
    b->GetData()->BandID = id;
    b->GetData()->Value = 0.25f * id;
    b->GetData()->CuttingRelBands = static_cast<IWordArray*>(cutting);
    if (unit) {
      auto ph = make<IInspPhase>(CLSID_CInspPhase);
      ph->GetData()->Value = phase;
      auto u = make<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
      // The unit's number is set through IIntEnum, which has to be queried for; the smart pointer
      // releases that extra reference while the unit itself is detached into the phase.
      qx::ComPtr<IIntEnum> ie;
      u->QueryInterface(IID_IIntEnum, ie.put_void());
      ie->SetValue(unit);
      ph->GetData()->Unit = u.detach();
      b->GetData()->Phase = ph.detach();
    }
    return b.detach();
  }
  // Runs a complete begin, export, end sequence and returns only the export's result, so a test
  // can expect a failure while the session is still closed. The name is given without its
  // extension: "m1" becomes m1.xlsx.
  HRESULT exportTo(const std::string& name, const TInspMachine_struct* m = nullptr) {
    EXPECT_EQ(formatter_->BeginSheetExport(), S_OK);
    const HRESULT hr = formatter_->ExportInspectionToSheet(s_, m, qx::toUtf16((dir_ / name).string()).c_str(), 5);
    EXPECT_EQ(formatter_->EndSheetExport(), S_OK);
    return hr;
  }

  fs::path dir_;
  qx::ComPtr<IHubx2_InspectionFormatter3> formatter_;
  qx::ComPtr<IInspection2Data> set_;
  // Filled in by set_'s GetData and not released here; use it only while set_ is held.
  TInspection2_struct* s_ = nullptr;
};

// Status 4 keeps the parameter point out of the workbook, and the machine sheet ends at row 6.
// Without a status being set, the next test finds rows 7 to 11 as well.
TEST_F(Sheets, AMachineWithAStatusGetsTheMachineSheetOnly) {
  machine().InspectionStatus->SetValue(4);
  addPoint(1, 1, param(1));
  testing::internal::CaptureStdout();
  ASSERT_EQ(exportTo("m1"), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Data for machine 1 have been converted\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  const Workbook wb = readWorkbook(dir_ / "m1.xlsx");
  EXPECT_EQ(wb.names, std::vector<std::string>{"Machine"});
  EXPECT_EQ(wb.text("Machine", "A1"), "CompanyID");
  EXPECT_EQ(wb.number("Machine", "B1"), 11);
  EXPECT_EQ(wb.text("Machine", "C1"), "Co");
  EXPECT_EQ(wb.text("Machine", "C4"), qx::toUtf8(u"\u041d\u0430\u0441\u043e\u0441"));
  EXPECT_EQ(wb.text("Machine", "A6"), "InspectionStatusID");
  EXPECT_EQ(wb.number("Machine", "B6"), 4);
  EXPECT_EQ(wb.at("Machine", "A7"), nullptr);
  // A workbook is a file to hand on, readable by others like the native inspection files.
  EXPECT_EQ(fs::status(dir_ / "m1.xlsx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A workbook that cannot be written whole (a full disk, here one byte short) fails and keeps
  // the last one.
  std::ifstream in(dir_ / "m1.xlsx", std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), {});
  in.close();
  HRESULT hr = S_OK;
  {
    // The same data needs the same size again, so one byte less stops the export near its end. The
    // limit object lives only in this block and is gone before the file is read back.
    qx::test::FileSizeLimit limit(before.size() - 1);
    testing::internal::CaptureStdout();
    hr = exportTo("m1");
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(FAILED(hr));
  std::ifstream after(dir_ / "m1.xlsx", std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after)), {}) == before);
  // Still one entry: the failed export left no partial file beside the old workbook.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

// The eight sheets are the machine, one shared by both parameters, two waves, one for each of the
// two band points 1-2 and 3-1, and one for each distinct sync id. The second wave would repeat the
// name Wave2-4 and is called after its position, "Sheet 4". Bands and sync channels come out
// sorted, not in the order added.
TEST_F(Sheets, SheetsInOrderWithTheirRows) {
  addPoint(3, 1, band(1));
  addPoint(7, 1, param(1.5f));
  addPoint(2, 4, wave({5, 2, 5}));
  addPoint(3, 1, band(2));
  addPoint(8, 1, param(2));
  addPoint(1, 2, band(3));
  addPoint(9, 9, make<IInspSpectrum>(CLSID_CInspSpectrum).detach());  // not exported
  addPoint(2, 4, wave({}));                                            // a duplicate name
  EXPECT_EQ(CRawXLSWriter::CountSheets(machine()), 8u);
  ASSERT_EQ(exportTo("set"), S_OK);
  const Workbook wb = readWorkbook(dir_ / "set.xlsx");
  EXPECT_EQ(wb.names, (std::vector<std::string>{"Machine", "Parameters", "Wave2-4", "Sheet 4", "Band1-2", "Band3-1",
                                                "Sync2", "Sync5"}));
  EXPECT_EQ(wb.number("Machine", "B9"), 180);
  EXPECT_EQ(wb.number("Machine", "B10"), 2);
  EXPECT_EQ(wb.number("Machine", "B11"), 2);
  // Dates: formatted, 1970-01-01 as its serial; a time that does not convert stays empty.
  const Cell* start = wb.at("Machine", "B7");
  ASSERT_NE(start, nullptr);
  // Spreadsheet serials count days from 1899-12-30, which puts 1970-01-01 at 25569.
  EXPECT_EQ(start->value, "25569");
  EXPECT_FALSE(start->format.empty());
  EXPECT_FALSE(start->centred);
  const Cell* stop = wb.at("Machine", "B8");
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->value, "");
  EXPECT_EQ(stop->format, start->format);

  EXPECT_EQ(wb.text("Parameters", "I1"), "Value");
  EXPECT_EQ(wb.number("Parameters", "A3"), 8);
  const Cell* v = wb.at("Parameters", "I2");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value, "1.5");
  EXPECT_EQ(v->format, "0.00");
  EXPECT_TRUE(v->centred);
  EXPECT_TRUE(wb.at("Parameters", "B2")->isString);

  // The wave was built from ids 5, 2, 5: three records, with the third id on row 4. The value
  // column is shorter, as its two values end at row 3.
  EXPECT_EQ(wb.number("Wave2-4", "Q2"), 3);
  EXPECT_EQ(wb.number("Wave2-4", "R4"), 5);
  EXPECT_EQ(wb.number("Wave2-4", "P3"), 2.5);
  EXPECT_EQ(wb.at("Wave2-4", "P4"), nullptr);
  EXPECT_EQ(wb.number("Band3-1", "H2"), 2);
  EXPECT_EQ(wb.number("Band3-1", "I3"), 2);
  EXPECT_EQ(wb.at("Band3-1", "A3"), nullptr);  // A to H in row 2 only
  // The channel keeps its first record: SyncID 5 came with PointNum 0, 2 with 9 (beyond the
  // point array: no time).
  EXPECT_EQ(wb.number("Sync5", "A2"), 0);
  EXPECT_EQ(wb.number("Sync5", "C2"), 105);
  EXPECT_NE(wb.at("Sync5", "B2"), nullptr);
  // Eight points were added, so the valid indexes are 0 to 7 and 9 finds none.
  EXPECT_EQ(wb.number("Sync2", "A2"), 9);
  EXPECT_EQ(wb.at("Sync2", "B2"), nullptr);
}

// Phases in degrees, cutting bands as text, codes as values, many values and sync numbers.
TEST_F(Sheets, BandAndWaveCells) {
  auto cut = words({3, 5, 7});
  // The three bands share point 1-1 and fill rows 2 to 4. Unit 501 is converted from radians
  // (1.5707964 gives 90), 502 is written as it stands, and 7 leaves the phase blank. An empty
  // cutting array still gives a count of 0 and an empty text, whereas a null one gives no cells.
  addPoint(1, 1, band(1, cut.detach(), 1.5707964f, 501));
  addPoint(1, 1, band(2, words({}).detach(), 45.5f, 502));
  addPoint(1, 1, band(3, nullptr, 1, 7));
  auto values = make<IFloatArray>(CLSID_FloatArray);
  values->Alloc(1024);
  // Value i lands on row i + 2, below the caption: the infinity at index 1 is looked for in P3 and
  // the last value, 1023, in P1025.
  for (ULONG i = 0; i < 1024; ++i) values->Ary()[i] = float(i);
  values->Ary()[1] = INFINITY;
  addPoint(2, 1, wave({5}, values.detach()));
  auto codes = words({10, 20});
  IUnknown* w = wave({}, codes.detach());
  qx::ComPtr<IInspWave> cw;
  w->QueryInterface(IID_IInspWave, cw.put_void());
  // Codes are exported as code * scale + offset, so 20 becomes 11.
  cw->GetData()->Scale = 0.5f;
  cw->GetData()->Offset = 1;
  addPoint(3, 1, w);
  qx::ComPtr<IInspWave> first;
  // Index 3 is the first wave, because three bands were added before it. Its only sync record
  // receives four numbers, which fill D2 to D5 of the Sync5 sheet.
  machine().Points->GetBuffer()[3].Item->QueryInterface(IID_IInspWave, first.put_void());
  auto numbers = make<IIntArray>(CLSID_IntArray);
  for (ULONG n : {1u, 2u, 3u, 4u}) numbers->Add(n);
  first->GetData()->Sync->GetBuffer()[0].Numbers = numbers.detach();
  addPoint(4, 1, param(std::nanf("")));
  ASSERT_EQ(exportTo("cells"), S_OK);
  const Workbook wb = readWorkbook(dir_ / "cells.xlsx");
  // The angle started as a float, so the product is only close to 90.
  EXPECT_NEAR(wb.number("Band1-1", "S2"), 90.0, 1e-5);
  EXPECT_EQ(wb.number("Band1-1", "S3"), 45.5);
  const Cell* other = wb.at("Band1-1", "S4");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->value, "");
  EXPECT_EQ(other->format, "0.00");
  EXPECT_EQ(wb.number("Band1-1", "T2"), 3);
  EXPECT_EQ(wb.text("Band1-1", "U2"), "3,5,7");
  EXPECT_EQ(wb.number("Band1-1", "T3"), 0);
  EXPECT_EQ(wb.text("Band1-1", "U3"), "");
  EXPECT_EQ(wb.at("Band1-1", "T4"), nullptr);
  EXPECT_EQ(wb.at("Band1-1", "U4"), nullptr);
  EXPECT_EQ(wb.number("Wave2-1", "P1025"), 1023);
  // Values that are not finite numbers: formatted empty cells (a sheet holding "NAN" or "INF"
  // cannot be opened).
  for (const auto& [sheet, ref] : {std::pair{"Parameters", "I2"}, std::pair{"Wave2-1", "P3"}}) {
    const Cell* c = wb.at(sheet, ref);
    ASSERT_NE(c, nullptr) << sheet << " " << ref;
    EXPECT_EQ(c->value, "") << sheet << " " << ref;
    EXPECT_EQ(c->format, "0.00") << sheet << " " << ref;
  }
  EXPECT_EQ(wb.at("Wave2-1", "P1026"), nullptr);
  EXPECT_EQ(wb.number("Wave3-1", "P3"), 20 * 0.5 + 1);
  EXPECT_EQ(wb.number("Sync5", "D5"), 4);
  EXPECT_EQ(wb.at("Sync5", "D6"), nullptr);
}

// A desktop with a decimal comma writes the same numbers: every value cell holds a point.
TEST_F(Sheets, NumbersKeepTheirPointUnderADecimalCommaLocale) {
  addPoint(7, 1, param(1.5f));
  addPoint(3, 1, band(1, nullptr, 45.5f, 502));
  addPoint(2, 4, wave({5}));
  // Stays in force until the test ends, reading back included. The checks therefore compare text
  // and avoid number(), whose parsing depends on the locale.
  const qx::test::CommaLocale comma;
  if (!comma.active()) GTEST_LOG_(INFO) << "no decimal-comma locale here: the C locale alone is checked";
  ASSERT_EQ(exportTo("comma"), S_OK);
  const Workbook wb = readWorkbook(dir_ / "comma.xlsx");
  EXPECT_EQ(wb.text("Parameters", "I2"), "1.5");
  EXPECT_EQ(wb.text("Band3-1", "S2"), "45.5");
  EXPECT_EQ(wb.text("Wave2-4", "P3"), "2.5");
  for (const auto& [sheet, cells] : wb.sheets)
    for (const auto& [ref, cell] : cells)
      if (!cell.isString) {
        // String cells are left out because a comma is legitimate there, as in a list of cutting
        // bands.
        EXPECT_EQ(cell.value.find(','), std::string::npos) << sheet << " " << ref << " " << cell.value;
      }
}

// Goes through the refusals in one session: no begin, null arguments, a machine without its
// arrays, a missing directory, a set without machines and an overlong column. A refusal does not
// end the session, so the closing call still succeeds.
TEST_F(Sheets, RefusalsLeaveNoFile) {
  addPoint(1, 1, param(1));
  const std::u16string path = qx::toUtf16((dir_ / "x").string());
  EXPECT_EQ(formatter_->ExportInspectionToSheet(s_, nullptr, path.c_str(), 0), E_UNEXPECTED);  // no begin
  ASSERT_EQ(formatter_->BeginSheetExport(), S_OK);
  EXPECT_EQ(formatter_->ExportInspectionToSheet(nullptr, nullptr, path.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(formatter_->ExportInspectionToSheet(s_, nullptr, nullptr, 0), E_INVALIDARG);
  TInspMachine_struct bare{};
  EXPECT_EQ(formatter_->ExportInspectionToSheet(s_, &bare, path.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(formatter_->ExportInspectionToSheet(s_, nullptr, qx::toUtf16((dir_ / "no/x").string()).c_str(), 0),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  auto empty = make<IInspection2Data>(CLSID_CInspection2);
  TInspection2_struct* e = nullptr;
  empty->GetData(&e);
  EXPECT_EQ(formatter_->ExportInspectionToSheet(e, nullptr, path.c_str(), 0), E_INVALIDARG);
  // A waveform longer than a column holds below its caption.
  auto values = make<IFloatArray>(CLSID_FloatArray);
  // One value more than the limit, the smallest count that must be refused.
  ASSERT_EQ(values->Alloc(kMaxColumnValues + 1), S_OK);
  addPoint(2, 1, wave({}, values.detach()));
  EXPECT_EQ(formatter_->ExportInspectionToSheet(s_, nullptr, path.c_str(), 0), E_INVALIDARG);
  EXPECT_EQ(formatter_->EndSheetExport(), S_OK);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Month letters become lower case, H becomes h, tt becomes AM/PM, and quoted literals are escaped
// character by character: 'de' turns into \d\e.
TEST(SheetDates, LocalePatternsBecomeFormatCodes) {
  EXPECT_EQ(spreadsheetDateFormat(u"M/d/yyyy h:mm:ss tt"), u"m/d/yyyy h:mm:ss AM/PM");
  EXPECT_EQ(spreadsheetDateFormat(u"dd.MM.yyyy H:mm:ss"), u"dd.mm.yyyy h:mm:ss");
  EXPECT_EQ(spreadsheetDateFormat(u"d 'de' MMMM"), u"d \\d\\e mmmm");
  struct Case {
    LCID lcid;
    const char16_t* format;
  };
  for (const Case& c : {Case{1033, u"m/d/yyyy h:mm:ss AM/PM"}, Case{1049, u"dd.mm.yyyy h:mm:ss"}}) {
    // The locale is set before Begin, and the format is read between Begin and End, since it is
    // empty again after End.
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    CRawXLSWriter w;
    ASSERT_EQ(w.Begin(), S_OK);
    EXPECT_EQ(qx::toUtf8(w.dateTimeFormat()), qx::toUtf8(c.format)) << c.lcid;
    EXPECT_EQ(w.End(), S_OK);
    EXPECT_TRUE(w.dateTimeFormat().empty());
  }
  // The loop leaves 1049 selected, so 1033 is set for whatever runs next.
  qx::setUserDefaultLocale(1033);
}

}  // namespace
}  // namespace survey::test
