/*
 * Builds and runs an editor page for the event logs of one object: a list of protocols beside a
 * panel with the chosen one's kind, path, filters and record count. Reload clones the object's
 * configuration into m_pConfig, FillList turns its entries into rows, and SelectRow and Store
 * carry values between an entry and the panel, whose row is kept in panelTag. Row number, entry
 * index and position in m_readCounts and m_editedCounts must agree. Code that fills widgets from
 * the configuration clears m_bNotify first, so their signals are not taken for user edits. Edits
 * stay in the clone until Command calls Apply.
 */
#include "eventlogedit.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "eventlogedit_form.h"
#include "sharedimages.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxeditctl/qxeditctl.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"
#include "qxfwui/msgbox.h"

namespace qx::editctl {

// Joins the bits of the checked filters. With all five checked the result is 0xFFFFFF00 instead of
// the joined bits; with none checked it is 0.
DWORD EventLogMaskFromFilters(const std::array<bool, 5>& checked) {
  DWORD mask = 0;
  bool all = true;
  for (size_t i = 0; i < checked.size(); ++i) {
    if (checked[i])
      mask |= kEventLogFilterBits[i];
    else
      all = false;
  }
  return all ? 0xFFFFFF00 : mask;
}

// The reverse of EventLogMaskFromFilters: 0xFFFFFF00 checks all five boxes, any other mask checks
// those whose bits it shares, and 0 checks none.
std::array<bool, 5> EventLogFiltersFromMask(DWORD mask) {
  std::array<bool, 5> checked{};
  for (size_t i = 0; i < checked.size(); ++i) checked[i] = mask == 0xFFFFFF00 || (mask & kEventLogFilterBits[i]) != 0;
  return checked;
}

// Refuses an empty name, one with an angle bracket and one already listed. An empty name marks the
// default protocol and the brackets belong to its caption, so a user's name can't be mistaken for
// either. The comparison is exact, so "Log" and "LOG" are different names.
bool EventLogNameRefused(const std::u16string& name, const std::vector<std::u16string>& listed) {
  if (name.empty() || name.find_first_of(u"<>") != std::u16string::npos) return true;
  for (const auto& n : listed)
    if (n == name) return true;
  return false;
}

}  // namespace qx::editctl

namespace {

constexpr int kDefaultRole = Qt::UserRole + 1;  // the row is the default protocol
// When itemChanged arrives the item's text is already the new one; this role still has the old
// caption for RenameRow to compare with and put back.
constexpr int kNameRole = Qt::UserRole + 2;     // the row's stored caption
const char16_t kDefaultCaption[] = u"<default>";

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
QString res(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).c_str())); }

// An entry has two members, chosen by key: IID_IEventLogNameData has the log's name as description
// and the filter mask as value, IID_IEventLogConfigData has the path and the kind. The result is
// null when there is no array or the member can't be had, so callers test it.
qx::ComPtr<IIntEnum> member(IObjectArray* a, DWORD index, const GUID& key) {
  qx::ComPtr<IIntEnum> e;
  if (!a || FAILED(a->GetMember(index, &key, IID_IIntEnum, e.put_void()))) e = nullptr;
  return e;
}

