// The trend family editor (see familyeditor.h).
#include "familyeditor.h"

#include "present.h"
#include "refrows.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cstring>

#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/common.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxbasecf/objref.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/viewerreport.h"
#include "qxfwui/waitcursor.h"

namespace curveviewer {
namespace {

// Lets the user choose a trend family of a machine model and change the sources it lists. LoadData
// finds the model, indexes its source tree, sets up the picker and fills the combo box;
// SelectFamily then writes the shown list back before it reads the chosen family. The rows of
// TrendsListBox and m_FamilyTrends share their indexes, and the listed sources are barred from
// selection in the tree, so these three change together. m_FamilyRefs keeps the references as they
// were read, which lets those outside the tree survive a save.
constexpr UINT IDS_AVAILABLE = 17185, IDS_SELECTED_SET = 17186, IDS_ADD = 17187, IDS_REMOVE = 17188,
               IDS_CREATE = 17189, IDS_DELETE = 17190, IDS_SAVE_AS = 17191, IDS_ENTER_NAME = 17192,
               IDS_NAME_EXISTS = 17194, IDS_NO_SETS = 17195, IDS_DELETE_SET = 17196, IDS_LOADING = 17197,
               IDS_SET_PARAMETERS = 17198, IDS_OK = 10001, IDS_CANCEL = 10002;
constexpr DWORD kFirstModelFlags = 0x10000;

// The function is a local static, made on first use and shared by all name dialogs of the process.
// While it is empty, Run shows the dialog modally.
std::function<int(TFamilyNameDialog&)>& Runner() {
  static std::function<int(TFamilyNameDialog&)> runner;
  return runner;
}

// Takes over a string allocated with the COM task allocator: it is copied and then freed, so the
// caller must not use the pointer afterwards. Null gives an empty string.
QString FromTask(LPWSTR p) {
  QString s = p ? QString::fromUtf16(reinterpret_cast<const char16_t*>(p)) : QString();
  CoTaskMemFree(p);
  return s;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(x, y, w, h);
  return b;
}

// The label is sized to its text at once, because callers use its width for further layout right
// after this call.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->move(x, y);
  l->adjustSize();
  return l;
}

}  // namespace

// ---- the name dialog ----

TFamilyNameDialog::TFamilyNameDialog(QWidget* owner, const QStringList& families, const QString& name,
                                     const QString& prompt, const QString& caption)
    : QDialog(owner), families_(families) {
  setObjectName(QStringLiteral("FamilyNameDialog"));
  setWindowTitle(caption);
  setFixedSize(312, 132);
  Label1 = Label(this, "Label1", prompt, 8, 22);
  NameEdit = new QLineEdit(name, this);
  NameEdit->setObjectName(QStringLiteral("NameEdit"));
  NameEdit->setGeometry(8, 42, 289, 21);
  Label2 = Label(this, "Label2", ResString(IDS_NAME_EXISTS), 8, 71);
  // palette() is read into a copy, so the changed colour has no effect until it is set back on the
  // label.
  QPalette red = Label2->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  Label2->setPalette(red);
  Label2->hide();
  OkButton = Button(this, "OkButton", ResString(IDS_OK), 69, 96, 75, 25);
  OkButton->setDefault(true);
  CancelButton = Button(this, "CancelButton", ResString(IDS_CANCEL), 157, 96, 75, 25);
  // The warning keeps the dialog's margins: a text wider than the row wraps, and a second line
  // takes the room between the edit and the buttons rather than run under them.
  const int room = width() - 2 * Label2->x();
  if (Label2->width() > room) {
    Label2->setWordWrap(true);
    const int height = Label2->heightForWidth(room);
    // The edit ends at 62, so the text starts at 64 or lower; the buttons start at 96, so it
    // should end by 94. A height of 26 gives min(71, 68) = 68. From a height of 30 on, the top
    // stays at 64.
    const int top = std::max(NameEdit->geometry().bottom() + 2, std::min(Label2->y(), OkButton->y() - 2 - height));
    Label2->setGeometry(Label2->x(), top, room, height);
  }
  // NameEditChange runs only on later changes of the text, so the first state of the button is set
  // here by hand, from whether a name was given.
  OkButton->setEnabled(!name.isEmpty());
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(NameEdit, &QLineEdit::textChanged, this, [this] { NameEditChange(); });
  NameEdit->setFocus();
}

void TFamilyNameDialog::NameEditChange() {
  static const QString kForbidden = QStringLiteral("\a\b\f\n\r\t\v\\/:?\"<>|*");
  const QString name = NameEdit->text();
  bool ok = !name.isEmpty();
  bool exists = false;
  // A forbidden character or an empty name disables the button without a message.
  for (QChar ch : name)
    if (kForbidden.contains(ch)) ok = false;
  // The comparison is exact, so names that differ only in case count as different. The warning is
  // shown for a duplicate alone.
  if (ok && families_.indexOf(name) >= 0) {
    ok = false;
    exists = true;
  }
  OkButton->setEnabled(ok);
  Label2->setVisible(exists);
}

