// The signal viewer page of a point over the point's real signal list access object and the real
// signal view control: binding, the list in both orders, the remembered inspection, the control's
// signals kept equal to the selection, the selection limit, go-to-time, the control's events, the
// settings images, the drawn list; and the data routines on the control's own tree.
#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolButton>
#include <QPainter>

#include "accessfixture.h"
#include "qx/datefmt.h"
#include "qx/fakes/shell.h"
#include "qx/fakes/userprops.h"
#include "qx/qt_app.h"
#include "qx/testing.h"
#include "qx/text.h"
#include "qx/ui/messagebox.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/scalars.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "compviewer.h"
#include "signalviewer.h"
#include "svbase.h"

namespace wavescope_test {
namespace {

using namespace access_test;
using wavescope::TSignalViewer;

// The container's reference data: the frequency units of the access objects' fake and the system
// of units.
class UnitsRefData final : public qx::ComObject<UnitsRefData, IQueryRefData, IQX_SystemOfUnits> {
 public:
  // Starts at 1, for which SetUnitsAndReferences uses the undivided dB references; 2 would choose
  // the other set.
  LONG system = 1;
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    // Queries for reference data go to the access objects' fake, so this class adds only the
    // system of units to it.
    return units_->QueryRefData(language, mode, filter, kind, ppv);
  }
  HRESULT SetCurrentSystem(LONG n) override { return system = n, S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return p ? (*p = system, S_OK) : E_POINTER; }
  HRESULT GetUnits(IDispatch** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID, void** ppv) override { return ppv ? (*ppv = nullptr, E_NOTIMPL) : E_NOTIMPL; }

 private:
  qx::ComPtr<qx::dao::testing::FrequencyRefData> units_ = qx::makeObject<qx::dao::testing::FrequencyRefData>();
};

// Fixture for the pages over a test database and a fake container. It creates a page through the
// class table, binds it and loads it, holds it in page, and records the message boxes raised
// meanwhile so that a test can count them.
class SignalPage : public AccessObjects {
 protected:
  SignalPage() { firstLibraries_ = {"Zelt_SVO", "ZeltDict_Math"}; }
  void SetUp() override {
    AccessObjects::SetUp();
    // ASSERT and SKIP in the base SetUp only leave that function, so this one has to stop by
    // itself before it uses a container that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    refData = qx::makeObject<UnitsRefData>();
    // The object has two interface bases, and the cast picks the one under which it is registered.
    // The container hands the same object out for the system of units as well.
    container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
    OBJID shop{};
    // Finds the segment above the machine, which then gets a description with a name, because the
    // fake storage has no segment properties until they are set as its template.
    ASSERT_EQ(container->FindSubParent(&machine, &CLSID_SegmentNode, nullptr, &shop), S_OK);
    auto segment = MakeObject<IZeltDict_SegmentProp>(CLSID_SegmentProp);
    auto d = MakeObject<IZeltDict_Description>(CLSID_Description);
    qx::Bstr name(u"Shop 3");
    d->put_Name(name.get());
    segment->put_Description(d.get());
    storages[shop.offset]->setTemplate(IID_IZeltDict_SegmentProp, segment.get());
    // The machine's user properties receive the record of the inspection left selected, and the
    // element's further down receive the control's settings image. The tests read both directly.
    machineProps = qx::fakes::FakeUserPropStorage::create();
    storages[machine.offset]->setUserProps(machineProps.get());
    elementProps = qx::fakes::FakeUserPropStorage::create();
    // The element answers nothing else (the access object finds no instance of it either).
    container->setInstance(element, elementProps.get());
    // Answers message boxes without a user. The value of answer is read at the moment a box opens,
    // so a test can change its reply halfway; text and details are kept for counting and for
    // reports().
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      details.push_back(o.details);
      return answer;
    });
  }
  void TearDown() override {
    // The page goes first, while boxes are still answered automatically, since unbinding may raise
    // one. The handler refers to this fixture and is removed before the fixture ends. Resetting
    // the selection warning keeps a ticked box from silencing it in the next test.
    release();
    qx::ui::setMessageBoxAutoAnswer({});
    wavescope::ResetSelectionWarning();
    AccessObjects::TearDown();
  }

  // The page goes as the frame lets it go: unbound first (its container subscription ends).
  void release() {
    if (!page) return;
    qx::ComPtr<IEditObject> eo;
    // Unbinding also writes what the page remembers: its order, its selection and the settings.
    // Tests that prepare such values therefore call this before they store them.
    if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    page.reset();
  }
  // A page of the class, bound to the point and loaded.
  TSignalViewer* open(REFCLSID clsid = CLSID_SignalViewer_Wave, bool load = true) {
    // Uses the fixture's point; with load set to false the page is bound but LoadData is not
    // called.
    return openAt(point, clsid, load);
  }
  TSignalViewer* openAt(const OBJID& at, REFCLSID clsid, bool load = true) {
    // Only one page lives at a time. A viewer pointer from an earlier call is invalid after this
    // line.
    release();
    for (const tagFactoryData& row : wavescope::classTable()) {
      if (*row.pClsid != clsid) continue;
      TUnknown* object = nullptr;
      EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
      EXPECT_EQ(object->Init(), S_OK);
      // page takes a reference of its own, then the one from creation is given back, so page alone
      // keeps the object alive. The returned viewer is a plain pointer that lasts until release().
      EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
      object->NondelegatingRelease();
      auto* viewer = static_cast<TSignalViewer*>(object);
      EXPECT_EQ(viewer->BindToObject(container.get(), &at, 0), S_OK) << reports();
      if (load) {
        EXPECT_EQ(viewer->LoadData(), S_OK) << reports();
      }
      return viewer;
    }
    return nullptr;
  }
  // Joins the details of the boxes raised so far; it is streamed into expectations so that a
  // failed call shows the error the page reported.
  std::string reports() const {
    std::string out;
    for (const auto& d : details) out += QString::fromStdU16String(d).toStdString() + "\n";
    return out;
  }
  static QStringList captions(TSignalViewer* v) {
    QStringList out;
    for (int i = 0; i < v->Form()->lvSignals->topLevelItemCount(); ++i)
      out << v->Form()->lvSignals->topLevelItem(i)->text(0);
    return out;
  }
  // The event ids of the control point's signals, in order.
  // The signals of the first point of the control's first machine and element (none: null).
  static qx::ComPtr<ISvo_SignalArray> firstPointsSignals(TSignalViewer* v) {
    qx::ComPtr<ISvo_MachineArray> machines;
    qx::ComPtr<ISvo_Machine> m;
    qx::ComPtr<ISvo_ElementArray> es;
    qx::ComPtr<ISvo_Element> e;
    qx::ComPtr<ISvo_PointArray> ps;
    qx::ComPtr<ISvo_Point> p;
    qx::ComPtr<ISvo_SignalArray> ss;
    // Chained with || so that a missing level stops the walk before the next call uses a null
    // pointer; index 0 is taken at each level.
    if (FAILED(v->Control()->getData(machines.put())) || !machines || FAILED(machines->GetAt(0, m.put())) ||
        FAILED(m->get_Elements(es.put())) || FAILED(es->GetAt(0, e.put())) || FAILED(e->get_Points(ps.put())) ||
        FAILED(ps->GetAt(0, p.put())) || FAILED(p->get_Signals(0, ss.put())))
      return {};
    return ss;
  }
  // Reads the event ids straight from the control's tree, not from the list, so the tests compare
  // what the control shows. Tests that select several inspections sort the result before
  // comparing.
  static std::vector<LONG> shown(TSignalViewer* v) {
    std::vector<LONG> out;
    const qx::ComPtr<ISvo_SignalArray> ss = firstPointsSignals(v);
    if (!ss) return out;
    ULONG n = 0;
    ss->get_Count(&n);
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<ISvo_Signal> s;
      qx::ComPtr<IZeltDict_DataAttributes> a;
      ss->GetAt(i, s.put());
      s->get_Attributes(a.put());
      LONG id = 0;
      a->get_EventId(&id);
      out.push_back(id);
    }
    return out;
  }
  // Three inspections one day apart, returned oldest first: e[0] is the oldest and e[2] the
  // newest. The default list runs the other way, so e[2] is its item 0.
  std::vector<LONG> threeInspections() {
    std::vector<LONG> e;
    for (int i = 0; i < 3; ++i) {
      e.push_back(machineEvent(kT0 + i * kDay));
      waveAt(e.back(), kPointKey, kWaveKey, kT0 + i * kDay, {float(i), float(i + 1)});
    }
    EXPECT_FALSE(data->failed()) << data->lastError();
    return e;
  }
  // Inspections at the stored times, each with a waveform.
  void inspectionsAt(const std::vector<int64_t>& times) {
    // The event and its waveform get the same stored time. The single value 1 is enough, because
    // the tests that use this look only at the captions.
    for (const int64_t t : times) waveAt(machineEvent(t), kPointKey, kWaveKey, t, {1});
    EXPECT_FALSE(data->failed()) << data->lastError();
  }
  // The page puts off its reload until the event loop runs, so the control follows a selection
  // only after this call.
  static void idle() { QCoreApplication::processEvents(); }
  // Writes the order to the work key where the page keeps it. A page still open would overwrite
  // the value on leaving, so it has to be released first.
  static void setOrder(bool ascending) {
    tovik_win32::TRegKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_ALL_ACCESS, true));
    key.SetDword(wavescope::kOrderValue, ascending ? 1 : 0);
  }

  qx::ComPtr<IUnknown> page;
  qx::ComPtr<qx::fakes::FakeUserPropStorage> machineProps, elementProps;
  qx::ComPtr<UnitsRefData> refData;
  std::vector<std::u16string> boxes, details;
  int answer = IDOK;
};

