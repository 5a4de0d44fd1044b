// The machine model page and the model element pages on the fake container: the device kind taken
// at the first show, its locks and changes, the three editor modes, saving and the viewer.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "modelpages.h"
#include "pagefixture.h"
#include "refusingtemplate.h"
#include "qx/fakes/shell.h"
#include "qx/text.h"
#include "qx/ui/filedialog.h"
#include "qx/ui/text.h"
#include "qxcont/records.h"
#include "qxdatcls/templates_machine.h"
#include "qxfw/namelist.h"
#include "scheme.h"

using namespace pageviewers;
using namespace pvtest;

namespace {

// The data storage of a model, an element model or an element of a machine: hands out fresh
// model templates (and, for an element of a machine, sub-machine templates) and keeps what is
// stored.
class MpStorage final : public qx::ComObject<MpStorage, IDataStorage> {
 public:
  static qx::ComPtr<MpStorage> create() { return qx::ComPtr<MpStorage>::attach(new MpStorage); }

  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Builds the template anew from the fields on each call, so a test can change a field and the
  // next read sees it. What a page does to its template stays out of the storage until
  // SetDataTemplate. failGet is checked before the interface, so it fails both kinds of template
  // alike.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (FAILED(failGet)) return failGet;
    if (riid == IID_ISubMachineTemplate) {
      // Only an element of a machine has a serial number and notes of its own. Other storages
      // refuse this interface and serve the model template alone.
      if (!element) return E_NOINTERFACE;
      qx::ComPtr<ISubMachineTemplate> t;
      HRESULT hr = CoCreateInstance(CLSID_SubMachineTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_ISubMachineTemplate,
                                    t.put_void());
      if (FAILED(hr)) return hr;
      t->SetSerialNumber(serial.c_str());
      t->SetComment(elementComment.c_str());
      // Clears the change bits left by the setters above, so the bits seen in SetDataTemplate come
      // from the page alone.
      t->SetChanged(0);
      *ppv = (commentRefused ? refuseComment(t) : t).detach();
      return S_OK;
    }
    if (riid != IID_IModelTemplate) return E_NOINTERFACE;
    qx::ComPtr<IModelTemplate> t;
    HRESULT hr =
        CoCreateInstance(CLSID_ModelTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IModelTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->SetName(name.c_str());
    t->SetComment(comment.c_str());
    t->SetManufacturer(manufacturer.c_str());
    // The kind is written straight into the template's record, not through a setter.
    t->GetPtr()->data_source = kind;
    if (!picture.isEmpty()) {
      // The buffer points at the bytes of picture without copying them. The cast only drops const
      // to fit the struct's pointer type.
      BYTE_BUFFER_tag buf{static_cast<ULONG>(picture.size()),
                          reinterpret_cast<BYTE*>(const_cast<char*>(picture.constData()))};
      t->SetPicture(u"bmp", &buf);
    }
    t->SetChanged(0);
    *ppv = (commentRefused ? refuseComment(t) : t).detach();
    return S_OK;
  }
  // Takes either template, trying the sub-machine one first. Each store that gets through adds one
  // entry to changes, so the vector's size counts stores and its entries tell what each one
  // changed. A store stopped by failSet leaves neither an entry nor a new value.
  HRESULT SetDataTemplate(IUnknown* pTemplate) override {
    if (FAILED(failSet)) return failSet;
    qx::ComPtr<ISubMachineTemplate> sub;
    if (pTemplate->QueryInterface(IID_ISubMachineTemplate, sub.put_void()) == S_OK) {
      changes.push_back(sub->GetChanged());
      serial = sub->GetSerialNumber();
      elementComment = sub->GetComment();
      return S_OK;
    }
    qx::ComPtr<IModelTemplate> t;
    if (pTemplate->QueryInterface(IID_IModelTemplate, t.put_void()) != S_OK) return E_INVALIDARG;
    changes.push_back(t->GetChanged());
    // The fields are copied whatever the change bits say, so a test has to read changes to learn
    // which of them the page meant to write.
    comment = t->GetComment();
    manufacturer = t->GetManufacturer();
    kind = t->GetPtr()->data_source;
    BYTE_BUFFER_tag buf{0, nullptr};
    // The bytes are copied into the QByteArray before the buffer from the template is released. A
    // template without a picture leaves the stored one as it was.
    if (t->GetPicture(&buf) == S_OK && buf.pData) {
      picture = QByteArray(reinterpret_cast<const char*>(buf.pData), static_cast<qsizetype>(buf.nSize));
      CoTaskMemFree(buf.pData);
    }
    return S_OK;
  }

