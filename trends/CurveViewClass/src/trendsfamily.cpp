// The trend family container class (see trendsfamily.h).
#include "trendsfamily.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ValueObjects/ValueObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/errorinfo.h"
#include "qx/oleauto.h"
#include "qxbasecf/evtentry.h"
#include "qxclass/classids.h"
#include "qxfw/conthelper.h"

namespace curveclass {
namespace {

// Builds a container object around an aggregated reference collection and turns the collected
// references into a trend family on request. InitObject creates the collection, takes borrowed
// pointers to its parts, drops unusable references and, in the rebind mode, replaces the list by
// path references. GetTrendSets wraps the same references in value objects and passes them to the
// preparation object. Failed steps travel as Event_Log_Entry values thrown by Check and Present;
// InitObject and GetTrendSets catch and log them, so a helper that can throw has to run beneath
// one of these two.
constexpr DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD kNameLength = 294;

// The description of the thread's error object (consumed); empty when there is none.
std::u16string ErrorDescription() {
  qx::ComPtr<IErrorInfo> info;
  // GetErrorInfo answers S_FALSE when the thread has no error object, and SUCCEEDED would accept
  // that, hence the comparison with S_OK.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR text = nullptr;
  std::u16string out;
  if (SUCCEEDED(info->GetDescription(&text)) && text) out = reinterpret_cast<const char16_t*>(text);
  // SysFreeString accepts null, so the release needs no test of whether a description was given.
  SysFreeString(text);
  return out;
}

// Raises the entry of a failed step: type, category, where, and the result.
void Check(HRESULT hr, DWORD where) {
  if (SUCCEEDED(hr)) return;
  Event_Log_Entry entry(kEntryType, kEntryCategory, hr, where, 0);
  const std::u16string more = ErrorDescription();
  if (!more.empty()) entry.text += (entry.text.empty() ? u"" : u" ") + more;
  throw entry;
}

// A success without the object asked for is a failed query.
// The holder is read after the call that fills it (an argument read beside the call may be read first).
template <class P>
void Present(HRESULT hr, const P& p, DWORD where) {
  // S_OK with a null holder becomes E_NOINTERFACE, while a failed result keeps its own code.
  Check(SUCCEEDED(hr) && !p ? E_NOINTERFACE : hr, where);
}

// A part of the aggregated collection: its reference on this object is given back at once.
template <class I>
I* InnerPart(IUnknown* inner, REFIID riid) {
  I* p = nullptr;
  Present(inner->QueryInterface(riid, reinterpret_cast<void**>(&p)), p, kFailedQuery);
  // An aggregated object counts such an interface on its outer object, so a kept reference would
  // make the family hold itself and never be destroyed. The pointer stays usable for as long as
  // m_pInner is held.
  p->Release();
  return p;
}

// The name (at most 294 characters) and the path of a reference target.
struct Target {
  std::u16string name, path;
};

HRESULT NameOf(IObjectContainer* c, const OBJID& id, std::u16string& out) {
  char16_t buffer[kNameLength + 1] = {};
  DWORD length = kNameLength + 1;
  const HRESULT hr = c->GetObjectName(&id, kNameLength + 1, reinterpret_cast<LPWSTR>(buffer), &length);
  if (FAILED(hr)) return hr;
  // The buffer has 295 characters; ending it at index 294 bounds the copy below even when the name
  // fills the buffer.
  buffer[kNameLength] = 0;
  out = buffer;
  return S_OK;
}

}  // namespace

bool TTrendsFamily::IsTrendSourceClass(const GUID& cls) {
  return cls == CLSID_RetentionParam || cls == CLSID_CalcBand || cls == CLSID_CalcPhase ||
         cls == CLSID_CalculatedParam;
}

HRESULT TTrendsFamily::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (AnswerInterface(riid, IID_IQXPL_CurveView_Family, static_cast<IQXPL_CurveView_Family*>(this), ppv))
    return S_OK;
  // The collection's interfaces come from the inner object. Before InitObject has created it, or
  // when that failed, m_pInner is null and the request goes on to the base class.
  if ((riid == IID_IObjectRefCollection || riid == IID_IObjectRefCollectionInit) && m_pInner)
    return m_pInner->QueryInterface(riid, ppv);
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TTrendsFamily::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  try {
    IUnknown* outer = static_cast<IUnknownContainerObject*>(this);
    // COM lets an aggregated object be created only through IUnknown. The pointer received is the
    // inner object's own unknown, and it is the one reference this class owns on the collection.
    Present(CoCreateInstance(CLSID_ObjectRefCollection, outer, kAnyServer, IID_IUnknown,
                             reinterpret_cast<void**>(&m_pInner)),
            m_pInner, kFailedCreation);
    m_pInit = InnerPart<IAgregateInit>(m_pInner, IID_IAgregateInit);
    m_pText = InnerPart<ILocalTextProperty>(m_pInner, IID_ILocalTextProperty);
    m_pRefs = InnerPart<IObjectRefCollection>(m_pInner, IID_IObjectRefCollection);
    auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
    const CREATEDATA_tag* cd = GetCreationData();
    m_pInit->Init(outer, container.get(), storage.get(), cd ? &cd->objid : nullptr, 0, kReferencePrefix);
    // Pruning comes before rebinding because Rebind gives up at the first target without a name or
    // path, which a deleted object would cause.
    if (container) Prune(container.get());
    // The result of Rebind becomes the result of the opening, whereas a thrown entry is logged
    // below and the object still opens with S_OK.
    if (container && dwMode == kRebindMode && cd && !(cd->dwFlags & kNoRebindFlag)) return Rebind(container.get());
  } catch (const Event_Log_Entry& entry) {
    Log(entry);
  }
  return S_OK;
}

