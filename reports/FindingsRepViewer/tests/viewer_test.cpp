// The diagnostic report viewer offscreen over a fake data access object reached through the
// plant of a fake container: request and report, progress, failures and their labels, no
// printer, the data wait, unbinding during a request, the commands.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <thread>

#include "FindingsReport/FindingsReport.h"
#include "ZeltCommon_HelperCls/ZeltCommon_HelperCls.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qx/fakes/shell.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/resource.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxclass/classids.h"
#include "qxdatcls/scalars.h"
#include "viewer.h"

namespace {

using findingsrepviewer::TDiagnostReportViewer;

// A failed creation is recorded but does not stop the test, because gtest's ASSERT macros need a
// void function and this one returns the pointer. The caller must be prepared for the expectation
// to have failed already when it uses the result.
template <class I>
qx::ComPtr<I> create(const CLSID& clsid) {
  qx::ComPtr<I> p;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
  return p;
}

// Fills the whole array, so no old characters remain after the text: a five-character name is
// followed by zeros up to N. The text has to be shorter than N for a terminator to remain, since
// longer input is cut at N characters.
template <size_t N>
void setText(char16_t (&dst)[N], std::u16string_view s) {
  for (size_t i = 0; i < N; ++i) dst[i] = i < s.size() ? s[i] : u'\0';
}

// A report of one shop with one unit.
qx::ComPtr<IUnknown> oneShopReport() {
  auto r = create<IFindingsRep_Shops>(CLSID_FindingsRep);
  auto ms = create<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
  FindingsRep_Machine_tag m{};
  m.MachineCode = 1;
  setText(m.MachineName, u"ГПА-1");
  m.Alarm = 1;
  EXPECT_EQ(ms->Add(&m), S_OK);
  FindingsRep_Shop_tag s{};
  s.ShopCode = 3;
  setText(s.ShopName, u"КС");
  setText(s.SegmentName, u"Цех");
  // The record carries a raw pointer, and ms releases its own reference when the function returns.
  // This extra reference is the one that belongs to the record.
  ms->AddRef();
  s.Machines = ms.get();
  EXPECT_EQ(r->Add(&s), S_OK);
  qx::ComPtr<IUnknown> u;
  // Asking for IUnknown gives the caller a reference of its own, independent of r, in the form the
  // event script of the fake data access object holds.
  r->QueryInterface(IID_IUnknown, u.put_void());
  return u;
}

// An error sent as event data. It answers only the code and the description; the other getters
// return E_NOTIMPL, so a reader has to manage with those two.
class FakeError final : public qx::ComObject<FakeError, IARVGetErrorInfo> {
 public:
  FakeError(HRESULT hr, std::u16string text) : hr_(hr), text_(std::move(text)) {}
  // The comma expression stores the code first and then returns S_OK: the call itself succeeds
  // even though the value it hands out is a failure.
  HRESULT GetHR(HRESULT* p) override { return *p = hr_, S_OK; }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT GetSource(OLECHAR**) override { return E_NOTIMPL; }
  HRESULT GetDescription(OLECHAR** p) override {
    // COM strings handed to a caller come from the task allocator, so that the caller can free
    // them with CoTaskMemFree. One extra character holds the terminator: "no table" has 8
    // characters and takes 18 bytes.
    auto* m = static_cast<char16_t*>(CoTaskMemAlloc((text_.size() + 1) * sizeof(char16_t)));
    std::copy(text_.begin(), text_.end(), m);
    m[text_.size()] = 0;
    *p = reinterpret_cast<OLECHAR*>(m);
    return S_OK;
  }
  HRESULT GetHelpFile(OLECHAR**) override { return E_NOTIMPL; }
  HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }

 private:
  HRESULT hr_;
  std::u16string text_;
};

// A progress value fixed at 40, the position the shell test later looks for as "pos 40". It
// travels under event type 3, as FakeError does, so the receiver has to tell the two apart by
// their interfaces.
class FakeProgress final : public qx::ComObject<FakeProgress, IIntScalar> {
 public:
  ULONG GetValue() override { return 40; }
  HRESULT SetValue(ULONG) override { return S_OK; }
};

// The data access object: what it sends after Start, from a worker thread of its own.
class FakeDao final : public qx::ComObject<FakeDao, IFindingsRep_DAO, IObjectInterface, IUserPropStorage> {
 public:
  // User properties are forwarded to a separate storage object, which a test can fill beforehand
  // or replace to start again with nothing stored.
  HRESULT GetUserProp(DWORD id, DWORD r, REFCLSID c, REFIID riid, void** ppv) override {
    return props->GetUserProp(id, r, c, riid, ppv);
  }
  HRESULT SetUserProp(DWORD id, DWORD r, REFCLSID c, IUnknown* v) override { return props->SetUserProp(id, r, c, v); }
  qx::ComPtr<qx::fakes::FakeUserPropStorage> props = qx::fakes::FakeUserPropStorage::create();
  // A std::thread destroyed while still joinable ends the process, so the worker is waited for
  // first.
  ~FakeDao() override { join(); }
  // Can be called at any time from the test thread, also twice or before the first Start, since a
  // thread that is not joinable is skipped. It must not be called from the worker itself, which
  // would wait for its own end.
  void join() {
    if (worker.joinable()) worker.join();
  }
  // Keeps one sink as a raw pointer without taking a reference. The subscriber therefore has to
  // stay alive until Unadvise, and a second Advise replaces the first.
  HRESULT Advise(IEventHandler* s, DWORD, DWORD* cookie, IUnknown*) override {
    sink = s;
    *cookie = 7;
    return S_OK;
  }
  HRESULT Start(DWORD, IUnknown*) override {
    // Counted before the result is looked at, so starts also includes requests that fail. Tests
    // compare it before and after a step to see whether a request was made.
    ++starts;
    if (startResult != S_OK) return startResult;
    // Assigning to a std::thread that is still joinable ends the process, so the worker of the
    // previous request has to finish before a new one takes its place.
    join();
    // The worker gets copies of the script and the sink, so a test may assign a new script while
    // events are still being sent. The copied pointers also hold references to the event data
    // until the thread is done.
    std::vector<std::pair<DWORD, qx::ComPtr<IUnknown>>> events = script;
    IEventHandler* s = sink;
    worker = std::thread([s, events] {
      // Runs on the worker thread, in script order and without pauses. An empty script sends
      // nothing, which is how the tests bring about the data wait.
      for (const auto& [type, data] : events) s->EvDataChanged(nullptr, type, data.get());
    });
    return S_OK;
  }
  HRESULT Cancel(DWORD) override { return S_OK; }
  // Joining before the sink is cleared means no event can reach the subscriber once this call has
  // returned, so the subscriber may then be destroyed.
  HRESULT Unadvise(DWORD) override {
    join();
    sink = nullptr;
    return S_OK;
  }
  // The container hands out this object as the instance of a node, and the data access interface
  // is then asked for by class. Only that one class is known; another gets REGDB_E_CLASSNOTREG.
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_FindingsRep_DAO) return REGDB_E_CLASSNOTREG;
    return QueryInterface(riid, ppv);
  }
  IEventHandler* sink = nullptr;
  HRESULT startResult = S_OK;
  int starts = 0;
  // Pairs of event type and data, to be set before the viewer is opened, because loading the page
  // already starts the request. In these tests type 2 carries a report and type 3 carries progress
  // or an error.
  std::vector<std::pair<DWORD, qx::ComPtr<IUnknown>>> script;
  std::thread worker;
};

