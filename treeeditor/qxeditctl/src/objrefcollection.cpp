/*
 * Edits a list of named references as rows of a tree widget, each row carrying its object id,
 * class and flags as item data beside the visible name and path. Load opens the target's reference
 * collection, resolves the paths and fills the rows; Store writes the rows back through the
 * collection Load kept open, so it needs a successful load first. User actions change the rows,
 * set m_bModified and notify the frame, and Command chooses between storing and reloading. A
 * selection is also posted as an object list to other controls. m_bChecksSuspended mutes the
 * widget handlers while code itself changes the widgets.
 */
#include "objrefcollection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "panelcontrols.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxfwui/msgbox.h"
#include "sharedimages.h"

namespace {

QString refText(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); }

// All three roles live on column 0: the id and the class as raw bytes, the flags as a uint.
constexpr int kRefObjidRole = Qt::UserRole;
constexpr int kRefClassRole = Qt::UserRole + 1;
constexpr int kRefFlagsRole = Qt::UserRole + 2;
constexpr DWORD kRefInfoMask = 0x142;  // class, flags, icon location
// An object flag, not a reference flag: it makes addRow take the icon from the object's location
// text instead of its class.
constexpr DWORD kRefOwnPicture = 0x2000000;

void showRefError(HRESULT hr) {
  const auto message = FormatHResultText(hr);
  LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
}

// The Delete key on the list, while no caption is being edited.
class RefListKeys : public QObject {
 public:
  // The list is the filter's parent, so the filter and its callback go away together with the
  // list.
  RefListKeys(QTreeWidget* list, std::function<void()> onDelete) : QObject(list), del_(std::move(onDelete)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // A caption being edited has the keys itself: its editor takes Delete before the list.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
      del_();
      // The key is used up here, so the tree widget does not handle it a second time.
      return true;
    }
    return false;
  }

 private:
  std::function<void()> del_;
};

}  // namespace

TObjrefCollectionEditorForm::TObjrefCollectionEditorForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ObjrefCollectionEditorForm"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ListView = new QTreeWidget(this);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setColumnCount(2);
  ListView->setHeaderLabels({refText(10221), refText(10222)});
  ListView->header()->resizeSection(0, 100);
  ListView->header()->setStretchLastSection(true);
  // Several rows can be selected, and both the Delete key and the check boxes act on the whole
  // selection.
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  ListView->setIconSize(QSize(16, 16));
  layout->addWidget(ListView, 1);
  flagPanel = new QWidget(this);
  // The fixed width keeps the list from changing size when the boxes inside the panel are shown or
  // hidden.
  flagPanel->setFixedWidth(173);
  auto* checks = new QVBoxLayout(flagPanel);
  chkData = new QCheckBox(refText(10223), flagPanel);
  chkEvent = new QCheckBox(refText(10224), flagPanel);
  chkAsync = new QCheckBox(refText(10225), flagPanel);
  chkParent = new QCheckBox(refText(10226), flagPanel);
  chkData->setObjectName(QStringLiteral("chkData"));
  chkEvent->setObjectName(QStringLiteral("chkEvent"));
  chkAsync->setObjectName(QStringLiteral("chkAsync"));
  chkParent->setObjectName(QStringLiteral("chkParent"));
  for (QCheckBox* c : {chkData, chkEvent, chkAsync, chkParent}) {
    checks->addWidget(c);
    // With no row selected there are no flags to show; SelectionChanged reveals the boxes.
    c->setVisible(false);
  }
  checks->addStretch(1);
  layout->addWidget(flagPanel);
}

TObjrefCollectionEditor::TObjrefCollectionEditor(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}

// FinalRelease nulls both pointers after releasing them, so the destructor can follow it without a
// double release. The form pointer turns null by itself if Qt has already destroyed the widget,
// and deleting null does nothing.
TObjrefCollectionEditor::~TObjrefCollectionEditor() {
  if (m_pList) m_pList->Release();
  if (m_pRefs) m_pRefs->Release();
  delete m_form.data();
}

HRESULT TObjrefCollectionEditor::Init() {
  HRESULT hr = TBaseEditObject::Init();
  if (FAILED(hr)) return hr;
  // One object list serves the editor's whole life; SelectionChanged empties and refills it for
  // each post.
  return CoCreateInstance(CLSID_DragOBJID, nullptr, CLSCTX_INPROC_SERVER, IID_IDragOBJIDInit,
                          reinterpret_cast<void**>(&m_pList));
}