  std::u16string name = u"Model";
  std::u16string comment = u"stored description";
  std::u16string manufacturer = u"Maker";
  // The pages show this kind as "DRK-210 Collector".
  LONG kind = 9;
  QByteArray picture;
  // Set for an element of a machine; it makes the storage serve the sub-machine template as well.
  bool element = false;
  std::u16string serial = u"SN-1";
  std::u16string elementComment = u"element notes";
  // Either of these two can be set to an error code in mid-test. It then holds for later calls
  // until it is changed back.
  HRESULT failGet = S_OK;
  HRESULT failSet = S_OK;
  bool commentRefused = false;  // the templates handed out refuse their comment
  std::vector<ULONG> changes;  // the change bits of every store
};

// Sets up one machine model and one element model under their own roots, each backed by an
// MpStorage. A test binds a page to one of them, or to a link it creates, drives the form and
// reads from the storage what was written and when. Message boxes are answered from the answer
// field and collected in boxes.
class ModelPages : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // The handler reads answer when a box opens, so a test may change it between two choices on
    // the same page.
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o);
      return answer;
    });
    models = container->add(container->root(), u"Models", CLSID_MachineRootNode);
    elements = container->add(container->root(), u"Elements", CLSID_ElementRootNode);
    model = addStored(models, u"Pump model", CLSID_MachineModelNode, modelStore);
    element = addStored(elements, u"Motor", CLSID_ElemModelNode, elementStore);
  }
  void TearDown() override {
    // The answer set by a test may hold references to that test's local variables, so it must not
    // outlive the test.
    qx::ui::setFileDialogAutoAnswer({});
    PageTest::TearDown();
  }
  // Leaves the new storage in out, replacing what was there. Passing modelStore again makes it
  // mean the newer model from then on.
  OBJID addStored(const OBJID& parent, const char16_t* name, const CLSID& clsid, qx::ComPtr<MpStorage>& out) {
    const OBJID id = container->add(parent, name, clsid);
    auto s = MpStorage::create();
    s->name = name;
    container->setInstance(id, static_cast<IDataStorage*>(s.get()));
    out = s;
    return id;
  }
  // The pages look at this value when they are shown, so it has to be written before show().
  static void setDefaultDevice(DWORD kind) {
    const std::u16string path = qx::fw::WorkKeyName() + u"\\Devices";
    tovik_win32::TRegKey key(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, true);
    ASSERT_TRUE(key.SetDword(u"DefaultDevice", kind));
  }
  PageRef show(const CLSID& clsid, const OBJID& target) {
    PageRef ref(clsid);
    EXPECT_EQ(ref.eo()->BindToObject(container.get(), &target, 0), S_OK);
    EXPECT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    return ref;
  }
  static TModelMachinePropEditor* modelPage(const PageRef& ref) {
    return dynamic_cast<TModelMachinePropEditor*>(ref.page);
  }
  static TModelElementPropEditor* elementPage(const PageRef& ref) {
    return dynamic_cast<TModelElementPropEditor*>(ref.page);
  }
  // Null when the page shows another form, as the element editor does for an element of a machine.
  // One test uses this to tell the cases apart.
  static TModelEditorForm* editorForm(const PageRef& ref) { return dynamic_cast<TModelEditorForm*>(ref.page->PageForm()); }
  // Chooses the kind in the list as the user does.
  static void choose(QComboBox* combo, const QString& text) {
    // findText compares the whole text with case. A missing entry ends only this helper, not the
    // test that called it.
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    // Selecting alone doesn't emit activated, so the signal that stands for the user's choice
    // follows by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  // Counts children of any class, so element links and points are counted alike.
  size_t childCount(const OBJID& parent) {
    qx::ObjInfoHolder info;
    EXPECT_EQ(container->EnumChildren(&parent, F_OBJINFO_OBJID, info.get()), S_OK);
    return info->nCount;
  }

  int answer = IDOK;
  OBJID models, elements, model, element;
  qx::ComPtr<MpStorage> modelStore, elementStore;
};

}  // namespace

TEST_F(ModelPages, RowsOfTheModelPages) {
  const struct {
    GUID clsid;
    const char16_t* description;
    GUID served;
    bool editor;
    DWORD priority;
  } rows[] = {{CLSID_ModelMachinePropEditor, u"Model Machine Property Editor", CLSID_MachineModelNode, true, 100},
              {CLSID_ModelElementPropEditor, u"Model Element Property Editor", CLSID_ElemModelNode, true, 100},
              {CLSID_ModelElementPropViewer, u"Model Element Property Viewer", CLSID_ElemModelNode, false, 5000}};
  for (const auto& r : rows) {
    const tagFactoryData* row = nullptr;
    // The table holds pointers to class ids, so they are compared by value.
    for (size_t i = 0; i < kPageClassTableSize; ++i)
      if (*kPageClassTable[i].pClsid == r.clsid) row = &kPageClassTable[i];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::u16string(row->pszDescription), r.description);
    EXPECT_EQ(std::u16string(row->pszIcon), u",ICON_TEXTPAGE1");
    EXPECT_EQ(row->dwLocaleNameId, 2150u);
    EXPECT_EQ(*row->ppCategories[1], r.editor ? CATID_QxPageEditor : CATID_QxPageViewer);
    EXPECT_EQ(*row->ppServedClasses[0], r.served);
    // The null entry ends the list: each page serves one class.
    EXPECT_EQ(row->ppServedClasses[1], nullptr);
    EXPECT_EQ(row->dwViewerGroupNumber, 1u);
    // The element editor and the element viewer serve the same class and share a group, so the
    // priority, 100 against 5000, is what differs in the table.
    EXPECT_EQ(row->dwViewerPriority, r.priority);
    // Creates the page as well, so that its own answers are checked against the table row.
    PageRef ref(r.clsid);
    ASSERT_NE(ref.page, nullptr);
    EXPECT_EQ(ref.page->ServedClass(), r.served);
    EXPECT_EQ(ref.page->PageClass(), r.clsid);
  }
}

