// The trend family editor over a fake container with the real trend data access objects (family
// finder, trends tree), the real trend family class and the real object picker, offscreen: the
// read-only layout under a machine, a model without families, the name dialog, New, Save as,
// Delete, removing trends, the node map and the references outside the source tree.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "familyeditor.h"
#include "qx/com.h"
#include "qxfw/registry.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxfwui/viewerreport.h"
#include "trendsfamily.h"
#include "trendviewer.h"

namespace familyeditor_test {
namespace {

using curveviewer::TFamilyNameDialog;
using curveviewer::TTrendsFamilyEditor;

// The language the resource texts are read in, as the installation records it.
void setLanguage(DWORD lang) {
  tovik_win32::TRegKey k(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvora\\QX-Standard\\Setup", KEY_ALL_ACCESS, true);
  ASSERT_TRUE(k.SetDword(u"LangID", lang));
  qx::fw::InitResourceDllSettings();
}

class FamilyEditor : public ::testing::Test, public curvetest::CurveFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NO_FATAL_FAILURE(curvetest::RegisterServers({(qx::test::buildDir() / "lib" / "libqxbasecf.so").string(),
                                                        "CurveViewDAO", "CurveViewClass", "StoreObjectPickerDO",
                                                        "StoreObjectPickerX", "CurveViewViewer"}));
  }
  void SetUp() override {
    dll_ = IBaseClassDll_Create(nullptr, curveclass::g_classTable, 0);
    ASSERT_NE(dll_, nullptr);
    ASSERT_EQ(dll_->GetClassObject(CLSID_TrendsFamily, IID_PPV_ARGS(&factory_)), S_OK);
    // One family object per OBJID, with storages of its own, as the container keeps them.
    container->setOpener(CLSID_TrendsFamily, [this](const CREATEDATA_tag& d, REFIID riid, void** ppv) {
      auto it = families_.find(d.objid);
      if (it == families_.end()) {
        container->setStorage(d.objid, F_OBJ_SHARED_STORAGE, qx::fakes::FakeStorage::create().get());
        container->setStorage(d.objid, F_OBJ_PRIVATE_STORAGE, qx::fakes::FakeStorage::create().get());
        qx::ComPtr<IUnknown> made;
        CREATEDATA_tag create = d;
        create.dwMode = F_OPEN_CREATE;
        const HRESULT hr = factory_->CreateObject(IID_IUnknown, &create, made.put_void());
        if (FAILED(hr)) return hr;
        it = families_.emplace(d.objid, made).first;
      }
      return it->second->QueryInterface(riid, ppv);
    });
    qx::ui::setMessageBoxAutoAnswer([this](const qx::ui::MessageBoxOptions& o) {
      boxes.push_back(o.text);
      return answer;
    });
    elem = object(model, u"Element", CLSID_ElemModelNode);
    point = object(elem, u"Bearing", CLSID_PointNode);
    rms = object(point, u"RMS", CLSID_RetentionParam);
    peak = object(point, u"Peak", CLSID_RetentionParam);
    band = object(point, u"1x", CLSID_CalcBand);
  }
  void TearDown() override {
    TFamilyNameDialog::SetRunner({});
    qx::ui::setMessageBoxAutoAnswer({});
    for (auto& p : pages) {
      qx::ComPtr<IEditObject> eo;
      if (SUCCEEDED(p->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
    }
    pages.clear();
    families_.clear();
    factory_.reset();
    delete dll_;
  }
  // A family of the model holding these references, named `name`.
  OBJID family(const std::u16string& name, const std::vector<OBJID>& targets) {
    if (!qx::isValidObjid(folder) || folder == OBJID{}) folder = object(model, u"Families", CLSID_TrendsFamilyNode);
    const OBJID id = container->add(folder, name, CLSID_TrendsFamily);
    setTargets(id, targets);
    return id;
  }
  void setTargets(const OBJID& id, const std::vector<OBJID>& targets) {
    qx::ComPtr<IObjectRefCollectionInit> init;
    ASSERT_EQ(container->OpenObject(&id, nullptr, IID_IObjectRefCollectionInit, init.put_void(), 0), S_OK);
    std::vector<qx::ObjRefRow> rows;
    for (const OBJID& t : targets) rows.push_back({u"ref", u"", 0, t});
    OBJREF_COLLECTION_DATA_tag d{};
    ASSERT_EQ(qx::fillObjRefCollectionData(rows, true, &d), S_OK);
    EXPECT_EQ(init->SetData(&d), S_OK);
    qx::freeObjRefCollectionData(&d);
  }
  std::vector<OBJID> targets(const OBJID& id) {
    qx::ComPtr<IObjectRefCollection> refs;
    EXPECT_EQ(container->OpenObject(&id, nullptr, IID_IObjectRefCollection, refs.put_void(), 0), S_OK);
    std::vector<OBJID> out;
    if (refs)
      for (DWORD i = 0; i < refs->Count(); ++i) out.push_back(refs->Objid(i));
    return out;
  }
  TTrendsFamilyEditor* editor(const OBJID& bound) {
    const auto table = curveviewer::classTable();
    const tagFactoryData* row = nullptr;
    for (const tagFactoryData& r : table)
      if (*r.pClsid == CLSID_TrendsFamilyEditor) row = &r;
    EXPECT_NE(row, nullptr);
    TUnknown* object = nullptr;
    EXPECT_EQ(row->pfnCreate(nullptr, &object), S_OK);
    auto* v = static_cast<TTrendsFamilyEditor*>(object);
    qx::ComPtr<IUnknown> u;
    v->Init();
    v->NondelegatingQueryInterface(IID_IUnknown, u.put_void());
    v->NondelegatingRelease();
    pages.push_back(u);
    EXPECT_EQ(v->BindToObject(container.get(), &bound, 0), S_OK);
    EXPECT_EQ(v->LoadData(), S_OK);
    return v;
  }
  static QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  static QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  }
  // The tree node of a source, found through the trends tree of the model.
  qx::ComPtr<ISelectorTreeNode> nodeOf(const OBJID& id) {
    qx::ComPtr<IQXPL_RazAdid_TrendsTree> tree;
    EXPECT_EQ(storage(model)->GetObjectInterface(CLSID_TrendsTree, IID_IQXPL_RazAdid_TrendsTree, tree.put_void()),
              S_OK);
    qx::ComPtr<IUnknown> root;
    EXPECT_EQ(tree->GetTree(nullptr, root.put()), S_OK);
    qx::ComPtr<ISelectorTreeNode> node;
    root->QueryInterface(IID_ISelectorTreeNode, node.put_void());
    return find(node.get(), id);
  }
  static qx::ComPtr<ISelectorTreeNode> find(ISelectorTreeNode* node, const OBJID& id) {
    qx::ComPtr<ISelectorObjectInfo> info;
    OBJID here{};
    if (SUCCEEDED(node->getNodeData(IID_ISelectorObjectInfo, info.put_void())) && info &&
        SUCCEEDED(info->getObjectId(&here)) && here == id)
      return qx::ComPtr<ISelectorTreeNode>(node);
    ULONG n = 0;
    node->getCount(&n);
    for (ULONG i = 0; i < n; ++i) {
      qx::ComPtr<ISelectorTreeNode> child;
      node->getAt(i, IID_ISelectorTreeNode, child.put_void());
      if (auto f = child ? find(child.get(), id) : qx::ComPtr<ISelectorTreeNode>()) return f;
    }
    return {};
  }
  // The name dialog answers OK with this name (after checking it took it).
  void nameWith(const QString& name, bool* accepted = nullptr) {
    TFamilyNameDialog::SetRunner([name, accepted](TFamilyNameDialog& d) {
      d.NameEdit->setText(name);
      const bool ok = d.OkButton->isEnabled();
      if (accepted) *accepted = ok;
      return ok ? QDialog::Accepted : QDialog::Rejected;
    });
  }

  IBaseClassDll* dll_ = nullptr;
  qx::ComPtr<IClassObjectFactory> factory_;
  struct ObjidLess {
    bool operator()(const OBJID& a, const OBJID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
  };
  std::map<OBJID, qx::ComPtr<IUnknown>, ObjidLess> families_;
  std::vector<qx::ComPtr<IUnknown>> pages;
  std::vector<std::u16string> boxes;
  int answer = IDYES;
  OBJID folder{}, elem{}, point{}, rms{}, peak{}, band{};
};

TEST_F(FamilyEditor, TableRowAndNameDialog) {
  const tagFactoryData* row = nullptr;
  for (const tagFactoryData& r : curveviewer::classTable())
    if (*r.pClsid == CLSID_TrendsFamilyEditor) row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::u16string(row->pszDescription), u"TrendsFamilyEditor");
  EXPECT_EQ(std::u16string(row->pszIcon), u",ICON_TRENDS");
  EXPECT_EQ(row->dwLocaleNameId, 17182u);
  EXPECT_EQ(*row->ppCategories[0], CATID_ARV_Viewer);
  EXPECT_EQ(*row->ppCategories[1], CATID_EditObjectEditor);
  EXPECT_EQ(row->ppCategories[2], nullptr);
  EXPECT_EQ(*row->ppServedClasses[0], CLSID_MachineModelNode);
  EXPECT_EQ(row->ppServedClasses[1], nullptr);
  EXPECT_EQ(row->dwViewerGroupNumber, 1u);
  EXPECT_EQ(row->dwViewerPriority, 6000u);

  TFamilyNameDialog d(nullptr, {QStringLiteral("Vibration")}, QString(), ResString(17192), ResString(17189));
  EXPECT_FALSE(d.OkButton->isEnabled());
  const struct {
    const char16_t* name;
    bool ok, warned;
  } cases[] = {
      {u"", false, false},       {u"Motor", true, false},    {u"Vibration", false, true},
      {u"a:b", false, false},    {u"a/b", false, false},     {u"a\\b", false, false},
      {u"a?", false, false},     {u"a\"", false, false},     {u"<a>", false, false},
      {u"a|b", false, false},    {u"a*", false, false},      {u"a\tb", false, false},
      {u"a\nb", false, false},   {u"a\rb", false, false},    {u"a\vb", false, false},
      {u"a\fb", false, false},   {u"a\bb", false, false},    {u"a\ab", false, false},
      {u"vibration", true, false},
  };
  for (const auto& c : cases) {
    d.NameEdit->setText(QString::fromUtf16(c.name));
    EXPECT_EQ(d.OkButton->isEnabled(), c.ok) << QString::fromUtf16(c.name).toStdString();
    EXPECT_EQ(d.Label2->isVisibleTo(&d), c.warned) << QString::fromUtf16(c.name).toStdString();
  }
  EXPECT_EQ(d.Label2->text(), ResString(17194));
}

// The name-clash warning is read whole in either language: shown, its text fits its own box,
// which stays inside the fixed-size dialog and above the buttons.
TEST_F(FamilyEditor, NameClashWarningIsNotCutOff) {
  for (DWORD lang : {1033u, 1049u}) {
    setLanguage(lang);
    TFamilyNameDialog d(nullptr, {QStringLiteral("Vibration")}, QString(), ResString(17192), ResString(17189));
    d.NameEdit->setText(QStringLiteral("Vibration"));
    d.show();
    QCoreApplication::processEvents();
    const QLabel* w = d.Label2;
    ASSERT_TRUE(w->isVisible()) << lang;
    const int needed = w->wordWrap() ? w->heightForWidth(w->width()) : w->sizeHint().height();
    EXPECT_GE(w->width(), w->wordWrap() ? w->minimumSizeHint().width() : w->sizeHint().width()) << lang;
    EXPECT_GE(w->height(), needed) << lang;
    EXPECT_LE(w->x() + w->width(), d.width() - w->x()) << lang;
    EXPECT_GT(w->y(), d.NameEdit->geometry().bottom()) << lang;
    EXPECT_LE(w->geometry().bottom(), d.OkButton->y()) << lang;
  }
  setLanguage(1033);
}

// Without families only New is enabled; New makes one and selects it; Save as copies the shown
// list into a new family, which is then the last and the shown one.
TEST_F(FamilyEditor, NewAndSaveAs) {
  TTrendsFamilyEditor* v = editor(model);
  auto* f = v->EditorForm();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(v->ReadOnly());
  EXPECT_TRUE(f->OleContainer1->HasObject()) << "the picker hosts the source tree";
  EXPECT_TRUE(f->m_pPicker);
  EXPECT_TRUE(f->NoFamuliesPanel->isVisibleTo(f));
  EXPECT_EQ(f->NoFamuliesPanel->text(), ResString(17195));
  EXPECT_FALSE(f->FamiliesComboBox->isEnabled());
  EXPECT_TRUE(f->NewButton->isEnabled());
  EXPECT_FALSE(f->DeleteButton->isEnabled());
  EXPECT_FALSE(f->SaveAsButton->isEnabled());
  EXPECT_FALSE(f->AddButton->isEnabled());
  EXPECT_FALSE(f->RemoveButton->isEnabled());
  EXPECT_EQ(v->NodeCount(), 6u) << "model, element, point, two parameters and a band";

  nameWith(QStringLiteral("Vibration"));
  v->NewButtonClick();
  EXPECT_EQ(items(f->FamiliesComboBox), QStringList{QStringLiteral("Vibration")});
  EXPECT_FALSE(f->NoFamuliesPanel->isVisibleTo(f));
  EXPECT_TRUE(f->SaveAsButton->isEnabled());

  ASSERT_EQ(v->AddSourceNode(v->SourceNode(rms)), S_OK);
  ASSERT_EQ(v->AddSourceNode(v->SourceNode(band)), S_OK);
  EXPECT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("RMS"), QStringLiteral("1x")}));
  LONG selectable = 1;
  v->SourceNode(rms)->getAllowSelect(&selectable);
  EXPECT_EQ(selectable, 0) << "an added source is not offered again";
  qx::ComPtr<IEditObject> eo;
  ASSERT_EQ(v->NondelegatingQueryInterface(IID_IEditObject, eo.put_void()), S_OK);
  EXPECT_EQ(eo->IsModified(), S_OK);

  bool accepted = false;
  nameWith(QStringLiteral("Vibration"), &accepted);
  v->SaveAsButtonClick();
  EXPECT_FALSE(accepted) << "a duplicate name";
  EXPECT_EQ(f->FamiliesComboBox->count(), 1);

  nameWith(QStringLiteral("Copy"), &accepted);
  v->SaveAsButtonClick();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(items(f->FamiliesComboBox), (QStringList{QStringLiteral("Vibration"), QStringLiteral("Copy")}));
  EXPECT_EQ(f->FamiliesComboBox->currentIndex(), 1) << "the new family is the last and is shown";
  EXPECT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("RMS"), QStringLiteral("1x")}));
  // Both families got the shown list: the copy by Save as, the first one when the list was
  // reloaded.
  ASSERT_EQ(v->FamilyTrends(), (std::vector<OBJID>{rms, band}));
  qx::ObjInfoHolder made;
  ASSERT_EQ(container->FindSubChildren(&model, &CLSID_TrendsFamily, nullptr, 0, F_OBJINFO_OBJID, made.get()), S_OK);
  ASSERT_EQ(made->nCount, 2u);
  for (DWORD i = 0; i < made->nCount; ++i) EXPECT_EQ(targets(made->aObjectId[i]), (std::vector<OBJID>{rms, band})) << i;
}

