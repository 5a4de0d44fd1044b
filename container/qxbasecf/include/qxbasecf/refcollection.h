// The reference collection of container objects (classes "ObjectRefCollection" and
// "DataEventHandler"): TObjectRef, one reference and the data-event sink of its target;
// TObjectRefArray, the references with the collection lock; TObjectRefCollection, the part that a
// container object aggregates. Exported so that class libraries derive their own collections
// (the route point collection of qxcontsup) through the protected hooks below.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "qx/unknown.h"
#include "qxbasecf/objref.h"
#include "qxbasecf/trendstorage.h"
#include "qxfw/containers.h"
#include "qxfw/unknown.h"

struct IMarshaledObject;
struct ITextEncoder;
struct ITextDecoder;
class TObjectRefCollection;

// One reference. It is the sink that the target's event source is advised with, so it is a COM
// object of its own that may outlive its collection while a source still holds it: the collection
// detaches its references before it goes, after which events are no longer forwarded.
class QX_EXPORT TObjectRef final : public TUnknownT<TUnknown, IEventHandler> {
 public:
  TObjectRef(TObjectRefCollection* pCollection, ILocalEventHandler* pHandler, bool bWantData);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) override;
  HRESULT EvSourceTerminated(IUnknown* pSender) override;

  // Stores the target's current data: a clone of it (bClone) or the object as it is (which then
  // belongs to the reference). Sets the data-changed flag.
  void StoreCurrentData(IMarshaledObject* pData, bool bClone);
  HRESULT QueryCurrentData(REFIID riid, void** ppv);
  bool DataChanged();
  void ResetDataChanged();
  // Sets the data-event sink and want-data flag that events are forwarded with.
  void SetSink(ILocalEventHandler* pHandler, bool bWantData);
  // Drops the back pointers to the collection and the owner's sink; waits for an event that is
  // being forwarded to end.
  void DetachFromCollection();

  // The fields below are guarded by the collection lock (the event source of an advised
  // reference is also released only under it).
  IEventSource* m_pSource = nullptr;  // owned while advised
  OBJID m_sourceObject = INVALID_OBJID;
  HRESULT m_hrResolve = E_FAIL;
  HRESULT m_hrAdvise = E_FAIL;
  std::u16string m_name;
  std::u16string m_text;
  // Also read by events on the source's thread.
  std::atomic<DWORD> m_dwFlags{0};
  std::atomic<DWORD> m_dwUserData{0};
  OBJID m_target = INVALID_OBJID;
  DWORD m_dwCookie = 0;

 private:
  ~TObjectRef() override = default;

  // Guards the sink, the want-data flag, the collection pointer, the current data and the
  // data-changed flag.
  std::recursive_mutex m_lock;
  // Held while an event is forwarded to the owner's sink, so that DetachFromCollection can wait
  // for it; never taken while the collection lock is wanted.
  std::recursive_mutex m_dispatchLock;
  ILocalEventHandler* m_pHandler;  // not owned
  bool m_bWantData;
  IMarshaledObject* m_pCurrentData = nullptr;  // owned
  TObjectRefCollection* m_pCollection;         // not owned
  bool m_bDataChanged = true;
};

// The references of a collection and the collection lock. Copying adds a reference to each
// item; Clear releases them.
class QX_EXPORT TObjectRefArray : public tovik_container::TVector<TObjectRef*> {
 public:
  TObjectRefArray() : TVector(16, 16) {}
  ~TObjectRefArray() override { Clear(); }
  void Clear(bool bFree = true) override;
  // Fills `copy` (empty) with the items, each gaining a reference, under the lock.
  void CopyTo(TObjectRefArray& copy);
  // Takes the item out (its reference goes to the caller); null for an index beyond Count.
  TObjectRef* Detach(ULONG index);

  std::recursive_mutex& Mutex() { return m_lock; }

 private:
  std::recursive_mutex m_lock;  // the collection lock: guards the items and every reference's fields
};

struct ObjRefCollectionItfs : IObjectRefCollectionInit, IDataEventHandler, ILocalTextProperty {};