int TFamilyNameDialog::Run() {
  // A runner set through SetRunner answers in place of the modal loop and returns the dialog
  // result itself.
  if (Runner()) return Runner()(*this);
  return exec();
}

void TFamilyNameDialog::SetRunner(std::function<int(TFamilyNameDialog&)> runner) { Runner() = std::move(runner); }

// ---- the form ----

TTrendsFamilyEditorForm::TTrendsFamilyEditorForm(QWidget* owner, IObjectContainer*) : TBaseViewerForm(owner, false) {
  setObjectName(QStringLiteral("TrendsFamilyEditorForm"));
  setWindowTitle(QStringLiteral("TrendsFamilyEditorForm"));
  resize(772, 616);
  QWidget* c = scrollContent();
  c->setMinimumSize(764, 589);
  Bevel1 = new QFrame(c);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setGeometry(16, 59, 737, 468);
  ParametersLabel = Label(c, "ParametersLabel", ResString(IDS_AVAILABLE), 24, 64);
  FamilyParametersLabel = Label(c, "FamilyParametersLabel", ResString(IDS_SET_PARAMETERS), 440, 64);
  FamiliesComboBox = new QComboBox(c);
  FamiliesComboBox->setObjectName(QStringLiteral("FamiliesComboBox"));
  FamiliesComboBox->setGeometry(440, 24, 305, 21);
  FamiliesLabel = Label(c, "FamiliesLabel", ResString(IDS_SELECTED_SET), 320, 28);
  // The label is moved so that its right edge ends 10 pixels before the combo box, whatever the
  // length of the translated text. A width of 110 gives 440 - 10 - 110 = 320.
  FamiliesLabel->move(FamiliesComboBox->x() - 10 - FamiliesLabel->width(), 28);
  NewButton = Button(c, "NewButton", ResString(IDS_CREATE) + QStringLiteral("..."), 440, 541, 98, 22);
  DeleteButton = Button(c, "DeleteButton", ResString(IDS_DELETE) + QStringLiteral("..."), 648, 541, 98, 22);
  SaveAsButton = Button(c, "SaveAsButton", ResString(IDS_SAVE_AS) + QStringLiteral("..."), 544, 541, 98, 22);
  OleContainer1 = new qx::fwui::TOleContainer(c);
  OleContainer1->setObjectName(QStringLiteral("OleContainer1"));
  OleContainer1->setGeometry(24, 80, 321, 438);
  AddButton = Button(c, "AddButton", ResString(IDS_ADD), 354, 240, 75, 22);
  RemoveButton = Button(c, "RemoveButton", ResString(IDS_REMOVE), 354, 268, 75, 22);
  TrendsListBox = new QListWidget(c);
  TrendsListBox->setObjectName(QStringLiteral("TrendsListBox"));
  TrendsListBox->setGeometry(440, 80, 305, 438);
  NoFamuliesPanel = new QLabel(ResString(IDS_NO_SETS), c);
  NoFamuliesPanel->setObjectName(QStringLiteral("NoFamuliesPanel"));
  // The panel is created after the list box and lies over its middle; a filled background keeps
  // the list from showing through.
  NoFamuliesPanel->setGeometry(442, 280, 300, 41);
  NoFamuliesPanel->setAlignment(Qt::AlignCenter);
  NoFamuliesPanel->setAutoFillBackground(true);
  QFont bold = NoFamuliesPanel->font();
  bold.setBold(true);
  NoFamuliesPanel->setFont(bold);
  NoFamuliesPanel->hide();
  DataLoadingPanel = new QLabel(ResString(IDS_LOADING), c);
  DataLoadingPanel->setObjectName(QStringLiteral("DataLoadingPanel"));
  // It has the same rectangle as the picker's container and is created later, so it covers the
  // picker while data loads.
  DataLoadingPanel->setGeometry(24, 80, 321, 438);
  DataLoadingPanel->setAlignment(Qt::AlignCenter);
  DataLoadingPanel->setAutoFillBackground(true);
  DataLoadingPanel->hide();
}

TTrendsFamilyEditorForm::~TTrendsFamilyEditorForm() {
  // The picker's interface is given back before the control behind it is hidden and destroyed.
  m_pPicker.reset();
  if (OleContainer1->HasObject()) {
    OleContainer1->DoVerb(OLEIVERB_HIDE);
    OleContainer1->DestroyObject();
  }
}

bool TTrendsFamilyEditorForm::CreatePicker() {
  // Creation is tried once for each form. A failed try is remembered too, so later calls answer
  // false without loading the control again.
  if (m_bPickerCreated) return static_cast<bool>(m_pPicker);
  m_bPickerCreated = true;
  if (FAILED(OleContainer1->CreateObject(CLSID_QXPL_StoreObjectPicker_X)) ||
      FAILED(OleContainer1->QueryControl(IID_IStoreObjectPickerX_Mgr, m_pPicker.put_void())))
    m_pPicker.reset();
  return static_cast<bool>(m_pPicker);
}