// Copies the text and turns a null pointer into an empty string, which FillList reads as the
// default protocol.
std::u16string configText(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

// ---- TEventLogPathEdit ----

void TEventLogPathEdit::dragEnterEvent(QDragEnterEvent* e) {
  // The decision is made once, on entering, and kept in accepted_ for the moves and the drop that
  // follow. Without a handler the drag is refused.
  accepted_ = onDragEnter && onDragEnter();
  if (accepted_)
    e->acceptProposedAction();
  else
    e->ignore();
}

void TEventLogPathEdit::dragMoveEvent(QDragMoveEvent* e) {
  if (accepted_)
    e->acceptProposedAction();
  else
    e->ignore();
}

void TEventLogPathEdit::dropEvent(QDropEvent* e) {
  if (!accepted_) return e->ignore();
  e->acceptProposedAction();
  // The handler gets the drop position in this edit's own coordinates.
  if (onDrop) onDrop(e->position().toPoint());
}

// ---- TEventLogEditForm ----

TEventLogEditForm::TEventLogEditForm(QWidget* parent) : TWS_CHILD_Form(parent) {
  setObjectName(QStringLiteral("EventLogEditForm"));
  Splitter = new QSplitter(Qt::Horizontal, this);
  ListView = new QTreeWidget(Splitter);
  ListView->setObjectName(QStringLiteral("ListView"));
  ListView->setRootIsDecorated(false);
  ListView->setHeaderLabels({res(10173)});
  ListView->setContextMenuPolicy(Qt::CustomContextMenu);
  ListView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);

  Panel = new QWidget(Splitter);
  Panel->setObjectName(QStringLiteral("Panel"));
  auto* panelLayout = new QVBoxLayout(Panel);
  rgEventLogType = new QGroupBox(res(10161), Panel);
  auto* kindLayout = new QVBoxLayout(rgEventLogType);
  kindButtons = new QButtonGroup(this);
  // The button id is the kind stored in the configuration, 0 to 4, so the order of the buttons
  // must not change. Their captions are the resources 10163 to 10167.
  for (int i = 0; i < 5; ++i) {
    kindItems[static_cast<size_t>(i)] = new QRadioButton(res(static_cast<UINT>(10163 + i)), rgEventLogType);
    kindButtons->addButton(kindItems[static_cast<size_t>(i)], i);
    kindLayout->addWidget(kindItems[static_cast<size_t>(i)]);
  }
  edtObjectPath = new TEventLogPathEdit(rgEventLogType);
  edtObjectPath->setObjectName(QStringLiteral("edtObjectPath"));
  edtObjectPath->setAcceptDrops(true);
  // The path belongs to kind 4; SelectRow and Store show and hide it as the kind changes.
  edtObjectPath->hide();
  kindLayout->addWidget(edtObjectPath);
  Filters = new QGroupBox(res(10176), Panel);
  auto* filterLayout = new QVBoxLayout(Filters);
  FilterSystem = new QCheckBox(res(10177), Filters);
  FilterUser = new QCheckBox(res(10178), Filters);
  FilterInfo = new QCheckBox(res(10179), Filters);
  FilterWarning = new QCheckBox(res(10180), Filters);
  FilterError = new QCheckBox(res(10181), Filters);
  for (QCheckBox* b : {FilterSystem, FilterUser, FilterInfo, FilterWarning, FilterError}) filterLayout->addWidget(b);
  auto* countRow = new QHBoxLayout;
  LabelLogSize = new QLabel(res(10162), Panel);
  edtRecordCount = new QSpinBox(Panel);
  edtRecordCount->setObjectName(QStringLiteral("edtRecordCount"));
  edtRecordCount->setRange(qx::editctl::kEventLogMinRecords, qx::editctl::kEventLogMaxRecords);
  edtRecordCount->setSingleStep(16);
  edtRecordCount->setValue(16);
  countRow->addWidget(LabelLogSize);
  countRow->addWidget(edtRecordCount);
  panelLayout->addWidget(rgEventLogType);
  panelLayout->addWidget(Filters);
  panelLayout->addLayout(countRow);
  panelLayout->addStretch(1);
  // The panel stays hidden until SelectRow has an entry to show in it.
  Panel->hide();

  PopupMenu = new QMenu(this);
  miAdd = PopupMenu->addAction(res(10174));
  miDelete = PopupMenu->addAction(res(10175));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Splitter);
}

// This is -1 while no button is checked; Store turns that into 0.
int TEventLogEditForm::kind() const { return kindButtons->checkedId(); }

// A kind outside 0 to 4 leaves the buttons as they are.
void TEventLogEditForm::setKind(int kind) {
  if (kind >= 0 && kind < 5) kindItems[static_cast<size_t>(kind)]->setChecked(true);
}

// The order here, in setFilters and in kEventLogFilterBits must be the same, because the boxes are
// matched to the mask bits by position alone.
std::array<bool, 5> TEventLogEditForm::filters() const {
  return {FilterSystem->isChecked(), FilterUser->isChecked(), FilterInfo->isChecked(), FilterWarning->isChecked(),
          FilterError->isChecked()};
}

