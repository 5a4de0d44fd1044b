/*
 * Hosts the machine editor control inside a Qt form and prepares its grid for the page.
 * CreateEditor picks the control class by device type, creates and activates the control, then
 * sets the mode, colours, dictionary lists and callback; the caller fills the grid and calls
 * PresentGrid last. Most methods reach the grid through m_pEditor, while m_pOleObject tells
 * whether a control is alive. Hiding the form stores the grid layout for the user and destroys the
 * control, and the next PresentGrid loads that layout again.
 */
#include "pointsgridform.h"

#include <QHideEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include "ArvRegistry/ArvRegistry.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "devicecap.h"
#include "hrcheck.h"
#include "qx/com.h"
#include "qx/registry.h"
#include "qx/storage.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"
#include "qxfwui/controls.h"

namespace pageviewers {

namespace {

// A stored layout larger than this is not one the grid wrote.
constexpr ULONG kMaxGridLayoutBytes = 16u << 20;

// A BSTR owned for one call.
class GridBstr {
 public:
  // The length is passed along, so the view need not end in a null; an empty view still gives a
  // real, empty BSTR and not a null pointer.
  explicit GridBstr(std::u16string_view text) : p_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~GridBstr() { SysFreeString(p_); }
  // A copy would hold the same pointer and free it a second time.
  GridBstr(const GridBstr&) = delete;
  GridBstr& operator=(const GridBstr&) = delete;
  // Lends the pointer without giving it up: a temporary GridBstr in an argument list lives until
  // the call has returned, and the string is freed then.
  operator BSTR() const { return p_; }

 private:
  BSTR p_;
};

QString gridResourceText(UINT id) { return QString::fromStdU16String(std::u16string(TResLoader().w(id).view())); }

// Frees the task memory of a registry binary on every path.
struct RegBinaryHolder {
  REGBINARY_tag data{0, nullptr};
  ~RegBinaryHolder() {
    if (data.pData) CoTaskMemFree(data.pData);
  }
};

// A storage result other than S_OK as a failure (a success code becomes E_FAIL).
HRESULT storageResult(HRESULT hr) { return hr == S_OK ? S_OK : (SUCCEEDED(hr) ? E_FAIL : hr); }

// The per-user registry helper on the work key with the access mask.
qx::ComPtr<IArvRegistry> gridLayoutKey(REGSAM access) {
  // The result is null on any failure, so callers test the pointer alone. The access mask is set
  // before the key is opened.
  qx::ComPtr<IArvRegistry> key;
  HRESULT hr = HRCHECK(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry,
                                        key.put_void()));
  if (FAILED(hr) || !key) return {};
  if (FAILED(HRCHECK(key->SetAccess(access)))) return {};
  if (FAILED(HRCHECK(key->OpenCurrentUser()))) return {};
  return key;
}

}  // namespace

// Code 4 has a control of its own and the rest of 2 to 11 share one, so 3 and 11 give
// CLSID_RigEditor. Codes such as 0, -1 and 12 give null, which CreateControlObject turns into a
// text for the user.
const CLSID* RigEditorClassOf(LONG deviceType) {
  if (deviceType == 4) return &CLSID_RigEditor45;
  if (deviceType >= 2 && deviceType <= 11) return &CLSID_RigEditor;
  return nullptr;
}

TPointsGridForm::TPointsGridForm(QWidget* owner, bool scale) : TBaseViewerForm(owner, scale) {
  setObjectName(QStringLiteral("PointsGridForm"));
  resize(430, 389);
  QWidget* box = scrollContent();
  pnlEditorDock = new qx::fwui::TPanel(box);
  pnlEditorDock->setObjectName(QStringLiteral("pnlEditorDock"));
  pnlEditorDock->setBevelOuter(qx::fwui::bvLowered);
  pnlEditorDock->setContentsMargins(3, 3, 3, 3);
  qx::fwui::setControlAlign(pnlEditorDock, qx::fwui::alClient);
  lblNoEditor = new QLabel(pnlEditorDock);
  lblNoEditor->setObjectName(QStringLiteral("lblNoEditor"));
  lblNoEditor->move(16, 16);
  lblNoEditor->setVisible(false);
  // A Qt font is sized in points or in pixels, and pointSizeF is -1 for one sized in pixels. A 9
  // point font becomes 11 points, a 13 pixel font 16 pixels.
  QFont labelFont = font();
  if (labelFont.pointSizeF() > 0)
    labelFont.setPointSizeF(labelFont.pointSizeF() + 2);
  else
    labelFont.setPixelSize(labelFont.pixelSize() + 3);
  lblNoEditor->setFont(labelFont);
  ctrOleContainer = new qx::fwui::TOleContainer(pnlEditorDock);
  ctrOleContainer->setObjectName(QStringLiteral("ctrOleContainer"));
  ctrOleContainer->setGeometry(16, 128, 361, 193);
  // CreateControlObject adds its own widget through this layout, so the container must have one
  // before a control is created.
  auto* layout = new QVBoxLayout(ctrOleContainer);
  layout->setContentsMargins(0, 0, 0, 0);
}