TEST_F(ModelPages, StoredKindZeroOneOrTwoTakesTheDefaultKindWhenTheListHoldsIt) {
  // Each row gives a stored kind and a default, then what the page makes of them. Row one: 2 is
  // replaced by the default 9, which is in the English list, so the page shows 9 and stores it
  // once. Row five: the default 4 is missing from the English list, so 1 stays and nothing is
  // stored. Row six has the same default in language 1049, where 4 is listed, and it is taken.
  const struct {
    DWORD language;
    LONG stored;
    // An empty optional means that the value is absent from the registry, which is not the same as
    // a stored number.
    std::optional<DWORD> fallback;  // DefaultDevice; none: absent (1)
    LONG shown;                     // the page's kind
    const char* selected;           // the combo box's text
    size_t stores;
  } cases[] = {
      {1033, 2, 9, 9, "DRK-210 Collector", 1},
      {1033, 0, 9, 9, "DRK-210 Collector", 1},
      {1033, 1, 10, 10, "DRK-220 Collector", 1},
      {1033, 2, std::nullopt, 2, "", 0},  // 1 is no listed kind: nothing stored, no selection
      {1033, 1, 4, 1, "", 0},             // PCX-45 is not listed in English
      {1049, 2, 4, 4, "Анализатор PCX-45", 1},
      {1033, 11, 9, 11, "DRK-740 Analyzer", 0},  // a defined kind is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    setLanguage(c.language);
    if (c.fallback) {
      setDefaultDevice(*c.fallback);
    } else {
      // An earlier row has already written the value, so it has to be deleted for the row that
      // needs it absent. If the key can't be opened there is nothing to delete.
      tovik_win32::TRegKey key;
      if (OpenDevicesRegistry(KEY_ALL_ACCESS, key)) key.DeleteValue(u"DefaultDevice");
    }
    modelStore->kind = c.stored;
    modelStore->comment = u"kept";
    modelStore->changes.clear();
    // Both pages follow the same rule, so each row runs on both, each with its own object and
    // storage.
    for (const GUID& page : {CLSID_ModelMachinePropEditor, CLSID_ModelElementPropEditor}) {
      const bool isModel = page == CLSID_ModelMachinePropEditor;
      qx::ComPtr<MpStorage>& store = isModel ? modelStore : elementStore;
      store->kind = c.stored;
      store->changes.clear();
      PageRef ref = show(page, isModel ? model : element);
      TModelEditorForm* form = editorForm(ref);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(dynamic_cast<TModelPageBase*>(ref.page)->DeviceKind(), c.shown);
      EXPECT_EQ(form->cbbDataDeviceType->currentText(), QString::fromUtf8(c.selected));
      // The list stays usable even when nothing is selected, so the user can still pick a listed
      // kind.
      EXPECT_TRUE(form->cbbDataDeviceType->isEnabled());
      // ASSERT, because changes[0] is read below and must exist.
      ASSERT_EQ(store->changes.size(), c.stores);
      if (c.stores) {
        EXPECT_EQ(store->changes[0], kDeviceKindChangedBit);  // the kind alone
        EXPECT_EQ(store->kind, c.shown);
      } else {
        EXPECT_EQ(store->kind, c.stored);
      }
      // Applying without changes writes nothing.
      store->changes.clear();
      // The show has already stored a replaced kind, and an unlisted one is left alone, so neither
      // case leaves anything for the save.
      EXPECT_EQ(ref.page->SaveData(), S_OK);
      EXPECT_TRUE(store->changes.empty());
    }
  }
}

TEST_F(ModelPages, LocksOfTheKindList) {
  setDefaultDevice(9);
  // A model with an element link: 15042; a model that machines use: 17032.
  {
    // A child of this class under the model is enough to lock the list; no real link is needed.
    container->add(model, u"Link", CLSID_ElemModelNode);
    PageRef ref = show(CLSID_ModelMachinePropEditor, model);
    TModelEditorForm* form = editorForm(ref);
    EXPECT_FALSE(form->cbbDataDeviceType->isEnabled());
    EXPECT_EQ(form->lblNameDeviceType->toolTip(), resText(IDS_LOCK_MODEL_CHILDREN));
    EXPECT_TRUE(form->lblNameDeviceType->toolTip().startsWith("Unable to change device type, because the Machine Model"));
    EXPECT_EQ(form->lblNameDeviceType->width(), form->BevelDevice->width());
    EXPECT_EQ(form->cbbDataDeviceType->currentText(), "DRK-210 Collector");
  }
  // From here modelStore belongs to "Fan model", so the kind set below doesn't touch "Pump model".
  const OBJID other = addStored(models, u"Fan model", CLSID_MachineModelNode, modelStore);
  modelStore->kind = 3;  // PCX-25: not listed in English
  const OBJID machine = container->add(container->root(), u"Fan 1", CLSID_MachineNode);
  // The link hangs under the machine, while the page is bound to the model. The lock therefore
  // depends on who links to the model, not on the model's own children.
  ASSERT_EQ(container->CreateLink(&machine, nullptr, &other, INVALID_GUID, nullptr), S_OK);
  {
    PageRef ref = show(CLSID_ModelMachinePropEditor, other);
    TModelEditorForm* form = editorForm(ref);
    EXPECT_FALSE(form->cbbDataDeviceType->isEnabled());
    EXPECT_EQ(form->lblNameDeviceType->toolTip(), resText(IDS_LOCK_MODEL_MACHINES));
    // A locked list with an unlisted kind holds this one text. An unlocked list in the same
    // position merely has no selection.
    ASSERT_EQ(form->cbbDataDeviceType->count(), 1);
    EXPECT_EQ(form->cbbDataDeviceType->currentText(), "Unsupported device type.");
  }
  // An element model that machine models include: 15043.
  ASSERT_EQ(container->CreateLink(&other, nullptr, &element, INVALID_GUID, nullptr), S_OK);
  {
    PageRef ref = show(CLSID_ModelElementPropEditor, element);
    TModelEditorForm* form = editorForm(ref);
    ASSERT_EQ(elementPage(ref)->Mode(), 1);
    EXPECT_FALSE(form->cbbDataDeviceType->isEnabled());
    EXPECT_EQ(form->lblNameDeviceType->toolTip(), resText(IDS_LOCK_ELEMENT_LINKS));
  }
}

