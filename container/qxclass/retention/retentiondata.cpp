// TRetention: taking in, handing out and deleting measured data and settings (IDataStorage,
// IRealTimeTrends, IDeleteData, IQXPL_ContainerObject_InspData) and the notifications of the
// advised sink.
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/nodeids.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/trendstorage.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"
#include "qxfw/conthelper.h"
#include "retention/retention.h"

namespace qxclass {

namespace {

using namespace nodeids;

constexpr DWORD kMsgTrendWrite = 3530;
constexpr DWORD kCatTrendWrite = 2003;
constexpr const char16_t* kArchTrend = u"ARCH";
// The link type of a stored value and its inspection.
constexpr LONG kInspectionLinkType = 4;

// A database object of the archive connected to it.
template <class I>
qx::ComPtr<I> connectedToArchive(REFCLSID clsid, REFIID riid, IUnknown* archive) {
  // Each failing step throws through XCHECK, so a caller receives the object only after it has
  // been created and given its archive through SetSource. The local smart pointers release
  // whatever was already made when a later step throws.
  qx::ComPtr<I> object;
  XCHECK::CHECK(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, riid, object.put_void()), kMsgCoCreate, kCatCom, 0);
  qx::ComPtr<IDBConnectableObject> connect;
  XCHECK::CHECK(object->QueryInterface(IID_IDBConnectableObject, connect.put_void()), kMsgQuery, kCatCom, 0);
  XCHECK::CHECK(connect->SetSource(archive), kMsgCall, kCatObject, 0);
  return object;
}

}  // namespace

// Reports failure by throwing and returns nothing, so a caller that answers with an HRESULT has to
// wrap it in a try block, as PutData does. The archive is opened as a global object of the
// container and then handed to a freshly created link object, which writes the connection between
// the two numbers.
void LinkPointEventToInspection(IObjectContainer* container, LONG pointEvent, LONG inspection) {
  if (!container) XCHECK::CHECK(E_UNEXPECTED, kMsgNotFound, kCatContainer, 0);
  qx::ComPtr<IObjectContainerGlobals> globals;
  XCHECK::CHECK(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()), kMsgQuery, kCatCom, 0);
  qx::ComPtr<IUnknown> archive;
  XCHECK::CHECK(globals->OpenGlobalObject(CLSID_Archive, IID_IUnknown, archive.put_void()), kMsgNoArchive,
                kCatContainer, 0);
  auto link = connectedToArchive<IDBEventLink>(CLSID_DBEventLink, IID_IDBEventLink, archive.get());
  XCHECK::CHECK(link->LinkMachinePointEvents(pointEvent, inspection, kInspectionLinkType, nullptr, nullptr), kMsgCall,
                kCatObject, 0);
}

// ---- IDataStorage ----

HRESULT TRetention::GetTrend(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both conditions are tested after *ppv was cleared, so a caller never finds a stale pointer on
  // failure. The null name passed to ReadData selects the same unnamed trend that PutData writes
  // when a record carries no name.
  if (m_releasing.load() != 0 || !m_pTrendWriter) return E_FAIL;
  return m_pTrendWriter->ReadData(nullptr, riid, ppv);
}

HRESULT TRetention::GetRealTimeTrend(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (m_releasing.load() != 0 || !m_pTrendWriter) return E_FAIL;
  // An empty name is turned into null, so u"" and a null pointer both lead to the same trend that
  // GetTrend reads. PutData maps names in the same way, which keeps reading and writing on one
  // trend.
  return m_pTrendWriter->ReadData(pszName && *pszName ? pszName : nullptr, riid, ppv);
}

