// The reference list editor: the record it stores, byte for byte; flags through the check boxes;
// dropped objects; a store failure kept visible.
#include <QCheckBox>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

#include "objrefcollection.h"
#include "pagefixture.h"
#include "qx/screenshot.h"
#include "qx/widgetcheck.h"
#include "qxbasecf/objref.h"

namespace {

using namespace pagetest;

// A reference collection that hands out rows and keeps what is stored, as it arrived.
class FakeRefList final : public qx::ComObject<FakeRefList, IObjectRefCollectionInit> {
 public:
  std::vector<qx::ObjRefRow> rows;
  HRESULT storeResult = S_OK;
  HRESULT readResult = S_OK;  // GetData answers this when it fails
  int stores = 0;
  // The stored record: head, the two texts and the flags, copied.
  DWORD count = 0, namesLength = 0, textsLength = 0;
  std::u16string names, texts;
  std::vector<DWORD> flags;
  bool idsGiven = false;

  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override {
    return FAILED(readResult) ? readResult : qx::fillObjRefCollectionData(rows, false, pData);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag* d) override {
    ++stores;
    if (FAILED(storeResult)) return storeResult;
    count = d->nCount;
    namesLength = d->nNamesLength;
    textsLength = d->nTextsLength;
    names.assign(d->pszNames ? d->pszNames : u"", d->pszNames ? d->nNamesLength : 0);
    texts.assign(d->pszTexts ? d->pszTexts : u"", d->pszTexts ? d->nTextsLength : 0);
    flags.assign(d->aFlags, d->aFlags + (d->aFlags ? d->nCount : 0));
    idsGiven = d->aObjectId != nullptr;
    return S_OK;
  }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
};

class RefListTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    refs = qx::makeObject<FakeRefList>();
    target = container->add(container->root(), u"Group", GUID_NULL);
    pump = container->add(target, u"Pump", GUID_NULL);
    motor = container->add(target, u"Motor", GUID_NULL);
    container->setInstance(target, static_cast<IObjectRefCollectionInit*>(refs.get()));
    ASSERT_EQ(CoCreateInstance(CLSID_EditObjectDragDrop, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObjectDragDrop,
                               slot.put_void()),
              S_OK);
    frame->setService(CLSID_EditObjectDragDrop, slot.get());
  }
  void TearDown() override {
    slot->SetData(nullptr);
    frame->setService(CLSID_EditObjectDragDrop, nullptr);
    container->setInstance(target, nullptr);
    PageTest::TearDown();
  }
  TObjrefCollectionEditor* openList() {
    auto* page = open<TObjrefCollectionEditor>(target);
    QWidget* w = nullptr;
    EXPECT_EQ(page->GetControl(&w, 0), S_OK);
    EXPECT_EQ(page->Command(F_EO_UPDATE), S_OK);
    return page;
  }
  std::u16string pathTo(const OBJID& id) {
    WSTRING_tag t{0, nullptr};
    EXPECT_EQ(container->GetRelativePath(&target, &id, 0, &t), S_OK);
    std::u16string s = t.pszText ? qx::wstringText(t) : u"";
    CoTaskMemFree(t.pszText);
    return s;
  }
  QTreeWidgetItem* row(TObjrefCollectionEditor* page, int i) { return page->form()->ListView->topLevelItem(i); }

  qx::ComPtr<FakeRefList> refs;
  qx::ComPtr<IEditObjectDragDrop> slot;
  OBJID target{}, pump{}, motor{};
};