void TTrendsFamilyEditorForm::ActivatePicker() {
  // The guard keeps a repeated LoadData from activating the control a second time.
  if (m_bPickerActivated || !OleContainer1->HasObject()) return;
  m_bPickerActivated = true;
  OleContainer1->DoVerb(OLEIVERB_INPLACEACTIVATE);
  OleContainer1->DoVerb(OLEIVERB_SHOW);
}

// ---- the editor ----

bool TTrendsFamilyEditor::ObjidLess::operator()(const OBJID& a, const OBJID& b) const {
  // The order is that of the raw bytes and has no other meaning; it only has to be consistent, so
  // that identifiers can be looked up as keys.
  return std::memcmp(&a, &b, sizeof(OBJID)) < 0;
}

TTrendsFamilyEditor::TTrendsFamilyEditor(IUnknown* outer) : TBaseViewer(outer) {
  m_DataClass = CLSID_MachineModelNode;
  m_bOpenDataStorage = 0;
  m_bWorker = 0;
  m_bAdvise = 0;
  m_bUndoEnabled = 0;
  m_hResourceModule = TResLoader().Module();
}

TTrendsFamilyEditor::~TTrendsFamilyEditor() = default;

HRESULT TTrendsFamilyEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  const HRESULT hr = TBaseViewer::BindToObject(pContainer, pObjid, dwReserved);
  // The flag starts cleared at each binding, whatever the base call did; LoadData decides it from
  // the class and the parents of the bound object.
  m_bReadOnly = 0;
  // The identifier is copied because LoadData needs it after the caller's pointer may be gone.
  if (SUCCEEDED(hr) && pObjid) m_BoundOBJID = *pObjid;
  return hr;
}

HRESULT TTrendsFamilyEditor::UnbindFromObject() {
  const HRESULT hr = TBaseViewer::UnbindFromObject();
  // The pointer is dropped here and not deleted. Clearing it makes the next LoadData create a
  // form, and clearing m_bHooked lets that form get its handlers.
  m_pEditorForm = nullptr;
  m_bHooked = false;
  // The index goes before the tree whose nodes it refers to.
  m_NodeByObject.clear();
  m_pSourceTree.reset();
  m_pFamilyRefInit.reset();
  m_ShownFamily = INVALID_OBJID;
  m_pFamilies.reset();
  m_pFamilyFinder.reset();
  return hr;
}

void TTrendsFamilyEditor::ShowControls(bool shown) {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f) return;
  for (QWidget* w : {static_cast<QWidget*>(f->FamiliesComboBox), static_cast<QWidget*>(f->TrendsListBox),
                     static_cast<QWidget*>(f->FamiliesLabel), static_cast<QWidget*>(f->FamilyParametersLabel)})
    w->setVisible(shown);
  // The editing controls need both conditions. The frame and the label above the picker belong to
  // them, since a read-only form shows no picker side.
  const bool edit = shown && !m_bReadOnly;
  for (QWidget* w : {static_cast<QWidget*>(f->NewButton), static_cast<QWidget*>(f->DeleteButton),
                     static_cast<QWidget*>(f->SaveAsButton), static_cast<QWidget*>(f->AddButton),
                     static_cast<QWidget*>(f->RemoveButton), static_cast<QWidget*>(f->ParametersLabel),
                     static_cast<QWidget*>(f->Bevel1)})
    w->setVisible(edit);
}

void TTrendsFamilyEditor::UpdateButtons() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f) return;
  const int n = f->FamiliesComboBox->count();
  const int t = f->TrendsListBox->count();
  const int s = f->TrendsListBox->currentRow();
  f->NewButton->setEnabled(true);
  f->DeleteButton->setEnabled(n > 0);
  f->SaveAsButton->setEnabled(n > 0);
  f->AddButton->setEnabled(n > 0);
  // Removing needs a current row. With two families and an empty list, adding is possible and
  // removing is not.
  f->RemoveButton->setEnabled(s != -1 && n > 0 && t > 0);
}

// Walks the tree depth first and notes the node of each object. A node without an object
// identifier is not noted, but its children are still visited. When an object occurs twice, the
// node visited later replaces the earlier one.
void TTrendsFamilyEditor::IndexSourceTree(ISelectorTreeNode* node) {
  if (!node) return;
  qx::ComPtr<ISelectorObjectInfo> info;
  OBJID id{};
  if (SUCCEEDED(node->getNodeData(IID_ISelectorObjectInfo, info.put_void())) && info &&
      SUCCEEDED(info->getObjectId(&id)))
    m_NodeByObject[id] = node;
  ULONG count = 0;
  if (FAILED(node->getCount(&count))) return;
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<ISelectorTreeNode> child;
    if (SUCCEEDED(node->getAt(i, IID_ISelectorTreeNode, child.put_void())) && child) IndexSourceTree(child.get());
  }
}

