// The plants root's recommendations and scheduled-tasks pages on the fake container.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "pagefixture.h"
#include "plantsroot.h"
#include "qx/com.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The recommendations object's storage: the list as the database keeps it.
class RecomStore final : public qx::ComObject<RecomStore, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Builds a fresh template from entries at each call: a recommendation template that carries an
  // id/text array. What the page changes in it comes back through SetDataTemplate.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Another interface than the recommendations template is refused with the out pointer already
    // null, so a caller cannot pick up a stale pointer.
    if (riid != IID_IRecomTemplate) return E_NOINTERFACE;
    qx::ComPtr<IRecomTemplate> t;
    HRESULT hr = CoCreateInstance(CLSID_RecomTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IRecomTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IEnumArray> list;
    hr = CoCreateInstance(CLSID_EnumArray, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumArray, list.put_void());
    if (FAILED(hr)) return hr;
    for (auto& [id, text] : entries) list->Add(id, text.data());
    t->SetRecomList(list.get());
    // The mark is cleared after the list has been set, so filling the template does not count as
    // an edit.
    t->SetChanged(0);
    *ppv = t.detach();
    return S_OK;
  }
  // Takes over the page's list. The call is counted before failSet is looked at, so a refused
  // write counts as well, and entries is cleared once the new list has been read: a failure on the
  // way leaves the old list whole.
  HRESULT SetDataTemplate(IUnknown* p) override {
    ++sets;
    if (FAILED(failSet)) return failSet;
    qx::ComPtr<IRecomTemplate> t;
    if (!p || p->QueryInterface(IID_IRecomTemplate, t.put_void()) != S_OK) return E_INVALIDARG;
    qx::ComPtr<IEnumArray> list;
    if (FAILED(t->GetRecomList(list.put()))) return E_FAIL;
    entries.clear();
    // An id without a description is kept with an empty text, because a u16string must not be
    // built from a null pointer.
    for (ULONG i = 0; i < list->GetCount(); ++i) entries.emplace_back(list->Ary()[i], list->Desc(i) ? list->Desc(i) : u"");
    return S_OK;
  }
  std::vector<std::pair<ULONG, std::u16string>> entries;
  // Zero here proves that the page refused a list itself, before it reached the storage.
  int sets = 0;
  HRESULT failSet = S_OK;
};

// Puts the plants root, which the pages are bound to, beside a reference-data object whose
// Recommendations child hands out the store. Tests change store->entries before show and read them
// after a command.
class RecomPages : public PageTest {
 protected:
  static void SetUpTestSuite() {
    registerTemplates();
    ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
  }
  void SetUp() override {
    PageTest::SetUp();
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    const OBJID refData = container->add(container->root(), u"Reference", CLSID_RefData);
    // The page finds the reference data through this global id.
    // ALoadFailureIsShownAndNothingIsSaved sets it to INVALID_OBJID to make the load fail.
    container->setGlobalId(CLSID_RefData, refData);
    const OBJID recom = container->add(refData, u"Recommendations", CLSID_RecomNode);
    store = qx::makeObject<RecomStore>();
    container->setInstance(recom, static_cast<IDataStorage*>(store.get()));
  }
  // Creates a page of the given class, binds it to the plants root and shows it. The page of an
  // earlier show goes when ref is replaced, so form pointers taken from it must not be used
  // afterwards.
  TPlantsRecomForm* show(const CLSID& page) {
    ref = std::make_unique<PageRef>(page);
    // The base looks for the storage of the first plant, which these pages do not use.
    EXPECT_TRUE(SUCCEEDED(ref->eo()->BindToObject(container.get(), &plants, 0)));
    EXPECT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);
    auto* p = dynamic_cast<TPlantsRecomPage*>(ref->page);
    return p ? p->Form() : nullptr;
  }
  // Fills the grid past the page's own editing. Row 0 is the heading, so two records need three
  // rows; column 0 takes the id and column 1 the text.
  static void setRows(TPlantsRecomForm* f, const std::vector<std::pair<QString, QString>>& rows) {
    f->StringGridRecom->setRowCount(1 + static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      f->SetCell(0, static_cast<int>(i) + 1, rows[i].first);
      f->SetCell(1, static_cast<int>(i) + 1, rows[i].second);
    }
  }
  // The texts of one column from top to bottom without the heading in row 0, so they compare
  // directly with the expected order.
  static std::vector<QString> column(TPlantsRecomForm* f, int c) {
    std::vector<QString> out;
    for (int r = 1; r < f->RowCount(); ++r) out.push_back(f->Cell(c, r));
    return out;
  }

  OBJID plants;
  qx::ComPtr<RecomStore> store;
  std::unique_ptr<PageRef> ref;
};

}  // namespace