void TObjrefCollectionEditor::FinalRelease() {
  if (m_pList) m_pList->Release();
  m_pList = nullptr;
  if (m_pRefs) m_pRefs->Release();
  m_pRefs = nullptr;
  TBaseEditObject::FinalRelease();
}

void TObjrefCollectionEditor::DestroyControl() { delete m_form.data(); }
TObjrefCollectionEditorForm* TObjrefCollectionEditor::form() const { return m_form.data(); }

DWORD TObjrefCollectionEditor::rowFlags(const QTreeWidgetItem* row) {
  return row ? row->data(0, kRefFlagsRole).toUInt() : 0;
}

// The id is copied out only when the stored bytes have exactly its size. A null row or a row
// without the data gives INVALID_OBJID.
OBJID TObjrefCollectionEditor::rowObjid(const QTreeWidgetItem* row) {
  OBJID id = INVALID_OBJID;
  const QByteArray bytes = row ? row->data(0, kRefObjidRole).toByteArray() : QByteArray();
  if (bytes.size() == sizeof(OBJID)) std::memcpy(&id, bytes.constData(), sizeof(OBJID));
  return id;
}

HRESULT TObjrefCollectionEditor::UpdateControl() {
  HRESULT hr = TBaseEditObject::UpdateControl();
  if (SUCCEEDED(hr) && m_pPanelData) m_pPanelData->SetValue(0, F_PCD_D_ACCEPTCHILD);
  return hr;
}

// The form is built on the first call and wired once; later calls hand out the same widget, or a
// new one if the old was destroyed.
HRESULT TObjrefCollectionEditor::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    m_form = new TObjrefCollectionEditorForm;
    QTreeWidget* list = m_form->ListView;
    // An item view receives its drags on the viewport, so the hooks sit there and the drop point
    // is in viewport coordinates.
    qx::editctl::installPanelDropHooks(
        list->viewport(),
        [this] {
          qx::ComPtr<IDragOBJID> objects;
          const bool fromTree =
              m_pDragDrop && SUCCEEDED(m_pDragDrop->QueryData(IID_IDragOBJID, objects.put_void())) && objects;
          // Objects in the drag slot are enough to accept; only without them is the panel data
          // asked, and there S_OK alone means yes.
          m_bDragVerdict = fromTree || QueryPanelData(nullptr) == S_OK;
          return m_bDragVerdict != 0;
        },
        [this](QPoint at) { Drop(at); });
    // Key presses go to the focused list itself, not to its viewport, hence a separate filter.
    list->installEventFilter(new RefListKeys(list, [this] { DeleteSelected(); }));
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, m_form, [this] { SelectionChanged(); });
    QObject::connect(list, &QTreeWidget::itemChanged, m_form,
                     [this](QTreeWidgetItem* row, int column) { CaptionEdited(row, column); });
    // clicked is emitted for user clicks only, so the setChecked calls in SelectionChanged do not
    // come back as edits.
    for (QCheckBox* c : {m_form->chkData, m_form->chkEvent, m_form->chkAsync, m_form->chkParent})
      QObject::connect(c, &QCheckBox::clicked, m_form, [this] { CheckBoxClicked(); });
  }
  *ppControl = m_form;
  return S_OK;
}

void TObjrefCollectionEditor::modified() {
  m_bModified = 1;
  NotifyFrame(nullptr, qx::kEoEventDataChanged);
}

