/*
 * Keeps a tree of objects in memory and serves it through COM interfaces for navigation, paths,
 * editing, events, storage and undo. Nodes sit in one map by identity; each holds its parent's
 * identity and an ordered child list, and both sides must be kept in step. A typical call takes
 * the lock, checks for a closed container and an injected failure, then finds its nodes. Edits
 * change the tree under the lock and afterwards journal and notify without it. Public methods call
 * each other while locked, so the mutex must allow relocking by one thread. The last part serves
 * unit and direction tables as reference data.
 */
#include "qx/fakes/container.h"

#include "qxcont/runobj.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/text.h"
#include "qxdbobj/dbservices.h"

namespace qx::fakes {
namespace {

// Wildcard match after upper-casing both sides: "*" any run, "?" one character.
bool matchPattern(std::u16string_view pattern, std::u16string_view name) {
  std::u16string p = qx::toUpper(pattern), n = qx::toUpper(name);
  // star remembers the last "*" seen and mark the name position up to which it has swallowed text.
  // Going back to the last star is enough, as an earlier one never needs to grow again.
  size_t pi = 0, ni = 0, star = std::u16string::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string::npos) {
      // Mismatch after a star: let it swallow one more character and retry. With "P*T" on "POINT",
      // mark moves from 1 to 4, where the T matches and both strings end together.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // The name is used up, so the match holds if nothing but stars was left. An empty pattern
  // therefore matches just an empty name.
  return pi == p.size();
}

}  // namespace

qx::ComPtr<FakeContainer> FakeContainer::create(std::u16string name) {
  return qx::makeObject<FakeContainer>(std::move(name));
}

FakeContainer::FakeContainer(std::u16string name) : name_(std::move(name)) {
  root_ = newId();
  // The root's parent is INVALID_OBJID, which find() does not know; this is what ends every walk
  // up the tree. Its empty name is what pathOf and FindByPath expect.
  nodes_[root_] = Node{root_, INVALID_OBJID, CLSID_RootNode, u"", F_OBJ_CREATED | F_OBJ_NODE, {}, {}};
}

FakeContainer::~FakeContainer() = default;

// Each identity gets a fresh GUID and an offset 64 above the previous one. Rollback records draw
// from the same sequence, so they don't collide with objects.
OBJID FakeContainer::newId() {
  OBJID id{GUID_NULL, nextOffset_};
  CoCreateGuid(&id.guid);
  nextOffset_ += 64;
  return id;
}

// Gives null for a null or unknown identity, so callers can pass their arguments straight in. The
// caller holds the lock, and the pointer is good while the node stays in the map.
const FakeContainer::Node* FakeContainer::find(const OBJID* id) const {
  if (!id) return nullptr;
  auto it = nodes_.find(*id);
  return it == nodes_.end() ? nullptr : &it->second;
}
FakeContainer::Node* FakeContainer::find(const OBJID* id) {
  return const_cast<Node*>(static_cast<const FakeContainer*>(this)->find(id));
}

// Sets up a node without checking for duplicate names, journalling or notifying; CreateObject and
// CreateLink build on it and add those steps. An unknown parent gives INVALID_OBJID.
OBJID FakeContainer::add(const OBJID& parent, std::u16string name, const CLSID& clsid, DWORD flags) {
  std::lock_guard lock(mutex_);
  Node* p = find(&parent);
  if (!p) return INVALID_OBJID;
  OBJID id = newId();
  p->children.push_back(id);
  p->flags |= F_OBJ_NODE;
  nodes_[id] = Node{id, parent, clsid, std::move(name), flags, {}, {}};
  return id;
}

OBJID FakeContainer::addWithId(const OBJID& parent, const OBJID& id, std::u16string name, const CLSID& clsid,
                               DWORD flags) {
  std::lock_guard lock(mutex_);
  Node* p = find(&parent);
  // An identity already in the tree is refused: storing it again would overwrite the node and list
  // it under two parents.
  if (!p || find(&id) || !qx::isValidObjid(id)) return INVALID_OBJID;
  p->children.push_back(id);
  p->flags |= F_OBJ_NODE;
  nodes_[id] = Node{id, parent, clsid, std::move(name), flags, {}, {}};
  return id;
}

// An instance set here takes precedence over the class's opener in OpenObject. An unknown identity
// is ignored.
void FakeContainer::setInstance(const OBJID& id, IUnknown* instance) {
  std::lock_guard lock(mutex_);
  if (Node* n = find(&id)) n->instance = qx::ComPtr<IUnknown>(instance);
}
// The alias used for the class in relative paths such as "(Machine:*)\Shaft".
void FakeContainer::setClassName(const CLSID& clsid, std::u16string name) {
  std::lock_guard lock(mutex_);
  classNames_[clsid] = std::move(name);
}
// Used by OpenObject for nodes of this class that have no instance of their own.
void FakeContainer::setOpener(const CLSID& clsid, Opener opener) {
  std::lock_guard lock(mutex_);
  openers_[clsid] = std::move(opener);
}
void FakeContainer::setGlobal(const CLSID& clsid, IUnknown* object) {
  std::lock_guard lock(mutex_);
  // Null takes the entry out, after which OpenGlobalObject reports 0x80040002.
  if (object)
    globals_[clsid] = qx::ComPtr<IUnknown>(object);
  else
    globals_.erase(clsid);
}
void FakeContainer::setSystemObject(const GUID& kind, IUnknown* object) {
  std::lock_guard lock(mutex_);
  if (object)
    systemObjects_[kind] = qx::ComPtr<IUnknown>(object);
  else
    systemObjects_.erase(kind);
}
// Makes a GetObjectsInfo call fail when this object is among those asked for. Other listings, such
// as EnumChildren, don't look at this table. A success code clears the entry.
void FakeContainer::failInfoOf(const OBJID& id, HRESULT hr) {
  std::lock_guard lock(mutex_);
  if (SUCCEEDED(hr))
    infoFailures_.erase(id);
  else
    infoFailures_[id] = hr;
}

void FakeContainer::setTag(const OBJID& id, DWORD tag) {
  std::lock_guard lock(mutex_);
  if (Node* n = find(&id)) n->tag = tag;
}

void FakeContainer::setNote(const OBJID& id, std::u16string note) {
  std::lock_guard lock(mutex_);
  // Notes live beside the nodes and are returned only when the information mask asks for them.
  if (find(&id)) notes_[id] = std::move(note);
}

void FakeContainer::setLinkSource(const OBJID& link, const OBJID& source) {
  std::lock_guard lock(mutex_);
  if (Node* n = find(&link)) {
    // The identity and the two flags belong together: GetLinkSource and EnumLinks read the first,
    // while callers of GetObjectFlags see the second.
    n->linkSource = source;
    n->flags |= F_OBJ_LINKED | F_OBJ_LINK_ROOT;
  }
}
// Puts a ready storage in the place that OpenObjectStorage looks in, so kind has to be one of the
// two storage flags used there.
void FakeContainer::setStorage(const OBJID& id, DWORD kind, IStorage* storage) {
  std::lock_guard lock(mutex_);
  if (storage)
    storages_[{id, kind}] = qx::ComPtr<IStorage>(storage);
  else
    storages_.erase({id, kind});
}
void FakeContainer::refuseRollback(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseRollback_ = refuse;
}
// Entries that clients added through AddRollbackEntry. The container's own edits are kept apart,
// in the journal.
std::vector<FakeContainer::RollbackEntry> FakeContainer::rollbackEntries() const {
  std::lock_guard lock(mutex_);
  return rollback_;
}
// Counts the data streams that were created and not yet deleted.
size_t FakeContainer::rollbackRecords() const {
  std::lock_guard lock(mutex_);
  return rollbackData_.size();
}

void FakeContainer::setClassEnumerator(IUnknown* classes) {
  std::lock_guard lock(mutex_);
  classEnumerator_ = classes;
}

void FakeContainer::setRunObjects(IUnknown* runObjects) {
  std::lock_guard lock(mutex_);
  runObjects_ = runObjects;
}

// Some interfaces are answered by separate objects or refused on request before the base class is
// asked. The pointer for a run object container or a class enumerator then belongs to that other
// object, whose QueryInterface governs further requests.
HRESULT FakeContainer::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IRunObjectContainer) {
    qx::ComPtr<IUnknown> run;
    {
      std::lock_guard lock(mutex_);
      run = runObjects_;
    }
    // Without a run objects object the interface counts as unsupported; the base class is not
    // asked.
    if (!run) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return run->QueryInterface(riid, ppv);
  }
  if (riid == IID_IClassEnumerator) {
    qx::ComPtr<IUnknown> classes;
    {
      std::lock_guard lock(mutex_);
      classes = classEnumerator_;
    }
    // Unlike the case above, a missing enumerator falls through to the base class.
    if (classes) return classes->QueryInterface(riid, ppv);
  }
  if (riid == IID_IRollbackServer || riid == IID_IContainerMode) {
    std::lock_guard lock(mutex_);
    // Each of the two interfaces has its own switch, so refusing one leaves the other available.
    if (riid == IID_IRollbackServer ? refuseRollback_ : refuseMode_) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
  }
  return ComObject::QueryInterface(riid, ppv);
}

