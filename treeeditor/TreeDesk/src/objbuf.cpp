// The objects buffer and its window.
#include "objbuf.h"

#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/records.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_model.h"
#include "qxfw/namelist.h"
#include "qxfw/registry.h"
#include "qxmodules/qxmodules.h"
#include "streeclasses.h"

namespace treedesk {

namespace {

// The fields Refresh reads from a search result. The assert stops the build if a flag constant
// changes and the sum with it.
constexpr DWORD kBufferMask = F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_PATH | F_OBJINFO_FLAGS | F_OBJINFO_NOTE;
static_assert(kBufferMask == 331);
// Set in an object's flags, it makes Refresh look the icon up by the object's note text instead of
// by its class.
constexpr DWORD kFlagOwnPicture = 0x2000000;

QString bufText(UINT id) {
  const auto w = TResLoader().w(id);
  return QString::fromStdU16String(std::u16string(w.view()));
}

// The list: a drag out of it carries only the tree's marker; its objects go through the slot.
class TObjectsList final : public QTreeWidget {
 public:
  TObjectsList(TObjectsBuffer* buffer, QWidget* parent) : QTreeWidget(parent), m_buffer(buffer) {}

 protected:
  // The slot must be filled before exec, which runs until the drop is over, and is emptied after
  // it. A drop target therefore has to take the objects during the drop.
  void startDrag(Qt::DropActions) override {
    m_buffer->StartDrag();
    auto* drag = new QDrag(this);
    auto* marker = new QMimeData;
    marker->setData(QStringLiteral("application/x-qx-treedesk-slot"), QByteArray());
    drag->setMimeData(marker);
    drag->exec(Qt::CopyAction | Qt::LinkAction);
    m_buffer->EndDrag();
  }

 private:
  TObjectsBuffer* m_buffer;
};

}  // namespace

// ---- the window ----

TShowObjForm::TShowObjForm(TObjectsBuffer* buffer)
    : m_pBuffer(buffer),
      Objects(new TObjectsList(buffer, this)),
      ControlPanel(new QWidget(this)),
      OKbtn(new QPushButton(ControlPanel)),
      CancelBtn(new QPushButton(ControlPanel)) {
  setObjectName(QStringLiteral("ShowObjForm"));
  resize(688, 453);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Objects);
  layout->addWidget(ControlPanel);
  ControlPanel->setFixedHeight(49);
  OKbtn->setGeometry(20, 16, 72, 22);
  CancelBtn->setGeometry(124, 16, 72, 22);
  Objects->setObjectName(QStringLiteral("Objects"));
  OKbtn->setObjectName(QStringLiteral("OKbtn"));
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
  Objects->setColumnCount(2);
  Objects->setHeaderLabels({bufText(10197), bufText(10198)});
  Objects->setRootIsDecorated(false);
  Objects->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Objects->setUniformRowHeights(true);
  OKbtn->setText(bufText(10001));
  CancelBtn->setText(bufText(10002));
  Objects->installEventFilter(this);
  Objects->viewport()->installEventFilter(this);
  OKbtn->installEventFilter(this);
}

