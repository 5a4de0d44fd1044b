/*
 * Runs model variables in two kinds: a definition that belongs to an element model, and a link to
 * such a definition with its own default value. A link holds two templates: its own, and a
 * read-only definition read from the shared storage. The value's source is kept as an entry in the
 * data event handler; VariableChanged replaces it, and events from it are passed to the one
 * handler registered through Advise. Sources are advised at init and again after a text import.
 */
#include <string>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "nodes/models.h"
#include "nodes/nodehelpers.h"
#include "nodes/nodeids.h"
#include "nodes/nodes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/xcheck.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_model.h"
#include "qxutilcls/textcoder.h"

namespace qxclass {

namespace {
constexpr DWORD kVariableStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// The reference to the object that supplies the value: its events and data, found relative to
// the base, advised persistently.
constexpr DWORD kVariableSourceFlags = 83;
}  // namespace

HRESULT TModelVariableNode::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IVariableChanging, static_cast<IVariableChanging*>(this), ppv)) return S_OK;
  return TEventDBNodeBase::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TModelVariableNode::InitObject(DWORD dwMode) {
  const HRESULT hr = TEventDBNodeBase::InitObject(dwMode);
  // Comes after the base init, so that the sources it may have restored are there to be advised.
  AdviseEventSources(true);
  return hr;
}

// The definition is held through two interfaces, each with its own reference, so both must be
// released. The base's release runs last.
void TModelVariableNode::FinalRelease() {
  if (m_pDefinitionPersist) m_pDefinitionPersist->Release();
  m_pDefinitionPersist = nullptr;
  if (m_pDefinition) m_pDefinition->Release();
  m_pDefinition = nullptr;
  TEventDBNodeBase::FinalRelease();
}

// ---- events ----

HRESULT TModelVariableNode::EvDataChanged(IUnknown* pSender, DWORD dwValue, IUnknown* pData) {
  IEventHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    // The pointer is copied under the lock and called outside it. std::mutex is not recursive, so
    // a handler that calls Advise or Unadvise from its callback would otherwise block itself.
    handler = m_pHandler;
  }
  return handler ? handler->EvDataChanged(pSender, dwValue, pData) : S_FALSE;
}

HRESULT TModelVariableNode::EvSourceTerminated(IUnknown* pSender) {
  IDataEventHandler* sources = GetDataEventHandler();
  // The source is gone, so its entry is dropped before the handler is told; a handler that looks
  // at the sources then finds none.
  const HRESULT hr = sources ? sources->Clear() : E_UNEXPECTED;
  IEventHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    handler = m_pHandler;
  }
  // The end of a source reaches the handler as a data change with value 1 and no data. Without a
  // handler the result of the clearing is returned.
  return handler ? handler->EvDataChanged(pSender, 1, nullptr) : hr;
}

HRESULT TModelVariableNode::Advise(IEventHandler* pSink, DWORD* pdwCookie) {
  std::lock_guard<std::mutex> lock(m_handlerLock);
  // There is room for one handler: a second Advise replaces the first without an error.
  m_pHandler = pSink;
  // Each advise gets a new cookie, so a replaced owner cannot remove its successor. If the counter
  // stands at 4, two advises return 5 and 6, and Unadvise(5) then fails with E_INVALIDARG.
  m_dwCookie = ++m_dwNextCookie;
  if (pdwCookie) *pdwCookie = m_dwCookie;
  return S_OK;
}

HRESULT TModelVariableNode::Unadvise(DWORD dwCookie) {
  std::lock_guard<std::mutex> lock(m_handlerLock);
  // Another advise's cookie leaves the handler in place.
  if (!m_pHandler || dwCookie != m_dwCookie) return E_INVALIDARG;
  m_pHandler = nullptr;
  m_dwCookie = 0;
  return S_OK;
}

// ---- kind and templates ----

HRESULT TModelVariableNode::BeforeInit(DWORD) {
  // Kind 1 is a definition, kind 2 a link. The template class, the reset, the parent id and the
  // text form all follow from it, so it has to be set before a template is created.
  m_nKind = IsLinked() ? 2 : 1;
  return S_OK;
}