void TTrendsFamily::Prune(IObjectContainer* c) {
  qx::ComPtr<IObjectIdFeatures> ids;
  Present(c->QueryInterface(IID_IObjectIdFeatures, ids.put_void()), ids, kFailedQuery);
  // A container that cannot find the family itself (a closed one, say) cannot tell a missing
  // object either: nothing is dropped then.
  const CREATEDATA_tag* cd = GetCreationData();
  OBJID self{};
  if (!cd || ids->ResolveObjectId(&cd->objid, &self) != S_OK) return;
  // The index advances only past a kept reference, since a removal moves the next one into its
  // place. With A, B, C and B dropped at index 1, C is looked at next, again at index 1. A failed
  // removal also advances, so the loop ends.
  for (DWORD i = 0; i < m_pRefs->Count();) {
    OBJID given{};
    m_pRefs->GetObjid(i, &given);
    OBJID current;
    std::memset(&current, 0xFF, sizeof current);
    const HRESULT resolved = ids->ResolveObjectId(&given, &current);
    // Only a missing object goes; any other failure (a closed container, say) keeps it.
    bool drop = resolved == E_FAIL || resolved == E_INVALIDARG;
    if (resolved == S_OK) {
      GUID cls;
      std::memset(&cls, 0xFF, sizeof cls);
      // An object whose class cannot be read is kept; only a class that was read and is no trend
      // source leads to the drop.
      drop = c->GetObjectClass(&current, &cls) == S_OK && !IsTrendSourceClass(cls);
    }
    if (drop && SUCCEEDED(m_pRefs->Remove(i))) continue;
    ++i;
  }
}

HRESULT TTrendsFamily::Rebind(IObjectContainer* c) {
  // Everything is gathered first: the list is replaced only when every target gave its name and
  // path, and a failed add puts the former references back.
  const DWORD count = m_pRefs->Count();
  std::vector<OBJID> targets;
  targets.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    OBJID id{};
    m_pRefs->GetObjid(i, &id);
    targets.push_back(id);
  }
  std::vector<Target> found;
  found.reserve(targets.size());
  for (const OBJID& id : targets) {
    Target t;
    OBJID model{};
    // A target with no machine model above it gets its path relative to the container's root
    // object.
    if (c->FindSubParent(&id, &CLSID_MachineModelNode, nullptr, &model) != S_OK) c->GetRootObject(&model);
    qx::WStringHolder path;
    HRESULT hr = c->GetRelativePath(&model, &id, 1, path.get());
    if (FAILED(hr)) return hr;
    t.path = path.text();
    if (FAILED(hr = NameOf(c, id, t.name))) return hr;
    found.push_back(std::move(t));
  }
  qx::ComPtr<IObjectRefCollectionInit> bulk;
  Present(m_pInner->QueryInterface(IID_IObjectRefCollectionInit, bulk.put_void()), bulk, kFailedQuery);
  OBJREF_COLLECTION_DATA_tag before{};
  // The snapshot has to be taken before Clear, as it is the sole source for the restore. It is
  // freed below on success and on failure alike.
  HRESULT hr = bulk->GetData(&before);
  if (FAILED(hr)) return hr;
  if (SUCCEEDED(hr = m_pRefs->Clear())) {
    for (const Target& t : found) {
      hr = m_pRefs->Add(t.name.c_str(), t.path.c_str(), F_OBJREF_RELATIVE, 0);
      if (FAILED(hr)) break;
    }
  }
  // The result of the restore is not looked at, so the caller receives the failure that stopped
  // the replacement.
  if (FAILED(hr)) bulk->SetData(&before);
  qx::freeObjRefCollectionData(&before);
  return hr;
}

