// Monitor::TObjectContainer: the COM object of one open container, a tree of typed objects
// addressed by OBJID, kept in the heap file Name.cfg (the trend file Name.tnd beside it).
//
// One lock guards the tree: the heap file's re-entrant lock, held by every method that reads or
// changes records for its whole run. Class factories and heap notifications run inside it on
// the caller's thread and may call back into the container.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"
#include "events.h"
#include "qx/comcat.h"
#include "qx/comptr.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"
#include "qxcont/contsvc.h"
#include "qxcont/runobj.h"
#include "runobjects.h"
#include "qxfw/classinfo.h"
#include "qxfw/unknown.h"
#include "qxutilcls/heapfile.h"
#include "qxutilcls/heapstorage.h"
#include "qxutilcls/textcoder.h"
#include "qxutilcls/threadpool.h"

namespace qxcont {

class ImportSource;

// The root block of the object file (68 bytes, little-endian).
struct RootRecord {
  OBJID root = INVALID_OBJID;
  OBJID systemRoot = INVALID_OBJID;
  DWORD tagCounter = 0;
  DWORD format[3] = {0, 0, 0};
  DWORD database[3] = {0, 0, 0};
};
inline constexpr DWORD kRootRecordSize = 68;
void encodeRootRecord(const RootRecord& r, BYTE* out /*68*/);
RootRecord decodeRootRecord(const BYTE* in /*68*/);

// One journal entry (64 bytes): head, group, data record.
struct JournalEntry {
  ROLLBACKDATA_tag head{};
  GUID group{};
  OBJID record = INVALID_OBJID;
};
inline constexpr DWORD kJournalEntrySize = 64;
void encodeJournalEntry(const JournalEntry& e, BYTE* out /*64*/);
JournalEntry decodeJournalEntry(const BYTE* in /*64*/);

// Format and database versions of this program.
inline constexpr DWORD kFormatVersion[3] = {3, 2, 53};
inline constexpr DWORD kDatabaseVersion[3] = {22, 0, 0};

// Result codes of the container.
inline constexpr HRESULT kNameInvalid = static_cast<HRESULT>(0x8004007Bu);
inline constexpr HRESULT kNameUsed = static_cast<HRESULT>(0x80040050u);
inline constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80040002u);
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT kBadRootBlock = static_cast<HRESULT>(0x80040400u);
inline constexpr HRESULT kNoDbVersion = static_cast<HRESULT>(0x80040401u);
inline constexpr HRESULT kVersionMismatch = static_cast<HRESULT>(0x80040405u);
inline constexpr HRESULT kVersionNewer = static_cast<HRESULT>(0x80040406u);
inline constexpr HRESULT kVersionTooOld = static_cast<HRESULT>(0x80040407u);
inline constexpr HRESULT kVersionUnsupported = static_cast<HRESULT>(0x80040408u);
inline constexpr HRESULT kVersionOlder = static_cast<HRESULT>(0x00040409);

// Flag of internal entries (the link streams), which copies never take along.
inline constexpr DWORD kInternalEntry = 0x1000000;

// Names of the named streams and storages.
inline constexpr const char16_t* kLinkTargets = u"\aLT";
inline constexpr const char16_t* kLinkSource = u"\aLS";
inline constexpr const char16_t* kNoteStream = u"\aPI";
inline constexpr const char16_t* kRollbackQueue = u"\aRQ";
inline constexpr const char16_t* kGlobalObjects = u"\aGO";
inline constexpr const char16_t* kSharedStorage = u"\aSH";
inline constexpr const char16_t* kPrivateStorage = u"\aPR";

inline HEAPENTRY_tag toEntry(const OBJID& id) { return HEAPENTRY_tag{id.guid, id.offset}; }
inline OBJID toObjid(const HEAPENTRY_tag& e) { return OBJID{e.guid, e.handle}; }