HRESULT FakeContainer::CreateRollbackData(IStream** ppStream, OBJID* pRecord) {
  if (!ppStream || !pRecord) return E_POINTER;
  *ppStream = nullptr;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  qx::ComPtr<IStream> stream;
  // TRUE frees the memory together with the stream.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return hr;
  OBJID id = newId();
  // The map keeps one reference and the caller gets another to the same stream, so what is written
  // survives the caller's release until DeleteRollbackData.
  rollbackData_[id] = stream;
  *pRecord = id;
  return stream.CopyTo(ppStream);
}

HRESULT FakeContainer::DeleteRollbackData(const OBJID* pRecord) {
  if (!pRecord) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // Removes the container's reference; a caller that still holds the stream can go on using it. An
  // unknown record gives E_INVALIDARG.
  return rollbackData_.erase(*pRecord) ? S_OK : E_INVALIDARG;
}

HRESULT FakeContainer::AddRollbackEntry(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord, const GUID* pGroup) {
  if (!pHead || !pRecord) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // A missing group is stored as GUID_NULL. The record is not looked up, so an entry can name one
  // without a stream.
  rollback_.push_back(RollbackEntry{*pHead, *pRecord, pGroup ? *pGroup : GUID_NULL});
  return S_OK;
}

void FakeContainer::journalize(const GUID& group, JournalEntry entry) {
  // An edit without a group can't be undone and is not recorded. Rollback relies on this: it
  // passes INVALID_GUID so that undoing doesn't add new entries.
  if (group == INVALID_GUID || group == GUID_NULL) return;
  entry.group = group;
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(entry));
}

std::vector<FakeContainer::JournalEntry> FakeContainer::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

HRESULT FakeContainer::GetLastRollbackEntry(const GUID* pGroup, ROLLBACKDATA_tag* pHead, OBJID* pObject) {
  if (!pGroup || !pHead) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // Searches from the end, so the newest entry of the group is found even when other groups have
  // made edits since.
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it)
    if (it->group == *pGroup) {
      *pHead = ROLLBACKDATA_tag{it->kind, 0, it->object};
      if (pObject) *pObject = it->object;
      return S_OK;
    }
  return S_FALSE;
}

// Undoes up to dwCount edits of one group, newest first. If the journal runs out after at least
// one, the result is S_OK, and S_FALSE if there was none: asking for 3 with one entry undoes it
// and returns S_OK.
HRESULT FakeContainer::Rollback(DWORD dwCount, const GUID* pGroup) {
  if (!pGroup) return E_POINTER;
  for (DWORD n = 0; n < dwCount; ++n) {
    JournalEntry e;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return E_FAIL;
      auto it = std::find_if(journal_.rbegin(), journal_.rend(), [&](const JournalEntry& j) { return j.group == *pGroup; });
      if (it == journal_.rend()) return n ? S_OK : S_FALSE;
      e = *it;
      // A reverse iterator's base() points one element further on, so stepping once before taking
      // it yields the entry just found.
      journal_.erase(std::next(it).base());
    }
    // The entry is off the journal and the lock released before the edit is reversed, since the
    // edit methods notify subscribers. Kind 1 is a creation, 3 a rename and 4 a change of
    // position; kind 2, a deletion, is dropped from the journal with nothing put back.
    switch (e.kind) {
      case 1:
        DeleteTree(&e.object, INVALID_GUID);
        break;
      case 3:
        RenameObject(&e.object, e.oldName.c_str(), INVALID_GUID);
        break;
      case 4: {
        const bool allowed = movesAllowed_;
        // MoveObjectPosition refuses to work while moves are disallowed, so the switch is opened
        // for the undo and then restored.
        movesAllowed_ = true;
        // The journal holds the distance really moved, not the one asked for, so its negative
        // leads back to the old place.
        MoveObjectPosition(&e.object, -e.shift, INVALID_GUID);
        movesAllowed_ = allowed;
        break;
      }
      default:
        break;
    }
  }
  return S_OK;
}

HRESULT FakeContainer::FlushRollback(DWORD, const GUID* pGroup) {
  if (!pGroup) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // Forgets the whole group whatever count is given; the objects stay as they are.
  std::erase_if(journal_, [&](const JournalEntry& j) { return j.group == *pGroup; });
  return S_OK;
}

// Methods that check this flag then answer E_FAIL. GetRootObject and CheckObject, among others,
// don't check it and keep answering.
void FakeContainer::setClosed(bool closed) {
  std::lock_guard lock(mutex_);
  closed_ = closed;
}

// Lists calls of FireObjectEvent, not the notifications that edits cause.
std::vector<std::pair<OBJID, DWORD>> FakeContainer::firedObjectEvents() const {
  std::lock_guard lock(mutex_);
  return fired_;
}
bool FakeContainer::dataDefined(const OBJID& id) const {
  std::lock_guard lock(mutex_);
  const Node* n = find(&id);
  return n && n->dataDefined;
}
size_t FakeContainer::containerSubscribers() const {
  std::lock_guard lock(mutex_);
  return containerSubs_.size();
}
size_t FakeContainer::dataSubscribers() const {
  std::lock_guard lock(mutex_);
  return dataSubs_.size();
}

std::u16string FakeContainer::pathOf(const Node& n) const {
  // "\" + name for every object from the root down; the root's own path is "\".
  std::vector<const Node*> chain;
  // Collected from the object upwards, then read backwards so that the root comes first.
  for (const Node* p = &n; p; p = find(&p->parent)) chain.push_back(p);
  // The root's empty name contributes a lone "\", so a child "A" of the root has the path "\\A"
  // with two backslashes, which FindByPath accepts.
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += u"\\" + (*it)->name;
  return path;
}

// Starts at the parent, so an object is not its own ancestor. Unknown objects give false.
bool FakeContainer::isAncestor(const OBJID& ancestor, const OBJID& id) const {
  const Node* n = find(&id);
  for (n = n ? find(&n->parent) : nullptr; n; n = find(&n->parent))
    if (n->id == ancestor) return true;
  return false;
}

// Root first, with the object itself as last entry, so the result holds at least one node.
std::vector<const FakeContainer::Node*> FakeContainer::chainOf(const Node& n) const {
  std::vector<const Node*> chain;
  for (const Node* p = &n; p; p = find(&p->parent)) chain.push_back(p);
  return {chain.rbegin(), chain.rend()};
}

std::u16string FakeContainer::classNameOf(const CLSID& clsid) const {
  auto it = classNames_.find(clsid);
  // A class without a registered name has an empty alias.
  return it == classNames_.end() ? std::u16string() : it->second;
}

const FakeContainer::Node* FakeContainer::childNamed(const Node& parent, std::u16string_view name) const {
  for (const OBJID& c : parent.children) {
    const Node* child = find(&c);
    if (child && child->name == name) return child;  // exact and case-sensitive, as path steps are
  }
  return nullptr;
}

// Builds the record that listings and events are filled from. Identity, parent, class, flags,
// state and tag are set whatever the mask says; the mask decides about note, name and path.
qx::ObjInfoRow FakeContainer::rowOf(const OBJID& id, DWORD mask) const {
  qx::ObjInfoRow row;
  row.id = id;
  const Node* n = find(&id);
  if (!n) return row;  // neutral row for an unknown object
  row.parent = n->parent;
  row.clsid = n->clsid;
  row.flags = n->flags;
  row.state = n->state;
  row.tag = n->tag;
  if (mask & F_OBJINFO_NOTE)
    if (auto note = notes_.find(id); note != notes_.end()) row.note = note->second;
  // Path and name share one field, and the path wins when both are asked for.
  if (mask & F_OBJINFO_PATH)
    row.name = pathOf(*n);
  else if (mask & F_OBJINFO_NAME)
    row.name = n->name;
  return row;
}

// Makes one row per identity in the given order, so a caller can match results to its request by
// position. Unknown objects still take up a row.
HRESULT FakeContainer::infoOf(std::span<const OBJID> ids, DWORD mask, OBJINFO_tag* out) const {
  std::vector<qx::ObjInfoRow> rows;
  rows.reserve(ids.size());
  for (const OBJID& id : ids) rows.push_back(rowOf(id, mask));
  return qx::fillObjInfo(rows, mask, out);
}