// An empty list still gives two rows, the heading and one blank row. The first Add numbers that
// blank row 1 instead of appending, so the count stays 2; the second Add finds no blank row and
// makes row 2.
TEST_F(RecomPages, AnEmptyListShowsOneRowThatAddingFills) {
  TPlantsRecomForm* f = show(CLSID_PlantsRecomEditor);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->RowCount(), 2);
  EXPECT_EQ(f->Cell(0, 0), "^  ID");
  EXPECT_EQ(f->Cell(1, 0), "^  Recommendation");
  EXPECT_EQ(f->AddBtn->text(), "Add");
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);  // every OK saves
  f->AddBtnClick();
  EXPECT_EQ(f->RowCount(), 2);
  EXPECT_EQ(f->Cell(0, 1), "1");
  f->SetCell(1, 1, "Check the bearings");
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  ASSERT_EQ(store->entries.size(), 1u);
  EXPECT_EQ(store->entries[0], (std::pair<ULONG, std::u16string>{1, u"Check the bearings"}));
  EXPECT_TRUE(boxes.empty());
  // The page stays shown: a row edited and one added after that apply are saved by the next.
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);
  f->SetCell(1, 1, "Check the seals");
  f->AddBtnClick();
  f->SetCell(1, 2, "Align the shafts");
  EXPECT_EQ(ref->eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(store->entries, (std::vector<std::pair<ULONG, std::u16string>>{{1, u"Check the seals"},
                                                                          {2, u"Align the shafts"}}));
}

// The new id comes from the largest id that reads as a number: with 3, 7 and "x" in the grid it is
// 7 + 1 = 8.
TEST_F(RecomPages, AddingTakesTheLargestWholeIdPlusOneAndIdsTakeDigitsOnly) {
  store->entries = {{3, u"three"}, {7, u"seven"}};
  TPlantsRecomForm* f = show(CLSID_PlantsRecomEditor);
  ASSERT_EQ(f->RowCount(), 3);
  EXPECT_EQ(f->StringGridRecom->currentRow(), 1);
  f->StringGridRecom->setRowCount(4);
  f->SetCell(0, 3, "x");
  f->AddBtnClick();
  ASSERT_EQ(f->RowCount(), 5);
  EXPECT_EQ(f->Cell(0, 4), "8");
  EXPECT_EQ(f->StringGridRecom->currentRow(), 4);
  // The handler returns the text it accepted and leaves it in the cell. In the id column "81a" is
  // cut to "81"; in the text column "a1" passes unchanged.
  EXPECT_EQ(f->StringGridRecomSetEditText(0, 4, "81a"), "81");
  EXPECT_EQ(f->Cell(0, 4), "81");
  EXPECT_EQ(f->StringGridRecomSetEditText(1, 4, "a1"), "a1");
  // Typed into the cell's editor, a letter after the digits goes again.
  QTableWidget* g = f->StringGridRecom;
  g->setCurrentCell(4, 0);
  g->edit(g->model()->index(4, 0));
  auto* editor = g->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // With the old id selected, the first key replaces it, so the result "9" shows that the digit
  // was taken and the "x" was not.
  editor->selectAll();
  for (const char* key : {"9", "x"}) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
    QApplication::sendEvent(editor, &press);
  }
  EXPECT_EQ(editor->text(), "9");
  // Deleting the last row selects the one above.
  f->StringGridRecom->setCurrentCell(4, 1);
  f->DeleteBtnClick();
  EXPECT_EQ(f->RowCount(), 4);
  EXPECT_EQ(f->StringGridRecom->currentRow(), 3);
}