// Null means that the object is not in the source tree. The node carries no added reference for
// the caller, so it is to be used only while m_pSourceTree is held.
ISelectorTreeNode* TTrendsFamilyEditor::NodeOf(const OBJID& id) const {
  const auto it = m_NodeByObject.find(id);
  return it == m_NodeByObject.end() ? nullptr : it->second;
}

void TTrendsFamilyEditor::SetSelectable(ISelectorTreeNode* node, bool selectable) {
  // Null is accepted so that the answer of NodeOf can be passed straight in.
  if (!node) return;
  node->setAllowSelect(selectable ? 1 : 0);
  // A read-only form has no use for the picker, so only an editable one is told to redraw the
  // node.
  if (!m_bReadOnly && m_pEditorForm && m_pEditorForm->m_pPicker) m_pEditorForm->m_pPicker->UpdateObjects(node);
}

HRESULT TTrendsFamilyEditor::LoadData() {
  IObjectContainer* c = m_pBoundContainer;
  if (!c) return E_UNEXPECTED;
  // The form is created once for a binding; a reload fills the same form again.
  if (!m_pEditorForm) {
    m_pEditorForm = new TTrendsFamilyEditorForm(nullptr, c);
    SetPageForm(m_pEditorForm);
  }
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  // The controls stay hidden until the families are listed. The early returns below therefore
  // leave an empty form, with S_OK as the result.
  ShowControls(false);
  f->show();
  m_pFamilies.reset();
  GUID cls{};
  if (FAILED(c->GetObjectClass(&m_BoundOBJID, &cls))) return S_OK;
  OBJID machine{};
  // The editor is read-only when the bound object is a machine node or has one above it. The
  // second test is skipped when the first holds.
  m_bReadOnly = cls == CLSID_MachineNode || c->FindSubParent(&m_BoundOBJID, &CLSID_MachineNode, nullptr, &machine) == S_OK;
  if (cls == CLSID_MachineModelNode) {
    m_ModelOBJID = m_BoundOBJID;
  } else {
    qx::ObjInfoHolder models;
    if (c->FindSubChildren(&m_BoundOBJID, &CLSID_MachineModelNode, nullptr, kFirstModelFlags, F_OBJINFO_OBJID,
                           models.get()) != S_OK ||
        models->nCount == 0 || !models->aObjectId)
      return S_OK;
    // Several models may be found below the bound object; the first one is edited.
    m_ModelOBJID = models->aObjectId[0];
  }
  qx::ComPtr<IObjectInterface> objects;
  m_pFamilyFinder.reset();
  // Without the finder there are no families to list, so loading ends here. The tree below is
  // optional: without it the families are still listed, but their references count as outside the
  // tree and are kept without being shown.
  if (FAILED(Present(c->OpenObject(&m_ModelOBJID, nullptr, IID_IObjectInterface, objects.put_void(), 0),
                     objects)) ||
      FAILED(Present(objects->GetObjectInterface(CLSID_FamilyFinder, IID_IQXPL_RazAdid_FamilyFinder,
                                                 m_pFamilyFinder.put_void()),
                     m_pFamilyFinder)))
    return S_OK;
  qx::ComPtr<IQXPL_RazAdid_TrendsTree> tree;
  if (FAILED(Present(objects->GetObjectInterface(CLSID_TrendsTree, IID_IQXPL_RazAdid_TrendsTree, tree.put_void()),
                     tree)))
    tree.reset();
  if (m_bReadOnly) {
    f->OleContainer1->hide();
    // In read-only mode the list takes the picker's place at the left edge, 24. The combo box goes
    // right above the frame, at 59 - 21 = 38, and its label above that. The positions come from
    // controls that are not moved here, so a reload gives the same layout.
    const int left = f->OleContainer1->x();
    f->FamilyParametersLabel->move(left, f->FamilyParametersLabel->y());
    f->TrendsListBox->move(left, f->TrendsListBox->y());
    f->FamiliesComboBox->move(left, f->Bevel1->y() - f->FamiliesComboBox->height());
    f->FamiliesLabel->move(left, f->FamiliesComboBox->y() - f->FamiliesLabel->height() - 5);
    f->NoFamuliesPanel->move(f->TrendsListBox->x() + 3, f->NoFamuliesPanel->y());
  } else if (f->CreatePicker()) {
    // The control is activated before Initialize gives it the tree below.
    f->ActivatePicker();
  }
  f->DataLoadingPanel->show();
  m_pSourceTree.reset();
  m_NodeByObject.clear();
  qx::ComPtr<IUnknown> root;
  if (tree && SUCCEEDED(tree->GetTree(nullptr, root.put())) && root &&
      SUCCEEDED(root->QueryInterface(IID_ISelectorTreeNode, m_pSourceTree.put_void())))
    IndexSourceTree(m_pSourceTree.get());
  if (!m_bReadOnly && f->m_pPicker && m_pSourceTree)
    f->m_pPicker->Initialize(m_pSourceTree.get(), VARIANT_FALSE, reinterpret_cast<LONG_PTR>(m_hResourceModule),
                             static_cast<LONG>(TResLoader().Language()));
  const HRESULT listed = LoadFamilyList(false);
  f->DataLoadingPanel->hide();
  ShowControls(true);
  // The handlers are connected only once the families are listed, as they work on that list.
  if (SUCCEEDED(listed)) {
    HookHandlers();
    UpdateButtons();
  }
  return S_OK;
}

