// The frequency editor, the recommendations and the scheduled tasks on a real SQLite container
// with the container object classes; the scheduler writes its task into a temporary folder.
#include <QCheckBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTreeWidget>

#include "freqeditor.h"
#include "pagefixture.h"
#include "plantsroot.h"
#include "qx/registry.h"
#include "qx/scheduler.h"
#include "qx/text.h"
#include "qx/ui/text.h"
#include "qxcont/objcont.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// Drives pages that depend on more than the object they are bound to: linked element models,
// recommendations kept elsewhere in the container, and a scheduler set up through the registry.
// SetUp points the scheduler at a temporary folder and replaces its service check before a page
// can use them, then makes the plants root. The tests act through the form or the page's handlers,
// send OK or apply, and verify with a second page or a direct query. Message boxes land in a list,
// which stays empty when a page had nothing to report.
class RealRootPages : public RealContainerTest {
 protected:
  void SetUp() override {
    RealContainerTest::SetUp();
    // The scheduler's folder.
    cron = qx::test::makeTempDir("cron");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Scheduler", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string v = qx::toUtf16(cron.string());
    // The registry wants the size in bytes with the closing zero included: a path of 10 characters
    // gives (10 + 1) * 2 = 22.
    ASSERT_EQ(RegSetValueExW(k, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // Scheduling then does not depend on a service running on the test machine. The probe outlives
    // the fixture, so TearDown takes it out again.
    qx::sched::setServiceProbe([] { return true; });
    OBJID root;
    ASSERT_EQ(real->GetRootObject(&root), S_OK);
    ASSERT_EQ(real->CreateObject(&root, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants), S_OK);
  }
  void TearDown() override {
    // Runs after each test, also with an empty pointer when no second container was opened. It
    // comes before the base class takes down its own part.
    closeContainer(second);
    qx::sched::setServiceProbe({});
    RealContainerTest::TearDown();
  }
  std::vector<std::u16string> realChildren(const OBJID& parent, const GUID& cls) {
    qx::ObjInfoHolder info;
    real->FindSubChildren(&parent, &cls, nullptr, 0, F_OBJINFO_NAME, info.get());
    // Callers compare the whole list, so the names and their order are both checked.
    return info.names();
  }

  std::filesystem::path cron;
  // Held by the fixture and not by the test, so that TearDown still closes it when an ASSERT
  // leaves the test early.
  qx::ComPtr<IObjectContainer> second;
  OBJID plants;
};

}  // namespace

TEST_F(RealRootPages, FrequenciesAreCreatedRenamedAndCommented) {
  OBJID root, lib, gear;
  ASSERT_EQ(real->GetRootObject(&root), S_OK);
  ASSERT_EQ(real->CreateObject(&root, u"Elements", &CLSID_ElementRootNode, INVALID_GUID, &lib), S_OK);
  ASSERT_EQ(real->CreateObject(&lib, u"Gear", &CLSID_ElemModelNode, INVALID_GUID, &gear), S_OK);
  PageRef ref(CLSID_ModelFreqEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &gear, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* page = dynamic_cast<TModelFreqEditor*>(ref.page);
  ASSERT_NE(page, nullptr);
  // An element model opened directly gives mode 1; the same page bound to a placed element gives
  // mode 3 in the last test.
  ASSERT_EQ(page->EditMode(), 1);
  // Each call stores a new child at once, under the next number: N1 and N2 are in the container
  // before OK is sent.
  page->OnNewFrequency();
  page->OnNewFrequency();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(realChildren(gear, CLSID_ModelVariableNode), (std::vector<std::u16string>{u"N1", u"N2"}));
  TUserStringGrid* grid = page->Form()->m_pGrid;
  page->OnGridGetEditText(1, 1);
  grid->item(1, 1)->setText("shaft");
  // The page's handler takes the column first, while Qt's item takes the row first. So (0, 1) here
  // and item(1, 0) below are the same cell: the name of the second frequency, N2.
  page->OnGridGetEditText(0, 1);
  grid->item(1, 0)->setText("Shaft");
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(realChildren(gear, CLSID_ModelVariableNode), (std::vector<std::u16string>{u"N1", u"Shaft"}));
  // A new page reads them back.
  PageRef again(CLSID_ModelFreqEditor);
  ASSERT_EQ(again.eo()->BindToObject(real.get(), &gear, 0), S_OK);
  ASSERT_EQ(again.eo()->Command(F_EO_SHOW), S_OK);
  auto* shown = dynamic_cast<TModelFreqEditor*>(again.page);
  ASSERT_EQ(shown->Vars().size(), 2u);
  EXPECT_EQ(shown->Form()->m_pGrid->item(1, 1)->text(), "shaft");
  // N1 was never given a comment; the grid shows that as one space, not as an empty text.
  EXPECT_EQ(shown->Form()->m_pGrid->item(0, 1)->text(), " ");
}

TEST_F(RealRootPages, RecommendationsAreReadAndWritten) {
  OBJID root, refData, recom;
  ASSERT_EQ(real->GetRootObject(&root), S_OK);
  // The pages below are bound to the plants root and not to these nodes, so they have to reach the
  // recommendations through the container.
  ASSERT_EQ(real->CreateObject(&root, u"Reference data", &CLSID_RefData, INVALID_GUID, &refData), S_OK);
  ASSERT_EQ(real->CreateObject(&refData, u"Recommendations", &CLSID_RecomNode, INVALID_GUID, &recom), S_OK);
  {
    PageRef ref(CLSID_PlantsRecomEditor);
    // Any success code will do here, S_FALSE included.
    ASSERT_TRUE(SUCCEEDED(ref.eo()->BindToObject(real.get(), &plants, 0)));
    ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    // The message after the check is built only when the check fails, so boxes[0] is read only
    // when there is a box.
    ASSERT_TRUE(boxes.empty()) << qx::toQString(boxes[0].details).toStdString();
    auto* form = dynamic_cast<TPlantsRecomPage*>(ref.page)->Form();
    form->AddBtnClick();
    // SetCell takes the column, then the row. Row 0 is the heading, so the first recommendation is
    // in row 1. The Cyrillic text shows that characters outside ASCII survive storage.
    form->SetCell(1, 1, QString::fromUtf8("Проверить подшипник"));
    form->AddBtnClick();
    form->SetCell(1, 2, "Tighten the bolts");
    EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
    EXPECT_TRUE(boxes.empty());
  }
  PageRef viewer(CLSID_PlantsRecomViewer);
  ASSERT_TRUE(SUCCEEDED(viewer.eo()->BindToObject(real.get(), &plants, 0)));
  ASSERT_EQ(viewer.eo()->Command(F_EO_SHOW), S_OK);
  auto* form = dynamic_cast<TPlantsRecomPage*>(viewer.page)->Form();
  // The heading and two recommendations. The editor was given texts only; the numbers 1 and 2 in
  // column 0 come from the page.
  ASSERT_EQ(form->RowCount(), 3);
  EXPECT_EQ(form->Cell(0, 1), "1");
  EXPECT_EQ(form->Cell(1, 1), QString::fromUtf8("Проверить подшипник"));
  EXPECT_EQ(form->Cell(0, 2), "2");
  EXPECT_EQ(form->Cell(1, 2), "Tighten the bolts");
}

TEST_F(RealRootPages, TheScheduleIsStoredInTheBoundContainer) {
  PageRef ref(CLSID_PlantsSchdTasksEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &plants, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* editor = dynamic_cast<TPlantsSchdTasksEditor*>(ref.page);
  ASSERT_NE(editor->Config(), nullptr);
  TPlantsSchdTasksForm* f = editor->Form();
  // Nothing is scheduled for a new container, so the box starts unchecked.
  EXPECT_FALSE(f->cbSchedInspTask->isChecked());
  f->cbSchedInspTask->setChecked(true);
  f->udSchedInspCount->setValue(4);
  f->tpSchedInspFirst->setTime(QTime(7, 0, 0));  // corrected to 05:59:59
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_TRUE(boxes.empty());
  DWORD count = 0;
  FILETIME first{};
  // S_OK stands for a schedule that is set; after the task is removed the same call gives S_FALSE.
  ASSERT_EQ(editor->Config()->GetScheduleState(), S_OK);
  ASSERT_EQ(editor->Config()->GetSchedule(&count, &first), S_OK);
  EXPECT_EQ(count, 4u);
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const ULONGLONG t = (static_cast<ULONGLONG>(first.dwHighDateTime) << 32) | first.dwLowDateTime;
  // FILETIME counts steps of 100 ns from a midnight, so the remainder of a day is the time of day.
  // 05:59:59 is 18000 + 3540 + 59 = 21599 seconds, or 215,990,000,000 steps. The date is left out,
  // as it depends on when the test runs.
  EXPECT_EQ(t % (86'400ULL * 10'000'000), (5 * 3600ULL + 59 * 60 + 59) * 10'000'000);
  EXPECT_FALSE(std::filesystem::is_empty(cron));

  // Bound to a second container, the page writes there and leaves the first one as it is.
  second = openRealContainer("Second");
  ASSERT_TRUE(second);
  OBJID root2, plants2;
  ASSERT_EQ(second->GetRootObject(&root2), S_OK);
  ASSERT_EQ(second->CreateObject(&root2, u"Plants", &CLSID_PlantRootNode, INVALID_GUID, &plants2), S_OK);
  // The same page object is used again, so it must let go of the first container before it is
  // bound to the second.
  ASSERT_EQ(ref.eo()->UnbindFromObject(), S_OK);
  ASSERT_EQ(ref.eo()->BindToObject(second.get(), &plants2, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  // The check box set for the first container must not carry over to this one.
  EXPECT_FALSE(editor->Form()->cbSchedInspTask->isChecked());
  editor->Form()->cbSchedInspTask->setChecked(true);
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(editor->Config()->GetScheduleState(), S_OK);
  // The editor's configuration now belongs to the second container, so the first one is opened
  // directly.
  qx::ComPtr<IScheduledInspConfig> firstConfig;
  ASSERT_EQ(real->OpenObject(&plants, nullptr, IID_IScheduledInspConfig, firstConfig.put_void(), 0), S_OK);
  ASSERT_EQ(firstConfig->GetSchedule(&count, &first), S_OK);
  EXPECT_EQ(count, 4u);

  // Unchecking removes the task.
  editor->Form()->cbSchedInspTask->setChecked(false);
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(editor->Config()->GetScheduleState(), S_FALSE);
  ref.eo()->UnbindFromObject();
}

// (Measured parameters cannot be made in a real container yet, so the point offers no source.)
TEST_F(RealRootPages, APlacedElementShowsItsModelsFrequenciesForLinking) {
  OBJID root, elements, source, freq, models, pump, motor, point;
  ASSERT_EQ(real->GetRootObject(&root), S_OK);
  ASSERT_EQ(real->CreateObject(&root, u"Elements", &CLSID_ElementRootNode, INVALID_GUID, &elements), S_OK);
  ASSERT_EQ(real->CreateObject(&elements, u"Motor", &CLSID_ElemModelNode, INVALID_GUID, &source), S_OK);
  ASSERT_EQ(real->CreateObject(&source, u"N1", &CLSID_ModelVariableNode, INVALID_GUID, &freq), S_OK);
  ASSERT_EQ(real->CreateObject(&root, u"Models", &CLSID_MachineRootNode, INVALID_GUID, &models), S_OK);
  ASSERT_EQ(real->CreateObject(&models, u"Pump", &CLSID_MachineModelNode, INVALID_GUID, &pump), S_OK);
  // The new id is that of the link, not of the source element. The point made under it belongs to
  // the motor placed in this pump.
  ASSERT_EQ(real->CreateLink(&pump, u"Motor", &source, INVALID_GUID, &motor), S_OK);
  ASSERT_EQ(real->CreateObject(&motor, u"P1", &CLSID_PointNode, INVALID_GUID, &point), S_OK);
  PageRef ref(CLSID_ModelFreqEditor);
  ASSERT_EQ(ref.eo()->BindToObject(real.get(), &motor, 0), S_OK);
  ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
  auto* page = dynamic_cast<TModelFreqEditor*>(ref.page);
  ASSERT_EQ(page->EditMode(), 3);
  // No frequency was made under the link; N1 comes from the element it leads to.
  ASSERT_EQ(page->Vars().size(), 1u);
  EXPECT_EQ(page->Form()->m_pGrid->item(0, 0)->text(), "N1");
  EXPECT_EQ(page->Vars()[0]->sPoint, "");
  EXPECT_NE(page->Vars()[0]->pLinks.get(), nullptr);
  // The tree lists the model and its element; the point has no parameter to measure with.
  ASSERT_EQ(page->ConnectForm()->TreeView1->topLevelItemCount(), 1);
  EXPECT_EQ(page->ConnectForm()->TreeView1->topLevelItem(0)->text(0), "Pump");
  // This has to come first: it picks the row of N1, and the next call is given only the point. The
  // point's name then appears in column 2 of row 0.
  page->OnConnectSelectCell(1, 0);
  page->ConnectSelectedPoint(point);
  EXPECT_EQ(page->Form()->m_pGrid->item(0, 2)->text(), "P1");
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  EXPECT_TRUE(boxes.empty());
}
