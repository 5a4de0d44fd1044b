/*
 * Builds a panel on screen from a list of control records and, in editor mode, lets the user
 * change that list with a palette and an inspector form. Loading opens the target object, takes
 * its record list and creates an edit object for each record; each gets a frame object through
 * which its lookups and events come back to the editor. Inspector changes and drops alter the
 * records in memory, and the Apply command then hands the list back to the panel object. Controls
 * must be removed before the list is released, because removal finds them through it. Code that
 * fills the form sets m_bFilling, so that its own writes are not taken for the user's edits.
 */
#include "panelobjecteditor.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "panelcontrols.h"
#include "panelprops.h"
#include "sharedimages.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/paneldata.h"
#include "qxfwui/msgbox.h"
#include "ZeltValueObjects/IMarshaledObject.h"

namespace {

// A null record and a null text both give an empty string, so callers can pass the result straight
// to a widget or a comparison.
QString panelName(IPanelControlData* pData, DWORD index) {
  const char16_t* text = pData ? pData->GetName(index) : nullptr;
  return text ? QString::fromUtf16(text) : QString();
}

// Unlike panelName this does not check for null: the caller must pass a live record.
void setPanelName(IPanelControlData* pData, DWORD index, const QString& value) {
  const std::u16string text = value.toStdU16String();
  pData->SetName(text.c_str(), index);
}

// The result carries a reference the caller must release. Null means there is no record or nothing
// attached to it yet, which is how ShowAll decides whether a control must be created.
IEditObject* attachedEditObject(IPanelControlData* pData) {
  IEditObject* edit = nullptr;
  if (!pData || FAILED(pData->QueryObject(IID_IEditObject, reinterpret_cast<void**>(&edit)))) return nullptr;
  return edit;
}

// Every record of the list, each with a reference of its own, in list order.
std::vector<IPanelControlData*> listRecords(IEnumPanelControlData* list) {
  std::vector<IPanelControlData*> out;
  if (!list) return out;
  // An earlier walk may have left the enumerator's position anywhere, so each walk starts with a
  // reset.
  list->Reset();
  IPanelControlData* item = nullptr;
  ULONG fetched = 0;
  while (list->Next(1, &item, &fetched) == S_OK && fetched == 1) out.push_back(item);
  return out;
}

// Gives back the references listRecords collected. Clearing the vector keeps the released pointers
// from being used again.
void releaseRecords(std::vector<IPanelControlData*>& records) {
  for (auto* r : records) r->Release();
  records.clear();
}

void showPanelError(HRESULT hr) {
  const auto message = FormatHResultText(hr);
  LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
}

// The order is the stored value: the combo's index is written to F_PCD_D_ALIGN as it is, so alTop
// is 1 and alClient is 5. Reordering the names would change the meaning of existing records.
const char* const kAlignItems[] = {"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"};

// The inspector's geometry and page, kept from the last inspector closed in this process.
bool g_toolKept = false;
// Rectangle and page have a meaning only once g_toolKept is set; the two are written together in
// closeEvent.
QRect g_toolRect;
int g_toolPage = 1;

}  // namespace

// The frame interface the editor hands to its controls: it answers the panel's own names and
// the events of its controls, and passes everything else on to the editor's own frame. It holds
// the editor weakly, so the controls never keep the editor alive.
class TPanelObjectEditor::FrameItf final
    : public qx::ComObject<TPanelObjectEditor::FrameItf, IEditObjectFrame, IEventHandler> {
 public:
  // The owner pointer is not counted, so the owner has to call detach before it goes away.
  explicit FrameItf(TPanelObjectEditor* owner) : owner_(owner) {}
  // From here on calls that need the editor answer E_FAIL, so a control still holding the frame
  // cannot reach a destroyed editor.
  void detach() { owner_ = nullptr; }

  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override {
    // The result is cleared before the editor is asked, so a failed lookup leaves the caller a
    // null and not a stale pointer.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return owner_ ? owner_->FrameQueryObject(service, riid, ppv) : E_FAIL;
  }
  HRESULT FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return owner_ ? owner_->FindPanelObject(pszName, riid, ppv) : E_FAIL;
  }
  HRESULT FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) override {
    if (!ppControl) return E_POINTER;
    *ppControl = nullptr;
    return owner_ ? owner_->FindPanelControl(pszName, ppControl, dwFlag) : E_FAIL;
  }
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) override {
    if (!owner_) return E_FAIL;
    // Goes to ControlEvent directly, so an event arriving from a control through the frame does
    // not pass through the editor's EvDataChanged.
    return owner_->ControlEvent(pSender, dwType, pData);
  }
  HRESULT EvSourceTerminated(IUnknown*) override { return S_OK; }

 private:
  TPanelObjectEditor* owner_;
};

// The right button released on the panel background opens the inspector's menu for the panel.
class PanelBackgroundHook final : public QObject {
 public:
  // The panel widget is the parent and deletes the hook with itself. The editor's destructor
  // deletes the panel, so the plain pointer does not outlive the editor.
  PanelBackgroundHook(QObject* parent, TPanelObjectEditor* editor) : QObject(parent), editor_(editor) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
      editor_->PanelMenu(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // Not consumed, so the panel widget still gets the release as usual.
    return false;
  }

 private:
  TPanelObjectEditor* editor_;
};

