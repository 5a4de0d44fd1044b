// The data commands of the main window: loading inspection files through real transfer objects
// into a stand-in exchange object, the band calculation over the machines of a selection, and the
// picture of an offscreen window saved as a bitmap and printed into a PDF file.
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QRegularExpression>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "qx/filelimit.h"
#include "qx/pdffile.h"
#include "datacmds.h"
#include "datacmdsfixture.h"
#include "mainwin.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/contsvc.h"
#include "qxcontsup/txtstruct.h"
#include "qxdao/wavescope.h"
#include "qxfwui/basemodule.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

namespace {

class DcEnv : public treedesk_test::DataCommandTest {
 public:
  DcEnv() : DataCommandTest("dc") {}
  void SetUp() override {
    DataCommandTest::SetUp();
    // Internal errors land in the same list as message boxes, with "fatal " in front when they are
    // fatal. An empty detail is pushed along with each one so that boxes[i] and details[i] keep
    // belonging together.
    qx::fw::SetInternalErrorHook([this](const std::string& trace, bool fatal) {
      boxes.push_back((fatal ? "fatal " : "") + trace);
      details.push_back("");
    });
    c = qx::fakes::FakeContainer::create();
  }
  void TearDown() override {
    // The hook captures this fixture and the print runner captures locals of a test by reference,
    // so both are removed here before they could be called with dead objects. The display depth
    // set by a test is put back to 0 for the same reason: it would carry over into the next test.
    qx::fw::SetInternalErrorHook({});
    treedesk::SetPrintDialogRunner({});
    treedesk::SetDisplayDepthForTests(0);
    DataCommandTest::TearDown();
  }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so the body is on disk before the path is handed out. Binary mode keeps the bytes as
  // given.
  std::u16string file(const std::string& name, const std::string& body) const {
    std::ofstream(dir / name, std::ios::binary) << body;
    return (dir / name).u16string();
  }

