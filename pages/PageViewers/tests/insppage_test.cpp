// The inspection report page on a real SQLite container: its settings with the plant, requests
// to a stand-in report builder that runs on a thread of its own, the notifications handled on
// the user-interface thread, the stored last report, the printer test and the shell actions.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>

#include "qx/pdffile.h"
#include "custprev.h"
#include "insppage.h"
#include "inspreport.h"
#include "pagefixture.h"
#include "pagecheck.h"
#include "qx/fakes/insprep.h"
#include "qx/fakes/shell.h"
#include "qx/oleauto.h"
#include "qx/screenshot.h"
#include "qxbasecf/qxbasecf.h"
#include "qxbasecf/userprop.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/scalars.h"
#include "qxdatcls/trendfilters.h"
#include "qxfwui/editobject.h"
#include "qxreport/report.h"

namespace pvtest {
namespace {

using namespace pageviewers;
using qx::fakes::FakeInspBuilder;
using qx::fakes::FakeInspError;
using qx::fakes::FakeInspReport;
using qx::fakes::FakeInspStep;
using qx::fakes::FakeIntScalar;

// The two 32-bit halves of a FILETIME joined into one count of 100-nanosecond ticks, so that times
// can be compared and subtracted; the next function splits them again.
uint64_t inspPageTicksOf(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME inspPageFileTimeOf(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// ---- tables ----

TEST(InspSettingsWord, PacksAndUnpacks) {
  struct Case {
    LONG kind;
    DWORD contents;
    bool alarm;
    uint64_t word;
  };
  // The word holds the kind in bits 8 to 15, the contents in bits 4 to 7 and the alarm flag in bit
  // 0: kind 2, contents 3 with alarm gives 0x0200 + 0x30 + 1 = 0x0231. Wider values are cut to
  // their field, so 0x1FF and 0x1F become 0xFF and 0xF, and no field spills into its neighbour.
  for (const Case& c : {Case{1, 0, false, 0x0100}, Case{2, 3, true, 0x0231}, Case{3, 7, false, 0x0370},
                        Case{0x1FF, 0x1F, true, 0xFFF1}, Case{0x102, 0x12, false, 0x0220}}) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(PackInspSettings(c.kind, c.contents, c.alarm), c.word);
    LONG kind = 0;
    // The outputs start with values that differ from the expected ones, so a field that the
    // unpacking leaves untouched is noticed.
    DWORD contents = 99;
    bool alarm = !c.alarm;
    UnpackInspSettings(c.word, &kind, &contents, &alarm);
    EXPECT_EQ(kind, c.kind & 0xFF);
    EXPECT_EQ(contents, c.contents & 0xF);
    EXPECT_EQ(alarm, c.alarm);
  }
  // Bits outside the three fields are not read.
  LONG kind = 0;
  DWORD contents = 0;
  bool alarm = false;
  // The low 16 bits are 0x000E: kind 0, contents 0, and bits 1 to 3 set with bit 0 clear. The
  // alarm flag therefore comes from bit 0 alone, not from a nonzero low digit.
  UnpackInspSettings(0xFFFFFFFFFFFF000Eull, &kind, &contents, &alarm);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(contents, 0u);
  EXPECT_FALSE(alarm);
}

TEST(InspRequestIntervalTable, KindsAndGlobalInterval) {
  const FILETIME pageStart = inspPageFileTimeOf(100), pageEnd = inspPageFileTimeOf(200);
  const FILETIME globalStart = inspPageFileTimeOf(300), globalEnd = inspPageFileTimeOf(400);
  struct Case {
    LONG kind;
    int global;
    uint64_t start, end;
  };
  // Kinds 1 and 2 follow the global interval: setting 1 gives everything from 0 to the largest
  // time, setting 2 gives the global start and end. Kind 3 takes the page's own 100 to 200
  // whatever the global setting is.
  for (const Case& c : {Case{1, 1, 0, ~uint64_t{0}}, Case{2, 1, 0, ~uint64_t{0}}, Case{1, 2, 300, 400},
                        Case{2, 2, 300, 400}, Case{3, 1, 100, 200}, Case{3, 2, 100, 200}}) {
    // The trace joins both inputs into one number, so a failure that shows 32 is kind 3 with
    // global setting 2.
    SCOPED_TRACE(c.kind * 10 + c.global);
    FILETIME s{}, e{};
    InspRequestInterval(c.kind, pageStart, pageEnd, c.global, globalStart, globalEnd, &s, &e);
    EXPECT_EQ(inspPageTicksOf(s), c.start);
    EXPECT_EQ(inspPageTicksOf(e), c.end);
  }
}

TEST(InspDefaultPrinter, SizeProtocol) {
  qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
  DWORD size = 0;
  // A null buffer is the way to ask for the size: the call returns false and size receives the
  // characters needed, with the closing zero.
  EXPECT_FALSE(GetDefaultPrinterName(nullptr, &size));
  EXPECT_EQ(size, 7u);  // length + 1
  char16_t name[16] = {u'x'};
  // One character short for "Office" and its zero. The call must refuse and report 7 again rather
  // than cut the name.
  size = 6;
  EXPECT_FALSE(GetDefaultPrinterName(name, &size));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(name[0], u'x');  // nothing copied
  size = 7;
  EXPECT_TRUE(GetDefaultPrinterName(name, &size));
  EXPECT_EQ(std::u16string(name), u"Office");
  EXPECT_EQ(size, 7u);
  qx::report::setDefaultPrinterFunction([] { return QString(); });
  size = 5;
  EXPECT_FALSE(GetDefaultPrinterName(name, &size));
  EXPECT_EQ(size, 5u);  // no printer: the size stays
  qx::report::setDefaultPrinterFunction({});
}

// A sink that counts what reaches it.
class InspCountingSink final : public qx::ComObject<InspCountingSink, IEventHandler> {
 public:
  HRESULT EvDataChanged(IUnknown* sender, DWORD type, IUnknown*) override {
    ++calls;
    lastSender = sender;
    lastType = type;
    return S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }
  // Atomic, so the count stays right even if a notification comes in on a thread other than the
  // test's.
  std::atomic<int> calls{0};
  // Starts as a non-null address that is only compared, so the null found later proves that a call
  // set it.
  IUnknown* lastSender = reinterpret_cast<IUnknown*>(1);
  DWORD lastType = 0;
};

TEST(InspNotifyRelay, PassesProgressAndResultOnlyToItsTarget) {
  auto relay = qx::makeObject<TInspNotifyRelay>();
  auto sink = qx::makeObject<InspCountingSink>();
  auto value = qx::makeObject<FakeIntScalar>(5);
  // Without a target a well-formed notification is accepted and dropped; the sender gets no error
  // for it.
  EXPECT_EQ(relay->EvDataChanged(nullptr, 3, value.get()), S_OK);  // no target yet
  relay->SetTarget(sink.get());
  // The arguments are checked before anything is passed on: a null value is refused as invalid and
  // type 4 as a failure, and the sink's count stays at 0 for both.
  EXPECT_EQ(relay->EvDataChanged(value.get(), 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(relay->EvDataChanged(value.get(), 4, value.get()), E_FAIL);
  EXPECT_EQ(sink->calls, 0);
  EXPECT_EQ(relay->EvDataChanged(value.get(), 2, value.get()), S_OK);
  EXPECT_EQ(sink->calls, 1);
  // The sink sees a null sender although the relay was given one, so a target cannot use the
  // sender to tell where a notification came from.
  EXPECT_EQ(sink->lastSender, nullptr);
  EXPECT_EQ(sink->lastType, 2u);
  // Clearing the target cuts the connection while the relay itself lives on. A builder that still
  // holds the relay can go on calling it and gets S_OK, but nothing reaches the old target.
  relay->SetTarget(nullptr);
  EXPECT_EQ(relay->EvDataChanged(nullptr, 3, value.get()), S_OK);
  EXPECT_EQ(sink->calls, 1);
  // Each report object has a relay of its own.
  TInspReport a, b;
  EXPECT_NE(a.Relay(), b.Relay());
}

TEST(InspReportViewerRow, ClassTable) {
  const tagFactoryData* row = nullptr;
  for (size_t i = 0; i < kPageClassTableSize; ++i)
    if (*kPageClassTable[i].pClsid == CLSID_InspReportViewer) row = &kPageClassTable[i];
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::u16string(row->pszDescription), u"InspReportViewer");
  EXPECT_EQ(std::u16string(row->pszIcon), u",ICON_INSP_REPORT");
  EXPECT_EQ(row->dwLocaleNameId, 16000u);
  ASSERT_NE(row->ppCategories, nullptr);
  EXPECT_EQ(*row->ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*row->ppCategories[1], CATID_QxPageViewer);
  // The category and served-class lists have no count. They end with a null pointer, so the entry
  // after the last one is checked as well.
  EXPECT_EQ(row->ppCategories[2], nullptr);
  const GUID* served[] = {&CLSID_PlantNode, &CLSID_StationNode, &CLSID_SegmentNode, &CLSID_MachineNode};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*row->ppServedClasses[i], *served[i]) << i;
  EXPECT_EQ(row->ppServedClasses[4], nullptr);
  EXPECT_EQ(row->dwViewerGroupNumber, 5u);
  EXPECT_EQ(row->dwViewerPriority, 50u);
}

// ---- the page ----

// The records of the object's event log that tell why a report was given up: code and text.
// The records of the object's event log that tell why a report was given up: code and text,
// newest first.
std::vector<std::pair<HRESULT, std::u16string>> inspFailureRecords(IObjectContainer* real, const OBJID& id) {
  // Opens the object in the container, asks it for its event log and reads the records as an
  // enumerator. Each step needs the pointer from the one before, so the first failure ends the
  // chain.
  qx::ComPtr<IUnknownContainerObject> object;
  qx::ComPtr<IReadEventLog> log;
  qx::ComPtr<IUnknown> out;
  qx::ComPtr<IEventLog_EnumEvents> list;
  EXPECT_EQ(real->OpenObject(&id, nullptr, IID_IUnknownContainerObject, object.put_void(), 0), S_OK);
  if (!object || FAILED(object->QueryEventLog(nullptr, IID_IReadEventLog, log.put_void())) || !log ||
      FAILED(log->Read(0x7FFFFFFFFFFFFFFFLL, 100, 0, 0xFFFFFF00u, nullptr, 0, out.put())) || !out ||
      FAILED(out->QueryInterface(IID_IEventLog_EnumEvents, list.put_void())))
    return {{S_FALSE, u"no event log"}};
  std::vector<std::pair<HRESULT, std::u16string>> found;
  // Other events of the object may stand in the same log. Only records with this type and this
  // pair of values count, which keeps the record counts in the tests exact.
  for (DWORD i = 0; i < list->GetCount(); ++i)
    if (list->GetType(i) == 0x2400 && list->GetValue3(i) == 3521 && list->GetValue4(i) == 3520)
      found.emplace_back(list->GetValue2(i), list->GetText1(i) ? list->GetText1(i) : u"");
  return found;
}

class InspPage : public RealContainerTest {
 protected:
  // The base class goes first because it provides the container. Then one branch is built, each
  // object inside the one before: Plants, North, Shop 1, Pump 1. The tests bind the page at
  // different levels of this branch.
  void SetUp() override {
    RealContainerTest::SetUp();
    ASSERT_TRUE(classes.registered());
    // A fixed printer name makes the page find a printer on every machine the tests run on; tests
    // about a missing printer replace this function.
    qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
    OBJID root;
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants), S_OK);
    ASSERT_EQ(real->CreateObject(&plants, u"North", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
    ASSERT_EQ(real->CreateObject(&plant, u"Shop 1", &CLSID_SegmentNode, INVALID_GUID, &segment), S_OK);
    ASSERT_EQ(real->CreateObject(&segment, u"Pump 1", &CLSID_MachineNode, INVALID_GUID, &machine), S_OK);
    // The page reaches the shell through its frame: the frame serves the module interaction, which
    // hands out the action and the visual module. All of this must stand before a page gets the
    // frame.
    frame->setService(SID_UserModuleInteraction, shell.get());
    shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
    shell->setModule(qx::kModuleCommonVisual, static_cast<IUserCommonVisualObjects*>(visual.get()));
  }
  void TearDown() override {
    // The printer function is global to the process, so it is taken back before the next test.
    qx::report::setDefaultPrinterFunction({});
    RealContainerTest::TearDown();
  }

  // A page shown on the object; the wait for the first notice is short.
  PageRef open(const OBJID& id, int waitMs = 10000) {
    // The order matters: the wait is shortened before anything can ask for a report, the frame is
    // set before binding, and showing comes last. The checks are EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    PageRef ref(CLSID_InspReportViewer);
    page(ref)->m_nFirstNoticeTimeoutMs = waitMs;
    EXPECT_EQ(ref.eo()->SetFrame(frame.get(), FALSE), S_OK);
    EXPECT_EQ(ref.eo()->BindToObject(real.get(), &id, 0), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    return ref;
  }
  // Gives null when the page is of another class, since the cast is checked at run time.
  static TInspReportViewer* page(const PageRef& ref) { return dynamic_cast<TInspReportViewer*>(ref.page); }

  // A builder result of one machine.
  static qx::ComPtr<FakeInspReport> result(std::u16string_view name = u"Pump 1") {
    auto r = qx::makeObject<FakeInspReport>();
    TInspRep_Machine_tag m{};
    qx::fakes::setRecordText(m.PlantName, u"North");
    qx::fakes::setRecordText(m.SegmentName, u"Shop 1");
    qx::fakes::setRecordText(m.MachineName, name);
    r->Add(&m);
    r->type = 1;
    return r;
  }
  // Notifications have a type: 3 carries a progress number, 2 carries the finished report. A step
  // marked as gated is held back by the builder until the test calls open on it, which lets a test
  // look at the page between two notifications.
  static FakeInspStep progress(ULONG v) { return {3, qx::ComPtr<IUnknown>(qx::makeObject<FakeIntScalar>(v).get())}; }
  static FakeInspStep resultStep(const qx::ComPtr<FakeInspReport>& r, bool gated = false) {
    return {2, qx::ComPtr<IUnknown>(r->unknown()), gated};
  }

  qx::ComPtr<IUserPropStorage> props(const OBJID& id) {
    qx::ComPtr<IUserPropStorage> p;
    EXPECT_EQ(real->OpenObject(&id, nullptr, IID_IUserPropStorage, p.put_void(), 0), S_OK);
    return p;
  }
  // The stored report of the object: its machine count, or -1 when none can be read.
  int storedMachines(const OBJID& id) {
    // A failed read and a success without an object both give -1, so 0 is left to mean a stored
    // report without machines.
    qx::ComPtr<IInspRep_Machines> m;
    if (FAILED(props(id)->GetUserProp(0, 0, CLSID_InspRep, IID_IInspRep_Machines, m.put_void())) || !m) return -1;
    return static_cast<int>(m->GetCount());
  }
  // The array is stored in the order in which the page reads it: the packed settings word, the
  // begin and the end of the interval. The function returns nothing because ASSERT_EQ needs that.
  void storeSettings(const OBJID& id, std::vector<int64_t> values) {
    qx::ComPtr<ITimeArray> a;
    ASSERT_EQ(CoCreateInstance(CLSID_TimeArray, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeArray, a.put_void()), S_OK);
    for (int64_t v : values) a->Add(v);
    ASSERT_EQ(props(id)->SetUserProp(0, 0, CLSID_TimeArray, a.get()), S_OK);
  }
  std::vector<int64_t> storedSettings(const OBJID& id) {
    qx::ComPtr<ITimeArray> a;
    // Nothing stored gives an empty vector, which the tests use to tell "not written" from
    // "written with the defaults".
    if (FAILED(props(id)->GetUserProp(0, 0, CLSID_TimeArray, IID_ITimeArray, a.put_void()))) return {};
    return std::vector<int64_t>(a->Ary(), a->Ary() + a->GetCount());
  }
  std::vector<std::pair<HRESULT, std::u16string>> failureRecords(const OBJID& id) {
    return inspFailureRecords(real.get(), id);
  }
  static bool shown(QLabel* l) { return !l->isHidden(); }
  static QWidget* mainWindow(const PageRef& ref) { return ref.page->ContainerForm()->window(); }

  qx::fakes::InspRepClasses classes;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = qx::fakes::FakeEditObjectFrame::create();
  qx::ComPtr<qx::fakes::FakeModuleInteraction> shell = qx::fakes::FakeModuleInteraction::create();
  qx::ComPtr<qx::fakes::FakeActionModule> actions = qx::fakes::FakeActionModule::create();
  qx::ComPtr<qx::fakes::FakeCommonVisual> visual = qx::fakes::FakeCommonVisual::create();
  OBJID plants, plant, segment, machine;
};

TEST_F(InspPage, FormTextsAndStateTexts) {
  PageRef ref = open(plant);
  TTInspReportViewer_frm* f = page(ref)->ReportForm();
  EXPECT_EQ(f->VIEWER->text(), "Report parameters...");
  EXPECT_EQ(f->PRINT_REPORT->text(), "Print report");
  EXPECT_EQ(f->CREATE_REPORT->text(), "Create report");
  EXPECT_EQ(f->SAVE_REPORT->text(), "Save report");
  EXPECT_EQ(f->lblNotReportReady->text(),
            "No report has been created so far.\n\nUse the\"Create\" button or \n\"Create report\" popup menu command "
            "to create one.");
  EXPECT_EQ(InspLabelText(IDS_INSP_CREATE_FAILED),
            "Failed to create report.\n\nCheck that your printer is installed properly and available.");
  EXPECT_EQ(InspLabelText(IDS_INSP_NO_ANSWER), "Failed to create report.\n\nPlease refer to the Event log.");
  EXPECT_EQ(resText(IDS_INSP_CANNOT_VIEW), "Impossible to view.");
  EXPECT_EQ(resText(IDS_INSP_NO_PRINTER), "System default printer not found.");
  EXPECT_EQ(resText(IDS_INSP_PRINT_IMPOSSIBLE), "Printing not possible.");
  EXPECT_EQ(resText(IDS_INSP_LOADING), "Loading data...");
  EXPECT_EQ(resText(IDS_INSP_SETTINGS_CHANGED), "Report settings have been changed.\nCreate a new report?");
  EXPECT_EQ(resText(IDS_INSP_REPORT), "Inspection report");
  // The pop-up menu: create, save, print, a separator, parameters.
  const auto items = f->pmReports->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0], f->CREATE_REPORT);
  EXPECT_EQ(items[1], f->SAVE_REPORT);
  EXPECT_EQ(items[2], f->PRINT_REPORT);
  EXPECT_TRUE(items[3]->isSeparator());
  EXPECT_EQ(items[4], f->VIEWER);
}

TEST_F(InspPage, SettingsDefaultAndStoredWithThePlant) {
  {
    // The block ends the life of the page, and with that the binding. The settings are written
    // then, so the stored array can only be checked after the block.
    PageRef ref = open(plant);
    TInspReportViewer* p = page(ref);
    EXPECT_EQ(p->m_nIntervalKind, 1);
    EXPECT_EQ(p->m_nContents, 0u);
    EXPECT_FALSE(p->m_bAlarmOnly);
    // 864000000000 ticks of 100 nanoseconds are 86400 seconds: the default interval is exactly one
    // day. Its end is cut to the whole minute.
    EXPECT_EQ(inspPageTicksOf(p->m_ftEnd) - inspPageTicksOf(p->m_ftBegin), 864000000000ull);
    SYSTEMTIME end{};
    FileTimeToSystemTime(&p->m_ftEnd, &end);
    EXPECT_EQ(end.wSecond, 0);
    EXPECT_EQ(end.wMilliseconds, 0);
    // Nothing stored: the report state says so.
    EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NOT_READY));
  }
  // Unbinding wrote the settings with the plant.
  ASSERT_EQ(storedSettings(plant).size(), 3u);
  // 0x0100 is kind 1 with contents 0 and no alarm flag, the same defaults as checked above.
  EXPECT_EQ(storedSettings(plant)[0], 0x0100);