// Enter and Escape are consumed here; other keys go on to the list or the button. Mouse events are
// only watched and always passed on, so the list still selects as usual.
bool TShowObjForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == Objects || watched == OKbtn)) {
    if (m_pBuffer->KeyPressed(static_cast<QKeyEvent*>(event)->key())) return true;
  } else if (watched == Objects->viewport()) {
    // The filter runs before the list handles the press, so the pressed row is already remembered
    // when the selection changes. A press on empty space remembers null.
    if (event->type() == QEvent::MouseButtonPress)
      m_pBuffer->MousePressed(Objects->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
    else if (event->type() == QEvent::MouseButtonRelease)
      m_pBuffer->MouseReleased();
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the buffer ----

TObjectsBuffer::TObjectsBuffer(bool elementModels, IUnknown* pUnkOuter)
    : TBaseEditObject(pUnkOuter), m_bFixedElementModels(elementModels), m_bClassFromSlot(!elementModels) {
  // This variant never takes its class from the slot, so the class is set here; the other variant
  // gets it in Refresh.
  if (elementModels) m_ListedClass = cls::kElementModel;
}

// Makes the variant that lists the class of the first object in the drag-and-drop slot.
// Aggregation is refused, and once ppObj is known to be valid, every failure leaves *ppObj null.
HRESULT TObjectsBuffer::CreateCoordinateObjects(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  *ppObj = new (std::nothrow) TObjectsBuffer(false, pUnkOuter);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

// Makes the variant fixed to element models, under the same rules for aggregation and *ppObj.
HRESULT TObjectsBuffer::CreateVisualObjectsContainer(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  *ppObj = new (std::nothrow) TObjectsBuffer(true, pUnkOuter);
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

HRESULT TObjectsBuffer::Init() {
  const HRESULT hr = TBaseEditObject::Init();
  if (FAILED(hr)) return hr;
  // Without the editing controls there is no selection list: commits then hand nothing over.
  if (FAILED(CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                              IID_IDragOBJIDInit, reinterpret_cast<void**>(&m_pSelection))))
    m_pSelection = nullptr;
  return S_OK;
}

void TObjectsBuffer::FinalRelease() {
  // Once the pointer is null, FillSelection and Commit return early, so a late call does no harm
  // to the released list.
  if (m_pSelection) m_pSelection->Release();
  m_pSelection = nullptr;
  TBaseEditObject::FinalRelease();
}

void TObjectsBuffer::DestroyControl() {
  // The remembered row belongs to the form's list and is deleted with it, so the pointer has to go
  // first.
  m_pRemembered = nullptr;
  delete m_pForm.data();
}

// The form is made at the first request and the same one is returned while it exists. Refresh
// fills rows only when there is a form, so the list is still empty after this call.
HRESULT TObjectsBuffer::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_pForm) {
    m_pForm = new TShowObjForm(this);
    // Labels of the list are never edited.
    if (m_bReadOnly) m_pForm->Objects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (m_bLayoutMode) m_pForm->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    // The element model variant is only a source to drag from: it has no buttons, and only here is
    // dragging switched on.
    if (m_bFixedElementModels) {
      m_pForm->Objects->setDragEnabled(true);
      m_pForm->Objects->setDragDropMode(QAbstractItemView::DragOnly);
      m_pForm->ControlPanel->hide();
    }
    QTreeWidget* list = m_pForm->Objects;
    // The form is the context of these connections, so they end with it even when the buffer lives
    // on.
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, m_pForm, [this] { SelectionChanged(); });
    // A double click acts as Enter. The first click's release has already forgotten the pressed
    // row, so the selected rows are committed.
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, m_pForm, [this] { KeyPressed(Qt::Key_Return); });
    QObject::connect(m_pForm->OKbtn, &QPushButton::clicked, m_pForm, [this] { Commit(); });
    Layout();
  }
  *ppControl = m_pForm;
  return S_OK;
}

// The base class's result is not used; the answer is S_OK for every code.
HRESULT TObjectsBuffer::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  switch (dwCode) {
    case F_EO_OK:
    case F_EO_APPLY:
      // OK and Apply only clear the modified mark. The objects are handed over by
      // F_EO_ACTIVEOBJECTUPDATE, Enter, a double click, the OK button or a drag.
      m_bModified = 0;
      break;
    case F_EO_CANCEL:
    case F_EO_UPDATE:
      Refresh();
      m_bModified = 0;
      break;
    case F_EO_SHOW:
      if (m_pForm && m_pForm->Objects->topLevelItemCount() > 0) {
        m_pForm->Objects->setFocus();
        // NoUpdate makes the first row current for the keyboard without selecting it, so the
        // selection list is not filled again.
        m_pForm->Objects->setCurrentItem(m_pForm->Objects->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
      }
      break;
    case F_EO_ACTIVEOBJECTUPDATE:
      Commit();
      m_bModified = 0;
      break;
    default:
      break;
  }
  return S_OK;
}

namespace {
// A row owns its record: it is freed with the row.
class TObjectRow final : public QTreeWidgetItem {
 public:
  // The type number, 1000 + 53 = 1053, marks the rows that carry a record; recordOf relies on it
  // before its cast.
  static constexpr int kType = QTreeWidgetItem::UserType + 53;
  explicit TObjectRow(TObjectsBuffer::tagObjRecord r) : QTreeWidgetItem(kType), record(std::move(r)) {}
  TObjectsBuffer::tagObjRecord record;
};
}  // namespace

// Null for no item and for an item that is not a TObjectRow, so callers can pass m_pRemembered
// unchecked.
const TObjectsBuffer::tagObjRecord* TObjectsBuffer::recordOf(const QTreeWidgetItem* item) {
  return item && item->type() == TObjectRow::kType ? &static_cast<const TObjectRow*>(item)->record : nullptr;
}

