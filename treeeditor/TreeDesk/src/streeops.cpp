// The container tree's operations: creating objects, the creatable classes, the two combo lists,
// the navigation history, the mode actions, the path text, the data filter, point numbering,
// the partner channel, device classes, the scale, and the shell events of the tree and of its
// action handler.
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

#include "qx/com.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qx/ui/messagebox.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_point.h"
#include "qxfw/registry.h"
#include "qxfwui/basemodule.h"
#include "cmdsupport.h"
#include "findframe.h"
#include "stree.h"

namespace treedesk {

namespace {

// CreateChild takes this result of CreateObject as "try the next number". Other failures end the
// creation and are shown to the user.
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80040050u);

std::u16string opsText(UINT id) {
  const auto w = TResLoader().w(id);
  return std::u16string(w.view());
}

// These classes share one limit in CreateChild: two kPcx25 and three kDrk210 under the same parent
// count as five. They are also the classes that DeviceClassOfType reports with flag 1, so a new
// portable class has to be added in both places.
bool isPortableDevice(const GUID& c) {
  return c == cls::kPcx25 || c == cls::kPcx45 || c == cls::kDrk210 || c == cls::kDrk220 || c == cls::kDrk740;
}

// A null item and a failed GetName both give an empty string, which matches none of the command
// names compared in TreeHandler::OnEvent.
std::u16string itemName(IUserControlCreator* item) {
  qx::WStringHolder name;
  if (!item || FAILED(item->GetName(name.get()))) return {};
  return name.text();
}

}  // namespace

// ---- creation ----

HRESULT TZELTSimpleContainerTree::WarnLimit(UINT id, unsigned limit) {
  // Builds the warning by replacing the first %u with the limit, so a text "At most %u" and a
  // limit of 4 become "At most 4". A text without %u is shown as it is. The result is E_ABORT
  // whatever the user does, so CreateChild can return it directly and the caller sees a failure
  // without a new object.
  const std::u16string format = opsText(id);
  // The resource text holds one %u.
  std::u16string text;
  const size_t at = format.find(u"%u");
  if (at == std::u16string::npos) {
    text = format;
  } else {
    const std::string n = std::to_string(limit);
    text = format.substr(0, at) + std::u16string(n.begin(), n.end()) + format.substr(at + 2);
  }
  const std::u16string caption = qApp ? QApplication::applicationDisplayName().toStdU16String() : std::u16string();
  MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
  return E_ABORT;
}

// Creates one object under parent, first checking the limits, then finding a free name, refreshing
// the object's properties and, for the two model classes, storing the default device. Errors are
// shown here, so callers need only the result. *pNew is set to INVALID_OBJID at the start and gets
// the new id only on the last step before S_OK.
HRESULT TZELTSimpleContainerTree::CreateChild(const OBJID& parent, const GUID& clsid, OBJID* pNew, bool numbered) {
  if (!pNew) return E_POINTER;
  *pNew = INVALID_OBJID;
  if (!m_pContainer) return E_FAIL;
  LPCWSTR display = m_pClassesInfo ? m_pClassesInfo->GetClassDisplayName(clsid) : nullptr;
  const std::u16string base = display ? display : u"";
  // Limits count the children the parent already has in the container.
  const bool machine = clsid == cls::kMachine;
  const bool device = isPortableDevice(clsid);
  // The children are enumerated only for the classes that have a limit. The count is taken before
  // creation, so a parent that already holds exactly the maximum refuses the next one.
  if (machine || device) {
    qx::ObjInfoHolder info;
    unsigned count = 0;
    if (SUCCEEDED(m_pContainer->EnumChildren(&parent, 3, info.get())))
      for (DWORD i = 0; i < info->nCount; ++i)
        if (machine ? info->aClassId[i] == cls::kMachine : isPortableDevice(info->aClassId[i])) ++count;
    if (machine && count >= kMaxMachines) return WarnLimit(17809, kMaxMachines);
    if (device && count >= kMaxDevices) return WarnLimit(17810, kMaxDevices);
  }
  // Set before CreateObject so that it is already true while the container creates the object. It
  // is taken back here only when the creation fails; after a success it is still true on return.
  m_bIsDirectCreate = true;
  OBJID created = INVALID_OBJID;
  HRESULT hr;
  if (numbered) {
    // Tries "base 1", "base 2" and so on until the container accepts a name. If the first two are
    // taken, the object becomes "base 3". The check for the largest unsigned value ends the loop
    // before n would wrap to 0.
    for (unsigned n = 1;; ++n) {
      const std::string num = std::to_string(n);
      const std::u16string name = base + u" " + std::u16string(num.begin(), num.end());
      hr = m_pContainer->CreateObject(&parent, name.c_str(), &clsid, m_pVariant->classId, &created);
      if (hr != kNameTaken || n == 0xFFFFFFFFu) break;
    }
  } else {
    // An unnumbered name gets a single try, so here a taken name is an error like the others and
    // is shown to the user.
    hr = m_pContainer->CreateObject(&parent, base.c_str(), &clsid, m_pVariant->classId, &created);
  }
  if (FAILED(hr)) {
    m_bIsDirectCreate = false;
    ShowContainerError(0, hr);
    return hr;
  }
  {
    qx::ComPtr<IUnknownContainerObject> object;
    if (SUCCEEDED(m_pContainer->OpenObject(&created, nullptr, IID_IUnknownContainerObject, object.put_void(), 0)) &&
        object)
      object->UpdateProp();
  }
  // A new model starts with the user's default device as its data source. The changed bit is added
  // to those already set, and both the value and the bit must be in place before SetDataTemplate
  // hands the template back to the storage.
  if (clsid == cls::kMachineModel || clsid == cls::kElementModel) {
    qx::ComPtr<IDataStorage> storage;
    HRESULT so = m_pContainer->OpenObject(&created, nullptr, IID_IDataStorage, storage.put_void(), 0);
    if (FAILED(so) || !storage) {
      if (SUCCEEDED(so)) so = E_NOINTERFACE;
      ShowContainerError(0, so);
      return so;
    }
    qx::ComPtr<IModelTemplate> tmpl;
    if (SUCCEEDED(storage->GetDataTemplate(IID_IModelTemplate, tmpl.put_void())) && tmpl && tmpl->GetPtr()) {
      tmpl->GetPtr()->data_source = static_cast<LONG>(GetDefaultDevice());
      tmpl->SetChanged(tmpl->GetChanged() | CH_MODEL_data_source);
      storage->SetDataTemplate(tmpl.get());
    }
  }
  *pNew = created;
  return S_OK;
}