  // A machine below the plant uses the plant's array; a short array leaves the defaults.
  storeSettings(plant, {0x0231, 1000, 2000});
  {
    PageRef ref = open(machine);
    TInspReportViewer* p = page(ref);
    // Settings and report go by different objects: the settings belong to the plant found above
    // the machine, while the report is made for the machine itself.
    EXPECT_EQ(p->PlantObjid(), plant);
    EXPECT_EQ(p->ReportTarget(), machine);
    EXPECT_EQ(p->m_nIntervalKind, 2);
    EXPECT_EQ(p->m_nContents, 3u);
    EXPECT_TRUE(p->m_bAlarmOnly);
    EXPECT_EQ(inspPageTicksOf(p->m_ftBegin), 1000u);
    EXPECT_EQ(inspPageTicksOf(p->m_ftEnd), 2000u);
  }
  // Two values instead of three. The word alone would give kind 3 and contents 3, but the array is
  // refused as a whole and the page keeps kind 1 and contents 0.
  storeSettings(plant, {0x0331, 1000});
  {
    PageRef ref = open(segment);
    EXPECT_EQ(page(ref)->m_nIntervalKind, 1);
    EXPECT_EQ(page(ref)->m_nContents, 0u);
  }

  // Bound again to a plant without settings, the page has the defaults, not the first plant's,
  // and leaving stores the defaults with that plant.
  storeSettings(plant, {0x0231, 1000, 2000});
  OBJID south{};
  ASSERT_EQ(real->CreateObject(&plants, u"South", &CLSID_PlantNode, INVALID_GUID, &south), S_OK);
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  // Makes sure the page really holds the first plant's settings; otherwise the defaults found
  // after binding again would prove nothing.
  ASSERT_TRUE(p->m_bAlarmOnly);
  ASSERT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &south, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  EXPECT_EQ(p->PlantObjid(), south);
  EXPECT_EQ(p->m_nIntervalKind, 1);
  EXPECT_EQ(p->m_nContents, 0u);
  EXPECT_FALSE(p->m_bAlarmOnly);
  EXPECT_EQ(inspPageTicksOf(p->m_ftEnd) - inspPageTicksOf(p->m_ftBegin), 864000000000ull);
  ASSERT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  ASSERT_EQ(storedSettings(south).size(), 3u);
  EXPECT_EQ(storedSettings(south)[0], 0x0100);
  // The defaults of the second binding went to the south plant only; the first plant still has its
  // own three values.
  EXPECT_EQ(storedSettings(plant), (std::vector<int64_t>{0x0231, 1000, 2000}));
}