// ---- TObjectPanelToolForm ----

TObjectPanelToolForm::TObjectPanelToolForm(TPanelObjectEditor* editor) : QWidget(nullptr), m_editor(editor) {
  // The form has no parent and is deleted by the editor. Page 0 is the palette and page 1 the
  // inspector; the signals are connected last, so filling the widgets here does not run the
  // handlers.
  setObjectName(QStringLiteral("ObjectPanelToolForm"));
  setWindowTitle(QStringLiteral("Редактор панели"));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  resize(252, 509);
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  layout->addWidget(PageControl);

  ListView = new QListWidget;
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setDragEnabled(true);
  ListView->setIconSize(QSize(16, 16));
  PageControl->addTab(ListView, QStringLiteral("Новый объект"));

  auto* page = new QWidget;
  auto* props = new QVBoxLayout(page);
  props->addWidget(new QLabel(QStringLiteral("Имя")));
  ControlName = new QComboBox;
  ControlName->setObjectName(QStringLiteral("ControlName"));
  ControlName->setEditable(true);
  props->addWidget(ControlName);
  props->addWidget(new QLabel(QStringLiteral("Родитель")));
  ControlParent = new QLineEdit;
  ControlParent->setObjectName(QStringLiteral("ControlParent"));
  props->addWidget(ControlParent);
  props->addWidget(new QLabel(QStringLiteral("Выравнивание")));
  AlignControl = new QComboBox;
  AlignControl->setObjectName(QStringLiteral("AlignControl"));
  for (const char* item : kAlignItems) AlignControl->addItem(QString::fromLatin1(item));
  props->addWidget(AlignControl);
  QFont fixed(QStringLiteral("Courier New Cyr"));
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  auto* split = new QSplitter(Qt::Vertical);
  DefEditor = new QPlainTextEdit;
  DefEditor->setObjectName(QStringLiteral("DefEditor"));
  UserEditor = new QPlainTextEdit;
  UserEditor->setObjectName(QStringLiteral("UserEditor"));
  for (auto* memo : {DefEditor, UserEditor}) {
    memo->setFont(fixed);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setTabChangesFocus(false);
    split->addWidget(memo);
  }
  props->addWidget(split, 1);
  auto* buttons = new QHBoxLayout;
  btnApply = new QPushButton(QStringLiteral("Применить"));
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnApply->setDefault(true);
  btnDelete = new QPushButton(QStringLiteral("Удалить"));
  btnDelete->setObjectName(QStringLiteral("btnDelete"));
  btnCancel = new QPushButton(QStringLiteral("Отмена"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  for (auto* b : {btnApply, btnDelete, btnCancel}) {
    // Apply and Cancel wait for an edit, Delete for a record to be shown in the inspector.
    b->setEnabled(false);
    buttons->addWidget(b);
  }
  props->addLayout(buttons);
  PageControl->addTab(page, QStringLiteral("Редактор"));
  PageControl->setCurrentIndex(1);

  PopupMenu = new QMenu(this);
  miControlName = PopupMenu->addAction(QString());
  PopupMenu->addSeparator();
  miDelete = PopupMenu->addAction(QStringLiteral("Удалить"));
  miInspector = PopupMenu->addAction(QStringLiteral("Инспектор"));
  miInspector->setCheckable(true);

  QRect kept;
  int keptPage = 1;
  // A rectangle and page kept from an earlier close replace the default size and page set above.
  if (keptGeometry(&kept, &keptPage)) {
    setGeometry(kept);
    PageControl->setCurrentIndex(keptPage);
  }

  auto changed = [this] {
    // textChanged and currentIndexChanged also fire when the program fills the fields; without
    // this test, showing a record would already enable Apply.
    if (m_editor->m_bFilling) return;
    btnApply->setEnabled(true);
    btnCancel->setEnabled(true);
  };
  connect(DefEditor, &QPlainTextEdit::textChanged, this, changed);
  connect(UserEditor, &QPlainTextEdit::textChanged, this, changed);
  // textEdited reports typing only, so setText in ShowInInspector does not trigger it.
  connect(ControlParent, &QLineEdit::textEdited, this, changed);
  connect(AlignControl, &QComboBox::currentIndexChanged, this, changed);
  connect(ControlName, &QComboBox::editTextChanged, this, [this](const QString& text) {
    // Text equal to the name last shown or applied is no edit. With "Edit1" shown, typing "Edit12"
    // enables Apply; going back to "Edit1" does not disable it again.
    if (m_editor->m_bFilling || text == m_editor->m_lastName) return;
    btnApply->setEnabled(true);
    btnCancel->setEnabled(true);
  });
  // activated comes from the user's choice and not from setCurrentIndex, so refilling the list
  // does not switch records. Choosing a name reloads the fields from that record and drops edits
  // not yet applied; an unknown name does nothing.
  connect(ControlName, &QComboBox::activated, this, [this](int) {
    if (IPanelControlData* rec = m_editor->FindControl(ControlName->currentText())) m_editor->ShowInInspector(rec);
  });
  // The template is handed over at the press, before the list starts its drag, so that it is in
  // place when a drop target asks for it. The row serves as the index into m_palette.
  connect(ListView, &QListWidget::itemPressed, this, [this](QListWidgetItem* item) {
    m_editor->PaletteDragStarted(ListView->row(item));
  });
  connect(btnApply, &QPushButton::clicked, this, [this] { m_editor->ApplyInspector(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { m_editor->DeleteCurrent(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { m_editor->CancelInspector(); });
  connect(miDelete, &QAction::triggered, this, [this] { m_editor->DeleteCurrent(); });
  // The menu item's check mark is the inspector's on/off state, which F_EO_SHOW reads as well.
  connect(miInspector, &QAction::triggered, this, [this](bool checked) { setVisible(checked); });
}

// Either pointer may be null. Before the first close it returns false and leaves both values
// untouched.
bool TObjectPanelToolForm::keptGeometry(QRect* rect, int* page) {
  if (!g_toolKept) return false;
  if (rect) *rect = g_toolRect;
  if (page) *page = g_toolPage;
  return true;
}

// Closing hides the form instead of ending it, since the editor still uses its widgets. Clearing
// the check mark keeps the next F_EO_SHOW from bringing it back; setChecked does not raise
// triggered, so hide is called separately.
void TObjectPanelToolForm::closeEvent(QCloseEvent* event) {
  g_toolKept = true;
  g_toolRect = geometry();
  g_toolPage = PageControl->currentIndex();
  miInspector->setChecked(false);
  hide();
  event->ignore();
}

// ---- TPanelObjectEditor ----

TPanelObjectEditor::TPanelObjectEditor(IUnknown* pUnkOuter, BYTE bEditor)
    : TBaseEditObject(pUnkOuter), m_bEditor(bEditor ? 1 : 0), m_pFrameItf(new FrameItf(this)) {}

// The frame is detached before it is released, because a control may still hold a reference to it.
// The form and the panel are tracked by guarded pointers, so deleting them is harmless if they are
// already gone.
TPanelObjectEditor::~TPanelObjectEditor() {
  ClearPalette();
  if (m_pFrameItf) {
    m_pFrameItf->detach();
    m_pFrameItf->Release();
  }
  delete m_tool.data();
  delete m_panel.data();
}

HRESULT TPanelObjectEditor::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // Answered by the separate frame object, the same one ShowOneControl gives to the controls, and
  // not by the editor itself.
  if (ppv && riid == IID_IEditObjectFrame) return ReturnInterface(static_cast<IEditObjectFrame*>(m_pFrameItf), ppv);
  return TBaseEditObject::NondelegatingQueryInterface(riid, ppv);
}

// The controls are unbound first, while the list, the panel object and the frame still exist.
// Detaching the frame earlier would leave their lookups and events during removal without an
// answer.
void TPanelObjectEditor::FinalRelease() {
  RemoveAll();
  ReleaseControls();
  if (m_pPanelObject) m_pPanelObject->Release();
  m_pPanelObject = nullptr;
  ClearPalette();
  m_pFrameItf->detach();
  TBaseEditObject::FinalRelease();
}

// The guarded pointer turns null with the deletion, so a later GetControl builds a new panel
// widget.
void TPanelObjectEditor::DestroyControl() { delete m_panel.data(); }

// Does not unbind the controls: RemoveAll has to run before it, since without m_pControls
// RemoveAll returns at once and the edit objects would stay bound.
void TPanelObjectEditor::ReleaseControls() {
  if (m_pCurrent) m_pCurrent->Release();
  m_pCurrent = nullptr;
  if (m_pControls) m_pControls->Release();
  m_pControls = nullptr;
}

// Templates and list rows are dropped together, which keeps a row number valid as an index into
// m_palette.
void TPanelObjectEditor::ClearPalette() {
  for (auto* t : m_palette) t->Release();
  m_palette.clear();
  if (m_tool) m_tool->ListView->clear();
}

// The flag is what lets F_EO_APPLY write the list; the event tells the outer frame that there is
// something to save.
void TPanelObjectEditor::SetModified() {
  m_bModified = 1;
  NotifyFrame(nullptr, qx::kEoEventDataChanged);
}

HRESULT TPanelObjectEditor::BindToObject(IObjectContainer* pContainer, const OBJID* pObjid, DWORD dwReserved) {
  HRESULT hr = TBaseEditObject::BindToObject(pContainer, pObjid, dwReserved);
  // Viewers and layout mode get no form and no palette. An existing form is kept on a repeated
  // bind, while the palette is built anew.
  if (SUCCEEDED(hr) && m_bEditor && !m_bLayoutMode) {
    if (!m_tool) m_tool = new TObjectPanelToolForm(this);
    BuildPalette();
  }
  return hr;
}

HRESULT TPanelObjectEditor::UnbindFromObject() {
  RemoveAll();
  ReleaseControls();
  if (m_pPanelObject) m_pPanelObject->Release();
  m_pPanelObject = nullptr;
  ClearPalette();
  delete m_tool.data();
  return TBaseEditObject::UnbindFromObject();
}

// Makes one template record for each class registered as a panel control. The templates are never
// placed themselves: a drop clones them. When the classes or the factory cannot be had, the
// palette just stays empty.
void TPanelObjectEditor::BuildPalette() {
  ClearPalette();
  if (!m_pClassesInfo) return;
  const GUID category = CATID_PanelControl;
  GUID_BUFFER_tag classes{0, nullptr};
  if (FAILED(m_pClassesInfo->EnumViewers(1, &category, &classes))) return;
  IClassFactory* factory = nullptr;
  if (SUCCEEDED(CoGetClassObject(CLSID_PanelControlData, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)))) {
    for (DWORD i = 0; i < classes.nCount; ++i) {
      const GUID& clsid = classes.aGuids[i];
      IPanelControlData* tmpl = nullptr;
      // A failed creation ends the loop but keeps the templates made so far, and the factory and
      // the class buffer are still freed below.
      if (FAILED(factory->CreateInstance(nullptr, IID_IPanelControlData, reinterpret_cast<void**>(&tmpl)))) break;
      tmpl->SetControlClass(&clsid);
      const char16_t* name = m_pClassesInfo->GetClassName(clsid);
      tmpl->SetName(name ? name : u"", F_PCD_S_CONTROLNAME);
      tmpl->SetValue(50, F_PCD_D_WIDTH);
      tmpl->SetValue(50, F_PCD_D_HEIGHT);
      tmpl->SetValue(1, F_PCD_D_ENABLE);
      tmpl->SetValue(1, F_PCD_D_VISIBLE);
      // Controls made from the palette accept children by default, so the upward walk in
      // DropOnControl stops at the first of them unless this value was changed.
      tmpl->SetValue(1, F_PCD_D_ACCEPTCHILD);
      m_palette.push_back(tmpl);
      if (m_tool) {
        // The class's image at the size the palette shows: large icons or small ones.
        const LONG size = m_tool->ListView->viewMode() == QListView::IconMode ? 32 : 16;
        new QListWidgetItem(qx::editctl::SharedImage(m_pClassesInfo, m_pClassesInfo->GetClassImageIndex(clsid, size), size),
                            panelName(tmpl, F_PCD_S_CONTROLNAME), m_tool->ListView);
      }
    }
    factory->Release();
  }
  // The class array comes from the task allocator and belongs to the caller.
  if (classes.aGuids) CoTaskMemFree(classes.aGuids);
}

HRESULT TPanelObjectEditor::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  switch (dwCode) {
    case F_EO_OK:
    case F_EO_APPLY: {
      // A viewer, or an editor without changes, reports success and writes nothing.
      if (!m_bEditor || !m_bModified) return S_OK;
      std::vector<IPanelControlData*> records = listRecords(m_pControls);
      // The controls are asked to apply themselves before the list is handed over, so whatever
      // they write into their records goes with it.
      for (auto* rec : records) {
        if (IEditObject* edit = attachedEditObject(rec)) {
          edit->Command(F_EO_APPLYCONTROL);
          edit->Release();
        }
      }
      releaseRecords(records);
      if (m_pPanelObject && m_pControls) {
        const HRESULT hr = m_pPanelObject->SetControls(m_pControls);
        if (FAILED(hr)) {
          showPanelError(hr);  // the page keeps its changes
          return hr;
        }
      }
      // A failed SetControls returns before this point, so the flag stays set and the next Apply
      // tries again.
      m_bModified = 0;
      return S_OK;
    }
    case F_EO_CANCEL:
    case F_EO_UPDATE:
      // Cancel and update do the same: the list is read again from the panel object and changes
      // not applied are lost.
      Load();
      return S_OK;
    case F_EO_SHOW:
      // The inspector appears only if the user has it switched on in the menu.
      if (m_tool && m_tool->miInspector->isChecked()) m_tool->show();
      return S_OK;
    case F_EO_HIDE:
      if (m_tool) m_tool->hide();
      return S_OK;
    default:
      return S_OK;
  }
}

// Tears the old panel down, then goes from target to panel object to record list to controls. Each
// step needs the one before it, and a failure leaves the panel without a list and so without
// controls.
void TPanelObjectEditor::Load() {
  RemoveAll();
  ReleaseControls();
  m_target = INVALID_OBJID;
  OBJID target;
  if (FAILED(GetTargetObjid(&target)) || !m_pContainer) return;
  m_target = target;
  if (m_pPanelObject) m_pPanelObject->Release();
  m_pPanelObject = nullptr;
  if (FAILED(m_pContainer->OpenObject(&m_target, nullptr, IID_IPanelObject,
                                      reinterpret_cast<void**>(&m_pPanelObject), 0))) {
    m_pPanelObject = nullptr;
    return;
  }
  if (FAILED(m_pPanelObject->GetControls(&m_pControls))) {
    m_pControls = nullptr;
    return;
  }
  ShowAll();
  // Cleared last, because a control reporting event 6 while it is being created sets the flag
  // through ControlEvent.
  m_bModified = 0;
}

HRESULT TPanelObjectEditor::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  // Created at the first call; later calls return the same widget for as long as it lives.
  if (!m_panel) {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("PanelObject"));
    panel->setFrameShape(QFrame::Box);
    panel->setLineWidth(1);
    m_panel = panel;
    qx::editctl::installPanelDropHooks(
        panel,
        [this] {
          // Only S_OK accepts the drag; another success code such as S_FALSE refuses it.
          m_bDragVerdict = QueryPanelData(nullptr) == S_OK ? 1 : 0;
          return m_bDragVerdict != 0;
        },
        [this](QPoint at) {
          // A viewer does not add controls: the drop goes to the outer frame as event 7 with its
          // point.
          if (!m_bEditor) {
            NotifyFrameAt(at.x(), at.y(), nullptr, 7);
            return;
          }
          IPanelControlData* tmpl = nullptr;
          if (!m_pDragDrop ||
              FAILED(m_pDragDrop->QueryData(IID_IPanelControlData, reinterpret_cast<void**>(&tmpl))) || !tmpl)
            return;
          DropOnPanel(tmpl, at);
          // DropOnPanel works on a clone, so the reference from QueryData can go as soon as it
          // returns.
          tmpl->Release();
        });
    if (m_bEditor) panel->installEventFilter(new PanelBackgroundHook(panel, this));
  }
  *ppControl = m_panel;
  return S_OK;
}

// Frame, record and target are set before F_EO_UPDATECONTROL, so the control has them when it
// first builds itself. In editor mode it gets no F_EO_UPDATE or F_EO_SHOW.
void TPanelObjectEditor::ShowOneControl(IPanelControlData* pData) {
  const CLSID* cls = pData->GetControlClass();
  if (!cls) return;
  IEditObject* edit = nullptr;
  if (FAILED(CoCreateInstance(*cls, nullptr, CLSCTX_INPROC_SERVER, IID_IEditObject, reinterpret_cast<void**>(&edit))))
    return;  // the record stays in the list without a control
  edit->SetFrame(m_pFrameItf, m_bEditor);
  edit->SetPanelControlData(pData);
  edit->BindToObject(m_pContainer, &m_target, 0);
  edit->Command(F_EO_UPDATECONTROL);
  if (!m_bEditor) {
    edit->Command(F_EO_UPDATE);
    edit->Command(F_EO_SHOW);
  }
  // From here attachedEditObject finds the control through its record, so the creation reference
  // is no longer needed.
  pData->SetObject(edit);
  edit->Release();
}

void TPanelObjectEditor::ShowAll() {
  std::vector<IPanelControlData*> records = listRecords(m_pControls);
  for (auto* rec : records) {
    // A record can already have its control, because FindPanelObject creates one on demand when it
    // is asked for by name. Creating it again would give the record a second one.
    IEditObject* edit = attachedEditObject(rec);
    if (edit)
      edit->Release();
    else
      ShowOneControl(rec);
  }
  releaseRecords(records);
  RefillNames();
}

// The pointer returned is borrowed: it holds only while the list keeps the record. A caller that
// may remove the record meanwhile must take its own reference.
IPanelControlData* TPanelObjectEditor::FindControl(const QString& name) const {
  if (!m_pControls) return nullptr;
  const std::u16string text = name.toStdU16String();
  IPanelControlData* found = nullptr;
  if (m_pControls->FindByName(text.c_str(), F_PCD_S_CONTROLNAME, FALSE, &found) != S_OK || !found) return nullptr;
  found->Release();  // the list keeps its reference
  return found;
}

HRESULT TPanelObjectEditor::AddControl(IPanelControlData* pData) {
  if (!pData) return E_POINTER;
  // A panel that has no list yet gets an empty one with its first control.
  if (!m_pControls) {
    if (FAILED(CoCreateInstance(CLSID_EnumPanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IEnumPanelControlData,
                                reinterpret_cast<void**>(&m_pControls)))) {
      m_pControls = nullptr;
      return E_FAIL;
    }
  }
  const QString base = panelName(pData, F_PCD_S_CONTROLNAME);
  QString name = base;
  // Numbers are appended to the original name, not to the last attempt. With Button and Button0 on
  // the panel, a new Button first tries Button0 and ends as Button1.
  for (int counter = 0; FindControl(name); ++counter) name = base + QString::number(counter);
  // The name is settled before Add; once in the list, the record would be found by its own name
  // and count as taken.
  setPanelName(pData, F_PCD_S_CONTROLNAME, name);
  HRESULT hr = m_pControls->Add(pData);
  if (FAILED(hr)) return hr;
  ShowOneControl(pData);
  SetModified();
  RefillNames();
  return S_OK;
}

// Places a copy, so the palette template can be dropped any number of times. The point is used
// directly as the position: a drop at 120, 40 gives left 120 and top 40.
HRESULT TPanelObjectEditor::DropOnPanel(IPanelControlData* pTemplate, QPoint at) {
  if (!pTemplate) return E_POINTER;
  if (!m_bEditor) return NotifyFrameAt(at.x(), at.y(), pTemplate, 7);
  IMarshaledObject* marshaled = nullptr;
  if (FAILED(pTemplate->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&marshaled)))) return E_FAIL;
  IPanelControlData* copy = nullptr;
  HRESULT hr = marshaled->Clone(IID_IPanelControlData, reinterpret_cast<void**>(&copy));
  marshaled->Release();
  if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_FAIL;
  copy->SetValue(at.x(), F_PCD_D_LEFT);
  copy->SetValue(at.y(), F_PCD_D_TOP);
  hr = AddControl(copy);
  copy->Release();
  return hr;
}