// A save checks the rows from the top and stops at the first bad one: it shows one box, selects
// that row and writes nothing. In the second case the repeated 5 is found at row 3, not at row 1.
TEST_F(RecomPages, SavingRefusesTheWholeListAtTheFirstBadRow) {
  // The longest text that passes. With the "b" appended it has 129 characters and is refused.
  const QString t128(128, u'a');
  const struct {
    std::vector<std::pair<QString, QString>> rows;
    UINT box;       // 0: saved
    int selected;   // the row selected after a refusal
  } cases[] = {
      {{{"1", "one"}, {"", "no id"}}, IDS_RECOM_NO_ID, 2},
      {{{"5", "a"}, {"6", "b"}, {"5", "c"}}, IDS_RECOM_DUP_ID, 3},
      {{{"1", "ok"}, {"2", t128 + "b"}}, IDS_RECOM_TOO_LONG, 2},
      {{{"1", t128}, {"", ""}}, 0, 0},  // 128 characters pass; an empty row is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // The old entry is put back for each case, so a refused save shows as one untouched entry and
    // no call of the store.
    store->entries = {{9, u"old"}};
    store->sets = 0;
    boxes.clear();
    TPlantsRecomForm* f = show(CLSID_PlantsRecomEditor);
    setRows(f, c.rows);
    const HRESULT hr = ref->eo()->Command(F_EO_OK);
    if (c.box == 0) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(boxes.empty());
      ASSERT_EQ(store->entries.size(), 1u);
      EXPECT_EQ(store->entries[0].second.size(), 128u);
      continue;
    }
    EXPECT_EQ(hr, E_FAIL);
    ASSERT_EQ(boxes.size(), 1u);  // the page's own box and no second one
    EXPECT_EQ(qx::toQString(boxes[0].text), resText(c.box));
    EXPECT_EQ(f->StringGridRecom->currentRow(), c.selected);
    EXPECT_EQ(store->sets, 0);
    EXPECT_EQ(store->entries.size(), 1u);
    // After a refusal the page still counts as modified, so the user can correct the row and press
    // OK again.
    EXPECT_EQ(ref->eo()->IsModified(), S_OK);
  }
}