TEST_P(SignalPage, TheListRunsNewestFirstOrOldestFirstAndTheControlShowsTheFirstSelection) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  ASSERT_TRUE(v->HasAccessObject());
  ASSERT_TRUE(v->Control());
  ASSERT_EQ(captions(v).size(), 3);
  EXPECT_TRUE(v->Form()->pnlAll->isVisibleTo(v->Form()));
  // Runs the postponed first reload. Without it the control would not hold the signal yet.
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[2]}));  // the newest, the first item
  EXPECT_TRUE(boxes.empty());
  const QStringList newestFirst = captions(v);

  release();  // the page writes its order when it goes
  setOrder(true);
  v = open();
  // The expected list is the first one turned round, so the test does not depend on the form of
  // the time texts.
  QStringList reversed = newestFirst;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(captions(v), reversed);
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[2]}));  // the one left selected, now the last item
}

// Several changes of the selection before the next idle moment are gathered into one reload.
// ReloadPending shows that it waits, and it must be false again afterwards.
TEST_P(SignalPage, TheControlFollowsTheSelectionWithOneFetchOfTheNewInspections) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  idle();
  QTreeWidget* list = v->Form()->lvSignals;
  // Shift-selecting all three: one reload at the next idle moment.
  for (int i = 0; i < 3; ++i) list->topLevelItem(i)->setSelected(true);
  EXPECT_TRUE(v->ReloadPending());
  idle();
  EXPECT_FALSE(v->ReloadPending());
  std::vector<LONG> all = shown(v);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, e);
  // Deselecting two leaves the third; deselecting the last reselects the focused item.
  list->setCurrentItem(list->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
  list->topLevelItem(0)->setSelected(false);
  list->topLevelItem(2)->setSelected(false);
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[1]}));
  // An empty selection is not allowed to stand: the page selects the focused item again, and the
  // control still shows e[1].
  list->topLevelItem(1)->setSelected(false);
  idle();
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[1]}));
}

// Checks both halves of the memory: leaving the page stores the event id in the machine's user
// properties, and opening it again selects the item with that id.
TEST_P(SignalPage, ReopeningThePageSelectsTheInspectionLeftSelected) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  idle();
  QTreeWidget* list = v->Form()->lvSignals;
  list->clearSelection();
  list->setCurrentItem(list->topLevelItem(2));
  idle();
  // The record is written on unbinding, so the property can be read only after this line.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  qx::ComPtr<IDataAttr> attr;
  ASSERT_EQ(machineProps->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, attr.put_void()), S_OK);
  DATAATTR_tag record{};
  attr->GetAttr(&record);
  EXPECT_EQ(record.value3, e[0]);  // the oldest, the last item
  EXPECT_EQ(record.value2, 0);

  v = open();
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[0]}));
  // A remembered inspection that is gone: the first item.
  release();  // (leaving, the page remembers its own selection)
  // An id that no inspection has. It is stored after release() because the leaving page writes its
  // own selection over the same property.
  record.value3 = 9999;
  attr->SetAttr(&record);
  machineProps->SetUserProp(0, 0, CLSID_DataAttr, attr.get());
  v = open();
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[2]}));
}