// Handles a drop on a control already on the panel. The position in the template is taken as
// relative to that control, and the new control's parent is the nearest control, starting with
// that one, that accepts children.
HRESULT TPanelObjectEditor::DropOnControl(IUnknown* pSender, IPanelControlData* pTemplate) {
  if (!m_bEditor || !pSender || !pTemplate) return E_INVALIDARG;
  IEditObject* sender = nullptr;
  if (FAILED(pSender->QueryInterface(IID_IEditObject, reinterpret_cast<void**>(&sender)))) return E_INVALIDARG;
  IPanelControlData* current = nullptr;
  HRESULT hr = sender->GetPanelControlData(&current);
  sender->Release();
  if (FAILED(hr) || !current) return FAILED(hr) ? hr : E_FAIL;
  IMarshaledObject* marshaled = nullptr;
  IPanelControlData* copy = nullptr;
  if (SUCCEEDED(pTemplate->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&marshaled)))) {
    hr = marshaled->Clone(IID_IPanelControlData, reinterpret_cast<void**>(&copy));
    marshaled->Release();
  }
  if (!copy) {
    current->Release();
    return E_FAIL;
  }
  QString parent;
  // Walk up to the first control that accepts controls, moving the point into each parent.
  for (int depth = 0; current && depth < 10000; ++depth) {
    // The limit of 10000 steps ends the walk when records name each other as parent.
    if (current->GetValue(F_PCD_D_ACCEPTCHILD) != 0) {
      parent = panelName(current, F_PCD_S_CONTROLNAME);
      break;
    }
    // Dropped at 5, 6 on a control at 100, 20 that takes no children, the copy moves to 105, 26
    // and the search goes on with that control's parent. An empty or unknown parent name ends the
    // walk and is kept as the copy's parent.
    copy->SetValue(copy->GetValue(F_PCD_D_LEFT) + current->GetValue(F_PCD_D_LEFT), F_PCD_D_LEFT);
    copy->SetValue(copy->GetValue(F_PCD_D_TOP) + current->GetValue(F_PCD_D_TOP), F_PCD_D_TOP);
    parent = panelName(current, F_PCD_S_PARENTNAME);
    IPanelControlData* next = FindControl(parent);
    current->Release();
    current = next;
    // FindControl lends its pointer, while the loop releases current on each step, so a reference
    // is taken here.
    if (current) current->AddRef();
  }
  // Leaving by the break or by the step limit still holds the last reference.
  if (current) current->Release();
  setPanelName(copy, F_PCD_S_PARENTNAME, parent);
  hr = AddControl(copy);
  copy->Release();
  return hr;
}

