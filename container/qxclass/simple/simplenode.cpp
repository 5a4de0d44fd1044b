/*
 * Implements the tree nodes that hold one data template or just register themselves with the
 * container. TSimpleNode's InitObject picks the template class, creates the template, then either
 * sets defaults and saves or loads the stream. The template is held through two interfaces of one
 * object: m_pTemplate for its values, m_pPersist for streaming, cloning and assigning. Load and
 * Save are virtual, so a derived node's extra data goes along. The other two classes use
 * RegisterAsGlobal when they are initialised.
 */
#include "simple/simplenode.h"

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxutilcls/textcoder.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {

constexpr const char16_t* kSimpleStreamName = u"SipmleStream";

enum : DWORD { kSimpleCatCom = 500, kSimpleMsgCoCreate = 501, kSimpleMsgQuery = 502 };

}  // namespace

HRESULT RegisterAsGlobal(TUnknownContainerObject* pObject, bool bRegister) {
  const CREATEDATA_tag* data = pObject->GetCreationData();
  if (!data) return E_UNEXPECTED;
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = pObject->QueryObject(CLSID_ObjectContainer, IID_IObjectContainerGlobals, globals.put_void());
  if (FAILED(hr)) return hr;
  // A query that succeeds without handing out a pointer is turned into a failure, so the calls
  // below have an object.
  if (!globals) return E_NOINTERFACE;
  // The calls take the id by non-const pointer; a local copy keeps the creation data out of their
  // reach.
  OBJID self = data->objid;
  return bRegister ? globals->RegisterGlobalObject(data->clsid, &self, TRUE)
                   : globals->UnregisterGlobalObject(data->clsid, &self);
}

// ---- TSimpleNode ----

HRESULT TSimpleNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv)) return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TSimpleNode::OpenNodeStream(DWORD dwSelector, const char16_t* pszName, qx::ComPtr<IStream>& stream) {
  // attach takes over the reference GetObjectStorage hands out, so the storage is released once,
  // when this method returns.
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(dwSelector));
  if (!storage) return E_FAIL;
  return OpenOrCreateStream(storage.get(), pszName, stream);
}

// InitObject calls this before CreateTemplate. An override that leaves either id at kNoClass gets
// a node without a template, for which Load and Save answer S_FALSE.
void TSimpleNode::SetTemplateClass() {
  m_templateClsid = CLSID_StationTemplate;
  m_templateIid = IID_IStationTemplate;
}

HRESULT TSimpleNode::CreateTemplate() {
  const GUID* clsid = GetTemplateClsid();
  const GUID* iid = GetTemplateIid();
  if (!clsid || !iid || *clsid == kNoClass || *iid == kNoClass) return S_FALSE;
  // The pointer is stored as IStationTemplate whatever interface id was asked for, so an override
  // of GetTemplateIid must name an interface that can be called as one.
  XCHECK::CHECK(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, *iid, reinterpret_cast<void**>(&m_pTemplate)),
                kSimpleMsgCoCreate, kSimpleCatCom, 0);
  // Holds a second reference to the same object, so FinalRelease has two to give back. If this
  // query fails, m_pTemplate stays set and is released there as well.
  XCHECK::CHECK(m_pTemplate->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pPersist)),
                kSimpleMsgQuery, kSimpleCatCom, 0);
  m_pTemplate->SetChanged(0);
  return S_OK;
}

void TSimpleNode::SetTemplateDefaults(IStationTemplate* pTemplate) {
  if (pTemplate && pTemplate->GetPtr()) pTemplate->GetPtr()->number = 0;
}

HRESULT TSimpleNode::Load() {
  // S_FALSE is no failure for FAILED, yet a derived class that compares with S_OK stops on it, as
  // TPlantRootNode does.
  if (!m_pPersist) return S_FALSE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenNodeStream(GetStorageSelector(), kSimpleStreamName, stream);
  if (FAILED(hr)) return hr;
  // A stream the template cannot read (a new one) leaves the template's own values.
  m_pPersist->ReadStream(stream.get());
  return S_OK;
}

HRESULT TSimpleNode::Save() {
  if (!m_pPersist) return S_FALSE;
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenNodeStream(GetStorageSelector(), kSimpleStreamName, stream);
  if (FAILED(hr)) return hr;
  hr = m_pPersist->WriteStream(stream.get());
  if (FAILED(hr)) return hr;
  // Has to follow the write: when the new content is shorter than the old, the rest of the old
  // bytes would otherwise stay behind it.
  TruncateHere(stream.get());
  return S_OK;
}