// DestroyControlObject does not touch m_pEditor, a plain pointer that owns a reference, so that
// reference is given back here.
TPointsGridForm::~TPointsGridForm() {
  DestroyControlObject();
  if (m_pEditor) m_pEditor->Release();
  m_pEditor = nullptr;
}

// A missing editor goes through the check as E_POINTER and can therefore throw; when the check
// returns, the caller gets a null pointer.
qx::ComPtr<IRigEditor> TPointsGridForm::get_editor() {
  if (FAILED(HRCHECK(!m_pEditor ? E_POINTER : S_OK))) return {};
  return qx::ComPtr<IRigEditor>(m_pEditor);
}

qx::ComPtr<IRigEditorGrid> TPointsGridForm::get_grid() {
  qx::ComPtr<IRigEditor> editor = get_editor();
  if (!editor) return {};
  qx::ComPtr<IRigEditorGrid> grid;
  if (FAILED(HRCHECK(editor->GetGrid(grid.put())))) return {};
  return grid;
}

void TPointsGridForm::AlignEditorControl() { qx::fwui::setControlAlign(ctrOleContainer, qx::fwui::alClient); }

// The averaging columns remain visible for types 4 and 11 only. Type 3 without the element column
// hides the fixed groups, the averaging and the element groups; type 4 with the element column
// hides just the fixed ones.
ULONG TPointsGridForm::GetHiddenGroups(LONG deviceType) {
  ULONG mask = kAlwaysHiddenGroups;
  if (deviceType != 4 && deviceType != 11) mask |= MV_COL_AVERAGE;
  if (!m_bShowElementColumn) mask |= MV_COL_ELEMENT;
  return mask;
}

ULONG TPointsGridForm::GetCollapsedGroups() { return kDefaultCollapsedGroups; }

// Returns false only when the device type has no control, with the reason put into the label. A
// control that should exist but cannot be created ends in an exception, which LoadData reports.
bool TPointsGridForm::CreateControlObject(LONG deviceType) {
  const CLSID* clsid = RigEditorClassOf(deviceType);
  if (!clsid) {
    lblNoEditor->setText(gridResourceText(deviceType == kNoMachineModel ? IDS_NO_MACHINE_MODEL
                                                                        : IDS_DEVICE_TYPE_INVALID));
    lblNoEditor->adjustSize();
    return false;
  }
  AlignEditorControl();
  // The former control goes first, so the container and m_pControlWidget are empty when the new
  // one is made.
  DestroyControlObject();
  // The control by the hosting contract; one that is no embeddable control is kept without a
  // window of its own.
  HRESULT hr = ctrOleContainer->CreateObject(*clsid);
  qx::ComPtr<IUnknown> object;
  if (SUCCEEDED(hr)) {
    hr = ctrOleContainer->QueryControl(IID_IUnknown, object.put_void());
  } else if (hr == E_NOINTERFACE) {
    // E_NOINTERFACE means that the object cannot be embedded, so it is created directly and an
    // ordinary widget takes up its place in the container. Other failures fall through to the
    // throw below.
    hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void());
    if (SUCCEEDED(hr) && object) {
      m_pControlWidget = new QWidget(ctrOleContainer);
      m_pControlWidget->setObjectName(QStringLiteral("RigEditorWindow"));
      m_pControlWidget->setAutoFillBackground(true);
      ctrOleContainer->layout()->addWidget(m_pControlWidget);
    }
  }
  if (FAILED(hr) || !object) {
    // A call that succeeds but yields no object would put a success code into the exception, so it
    // is replaced by E_FAIL.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    DestroyControlObject();
    throw EOleException(HrCheckText("CoCreateInstance(RigEditor)", hr, __FILE__, __LINE__), hr);
  }
  m_pOleObject = object;
  // The old reference is released before QueryInterface overwrites the raw pointer; otherwise it
  // would be lost and the former editor kept alive.
  if (m_pEditor) m_pEditor->Release();
  m_pEditor = nullptr;
  HRCHECK(m_pOleObject->QueryInterface(IID_IRigEditor, reinterpret_cast<void**>(&m_pEditor)));
  return true;
}