// Finds the classes that may be created under a parent: the children of the parent's rule, less
// the exceptions of each class already present. If the rule allows A and B and an existing class
// excludes B, only A is left. The result is appended to out, which is not cleared, and the return
// value tells whether out holds anything at all.
bool TZELTSimpleContainerTree::GetCreatableClasses(const GUID& parentClass, const OBJID& parent, DWORD count,
                                                   const GUID* existing, std::vector<GUID>& out) {
  GUID c = parentClass;
  if (c == cls::kDivision && m_pContainer) {
    OBJID a = parent;
    // A division has no say of its own: its nearest ancestor that is not a division supplies the
    // rule. Division in division in plant therefore uses the plant's rule. If the climb fails, the
    // loop stops and the class reached so far is looked up.
    while (c == cls::kDivision) {
      OBJID up;
      if (FAILED(m_pContainer->GetParent(&a, &up)) || FAILED(m_pContainer->GetObjectClass(&up, &c))) break;
      a = up;
    }
  }
  const auto ruleOf = [&](const GUID& k) -> const tagCreateStructElem* {
    for (const tagCreateStructElem& r : m_CreateRules)
      if (r.clsid == k) return &r;
    return nullptr;
  };
  const tagCreateStructElem* rule = ruleOf(c);
  if (!rule) return false;
  // A copy, because the exceptions are erased from it and m_CreateRules must stay unchanged for
  // the next call.
  std::vector<GUID> candidates = rule->children;
  for (DWORD i = 0; i < count && existing; ++i)
    if (const tagCreateStructElem* er = ruleOf(existing[i]))
      for (const GUID& x : er->exceptions) std::erase(candidates, x);
  out.insert(out.end(), candidates.begin(), candidates.end());
  return !out.empty();
}

// ---- the combo lists ----

void TZELTSimpleContainerTree::FillObjectList() {
  // The entries are freed before the container is checked, so without a container, or after a
  // failed search, the list is left empty and not stale.
  for (tagObjectList* e : m_ObjectList) delete e;
  m_ObjectList.clear();
  if (!m_pContainer) return;
  const OBJID parent = ObjectListParent();
  qx::ObjInfoHolder info;
  const HRESULT hr =
      m_pContainer->FindSubChildren(&parent, &m_pVariant->listedClass, nullptr, 0, 0x9C7, info.get());
  if (FAILED(hr)) {
    ShowContainerError(0, hr);
    return;
  }
  const auto names = info.names();
  for (DWORD i = 0; i < info->nCount; ++i)
    m_ObjectList.push_back(new tagObjectList{info->aClassId[i], info->aObjectId[i], i < names.size() ? names[i] : u""});
  // The entry for creating a new object comes last and has INVALID_OBJID in place of an id. Code
  // that looks up an id must therefore test it for validity first, or it would find this entry.
  if (m_pVariant->editable && m_pVariant->objectNewCaption)
    m_ObjectList.push_back(new tagObjectList{m_pVariant->listedClass, INVALID_OBJID, opsText(m_pVariant->objectNewCaption)});
}

// Builds the path shown before a shop's name from the divisions and stations above it, stopping at
// the first ancestor of another class. Each name is put in front of the text so far: for a shop in
// B, itself in A, the prefix is first "B\" and then "A\B\".
std::u16string TZELTSimpleContainerTree::ShopPrefix(const OBJID& shop) {
  std::u16string prefix;
  OBJID a = shop;
  for (;;) {
    OBJID up;
    GUID c;
    if (FAILED(m_pContainer->GetParent(&a, &up)) || FAILED(m_pContainer->GetObjectClass(&up, &c))) break;
    if (c != cls::kDivision && c != cls::kStation) break;
    qx::ObjInfoHolder info;
    if (FAILED(m_pContainer->GetObjectsInfo(&up, 1, 4, info.get()))) break;
    const auto names = info.names();
    prefix = (names.empty() ? u"" : names.front()) + u"\\" + prefix;
    a = up;
  }
  return prefix;
}