// Removing the first trend leaves no selection, so Remove is disabled until the user selects.
TEST_F(FamilyEditor, RemovingTheFirstTrend) {
  const OBJID f1 = family(u"Vibration", {rms, peak});
  TTrendsFamilyEditor* v = editor(model);
  auto* f = v->EditorForm();
  ASSERT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("RMS"), QStringLiteral("Peak")}));
  EXPECT_EQ(f->TrendsListBox->currentRow(), 0);
  EXPECT_TRUE(f->RemoveButton->isEnabled());
  v->RemoveButtonClick();
  EXPECT_EQ(items(f->TrendsListBox), QStringList{QStringLiteral("Peak")});
  EXPECT_EQ(f->TrendsListBox->currentRow(), -1);
  EXPECT_FALSE(f->RemoveButton->isEnabled());
  LONG selectable = 0;
  v->SourceNode(rms)->getAllowSelect(&selectable);
  EXPECT_EQ(selectable, 1) << "offered again";
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(targets(f1), (std::vector<OBJID>{peak}));
}

// Choosing another family stores the list shown into its family first: a list that cannot be
// stored stays shown with its family and the failure is told (the list was dropped unstored and
// the other family shown); once it can be stored, the choice goes through.
TEST_F(FamilyEditor, AListThatCannotBeStoredStaysShownWhenAnotherFamilyIsChosen) {
  const OBJID f1 = family(u"Vibration", {rms, peak});
  const OBJID f2 = family(u"Bands", {band});
  TTrendsFamilyEditor* v = editor(model);
  auto* f = v->EditorForm();
  ASSERT_EQ(f->FamiliesComboBox->currentIndex(), 0);
  ASSERT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("RMS"), QStringLiteral("Peak")}));
  v->RemoveButtonClick();
  container->failFrom("GetObjectName", 1, E_ACCESSDENIED);
  f->FamiliesComboBox->setCurrentIndex(1);
  emit f->FamiliesComboBox->activated(1);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(f->FamiliesComboBox->currentIndex(), 0);
  EXPECT_EQ(items(f->TrendsListBox), QStringList{QStringLiteral("Peak")});
  EXPECT_EQ(targets(f1), (std::vector<OBJID>{rms, peak}));
  container->failFrom("GetObjectName", 1, S_OK);
  f->FamiliesComboBox->setCurrentIndex(1);
  emit f->FamiliesComboBox->activated(1);
  EXPECT_EQ(targets(f1), (std::vector<OBJID>{peak}));
  EXPECT_EQ(items(f->TrendsListBox), QStringList{QStringLiteral("1x")});
  EXPECT_EQ(targets(f2), (std::vector<OBJID>{band}));
}

