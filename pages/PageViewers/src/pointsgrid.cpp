// The points grid page: construction, edit mode, device type, loading and filling the grid, the
// data-loss warning; the grid's callback object and the texts read from names and bands.
#include "pointsgrid.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "ArvRegistry/ArvRegistry.h"
#include "pointsgridform.h"
#include "qx/cnumber.h"
#include "qx/com.h"
#include "qx/hresult.h"
#include "qxclass/classids.h"
#include "qxcollectors/collectors.h"
#include "qxdatcls/templates_model.h"
#include "qxfwui/msgbox.h"

namespace pageviewers {

// ---- callback object ----

HRESULT ME_callback_obj::StateChanged(ULONG state, IDispatch*) {
  // The object is the control's, lent for the call: the sink takes no reference and gives none
  // back (releasing it here freed the control's point while the grid still showed it).
  if (state >= E_MV_STATE_POINTADDED && state <= E_MV_STATE_CTRLCHANGED) m_bChanged = TRUE;
  return state == E_MV_STATE_POINTADDED ? S_OK : S_FALSE;
}

// ---- texts in the C library's scanf way (C locale) ----

namespace {

// A cursor over the text narrowed to ASCII (other characters match nothing).
struct GridScanText {
  explicit GridScanText(const std::u16string& text) {
    s.reserve(text.size());
    // Each UTF-16 unit gives exactly one char, so 0x7F holds the place of a non-ASCII letter and
    // stops a match there. If it were dropped, "N", a Cyrillic letter and "5" would read as N5.
    for (char16_t c : text) s.push_back(c < 0x80 ? static_cast<char>(c) : '\x7F');
  }
  void skipSpace() {
    while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
  }
  bool literal(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // %f: leading blanks, then the longest number strtof accepts.
  bool number(float* out) {
    skipSpace();
    // The string ends in a null, so begin is valid even when pos equals the size; nothing is
    // converted then, and out stays untouched.
    const char* begin = s.c_str() + pos;
    char* end = nullptr;
    const float v = qx::strtofC(begin, &end);
    if (end == begin) return false;
    pos += static_cast<size_t>(end - begin);
    *out = v;
    return true;
  }
  // %u: leading blanks, an optional sign, decimal digits (a negative number wraps).
  bool unsignedNumber(ULONG* out) {
    skipSpace();
    size_t p = pos;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    // The digit is tested on the copy p before strtoul runs, so the call below is sure to convert
    // something. A failure has moved pos past the blanks only.
    if (p >= s.size() || s[p] < '0' || s[p] > '9') return false;
    const char* begin = s.c_str() + pos;
    char* end = nullptr;
    // strtoul takes the sign itself, hence the start at pos and not at p: "-1" comes out as
    // 4294967295 in a 32-bit ULONG.
    const unsigned long v = std::strtoul(begin, &end, 10);
    pos += static_cast<size_t>(end - begin);
    *out = static_cast<ULONG>(v);
    return true;
  }
  std::string s;
  size_t pos = 0;
};

}  // namespace

// Text after the number is not looked at: " N 3" and "N3 x" both give 3, while "RN3" fails at its
// first letter. On false the caller's number keeps its old value.
bool ParseRotationName(const std::u16string& name, ULONG* number) {
  GridScanText t(name);
  t.skipSpace();
  if (!t.literal('N')) return false;
  return t.unsignedNumber(number);
}

// The plain number is tried first; a text starting with $ cannot match it, as strtof accepts no $.
// "25.5" gives 25.5 with the Hz kind and leaves rotation alone; "$0.5 * N2" gives 0.5 and rotation
// 2 with the rotor kind.
int ParseCentralFrequency(const std::u16string& text, float* value, ULONG* rotation) {
  {
    GridScanText t(text);
    float f = 0;
    if (t.number(&f)) {
      *value = f;
      return static_cast<int>(E_CENTRAL_FREQ_HZ);
    }
  }
  GridScanText t(text);
  float f = 0;
  ULONG n = 0;
  t.skipSpace();
  if (!t.literal('$') || !t.number(&f)) return 0;
  t.skipSpace();
  if (!t.literal('*')) return 0;
  t.skipSpace();
  // The outputs are written after the last part has matched, so a half-matched text such as "$3*N"
  // returns 0 and changes neither of them.
  if (!t.literal('N') || !t.unsignedNumber(&n)) return 0;
  *value = f;
  *rotation = n;
  return static_cast<int>(E_CENTRAL_FREQ_ROTOR);
}

// %g keeps six significant digits: 25.5 Hz gives "25.5", 1234567 gives "1.23457e+06". A factor of
// 2 on rotation 1 gives "$2*N1", which ParseCentralFrequency reads back.
std::u16string FormatCentralFrequency(ULONG kind, float value, ULONG rotation) {
  // Zero-filled, so that when neither branch below writes, strlen finds 0 and the result is an
  // empty text.
  char buffer[64] = {};
  if (kind == E_CENTRAL_FREQ_HZ)
    qx::snprintfC(buffer, 32, "%g", static_cast<double>(value));
  else if (kind == E_CENTRAL_FREQ_ROTOR && rotation != 0)
    qx::snprintfC(buffer, 64, "$%g*N%u", static_cast<double>(value), static_cast<unsigned>(rotation));
  return std::u16string(buffer, buffer + std::strlen(buffer));
}

// ---- the page ----

TPointsGrid::TPointsGrid(IUnknown* outer) : TPageBase(outer, CLSID_ElemModelNode, CLSID_ElemPointsEditor) {
  m_bOpenDataStorage = 0;
  m_bMarshalContainer = 1;
  m_bUndoEnabled = 0;  // the editor control has its own undo and redo
  // One callback object serves every grid this page creates; LoadData hands it to each new editor
  // and resets its flag after filling.
  m_pCallback = qx::makeObject<ME_callback_obj>();
}

TPointsGrid::~TPointsGrid() = default;

HRESULT TPointsGrid::Command(DWORD dwCode) {
  // Set before the base class handles the command, so that the base already sees the page as
  // modified.
  m_bModified = 1;
  return TPageBase::Command(dwCode);
}

TPointsGridForm* TPointsGrid::CreateGridForm() { return new TPointsGridForm(nullptr, true); }

// m_pForm and m_pGridForm stand for the one form that LoadData made, so it is deleted once and
// both pointers are cleared.
void TPointsGrid::DestroyGridForm() {
  if (m_pForm) delete m_pForm;
  m_pForm = nullptr;
  m_pGridForm = nullptr;
}

// m_EditMode caches the answer: 0 is undecided, 1 editable, 2 read-only. LoadData sets it back to
// 0. Without a container it stays 0, which also counts as read-only.
bool TPointsGrid::IsReadOnly() {
  if (m_EditMode == 0 && m_pContainer) {
    const OBJID id = GetGridEditedOBJID();
    GUID clsid{};
    // Read-only is stored before the checks, because HRCHECK can throw as well as return the
    // failure; either way the mode is then decided, and only an element model without the flag
    // turns it into 1.
    m_EditMode = 2;
    if (SUCCEEDED(HRCHECK(m_pContainer->GetObjectClass(&id, &clsid))) && clsid == CLSID_ElemModelNode) {
      DWORD flags = 0;
      if (SUCCEEDED(HRCHECK(m_pContainer->GetObjectFlags(&id, &flags)))) m_EditMode = (flags & kElemReadOnlyFlag) ? 2 : 1;
    }
  }
  return m_EditMode != 1;
}

const DeviceClassKind kDeviceClassKinds[6] = {
    {&CLSID_CollectorPCX45, kDevicePCX45},   {&CLSID_CollectorPCX25, kDevicePCX25},
    {&CLSID_CollectorDRK210, kDeviceDRK210}, {&CLSID_CollectorDRK220, kDeviceDRK220},
    {&CLSID_CollectorDRK740, kDeviceDRK740}, {&CLSID_CollectorSockets, kDeviceGeneral},
};

LONG DeviceKindOfClass(const GUID& clsid) {
  for (const DeviceClassKind& d : kDeviceClassKinds)
    if (*d.clsid == clsid) return d.kind;
  return kDeviceUnknown;
}

// Finds the model whose template names the data source: the object itself, the element model above
// it, or a machine model directly below it. Machines without a model, devices and routes have no
// template to ask and get their code straight from the class. The type must be known before
// CreateEditor, which chooses the control by it.
void TPointsGrid::DetectDeviceType() {
  const OBJID e = GetGridEditedOBJID();
  const GUID c = ObjectClass(e);
  OBJID templ = INVALID_OBJID;
  OBJID found;
  if (c == CLSID_ElemModelNode || c == CLSID_MachineModelNode) {
    templ = e;
  } else if (FindAncestorOfClass(e, CLSID_ElemModelNode, &found)) {
    templ = found;
  } else if (FindAncestorOfClass(e, CLSID_MachineNode, &found)) {
    // Deciding the mode here spares IsReadOnly its own query: it finds a value other than 0 and
    // returns true.
    m_EditMode = 2;
    m_DeviceType = kDeviceGeneral;
    return;
  } else {
    std::vector<OBJID> models;
    if (CollectChildrenOfClass(e, CLSID_MachineModelNode, models, false)) {
      templ = models.front();
    } else if (c == CLSID_MachineNode) {
      m_EditMode = 2;
      // RigEditorClassOf knows no control for this code, so the form shows its text about the
      // missing machine model in place of a grid.
      m_DeviceType = kNoMachineModel;
      return;
    } else if (const LONG kind = DeviceKindOfClass(c)) {
      // kDeviceUnknown is 0, so the condition holds only for a class listed in kDeviceClassKinds.
      m_DeviceType = kind;
      return;
    } else if (c == CLSID_RouteNode) {
      for (const DeviceClassKind& d : kDeviceClassKinds) {
        if (FindAncestorOfClass(e, *d.clsid, &found)) {
          m_DeviceType = d.kind;
          return;
        }
      }
      return;
    } else {
      HRCHECK(kHrFileNotFound);
      return;
    }
  }
  qx::ComPtr<IUnknown> t = OpenTemplate(templ, IID_IModelTemplate);
  qx::ComPtr<IModelTemplate> model;
  if (!t || FAILED(HRCHECK(t->QueryInterface(IID_IModelTemplate, model.put_void())))) return;
  const MODELREC_tag* rec = model->GetPtr();
  // A missing record is turned into E_POINTER so that it goes through the same check as a failed
  // call.
  if (FAILED(HRCHECK(rec ? S_OK : E_POINTER))) return;
  m_DeviceType = rec->data_source;
}

// Builds a new form on every load, in a fixed order: device type, editor control, contents, then
// the layout. Failures are shown to the user here, and the result is S_OK all the same.
HRESULT TPointsGrid::LoadData() {
  // The user's clipboard is left alone.
  m_EditMode = 0;
  {
    TWaitCursor cursor;
    try {
      DestroyGridForm();
      TPointsGridForm* form = CreateGridForm();
      m_pGridForm = form;
      SetPageForm(form);
      DetectDeviceType();
      if (!form->CreateEditor(m_pContainer, IsReadOnly(), m_DeviceType, m_pCallback.get())) return S_OK;
      form->update();
      FillGrid(true);
      // Comes after filling, because FillGrid chooses through SetShowElementColumn whether the
      // element column is among the hidden groups.
      form->PresentGrid(m_DeviceType);
      m_bModified = 1;
      // The callback is already connected while the grid is filled, so points added by loading can
      // set the flag; from here on it stands for later changes.
      m_pCallback->SetChanged(FALSE);
    } catch (const EOleException& e) {
      DestroyGridForm();
      // An object that is not found leaves a read-only page without a form and without a message;
      // on an editable page it is reported like other errors.
      if (e.ErrorCode() == kHrFileNotFound && ReadOnlyQuiet()) return S_OK;
      const QString detail = QString::fromStdU16String(e.Message()) + QStringLiteral("\r\nHRESULT = 0x") +
                             QString::number(static_cast<uint32_t>(e.ErrorCode()), 16).toUpper();
      ShowInternalError(detail);
      return S_OK;
    }
  }
  // Runs after the wait cursor's block has ended, and only for a grid that can be edited. A load
  // that failed or got no editor has returned before this.
  if (!ReadOnlyQuiet()) WarnDataLoss();
  return S_OK;
}

bool TPointsGrid::ReadOnlyQuiet() {
  try {
    return IsReadOnly();
  } catch (const EOleException&) {
    return true;  // the mode could not be had: shown read-only
  }
}

// The warning is skipped only when the stored value is 1. If the registry helper cannot be created
// the warning still appears, but the user's choice is not kept.
void TPointsGrid::WarnDataLoss() {
  qx::ComPtr<IArvRegistry> reg;
  const bool haveRegistry =
      SUCCEEDED(CoCreateInstance(CLSID_ArvRegistry, nullptr, CLSCTX_INPROC_SERVER, IID_IArvRegistry, reg.put_void()));
  bool workKeyOpen = false;
  qx::ComPtr<IArvRegistry> key;
  if (haveRegistry && SUCCEEDED(reg->SetAccess(KEY_READ)) && SUCCEEDED(reg->OpenCurrentUser())) {
    workKeyOpen = true;
    DWORD value = 0;
    // Asks for full access although it only reads here, because the same key is written below when
    // the box is ticked.
    if (SUCCEEDED(reg->OpenKey(kEditorWarningsKey, KEY_ALL_ACCESS, FALSE, key.put())) && key &&
        SUCCEEDED(key->GetDWORD(kPointEditorEnterValue, &value)) && value == 1)
      return;
  }
  const int answer = ResMessageBox(nullptr, IDS_POINT_EDITOR_WARNING, IDS_GRID_MEASUREMENT_POINTS, 0, nullptr,
                                   MB_OK | MB_ICONINFORMATION | MB_LMB_TELLCHECKBOX);
  if (!(answer & LMB_TELLCHECKED) || !haveRegistry) return;
  if (!key) {
    // The work key may not exist yet for this user: it is made now.
    if (!workKeyOpen && (FAILED(reg->SetAccess(KEY_ALL_ACCESS)) || FAILED(reg->OpenCurrentUser()))) return;
    if (FAILED(reg->OpenKey(kEditorWarningsKey, KEY_ALL_ACCESS, TRUE, key.put())) || !key) return;
  }
  key->SetDWORD(kPointEditorEnterValue, 1);
}

// The class of the edited object decides which loader runs; a class not listed leaves the grid as
// it is.
void TPointsGrid::FillGrid(bool loadRotationNumbers) {
  try {
    if (loadRotationNumbers) LoadRotationNumbers();
    if (!m_pGridForm) return;
    qx::ComPtr<IRigEditorGrid> grid = m_pGridForm->get_grid();
    if (!grid) return;
    qx::ComPtr<IElementArray> elements;
    if (FAILED(HRCHECK(grid->GetElementsArray(elements.put()))) || !elements) return;
    const GUID c = ObjectClass(GetGridEditedOBJID());
    if (c == CLSID_PointNode) {
      FillForPoint(elements.get(), false);
    } else if (c == CLSID_MultiChanelPointNode) {
      FillForPoint(elements.get(), true);
    } else if (c == CLSID_ElemModelNode) {
      GetOrCreateGridElement(elements.get());
    } else if (c == CLSID_MachineNode || c == CLSID_MachineModelNode) {
      FillForModel(elements.get());
    } else if (c == CLSID_RouteNode) {
      FillForRoute();
    } else if (DeviceKindOfClass(c) != kDeviceUnknown) {
      FillForDevice(elements.get());
    }
  } catch (const EOleException& e) {
    // The read-only case ends with whatever was filled so far; other errors go on to the caller,
    // which in LoadData shows them.
    if (e.ErrorCode() == kHrFileNotFound && IsReadOnly()) return;
    throw;
  }
}

void TPointsGrid::ClearGrid() {
  if (!m_pGridForm) return;
  qx::ComPtr<IRigEditorGrid> grid = m_pGridForm->get_grid();
  if (!grid) return;
  qx::ComPtr<IElementArray> elements;
  if (FAILED(HRCHECK(grid->GetElementsArray(elements.put()))) || !elements) return;
  LONG n = 0;
  // The size is read anew each round and the last element goes first, so n - 1 is a valid index. A
  // failed deletion must leave the loop, or the same size would come back without end.
  while (SUCCEEDED(HRCHECK(elements->GetSize(&n))) && n > 0) {
    if (FAILED(HRCHECK(elements->DeleteAt(n - 1)))) break;
  }
  HRCHECK(grid->Refill());
}

void TPointsGrid::FillForPoint(IElementArray* elements, bool multiChannel) {
  qx::ComPtr<IElement> element = GetOrCreateGridElement(elements);
  if (!element) return;
  const OBJID shown = GetGridEditedOBJID();
  if (multiChannel)
    LoadMultiChannelPoint(element.get(), shown);
  else
    LoadPoint(element.get(), shown);
}

// Accepts a machine model or a machine; for a machine the model is looked for in the whole
// subtree, not just among the direct children.
void TPointsGrid::FillForModel(IElementArray* elements) {
  const OBJID shown = GetGridEditedOBJID();
  OBJID model = shown;
  if (ObjectClass(shown) != CLSID_MachineModelNode) {
    std::vector<OBJID> models;
    if (!CollectChildrenOfClass(shown, CLSID_MachineModelNode, models, true)) {
      HRCHECK(kHrFileNotFound);
      return;
    }
    // More than one model is reported, and if the check returns instead of throwing, the first one
    // is shown.
    if (models.size() > 1) HRCHECK(kHrBadEnvironment);
    model = models.front();
    if (ObjectClass(model) != CLSID_MachineModelNode) {
      HRCHECK(kHrBadEnvironment);
      return;
    }
  }
  LoadElements(elements, model);
  // A model can hold several elements, so the column that tells them apart is switched on.
  m_pGridForm->SetShowElementColumn(true);
}

void TPointsGrid::FillForRoute() {
  std::vector<OBJID> points;
  CollectRouteObjects(points);
  AddPointsToGrid(points);
  if (m_pGridForm) m_pGridForm->SetShowElementColumn(true);
}

// A device has no points of its own to load; one new element is added and the element column stays
// off.
void TPointsGrid::FillForDevice(IElementArray* elements) {
  qx::ComPtr<IElement> element;
  HRCHECK(elements->Add(element.put()));
  m_pGridForm->SetShowElementColumn(false);
}

}  // namespace pageviewers