// Determines the current plant and lists its shops. The object list is emptied as well, so callers
// that still show it must fill it again, as RefreshShopList does.
void TZELTSimpleContainerTree::FillShopList() {
  for (tagObjectList* e : m_ObjectList) delete e;
  m_ObjectList.clear();
  for (tagObjectList* e : m_ShopList) delete e;
  m_ShopList.clear();
  if (!m_pContainer) return;
  m_CurrentPlant = INVALID_OBJID;
  if (m_pSelected && m_pSelected->data) {
    OBJID a = m_pSelected->data->objid;
    GUID c = m_pSelected->data->clsid;
    // Climbs from the selected node to the plant that contains it; a selected plant is taken at
    // once. If the climb runs out of parents, the id becomes invalid and the fallback below
    // chooses a plant.
    while (c != m_pVariant->plantClass) {
      OBJID up;
      if (FAILED(m_pContainer->GetParent(&a, &up)) || !qx::isValidObjid(up) ||
          FAILED(m_pContainer->GetObjectClass(&up, &c))) {
        a = INVALID_OBJID;
        break;
      }
      a = up;
    }
    m_CurrentPlant = a;
  }
  // Without a plant from the selection the first one below the root is used. If there is none, an
  // editable tree creates a numbered one, while a read-only tree leaves the shop list empty.
  if (!qx::isValidObjid(m_CurrentPlant)) {
    qx::ObjInfoHolder plants;
    if (SUCCEEDED(m_pContainer->FindSubChildren(&m_RootObjid, &m_pVariant->plantClass, nullptr, 0, 0x9C7,
                                                plants.get())) &&
        plants->nCount > 0)
      m_CurrentPlant = plants->aObjectId[0];
    else if (m_pVariant->editable && FAILED(CreateChild(m_RootObjid, m_pVariant->plantClass, &m_CurrentPlant, true)))
      return;
    if (!qx::isValidObjid(m_CurrentPlant)) return;
  }
  qx::ObjInfoHolder shops;
  const HRESULT hr =
      m_pContainer->FindSubChildren(&m_CurrentPlant, &m_pVariant->shopClass, nullptr, 0, 0x9C7, shops.get());
  if (FAILED(hr)) {
    ShowContainerError(0, hr);
    return;
  }
  const auto names = shops.names();
  for (DWORD i = 0; i < shops->nCount; ++i)
    m_ShopList.push_back(new tagObjectList{shops->aClassId[i], shops->aObjectId[i],
                                           ShopPrefix(shops->aObjectId[i]) + (i < names.size() ? names[i] : u"")});
  if (m_pVariant->editable && m_pVariant->shopNewCaption)
    m_ShopList.push_back(new tagObjectList{m_pVariant->shopClass, INVALID_OBJID, opsText(m_pVariant->shopNewCaption)});
}

// Items are added in list order, so a combo index is also an index into the list; chosenEntry
// relies on this. Signals are blocked because clearing and adding would otherwise report index
// changes for a half-filled combo.
void refillCombo(QComboBox* combo, const std::vector<tagObjectList*>& list) {
  combo->blockSignals(true);
  combo->clear();
  for (tagObjectList* e : list)
    combo->addItem(QString::fromStdU16String(e->name), QVariant::fromValue(static_cast<void*>(e)));
  combo->blockSignals(false);
}

// Shows or hides the object combo and, when showing, loads it from m_ObjectList as it stands; the
// caller fills the list beforehand. The flag is kept even without a form, since ListObjectsOfShop
// and RefreshObjectList test it.
void TZELTSimpleContainerTree::ShowObjectList(bool show, int index) {
  m_bObjectListShown = show;
  if (!m_pForm) return;
  m_pForm->m_pPrevSelected = nullptr;
  if (!show) {
    m_pForm->ComboPanel->hide();
    return;
  }
  m_pForm->ComboPanel->show();
  refillCombo(m_pForm->ComboList, m_ObjectList);
  // With -1 as the remembered index, the handler sees any chosen entry as a change. It is called
  // directly because Qt already makes the first item current while the combo is filled with
  // signals blocked, so setCurrentIndex(0) then emits nothing.
  m_pForm->m_nObjectListIndex = -1;
  m_pForm->ComboList->setCurrentIndex(index);
  m_pForm->ObjectListChanged();
}

// Works as ShowObjectList does, for the shop combo and m_ShopList. FillShopList has to run first,
// and the remembered index is reset for the same reason.
void TZELTSimpleContainerTree::ShowShopList(bool show, int index) {
  m_bShopListShown = show;
  if (!m_pForm) return;
  m_pForm->m_pPrevSelected = nullptr;
  if (!show) {
    m_pForm->AddComboPanel->hide();
    return;
  }
  m_pForm->AddComboPanel->show();
  refillCombo(m_pForm->AddComboList, m_ShopList);
  m_pForm->m_nShopListIndex = -1;
  m_pForm->AddComboList->setCurrentIndex(index);
  m_pForm->ShopListChanged();
}

// Only in MACHINE mode, and only once a shop is known, is the object list limited to one shop. In
// the other modes a shop remembered from earlier is ignored and the search starts at the root.
OBJID TZELTSimpleContainerTree::ObjectListParent() const {
  return m_sMode == u"MACHINE" && qx::isValidObjid(m_ObjectListShop) ? m_ObjectListShop : m_RootObjid;
}

// The shop must be stored before FillObjectList, which reads it through ObjectListParent. When the
// object combo is hidden the list is still rebuilt, but the form is left alone.
void TZELTSimpleContainerTree::ListObjectsOfShop(const OBJID& shop) {
  if (m_sMode != u"MACHINE") return;
  m_ObjectListShop = shop;
  FillObjectList();
  if (!m_bObjectListShown || !m_pForm) return;
  refillCombo(m_pForm->ComboList, m_ObjectList);
  m_pForm->m_nObjectListIndex = -1;
  m_pForm->ComboList->setCurrentIndex(0);
  m_pForm->ObjectListChanged();
}