const CLSID* TModelVariableNode::GetTemplateClsid() {
  return m_nKind == 2 ? &CLSID_ModelVarLinkTemplate : &CLSID_ModelVariableTemplate;
}
const IID* TModelVariableNode::GetTemplateIid() {
  return m_nKind == 2 ? &IID_IModelVarLinkTemplate : &IID_IModelVariableTemplate;
}

HRESULT TModelVariableNode::Db_RefreshNameAndTag(DWORD dwMode) {
  // A new link (made as a copy) has nothing of its own stored yet: it starts as a new node.
  return TDbStructBase::Db_RefreshNameAndTag(dwMode == 5 && IsLinked() ? 1 : dwMode);
}

void TModelVariableNode::Db_CreateTemplate() {
  TDbStructBase::Db_CreateTemplate();
  // The method may run more than once, so a definition from an earlier call is released before a
  // new one is made.
  if (m_pDefinitionPersist) m_pDefinitionPersist->Release();
  m_pDefinitionPersist = nullptr;
  if (m_pDefinition) m_pDefinition->Release();
  m_pDefinition = nullptr;
  // Only a link needs the separate definition; for kind 1 the node's own template is the
  // definition, and both pointers stay null.
  if (m_nKind != 2) return;
  XCHECK::CHECK(CoCreateInstance(CLSID_ModelVariableTemplate, nullptr, CLSCTX_ALL, IID_IModelVariableTemplate,
                                 reinterpret_cast<void**>(&m_pDefinition)),
                nodeids::kMsgCoCreate, nodeids::kCatCom, 0);
  // The second interface of the same object, needed to read it from a stream here and to clone it
  // in GetDataTemplate.
  XCHECK::CHECK(m_pDefinition->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&m_pDefinitionPersist)),
                nodeids::kMsgQuery, nodeids::kCatCom, 0);
  // The definition starts with an empty change mask, since a link only displays it.
  m_pDefinition->SetChanged(0);
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  qx::ComPtr<IStream> s;
  // If the storage or the stream is missing, the definition stays as newly created and no error is
  // raised.
  if (storage && SUCCEEDED(storage->OpenStream(kDbObjStream, nullptr, kVariableStreamMode, 0, s.put())))
    m_pDefinitionPersist->ReadStream(s.get());
}

HRESULT TModelVariableNode::Db_ResetTemplate(IStructTemplate* pTemplate) {
  // Only the link's own template has these fields; a definition is left untouched. The default
  // value starts at 0 and switched off.
  if (m_nKind != 2) return S_OK;
  MODELVARLINKREC_tag* r = static_cast<IModelVarLinkTemplate*>(pTemplate)->GetPtr();
  r->default_value = 0.0f;
  r->use_default_value = 0;
  r->reserved = -1;
  return S_OK;
}

HRESULT TModelVariableNode::Db_FillParentIds(IStructTemplate* pTemplate) {
  // Only a definition belongs to a model. If no element model is found above it, or that model has
  // no row identity, model_id keeps its value and S_OK is still returned.
  if (m_nKind != 1) return S_OK;
  qx::ComPtr<IDataStorage> model;
  LONG id = -1;
  if (FindSubParent(CLSID_ElemModelNode, IID_IDataStorage, model.put_void(), nullptr) == S_OK && model &&
      nodehelp::RowIdentity(model.get(), &id))
    static_cast<IModelVariableTemplate*>(pTemplate)->GetPtr()->model_id = id;
  return S_OK;
}

HRESULT TModelVariableNode::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IModelVariableTemplate && m_pDefinitionPersist) {
    *ppv = nullptr;
    // A link answers with a copy of the definition, so changes the caller makes do not reach the
    // one held here. For kind 1 the persist pointer is null and the base answers.
    return m_pDefinitionPersist->Clone(riid, ppv);
  }
  return TDbStructBase::GetDataTemplate(riid, ppv);
}

// ---- the source of the value ----