TEST_F(RefListTest, StoresNamesPathsAndFlagsInRowOrder) {
  // Three rows, one of whose paths no longer resolves: loaded, renamed, stored again.
  refs->rows = {{u"P", pathTo(pump), 0x3, INVALID_OBJID},
                {u"Gone", u"Nowhere", 0x10, INVALID_OBJID},
                {u"M", pathTo(motor), 0x1F, INVALID_OBJID}};
  auto* page = openList();
  ASSERT_EQ(page->form()->ListView->topLevelItemCount(), 3);
  EXPECT_EQ(TObjrefCollectionEditor::rowObjid(row(page, 0)), pump);
  EXPECT_EQ(TObjrefCollectionEditor::rowObjid(row(page, 1)), INVALID_OBJID);
  EXPECT_EQ(TObjrefCollectionEditor::rowObjid(row(page, 2)), motor);
  EXPECT_EQ(page->IsModified(), S_FALSE);
  row(page, 0)->setText(0, QStringLiteral("Pump A"));  // an in-place edit
  EXPECT_EQ(page->IsModified(), S_OK);
  EXPECT_EQ(modifiedNotices(), 1);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(page->IsModified(), S_FALSE);

  const std::u16string p = pathTo(pump), m = pathTo(motor);
  std::u16string names = u"Pump A";
  names += u'\0';
  names += u"Gone";
  names += u'\0';
  names += u"M";
  names += u'\0';
  std::u16string texts = p;
  texts += u'\0';
  texts += u"Nowhere";
  texts += u'\0';
  texts += m;
  texts += u'\0';
  // The container's multi-strings end with one more zero, counted in the length.
  names += u'\0';
  texts += u'\0';
  EXPECT_EQ(refs->count, 3u);
  EXPECT_EQ(refs->namesLength, names.size());  // every name with its zero, and the closing one
  EXPECT_EQ(refs->textsLength, texts.size());
  EXPECT_EQ(refs->names, names);
  EXPECT_EQ(refs->texts, texts);
  EXPECT_EQ(refs->flags, (std::vector<DWORD>{0x3, 0x10, 0x1F}));
  EXPECT_FALSE(refs->idsGiven);
  close(page);
}

TEST_F(RefListTest, EmptyListStoresAnEmptyRecord) {
  auto* page = openList();
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 0);
  page->Drop(QPoint(1, 1));  // an empty slot: a palette drop for the frame, no row
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 0);
  slot->SetObjid(&pump, &GUID_NULL);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  page->form()->ListView->selectAll();
  page->DeleteSelected();
  ASSERT_EQ(page->Command(F_EO_OK), S_OK);
  EXPECT_EQ(refs->stores, 1);
  EXPECT_EQ(refs->count, 0u);
  EXPECT_EQ(refs->namesLength, 1u);  // an empty multi-string: its closing zero alone
  EXPECT_EQ(refs->textsLength, 1u);
  EXPECT_EQ(refs->names, std::u16string(1, u'\0'));
  close(page);
}

TEST_F(RefListTest, DroppedObjectsGetFlags23AndCheckBoxesKeepTheHigherBits) {
  auto* page = openList();
  slot->SetObjid(&pump, &GUID_NULL);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);  // the same object again: a second row
  slot->SetObjid(&motor, &GUID_NULL);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  ASSERT_EQ(page->form()->ListView->topLevelItemCount(), 3);
  EXPECT_EQ(row(page, 0)->text(0), QStringLiteral("Pump"));
  EXPECT_EQ(row(page, 0)->text(1).toStdU16String(), pathTo(pump));
  EXPECT_EQ(row(page, 1)->text(0), QStringLiteral("Pump"));
  EXPECT_EQ(modifiedNotices(), 3);

  auto* form = page->form();
  EXPECT_TRUE(form->chkData->isHidden());
  row(page, 0)->setSelected(true);
  row(page, 1)->setSelected(true);
  EXPECT_FALSE(form->chkData->isHidden());
  EXPECT_TRUE(form->chkData->isChecked());
  EXPECT_TRUE(form->chkEvent->isChecked());
  EXPECT_TRUE(form->chkAsync->isChecked());
  EXPECT_FALSE(form->chkParent->isChecked());
  form->chkData->click();  // "Data source" off for both selected rows
  EXPECT_EQ(TObjrefCollectionEditor::rowFlags(row(page, 0)), 0x15u);
  EXPECT_EQ(TObjrefCollectionEditor::rowFlags(row(page, 1)), 0x15u);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(refs->flags, (std::vector<DWORD>{0x15, 0x15, 23}));
  page->form()->ListView->clearSelection();
  EXPECT_TRUE(form->chkData->isHidden());
  close(page);
}

