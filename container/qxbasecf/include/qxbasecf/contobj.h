// TUnknownContainerObject: the base of every object that lives in the object container and is
// implemented in a class library. It is exported from qxbasecf so that all class libraries share
// one implementation, one heap and one count of live objects.
//
// A concrete class derives from it, answers its own interfaces in NondelegatingQueryInterface
// before falling back to the base, and overrides the hooks it needs (calling the base first,
// FinalRelease last). It is made only by its class factory through the class library's create
// function, which allocates it with this class's operator new, constructs it and returns what
// CreateInstance returns.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "qx/storage.h"
#include "qx/unknown.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcont/records.h"
#include "qxfw/containers.h"

struct ITextEncoder;
struct ITextDecoder;

// The two storages the container gives every object (IPrivateContainer::OpenObjectStorage kinds).
inline constexpr DWORD F_STORAGE_SHARED = 0x200000;
inline constexpr DWORD F_STORAGE_OWN = 0x400000;

class QX_EXPORT TUnknownContainerObject : public IUnknownContainerObject, public IObjectInterface {
 public:
  // Slots of the parts table used by this class. A derived base extends the table by returning
  // its base's count plus its own from faObjCnt and uses the slots from its base's count on.
  enum : ULONG {
    kSlotFactory = 0,      // IClassObjectFactory2* of the class (counted)
    kSlotCreateData = 1,   // the object's own CREATEDATA_tag copy
    kSlotSharedStorage = 2,  // IStorage* (counted)
    kSlotOwnStorage = 3,   // IStorage* (counted)
    kSlotErrorInfo = 4,    // the ISupportErrorInfo part
    kSlotTextProperty = 5,
    kSlotUserProp = 6,
    kSlotEventLog = 7,
    kSlotReserved = 8,
    kSlotRollback = 9,
    kSlotStatus = 10,
    kBaseSlotCount = 11
  };

  TUnknownContainerObject(const TUnknownContainerObject&) = delete;
  TUnknownContainerObject& operator=(const TUnknownContainerObject&) = delete;

  // Objects are allocated and freed inside qxbasecf, whichever library made them. Null when out
  // of memory (the new-expression then constructs nothing).
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // The one creation path (see the class comment). The storages array holds the shared and the
  // own storage. Returns the object holding the one reference stored in *ppv; on failure the
  // object is destroyed, *ppv is null, *phr receives the code and null is returned. On success
  // *phr is left as the caller set it; null with *ppv set means that the interface answered is
  // another object's, which holds no reference on this one, so that this one has ended already.
  static TUnknownContainerObject* CreateInstance(TUnknownContainerObject* pObject, IClassObjectFactory2* pFactory,
                                                 const CREATEDATA_tag* pData, IStorage* const* ppStorages,
                                                 REFIID riid, void** ppv, DWORD dwMode, HRESULT* phr);
  // Live container objects of every class library plus server locks of their factories.
  static LONG ActiveComponents();
  // Server locks (IClassFactory::LockServer of any container object factory).
  static void LockModule(bool bLock);

  const CREATEDATA_tag* GetCreationData() const;
  // The container deletes the object as the source of a move (F_OBJ_MOVING in the deletion's
  // data; set by the factory before ReleaseContainer): its copy took over what the object keeps
  // outside its records.
  bool IsMovedAway() const { return m_bMovedAway; }
  void SetMovedAway(bool bMovedAway) { m_bMovedAway = bMovedAway; }
  // The container, counted (the caller releases it); null before CreateInstance.
  IObjectContainer* GetObjectContainer();
  // F_STORAGE_SHARED or F_STORAGE_OWN, counted; any other kind null.
  IStorage* GetObjectStorage(DWORD dwKind);
  // The object's path in the container as last read (InitObject, RenameObject): the name written
  // with every event of the object; empty when the container gave none.
  std::u16string ObjectPath() const;

  // The writer of the named event log (null or empty: the object's default log). The helper
  // belongs to the object; the caller does not free it. Before InitObject, and when the log is
  // not configured, events written through it are dropped.
  IEventLogHelper* Evt(LPCSTR pszLogName = nullptr);
  // The container's rollback journal for the object's own code; null before InitObject.
  IRollbackHelper* Rollback();