// ---- IObjectContainer ----

HRESULT FakeContainer::GetRootObject(OBJID* pRoot) {
  if (!pRoot) return E_POINTER;
  *pRoot = root_;
  return S_OK;
}

HRESULT FakeContainer::EnumChildren(const OBJID* pParent, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // Injected failures come after the closed check, so calls to a closed container are not counted
  // by injected().
  if (HRESULT f = injected("EnumChildren"); FAILED(f)) return f;
  const Node* n = find(pParent);
  if (!n) return E_HANDLE;
  return infoOf(n->children, dwMask, pInfo);
}

HRESULT FakeContainer::GetParent(const OBJID* pObject, OBJID* pParent) {
  if (!pParent) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("GetParent"); FAILED(f)) return f;
  const Node* n = find(pObject);
  // An unknown object is an error, but the root is not: it succeeds with INVALID_OBJID as its
  // parent.
  if (!n) return E_HANDLE;
  *pParent = n->parent;
  return S_OK;
}

HRESULT FakeContainer::FindCommonParent(const OBJID* pA, const OBJID* pB, OBJID* pCommon) {
  if (!pCommon) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  const Node* a = find(pA);
  const Node* b = find(pB);
  if (!a || !b) return E_HANDLE;
  // The container's rule: the last shared entry of the two chains (root first), or its parent
  // when one chain is wholly shared (an object and its descendant, or an object and itself).
  std::vector<const Node*> ca = chainOf(*a), cb = chainOf(*b);
  size_t i = 0;
  while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) ++i;
  // The chains share nothing, not even a root.
  if (i == 0) return S_FALSE;
  // For siblings B and C under A, the chains root-A-B and root-A-C share 2 entries and index 1
  // gives A. For B and its child, 3 entries are shared, one chain is used up, and 3 - 2 gives A
  // again, the parent of B. With the root alone shared, index 0 gives the root itself.
  size_t at = (i >= 2 && (i == ca.size() || i == cb.size())) ? i - 2 : i - 1;
  *pCommon = ca[at]->id;
  return S_OK;
}

HRESULT FakeContainer::FindSubParent(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, OBJID* pFound) {
  if (!pFound) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  *pFound = INVALID_OBJID;
  const Node* n = find(pStart);
  if (!n) return E_HANDLE;
  // Begins above the start object and takes the nearest match. A null class or name places no
  // condition.
  for (n = find(&n->parent); n; n = find(&n->parent)) {
    if (pClass && n->clsid != *pClass) continue;
    if (pszName && !matchPattern(pszName, n->name)) continue;
    *pFound = n->id;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT FakeContainer::FindSubChildren(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, DWORD dwFlagsMask,
                                       DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("FindSubChildren"); FAILED(f)) return f;
  const Node* start = find(pStart);
  if (!start) return E_HANDLE;
  std::vector<OBJID> found;
  // Searches all levels below the start, which is not itself part of the result.
  collect(*start, pClass, pszName, dwFlagsMask, found);
  return infoOf(found, dwMask, pInfo);
}

// Children in list order.
void FakeContainer::collect(const Node& n, const GUID* clsid, LPCWSTR name, DWORD flagsMask,
                            std::vector<OBJID>& found) const {
  for (const OBJID& c : n.children) {
    const Node* child = find(&c);
    if (!child) continue;
    // All three conditions must hold, but for the flags one shared bit is enough: mask 6 accepts
    // an object with flags 2. A zero mask places no condition.
    bool match = (!clsid || child->clsid == *clsid) && (!name || matchPattern(name, child->name)) &&
                 (!flagsMask || (child->flags & flagsMask));
    if (match) found.push_back(c);
    // Goes below objects that don't match too, since a match may sit deeper. A parent comes before
    // its descendants in the result.
    collect(*child, clsid, name, flagsMask, found);
  }
}

HRESULT FakeContainer::IsParentOf(const OBJID* pAncestor, const OBJID* pObject) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("IsParentOf"); FAILED(f)) return f;
  if (!find(pAncestor) || !find(pObject)) return E_HANDLE;
  // True at any depth, not just for the direct parent; an object compared with itself gives
  // S_FALSE.
  return isAncestor(*pAncestor, *pObject) ? S_OK : S_FALSE;
}

// Uses the node's own instance if there is one, otherwise the opener registered for its class.
// Everything the opener needs is copied into cd under the lock, so the node may change once the
// call is under way.
HRESULT FakeContainer::OpenObject(const OBJID* pObject, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> instance;
  Opener opener;
  CREATEDATA_tag cd{};
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    const Node* n = find(pObject);
    if (!n) return E_HANDLE;
    if (pOuter) return E_FAIL;  // objects are never created aggregated
    instance = n->instance;
    if (!instance) {
      auto it = openers_.find(n->clsid);
      if (it == openers_.end()) return E_NOINTERFACE;  // no class factory
      opener = it->second;
      // The opener does not see the F_OPEN_NO_SHORTCUT bit. If no other mode bit is set, it gets
      // F_OPEN_NORMAL instead of zero.
      DWORD mode = dwMode & ~F_OPEN_NO_SHORTCUT;
      cd = CREATEDATA_tag{this, n->id, n->parent, n->clsid, n->flags, mode ? mode : F_OPEN_NORMAL, 0, 0, 0};
    }
  }
  // Called outside the lock: an opener may call back into the container.
  if (instance) return instance->QueryInterface(riid, ppv);
  return opener(cd, riid, ppv);
}

// Copies as much of the name as fits and reports the size needed. Buffer and size pointer are each
// optional, so a caller can ask for the size first.
HRESULT FakeContainer::GetObjectName(const OBJID* pObject, DWORD cchBuffer, LPWSTR pszBuffer, DWORD* pcchName) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("GetObjectName"); FAILED(f)) return f;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  if (pszBuffer && cchBuffer) {
    size_t copy = std::min<size_t>(cchBuffer, n->name.size());
    std::memcpy(pszBuffer, n->name.data(), copy * sizeof(char16_t));
    if (copy < cchBuffer) pszBuffer[copy] = 0;  // a name that fills the buffer has no terminator
  }
  // Counts the terminator: "Pump" reports 5, the smallest buffer that receives it terminated.
  if (pcchName) *pcchName = static_cast<DWORD>(n->name.size() + 1);
  return S_OK;
}

HRESULT FakeContainer::GetObjectClass(const OBJID* pObject, GUID* pClass) {
  if (!pClass) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  *pClass = n->clsid;
  return S_OK;
}

HRESULT FakeContainer::GetObjectsInfo(const OBJID* aObjects, DWORD nCount, DWORD dwMask, OBJINFO_tag* pInfo) {
  // A null array is accepted when the count is zero.
  if (!pInfo || (nCount && !aObjects)) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // One object marked by failInfoOf fails the whole request before anything is written. Unknown
  // objects are no failure; they get a neutral row.
  for (DWORD i = 0; i < nCount; ++i)
    if (auto f = infoFailures_.find(aObjects[i]); f != infoFailures_.end()) return f->second;
  return infoOf(std::span<const OBJID>(aObjects, nCount), dwMask, pInfo);
}

HRESULT FakeContainer::EnumLinks(const OBJID* pSource, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (!find(pSource)) return E_HANDLE;
  std::vector<OBJID> links;
  // Searches the whole map, so links come in map order, not in tree order.
  for (const auto& [id, n] : nodes_)
    if (n.linkSource == *pSource) links.push_back(id);
  return infoOf(links, dwMask, pInfo);
}

HRESULT FakeContainer::GetLinkSource(const OBJID* pObject, OBJID* pSource, DWORD) {
  if (!pSource) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  *pSource = INVALID_OBJID;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  if (!qx::isValidObjid(n->linkSource)) return E_FAIL;  // not a link
  *pSource = n->linkSource;
  return S_OK;
}

// Differs from its neighbours for an unknown object: S_FALSE with zero flags instead of E_HANDLE.
HRESULT FakeContainer::GetObjectFlags(const OBJID* pObject, DWORD* pdwFlags) {
  if (!pdwFlags) return E_POINTER;
  std::lock_guard lock(mutex_);
  *pdwFlags = 0;
  if (closed_) return E_FAIL;
  const Node* n = find(pObject);
  if (!n) return S_FALSE;
  *pdwFlags = n->flags;
  return S_OK;
}

HRESULT FakeContainer::CheckObject(const OBJID* pObject) {
  std::lock_guard lock(mutex_);
  if (HRESULT f = injected("CheckObject"); FAILED(f)) return f;  // e.g. a vanished server
  // An unknown object is E_INVALIDARG here, where most other methods answer E_HANDLE.
  return find(pObject) ? S_OK : E_INVALIDARG;
}