HRESULT TModelVariableNode::VariableChanged(const OBJID* pSource, const OBJID* pBase) {
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!container) return E_FAIL;
  IDataEventHandler* sources = GetDataEventHandler();
  if (!sources) return E_UNEXPECTED;
  // The old source is removed before anything is checked, so a variable has at most the one source
  // added below. If a later step fails, it is left with none.
  HRESULT hr = sources->Clear();
  if (FAILED(hr)) return hr;
  // A null or invalid id is the way to disconnect the variable: the list has been cleared, and
  // that counts as success.
  if (!pSource || !pBase || !qx::isValidObjid(*pSource) || !qx::isValidObjid(*pBase)) return S_OK;
  // Room for 512 characters and the terminating zero.
  char16_t name[513] = {};
  hr = container->GetObjectName(pSource, 512, name, nullptr);
  if (FAILED(hr)) return hr;
  qx::WStringHolder path;
  // The path leads from the base to the source, so the reference is stored by relative position
  // and not by object id.
  hr = container->GetRelativePath(pBase, pSource, 0, path.get());
  if (FAILED(hr)) return hr;
  const std::u16string text = path.text();
  return sources->Add(name, text.c_str(), kVariableSourceFlags, 0);
}

// ---- text ----

HRESULT TModelVariableNode::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  if (m_nKind == 1) {
    pEncoder->AddComment(u"Access: Read-Write");
    pEncoder->AddComment(u"Table: TMODEL_VARIABLES");
    pEncoder->AddComment(u"Data:   ModelVariableTemplate");
    if (auto* t = static_cast<IModelVariableTemplate*>(Template()))
      pEncoder->AddValueLong(u"model_id", t->GetPtr()->model_id);
  } else {
    // A link writes two sections: first the definition it shows, marked read-only, then its own
    // values. The second is written even without a definition.
    if (m_pDefinition) {
      pEncoder->AddComment(u"Access: Read only");
      pEncoder->AddComment(u"Table: TMODEL_VARIABLES");
      pEncoder->AddComment(u"Data:   ModelVariableTemplate");
      pEncoder->AddValueLong(u"model_id", m_pDefinition->GetPtr()->model_id);
    }
    pEncoder->AddComment(u"Access: Read-Write");
    pEncoder->AddComment(u"Table:  -");
    pEncoder->AddComment(u"Data:   ModelVarLinkTemplate");
    if (auto* t = static_cast<IModelVarLinkTemplate*>(Template())) {
      pEncoder->AddValueLong(u"use_default_value", t->GetPtr()->use_default_value);
      // Every digit of the float: an import gives back the stored default.
      pEncoder->AddValueFloat(u"default_value", t->GetPtr()->default_value, u".9g");
    }
  }
  return TEventDBNodeBase::GetTextProperty(pEncoder);
}

HRESULT TModelVariableNode::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  IStructTemplate* t = Template();
  LONG v = 0;
  // Kind 1 takes only model_id from the text, a link only its default value and the switch for it.
  // The model_id that a link exports is ignored here, because it belongs to the definition.
  if (t && m_nKind == 1) {
    if (pDecoder->GetValueLong(u"model_id", &v) == S_OK) {
      static_cast<IModelVariableTemplate*>(t)->GetPtr()->model_id = v;
      t->SetChanged(t->GetChanged() | CH_MODELVARIABLE_model_id);
    }
  } else if (t) {
    MODELVARLINKREC_tag* r = static_cast<IModelVarLinkTemplate*>(t)->GetPtr();
    ULONG bits = 0;
    if (pDecoder->GetValueLong(u"use_default_value", &v) == S_OK) {
      r->use_default_value = v;
      bits |= CH_MODELVARLINK_use_default_value;
    }
    float f = 0;
    if (pDecoder->GetValueFloat(u"default_value", &f) == S_OK) {
      r->default_value = f;
      bits |= CH_MODELVARLINK_default_value;
    }
    // Bits are added to the existing mask, so a text with only default_value marks that field and
    // keeps earlier marks.
    t->SetChanged(t->GetChanged() | bits);
  }
  // The base has to read its part first, because the sources it brings in are the ones advised
  // below.
  TEventDBNodeBase::SetTextProperty(pDecoder);
  // The imported sources are followed from now on.
  UnadviseEventSources();
  // InitObject has already advised the earlier sources; they are dropped above, so that none is
  // advised twice.
  return AdviseEventSources(true);
}

}  // namespace qxclass