// NeedChange tells whether two neighbouring rows must change places. Ascending swaps when the
// upper one is greater; descending swaps unless the upper one is greater, which includes equal
// rows. "b" (0x62) is greater than "B" (0x42), and U+044F is greater than "z" (0x7A).
TEST_F(RecomPages, SortingFlipsTheDirectionAndComparesAsThePageDoes) {
  // Ids: equal ids are swapped when descending; texts by UTF-16 code units.
  const struct {
    long upper, lower;
    bool asc, swap;
  } ids[] = {{2, 1, true, true}, {1, 2, true, false}, {1, 1, true, false},
             {1, 2, false, true}, {2, 1, false, false}, {1, 1, false, true}};
  for (const auto& c : ids) EXPECT_EQ(TPlantsRecomForm::NeedChange(c.upper, c.lower, c.asc), c.swap);
  const struct {
    const char* upper;
    const char* lower;
    bool asc, swap;
  } texts[] = {{"b", "B", true, true}, {"Z", "a", true, false}, {"я", "z", true, true},
               {"a", "a", false, true}, {"a", "b", false, true}, {"b", "a", false, false}};
  for (const auto& c : texts)
    EXPECT_EQ(TPlantsRecomForm::NeedChange(QString::fromUtf8(c.upper), QString::fromUtf8(c.lower), c.asc), c.swap)
        << c.upper << c.lower;
  // A text that is no number counts as -1 and therefore sorts below the ids used here.
  EXPECT_EQ(RecomIdOf("x"), -1);
  EXPECT_EQ(RecomIdOf("12"), 12);

  for (const CLSID& page : {CLSID_PlantsRecomEditor, CLSID_PlantsRecomViewer}) {
    store->entries = {{2, u"b"}, {10, u"B"}, {1, u"я"}, {7, u"a"}};
    TPlantsRecomForm* f = show(page);
    f->HeaderClick(0);  // the first click sorts descending
    EXPECT_EQ(f->Cell(0, 0), "v  ID");
    // Ids are compared as numbers. Compared as texts, descending order would be 7, 2, 10, 1.
    EXPECT_EQ(column(f, 0), (std::vector<QString>{"10", "7", "2", "1"}));
    f->SetCell(0, 2, "x");  // not a number: counts -1
    f->HeaderClick(0);
    EXPECT_EQ(f->Cell(0, 0), "^  ID");
    // Row 2 held 7 and now reads "x", which counts as -1, so it comes first when ascending.
    EXPECT_EQ(column(f, 0), (std::vector<QString>{"x", "1", "2", "10"}));
    // The first click on the text column sorts descending and the second ascending; the heading
    // then shows "^" again.
    f->HeaderClick(1);
    f->HeaderClick(1);
    EXPECT_EQ(f->Cell(1, 0), "^  Recommendation");
    EXPECT_EQ(column(f, 1), (std::vector<QString>{"B", "a", "b", QString::fromUtf8("я")}));
  }
}

// On the viewer OK succeeds without a call of the store, since the page is not modified.
TEST_F(RecomPages, TheViewerOnlyShows) {
  store->entries = {{1, u"one"}};
  TPlantsRecomForm* f = show(CLSID_PlantsRecomViewer);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->AddBtn->isVisibleTo(f));
  EXPECT_FALSE(f->DeleteBtn->isVisibleTo(f));
  EXPECT_EQ(f->StringGridRecom->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(ref->eo()->IsModified(), S_FALSE);
  EXPECT_EQ(ref->eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(store->sets, 0);
}

// A page that could not load its list must not save: the empty grid would replace the stored
// recommendations. It therefore stays unmodified and SaveData answers S_FALSE until a new binding
// loads the list.
TEST_F(RecomPages, ALoadFailureIsShownAndNothingIsSaved) {
  container->setGlobalId(CLSID_RefData, INVALID_OBJID);
  show(CLSID_PlantsRecomEditor);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(930));
  EXPECT_EQ(qx::toQString(boxes[0].details), "CLSID_RefData: GlobalObject Count !=1");
  EXPECT_EQ(ref->eo()->IsModified(), S_FALSE);
  EXPECT_EQ(ref->page->SaveData(), S_FALSE);
  EXPECT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);  // a later show keeps it unmarked
  EXPECT_EQ(ref->eo()->IsModified(), S_FALSE);
  EXPECT_EQ(store->sets, 0);

  // Bound again once the list can be had, the page loads it and saves the user's rows: the failure
  // belonged to the first binding.
  const OBJID refData = container->add(container->root(), u"Reference 2", CLSID_RefData);
  container->setGlobalId(CLSID_RefData, refData);
  const OBJID recom = container->add(refData, u"Recommendations", CLSID_RecomNode);
  container->setInstance(recom, static_cast<IDataStorage*>(store.get()));
  store->entries = {{1, u"one"}};
  ASSERT_EQ(ref->eo()->UnbindFromObject(), S_OK);
  ASSERT_TRUE(SUCCEEDED(ref->eo()->BindToObject(container.get(), &plants, 0)));
  ASSERT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);
  auto* page = dynamic_cast<TPlantsRecomPage*>(ref->page);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->LoadFailed());
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);
  TPlantsRecomForm* f = page->Form();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->RowCount(), 2);
  f->SetCell(1, 1, "Check the bearings");
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  ASSERT_EQ(store->entries.size(), 1u);
  EXPECT_EQ(store->entries[0], (std::pair<ULONG, std::u16string>{1, u"Check the bearings"}));
  EXPECT_EQ(boxes.size(), 1u);  // only the first binding's box
}