QTreeWidgetItem* TObjrefCollectionEditor::addRow(const std::u16string& name, const std::u16string& path,
                                                 const OBJID& id, const GUID& clsid, DWORD flags, DWORD objectFlags,
                                                 const std::u16string& iconLocation) {
  // The row is filled completely before it joins the list: an item outside a tree emits no
  // itemChanged, so building it is not taken for a caption edit.
  auto* row = new QTreeWidgetItem;
  row->setText(0, QString::fromStdU16String(name));
  row->setText(1, QString::fromStdU16String(path));
  row->setFlags(row->flags() | Qt::ItemIsEditable);
  row->setData(0, kRefObjidRole, QByteArray(reinterpret_cast<const char*>(&id), sizeof(OBJID)));
  row->setData(0, kRefClassRole, QByteArray(reinterpret_cast<const char*>(&clsid), sizeof(GUID)));
  row->setData(0, kRefFlagsRole, static_cast<uint>(flags));
  // A reference whose path did not resolve stays in the list without an icon.
  if (id != INVALID_OBJID && m_pClassesInfo) {
    const LONG index = (objectFlags & kRefOwnPicture) ? m_pClassesInfo->GetLocationImageIndex(iconLocation.c_str(), 16)
                                                       : m_pClassesInfo->GetClassImageIndex(clsid, 16);
    row->setIcon(0, qx::editctl::SharedImage(m_pClassesInfo, index));
  }
  m_form->ListView->addTopLevelItem(row);
  return row;
}

// Returns S_FALSE when there is nothing to load or show. m_pRefs is released first and stays set
// only if the collection could be read, which is what Store relies on.
HRESULT TObjrefCollectionEditor::Load() {
  if (m_pRefs) m_pRefs->Release();
  m_pRefs = nullptr;
  // A local receives the id so that a failed query leaves m_target as it was.
  OBJID target;
  if (FAILED(GetTargetObjid(&target)) || !m_pContainer) return S_FALSE;
  m_target = target;
  HRESULT hr = m_pContainer->OpenObject(&m_target, nullptr, IID_IObjectRefCollectionInit,
                                        reinterpret_cast<void**>(&m_pRefs), 0);
  if (FAILED(hr) || !m_pRefs) return S_FALSE;
  mconthelper::TObjRefCollectionData data;
  if (FAILED(m_pRefs->GetData(&data)) || FAILED(data.SplitStrings())) {
    // The rows shown stay as they were, the last load's (another object's once the page is bound
    // again): a list that could not be read is not kept, so that no store writes them into it.
    m_pRefs->Release();
    m_pRefs = nullptr;
    return S_FALSE;
  }
  if (!m_form) return S_FALSE;
  // Clearing and filling the list can change the selection; until the rows are complete the
  // handlers must ignore that.
  m_bChecksSuspended = true;
  std::vector<OBJID> ids(data.nCount, INVALID_OBJID);
  for (DWORD i = 0; i < data.nCount; ++i) {
    OBJID found = INVALID_OBJID;
    // The search starts at the target, as the paths are relative to it. Any result other than S_OK
    // counts as unresolved, and ids keeps one entry per reference either way.
    if (m_pContainer->FindByPath(data.Text(i), &m_target, &found, nullptr) != S_OK) found = INVALID_OBJID;
    ids[i] = found;
  }
  // Unresolved references ask for nothing; the others in one call.
  std::vector<OBJID> resolved;
  for (const OBJID& id : ids)
    if (id != INVALID_OBJID) resolved.push_back(id);
  qx::ObjInfoHolder info;
  // The answer is used only if it has one entry per requested id; otherwise the indexes below
  // would not match, and the rows are added with a null class and no object flags.
  const bool haveInfo = !resolved.empty() &&
                        SUCCEEDED(m_pContainer->GetObjectsInfo(resolved.data(), static_cast<DWORD>(resolved.size()),
                                                               kRefInfoMask, info.get())) &&
                        info->nCount == resolved.size();
  const auto notes = haveInfo ? qx::splitMultiString(info->pszNotes, info->nNotesLength, info->nCount)
                              : std::vector<std::u16string>{};
  m_form->ListView->clear();
  // i walks all references, k only the resolved ones. With three references of which the second is
  // unresolved, the answer has two entries: i = 0 reads k = 0, i = 1 reads nothing, and i = 2
  // reads k = 1.
  DWORD k = 0;
  for (DWORD i = 0; i < data.nCount; ++i) {
    GUID clsid = GUID_NULL;
    DWORD objectFlags = 0;
    std::u16string icon;
    if (ids[i] != INVALID_OBJID && haveInfo) {
      if (info->aClassId) clsid = info->aClassId[k];
      if (info->aFlags) objectFlags = info->aFlags[k];
      if (k < notes.size()) icon = notes[k];
      ++k;
    }
    addRow(data.Name(i), data.Text(i), ids[i], clsid, data.aFlags ? data.aFlags[i] : 0, objectFlags, icon);
  }
  m_bChecksSuspended = false;
  // Done after the handlers are active again, so selecting the first row sets the boxes and posts
  // the selection.
  if (m_form->ListView->topLevelItemCount() > 0) m_form->ListView->setCurrentItem(m_form->ListView->topLevelItem(0));
  return S_OK;
}