class QX_EXPORT TObjectRefCollection : public TUnknownT<TUnknown, ObjRefCollectionItfs> {
 public:
  explicit TObjectRefCollection(IUnknown* pUnkOuter = nullptr, bool bDataEventHandler = false);

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // ---- IObjectRefCollectionInit / IAgregateInit ----
  using TUnknown::Init;  // the frame's own initialisation stays reachable beside the interface's
  HRESULT Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD dwMode,
               LPCWSTR pszName) override;
  HRESULT Detach() override;
  HRESULT DeleteData() override;
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* pData) override;
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag* pData) override;
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler* pHandler) override;

  // ---- IObjectRefCollection ----
  HRESULT Lock(BOOL bLock) override;
  DWORD Count() override;
  HRESULT GetCount(DWORD* pdwCount) override;
  HRESULT OpenObject(DWORD nIndex, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) override;
  HRESULT GetText(DWORD nIndex, WSTRING_tag* pText) override;
  HRESULT GetName(DWORD nIndex, WSTRING_tag* pName) override;
  HRESULT GetObjid(DWORD nIndex, OBJID* pObjid) override;
  HRESULT GetFlags(DWORD nIndex, DWORD* pdwFlags) override;
  HRESULT GetUserData(DWORD nIndex, DWORD* pdwData) override;
  HRESULT SetUserData(DWORD nIndex, DWORD dwData) override;
  LPCWSTR Text(DWORD nIndex) override;
  LPCWSTR Name(DWORD nIndex) override;
  OBJID Objid(DWORD nIndex) override;
  DWORD Flags(DWORD nIndex) override;
  DWORD UserData(DWORD nIndex) override;
  LONG FindByName(LPCWSTR pszName) override;
  HRESULT Remove(DWORD nIndex) override;
  HRESULT Add(LPCWSTR pszName, LPCWSTR pszText, DWORD dwFlags, DWORD dwUserData) override;
  HRESULT Clear() override;
  HRESULT GetObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) override;

  // ---- IDataEventHandler ----
  HRESULT AdviseAll(ILocalEventHandler* pSink, BOOL bWantData) override;
  HRESULT UnadviseAll() override;
  HRESULT RefreshData() override;
  HRESULT QueryCurrentData(DWORD nIndex, REFIID riid, void** ppv) override;
  DWORD IsDataChanged(DWORD nIndex) override;
  HRESULT ResetDataChanged(DWORD nIndex) override;

  // ---- ILocalTextProperty ----
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // The target's event source ended: the reference is unadvised unless its advise is persistent.
  void SourceTerminated(TObjectRef* ref);
  // The interface that events are forwarded with as sender.
  IObjectRefCollection* CollectionInterface() { return static_cast<IDataEventHandler*>(this); }

 protected:
  // Out of line, so that the base's share of an object made by another library is undone where
  // it was done (this library's live-object count).
  ~TObjectRefCollection() override;

  // Hooks of derived collections: extra data after the references in the stream and extra text
  // in the collection's block. The base writes and reads nothing.
  virtual HRESULT WriteExtraData(IStorage* pStorage, IStream* pStream);
  virtual HRESULT ReadExtraData(IStorage* pStorage, IStream* pStream);
  virtual HRESULT WriteExtraText(ITextEncoder* pEncoder);
  virtual HRESULT ReadExtraText(ITextDecoder* pDecoder);
  // Appends a reference (the array takes the caller's reference). False when out of memory, and
  // the reference is released. A derived collection may discard the reference instead (it
  // releases it and answers true): every caller goes on as for a reference that was added.
  virtual bool AddItem(TObjectRef* pRef);

  // For derived collections: the collection lock (recursive), the container (not counted; null
  // before Init and after Detach), the owner's storage, the collection's name (the stream
  // prefix) and the save of the whole collection.
  std::recursive_mutex& CollectionLock() { return m_refs.Mutex(); }
  IObjectContainer* CollectionContainer() const { return m_pContainer; }
  IStorage* CollectionStorage() const { return m_pStorage; }
  const std::u16string& CollectionName() const { return m_name; }
  HRESULT SaveCollection() { return Save(); }

 private:
  TObjectRef* NewRef();
  // Under the collection lock. bNeedsSave is set when the container answered S_FALSE to a step
  // or handed back another target.
  HRESULT Resolve(TObjectRef* ref, bool* bNeedsSave);
  HRESULT Advise(TObjectRef* ref);
  HRESULT Unadvise(TObjectRef* ref);
  // Every reference, on a copy of the array; true when one of them needs saving.
  bool ResolveAll();
  void AdviseAllRefs();
  // Unadvises (when advised), detaches and releases the references of the array, which it
  // empties. Called without the collection lock.
  void DropRefs(TObjectRefArray& refs);
  void NotifyChange();
  HRESULT OpenStream(IStream** ppStream);
  HRESULT Load();
  HRESULT Save();

  TObjectRefArray m_refs;
  OBJID m_owner = INVALID_OBJID;
  IStorage* m_pStorage = nullptr;  // not owned
  std::u16string m_name;
  std::u16string m_streamName;
  bool m_bDataEventHandler;
  DWORD m_nAdvise = 0;
  IObjectRefCollectionChangeNotifyHandler* m_pChangeNotify = nullptr;  // not owned
  IObjectContainer* m_pContainer = nullptr;                            // not owned
  ILocalEventHandler* m_pSink = nullptr;                                // not owned
  bool m_bWantData = false;
};

namespace qx::objref {
// "<ED...:%X>" or "<...S(cookie):%X>": the text form of a reference's flags.
std::u16string flagText(DWORD flags, DWORD cookie);
// The flags named by the letters of a text form; 0 when the text is not one.
DWORD parseFlagText(std::u16string_view text);
}  // namespace qx::objref

// Entries of the library's class table: "DataEventHandler" and "ObjectRefCollection".
extern const tagFactoryData g_dataEventHandlerClassEntry;
extern const tagFactoryData g_objectRefCollectionClassEntry;