HRESULT FakeContainer::GetPathToSubParent(const OBJID* pObject, const GUID* pClass, LPCWSTR pszName,
                                          WSTRING_tag* pPath) {
  if (!pPath) return E_POINTER;
  *pPath = {};
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  // With neither class nor name to look for, the full path from the root is returned.
  if (!pClass && !pszName) return qx::allocWString(pathOf(*n), pPath);
  // "(Alias:Name)" of the nearest matching ancestor, then "\" + name down to the object.
  std::vector<const Node*> chain = chainOf(*n);
  // Starts one above the object and walks towards the root: a chain of 3 tries index 1, then 0.
  // For the root alone the body doesn't run, so an object is not its own anchor.
  for (size_t j = chain.size() - 1; j-- > 0;) {
    const Node* a = chain[j];
    if (pClass && a->clsid != *pClass) continue;
    if (pszName && !matchPattern(pszName, a->name)) continue;
    // The name part repeats the pattern given by the caller, not the name of the ancestor found;
    // without a pattern it is "*". The result looks like "(Machine:*)\Shaft\Point 1".
    std::u16string text = u"(" + (pClass ? classNameOf(*pClass) : std::u16string()) + u":" +
                          (pszName ? std::u16string(pszName) : std::u16string(u"*")) + u")";
    for (size_t k = j + 1; k < chain.size(); ++k) text += u"\\" + chain[k]->name;
    return qx::allocWString(text, pPath);
  }
  return static_cast<HRESULT>(0x80040003u);
}

HRESULT FakeContainer::EnumParents(const OBJID*, DWORD, OBJINFO_tag*) { return E_NOTIMPL; }

// Picks an anchor above the object and writes the path from there. Bit 0 of the flags prefers the
// base itself if it is an ancestor; otherwise the common parent serves.
HRESULT FakeContainer::GetRelativePath(const OBJID* pBase, const OBJID* pObject, DWORD dwFlags, WSTRING_tag* pPath) {
  if (!pPath) return E_POINTER;
  *pPath = {};
  OBJID anchor = INVALID_OBJID;
  HRESULT hr;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (!find(pBase) || !find(pObject)) return E_HANDLE;
    if ((dwFlags & 1) && isAncestor(*pBase, *pObject)) {
      anchor = *pBase;
      hr = S_OK;
    } else {
      // Locks the mutex a second time on this thread.
      hr = FindCommonParent(pObject, pBase, &anchor);
    }
  }
  // An anchor at the root would shorten nothing, so the full path is given, as it is when no
  // common parent is found.
  if (hr != S_OK || anchor == root_) return GetPathToSubParent(pObject, nullptr, nullptr, pPath);
  std::lock_guard lock(mutex_);
  std::vector<const Node*> chain = chainOf(*find(pObject));
  std::u16string text;
  bool below = false;
  // Entries above the anchor are skipped, the anchor becomes "(Alias:*)", and each one below adds
  // "\" and its name.
  for (const Node* n : chain) {
    if (below) {
      text += u"\\" + n->name;
    } else if (n->id == anchor) {
      text = u"(" + classNameOf(n->clsid) + u":*)";
      below = true;
    }
  }
  return qx::allocWString(text, pPath);
}

HRESULT FakeContainer::FindAllByPath(LPCWSTR, const OBJID*, DWORD, OBJINFO_tag*, WSTRING_tag*) { return E_NOTIMPL; }

// Resolves the two forms the path methods produce: relative ones that begin with "(" and need a
// start object, and full ones that begin with "\". The result codes tell a malformed path, a
// missing anchor and a missing part from each other.
HRESULT FakeContainer::FindByPath(LPCWSTR pszPath, const OBJID* pStart, OBJID* pFound, WSTRING_tag*) {
  if (!pszPath || !pFound) return E_POINTER;
  constexpr HRESULT kMalformed = static_cast<HRESULT>(0x8004007Bu);
  constexpr HRESULT kNoAnchor = static_cast<HRESULT>(0x80040002u);
  constexpr HRESULT kNoPart = static_cast<HRESULT>(0x80040003u);
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  *pFound = INVALID_OBJID;
  std::u16string_view path(pszPath);
  // The parts of "\a\b" below `from`; null when one is missing.
  auto descend = [&](const Node* from, std::u16string_view rest) -> const Node* {
    const Node* n = from;
    // Takes one name per turn. An empty rest returns the starting node, and a single trailing
    // backslash changes nothing: "a\" finds the same node as "a".
    while (n && !rest.empty()) {
      size_t cut = rest.find(u'\\');
      n = childNamed(*n, rest.substr(0, cut));
      rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    }
    return n;
  };
  if (!path.empty() && path[0] == u'(' && pStart) {
    // Relative: "(Alias:Name)" names the anchor, an ancestor of the start (or the start itself
    // when it has the aliased class); the rest is looked up below it, and from the next anchor up
    // when it is not there.
    size_t colon = path.find(u':'), close = path.find(u')');
    if (colon == std::u16string_view::npos || close == std::u16string_view::npos || close < colon) return kMalformed;
    // In "(M:X)\P" the colon is at 2 and the bracket at 4, which gives alias "M", name "X" and,
    // after its backslash is removed, the rest "P".
    std::u16string_view alias = path.substr(1, colon - 1), name = path.substr(colon + 1, close - colon - 1);
    std::u16string_view rest = path.substr(close + 1);
    if (!rest.empty() && rest[0] != u'\\') return kMalformed;
    if (!rest.empty()) rest.remove_prefix(1);
    // Stays empty for the alias "*", which then stands for any class.
    std::optional<CLSID> cls;
    if (alias != u"*") {
      // Aliases are compared without regard to case, unlike the names of the parts below the
      // anchor.
      for (const auto& [id, n] : classNames_)
        if (qx::compareNoCase(n, alias) == 0) cls = id;
      if (!cls) return kNoAnchor;
    }
    const Node* cur = find(pStart);
    if (!cur) return E_HANDLE;
    for (;;) {
      const Node* anchor = nullptr;
      // The class alone makes cur the anchor here; the name pattern is not compared. It is tested
      // for ancestors in the other branch.
      if (cls && cur->clsid == *cls) {
        anchor = cur;
      } else {
        for (const Node* a = find(&cur->parent); a && !anchor; a = find(&a->parent))
          if ((!cls || a->clsid == *cls) && (name == u"*" || matchPattern(name, a->name))) anchor = a;
      }
      if (!anchor) return kNoAnchor;
      if (const Node* n = descend(anchor, rest)) {
        *pFound = n->id;
        return S_OK;
      }
      // An alias with a class picks cur again on the next pass, so without this test the loop
      // would not end. With "*" the walk goes on to the next ancestor until none is left, and the
      // result is kNoAnchor.
      if (anchor == cur) return kNoPart;
      cur = anchor;
    }
  }
  // Full paths: "\" for the root, then "\" + name per level (the root's name is empty).
  if (path.empty() || path[0] != u'\\') return pStart ? kMalformed : E_INVALIDARG;
  path.remove_prefix(1);
  // Full paths from pathOf start with two backslashes because the root's name is empty. "\A" and
  // "\\A" therefore find the same object, and "\" alone finds the root.
  if (!path.empty() && path[0] == u'\\') path.remove_prefix(1);
  const Node* n = descend(find(&root_), path);
  // A missing part of a full path is E_HANDLE, not the kNoPart of relative paths.
  if (!n) return E_HANDLE;
  *pFound = n->id;
  return S_OK;
}

// Checks and inserts under one lock, so two callers can't both take the same name. The identity is
// written before the event goes out, so a handler can rely on it.
HRESULT FakeContainer::CreateObject(const OBJID* pParent, LPCWSTR pszName, const GUID* pClass, GUID group,
                                    OBJID* pNew) {
  OBJID id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (!find(pParent)) return E_HANDLE;
    if (!pszName || !*pszName) return static_cast<HRESULT>(0x8004007Bu);
    // Names must be unique among siblings; the comparison is exact, so "Pump" and "pump" can stand
    // side by side.
    for (const OBJID& c : find(pParent)->children)
      if (find(&c)->name == pszName) return static_cast<HRESULT>(0x80040050u);
    id = add(*pParent, pszName, pClass ? *pClass : GUID_NULL);
  }
  if (pNew) *pNew = id;
  // Recorded as kind 1, which Rollback undoes by deleting the object with all that has been put
  // below it.
  journalize(group, JournalEntry{1, id, {}, {}});
  notify(id, kContainerEventCreated);
  return S_OK;
}