TEST_F(InspPage, ProgressThenResultIsShownAndStored) {
  auto r = result();
  // The progress comes at once and the result is gated, so the page can be examined in the middle
  // of a build.
  classes.script = {progress(40), resultStep(r, true)};
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  p->CreateReport();
  // The progress ended the wait; the window stays held until the result.
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->NotificationsHandled() == 1; }));
  ASSERT_EQ(classes.builders().size(), 1u);
  auto builder = classes.builders()[0];
  EXPECT_EQ(builder->period(), 1000u);
  EXPECT_TRUE(p->MainWindowHeld());
  EXPECT_FALSE(mainWindow(ref)->isEnabled());
  // While the page holds the main window, even closing is refused, so the page cannot lose its
  // window in the middle of a build.
  EXPECT_FALSE(mainWindow(ref)->close());
  EXPECT_EQ(visual->progress()->position(), 40);
  EXPECT_EQ(visual->text()->text(), u"");
  auto request = builder->request();
  LONG kind = 0, filter = 0, contents = -1;
  FILETIME s{}, e{};
  request->GetDataType(&kind);
  request->GetAlarmFilter(&filter);
  request->GetComposition(&contents);
  request->GetInterval(&s, &e);
  // The defaults as the builder gets them: kind 1, filter 2 for a page that is not limited to
  // alarms, contents 0. Kind 1 takes the global interval, so the page's own day does not appear in
  // the request.
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(filter, 2);
  EXPECT_EQ(contents, 0);
  EXPECT_EQ(inspPageTicksOf(s), 0u);  // the global interval holds all data
  EXPECT_EQ(inspPageTicksOf(e), ~uint64_t{0});

  // Lets the gated result go. From here the page has to release the window, set the creation time,
  // store the report and show it.
  builder->open();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->ReportReady(); }));
  EXPECT_FALSE(p->MainWindowHeld());
  EXPECT_TRUE(mainWindow(ref)->isEnabled());
  EXPECT_EQ(visual->progress()->position(), 100);
  EXPECT_NE(inspPageTicksOf(FILETIME{r->time}), ~uint64_t{0});  // the creation time was set
  EXPECT_FALSE(shown(p->ReportForm()->lblNotReportReady));
  // The report is stored with the object it was made for and not with the plant, unlike the
  // settings.
  EXPECT_EQ(storedMachines(machine), 1);
  EXPECT_EQ(storedMachines(plant), -1);
  EXPECT_TRUE(p->ReportForm()->PRINT_REPORT->isEnabled());
  EXPECT_TRUE(actions->isEnabled(u"SAVE_DATA"));
}