// Prefers the widget made for a control that could not be embedded; for an embedded one it takes
// the container's first direct child. The result is null when there is no control or it has no
// window yet.
QWidget* TPointsGridForm::controlWidget() const {
  if (m_pControlWidget) return m_pControlWidget;
  if (!ctrOleContainer->HasObject()) return nullptr;
  const QList<QWidget*> children = ctrOleContainer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return children.isEmpty() ? nullptr : children.front();
}

// An embedded control is activated through its OLE verb. One without embedding has no verb to run,
// so its widget is shown and given the focus.
void TPointsGridForm::ActivateControl() {
  if (ctrOleContainer->HasObject()) {
    ctrOleContainer->DoVerb(OLEIVERB_UIACTIVATE);
    return;
  }
  if (!m_pControlWidget) return;
  m_pControlWidget->show();
  m_pControlWidget->setFocus();
}

// May be called again when nothing is left: deleting a null widget does nothing. Clearing
// m_pOleObject is what keeps later resize and hide events away from the control.
void TPointsGridForm::DestroyControlObject() {
  ctrOleContainer->DestroyObject();
  delete m_pControlWidget;
  m_pControlWidget = nullptr;
  m_pOleObject.reset();
}

// On false the page must not fill the grid. With no control for the device type the container is
// hidden and the label shown in its place.
bool TPointsGridForm::CreateEditor(IUnknown* container, bool viewOnly, LONG deviceType, IMachineCallback* callback) {
  if (!CreateControlObject(deviceType)) {
    ctrOleContainer->setVisible(false);
    lblNoEditor->setVisible(true);
    return false;
  }
  ActivateControl();
  qx::ComPtr<IRigEditor> editor = get_editor();
  if (!editor) return false;
  HRCHECK(editor->SetLanguage(TResLoader().Language()));
  // The toolbar is made in edit mode only; in view mode the actions are switched off as well as
  // the regime being set.
  if (!viewOnly) editor->CreateToolbar(0, 0);
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return false;
  if (viewOnly) {
    HRCHECK(grid->SetRegime(EN_REGIME_VIEW_DISABLE_TR_EDIT, 0));
    grid->DisableActions(ME_ALL_ACTIONS);
  } else {
    HRCHECK(grid->SetRegime(EN_REGIME_EDIT, 0));
  }
  HRCHECK(grid->SetCellsColor(ME_COLOR_READONLY_CELL, kReadOnlyCellColor));
  HRCHECK(grid->SetCellsColor(ME_COLOR_SELECTION, kSelectionColor));
  HRCHECK(grid->SetCellsColor(ME_COLOR_COMMENT_WND_BG, kInfoBkColor));
  FillDictionaryLists(container);
  if (qx::ComPtr<IRigEditor> e = get_editor()) {
    // A device type without a capability object keeps the general setup made above.
    if (mes_device::IDeviceCap* cap = mes_device::GetDeviceCap(static_cast<ULONG>(deviceType)))
      cap->SetupEditor(e.get(), &container);
  }
  // Connected last, so that state changes raised while the editor is being set up do not reach the
  // page's changed flag.
  HRCHECK(grid->SetCallback(callback));
  return true;
}