// The storage's own error code comes back from the command and appears in the details of a single
// box.
TEST_F(RecomPages, StoreFailuresAreShownOnce) {
  store->failSet = E_ACCESSDENIED;
  show(CLSID_PlantsRecomEditor);
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), E_ACCESSDENIED);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].details), "SetDataTemplate: HRESULT = 0x80070005");
}

// ---- scheduled tasks ----

namespace {

// A FILETIME counts units of 100 nanoseconds, which makes ten million to the second.
constexpr ULONGLONG kSchedTicksPerSecond = 10'000'000;

// Stands for the inspection schedule of the plants root. Its fields are the stored state, and
// calls records in order what the page did to it.
class SchedConfig final : public qx::ComObject<SchedConfig, IScheduledInspConfig> {
 public:
  // S_OK gives a page with the task switched on, S_FALSE one with it off, and a failure code the
  // read-error box.
  HRESULT GetScheduleState() override { return state; }
  HRESULT ClearSchedule() override {
    calls.push_back("ClearSchedule");
    return S_OK;
  }
  // The parameter hides the member of the same name, hence this->count. The 64-bit time is split
  // into its two halves.
  HRESULT GetSchedule(DWORD* count, FILETIME* first) override {
    *count = this->count;
    first->dwLowDateTime = static_cast<DWORD>(firstTime);
    first->dwHighDateTime = static_cast<DWORD>(firstTime >> 32);
    return S_OK;
  }
  HRESULT SetSchedule(DWORD c, DWORD lo, DWORD hi) override {
    // Recorded before failSet is checked, so a refused call is listed too while count and
    // firstTime keep their values.
    calls.push_back("SetSchedule");
    if (FAILED(failSet)) return failSet;
    count = c;
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    firstTime = (static_cast<ULONGLONG>(hi) << 32) | lo;
    return S_OK;
  }
  HRESULT state = S_FALSE;
  DWORD count = 1;
  ULONGLONG firstTime = 0;
  HRESULT failSet = S_OK;
  std::vector<std::string> calls;
};

// A FILETIME of some day in 2017 at the time of day.
ULONGLONG schedAt(int h, int m, int s) {
  // Day 152,000 after 1 January 1601 plus the time of day. The ULL factors keep the product in 64
  // bits: 152,000 * 86,400 is already about 13 thousand million seconds.
  return (152'000ULL * 86'400 + (h * 60ULL + m) * 60 + s) * kSchedTicksPerSecond;
}

// The bound plants root itself answers the schedule interface through config, so tests set config
// before show and read its calls after a command.
class SchedPages : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // A fixed locale keeps the times shown on the labels comparable with plain "HH:mm:ss" texts.
    QLocale::setDefault(QLocale::c());
    plants = container->add(container->root(), u"Plants", CLSID_PlantRootNode);
    config = qx::makeObject<SchedConfig>();
    container->setInstance(plants, static_cast<IScheduledInspConfig*>(config.get()));
  }
  TPlantsSchdTasksForm* show(const CLSID& page) {
    ref = std::make_unique<PageRef>(page);
    EXPECT_EQ(ref->eo()->BindToObject(container.get(), &plants, 0), S_OK);
    EXPECT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);
    auto* p = dynamic_cast<TPlantsSchdTasksViewer*>(ref->page);
    return p ? p->Form() : nullptr;
  }
  // The three labels of the further starts, "-" for a hidden one. Visibility is asked relative to
  // the form, so it does not depend on the form's own window being open.
  static std::vector<QString> further(TPlantsSchdTasksForm* f) {
    std::vector<QString> out;
    for (QLabel* l : {f->lbSchedInsp2Time, f->lbSchedInsp3Time, f->lbSchedInsp4Time})
      out.push_back(l->isVisibleTo(f) ? l->text() : QStringLiteral("-"));
    return out;
  }
  OBJID plants;
  qx::ComPtr<SchedConfig> config;
  std::unique_ptr<PageRef> ref;
};

}  // namespace