TEST_F(InspPage, BuilderErrorShowsItsDescription) {
  // The description as written ("<B>" is a tag), never read as markup.
  for (const std::u16string& text : {std::u16string(u"Archive <B> not reachable"), std::u16string()}) {
    // The error arrives with type 3, the same as progress, so the page has to tell the two apart
    // by the object the notification carries. The second round has an empty description, for which
    // the error label stays hidden.
    classes.script = {progress(10), {3, qx::ComPtr<IUnknown>(qx::makeObject<FakeInspError>(E_ABORT, text).get())}};
    PageRef ref = open(machine);
    TInspReportViewer* p = page(ref);
    p->CreateReport();
    ASSERT_TRUE(qx::test::pumpUntil([&] { return p->NotificationsHandled() == 2; }));
    TTInspReportViewer_frm* f = p->ReportForm();
    EXPECT_EQ(f->lblNotReportReady->text(), InspLabelText(IDS_INSP_CREATE_FAILED));
    EXPECT_EQ(shown(f->lblErrorMessage), !text.empty());
    if (!text.empty()) {
      // The accessible name is compared, which is the text as a reader gets it. If "<B>" were
      // taken as markup, it would be missing here.
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f->lblErrorMessage);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->text(QAccessible::Name), QString::fromStdU16String(text));
    }
    EXPECT_FALSE(p->ReportReady());
    EXPECT_TRUE(mainWindow(ref)->isEnabled());
    // The progress of 10 is taken back, so the shell does not keep showing a build that has ended.
    EXPECT_EQ(visual->progress()->position(), 0);
    EXPECT_FALSE(f->PRINT_REPORT->isEnabled());
  }
}