namespace {
// Gives INVALID_OBJID both for no choice and for the entry that creates a new object, so the
// refresh methods treat the two alike and fall back to the first entry.
OBJID chosenEntry(const QComboBox* combo, const std::vector<tagObjectList*>& list) {
  const int cur = combo->currentIndex();
  return cur >= 0 && static_cast<size_t>(cur) < list.size() ? list[static_cast<size_t>(cur)]->objid : INVALID_OBJID;
}
}  // namespace

// Reloads the object list while keeping the chosen object, which may have moved to another index.
// If it is still there, only the index is updated and the handler is not called. If it is gone,
// the first entry is chosen and the handler runs.
void TZELTSimpleContainerTree::RefreshObjectList() {
  if (!m_bObjectListShown || !m_pForm) return;
  // The id is copied out before the fill, because FillObjectList deletes the entry it comes from.
  const OBJID kept = chosenEntry(m_pForm->ComboList, m_ObjectList);
  FillObjectList();
  refillCombo(m_pForm->ComboList, m_ObjectList);
  const int found = qx::isValidObjid(kept) ? ObjectListIndex(kept) : -1;
  if (found >= 0) {
    m_pForm->ComboList->setCurrentIndex(found);
    m_pForm->m_nObjectListIndex = found;
  } else {
    m_pForm->ComboList->setCurrentIndex(0);
    m_pForm->m_nObjectListIndex = -1;
    m_pForm->ObjectListChanged();
  }
}

void TZELTSimpleContainerTree::RefreshShopList() {
  if (!m_bShopListShown || !m_pForm) return;
  // Both choices are read now because FillShopList deletes the entries of both lists.
  const OBJID kept = chosenEntry(m_pForm->AddComboList, m_ShopList);
  const OBJID keptObject = chosenEntry(m_pForm->ComboList, m_ObjectList);
  FillShopList();
  refillCombo(m_pForm->AddComboList, m_ShopList);
  const int found = qx::isValidObjid(kept) ? ShopListIndex(kept) : -1;
  m_pForm->AddComboList->setCurrentIndex(found >= 0 ? found : 0);
  // A shop that is no longer listed gives -1 here, so the handler sees a change and takes up the
  // first entry.
  m_pForm->m_nShopListIndex = found;
  m_pForm->ShopListChanged();
  // The shop stayed, so its change handler did nothing; the object list the fill emptied is listed
  // again, keeping its chosen object.
  if (found < 0 || m_sMode != u"MACHINE" || !m_bObjectListShown || !m_ObjectList.empty()) return;
  FillObjectList();
  refillCombo(m_pForm->ComboList, m_ObjectList);
  const int again = qx::isValidObjid(keptObject) ? ObjectListIndex(keptObject) : -1;
  if (again >= 0) {
    m_pForm->ComboList->setCurrentIndex(again);
    m_pForm->m_nObjectListIndex = again;
  } else {
    m_pForm->ComboList->setCurrentIndex(0);
    m_pForm->m_nObjectListIndex = -1;
    m_pForm->ObjectListChanged();
  }
}

// Returns the first match or -1. An invalid id would match the entry for a new object, so callers
// check the id beforehand.
int TZELTSimpleContainerTree::ObjectListIndex(const OBJID& object) const {
  for (size_t i = 0; i < m_ObjectList.size(); ++i)
    if (m_ObjectList[i]->objid == object) return static_cast<int>(i);
  return -1;
}

int TZELTSimpleContainerTree::ShopListIndex(const OBJID& object) const {
  for (size_t i = 0; i < m_ShopList.size(); ++i)
    if (m_ShopList[i]->objid == object) return static_cast<int>(i);
  return -1;
}

// ---- history ----

bool TZELTSimpleContainerTree::ClearHistory() {
  m_History.clear();
  m_nHistoryPos = -1;
  if (m_pAction) {
    m_pAction->DisableAction(u"TREE_FORWARD");
    m_pAction->DisableAction(u"TREE_BACK");
    m_pAction->DisableAction(u"TREE_UP");
  }
  return true;
}

void TZELTSimpleContainerTree::AppendHistory(TTreeNode* node) {
  if (!node) return;
  // The current entry is not repeated: a tree shown again with its selection unchanged would
  // otherwise make Back lead to the node already shown.
  if (m_nHistoryPos >= 0 && m_nHistoryPos < static_cast<int>(m_History.size()) &&
      m_History[static_cast<size_t>(m_nHistoryPos)] == node)
    return;
  // A new entry goes to the end and becomes the current one, even after going back. With A, B, C
  // and the position on B, adding D gives A, B, C, D with the position on D.
  m_History.push_back(node);
  m_nHistoryPos = static_cast<int>(m_History.size()) - 1;
}

// Selects the previous entry and tells whether another step back remains; on false, TreeHandler
// disables the button. With A, B, C and the position on C, the first call selects B and returns
// true, the second selects A and returns false, provided Select leaves the history alone.
bool TZELTSimpleContainerTree::HistoryBack() {
  if (!m_pSelected) return false;
  m_nHistoryPos = std::min(m_nHistoryPos, static_cast<int>(m_History.size()));
  if (m_nHistoryPos > 0) {
    if (m_pForm) m_pForm->m_bNavigating = false;
    Select(m_History[m_nHistoryPos - 1]);
    --m_nHistoryPos;
    if (m_pAction) m_pAction->EnableAction(u"TREE_FORWARD");
  }
  return m_nHistoryPos > 0;
}