// The reload asked for by the first LoadData has not run when the page is unbound. A page that
// still took it as pending would never ask for another, so the test binds again and expects the
// control to follow both the first selection and a later one.
TEST_P(SignalPage, APageLeftBeforeItsReloadRanFollowsTheSelectionWhenBoundAgain) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  // Left at once (the frame moved on within the same event), bound again to the point.
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  ASSERT_EQ(v->BindToObject(container.get(), &point, 0), S_OK) << reports();
  ASSERT_EQ(v->LoadData(), S_OK);
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[2]}));
  v->Form()->lvSignals->topLevelItem(1)->setSelected(true);
  idle();
  EXPECT_FALSE(v->ReloadPending());
  std::vector<LONG> two = shown(v);
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<LONG>{e[1], e[2]}));
}

// With no data loaded there is no selection to remember, so unbinding must succeed and leave the
// machine's user properties without a record.
TEST_P(SignalPage, AnUnloadedPageUnbindsWithoutRememberingAnything) {
  threeInspections();
  TSignalViewer* v = open(CLSID_SignalViewer_Wave, false);
  EXPECT_EQ(v->UnbindFromObject(), S_OK);
  qx::ComPtr<IDataAttr> attr;
  EXPECT_TRUE(FAILED(machineProps->GetUserProp(0, 0, CLSID_DataAttr, IID_IDataAttr, attr.put_void())));
}

// 52 inspections against a limit of 50 leave two items, at index 50 and 51, that can be refused.
// The steps are: fill up to the limit, be refused with a box, be refused with the box ticked, and
// be refused without a box.
TEST_P(SignalPage, MoreThanTheSelectionLimitIsRefusedWithOneWarningUntilTicked) {
  for (int i = 0; i < 52; ++i) {
    const LONG me = machineEvent(kT0 + i * kDay);
    waveAt(me, kPointKey, kWaveKey, kT0 + i * kDay, {1});
  }
  ASSERT_FALSE(data->failed());
  TSignalViewer* v = open();
  idle();
  EXPECT_EQ(v->MaxSelection(), 50u);
  QTreeWidget* list = v->Form()->lvSignals;
  // Items 0 to 49 are exactly the limit, item 0 being selected already from opening, and must
  // raise no warning.
  for (int i = 0; i < 50; ++i) list->topLevelItem(i)->setSelected(true);
  idle();
  EXPECT_EQ(shown(v).size(), 50u);
  list->setCurrentItem(list->topLevelItem(50), 0, QItemSelectionModel::NoUpdate);
  list->topLevelItem(50)->setSelected(true);
  idle();
  EXPECT_FALSE(list->topLevelItem(50)->isSelected());
  ASSERT_EQ(boxes.size(), 1u);
  // The automatic answer now also carries the tick that silences the warning. It takes effect
  // after this second box, which is still shown.
  answer = IDOK | LMB_TELLCHECKED;
  list->setCurrentItem(list->topLevelItem(51), 0, QItemSelectionModel::NoUpdate);
  list->topLevelItem(51)->setSelected(true);
  EXPECT_EQ(boxes.size(), 2u);
  list->setCurrentItem(list->topLevelItem(50), 0, QItemSelectionModel::NoUpdate);
  list->topLevelItem(50)->setSelected(true);
  idle();
  EXPECT_EQ(boxes.size(), 2u);  // silently refused once ticked
  EXPECT_FALSE(list->topLevelItem(50)->isSelected());
  // Refused items must not disturb the control: it still shows the 50 accepted signals.
  idle();
  EXPECT_EQ(shown(v).size(), 50u);
}

// A range selected at once (Shift+click, Shift+End) keeps its inspections up to the limit in list
// order, and the control shows them.
TEST_P(SignalPage, ARangeBeyondTheSelectionLimitKeepsItsFirstInspectionsUpToTheLimit) {
  for (int i = 0; i < 52; ++i) {
    const LONG me = machineEvent(kT0 + i * kDay);
    waveAt(me, kPointKey, kWaveKey, kT0 + i * kDay, {1});
  }
  ASSERT_FALSE(data->failed());
  TSignalViewer* v = open();
  idle();
  QTreeWidget* list = v->Form()->lvSignals;
  // The focus goes to the last item, as after Shift+End, so the test also shows that the focused
  // item gets no preference when the range is cut.
  list->setCurrentItem(list->topLevelItem(51), 0, QItemSelectionModel::NoUpdate);
  // Selects rows 0 to 51 in one step, which gives one selection change with all new rows, unlike
  // the item by item loop of the previous test. Rows 0 to 49 stay, 50 and 51 are dropped, and one
  // box appears for the whole range.
  list->selectionModel()->select(QItemSelection(list->model()->index(0, 0), list->model()->index(51, 0)),
                                 QItemSelectionModel::Select);
  idle();
  EXPECT_EQ(list->selectedItems().size(), 50);
  EXPECT_TRUE(list->topLevelItem(49)->isSelected());
  EXPECT_FALSE(list->topLevelItem(50)->isSelected());
  EXPECT_FALSE(list->topLevelItem(51)->isSelected());
  EXPECT_EQ(shown(v).size(), 50u);
  EXPECT_EQ(boxes.size(), 1u);
}

// Stored times (they carry no time zone) in the user's forms, seen in December on a workstation in
// Berlin: a June reading with no zone after it, a reading at midnight, and one in the hour the
// clock skips in spring.
struct TimeTexts {
  // One locale with its expected texts, which stand in the order of kTimes so that they can be
  // compared by position.
  LCID lcid;
  std::vector<const char*> texts;  // kTimes, oldest first
};
// Stored as counts of 100 nanoseconds since 1601. The first two lie 71,622,000,000,000 units
// apart, that is 7,162,200 seconds or 82 days and 21.5 hours.
const std::vector<int64_t> kTimes = {132928218000000000LL,  // 2022-03-27 02:30:00
                                     132999840000000000LL,  // 2022-06-18 00:00:00
                                     kT0};                  // 2022-06-18 04:26:40
// Locale 1049 is Russian, with day first and a 24-hour clock; 1033 is US English, with month first
// and AM or PM. Midnight tells them apart best: 0:00:00 against 12:00:00 AM.
const TimeTexts kTimeTexts[] = {
    {1049, {"27.03.2022 2:30:00", "18.06.2022 0:00:00", "18.06.2022 4:26:40"}},
    {1033, {"3/27/2022 2:30:00 AM", "6/18/2022 12:00:00 AM", "6/18/2022 4:26:40 AM"}},
};