HRESULT FakeContainer::RenameObject(const OBJID* pObject, LPCWSTR pszName, GUID group) {
  std::u16string oldName;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    Node* n = find(pObject);
    if (!n) return E_HANDLE;
    if (!pszName || !*pszName) return static_cast<HRESULT>(0x8004007Bu);
    // As CreateObject: a name another child of the parent holds is refused (an object keeps its
    // own name).
    if (const Node* p = n->name == pszName ? nullptr : find(&n->parent))
      for (const OBJID& c : p->children)
        if (c != n->id && find(&c)->name == pszName) return static_cast<HRESULT>(0x80040050u);
    // Kept for the journal: Rollback needs the old name to restore it.
    oldName = n->name;
    n->name = pszName;
  }
  journalize(group, JournalEntry{3, *pObject, {}, oldName});
  notify(*pObject, kContainerEventRenamed);
  return S_OK;
}

HRESULT FakeContainer::MoveObjectPosition(const OBJID* pObject, LONG nShift, GUID group) {
  LONG moved = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (!movesAllowed_) return E_NOTIMPL;
    Node* n = find(pObject);
    if (!n || n->id == root_) return E_HANDLE;
    std::vector<OBJID>& siblings = find(&n->parent)->children;
    const auto it = std::find(siblings.begin(), siblings.end(), n->id);
    const LONG from = static_cast<LONG>(it - siblings.begin());
    // The target is held within the list: with 3 siblings, moving index 1 by +5 goes to 2, and the
    // distance recorded is 1.
    const LONG to = std::clamp<LONG>(from + nShift, 0, static_cast<LONG>(siblings.size()) - 1);
    siblings.erase(it);
    // The target counts in the list after removal, so it is the final index. Moving A to 1 in A,
    // B, C leaves B, C and then gives B, A, C.
    siblings.insert(siblings.begin() + to, n->id);
    moved = to - from;
  }
  // A move that changes nothing, such as the first object moved up, leaves no journal entry and
  // sends no event.
  if (moved == 0) return S_OK;
  journalize(group, JournalEntry{4, *pObject, {}, {}, moved});
  notify(*pObject, kContainerEventPosition);
  return S_OK;
}

// Deletes a single object without children and takes no undo group, so nothing is journalled.
// DeleteTree handles whole subtrees.
HRESULT FakeContainer::DeleteObject(const OBJID* pObject) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    Node* n = find(pObject);
    if (!n) return E_HANDLE;
    if (!n->children.empty() || n->id == root_) return E_ACCESSDENIED;
    Node* p = find(&n->parent);
    // Out of the parent's list at once, but still in the map until the event has been sent, so
    // subscribers get a filled row.
    std::erase(p->children, n->id);
  }
  notify(*pObject, kContainerEventDeleted);
  std::lock_guard lock(mutex_);
  nodes_.erase(*pObject);
  return S_OK;
}

// A link is a node of its own with the class and instance of its source, so opening it reaches the
// same object when the source has an instance. Names are not compared here, and a null name
// becomes empty.
HRESULT FakeContainer::CreateLink(const OBJID* pParent, LPCWSTR pszName, const OBJID* pSource, GUID group, OBJID* pNew) {
  OBJID id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (HRESULT f = injected("CreateLink"); FAILED(f)) return f;
    const Node* source = find(pSource);
    const Node* parent = find(pParent);
    if (!parent || !source) return E_HANDLE;
    // A parent holds one link of a source.
    for (const OBJID& c : parent->children)
      if (find(&c)->linkSource == *pSource) return static_cast<HRESULT>(0x80040050u);
    // Class and instance are read before add() changes the map.
    const CLSID clsid = source->clsid;
    const qx::ComPtr<IUnknown> instance = source->instance;
    id = add(*pParent, pszName ? pszName : u"", clsid, F_OBJ_CREATED | F_OBJ_LINKED | F_OBJ_LINK_ROOT);
    Node* link = find(&id);
    link->linkSource = *pSource;
    link->instance = instance;
  }
  if (pNew) *pNew = id;
  journalize(group, JournalEntry{1, id, {}, {}});
  notify(id, kContainerEventCreated);
  return S_OK;
}

// Works in three steps: detach and list the subtree under the lock, journal and announce it, then
// erase the nodes. Erasing earlier would leave subscribers with empty rows and no parents to match
// a filter by.
HRESULT FakeContainer::DeleteTree(const OBJID* pObject, GUID group) {
  std::vector<OBJID> gone;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (HRESULT f = injected("DeleteTree"); FAILED(f)) return f;
    Node* n = find(pObject);
    if (!n) return E_HANDLE;
    if (n->id == root_) return E_ACCESSDENIED;
    // Detaching the top object is enough to hide the subtree from listings; below it, the child
    // lists stay intact.
    std::erase(find(&n->parent)->children, n->id);
    // A list of nodes still to visit replaces recursion. Parents come out before their children,
    // so the deletion events have that order too.
    std::vector<OBJID> todo{n->id};
    while (!todo.empty()) {
      OBJID id = todo.back();
      todo.pop_back();
      gone.push_back(id);
      for (const OBJID& c : find(&id)->children) todo.push_back(c);
    }
  }
  journalize(group, JournalEntry{2, *pObject, {}, {}});
  for (const OBJID& id : gone) notify(id, kContainerEventDeleted);
  std::lock_guard lock(mutex_);
  for (const OBJID& id : gone) nodes_.erase(id);
  return S_OK;
}

// Copies class, name, flags and storages under a new identity; the source's instance, tag and
// state are not passed on. The caller holds the lock and has ruled out a target inside the source.
HRESULT FakeContainer::copyTree(const Node& source, const OBJID& newParent, std::u16string name, bool withChildren,
                                OBJID* pCopy) {
  Node* parent = find(&newParent);
  if (!parent) return E_HANDLE;
  OBJID id = newId();
  Node copy{id, newParent, source.clsid, std::move(name), source.flags, {}, {}};
  parent->children.push_back(id);
  parent->flags |= F_OBJ_NODE;
  // Children and identity are copied first, so the steps below don't depend on the source
  // reference while the map changes.
  const std::vector<OBJID> children = source.children;
  const OBJID sourceId = source.id;
  nodes_[id] = std::move(copy);
  for (DWORD kind : {DWORD{F_OBJ_SHARED_STORAGE}, DWORD{F_OBJ_PRIVATE_STORAGE}}) {
    // Looked up before anything is opened, because OpenObjectStorage would create an empty storage
    // for a source that has none.
    auto it = storages_.find({sourceId, kind});
    if (it == storages_.end()) continue;
    qx::ComPtr<IStorage> fresh;
    // Opening under the new identity creates a fresh storage, and the content is copied into it,
    // so later writes to one object don't show in the other.
    if (SUCCEEDED(OpenObjectStorage(kind, &id, fresh.put()))) it->second->CopyTo(0, nullptr, nullptr, fresh.get());
  }
  if (withChildren) {
    for (const OBJID& c : children) {
      const Node* child = find(&c);
      if (child) copyTree(*child, id, child->name, true, nullptr);
    }
  }
  if (pCopy) *pCopy = id;
  return S_OK;
}

// Removes a subtree with its storages, without events or journal entries; MoveObject announces the
// deletion before calling it. The caller holds the lock.
void FakeContainer::destroyTree(const OBJID& id) {
  Node* n = find(&id);
  if (!n) return;
  // Loops over a copy because each call takes its child out of the list being read.
  for (const OBJID& c : std::vector<OBJID>(n->children)) destroyTree(c);
  if (Node* p = find(&n->parent)) std::erase(p->children, id);
  for (DWORD kind : {DWORD{F_OBJ_SHARED_STORAGE}, DWORD{F_OBJ_PRIVATE_STORAGE}}) storages_.erase({id, kind});
  nodes_.erase(id);
}

// Gives the copy its own identity and announces its top object alone, not each child.
HRESULT FakeContainer::CopyObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group,
                                  OBJID* pCopy) {
  OBJID id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    if (HRESULT f = injected("CopyObject"); FAILED(f)) return f;
    // At least one of the two low bits is needed. Bit 0 leaves the children out: mode 2 copies the
    // whole tree, while 1 and 3 copy the object alone.
    if (!(dwMode & 3) || !pNewParent) return E_INVALIDARG;
    const Node* source = find(pSource);
    if (!source) return E_HANDLE;
    const Node* parent = find(pNewParent);
    if (!parent) return E_HANDLE;
    // A target that is the source or lies below it is refused, as the copy would become part of
    // what is being copied.
    if (*pNewParent == *pSource || isAncestor(*pSource, *pNewParent)) return E_ACCESSDENIED;
    // A null or empty name keeps the source's name.
    std::u16string name = pszName && *pszName ? std::u16string(pszName) : source->name;
    if (childNamed(*parent, name)) return static_cast<HRESULT>(0x80040050u);
    HRESULT hr = copyTree(*source, *pNewParent, std::move(name), !(dwMode & 1), &id);
    if (FAILED(hr)) return hr;
  }
  if (pCopy) *pCopy = id;
  journalize(group, JournalEntry{1, id, {}, {}});
  notify(id, kContainerEventCreated);
  return S_OK;
}