// Deleting asks first; the first of two gives way to the new first one, the only one leaves the
// panel; the deleted family's references are not written again.
TEST_F(FamilyEditor, DeletingFamilies) {
  family(u"A", {rms});
  const OBJID b = family(u"B", {peak});
  TTrendsFamilyEditor* v = editor(model);
  auto* f = v->EditorForm();
  answer = IDNO;
  v->DeleteButtonClick();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(QString::fromStdU16String(boxes[0]), ResString(17196) + QStringLiteral(" A?"));
  EXPECT_EQ(f->FamiliesComboBox->count(), 2);
  answer = IDYES;
  v->DeleteButtonClick();
  EXPECT_EQ(items(f->FamiliesComboBox), QStringList{QStringLiteral("B")});
  EXPECT_EQ(f->FamiliesComboBox->currentIndex(), 0);
  EXPECT_EQ(items(f->TrendsListBox), QStringList{QStringLiteral("Peak")});
  EXPECT_EQ(targets(b), (std::vector<OBJID>{peak}));
  v->DeleteButtonClick();
  EXPECT_EQ(f->FamiliesComboBox->count(), 0);
  EXPECT_TRUE(f->NoFamuliesPanel->isVisibleTo(f));
  EXPECT_FALSE(f->FamiliesComboBox->isEnabled());
  EXPECT_EQ(f->TrendsListBox->count(), 0);
  EXPECT_FALSE(f->DeleteButton->isEnabled());
  EXPECT_EQ(v->SaveData(), S_OK) << "no family is open";
}