// The fixture owns a container with one plant and one segment below it, a single data access
// object for both, and at most one open page. Tests set the script, open the page, join the worker
// and turn the event loop before they look at the result.
class ViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(qx::test::registerComponents({"FindingsRepDO", "FindingsRepDAO", "ZeltValueObjects", "FindingsRepViewer"}));
  }
  void SetUp() override {
    // Some tests compare literal English texts, so the resource language is set rather than left
    // to the machine.
    qx::setResourceLanguage(1033);
    // The function reads the member on each call, so a test can clear printer halfway and the next
    // question for the default printer sees it.
    qx::report::setDefaultPrinterFunction([this] { return printer; });
    // Boxes are answered at once and their texts collected in order. The answer is IDOK, not
    // IDYES, so tests that need a question confirmed install an answer of their own.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return IDOK;
    });
    container = qx::fakes::FakeContainer::create();
    plant = container->add(container->root(), u"КС-1", CLSID_PlantNode);
    segment = container->add(plant, u"Цех", CLSID_SegmentNode);
    dao = qx::makeObject<FakeDao>();
    // Both nodes share one object, so starts and the script apply whether a test opens the plant
    // or the segment.
    for (const OBJID& o : {plant, segment}) container->setInstance(o, static_cast<IFindingsRep_DAO*>(dao.get()));
  }
  void TearDown() override {
    // The page goes first, while the data access object and the hooks it may use are still in
    // place. The hooks are cleared afterwards because they capture the fixture, which is destroyed
    // after the test.
    close();
    dao->join();
    qx::report::setDefaultPrinterFunction({});
    qx::ui::setMessageBoxAutoAnswer({});
  }
  // Unbinds while page still holds the object, and only then drops that reference. It does nothing
  // when no viewer is open, so open() and TearDown can both call it without asking.
  void close() {
    if (viewer) viewer->UnbindFromObject();
    viewer = nullptr;
    page.reset();
  }
  // Creates a page the way the class factory would, binds it and starts the first request. It
  // returns without joining the worker, so a test can look at the viewer while the request is
  // still running.
  TDiagnostReportViewer* open(const OBJID& object, int waitMs = 2000) {
    close();
    TUnknown* obj = nullptr;
    EXPECT_EQ(findingsrepviewer::classTable()[0].pfnCreate(nullptr, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    // The page pointer takes its own reference before the creation reference is released below. In
    // the opposite order the count could fall to zero and the object would be gone.
    EXPECT_EQ(obj->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    obj->NondelegatingRelease();
    // The downcast holds only because entry 0 of the class table creates the viewer; entry 1
    // creates the configuration editor.
    viewer = static_cast<TDiagnostReportViewer*>(obj);
    // Has to be set before LoadData, which starts the request and with it the wait for data.
    viewer->m_nDataWaitMs = waitMs;
    EXPECT_EQ(viewer->BindToObject(container.get(), &object, 0), S_OK);
    EXPECT_EQ(viewer->LoadData(), S_OK);
    return viewer;
  }
  // Makes several passes because handling one event may post another. It is called after joining
  // the worker, so that whatever the worker queued is already there to be delivered.
  static void turn() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QString printer = QStringLiteral("Office");
  std::vector<std::u16string> boxes;
  qx::ComPtr<qx::fakes::FakeContainer> container;
  OBJID plant{}, segment{};
  qx::ComPtr<FakeDao> dao;
  qx::ComPtr<IUnknown> page;
  // Not an owning pointer: it is valid only as long as page holds its reference, and the two are
  // reset together.
  TDiagnostReportViewer* viewer = nullptr;
};

TEST_F(ViewerTest, ReportOfASegmentShownInThePage) {
  dao->script = {{3, qx::makeObject<FakeProgress>()}, {2, oneShopReport()}};
  TDiagnostReportViewer* v = open(segment);
  dao->join();
  turn();
  // The page was opened on the segment, yet it reports the plant above it.
  EXPECT_EQ(v->Plant(), plant);
  EXPECT_TRUE(v->Shown());
  EXPECT_FALSE(v->Requesting());
  EXPECT_EQ(v->State(), TDiagnostReportViewer::Made);
  ASSERT_NE(v->Report()->form(), nullptr);
  // The preview window is hosted inside the page's scroll box and is not a window of its own.
  EXPECT_EQ(findingsreport::TQRCustomPreviewInterface::host().current()->parentWidget(), v->Form()->scrollBox());
  EXPECT_TRUE(v->Form()->lblNotReportReady->isHidden());
  EXPECT_TRUE(v->Form()->PRINT_REPORT->isEnabled());
  EXPECT_TRUE(v->Form()->CREATE_REPORT->isEnabled());
  // The last 24 hours, whole minutes.
  EXPECT_EQ(findingsreport::ftValue(v->To()) - findingsreport::ftValue(v->From()), 24 * findingsreport::kHour);
  // File times count units of 100 nanoseconds, so a minute is 60 times 10,000,000, or 600,000,000
  // units. A remainder of zero means the end has no seconds.
  EXPECT_EQ(findingsreport::ftValue(v->To()) % 600'000'000ull, 0u);
  // Unbinding frees the report and its window.
  close();
  EXPECT_EQ(findingsreport::TQRCustomPreviewInterface::host().current(), nullptr);
}

// A label's text as it is shown (a text that reads as markup is shown as rich text).
QString shown(QLabel* label) {
  // The accessible name is the text with markup resolved, while the label's text() would return
  // its source string. Without an accessible interface the result is empty, which fails a
  // comparison with any expected text.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  return a ? a->text(QAccessible::Name) : QString();
}

TEST_F(ViewerTest, FailuresEndTheRequestWithTheirLabels) {
  struct Case {
    const char* name;
    HRESULT start;
    std::vector<std::pair<DWORD, qx::ComPtr<IUnknown>>> script;
    QString code, message;
  };
  // The third code, 0x80004005 plus 1, is 0x80004006, so it cannot be mistaken for the E_FAIL that
  // the viewer shows when it has no code of its own. The "<B>" in its text has to appear
  // literally. The last case sends a report without shops, which ends with the same labels as no
  // data at all.
  const std::vector<Case> cases = {
      {"start fails", static_cast<HRESULT>(0x80070005), {},
       findingsrepviewer::ErrorCodeText(static_cast<HRESULT>(0x80070005)), QString()},
      {"error object", S_OK, {{3, qx::makeObject<FakeError>(static_cast<HRESULT>(0x80040E37), u"no table")}},
       findingsreport::arText(13668).replace(QStringLiteral("%s"), QString()), findingsreport::arText(13669)},
      {"error with text", S_OK, {{3, qx::makeObject<FakeError>(static_cast<HRESULT>(0x80004005 + 1), u"<B>lost")}},
       findingsrepviewer::ErrorCodeText(static_cast<HRESULT>(0x80004006)), QStringLiteral("<B>lost")},
      {"not installed", REGDB_E_CLASSNOTREG, {}, findingsreport::arText(13672).replace(QStringLiteral("%s"), QString()),
       QString()},
      {"empty report", S_OK, {{2, create<IFindingsRep_Shops>(CLSID_FindingsRep)}},
       findingsrepviewer::ErrorCodeText(E_FAIL), findingsreport::arText(13670)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->startResult = c.start;
    dao->script = c.script;
    // Each pass gets a new page, since open() closes the previous one first. Result and script are
    // set before this because the request starts inside open().
    TDiagnostReportViewer* v = open(plant);
    dao->join();
    turn();
    EXPECT_FALSE(v->Requesting());
    EXPECT_FALSE(v->Shown());
    EXPECT_FALSE(v->Form()->lblNotReportReady->isHidden());
    EXPECT_EQ(v->Form()->lblNotReportReady->text(), findingsreport::arText(13624));
    EXPECT_EQ(shown(v->Form()->lblErrorCode), c.code);
    // The message label is visible exactly when the case expects a message, so a text left from
    // elsewhere would show up as a failure.
    EXPECT_EQ(v->Form()->lblErrorMessage->isHidden(), c.message.isEmpty());
    if (!c.message.isEmpty()) {
      EXPECT_EQ(shown(v->Form()->lblErrorMessage), c.message);  // as written
    }
    // After a failure the user can ask again, but there is nothing to print.
    EXPECT_TRUE(v->Form()->CREATE_REPORT->isEnabled());
    EXPECT_FALSE(v->Form()->PRINT_REPORT->isEnabled());
  }
}

TEST_F(ViewerTest, NoDataWithinTheWaitAndNoDefaultPrinter) {
  // No event at all: the shortened wait ends with E_FAIL.
  TDiagnostReportViewer* v = open(plant, 50);
  // Checked straight after open(), without turning the event loop: with no event sent, the wait
  // has already ended inside LoadData.
  EXPECT_EQ(v->Form()->lblErrorCode->text(), findingsrepviewer::ErrorCodeText(E_FAIL));
  EXPECT_EQ(v->Form()->lblErrorMessage->text(), findingsreport::arText(13670));
  // Without a default printer the PDF printer stands in: the report is asked for all the same,
  // and printing does not say there is no printer.
  printer.clear();
  // Taken after the first request, so the comparison below counts only the one made without a
  // printer.
  const int starts = dao->starts;
  v = open(plant, 50);
  EXPECT_EQ(dao->starts, starts + 1);
  // This request fails as well, because the script is still empty, but its label must not be the
  // one about a missing printer.
  EXPECT_NE(v->Form()->lblNotReportReady->text(), findingsreport::arText(13665));
  boxes.clear();
  v->Print();
  // Looks for the text anywhere in each box, since a message may contain more around it. The check
  // also holds when no box appears.
  for (const std::u16string& b : boxes) EXPECT_EQ(b.find(findingsreport::arText(13664).toStdU16String()), std::u16string::npos);
}

TEST_F(ViewerTest, AFailedPrintSaysSo) {
  dao->script = {{2, oneShopReport()}};
  TDiagnostReportViewer* v = open(segment);
  dao->join();
  turn();
  ASSERT_TRUE(v->Shown());
  // The PDF stand-in prints; a folder where its file goes makes the print fail.
  printer.clear();
  // Printing asks first, and the fixture's IDOK would not confirm the question. TearDown clears
  // this answer again.
  qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o.text);
    return IDYES;
  });
  const QString file = qx::report::pdfOutputFile(QStringLiteral("Diagnostic report"));
  // A file left by an earlier run would make mkpath fail, because a folder cannot be created under
  // the name of an existing file.
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));
  boxes.clear();
  v->Print();
  ASSERT_EQ(boxes.size(), 2u);  // the question, then the failure
  EXPECT_EQ(boxes[1], findingsreport::arText(13666).toStdU16String());
  // With the folder gone the path can be written again, so the same viewer and report now print.
  // This shows that the failed attempt left nothing behind that blocks the next one.
  ASSERT_TRUE(QDir(file).removeRecursively());
  boxes.clear();
  v->Print();
  EXPECT_EQ(boxes.size(), 1u);  // only the question
  QFile::remove(file);
}