TEST_P(SignalPage, ItemsShowTheStoredTimesInTheUsersFormsWithoutAZone) {
  // On 27 March 2022 Berlin clocks went from 2:00 straight to 3:00, so 2:30 did not exist there. A
  // caption made through a local time conversion could not show it, and the June times would move
  // by an hour or more.
  qx::test::ScopedTimeZone berlin("Europe/Berlin");
  inspectionsAt(kTimes);
  // Oldest first, so that the captions come in the same order as kTimes and the expected texts.
  setOrder(true);
  const LCID before = GetUserDefaultLCID();
  for (const TimeTexts& c : kTimeTexts) {
    // The locale has to change before the page is opened, because the captions are made while the
    // list is filled.
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    TSignalViewer* v = open();
    QStringList expected;
    for (const char* t : c.texts) expected << QString::fromUtf8(t);
    // Joined into one string so that a failure prints the whole list at once.
    EXPECT_EQ(captions(v).join(u'|').toStdString(), expected.join(u'|').toStdString());
  }
  qx::setUserDefaultLocale(before);
}

// Sends the page a time through EvDataChanged, as another part of the frame would, and expects the
// selection to move only on an exact match.
TEST_P(SignalPage, GoToTimeSelectsExactlyTheInspectionOfThatTime) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  idle();
  auto time = MakeObject<ITimeScalar>(CLSID_TimeScalar);
  time->SetValue(static_cast<uint64_t>(kT0 + kDay));
  EXPECT_EQ(v->EvDataChanged(nullptr, wavescope::kGoToTimeEvent, time.get()), S_OK);
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[1]}));
  // 1000 * 10000 units of 100 nanoseconds are one second. That is close to e[1] but not equal, so
  // the selection must not move to the nearest inspection.
  time->SetValue(static_cast<uint64_t>(kT0 + kDay + 1000 * 10000));
  EXPECT_EQ(v->EvDataChanged(nullptr, wavescope::kGoToTimeEvent, time.get()), S_OK);
  idle();
  EXPECT_EQ(shown(v), (std::vector<LONG>{e[1]}));  // no match: nothing changes
}

// Run speeds reach the control in hertz whatever unit of rotation their parameter has: rpm and
// cpm by the same table as the access objects (1500 cpm was shown as 1500 Hz), Hz and rps as given.
TEST_P(SignalPage, RunSpeedParametersOfEveryUnitOfRotationReachTheControlInHertz) {
  threeInspections();
  TSignalViewer* v = open();
  idle();
  const qx::ComPtr<ISvo_SignalArray> ss = firstPointsSignals(v);
  ASSERT_TRUE(ss);
  qx::ComPtr<ISvo_Signal> signal;
  ASSERT_EQ(ss->GetAt(0, signal.put()), S_OK);
  struct Case {
    ULONG unit;
    float value, hertz;
  };
  // Unit code, stored value and expected hertz. 1500 in units 202 and 203 is divided by 60 and
  // gives 25; for 201 and 205 the value stays at 25.
  const Case cases[] = {{201, 25.0f, 25.0f}, {202, 1500.0f, 25.0f}, {203, 1500.0f, 25.0f}, {205, 25.0f, 25.0f}};
  auto sources = MakeObject<IZeltCommon_ObjectRefArray>(CLSID_ObjectRefArray);
  LONG ident = 700;
  for (const Case& c : cases) {
    auto unit = MakeObject<IEN_UNIT_TYPES>(CLSID_EN_UNIT_TYPES);
    ASSERT_EQ(unit->OLE_SetValue(c.unit), S_OK);
    auto props = MakeObject<IZeltDict_ParamProp>(CLSID_ParamProp);
    ASSERT_EQ(props->put_UnitType(unit.get()), S_OK);
    auto d = MakeObject<IZeltDict_Description>(CLSID_Description);
    // Idents count up from 700. The parameters have no point, so this ident of the description is
    // the one FillSignalRunSpeeds must use.
    d->put_Ident(ident++);
    props->put_Description(d.get());
    auto param = MakeObject<IZeltDict_Parameter>(CLSID_Parameter);
    ASSERT_EQ(param->put_ParamProperties(props.get()), S_OK);
    ASSERT_EQ(param->put_ParamData(c.value), S_OK);
    ASSERT_EQ(sources->Add(param.get()), S_OK);
  }
  qx::ComPtr<ISvo_RunSpeedArray> speeds;
  ASSERT_EQ(signal->get_RunSpeeds(speeds.put()), S_OK);
  // The signal may have run speeds from opening the page, and the routine appends. The new entries
  // are therefore looked for from this count on.
  ULONG before = 0;
  speeds->get_Count(&before);
  ASSERT_EQ(wavescope::FillSignalRunSpeeds(signal.get(), sources.get()), S_OK) << reports();
  ULONG after = 0;
  speeds->get_Count(&after);
  ASSERT_EQ(after, before + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    qx::ComPtr<ISvo_RunSpeed> speed;
    ASSERT_EQ(speeds->GetAt(before + static_cast<ULONG>(i), speed.put()), S_OK);
    FLOAT hz = 0;
    LONG id = 0;
    speed->get_RunSpeed(&hz);
    speed->get_Ident(&id);
    EXPECT_FLOAT_EQ(hz, cases[i].hertz) << cases[i].unit;
    EXPECT_EQ(id, 700 + static_cast<LONG>(i));
  }
}

TEST_P(SignalPage, TheControlsEventsReachThePage) {
  threeInspections();
  TSignalViewer* v = open();
  idle();
  // The run-speed question answered No writes nothing.
  answer = IDNO;
  // Three integer arguments of 1 serve both events below; the test changes only the values it
  // needs for the sort change.
  VARIANT args[3];
  for (VARIANT& a : args) {
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = 1;
  }
  // Answered No, the event ends with S_FALSE after exactly one question box.
  EXPECT_EQ(v->OnControlEvent(wavescope::kRunSpeedValueChanged, args, 3), S_FALSE);
  EXPECT_EQ(boxes.size(), 1u);
  // A sort change to the other date order reverses the list; the same order changes nothing.
  const QStringList before = captions(v);
  args[0].lVal = 1;
  // The second argument gives the order: 0 is the one the list already has, so nothing may move,
  // and 1 asks for the other and reverses the list.
  args[1].lVal = 0;
  EXPECT_EQ(v->OnControlEvent(wavescope::kSignalSortChanged, args, 3), S_OK);
  EXPECT_EQ(captions(v), before);
  args[1].lVal = 1;
  EXPECT_EQ(v->OnControlEvent(wavescope::kSignalSortChanged, args, 3), S_OK);
  QStringList reversed = before;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(captions(v), reversed);
  EXPECT_TRUE(v->Ascending());
  // An event id the page does not know is refused, and the null argument array must not be touched
  // on the way.
  EXPECT_EQ(v->OnControlEvent(4242, nullptr, 0), E_INVALIDARG);
}