TEST_F(InspPage, NoNoticeEndsTheWaitAndALateResultIsStillShown) {
  auto r = result();
  classes.script = {resultStep(r, true)};
  PageRef ref = open(machine, 30);
  TInspReportViewer* p = page(ref);
  std::u16string statusDuringWait;
  // CreateReport returns only after its wait, when the status text is already cleared. A timer of
  // zero length fires in the event loop of that wait and catches the text while it is shown.
  QTimer::singleShot(0, [&] { statusDuringWait = visual->text()->text(); });
  p->CreateReport();
  EXPECT_EQ(QString::fromStdU16String(statusDuringWait), resText(IDS_INSP_LOADING));
  EXPECT_EQ(visual->text()->text(), u"");
  EXPECT_FALSE(p->Waiting());
  EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NO_ANSWER));
  EXPECT_TRUE(shown(p->ReportForm()->lblNotReportReady));
  EXPECT_TRUE(mainWindow(ref)->isEnabled());
  // The text sends the user to the event log: the machine's log tells that no answer came.
  using Records = std::vector<std::pair<HRESULT, std::u16string>>;
  // 0x800705B4 is the Windows timeout error, 1460 or 0x5B4, as an HRESULT.
  EXPECT_EQ(failureRecords(machine), (Records{{static_cast<HRESULT>(0x800705B4u), u"\r\nThe report builder did not answer."}}));
  // The end of the wait does not cut the builder off. Its result still gets through the relay and
  // replaces the failure text with the report.
  classes.builders()[0]->open();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->ReportReady(); }));
  EXPECT_EQ(storedMachines(machine), 1);

  // A builder that cannot be made: no notice, the same text after the wait, and the reason
  // with its code in the log.
  classes.buildersAvailable = false;
  // The request before has left a finished report on the page. This one must clear that state
  // although no builder exists, or the page would still claim to be ready.
  p->CreateReport();
  EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NO_ANSWER));
  EXPECT_FALSE(p->ReportReady());
  EXPECT_FALSE(p->MainWindowHeld());
  const Records records = failureRecords(machine);
  // The record of the timeout is still there and the new one stands before it, so index 0 is the
  // failed start.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(FAILED(records[0].first));  // newest first
  EXPECT_EQ(records[0].second, u"\r\nThe report builder could not be started.");
}

// The page where no report class is served: what cannot be made is named in the event log.
class InspPageWithoutReportClasses : public RealContainerTest {
 protected:
  void SetUp() override {
    RealContainerTest::SetUp();
    qx::report::setDefaultPrinterFunction([] { return QStringLiteral("Office"); });
    OBJID root, plants, plant, segment;
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants), S_OK);
    ASSERT_EQ(real->CreateObject(&plants, u"North", &CLSID_PlantNode, INVALID_GUID, &plant), S_OK);
    ASSERT_EQ(real->CreateObject(&plant, u"Shop 1", &CLSID_SegmentNode, INVALID_GUID, &segment), S_OK);
    ASSERT_EQ(real->CreateObject(&segment, u"Pump 1", &CLSID_MachineNode, INVALID_GUID, &machine), S_OK);
  }
  void TearDown() override {
    qx::report::setDefaultPrinterFunction({});
    RealContainerTest::TearDown();
  }
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = qx::fakes::FakeEditObjectFrame::create();
  OBJID machine{};
};

TEST_F(InspPageWithoutReportClasses, TheClassThatCannotBeMadeIsNamedInTheEventLog) {
  PageRef ref(CLSID_InspReportViewer);
  auto* p = dynamic_cast<TInspReportViewer*>(ref.page);
  ASSERT_TRUE(p);
  p->m_nFirstNoticeTimeoutMs = 30;
  ASSERT_EQ(ref.eo()->SetFrame(frame.get(), FALSE), S_OK);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &machine, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  p->CreateReport();
  EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NO_ANSWER));
  EXPECT_FALSE(p->MainWindowHeld());
  const auto records = inspFailureRecords(real.get(), machine);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, REGDB_E_CLASSNOTREG);
  const std::u16string& text = records[0].second;
  // Searching backwards from position 0 can only match at the start, so this tests how the text
  // begins. The class id after the brace is left open.
  EXPECT_EQ(text.rfind(u"\r\nThe report builder could not be started.\r\nclass {", 0), 0u) << qx::toUtf8(text);
  EXPECT_NE(text.find(u"is not registered"), std::u16string::npos) << qx::toUtf8(text);
}

TEST_F(InspPage, AResultThatCannotBeStoredLeavesThePageNotReady) {
  FakeInspReport::failWrites = true;
  // The result arrives complete and only writing it fails. The notification counts as handled, yet
  // the page treats the report as not created, so a report on show is one that was stored.
  classes.script = {resultStep(result())};
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  p->CreateReport();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->NotificationsHandled() == 1; }));
  EXPECT_FALSE(p->ReportReady());
  EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_CREATE_FAILED));
  EXPECT_TRUE(mainWindow(ref)->isEnabled());
}