// On a model of a machine only the families and their trends show, on the left; nothing is
// written.
TEST_F(FamilyEditor, ReadOnlyUnderAMachine) {
  const OBJID machine = object(plants, u"M1", CLSID_MachineNode);
  const OBJID here = object(machine, u"Model", CLSID_MachineModelNode);
  const OBJID e = object(here, u"E", CLSID_ElemModelNode);
  const OBJID p = object(e, u"P", CLSID_PointNode);
  const OBJID x = object(p, u"X", CLSID_RetentionParam);
  const OBJID y = object(p, u"Y", CLSID_RetentionParam);
  const OBJID folderHere = object(here, u"Families", CLSID_TrendsFamilyNode);
  const OBJID fam = container->add(folderHere, u"F", CLSID_TrendsFamily);
  setTargets(fam, {x, y});
  TTrendsFamilyEditor* v = editor(machine);
  auto* f = v->EditorForm();
  EXPECT_TRUE(v->ReadOnly());
  EXPECT_FALSE(f->OleContainer1->isVisibleTo(f));
  EXPECT_FALSE(f->OleContainer1->HasObject()) << "no picker";
  for (QWidget* w : {static_cast<QWidget*>(f->NewButton), static_cast<QWidget*>(f->DeleteButton),
                     static_cast<QWidget*>(f->SaveAsButton), static_cast<QWidget*>(f->AddButton),
                     static_cast<QWidget*>(f->RemoveButton), static_cast<QWidget*>(f->ParametersLabel),
                     static_cast<QWidget*>(f->Bevel1)})
    EXPECT_FALSE(w->isVisibleTo(f)) << w->objectName().toStdString();
  EXPECT_TRUE(f->FamiliesComboBox->isVisibleTo(f));
  EXPECT_EQ(f->TrendsListBox->x(), f->OleContainer1->x());
  EXPECT_EQ(f->FamiliesComboBox->x(), f->OleContainer1->x());
  EXPECT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
  v->RemoveButtonClick();
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(targets(fam), (std::vector<OBJID>{x, y})) << "nothing is written";
}

