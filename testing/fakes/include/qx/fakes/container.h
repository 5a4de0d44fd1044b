// An in-memory object container for tests of the framework and the container runtime: a tree of
// named, classed objects, global and system objects, container events, data events and the
// reference data's unit-type table. Paths follow the container's rules: full paths "\" + name
// per level from the root (whose name is empty), relative paths "(Alias:Name)\a\b" anchored at
// the nearest ancestor of the aliased class. Copies and moves give the objects new identities
// and take their storages along. Operations that no test needs answer E_NOTIMPL.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "qx/comobject.h"
#include "qxclass/qxclass.h"
#include "qxcont/qxcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/refdata.h"

namespace qx::fakes {

class FakeContainer final
    : public qx::ComObject<FakeContainer, IObjectContainer, IObjectContainerGlobals, IObjectContainerEventSource,
                           IContainerSystemObjects, IPrivateContainer, IObjectIdFeatures, IObjectDataDefined,
                           IEventSource, IRollbackServer, IObjectState, IContainerMode, IObjectTag,
                           IObjectContainerOpMgr> {
 public:
  // Builds a container whose root object (class CLSID_RootNode, empty name) exists.
  static qx::ComPtr<FakeContainer> create(std::u16string name = u"TestContainer");

  // ---- test set-up ----
  OBJID root() const { return root_; }
  // Adds an object under parent (which must exist); returns INVALID_OBJID when it does not.
  OBJID add(const OBJID& parent, std::u16string name, const CLSID& clsid, DWORD flags = F_OBJ_CREATED);
  // The same with a given identity (the same OBJID in two containers); INVALID_OBJID when the
  // parent is missing or the identity is taken.
  OBJID addWithId(const OBJID& parent, const OBJID& id, std::u16string name, const CLSID& clsid,
                  DWORD flags = F_OBJ_CREATED);
  // OpenObject of this object answers QueryInterface of the given instance (null removes it).
  void setInstance(const OBJID& id, IUnknown* instance);
  // The class table's name of a class: the alias of relative paths, compared without case.
  void setClassName(const CLSID& clsid, std::u16string name);
  // OpenObject of an object of this class without an instance calls the opener with the
  // creation record the container would hand a class factory.
  using Opener = std::function<HRESULT(const CREATEDATA_tag&, REFIID, void**)>;
  void setOpener(const CLSID& clsid, Opener opener);
  // The global object of a class for OpenGlobalObject (null removes it).
  void setGlobal(const CLSID& clsid, IUnknown* object);
  // GetGlobalObjectInfo of that class answers the object's info (INVALID_OBJID removes it).
  void setGlobalId(const CLSID& clsid, const OBJID& id);
  // QueryInterface for IContainerMode answers E_NOINTERFACE while refused.
  void refuseMode(bool refuse);
  // The operation token: held by another (BeginOperation answers E_PENDING with its name), and the
  // operations begun and ended so far.
  void holdOperation(bool held) { operationHeld_ = held; }
  int operationsBegun() const { return operationsBegun_; }
  int operationsEnded() const { return operationsEnded_; }
  struct Registration {
    CLSID clsid;
    OBJID object;
    bool replace;
  };
  std::vector<Registration> registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  // The modes set, in order.
  std::vector<DWORD> modesSet() const;
  // The system object of a kind for GetSystemObject (null removes it).
  void setSystemObject(const GUID& kind, IUnknown* object);
  // The object's tag (its database key), reported with F_OBJINFO_TAG.
  void setTag(const OBJID& id, DWORD tag);
  // The object's second name (the note of its info rows).
  void setNote(const OBJID& id, std::u16string note);
  // GetObjectsInfo asking for this object answers hr (S_OK removes the failure).
  void failInfoOf(const OBJID& id, HRESULT hr);
  // Makes `link` a link of `source` (EnumLinks, GetLinkSource).
  void setLinkSource(const OBJID& link, const OBJID& source);
  // OpenObjectStorage of that object and kind hands out this storage (null: the container's own).
  void setStorage(const OBJID& id, DWORD kind, IStorage* storage);
  // QueryInterface for IClassEnumerator hands out this object's (null: E_NOINTERFACE, as before).
  void setClassEnumerator(IUnknown* classes);
  // QueryInterface for IRunObjectContainer hands out this object's (null: E_NOINTERFACE).
  void setRunObjects(IUnknown* runObjects);
  // QueryInterface for IRollbackServer answers E_NOINTERFACE while refused.
  void refuseRollback(bool refuse);
  // MoveObjectPosition moves objects (otherwise it answers E_NOTIMPL).
  void allowMoves(bool allow) { movesAllowed_ = allow; }
  // A closed container answers E_FAIL.
  void setClosed(bool closed);
  // The calls of one method of IObjectContainer or IObjectState, by name ("GetParent",
  // "EnumChildren", "FindSubChildren", "GetObjectName", "GetState", "SetState", "IsParentOf", "CheckObject"), answer `failure` from the call
  // numbered `nth` on (counted from 1 since this call); S_OK as failure stops it.
  void failFrom(const std::string& method, unsigned nth, HRESULT failure);
  // Calls made of that method since the container was built.
  unsigned calls(const std::string& method) const;
  // Raises a container event to the IObjectContainerEventSource subscribers, synchronously
  // (queued while events are held).
  void notify(const OBJID& id, DWORD code);
  // While held, events are queued with the objects' information as it was when they happened;
  // releasing delivers the queue as one batch per subscriber (the events it subscribed to).
  void holdEvents();
  void releaseEvents();
  // Raises a data event on the container's IEventSource subscribers, synchronously.
  void fireDataEvent(DWORD type, IUnknown* data);
  void fireSourceTerminated();

  // ---- observations ----
  std::vector<std::pair<OBJID, DWORD>> firedObjectEvents() const;
  bool dataDefined(const OBJID& id) const;
  // The rollback journal's entries: head, record address and group (GUID_NULL for a null group).
  struct RollbackEntry {
    ROLLBACKDATA_tag head;
    OBJID record;
    GUID group;
  };
  std::vector<RollbackEntry> rollbackEntries() const;
  // Records made by CreateRollbackData and not deleted.
  size_t rollbackRecords() const;
  size_t containerSubscribers() const;
  size_t dataSubscribers() const;

  // ---- IObjectContainer ----
  HRESULT GetRootObject(OBJID* pRoot) override;
  HRESULT EnumChildren(const OBJID* pParent, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetParent(const OBJID* pObject, OBJID* pParent) override;
  HRESULT FindCommonParent(const OBJID* pA, const OBJID* pB, OBJID* pCommon) override;
  HRESULT FindSubParent(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, OBJID* pFound) override;
  HRESULT FindSubChildren(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, DWORD dwFlagsMask,
                          DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT IsParentOf(const OBJID* pAncestor, const OBJID* pObject) override;
  HRESULT OpenObject(const OBJID* pObject, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) override;
  HRESULT GetObjectName(const OBJID* pObject, DWORD cchBuffer, LPWSTR pszBuffer, DWORD* pcchName) override;
  HRESULT GetObjectClass(const OBJID* pObject, GUID* pClass) override;
  HRESULT GetObjectsInfo(const OBJID* aObjects, DWORD nCount, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT EnumLinks(const OBJID* pSource, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetLinkSource(const OBJID* pObject, OBJID* pSource, DWORD dwOneStep) override;
  HRESULT GetObjectFlags(const OBJID* pObject, DWORD* pdwFlags) override;
  HRESULT CheckObject(const OBJID* pObject) override;
  HRESULT GetPathToSubParent(const OBJID* pObject, const GUID* pClass, LPCWSTR pszName, WSTRING_tag* pPath) override;
  HRESULT EnumParents(const OBJID* pObject, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetRelativePath(const OBJID* pBase, const OBJID* pObject, DWORD dwFlags, WSTRING_tag* pPath) override;
  HRESULT FindByPath(LPCWSTR pszPath, const OBJID* pStart, OBJID* pFound, WSTRING_tag* pCorrected) override;
  HRESULT FindAllByPath(LPCWSTR pszPath, const OBJID* pStart, DWORD dwMask, OBJINFO_tag* pInfo,
                        WSTRING_tag* pCorrected) override;
  HRESULT CreateObject(const OBJID* pParent, LPCWSTR pszName, const GUID* pClass, GUID group, OBJID* pNew) override;
  HRESULT CreateShortcut(const OBJID*, LPCWSTR, const OBJID*, DWORD, OBJID*) override { return E_NOTIMPL; }
  // A link below the parent: an object of the source's class flagged as a link, that opens as the
  // source does (its instance is shared). The name may be empty. A second link of one source under
  // one parent is refused (0x80040050); the creation is journalled under the group.
  HRESULT CreateLink(const OBJID* pParent, LPCWSTR pszName, const OBJID* pSource, GUID group, OBJID* pNew) override;
  HRESULT UnlinkObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT RenameObject(const OBJID* pObject, LPCWSTR pszName, GUID group) override;
  HRESULT Reserved(const OBJID*) override { return closed_ ? E_FAIL : S_OK; }
  HRESULT DeleteObject(const OBJID* pObject) override;
  // Deletes the object with everything below it.
  HRESULT DeleteTree(const OBJID* pObject, GUID group) override;
  // Mode bit 0x1 the object alone, 0x2 (without 0x1) with its subtree; the copies are new
  // identities with copies of the storages. The copy's creation is journalled under the group;
  // "CopyObject" takes failures of failFrom.
  HRESULT CopyObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group,
                     OBJID* pCopy) override;
  // A copy, then the object and its subtree are destroyed at the old place (not journalled).
  HRESULT MoveObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group,
                     OBJID* pMoved) override;
  // E_NOTIMPL unless moves are allowed (allowMoves); then moves the object among its siblings by
  // that many places, clamped to the first and the last.
  HRESULT MoveObjectPosition(const OBJID* pObject, LONG nShift, GUID group) override;
  HRESULT SetObjectNote(const OBJID*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT FireObjectEvent(const OBJID* pObject, DWORD dwEvent) override;

  // ---- IObjectContainerGlobals ----
  // Recorded only (registrations()); OpenGlobalObject answers what setGlobal gave.
  HRESULT RegisterGlobalObject(REFCLSID clsid, const OBJID* pObject, BOOL bReplace) override {
    if (!pObject) return E_POINTER;
    std::lock_guard lock(mutex_);
    registrations_.push_back({clsid, *pObject, bReplace != FALSE});
    return S_OK;
  }
  HRESULT UnregisterGlobalObject(REFCLSID, const OBJID*) override { return E_NOTIMPL; }
  HRESULT GetGlobalObjectInfo(REFCLSID clsid, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT OpenGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) override;

  // ---- IObjectContainerEventSource ----
  HRESULT Advise(IObjectContainerEventHandler* pHandler, DWORD dwMask, const OBJID* pFilter, BOOL bSubtree,
                 DWORD dwFlagsMask, DWORD* pdwCookie) override;
  HRESULT Unadvise(DWORD dwCookie) override;

  // ---- IContainerMode ("getMode" and "setMode" take failures of failFrom) ----
  HRESULT setMode(DWORD dwMode) override;
  HRESULT getMode(DWORD* pdwMode) override;

  // ---- IObjectContainerOpMgr ----
  HRESULT BeginOperation(BSTR bstrName, DWORD dwKind, BSTR* pbstrCurrent) override;
  HRESULT EndOperation(DWORD dwKind) override;

  // ---- IContainerSystemObjects ----
  HRESULT GetSystemObject(REFGUID kind, REFIID riid, void** ppv) override;

  // ---- IPrivateContainer ----
  HRESULT InitContainer(IUnknown*, LPCWSTR, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  // A storage in memory per (object, kind), kept for the container's life.
  HRESULT OpenObjectStorage(DWORD dwFlags, const OBJID* pObject, IStorage** ppStorage) override;
  HRESULT Flush() override { return closed_ ? E_FAIL : S_OK; }
  HRESULT GetContainerName(DWORD cch, LPWSTR pszBuffer) override;
  HRESULT GetContainerPath(DWORD cch, LPWSTR pszBuffer) override;

  // ---- IObjectIdFeatures ----
  HRESULT ResolveObjectId(const OBJID* pGiven, OBJID* pResolved) override;
  HRESULT ChangeObjectGuid(OBJID*, const OBJID*) override { return E_NOTIMPL; }

  // ---- IObjectTag: the tags of setTag; no type tags ----
  HRESULT GetTag(const OBJID* pObject, DWORD* pdwTag) override;
  HRESULT SetTag(const OBJID* pObject, DWORD dwTag) override;
  HRESULT GetTypeTag(const OBJID*, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetTypeTag(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT FindByTag(DWORD dwTag, OBJID* pObject) override;

  // ---- IObjectDataDefined ----
  HRESULT IsDataDefined(const OBJID* pObject) override;
  HRESULT SetDataDefined(const OBJID* pObject, BOOL bDefined) override;

  // ---- IEventSource (data events of the container) ----
  HRESULT Advise(IEventHandler* pHandler, DWORD* pdwCookie, DWORD dwFlags, IUnknown* pSubscriber) override;
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return E_NOTIMPL; }
  // Unadvise is shared with IObjectContainerEventSource: cookies of both kinds are distinct.

  // ---- IObjectState (the state word of every object; 0 for a new one) ----
  HRESULT GetState(const OBJID* pObject, DWORD* pdwState) override;
  HRESULT SetState(const OBJID* pObject, DWORD dwState) override;

  // ---- IRollbackServer (a journal in memory; data records are memory streams) ----
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  HRESULT CreateRollbackData(IStream** ppStream, OBJID* pRecord) override;
  HRESULT DeleteRollbackData(const OBJID* pRecord) override;
  HRESULT AddRollbackEntry(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord, const GUID* pGroup) override;
  // The container's own journal of changes made with a rollback group (other than INVALID_GUID
  // and GUID_NULL): kinds 1 create, 2 delete, 3 rename, 4 reorder. The last entry of the group:
  // S_OK, or S_FALSE when the group has none.
  HRESULT GetLastRollbackEntry(const GUID* pGroup, ROLLBACKDATA_tag* pHead, OBJID* pObject) override;
  // Undoes the group's last count changes (creations are removed, renames and reorders put
  // back; a deletion cannot be undone here and is only dropped from the journal).
  HRESULT Rollback(DWORD dwCount, const GUID* pGroup) override;
  HRESULT Reserved1(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Reserved2(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetRollbackCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Drops every entry of the group from the container's journal.
  HRESULT FlushRollback(DWORD dwReserved, const GUID* pGroup) override;
  // The container's journal entries (kind, object, group), oldest first.
  struct JournalEntry {
    DWORD kind;
    OBJID object;
    GUID group;
    std::u16string oldName;
    LONG shift = 0;
  };
  std::vector<JournalEntry> journal() const;

 public:
  explicit FakeContainer(std::u16string name);  // use create()

 private:
  ~FakeContainer() override;

  struct Node {
    OBJID id;
    OBJID parent;
    CLSID clsid;
    std::u16string name;
    DWORD flags;
    std::vector<OBJID> children;
    qx::ComPtr<IUnknown> instance;
    OBJID linkSource = INVALID_OBJID;
    bool dataDefined = false;
    DWORD state = 0;
    DWORD tag = 0;
  };
  struct Less {
    bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
  };
  // Nodes are found by identity in constant time, so a test's cost grows with what the code under
  // test does, not with the fake's lookups (benchmarks measure trees of tens of thousands).
  struct Hash {
    size_t operator()(const OBJID& a) const {
      uint64_t tail = 0;
      std::memcpy(&tail, a.guid.Data4, sizeof tail);
      uint64_t h = a.guid.Data1 ^ (uint64_t{a.guid.Data2} << 32) ^ (uint64_t{a.guid.Data3} << 48) ^ a.offset;
      h = (h ^ (tail * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
      return static_cast<size_t>(h ^ (h >> 32));
    }
  };
  struct ContainerSub {
    qx::ComPtr<IObjectContainerEventHandler> handler;
    DWORD mask;
    bool hasFilter;
    OBJID filter;
    bool subtree;
  };

  // Callers hold mutex_.
  const Node* find(const OBJID* id) const;
  Node* find(const OBJID* id);
  std::u16string pathOf(const Node& n) const;
  bool isAncestor(const OBJID& ancestor, const OBJID& id) const;
  // The row's name and note are filled only when the mask asks for them.
  qx::ObjInfoRow rowOf(const OBJID& id, DWORD mask) const;
  HRESULT infoOf(std::span<const OBJID> ids, DWORD mask, OBJINFO_tag* out) const;
  // The descendants of n of the class, name and flags, depth first, each before its children.
  void collect(const Node& n, const GUID* clsid, LPCWSTR name, DWORD flagsMask, std::vector<OBJID>& found) const;
  // The object and its ancestors, root first.
  std::vector<const Node*> chainOf(const Node& n) const;
  std::u16string classNameOf(const CLSID& clsid) const;
  // The child of that name (exact), or null.
  const Node* childNamed(const Node& parent, std::u16string_view name) const;
  HRESULT copyTree(const Node& source, const OBJID& newParent, std::u16string name, bool withChildren, OBJID* pCopy);
  void destroyTree(const OBJID& id);
  OBJID newId();

  mutable std::recursive_mutex mutex_;  // guards everything below
  std::u16string name_;
  bool closed_ = false;
  bool movesAllowed_ = false;
  struct Failure {
    unsigned from;
    HRESULT hr;
  };
  std::map<std::string, Failure> failures_;
  std::map<std::string, unsigned> calls_;
  std::map<OBJID, HRESULT, Less> infoFailures_;
  std::unordered_map<OBJID, std::u16string, Hash> notes_;  // second names
  // Counts the call; the injected failure when it is due, else S_OK. Callers hold mutex_.
  HRESULT injected(const std::string& method);
  OBJID root_;
  DWORD nextOffset_ = 64;
  std::unordered_map<OBJID, Node, Hash> nodes_;
  std::map<GUID, Opener> openers_;
  std::map<GUID, qx::ComPtr<IUnknown>> globals_;
  std::map<GUID, OBJID> globalIds_;
  bool refuseMode_ = false;
  DWORD mode_ = 0;
  std::atomic<bool> operationHeld_{false};
  std::vector<Registration> registrations_;
  std::atomic<int> operationsBegun_{0}, operationsEnded_{0};
  std::vector<DWORD> modes_;
  std::map<GUID, qx::ComPtr<IUnknown>> systemObjects_;
  std::map<GUID, std::u16string> classNames_;
  struct StorageKeyLess {
    bool operator()(const std::pair<OBJID, DWORD>& a, const std::pair<OBJID, DWORD>& b) const {
      if (a.first != b.first) return qx::objidLess(a.first, b.first);
      return a.second < b.second;
    }
  };
  std::map<std::pair<OBJID, DWORD>, qx::ComPtr<IStorage>, StorageKeyLess> storages_;
  std::map<DWORD, ContainerSub> containerSubs_;
  std::map<DWORD, qx::ComPtr<IEventHandler>> dataSubs_;
  DWORD nextCookie_ = 1;
  std::vector<std::pair<OBJID, DWORD>> fired_;
  bool refuseRollback_ = false;
  qx::ComPtr<IUnknown> classEnumerator_;
  qx::ComPtr<IUnknown> runObjects_;
  std::vector<RollbackEntry> rollback_;
  std::vector<JournalEntry> journal_;
  void journalize(const GUID& group, JournalEntry entry);
  bool eventsHeld_ = false;
  struct HeldEvent {
    qx::ObjInfoRow row;
    DWORD code;
    bool deleted;
  };
  std::vector<HeldEvent> held_;
  std::map<OBJID, qx::ComPtr<IStream>, Less> rollbackData_;
};

struct UnitRow {
  LONG id;
  std::u16string name;
  std::u16string abbreviation;
  LONG group;  // the unit group (21 acceleration, 22 velocity, 23 displacement, 24 voltage, 13 frequency)
};
// The rows FakeRefData hands out unless a test sets others.
const std::vector<UnitRow>& fakeUnitRows();

// A unit-type table laid out as the reference data hands it out for REFDATA_UNIT_TYPES: the
// id / description / short name / symbol table, the description being the unit's name and the
// short name its abbreviation; the symbol is empty. It answers IODRefDataDescShortSymbol under
// that IID and under the kind's. Rows that do not exist answer -1 and empty texts, FindId of an
// absent id 0xFFFFFFFF (at or past GetCount), as the real table does.
qx::ComPtr<IODRefDataDescShortSymbol> makeUnitTable(std::vector<UnitRow> rows);

struct DirectionRow {
  LONG id;
  std::u16string name;
  std::u16string shortName;
};
// The direction rows FakeRefData hands out unless a test sets others: 9 horizontal, 10 vertical,
// 11 axial, 12 no direction, 13 tangential, 14 radial, 15 radial X, 16 radial Y, in that order.
const std::vector<DirectionRow>& fakeDirectionRows();

// The reference-data global object (CLSID_RefData) with its unit-type table (the rows 101, 102,
// 103, 104 and 201, in that order) and its direction table, in English (any language asked).
// A filter, an IIntArray of unit groups, keeps the units of those groups; a filter that is not
// an IIntArray answers E_INVALIDARG.
class FakeRefData final : public qx::ComObject<FakeRefData, IQueryRefData> {
 public:
  static qx::ComPtr<FakeRefData> create();
  HRESULT QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* pFilter, REFGUID kind, void** ppv) override;
  // The languages asked for, in order.
  std::vector<DWORD> languagesAsked() const;
  // The group filters given, in order (an empty list for a query without a filter).
  std::vector<std::vector<ULONG>> filtersAsked() const;
  void setUnitRows(std::vector<UnitRow> rows);
  void setDirectionRows(std::vector<DirectionRow> rows);
  // Queries of that table kind answer hr (S_OK removes the failure).
  void failKind(const GUID& kind, HRESULT hr);
  // Queries of any other table kind (unit groups, averaging types ...) answer this table's
  // interface of that kind; null removes it.
  void setTable(const GUID& kind, IUnknown* table);

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<DWORD> languages_;
  std::vector<std::vector<ULONG>> filters_;
  std::vector<UnitRow> units_ = fakeUnitRows();
  std::vector<DirectionRow> directions_ = fakeDirectionRows();
  std::map<GUID, HRESULT> failures_;
  std::map<GUID, qx::ComPtr<IUnknown>> tables_;
};

}  // namespace qx::fakes