TEST_F(ViewerTest, UnbindingDuringARequestLeavesNothingOpen) {
  // The result arrives after the page has gone: no one is called, the main window is enabled.
  QWidget main;
  main.show();
  QApplication::setActiveWindow(&main);
  // Progress without a report leaves the request unfinished, so the page is certain to be still
  // requesting when it is closed.
  dao->script = {{3, qx::makeObject<FakeProgress>()}};
  TDiagnostReportViewer* v = open(plant, 2000);
  EXPECT_TRUE(v->Requesting());
  close();
  EXPECT_TRUE(main.isEnabled());
  // Joining and turning after the close lets anything still queued run while the page no longer
  // exists; a late event must not open a preview.
  dao->join();
  turn();
  EXPECT_EQ(findingsreport::TQRCustomPreviewInterface::host().current(), nullptr);
}

}  // namespace

namespace {

// Builds a time in December 2026 on the full hour, so at(10, 8) is 10 December, 08:00.
// SystemTimeToFileTime applies no time zone, so the result is the same on every machine.
FILETIME at(int day, int hour) {
  SYSTEMTIME s{};
  s.wYear = 2026;
  s.wMonth = 12;
  s.wDay = static_cast<WORD>(day);
  s.wHour = static_cast<WORD>(hour);
  FILETIME f{};
  SystemTimeToFileTime(&s, &f);
  return f;
}

TEST_F(ViewerTest, PeriodDialogRulesAndTheQuestion) {
  findingsrepviewer::TReportParamsForm form;
  findingsrepviewer::TReportParams p;
  p.from = at(10, 8);
  p.to = at(11, 9);
  form.SetParams(p);
  // Parameters left at their defaults select the last data, and the dates, although filled in,
  // stay disabled until the interval is chosen.
  EXPECT_TRUE(form.rbDataType1->isChecked());
  EXPECT_FALSE(form.dtFromDate->isEnabled());
  EXPECT_EQ(form.dtFromDate->minimumDate(), QDate(1900, 1, 1));
  EXPECT_EQ(form.dtToDate->maximumDate(), QDate(2099, 12, 31));
  form.rbDataType2->click();
  EXPECT_TRUE(form.grpInterval->isEnabled());
  EXPECT_TRUE(form.btnOK->isEnabled());
  // Together with the next line this moves the end from 11 December 09:00 to 10 December 08:00,
  // exactly the start. An interval of zero length is refused as well as a reversed one.
  form.dtToDate->setDate(QDate(2026, 12, 10));
  form.dtToTime->setTime(QTime(8, 0));
  EXPECT_FALSE(form.btnOK->isEnabled());  // start not before end
  form.rbDataType1->click();
  EXPECT_TRUE(form.btnOK->isEnabled());   // last data: any dates
  EXPECT_FALSE(form.dtToTime->isEnabled());

  // The viewer: a change asks, Yes requests; an unchanged dialog asks nothing.
  dao->script = {{2, oneShopReport()}};
  TDiagnostReportViewer* v = open(plant);
  dao->join();
  turn();
  const int starts = dao->starts;
  std::vector<std::u16string> asked;
  qx::ui::setMessageBoxAutoAnswer([&](const qx::ui::MessageBoxOptions& o) {
    asked.push_back(o.text);
    return IDYES;
  });
  // Takes the place of running the modal dialog: the function receives the filled form, may change
  // it as a user would, and returns the dialog result. This one accepts without touching anything.
  v->RunParamsDialog = [](findingsrepviewer::TReportParamsForm&) { return static_cast<int>(QDialog::Accepted); };
  v->OnViewerAction();
  EXPECT_TRUE(asked.empty());
  v->RunParamsDialog = [](findingsrepviewer::TReportParamsForm& f) {
    f.rbDataType2->setChecked(true);
    f.dtFromDate->setDate(QDate(2026, 12, 1));
    f.chbAssetsOnly->setChecked(true);
    return static_cast<int>(QDialog::Accepted);
  };
  v->OnViewerAction();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], u"Report settings have been changed.\nCreate a new report?");
  EXPECT_TRUE(v->m_bIntervalMode);
  EXPECT_TRUE(v->m_bOnlyAlarmed);
  // Exactly one more request, although the dialog was accepted twice: the unchanged run started
  // none.
  EXPECT_EQ(dao->starts, starts + 1);
  dao->join();
  turn();
}

}  // namespace