// The device type caption is read whole in either language on every form that shows it: its lines
// fit its box, which ends where the kind's list or text begins and stays between the name row and
// the line below. A locked list widens the caption's box to the whole row; its lines stay put.
TEST_F(ModelPages, DeviceTypeCaptionIsNotCutOff) {
  // Checks one caption against its neighbours. right is the widget the text must not reach, above
  // and below are the rows it must stay between.
  auto expectFits = [](const QLabel* caption, const QWidget* above, const QWidget* right, const QWidget* below) {
    // Measures where the text may end, not where the label ends. With a locked list the label runs
    // on to the end of the row, and its right margin keeps the lines away from the list.
    const int textRight = caption->x() + caption->width() - caption->contentsMargins().right();
    // A wrapping caption has to be tall enough for its width, a single line wide enough for its
    // text.
    if (caption->wordWrap())
      EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
    else
      EXPECT_GE(caption->width(), caption->sizeHint().width());
    EXPECT_LE(textRight, right->x());
    // bottom() in Qt is the last row inside the rectangle. For a widget at y 10 with height 20 it
    // is 29, so a caption at y 30 touches it without overlapping and passes.
    EXPECT_GT(caption->y(), above->geometry().bottom());
    EXPECT_LT(caption->geometry().bottom(), below->y());
  };
  for (DWORD lang : {1033u, 1049u}) {
    SCOPED_TRACE(lang);
    // Set before the forms are built, so that each is built in the language under test.
    setLanguage(lang);
    {
      SCOPED_TRACE("model editor");
      TModelEditorForm f;
      expectFits(f.lblNameDeviceType, f.lblDataModelName, f.cbbDataDeviceType, f.BevelDevice);
    }
    {
      SCOPED_TRACE("model viewer");
      TModelViewerForm f;
      expectFits(f.lblNameDeviceType, f.lblDataModelName, f.lblDataDeviceType, f.BevelDevice);
    }
    for (bool editor : {true, false}) {
      SCOPED_TRACE(editor ? "element editor" : "element viewer");
      TElementForm f(editor, nullptr, false);
      expectFits(f.lblNameDeviceType, f.lblDataModelName, f.lblDataDeviceType, f.BevelDevice);
    }
  }
  // The loop ended with language 1049, so the locked form is checked in that language.
  container->add(model, u"Link", CLSID_ElemModelNode);
  PageRef ref = show(CLSID_ModelMachinePropEditor, model);
  TModelEditorForm* form = editorForm(ref);
  ASSERT_FALSE(form->cbbDataDeviceType->isEnabled());
  ASSERT_EQ(form->lblNameDeviceType->width(), form->BevelDevice->width());
  expectFits(form->lblNameDeviceType, form->lblDataModelName, form->cbbDataDeviceType, form->BevelDevice);
  setLanguage(1033);
}

TEST_F(ModelPages, ModelKindChangeStoresOnlyTheKindAtOnce) {
  setDefaultDevice(9);
  PageRef ref = show(CLSID_ModelMachinePropEditor, model);
  TModelEditorForm* form = editorForm(ref);
  form->memoCommentModel->setPlainText("typed, not applied");
  EXPECT_EQ(ref.eo()->IsModified(), S_OK);
  // Drops whatever the first show may have stored, so that only the choice below is counted.
  modelStore->changes.clear();
  boxes.clear();
  choose(form->cbbDataDeviceType, "DRK-410 Monitor");
  EXPECT_TRUE(boxes.empty());  // no element links: no question
  ASSERT_EQ(modelStore->changes.size(), 1u);
  EXPECT_EQ(modelStore->changes[0], kDeviceKindChangedBit);
  // "DRK-410 Monitor" is kind 6. It reaches the storage before any apply, while the typed
  // description does not.
  EXPECT_EQ(modelStore->kind, 6);
  EXPECT_EQ(modelStore->comment, u"stored description");  // waits for apply
  EXPECT_EQ(ref.eo()->Command(F_EO_CANCEL), S_OK);
  EXPECT_EQ(modelStore->comment, u"stored description");
  // The next show starts from what is stored.
  ref.eo()->Command(F_EO_SHOW);
  // Cancel drops the typed description but not the kind, which was stored when it was chosen. The
  // form pointer is still good here, as this page keeps its form over a second show.
  EXPECT_EQ(form->cbbDataDeviceType->currentText(), "DRK-410 Monitor");
  EXPECT_EQ(form->memoCommentModel->toPlainText(), "stored description");
}