void TPanelObjectEditor::RemoveControl(IPanelControlData* pData) {
  if (!pData || !m_pControls) return;
  const QString name = panelName(pData, F_PCD_S_CONTROLNAME);
  const std::u16string text = name.toStdU16String();
  IPanelControlData* removed = nullptr;
  // The TRUE takes the record out of the list. That happens before its children are looked for, so
  // records naming each other as parent cannot keep the recursion going.
  if (m_pControls->FindByName(text.c_str(), F_PCD_S_CONTROLNAME, TRUE, &removed) != S_OK || !removed) return;
  // Everything placed on it goes first.
  for (;;) {
    IPanelControlData* child = nullptr;
    if (m_pControls->FindByName(text.c_str(), F_PCD_S_PARENTNAME, FALSE, &child) != S_OK || !child) break;
    RemoveControl(child);
    child->Release();
  }
  // The inspector's reference is dropped here, but its fields are not refreshed; DeleteCurrent
  // does that afterwards.
  if (m_pCurrent == removed) {
    m_pCurrent->Release();
    m_pCurrent = nullptr;
  }
  if (IEditObject* edit = attachedEditObject(removed)) {
    // The record lets go of the control first; the reference from attachedEditObject keeps it
    // alive meanwhile. It is unbound while it still has its record and frame, and only then loses
    // both.
    removed->SetObject(nullptr);
    edit->UnbindFromObject();
    edit->SetPanelControlData(nullptr);
    edit->SetFrame(nullptr, 0);
    edit->Release();
  }
  removed->Release();
}