// The starts lie 24 hours / count apart, and the first must lie before the second's earliest
// place: at most 24 h / count minus one second. With 4 starts 07:00 becomes 05:59:59, and six-hour
// steps give 11:59:59, 17:59:59 and 23:59:59. With 2 starts 08:00 stands and the next is 20:00.
TEST_F(SchedPages, TheFirstStartIsLimitedAndTheFurtherStartsFollow) {
  const struct {
    DWORD count;
    int hour;
    const char* first;
    std::vector<QString> further;
  } cases[] = {
      {4, 7, "05:59:59", {"11:59:59", "17:59:59", "23:59:59"}},
      {2, 8, "08:00:00", {"20:00:00", "-", "-"}},
      {3, 8, "07:59:59", {"15:59:59", "23:59:59", "-"}},
      {1, 23, "23:00:00", {"-", "-", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    config->state = S_OK;
    config->count = c.count;
    config->firstTime = schedAt(c.hour, 0, 0);
    TPlantsSchdTasksForm* f = show(CLSID_PlantsSchdTasksEditor);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->cbSchedInspTask->isChecked());
    EXPECT_TRUE(f->pnSchedInsp->isVisibleTo(f));
    EXPECT_EQ(f->lbSchedInspHint->text(), resText(IDS_SCHED_ON));
    EXPECT_EQ(f->udSchedInspCount->value(), static_cast<int>(c.count));
    EXPECT_EQ(f->tpSchedInspFirst->time().toString("HH:mm:ss"), c.first);
    EXPECT_EQ(further(f), c.further);
    EXPECT_EQ(f->UpdateFurtherTimes(), c.count > 1);
  }
  EXPECT_EQ(LatestFirstStart(3), QTime(7, 59, 59));
}

// Covers both ways of saving: an unchecked box clears the schedule, a checked one sets it.
// Toggling the box puts the count back to 1, so the count has to be chosen after checking.
TEST_F(SchedPages, SavingStoresTodayWithThePickedTimeOrRemovesTheTask) {
  TPlantsSchdTasksForm* f = show(CLSID_PlantsSchdTasksEditor);
  EXPECT_FALSE(f->cbSchedInspTask->isChecked());
  EXPECT_FALSE(f->pnSchedInsp->isVisibleTo(f));
  EXPECT_EQ(f->lbSchedInspHint->text(), resText(IDS_SCHED_OFF));
  // Unchecked: applying removes the task and does nothing else.
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(config->calls, (std::vector<std::string>{"ClearSchedule"}));

  config->calls.clear();
  f->lbSchedInspTaskClick();  // a click on the caption checks the box
  f->udSchedInspCount->setValue(3);
  f->cbSchedInspTask->setChecked(false);
  f->cbSchedInspTask->setChecked(true);  // checking resets the count
  EXPECT_EQ(f->udSchedInspCount->value(), 1);
  f->udSchedInspCount->setValue(2);
  f->tpSchedInspFirst->setTime(QTime(9, 30, 15));
  // Two starts lie twelve hours apart: 09:30:15 gives 21:30:15.
  EXPECT_EQ(further(f), (std::vector<QString>{"21:30:15", "-", "-"}));
  EXPECT_EQ(ref->eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(config->calls, (std::vector<std::string>{"SetSchedule"}));
  EXPECT_EQ(config->count, 2u);
  // Today's date (as the page read it just before or after midnight) with the picked time.
  const ULONGLONG timeOfDay = (9 * 3600 + 30 * 60 + 15) * kSchedTicksPerSecond;
  const ULONGLONG day = 86'400 * kSchedTicksPerSecond;
  // The remainder of a whole day leaves the time of day, here 34,215 seconds in ticks.
  EXPECT_EQ(config->firstTime % day, timeOfDay);
  const auto today = static_cast<ULONGLONG>(QDate(1601, 1, 1).daysTo(QDate::currentDate()));
  // The difference is 0, or 1 when midnight fell between saving and this line. It is unsigned, so
  // a stored day after today would wrap to a huge number and fail.
  EXPECT_LE(today - config->firstTime / day, 1u);
  // Only the time of day shows when the page is loaded again.
  config->state = S_OK;
  f = show(CLSID_PlantsSchdTasksViewer);
  EXPECT_EQ(f->tpSchedInspFirst->time(), QTime(9, 30, 15));
}

// A state that cannot be read leaves the box unchecked, and a refused save leaves the page
// modified, so the user can try again. Each failure gives one box.
TEST_F(SchedPages, FailuresAreShownOnceAndTheEditorStaysModified) {
  config->state = static_cast<HRESULT>(0x80070002u);
  TPlantsSchdTasksForm* f = show(CLSID_PlantsSchdTasksEditor);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(IDS_SCHED_READ_FAILED));
  EXPECT_EQ(qx::toQString(boxes[0].caption), resText(IDS_SCHED_TASKS));
  EXPECT_TRUE(qx::toQString(boxes[0].details).endsWith("!"));
  EXPECT_FALSE(f->cbSchedInspTask->isChecked());

  boxes.clear();
  config->failSet = E_ACCESSDENIED;
  f->cbSchedInspTask->setChecked(true);
  EXPECT_EQ(ref->eo()->Command(F_EO_OK), E_ACCESSDENIED);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(qx::toQString(boxes[0].text), resText(IDS_SCHED_SAVE_FAILED));
  EXPECT_EQ(ref->eo()->IsModified(), S_OK);
}

TEST_F(SchedPages, TheViewerCannotChangeAnything) {
  config->state = S_OK;
  config->count = 2;
  TPlantsSchdTasksForm* f = show(CLSID_PlantsSchdTasksViewer);
  for (QWidget* w : std::initializer_list<QWidget*>{f->cbSchedInspTask, f->udSchedInspCount, f->tpSchedInspFirst})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(f->lbSchedInspTask->isVisibleTo(f));
  // The caption click toggles the box on the editor; on the viewer it must leave it checked.
  f->lbSchedInspTaskClick();
  EXPECT_TRUE(f->cbSchedInspTask->isChecked());
  EXPECT_EQ(ref->eo()->IsModified(), S_FALSE);
}

// An unbound page has no settings interface and saves nothing. Bound to a second container, it
// must write to that container's schedule and leave the first one's calls empty.
TEST_F(SchedPages, ARePageWritesToItsOwnContainer) {
  // Without the settings interface nothing is written.
  TPlantsSchdTasksForm* f = show(CLSID_PlantsSchdTasksEditor);
  container->setInstance(plants, nullptr);
  auto* editor = dynamic_cast<TPlantsSchdTasksEditor*>(ref->page);
  ASSERT_EQ(ref->eo()->UnbindFromObject(), S_OK);
  EXPECT_EQ(editor->Config(), nullptr);
  EXPECT_EQ(editor->SaveData(), S_FALSE);

  auto second = qx::fakes::FakeContainer::create(u"Second");
  const OBJID plants2 = second->add(second->root(), u"Plants", CLSID_PlantRootNode);
  auto config2 = qx::makeObject<SchedConfig>();
  second->setInstance(plants2, static_cast<IScheduledInspConfig*>(config2.get()));
  ASSERT_EQ(ref->eo()->BindToObject(second.get(), &plants2, 0), S_OK);
  ASSERT_EQ(ref->eo()->Command(F_EO_SHOW), S_OK);
  f = editor->Form();
  f->cbSchedInspTask->setChecked(true);
  EXPECT_EQ(ref->eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(config2->calls, (std::vector<std::string>{"SetSchedule"}));
  EXPECT_TRUE(config->calls.empty());
  // The page belongs to the fixture and outlives the second container's local pointer, so it lets
  // go of that container here.
  ref->eo()->UnbindFromObject();
}