TEST_F(ModelPages, ModelKindChangeWithElementLinksAsksFirst) {
  setDefaultDevice(9);
  PageRef ref = show(CLSID_ModelMachinePropEditor, model);
  TModelEditorForm* form = editorForm(ref);
  // Links added since the page was shown.
  container->add(model, u"Motor", CLSID_ElemModelNode);
  // The list was unlocked when the page was shown and stays so. The page therefore has to look for
  // links again when the user chooses, not rely on what it found at the show.
  container->add(model, u"Gear", CLSID_ElemModelNode);
  modelStore->changes.clear();
  answer = IDNO;
  choose(form->cbbDataDeviceType, "DRK-411 Monitor");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, qx::fromQString(resText(IDS_ASK_DROP_ELEMENT_LINKS)));
  EXPECT_EQ(boxes[0].caption, u"Message");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Question);
  EXPECT_EQ(qx::ui::messageBoxButtonIds(boxes[0]), std::vector<int>({IDYES, IDNO}));
  // Answering no puts the old entry back in the list, and the kind, the links and the storage stay
  // as they were.
  EXPECT_EQ(form->cbbDataDeviceType->currentText(), "DRK-210 Collector");  // the old kind again
  EXPECT_EQ(modelPage(ref)->DeviceKind(), 9);
  EXPECT_EQ(childCount(model), 2u);
  EXPECT_TRUE(modelStore->changes.empty());
  // Putting the old entry back must not run the handler again, or the question would return.
  EXPECT_EQ(boxes.size(), 1u);  // no second question

  answer = IDYES;
  choose(form->cbbDataDeviceType, "DRK-411 Monitor");
  EXPECT_EQ(boxes.size(), 2u);
  // Yes deletes both links and stores the new kind, 7, without waiting for apply.
  EXPECT_EQ(childCount(model), 0u);
  EXPECT_EQ(modelStore->kind, 7);
  EXPECT_EQ(ref.eo()->IsModified(), S_FALSE);  // the handler does not mark the page
}

TEST_F(ModelPages, ElementKindChangeWithPointsDeletesThemAndStoresTheKind) {
  setDefaultDevice(9);
  container->add(element, u"Point 1", CLSID_PointNode);
  container->add(element, u"Point 2", CLSID_PointNode);
  PageRef ref = show(CLSID_ModelElementPropEditor, element);
  TModelEditorForm* form = editorForm(ref);
  elementStore->changes.clear();
  answer = IDNO;
  choose(form->cbbDataDeviceType, "DRK-780 Monitor");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, qx::fromQString(resText(IDS_ASK_DROP_POINTS)));
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].icon, qx::ui::MessageBoxIcon::Warning);
  EXPECT_EQ(form->cbbDataDeviceType->currentText(), "DRK-210 Collector");
  EXPECT_EQ(childCount(element), 2u);
  EXPECT_TRUE(elementStore->changes.empty());
  // A refused change leaves the page unmodified, as nothing differs from what is stored.
  EXPECT_EQ(ref.eo()->IsModified(), S_FALSE);

  answer = IDYES;
  choose(form->cbbDataDeviceType, "DRK-780 Monitor");
  EXPECT_EQ(childCount(element), 0u);
  // The points are gone at once, so the kind is stored at once too. If it waited for apply, a
  // cancel would leave the old kind without its points.
  ASSERT_EQ(elementStore->changes.size(), 1u);
  EXPECT_EQ(elementStore->changes[0], kDeviceKindChangedBit);
  EXPECT_EQ(elementStore->kind, 8);
  // The page counts as modified here although the kind is already stored. The machine model's page
  // is not marked in the same situation.
  EXPECT_EQ(ref.eo()->IsModified(), S_OK);
  // Cancelled: kind and points still agree.
  EXPECT_EQ(ref.eo()->Command(F_EO_CANCEL), S_OK);
  EXPECT_EQ(elementStore->kind, 8);
}

TEST_F(ModelPages, ElementKindChangeWithoutPointsWaitsForApply) {
  setDefaultDevice(9);
  PageRef ref = show(CLSID_ModelElementPropEditor, element);
  TModelEditorForm* form = editorForm(ref);
  elementStore->changes.clear();
  choose(form->cbbDataDeviceType, "RL-09M Monitor");
  EXPECT_TRUE(boxes.empty());
  // With no points to delete nothing is lost, so the kind waits in the form and only marks the
  // page as modified.
  EXPECT_TRUE(elementStore->changes.empty());
  EXPECT_EQ(ref.eo()->IsModified(), S_OK);
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  ASSERT_EQ(elementStore->changes.size(), 1u);
  // The apply writes the kind alone; the untouched description and manufacturer don't get their
  // bits.
  EXPECT_EQ(elementStore->changes[0], kDeviceKindChangedBit);
  EXPECT_EQ(elementStore->kind, 5);
}