void TTrendsFamily::Log(const Event_Log_Entry& entry) {
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  const CREATEDATA_tag* cd = GetCreationData();
  qx::WStringHolder path;
  // The path is optional: without a container or creation data the entry is still written.
  if (c && cd) c->GetPathToSubParent(&cd->objid, nullptr, nullptr, path.get());
  const std::u16string text = path.text();
  entry.WriteToLog(static_cast<IUnknownContainerObject*>(this), text.c_str());
}

HRESULT TTrendsFamily::ReleaseContainer() {
  // m_pInit is null when InitObject failed before it had this part.
  if (m_pInit) m_pInit->DeleteData();
  return TUnknownContainerObject::ReleaseContainer();
}

void TTrendsFamily::FinalRelease() {
  // The three part pointers hold no references and are only cleared; releasing them would take
  // counts from this object that were already given back. m_pInner is the one to release.
  m_pInit = nullptr;
  m_pText = nullptr;
  m_pRefs = nullptr;
  if (m_pInner) m_pInner->Release();
  m_pInner = nullptr;
  TUnknownContainerObject::FinalRelease();
}

HRESULT TTrendsFamily::GetTextProperty(ITextEncoder* pEncoder) {
  // The object's own text goes first and the collection's second, and SetTextProperty reads in the
  // same order. The result of the base call is not passed on; the caller gets the collection's
  // result.
  TUnknownContainerObject::GetTextProperty(pEncoder);
  return m_pText ? m_pText->GetTextProperty(pEncoder) : E_UNEXPECTED;
}

HRESULT TTrendsFamily::SetTextProperty(ITextDecoder* pDecoder) {
  TUnknownContainerObject::SetTextProperty(pDecoder);
  return m_pText ? m_pText->SetTextProperty(pDecoder) : E_UNEXPECTED;
}

HRESULT TTrendsFamily::GetTrendSets(IUnknown** ppFamily) {
  if (!ppFamily) return E_POINTER;
  *ppFamily = nullptr;
  // Without its collection the family has nothing to build from.
  if (!m_pRefs) return E_UNEXPECTED;
  try {
    const CREATEDATA_tag* cd = GetCreationData();
    qx::ComPtr<IQXPL_RazAdid_TrendSetsPreparation> preparation;
    Present(CoCreateInstance(CLSID_FamilyDAO, nullptr, kAnyServer, IID_IQXPL_RazAdid_TrendSetsPreparation,
                             preparation.put_void()),
            preparation, kFailedCreation);
    qx::ComPtr<IZeltCommon_ObjectRefArray> sources;
    Present(CoCreateInstance(CLSID_ObjectRefArray, nullptr, kAnyServer, IID_IZeltCommon_ObjectRefArray,
                             sources.put_void()),
            sources, kFailedCreation);
    const DWORD count = m_pRefs->Count();
    for (DWORD i = 0; i < count; ++i) {
      qx::ComPtr<IQXPL_ValueObjects_OBJID> reference;
      Present(CoCreateInstance(CLSID_QXPL_ValueObjects_OBJID, nullptr, kAnyServer, IID_IQXPL_ValueObjects_OBJID,
                               reference.put_void()),
              reference, kFailedCreation);
      OBJID id{};
      m_pRefs->GetObjid(i, &id);
      reference->Set(id);
      qx::ComPtr<IUnknown> item;
      Present(reference->QueryInterface(IID_IUnknown, item.put_void()), item, kFailedQuery);
      Check(sources->Add(item.get()), kFailedCreation);
    }
    mconthelper::TObjectInfo info;
    GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_NAME, &info);
    info.SplitStrings();
    const std::u16string name = info.Name(0);
    qx::ComPtr<IAgregateableObjectConfig> config;
    Present(preparation->QueryInterface(IID_IAgregateableObjectConfig, config.put_void()), config,
            kFailedQuery);
    auto container = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
    config->SetContainer(container.get());
    config->SetObject(static_cast<IUnknownContainerObject*>(this));
    qx::ComPtr<IIntArray> bands;
    const HRESULT hr = preparation->PrepareTrendSets(cd ? static_cast<LONG>(cd->dwTag) : 0, name.c_str(),
                                                     sources.get(), bands.put(), IID_IUnknown,
                                                     reinterpret_cast<void**>(ppFamily));
    // This result is expected by the caller and returned without a log entry, so it is caught
    // before Check would throw. The output is released and cleared, as a failed call must hand out
    // no object.
    if (hr == TRENDSETS_E_TOOMANYUNITS) {
      if (*ppFamily) (*ppFamily)->Release();
      *ppFamily = nullptr;
      return hr;
    }
    // Any other failure is thrown, logged below and returned as its own code.
    Check(hr, kFailedFamily);
    return hr;
  } catch (const Event_Log_Entry& entry) {
    Log(entry);
    return entry.hr;
  }
}

}  // namespace curveclass