void TTrendsFamilyEditor::HookHandlers() {
  // Without this guard a reload would connect the handlers again and each click would run twice.
  if (m_bHooked || !m_pEditorForm) return;
  m_bHooked = true;
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  QObject::connect(f->TrendsListBox, &QListWidget::itemClicked, f, [this] { TrendsListBoxClick(); });
  // The activated signal comes from a choice by the user only, so the setCurrentIndex calls in
  // this class do not enter SelectFamily through it.
  QObject::connect(f->FamiliesComboBox, &QComboBox::activated, f, [this] { FamiliesComboBoxClick(); });
  QObject::connect(f->NewButton, &QPushButton::clicked, f, [this] { NewButtonClick(); });
  QObject::connect(f->AddButton, &QPushButton::clicked, f, [this] { AddButtonClick(); });
  QObject::connect(f->RemoveButton, &QPushButton::clicked, f, [this] { RemoveButtonClick(); });
  QObject::connect(f->DeleteButton, &QPushButton::clicked, f, [this] { DeleteButtonClick(); });
  QObject::connect(f->SaveAsButton, &QPushButton::clicked, f, [this] { SaveAsButtonClick(); });
}

// Reads the families anew and selects the first or the last. The former family's list and
// interface are left alone until SelectFamily has stored them, so unsaved changes are not lost by
// a rebuild.
HRESULT TTrendsFamilyEditor::LoadFamilyList(bool selectLast) {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || !m_pFamilyFinder) return E_UNEXPECTED;
  qx::ComPtr<IUnknown> answer;
  m_pFamilies.reset();
  HRESULT hr = m_pFamilyFinder->FindFamilies(nullptr, answer.put());
  if (FAILED(hr)) return hr;
  // A successful search that gives no object is turned into E_NOINTERFACE, so that the caller does
  // not take it for a list.
  if (!answer || FAILED(hr = answer->QueryInterface(IID_IZeltCommon_ObjectRefArray, m_pFamilies.put_void())))
    return FAILED(hr) ? hr : E_NOINTERFACE;
  const ULONG count = m_pFamilies->GetCount();
  f->NoFamuliesPanel->setVisible(count == 0);
  f->FamiliesComboBox->clear();
  f->FamiliesComboBox->setEnabled(count > 0);
  for (ULONG i = 0; i < count; ++i) {
    qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
    // The items are added in the order of the array, because FamilyAt later uses the combo box
    // index as the array index.
    hr = Present(m_pFamilies->getAt(i, IID_IQXPL_ValueObjects_ContainerObjectID, item.put_void()), item);
    if (FAILED(hr)) return hr;
    qx::Bstr name;
    item->GetName(name.put());
    f->FamiliesComboBox->addItem(
        QString::fromUtf16(name.get() ? reinterpret_cast<const char16_t*>(name.get()) : u"", name.length()));
  }
  if (count > 0) {
    // With three families the last has index 2. Setting the index does not load the family, hence
    // the direct call that follows.
    f->FamiliesComboBox->setCurrentIndex(selectLast ? static_cast<int>(count) - 1 : 0);
    return SelectFamily(f->FamiliesComboBox->currentIndex());
  }
  // No family is shown any more.
  m_pFamilyRefInit.reset();
  m_FamilyTrends.clear();
  m_FamilyRefs.clear();
  f->TrendsListBox->clear();
  return S_OK;
}

// Unwraps the array item in two steps, from the container object to the reference value it holds.
// The output is written only on success.
HRESULT TTrendsFamilyEditor::FamilyAt(int index, OBJID& family) {
  // A negative index must be refused before the cast, which would turn it into a huge unsigned
  // one.
  if (!m_pFamilies || index < 0) return E_INVALIDARG;
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> item;
  HRESULT hr = Present(m_pFamilies->getAt(static_cast<ULONG>(index), IID_IQXPL_ValueObjects_ContainerObjectID,
                                          item.put_void()),
                       item);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> held;
  qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
  if (FAILED(hr = item->GetObject(held.put()))) return hr;
  // A missing object or identifier arrives with a successful result and is reported as E_POINTER.
  if (!held || FAILED(hr = held->QueryInterface(IID_IQXPL_ValueObjects_OBJID, reference.put_void())) ||
      !reference->Get())
    return FAILED(hr) ? hr : E_POINTER;
  family = *reference->Get();
  return S_OK;
}