struct ContainerInterfaces : IObjectContainer,
                             IPrivateContainer,
                             IHeapStorageNotify,
                             IRollbackServer,
                             IObjectContainerGlobals,
                             ILocalEventSource,
                             IObjectContainer2,
                             IClientNotify,
                             IContainerSystemObjects,
                             IObjectTag,
                             IObjectState,
                             IObjectContainerText,
                             ITextProperty,
                             IContainerTextUtf8,
                             IObjectDataDefined,
                             IObjectIdFeatures,
                             IContStatistics,
                             IContainerMode,
                             ICheckContainer,
                             IObjectContainerVersionInfo,
                             IObjectContainerOpMgr,
                             IPrivateContainerFiles,
                             IThreadPoolItem,
                             IQXUpdateContainer {};

}  // namespace qxcont

namespace Monitor {

class TObjectContainer final : public TUnknownT<TUnknown, qxcont::ContainerInterfaces> {
 public:
  explicit TObjectContainer(IUnknown* pUnkOuter = nullptr);
  ~TObjectContainer() override;

  // A new container (reference count 1) as IUnknown; S_OK or E_OUTOFMEMORY.
  static HRESULT Create(IUnknown* pUnkOuter, TUnknown** ppObj);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- IObjectContainer ----
  HRESULT GetRootObject(OBJID* pRoot) override;
  HRESULT EnumChildren(const OBJID* pParent, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT GetParent(const OBJID* pObject, OBJID* pParent) override;
  HRESULT FindCommonParent(const OBJID* pA, const OBJID* pB, OBJID* pCommon) override;
  HRESULT FindSubParent(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, OBJID* pFound) override;
  HRESULT FindSubChildren(const OBJID* pStart, const GUID* pClass, LPCWSTR pszName, DWORD dwFlagsMask, DWORD dwMask,
                          OBJINFO_tag* pInfo) override;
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
  HRESULT CreateShortcut(const OBJID* pParent, LPCWSTR pszName, const OBJID* pTarget, DWORD dwReserved,
                         OBJID* pNew) override;
  HRESULT CreateLink(const OBJID* pParent, LPCWSTR pszName, const OBJID* pSource, GUID group, OBJID* pNew) override;
  HRESULT UnlinkObject(const OBJID* pObject) override;
  HRESULT RenameObject(const OBJID* pObject, LPCWSTR pszName, GUID group) override;
  HRESULT Reserved(const OBJID* pObject) override;
  HRESULT DeleteObject(const OBJID* pObject) override;
  HRESULT DeleteTree(const OBJID* pObject, GUID group) override;
  HRESULT CopyObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group,
                     OBJID* pCopy) override;
  HRESULT MoveObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode, GUID group,
                     OBJID* pMoved) override;
  HRESULT MoveObjectPosition(const OBJID* pObject, LONG nDelta, GUID group) override;
  HRESULT SetObjectNote(const OBJID* pObject, LPCWSTR pszNote) override;
  HRESULT FireObjectEvent(const OBJID* pObject, DWORD dwEvent) override;

  // ---- IPrivateContainer ----
  HRESULT InitContainer(IUnknown* pManager, LPCWSTR pszBasePath, DWORD dwMode, LPCWSTR pszName) override;
  HRESULT OpenObjectStorage(DWORD dwFlags, const OBJID* pObject, IStorage** ppStorage) override;
  HRESULT Flush() override;
  HRESULT GetContainerName(DWORD cch, LPWSTR pszBuffer) override;
  HRESULT GetContainerPath(DWORD cch, LPWSTR pszBuffer) override;

  // ---- IHeapStorageNotify ----
  HRESULT OnHeapStorageEvent(IHeapStorage* storage, const HEAPENTRY_tag* element, const HEAPENTRY_tag* parent,
                             const HEAPENTRY_tag* newParent, LPCWSTR oldName, LPCWSTR newName,
                             const HEAPSTG_DESCRIPTOR_tag* descriptor, DWORD event) override;