// Finds the device kind through the data source in the object's model template. The text is empty
// when the object or its template cannot be had, and a fixed message when the kind is not in the
// list.
std::u16string TObjectsBuffer::DeviceKindText(const OBJID& object, TNameList& kinds) {
  qx::ComPtr<IDataStorage> storage;
  if (!m_pContainer || FAILED(m_pContainer->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0)) ||
      !storage)
    return {};
  qx::ComPtr<IModelTemplate> tmpl;
  if (FAILED(storage->GetDataTemplate(IID_IModelTemplate, tmpl.put_void())) || !tmpl || !tmpl->GetPtr()) return {};
  // The caller owns the list and passes it for each row, so the kinds are loaded at the first row
  // that needs them and then reused.
  if (kinds.Count() == 0) kinds.LoadDeviceKinds();
  const int i = kinds.IndexOf(tmpl->GetPtr()->data_source);
  if (i < 0) return u"Unsupported device type";
  return std::u16string(kinds[static_cast<ULONG>(i)]->name.view());
}

// Brings the rows in line with the objects found below the target instead of building the list
// anew: rows still found stay, with their selection, the others are deleted and new objects are
// appended. A failure before the rows are touched leaves the list as it was.
void TObjectsBuffer::Refresh() {
  OBJID target = INVALID_OBJID;
  if (!m_pContainer || FAILED(GetTargetObjid(&target))) return;
  m_Target = target;
  if (m_bClassFromSlot && m_pDragDrop) {
    // An empty slot keeps the class listed so far.
    qx::ComPtr<IDragOBJID> list;
    if (SUCCEEDED(m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) && list && list->GetCount() > 0 &&
        list->GetClass(0))
      m_ListedClass = *list->GetClass(0);
  }
  if (m_ListedClass == INVALID_GUID) return;
  qx::ObjInfoHolder info;
  if (FAILED(m_pContainer->FindSubChildren(&m_Target, &m_ListedClass, nullptr, 0, kBufferMask, info.get()))) return;
  if (!m_pForm) return;
  QTreeWidget* list = m_pForm->Objects;
  // Deleting selected rows signals a selection change. While this is false SelectionChanged
  // ignores it, so the selection list is not filled from a half-updated list.
  m_bListReady = false;
  list->setUpdatesEnabled(false);
  // Found objects by identity; one pass over the rows marks those that stay.
  std::unordered_map<OBJID, DWORD, qx::ObjidHash> found;
  found.reserve(info->nCount);
  for (DWORD i = 0; i < info->nCount; ++i) found.emplace(info->aObjectId[i], i);
  std::vector<char> listed(info->nCount, 0);
  // Rows of objects no longer found below the target go, so they can never reach the slot.
  for (int r = list->topLevelItemCount() - 1; r >= 0; --r) {
    QTreeWidgetItem* item = list->topLevelItem(r);
    const tagObjRecord* rec = recordOf(item);
    // A row without a record counts as not found and is removed too.
    const auto it = rec ? found.find(rec->objid) : found.end();
    if (it == found.end()) {
      // The pressed row may be among those deleted; Commit would otherwise read a freed row.
      if (item == m_pRemembered) m_pRemembered = nullptr;
      // Deleting an item takes it out of the list. Going from the last row to the first keeps the
      // indexes of the rows still to be visited.
      delete item;
      continue;
    }
    listed[it->second] = 1;
  }
  // The texts are split only when something is new.
  const bool anyNew = std::find(listed.begin(), listed.end(), 0) != listed.end();
  std::vector<std::u16string> paths, pictures;
  if (anyNew) {
    paths = info.names();
    pictures = qx::splitMultiString(info->pszNotes, info->nNotesLength, info->nCount);
  }
  const bool elements = m_ListedClass == cls::kElementModel;
  TNameList kinds;
  QList<QTreeWidgetItem*> added;
  for (DWORD i = 0; i < info->nCount && anyNew; ++i) {
    if (listed[i]) continue;
    tagObjRecord rec{info->aClassId ? info->aClassId[i] : m_ListedClass, info->aObjectId[i], -1,
                     info->aFlags ? info->aFlags[i] : 0, {}, i < paths.size() ? paths[i] : std::u16string()};
    // The name is the part after the last backslash: "A\B" gives "B", and a path without a
    // backslash is used whole.
    const auto slash = rec.path.rfind(u'\\');
    rec.name = slash == std::u16string::npos ? rec.path : rec.path.substr(slash + 1);
    if (m_pClassesInfo) {
      if ((rec.flags & kFlagOwnPicture) && i < pictures.size())
        rec.image = m_pClassesInfo->GetLocationImageIndex(pictures[i].c_str(), 16);
      else
        rec.image = m_pClassesInfo->GetClassImageIndex(rec.clsid, 16);
    }
    auto* row = new TObjectRow(std::move(rec));
    row->setText(0, QString::fromStdU16String(row->record.name));
    // This opens the object in the container, so it is done only for new rows and only where the
    // second column is shown.
    if (elements) row->setText(1, QString::fromStdU16String(DeviceKindText(row->record.objid, kinds)));
    if (m_pClassesInfo && row->record.image >= 0)
      if (HIMAGELIST images = m_pClassesInfo->GetImageList(16))
        if (const QImage* img = images->Image(row->record.image)) row->setIcon(0, QIcon(QPixmap::fromImage(*img)));
    // The rows are collected and added in one call, after their texts and icons are set.
    added.append(row);
  }
  list->addTopLevelItems(added);
  // The listed class may have changed, and with it the number of columns shown.
  Layout();
  list->setUpdatesEnabled(true);
  m_bListReady = true;
}