// Made of a copy followed by removal of the source, so the moved object has a new identity and old
// ones stop working. Subscribers see a creation and then a deletion.
HRESULT FakeContainer::MoveObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode,
                                  GUID group, OBJID* pMoved) {
  {
    std::lock_guard lock(mutex_);
    if (!find(pSource)) return S_FALSE;
  }
  OBJID moved = INVALID_OBJID;
  // A move is not journalled here (undoing it would need the source back).
  (void)group;
  // The source still exists at this point, so moving within the same parent needs a different
  // name. Whatever keeps the copy from S_OK is reported as E_FAIL, with the source left in place.
  if (CopyObject(pSource, pszName, pNewParent, dwMode, INVALID_GUID, &moved) != S_OK) return E_FAIL;
  // Sent before the source is destroyed, while its row and its ancestors can still be found.
  notify(*pSource, kContainerEventDeleted);
  {
    std::lock_guard lock(mutex_);
    destroyTree(*pSource);
  }
  if (pMoved) *pMoved = moved;
  return S_OK;
}

HRESULT FakeContainer::FireObjectEvent(const OBJID* pObject, DWORD dwEvent) {
  if (!pObject) return E_POINTER;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    // Recorded even while events are held or nobody listens; the object itself is not looked up.
    fired_.emplace_back(*pObject, dwEvent);
  }
  notify(*pObject, dwEvent);
  return S_OK;
}

// From here on notify() queues events until releaseEvents() delivers them in batches.
void FakeContainer::holdEvents() {
  std::lock_guard lock(mutex_);
  eventsHeld_ = true;
}

// Gives each subscriber one call with all queued events that concern it, where notify() makes one
// call per event. Three events of which two match become a single call with count 2.
void FakeContainer::releaseEvents() {
  std::vector<HeldEvent> events;
  std::vector<std::pair<qx::ComPtr<IObjectContainerEventHandler>, ContainerSub>> subs;
  {
    std::lock_guard lock(mutex_);
    // Switched off and emptied under the same lock, so an event arrives either in this batch or
    // directly, not in both.
    eventsHeld_ = false;
    events.swap(held_);
    for (const auto& [cookie, sub] : containerSubs_) subs.emplace_back(sub.handler, sub);
  }
  for (auto& [handler, sub] : subs) {
    std::vector<qx::ObjInfoRow> rows;
    std::vector<DWORD> codes;
    for (const HeldEvent& e : events) {
      if (!(sub.mask & e.code)) continue;
      // A deleted object may be gone from the tree, so its ancestors can't be checked any more.
      // Subtree subscribers therefore get all deletions, wherever they happened.
      bool inFilter = !sub.hasFilter || sub.filter == e.row.id || (sub.subtree && e.deleted);
      if (!inFilter && sub.subtree) {
        std::lock_guard lock(mutex_);
        inFilter = isAncestor(sub.filter, e.row.id);
      }
      if (!inFilter) continue;
      rows.push_back(e.row);
      codes.push_back(e.code);
    }
    if (rows.empty()) continue;
    qx::ObjInfoHolder info;
    // The low 12 bits of the subscription mask say which information to supply.
    if (FAILED(qx::fillObjInfo(rows, sub.mask & 0xFFF, info.get()))) continue;
    // Rows and codes run in parallel: the code at index i belongs to the row at index i.
    handler->OnContainerNotify(info.get(), static_cast<DWORD>(codes.size()), codes.data());
  }
}

// Either queues the event or delivers it to each matching subscriber. Edit methods call it after
// leaving their locked block, because handlers run on this thread and may call back into the
// container.
void FakeContainer::notify(const OBJID& id, DWORD code) {
  {
    std::lock_guard lock(mutex_);
    if (eventsHeld_) {
      qx::ObjInfoRow row;
      row.id = id;
      // The row is built now because the node may be erased before the events are released. The
      // path bit is left out, since it would put the path in place of the name. An unknown object
      // keeps its identity alone.
      if (find(&id)) row = rowOf(id, 0xFFF & ~F_OBJINFO_PATH);
      held_.push_back(HeldEvent{row, code, code == kContainerEventDeleted});
      return;
    }
  }
  // Snapshot the matching subscribers, then call them without the lock.
  std::vector<std::pair<qx::ComPtr<IObjectContainerEventHandler>, DWORD>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cookie, sub] : containerSubs_) {
      if (!(sub.mask & code)) continue;
      // A subscriber without a filter gets everything its mask allows. With one, the object must
      // be the filter itself or, for subtree subscriptions, lie below it; deletions reach subtree
      // subscribers from anywhere.
      bool inFilter = !sub.hasFilter || sub.filter == id || (sub.subtree && isAncestor(sub.filter, id)) ||
                      (sub.subtree && code == kContainerEventDeleted);
      if (inFilter) targets.emplace_back(sub.handler, sub.mask);
    }
  }
  for (auto& [handler, mask] : targets) {
    // Filled anew for each subscriber, as each may have asked for different information.
    qx::ObjInfoHolder info;
    {
      std::lock_guard lock(mutex_);
      infoOf(std::span<const OBJID>(&id, 1), mask & 0xFFF, info.get());
    }
    handler->OnContainerNotify(info.get(), 1, &code);
  }
}

// ---- IObjectContainerGlobals ----

void FakeContainer::setGlobalId(const CLSID& clsid, const OBJID& id) {
  std::lock_guard lock(mutex_);
  // INVALID_OBJID removes the entry, and the class then has no global object.
  if (id == INVALID_OBJID)
    globalIds_.erase(clsid);
  else
    globalIds_[clsid] = id;
}

HRESULT FakeContainer::GetGlobalObjectInfo(REFCLSID clsid, DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  auto it = globalIds_.find(clsid);
  // No identity is registered for the class. If one is registered but not in the tree, the call
  // succeeds with a neutral row.
  if (it == globalIds_.end()) return static_cast<HRESULT>(0x80040002u);
  return infoOf(std::span<const OBJID>(&it->second, 1), dwMask, pInfo);
}

void FakeContainer::refuseMode(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseMode_ = refuse;
}

// The modes accepted by setMode in order, repeats included. A call that fails by injection is not
// listed.
std::vector<DWORD> FakeContainer::modesSet() const {
  std::lock_guard lock(mutex_);
  return modes_;
}

HRESULT FakeContainer::setMode(DWORD dwMode) {
  std::lock_guard lock(mutex_);
  if (HRESULT f = injected("setMode"); FAILED(f)) return f;
  mode_ = dwMode;
  modes_.push_back(dwMode);
  return S_OK;
}

HRESULT FakeContainer::getMode(DWORD* pdwMode) {
  if (!pdwMode) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (HRESULT f = injected("getMode"); FAILED(f)) return f;
  *pdwMode = mode_;
  return S_OK;
}

// While an operation is held, the caller gets E_PENDING and the name of the running one, a BSTR it
// must free. Only granted requests are counted.
HRESULT FakeContainer::BeginOperation(BSTR, DWORD, BSTR* pbstrCurrent) {
  if (pbstrCurrent) *pbstrCurrent = nullptr;
  if (operationHeld_) {
    if (pbstrCurrent) *pbstrCurrent = SysAllocString(u"Another operation");
    return E_PENDING;
  }
  ++operationsBegun_;
  return S_OK;
}

HRESULT FakeContainer::EndOperation(DWORD) {
  ++operationsEnded_;
  return S_OK;
}

HRESULT FakeContainer::OpenGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> object;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    auto it = globals_.find(clsid);
    if (it == globals_.end()) return static_cast<HRESULT>(0x80040002u);
    object = it->second;
  }
  // Asked outside the lock, on a reference of our own, because the object's code may call back
  // into the container.
  return object->QueryInterface(riid, ppv);
}

// ---- IObjectContainerEventSource / IEventSource ----