TEST_F(RefListTest, FailedStoreIsShownAndTheEditsStay) {
  auto* page = openList();
  slot->SetObjid(&pump, &GUID_NULL);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  refs->storeResult = E_ACCESSDENIED;
  EXPECT_EQ(page->Command(F_EO_APPLY), E_ACCESSDENIED);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(page->IsModified(), S_OK);
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 1);
  refs->storeResult = S_OK;
  EXPECT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(refs->count, 1u);
  EXPECT_EQ(page->IsModified(), S_FALSE);
  close(page);
}

// The frame keeps the page for the next object of the class: a list that cannot be read leaves
// the first one's rows on the page, and no apply writes them into it.
TEST_F(RefListTest, BoundToAListThatCannotBeReadGetsNoneOfTheFirstOnesRows) {
  refs->rows = {{u"P", pathTo(pump), 0x3, INVALID_OBJID}};
  auto* page = openList();
  ASSERT_EQ(page->form()->ListView->topLevelItemCount(), 1);
  auto other = qx::makeObject<FakeRefList>();
  other->readResult = E_ACCESSDENIED;
  const OBJID second = container->add(container->root(), u"Group 2", GUID_NULL);
  container->setInstance(second, static_cast<IObjectRefCollectionInit*>(other.get()));
  ASSERT_EQ(page->UnbindFromObject(), S_OK);
  ASSERT_EQ(page->BindToObject(container.get(), &second, 0), S_OK);
  ASSERT_EQ(page->Command(F_EO_UPDATE), S_OK);
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 1);
  slot->SetObjid(&motor, &GUID_NULL);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  EXPECT_EQ(page->Command(F_EO_APPLY), E_FAIL);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(page->IsModified(), S_OK);  // the user's drop stays on the page
  EXPECT_EQ(other->stores, 0);
  EXPECT_EQ(refs->stores, 0);
  // Readable again, the list loads and takes the user's rows.
  other->readResult = S_OK;
  ASSERT_EQ(page->Command(F_EO_CANCEL), S_OK);
  EXPECT_EQ(page->form()->ListView->topLevelItemCount(), 0);
  ASSERT_EQ(page->Drop(QPoint(1, 1)), S_OK);
  ASSERT_EQ(page->Command(F_EO_APPLY), S_OK);
  EXPECT_EQ(other->count, 1u);
  close(page);
  container->setInstance(second, nullptr);
}

// A pane that records the first object of every selection posted to it.
class RefSelectionPane : public TBaseEditObject {
 public:
  std::vector<std::pair<LONG, OBJID>> got;  // (count, first object)
  QPointer<QWidget> control;
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!control) control = new QWidget;
    *pp = control;
    return S_OK;
  }
  void DestroyControl() override { delete control.data(); }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* d) override {
    qx::ComPtr<IDragOBJID> l;
    if (type == 1 && d && SUCCEEDED(d->QueryInterface(IID_IDragOBJID, l.put_void())) && l->GetCount() > 0)
      got.emplace_back(l->GetCount(), *l->GetObjid(0));
    return S_OK;
  }
};