// Rewrites the whole collection in the order shown. Only name, path and flags are passed on; the
// object id of each row is left invalid, so the path text stands for the object.
HRESULT TObjrefCollectionEditor::Store() {
  if (!m_pRefs || !m_form) return E_FAIL;
  std::vector<qx::ObjRefRow> rows;
  QTreeWidget* list = m_form->ListView;
  rows.reserve(static_cast<size_t>(list->topLevelItemCount()));
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list->topLevelItem(i);
    rows.push_back({row->text(0).toStdU16String(), row->text(1).toStdU16String(), rowFlags(row), INVALID_OBJID});
  }
  OBJREF_COLLECTION_DATA_tag data{};
  HRESULT hr = qx::fillObjRefCollectionData(rows, false, &data);
  if (FAILED(hr)) return hr;
  hr = m_pRefs->SetData(&data);
  // The filled strings and arrays belong to this method and are freed whether or not SetData
  // succeeded.
  qx::freeObjRefCollectionData(&data);
  return hr;
}

HRESULT TObjrefCollectionEditor::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  switch (dwCode) {
    case F_EO_OK:
    case F_EO_APPLY:
      if (m_bModified) {
        const HRESULT hr = Store();
        if (FAILED(hr)) {
          // The user's edits stay: shown, kept modified, and the caller learns of it.
          showRefError(hr);
          return hr;
        }
        m_bModified = 0;
      }
      break;
    case F_EO_CANCEL:
    case F_EO_UPDATE:
      Load();
      m_bModified = 0;
      break;
    default:
      break;
  }
  return S_OK;
}

// S_OK means at least one row was added, S_FALSE that none was.
HRESULT TObjrefCollectionEditor::Drop(QPoint at) {
  qx::ComPtr<IDragOBJID> objects;
  if (!m_pDragDrop || FAILED(m_pDragDrop->QueryData(IID_IDragOBJID, objects.put_void())) || !objects)
    return NotifyFrameAt(at.x(), at.y(), nullptr, 7);
  if (!m_pContainer || !m_form) return E_FAIL;
  // Load normally has set the target; it is asked for here only while still unknown.
  if (m_target == INVALID_OBJID && FAILED(GetTargetObjid(&m_target))) return E_FAIL;
  std::vector<OBJID> ids;
  for (LONG i = 0; i < objects->GetCount(); ++i)
    if (const OBJID* id = objects->GetObjid(i)) ids.push_back(*id);
  if (ids.empty()) return S_FALSE;
  qx::ObjInfoHolder info;
  // Every dropped id is in the request, so the same index i serves ids, classes, flags and notes,
  // without the second counter Load needs.
  const bool haveInfo =
      SUCCEEDED(m_pContainer->GetObjectsInfo(ids.data(), static_cast<DWORD>(ids.size()), kRefInfoMask, info.get())) &&
      info->nCount == ids.size();
  const auto notes = haveInfo ? qx::splitMultiString(info->pszNotes, info->nNotesLength, info->nCount)
                              : std::vector<std::u16string>{};
  bool added = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    WSTRING_tag text{0, nullptr};
    // An object without a relative path from the target is left out; the others are still added.
    if (FAILED(m_pContainer->GetRelativePath(&m_target, &ids[i], 0, &text))) continue;
    const std::u16string path = qx::editctl::takeWString(text);
    // The last path part becomes the name: "A\B\Item" gives "Item", and a path without a backslash
    // is used whole.
    const size_t slash = path.rfind(u'\\');
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const GUID clsid = haveInfo && info->aClassId ? info->aClassId[i] : GUID_NULL;
    const DWORD objectFlags = haveInfo && info->aFlags ? info->aFlags[i] : 0;
    // kDroppedFlags is 23, or 0x17: bits 0x1, 0x2 and 0x4 check the event, data and async boxes,
    // 0x8 leaves parent unchecked, and 0x10 has no box.
    addRow(name, path, ids[i], clsid, kDroppedFlags, objectFlags, i < notes.size() ? notes[i] : std::u16string());
    m_bModified = 1;
    added = true;
  }
  // One notification covers the whole drop, however many rows it added.
  if (added) NotifyFrame(nullptr, qx::kEoEventDataChanged);
  return added ? S_OK : S_FALSE;
}