void TEventLogEditForm::setFilters(const std::array<bool, 5>& c) {
  QCheckBox* boxes[] = {FilterSystem, FilterUser, FilterInfo, FilterWarning, FilterError};
  for (size_t i = 0; i < 5; ++i) boxes[i]->setChecked(c[i]);
}

// ---- TEventLogEdit ----

TEventLogEdit::TEventLogEdit(IUnknown* pUnkOuter) : TBaseEditObject(pUnkOuter) {}

// The form's signal handlers hold a plain pointer to this object, so the form must not outlive it.
// If the form is already gone, m_form is null and the delete does nothing.
TEventLogEdit::~TEventLogEdit() {
  releaseConfig();
  delete m_form.data();
}

void TEventLogEdit::FinalRelease() {
  releaseConfig();
  TBaseEditObject::FinalRelease();
}

// Deleting the form resets m_form to null, so a later GetControl builds a new one. The
// configuration and any unsaved edits in it are kept.
void TEventLogEdit::DestroyControl() { delete m_form.data(); }

// Sets both pointers to null after releasing them, so it may be called repeatedly, as FinalRelease
// and the destructor do.
void TEventLogEdit::releaseConfig() {
  if (m_pEventLogConfig) m_pEventLogConfig->Release();
  m_pEventLogConfig = nullptr;
  if (m_pConfig) m_pConfig->Release();
  m_pConfig = nullptr;
}

// OK and Apply write the edits if there are any; Cancel and Update drop them by reading the object
// again. When Apply fails, its error is returned with m_bModified still set, so the next OK or
// Apply tries again.
HRESULT TEventLogEdit::Command(DWORD dwCode) {
  TBaseEditObject::Command(dwCode);
  if (dwCode == F_EO_OK || dwCode == F_EO_APPLY) {
    if (m_bModified) {
      HRESULT hr = Apply();
      if (FAILED(hr)) return hr;  // shown; the user's edits stay
    }
    m_bModified = 0;
  } else if (dwCode == F_EO_CANCEL || dwCode == F_EO_UPDATE) {
    Reload();
    m_bModified = 0;
  }
  return S_OK;
}

HRESULT TEventLogEdit::Reload() {
  releaseConfig();
  HRESULT hr = GetTargetObjid(&m_target);
  if (SUCCEEDED(hr) && !m_pContainer) hr = E_FAIL;
  if (SUCCEEDED(hr))
    hr = m_pContainer->OpenObject(&m_target, nullptr, IID_IEventLogConfig,
                                  reinterpret_cast<void**>(&m_pEventLogConfig), 0);
  if (FAILED(hr)) m_pEventLogConfig = nullptr;
  // The page edits a copy: nothing reaches the object before Apply.
  qx::ComPtr<IMarshaledObject> live;
  if (SUCCEEDED(hr)) hr = m_pEventLogConfig->GetConfig(IID_IMarshaledObject, live.put_void());
  if (SUCCEEDED(hr)) hr = live->Clone(IID_IObjectArray, reinterpret_cast<void**>(&m_pConfig));
  if (FAILED(hr)) {
    // No rows without a configuration behind them.
    m_pConfig = nullptr;
    releaseConfig();
    m_readCounts.clear();
    m_editedCounts.clear();
    if (m_form) {
      // Clearing the list raises a selection change, which must not reach SelectRow here.
      const BYTE notify = m_bNotify;
      m_bNotify = 0;
      m_form->ListView->clear();
      m_form->Panel->hide();
      // With -1 here, Store and RecordCountChanged find no row and do nothing.
      m_form->panelTag = -1;
      m_bNotify = notify;
    }
    return hr;
  }
  const DWORD count = m_pConfig->GetCount();
  // Zero means that the size has not been read; SelectRow fetches it when the row is shown.
  m_readCounts.assign(count, 0);
  m_editedCounts.assign(count, 0);
  FillList();
  return S_OK;
}