HRESULT TTrendsFamilyEditor::SelectFamily(int index) {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  IObjectContainer* c = m_pBoundContainer;
  if (!f || !c) return E_UNEXPECTED;
  // The list is usable only while a family is chosen; the failure path below enables it again
  // because the former family stays.
  f->TrendsListBox->setEnabled(index != -1);
  // The list shown goes back into its family first. A family that cannot take it stays shown with
  // the user's list, chosen again in the combo box, and the user is told.
  if (const HRESULT stored = StoreFamily(); FAILED(stored)) {
    for (int i = 0; i < f->FamiliesComboBox->count(); ++i) {
      OBJID shown{};
      if (SUCCEEDED(FamilyAt(i, shown)) && std::memcmp(&shown, &m_ShownFamily, sizeof(OBJID)) == 0) {
        // The blocker keeps the combo box from announcing this correction as a new choice.
        const QSignalBlocker block(f->FamiliesComboBox);
        f->FamiliesComboBox->setCurrentIndex(i);
        break;
      }
    }
    f->TrendsListBox->setEnabled(true);
    ShowSaveError(stored);
    return stored;
  }
  f->TrendsListBox->clear();
  OBJID family{};
  HRESULT hr = FamilyAt(index, family);
  if (FAILED(hr)) return hr;
  m_pFamilyRefInit.reset();
  m_ShownFamily = family;
  hr = Present(c->OpenObject(&family, nullptr, IID_IObjectRefCollectionInit, m_pFamilyRefInit.put_void(), 0),
               m_pFamilyRefInit);
  if (FAILED(hr)) {
    m_pFamilyRefInit.reset();
    return hr;
  }
  // The former sources are released before their list is cleared and before the new ones are
  // barred. Going from a family with 1 and 2 to one with 2 and 3 first frees 1 and 2, then bars 2
  // and 3, so that only 1 becomes selectable.
  for (const OBJID& id : m_FamilyTrends) SetSelectable(NodeOf(id), true);
  m_FamilyRefs.clear();
  m_FamilyTrends.clear();
  if (FAILED(hr = ReadRefRows(m_pFamilyRefInit.get(), m_FamilyRefs))) return hr;
  for (const qx::ObjRefRow& row : m_FamilyRefs) {
    ISelectorTreeNode* node = NodeOf(row.id);
    if (!node) continue;  // outside the source tree: kept, not shown
    SetSelectable(node, false);
    m_FamilyTrends.push_back(row.id);
    qx::ComPtr<ISelectorObjectInfo> info;
    QString name;
    if (SUCCEEDED(node->getNodeData(IID_ISelectorObjectInfo, info.put_void())) && info) GetSourceName(info.get(), name);
    // The row is added even when no name was found, as a missing one would shift the rows against
    // m_FamilyTrends.
    f->TrendsListBox->addItem(name);
  }
  if (f->TrendsListBox->count() > 0) f->TrendsListBox->setCurrentRow(0);
  return S_OK;
}

// Takes the display name of the node when it has one. Otherwise the visible name is read from the
// object's stored description and put into the node, so that later calls can find it there without
// opening the object.
HRESULT TTrendsFamilyEditor::GetSourceName(ISelectorObjectInfo* info, QString& name) {
  LPWSTR shown = nullptr;
  if (info->getDisplayName(&shown) == S_OK && shown && *shown) {
    name = FromTask(shown);
    return S_OK;
  }
  // An empty string is still an allocation and is freed here; null is accepted.
  CoTaskMemFree(shown);
  IObjectContainer* c = m_pBoundContainer;
  OBJID id{};
  HRESULT hr = info->getObjectId(&id);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDataStorage> storage;
  if (FAILED(hr = Present(c->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0), storage)))
    return hr;
  qx::ComPtr<IZeltDict_ParamProp> props;
  if (FAILED(hr = Present(storage->GetDataTemplate(IID_IZeltDict_ParamProp, props.put_void()), props))) return hr;
  qx::ComPtr<IZeltDict_Description> description;
  if (FAILED(hr = Present(props->get_Description(description.put()), description))) return hr;
  qx::Bstr visible;
  if (FAILED(hr = description->get_VisibleName(visible.put()))) return hr;
  const std::u16string text(visible.get() ? reinterpret_cast<const char16_t*>(visible.get()) : u"", visible.length());
  info->setDisplayName(reinterpret_cast<LPCWSTR>(text.c_str()));
  LPWSTR again = nullptr;
  if (FAILED(hr = info->getDisplayName(&again))) return hr;
  // The name is read back from the node, so the list shows what the node itself now answers.
  name = FromTask(again);
  return S_OK;
}