// The counterpart of HistoryBack: the result tells whether a further entry follows, and a
// successful step enables TREE_BACK because there is now an entry to return to.
bool TZELTSimpleContainerTree::HistoryForward() {
  // Without a following entry the position stays where it is.
  if (m_nHistoryPos + 1 >= static_cast<int>(m_History.size())) return false;
  ++m_nHistoryPos;
  if (m_pForm) m_pForm->m_bNavigating = false;
  Select(m_History[m_nHistoryPos]);
  if (m_pAction) m_pAction->EnableAction(u"TREE_BACK");
  return m_nHistoryPos + 1 < static_cast<int>(m_History.size());
}

// Returns whether the parent just selected has a parent itself, so the Up button is disabled on
// reaching the top and not one click later.
bool TZELTSimpleContainerTree::GoToParent() {
  if (!m_pSelected || !m_pSelected->parent) return false;
  TTreeNode* p = m_pSelected->parent;
  Select(p);
  return p->parent != nullptr;
}

// ---- actions, path, filter ----

void TZELTSimpleContainerTree::ApplyModeActions() {
  if (!m_pAction) return;
  qx::ComPtr<IUserMenuItem> item;
  if (SUCCEEDED(m_pAction->GetActionItem(m_sMode.c_str(), IID_IUserMenuItem, 1, item.put_void())) && item)
    item->SetFlags(15);
  for (const char16_t* p : {u"STANDART", u"FRAMESCTR", u"EVENTLOG"}) m_pAction->ShowPanel(p);
  m_pAction->DisableAction(u"UNDO");
  if (m_pVariant->classId == cls::kTreeAnalysis) {
    m_pAction->HidePanel(u"TREE_EDIT");
    m_pAction->HidePanel(u"PAGE_EDIT");
    m_pAction->DisableAction(u"EDITING");
  } else {
    m_pAction->ShowPanel(u"TREE_EDIT");
    m_pAction->ShowPanel(u"PAGE_EDIT");
    m_pAction->EnableAction(u"EDITING");
  }
}

// Shows either the object's name or its full path in the path item. If the container cannot supply
// the text, the method returns early and the previous caption stays.
void TZELTSimpleContainerTree::UpdatePathText() {
  if (!m_pSelected || !m_pSelected->data || !m_pPathItem || !m_pContainer) return;
  const OBJID& o = m_pSelected->data->objid;
  std::u16string text;
  if (!m_bFullPath) {
    char16_t buf[260] = {};
    DWORD len = 0;
    if (FAILED(m_pContainer->GetObjectName(&o, 260, buf, &len))) return;
    // Guarantees a terminated string even if a name fills the whole buffer.
    buf[259] = 0;
    text = buf;
  } else {
    qx::WStringHolder path;
    if (FAILED(m_pContainer->GetPathToSubParent(&o, nullptr, nullptr, path.get()))) return;
    text = path.text();
    // The search starts at index 2 to pass over a leading double backslash, and the first
    // component is then cut off. For "\\Db\Plant\Shop" the backslash is found at index 4, which
    // leaves "\Plant\Shop".
    const size_t at = text.find(u'\\', 2);
    if (at != std::u16string::npos) text = text.substr(at);
  }
  m_pPathItem->SetCaption(text.c_str());
  m_pPathItem->SetHint(text.c_str());
}

// Sets each node's mark for the given category and repaints the tree. EvDataChanged must have
// filled m_FilterClasses before this call, since an empty list is what marks every node when no
// category is given.
void TZELTSimpleContainerTree::ApplyDataFilter(const GUID& category) {
  TWaitCursor wait;
  const std::u16string key = qx::guidToString(category);
  for (tagNode* r : m_Nodes) {
    if (!r) continue;
    r->dataMark = m_FilterClasses.empty();
    if (category == INVALID_GUID) continue;
    // The answer is remembered per node and category, so choosing a category again does not
    // compute the marks anew. A node without a valid id is stored as unmarked.
    const auto it = r->markCache.find(key);
    if (it != r->markCache.end()) {
      r->dataMark = it->second;
      continue;
    }
    r->dataMark = qx::isValidObjid(r->objid) && ComputeDataMark(r->objid);
    r->markCache[key] = r->dataMark;
  }
  // The marks are changed directly in the nodes, without a model signal, so the view has to be
  // told to repaint.
  if (m_pForm) m_pForm->TreeView->viewport()->update();
}

// ---- points ----

int TZELTSimpleContainerTree::FindPartnerChannel(const OBJID& object, OBJID* pPartner) {
  if (!pPartner || !m_pContainer) return 1;
  OBJID multi;
  // Compared with S_OK and not tested with FAILED, so a success code such as S_FALSE also counts
  // as no multi point found.
  if (m_pContainer->FindSubParent(&object, &cls::kMultiPoint, nullptr, &multi) != S_OK || !qx::isValidObjid(multi))
    return 1;
  GUID c;
  if (FAILED(m_pContainer->GetObjectClass(&object, &c))) return 1;
  qx::ObjInfoHolder info;
  if (FAILED(m_pContainer->FindSubChildren(&multi, &c, nullptr, 0, 1, info.get()))) return 1;
  for (DWORD i = 0; i < info->nCount; ++i)
    if (info->aObjectId[i] != object) {
      *pPartner = info->aObjectId[i];
      return 0;
    }
  return 1;
}