// Rebuilds the rows from m_pConfig and selects the same row number as before, or the first when
// there was no current row. The count vectors must already fit m_pConfig, because selecting a row
// runs SelectRow, which indexes them.
void TEventLogEdit::FillList() {
  if (!m_form || !m_pConfig) return;
  const BYTE notify = m_bNotify;
  m_bNotify = 0;
  QTreeWidget* list = m_form->ListView;
  const int selected = std::max(0, list->indexOfTopLevelItem(list->currentItem()));
  list->clear();
  // Every row shows this editor's class image.
  const QIcon icon =
      m_pClassesInfo ? qx::editctl::SharedImage(m_pClassesInfo, m_pClassesInfo->GetClassImageIndex(CLSID_EventLogEdit, 16))
                     : QIcon();
  const DWORD count = m_pConfig->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    auto name = member(m_pConfig, i, IID_IEventLogNameData);
    const std::u16string text = name ? configText(name->GetDescription()) : std::u16string();
    // A protocol without a name is the default one. Its row shows a fixed caption, can't be edited
    // in place and is refused by DeleteProtocol and RenameRow.
    const bool isDefault = text.empty();
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, isDefault ? qs(kDefaultCaption) : qs(text));
    item->setData(0, kNameRole, item->text(0));
    item->setIcon(0, icon);
    item->setData(0, kDefaultRole, isDefault);
    if (!isDefault) item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
  // Notification is restored before the row is selected, since that selection is what makes
  // SelectRow fill and show the panel again.
  m_bNotify = notify;
  m_form->Panel->hide();
  // If the last row was deleted, its number is now past the end: after deleting row 2 of three, 2
  // < 2 fails, no row is selected here and the panel stays hidden.
  if (selected < list->topLevelItemCount()) list->setCurrentItem(list->topLevelItem(selected));
}

// The current item can be unselected in a tree widget, so both are checked. The result is -1 when
// no row is selected, which is also when the menu offers Add.
int TEventLogEdit::selectedRow() const {
  if (!m_form) return -1;
  QTreeWidgetItem* item = m_form->ListView->currentItem();
  return item && item->isSelected() ? m_form->ListView->indexOfTopLevelItem(item) : -1;
}

// Shows one entry in the panel, or hides the panel for a row outside the configuration. It does
// nothing while m_bNotify is off.
void TEventLogEdit::SelectRow(int row) {
  if (!m_bNotify || !m_form) return;
  if (row < 0 || !m_pConfig || static_cast<DWORD>(row) >= m_pConfig->GetCount()) {
    m_form->Panel->hide();
    return;
  }
  const BYTE notify = m_bNotify;
  // Setting the path, the filters and the count raises the signals tied to Store and
  // RecordCountChanged; unless they are silenced, a half-filled panel would be written back into
  // the entry.
  m_bNotify = 0;
  m_form->Panel->show();
  m_form->panelTag = row;
  auto name = member(m_pConfig, static_cast<DWORD>(row), IID_IEventLogNameData);
  auto route = member(m_pConfig, static_cast<DWORD>(row), IID_IEventLogConfigData);
  const int kind = route ? static_cast<int>(route->GetValue()) : 0;
  m_form->setKind(kind);
  m_form->edtObjectPath->setText(route ? qs(configText(route->GetDescription())) : QString());
  m_form->edtObjectPath->setVisible(kind == 4);
  m_form->setFilters(qx::editctl::EventLogFiltersFromMask(name ? static_cast<DWORD>(name->GetValue()) : 0));
  const auto r = static_cast<size_t>(row);
  // The log is opened for its size only when its row is shown, which spares Reload from opening
  // every log. Both counts get the same value, so the row does not count as edited.
  if (m_readCounts[r] == 0) {
    DWORD size = 0;
    qx::ComPtr<IUnknownContainerObject> object;
    qx::ComPtr<IReadEventLog> log;
    const std::string logName = name ? QString::fromStdU16String(configText(name->GetDescription())).toStdString() : "";
    if (m_pEventLogConfig &&
        SUCCEEDED(m_pEventLogConfig->QueryInterface(IID_IUnknownContainerObject, object.put_void())) &&
        SUCCEEDED(object->QueryEventLog(logName.c_str(), IID_IReadEventLog, log.put_void())) &&
        FAILED(log->GetSize(&size)))
      size = 0;
    m_readCounts[r] = size;
    m_editedCounts[r] = size;
  }
  // The spin box limits the value to its range. Notification is still off, so a limited value is
  // not recorded as an edit.
  m_form->edtRecordCount->setValue(static_cast<int>(m_readCounts[r]));
  m_bNotify = notify;
}