void TPanelObjectEditor::RemoveAll() {
  if (!m_pControls) return;
  for (;;) {
    // Starts from the front each time, because one RemoveControl can take out several records.
    // Removing a panel with two buttons on it takes all three, and a position kept from before
    // would no longer fit.
    m_pControls->Reset();
    IPanelControlData* first = nullptr;
    ULONG fetched = 0;
    if (m_pControls->Next(1, &first, &fetched) != S_OK || fetched != 1) break;
    RemoveControl(first);
    first->Release();
  }
  m_pControls->Clear();
}

void TPanelObjectEditor::RefillNames() {
  if (!m_tool) return;
  // Clearing and adding items changes the combo's edit text, which would otherwise enable Apply.
  m_bFilling = 1;
  const QString text = m_tool->ControlName->currentText();
  m_tool->ControlName->clear();
  std::vector<IPanelControlData*> records = listRecords(m_pControls);
  for (auto* rec : records) m_tool->ControlName->addItem(panelName(rec, F_PCD_S_CONTROLNAME));
  releaseRecords(records);
  // The former text is selected again if that name still exists; after a delete or rename the
  // first name takes its place, or empty text if none is left.
  const int at = m_tool->ControlName->findText(text);
  if (at >= 0)
    m_tool->ControlName->setCurrentIndex(at);
  else if (m_tool->ControlName->count() > 0)
    m_tool->ControlName->setCurrentIndex(0);
  else
    m_tool->ControlName->setEditText(QString());
  m_bFilling = 0;
}