TEST_F(InspPage, TwoPagesBuildAtOnceEachWithItsOwnNotifications) {
  // Both builders run the same script. Each CreateReport returns once its own progress has come
  // in, so both builds stand at their gate before either result is let go.
  classes.script = {progress(20), resultStep(result(u"Pump 1"), true)};
  PageRef a = open(plant);
  PageRef b = open(machine);
  page(a)->CreateReport();
  page(b)->CreateReport();
  auto builders = classes.builders();
  ASSERT_EQ(builders.size(), 2u);
  for (auto& builder : builders) builder->open();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return page(a)->ReportReady() && page(b)->ReportReady(); }));
  // Two each, the progress and the result. A notification that went to the wrong page would make
  // one count too high and the other too low.
  EXPECT_EQ(page(a)->NotificationsHandled(), 2);
  EXPECT_EQ(page(b)->NotificationsHandled(), 2);
  EXPECT_EQ(storedMachines(plant), 1);
  EXPECT_EQ(storedMachines(machine), 1);
  EXPECT_TRUE(mainWindow(a)->isEnabled());
  EXPECT_TRUE(mainWindow(b)->isEnabled());
}

TEST_F(InspPage, UnbindingDuringABuildGivesTheWindowBackAndNothingLateArrives) {
  classes.script = {progress(30), resultStep(result(), true)};
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  p->CreateReport();
  auto builder = classes.builders()[0];
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->NotificationsHandled() == 1; }));
  EXPECT_FALSE(mainWindow(ref)->isEnabled());
  const int handled = p->NotificationsHandled();
  // Unbinding in the middle of a build must do two things: release the window, since no result
  // will come to do it, and cut the connection to the builder, which may still be running on its
  // thread.
  EXPECT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  EXPECT_FALSE(p->MainWindowHeld());
  EXPECT_TRUE(mainWindow(ref)->isEnabled());
  EXPECT_FALSE(builder->advised());
  builder->open();
  // Waits for the builder's thread to end, so the count below is final and not just early.
  builder->waitEnded();
  EXPECT_EQ(builder->sent(), 1);  // the result was never sent
  // A condition that is never true makes the pump run its full time, which gives a notification
  // still in the queue the chance to show up.
  qx::test::pumpUntil([] { return false; }, 20);
  EXPECT_EQ(p->NotificationsHandled(), handled);
  EXPECT_EQ(storedMachines(machine), -1);

  // Unbound while still waiting for the first notice.
  classes.script = {};
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &machine, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  QTimer::singleShot(0, [&] { ref.eo()->UnbindFromObject(); });
  p->CreateReport();
  EXPECT_FALSE(p->MainWindowHeld());
  EXPECT_EQ(p->ReportForm(), nullptr);
}

TEST_F(InspPage, ANewRequestDropsWhatTheOneBeforeStillHadQueued) {
  classes.script = {resultStep(result(), true)};
  PageRef ref = open(machine, 30);
  TInspReportViewer* p = page(ref);
  p->CreateReport();  // no notice within the wait
  auto first = classes.builders()[0];
  first->open();
  // The event loop must not run between here and the second request. Pumping would deliver the
  // first result and the case under test would be gone.
  first->waitEnded();  // its result is queued, not yet handled
  ASSERT_EQ(first->sent(), 1);
  classes.script = {};
  // The wait of this second request runs the event loop, which would hand over the first builder's
  // queued result. It has to be dropped before that, or an old report would be shown and stored as
  // the answer to the new request.
  p->CreateReport();
  qx::test::pumpUntil([] { return false; }, 20);
  EXPECT_EQ(p->NotificationsHandled(), 0);
  EXPECT_FALSE(p->ReportReady());
  EXPECT_EQ(storedMachines(machine), -1);
  EXPECT_EQ(p->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NO_ANSWER));
}

TEST_F(InspPage, StoredReportIsShownOnReopeningWithoutARequest) {
  auto r = result();
  classes.script = {resultStep(r)};
  {
    // This page lives only inside the block, so the next one has nothing but the container to take
    // the report from.
    PageRef ref = open(machine);
    page(ref)->CreateReport();
    ASSERT_TRUE(qx::test::pumpUntil([&] { return page(ref)->ReportReady(); }));
  }
  const uint64_t created = inspPageTicksOf(r->time);
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  EXPECT_TRUE(p->ReportReady());
  // Still the single builder of the first page: opening again reads the stored report and asks for
  // nothing.
  EXPECT_EQ(classes.builders().size(), 1u);
  ASSERT_NE(p->Report()->data(), nullptr);
  SYSTEMTIME st{};
  const FILETIME ft = inspPageFileTimeOf(created);
  FileTimeToSystemTime(&ft, &st);
  EXPECT_EQ(p->Report()->data()->created.wMinute, st.wMinute);  // the stored creation time
  EXPECT_FALSE(shown(p->ReportForm()->lblNotReportReady));

  // A result stored without its request cannot be read back: "no report".
  ASSERT_EQ(props(segment)->SetUserProp(0, 0, CLSID_InspRep, r->unknown()), S_OK);
  PageRef other = open(segment);
  EXPECT_FALSE(page(other)->ReportReady());
  EXPECT_EQ(page(other)->ReportForm()->lblNotReportReady->text(), InspLabelText(IDS_INSP_NOT_READY));
  EXPECT_TRUE(shown(page(other)->ReportForm()->lblNotReportReady));
}