  qx::ComPtr<qx::fakes::FakeContainer> c;
};

// ---- inspection import ----

// The exchange object: the result of each file by its body; records the names and bodies read.
class DcImporter final : public qx::ComObject<DcImporter, INonBlockedInspectionImport> {
 public:
  // One "name=body" entry per file read to its end, also for files that are then answered with a
  // warning or an error.
  std::vector<std::string> loaded;
  HRESULT ImportFile(IFileTransferSync* f, DWORD cch, LPCWSTR name) override {
    std::string body;
    for (;;) {
      // ReadChunk takes the wanted size and gives back the size delivered through the same
      // variable, so it is set again for every chunk; otherwise a short chunk would shrink the
      // next request.
      ULONG cb = 4096;
      BYTE* data = nullptr;
      LONG progress = 0;
      const HRESULT hr = f->ReadChunk(&cb, &data, &progress);
      if (FAILED(hr)) return hr;
      body.append(reinterpret_cast<const char*>(data), cb);
      // Each chunk arrives in its own COM allocation that the reader has to free, after its bytes
      // were copied into the body.
      CoTaskMemFree(data);
      // Tested after the append because the last chunk may carry data too.
      if (progress == FILETRANSFER_LAST_CHUNK) break;
    }
    // The length passed with the name includes the terminating null: "a.dat" has to come with 6.
    EXPECT_EQ(cch, std::u16string(name).size() + 1);
    loaded.push_back(qx::toUtf8(name) + "=" + body);
    // 1 is S_FALSE, a success code: the file counts as loaded, but incompletely. A caller that
    // tests with SUCCEEDED alone would miss it.
    if (body == "partial") return 1;
    if (body == "bad") {
      qx::ComPtr<ICreateErrorInfo> create;
      CreateErrorInfo(create.put());
      create->SetDescription(const_cast<LPOLESTR>(u"Broken inspection"));
      qx::ComPtr<IErrorInfo> info;
      create->QueryInterface(IID_IErrorInfo, info.put_void());
      // The description is left as the thread's COM error object before E_FAIL is returned. The
      // report of the failing file is expected to contain this text, so the command has to pick it
      // up from there.
      SetErrorInfo(0, info.get());
      return E_FAIL;
    }
    return S_OK;
  }
};

// A container whose operation manager is taken by another data operation (the command stops
// before it needs anything else of the container).
class DcBusyContainer final : public qx::ComObject<DcBusyContainer, IObjectContainerOpMgr> {
 public:
  // Refuses the reservation by default; a test sets S_OK to let the command get past this point.
  HRESULT answer = E_PENDING;
  HRESULT BeginOperation(BSTR name, DWORD kind, BSTR*) override {
    begun.push_back(qx::toUtf8(name) + " " + std::to_string(kind));
    return answer;
  }
  std::vector<std::string> begun;
  HRESULT EndOperation(DWORD) override { return ++ended, S_OK; }
  // Counts the releases, so that tests can tell a reservation that was given back from one that
  // was never granted.
  int ended = 0;
};

class InspectionImport : public DcEnv {
 public:
  void SetUp() override {
    DcEnv::SetUp();
    importer = qx::makeObject<DcImporter>();
    // The command finds its exchange object among the container's globals, under this class id.
    // DcEnv::SetUp has to run first because it creates the container.
    c->setGlobal(CLSID_XMLConverter, static_cast<INonBlockedInspectionImport*>(importer.get()));
  }
  // Scripts the file dialog: one inner list per opening, given back as paths that each end in a
  // newline. Once the script is used up the dialog counts as cancelled. The answers are captured
  // by value because the callback outlives this call.
  void choose(std::vector<std::vector<std::u16string>> answers) {
    qx::ui::setFileDialogAutoAnswer([this, answers](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
      EXPECT_TRUE(o.multiple);
      // dialogs is both the number of dialogs answered and the index of the next answer, and
      // choose does not reset it. A test that scripts a second run has to set it to 0 itself.
      if (dialogs >= answers.size()) return std::nullopt;
      std::u16string joined;
      for (const auto& f : answers[dialogs]) joined += f + u"\n";
      ++dialogs;
      return joined;
    });
  }
  treedesk::InspectionImportResult run() {
    return treedesk::ImportInspections(static_cast<IObjectContainer*>(c.get()), nullptr, nullptr, [] { return true; });
  }
  qx::ComPtr<DcImporter> importer;
  size_t dialogs = 0;
};

TEST_F(InspectionImport, TwoFilesOneIncompleteGiveTheWarningBoxWithTheReport) {
  const auto a = file("a.dat", "full"), b = file("b.zip", "partial");
  choose({{a, b}});
  const auto r = run();
  EXPECT_EQ(importer->loaded, (std::vector<std::string>{"a.dat=full", "b.zip=partial"}));
  // The state is that of the worst file: 1 here for one incomplete file among good ones, 2 in the
  // next test where files fail.
  EXPECT_EQ(r.state, 1);
  EXPECT_EQ(r.box, 14025u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Inspection data were loaded with warnings");
  // The report has a section per file in the order chosen, headed by position and total, with the
  // full path and the outcome, and lines ending in CR LF. The importer on the other hand was given
  // bare file names.
  EXPECT_EQ(details[0], "Data file information:\r\n---- 1/2 ----\r\n" + qx::toUtf8(a) +
                            "\r\nInspection data successfully loaded.\r\n---- 2/2 ----\r\n" + qx::toUtf8(b) +
                            "\r\nInspection data loaded incompletely.\r\n");
}

TEST_F(InspectionImport, OneGoodFileHasNoDetailAndFailuresAreReported) {
  choose({{file("a.dat", "full")}});
  // A single good file has its own message, 13026; the hundred good files of a later test end in
  // 13027.
  EXPECT_EQ(run().box, 13026u);
  EXPECT_EQ(details.back(), "");

  // A file deleted after the choice, a file the server refuses, and one that loads.
  const auto gone = (dir / "gone.dat").u16string();
  const auto bad = file("bad.dat", "bad"), good = file("good.dat", "full");
  // The first run used up answer 0. Without the reset, index 1 would be past the one answer
  // scripted next, and the run would see a cancelled dialog.
  dialogs = 0;
  choose({{gone, bad, good}});
  const auto r = run();
  // One of the three files loads, yet the run as a whole counts as failed.
  EXPECT_EQ(r.state, 2);
  EXPECT_EQ(r.box, 13025u);
  EXPECT_EQ(boxes.back(), "Incompleted or unsuccessful data loading from one or more selected inspections!");
  const std::string d = details.back();
  // The file cannot be read any more: its failure is the file's, and the next files still load.
  EXPECT_NE(d.find("gone.dat\r\nUnable to load inspection data!\r\n"), std::string::npos) << d;
  // The HRESULT form of Win32 error 2, file not found.
  EXPECT_NE(d.find("0x80070002"), std::string::npos) << d;
  EXPECT_NE(d.find("bad.dat\r\nUnable to load inspection data!\r\nQX Server has returned an error code.\r\n"
                   "Broken inspection\r\n"),
            std::string::npos)
      << d;
  // The good file stands last in the selection, so its entry shows that neither of the two
  // failures before it ended the loop.
  EXPECT_EQ(importer->loaded.back(), "good.dat=full");
}

TEST_F(InspectionImport, TooManyFilesAskAgainAndABusyContainerNeverAsks) {
  std::vector<std::u16string> many;
  // 101 files are one more than the limit, and the second answer holds exactly 100, so both sides
  // of the boundary are tested.
  for (int i = 0; i < 101; ++i) many.push_back(file("f" + std::to_string(i) + ".dat", "full"));
  std::vector<std::u16string> hundred(many.begin(), many.begin() + 100);
  choose({many, hundred});
  const auto r = run();
  // The refused selection opens the dialog a second time instead of ending the command. That
  // message is the first box; the result of the import follows it.
  EXPECT_EQ(dialogs, 2u);
  EXPECT_EQ(boxes.front(), "Too many files selected! Cannot process more than 100 files at once.");
  EXPECT_EQ(importer->loaded.size(), 100u);
  EXPECT_EQ(r.box, 13027u);

  auto busy = qx::makeObject<DcBusyContainer>();
  dialogs = 0;
  choose({{file("a.dat", "full")}});
  boxes.clear();
  const auto b = treedesk::ImportInspections(static_cast<IObjectContainerOpMgr*>(busy.get()), nullptr, nullptr,
                                             [] { return true; });
  EXPECT_EQ(b.box, 17311u);
  // The reservation is requested before the user is asked for files, so a busy container costs
  // nobody a useless choice.
  EXPECT_EQ(dialogs, 0u);
  // A reservation that was refused must not be ended, since that would end the operation of its
  // real owner.
  EXPECT_EQ(busy->ended, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, 29), "Cannot execute the operation!");

  // A granted reservation ends with the command, also when the command fails.
  busy->answer = S_OK;
  boxes.clear();
  treedesk::ImportInspections(static_cast<IObjectContainerOpMgr*>(busy.get()), nullptr, nullptr, [] { return true; });
  // Two entries because the same object also recorded the refused attempt above; the 1 after the
  // name is the operation kind.
  EXPECT_EQ(busy->begun, (std::vector<std::string>{"Importing inspection data 1", "Importing inspection data 1"}));
  EXPECT_EQ(busy->ended, 1);
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 is a test for the beginning of the text. The container offers nothing
  // beyond its operation manager, so the command fails once it is let in, and the reservation
  // still has to be given back.
  EXPECT_EQ(boxes[0].rfind("fatal ", 0), 0u);
}

TEST_F(InspectionImport, MissingExchangeObjectIsFatal) {
  // Takes away the exchange object that SetUp registered, while the rest of the container stays
  // usable.
  c->setGlobal(CLSID_XMLConverter, nullptr);
  choose({{file("a.dat", "full")}});
  run();
  ASSERT_EQ(boxes.size(), 1u);
  // Just the beginning is compared: the module, the unit, the method and the expression that
  // failed, as the internal error hook received them.
  EXPECT_EQ(boxes[0].rfind("fatal [TreeDesk.dll [mainwin [TMainForm::btnInsertContainerData] ] ] - pGlobals", 0), 0u);
}

// ---- band calculation ----

class DcRecalc final : public qx::ComObject<DcRecalc, IQXPL_InspectionDataRecalculating> {
 public:
  // result: the call's answer; outcome: the run's, as its status tells it.
  DcRecalc(std::vector<std::string>* log, std::string name, HRESULT result, HRESULT outcome)
      : log_(log), name_(std::move(name)), result_(result), outcome_(outcome) {}
  HRESULT Recalculate_TimeInterval(const FILETIME* start, const FILETIME* end) override {
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(end, nullptr);
    // Logged before the answer is given, so the log lists the machines whose calculation was
    // attempted, including those that fail.
    log_->push_back(name_);
    return result_;
  }
  HRESULT Recalculate_MachineEvents(IUnknown*) override { return E_UNEXPECTED; }
  HRESULT Reserved(IUnknown*) override { return E_NOTIMPL; }
  // Reports the outcome of the run apart from the answer of the call, so a test can have the call
  // succeed and the run fail. No status object is supplied, so the caller gets null there.
  HRESULT GetStatus(BOOL* succeeded, HRESULT* result, REFIID, void** status) override {
    *succeeded = outcome_ == S_OK;
    *result = outcome_;
    *status = nullptr;
    return S_OK;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  HRESULT result_, outcome_;
};

class DcMachine final : public qx::ComObject<DcMachine, IObjectInterface> {
 public:
  qx::ComPtr<IUnknown> recalc;
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // With recalc reset, the machine acts as one that cannot supply the object, and this code
    // shows up in the failure details as 0x80004002.
    if (clsid != CLSID_SurveyDataRecalcDAO || !recalc) return E_NOINTERFACE;
    return recalc->QueryInterface(riid, ppv);
  }
};

class BandCalculation : public DcEnv {
 public:
  void SetUp() override {
    DcEnv::SetUp();
    plant = c->add(c->root(), u"Plant", CLSID_PlantNode);
    // The division hangs beside the machines under the plant and has none below it, so it serves
    // as the selection with nothing to calculate.
    division = c->add(plant, u"Division", CLSID_SegmentNode);
    for (const char16_t* n : {u"M1", u"M2", u"M3"}) machines.push_back(machine(n, S_OK));
    point = c->add(machines[0], u"P1", CLSID_PointNode);
  }
  // Adds a machine directly under the plant. The result is what the recalculation call answers,
  // the outcome what its status reports afterwards; with the outcome left out, the status reports
  // success.
  OBJID machine(const char16_t* name, HRESULT result, HRESULT outcome = S_OK) {
    const OBJID id = c->add(plant, name, CLSID_MachineNode);
    auto m = qx::makeObject<DcMachine>();
    m->recalc = qx::ComPtr<IUnknown>(static_cast<IQXPL_InspectionDataRecalculating*>(
        qx::makeObject<DcRecalc>(&log, qx::toUtf8(name), result, outcome).get()));
    c->setInstance(id, static_cast<IObjectInterface*>(m.get()));
    // Kept in the order of creation so that a test can alter a machine later: objects[1] is M2.
    objects.push_back(m);
    return id;
  }
  treedesk::BandCalcResult run(const OBJID& selection) {
    return treedesk::CalcBandsFor(c.get(), nullptr, selection, nullptr, [] { return true; });
  }
  OBJID plant{}, division{}, point{};
  std::vector<OBJID> machines;
  std::vector<qx::ComPtr<DcMachine>> objects;
  std::vector<std::string> log;
};

TEST_F(BandCalculation, APointBelowAMachineCalculatesThatMachine) {
  const auto r = run(point);
  EXPECT_TRUE(r.asked);
  // The selected point is no machine, so the search goes upwards to M1, and the question names the
  // machine that will be calculated and not the selected point.
  EXPECT_EQ(boxes.front(), "Do you want to make calculations for node 'M1' and below?");
  EXPECT_EQ(log, (std::vector<std::string>{"M1"}));
  EXPECT_EQ(boxes.back().substr(0, 22), "Calculations complete.");
}

TEST_F(BandCalculation, APlantWithThreeMachinesOneFailing) {
  objects[1]->recalc.reset();  // M2 cannot make its recalculation object
  const auto r = run(plant);
  EXPECT_EQ(boxes.front(), "Do you want to make calculations for node 'Plant' and below?");
  // M3 is calculated although M2 before it failed. M2 is missing from the log because it never got
  // as far as a recalculation call.
  EXPECT_EQ(log, (std::vector<std::string>{"M1", "M3"}));
  EXPECT_EQ(r.calculated, 2);
  EXPECT_EQ(boxes.back(), "Calculations finished with errors for some machines (see the details).");
  // The details name the machine and the step that failed, here fetching the object; a failing
  // calculation further down names Recalculate_TimeInterval instead.
  EXPECT_EQ(details.back().rfind("M2: GetObjectInterface - 0x80004002", 0), 0u) << details.back();

  // A negative result of the recalculation is a failure too.
  log.clear();
  const OBJID m4 = machine(u"M4", E_FAIL);
  EXPECT_EQ(run(m4).failures.substr(0, 30), u"M4: Recalculate_TimeInterval -");
  // The selection was M4 itself, so its siblings under the same plant are left alone.
  EXPECT_EQ(log, (std::vector<std::string>{"M4"}));
  // So is a run that failed after its call answered S_OK: the status tells.
  const OBJID m5 = machine(u"M5", S_OK, E_UNEXPECTED);
  const auto failed = run(m5);
  EXPECT_EQ(failed.calculated, 0);
  EXPECT_EQ(failed.failures.substr(0, 30), u"M5: Recalculate_TimeInterval -");
  EXPECT_EQ(boxes.back(), "Calculations finished with errors for some machines (see the details).");
}

TEST_F(BandCalculation, NothingBelowOrAboveAndNoToTheQuestion) {
  // Neither the division nor the plant above it is a machine, so there is nothing to ask about.
  // The machines beside it do not count.
  EXPECT_FALSE(run(division).asked);
  EXPECT_TRUE(boxes.empty());
  answer = IDNO;
  // asked tells that the question was put, not that it was accepted: after a No it is true, while
  // nothing was calculated and no result box follows.
  EXPECT_TRUE(run(plant).asked);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(BandCalculation, AMachineNameLongerThanTheUsualFieldIsAskedWhole) {
  // 300 characters, so a name buffer of fixed size such as 256 would cut the text and fail the
  // comparison with the full question.
  const std::u16string name(300, u'm');
  const OBJID m = machine(name.c_str(), S_OK);
  answer = IDNO;
  EXPECT_TRUE(run(m).asked);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.front(), "Do you want to make calculations for node '" + qx::toUtf8(name) + "' and below?");
}

// ---- capture and printing ----

// The types of the data events the frame was sent.
std::vector<DWORD> eventTypes(const qx::fakes::FakeEditObjectFrame& frame) {
  std::vector<DWORD> types;
  for (const auto& e : frame.events()) types.push_back(e.type);
  return types;
}

using WindowPicture = DcEnv;

TEST_F(WindowPicture, DepthsOfTheBitmap) {
  // Columns: the display depth, then the expected bitmap depth without and with the flag. Depths
  // between the supported ones are rounded up, 2 to 4 and 16 to 24, and the flag changes the
  // result for 2 and for 32.
  const int cases[][3] = {{1, 1, 1}, {2, 4, 4}, {8, 8, 8}, {16, 24, 24}, {24, 24, 24}, {32, 32, 24}};
  for (const auto& c : cases) {
    EXPECT_EQ(treedesk::BitmapDepth(c[0], false), c[1]) << c[0];
    EXPECT_EQ(treedesk::BitmapDepth(c[0], true), c[2]) << c[0];
  }
}

TEST_F(WindowPicture, SavedFromA32BitDisplayAndReadBack) {
  QWidget window;
  window.resize(120, 80);
  window.setStyleSheet(QStringLiteral("background: #3060a0"));
  window.show();
  // Fixes the depth, so the expected 32 bits per pixel below do not depend on the display the test
  // runs on.
  treedesk::SetDisplayDepthForTests(32);
  auto frame = qx::fakes::FakeEditObjectFrame::create();
  const auto path = dir / "shot.bmp";
  std::vector<std::u16string> proposed;
  qx::ui::setFileDialogAutoAnswer([&](const qx::ui::FileDialogOptions& o) -> std::optional<std::u16string> {
    proposed.push_back(o.fileName);
    return path.u16string();
  });
  treedesk::CaptureWindowOf(&window, frame.get());
  EXPECT_EQ(proposed, (std::vector<std::u16string>{u"picture"}));
  EXPECT_EQ(eventTypes(*frame), (std::vector<DWORD>{0x4005}));
  QFile f(QString::fromStdString(path.string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // 30 bytes are just enough for the bit count: the file header takes 14, and the field sits at
  // offset 14 of the info header, so bytes 28 and 29 hold it with the low byte first.
  const QByteArray head = f.read(30);
  ASSERT_EQ(head.size(), 30);
  EXPECT_EQ(static_cast<unsigned char>(head[28]), 32u);  // bits per pixel
  const QImage back(QString::fromStdString(path.string()));
  ASSERT_FALSE(back.isNull());
  // Compared with a fresh grab and not with 120 by 80, because a scaled display yields more pixels
  // than the logical window size.
  EXPECT_EQ(back.size(), window.grab().size());
  EXPECT_EQ(back.pixelColor(back.width() / 2, back.height() / 2), QColor(0x30, 0x60, 0xa0));

  // Cancelled: nothing is taken.
  qx::ui::setFileDialogAutoAnswer([](const qx::ui::FileDialogOptions&) { return std::optional<std::u16string>(); });
  treedesk::CaptureWindowOf(&window, frame.get());
  // Still the one event of the first capture: a cancelled dialog sends none.
  EXPECT_EQ(frame->events().size(), 1u);
}

// A picture that cannot be written whole (a full disk) fails and leaves the file that was there,
// with no part of the picture beside it, at a palette depth and a true-colour one.
TEST_F(WindowPicture, FailedSaveKeepsTheOldFile) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(QColor(0x30, 0x60, 0xa0));
  const auto path = dir / "kept.bmp";
  for (int depth : {8, 24}) {
    SCOPED_TRACE(depth);
    // A complete save comes first, to learn how large the file gets at this depth; the limit below
    // is derived from it.
    ASSERT_TRUE(treedesk::SavePictureBmp(picture, depth, path.u16string()));
    const auto size = std::filesystem::file_size(path);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "old"; }
    // Counted after the old file is in place, so that a temporary file left by the failed save
    // would raise the number.
    const auto files = std::distance(std::filesystem::directory_iterator(dir), {});
    bool saved = true;
    {
      // One byte less than the picture needs, so the save fails at its very end, where an
      // unchecked flush or close would go unnoticed. The block lifts the limit again before the
      // checks.
      qx::test::FileSizeLimit limit(size - 1);
      saved = treedesk::SavePictureBmp(picture, depth, path.u16string());
    }
    EXPECT_FALSE(saved);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), files);
  }
}