// Element models get two columns, a third of the form for the name and the rest for the device
// kind: at a width of 688 that is 229 and 459. Other classes get the name column alone, 4 pixels
// narrower than the form.
void TObjectsBuffer::Layout() {
  if (!m_pForm) return;
  QTreeWidget* list = m_pForm->Objects;
  const int width = m_pForm->width();
  if (m_ListedClass == cls::kElementModel) {
    list->setColumnHidden(1, false);
    list->headerItem()->setText(1, bufText(12017));
    list->setColumnWidth(0, width / 3);
    list->setColumnWidth(1, width - width / 3);
  } else {
    list->setColumnWidth(0, width - 4);
    list->setColumnHidden(1, true);
  }
}

// Replaces the content of the selection list, either with the remembered row alone or with all
// selected rows from top to bottom. With nothing to add the list stays empty.
void TObjectsBuffer::FillSelection(bool rememberedOnly) {
  if (!m_pSelection || !m_pForm) return;
  m_pSelection->Clear();
  if (rememberedOnly) {
    if (const tagObjRecord* r = recordOf(m_pRemembered)) m_pSelection->SetInitInfo(&r->objid, &r->clsid);
    return;
  }
  QTreeWidget* list = m_pForm->Objects;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    if (!item->isSelected()) continue;
    if (const tagObjRecord* r = recordOf(item)) m_pSelection->SetInitInfo(&r->objid, &r->clsid);
  }
}

void TObjectsBuffer::SelectionChanged() {
  if (m_bListReady) FillSelection(false);
}

// While the mouse is held on a row, only that row is handed over, even when several are selected;
// otherwise the whole selection is. The list is filled again here, so it need not be up to date
// beforehand.
void TObjectsBuffer::Commit() {
  if (!m_pSelection) return;
  FillSelection(m_pRemembered != nullptr);
  if (m_pDragDrop) m_pDragDrop->SetData(m_pSelection);
}

// Enter commits before the page is told (command 10); Escape tells it without a commit (command
// 2). False means that the key was not handled and the event filter should pass it on.
bool TObjectsBuffer::KeyPressed(int key) {
  LONG command = 0;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    Commit();
    m_bModified = 0;
    command = 10;
  } else if (key == Qt::Key_Escape) {
    command = 2;
  } else {
    return false;
  }
  qx::ComPtr<IUserPropPageItem> page;
  // A frame without this interface is left alone, but the key still counts as handled.
  if (m_pFrame && SUCCEEDED(m_pFrame->QueryInterface(IID_IUserPropPageItem, page.put_void())) && page)
    page->Perform(command);
  return true;
}

// The row stays remembered until the release or the end of a drag. A null item, from a press on
// empty space, makes Commit use the selection.
void TObjectsBuffer::MousePressed(QTreeWidgetItem* item) {
  m_bMouseHeld = true;
  m_pRemembered = item;
}

void TObjectsBuffer::MouseReleased() {
  m_bMouseHeld = false;
  m_pRemembered = nullptr;
}

// Called before the drag runs, while the pressed row is still remembered, so a drag begun on a row
// carries that row.
void TObjectsBuffer::StartDrag() { Commit(); }

void TObjectsBuffer::EndDrag() {
  if (m_pDragDrop) m_pDragDrop->SetData(nullptr);
  // The drag takes the mouse release for itself and the list does not see it, so the pressed row
  // has to be forgotten here.
  MouseReleased();
}

}  // namespace treedesk