TEST_F(ModelPages, OneEditorServesThreeModesByTheObjectItIsBoundTo) {
  setDefaultDevice(9);
  // A link of the element model inside a machine model (mode 2) and an element of a machine
  // (mode 3, a storage with the element's own data).
  OBJID inModel = INVALID_OBJID, inMachine = INVALID_OBJID;
  // The last argument receives the id of the new link. The page is bound to that id, not to the
  // element, and this is what selects the mode.
  ASSERT_EQ(container->CreateLink(&model, nullptr, &element, INVALID_GUID, &inModel), S_OK);
  const OBJID machine = container->add(container->root(), u"Pump 1", CLSID_MachineNode);
  ASSERT_EQ(container->CreateLink(&machine, nullptr, &element, INVALID_GUID, &inMachine), S_OK);
  auto machineElement = MpStorage::create();
  machineElement->name = u"Motor";
  machineElement->element = true;
  machineElement->kind = 2;
  // Gives this link its own storage, while the link inside the model has none and shows the values
  // of the element model.
  container->setInstance(inMachine, static_cast<IDataStorage*>(machineElement.get()));

  PageRef ref(CLSID_ModelElementPropEditor);
  TModelElementPropEditor* page = elementPage(ref);
  // Both rounds use one page object. The second also covers the way back from mode 3 to mode 1,
  // where the form has to be exchanged again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &element, 0), S_OK);
    ref.eo()->Command(F_EO_SHOW);
    EXPECT_EQ(page->Mode(), 1);
    ASSERT_NE(page->ModelForm(), nullptr);
    EXPECT_EQ(page->ModelForm()->edDataManufacturer->text(), "Maker");
    EXPECT_FALSE(page->ModelForm()->scrollBox()->isHidden());
    // Each binding is released before the next one is made, so the page chooses its mode afresh
    // from the new object.
    ref.eo()->UnbindFromObject();

    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &inModel, 0), S_OK);
    ref.eo()->Command(F_EO_SHOW);
    EXPECT_EQ(page->Mode(), 2);
    ASSERT_NE(page->ModelViewerForm(), nullptr);
    // The form of the former mode is no longer offered once the page has changed to another.
    EXPECT_EQ(page->ModelForm(), nullptr);
    EXPECT_EQ(page->ModelViewerForm()->lblDataModelName->text(), "Motor");
    EXPECT_EQ(page->ModelViewerForm()->lblDataDeviceType->text(), "DRK-210 Collector");
    // Mode 2 only shows the model, so saving succeeds although there is nothing to write.
    EXPECT_EQ(page->SaveData(), S_OK);
    ref.eo()->UnbindFromObject();

    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &inMachine, 0), S_OK);
    ref.eo()->Command(F_EO_SHOW);
    EXPECT_EQ(page->Mode(), 3);
    TElementEditorForm* form = page->ElementForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->edDataSerialNumber->text(), "SN-1");
    EXPECT_EQ(form->memoCommentElement->toPlainText(), "element notes");
    EXPECT_EQ(form->lblDataDeviceType->text(), "not defined");  // never replaced when read-only
    EXPECT_EQ(form->lblDataManufacturer->toolTip(), "Maker");
    EXPECT_TRUE(form->memoCommentModel->isReadOnly());
    // 1100 characters are more than is kept: the storage ends up with the first 1023.
    form->edDataSerialNumber->setText(QString(1100, u'7'));
    form->memoCommentElement->setPlainText("line 1\nline 2");
    machineElement->changes.clear();
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
    ASSERT_EQ(machineElement->changes.size(), 1u);
    EXPECT_EQ(machineElement->changes[0], CH_STRUCT_comment | CH_SUBMACHINE_serial_number);
    EXPECT_EQ(machineElement->serial, std::u16string(1023, u'7'));
    // A line break typed as one character is stored as a carriage return and a line feed.
    EXPECT_EQ(machineElement->elementComment, u"line 1\r\nline 2");
    // Puts the first values back, so the second round finds the texts it expects.
    machineElement->serial = u"SN-1";
    machineElement->elementComment = u"element notes";
    ref.eo()->UnbindFromObject();
  }
}

TEST_F(ModelPages, SaveOfTheModelAndItsScheme) {
  setDefaultDevice(9);
  QImage picture(30, 10, QImage::Format_RGB32);
  picture.fill(qRgb(0, 90, 200));
  const auto dir = qx::test::makeTempDir("scheme");
  const std::string file = (dir / "scheme.bmp").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(file), "BMP"));
  // The load button gets this path instead of opening a dialog. The lambda refers to the local
  // file, so TearDown has to remove it.
  qx::ui::setFileDialogAutoAnswer(
      [&](const qx::ui::FileDialogOptions&) { return std::optional<std::u16string>(qx::toUtf16(file)); });

  PageRef ref = show(CLSID_ModelMachinePropEditor, model);
  TModelEditorForm* form = editorForm(ref);
  EXPECT_FALSE(form->lblNoScheme->isHidden());
  EXPECT_TRUE(form->btnClrScheme->isHidden());
  form->btnLoadScheme->click();
  EXPECT_TRUE(modelPage(ref)->HasScheme());
  EXPECT_TRUE(form->lblNoScheme->isHidden());
  EXPECT_FALSE(form->btnClrScheme->isHidden());
  // The panel is visible only while there is a scheme; after the clear below it is hidden and the
  // "no scheme" label takes its place.
  EXPECT_FALSE(form->Panel1->isHidden());
  form->edDataManufacturer->setText(QString(1030, u'm'));
  modelStore->changes.clear();
  EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
  ASSERT_EQ(modelStore->changes.size(), 1u);
  // Loading a scheme changes the picture and its type together. The description and the kind were
  // not touched, so their bits are absent.
  EXPECT_EQ(modelStore->changes[0], CH_MODEL_manufacturer | CH_MODEL_model_picture | CH_MODEL_picture_type);
  // 1030 characters are typed and 1023 are kept.
  EXPECT_EQ(modelStore->manufacturer, std::u16string(1023, u'm'));
  EXPECT_EQ(DecodeSchemeBmp(modelStore->picture).size(), QSize(30, 10));

  // Shown again, then cleared and applied: the empty 4-byte scheme.
  ref.eo()->Command(F_EO_SHOW);
  EXPECT_FALSE(form->btnClrScheme->isHidden());
  form->btnClrScheme->click();
  EXPECT_FALSE(form->lblNoScheme->isHidden());
  EXPECT_TRUE(form->Panel1->isHidden());
  EXPECT_EQ(ref.eo()->Command(F_EO_OK), S_OK);
  EXPECT_EQ(modelStore->picture, QByteArray(4, '\0'));
  ref.eo()->Command(F_EO_SHOW);
  // The storage hands these four bytes out as a picture, since the array isn't empty. The page has
  // to recognise them as no scheme.
  EXPECT_FALSE(form->lblNoScheme->isHidden());

  // A failing store is the save's result.
  form->memoCommentModel->setPlainText("new");
  // The storage returns this before it records anything, and the page must pass the code on
  // unchanged.
  modelStore->failSet = E_ACCESSDENIED;
  EXPECT_EQ(ref.page->SaveData(), E_ACCESSDENIED);
}