  // Shortcuts to the container.
  HRESULT QueryGlobalObject(REFCLSID clsid, REFIID riid, void** ppv);
  // The nearest ancestor of that class: opened only when the container found one (S_OK) and ppv
  // is given; its OBJID copied to *pFound (when given) whenever the result is no failure.
  HRESULT FindSubParent(REFCLSID clsid, REFIID riid, void** ppv, OBJID* pFound);
  // The source of this link object (whole chain or one step), opened and copied likewise.
  HRESULT GetLinkSource(REFIID riid, void** ppv, OBJID* pFound, DWORD dwWholeChain);

  // ---- IUnknown: the primary interface's slots are the non-delegating methods ----
  // A concrete class that adds interfaces overrides these three again the same way, so that the
  // IUnknown of every interface it implements is the object's non-delegating one.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  virtual HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv);
  virtual ULONG NondelegatingAddRef();
  // The last release runs under the factory's list lock: the object leaves the open-object list,
  // FinalRelease runs and the object is destroyed before another CreateObject can look for it.
  virtual ULONG NondelegatingRelease();

  // ---- IUnknownContainerObject ----
  HRESULT GetObjectInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;
  HRESULT QueryObject(REFCLSID clsid, REFIID riid, void** ppv) override;
  HRESULT GetObjectStatusCode(DWORD* pdwCode) override;
  HRESULT SetObjectStatusCode(DWORD dwCode) override;
  HRESULT ChildSetStatusCode(const OBJID* pChild, DWORD dwCode) override;
  HRESULT UpdateProp() override;
  HRESULT QueryEventLog(LPCSTR pszName, REFIID riid, void** ppv) override;

  // ---- hooks ----
  virtual ULONG faObjCnt() const;
  virtual ~TUnknownContainerObject();
  // Builds the parts and reads the object's path; dwMode is the open mode (F_OPEN_CREATE for a
  // new object). A failure makes CreateInstance fail.
  virtual HRESULT InitObject(DWORD dwMode);
  // The container renamed or moved the object: the path is read again (the name is not used).
  virtual HRESULT RenameObject(LPCWSTR pszNewName);
  // The container deleted the object: derived classes delete the data they keep for it.
  virtual HRESULT ReleaseContainer();
  // Runs once before destruction. Derived classes release their own parts, then call the base.
  virtual void FinalRelease();
  virtual HRESULT GetTextProperty(ITextEncoder* pEncoder);
  virtual HRESULT SetTextProperty(ITextDecoder* pDecoder);
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid);
  virtual HRESULT DoRollback(const ROLLBACKDATA_tag* pHead, IStream* pData);
  virtual HRESULT FlushRollbackData(const ROLLBACKDATA_tag* pHead, IStream* pData);
  // IObjectInterface: a helper object of that class bound to this object and its container.
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override;

 protected:
  TUnknownContainerObject();

  // The parts table: faObjCnt() slots, null until CreateInstance fills them.
  void* Part(ULONG slot) const { return m_ppParts && slot < m_nParts ? m_ppParts[slot] : nullptr; }
  void SetPart(ULONG slot, void* p) {
    if (m_ppParts && slot < m_nParts) m_ppParts[slot] = p;
  }
  IClassObjectFactory2* Factory() const { return static_cast<IClassObjectFactory2*>(Part(kSlotFactory)); }
  // Reads the object's path from the container (an empty text when it gives none).
  void RefreshPath();

  std::atomic<LONG> m_cRef;
  void** m_ppParts = nullptr;
  ULONG m_nParts = 0;
  // Handler records that derived classes fill; the interface each holds is released with the
  // object.
  tovik_container::TIVector<tagOCHandler*> m_OCHandlers;

 private:
  const CREATEDATA_tag* CreateData() const { return static_cast<const CREATEDATA_tag*>(Part(kSlotCreateData)); }
  IObjectContainer* Container() const;

  mutable std::mutex m_pathLock;  // guards m_path: renames come from any thread
  std::u16string m_path;
  bool m_bReleasing = false;  // FinalRelease is running: a second fall to 0 destroys nothing
  bool m_bMovedAway = false;
};

// Create function of a class-table entry for a class constructible without arguments.
template <class T>
TUnknownContainerObject* CreateContainerObject(IClassObjectFactory2* pFactory, const CREATEDATA_tag* pData,
                                               IStorage* const* ppStorages, REFIID riid, void** ppv, DWORD dwMode,
                                               HRESULT* phr) {
  T* obj = new T();
  if (!obj) {
    if (ppv) *ppv = nullptr;
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  return TUnknownContainerObject::CreateInstance(obj, pFactory, pData, ppStorages, riid, ppv, dwMode, phr);
}
