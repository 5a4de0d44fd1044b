// Saving the edited points grid: the questions, then the points of the shown element model
// (deleted, renamed, created, moved into grid order and renumbered), each point's settings, each
// channel's measurement object with its settings, the bands and the set-point regions. Only the
// cells whose change bits are set are written; a step whose input could not be had is skipped.
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "devicecap.h"
#include "pointsgrid.h"
#include "pointsgridform.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_point.h"
#include "qxdbobj/dbservices.h"
#include "qxdatcls/templates_settings.h"
#include "qxfwui/msgbox.h"
#include "qxfwui/statusobject.h"

namespace pageviewers {

namespace {

// Change bits of grid points beyond those of the editor's header.
constexpr ULONG kPtComment = 0x400000;
constexpr ULONG kPtFilterCFreq = 0x1000000;
constexpr ULONG kPtFilterType = 0x8000000;
constexpr ULONG kPtSignalBits = 0x3F7F80;
// EnsureSingleChild puts these bits on a point whose measurement object it makes anew.
// SaveSpectrumSettings tests the whole set, so a change of the filter alone gets through; the wave
// and parameter steps test kPtSignalBits only.
constexpr ULONG kPtRebuildBits = kPtSignalBits | kPtFilterType | kPtFilterCFreq;  // 0x93F7F80
// These cells belong to the point object itself, not to its measurement object, and are written by
// SavePointSettings.
constexpr ULONG kPtSettingsBits = kPtComment | EN_TR_POINT_CODE | EN_TR_POINT_DIR;  // 0x400006
// Change bits of control parameters.
constexpr ULONG kParName = 0x2;
constexpr ULONG kParRangeType = 0x8;
constexpr ULONG kParUnitType = 0x10;
constexpr ULONG kParCentFreq1 = 0x20;
constexpr ULONG kParCentFreq2 = 0x40;
constexpr ULONG kParLowFreq = 0x80;
constexpr ULONG kParHighFreq = 0x100;
constexpr ULONG kParCalculated = 0x200;
constexpr ULONG kParPP = 0x800;
constexpr ULONG kParAP = 0x1000;
constexpr ULONG kParPM = 0x2000;
constexpr ULONG kParAM = 0x4000;
constexpr ULONG kParDL = 0x8000;
constexpr ULONG kParSL = 0x10000;
constexpr ULONG kParT = 0x20000;
// The OR of the named bits above, kParName to kParT: 0x3FA for the name and band cells plus
// 0x3F800 for the set points.
constexpr ULONG kParAllBits = 0x3FBFA;
// The seven set-point bits kParPP to kParT make 0x3F800; the mask also takes in 0x400, which has
// no name here. SaveRegions does nothing unless one of these bits is set.
constexpr ULONG kParSetpointBits = 0x3FC00;

constexpr UINT IDS_SAVE_CHANGES = 15008;   // "Save the changes?"
constexpr UINT IDS_INCORRECT_DATA = 15007;  // the grid holds incorrect data
constexpr UINT IDS_SAVING_STRUCTURE = 15037;
constexpr UINT IDS_NAME_WAVE = 2003, IDS_NAME_SPECTRUM = 2001, IDS_NAME_ENVELOPE = 2002, IDS_NAME_PARAMETER = 2005,
               IDS_NAME_BANDS_SET = 2030, IDS_NAME_ABSVAL = 2038, IDS_NAME_ABSDIFF = 2039, IDS_NAME_RELDIFF = 2040;

struct SaveObjidLess {
  bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
};
using ObjidSet = std::set<OBJID, SaveObjidLess>;

// A template opened from an object's storage, edited in place and handed back.
struct EditedTemplate {
  // Both pointers are kept together because handBack stores `templ` through the same `storage` it
  // was read from. An object that holds just one of them counts as not opened.
  qx::ComPtr<IDataStorage> storage;
  qx::ComPtr<IStructTemplate> templ;
  explicit operator bool() const { return storage && templ; }
};

// Every failure gives an empty EditedTemplate, never a half-filled one. editedAs turns that into a
// null pointer, so a caller can chain the two calls and test once at the end.
EditedTemplate openForEdit(IObjectContainer* container, const OBJID& object, REFIID iid) {
  EditedTemplate e;
  if (!container) return e;
  if (FAILED(HRCHECK(container->OpenObject(&object, nullptr, IID_IDataStorage, e.storage.put_void(), 0))) ||
      !e.storage)
    return {};
  qx::ComPtr<IUnknown> unk;
  if (FAILED(HRCHECK(e.storage->GetDataTemplate(iid, unk.put_void()))) || !unk ||
      FAILED(HRCHECK(unk->QueryInterface(IID_IStructTemplate, e.templ.put_void()))))
    return {};
  return e;
}

// The returned pointer is borrowed: the local reference is released on return, so the pointer may
// be used only while `e` is alive. Keep the EditedTemplate in a named variable for as long as the
// interface or its record is in use.
template <class T>
T* editedAs(const EditedTemplate& e, REFIID iid) {
  qx::ComPtr<T> t;
  if (!e.templ || FAILED(HRCHECK(e.templ->QueryInterface(iid, t.put_void())))) return nullptr;
  return t.get();  // the template holds it
}

// The new bits are ORed into those already on the template, so changes recorded there earlier are
// kept. The template is stored even when `bits` is 0. `e` must have been opened successfully, as
// neither pointer is tested here.
void handBack(const EditedTemplate& e, ULONG bits) {
  HRCHECK(e.templ->SetChanged(e.templ->GetChanged() | bits));
  HRCHECK(e.storage->SetDataTemplate(e.templ.get()));
}

std::u16string nameOfItem(IDescription* d) {
  qx::Bstr b;
  if (FAILED(HRCHECK(d->get_Name(b.put())))) return {};
  return std::u16string(b.view());
}

// A mask that can't be read comes back as 0, which the steps below take as "nothing changed".
ULONG maskOf(IPoint* p) {
  ULONG m = 0;
  HRCHECK(p->GetChanged(&m));
  return m;
}
ULONG maskOf(IParameter* p) {
  ULONG m = 0;
  HRCHECK(p->GetChanged(&m));
  return m;
}

// Copies the references into a vector, so the steps can change the points while walking them.
// Items that can't be read are left out, so an index here need not be the index in the grid.
std::vector<qx::ComPtr<IPoint>> pointsOf(IPointArray* points) {
  std::vector<qx::ComPtr<IPoint>> out;
  LONG n = 0;
  if (FAILED(HRCHECK(points->GetSize(&n)))) return out;
  for (LONG i = 0; i < n; ++i) {
    qx::ComPtr<IPoint> p;
    if (SUCCEEDED(HRCHECK(points->GetAt(i, p.put()))) && p) out.push_back(p);
  }
  return out;
}

// As for the points: an empty result can mean a point without control parameters or a list that
// could not be read.
std::vector<qx::ComPtr<IParameter>> parametersOf(IPoint* point) {
  std::vector<qx::ComPtr<IParameter>> out;
  qx::ComPtr<IParameterArray> control;
  LONG n = 0;
  if (FAILED(HRCHECK(point->Control(control.put()))) || !control || FAILED(HRCHECK(control->GetSize(&n)))) return out;
  for (LONG i = 0; i < n; ++i) {
    qx::ComPtr<IParameter> p;
    if (SUCCEEDED(HRCHECK(control->GetAt(i, p.put()))) && p) out.push_back(p);
  }
  return out;
}

// Renames children of `parent` (target, new name) in order. A name another child holds is freed
// first (that child takes a new GUID name until its own rename comes); when the second attempt
// fails too, the holder gets its name back and the failure is reported.
void renameWithSwap(IObjectContainer* container, const OBJID& parent,
                    const std::vector<std::pair<OBJID, std::u16string>>& renames) {
  if (renames.empty()) return;
  qx::ObjInfoHolder info;
  // The names are read once, before the first rename, and not updated afterwards. They only serve
  // to find which child is in the way when a rename fails.
  std::unordered_map<std::u16string, OBJID> byName;
  if (SUCCEEDED(HRCHECK(container->EnumChildren(&parent, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get())))) {
    const std::vector<std::u16string> names = info.names();
    for (DWORD i = 0; i < info->nCount && i < names.size(); ++i) byName[names[i]] = info->aObjectId[i];
  }
  // Two children that trade names show the need for the swap. With A named "1" and B named "2",
  // renaming A to "2" fails while B holds that name; B then gets a GUID name, A takes "2", and B's
  // own entry later renames it to "1", which A has given up.
  for (const auto& [target, name] : renames) {
    HRESULT hr = container->RenameObject(&target, name.c_str(), INVALID_GUID);
    if (SUCCEEDED(hr)) continue;
    auto it = byName.find(name);
    // Nobody known holds the name, or the target holds it itself, so freeing it can't help and the
    // first error is reported.
    if (it == byName.end() || it->second == target) {
      HRCHECK(hr);
      continue;
    }
    const OBJID holder = it->second;
    container->RenameObject(&holder, TPointsGrid::NewGuidString().c_str(), INVALID_GUID);
    hr = container->RenameObject(&target, name.c_str(), INVALID_GUID);
    if (FAILED(hr)) {
      container->RenameObject(&holder, name.c_str(), INVALID_GUID);
      HRCHECK(hr);
    }
  }
}

// Samples · ⌈HF · 256 / Samples − 0.5⌉ / 256: the analyzer's upper frequency, a whole multiple of
// Samples/256 Hz nearest to the one asked for (a tie goes down).
float analyzerHighFrequency(float high, ULONG samples) {
  // No samples means no step to round to, and the division below needs a non-zero divisor.
  if (samples == 0) return high;
  const double s = samples;
  // With 1024 samples the step is 4 Hz. For 1003 Hz, 1003 · 256 / 1024 = 250.75, less 0.5 is
  // 250.25, rounded up 251, which gives 1004 Hz. For 1002 Hz the quotient is 250.5, a tie, and the
  // result is 1000 Hz.
  return static_cast<float>(s * std::ceil(static_cast<double>(high) * 256.0 / s - 0.5) / 256.0);
}

}  // namespace

// ---- helpers ----

std::u16string TPointsGrid::NewGuidString() {
  GUID g{};
  CoCreateGuid(&g);
  char16_t buffer[50] = {};
  // A GUID in text form takes 38 characters and a terminator, so 50 is enough. StringFromGUID2
  // returns 0 when the buffer is too small.
  if (StringFromGUID2(g, buffer, 50) <= 0) {
    HRCHECK(kHrBufferOverflow);
    return {};
  }
  return buffer;
}

// The child is named with the resource text of `nameId`. Callers must test for INVALID_OBJID,
// which stands for a failed creation.
OBJID TPointsGrid::CreateNamedChild(const OBJID& parent, const GUID& clsid, UINT nameId) {
  const std::u16string name = resText(nameId).toStdU16String();
  OBJID created = INVALID_OBJID;
  if (FAILED(HRCHECK(m_pContainer->CreateObject(&parent, name.c_str(), &clsid, INVALID_GUID, &created))))
    return INVALID_OBJID;
  return created;
}

std::u16string TPointsGrid::DirectionName(ULONG code) {
  IUnknown* unk = m_pContainer;
  qx::ComPtr<IODRefDataDescShortSymbol> table;
  if (FAILED(HRCHECK(mes_device::QueryRefTable(&unk, REFDATA_DIRECTION_TYPES, nullptr, table.put_void()))) || !table)
    return {};
  // A code that is not in the table is recognised by a row outside the table's count, so the row
  // is checked before the text is read. A missing or empty text is reported and gives an empty
  // name, which SavePoint takes as "keep the old one".
  const ULONG row = table->FindId(static_cast<LONG>(code));
  const LPCWSTR text = row < table->GetCount() ? table->GetShort(row) : nullptr;
  if (!text || !*text) {
    HRCHECK(E_POINTER);
    return {};
  }
  return text;
}

// ---- SaveData ----

HRESULT TPointsGrid::SaveData() {
  // Return values: S_OK when there was nothing to do or the question was settled, S_FALSE when the
  // container or the shown object is gone, kSaveRefused when the user wants to stay in the grid,
  // E_FAIL after an exception.
  if (!m_pGridForm || !m_pGridForm->HasControlObject()) return S_OK;
  if (!m_pContainer) return S_FALSE;
  try {
    const OBJID shown = GetGridEditedOBJID();
    GUID clsid{};
    const HRESULT hr = m_pContainer->GetObjectClass(&shown, &clsid);
    // E_HANDLE is sorted out before HRCHECK sees the result: an object that no longer exists is an
    // expected case here and not an error to report.
    if (hr == E_HANDLE) return S_FALSE;
    HRCHECK(hr);
    if (IsReadOnly()) return S_OK;
    qx::ComPtr<IRigEditorGrid> grid = m_pGridForm->get_grid();
    if (!grid) return S_OK;
    // The result is kept and not acted on yet. It matters only once there are changes and the user
    // has answered Yes; until then incorrect data in the grid is no reason for a message.
    const HRESULT committed = HRCHECK(grid->Commit());
    if (!m_pCallback->GetChanged()) return S_OK;
    const int answer = ResMessageBox(nullptr, IDS_SAVE_CHANGES, IDS_GRID_MEASUREMENT_POINTS, 0, nullptr,
                                     MB_YESNOCANCEL | MB_ICONQUESTION) & 0xFFFF;
    // No drops the changes: clearing the flag keeps the same question from coming up again at the
    // next call.
    if (answer == IDNO) {
      m_pCallback->SetChanged(FALSE);
      return S_OK;
    }
    // Cancel, and any answer other than Yes or No, keeps the changed flag, so the edits can still
    // be saved later.
    if (answer != IDYES) return kSaveRefused;
    // Only a commit of exactly S_OK leads to a store. After any other result nothing is written,
    // and the second question offers to give the edits up (OK) or to go back to them (Cancel).
    if (committed == S_OK) {
      TWaitCursor cursor;
      SaveGrid();
    } else {
      const int discard = ResMessageBox(nullptr, IDS_INCORRECT_DATA, IDS_GRID_MEASUREMENT_POINTS, 0, nullptr,
                                        MB_OKCANCEL | MB_ICONWARNING) & 0xFFFF;
      if (discard != IDOK) return kSaveRefused;
    }
    m_pCallback->SetChanged(FALSE);
    return S_OK;
  } catch (const EOleException& e) {
    // The cast to an unsigned type makes a negative HRESULT print as its usual eight digits, such
    // as 80004005 for E_FAIL. The changed flag is still set on this path.
    ShowInternalError(QString::fromStdU16String(e.Message()) + QStringLiteral("\r\nHRESULT = 0x") +
                      QString::number(static_cast<uint32_t>(e.ErrorCode()), 16).toUpper());
    return E_FAIL;
  }
}

void TPointsGrid::SaveGrid() {
  const OBJID shown = GetGridEditedOBJID();
  GUID clsid{};
  const HRESULT hr = m_pContainer->GetObjectClass(&shown, &clsid);
  if (hr == E_HANDLE) return;
  if (FAILED(HRCHECK(hr))) return;
  // The store works below an element model: points are created, renamed and ordered as its
  // children. Any other class of shown object is reported and nothing is written.
  if (clsid != CLSID_ElemModelNode) {
    HRCHECK(kHrBadEnvironment);
    return;
  }
  qx::ComPtr<IRigEditorGrid> grid = m_pGridForm ? m_pGridForm->get_grid() : qx::ComPtr<IRigEditorGrid>();
  qx::ComPtr<IElementArray> elements;
  LONG n = 0;
  if (!grid || FAILED(HRCHECK(grid->GetElementsArray(elements.put()))) || !elements ||
      FAILED(HRCHECK(elements->GetSize(&n))) || n < 1)
    return;
  // Only the grid's first element is stored, as the grid of one element model; further elements
  // would be ignored here.
  qx::ComPtr<IElement> first;
  if (FAILED(HRCHECK(elements->GetAt(0, first.put()))) || !first) return;
  SaveElement(first.get(), shown);
}

void TPointsGrid::SaveElement(IElement* element, const OBJID& elemModel) {
  auto status = qx::ComPtr<TStatusObject>::attach(new TStatusObject(m_pFrame, nullptr, false));
  // The display ends with the store, also when the store is stopped.
  struct Finish {
    // The raw pointer is valid in the destructor because `finish` is declared after `status` and
    // so is destroyed before it.
    TStatusObject* s;
    ~Finish() { s->Finish(); }
  } finish{status.get()};
  status->Connect();
  status->SetText(resText(IDS_SAVING_STRUCTURE).toStdU16String());
  qx::ComPtr<IPointArray> points;
  if (FAILED(HRCHECK(element->GetPoints(points.put()))) || !points) return;
  // The order of the steps matters. Deleting first frees names and turns points whose objects are
  // gone back into new ones; renaming next frees names that new points may want; creating gives
  // the new points the OBJIDs that ordering and SavePoint need. SavePoint comes last because it
  // clears the change bits the earlier steps read.
  DeleteRemovedPoints(elemModel, points.get());
  RenamePoints(elemModel, points.get());
  CreateNewPoints(elemModel, points.get());
  ReorderPoints(elemModel, points.get());
  for (const auto& p : pointsOf(points.get())) SavePoint(p.get());
}

// ---- points ----

bool TPointsGrid::DeleteRemovedPoints(const OBJID& elemModel, IPointArray* points) {
  std::vector<OBJID> children;
  std::vector<GUID> classes;
  CollectChildren(elemModel, children, &classes);
  // Only children of the two point classes are compared with the grid; children of other classes
  // below the element model are left alone.
  ObjidSet existing;
  for (size_t i = 0; i < children.size(); ++i)
    if (classes[i] == CLSID_PointNode || classes[i] == CLSID_MultiChanelPointNode) existing.insert(children[i]);
  ObjidSet kept;
  for (const auto& p : pointsOf(points)) {
    OBJID ids[3];
    const ULONG n = PointObjidCount(p.get(), ids);
    if (!n) continue;
    // For a two-channel point the third OBJID, the multi-channel object, is the child of the
    // element model. The first two lie one level deeper and would not be found in `existing`.
    const OBJID& effective = n == 3 ? ids[2] : ids[0];
    if (existing.count(effective)) {
      kept.insert(effective);
      continue;
    }
    // A point whose object is gone (deleted by an earlier store, then brought back with Undo):
    // it and its parameters are new again, so the store makes their objects anew.
    HRCHECK(p->SetUserData(nullptr, 0));
    for (const auto& par : parametersOf(p.get())) HRCHECK(par->SetUserData(nullptr, 0));
  }
  bool deleted = false;
  // What the grid no longer shows is deleted with its whole subtree. With stored points 1, 2, 3
  // and a grid that holds 1, 3 and a new point, 2 goes; the new point has no OBJID and plays no
  // part here.
  for (size_t i = 0; i < children.size(); ++i) {
    if (classes[i] != CLSID_PointNode && classes[i] != CLSID_MultiChanelPointNode) continue;
    if (kept.count(children[i])) continue;
    if (SUCCEEDED(HRCHECK(m_pContainer->DeleteTree(&children[i], INVALID_GUID)))) deleted = true;
  }
  return deleted;
}

void TPointsGrid::RenamePoints(const OBJID& elemModel, IPointArray* points) {
  const auto all = pointsOf(points);
  size_t first = 0;
  while (first < all.size() && !(maskOf(all[first].get()) & EN_TR_POINT_NAME)) ++first;
  // Without a changed name there is nothing to rename, and the container is not asked for its
  // children.
  if (first == all.size()) return;
  std::vector<std::pair<OBJID, std::u16string>> renames;
  std::vector<std::pair<OBJID, OBJID>> channelPairs;
  for (size_t i = first; i < all.size(); ++i) {
    IPoint* p = all[i].get();
    if (!(maskOf(p) & EN_TR_POINT_NAME)) continue;
    OBJID ids[3];
    const ULONG n = PointObjidCount(p, ids);
    if (n == 0) continue;
    // The renames are collected first and carried out together, so that renameWithSwap can resolve
    // names traded between points. A new point has no object to rename; it gets its name when it
    // is created.
    renames.emplace_back(n == 3 ? ids[2] : ids[0], nameOfItem(p));
    if (n == 3) channelPairs.emplace_back(ids[0], ids[1]);
  }
  renameWithSwap(m_pContainer, elemModel, renames);
  // The channels are renamed to their own names, so that the container refreshes them below
  // their parent's new name.
  for (const auto& [c0, c1] : channelPairs) {
    for (const OBJID& c : {c0, c1}) {
      // kEmptyObjid marks a channel slot without an object.
      if (c == kEmptyObjid) continue;
      // The whole name: a name cut to a fixed buffer would be stored cut.
      const std::u16string name = GetObjectNameBstr(c);
      if (name.empty()) continue;
      m_pContainer->RenameObject(&c, name.c_str(), INVALID_GUID);
    }
  }
}

bool TPointsGrid::CreateNewPoints(const OBJID& elemModel, IPointArray* points) {
  bool created = false;
  for (const auto& p : pointsOf(points)) {
    OBJID ids[3];
    // A point counts as new when it carries no OBJID. That covers points added in the grid as well
    // as those DeleteRemovedPoints has just reset.
    if (PointObjidCount(p.get(), ids) != 0) continue;
    // Marking every parameter as changed makes SaveBands and SaveRegions write all its settings,
    // not just the cells the user touched.
    for (const auto& par : parametersOf(p.get())) HRCHECK(par->SetChanged(~0u));
    ULONG channels = 0;
    if (FAILED(HRCHECK(p->get_Channels(&channels)))) continue;
    const std::u16string name = nameOfItem(p.get());
    if (channels == 1) {
      OBJID id = INVALID_OBJID;
      if (FAILED(HRCHECK(m_pContainer->CreateObject(&elemModel, name.c_str(), &CLSID_PointNode, INVALID_GUID, &id))))
        continue;
      HRCHECK(p->SetUserData(reinterpret_cast<const BYTE*>(&id), sizeof(OBJID)));
    } else if (channels == 2) {
      // The order of this array is the one the other steps rely on: channel 0, channel 1, then the
      // multi-channel point that is their parent.
      OBJID made[3] = {INVALID_OBJID, INVALID_OBJID, INVALID_OBJID};
      if (FAILED(HRCHECK(m_pContainer->CreateObject(&elemModel, name.c_str(), &CLSID_MultiChanelPointNode,
                                                    INVALID_GUID, &made[2]))))
        continue;
      bool ok = true;
      for (ULONG ch = 0; ch < 2 && ok; ++ch) {
        ULONG direction = 0;
        HRCHECK(p->GetDirection(ch, &direction));
        // Channels are named after their measuring direction, while the name typed in the grid
        // goes to the parent.
        const std::u16string channelName = DirectionName(direction);
        ok = SUCCEEDED(HRCHECK(m_pContainer->CreateObject(&made[2], channelName.c_str(), &CLSID_PointNode,
                                                          INVALID_GUID, &made[ch])));
      }
      if (!ok) continue;  // the point stays new: the next store tries again
      HRCHECK(p->SetUserData(reinterpret_cast<const BYTE*>(made), sizeof(made)));
    } else {
      HRCHECK(kHrBadEnvironment);
      continue;
    }
    // All bits are set once the OBJIDs are in place, so SavePoint writes the complete settings of
    // the new objects.
    HRCHECK(p->SetChanged(~0u));
    created = true;
  }
  return created;
}

void TPointsGrid::ReorderPoints(const OBJID& elemModel, IPointArray* points) {
  for (const auto& p : pointsOf(points)) {
    OBJID ids[3];
    const ULONG n = PointObjidCount(p.get(), ids);
    if (n == 0) continue;
    const OBJID& effective = n == 3 ? ids[2] : ids[0];
    // The points are moved one after another in grid order, each with the same position argument,
    // so the order of these calls is what carries the grid order over to the container.
    HRCHECK(m_pContainer->MoveObjectPosition(&effective, 1024, INVALID_GUID));
  }
  // Renumbering must follow the moves, because the numbers are given out in the order in which the
  // container lists the points.
  RenumberLinkedPoints(elemModel);
}

void TPointsGrid::RenumberLinkedPoints(const OBJID& elemModel) {
  qx::ObjInfoHolder links;
  if (FAILED(HRCHECK(m_pContainer->EnumLinks(&elemModel, F_OBJINFO_PARENT, links.get()))) || !links->aParentId)
    return;
  // The element model can be linked below more than one parent. The set drops parents that are
  // listed twice, so each is renumbered once.
  const ObjidSet parents(links->aParentId, links->aParentId + links->nCount);
  for (const OBJID& q : parents) RenumberPoints(q);
}

void TPointsGrid::RenumberPoints(const OBJID& parent) {
  std::vector<OBJID> multi;
  CollectChildrenOfClass(parent, CLSID_MultiChanelPointNode, multi, true);
  std::unordered_map<OBJID, ULONG, qx::ObjidHash> numbers;
  // Maps a multi-channel point to the number its channels share. 0 means "no number yet", which is
  // free for this use because numbering starts at 1.
  for (const OBJID& m : multi) numbers[m] = 0;
  qx::ObjInfoHolder found;
  if (FAILED(HRCHECK(m_pContainer->FindSubChildren(&parent, &CLSID_PointNode, nullptr, 0,
                                                   F_OBJINFO_OBJID | F_OBJINFO_PARENT, found.get()))))
    return;
  ULONG next = 0;
  // Single points take the next number, and the channels of a multi-channel point share the one
  // its first channel took. A single point, a point with two channels and another single point
  // therefore get 1, 2, 2, 3.
  for (DWORD i = 0; i < found->nCount; ++i) {
    ULONG number = 0;
    auto it = numbers.find(found->aParentId[i]);
    if (it != numbers.end()) {
      if (it->second == 0) it->second = ++next;
      number = it->second;
    } else {
      number = ++next;
    }
    EditedTemplate e = openForEdit(m_pContainer, found->aObjectId[i], IID_IPtLinkTemplate);
    IPtLinkTemplate* link = editedAs<IPtLinkTemplate>(e, IID_IPtLinkTemplate);
    PTLINKREC_tag* rec = link ? link->GetPtr() : nullptr;
    // Links that already have the right number are not stored again. The number has been used up
    // by then, so skipping a record, or failing to open one, does not shift the points after it.
    if (!rec || static_cast<ULONG>(rec->point_number) == number) continue;
    rec->point_number = static_cast<LONG>(number);
    handBack(e, CH_PTLINK_point_number);
  }
}

void TPointsGrid::SavePoint(IPoint* point) {
  ULONG channels = 0;
  HRCHECK(point->get_Channels(&channels));
  OBJID ids[3];
  const ULONG n = PointObjidCount(point, ids);
  if (channels == 1) {
    // The number of channels and of OBJIDs must agree: one OBJID for one channel, three for two
    // channels. A point that could not be created has none; it is reported and no settings are
    // written for it.
    if (n != 1) {
      HRCHECK(kHrBadLength);
    } else {
      SavePointSettings(point, 0, ids[0]);
      SaveChannelSignal(point, ids[0], 0);
    }
  } else if (channels == 2) {
    if (n != 3) {
      HRCHECK(kHrBadLength);
    } else {
      for (ULONG ch = 0; ch < 2; ++ch)
        if (ids[ch] != kEmptyObjid) SavePointSettings(point, ch, ids[ch]);
      // The channel objects bear the names of their directions, so a changed direction renames
      // them too. This is done only when both channels have an object.
      if ((maskOf(point) & EN_TR_POINT_DIR) && ids[0] != kEmptyObjid && ids[1] != kEmptyObjid) {
        for (ULONG ch = 0; ch < 2; ++ch) {
          ULONG direction = 0;
          HRCHECK(point->GetDirection(ch, &direction));
          const std::u16string name = DirectionName(direction);
          if (!name.empty()) HRCHECK(m_pContainer->RenameObject(&ids[ch], name.c_str(), INVALID_GUID));
        }
      }
      for (ULONG ch = 0; ch < 2; ++ch)
        if (ids[ch] != kEmptyObjid) SaveChannelSignal(point, ids[ch], ch);
    }
  } else {
    HRCHECK(kHrBadEnvironment);
  }
  // The bits are cleared only after the settings and signals of the channels were written: those
  // steps read the point's mask again for each channel, and EnsureSingleChild may add bits on the
  // way.
  HRCHECK(point->SetChanged(0));
  for (const auto& par : parametersOf(point)) HRCHECK(par->SetChanged(0));
}

void TPointsGrid::SavePointSettings(IPoint* point, ULONG channel, const OBJID& objid) {
  const ULONG mask = maskOf(point);
  if (!(mask & kPtSettingsBits)) return;
  EditedTemplate e = openForEdit(m_pContainer, objid, IID_IPointTemplate);
  IPointTemplate* t = editedAs<IPointTemplate>(e, IID_IPointTemplate);
  if (!t) return;
  // Holds only the direction's bit. The direction is written straight into the record, so handBack
  // has to be told about it; comment and code go through the template's own setters.
  ULONG bits = 0;
  if (mask & kPtComment) {
    qx::Bstr d;
    if (SUCCEEDED(HRCHECK(point->get_Description(d.put())))) HRCHECK(t->SetComment(std::u16string(d.view()).c_str()));
  }
  if (mask & EN_TR_POINT_CODE) {
    qx::Bstr l;
    if (SUCCEEDED(HRCHECK(point->get_Label(l.put())))) HRCHECK(t->SetTextCode(std::u16string(l.view()).c_str()));
  }
  if (mask & EN_TR_POINT_DIR) {
    ULONG direction = 0;
    POINTREC_tag* rec = t->GetPtr();
    if (rec && SUCCEEDED(HRCHECK(point->GetDirection(channel, &direction)))) {
      rec->direction_type_id = static_cast<LONG>(direction);
      bits |= CH_POINT_direction_type_id;
    }
  }
  handBack(e, bits);
}

// ---- a channel's measurement ----

void TPointsGrid::SaveChannelSignal(IPoint* point, const OBJID& channelPoint, ULONG channel) {
  // The signal type decides the objects below the channel point. A waveform has a bands set below
  // it, which holds the bands; a spectrum holds its bands directly; a parameter has no bands, and
  // the set-point regions hang on the parameter itself.
  qx::ComPtr<ISignal> signal;
  ULONG type = 0;
  if (FAILED(HRCHECK(point->Signal(signal.put()))) || !signal || FAILED(HRCHECK(signal->get_SignalType(&type))))
    return;
  switch (type) {
    case EN_SIGNAL_INVALID:
      return;
    case EN_SIGNAL_WAVE: {
      const OBJID w = EnsureSingleChild(point, CLSID_RetentionWave, IDS_NAME_WAVE, channelPoint);
      if (w == INVALID_OBJID) return;
      // The bands set is a child of the waveform, so the waveform has to exist first. If the
      // waveform was made anew, its old bands set went with the deleted tree.
      const OBJID b = EnsureSingleChild(point, CLSID_CalcBandsSet, IDS_NAME_BANDS_SET, w);
      if (b == INVALID_OBJID) return;
      SaveWaveSettings(point, w, b);
      SaveBands(point, b, channel);
      return;
    }
    case EN_SIGNAL_SPECTRUM:
    case EN_SIGNAL_ESPECTRUM: {
      // Both kinds of spectrum share the code below and differ only in the class and name of the
      // object.
      const bool envelope = type == EN_SIGNAL_ESPECTRUM;
      const OBJID s = EnsureSingleChild(point, envelope ? CLSID_RetentionEnvSpectrum : CLSID_RetentionSpectrum,
                                        envelope ? IDS_NAME_ENVELOPE : IDS_NAME_SPECTRUM, channelPoint);
      if (s == INVALID_OBJID) return;
      SaveSpectrumSettings(point, s);
      SaveBands(point, s, channel);
      return;
    }
    case EN_SIGNAL_PARAMETER: {
      const OBJID p = EnsureSingleChild(point, CLSID_RetentionParam, IDS_NAME_PARAMETER, channelPoint);
      if (p == INVALID_OBJID) return;
      SaveParameterSettings(point, p);
      SaveParameterRegions(point, p);
      return;
    }
    default:
      HRCHECK(E_NOTIMPL);
      return;
  }
}

OBJID TPointsGrid::EnsureSingleChild(IPoint* point, const GUID& clsid, UINT nameId, const OBJID& parent) {
  std::vector<OBJID> children;
  std::vector<GUID> classes;
  CollectChildren(parent, children, &classes);
  // The child is kept only if it is alone, has the wanted class, and the signal type was not
  // changed in the grid. A second child, even of the right class, leads to a rebuild.
  if (children.size() == 1 && classes[0] == clsid && !(maskOf(point) & EN_TD_SIGNAL_SIGNALTYPE)) return children[0];
  // Rebuilt: every child goes, and the new one gets every setting and every band.
  for (const OBJID& c : children) HRCHECK(m_pContainer->DeleteTree(&c, INVALID_GUID));
  // The bits are added to the point's own mask, so a caller must read the mask again after this
  // call to see them. The settings steps do that by calling maskOf themselves.
  HRCHECK(point->SetChanged(maskOf(point) | kPtRebuildBits));
  for (const auto& par : parametersOf(point)) {
    HRCHECK(par->SetChanged(~0u));
    // The stored OBJIDs named bands in the trees just deleted. Without them SaveBands takes the
    // parameters as new and creates their bands again.
    HRCHECK(par->SetUserData(nullptr, 0));
  }
  return CreateNamedChild(parent, clsid, nameId);
}

void TPointsGrid::SaveWaveSettings(IPoint* point, const OBJID& wave, const OBJID& bandsSet) {
  const auto params = parametersOf(point);
  ULONG u = 0;
  // The unit of the bands is a setting of the parameters, not of the signal, and the first
  // parameter speaks for all of them here.
  if (!params.empty()) HRCHECK(params.front()->get_UnitType(&u));
  EditedTemplate be = openForEdit(m_pContainer, bandsSet, IID_ISpectrumTemplate);
  ISpectrumTemplate* bt = editedAs<ISpectrumTemplate>(be, IID_ISpectrumTemplate);
  SPECTRUMREC_tag* B = bt ? bt->GetPtr() : nullptr;
  if (!B) {
    HRCHECK(E_POINTER);
    return;
  }
  ULONG mask = maskOf(point);
  // Nothing is opened for writing when no signal cell changed and the bands already have the first
  // parameter's unit. Without parameters there is no unit to compare, so the mask alone decides.
  if (!(mask & kPtSignalBits) && (params.empty() || static_cast<ULONG>(B->unit_type_id) == u)) return;
  EditedTemplate we = openForEdit(m_pContainer, wave, IID_IWaveTemplate);
  IWaveTemplate* wt = editedAs<IWaveTemplate>(we, IID_IWaveTemplate);
  WAVEREC_tag* W = wt ? wt->GetPtr() : nullptr;
  qx::ComPtr<ISignal> s;
  if (!W) {
    HRCHECK(E_POINTER);
    return;
  }
  if (FAILED(HRCHECK(point->Signal(s.put()))) || !s) return;
  mask = maskOf(point);
  // Two records are edited side by side, the waveform `W` and its bands set `B`; `cw` and `cb`
  // collect the change bits of each.
  ULONG cw = 0;
  ULONG cb = 0;
  ULONG unit = 0, samples = 0, lines = 0, overlap = 0, window = 0, spAverage = 0, spSync = 0, average = 0,
        count = 0, sync = 0;
  FLOAT high = 0, low = 0;
  // All values are read first, although only those with a change bit are stored as such: some are
  // derived from others, as the rounded high frequency is from the sample count.
  HRCHECK(s->get_UnitType(&unit));
  HRCHECK(s->get_Samples(&samples));
  HRCHECK(s->get_HighFrequency(&high));
  HRCHECK(s->get_LowFrequency(&low));
  HRCHECK(s->get_Lines(&lines));
  HRCHECK(s->get_OverlapPercent(&overlap));
  HRCHECK(s->get_SpectrumWindow(&window));
  HRCHECK(s->get_SpectrumAveraging(&spAverage));
  HRCHECK(s->get_SpectrumSync(&spSync));
  HRCHECK(s->get_AverageType(&average));
  HRCHECK(s->get_AverageCount(&count));
  HRCHECK(s->get_AverageSync(&sync));
  const bool pcx45 = m_DeviceType == kDevicePCX45;
  // The bands unit: the first parameter's; without parameters it follows the waveform's new unit.
  if (!params.empty() && static_cast<ULONG>(B->unit_type_id) != u) {
    B->unit_type_id = static_cast<LONG>(u);
    cb |= CH_SPECTRUM_unit_type_id;
  } else if (params.empty() && (mask & EN_TD_SIGNAL_UNITSTYPE)) {
    B->unit_type_id = static_cast<LONG>(unit);
    cb |= CH_SPECTRUM_unit_type_id;
  }
  if (mask & EN_TD_SIGNAL_UNITSTYPE) {
    W->unit_type_id = static_cast<LONG>(unit);
    cw |= CH_WAVE_unit_type_id;
  }
  // A new sample count also renews the line count, overlap and frequency range of the bands set.
  // The blocks for the single cells follow later, so a value that was changed itself has the last
  // word.
  if (mask & EN_TD_SIGNAL_SAMPLES) {
    W->samples = W->samples_system = static_cast<LONG>(samples);
    cw |= CH_WAVE_samples | CH_WAVE_samples_system;
    B->lines = B->lines_system = static_cast<LONG>(lines);
    cb |= CH_SPECTRUM_lines | CH_SPECTRUM_lines_system;
    B->overlap_value = static_cast<FLOAT>(overlap);
    cb |= CH_SPECTRUM_overlap_value;
    if (pcx45) {
      // The rounding step depends on the sample count, so the system frequency has to be worked
      // out again even if the high frequency itself was not touched.
      W->high_frequency_system = analyzerHighFrequency(high, samples);
      cw |= CH_WAVE_high_frequency_system;
      // The line width of the new high system frequency.
      const FLOAT lowSystem = B->lines_system ? W->high_frequency_system / static_cast<FLOAT>(B->lines_system) : 0;
      B->low_frequency = B->low_frequency_system = lowSystem;
      cb |= CH_SPECTRUM_low_frequency | CH_SPECTRUM_low_frequency_system;
    } else {
      B->low_frequency = low;
    }
    // For other device types the waveform still has its stored system frequency here. If the high
    // frequency was changed too, the next block replaces it in both records.
    B->high_frequency = B->high_frequency_system = W->high_frequency_system;
    cb |= CH_SPECTRUM_high_frequency | CH_SPECTRUM_high_frequency_system;
  }
  if (mask & EN_TD_SIGNAL_HIGHFREQ) {
    W->high_frequency = W->high_frequency_system = high;
    // Only the system value is rounded. With 1024 samples and 1003 Hz asked for, the waveform
    // keeps 1003 as its high frequency and 1004 as the system one, and the bands set takes 1004
    // for both.
    if (pcx45) W->high_frequency_system = analyzerHighFrequency(high, samples);
    cw |= CH_WAVE_high_frequency | CH_WAVE_high_frequency_system;
    B->high_frequency = B->high_frequency_system = W->high_frequency_system;
    cb |= CH_SPECTRUM_high_frequency | CH_SPECTRUM_high_frequency_system;
  }
  // Placed after the samples block so that a low frequency entered in the grid replaces the line
  // width put there.
  if (mask & EN_TD_SIGNAL_LOWFREQ) {
    B->low_frequency = B->low_frequency_system = low;
    cb |= CH_SPECTRUM_low_frequency | CH_SPECTRUM_low_frequency_system;
  }
  if (mask & EN_CB_SW_SPECTRUM_WND) {
    B->window_type_id = static_cast<LONG>(window);
    cb |= CH_SPECTRUM_window_type_id;
  }
  if (mask & EN_CB_SW_AVERAGETYPE) {
    B->average_type_id = static_cast<LONG>(spAverage);
    cb |= CH_SPECTRUM_average_type_id;
  }
  if (mask & EN_CB_SW_SYNCTYPE) {
    B->average_sync_type_id = static_cast<LONG>(spSync);
    cb |= CH_SPECTRUM_average_sync_type_id;
  }
  if (mask & EN_CB_SW_LINES) {
    B->lines = static_cast<LONG>(lines);
    cb |= CH_SPECTRUM_lines;
  }
  if (mask & EN_CB_SW_OVERLAPPERCENT) {
    B->overlap_value = static_cast<FLOAT>(overlap);
    cb |= CH_SPECTRUM_overlap_value;
  }
  if (mask & EN_TD_SIGNAL_AVERAGETYPE) {
    // The averaging fields need three marks: the value, its flag in the record's `Flags`, and the
    // change bit for handBack. The same holds for averaging in SaveSpectrumSettings.
    W->Flags |= WAVE_FLAG_average_type_id;
    W->average_type_id = static_cast<LONG>(average);
    cw |= CH_WAVE_average_type_id;
  }
  if (mask & EN_TD_SIGNAL_AVERAGECOUNT) {
    W->Flags |= WAVE_FLAG_average_number;
    W->average_number = static_cast<LONG>(count);
    cw |= CH_WAVE_average_number;
  }
  if (mask & EN_TD_SIGNAL_AVERAGESYNC) {
    W->Flags |= WAVE_FLAG_average_sync_type_id;
    W->average_sync_type_id = static_cast<LONG>(sync);
    cw |= CH_WAVE_average_sync_type_id;
  }
  // Both templates are handed back even if only one has new bits; a mere change of the parameter's
  // unit leaves `cw` at 0.
  handBack(we, cw);
  handBack(be, cb);
}

void TPointsGrid::SaveSpectrumSettings(IPoint* point, const OBJID& spectrum) {
  ULONG mask = maskOf(point);
  if (!(mask & kPtRebuildBits)) return;
  EditedTemplate e = openForEdit(m_pContainer, spectrum, IID_ISpectrumTemplate);
  ISpectrumTemplate* t = editedAs<ISpectrumTemplate>(e, IID_ISpectrumTemplate);
  SPECTRUMREC_tag* S = t ? t->GetPtr() : nullptr;
  qx::ComPtr<ISignal> s;
  if (!S) {
    HRCHECK(E_POINTER);
    return;
  }
  if (FAILED(HRCHECK(point->Signal(s.put()))) || !s) return;
  mask = maskOf(point);
  ULONG c = 0;
  ULONG unit = 0, samples = 0, average = 0, count = 0, sync = 0, type = 0;
  FLOAT high = 0, low = 0;
  HRCHECK(s->get_SignalType(&type));
  HRCHECK(s->get_UnitType(&unit));
  HRCHECK(s->get_Samples(&samples));
  HRCHECK(s->get_HighFrequency(&high));
  HRCHECK(s->get_LowFrequency(&low));
  HRCHECK(s->get_AverageType(&average));
  HRCHECK(s->get_AverageCount(&count));
  HRCHECK(s->get_AverageSync(&sync));
  if (mask & EN_TD_SIGNAL_UNITSTYPE) {
    S->unit_type_id = static_cast<LONG>(unit);
    c |= CH_SPECTRUM_unit_type_id;
  }
  // For a spectrum the signal's sample count is stored as the number of lines.
  if (mask & EN_TD_SIGNAL_SAMPLES) {
    S->lines = static_cast<LONG>(samples);
    c |= CH_SPECTRUM_lines;
  }
  if (mask & EN_TD_SIGNAL_HIGHFREQ) {
    S->high_frequency = S->high_frequency_system = high;
    c |= CH_SPECTRUM_high_frequency;
  }
  if (mask & EN_TD_SIGNAL_LOWFREQ) {
    S->low_frequency = low;
    c |= CH_SPECTRUM_low_frequency;
  }
  // Both system values depend on lines, high and low frequency together, so a change of any one of
  // the three works them out again.
  if (mask & (EN_TD_SIGNAL_SAMPLES | EN_TD_SIGNAL_HIGHFREQ | EN_TD_SIGNAL_LOWFREQ)) {
    if (m_DeviceType == kDevicePCX45 && samples != 0) {
      const double r = static_cast<double>(high) / samples;  // the line width
      // The low frequency is moved down to a whole line, and the lines below it are taken off.
      // With 1000 Hz, 400 lines and a low limit of 6 Hz the width is 2.5 Hz and k is 2, so 401 − 2
      // = 399 lines remain and the system low frequency is 5 Hz. A width of 0 leaves k at 0.
      const double k = r > 0 ? std::floor(static_cast<double>(low) / r) : 0;
      S->lines_system = static_cast<LONG>((static_cast<double>(samples) + 1) - k);
      S->low_frequency_system = static_cast<FLOAT>(k * r);
    } else {
      // These copies rely on the blocks above having already put the new lines and low frequency
      // into the record.
      S->lines_system = S->lines;
      S->low_frequency_system = S->low_frequency;
    }
    c |= CH_SPECTRUM_low_frequency_system | CH_SPECTRUM_lines_system;
  }
  if (mask & EN_TD_SIGNAL_AVERAGETYPE) {
    S->Flags |= SPECTRUM_FLAG_average_type_id;
    S->average_type_id = static_cast<LONG>(average);
    c |= CH_SPECTRUM_average_type_id;
  }
  if (mask & EN_TD_SIGNAL_AVERAGECOUNT) {
    S->Flags |= SPECTRUM_FLAG_average_number;
    S->average_number = static_cast<LONG>(count);
    c |= CH_SPECTRUM_average_number;
  }
  if (mask & EN_TD_SIGNAL_AVERAGESYNC) {
    S->Flags |= SPECTRUM_FLAG_average_sync_type_id;
    S->average_sync_type_id = static_cast<LONG>(sync);
    c |= CH_SPECTRUM_average_sync_type_id;
  }
  if (type == EN_SIGNAL_ESPECTRUM) {
    if (mask & EN_TD_SIGNAL_SIGNALTYPE) {
      S->is_envelope = 1;
      S->filter_passband_setup_id = 2;
      c |= 0x38200;
    }
    // Either filter bit leads here, but the centre frequency is copied only for its own bit. The
    // device's ReadEnvelopeFilter then works on the same template, before it is handed back, and
    // is left out when the device type has no capability object.
    if (mask & (kPtFilterType | kPtFilterCFreq)) {
      qx::ComPtr<IFilter> filter;
      if (SUCCEEDED(HRCHECK(s->GetFilter(filter.put()))) && filter) {
        FLOAT centre = 0;
        if ((mask & kPtFilterCFreq) && SUCCEEDED(HRCHECK(filter->get_CentralFrequency(&centre)))) {
          S->filter_center_frequency = centre;
          c |= CH_SPECTRUM_filter_center_frequency;
        }
        if (mes_device::IDeviceCap* cap = mes_device::GetDeviceCap(static_cast<ULONG>(m_DeviceType)))
          cap->ReadEnvelopeFilter(s.get(), t);
      }
    }
  } else if (mask & EN_TD_SIGNAL_SIGNALTYPE) {
    S->is_envelope = 0;
    c |= CH_SPECTRUM_is_envelope;
  }
  handBack(e, c);
}

void TPointsGrid::SaveParameterSettings(IPoint* point, const OBJID& parameter) {
  const ULONG mask = maskOf(point);
  // Of the signal cells only the unit is written for a parameter; with other signal bits set the
  // template is handed back without new bits.
  if (!(mask & kPtSignalBits)) return;
  EditedTemplate e = openForEdit(m_pContainer, parameter, IID_IParamTemplate);
  IParamTemplate* t = editedAs<IParamTemplate>(e, IID_IParamTemplate);
  if (!t || !t->GetPtr()) return;
  ULONG bits = 0;
  if (mask & EN_TD_SIGNAL_UNITSTYPE) {
    qx::ComPtr<ISignal> s;
    ULONG unit = 0;
    if (SUCCEEDED(HRCHECK(point->Signal(s.put()))) && s && SUCCEEDED(HRCHECK(s->get_UnitType(&unit)))) {
      t->GetPtr()->unit_type_id = static_cast<LONG>(unit);
      bits |= CH_PARAM_unit_type_id;
    }
  }
  handBack(e, bits);
}

// ---- bands and set points ----

void TPointsGrid::SaveBands(IPoint* point, const OBJID& holder, ULONG channel) {
  const auto params = parametersOf(point);
  // Removed bands.
  std::vector<OBJID> children;
  CollectChildren(holder, children, nullptr);
  ObjidSet kept;
  for (const auto& p : params) {
    OBJID id;
    if (GetParameterObjid(p.get(), channel, &id)) kept.insert(id);
  }
  // No class is checked here: whatever lies below the holder and belongs to no parameter of this
  // channel is deleted. Deleting comes first so that the names of removed bands are free for the
  // renames and creations below.
  for (const OBJID& c : children)
    if (!kept.count(c)) HRCHECK(m_pContainer->DeleteTree(&c, INVALID_GUID));
  // New names, from the first renamed parameter on.
  std::vector<std::pair<OBJID, std::u16string>> renames;
  bool started = false;
  for (const auto& p : params) {
    if (!(maskOf(p.get()) & kParName)) continue;
    started = true;
    OBJID id;
    if (started && GetParameterObjid(p.get(), channel, &id)) renames.emplace_back(id, nameOfItem(p.get()));
  }
  // Existing bands are renamed before new ones are created, so a new band can take a name that
  // another one has just given up.
  renameWithSwap(m_pContainer, holder, renames);
  // New bands.
  for (const auto& p : params) {
    OBJID id;
    // A parameter that already has an OBJID for this channel has its band. The OBJIDs are kept per
    // channel, so a two-channel point gets a band in each channel for the same parameter.
    if (GetParameterObjid(p.get(), channel, &id)) continue;
    const std::u16string name = nameOfItem(p.get());
    if (FAILED(HRCHECK(m_pContainer->CreateObject(&holder, name.c_str(), &CLSID_CalcBand, INVALID_GUID, &id))))
      continue;
    SetParameterObjid(p.get(), id, channel);
    // A band just created needs all its settings and set points written, whatever the user
    // touched.
    HRCHECK(p->SetChanged(~0u));
  }
  // Grid order.
  for (const auto& p : params) {
    OBJID id;
    if (GetParameterObjid(p.get(), channel, &id)) HRCHECK(m_pContainer->MoveObjectPosition(&id, 1024, INVALID_GUID));
  }
  for (const auto& p : params) {
    OBJID id;
    // A parameter without an OBJID at this point is one whose band could not be created. It is
    // reported and the others are still written.
    if (!GetParameterObjid(p.get(), channel, &id)) {
      HRCHECK(E_FAIL);
      continue;
    }
    SaveBandSettings(p.get(), id);
    SaveRegions(p.get(), id);
  }
}

void TPointsGrid::SaveBandSettings(IParameter* parameter, const OBJID& band) {
  ULONG kind = 0;
  HRCHECK(parameter->get_BandParam(&kind));
  const ULONG mask = maskOf(parameter);
  // Parameters of other kinds keep their name, order and set points, which the other steps write,
  // but have no band limits to store.
  if (kind != EN_BP_BAND || !(mask & kParAllBits)) return;
  EditedTemplate e = openForEdit(m_pContainer, band, IID_IParamTemplate);
  IParamTemplate* t = editedAs<IParamTemplate>(e, IID_IParamTemplate);
  PARAMREC_tag* P = t ? t->GetPtr() : nullptr;
  if (!P) {
    HRCHECK(E_POINTER);
    return;
  }
  ULONG c = 0;
  ULONG unit = 0, ranges = 0, centralKind = 0, rotation = 0;
  FLOAT high = 0, low = 0, centre = 0;
  LONG calculated = 0;
  HRCHECK(parameter->get_UnitType(&unit));
  HRCHECK(parameter->get_HighFrequency(&high));
  HRCHECK(parameter->get_LowFrequency(&low));
  HRCHECK(parameter->get_Calculated(&calculated));
  HRCHECK(parameter->get_BandRangesType(&ranges));
  HRCHECK(parameter->get_CentralFreqType(&centralKind));
  HRCHECK(parameter->get_CentralFrequency(&centre));
  HRCHECK(parameter->get_CentralFrequencyN(&rotation));
  if (mask & kParUnitType) {
    P->unit_type_id = static_cast<LONG>(unit);
    c |= CH_PARAM_unit_type_id;
  }
  if (mask & kParHighFreq) {
    P->band_high_range = high;
    c |= CH_PARAM_band_high_range;
  }
  if (mask & kParLowFreq) {
    P->band_low_range = low;
    c |= CH_PARAM_band_low_range;
  }
  if (mask & kParCalculated) {
    // The two meanings are opposite: a calculated band has the "measured" attribute cleared. The
    // other attribute bits stay as they are.
    if (calculated)
      P->Attributes &= ~SETTING_ATTR_measured;
    else
      P->Attributes |= SETTING_ATTR_measured;
    c |= CH_PARAM_attributes;
  }
  bool centralChanged = (mask & (kParCentFreq1 | kParCentFreq2)) != 0;
  if (mask & kParRangeType) {
    c |= CH_PARAM_band_type_id;
    // Turns the grid's range type into the stored one, which has no 4 in this list: types 1, 2, 3
    // stay, 4 becomes 5 and 5 becomes 6. Entry 0 only fills the index and is kept out by the range
    // check.
    static const LONG kBandTypes[] = {0, 1, 2, 3, 5, 6};
    if (ranges >= 1 && ranges <= 5) {
      P->band_type_id = kBandTypes[ranges];
      // After a change of type the centre frequency is due for writing even if its own cells were
      // not touched.
      if (ranges >= 2) centralChanged = true;
    } else {
      HRCHECK(E_FAIL);
    }
  }
  // Only the two deviation types are stored with a centre frequency; for the others a changed
  // centre cell is passed over.
  if ((ranges == E_BAND_RANGES_ABSDEVIATION_HZ || ranges == E_BAND_RANGES_RELDEVIATION_COEF) && centralChanged) {
    if (centralKind == E_CENTRAL_FREQ_NOTSET || centralKind == E_CENTRAL_FREQ_HZ ||
        centralKind == E_CENTRAL_FREQ_ROTOR) {
      // The variables for this rotation are seen to before the text that is formed from the same
      // rotation number is stored.
      if (centralKind == E_CENTRAL_FREQ_ROTOR && rotation != 0) EnsureModelVariables(rotation);
      HRCHECK(t->SetBandCentralFrequency(FormatCentralFrequency(centralKind, centre, rotation).c_str()));
    } else {
      HRCHECK(E_NOTIMPL);
    }
  }
  handBack(e, c);
}

namespace {

// Parallel lists: `classes[i]` is the class of `ids[i]`.
struct RegionChildren {
  std::vector<OBJID> ids;
  std::vector<GUID> classes;
};

}  // namespace

void TPointsGrid::SaveRegions(IParameter* parameter, const OBJID& holder) {
  const ULONG mask = maskOf(parameter);
  if (!(mask & kParSetpointBits)) return;
  RegionChildren children;
  CollectChildren(holder, children.ids, &children.classes);
  // `mask` tells which cells were changed and `set` which of them hold a value. Both are needed: a
  // cell the user emptied is in `mask` but not in `set`.
  ULONG set = 0;
  HRCHECK(parameter->ControlMask(&set));
  // The region of a class: made when needed, deleted when not; its template when needed.
  auto ensure = [&](const GUID& clsid, UINT nameId, bool needed) -> EditedTemplate {
    // The children were listed once before the first call. That is enough because each region
    // class is asked for only once, so a region created here is never searched for again.
    OBJID found = INVALID_OBJID;
    for (size_t i = 0; i < children.ids.size(); ++i)
      if (children.classes[i] == clsid) {
        found = children.ids[i];
        break;
      }
    // An empty result covers three cases, a region that is not wanted, one that could not be made
    // and one that could not be opened. The callers skip the region in each of them.
    if (!needed) {
      if (found != INVALID_OBJID) HRCHECK(m_pContainer->DeleteObject(&found));
      return {};
    }
    if (found == INVALID_OBJID) found = CreateNamedChild(holder, clsid, nameId);
    if (found == INVALID_OBJID) return {};
    return openForEdit(m_pContainer, found, IID_IParamRegionTemplate);
  };
  auto finish = [&](const EditedTemplate& e, PARAMREGIONREC_tag* R, ULONG c) {
    // A region that holds set points must be active, so an inactive one is switched on even if no
    // level changed. Without any change bit the template is not stored.
    if (R->is_active == 0) {
      R->is_active = 1;
      c |= CH_PARAMREGION_is_active;
    }
    if (c) handBack(e, c);
  };
  auto level = [&](PARAMREGIONREC_tag* R, ULONG& c, ULONG cellBit, ULONG changeBits, ULONG setBit, ULONG flag,
                   auto write) {
    // An untouched cell leaves the record alone. A changed cell with a value writes the value and
    // sets its flag; an emptied one only clears the flag, so the old number stays in the record
    // but no longer counts as set. The change bits are reported in both cases.
    if (!(mask & cellBit)) return;
    c |= changeBits;
    if (set & setBit) {
      write(R);
      R->Flags |= flag;
    } else {
      R->Flags &= ~flag;
    }
  };
  FLOAT hw = 0, ha = 0, lw = 0, la = 0, d = 0, sl = 0;
  ULONG days = 0;
  HRCHECK(parameter->get_HighWarningLevel(&hw));
  HRCHECK(parameter->get_HighAlarmLevel(&ha));
  HRCHECK(parameter->get_LowWarningLevel(&lw));
  HRCHECK(parameter->get_LowAlarmLevel(&la));
  HRCHECK(parameter->get_LevelD(&d));
  HRCHECK(parameter->get_LevelS(&sl));
  HRCHECK(parameter->get_TimeInterval(&days));
  // The grid has whole days and the record seconds: 30 days become 2592000. The product is formed
  // in 64 bits, and up to 24855 days fit into the LONG.
  const LONG seconds = static_cast<LONG>(static_cast<int64_t>(days) * 86400);

  // The four absolute levels share one region, so it stays while any of the low four bits of `set`
  // is on and is deleted when the last one goes.
  if (EditedTemplate e = ensure(CLSID_ParamRegionAbsVal, IDS_NAME_ABSVAL, (set & 0xF) != 0)) {
    IParamRegionTemplate* t = editedAs<IParamRegionTemplate>(e, IID_IParamRegionTemplate);
    if (PARAMREGIONREC_tag* R = t ? t->GetPtr() : nullptr) {
      ULONG c = 0;
      level(R, c, kParPP, CH_PARAMREGION_high_warning_level, E_SET_PP, PARAMREGION_FLAG_high_warning_level,
            [&](PARAMREGIONREC_tag* r) { r->high_warning_level = hw; });
      level(R, c, kParAP, CH_PARAMREGION_high_alarm_level, E_SET_AP, PARAMREGION_FLAG_high_alarm_level,
            [&](PARAMREGIONREC_tag* r) { r->high_alarm_level = ha; });
      level(R, c, kParPM, CH_PARAMREGION_low_warning_level, E_SET_PM, PARAMREGION_FLAG_low_warning_level,
            [&](PARAMREGIONREC_tag* r) { r->low_warning_level = lw; });
      level(R, c, kParAM, CH_PARAMREGION_low_alarm_level, E_SET_AM, PARAMREGION_FLAG_low_alarm_level,
            [&](PARAMREGIONREC_tag* r) { r->low_alarm_level = la; });
      finish(e, R, c);
    }
  }
  // What differs between the absolute and the relative change: the region's class and name, the
  // bit that says a value is present, the bit of the changed cell, and the value.
  struct Change {
    const GUID* clsid;
    UINT nameId;
    ULONG setBit;
    ULONG cellBit;
    FLOAT value;
  };
  const Change changes[] = {{&CLSID_ParamRegionAbsDiff, IDS_NAME_ABSDIFF, E_SET_DL, kParDL, d},
                            {&CLSID_ParamRegionRelDiff, IDS_NAME_RELDIFF, E_SET_SL, kParSL, sl}};
  for (const Change& ch : changes) {
    EditedTemplate e = ensure(*ch.clsid, ch.nameId, (set & ch.setBit) != 0);
    if (!e) continue;
    IParamRegionTemplate* t = editedAs<IParamRegionTemplate>(e, IID_IParamRegionTemplate);
    PARAMREGIONREC_tag* R = t ? t->GetPtr() : nullptr;
    if (!R) continue;
    ULONG c = 0;
    // One number from the grid becomes a band around zero: 5 is stored as +5 for the upper and −5
    // for the lower level. The two flags are set and cleared together.
    level(R, c, ch.cellBit, CH_PARAMREGION_high_warning_level | CH_PARAMREGION_low_warning_level, ch.setBit,
          PARAMREGION_FLAG_high_warning_level | PARAMREGION_FLAG_low_warning_level, [&](PARAMREGIONREC_tag* r) {
            r->high_warning_level = ch.value;
            r->low_warning_level = -ch.value;
          });
    // The interval is shared and goes into each of the two regions that exists. By itself it
    // creates none, since only `setBit` decides whether a region is needed.
    level(R, c, kParT, CH_PARAMREGION_time_interval, E_SET_T, PARAMREGION_FLAG_time_interval,
          [&](PARAMREGIONREC_tag* r) { r->time_interval = seconds; });
    finish(e, R, c);
  }
}

void TPointsGrid::SaveParameterRegions(IPoint* point, const OBJID& parameter) {
  const auto params = parametersOf(point);
  // The set points come from the first control parameter, as there are no bands to hold them.
  // Without one the stored regions stay untouched.
  if (params.empty()) return;
  SaveRegions(params.front().get(), parameter);
  HRCHECK(params.front()->SetChanged(0));
}

}  // namespace pageviewers