// A field the template refuses fails the save of the model, the element model and the element of
// a machine, though a later field was taken: nothing is stored.
TEST_F(ModelPages, ARefusedFieldFailsTheSave) {
  setDefaultDevice(9);
  const OBJID machine = container->add(container->root(), u"Pump 1", CLSID_MachineNode);
  OBJID inMachine = INVALID_OBJID;
  ASSERT_EQ(container->CreateLink(&machine, nullptr, &element, INVALID_GUID, &inMachine), S_OK);
  auto machineElement = MpStorage::create();
  machineElement->element = true;
  container->setInstance(inMachine, static_cast<IDataStorage*>(machineElement.get()));
  // Pairs each page and target with the storage it writes to, so one loop can cover the three
  // kinds of object.
  struct Case {
    const char* what;
    CLSID page;
    OBJID target;
    MpStorage* store;
  } cases[] = {{"model", CLSID_ModelMachinePropEditor, model, modelStore.get()},
               {"element model", CLSID_ModelElementPropEditor, element, elementStore.get()},
               {"element of a machine", CLSID_ModelElementPropEditor, inMachine, machineElement.get()}};
  for (const auto& c : cases) {
    PageRef ref = show(c.page, c.target);
    // For an element of a machine this is null and the other branch fills in the element's own
    // form. Both branches change the comment and one later field.
    if (auto* form = editorForm(ref)) {
      form->memoCommentModel->setPlainText("new");
      form->edDataManufacturer->setText("Other maker");
    } else {
      // This local name hides the fixture's element inside the branch.
      TElementEditorForm* element = elementPage(ref)->ElementForm();
      ASSERT_NE(element, nullptr) << c.what;
      element->memoCommentElement->setPlainText("new");
      element->edDataSerialNumber->setText("SN-2");
    }
    // Set once the form is loaded and edited, so that only the save meets the refusal.
    c.store->commentRefused = true;
    c.store->changes.clear();
    EXPECT_EQ(ref.page->SaveData(), E_OUTOFMEMORY) << c.what;
    EXPECT_TRUE(c.store->changes.empty()) << c.what;
    // Both fields are checked for every storage. The one that the form doesn't edit simply keeps
    // its first value.
    EXPECT_EQ(c.store->manufacturer, u"Maker") << c.what;
    EXPECT_EQ(c.store->serial, u"SN-1") << c.what;
  }
}

TEST_F(ModelPages, RenameRefreshesTheNameOnlyWhereTheModelIsEdited) {
  setDefaultDevice(9);
  PageRef modelRef = show(CLSID_ModelMachinePropEditor, model);
  PageRef elementRef = show(CLSID_ModelElementPropEditor, element);
  // Changing the storage alone doesn't reach the open forms; the notifications below make the
  // pages read the names again.
  modelStore->name = u"Renamed model";
  elementStore->name = u"Renamed element";
  container->notify(model, 0x4000);
  container->notify(element, 0x4000);
  EXPECT_EQ(editorForm(modelRef)->lblDataModelName->text(), "Renamed model");
  EXPECT_EQ(editorForm(elementRef)->lblDataModelName->text(), "Renamed element");

  OBJID inModel = INVALID_OBJID;
  ASSERT_EQ(container->CreateLink(&model, nullptr, &element, INVALID_GUID, &inModel), S_OK);
  PageRef linkRef = show(CLSID_ModelElementPropEditor, inModel);
  elementStore->name = u"Again";
  container->notify(inModel, 0x4000);
  // The link is shown after the first rename, so its form holds "Renamed element". The later
  // "Again" is not picked up, as mode 2 doesn't follow renames.
  EXPECT_EQ(elementPage(linkRef)->ModelViewerForm()->lblDataModelName->text(), "Renamed element");
}