HRESULT TTrendsFamilyEditor::WriteInto(IObjectRefCollectionInit* refs) {
  IObjectContainer* c = m_pBoundContainer;
  // Names and paths are gathered first: the family is written only when every one was had.
  std::vector<qx::ObjRefRow> rows;
  // The sum is an upper bound, since the references inside the tree are counted in both lists.
  rows.reserve(m_FamilyTrends.size() + m_FamilyRefs.size());
  for (const OBJID& id : m_FamilyTrends) {
    qx::ObjRefRow row;
    const HRESULT hr = TargetRow(c, id, row);
    if (FAILED(hr)) return hr;
    rows.push_back(std::move(row));
  }
  // The references to objects outside the source tree follow, as they were read.
  for (const qx::ObjRefRow& row : m_FamilyRefs)
    if (!NodeOf(row.id)) rows.push_back(row);
  return ReplaceRefRows(refs, rows);
}

HRESULT TTrendsFamilyEditor::StoreFamily() {
  // With no family open, or in read-only mode, there is nothing to store and that counts as
  // success. Otherwise the list is written whether or not it was changed.
  if (!m_pFamilyRefInit || m_bReadOnly) return S_OK;
  return WriteInto(m_pFamilyRefInit.get());
}

// Writes the shown list into another family through an interface of its own; the family shown and
// its open interface stay as they are.
HRESULT TTrendsFamilyEditor::StoreFamilyInto(const OBJID& family) {
  IObjectContainer* c = m_pBoundContainer;
  if (m_bReadOnly || !c) return S_OK;
  qx::ComPtr<IObjectRefCollectionInit> refs;
  HRESULT hr = Present(c->OpenObject(&family, nullptr, IID_IObjectRefCollectionInit, refs.put_void(), 0), refs);
  if (FAILED(hr)) return hr;
  return WriteInto(refs.get());
}

HRESULT TTrendsFamilyEditor::AddSourceNode(ISelectorTreeNode* node) {
  if (!node || !m_pEditorForm) return E_INVALIDARG;
  qx::ComPtr<ISelectorObjectInfo> info;
  HRESULT hr = Present(node->getNodeData(IID_ISelectorObjectInfo, info.put_void()), info);
  if (FAILED(hr)) return hr;
  OBJID id{};
  if (FAILED(hr = info->getObjectId(&id))) return hr;
  QString name;
  GetSourceName(info.get(), name);
  // The name may be empty when it could not be read; the row is needed all the same to match the
  // entry added below.
  m_pEditorForm->TrendsListBox->addItem(name);
  m_FamilyTrends.push_back(id);
  // The flag is set directly and not through SetSelectable, because AddButtonClick has the picker
  // redraw the whole selection once at the end.
  node->setAllowSelect(0);
  m_bModified = 1;
  return S_OK;
}

HRESULT TTrendsFamilyEditor::RemoveFamilyAt(int index) {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || !m_pFamilyFinder) return E_UNEXPECTED;
  OBJID family{};
  HRESULT hr = FamilyAt(index, family);
  if (FAILED(hr)) return hr;
  // The object is deleted first. Only when that succeeds do the array and the combo box lose the
  // entry, and they lose it together to keep their indexes equal.
  if (FAILED(hr = m_pFamilyFinder->DeleteFamily(family))) return hr;
  m_pFamilies->removeAt(static_cast<ULONG>(index));
  f->FamiliesComboBox->removeItem(index);
  // The deleted family's collection is not written again.
  m_pFamilyRefInit.reset();
  // The family before the deleted one is shown next: index 3 leads to 2, and index 0 stays 0,
  // where the following family has moved up.
  const int next = index - 1 < 0 ? 0 : index - 1;
  const bool any = f->FamiliesComboBox->count() > 0;
  if (any) f->FamiliesComboBox->setCurrentIndex(next);
  f->NoFamuliesPanel->setVisible(!any);
  f->FamiliesComboBox->setEnabled(any);
  if (!any) {
    // With no family left, SelectFamily is not called, so the sources are made selectable again
    // here.
    for (const OBJID& id : m_FamilyTrends) SetSelectable(NodeOf(id), true);
    m_FamilyTrends.clear();
    m_FamilyRefs.clear();
    f->TrendsListBox->clear();
    return S_OK;
  }
  return SelectFamily(next);
}

void TTrendsFamilyEditor::TrendsListBoxClick() {
  if (m_pEditorForm && m_pEditorForm->TrendsListBox->currentRow() >= 0) UpdateButtons();
}

void TTrendsFamilyEditor::FamiliesComboBoxClick() {
  if (!m_pEditorForm) return;
  const int i = m_pEditorForm->FamiliesComboBox->currentIndex();
  if (i < 0) return;
  SelectFamily(i);
  UpdateButtons();
}