void TPanelObjectEditor::ShowInInspector(IPanelControlData* pData) {
  if (!m_tool) return;
  // The new reference is taken before the old one is dropped, so showing the current record again
  // cannot destroy it. Null clears the current record and hides the form; a record fills the
  // fields but does not bring a hidden form up.
  if (pData) pData->AddRef();
  if (m_pCurrent) m_pCurrent->Release();
  m_pCurrent = pData;
  if (!pData) {
    m_tool->btnDelete->setEnabled(false);
    m_tool->hide();
    return;
  }
  m_bFilling = 1;
  m_tool->ControlName->setEditText(panelName(pData, F_PCD_S_CONTROLNAME));
  m_tool->ControlParent->setText(panelName(pData, F_PCD_S_PARENTNAME));
  const LONG align = pData->GetValue(F_PCD_D_ALIGN);
  if (align >= 0 && align <= 5) m_tool->AlignControl->setCurrentIndex(align);
  m_tool->DefEditor->setPlainText(qx::editctl::FormatPanelProperties(pData));
  m_tool->UserEditor->setPlainText(panelName(pData, F_PCD_S_DATA));
  m_tool->btnDelete->setEnabled(true);
  m_tool->btnApply->setEnabled(false);
  m_tool->btnCancel->setEnabled(false);
  // The name handler compares against this, and ApplyInspector updates it after a rename.
  m_lastName = panelName(pData, F_PCD_S_CONTROLNAME);
  m_bFilling = 0;
}