  // ---- IRollbackServer ----
  HRESULT CreateRollbackData(IStream** ppStream, OBJID* pRecord) override;
  HRESULT DeleteRollbackData(const OBJID* pRecord) override;
  HRESULT AddRollbackEntry(const ROLLBACKDATA_tag* pHead, const OBJID* pRecord, const GUID* pGroup) override;
  HRESULT GetLastRollbackEntry(const GUID* pGroup, ROLLBACKDATA_tag* pHead, OBJID* pObject) override;
  HRESULT Rollback(DWORD dwCount, const GUID* pGroup) override;
  HRESULT Reserved1(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Reserved2(DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetRollbackCount(DWORD* pdwCount, DWORD* pdwReserved) override;
  HRESULT FlushRollback(DWORD dwReserved, const GUID* pGroup) override;

  // ---- IObjectContainerGlobals ----
  HRESULT RegisterGlobalObject(REFCLSID clsid, const OBJID* pObject, BOOL bReplace) override;
  HRESULT UnregisterGlobalObject(REFCLSID clsid, const OBJID* pObject) override;
  HRESULT GetGlobalObjectInfo(REFCLSID clsid, DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT OpenGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) override;

  // ---- ILocalEventSource (the container's single local handler) ----
  HRESULT Advise(IEventHandler* pSink, DWORD* pdwCookie, DWORD dwReserved1, DWORD dwReserved2) override;
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT SetParam(DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }

  // ---- IObjectContainer2 ----
  HRESULT Close() override;

  // ---- IClientNotify ----
  HRESULT Notify(DWORD dwCode, const OBJID* pObject) override;

  // ---- IContainerSystemObjects ----
  HRESULT GetSystemObject(REFGUID kind, REFIID riid, void** ppv) override;

  // ---- IObjectTag ----
  HRESULT GetTag(const OBJID* pObject, DWORD* pdwTag) override;
  HRESULT SetTag(const OBJID* pObject, DWORD dwTag) override;
  HRESULT GetTypeTag(const OBJID* pObject, DWORD* pdwTypeTag) override;
  HRESULT SetTypeTag(const OBJID* pObject, DWORD dwTypeTag) override;
  HRESULT FindByTag(DWORD dwTag, OBJID* pObject) override;

  // ---- IObjectState ----
  HRESULT GetState(const OBJID* pObject, DWORD* pdwState) override;
  HRESULT SetState(const OBJID* pObject, DWORD dwState) override;

  // ---- IObjectDataDefined ----
  HRESULT IsDataDefined(const OBJID* pObject) override;
  HRESULT SetDataDefined(const OBJID* pObject, BOOL bDefined) override;

  // ---- IObjectIdFeatures ----
  HRESULT ResolveObjectId(const OBJID* pGiven, OBJID* pResolved) override;
  HRESULT ChangeObjectGuid(OBJID* pObject, const OBJID* pNewId) override;

  // ---- IContStatistics ----
  HRESULT GetTrendFileSize(ULONGLONG* pSize) override;
  HRESULT GetObjectFileSize(ULONGLONG* pSize) override;
  HRESULT GetDatabaseDataSize(ULONGLONG* pSize) override;
  HRESULT GetDatabaseLogSize(ULONGLONG* pSize) override;
  HRESULT Reserved1(void*) override { return E_NOTIMPL; }
  HRESULT Reserved2(void*) override { return E_NOTIMPL; }
  HRESULT Reserved3(void*) override { return E_NOTIMPL; }
  HRESULT Reserved4(void*) override { return E_NOTIMPL; }
  HRESULT Reserved5(void*) override { return E_NOTIMPL; }
  HRESULT Reserved6(void*) override { return E_NOTIMPL; }
  HRESULT Reserved7(void*) override { return E_NOTIMPL; }
  HRESULT Reserved8(void*) override { return E_NOTIMPL; }
  HRESULT Reserved9(void*) override { return E_NOTIMPL; }
  HRESULT Reserved10(void*) override { return E_NOTIMPL; }

  // ---- IContainerMode ----
  HRESULT setMode(DWORD dwMode) override;
  HRESULT getMode(DWORD* pdwMode) override;

  // ---- ICheckContainer ----
  HRESULT CheckContainer() override;

  // ---- IObjectContainerVersionInfo ----
  HRESULT GetContainerVersion(DWORD* pFormat, DWORD* pDatabase) override;

  // ---- IObjectContainerOpMgr ----
  HRESULT BeginOperation(BSTR bstrName, DWORD dwKind, BSTR* pbstrCurrent) override;
  HRESULT EndOperation(DWORD dwKind) override;

  // ---- IPrivateContainerFiles ----
  HRESULT ReopenFile(DWORD dwFile) override;
  HRESULT CloseFile(DWORD dwFile) override;
  HRESULT ReadFile(DWORD dwFile, HEAPIMAGE_tag* pImage) override;
  HRESULT WriteFile(DWORD dwFile, const HEAPIMAGE_tag* pImage) override;
  HRESULT Reserved(void*) override { return E_NOTIMPL; }

  // ---- IThreadPoolItem: work queued with the container as item ----
  // A unit of work; the parameter of a queued item is a TCommand*, which the container runs and
  // destroys (or only destroys when the pool drops it).
  class TCommand {
   public:
    virtual ~TCommand() = default;
    virtual void Run() = 0;
  };
  HRESULT Execute(DWORD_PTR param) override;
  HRESULT Complete(DWORD_PTR* params, ULONG count) override;

  // ---- IQXUpdateContainer ----
  HRESULT UpdateContainer() override;

  // ---- IObjectContainerText ----
  HRESULT GetTreeText(const OBJID* pObject, WSTRING_tag* pText) override;
  HRESULT SetTreeText(const OBJID*, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT GetObjectText(const OBJID* pObject, WSTRING_tag* pText) override;
  HRESULT SetObjectText(const OBJID*, LPCWSTR, DWORD) override { return E_NOTIMPL; }

  // ---- ITextProperty (the whole tree) ----
  HRESULT GetTextProperty(WSTRING_tag* pText) override;
  HRESULT SetTextProperty(LPCWSTR pszText) override;

  // ---- IContainerTextUtf8 ----
  HRESULT SetTextPropertyUtf8(const char* pText, DWORD cbText) override;

  // ---- for tests and the container's own parts ----
  const qxcont::RootRecord& rootRecord() const { return root_; }
  IEventHandler* localHandler() const { return localHandler_; }
  qxcont::TContainerEventSource* eventSource() { return events_.get(); }
  // The object file's interfaces (null while closed), for measurements against the heap itself.
  IHeapStorage* heapStorage() { return heapStorage_.get(); }
  IHeapAccess* heapAccess() { return heapAccess_.get(); }

 private:
  friend class TRunObjectContainer;
  // A scope holding the heap lock.
  class HeapLock {
   public:
    explicit HeapLock(IHeapAccess* a) : a_(a) {
      if (a_) a_->Lock(TRUE);
    }
    ~HeapLock() {
      if (a_) a_->Lock(FALSE);
    }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

   private:
    qx::ComPtr<IHeapAccess> a_;
  };
  // The heap lock and whether the container is open, taken together: Close takes the same lock,
  // so a method that found the container open keeps its interfaces for its whole run.
  struct Guard {
    std::unique_ptr<HeapLock> lock;
    bool open = false;
  };
  Guard enter();

  // ---- records ----
  bool visible(const HEAPSTG_DESCRIPTOR_tag& d) const;
  // The record of an existing object (visibility rule); false when there is none.
  bool record(const OBJID& id, HEAPSTG_DESCRIPTOR_tag* d);
  // The record whatever its flags; false when the identity names no record.
  bool rawRecord(const OBJID& id, HEAPSTG_DESCRIPTOR_tag* d);
  bool exists(const OBJID& id) { return record(id, nullptr); }
  std::u16string nameOf(const HEAPSTG_DESCRIPTOR_tag& d);
  // The name for the link that replaces a link root inside a copied tree: empty (the source's
  // name) unless that name is taken where the link lands, then the link root's own name.
  std::u16string freshLinkName(const OBJID& linkRoot, const HEAPSTG_DESCRIPTOR_tag& d, const OBJID& source,
                               const OBJID& newParent);
  std::vector<std::pair<OBJID, DWORD>> childItems(const HEAPSTG_DESCRIPTOR_tag& d);
  std::vector<OBJID> existingChildren(const OBJID& parent);
  // Exact name lookup of an existing child; false when none.
  bool findChild(const OBJID& parent, std::u16string_view name, OBJID* child);
  bool isProtected(const OBJID& id) const { return id == root_.root || id == root_.systemRoot; }
  void setFlags(const OBJID& id, DWORD flags);

  // ---- named streams ----
  HRESULT readStream(const OBJID& owner, const char16_t* name, DWORD flags, std::vector<BYTE>& out);
  HRESULT writeStream(const OBJID& owner, const char16_t* name, DWORD flags, const std::vector<BYTE>& data);
  std::vector<OBJID> readLinkList(const OBJID& source);
  HRESULT writeLinkList(const OBJID& source, const std::vector<OBJID>& links);
  HRESULT appendLink(const OBJID& source, const OBJID& link);
  bool readLinkSourceRaw(const OBJID& object, OBJID* source);
  HRESULT writeLinkSource(const OBJID& object, const OBJID& source);

  // ---- steps the methods share ----
  HRESULT infoRows(const OBJID* ids, DWORD n, DWORD mask, OBJINFO_tag* out);
  HRESULT classOf(const OBJID& id, const HEAPSTG_DESCRIPTOR_tag& d, bool ownClass, GUID* out);
  std::u16string fullPath(const OBJID& id);
  std::vector<OBJID> parentsChain(const OBJID& id);  // object first
  // An object of the chain with its record as the walk read it.
  struct ChainRecord {
    OBJID id;
    HEAPSTG_DESCRIPTOR_tag d;
  };
  std::vector<ChainRecord> parentRecords(const OBJID& id);  // object first
  // The path of the records before position from, the farthest first, a backslash before each name.
  std::u16string pathOf(const std::vector<ChainRecord>& chain, size_t from);
  HRESULT findSubParent(const OBJID& start, const GUID* cls, LPCWSTR name, OBJID* out);
  HRESULT resolveDown(const OBJID& from, const std::u16string& rest, OBJID* out);
  HRESULT checkName(const OBJID* object, const OBJID* parent, LPCWSTR name);
  DWORD newTag();
  HRESULT factoryOf(const CLSID& clsid, IClassObjectFactory** out);
  void fillFactoryCache();
  CREATEDATA_tag createData(const OBJID& id, const HEAPSTG_DESCRIPTOR_tag& d, DWORD mode);
  DWORD interfaceFlags(IUnknown* obj, const OBJID& id);
  HRESULT linkedCopy(const OBJID& source, const OBJID& parent, LPCWSTR name, OBJID* out);
  void mirrorIntoLinks(const OBJID& object, const OBJID& parent);
  // Whether the record or one above it is marked deleted (a move carries such records along).
  bool underDeletion(const OBJID& id);
  void removeFromSource(const OBJID& link);
  void removeLinksOf(const OBJID& source);
  // A move whose copies are made (trace) and whose source (moved) is still there: the links made
  // elsewhere of the moved objects are made anew of their copies, and the old ones go as moved away.
  void relinkMoved(const OBJID& moved, qxcont::ThreadContext::MoveTrace& trace);
  HRESULT repointStorage(const OBJID& object, const char16_t* name, const OBJID& storage, bool destroyOwned);
  HRESULT renameStep(const OBJID& id, LPCWSTR name);
  // Renames an object brought back by an undo, when a sibling holds its name, to that name
  // numbered with the first free number from 2.
  HRESULT keepNameApart(const OBJID& id, const std::u16string& name);
  void markDeleted(const OBJID& id);
  HRESULT destroy(const OBJID& id);
  HRESULT movePosition(const OBJID& id, LONG delta, const GUID& group);
  bool rollbackAllowed(const GUID& group) const;
  HRESULT writeRollback(DWORD kind, const GUID& group, const std::vector<BYTE>& data);
  // Points the container's own journal entries of one object at another (a move undone).
  void retargetJournal(const OBJID& from, const OBJID& to);
  // Makes the container's entries name the new identities of moved objects (source, copy): the
  // object of every entry and the old parent of a move's entry.
  void retargetJournal(const std::vector<std::pair<OBJID, OBJID>>& moved);
  HRESULT undoOwn(const ROLLBACKDATA_tag& head, IStream* data);
  HRESULT flushOwn(const ROLLBACKDATA_tag& head, IStream* data);
  bool entryReachable(const qxcont::JournalEntry& e);
  std::vector<qxcont::JournalEntry> journal();
  HRESULT removeJournalEntry(DWORD index);
  void setupSystemObjects();
  HRESULT openObjectFile(LPCWSTR name, LPCWSTR basePath, DWORD mode);
  HRESULT initParts(IUnknown* pManager, LPCWSTR basePath, DWORD mode);
  HRESULT checkVersion();
  void fire(DWORD code, const OBJID& id) {
    if (events_) events_->Fire(code, id);
  }
  qxcont::TContainerEventSource* events() { return events_.get(); }
  void releaseAll();
  // Close's notice to the open objects (IContainerClosing), through the factories it used.
  void tellOpenObjectsClosing();
  // One of the three user values of an existing object's record (1 tag, 2 type tag, 3 state).
  HRESULT userValue(const OBJID* id, int which, DWORD* out);
  HRESULT setUserValue(const OBJID* id, int which, DWORD value);
  HRESULT fileAccess(DWORD selector, qx::ComPtr<IFileAccess>& out);
  HRESULT dataDefined(ICatInformation* cat, const OBJID& id, std::vector<OBJID>& path);
  // ---- text export and import ----
  HRESULT exportText(const OBJID& id, ITextEncoder* enc, bool skipSelf, bool recurse);
  HRESULT exportInto(const OBJID& id, bool skipSelf, bool recurse, WSTRING_tag* out, bool keepWalkResult);
  // left: the paths of sections that never found their place (the answer is then S_FALSE).
  HRESULT importText(qxcont::ImportSource& text, std::vector<std::u16string>& left);
  HRESULT importAndLog(qxcont::ImportSource& text);
  // The tag an object created by the import takes.
  DWORD importTag(const GUID& id);

  // ---- fields ----
  IPrivateContainerManager* manager_ = nullptr;  // no reference
  std::mutex factoryMutex_;
  std::map<GUID, qx::ComPtr<IClassObjectFactory>> factories_;
  bool factoriesFilled_ = false;
  qx::ComPtr<IUnknown> classEnumInner_;
  qx::ComPtr<IUnknown> poolInner_;
  IThreadPoolManager* pool_ = nullptr;  // borrowed from poolInner_
  qx::ComPtr<IHeapInit> trendFile_;
  std::unique_ptr<qxcont::TContainerEventSource> events_;
  qx::ComPtr<IUnknown> multiEventInner_;
  IEventHandler* localHandler_ = nullptr;  // no reference
  std::atomic<int> rollbackSuppress_{0};
  qx::ComPtr<IHeapInit> heapInit_;
  qx::ComPtr<IHeapAccess> heapAccess_;
  qx::ComPtr<IHeapStorage> heapStorage_;
  mconthelper::TClassInfoList classes_;
  qxcont::RootRecord root_;
  std::u16string name_, basePath_, objectFile_, trendFilePath_;
  DWORD mode_ = 0;
  DWORD rollbackQueue_ = 0xFFFFFFFFu;
  DWORD globalObjects_ = 0xFFFFFFFFu;
  std::atomic<bool> closed_{true};
  // Taken by Close and by enter() before the heap lock is looked at: the heap interfaces are
  // released only while no method runs.
  std::mutex lifeMutex_;
  // Made when the object file is first opened, kept until the container is destroyed (clients
  // may hold its interface); closing detaches it.
  std::unique_ptr<TRunObjectContainer> runObjects_;
  // The running text import: tags by identity from the text, and its tag counter.
  std::map<GUID, DWORD> importTags_;
  // The client-set mode word and the operation token, each with its own lock.
  std::mutex modeMutex_;
  DWORD clientMode_ = 0;
  struct OpToken {
    std::mutex lock;
    bool held = false;
    std::u16string name;
    uint64_t taken = 0;           // counts the takings, so that a late release spares a new one
    std::shared_ptr<void> watch;  // the end of the peer that holds it (qx::watchCallerEnd)
  };
  std::shared_ptr<OpToken> op_ = std::make_shared<OpToken>();
  DWORD importTagCounter_ = 0;
  // The archive object, held from its first opening until the container closes or the archive
  // is registered anew: every database object of the container takes its connection from it, and
  // without a holder each object opened alone would make a new archive and a new connection.
  std::mutex archiveMutex_;
  qx::ComPtr<IUnknown> archive_;
  OBJID archiveId_ = INVALID_OBJID;
  bool keepArchive_ = true;  // false from the start of Close
  // The held archive, taken out for good (until the container is opened again).
  qx::ComPtr<IUnknown> takeArchive();
};

}  // namespace Monitor