// Numbers the points below object from 1 in the order the container lists them. Neighbouring
// points of one multi point share a number: a single point, two channels of one multi point and
// another single point get 1, 2, 2, 3.
HRESULT TZELTSimpleContainerTree::RenumberPoints(const OBJID& object) {
  if (!m_pContainer) return E_FAIL;
  qx::ObjInfoHolder points;
  HRESULT hr = m_pContainer->FindSubChildren(&object, &cls::kPoint, nullptr, 0, 1, points.get());
  if (FAILED(hr)) return hr;
  hr = S_OK;
  LONG number = 0;
  OBJID previous = INVALID_OBJID;
  for (DWORD i = 0; i < points->nCount; ++i) {
    const OBJID& p = points->aObjectId[i];
    OBJID multi;
    if (m_pContainer->FindSubParent(&p, &cls::kMultiPoint, nullptr, &multi) != S_OK) multi = INVALID_OBJID;
    // Points outside a multi point have an invalid id here and always advance the number;
    // otherwise two single points in a row would compare equal and share one. Channels share a
    // number only when they follow each other directly.
    if (!qx::isValidObjid(multi) || multi != previous) ++number;
    previous = multi;
    qx::ComPtr<IDataStorage> storage;
    hr = m_pContainer->OpenObject(&p, nullptr, IID_IDataStorage, storage.put_void(), 0);
    // A point whose storage cannot be opened is passed over, but its number is already used up, so
    // the points after it keep the numbers of their places.
    if (FAILED(hr) || !storage) continue;
    qx::ComPtr<IPtLinkTemplate> tmpl;
    hr = storage->GetDataTemplate(IID_IPtLinkTemplate, tmpl.put_void());
    if (FAILED(hr) || !tmpl || !tmpl->GetPtr()) continue;
    tmpl->GetPtr()->point_number = number;
    tmpl->SetChanged(CH_PTLINK_point_number);
    hr = storage->SetDataTemplate(tmpl.get());
    // The properties are refreshed after the template is stored, so that they can take up the new
    // number.
    qx::ComPtr<IUnknownContainerObject> o;
    if (SUCCEEDED(m_pContainer->OpenObject(&p, nullptr, IID_IUnknownContainerObject, o.put_void(), 0)) && o)
      o->UpdateProp();
  }
  return hr;
}

// Renumbers the object itself and then those linked objects whose link flags contain 0x10000,
// stopping at the first failure. If the links cannot be read, the result of the first renumbering
// is returned.
HRESULT TZELTSimpleContainerTree::RenumberPointsOfLinks(const OBJID& object) {
  HRESULT hr = RenumberPoints(object);
  if (FAILED(hr) || !m_pContainer) return hr;
  qx::ObjInfoHolder links;
  if (FAILED(m_pContainer->EnumLinks(&object, 0x41, links.get()))) return hr;
  for (DWORD i = 0; i < links->nCount && SUCCEEDED(hr); ++i)
    if (links->aFlags && (links->aFlags[i] & 0x10000)) hr = RenumberPoints(links->aObjectId[i]);
  return hr;
}

// Types 5, 8 and 12 set only the flag, and unknown types set neither output. Callers must
// therefore initialise both values before the call.
void TZELTSimpleContainerTree::DeviceClassOfType(LONG type, GUID* pClass, int* pFlag) {
  if (!pClass || !pFlag) return;
  switch (type) {
    case 3: *pClass = cls::kPcx25; *pFlag = 1; break;
    case 4: *pClass = cls::kPcx45; *pFlag = 1; break;
    case 5:
    case 8: *pFlag = 0; break;
    case 6: *pClass = cls::kDrk410; *pFlag = 0; break;
    case 7: *pClass = cls::kDrk411; *pFlag = 0; break;
    case 9: *pClass = cls::kDrk210; *pFlag = 1; break;
    case 10: *pClass = cls::kDrk220; *pFlag = 1; break;
    case 11: *pClass = cls::kDrk740; *pFlag = 1; break;
    case 12: *pFlag = 1; break;
    default: break;
  }
}

void TZELTSimpleContainerTree::ApplyScale() {
  if (!m_pForm) return;
  // The values given here are the starting point for ReadUIScale, which receives the structure to
  // fill in.
  tagUIScale scale{100, 8, 8};
  ReadUIScale(scale);
  QFont font = m_pForm->font();
  font.setPointSize(scale.nScaledFontSize);
  m_pForm->setFont(font);
  // The font height in pixels (a Windows font height is its negative).
  const int pixels = QFontMetrics(font).height();
  for (QComboBox* c : {m_pForm->ComboList, m_pForm->AddComboList}) {
    // The combo height and the icons follow the font. A font 16 pixels high gives combos of 28
    // pixels and icons of 22 by 22, which leaves 6 pixels around the icon in total.
    c->setFixedHeight(12 + pixels);
    c->setIconSize(QSize(6 + pixels, 6 + pixels));
  }
  m_pForm->ComboPanel->adjustSize();
  m_pForm->AddComboPanel->adjustSize();
  if (m_pForm->layout()) m_pForm->layout()->activate();
}

// ---- shell and frame events ----