TEST_F(RefListTest, SelectionIsPostedToEachEventSourceName) {
  QWidget host;
  frame->setPanelControl(u"Host", &host);
  std::vector<RefSelectionPane*> panes;
  for (const char16_t* name : {u"View", u"Chart", u"Other"}) {
    auto* pane = new RefSelectionPane();
    pane->SetFrame(frame.get(), FALSE);
    auto rec = qx::fakes::FakePanelControlData::create();
    pane->SetPanelControlData(rec.get());
    rec->SetName(u"Host", F_PCD_S_PARENTNAME);
    pane->Command(F_EO_UPDATECONTROL);
    frame->setPanelObject(name, static_cast<IEditObject*>(pane));
    panes.push_back(pane);
  }
  refs->rows = {{u"P", pathTo(pump), 0x3, INVALID_OBJID}, {u"M", pathTo(motor), 0x1, INVALID_OBJID}};
  auto data = qx::fakes::FakePanelControlData::create();
  data->SetName(u"View,;Chart", F_PCD_S_EVENTSRC);
  auto* page = open<TObjrefCollectionEditor>(target);
  page->SetPanelControlData(data.get());
  QWidget* w = nullptr;
  page->GetControl(&w, 0);
  page->Command(F_EO_UPDATE);
  page->form()->ListView->clearSelection();
  row(page, 1)->setSelected(true);
  row(page, 0)->setSelected(true);
  ASSERT_TRUE(qx::test::pumpUntil([&] { return !panes[0]->got.empty() && !panes[1]->got.empty(); }));
  for (int i : {0, 1}) {
    // The last posting carries both rows in row order: the pump first.
    EXPECT_EQ(panes[i]->got.back(), std::make_pair(LONG{2}, pump));
  }
  EXPECT_TRUE(panes[2]->got.empty()) << "not named";
  page->SetPanelControlData(nullptr);
  close(page);
  for (const char16_t* name : {u"View", u"Chart", u"Other"}) frame->setPanelObject(name, nullptr);
  for (auto* pane : panes) {
    pane->SetFrame(nullptr, FALSE);
    pane->NondelegatingRelease();
  }
}

using ScreenshotRefList = RefListTest;

// Two references with the first selected: the list with its columns and rows, the selection drawn,
// and right of it the four flags of the selected reference, top down, checked as it has them.
TEST_F(ScreenshotRefList, ListWithFlags) {
  namespace look = qx::test::look;
  refs->rows = {{u"Pump", pathTo(pump), 23, INVALID_OBJID}, {u"Motor", pathTo(motor), 0x2, INVALID_OBJID}};
  auto* page = openList();
  TObjrefCollectionEditorForm* f = page->form();
  f->ListView->topLevelItem(0)->setSelected(true);
  f->resize(480, 200);
  const QImage image = qx::test::screenshot(f, "objref-list");
  QTreeWidget* list = f->ListView;
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Имя"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Объект"));
  EXPECT_EQ(list->columnWidth(0), 100);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Pump"));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QString::fromStdU16String(pathTo(pump)));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Motor"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QString::fromStdU16String(pathTo(motor)));
  // The selected row is drawn in the selection's colour, the other one is not.
  const QPoint view = look::rectIn(list->viewport(), f).topLeft();
  const QRect first = list->visualItemRect(list->topLevelItem(0)).translated(view);
  const QRect second = list->visualItemRect(list->topLevelItem(1)).translated(view);
  EXPECT_TRUE(look::above(list->header(), list->viewport(), f));
  EXPECT_LT(first.bottom(), second.top());
  const QColor selected = list->palette().color(QPalette::Active, QPalette::Highlight);
  const QColor selectedInactive = list->palette().color(QPalette::Inactive, QPalette::Highlight);
  const double firstShare =
      std::max(look::colourShare(image, first, selected, 2), look::colourShare(image, first, selectedInactive, 2));
  EXPECT_GT(firstShare, 0.5);
  EXPECT_LT(
      std::max(look::colourShare(image, second, selected, 2), look::colourShare(image, second, selectedInactive, 2)),
      0.05);
  // The flags right of the list: data, event, async, parent; the first reference's 23 checks the first three.
  EXPECT_TRUE(look::shows(f, f->flagPanel));
  EXPECT_TRUE(look::leftOf(list, f->flagPanel, f));
  EXPECT_EQ(f->flagPanel->width(), 173);
  EXPECT_EQ(look::joined(look::shownTexts(f->flagPanel)),
            look::joined({"Источник данных", "Источник событий", "Асинхронно", "Родитель"}));
  QCheckBox* const boxes[] = {f->chkData, f->chkEvent, f->chkAsync, f->chkParent};
  const bool checked[] = {true, true, true, false};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(boxes[i]->text().toStdString());
    EXPECT_TRUE(look::wholly(f, boxes[i]));
    EXPECT_TRUE(boxes[i]->isEnabled());
    EXPECT_EQ(boxes[i]->isChecked(), checked[i]);
    if (i > 0) {
      EXPECT_TRUE(look::above(boxes[i - 1], boxes[i], f));
    }
  }
  close(page);
}

}  // namespace