HRESULT FakeContainer::Advise(IObjectContainerEventHandler* pHandler, DWORD dwMask, const OBJID* pFilter,
                              BOOL bSubtree, DWORD, DWORD* pdwCookie) {
  if (!pHandler || !pdwCookie) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Both kinds of subscription draw from one counter, so a cookie is unique across them and
  // Unadvise needs no hint which table to search.
  DWORD cookie = nextCookie_++;
  // The filter is copied, so the caller's identity need not outlive this call. A missing filter is
  // recorded apart from its value and means the whole container.
  containerSubs_[cookie] = ContainerSub{qx::ComPtr<IObjectContainerEventHandler>(pHandler), dwMask, pFilter != nullptr,
                                        pFilter ? *pFilter : INVALID_OBJID, bSubtree != 0};
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT FakeContainer::Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD, IUnknown*) {
  if (!pHandler || !pdwCookie) return E_POINTER;
  std::lock_guard lock(mutex_);
  DWORD cookie = nextCookie_++;
  dataSubs_[cookie] = qx::ComPtr<IEventHandler>(pHandler);
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT FakeContainer::Unadvise(DWORD dwCookie) {
  // Declared ahead of the lock so that it is destroyed after it; the last release of a handler can
  // run foreign code.
  qx::ComPtr<IUnknown> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  if (auto it = containerSubs_.find(dwCookie); it != containerSubs_.end()) {
    dropped = qx::ComPtr<IUnknown>(it->second.handler.get());
    containerSubs_.erase(it);
    return S_OK;
  }
  if (auto it = dataSubs_.find(dwCookie); it != dataSubs_.end()) {
    dropped = qx::ComPtr<IUnknown>(it->second.get());
    dataSubs_.erase(it);
    return S_OK;
  }
  // An unknown cookie, or one already used, is not treated as an error.
  return S_FALSE;
}

// Handlers are called from a snapshot without the lock, so they may unadvise themselves during the
// call.
void FakeContainer::fireDataEvent(DWORD type, IUnknown* data) {
  std::vector<qx::ComPtr<IEventHandler>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cookie, h] : dataSubs_) targets.push_back(h);
  }
  for (auto& h : targets) h->EvDataChanged(static_cast<IEventSource*>(this), type, data);
}

// Tells data subscribers that the source has ended. The subscriptions stay in place until each one
// is withdrawn.
void FakeContainer::fireSourceTerminated() {
  std::vector<qx::ComPtr<IEventHandler>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cookie, h] : dataSubs_) targets.push_back(h);
  }
  for (auto& h : targets) h->EvSourceTerminated(static_cast<IEventSource*>(this));
}

// ---- IContainerSystemObjects ----

HRESULT FakeContainer::GetSystemObject(REFGUID kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> object;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return E_FAIL;
    auto it = systemObjects_.find(kind);
    if (it == systemObjects_.end()) return static_cast<HRESULT>(0x80040002u);
    object = it->second;
  }
  return object->QueryInterface(riid, ppv);
}

// ---- IPrivateContainer ----

HRESULT FakeContainer::OpenObjectStorage(DWORD dwFlags, const OBJID* pObject, IStorage** ppStorage) {
  if (!ppStorage) return E_POINTER;
  *ppStorage = nullptr;
  // One kind is served per call: when both flags are given, the shared storage is chosen.
  DWORD kind = (dwFlags & F_OBJ_SHARED_STORAGE) ? F_OBJ_SHARED_STORAGE
               : (dwFlags & F_OBJ_PRIVATE_STORAGE) ? F_OBJ_PRIVATE_STORAGE
                                                   : 0;
  if (!kind) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (!find(pObject)) return E_HANDLE;
  // This access adds an empty slot if there is none. If creation fails below, the slot stays empty
  // and the next call tries again.
  auto& slot = storages_[{*pObject, kind}];
  if (!slot) {
    qx::ComPtr<ILockBytes> bytes;
    HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.put());
    if (FAILED(hr)) return hr;
    hr = StgCreateDocfileOnILockBytes(bytes.get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                      slot.put());
    if (FAILED(hr)) return hr;
  }
  return slot.CopyTo(ppStorage);
}

namespace {
// Cuts the text to fit and terminates it in any case: "Pump" in 5 characters gives S_OK, in 4 it
// gives "Pum" and S_FALSE. GetObjectName, by contrast, can fill its buffer without a terminator.
HRESULT copyName(const std::u16string& text, DWORD cch, LPWSTR buf) {
  if (!buf || cch == 0) return E_INVALIDARG;
  size_t copy = std::min<size_t>(text.size(), cch - 1);
  std::memcpy(buf, text.data(), copy * sizeof(char16_t));
  buf[copy] = 0;
  return text.size() >= cch ? S_FALSE : S_OK;
}
}  // namespace

HRESULT FakeContainer::GetContainerName(DWORD cch, LPWSTR pszBuffer) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  return copyName(name_, cch, pszBuffer);
}
HRESULT FakeContainer::GetContainerPath(DWORD cch, LPWSTR pszBuffer) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // The path is the container's name below a fixed prefix, for example "/containers/Plant"; it
  // doesn't refer to a file.
  return copyName(u"/containers/" + name_, cch, pszBuffer);
}

// ---- IObjectIdFeatures ----

HRESULT FakeContainer::ResolveObjectId(const OBJID* pGiven, OBJID* pResolved) {
  if (!pGiven || !pResolved) return E_POINTER;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  // By the GUID part alone: the offset of a stored identity is not trusted.
  for (const auto& [id, n] : nodes_) {
    // The identity returned is the one in the tree, with its own offset, so it works in the other
    // methods even if the given offset was different.
    if (id.guid == pGiven->guid) {
      *pResolved = id;
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// ---- IObjectTag ----

HRESULT FakeContainer::GetTag(const OBJID* pObject, DWORD* pdwTag) {
  if (!pObject || !pdwTag) return E_POINTER;
  std::lock_guard lock(mutex_);
  const Node* n = find(pObject);
  // An unknown object is E_FAIL in the tag methods, and neither of them checks whether the
  // container is closed.
  if (!n) return E_FAIL;
  *pdwTag = n->tag;
  return S_OK;
}

HRESULT FakeContainer::SetTag(const OBJID* pObject, DWORD dwTag) {
  if (!pObject) return E_POINTER;
  std::lock_guard lock(mutex_);
  Node* n = find(pObject);
  if (!n) return E_FAIL;
  n->tag = dwTag;
  return S_OK;
}

HRESULT FakeContainer::FindByTag(DWORD dwTag, OBJID* pObject) {
  if (!pObject) return E_POINTER;
  std::lock_guard lock(mutex_);
  *pObject = INVALID_OBJID;
  for (const auto& [id, n] : nodes_) {
    // The root is left out of the search. If several objects carry the tag, the first in map order
    // is returned.
    if (n.tag == dwTag && std::memcmp(&id, &root_, sizeof id) != 0) {
      *pObject = id;
      return S_OK;
    }
  }
  return S_FALSE;
}

// ---- IObjectDataDefined ----

HRESULT FakeContainer::IsDataDefined(const OBJID* pObject) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  return n->dataDefined ? S_OK : S_FALSE;
}

HRESULT FakeContainer::SetDataDefined(const OBJID* pObject, BOOL bDefined) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  Node* n = find(pObject);
  if (!n) return E_HANDLE;
  n->dataDefined = bDefined != 0;
  // The flag is kept in step with the field, so object flags and information rows tell the same as
  // IsDataDefined.
  if (bDefined)
    n->flags |= F_OBJ_DATA_DEFINED;
  else
    n->flags &= ~F_OBJ_DATA_DEFINED;
  return S_OK;
}

// ---- Reference data ----

const std::vector<UnitRow>& fakeUnitRows() {
  // Built on first use and shared afterwards. Columns are id, description, abbreviation and the
  // group that QueryRefData filters by: a filter of 21 and 22 leaves rows 101 and 102.
  static const std::vector<UnitRow> rows = {
      {101, u"Acceleration, m/s\u00B2", u"m/s\u00B2", 21},
      {102, u"Velocity, mm/s", u"mm/s", 22},
      {103, u"Displacement, \u00B5m", u"\u00B5m", 23},
      {104, u"Voltage, mV", u"mV", 24},
      {201, u"Frequency, Hz", u"Hz", 13},
  };
  return rows;
}

const std::vector<DirectionRow>& fakeDirectionRows() {
  static const std::vector<DirectionRow> rows = {
      {9, u"Horizontal", u"H"},  {10, u"Vertical", u"V"},  {11, u"Axial", u"A"},     {12, u"No direction", u"-"},
      {13, u"Tangential", u"T"}, {14, u"Radial", u"R"},    {15, u"Radial X", u"X"}, {16, u"Radial Y", u"Y"},
  };
  return rows;
}

namespace {
// A reference table held in memory, used for units and directions alike. Rows are addressed by
// position; reads past the end give -1 or an empty text, and writes give E_INVALIDARG.
class FakeUnitTable final : public qx::ComObject<FakeUnitTable, IODRefDataDescShortSymbol> {
 public:
  FakeUnitTable(const GUID& kind, std::vector<UnitRow> rows) : kind_(kind), rows_(std::move(rows)) {}
  ULONG GetCount() override { return static_cast<ULONG>(rows_.size()); }
  LONG GetId(ULONG nRow) override { return nRow < rows_.size() ? rows_[nRow].id : -1; }
  // Turns an id into a row position: among the built-in units, 103 is found at 2. The largest
  // ULONG means not found.
  ULONG FindId(LONG nId) override {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == nId) return static_cast<ULONG>(i);
    return 0xFFFFFFFFu;
  }
  // The text belongs to the row, so the pointer is good until that text or the list of rows
  // changes.
  LPCWSTR GetDesc(ULONG nRow) override { return nRow < rows_.size() ? rows_[nRow].name.c_str() : u""; }
  HRESULT SetDesc(ULONG nRow, LPCWSTR text) override { return setText(nRow, &UnitRow::name, text); }
  LPCWSTR GetShort(ULONG nRow) override { return nRow < rows_.size() ? rows_[nRow].abbreviation.c_str() : u""; }
  HRESULT SetShort(ULONG nRow, LPCWSTR text) override { return setText(nRow, &UnitRow::abbreviation, text); }
  LPCWSTR GetSymbol(ULONG) override { return u""; }
  HRESULT SetSymbol(ULONG nRow, LPCWSTR) override { return nRow < rows_.size() ? S_OK : E_INVALIDARG; }
  // Appends without checking for an existing id; FindId would still find the earlier row. The
  // symbol is not kept, and the group is 0.
  HRESULT Add(LONG nId, LPCWSTR desc, LPCWSTR shortName, LPCWSTR) override {
    rows_.push_back({nId, desc ? desc : u"", shortName ? shortName : u"", 0});
    return S_OK;
  }

 private:
  void* queryOther(REFIID riid) override {
    // The kind of the table doubles as the interface it answers to. QueryRefData depends on this,
    // as it asks the finished table for the kind it was called with.
    return riid == kind_ ? static_cast<IODRefDataDescShortSymbol*>(this) : nullptr;
  }
  // Takes the column as a pointer to member, so descriptions and abbreviations share one range
  // check and the same handling of null.
  HRESULT setText(ULONG row, std::u16string UnitRow::*field, LPCWSTR text) {
    if (row >= rows_.size()) return E_INVALIDARG;
    rows_[row].*field = text ? text : u"";
    return S_OK;
  }
  GUID kind_;
  std::vector<UnitRow> rows_;
};

}  // namespace