void TObjrefCollectionEditor::DeleteSelected() {
  if (!m_form) return;
  const QList<QTreeWidgetItem*> rows = m_form->ListView->selectedItems();
  if (rows.isEmpty()) return;
  // selectedItems returned its own list, so it stays valid while rows vanish; deleting an item
  // also takes it out of the tree.
  for (QTreeWidgetItem* row : rows) delete row;
  modified();
}

// itemChanged also reports data written to column 0, so the flags set in CheckBoxClicked pass
// through here as well as real renames.
void TObjrefCollectionEditor::CaptionEdited(QTreeWidgetItem* row, int column) {
  if (m_bChecksSuspended || !row || column != 0 || !m_form) return;
  modified();
}

// Writes the state of all four boxes to every selected row, so rows with differing flags become
// alike in those bits. Unchecking async on a row with 0x17 gives shown = 0x3, and (0x17 & ~0xF) |
// 0x3 = 0x13.
void TObjrefCollectionEditor::CheckBoxClicked() {
  if (m_bChecksSuspended || !m_form) return;
  const DWORD shown = (m_form->chkEvent->isChecked() ? 0x1u : 0u) | (m_form->chkData->isChecked() ? 0x2u : 0u) |
                      (m_form->chkAsync->isChecked() ? 0x4u : 0u) | (m_form->chkParent->isChecked() ? 0x8u : 0u);
  const QList<QTreeWidgetItem*> rows = m_form->ListView->selectedItems();
  if (rows.isEmpty()) return;
  // Only the bits the boxes show change; the owner's other bits (0x10 of dropped references) stay.
  for (QTreeWidgetItem* row : rows)
    row->setData(0, kRefFlagsRole, static_cast<uint>((rowFlags(row) & ~kCheckBoxBits) | shown));
  modified();
}

void TObjrefCollectionEditor::SelectionChanged() {
  if (m_bChecksSuspended || !m_form) return;
  QTreeWidget* list = m_form->ListView;
  // Walking the list from the top gives a fixed order: the first entry is the topmost selected
  // row, whose flags the boxes show, and the posted objects follow the display order.
  std::vector<QTreeWidgetItem*> selected;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) selected.push_back(list->topLevelItem(i));
  const bool any = !selected.empty();
  for (QCheckBox* c : {m_form->chkData, m_form->chkEvent, m_form->chkAsync, m_form->chkParent}) c->setVisible(any);
  if (!any) return;
  m_bChecksSuspended = true;
  const DWORD flags = rowFlags(selected.front());
  m_form->chkEvent->setChecked(flags & 0x1);
  m_form->chkData->setChecked(flags & 0x2);
  m_form->chkAsync->setChecked(flags & 0x4);
  m_form->chkParent->setChecked(flags & 0x8);
  m_bChecksSuspended = false;
  if (!m_pList) return;
  m_pList->Clear();
  for (QTreeWidgetItem* row : selected) {
    const OBJID id = rowObjid(row);
    GUID clsid = GUID_NULL;
    const QByteArray bytes = row->data(0, kRefClassRole).toByteArray();
    if (bytes.size() == sizeof(GUID)) std::memcpy(&clsid, bytes.constData(), sizeof(GUID));
    m_pList->SetInitInfo(&id, &clsid);
  }
  // The text can name several receivers separated by commas or semicolons: "A;B" posts twice, and
  // the empty piece in "A,;B" is skipped. Blanks are not trimmed, so they count as part of a name.
  const char16_t* targets = m_pPanelData ? m_pPanelData->GetName(F_PCD_S_EVENTSRC) : nullptr;
  if (!targets) return;
  const QStringList names = QString::fromStdU16String(targets).split(QRegularExpression(QStringLiteral("[,;]")));
  for (const QString& n : names) {
    const std::u16string name = n.toStdU16String();
    if (!name.empty()) PostEvent(name.c_str(), m_pList, 1);
  }
}