// Copies the reference data into the grid's own lists. The check may return after a failure, so
// each list and table is tested before use, and one that is missing leaves the others to be
// filled.
void TPointsGridForm::FillDictionaryLists(IUnknown* container) {
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return;
  mes_device::ContainerRef ref = &container;

  // Units with their short names.
  qx::ComPtr<INameIDArray> units;
  HRCHECK(grid->GetUnitTypes(units.put()));
  qx::ComPtr<IODRefDataDescShortSymbol> unitTable;
  HRCHECK(mes_device::QueryRefTable(ref, REFDATA_UNIT_TYPES, nullptr, unitTable.put_void()));
  if (units && unitTable) {
    for (ULONG i = 0, n = unitTable->GetCount(); i < n; ++i) {
      const char16_t* shortName = unitTable->GetShort(i);
      HRCHECK(units->Add(static_cast<ULONG>(unitTable->GetId(i)), GridBstr(shortName ? shortName : u"")));
    }
  }

  // The unit groups in their fixed order, named from the dictionary.
  struct GroupInfo {
    ULONG m_dwGroupID;
    std::u16string m_stGroupName;
  };
  std::vector<GroupInfo> groups;
  // The names start empty, so a group that the dictionary lacks is still added, in its fixed place
  // but without a name.
  for (ULONG id : kGridUnitGroups) groups.push_back({id, {}});
  std::vector<ULONG> tableGroups;  // the dictionary's groups that the list knows, in table order
  qx::ComPtr<IODRefDataDescShort> groupTable;
  HRCHECK(mes_device::QueryRefTable(ref, REFDATA_UNIT_GROUP_TYPES, nullptr, groupTable.put_void()));
  if (groupTable) {
    for (ULONG i = 0, n = groupTable->GetCount(); i < n; ++i) {
      const ULONG id = static_cast<ULONG>(groupTable->GetId(i));
      auto it = std::find_if(groups.begin(), groups.end(), [id](const GroupInfo& g) { return g.m_dwGroupID == id; });
      if (it == groups.end()) {
        HRCHECK(E_FAIL);  // a unit group the editor's list does not know
        continue;
      }
      const char16_t* name = groupTable->GetDesc(i);
      it->m_stGroupName = name ? name : u"";
      // Only groups that the list knows get here, so the membership loop below never inserts into
      // a group that was not added.
      tableGroups.push_back(id);
    }
  }
  if (units) {
    // All groups are added before any unit is put into one, since GrpInsert names its group by id.
    for (const GroupInfo& g : groups) HRCHECK(units->AddGroup(g.m_dwGroupID, GridBstr(g.m_stGroupName)));
    // Membership of each group of the dictionary.
    for (ULONG group : tableGroups) {
      qx::ComPtr<IODRefDataDescShortSymbol> members;
      HRCHECK(mes_device::QueryUnitsOfGroup(group, ref, members.put()));
      if (!members) continue;
      for (ULONG i = 0, n = members->GetCount(); i < n; ++i)
        HRCHECK(units->GrpInsert(static_cast<ULONG>(members->GetId(i)), group));
    }
  }

  // Averaging types, their synchronisation and the spectrum windows.
  struct DescList {
    HRESULT (*getter)(IRigEditorGrid*, INameIDArray**);
    const GUID* kind;
  };
  // The three lists are filled alike and differ only in getter and table; lambdas without captures
  // convert to the plain function pointers held here.
  const DescList lists[] = {
      {[](IRigEditorGrid* g, INameIDArray** pp) { return g->GetAverageTypes(pp); }, &REFDATA_AVERAGE_TYPES},
      {[](IRigEditorGrid* g, INameIDArray** pp) { return g->GetSyncTypes(pp); }, &REFDATA_AVERAGE_SYNC_TYPES},
      {[](IRigEditorGrid* g, INameIDArray** pp) { return g->GetSpectrumWnds(pp); }, &REFDATA_WINDOW_TYPES}};
  for (const DescList& l : lists) {
    qx::ComPtr<INameIDArray> list;
    HRCHECK(l.getter(grid.get(), list.put()));
    qx::ComPtr<IODRefDataDesc> table;
    HRCHECK(mes_device::QueryRefTable(ref, *l.kind, nullptr, table.put_void()));
    if (!list || !table) continue;
    for (ULONG i = 0, n = table->GetCount(); i < n; ++i) {
      const char16_t* desc = table->GetDesc(i);
      HRCHECK(list->Add(static_cast<ULONG>(table->GetId(i)), GridBstr(desc ? desc : u"")));
    }
  }
}

// The saved layout replaces the default collapsed groups, but hiding is applied in both cases and
// last: one stored layout serves all device types, while the hidden groups depend on the current
// one.
void TPointsGridForm::PresentGrid(LONG deviceType) {
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return;
  grid->Present();
  if (!LoadGridConfig()) grid->CollapseGroups(GetCollapsedGroups());
  grid->HideGroups(GetHiddenGroups(deviceType));
}