// Takes a record through four stages: check its parts, copy it, write the copy according to its
// data kind, and tell the advised sink. The order matters, because the sink must receive the copy
// as it looks after storing, and a failed write has to end the call before anyone is notified.
HRESULT TRetention::PutData(IUnknown* pData, DWORD) {
  if (m_releasing.load() != 0) return E_FAIL;
  if (!pData) return E_POINTER;
  // A record without its attribute parts is refused before anything is stored.
  {
    // The queries serve only as a test; the pointer is dropped at the end of the block. The parts
    // that are really used are queried again from the copy further down.
    qx::ComPtr<IUnknown> part;
    HRESULT hr = pData->QueryInterface(IID_IArchId, part.put_void());
    if (SUCCEEDED(hr)) hr = pData->QueryInterface(IID_IInspData, part.put_void());
    if (SUCCEEDED(hr)) hr = pData->QueryInterface(IID_IDataAttr, part.put_void());
    if (FAILED(hr)) return hr;
  }
  if (!m_pPrototype || !m_pTrendWriter) return E_FAIL;

  // The stored and sent record is a copy, never the caller's object.
  qx::ComPtr<IMarshaledObject> prototype, copyPersist;
  // The clone brings the structure of the prototype, and Assign then fills it from the caller's
  // record. Later changes to attributes or inspection data therefore touch the copy alone, and the
  // caller may go on using its own object.
  HRESULT hr = m_pPrototype->QueryInterface(IID_IMarshaledObject, prototype.put_void());
  if (SUCCEEDED(hr)) hr = prototype->Clone(IID_IMarshaledObject, copyPersist.put_void());
  if (SUCCEEDED(hr)) hr = copyPersist->Assign(pData);
  if (FAILED(hr)) return hr;
  IUnknown* copy = copyPersist.get();

  qx::ComPtr<IArchId> archId;
  qx::ComPtr<IInspData> inspPart;
  qx::ComPtr<IDataAttr> attrPart;
  if (FAILED(hr = copy->QueryInterface(IID_IArchId, archId.put_void())) ||
      FAILED(hr = copy->QueryInterface(IID_IInspData, inspPart.put_void())) ||
      FAILED(hr = copy->QueryInterface(IID_IDataAttr, attrPart.put_void())))
    return hr;
  INSPDATA_tag insp = qx::defaultInspData();
  DATAATTR_tag attr = qx::defaultDataAttr();
  // Both structures are read before PrepareStoredCopy works on the copy, so the decisions below
  // rest on the values that came with the record. The inspection case reads the attributes once
  // more because it needs a value that is set later.
  if (FAILED(hr = inspPart->GetInspData(&insp)) || FAILED(hr = attrPart->GetAttr(&attr))) return hr;
  if (FAILED(hr = PrepareStoredCopy(copy, attr.value0))) return hr;
  LPCWSTR named = archId->GetArchId();
  const std::u16string name = named ? named : u"";
  // This name is reserved for the archive write of the inspection case below. Accepting it from a
  // record would let data of any kind reach the archive by way of the ordinary trend write.
  if (name == kArchTrend) return E_INVALIDARG;
  // The pointer refers to the local string, so name has to outlive every call of writeTrend. An
  // empty name becomes null, which stands for the unnamed trend.
  LPCWSTR trend = name.empty() ? nullptr : name.c_str();

  // Writes the event with the original error code before returning it. Some cases below answer a
  // plain E_FAIL instead, so for them the log is the place where the real reason is found.
  auto writeTrend = [&]() {
    const HRESULT w = m_pTrendWriter->WriteData(trend, copy);
    if (FAILED(w)) Evt()->Error(kMsgTrendWrite, w, kCatTrendWrite, nullptr, 0, 1, 0, 0);
    return w;
  };

  // The kind decides where the copy goes: ordinary and replayed data to the trend, inspections to
  // the archive and then the trend, a reset to the trend without a notification. An unknown kind
  // leaves through the default branch with nothing written, since all writes stand inside the
  // cases.
  switch (attr.value0) {
    case kDataKindOrdinary:
      if (FAILED(writeTrend())) return E_FAIL;
      break;
    case kDataKindReplayed:
      // Replayed data are relabelled as an inspection before the write, so readers of the trend
      // and the sink see that kind. Unlike a real inspection they skip the archive write and the
      // linking.
      attr.value0 = kDataKindInspection;
      if (FAILED(hr = attrPart->SetAttr(&attr))) return hr;
      if (FAILED(writeTrend())) return E_FAIL;
      break;
    case kDataKindInspection: {
      // Remembered before the archive write, because value3 of the copy is read again afterwards.
      // If it was -1 and reads 57 after the write, and insp.value0 is 12, event 57 is linked to
      // inspection 12. A record that arrives with 57 already set is not linked again.
      const LONG eventBefore = attr.value3;
      // A record already in the archive stays there when a later step fails; the answer says so.
      if (FAILED(hr = m_pTrendWriter->WriteData(kArchTrend, copy))) return hr;
      if (FAILED(hr = writeTrend())) return hr;
      if (eventBefore == -1) {
        try {
          DATAATTR_tag now = qx::defaultDataAttr();
          XCHECK::CHECK(attrPart->GetAttr(&now), kMsgCall, kCatObject, 0);
          auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
          LinkPointEventToInspection(container.get(), now.value3, insp.value0);
        } catch (const XCHECK::TXCheck& e) {
          // Exceptions from the linking helper are turned into an HRESULT here, since they must
          // not cross a COM method. The return also skips the notification of the sink at the end.
          return e.WriteError(Evt(), 0);
        } catch (...) {
          return E_UNEXPECTED;
        }
      }
      break;
    }
    case kDataKindReset:
      // A reset is stored as a marker with a zero time and -1 in value0. It returns directly after
      // the write, so the sink hears nothing of it.
      insp.time = FILETIME{0, 0};
      insp.value0 = -1;
      if (FAILED(hr = inspPart->SetInspData(&insp))) return hr;
      return FAILED(writeTrend()) ? E_FAIL : S_OK;
    default:
      return E_NOTIMPL;
  }

  // The lock guards m_pSink and stays held during the callback. Because the mutex is recursive, a
  // sink that calls back on the same thread can take it again, while other threads wait until the
  // callback returns.
  std::lock_guard<std::recursive_mutex> data(m_dataLock);
  if (m_pSink) m_pSink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kRetentionNotifyData, copy);
  return S_OK;
}