TEST_F(InspPage, WithoutADefaultPrinterThePdfPrinterStandsIn) {
  classes.script = {resultStep(result())};
  {
    PageRef ref = open(machine);
    page(ref)->CreateReport();
    ASSERT_TRUE(qx::test::pumpUntil([&] { return page(ref)->ReportReady(); }));
  }
  // The printer goes away only after the report is stored, so the second page has to show and
  // print an existing report without one.
  qx::report::setDefaultPrinterFunction([] { return QString(); });
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  TTInspReportViewer_frm* f = p->ReportForm();
  EXPECT_TRUE(p->PrinterPresent());
  EXPECT_TRUE(p->ReportReady());  // the stored report is shown
  EXPECT_TRUE(f->PRINT_REPORT->isEnabled());
  // Printed into the data folder's PDF file after the usual question, which names no printer.
  const QString pdf = qx::report::pdfOutputFile(QStringLiteral("Inspection report"));
  // Removes a file left by an earlier run, so the pages counted below come from this print.
  QFile::remove(pdf);
  qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
    boxes.push_back(o);
    return IDYES;
  });
  boxes.clear();
  p->PrintReport();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(QString::fromStdU16String(boxes[0].text), resText(IDS_INSP_PRINT_QUESTION));
  EXPECT_GE(qx::test::pdfPages(pdf), 1);
  // A print that fails (a folder where the file goes) says so after the question.
  ASSERT_TRUE(QFile::remove(pdf));
  // A folder with the name of the output file makes the file impossible to create, which gives a
  // print failure that does not depend on a printer.
  ASSERT_TRUE(QDir().mkpath(pdf));
  boxes.clear();
  p->PrintReport();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(QString::fromStdU16String(boxes[1].text), resText(IDS_INSP_PRINT_IMPOSSIBLE));
  EXPECT_EQ(QString::fromStdU16String(boxes[1].caption), resText(IDS_INSP_PRINT_CAPTION));
  // The folder has to go, or the next print to this path would fail as well.
  EXPECT_TRUE(QDir(pdf).removeRecursively());
}

TEST_F(InspPage, DialogWritesAndAsksOnlyWhenSomethingChanged) {
  classes.script = {resultStep(result())};
  PageRef ref = open(plant);
  TInspReportViewer* p = page(ref);
  p->CreateReport();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->ReportReady(); }));
  // Creating a report does not write the settings. They are still missing here, so whatever is
  // stored later comes from the dialog.
  ASSERT_TRUE(storedSettings(plant).empty());
  boxes.clear();
  // Replaces the modal dialog: it confirms the form as it was filled and reports Accepted only
  // when the form takes its input.
  p->RunParamsDialog = [](TInspParamsForm& d) { return d.OKActionExecute() ? int(QDialog::Accepted) : 0; };
  // The dialog gives whole days and always the vibration parameters: settings of that form come
  // back unchanged.
  SYSTEMTIME day{2026, 3, 4, 5, 0, 0, 0, 0};
  SystemTimeToFileTime(&day, &p->m_ftBegin);
  day.wHour = 23;
  day.wMinute = day.wSecond = 59;
  day.wMilliseconds = 999;
  SystemTimeToFileTime(&day, &p->m_ftEnd);
  p->m_nContents = kInspContentsVibration;
  p->OnViewerAction();
  // Confirming without a change neither writes nor asks, so a click on OK does not push the user
  // towards a new report.
  EXPECT_TRUE(storedSettings(plant).empty());
  EXPECT_TRUE(boxes.empty());

  p->RunParamsDialog = [](TInspParamsForm& d) {
    d.rbDataType2->setChecked(true);
    d.rbAlarmPoints->setChecked(true);
    return d.OKActionExecute() ? int(QDialog::Accepted) : 0;
  };
  p->OnViewerAction();
  ASSERT_EQ(storedSettings(plant).size(), 3u);
  // 0x0221 is kind 2, contents 2 for the vibration parameters, and the alarm flag.
  EXPECT_EQ(storedSettings(plant)[0], 0x0221);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(QString::fromStdU16String(boxes[0].text), resText(IDS_INSP_SETTINGS_CHANGED));
  EXPECT_EQ(QString::fromStdU16String(boxes[0].caption), resText(IDS_MESSAGE));
  EXPECT_EQ(classes.builders().size(), 1u);  // answered No: no new request
  EXPECT_TRUE(p->ReportReady());
}

TEST_F(InspPage, ActionsCookiesPanelAndPopupItems) {
  PageRef ref = open(machine);
  TInspReportViewer* p = page(ref);
  const auto log = actions->log();
  auto has = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) != log.end(); };
  EXPECT_TRUE(has("push CREATE_REPORT"));
  EXPECT_TRUE(has("push PRINT_REPORT"));
  EXPECT_TRUE(has("show-panel REPORT"));
  EXPECT_TRUE(actions->isEnabled(u"VIEWER"));
  EXPECT_TRUE(actions->isEnabled(u"CREATE_REPORT"));
  // Printing and saving need a report, so both start disabled; the parameters and the creation are
  // open at once.
  EXPECT_FALSE(actions->isEnabled(u"PRINT_REPORT"));
  EXPECT_FALSE(p->ReportForm()->SAVE_REPORT->isEnabled());
  // Kept for the end of the test: hiding the page sets both members to -1, and the cookies are
  // needed to find their entries in the log.
  const LONG create = p->m_nCreateCookie, print = p->m_nPrintCookie;
  EXPECT_GT(create, 0);
  EXPECT_GT(print, 0);

  // The shell's button and the pop-up item both create a report.
  classes.script = {resultStep(result())};
  auto handler = actions->handler(u"CREATE_REPORT");
  ASSERT_TRUE(handler);
  auto button = qx::fakes::FakeUserButton::create(u"CREATE_REPORT");
  // Goes the way of a click on the shell's own button: the handler finds the command by the
  // button's name.
  handler->OnEvent(static_cast<IUserButton*>(button.get()), 0, 0);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->ReportReady(); }));
  EXPECT_TRUE(actions->isEnabled(u"PRINT_REPORT"));
  p->ReportForm()->CREATE_REPORT->trigger();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return p->ReportReady(); }));
  // One builder for each way, so the pop-up item made a request of its own and the ready state was
  // not just left over from the first.
  EXPECT_EQ(classes.builders().size(), 2u);
  // Parameters and printing: the pop-up items and the shell's buttons alike.
  int dialogs = 0;
  // Counts the call and returns 0, which stands for a dialog that was cancelled, so no settings
  // change and no question follows.
  p->RunParamsDialog = [&](TInspParamsForm&) { return ++dialogs, 0; };
  p->ReportForm()->VIEWER->trigger();
  auto viewer = qx::fakes::FakeUserButton::create(u"VIEWER");
  actions->handler(u"VIEWER")->OnEvent(static_cast<IUserButton*>(viewer.get()), 0, 0);
  EXPECT_EQ(dialogs, 2);
  boxes.clear();
  p->ReportForm()->PRINT_REPORT->trigger();
  auto printButton = qx::fakes::FakeUserButton::create(u"PRINT_REPORT");
  actions->handler(u"PRINT_REPORT")->OnEvent(static_cast<IUserButton*>(printButton.get()), 0, 0);
  ASSERT_EQ(boxes.size(), 2u);  // the print question, answered No both times
  EXPECT_EQ(QString::fromStdU16String(boxes[0].caption), resText(IDS_INSP_PRINT_CAPTION));

  // Drops the entries of showing the page, so what is found below was caused by hiding it.
  actions->clearLog();
  ref.eo()->Command(F_EO_HIDE);
  const auto hidden = actions->log();
  auto hasHidden = [&](const std::string& entry) {
    return std::find(hidden.begin(), hidden.end(), entry) != hidden.end();
  };
  EXPECT_TRUE(hasHidden("hide-panel REPORT"));
  // The handler must be taken off with the very cookie that its push returned; the log entry holds
  // both the name and the number.
  EXPECT_TRUE(hasHidden("pop CREATE_REPORT " + std::to_string(create)));
  EXPECT_TRUE(hasHidden("pop PRINT_REPORT " + std::to_string(print)));
  EXPECT_FALSE(actions->isEnabled(u"VIEWER"));
  EXPECT_EQ(p->m_nCreateCookie, -1);
  EXPECT_EQ(p->m_nPrintCookie, -1);
}