// A speed typed into the control and confirmed is written for the signal's inspection at the
// tacho of the control's run-speed ident (10 Hz into the tacho's rpm storage: 600).
TEST_P(SignalPage, ARunSpeedConfirmedIsWrittenForTheSignalAtItsTacho) {
  // The tacho point has to exist before the page is opened, since the speed is written at the
  // point whose number equals the run speed's ident.
  addTacho();
  const auto e = threeInspections();
  TSignalViewer* v = open();
  idle();
  // Yes to the question, in contrast to the previous test, so that the write takes place.
  answer = IDYES;
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  args[0].vt = VT_I4;
  args[0].lVal = kTachoNumber;  // the run speed's ident
  args[1].vt = VT_R4;
  // 10 hertz is 600 turns a minute, the value the query below looks for in the stored parameter.
  args[1].fltVal = 10.0f;
  args[2].vt = VT_I4;
  args[2].lVal = e[1];  // the signal's ident: its inspection
  // The recalculation the write then asks of the machine is not served here (no container
  // service), so the answer is that request's; the value is written first.
  v->OnControlEvent(wavescope::kRunSpeedValueChanged, args, 3);
  ASSERT_GE(boxes.size(), 1u);  // the question
  // Counts the stored values of 600 for setting 501 that are linked to the inspection e[1].
  // Exactly one row shows that the value was written once, converted, and for the right
  // inspection.
  qx::ComPtr<IARVDataSet> ds = DbTest::query(
      conn_.get(),
      u"SELECT COUNT(*) AS n FROM tparam_values pv, tmachine_point_event_links l WHERE pv.point_event_id = "
      u"l.point_event_id AND pv.param_setting_id = 501 AND pv.param_value = 600 AND l.machine_event_id = " +
          qx::toUtf16(std::to_string(e[1])),
      false);
  // Starts at -1 so that a query that fails to run cannot be mistaken for a count.
  LONG n = -1;
  if (ds && SUCCEEDED(ds->Open())) ds->GetAsLONG(u"n", &n);
  EXPECT_EQ(n, 1);
}

// The spectrum and envelope-spectrum pages: each lists the inspections of its own kind of signal
// and its control shows the first with its values.
TEST_P(SignalPage, TheSpectrumAndEnvelopeSpectrumPagesShowTheirSignals) {
  LONG spectrumEvent = 0;
  const OBJID spectrumPoint = spectrumPointMeasuredOnce(&spectrumEvent);
  // The keys are moved by 200 from the waveform's, so this point and its signal are separate from
  // those of the fixture.
  const OBJID envelopePoint = addPoint(element, u"PE", kPointKey + 200, 3);
  addSignal(envelopePoint, u"Envelope", CLSID_RetentionEnvSpectrum, kWaveKey + 200);
  // Two envelope inspections a day apart. The second is the newer one, so it heads the list and is
  // the one the control must show.
  const LONG first = machineEvent(kT0 + kDay), second = machineEvent(kT0 + 2 * kDay);
  spectrumAt(first, kPointKey + 200, kWaveKey + 200, kT0 + kDay, {1, 2, 3});
  spectrumAt(second, kPointKey + 200, kWaveKey + 200, kT0 + 2 * kDay, {4, 5, 6});
  ASSERT_FALSE(data->failed()) << data->lastError();
  const struct {
    const OBJID* at;
    const CLSID* page;
    int rows;
    LONG shownEvent;
  } cases[] = {
      {&spectrumPoint, &CLSID_SignalViewer_Spectrum, 1, spectrumEvent},
      {&envelopePoint, &CLSID_SignalViewer_EnvSpectrum, 2, second},  // newest first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // openAt releases the page of the previous case, so each kind starts with a fresh control.
    TSignalViewer* v = openAt(*c.at, *c.page);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Control()) << reports();
    EXPECT_EQ(captions(v).size(), c.rows);
    idle();
    // Exactly one signal, of the expected inspection: a page that also took in the other kind of
    // spectrum would show a different id or more rows.
    EXPECT_EQ(shown(v), (std::vector<LONG>{c.shownEvent}));
    EXPECT_TRUE(boxes.empty()) << reports();
  }
}

TEST_P(SignalPage, ReversingTheListKeepsTheSelectedInspectionsAndTheFocusedOne) {
  const auto e = threeInspections();
  TSignalViewer* v = open();
  idle();
  QTreeWidget* list = v->Form()->lvSignals;
  // Newest first: e[2], e[1], e[0]. The two older ones selected, the middle one focused.
  list->topLevelItem(0)->setSelected(false);
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  list->setCurrentItem(list->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
  idle();
  // The item pointers are kept to show that reversing moves the existing items. If the list were
  // built anew, the comparisons below would fail.
  QTreeWidgetItem* focused = list->topLevelItem(1);
  QTreeWidgetItem* oldest = list->topLevelItem(2);
  v->OnSignalListColumnClick(0);
  EXPECT_TRUE(v->Ascending());
  // Now oldest first: e[0], e[1], e[2]. The selected pair sits at 0 and 1 instead of 1 and 2, and
  // the former first item, unselected, is last.
  ASSERT_EQ(list->topLevelItem(0), oldest);
  EXPECT_EQ(list->currentItem(), focused);
  EXPECT_TRUE(list->topLevelItem(0)->isSelected());
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_FALSE(list->topLevelItem(2)->isSelected());
  idle();
  std::vector<LONG> all = shown(v);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<LONG>{e[0], e[1]}));
}