TEST_F(ModelPages, ViewerShowsTheModelAndTheElementWhereThereIsOne) {
  setDefaultDevice(9);
  // An editor would replace this kind with the default 9 and store it. The viewer must leave it as
  // it is.
  elementStore->kind = 1;
  PageRef ref = show(CLSID_ModelElementPropViewer, element);
  auto* form = dynamic_cast<TElementViewerForm*>(ref.page->PageForm());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->lblDataModelName->text(), "Motor");
  EXPECT_EQ(form->lblDataDeviceType->text(), "Unsupported device type.");  // never replaced here
  // An element model has no serial number or notes of its own, as its storage refuses the
  // sub-machine template, so these fields stay empty.
  EXPECT_EQ(form->lblDataSerialNumber->text(), "");
  EXPECT_EQ(form->memoCommentElement->toPlainText(), "");
  EXPECT_EQ(elementStore->kind, 1);
  EXPECT_TRUE(elementStore->changes.empty());

  const OBJID machine = container->add(container->root(), u"Pump 1", CLSID_MachineNode);
  OBJID inMachine = INVALID_OBJID;
  ASSERT_EQ(container->CreateLink(&machine, nullptr, &element, INVALID_GUID, &inMachine), S_OK);
  auto own = MpStorage::create();
  own->element = true;
  own->failGet = S_OK;
  // The own storage goes to the link, so the serial number and the notes now come from there.
  container->setInstance(inMachine, static_cast<IDataStorage*>(own.get()));
  PageRef machineRef = show(CLSID_ModelElementPropViewer, inMachine);
  form = dynamic_cast<TElementViewerForm*>(machineRef.page->PageForm());
  EXPECT_EQ(form->lblDataSerialNumber->text(), "SN-1");
  EXPECT_EQ(form->lblDataSerialNumber->toolTip(), "SN-1");
  EXPECT_EQ(form->memoCommentElement->toPlainText(), "element notes");
  EXPECT_TRUE(form->memoCommentElement->isReadOnly());
  // A second show builds a new form.
  QPointer<QWidget> first = machineRef.page->PageForm();
  machineRef.eo()->Command(F_EO_SHOW);
  // The old form is gone as soon as the command returns; no events have to run first. Pointers
  // into it must not be used after a second show.
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(machineRef.page->PageForm(), nullptr);
}

TEST_F(ModelPages, FailingTemplatesLeaveTheFormPartlyFilledWithoutAMessage) {
  setDefaultDevice(9);
  modelStore->failGet = E_FAIL;
  PageRef ref = show(CLSID_ModelMachinePropEditor, model);
  EXPECT_EQ(editorForm(ref)->lblDataModelName->text(), "");
  EXPECT_TRUE(boxes.empty());
  // The save needs a template from the storage as well, so it fails with the same code.
  EXPECT_EQ(ref.page->SaveData(), E_FAIL);
  elementStore->failGet = E_FAIL;
  PageRef elementRef = show(CLSID_ModelElementPropEditor, element);
  // The mode is settled even though the template can't be had, so the right form appears, only
  // without its values.
  EXPECT_EQ(elementPage(elementRef)->Mode(), 1);
  EXPECT_EQ(editorForm(elementRef)->lblDataModelName->text(), "");
  PageRef viewerRef = show(CLSID_ModelElementPropViewer, element);
  EXPECT_NE(viewerRef.page->PageForm(), nullptr);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ModelPages, OnlyTheModelPageTurnsTheUndoActionOffAfterASave) {
  setDefaultDevice(9);
  auto frame = qx::fakes::FakeEditObjectFrame::create();
  auto shell = qx::fakes::FakeModuleInteraction::create();
  auto actions = qx::fakes::FakeActionModule::create();
  // The page gets to the action in two steps: the frame gives it the shell as a service, and the
  // shell gives it the action module.
  frame->setService(SID_UserModuleInteraction, shell.get());
  shell->setModule(qx::kModuleConfigAction, static_cast<IUserAction*>(actions.get()));
  for (const auto& [clsid, target, disables] :
       {std::make_tuple(CLSID_ModelMachinePropEditor, model, true),
        std::make_tuple(CLSID_ModelElementPropEditor, element, false)}) {
    PageRef ref(clsid);
    // The frame is set before binding and showing, so the action module is within reach when the
    // first edit is made.
    ASSERT_EQ(ref.eo()->SetFrame(frame.get(), FALSE), S_OK);
    ASSERT_EQ(ref.eo()->BindToObject(container.get(), &target, 0), S_OK);
    ASSERT_EQ(ref.eo()->Command(F_EO_SHOW), S_OK);
    editorForm(ref)->edDataManufacturer->setText("Other maker");
    EXPECT_TRUE(actions->isEnabled(qx::kActionUndoPageData));
    EXPECT_EQ(ref.eo()->Command(F_EO_APPLY), S_OK);
    // disables is true for the model page, which expects the action off after the save. The
    // element page leaves it on.
    EXPECT_EQ(actions->isEnabled(qx::kActionUndoPageData), !disables);
    // Close, unbind and taking the frame away come in this order, so the next page starts with a
    // frame that the former one no longer uses.
    ref.eo()->Command(F_EO_CLOSE);
    ref.eo()->UnbindFromObject();
    ref.eo()->SetFrame(nullptr, FALSE);
    frame->clearEvents();
  }
}