// Returns S_FALSE when there is no record to apply to. The name is checked before anything is
// written, so a refused name leaves the record as it was.
HRESULT TPanelObjectEditor::ApplyInspector() {
  if (!m_tool || !m_pCurrent) return S_FALSE;
  IPanelControlData* rec = m_pCurrent;
  const QString oldName = panelName(rec, F_PCD_S_CONTROLNAME);
  const QString newName = m_tool->ControlName->currentText();
  if (newName != oldName) {
    IPanelControlData* other = FindControl(newName);
    // Names have to be unique, since both lookups and parent links go by name.
    if (other && other != rec) {
      const std::u16string message =
          QStringLiteral("Элемент с именем \"%1\" уже есть на панели.").arg(newName).toStdU16String();
      LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
      // Only the name goes back to the old one; the other fields keep the user's edits.
      m_bFilling = 1;
      m_tool->ControlName->setEditText(oldName);
      m_bFilling = 0;
      return E_FAIL;
    }
  }
  setPanelName(rec, F_PCD_S_CONTROLNAME, newName);
  if (newName != oldName) {
    // The controls placed on it follow the new name.
    const std::u16string oldText = oldName.toStdU16String();
    std::vector<IPanelControlData*> records = listRecords(m_pControls);
    for (auto* child : records)
      if (child != rec && panelName(child, F_PCD_S_PARENTNAME) == oldName) setPanelName(child, F_PCD_S_PARENTNAME, newName);
    releaseRecords(records);
  }
  setPanelName(rec, F_PCD_S_PARENTNAME, m_tool->ControlParent->text());
  rec->SetValue(m_tool->AlignControl->currentIndex(), F_PCD_D_ALIGN);
  // Runs after the alignment from the combo is stored, so for a value that both set, the text
  // wins.
  qx::editctl::ApplyPanelProperties(rec, m_tool->DefEditor->toPlainText());
  setPanelName(rec, F_PCD_S_DATA, m_tool->UserEditor->toPlainText());
  if (IEditObject* edit = attachedEditObject(rec)) {
    // The control on the panel takes over the changed record at once, without waiting for the list
    // to be saved.
    edit->Command(F_EO_UPDATECONTROL);
    edit->Release();
  }
  m_tool->btnApply->setEnabled(false);
  m_tool->btnCancel->setEnabled(false);
  m_lastName = newName;
  SetModified();
  RefillNames();
  return S_OK;
}

void TPanelObjectEditor::DeleteCurrent() {
  if (!m_pCurrent) return;
  IPanelControlData* rec = m_pCurrent;
  // RemoveControl drops both the list's and the inspector's reference, so one is held here until
  // it has returned.
  rec->AddRef();
  RemoveControl(rec);
  rec->Release();
  SetModified();
  RefillNames();
  ShowInInspector(nullptr);
}

void TPanelObjectEditor::PanelMenu(QPoint globalPos) {
  if (!m_bEditor || !m_tool) return;
  // Panel and controls share one menu, so the caption and the Delete item are set before each
  // popup. The panel itself cannot be deleted from here; event 8 switches Delete on for a control.
  m_tool->miControlName->setText(QStringLiteral("<Панель>"));
  m_tool->miDelete->setEnabled(false);
  m_tool->PopupMenu->popup(globalPos);
}

void TPanelObjectEditor::PaletteDragStarted(int row) {
  if (!m_pDragDrop) return;
  if (row < 0 || row >= static_cast<int>(m_palette.size())) {
    // A press outside the known rows clears the drag data, so a template from an earlier drag is
    // not dropped by mistake.
    m_pDragDrop->SetData(nullptr);
    return;
  }
  m_pDragDrop->SetData(m_palette[static_cast<size_t>(row)]);
}

void TPanelObjectEditor::CancelInspector() {
  if (m_pCurrent) {
    IPanelControlData* rec = m_pCurrent;
    rec->AddRef();
    // The record is unchanged until Apply, so showing it again is enough to undo the edits in the
    // fields.
    ShowInInspector(rec);
    rec->Release();
  }
}