void TTrendsFamilyEditor::AddButtonClick() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || f->FamiliesComboBox->count() == 0 || !f->m_pPicker) return;
  qx::ComPtr<IUnknown> selected;
  if (f->m_pPicker->GetSelectedObjects(selected.put()) != S_OK || !selected) return;
  qx::ComPtr<IZeltCommon_ObjectRefArray> many;
  // The picker answers with an array of nodes or with a single node, and both forms are handled.
  if (SUCCEEDED(selected->QueryInterface(IID_IZeltCommon_ObjectRefArray, many.put_void())) && many) {
    for (ULONG i = 0; i < many->GetCount(); ++i) {
      qx::ComPtr<ISelectorTreeNode> node;
      if (FAILED(many->getAt(i, IID_ISelectorTreeNode, node.put_void())) || FAILED(AddSourceNode(node.get()))) return;
    }
  } else {
    qx::ComPtr<ISelectorTreeNode> node;
    if (FAILED(selected->QueryInterface(IID_ISelectorTreeNode, node.put_void())) || FAILED(AddSourceNode(node.get())))
      return;
  }
  if (!m_bReadOnly) f->m_pPicker->UpdateObjects(selected.get());
  UpdateButtons();
}

void TTrendsFamilyEditor::RemoveButtonClick() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || f->FamiliesComboBox->count() == 0) return;
  const int s = f->TrendsListBox->currentRow();
  // The row is used as an index into m_FamilyTrends, so it is checked against that list too.
  if (s < 0 || static_cast<size_t>(s) >= m_FamilyTrends.size()) return;
  // The node is released first, while the identifier can still be read from the list.
  SetSelectable(NodeOf(m_FamilyTrends[static_cast<size_t>(s)]), true);
  // takeItem passes the ownership of the item to the caller, who has to delete it.
  delete f->TrendsListBox->takeItem(s);
  m_FamilyTrends.erase(m_FamilyTrends.begin() + s);
  // The row above becomes current: after row 2 it is row 1. After row 0 it is -1, no selection,
  // and UpdateButtons then disables removing until a row is clicked.
  f->TrendsListBox->setCurrentRow(s - 1);
  m_bModified = 1;
  UpdateButtons();
}

void TTrendsFamilyEditor::NewButtonClick() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || !m_pFamilyFinder) return;
  QStringList names;
  // The present names go to the dialog, which refuses a duplicate. The empty start name keeps its
  // OK button disabled until something is typed.
  for (int i = 0; i < f->FamiliesComboBox->count(); ++i) names << f->FamiliesComboBox->itemText(i);
  TFamilyNameDialog dialog(f, names, QString(), ResString(IDS_ENTER_NAME), ResString(IDS_CREATE));
  if (dialog.Run() == QDialog::Accepted) {
    const std::u16string name = dialog.GetName().toStdU16String();
    OBJID made{};
    // Rebuilding the list selects its last entry, and the family shown until then is stored on the
    // way, in SelectFamily.
    if (SUCCEEDED(m_pFamilyFinder->CreateFamily(qx::Bstr(name.c_str()).get(), &made))) LoadFamilyList(true);
  }
  UpdateButtons();
}

void TTrendsFamilyEditor::SaveAsButtonClick() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f || !m_pFamilyFinder || f->FamiliesComboBox->count() == 0) return;
  QStringList names;
  for (int i = 0; i < f->FamiliesComboBox->count(); ++i) names << f->FamiliesComboBox->itemText(i);
  TFamilyNameDialog dialog(f, names, QString(), ResString(IDS_ENTER_NAME), ResString(IDS_SAVE_AS));
  if (dialog.Run() == QDialog::Accepted) {
    const std::u16string name = dialog.GetName().toStdU16String();
    OBJID made{};
    if (SUCCEEDED(m_pFamilyFinder->CreateFamily(qx::Bstr(name.c_str()).get(), &made))) {
      // The shown list has to be written before the rebuild, which replaces it with the references
      // read from the newly selected family.
      StoreFamilyInto(made);
      LoadFamilyList(true);
    }
  }
  UpdateButtons();
}

void TTrendsFamilyEditor::DeleteButtonClick() {
  TTrendsFamilyEditorForm* f = m_pEditorForm;
  if (!f) return;
  const int i = f->FamiliesComboBox->currentIndex();
  if (i < 0) return;
  const std::u16string text =
      (ResString(IDS_DELETE_SET) + QStringLiteral(" ") + f->FamiliesComboBox->itemText(i) + QStringLiteral("?"))
          .toStdU16String();
  const std::u16string caption = ResString(IDS_DELETE).toStdU16String();
  // The second button, No, is the default, so pressing Enter does not delete the family.
  if (LangMessageBox(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 0, nullptr,
                     nullptr, 0) == IDYES)
    RemoveFamilyAt(i);
  UpdateButtons();
}

}  // namespace curveviewer