// The grid writes into a storage held in memory, whose bytes are then stored as one registry
// value. No temporary file is needed.
bool TPointsGridForm::SaveGridConfig() {
  qx::ComPtr<ILockBytes> bytes;
  if (FAILED(HRCHECK(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()))) || !bytes) return false;
  qx::ComPtr<IStorage> storage;
  if (FAILED(HRCHECK(storageResult(StgCreateDocfileOnILockBytes(
          bytes.get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage.put())))))
    return false;
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return false;
  if (FAILED(HRCHECK(grid->SaveConfig(storage.get())))) return false;
  // Releasing the storage before the bytes are measured and read makes sure that it is closed and
  // has nothing left to write.
  storage.reset();
  STATSTG stat{};
  if (FAILED(HRCHECK(bytes->Stat(&stat, STATFLAG_NONAME)))) return false;
  // The limit is 16 << 20, that is 16777216 bytes, so the 64-bit size fits a ULONG below.
  // LoadGridConfig refuses anything larger, so storing it would be useless.
  if (stat.cbSize.QuadPart > kMaxGridLayoutBytes) {
    HRCHECK(E_FAIL);
    return false;
  }
  const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
  std::vector<BYTE> buffer(size);
  ULONG read = 0;
  ULARGE_INTEGER at{};
  if (FAILED(HRCHECK(bytes->ReadAt(at, buffer.data(), size, &read)))) return false;
  if (FAILED(HRCHECK(read == size ? S_OK : E_FAIL))) return false;
  qx::ComPtr<IArvRegistry> key = gridLayoutKey(KEY_WRITE);
  if (!key) return false;
  return SUCCEEDED(HRCHECK(key->SetBinary(kGridLayoutValue, buffer.data(), size, REG_BINARY)));
}

// The way back from SaveGridConfig: registry value, bytes in memory, storage, grid. On false
// PresentGrid uses the default collapsed groups.
bool TPointsGridForm::LoadGridConfig() {
  qx::ComPtr<IArvRegistry> key = gridLayoutKey(KEY_READ);
  if (!key) return false;
  RegBinaryHolder value;
  // Not passed through the check, because a user who has no stored layout yet is an ordinary case
  // and needs no message.
  if (FAILED(key->GetBinary(kGridLayoutValue, &value.data))) return false;
  // A value the grid cannot have written (empty or oversized) is no layout.
  if (value.data.nSize == 0 || !value.data.pData || value.data.nSize > kMaxGridLayoutBytes) return false;
  qx::ComPtr<ILockBytes> bytes;
  if (FAILED(HRCHECK(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put()))) || !bytes) return false;
  ULARGE_INTEGER size{};
  size.QuadPart = value.data.nSize;
  if (FAILED(HRCHECK(storageResult(bytes->SetSize(size))))) return false;
  ULONG written = 0;
  ULARGE_INTEGER at{};
  if (FAILED(HRCHECK(storageResult(bytes->WriteAt(at, value.data.pData, value.data.nSize, &written))))) return false;
  // A short write would leave a truncated storage, so it counts as a failure even when the call
  // itself succeeded.
  if (FAILED(HRCHECK(written == value.data.nSize ? S_OK : E_FAIL))) return false;
  // A value that is not a storage is a damaged layout: the default one is used, without a message.
  qx::ComPtr<IStorage> storage;
  if (StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0,
                                 storage.put()) != S_OK ||
      !storage)
    return false;
  qx::ComPtr<IRigEditorGrid> grid = get_grid();
  if (!grid) return false;
  return SUCCEEDED(grid->LoadConfig(storage.get()));
}

// The base class is called only for a size that differs, but a living control is activated again
// in either case.
void TPointsGridForm::SetScaleSize(int fontSize) {
  if (fontSize != this->fontSize()) TBaseViewerForm::SetScaleSize(fontSize);
  if (m_pOleObject) ActivateControl();
}

void TPointsGridForm::FormResize() {
  if (m_pOleObject) ActivateControl();
}

void TPointsGridForm::FormHide() {
  // Without an embedded control (creation failed or threw) there is no grid to reach for.
  if (ctrOleContainer->isHidden() || !m_pOleObject) return;
  if (m_pEditor) {
    // All groups are made visible before saving, so that the columns hidden for this device type
    // do not become part of the shared layout.
    if (qx::ComPtr<IRigEditorGrid> grid = get_grid()) grid->HideGroups(0);
    SaveGridConfig();
  }
  // A form that is shown again has no control until CreateEditor runs once more.
  DestroyControlObject();
}

void TPointsGridForm::hideEvent(QHideEvent* e) {
  TBaseViewerForm::hideEvent(e);
  // A spontaneous event comes from the window system, for example when the window is minimised;
  // the control and its contents are kept then.
  if (e->spontaneous()) return;
  try {
    FormHide();
  } catch (const EOleException&) {
    // The user stopped storing the layout; the form hides all the same.
    DestroyControlObject();
  }
}

void TPointsGridForm::resizeEvent(QResizeEvent* e) {
  TBaseViewerForm::resizeEvent(e);
  FormResize();
}

}  // namespace pageviewers