TEST_F(WindowPicture, ThreeCopiesPrintThreePages) {
  QWidget window;
  window.resize(100, 60);
  window.show();
  treedesk::SetDisplayDepthForTests(32);
  // The second argument selects the other column of the depth table: a 32-bit display gives a
  // picture of 24 bits here.
  EXPECT_EQ(treedesk::CaptureActiveForm(&window, true).depth(), 24);
  const auto pdf = dir / "print.pdf";
  // Takes the place of the print dialog: it directs the printer into a PDF file, sets three copies
  // and accepts. It stays installed, so the second print below goes to the same file.
  treedesk::SetPrintDialogRunner([&](QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(QString::fromStdString(pdf.string()));
    p.setCopyCount(3);
    return true;
  });
  auto frame = qx::fakes::FakeEditObjectFrame::create();
  treedesk::PrintScreenOf(&window, frame.get());
  EXPECT_EQ(eventTypes(*frame), (std::vector<DWORD>{0x4005}));
  EXPECT_TRUE(boxes.empty());
  // The copies have to appear as pages of their own in the PDF.
  EXPECT_EQ(qx::test::pdfPages(QString::fromStdString(pdf.string())), 3);
  // A PDF that cannot be written whole (a full disk) is no print: the box, and the last PDF kept.
  QFile printed(QString::fromStdString(pdf.string()));
  ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
  const QByteArray before = printed.readAll();
  printed.close();
  {
    // Half the size of the finished PDF makes the second print, of the same window, break off in
    // the middle of writing.
    qx::test::FileSizeLimit limit(static_cast<rlim_t>(before.size() / 2));
    treedesk::PrintScreenOf(&window, frame.get());
  }
  EXPECT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
  // Byte for byte the first PDF, so the failed print neither replaced nor shortened it.
  EXPECT_TRUE(printed.readAll() == before);
}

}  // namespace