void TEventLogEdit::changed() {
  m_bModified = 1;
  NotifyFrame(nullptr, 3);
}

// Writes the whole panel, except the record count, into the entry numbered panelTag and marks the
// page modified. It runs on each change, including each character typed into the path, and touches
// only the clone.
void TEventLogEdit::Store() {
  if (!m_bNotify || !m_form || !m_pConfig) return;
  const int row = m_form->panelTag;
  if (row < 0 || static_cast<DWORD>(row) >= m_pConfig->GetCount()) return;
  auto name = member(m_pConfig, static_cast<DWORD>(row), IID_IEventLogNameData);
  auto route = member(m_pConfig, static_cast<DWORD>(row), IID_IEventLogConfigData);
  const int kind = std::max(0, m_form->kind());
  if (name) name->SetValue(qx::editctl::EventLogMaskFromFilters(m_form->filters()));
  if (route) {
    route->SetValue(static_cast<ULONG>(kind));
    // SetDescription is given a writable pointer, so the text needs a local string that lives
    // through the call.
    std::u16string path = m_form->edtObjectPath->text().toStdU16String();
    route->SetDescription(path.data());
  }
  m_form->edtObjectPath->setVisible(kind == 4);
  changed();
}

// Notes the wanted size for Apply. Store is called only when it differs from the size read: with
// 64 read, 80 marks the page modified, and going back to 64 makes Apply skip this log.
void TEventLogEdit::RecordCountChanged(int value) {
  if (!m_bNotify || !m_form) return;
  const int row = m_form->panelTag;
  if (row < 0 || static_cast<size_t>(row) >= m_editedCounts.size()) return;
  m_editedCounts[static_cast<size_t>(row)] = static_cast<DWORD>(value);
  if (m_editedCounts[static_cast<size_t>(row)] != m_readCounts[static_cast<size_t>(row)]) Store();
}

HRESULT TEventLogEdit::AddProtocol() {
  if (!m_pConfig) return E_FAIL;
  const DWORD n = m_pConfig->GetCount();
  // The returned reference is taken over by attach and released at the end of the method. The new
  // entry is then reached by its index n, so the count must have grown by exactly one.
  qx::ComPtr<IUnknown> item = qx::ComPtr<IUnknown>::attach(m_pConfig->AddItem(&IID_IEventLogNameData));
  if (!item || m_pConfig->GetCount() != n + 1) return E_OUTOFMEMORY;
  auto name = member(m_pConfig, n, IID_IEventLogNameData);
  auto route = member(m_pConfig, n, IID_IEventLogConfigData);
  if (!name || !route) return E_UNEXPECTED;
  // The name uses the old count: with three entries the new one is LOG3. It starts with all
  // filters on, kind 2 and an empty path.
  std::u16string text = u"LOG" + QString::number(n).toStdU16String(), empty;
  name->SetDescription(text.data());
  name->SetValue(0xFFFFFF00);
  route->SetDescription(empty.data());
  route->SetValue(2);
  // Both vectors must grow before FillList, whose selection may already read them.
  m_readCounts.push_back(0);
  m_editedCounts.push_back(0);
  FillList();
  if (m_form) m_form->ListView->setCurrentItem(m_form->ListView->topLevelItem(static_cast<int>(n)));
  changed();
  return S_OK;
}