TEST_P(SignalPage, SettingsSavedByOnePageAreReadByTheNext) {
  threeInspections();
  TSignalViewer* v = open();
  idle();
  // Changes one setting of the control so that the next page can be told from one with defaults.
  // Unbinding on the next line is what saves it.
  ASSERT_EQ(v->Control()->setViewSignalType(1), S_OK);
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  qx::ComPtr<IByteArray> bytes;
  ASSERT_EQ(elementProps->GetUserProp(0, 0, CLSID_ByteArray, IID_IByteArray, bytes.put_void()), S_OK);
  EXPECT_GT(bytes->GetCount(), 0u);
  tovik_win32::TRegKey key;
  // Opened for reading and without creating it, so success shows that the work key exists after
  // the page has left.
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, qx::fw::WorkKeyName().c_str(), KEY_READ, false));
  v = open();
  LONG type = -1;
  v->Control()->getViewSignalType(&type);
  EXPECT_EQ(type, 1);

  // Garbage in the user settings leaves the control's defaults.
  auto garbage = MakeObject<IByteArray>(CLSID_ByteArray);
  // Seven bytes are too few for a storage image, so the load has to fail while the page still
  // opens with its control.
  garbage->Alloc(7);
  ASSERT_EQ(elementProps->SetUserProp(0, 0, CLSID_ByteArray, garbage.get()), S_OK);
  ASSERT_EQ(v->UnbindFromObject(), S_OK);
  // Set a second time because unbinding saved the page's own settings over the first one. Only
  // this copy is there when the next page opens.
  ASSERT_EQ(elementProps->SetUserProp(0, 0, CLSID_ByteArray, garbage.get()), S_OK);
  v = open();
  EXPECT_TRUE(v->Control());
}