HRESULT TRetention::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (m_releasing.load() != 0) return E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (!m_pTemplatePersist) return E_FAIL;
  // A kind without a dictionary view answers GUID_NULL and then hands out a clone for whatever
  // interface is asked. Otherwise only a request for exactly the dictionary interface builds a
  // view. Either way the caller gets a separate object and not the held settings.
  const IID& dict = GetDictPropIid();
  if (dict == GUID_NULL || riid != dict) return m_pTemplatePersist->Clone(riid, ppv);
  return BuildDictView(riid, ppv);
}

// Fills a new description from the template and attaches it to the view only as the last step, so
// a failure on the way leaves the view without a half-filled description. It throws on failure,
// and BuildDictView converts that into an HRESULT.
void DescribeTemplate(IZeltDict_StructProp* prop, IStructTemplate* t, LONG tag) {
  qx::ComPtr<IZeltDict_Description> desc;
  XCHECK::CHECK(CoCreateInstance(CLSID_Description, nullptr, CLSCTX_ALL, IID_IZeltDict_Description, desc.put_void()),
                kMsgCoCreate, kCatCom, 0);
  qx::Bstr name(t->GetName()), code(t->GetTextCode()), comment(t->GetComment());
  XCHECK::CHECK(desc->put_Ident(t->GetId()), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(desc->put_Name(name.get()), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(desc->put_VisibleName(name.get()), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(desc->put_TextCode(code.get()), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(desc->put_Description(comment.get()), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(desc->put_Ident(tag), kMsgCall, kCatObject, 0);
  XCHECK::CHECK(prop->put_Description(desc.get()), kMsgCall, kCatObject, 0);
}

// Expects the settings lock to be held by the caller, as GetDataTemplate does, because it reads
// m_pTemplate. The view carries only the description at this point; a derived kind adds its own
// values afterwards, as TRetentionSpectrum::GetDataTemplate does.
HRESULT TRetention::BuildDictView(REFIID riid, void** ppv) {
  if (!m_pTemplate) return E_FAIL;
  try {
    qx::ComPtr<IUnknown> prop;
    XCHECK::CHECK(CoCreateInstance(GetDictPropClsid(), nullptr, CLSCTX_ALL, riid, prop.put_void()), kMsgCoCreate,
                  kCatCom, 0);
    qx::ComPtr<IZeltDict_StructProp> structProp;
    XCHECK::CHECK(prop->QueryInterface(IID_IZeltDict_StructProp, structProp.put_void()), kMsgQuery, kCatCom, 0);
    DescribeTemplate(structProp.get(), m_pTemplate, Tag());
    // The query gives the caller a reference of its own, so the view survives when the local
    // pointer is released on return.
    return prop->QueryInterface(riid, ppv);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Applies new settings in a fixed order: refuse forbidden changes, take over, save, notify the
// clients, and only then delete data that no longer fit. The change word of the given template
// steers both the way of saving and the decision about deleting.
HRESULT TRetention::SetDataTemplate(IUnknown* pTemplate) {
  if (!pTemplate) return E_POINTER;
  if (m_releasing.load() != 0) return E_FAIL;
  std::lock_guard<std::recursive_mutex> lock(m_settingsLock);
  if (!m_pTemplatePersist) return E_FAIL;
  qx::ComPtr<IStructTemplate> given;
  HRESULT hr = pTemplate->QueryInterface(IID_IStructTemplate, given.put_void());
  if (FAILED(hr)) return hr;
  // Read before Assign and kept in a local, so the later decisions use the changes as the caller
  // announced them, whatever saving does to the change word.
  const ULONG word = given->GetChanged();
  // Identity, parent and name change only through the container.
  if (word & kRetentionRefusedChanges) return E_ACCESSDENIED;
  hr = m_pTemplatePersist->Assign(pTemplate);
  if (FAILED(hr)) return hr;
  hr = word != 0 ? SaveAndUpdate() : SaveSettings();

  qx::ComPtr<IClientNotify> clients;
  const CREATEDATA_tag* cd = GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (container && cd && SUCCEEDED(container->QueryInterface(IID_IClientNotify, clients.put_void())))
    clients->Notify(0x8000, &cd->objid);
  if (FAILED(hr)) return hr;
  // Only changes that the kind calls significant invalidate stored data. With a word of 0 the mask
  // gives 0, so plain saving never reaches the deletion.
  if ((word & GetSignificantChanges()) == 0) return hr;

  // The stored data no longer match the settings.
  try {
    // The sink receives a clone, so it may keep the settings without sharing the caller's object.
    qx::ComPtr<IMarshaledObject> givenPersist;
    qx::ComPtr<IUnknown> copy;
    XCHECK::CHECK(pTemplate->QueryInterface(IID_IMarshaledObject, givenPersist.put_void()), kMsgQuery, kCatCom, 0);
    XCHECK::CHECK(givenPersist->Clone(IID_IUnknown, copy.put_void()), kMsgCall, kCatObject, 0);
    // Taken while the settings lock is still held, which fixes the order as settings first and
    // data second. Code that takes them the other way round on another thread could deadlock with
    // this method.
    std::lock_guard<std::recursive_mutex> data(m_dataLock);
    if (m_pSink) m_pSink->EvDataChanged(static_cast<IUnknownContainerObject*>(this), kRetentionNotifySettings, copy.get());
    return PurgeLinkedData();
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Collects the target objects first and deletes afterwards. A link deletes the data of the objects
// it is linked with, or its own if there are none; any other object goes one level further and
// deletes at the links of its links. It throws on failure, so callers need a try block.
HRESULT DeleteLinkedData(TUnknownContainerObject& self, bool selfIsLink, bool notifyDataChanged) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(self.GetObjectContainer());
  if (!container || !cd) XCHECK::CHECK(E_UNEXPECTED, kMsgNotFound, kCatContainer, 0);
  std::vector<OBJID> targets;
  {
    mconthelper::TObjectInfo links;
    XCHECK::CHECK(container->EnumLinks(&cd->objid, F_OBJINFO_OBJID, &links), kMsgCall, kCatContainer, 0);
    if (links.nCount == 0 || !links.aObjectId) {
      if (selfIsLink) targets.push_back(cd->objid);
    } else if (selfIsLink) {
      targets.assign(links.aObjectId, links.aObjectId + links.nCount);
    } else {
      // Objects found at the first level are only stepping stones and are not deleted from
      // themselves. With two links that have three links each, six targets result; without any
      // first-level link the list stays empty and S_OK is answered.
      for (DWORD i = 0; i < links.nCount; ++i) {
        mconthelper::TObjectInfo second;
        XCHECK::CHECK(container->EnumLinks(&links.aObjectId[i], F_OBJINFO_OBJID, &second), kMsgCall, kCatContainer, 0);
        if (second.aObjectId) targets.insert(targets.end(), second.aObjectId, second.aObjectId + second.nCount);
      }
    }
  }
  if (notifyDataChanged) {
    qx::ComPtr<IClientNotify> clients;
    if (SUCCEEDED(container->QueryInterface(IID_IClientNotify, clients.put_void())) && clients)
      clients->Notify(qx::kContainerEventDataChanged, &cd->objid);
  }
  HRESULT hr = S_OK;
  for (const OBJID& target : targets) {
    qx::ComPtr<IDeleteData> del;
    XCHECK::CHECK(container->OpenObject(&target, nullptr, IID_IDeleteData, del.put_void(), 0), kMsgOpen,
                  kCatContainer, 0);
    // A failure throws and ends the loop, so targets later in the list keep their data. On success
    // the result of the last deletion is returned.
    hr = XCHECK::CHECK(del->DeleteAllData(0), kMsgCall, kCatObject, 0);
  }
  return hr;
}

HRESULT TRetention::PurgeLinkedData() { return DeleteLinkedData(*this, m_bLinked, false); }

// ---- IDeleteData ----

HRESULT TRetention::DeleteRange(LONGLONG, LONGLONG) { return E_NOTIMPL; }

// With flags 0 the children are cleared first, then the object's own values, and finally its
// data-defined mark and state are reset. Any other value removes only the object's own values and
// leaves children, mark and state alone.
HRESULT DeleteOwnValues(TUnknownContainerObject& self, IUnknown* archive, DWORD dwFlags) {
  const CREATEDATA_tag* cd = self.GetCreationData();
  auto container = qx::ComPtr<IObjectContainer>::attach(self.GetObjectContainer());
  if (!container || !cd) return E_UNEXPECTED;
  if (dwFlags == 0) {
    mconthelper::TObjectInfo children;
    XCHECK::CHECK(container->EnumChildren(&cd->objid, F_OBJINFO_OBJID, &children), kMsgCall, kCatContainer, 0);
    // Each child receives flags 0 as well, so a child that follows the same rule clears its own
    // children in turn.
    for (DWORD i = 0; i < children.nCount && children.aObjectId; ++i) {
      qx::ComPtr<IDeleteData> child;
      XCHECK::CHECK(container->OpenObject(&children.aObjectId[i], nullptr, IID_IDeleteData, child.put_void(), 0),
                    kMsgOpen, kCatContainer, 0);
      XCHECK::CHECK(child->DeleteAllData(0), kMsgCall, kCatObject, 0);
    }
  }
  qx::ComPtr<IDeleteMachineInspection> deletion = connectedToArchive<IDeleteMachineInspection>(
      CLSID_DBDeleteMachineInspection, IID_IDeleteMachineInspection, archive);
  XCHECK::CHECK(deletion->SetContainer(container.get()), kMsgCall, kCatObject, 0);
  // Every value of the object (no list of rows).
  HRESULT hr = XCHECK::CHECK(deletion->DeleteObjectValues(&cd->objid, nullptr), kMsgCall, kCatObject, 0);
  // Leaving here keeps the mark and the state as they were; they are reset only after a full
  // deletion has succeeded.
  if (dwFlags != 0) return hr;
  qx::ComPtr<IObjectDataDefined> defined;
  XCHECK::CHECK(container->QueryInterface(IID_IObjectDataDefined, defined.put_void()), kMsgQuery, kCatCom, 0);
  XCHECK::CHECK(defined->SetDataDefined(&cd->objid, FALSE), kMsgCall, kCatContainer, 0);
  qx::ComPtr<IObjectState> state;
  XCHECK::CHECK(container->QueryInterface(IID_IObjectState, state.put_void()), kMsgQuery, kCatCom, 0);
  return XCHECK::CHECK(state->SetState(&cd->objid, 2), kMsgCall, kCatContainer, 0);
}

HRESULT TRetention::DeleteAllData(DWORD dwFlags) {
  // Only a link owns stored values of its own.
  if (!m_bLinked) return S_OK;
  qx::ComPtr<IUnknown> archive;
  if (FAILED(OpenContainerArchive(*this, archive.put()))) return S_OK;
  try {
    return DeleteOwnValues(*this, archive.get(), dwFlags);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- IQXPL_ContainerObject_InspData ----

HRESULT TRetention::setInspData(IUnknown* pValue) {
  if (!pValue) return E_INVALIDARG;
  // This pointer only proves that the value supports the interface of this kind. A value of
  // another kind is refused before the held one is touched.
  qx::ComPtr<IUnknown> kind;
  HRESULT hr = pValue->QueryInterface(GetInspDataIid(), kind.put_void());
  if (FAILED(hr)) return hr;
  IUnknown* held = nullptr;
  // The reference gained here passes to m_pInspData, so it is not released in this method. Taking
  // it before the old value is released also keeps the object alive when the same value is set
  // twice.
  hr = pValue->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&held));
  if (FAILED(hr)) return hr;
  IUnknown* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_inspLock);
    old = m_pInspData;
    m_pInspData = held;
  }
  // Released outside the lock, because the last Release may run foreign code, and m_inspLock is
  // not recursive.
  if (old) old->Release();
  return hr;
}

HRESULT TRetention::getInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IUnknown> held;
  {
    std::lock_guard<std::mutex> lock(m_inspLock);
    // Copying the smart pointer under the lock adds a reference, so the value stays alive for the
    // query below even if another thread clears or replaces it meanwhile.
    held = m_pInspData;
  }
  if (!held) return E_POINTER;
  return held->QueryInterface(riid, ppv);
}

HRESULT TRetention::clearInspData() {
  IUnknown* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_inspLock);
    old = m_pInspData;
    m_pInspData = nullptr;
  }
  if (old) old->Release();
  return S_OK;
}

HRESULT TRetention::createInspData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  try {
    qx::ComPtr<IUnknown> held;
    {
      std::lock_guard<std::mutex> lock(m_inspLock);
      // Creates a value only when none is held; an existing one is handed out unchanged. Test and
      // creation share one lock, so two threads cannot both create a value and lose one of them.
      if (!m_pInspData)
        XCHECK::CHECK(CoCreateInstance(GetInspDataClsid(), nullptr, CLSCTX_ALL, IID_IUnknown,
                                       reinterpret_cast<void**>(&m_pInspData)),
                      kMsgCoCreate, kCatCom, 0);
      held = m_pInspData;
    }
    return XCHECK::CHECK(held->QueryInterface(riid, ppv), kMsgQuery, kCatCom, 0);
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace qxclass