TEST_F(InspPage, BindingReplacesTheReportObjectAndOtherClassesGetAnEmptyPage) {
  PageRef ref(CLSID_InspReportViewer);
  TInspReportViewer* p = page(ref);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &machine, 0), S_OK);
  TInspReport* first = p->Report();
  ASSERT_NE(first, nullptr);
  // A factory that gives nothing. Binding must fail, and the report object of the binding before
  // must be gone rather than stay on the page with the new one.
  p->MakeReport = [] { return std::unique_ptr<TInspReport>(); };
  EXPECT_EQ(ref.eo()->BindToObject(real.get(), &machine, 0), E_UNEXPECTED);
  EXPECT_EQ(p->Report(), nullptr);
  ref.eo()->UnbindFromObject();
  p->MakeReport = nullptr;

  // The root of the plants is not among the classes the page serves. The page still opens, but
  // with its texts hidden and no plant, and a request to create a report does nothing.
  PageRef root = open(plants);
  TTInspReportViewer_frm* f = page(root)->ReportForm();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(shown(f->lblNotReportReady));
  EXPECT_FALSE(shown(f->lblErrorCode));
  EXPECT_FALSE(qx::isValidObjid(page(root)->PlantObjid()));
  page(root)->CreateReport();
  EXPECT_TRUE(classes.builders().empty());
  // A shop without a plant above it.
  OBJID loose;
  // The container may refuse a shop directly below the root; the rest is checked only when it
  // allows one.
  if (real->CreateObject(&plants, u"Loose", &CLSID_SegmentNode, INVALID_GUID, &loose) == S_OK) {
    PageRef orphan = open(loose);
    EXPECT_FALSE(qx::isValidObjid(page(orphan)->PlantObjid()));
    EXPECT_FALSE(shown(page(orphan)->ReportForm()->lblNotReportReady));
  }
}

using ScreenshotInspPage = InspPage;

// The page once its report is built: the state texts gone, the report's preview filling the
// page's scroll box with its tool bar and counter, the report of the machine on the page, and
// the page's menu with printing and saving open.
TEST_F(ScreenshotInspPage, ReportShownInThePage) {
  classes.script = {resultStep(result())};
  PageRef ref = open(machine);
  QWidget* w = ref.page->ContainerForm();
  // A fixed size keeps the layout, and with it the picture and the width check below, the same
  // from run to run.
  w->resize(900, 600);
  w->show();
  page(ref)->CreateReport();
  ASSERT_TRUE(qx::test::pumpUntil([&] { return page(ref)->ReportReady(); }));
  const QImage shot = qx::test::screenshot(w, QStringLiteral("inspection-report-page"));
  TTInspReportViewer_frm* f = page(ref)->ReportForm();
  ASSERT_NE(f, nullptr);
  for (QLabel* l : {f->lblNotReportReady, f->lblErrorMessage, f->lblErrorCode})
    EXPECT_FALSE(look::shows(w, l)) << l->objectName().toStdString();
  auto* preview = dynamic_cast<TCustPreview*>(TQRCustomPreviewInterface::host().current());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->parentWidget(), f->scrollBox());
  EXPECT_TRUE(look::shows(w, f->scrollBox()));
  // The preview covers the whole inside of the scroll box, and the box takes more than nine tenths
  // of the window: over 810 of 900 pixels.
  EXPECT_EQ(preview->geometry(), f->scrollBox()->contentsRect());
  EXPECT_GT(f->scrollBox()->width(), w->width() * 9 / 10);
  expectPreviewPanel(w, preview->panel(), QStringLiteral("Page 1 of 1"));
  // The report of the one machine: the plant's title, the basis of the last inspection, the shop's
  // bar and the machine's header without data times.
  qx::report::PreviewControl* control = preview->QRPreview1();
  // The page as a list of drawn texts with their positions, so wording and order can be checked
  // without reading pixels.
  const look::Drawing report = shownPage(control);
  expectDownThePage(report, {"North", "Report on machinery condition",
                             "According to the latest inspection of the machine", "All machine points are included",
                             "Shop 1", " Machine: ", "Fundamental frequencies:", "Measurement points:", "Point code"});
  const look::DrawnText* header = report.text(QStringLiteral(" Machine: "));
  EXPECT_EQ(look::joined(report.line(header->at.y())),
            look::joined({" Machine: ", "Shop 1", " \\ ", "Pump 1", ", table contains data from ", ":  -"}));
  for (const char* t : {"North", "Pump 1", "Shop 1"}) {
    const look::DrawnText* d = report.text(QString::fromUtf8(t));
    ASSERT_NE(d, nullptr) << t;
    // Ties the two views together: a text found in the drawing must also be visible at its place
    // in the picture of the window.
    EXPECT_TRUE(textOnScreen(shot, control, *d, w)) << t;
  }
  // The page's menu: create, save, print, a separator, the parameters; all open with a report
  // shown and a printer present.
  QStringList items;
  for (QAction* a : f->pmReports->actions()) {
    items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  }
  EXPECT_EQ(look::joined(items),
            look::joined({"Create report", "Save report", "Print report", "-", "Report parameters..."}));
}

}  // namespace
}  // namespace pvtest