// The node map is keyed by the whole OBJID: two sources whose OBJIDs end in the same 32-bit
// number are two nodes. A reference outside the source tree is not shown and is written back
// after the shown ones.
TEST_F(FamilyEditor, NodeMapAndOutsideReferences) {
  OBJID twin = rms;
  twin.guid.Data1 ^= 0x5A5A5A5A;
  container->addWithId(point, twin, u"Twin", CLSID_RetentionParam);
  const OBJID outside = object(plants, u"Elsewhere", CLSID_RetentionParam);
  const OBJID fam = family(u"F", {outside, twin, rms});
  TTrendsFamilyEditor* v = editor(model);
  auto* f = v->EditorForm();
  ASSERT_NE(v->SourceNode(twin), nullptr);
  ASSERT_NE(v->SourceNode(rms), nullptr);
  EXPECT_NE(v->SourceNode(twin), v->SourceNode(rms));
  EXPECT_EQ(items(f->TrendsListBox), (QStringList{QStringLiteral("Twin"), QStringLiteral("RMS")}));
  ASSERT_EQ(v->AddSourceNode(v->SourceNode(peak)), S_OK);
  EXPECT_EQ(v->SaveData(), S_OK);
  EXPECT_EQ(targets(fam), (std::vector<OBJID>{twin, rms, peak, outside}));
}

}  // namespace
}  // namespace familyeditor_test