HRESULT TSimpleNode::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  try {
    SetTemplateClass();
    // Must come before Load and Save, which do nothing without m_pPersist. S_FALSE, a node without
    // a template, is accepted; a failure is raised and ends in the handlers below.
    CreateTemplate();
    if (dwMode == F_OPEN_CREATE) {
      SetTemplateDefaults(m_pTemplate);
      Save();
    } else if (dwMode == F_OPEN_NORMAL || dwMode == F_OPEN_COPY) {
      // A copied node reads its stream just as a normally opened one does; defaults are for new
      // nodes. The result of Load is not part of the answer, so a node whose stream cannot be
      // opened still initialises.
      Load();
    }
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TSimpleNode::UpdateProp() {
  if (m_pTemplate) m_pTemplate->SetChanged(0);
  // Virtual, so an update also stores what a derived node keeps. The result is not passed on; the
  // base class's is.
  Save();
  return TUnknownContainerObject::UpdateProp();
}

HRESULT TSimpleNode::ReleaseContainer() { return TUnknownContainerObject::ReleaseContainer(); }

void TSimpleNode::FinalRelease() {
  if (m_pPersist) m_pPersist->Release();
  // Cleared so that later calls take their no-template branch and do not touch a released object.
  m_pPersist = nullptr;
  if (m_pTemplate) m_pTemplate->Release();
  m_pTemplate = nullptr;
  TUnknownContainerObject::FinalRelease();
}

HRESULT TSimpleNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (pEncoder && m_pTemplate && m_pTemplate->GetPtr()) {
    std::lock_guard g(m_lock);
    pEncoder->AddValueDword(u"Code", m_pTemplate->GetPtr()->number);
  }
  return TUnknownContainerObject::GetTextProperty(pEncoder);
}

HRESULT TSimpleNode::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr)) return hr;
  if (pDecoder && m_pTemplate && m_pTemplate->GetPtr()) {
    {
      std::lock_guard g(m_lock);
      // Starts from the present code, which is then handed to the decoder to be replaced.
      DWORD code = m_pTemplate->GetPtr()->number;
      pDecoder->GetValueDword(u"Code", &code);
      m_pTemplate->GetPtr()->number = code;
    }
    // Stored outside the lock: a derived node's Save may call into the container.
    Save();
  }
  return hr;
}

HRESULT TSimpleNode::GetTrend(REFIID, void** ppv) {
  // COM asks for a null out pointer when a call fails.
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

HRESULT TSimpleNode::PutData(IUnknown*, DWORD) { return E_NOTIMPL; }

HRESULT TSimpleNode::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_pPersist) return E_FAIL;
  // The caller gets a clone, not the node's own template. The lock keeps a text read from changing
  // the code while it is being copied.
  std::lock_guard g(m_lock);
  return m_pPersist->Clone(riid, ppv);
}

HRESULT TSimpleNode::SetDataTemplate(IUnknown* pTemplate) {
  const GUID* iid = GetTemplateIid();
  // Tested before the argument: a node without a template class answers S_FALSE even to a null
  // pointer.
  if (!iid || *iid == kNoClass) return S_FALSE;
  if (!pTemplate) return E_POINTER;
  qx::ComPtr<IUnknown> given;
  // Held as IUnknown, but the pointer is the one for the template's interface, and that is what
  // Assign receives.
  HRESULT hr = pTemplate->QueryInterface(*iid, given.put_void());
  if (FAILED(hr)) return hr;
  if (!m_pPersist) return E_FAIL;
  {
    std::lock_guard g(m_lock);
    hr = m_pPersist->Assign(given.get());
  }
  if (FAILED(hr)) return hr;
  // Outside the lock on purpose: UpdateProp ends in a virtual Save, and TPlantRootNode's takes
  // m_saveLock before m_lock. Calling it with m_lock held would reverse that order and could
  // deadlock with a Save on another thread.
  UpdateProp();
  return S_OK;
}

// ---- TSimpleGlobalNode ----

HRESULT TSimpleGlobalNode::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  if (dwMode != F_OPEN_CREATE) return S_OK;
  try {
    // A failed registration is raised, logged and returned, so creating the node fails with it.
    XCHECK::CHECK(RegisterAsGlobal(this, true), kSimpleMsgCoCreate, kSimpleCatCom, 0);
    return S_OK;
  } catch (const XCHECK::TXCheck& e) {
    return e.WriteError(Evt(), 0);
  }
}

HRESULT TSimpleGlobalNode::ReleaseContainer() {
  // Whatever mode it was opened in, a removed node is no longer the class's global object.
  XCHECK::EVT_ERROR(RegisterAsGlobal(this, false), Evt(), kSimpleMsgCoCreate, kSimpleCatCom, 0);
  return TUnknownContainerObject::ReleaseContainer();
}

void TSimpleGlobalNode::FinalRelease() { TUnknownContainerObject::FinalRelease(); }

// ---- TZELTGraphics ----

HRESULT TZELTGraphics::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  // The result is not looked at: unlike in TSimpleGlobalNode, initialising succeeds even when the
  // registration fails. A copy registers too, under its own object id.
  if (dwMode == F_OPEN_CREATE || dwMode == F_OPEN_COPY) RegisterAsGlobal(this, true);
  return S_OK;
}

}  // namespace qxclass