HRESULT TEventLogEdit::DeleteProtocol() {
  const int row = selectedRow();
  if (row < 0 || !m_pConfig || !m_form) return E_FAIL;
  if (m_form->ListView->topLevelItem(row)->data(0, kDefaultRole).toBool()) return E_ACCESSDENIED;
  HRESULT hr = m_pConfig->Detach(static_cast<DWORD>(row));
  if (FAILED(hr)) return hr;
  // The counts behind the deleted row move up together with the entries, so each log keeps its own
  // size.
  m_readCounts.erase(m_readCounts.begin() + row);
  m_editedCounts.erase(m_editedCounts.begin() + row);
  FillList();
  changed();
  return S_OK;
}

// Takes over a caption typed into the list, or puts the old one back if it is refused. Returns
// whether the name was taken.
bool TEventLogEdit::RenameRow(int row, const std::u16string& name) {
  if (!m_form || !m_pConfig) return false;
  QTreeWidgetItem* item = m_form->ListView->topLevelItem(row);
  if (!item) return false;
  std::vector<std::u16string> listed;
  for (int i = 0; i < m_form->ListView->topLevelItemCount(); ++i)
    listed.push_back(m_form->ListView->topLevelItem(i)->data(0, kNameRole).toString().toStdU16String());
  // The list includes this row's own stored name, so ending an edit without a change is refused
  // too and does not mark the page modified.
  const bool refused = item->data(0, kDefaultRole).toBool() || qx::editctl::EventLogNameRefused(name, listed);
  const BYTE notify = m_bNotify;
  // Setting the text raises itemChanged, which would call this method again.
  m_bNotify = 0;
  if (refused) {
    item->setText(0, item->data(0, kNameRole).toString());
  } else {
    item->setText(0, qs(name));
    item->setData(0, kNameRole, qs(name));
    if (auto n = member(m_pConfig, static_cast<DWORD>(row), IID_IEventLogNameData)) {
      std::u16string copy = name;
      n->SetDescription(copy.data());
    }
  }
  m_bNotify = notify;
  if (!refused) changed();
  return !refused;
}