qx::ComPtr<IODRefDataDescShortSymbol> makeUnitTable(std::vector<UnitRow> rows) {
  auto table = qx::makeObject<FakeUnitTable>(REFDATA_UNIT_TYPES, std::move(rows));
  return qx::ComPtr<IODRefDataDescShortSymbol>(table.get());
}

namespace {
// The measuring directions in the same row class as the units (id, description, short name).
qx::ComPtr<IODRefDataDescShortSymbol> makeDirectionTable(const std::vector<DirectionRow>& directions) {
  std::vector<UnitRow> rows;
  rows.reserve(directions.size());
  // Directions have no group, so 0 fills that column.
  for (const DirectionRow& d : directions) rows.push_back({d.id, d.name, d.shortName, 0});
  auto table = qx::makeObject<FakeUnitTable>(REFDATA_DIRECTION_TYPES, std::move(rows));
  return qx::ComPtr<IODRefDataDescShortSymbol>(table.get());
}
}  // namespace

qx::ComPtr<FakeRefData> FakeRefData::create() { return qx::makeObject<FakeRefData>(); }

// Records the request, then answers from an injected failure, the unit rows, the direction rows or
// a table set by setTable, in that order. A unit table is built for each query, so changes a
// client makes to it don't reach the next one.
HRESULT FakeRefData::QueryRefData(DWORD dwLanguage, DWORD, IUnknown* pFilter, REFGUID kind, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::vector<ULONG> groups;
  // A filter must offer IIntArray. Its values are copied before the lock is taken, since reading
  // them calls foreign code.
  if (pFilter) {
    qx::ComPtr<IIntArray> filter;
    if (FAILED(pFilter->QueryInterface(IID_IIntArray, filter.put_void())) || !filter) return E_INVALIDARG;
    const ULONG n = filter->GetCount();
    const ULONG* values = n ? filter->Ary() : nullptr;
    if (n && values) groups.assign(values, values + n);
  }
  std::lock_guard lock(mutex_);
  // Language and filter are recorded before the failure check, so failed queries are listed too.
  languages_.push_back(dwLanguage);
  filters_.push_back(groups);
  if (auto it = failures_.find(kind); it != failures_.end()) return it->second;
  if (kind == REFDATA_UNIT_TYPES) {
    std::vector<UnitRow> rows;
    for (const UnitRow& r : units_)
      if (!pFilter || std::find(groups.begin(), groups.end(), static_cast<ULONG>(r.group)) != groups.end())
        rows.push_back(r);
    auto table = makeUnitTable(std::move(rows));
    return table ? table->QueryInterface(kind, ppv) : E_OUTOFMEMORY;
  }
  if (kind == REFDATA_DIRECTION_TYPES) {
    auto table = makeDirectionTable(directions_);
    return table ? table->QueryInterface(kind, ppv) : E_OUTOFMEMORY;
  }
  if (auto it = tables_.find(kind); it != tables_.end()) return it->second->QueryInterface(kind, ppv);
  return E_NOTIMPL;
}

// Has no effect for units and directions, which are answered from their own rows before this map
// is searched. Null removes the table.
void FakeRefData::setTable(const GUID& kind, IUnknown* table) {
  std::lock_guard lock(mutex_);
  if (table)
    tables_[kind] = table;
  else
    tables_.erase(kind);
}

std::vector<DWORD> FakeRefData::languagesAsked() const {
  std::lock_guard lock(mutex_);
  return languages_;
}

// Entry i belongs to the same query as entry i of languagesAsked(). A query without a filter and
// one with an empty filter both show as an empty list.
std::vector<std::vector<ULONG>> FakeRefData::filtersAsked() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

void FakeRefData::setUnitRows(std::vector<UnitRow> rows) {
  std::lock_guard lock(mutex_);
  units_ = std::move(rows);
}

void FakeRefData::setDirectionRows(std::vector<DirectionRow> rows) {
  std::lock_guard lock(mutex_);
  directions_ = std::move(rows);
}

// S_OK clears the failure; any other value is returned as it stands for queries of this kind.
void FakeRefData::failKind(const GUID& kind, HRESULT hr) {
  std::lock_guard lock(mutex_);
  if (hr == S_OK)
    failures_.erase(kind);
  else
    failures_[kind] = hr;
}

}  // namespace qx::fakes

namespace qx::fakes {

// Counts from now on and not from the first call: after 3 calls, nth = 1 gives 4, so the next call
// fails. It and all later ones go on failing until S_OK is set for the method.
void FakeContainer::failFrom(const std::string& method, unsigned nth, HRESULT failure) {
  std::lock_guard lock(mutex_);
  if (failure == S_OK) {
    failures_.erase(method);
    return;
  }
  failures_[method] = Failure{calls_[method] + nth, failure};
}

unsigned FakeContainer::calls(const std::string& method) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(method);
  return it == calls_.end() ? 0 : it->second;
}

// Counts the call and tells whether it should fail. The caller must hold the lock, since both maps
// are changed or read here without taking it.
HRESULT FakeContainer::injected(const std::string& method) {
  const unsigned n = ++calls_[method];
  auto it = failures_.find(method);
  return it != failures_.end() && n >= it->second.from ? it->second.hr : S_OK;
}

HRESULT FakeContainer::GetState(const OBJID* pObject, DWORD* pdwState) {
  // A null pointer is E_INVALIDARG here, not the E_POINTER most other methods return.
  if (!pdwState) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("GetState"); FAILED(f)) return f;
  const Node* n = find(pObject);
  if (!n) return E_HANDLE;
  *pdwState = n->state;
  return S_OK;
}

HRESULT FakeContainer::SetState(const OBJID* pObject, DWORD dwState) {
  std::lock_guard lock(mutex_);
  if (closed_) return E_FAIL;
  if (HRESULT f = injected("SetState"); FAILED(f)) return f;
  Node* n = find(pObject);
  if (!n) return E_HANDLE;
  // Stored on the node without an event; information rows built afterwards carry the new value.
  n->state = dwState;
  return S_OK;
}

}  // namespace qx::fakes