namespace {

// The container manager of a computer: opens the one report database it knows.
class FakeManager final : public qx::ComObject<FakeManager, IContainerManager, IContainerManager2> {
 public:
  HRESULT CreateContainer(LPCWSTR, IObjectContainer**) override { return E_NOTIMPL; }
  HRESULT DeleteContainer(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT EnumContainers(DWORD*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  // The name is recorded before the result is chosen, so tests also see attempts that fail. On
  // success QueryInterface gives the caller its own reference to the database container.
  HRESULT OpenContainer(LPCWSTR name, IObjectContainer** out) override {
    opened.push_back(reinterpret_cast<const char16_t*>(name));
    if (openResult != S_OK) return openResult;
    return db->QueryInterface(IID_IObjectContainer, reinterpret_cast<void**>(out));
  }
  HRESULT CloseContainer(IObjectContainer*) override { return S_OK; }
  qx::ComPtr<qx::fakes::FakeContainer> db;
  HRESULT openResult = S_OK;
  std::vector<std::u16string> opened;
};

// Adds a second container, the report database, to the working one. Its plant lies below an extra
// "Plants" node while the working plant is directly under the root, so the two can only be matched
// by their place relative to the plant, not by the full path.
struct SourceTest : ViewerTest {
  void SetUp() override {
    ViewerTest::SetUp();
    manager = qx::makeObject<FakeManager>();
    manager->db = qx::fakes::FakeContainer::create(u"Reports");
    // Relative paths name their anchor by the class table's alias.
    for (auto* c : {container.get(), manager->db.get()}) {
      c->setClassName(CLSID_PlantNode, u"Plant");
      c->setClassName(CLSID_SegmentNode, u"Segment");
    }
    const OBJID plants = manager->db->add(manager->db->root(), u"Plants", CLSID_PlantRootNode);
    dbPlant = manager->db->add(plants, u"КС-1", CLSID_PlantNode);
    dbSegment = manager->db->add(dbPlant, u"Цех", CLSID_SegmentNode);
    // A segment that exists only in the database. The test about shops of other segments relies on
    // it having no counterpart in the working container.
    manager->db->add(dbPlant, u"Чужой", CLSID_SegmentNode);
    // The same data access object serves the database and the working container, so the script and
    // starts apply whichever source the viewer settles on.
    manager->db->setInstance(dbPlant, static_cast<IFindingsRep_DAO*>(dao.get()));
    manager->db->setInstance(dbSegment, static_cast<IFindingsRep_DAO*>(dao.get()));
  }
  // The source is kept as the description text of an enumeration object under property 0. The text
  // has three lines, each ended by CR LF: computer, database, and 1 for local or 0 for a named
  // computer.
  void store(const std::u16string& text) {
    qx::ComPtr<IIntEnum> e = create<IIntEnum>(CLSID_IntEnum);
    e->SetDescription(reinterpret_cast<LPWSTR>(const_cast<char16_t*>(text.c_str())));
    ASSERT_EQ(dao->props->SetUserProp(0, 0, CLSID_IntEnum, e.get()), S_OK);
  }
  // Differs from open() in two ways: it installs the manager hook before binding, so that the
  // source is looked up through the fakes, and it joins and turns before it returns, so the
  // outcome can be checked at once.
  TDiagnostReportViewer* openWith(const OBJID& object) {
    close();
    TUnknown* obj = nullptr;
    EXPECT_EQ(findingsrepviewer::classTable()[0].pfnCreate(nullptr, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    EXPECT_EQ(obj->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    obj->NondelegatingRelease();
    viewer = static_cast<TDiagnostReportViewer*>(obj);
    viewer->m_nDataWaitMs = 2000;
    // Records the computer before deciding, so an unreachable one is still listed. An empty list
    // therefore proves that no connection was tried.
    viewer->CreateManager = [this](const std::u16string& computer, IContainerManager** out) {
      computers.push_back(computer);
      if (unreachable) return static_cast<HRESULT>(0x800706BA);
      return manager->QueryInterface(IID_IContainerManager, reinterpret_cast<void**>(out));
    };
    EXPECT_EQ(viewer->BindToObject(container.get(), &object, 0), S_OK);
    EXPECT_EQ(viewer->LoadData(), S_OK);
    dao->join();
    turn();
    return viewer;
  }
  qx::ComPtr<FakeManager> manager;
  OBJID dbPlant{}, dbSegment{};
  std::vector<std::u16string> computers;
  bool unreachable = false;
};

TEST(SourceText, LinesAndHostNames) {
  using findingsrepviewer::ParseSourceText;
  const auto three = ParseSourceText(u" host \r\nArchive\r\n1\r\n");
  ASSERT_TRUE(three);
  EXPECT_EQ((*three)[0], u" host ");  // untrimmed
  EXPECT_EQ((*three)[1], u"Archive");
  // Exactly three lines are accepted, and each has to end with CR LF. The last text has three
  // lines but no ending on the third, and the one before it has a line too many.
  for (const char16_t* bad : {u"", u"a\r\n", u"a\r\nb\r\n", u"a\r\nb\r\nc\r\nd\r\n", u"a\r\nb\r\nc"})
    EXPECT_FALSE(ParseSourceText(bad));
  using findingsrepviewer::IsHostName;
  // Plain names, dotted names and both kinds of IP address pass, including the short IPv6 form
  // that begins with colons.
  for (const char16_t* good : {u"server-1", u"srv.plant.local", u"10.0.0.7", u"fe80::1", u"::1"}) EXPECT_TRUE(IsHostName(good));
  for (const char16_t* bad : {u"", u"a b", u"-x", u"x;rm", u"\\\\srv", u"../x", u"h\u00e9"}) EXPECT_FALSE(IsHostName(bad));
  // The limit lies between 253 and 254 characters; 253 is the longest a DNS name can be in text
  // form.
  EXPECT_FALSE(IsHostName(std::u16string(254, u'a')));
  EXPECT_TRUE(IsHostName(std::u16string(253, u'a')));
}

// Goes through the ways a stored source can turn out. Only a missing database brings a message
// box; incomplete text, a bad host name or an unreachable computer falls back to the working
// container in silence.
TEST_F(SourceTest, ResolutionTable) {
  struct Case {
    const char* name;
    std::u16string text;  // empty: nothing stored
    bool unreachable;
    HRESULT open;
    bool opened;
    size_t boxes;
  } cases[] = {
      {"nothing stored", u"", false, S_OK, false, 0},
      {"two lines", u"srv\r\nArchive\r\n", false, S_OK, false, 0},
      {"not a host name", u"srv;x\r\nArchive\r\n0\r\n", false, S_OK, false, 0},
      {"unreachable", u"srv\r\nArchive\r\n0\r\n", true, S_OK, false, 0},
      {"no database", u"\r\n\r\n1\r\n", false, S_OK, false, 0},
      {"missing database", u"srv\r\nArchive\r\n0\r\n", false, static_cast<HRESULT>(0x80040002), false, 1},
      {"opened", u"srv\r\nArchive\r\n0\r\n", false, S_OK, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh storage for each case, so that "nothing stored" is true and no text carries over
    // from the case before.
    dao->props = qx::fakes::FakeUserPropStorage::create();
    if (!c.text.empty()) store(c.text);
    unreachable = c.unreachable;
    manager->openResult = c.open;
    boxes.clear();
    dao->script = {{2, oneShopReport()}};
    TDiagnostReportViewer* v = openWith(segment);
    EXPECT_EQ(v->Source().opened, c.opened);
    // Falling back is not an error state. That is kept for a database that opens but does not
    // match the plant's structure.
    EXPECT_FALSE(v->Source().error);
    EXPECT_EQ(boxes.size(), c.boxes);
    // Whatever the source, the report is shown (from the working container when not opened).
    EXPECT_TRUE(v->Shown());
    if (c.opened) {
      // The target is the database's own node for the segment that was opened, not the working
      // node, and the plant is mapped in the same way.
      EXPECT_EQ(v->Source().target, dbSegment);
      EXPECT_EQ(v->Source().mappedPlant, dbPlant);
    }
  }
  // The last case opened its database and showed no box, so the count of one below belongs
  // entirely to the next attempt.
  EXPECT_EQ(boxes.size(), 0u);
  // The message of a database that is missing.
  store(u"srv\r\nArchive\r\n0\r\n");
  manager->openResult = static_cast<HRESULT>(0x80040002);
  openWith(plant);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], findingsreport::arText(13686).replace(QStringLiteral("%s"), QStringLiteral("Archive")).toStdU16String());
}

TEST_F(SourceTest, UnmatchedSegmentAndShopsOfOtherSegments) {
  store(u"srv\r\nArchive\r\n0\r\n");
  // A plant: the shops whose segment is not under the working plant are dropped.
  auto r = create<IFindingsRep_Shops>(CLSID_FindingsRep);
  for (const char16_t* seg : {u"КС-1\\Цех", u"КС-1\\Чужой"}) {
    auto ms = create<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
    FindingsRep_Machine_tag m{};
    setText(m.MachineName, u"ГПА");
    EXPECT_EQ(ms->Add(&m), S_OK);
    FindingsRep_Shop_tag s{};
    // Both shops have the same code, so they can only be told apart by the segment name.
    s.ShopCode = 3;
    setText(s.SegmentName, seg);
    ms->AddRef();
    s.Machines = ms.get();
    EXPECT_EQ(r->Add(&s), S_OK);
  }
  dao->script = {{2, qx::ComPtr<IUnknown>(r.get())}};
  TDiagnostReportViewer* v = openWith(plant);
  EXPECT_TRUE(v->Source().opened);
  // The set holds names relative to the plant: "КС-1\Цех" in a shop record corresponds to "Цех"
  // here.
  EXPECT_EQ(v->Source().segments, (std::set<std::u16string>{u"Цех"}));
  ASSERT_TRUE(v->Shown());
  // Counted on the very object that was sent: the viewer removes the foreign shop from the
  // received report itself, which goes from two shops to one.
  EXPECT_EQ(r->GetCount(), 1u);
  ASSERT_EQ(v->Report()->data()->plants[0]->shops.size(), 1u);
  // A working segment without a counterpart: kind 3 with the database and the computer, nothing
  // requested.
  container->add(plant, u"Новый", CLSID_SegmentNode);
  // Read after the report above has arrived, so an unchanged count shows that the mismatch is
  // found before anything is requested.
  const int starts = dao->starts;
  v = openWith(plant);
  EXPECT_TRUE(v->Source().error);
  EXPECT_EQ(dao->starts, starts);
  EXPECT_EQ(v->Form()->lblErrorCode->text(),
            QStringLiteral("Incompatible database structure 'Archive'. Computer: 'srv'"));
  EXPECT_TRUE(v->Form()->isEnabled());
}

}  // namespace

namespace {

class FakeTimeArray final : public qx::ComObject<FakeTimeArray, ITimeArray> {
 public:
  HRESULT Alloc(ULONG) override { return E_NOTIMPL; }
  HRESULT Expand(ULONG) override { return E_NOTIMPL; }
  HRESULT Detach(ULONG) override { return E_NOTIMPL; }
  ULONG GetCount() override { return static_cast<ULONG>(v.size()); }
  HRESULT SetAutoExpandDelta(ULONG) override { return S_OK; }
  HRESULT SetCountToTransmit(ULONG) override { return S_OK; }
  // Null for an empty array. Otherwise the pointer is into the vector and stays valid only until
  // the next Add, which may move the elements.
  int64_t* Ary() override { return v.empty() ? nullptr : v.data(); }
  HRESULT Add(int64_t x) override {
    v.push_back(x);
    return S_OK;
  }
  std::vector<int64_t> v;
};

TEST_F(ViewerTest, StoredSettingsOfThePlant) {
  auto a = qx::makeObject<FakeTimeArray>();
  // The stored settings are three numbers: flags, start and end. The value 3 has its two lowest
  // bits set, and both the alarm filter and the interval mode come out switched on.
  a->v = {3, static_cast<int64_t>(findingsreport::ftValue(at(1, 8))), static_cast<int64_t>(findingsreport::ftValue(at(2, 8)))};
  ASSERT_EQ(dao->props->SetUserProp(0, 0, CLSID_TimeArray, static_cast<ITimeArray*>(a.get())), S_OK);
  dao->script = {{2, oneShopReport()}};
  TDiagnostReportViewer* v = open(segment);
  dao->join();
  turn();
  EXPECT_TRUE(v->m_bOnlyAlarmed);
  EXPECT_TRUE(v->m_bIntervalMode);
  EXPECT_EQ(findingsreport::ftValue(v->From()), findingsreport::ftValue(at(1, 8)));
  EXPECT_EQ(findingsreport::ftValue(v->To()), findingsreport::ftValue(at(2, 8)));
  EXPECT_TRUE(v->Shown());

  // Bound again to a plant without settings, the page reports over the last day and every
  // finding, as a new page does, not with the first plant's settings.
  const OBJID other = container->add(container->root(), u"КС-2", CLSID_PlantNode);
  // A second object with its own empty storage, so that the other plant has no settings to read.
  auto otherDao = qx::makeObject<FakeDao>();
  otherDao->script = {{2, oneShopReport()}};
  container->setInstance(other, static_cast<IFindingsRep_DAO*>(otherDao.get()));
  // The same viewer is bound again without close(), since only a reused object could carry over
  // the settings of the first plant.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &other, 0), S_OK);
  ASSERT_EQ(v->LoadData(), S_OK);
  otherDao->join();
  turn();
  EXPECT_EQ(v->Plant(), other);
  EXPECT_FALSE(v->m_bOnlyAlarmed);
  EXPECT_FALSE(v->m_bIntervalMode);
  EXPECT_EQ(findingsreport::ftValue(v->To()) - findingsreport::ftValue(v->From()), 24 * findingsreport::kHour);
  EXPECT_NE(findingsreport::ftValue(v->From()), findingsreport::ftValue(at(1, 8)));
  // Closed before the entry is removed, while the data access object is still there to be
  // unadvised. The container belongs to the fixture and outlives otherDao, so the entry has to go
  // before this local is released.
  close();
  container->setInstance(other, nullptr);
}

}  // namespace

namespace {

using findingsrepviewer::TDiagnostConfigEditor;

// Opens the configuration editor on the plant, over the same containers, manager and property
// storage as the source tests. What the editor writes can thus be read back with storedText(), and
// store() prepares what it loads.
struct EditorTest : SourceTest {
  TDiagnostConfigEditor* openEditor() {
    closeEditor();
    TUnknown* obj = nullptr;
    EXPECT_EQ(findingsrepviewer::classTable()[1].pfnCreate(nullptr, &obj), S_OK);
    EXPECT_EQ(obj->Init(), S_OK);
    EXPECT_EQ(obj->NondelegatingQueryInterface(IID_IUnknown, editorPage.put_void()), S_OK);
    obj->NondelegatingRelease();
    editor = static_cast<TDiagnostConfigEditor*>(obj);
    editor->CreateManager = [this](const std::u16string& computer, IContainerManager** out) {
      computers.push_back(computer);
      if (unreachable) return static_cast<HRESULT>(0x800706BA);
      return manager->QueryInterface(IID_IContainerManager, reinterpret_cast<void**>(out));
    };
    EXPECT_EQ(editor->BindToObject(container.get(), &plant, 0), S_OK);
    EXPECT_EQ(editor->LoadData(), S_OK);
    return editor;
  }
  void closeEditor() {
    if (editor) editor->UnbindFromObject();
    editor = nullptr;
    editorPage.reset();
  }
  // The editor is closed before the base class takes down the hooks and objects it uses.
  void TearDown() override {
    closeEditor();
    SourceTest::TearDown();
  }
  // Returns a marker that no stored configuration can equal when the property is missing, so
  // missing and empty text stay distinct. The string is copied before the object that holds the
  // description is released.
  std::u16string storedText() {
    qx::ComPtr<IIntEnum> e;
    if (FAILED(dao->props->GetUserProp(0, 0, CLSID_IntEnum, IID_IIntEnum, e.put_void())) || !e) return u"<none>";
    return reinterpret_cast<const char16_t*>(e->GetDescription());
  }
  qx::ComPtr<IUnknown> editorPage;
  TDiagnostConfigEditor* editor = nullptr;
};

TEST_F(EditorTest, LocalhostLocallyAndAnEmptyComputer) {
  TDiagnostConfigEditor* e = openEditor();
  auto& f = *e->Form();
  // A first load without configuration: locally, empty boxes, marked modified.
  EXPECT_TRUE(f.chbLocally->isChecked());
  EXPECT_TRUE(f.cbDataBase->currentText().isEmpty());
  EXPECT_TRUE(e->Modified());
  EXPECT_FALSE(f.cbComputerName->isEnabled());
  // Unchecking enables the computer box; with no computer the database box is off.
  f.chbLocally->setChecked(false);
  EXPECT_TRUE(f.cbComputerName->isEnabled());
  EXPECT_FALSE(f.cbDataBase->isEnabled());
  f.cbComputerName->setEditText(QStringLiteral("srv"));
  EXPECT_TRUE(f.cbDataBase->isEnabled());
  // Neither letter case nor surrounding spaces matter. Recognising the local computer checks the
  // box and clears the name, so each pass has to uncheck the box again first.
  for (const char* typed : {"LOCALHOST", "localhost", " LocalHost "}) {
    f.chbLocally->setChecked(false);
    f.cbComputerName->setEditText(QString::fromLatin1(typed));
    EXPECT_TRUE(f.chbLocally->isChecked()) << typed;
    EXPECT_TRUE(f.cbComputerName->currentText().isEmpty()) << typed;
  }
  // OK with an empty computer and locally off stores a local configuration.
  f.chbLocally->setChecked(false);
  f.cbComputerName->setEditText(QString());
  EXPECT_EQ(e->Command(F_EO_OK), S_OK);
  // Two empty lines and a 1: no computer, no database, local. The box follows what was stored and
  // is checked again.
  EXPECT_EQ(storedText(), u"\r\n\r\n1\r\n");
  EXPECT_TRUE(f.chbLocally->isChecked());
  EXPECT_FALSE(e->Modified());
}

TEST_F(EditorTest, StoredLinesAndFailuresKeepTheEntries) {
  store(u"srv\r\nArchive\r\n0\r\n");
  TDiagnostConfigEditor* e = openEditor();
  auto& f = *e->Form();
  EXPECT_EQ(f.cbComputerName->currentText(), QStringLiteral("srv"));
  EXPECT_EQ(f.cbDataBase->currentText(), QStringLiteral("Archive"));
  EXPECT_FALSE(f.chbLocally->isChecked());
  EXPECT_FALSE(e->Modified());
  // A database that does not exist: 13686, nothing stored, the entries kept and still modified.
  manager->openResult = static_cast<HRESULT>(0x80040002);
  f.cbDataBase->setEditText(QStringLiteral("Gone"));
  EXPECT_TRUE(e->Modified());
  // The command returns the failure of opening the database, because the entries are tried before
  // anything is written.
  EXPECT_EQ(e->Command(F_EO_OK), static_cast<HRESULT>(0x80040002));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], findingsreport::arText(13686).replace(QStringLiteral("%s"), QStringLiteral("Gone")).toStdU16String());
  EXPECT_EQ(storedText(), u"srv\r\nArchive\r\n0\r\n");
  EXPECT_TRUE(e->Modified());
  EXPECT_EQ(f.cbDataBase->currentText(), QStringLiteral("Gone"));
  // A name that is no host name is never asked for.
  f.cbComputerName->setEditText(QStringLiteral("srv;reboot"));
  computers.clear();
  boxes.clear();
  // The same result as for an unreachable computer, though the empty list below shows that no
  // manager was asked for.
  EXPECT_EQ(e->Command(F_EO_OK), static_cast<HRESULT>(0x800706BA));
  EXPECT_TRUE(computers.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], findingsreport::arText(13687).replace(QStringLiteral("%s"), QStringLiteral("srv;reboot")).toStdU16String());
  // The drop-down of an unreachable computer keeps its list.
  f.cbComputerName->setEditText(QStringLiteral("srv"));
  // The two entries stand for a list filled earlier. Asking an unreachable computer must not clear
  // them, which the count of 2 checks.
  f.cbDataBase->addItems({QStringLiteral("One"), QStringLiteral("Two")});
  unreachable = true;
  e->FillDatabaseList();
  EXPECT_EQ(f.cbDataBase->count(), 2);
  // Reachable and opened: stored as three lines.
  unreachable = false;
  manager->openResult = S_OK;
  f.cbDataBase->setEditText(QStringLiteral("Archive2"));
  EXPECT_EQ(e->Command(F_EO_OK), S_OK);
  EXPECT_EQ(storedText(), u"srv\r\nArchive2\r\n0\r\n");
  // The name went through OpenContainer, so the database was opened as a test before its name was
  // stored.
  EXPECT_EQ(manager->opened.back(), u"Archive2");
  // After that apply, the computer alone typed anew marks the page, and the next apply stores it.
  EXPECT_FALSE(e->Modified());
  QLineEdit* typed = f.cbComputerName->lineEdit();
  ASSERT_NE(typed, nullptr);
  // With the old name selected, the key clicks replace it one character at a time, as typing does
  // and setEditText does not. On the way the text is "srv" again, the value already stored, and
  // the page still has to end up modified at "srv2".
  typed->selectAll();
  QTest::keyClicks(typed, QStringLiteral("srv2"));
  EXPECT_EQ(f.cbDataBase->currentText(), QStringLiteral("Archive2"));
  EXPECT_TRUE(e->Modified());
  EXPECT_EQ(e->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(storedText(), u"srv2\r\nArchive2\r\n0\r\n");
}

}  // namespace

namespace {

TEST_F(ViewerTest, CommandsAndStatusWithTheShell) {
  auto frame = qx::fakes::FakeEditObjectFrame::create();
  auto shell = qx::fakes::FakeModuleInteraction::create();
  auto actions = qx::fakes::FakeActionModule::create();
  auto visual = qx::fakes::FakeCommonVisual::create();
  // The viewer finds the shell as a service of its frame and the action and progress modules
  // through the shell, so all of this has to be in place before the page is bound.
  frame->setService(SID_UserModuleInteraction, shell.get());
  shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
  shell->setModule(qx::kModuleCommonVisual, static_cast<IUserCommonVisualObjects*>(visual.get()));
  dao->script = {{3, qx::makeObject<FakeProgress>()}, {2, oneShopReport()}};
  // Opened by hand and not with open(), because the frame must be set before binding and the page
  // is started by the show command. Storing the result in the fixture's members lets TearDown
  // close it.
  TUnknown* obj = nullptr;
  ASSERT_EQ(findingsrepviewer::classTable()[0].pfnCreate(nullptr, &obj), S_OK);
  ASSERT_EQ(obj->Init(), S_OK);
  ASSERT_EQ(obj->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
  obj->NondelegatingRelease();
  viewer = static_cast<TDiagnostReportViewer*>(obj);
  qx::ComPtr<IEditObject> eo;
  ASSERT_EQ(page->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  ASSERT_EQ(eo->SetFrame(frame.get(), FALSE), S_OK);
  ASSERT_EQ(eo->BindToObject(container.get(), &plant, 0), S_OK);
  ASSERT_EQ(eo->Command(F_EO_SHOW), S_OK);
  dao->join();
  turn();
  ASSERT_TRUE(viewer->Shown());
  // Attached once, with the group shown; print only with a report.
  EXPECT_NE(viewer->m_nCreateCookie, -1);
  EXPECT_NE(viewer->m_nPrintCookie, -1);
  EXPECT_TRUE(actions->isEnabled(findingsrepviewer::kActionCreateReport));
  EXPECT_TRUE(actions->isEnabled(findingsrepviewer::kActionPrintReport));
  EXPECT_TRUE(actions->isEnabled(qx::kActionViewer));
  const auto log = actions->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "show-panel REPORT"), log.end());
  // Progress to 40, 100 and back to 0; the loading text cleared.
  const auto pos = visual->progress()->log();
  // The 40 comes from FakeProgress. The log is searched for these positions because the final
  // position is already back at 0.
  EXPECT_NE(std::find(pos.begin(), pos.end(), "pos 40"), pos.end());
  EXPECT_NE(std::find(pos.begin(), pos.end(), "pos 100"), pos.end());
  EXPECT_EQ(visual->progress()->position(), 0);
  EXPECT_EQ(visual->text()->text(), u"");
  // The shell's print action reaches the report: the question is asked.
  boxes.clear();
  auto button = qx::fakes::FakeUserButton::create(findingsrepviewer::kActionPrintReport);
  // Calls the handler the viewer registered, as the shell would on a click. The fixture answers
  // IDOK, so the question is the only box.
  actions->handler(findingsrepviewer::kActionPrintReport)->OnEvent(static_cast<IUserButton*>(button.get()), 0, 0);
  ASSERT_EQ(boxes.size(), 1u);
  // Only the beginning is compared, since the question may go on after the resource text.
  EXPECT_EQ(boxes[0].substr(0, findingsreport::arText(13663).size()), findingsreport::arText(13663).toStdU16String());
  // Hiding detaches both and switches the group off.
  ASSERT_EQ(eo->Command(F_EO_HIDE), S_OK);
  EXPECT_EQ(viewer->m_nCreateCookie, -1);
  EXPECT_EQ(viewer->m_nPrintCookie, -1);
  const auto after = actions->log();
  // Counts the log lines that begin with the name, so each action must have been detached exactly
  // once and not merely at some point.
  for (const char* name : {"pop CREATE_REPORT", "pop PRINT_REPORT"})
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [name](const std::string& l) { return l.rfind(name, 0) == 0; }),
              1)
        << name;
  EXPECT_NE(std::find(after.begin(), after.end(), "hide-panel REPORT"), after.end());
  EXPECT_FALSE(actions->isEnabled(findingsrepviewer::kActionPrintReport));
  // The frame and the shell fakes are locals that are released before TearDown closes the page, so
  // the page lets go of the frame first.
  eo->SetFrame(nullptr, FALSE);
}

}  // namespace