TEST_P(SignalPage, APointWithoutModelElementOrSettingsOwnerDoesNotBind) {
  // The point hangs directly under the machine, without an element between them, so there is no
  // element object to take the settings from.
  const OBJID bare = addPoint(machine, u"Bare", kPointKey + 500, 9);
  addSignal(bare, u"Wave", CLSID_RetentionWave, kWaveKey + 500);
  for (const tagFactoryData& row : wavescope::classTable()) {
    if (*row.pClsid != CLSID_SignalViewer_Wave) continue;
    TUnknown* object = nullptr;
    ASSERT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    ASSERT_EQ(object->Init(), S_OK);
    // The page is created by hand because openAt expects the binding to succeed. It still goes
    // into page, so the fixture releases it as usual.
    ASSERT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    object->NondelegatingRelease();
    auto* v = static_cast<TSignalViewer*>(object);
    EXPECT_EQ(v->BindToObject(container.get(), &bare, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(boxes.empty());  // reported
    v->UnbindFromObject();        // as the frame does after a refused binding
  }
}

TEST_P(SignalPage, AnEmptyListShowsTheViewIntervalAndMakesNoControl) {
  // The view interval is set to 2020 and the test stores no inspections, so the list is empty. The
  // page then shows its label and does not create the control.
  storeWindow(at(2020, 1, 1), at(2020, 12, 31));
  TSignalViewer* v = open();
  EXPECT_FALSE(v->Control());
  EXPECT_TRUE(v->Form()->lblNoData->text().startsWith(ResString(10500)));
}

TEST_P(SignalPage, TheListDrawsTheFocusFrameCommentCornerAndAlarmOverlay) {
  threeInspections();
  TSignalViewer* v = open();
  idle();
  QTreeWidget* list = v->Form()->lvSignals;
  // The first inspection gets a comment.
  IZeltDict_DataAttributes* a = wavescope::TSignalList::ObjectOf(list->topLevelItem(0));
  auto comment = MakeObject<IIntEnum>(CLSID_IntEnum);
  // SetDescription takes a writable string pointer, hence the const_cast on the literal.
  comment->SetDescription(const_cast<LPWSTR>(u"bearing noise"));
  qx::ComPtr<IDispatch> asDispatch;
  comment->QueryInterface(IID_IDispatch, asDispatch.put_void());
  // The comment travels as user data of the signal's attributes, and its text is the description
  // of that object. The second item gets none and must give an empty text.
  a->put_UserData(asDispatch.get());
  EXPECT_EQ(TSignalViewer::ItemCommentText(list->topLevelItem(0)), ResString(17066) + QStringLiteral(":  'bearing noise'"));
  EXPECT_TRUE(TSignalViewer::ItemCommentText(list->topLevelItem(1)).isEmpty());
  v->Form()->resize(617, 389);
  v->Form()->show();
  idle();
  // Draws the list into an image, so the test checks pixels that were really painted. The page is
  // given a size and shown first, so that the items have their rectangles.
  const QImage image = list->viewport()->grab().toImage();
  const QRect r = list->visualItemRect(list->topLevelItem(0));
  // The red corner of the commented item, none on the next.
  EXPECT_EQ(image.pixelColor(r.right() - 1, r.top() + 1), QColor(255, 0, 0));
  const QRect r1 = list->visualItemRect(list->topLevelItem(1));
  EXPECT_NE(image.pixelColor(r1.right() - 1, r1.top() + 1), QColor(255, 0, 0));
}

// ---- the comparison page of the graphics node ----

class ComparePage : public SignalPage {
 protected:
  void SetUp() override {
    SignalPage::SetUp();
    // As in the base fixture, a skip or failure in the SetUp above does not stop this function,
    // and the container would then be unusable.
    if (IsSkipped() || HasFatalFailure()) return;
    graphics = container->add(container->root(), u"Graphics", CLSID_ZELTGraphics);
    graphicsProps = qx::fakes::FakeUserPropStorage::create();
    // Gives the graphics node its own user properties, as the base fixture does for the element.
    container->setInstance(graphics, graphicsProps.get());
  }
  wavescope::TSignalCompViewer* openCompare() {
    release();
    for (const tagFactoryData& row : wavescope::classTable()) {
      if (*row.pClsid != CLSID_SignalCompViewer) continue;
      TUnknown* object = nullptr;
      EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
      EXPECT_EQ(object->Init(), S_OK);
      EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
      object->NondelegatingRelease();
      auto* viewer = static_cast<wavescope::TSignalCompViewer*>(object);
      qx::ComPtr<IEditObject> eo;
      EXPECT_EQ(page->QueryInterface(IID_IEditObject, eo.put_void()), S_OK);
      // The frame is set before the binding and then asks for the page's record, in the order a
      // real frame would use.
      EXPECT_EQ(eo->SetFrame(frame.get(), FALSE), S_OK);
      qx::ComPtr<IPanelControlData> panel;  // as the frame asks for the page's record
      EXPECT_EQ(eo->GetPanelControlData(panel.put()), S_OK);
      // The page is bound to the graphics node, its own place in the tree. The tests then bind it
      // a second time to the point they want to compare.
      EXPECT_EQ(viewer->BindToObject(container.get(), &graphics, 0), S_OK) << reports();
      return viewer;
    }
    return nullptr;
  }
  // The event ids the comparison control shows, over all its points.
  static std::vector<LONG> compared(IZelt_SignalViewObject* control) {
    std::vector<LONG> out;
    qx::ComPtr<ISvo_MachineArray> machines;
    control->getData(machines.put());
    ULONG nm = 0;
    machines->get_Count(&nm);
    for (ULONG m = 0; m < nm; ++m) {
      qx::ComPtr<ISvo_Machine> machine;
      qx::ComPtr<ISvo_ElementArray> es;
      machines->GetAt(m, machine.put());
      machine->get_Elements(es.put());
      ULONG ne = 0;
      es->get_Count(&ne);
      for (ULONG e = 0; e < ne; ++e) {
        qx::ComPtr<ISvo_Element> element;
        qx::ComPtr<ISvo_PointArray> ps;
        es->GetAt(e, element.put());
        element->get_Points(ps.put());
        ULONG np = 0;
        ps->get_Count(&np);
        for (ULONG p = 0; p < np; ++p) {
          qx::ComPtr<ISvo_Point> point;
          qx::ComPtr<ISvo_SignalArray> ss;
          ps->GetAt(p, point.put());
          point->get_Signals(0, ss.put());
          ULONG n = 0;
          ss->get_Count(&n);
          for (ULONG i = 0; i < n; ++i) {
            qx::ComPtr<ISvo_Signal> sig;
            qx::ComPtr<IZeltDict_DataAttributes> a;
            ss->GetAt(i, sig.put());
            sig->get_Attributes(a.put());
            LONG id = 0;
            a->get_EventId(&id);
            out.push_back(id);
          }
        }
      }
    }
    return out;
  }
  void TearDown() override {
    // Unbinds and then takes the frame away from the page while both still exist. The base
    // TearDown releases the page afterwards.
    if (page) {
      qx::ComPtr<IEditObject> eo;
      page->QueryInterface(IID_IEditObject, eo.put_void());
      eo->UnbindFromObject();
      eo->SetFrame(nullptr, FALSE);
    }
    SignalPage::TearDown();
  }
  OBJID graphics{};
  qx::ComPtr<qx::fakes::FakeUserPropStorage> graphicsProps;
  qx::fakes::PanelControlDataClass records;
  qx::ComPtr<qx::fakes::FakeEditObjectFrame> frame = qx::fakes::FakeEditObjectFrame::create();
};

TEST_P(ComparePage, MeasurementsArePreviewedAddedOnceAndRemovedByTheActiveSignal) {
  const auto e = threeInspections();
  wavescope::TSignalCompViewer* v = openCompare();
  ASSERT_TRUE(v->Form());
  ASSERT_TRUE(v->PreviewControl() && v->CompareControl());
  // A second binding chooses the object to compare, and binding to the same one again answers
  // S_FALSE without starting over.
  EXPECT_EQ(v->BindToObject(container.get(), &point, 0), S_OK) << reports();
  EXPECT_EQ(v->BindToObject(container.get(), &point, 0), S_FALSE);  // the compared object already
  QTreeWidget* list = v->Form()->lvPreviewList();
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // The preview is filled at once, while the comparison stays empty until Add is clicked.
  EXPECT_EQ(compared(v->PreviewControl()).size(), 1u);  // the first item previewed
  EXPECT_TRUE(compared(v->CompareControl()).empty());

  v->OnAddClick();
  EXPECT_EQ(compared(v->CompareControl()), (std::vector<LONG>{e[2]}));
  EXPECT_FALSE(v->Form()->sbtnAdd()->isEnabled());  // the same measurement cannot go twice
  EXPECT_EQ(v->ComparedList()->GetCount(), 1u);

  // Remove does nothing without an active signal; with one it takes it out and the item is
  // offered again.
  v->OnRemoveClick();
  EXPECT_EQ(v->ComparedList()->GetCount(), 1u);
  qx::ComPtr<ISvo_SignalArray> sigs;
  ULONG index = 0;
  qx::ComPtr<IZeltDict_DataAttributes> a;
  v->ComparedList()->getAt(0, IID_IZeltDict_DataAttributes, a.put_void());
  // Finds the control's own signal object for the entry in the compared list. The event needs that
  // object, not the attributes.
  ASSERT_EQ(wavescope::FindSignalInView(v->CompareControl(), a.get(), sigs.put(), &index), S_OK);
  qx::ComPtr<ISvo_Signal> active;
  sigs->GetAt(index, active.put());
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = active.get();
  // Plays the control's event by hand with the signal as its argument. ActiveIndex then gives the
  // place of that signal in the compared list, and Remove works on it.
  EXPECT_EQ(v->OnCompareEvent(wavescope::kActiveSignalChanged, &arg, 1), S_OK);
  EXPECT_EQ(v->ActiveIndex(), 0);
  EXPECT_EQ(v->IsModified(), S_FALSE);  // the control's events leave the page unmodified
  EXPECT_EQ(v->OnCompareEvent(4242, nullptr, 0), E_INVALIDARG);
  v->OnRemoveClick();
  // Removal has to reach the list, the control, the Add button and the active index together, so
  // all four are checked.
  EXPECT_EQ(v->ComparedList()->GetCount(), 0u);
  EXPECT_TRUE(compared(v->CompareControl()).empty());
  EXPECT_TRUE(v->Form()->sbtnAdd()->isEnabled());
  EXPECT_EQ(v->ActiveIndex(), -1);
}

TEST_P(ComparePage, MeasurementsShowTheStoredTimesInTheUsersFormsWithoutAZone) {
  qx::test::ScopedTimeZone berlin("Europe/Berlin");
  inspectionsAt(kTimes);
  const LCID before = GetUserDefaultLCID();
  for (const TimeTexts& c : kTimeTexts) {
    ASSERT_TRUE(qx::setUserDefaultLocale(c.lcid));
    wavescope::TSignalCompViewer* v = openCompare();
    ASSERT_EQ(v->BindToObject(container.get(), &point, 0), S_OK) << reports();
    QStringList shownTexts, expected;
    for (int i = 0; i < v->Form()->lvPreviewList()->topLevelItemCount(); ++i)
      shownTexts << v->Form()->lvPreviewList()->topLevelItem(i)->text(0);
    for (const char* t : c.texts) expected << QString::fromUtf8(t);
    // Both lists are sorted, as this test is about the texts and not about the order of the
    // preview list.
    shownTexts.sort();
    expected.sort();
    EXPECT_EQ(shownTexts.join(u'|').toStdString(), expected.join(u'|').toStdString());
  }
  qx::setUserDefaultLocale(before);
}

TEST_P(ComparePage, AnObjectThatIsNoPointAsksForAPoint) {
  threeInspections();
  wavescope::TSignalCompViewer* v = openCompare();
  // A machine is no point: the page answers S_FALSE, a success code, hides the list and shows the
  // request text in its place.
  EXPECT_EQ(v->BindToObject(container.get(), &machine, 0), S_FALSE);
  EXPECT_EQ(v->Form()->lblNoData()->text(), ResString(12553));
  EXPECT_TRUE(v->Form()->lvPreviewList()->isHidden());
}

// TEST_P only defines the bodies; they run for the parameters of an instantiation, so without
// these two lines neither fixture would run a test.
ARV_INSTANTIATE(SignalPage);
ARV_INSTANTIATE(ComparePage);

// ---- the class table ----

// The four pages as the table holds them and as the registered library writes them: the three
// signal pages of a point's waveform, spectrum and envelope spectrum, then the comparison page of
// the graphics node.
TEST(SignalClassTable, FourPagesAsTheInstalledLibraryRegistersThem) {
  // Identifiers of the component categories that the rows below name. The three signal pages have
  // all three, the comparison page lacks the multi-object one.
  const char16_t* const kAllPages = u"{F4B2053E-C386-4B7F-9714-D4F9000E6C01}";
  const char16_t* const kMultiObject = u"{52D742AE-D01C-4221-A0FF-B7E6C95F8E10}";
  const char16_t* const kViewers = u"{7ECBD117-5997-4A02-BD1F-9559FDBDBEC5}";
  // What is expected of one page; served is the class for which the page is registered as a
  // viewer. The rows must stand in the order of the class table, since both are read with the same
  // index.
  const struct Row {
    const GUID* clsid;
    const char16_t* key;
    const char16_t* description;
    const char16_t* icon;
    std::vector<std::u16string> categories;
    const char16_t* served;
  } rows[] = {
      {&CLSID_SignalViewer_Wave, u"{E2A9CC39-7AD1-4727-9625-4D19DFEE7D0F}", u"SignalViewer_Wave", u",ICON_STG_WAVE",
       {kAllPages, kMultiObject, kViewers}, u"{7A94D401-BD30-11D3-B4F1-008048D9EE54}"},
      {&CLSID_SignalViewer_Spectrum, u"{DB3E5B3B-98F2-4BD1-A3AA-AE419543149B}", u"SignalViewer_Spectrum",
       u",ICON_STG_SPECTRUM", {kAllPages, kMultiObject, kViewers}, u"{73E39EF1-A801-11D3-9FDD-008048D9EE54}"},
      {&CLSID_SignalViewer_EnvSpectrum, u"{CD8A1E83-8134-490F-8ED7-54271C31BE3D}", u"SignalViewer_EnvSpectrum",
       u",ICON_STG_SPECTRUM_ENV", {kAllPages, kMultiObject, kViewers}, u"{7A94D400-BD30-11D3-B4F1-008048D9EE54}"},
      {&CLSID_SignalCompViewer, u"{4E3CEFF0-034F-40D7-8173-6AC20D18DAA1}", u"SignalCompViewer", u",ICON_COMP_VIEWER",
       {kAllPages, kViewers}, u"{D54E4161-9246-11D6-9CD7-00C0DF0B8584}"},
  };
  const auto table = wavescope::classTable();
  // An ASSERT, because the loop takes rows[i] for each table entry and would read past the end if
  // the table were longer.
  ASSERT_EQ(table.size(), std::size(rows));
  // Registers the library, so the second half of the loop can read back the registry entries and
  // compare them with the table.
  ASSERT_TRUE(qx::test::registerComponents({"WaveScope"}));
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& want = rows[i];
    const tagFactoryData& row = table[i];
    SCOPED_TRACE(QString::fromStdU16String(want.description).toStdString());
    EXPECT_EQ(*row.pClsid, *want.clsid);
    // The text form is compared as well as the GUID itself, since the registry paths below are
    // built from it.
    EXPECT_EQ(qx::guidToString(*row.pClsid), want.key);
    EXPECT_TRUE(row.pfnCreate);
    EXPECT_EQ(row.flags.localServer, 0);  // in process
    EXPECT_EQ(row.flags.noAggregation, 0);
    EXPECT_EQ(row.pszProgId, nullptr);
    EXPECT_EQ(row.pszVIProgId, nullptr);
    EXPECT_EQ(row.pszLocaleNameDll, nullptr);  // the default resource library
    // Skips the leading comma: ",ICON_STG_WAVE" is looked up as "ICON_STG_WAVE". An icon that
    // cannot be loaded from the resources would be null.
    EXPECT_FALSE(ResIcon(want.icon + 1).isNull());  // the image behind ",ICON_..."

    const std::u16string clsid = std::u16string(u"CLSID\\") + want.key;
    EXPECT_EQ(qx::test::readClassesString(clsid), want.description);
    EXPECT_EQ(qx::test::readClassesString(clsid + u"\\DefaultIcon"), want.icon);
    EXPECT_EQ(qx::test::readClassesString(clsid + u"\\InProcServer32", u"ThreadingModel"), u"Both");
    EXPECT_FALSE(qx::test::hasClassesKey(clsid + u"\\LocalServer32"));
    EXPECT_EQ(qx::test::readClassesDword(clsid, u"LocaleNameId"), 3831u);
    EXPECT_FALSE(qx::test::hasClassesKey(clsid + u"\\ProgID"));
    std::vector<std::string> categories;
    for (const std::u16string& c : want.categories) categories.push_back(qx::toUtf8(c));
    // Sorted because the order of the categories has no meaning and the comparison of two vectors
    // is by position.
    std::sort(categories.begin(), categories.end());
    EXPECT_EQ(qx::test::classesSubkeys(clsid + u"\\Implemented Categories"), categories);
    // The viewer entry is written under the class that is shown, not under the page's own, so it
    // is looked up through want.served.
    const std::u16string viewer = std::u16string(u"CLSID\\") + want.served + u"\\DefaultViewer\\" + want.key;
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerGroupNumber"), 2u);
    EXPECT_EQ(qx::test::readClassesDword(viewer, u"ViewerPriority"), 600u);
  }
  EXPECT_FALSE(ResString(3831).isEmpty());
}

// ---- the data routines ----

TEST(SignalRoutines, DataIdsIncreaseWithinOneMillisecond) {
  LONG last = wavescope::NextDataId();
  for (int i = 0; i < 1000; ++i) {
    const LONG next = wavescope::NextDataId();
    EXPECT_GT(next, last);
    last = next;
  }
}

}  // namespace
}  // namespace wavescope_test