HRESULT TZELTSimpleContainerTree::OnEvent(IUnknown* pSender, LONG type, LONG) {
  switch (type) {
    case 1: {
      qx::ComPtr<IUserControlCreator> item;
      qx::ComPtr<IUserMenuItem> menu;
      qx::ComPtr<IUserButton> button;
      if (pSender) {
        pSender->QueryInterface(IID_IUserMenuItem, menu.put_void());
        pSender->QueryInterface(IID_IUserButton, button.put_void());
      }
      if (!menu && !button) return S_FALSE;
      // The sender's name picks the form's command.
      IUserControlCreator* named = menu ? static_cast<IUserControlCreator*>(menu.get()) : button.get();
      if (m_pForm) m_pForm->RunCommand(itemName(named));
      return S_OK;
    }
    case 8:
      ApplyScale();
      return S_OK;
    case 16: {
      // The objects to show come as the sender (an IDragOBJID).
      qx::ComPtr<IDragOBJID> list;
      if (pSender && SUCCEEDED(pSender->QueryInterface(IID_IDragOBJID, list.put_void())) && list &&
          list->GetCount() > 0 && list->GetObjid(0))
        ShowObject(*list->GetObjid(0));
      return S_OK;
    }
    // The sender supplies an empty carrier, which is filled with the id and class of the selected
    // node. Without a selection it is left as it came.
    case 32: {
      qx::ComPtr<IDragOBJIDInit> init;
      if (pSender && SUCCEEDED(pSender->QueryInterface(IID_IDragOBJIDInit, init.put_void())) && init &&
          m_pSelected && m_pSelected->data) {
        init->Clear();
        init->SetInitInfo(&m_pSelected->data->objid, &m_pSelected->data->clsid);
      }
      return S_OK;
    }
    default:
      return S_FALSE;
  }
}

// Reacts to data events of the frame and then passes each of them on to the base class. The frame
// flags are masked out only for the comparisons; the base receives dwType unchanged.
HRESULT TZELTSimpleContainerTree::EvDataChanged(IUnknown* pSender, DWORD dwType, IUnknown* pData) {
  const DWORD code = dwType & ~F_FRAME_FLAGS;
  const bool analysis = m_pVariant->classId == cls::kTreeAnalysis;
  qx::ComPtr<IDragOBJID> list;
  if (pData) pData->QueryInterface(IID_IDragOBJID, list.put_void());
  if (code == 14 && analysis) {
    // Read before the list is cleared, so that below a change from no filter to no filter can skip
    // the walk over the nodes.
    const bool wasEmpty = m_FilterClasses.empty();
    m_FilterClasses.clear();
    GUID category = INVALID_GUID;
    if (list && list->GetCount() > 0 && list->GetClass(0)) {
      category = *list->GetClass(0);
      qx::ComPtr<ICatInformation> cats;
      if (SUCCEEDED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICatInformation, cats.put_void())) &&
          cats) {
        qx::ComPtr<IEnumGUID> e;
        CATID implemented = category;
        // The filter consists of the classes registered in the component category that the sender
        // names. They are fetched one at a time until Next no longer returns S_OK.
        if (SUCCEEDED(cats->EnumClassesOfCategories(1, &implemented, 0, nullptr, e.put())) && e) {
          GUID g;
          ULONG got = 0;
          while (e->Next(1, &g, &got) == S_OK && got == 1) m_FilterClasses.push_back(g);
        }
      }
    }
    if (!(wasEmpty && m_FilterClasses.empty())) ApplyDataFilter(category);
    m_FilterCategory = category;
  } else if (code == 15 && analysis) {
    IUnknown* carrier = pData;
    // Takes the same path as shell event 16, so the first object in the carrier is shown in the
    // tree.
    OnEvent(carrier, 16, 0);
  } else if (code == 21) {
    if (list && list->GetCount() > 0 && list->GetObjid(0)) RenumberPointsOfLinks(*list->GetObjid(0));
  } else if (code == 19) {
    Command(F_EO_SETFOCUS);
  }
  return TUnknownT::EvDataChanged(pSender, dwType, pData);
}

// Switches the tree to another mode. S_FALSE means that nothing was changed, either because the
// mode is already active or because PagesPending is not zero.
HRESULT TZELTSimpleContainerTree::ModeEvent(IUserMenuItem* item, const std::u16string& name) {
  if (name == m_sMode || PagesPending() != 0) return S_FALSE;
  // The mode must be set before the lists are filled, because ObjectListParent and
  // ListObjectsOfShop depend on it.
  m_sMode = name;
  ClearHistory();
  const auto showAll = [this] {
    ShowObjectList(false, 0);
    LoadChildren(nullptr, m_RootObjid, 1);
    Select(m_model->first());
  };
  if (name == u"SHOW_LIST") {
    FillObjectList();
    ShowObjectList(true, 0);
  } else if (name == u"ALL_MODEL") {
    showAll();
  } else if (name == u"SEGMENT") {
    ShowObjectList(false, 0);
    FillShopList();
    ShowShopList(true, 0);
  } else if (name == u"PLANT") {
    ShowShopList(false, 0);
    showAll();
  } else if (name == u"MACHINE") {
    // The order matters: FillShopList empties the object list, so the object combo is first shown
    // empty. Showing it sets m_bObjectListShown, without which ListObjectsOfShop would not put a
    // shop's objects into the combo.
    FillShopList();
    ShowObjectList(true, 0);
    ShowShopList(true, 0);
  }
  if (item) item->SetFlags(15);
  return S_OK;
}

// ---- TreeHandler ----