namespace {

TEST_F(ViewerTest, UnbindingWhileTheReportIsMade) {
  // A report of many pages; the page is unbound from an event the generation turns.
  auto r = create<IFindingsRep_Shops>(CLSID_FindingsRep);
  // Four shops with twelve machines each give 48 records, enough work for the event loop to be
  // turned while the report is being made.
  for (int s = 0; s < 4; ++s) {
    auto ms = create<IFindingsRep_Machines>(CLSID_FindingsRep_Machines);
    for (int k = 0; k < 12; ++k) {
      FindingsRep_Machine_tag m{};
      setText(m.MachineName, u"ГПА");
      EXPECT_EQ(ms->Add(&m), S_OK);
    }
    FindingsRep_Shop_tag rec{};
    rec.ShopCode = 3;
    setText(rec.SegmentName, u"Цех");
    ms->AddRef();
    rec.Machines = ms.get();
    EXPECT_EQ(r->Add(&rec), S_OK);
  }
  dao->script = {{2, qx::ComPtr<IUnknown>(r.get())}};
  bool unbound = false;
  TDiagnostReportViewer* v = nullptr;
  // Watches for the generation: the first turn of the event loop inside it unbinds the page.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // The pointer is null until open() returns, so turns inside it are ignored. From then on the
    // first state at or past Making triggers the unbinding, once, as long as the viewer is not
    // already unbinding.
    if (!unbound && v && v->State() >= TDiagnostReportViewer::Making && v->State() != TDiagnostReportViewer::Unbinding) {
      unbound = true;
      v->UnbindFromObject();
    }
  });
  // An interval of zero makes the timer fire on each turn of the event loop, also on turns made
  // from within the generation.
  watch.start(0);
  v = open(plant);
  dao->join();
  // Bounded so that a generation that never starts fails the test and does not hang it: at most 50
  // rounds of five passes each.
  for (int i = 0; i < 50 && !unbound; ++i) turn();
  EXPECT_TRUE(unbound);
  EXPECT_FALSE(v->Requesting());
  EXPECT_FALSE(v->Shown());
  // The unbinding ran nested inside the generation, which then had to return through code whose
  // report was being taken away. Afterwards neither the report nor its preview may be left.
  EXPECT_EQ(v->Report(), nullptr);
  EXPECT_EQ(findingsreport::TQRCustomPreviewInterface::host().current(), nullptr);
  // With the pointer cleared, close() in TearDown does not unbind a second time; the last
  // reference is dropped on the next line.
  viewer = nullptr;  // unbound already
  page.reset();
}

}  // namespace