HRESULT TPanelObjectEditor::ControlEvent(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  IPanelControlData* rec = nullptr;
  // Events 4 to 8 are the panel's own, but only when they carry a control record; without one they
  // go to the outer frame like the rest.
  if (dwType >= 4 && dwType <= 8 && pData &&
      SUCCEEDED(pData->QueryInterface(IID_IPanelControlData, reinterpret_cast<void**>(&rec)))) {
    HRESULT hr = S_OK;
    switch (dwType) {
      case 4:
        ShowInInspector(rec);
        break;
      case 5:
        // Event 5 clears the modified flag and goes out as event 2, while event 6 sets the flag
        // and goes out as a data change. Both make the sender's record the current one.
        m_bModified = 0;
        ShowInInspector(rec);
        NotifyFrame(nullptr, 2);
        break;
      case 6:
        m_bModified = 1;
        ShowInInspector(rec);
        NotifyFrame(nullptr, qx::kEoEventDataChanged);
        break;
      case 7:
        hr = DropOnControl(pSender, rec);
        break;
      case 8:
        if (m_tool) {
          // The record becomes current before the menu opens, because the Delete item acts on the
          // current record.
          ShowInInspector(rec);
          m_tool->miDelete->setEnabled(true);
          m_tool->miControlName->setText(panelName(rec, F_PCD_S_CONTROLNAME));
          m_tool->PopupMenu->popup(QCursor::pos());
        }
        break;
      default:
        break;
    }
    rec->Release();
    return hr;
  }
  // Anything else is the outer frame's.
  return m_pFrameEventHandler ? m_pFrameEventHandler->EvDataChanged(pSender, dwType, pData) : E_FAIL;
}

// For events that reach the editor itself and not its frame object. The base class sees them
// first; its result is returned unless the event is one that ControlEvent handles.
HRESULT TPanelObjectEditor::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  HRESULT hr = TBaseEditObject::EvDataChanged(pSender, dwType, pData);
  IPanelControlData* rec = nullptr;
  if (dwType >= 4 && dwType <= 8 && pData &&
      SUCCEEDED(pData->QueryInterface(IID_IPanelControlData, reinterpret_cast<void**>(&rec)))) {
    // The query was only a test for a control record; ControlEvent takes its own reference.
    rec->Release();
    if (dwType == 7) {
      IEditObject* sender = nullptr;
      // A drop needs a sender that is an edit object, because DropOnControl starts from that
      // control's record.
      if (!pSender || FAILED(pSender->QueryInterface(IID_IEditObject, reinterpret_cast<void**>(&sender)))) return hr;
      sender->Release();
    }
    return ControlEvent(pSender, dwType, pData);
  }
  return hr;
}

HRESULT TPanelObjectEditor::FrameQueryObject(REFGUID service, REFIID riid, void** ppv) {
  return m_pFrame ? m_pFrame->QueryObject(service, riid, ppv) : E_FAIL;
}

HRESULT TPanelObjectEditor::FindPanelObject(LPCWSTR pszName, REFIID riid, void** ppv) {
  const QString name = pszName ? QString::fromUtf16(pszName) : QString();
  // Asks the controlling unknown, so an aggregating outer object answers when there is one.
  if (name == QStringLiteral("<FRAME>")) return GetControllingUnknown()->QueryInterface(riid, ppv);
  // The panel's own names come first and hide equal names of the outer frame.
  IPanelControlData* rec = FindControl(name);
  if (!rec) {
    // A name the panel does not know may be one of the outer frame's panes.
    return m_pFrame ? m_pFrame->FindPanelObject(pszName, riid, ppv) : E_FAIL;
  }
  if (SUCCEEDED(rec->QueryObject(riid, ppv))) return S_OK;
  // The control may not exist yet, for instance while ShowAll is still on its way down the list.
  // Creating it now lets a control refer to one that comes later.
  ShowOneControl(rec);
  return rec->QueryObject(riid, ppv);
}

HRESULT TPanelObjectEditor::FindPanelControl(LPCWSTR pszName, QWidget** ppControl, DWORD dwFlag) {
  // An empty name stands for the panel itself, whose widget is created if needed. ppControl must
  // not be null here; FrameItf checks it before calling.
  if (!pszName || !*pszName) {
    QWidget* panel = nullptr;
    GetControl(&panel, dwFlag);
    *ppControl = panel;
    return panel ? S_OK : E_FAIL;
  }
  IEditObject* edit = nullptr;
  HRESULT hr = FindPanelObject(pszName, IID_IEditObject, reinterpret_cast<void**>(&edit));
  if (FAILED(hr) || !edit) return FAILED(hr) ? hr : E_FAIL;
  hr = edit->GetControl(ppControl, dwFlag);
  edit->Release();
  return hr;
}

// Editor and viewer are the same class; the 1 switches on the palette, the inspector, drops that
// add controls, and saving.
HRESULT CreatePanelObjectEditor(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = new (std::nothrow) TPanelObjectEditor(pUnkOuter, 1);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

// With 0 the controls are also told to update and show themselves, and a drop is passed to the
// outer frame instead of changing the panel.
HRESULT CreatePanelObjectViewer(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = new (std::nothrow) TPanelObjectEditor(pUnkOuter, 0);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}