// Accepts a drag that carries an object list, or one for which QueryPanelData answers exactly
// S_OK; other success codes do not count.
bool TEventLogEdit::PathDropAccepted() {
  m_bDragAccepted = false;
  if (!m_pDragDrop) return false;
  qx::ComPtr<IDragOBJID> list;
  m_bDragAccepted = SUCCEEDED(m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || QueryPanelData(nullptr) == S_OK;
  return m_bDragAccepted;
}

// A drop without an object list is passed on to the frame. Otherwise the path of the first object
// in the list is entered; further objects are ignored.
HRESULT TEventLogEdit::DropOnPath(int x, int y) {
  if (!m_pDragDrop || !m_form) return E_FAIL;
  qx::ComPtr<IDragOBJID> list;
  if (FAILED(m_pDragDrop->QueryData(IID_IDragOBJID, list.put_void())) || !list)
    return NotifyFrameAt(x, y, nullptr, 7);
  if (list->GetCount() < 1 || !m_pContainer) return E_FAIL;
  WSTRING_tag path{0, nullptr};
  HRESULT hr = m_pContainer->GetRelativePath(&m_target, list->GetObjid(0), 0, &path);
  if (FAILED(hr)) return hr;
  // Changing the text raises textChanged, and Store then writes the path to the entry, so nothing
  // more is stored here. The text is copied before the buffer is freed below.
  m_form->edtObjectPath->setText(path.pszText ? qs(qx::wstringText(path)) : QString());
  if (path.pszText) CoTaskMemFree(path.pszText);
  return S_OK;
}

// Hands over the whole clone first and then the changed sizes. Only a failure of SetConfig is
// shown and returned.
HRESULT TEventLogEdit::Apply() {
  if (!m_pEventLogConfig || !m_pConfig) return S_OK;
  HRESULT hr = m_pEventLogConfig->SetConfig(m_pConfig);
  if (FAILED(hr)) {
    const auto message = FormatHResultText(hr);
    LangMessageBox(nullptr, message.c_str(), nullptr, MB_OK | MB_ICONERROR, 0, nullptr, nullptr, 0);
    return hr;
  }
  qx::ComPtr<IUnknownContainerObject> object;
  if (FAILED(m_pEventLogConfig->QueryInterface(IID_IUnknownContainerObject, object.put_void()))) return S_OK;
  // The logs are opened by the names in m_pConfig, so this must follow SetConfig: an added or
  // renamed log would otherwise be asked for by a name the object has not been given yet.
  for (size_t i = 0; i < m_editedCounts.size(); ++i) {
    if (m_editedCounts[i] == m_readCounts[i]) continue;
    auto name = member(m_pConfig, static_cast<DWORD>(i), IID_IEventLogNameData);
    const std::string logName = name ? QString::fromStdU16String(configText(name->GetDescription())).toStdString() : "";
    qx::ComPtr<IWriteEventLog> log;
    if (FAILED(object->QueryEventLog(logName.c_str(), IID_IWriteEventLog, log.put_void()))) continue;
    // The size written is the log's size now: a later change back to the size first read is a
    // change again, marked and written by the next Apply.
    if (SUCCEEDED(log->SetSize(m_editedCounts[i]))) m_readCounts[i] = m_editedCounts[i];
  }
  return S_OK;
}

// Creates the form on the first call and returns the same one until it is destroyed. The rows are
// not filled here; they come with the next Reload, for example through F_EO_UPDATE.
HRESULT TEventLogEdit::GetControl(QWidget** ppControl, DWORD) {
  if (!ppControl) return E_POINTER;
  if (!m_form) {
    auto* form = new TEventLogEditForm();
    m_form = form;
    // The form is the context object of these connections, so they end when it is deleted.
    QObject::connect(form->ListView, &QTreeWidget::itemSelectionChanged, form, [this] { SelectRow(selectedRow()); });
    QObject::connect(form->ListView, &QTreeWidget::itemChanged, form, [this](QTreeWidgetItem* item, int) {
      if (!m_bNotify || !m_form) return;
      RenameRow(m_form->ListView->indexOfTopLevelItem(item), item->text(0).toStdU16String());
    });
    // Unlike the signals of the boxes and edits below, idClicked comes only from a click and not
    // from setKind.
    QObject::connect(form->kindButtons, &QButtonGroup::idClicked, form, [this](int) { Store(); });
    QObject::connect(form->edtObjectPath, &QLineEdit::textChanged, form, [this] { Store(); });
    for (QCheckBox* b : {form->FilterSystem, form->FilterUser, form->FilterInfo, form->FilterWarning, form->FilterError})
      QObject::connect(b, &QCheckBox::toggled, form, [this] { Store(); });
    QObject::connect(form->edtRecordCount, &QSpinBox::valueChanged, form, [this](int v) { RecordCountChanged(v); });
    QObject::connect(form->miAdd, &QAction::triggered, form, [this] { AddProtocol(); });
    QObject::connect(form->miDelete, &QAction::triggered, form, [this] { DeleteProtocol(); });
    QObject::connect(form->PopupMenu, &QMenu::aboutToShow, form, [this] {
      const int row = selectedRow();
      m_form->miDelete->setEnabled(row >= 0 && !m_form->ListView->topLevelItem(row)->data(0, kDefaultRole).toBool());
      // Add is offered only while no row is selected; Delete needs a selected row other than the
      // default protocol.
      m_form->miAdd->setEnabled(row < 0);
    });
    QObject::connect(form->ListView, &QWidget::customContextMenuRequested, form, [this](const QPoint& p) {
      // A scroll area reports this position in viewport coordinates, so it is mapped from the
      // viewport and not from the list, which would shift the menu by the header.
      m_form->PopupMenu->popup(m_form->ListView->viewport()->mapToGlobal(p));
    });
    form->edtObjectPath->onDragEnter = [this] { return PathDropAccepted(); };
    form->edtObjectPath->onDrop = [this](QPoint p) { DropOnPath(p.x(), p.y()); };
    if (m_bLayoutMode) form->setBorderStyle(qx::fwui::bsSingle);
  }
  *ppControl = m_form;
  return S_OK;
}

TEventLogEditForm* TEventLogEdit::form() const { return m_form.data(); }