HRESULT TreeHandler::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUserEventHandler) return ReturnInterface(static_cast<IUserEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Handles clicks from the action bar. Buttons are tried first, then menu items; navigation, modes
// and panel switches are dealt with here, and editing commands go to the tree's OnEvent. Names
// that are not listed are accepted with S_OK and have no effect.
HRESULT TreeHandler::OnEvent(IUnknown* pSender, LONG type, LONG data) {
  if (type != 1 || !pSender || !m_pTree) return S_FALSE;
  TZELTSimpleContainerTree& t = *m_pTree;
  qx::ComPtr<IUserButton> button;
  if (SUCCEEDED(pSender->QueryInterface(IID_IUserButton, button.put_void())) && button) {
    const std::u16string name = itemName(button.get());
    HRESULT hr = S_OK;
    if (name == u"TREE_UP") {
      // The navigation methods return false when no further step is possible, and the button is
      // then disabled. The same holds for Back and Forward below.
      if (!t.GoToParent() && t.m_pAction) t.m_pAction->DisableAction(u"TREE_UP");
    } else if (name == u"TREE_BACK") {
      if (!t.HistoryBack() && t.m_pAction) t.m_pAction->DisableAction(u"TREE_BACK");
    } else if (name == u"TREE_FORWARD") {
      if (!t.HistoryForward() && t.m_pAction) t.m_pAction->DisableAction(u"TREE_FORWARD");
    } else if (name == u"UNDO" || name == u"DELETE_SOME" || name == u"RENAME" || name == u"MOVE_UP" ||
               name == u"MOVE_DOWN" || name == u"COPY_TO" || name == u"PASTE_FROM") {
      hr = t.OnEvent(pSender, type, data);
    }
    // Anything but S_OK counts, so S_FALSE from the tree ends the process too. Only the forwarded
    // commands can change hr; the navigation buttons leave it at S_OK.
    if (hr != S_OK) {
      // An action the tree cannot carry out leaves it in an unknown state: the process ends.
      qx::fw::FatalInternalError("[stree_class [TreeHandler::OnEvent] ] - IUserButton");
    }
    return S_OK;
  }
  qx::ComPtr<IUserMenuItem> item;
  if (FAILED(pSender->QueryInterface(IID_IUserMenuItem, item.put_void())) || !item) return S_FALSE;
  // Starts at 0, so an item that does not report its flags is treated as switched off.
  LONG state = 0;
  item->GetFlags(&state);
  const std::u16string name = itemName(item.get());
  if (name == u"SHOW_LIST" || name == u"ALL_MODEL" || name == u"SEGMENT" || name == u"PLANT" || name == u"MACHINE")
    return t.ModeEvent(item.get(), name);
  if (name == u"OBJECT_PATH") {
    // Bit 4 is the switched-on state. The new flags are 3 or 7, which differ only in that bit (3 +
    // 4 = 7), so each click reverses it. STATUS_PANEL and CONTROL_PANEL below work the same way.
    if (state & 4) {
      t.m_bFullPath = false;
      item->SetFlags(3);
    } else {
      t.m_bFullPath = true;
      item->SetFlags(7);
    }
    // Called after m_bFullPath has changed, since that flag decides whether the name or the path
    // is shown.
    t.UpdatePathText();
    return S_OK;
  }
  if (name == u"STATUS_PANEL") {
    if (t.m_pPathItem) t.m_pPathItem->SetParam(2, (state & 4) ? 0 : 1);
    item->SetFlags((state & 4) ? 3 : 7);
    return S_OK;
  }
  if (name == u"CONTROL_PANEL") {
    if (t.m_pAction) {
      if (state & 4)
        t.m_pAction->HidePanel(nullptr);
      else
        t.m_pAction->ShowPanel(nullptr);
    }
    item->SetFlags((state & 4) ? 3 : 7);
    return S_OK;
  }
  for (const char16_t* n : {u"UNDO", u"DELETE_SOME", u"ADD", u"RENAME", u"MOVE_UP", u"MOVE_DOWN", u"CUT", u"COPY_TO",
                            u"PASTE_FROM", u"CREATE_SOME", u"EXPORT", u"IMPORT"})
    if (name == n) return t.OnEvent(pSender, type, data);
  return S_OK;
}

}  // namespace treedesk

namespace treedesk {

// ---- the Add window ----

void TZELTSimpleContainerTree::ShowFindForm() {
  if (TZELTFindFrameForm* f = m_pFindFrame ? m_pFindFrame->form() : nullptr) f->show();
}

void TZELTSimpleContainerTree::HideFindForm() {
  if (TZELTFindFrameForm* f = m_pFindFrame ? m_pFindFrame->form() : nullptr) f->hide();
}

// Takes the link to the frame apart from both sides before the window is deleted. The tree's
// pointer is cleared first, so a call to ShowFindForm or HideFindForm during the closing finds no
// frame, and a second call of this method does nothing.
void TZELTSimpleContainerTree::CloseFindForm() {
  TFindFrame* frame = m_pFindFrame;
  m_pFindFrame = nullptr;
  if (!frame) return;
  frame->m_pTree = nullptr;
  // Closing the window gives the frame back (and frees the window).
  if (TZELTFindFrameForm* f = frame->form()) {
    // The form must let go of its frame before it is deleted.
    f->DetachFrame();
    delete f;
  }
}

// Passes an object chosen in the Add window on to the form, which does the adding. Without a form
// the result is E_FAIL.
HRESULT TZELTSimpleContainerTree::AddFoundObject(const GUID& clsid, const OBJID& object) {
  return m_pForm ? m_pForm->AddElementModels(clsid, object) : E_FAIL;
}

}  // namespace treedesk
