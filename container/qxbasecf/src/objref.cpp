// The reference collection: persistence in the owner's storage, resolution of targets relative
// to the owner, advising of the targets' event sources, bulk and text forms.
#include "objref.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/conthelper.h"
#include "qxutilcls/textcoder.h"
#include "ZeltValueObjects/IMarshaledObject.h"

namespace {

// A walk up the tree longer than this is taken as a damaged container.
constexpr DWORD kMaxDepth = 100000;
// Doubles as the mark of a failed walk: Resolve takes a candidate only when its distance is
// smaller than the best so far, so one with this value is never chosen over another.
constexpr DWORD kFarthest = std::numeric_limits<DWORD>::max();

// Stored size of one reference without and with its cookie.
constexpr ULONG kRefSize = 24;
// Follows the fixed part in a persistent reference's record, making it 28 bytes instead of 24.
// Load and Save have to agree on this: the flags, read first, tell whether the cookie is there.
constexpr ULONG kCookieSize = 4;

// The flag letters in the order of their bits.
constexpr char16_t kFlagLetters[] = u"EDAPOXS";

// "A\B" gives "B"; a path without a backslash is returned whole.
std::u16string lastPathPart(const std::u16string& path) {
  size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

namespace qx::objref {

// Builds the text form "<letters(cookie):flags>", both numbers in hexadecimal and the cookie
// present only for persistent references. Flags of 3 without the persistent bit give "<ED:3>".
// Bits above the seventh have no letter and show up only in the number.
std::u16string flagText(DWORD flags, DWORD cookie) {
  std::u16string letters;
  for (int bit = 0; bit < 7; ++bit)
    if (flags & (1u << bit)) letters += kFlagLetters[bit];
  char buf[32];
  std::u16string out = u"<" + letters;
  if (flags & F_OBJREF_PERSISTENT) {
    std::snprintf(buf, sizeof buf, "(%X)", cookie);
    for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
  }
  std::snprintf(buf, sizeof buf, ":%X>", flags);
  for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// Takes back only the letters of flagText; the cookie and the number after the colon are not read.
// "<ED:3>" gives 3 from E (bit 0) and D (bit 1). Text that does not end in ">" or has no "<" gives
// 0, and unknown letters are passed over.
DWORD parseFlagText(std::u16string_view text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.back() != u'>') return 0;
  size_t open = text.rfind(u'<');
  if (open == std::u16string_view::npos) return 0;
  // The letters end at the colon, or at the cookie's parenthesis: the cookie's hexadecimal digits
  // A, D and E are no flag letters.
  DWORD flags = 0;
  for (size_t i = open + 1; i < text.size() && text[i] != u':' && text[i] != u'('; ++i) {
    for (int bit = 0; bit < 7; ++bit)
      if (text[i] == kFlagLetters[bit]) flags |= 1u << bit;
  }
  return flags;
}

}  // namespace qx::objref

// ---- TObjectRef ----

TObjectRef::TObjectRef(TObjectRefCollection* pCollection, ILocalEventHandler* pHandler, bool bWantData)
    : TUnknownT(nullptr), m_pHandler(pHandler), m_bWantData(bWantData), m_pCollection(pCollection) {}

HRESULT TObjectRef::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The data pointer is taken out under the lock but released after it, so that the data object's
// own code does not run while m_lock is held.
void TObjectRef::FinalRelease() {
  if (m_pSource) {
    m_pSource->Release();
    m_pSource = nullptr;
  }
  IMarshaledObject* data = nullptr;
  {
    std::lock_guard lk(m_lock);
    data = m_pCurrentData;
    m_pCurrentData = nullptr;
  }
  if (data) data->Release();
  TUnknownT::FinalRelease();
}

// With bClone false the reference takes over the caller's count on pData; with true it stores a
// clone and the caller keeps its own. A failed clone or a null pData clears the stored data, and
// the change mark is set in these cases too.
void TObjectRef::StoreCurrentData(IMarshaledObject* pData, bool bClone) {
  IMarshaledObject* fresh = nullptr;
  if (pData && bClone) {
    if (FAILED(pData->Clone(IID_IMarshaledObject, reinterpret_cast<void**>(&fresh)))) fresh = nullptr;
  } else {
    fresh = pData;
  }
  IMarshaledObject* old = nullptr;
  {
    std::lock_guard lk(m_lock);
    old = m_pCurrentData;
    m_pCurrentData = fresh;
    m_bDataChanged = true;
  }
  if (old) old->Release();
}

HRESULT TObjectRef::QueryCurrentData(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The lock stays held through QueryInterface, or StoreCurrentData on another thread could
  // release the object in between.
  std::lock_guard lk(m_lock);
  if (!m_pCurrentData) return E_FAIL;
  return m_pCurrentData->QueryInterface(riid, ppv);
}

bool TObjectRef::DataChanged() {
  std::lock_guard lk(m_lock);
  return m_bDataChanged;
}

void TObjectRef::ResetDataChanged() {
  std::lock_guard lk(m_lock);
  m_bDataChanged = false;
}

void TObjectRef::SetSink(ILocalEventHandler* pHandler, bool bWantData) {
  std::lock_guard lk(m_lock);
  m_pHandler = pHandler;
  m_bWantData = bWantData;
}

void TObjectRef::DetachFromCollection() {
  {
    // The pointers are cleared before the wait, so an event that starts later finds null and
    // forwards nothing. m_lock has to be free again by then: a running EvDataChanged holds
    // m_dispatchLock and takes m_lock, and waiting for it with m_lock held would be a deadlock.
    std::lock_guard lk(m_lock);
    m_pHandler = nullptr;
    m_pCollection = nullptr;
  }
  // An event being forwarded with the old pointers ends before the collection goes.
  std::lock_guard wait(m_dispatchLock);
}

HRESULT TObjectRef::EvDataChanged(IUnknown*, DWORD, IUnknown* pData) {
  // Held to the end of the call, so that DetachFromCollection can wait for a forwarding in
  // progress. The sink, the sender and the flags are copied under m_lock and used after it is
  // released, which leaves the sink free to call back for the data.
  std::lock_guard dispatch(m_dispatchLock);
  ILocalEventHandler* sink = nullptr;
  IObjectRefCollection* sender = nullptr;
  DWORD flags = 0, userData = 0;
  bool wantData = false;
  {
    std::lock_guard lk(m_lock);
    sink = m_pHandler;
    sender = m_pCollection ? m_pCollection->CollectionInterface() : nullptr;
    wantData = m_bWantData;
    flags = m_dwFlags;
    userData = m_dwUserData;
  }
  // The data is stored before the sink is told, so a sink that asks for the current data finds the
  // new value. Storing and forwarding hang on separate flags: a reference may keep data without
  // forwarding events, or the reverse.
  if (wantData && (flags & F_OBJREF_DATA)) {
    qx::ComPtr<IMarshaledObject> data;
    if (pData) pData->QueryInterface(IID_PPV_ARGS(&data));
    StoreCurrentData(data.get(), true);
  }
  if (sink && sender && (flags & F_OBJREF_EVENTS)) sink->EvDataChanged(sender, userData, pData);
  return S_OK;
}

HRESULT TObjectRef::EvSourceTerminated(IUnknown*) {
  // While this lock is held the collection cannot finish detaching the reference, so the pointer
  // copied below stays usable for the call.
  std::lock_guard dispatch(m_dispatchLock);
  TObjectRefCollection* collection = nullptr;
  {
    std::lock_guard lk(m_lock);
    collection = m_pCollection;
  }
  if (collection) collection->SourceTerminated(this);
  return S_OK;
}

// ---- TObjectRefArray ----

void TObjectRefArray::Clear(bool bFree) {
  // The array owns one count per entry, given back here; the slots are nulled before the base
  // class resets the vector.
  std::lock_guard lk(m_lock);
  for (ULONG i = 0; i < m_count; ++i) {
    if (m_items[i]) m_items[i]->Release();
    m_items[i] = nullptr;
  }
  TVector::Clear(bFree);
}

// Adds a count for each entry copied, so the copy keeps the references alive even when this array
// is cleared meanwhile. An entry the copy cannot take gives its count back and is missing from the
// copy.
void TObjectRefArray::CopyTo(TObjectRefArray& copy) {
  std::lock_guard lk(m_lock);
  for (ULONG i = 0; i < m_count; ++i) {
    m_items[i]->AddRef();
    if (copy.Add(m_items[i]) < 0) m_items[i]->Release();
  }
}

// Hands the array's count to the caller instead of releasing it, and closes the gap: detaching
// index 1 of a, b, c returns b and leaves a, c. An index past the end gives null.
TObjectRef* TObjectRefArray::Detach(ULONG index) {
  std::lock_guard lk(m_lock);
  if (index >= m_count) return nullptr;
  TObjectRef* ref = m_items[index];
  for (ULONG i = index + 1; i < m_count; ++i) m_items[i - 1] = m_items[i];
  m_items[--m_count] = nullptr;
  return ref;
}

// ---- TObjectRefCollection ----

TObjectRefCollection::TObjectRefCollection(IUnknown* pUnkOuter, bool bDataEventHandler)
    : TUnknownT(pUnkOuter), m_bDataEventHandler(bDataEventHandler) {}

HRESULT TObjectRefCollection::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IObjectRefCollectionInit || riid == IID_IAgregateInit)
    return ReturnInterface(static_cast<IObjectRefCollectionInit*>(this), ppv);
  // One pointer serves both interfaces, which relies on IDataEventHandler extending
  // IObjectRefCollection. A collection made without the data-event flag does not answer
  // IID_IDataEventHandler.
  if (riid == IID_IObjectRefCollection || (m_bDataEventHandler && riid == IID_IDataEventHandler))
    return ReturnInterface(static_cast<IDataEventHandler*>(this), ppv);
  if (riid == IID_ILocalTextProperty) return ReturnInterface(static_cast<ILocalTextProperty*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

void TObjectRefCollection::FinalRelease() {
  // Sources that still hold a reference as their sink would keep it alive and forward events to
  // an owner that is gone: unadvise what is advised here (persistent advises stay with the
  // container) and cut the references' back pointers before they are released.
  TObjectRefArray refs;
  {
    // The local copy keeps the references alive once the list is empty. Unlike DropRefs, the loop
    // below leaves persistent advises in place.
    std::lock_guard lk(m_refs.Mutex());
    m_refs.CopyTo(refs);
    m_refs.Clear();
  }
  for (TObjectRef* ref : refs) {
    {
      std::lock_guard lk(m_refs.Mutex());
      if (!(ref->m_dwFlags & F_OBJREF_PERSISTENT) && ref->m_pSource) Unadvise(ref);
    }
    ref->DetachFromCollection();
  }
  refs.Clear();
  TUnknownT::FinalRelease();
}

TObjectRefCollection::~TObjectRefCollection() = default;

// The new reference starts with the sink and data wish of the moment; Advise renews both later.
// The caller owns it until AddItem, and gets null when memory runs out.
TObjectRef* TObjectRefCollection::NewRef() {
  std::lock_guard lk(m_refs.Mutex());
  return new (std::nothrow) TObjectRef(this, m_pSink, m_bWantData);
}

// Consumes the caller's count in either case: the list takes it, or it is released. After false
// the pointer must not be used again.
bool TObjectRefCollection::AddItem(TObjectRef* pRef) {
  std::lock_guard lk(m_refs.Mutex());
  if (m_refs.Add(pRef) >= 0) return true;
  pRef->Release();
  return false;
}

// The base versions add nothing. Save calls WriteExtraData right after the last reference, in the
// same stream, and Load calls ReadExtraData after its loop over the references; the two have to
// agree on the layout.
HRESULT TObjectRefCollection::WriteExtraData(IStorage*, IStream*) { return S_OK; }
HRESULT TObjectRefCollection::ReadExtraData(IStorage*, IStream*) { return S_OK; }
HRESULT TObjectRefCollection::WriteExtraText(ITextEncoder*) { return S_OK; }
HRESULT TObjectRefCollection::ReadExtraText(ITextDecoder*) { return S_OK; }

// ---- Resolution ----

HRESULT TObjectRefCollection::Resolve(TObjectRef* ref, bool* bNeedsSave) {
  // Settles m_target by the first case that fits: a relative reference with a target id, a
  // relative one with only a text, the owner's parent; other flags give E_INVALIDARG. The result
  // is returned and kept in m_hrResolve, which OpenObject and GetText report later. bNeedsSave is
  // raised but never cleared here, so one variable can collect the answer for a whole list.
  std::lock_guard lk(m_refs.Mutex());
  IObjectContainer* c = m_pContainer;
  if (!c) return ref->m_hrResolve = E_UNEXPECTED;
  const OBJID owner = m_owner;

  // The target's path as text and its last part as name.
  auto takePath = [&](const OBJID& target) -> HRESULT {
    // When the path cannot be read, the former text and name stay.
    qx::WStringHolder path;
    HRESULT hr = c->GetPathToSubParent(&target, nullptr, nullptr, path.get());
    if (SUCCEEDED(hr)) {
      ref->m_text = path.text();
      ref->m_name = lastPathPart(ref->m_text);
    }
    return hr;
  };
  // GetParent steps from the target up to `ancestor`; kFarthest when the walk fails.
  auto distance = [&](const OBJID& target, const OBJID& ancestor) -> DWORD {
    // The target itself is at distance 0, its parent at 1. A walk that ends at the root without
    // meeting the ancestor counts as failed.
    OBJID cur = target;
    for (DWORD steps = 0; steps < kMaxDepth; ++steps) {
      if (cur == ancestor) return steps;
      OBJID parent = INVALID_OBJID;
      if (c->GetParent(&cur, &parent) != S_OK || !qx::isValidObjid(parent)) return kFarthest;
      cur = parent;
    }
    return kFarthest;
  };

  HRESULT hr;
  const DWORD flags = ref->m_dwFlags;
  if ((flags & F_OBJREF_RELATIVE) && qx::isValidObjid(ref->m_target)) {
    OBJID target = ref->m_target;
    OBJID anchor = owner;
    OBJID source = INVALID_OBJID;
    // An owner that is itself a link is replaced by its source, so that the links listed below are
    // those of the source object.
    if (c->GetLinkSource(&owner, &source, 0) == S_OK && qx::isValidObjid(source)) anchor = source;
    // The candidate places of the owner: the links of the anchor, then the anchor itself. The
    // one nearest to the target gives the common parent from which the target is looked for
    // again, starting at the owner.
    std::vector<OBJID> candidates;
    {
      mconthelper::TObjectInfo links;
      if (SUCCEEDED(c->EnumLinks(&anchor, F_OBJINFO_OBJID, &links)) && links.aObjectId)
        candidates.assign(links.aObjectId, links.aObjectId + links.nCount);
    }
    // Added even when no links were found, so the list is never empty and front() is valid.
    candidates.push_back(anchor);
    OBJID chosen = candidates.front();
    DWORD best = kFarthest;
    // Distances of 4, 2 and 2 choose the second candidate, as a tie keeps the earlier one. When no
    // distance can be found, the first candidate stays chosen.
    for (const OBJID& cand : candidates) {
      OBJID common = INVALID_OBJID;
      DWORD d = c->FindCommonParent(&target, &cand, &common) == S_OK ? distance(target, common) : kFarthest;
      if (d < best) {
        best = d;
        chosen = cand;
      }
    }
    OBJID common = INVALID_OBJID;
    if (c->FindCommonParent(&chosen, &target, &common) == S_OK) {
      qx::WStringHolder rel;
      // The path from the common parent down to the target is searched again from the owner. In a
      // copied tree this can lead to the copy's own object instead of the one the stored id names.
      if (SUCCEEDED(c->GetRelativePath(&common, &target, 1, rel.get())) && rel->pszText) {
        OBJID found = INVALID_OBJID;
        HRESULT hrFind = c->FindByPath(rel->pszText, &owner, &found, nullptr);
        if (SUCCEEDED(hrFind) && qx::isValidObjid(found)) {
          if (hrFind == S_FALSE || found != target) *bNeedsSave = true;
          if (found != target && (flags & F_OBJREF_PERSISTENT)) {
            // The stored advise belongs to the former target (say the reference came with the
            // copy of a model's object into a machine): the new target is advised anew.
            ref->m_hrAdvise = E_FAIL;
            ref->m_dwCookie = 0;
          }
          target = found;
        }
      }
    }
    // If a step above failed, target still holds the stored id, and the reference resolves to it
    // as long as its path can be read.
    ref->m_target = target;
    hr = takePath(target);
  } else if (flags & F_OBJREF_RELATIVE) {
    OBJID found = INVALID_OBJID;
    // Here the text is the source and stays as given. Once an object is found its id is kept, and
    // the next Resolve takes the id branch above.
    hr = c->FindByPath(ref->m_text.c_str(), &owner, &found, nullptr);
    if (SUCCEEDED(hr) && qx::isValidObjid(found)) {
      ref->m_target = found;
    } else if (SUCCEEDED(hr)) {
      hr = E_FAIL;  // a success without an object designates nothing
    }
  } else if (flags & F_OBJREF_PARENT) {
    OBJID parent = INVALID_OBJID;
    hr = c->GetParent(&owner, &parent);
    if (SUCCEEDED(hr) && qx::isValidObjid(parent)) {
      // A stored parent that differs means the owner has moved or the reference is new, so the
      // list has to be written. The result of takePath does not count: the parent is known even
      // without its path.
      if (ref->m_target != parent) *bNeedsSave = true;
      ref->m_target = parent;
      takePath(parent);
    } else if (SUCCEEDED(hr)) {
      hr = E_FAIL;  // the root has no parent
    }
  } else {
    hr = E_INVALIDARG;
  }
  // Advise passes this id as the filter of a persistent advise, so a reference has to be resolved
  // before it is advised.
  if (SUCCEEDED(hr)) ref->m_sourceObject = owner;
  if (hr == S_FALSE) *bNeedsSave = true;
  ref->m_hrResolve = hr;
  return hr;
}

// Works on a copy, with the lock taken anew for each reference. One that fails keeps its code in
// m_hrResolve and does not stop the rest.
bool TObjectRefCollection::ResolveAll() {
  TObjectRefArray refs;
  m_refs.CopyTo(refs);
  bool needsSave = false;
  for (TObjectRef* ref : refs) Resolve(ref, &needsSave);
  return needsSave;
}

// ---- Advising ----

HRESULT TObjectRefCollection::Advise(TObjectRef* ref) {
  // Opens the target's event source and subscribes the reference to it, keeping the outcome in
  // m_hrAdvise, which guards against a second advise and tells DropRefs whether there is one to
  // end. S_FALSE means the subscription was already there and only the sink was renewed.
  std::lock_guard lk(m_refs.Mutex());
  IObjectContainer* c = m_pContainer;
  if (!c) return ref->m_hrAdvise = E_UNEXPECTED;
  const DWORD flags = ref->m_dwFlags;
  // A reference that is advised already (a persistent advise loaded from the stream among them)
  // is not advised a second time: that would leave a subscription nobody removes.
  if (SUCCEEDED(ref->m_hrAdvise) && (ref->m_pSource || (flags & F_OBJREF_PERSISTENT))) {
    ref->SetSink(m_pSink, m_bWantData);
    return S_FALSE;
  }
  qx::ComPtr<IEventSource> source;
  HRESULT hr = c->OpenObject(&ref->m_target, nullptr, IID_IEventSource, source.put_void(), 0);
  if (FAILED(hr) || !source) return ref->m_hrAdvise = FAILED(hr) ? hr : E_NOINTERFACE;

  // The first data is fetched before the advise. The other way round, an event could deliver newer
  // data that this older value would then overwrite. StoreCurrentData takes over the count that
  // GetTrend returned, hence no clone.
  if (m_bWantData && (flags & F_OBJREF_DATA)) {
    qx::ComPtr<IDataStorage> storage;
    if (SUCCEEDED(source->QueryInterface(IID_PPV_ARGS(&storage)))) {
      IMarshaledObject* data = nullptr;
      if (SUCCEEDED(storage->GetTrend(IID_IMarshaledObject, reinterpret_cast<void**>(&data))) && data)
        ref->StoreCurrentData(data, false);
    }
  }
  DWORD mode = (flags & F_OBJREF_ADVISE2) ? F_ADVISE_MODE2 : F_ADVISE_MODE1;
  DWORD cookie = ref->m_dwCookie;
  if (flags & F_OBJREF_PERSISTENT) {
    // The filter carries the owner's id, and the advise is made with F_ADVISE_FILTERED, unlike the
    // plain advise below.
    qx::ComPtr<IObjidScalar> filter;
    hr = CoCreateInstance(CLSID_ObjidScalar, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
    if (SUCCEEDED(hr)) hr = filter->SetValue(&ref->m_sourceObject);
    if (SUCCEEDED(hr)) hr = source->Advise(ref, &cookie, mode | F_ADVISE_FILTERED, filter.get());
  } else {
    hr = source->Advise(ref, &cookie, mode, nullptr);
  }
  if (SUCCEEDED(hr)) ref->m_dwCookie = cookie;
  // A persistent advise is kept by the container; the reference keeps only the cookie.
  if (SUCCEEDED(hr) && !(flags & F_OBJREF_PERSISTENT)) {
    // A source left from an earlier advise is released first; detach then moves the new count into
    // m_pSource without another AddRef.
    if (ref->m_pSource) ref->m_pSource->Release();
    ref->m_pSource = source.detach();
  }
  if (SUCCEEDED(hr)) ref->SetSink(m_pSink, m_bWantData);
  return ref->m_hrAdvise = hr;
}

HRESULT TObjectRefCollection::Unadvise(TObjectRef* ref) {
  // The mutex is taken again by callers that already hold it, such as DropRefs and
  // SourceTerminated, so it has to be a recursive one.
  std::lock_guard lk(m_refs.Mutex());
  qx::ComPtr<IEventSource> source;
  // A persistent reference keeps no source, so it is opened again through the container; after
  // Detach that is no longer possible. For the others the count in m_pSource moves into the local
  // pointer and ends with it.
  if (ref->m_dwFlags & F_OBJREF_PERSISTENT) {
    if (!m_pContainer) return E_UNEXPECTED;
    HRESULT hr = m_pContainer->OpenObject(&ref->m_target, nullptr, IID_IEventSource, source.put_void(), 0);
    if (FAILED(hr)) return hr;
  } else {
    source = qx::ComPtr<IEventSource>::attach(ref->m_pSource);
    ref->m_pSource = nullptr;
  }
  if (!source) return S_FALSE;
  source->Unadvise(ref->m_dwCookie);
  ref->m_hrAdvise = E_FAIL;  // not advised any more: a later walk does not unadvise it again
  return S_OK;
}

void TObjectRefCollection::AdviseAllRefs() {
  TObjectRefArray refs;
  m_refs.CopyTo(refs);
  for (TObjectRef* ref : refs) Advise(ref);
}

// Expects references already taken out of the list, and ends persistent advises as well.
void TObjectRefCollection::DropRefs(TObjectRefArray& refs) {
  for (TObjectRef* ref : refs) {
    {
      std::lock_guard lk(m_refs.Mutex());
      if (SUCCEEDED(ref->m_hrAdvise)) Unadvise(ref);
    }
    // Called with the list's mutex free: DetachFromCollection waits for a running event, and
    // EvSourceTerminated needs that mutex while it holds the dispatch lock. Waiting inside the
    // locked block would stop both threads for good.
    ref->DetachFromCollection();
  }
  refs.Clear();
}

void TObjectRefCollection::SourceTerminated(TObjectRef* ref) {
  std::lock_guard lk(m_refs.Mutex());
  // Unadvise also gives up the count on the ending source. A persistent advise is left to the
  // container.
  if (!(ref->m_dwFlags & F_OBJREF_PERSISTENT) && ref->m_pSource) Unadvise(ref);
}

void TObjectRefCollection::NotifyChange() {
  if (m_pChangeNotify) m_pChangeNotify->OnObjectRefCollectionChanged();
}

// ---- Persistence ----

HRESULT TObjectRefCollection::OpenStream(IStream** ppStream) {
  *ppStream = nullptr;
  if (!m_pStorage) return E_UNEXPECTED;
  // Exclusive sharing means the stream has to be released before it can be opened again, which
  // matters where Load ends in Save.
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  HRESULT hr = m_pStorage->OpenStream(m_streamName.c_str(), nullptr, mode, 0, ppStream);
  if (FAILED(hr)) hr = m_pStorage->CreateStream(m_streamName.c_str(), mode | STGM_CREATE, 0, 0, ppStream);
  return hr;
}

// Rebuilds the list from the stream, then resolves, advises if AdviseAll is in force, and writes
// back when resolving changed something. If persistent references are in memory, they make up the
// whole list and the stored ones are read but not added.
HRESULT TObjectRefCollection::Load() {
  bool kept = false;
  TObjectRefArray dropped;
  {
    // Persistent references stay: their advise belongs to the container.
    std::lock_guard lk(m_refs.Mutex());
    // Runs from the last index down because Detach shifts the entries behind the removed one; for
    // three entries it visits 2, 1, 0.
    for (ULONG i = m_refs.Count(); i-- > 0;) {
      if (m_refs[i]->m_dwFlags & F_OBJREF_PERSISTENT) continue;
      TObjectRef* ref = m_refs.Detach(i);
      if (dropped.Add(ref) < 0) ref->Release();
    }
    kept = m_refs.Count() != 0;
  }
  DropRefs(dropped);

  qx::ComPtr<IStream> stream;
  if (SUCCEEDED(OpenStream(stream.put()))) {
    // A read that succeeds with fewer bytes counts as failed. A newly created stream therefore
    // fails at the header and leaves the list as it is.
    auto readExact = [&](BYTE* buf, ULONG n) {
      ULONG got = 0;
      return SUCCEEDED(stream->Read(buf, n, &got)) && got == n;
    };
    BYTE head[4];
    if (readExact(head, 4)) {
      qx::ByteReader hr(head, 4);
      uint32_t count = 0;
      hr.u32(count);
      // Each reference is read on its own: a count larger than the stream holds stops at the end.
      for (uint32_t i = 0; i < count; ++i) {
        BYTE rec[kRefSize + kCookieSize];
        if (!readExact(rec, kRefSize)) break;
        qx::ByteReader r(rec, kRefSize);
        OBJID target;
        uint32_t flags = 0;
        qx::readObjid(r, target);
        r.u32(flags);
        uint32_t cookie = 0;
        if (flags & F_OBJREF_PERSISTENT) {
          if (!readExact(rec + kRefSize, kCookieSize)) break;
          qx::ByteReader rc(rec + kRefSize, kCookieSize);
          rc.u32(cookie);
        }
        // Skipped only after the record has been read in full, so the stream still reaches the
        // extra data behind the references.
        if (kept) continue;  // the references kept in memory stand for the stored ones
        TObjectRef* ref = NewRef();
        if (!ref) break;
        ref->m_target = target;
        ref->m_dwFlags = flags;
        ref->m_dwCookie = cookie;
        // Marks the stored subscription as standing, so that Advise renews the sink and does not
        // subscribe again.
        if (flags & F_OBJREF_PERSISTENT) ref->m_hrAdvise = S_OK;
        if (!AddItem(ref)) break;
      }
      ReadExtraData(m_pStorage, stream.get());
    }
  }
  // Save below opens the same stream exclusively and would fail while this one is still open.
  stream.reset();

  bool needsSave = ResolveAll();
  if (m_nAdvise) AdviseAllRefs();
  if (needsSave) return Save();
  return S_OK;
}

// Writes the count, then id and flags per reference, plus the cookie of persistent ones: one plain
// and one persistent reference take 4 + 24 + 28 = 56 bytes. Name, text and user data are not
// stored; Resolve finds name and text again from the id.
HRESULT TObjectRefCollection::Save() {
  std::lock_guard lk(m_refs.Mutex());
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenStream(stream.put());
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bytes;
  qx::ByteWriter w(bytes);
  w.u32(m_refs.Count());
  for (TObjectRef* ref : m_refs) {
    qx::writeObjid(w, ref->m_target);
    w.u32(ref->m_dwFlags);
    if (ref->m_dwFlags & F_OBJREF_PERSISTENT) w.u32(ref->m_dwCookie);
  }
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != bytes.size()) return STG_E_MEDIUMFULL;
  hr = WriteExtraData(m_pStorage, stream.get());
  if (FAILED(hr)) return hr;
  // A shorter list than the stored one leaves no stale references behind it.
  ULARGE_INTEGER end{};
  // A move of 0 from the current position reports where the extra data ended, and the stream is
  // cut there.
  hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  return FAILED(hr) ? hr : S_OK;
}

// ---- IObjectRefCollectionInit ----

HRESULT TObjectRefCollection::Init(IUnknown*, IUnknown* pContainer, IStorage* pStorage, const OBJID* pObject, DWORD,
                                   LPCWSTR pszName) {
  {
    std::lock_guard lk(m_refs.Mutex());
    m_pContainer = nullptr;
    if (pContainer) {
      // Kept without a reference: the owner holds the container for the collection's life.
      IObjectContainer* c = nullptr;
      if (SUCCEEDED(pContainer->QueryInterface(IID_PPV_ARGS(&c))) && c) {
        m_pContainer = c;
        c->Release();
      }
    }
    m_pStorage = pStorage;
    m_owner = pObject ? *pObject : INVALID_OBJID;
    m_name = pszName ? pszName : u"";
    // A collection named "Refs" uses the stream "Refscfg", so collections in one storage need
    // different names.
    m_streamName = m_name + u"cfg";
  }
  Load();
  return S_OK;
}

// The list stays in memory, but from here on Resolve, Advise, OpenObject and Save return
// E_UNEXPECTED until Init is called again.
HRESULT TObjectRefCollection::Detach() {
  std::lock_guard lk(m_refs.Mutex());
  m_pContainer = nullptr;
  m_pStorage = nullptr;
  return S_OK;
}

HRESULT TObjectRefCollection::DeleteData() { return Clear(); }

HRESULT TObjectRefCollection::GetData(OBJREF_COLLECTION_DATA_tag* pData) {
  if (!pData) return E_POINTER;
  // The rows are copied under the lock and the caller's record is filled after it.
  std::vector<qx::ObjRefRow> rows;
  {
    std::lock_guard lk(m_refs.Mutex());
    rows.reserve(m_refs.Count());
    for (TObjectRef* ref : m_refs) rows.push_back({ref->m_name, ref->m_text, ref->m_dwFlags, ref->m_target});
  }
  HRESULT hr = qx::fillObjRefCollectionData(rows, true, pData);
  if (FAILED(hr)) return hr;
  // The totals count every text with its zero; the closing zero of each list is there but not
  // counted.
  if (pData->nNamesLength) --pData->nNamesLength;
  // Names "A" and "BC" take 2 + 3 = 5 characters with their zeros, 6 with the closing one, and 5
  // is reported. A length of 0 is left alone, as the unsigned value would wrap.
  if (pData->nTextsLength) --pData->nTextsLength;
  return S_OK;
}

HRESULT TObjectRefCollection::SetData(const OBJREF_COLLECTION_DATA_tag* pData) {
  if (!pData) return E_POINTER;
  // The old list goes before the record is checked, so a record rejected below leaves the
  // collection empty.
  Clear();
  // Every entry has its flags: without them the count (a peer's record may name any) sizes
  // nothing.
  if (pData->nCount && !pData->aFlags) return E_INVALIDARG;
  mconthelper::TObjRefCollectionData data(pData);
  // Either ids or texts are enough to name the targets. With no entries there is nothing to split,
  // and that counts as success.
  const bool texts = pData->nCount == 0 || SUCCEEDED(data.SplitStrings());
  if (!pData->aObjectId && !texts) return E_INVALIDARG;
  {
    std::lock_guard lk(m_refs.Mutex());
    for (DWORD i = 0; i < pData->nCount; ++i) {
      TObjectRef* ref = NewRef();
      if (!ref) return E_OUTOFMEMORY;
      ref->m_dwFlags = pData->aFlags[i];
      if (pData->aObjectId) ref->m_target = pData->aObjectId[i];
      if (texts) {
        ref->m_name = data.Name(i);
        ref->m_text = data.Text(i);
      }
      if (!AddItem(ref)) return E_OUTOFMEMORY;
    }
  }
  // The order matters: advising needs resolved targets, and saving comes last because a persistent
  // advise yields the cookie that has to be stored.
  ResolveAll();
  if (m_nAdvise) AdviseAllRefs();
  NotifyChange();
  return Save();
}

HRESULT TObjectRefCollection::SetChangeNotify(IObjectRefCollectionChangeNotifyHandler* pHandler) {
  m_pChangeNotify = pHandler;
  return S_OK;
}

// ---- IObjectRefCollection ----

HRESULT TObjectRefCollection::Lock(BOOL bLock) {
  // Each TRUE needs its FALSE on the same thread. In between, that thread may go on calling the
  // collection, since the mutex is recursive.
  if (bLock)
    m_refs.Mutex().lock();
  else
    m_refs.Mutex().unlock();
  return S_OK;
}

DWORD TObjectRefCollection::Count() {
  std::lock_guard lk(m_refs.Mutex());
  return m_refs.Count();
}

HRESULT TObjectRefCollection::GetCount(DWORD* pdwCount) {
  if (!pdwCount) return E_POINTER;
  *pdwCount = Count();
  return S_OK;
}

HRESULT TObjectRefCollection::OpenObject(DWORD nIndex, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  OBJID target;
  IObjectContainer* c = nullptr;
  {
    std::lock_guard lk(m_refs.Mutex());
    if (nIndex >= m_refs.Count()) return E_INVALIDARG;
    TObjectRef* ref = m_refs[nIndex];
    if (FAILED(ref->m_hrResolve)) return ref->m_hrResolve;
    target = ref->m_target;
    c = m_pContainer;
    if (!c) return E_UNEXPECTED;
    // The extra count keeps the container alive while it is called without the lock, even if
    // Detach clears m_pContainer meanwhile.
    c->AddRef();
  }
  HRESULT hr = c->OpenObject(&target, pOuter, riid, ppv, dwMode);
  c->Release();
  return hr;
}

HRESULT TObjectRefCollection::GetText(DWORD nIndex, WSTRING_tag* pText) {
  if (!pText) return E_POINTER;
  *pText = {};
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  HRESULT hr = qx::allocWString(m_refs[nIndex]->m_text, pText);
  // The text is handed out even for an unresolved reference, so a failure code can come with a
  // filled pText that the caller still has to free.
  return FAILED(hr) ? hr : m_refs[nIndex]->m_hrResolve;
}

HRESULT TObjectRefCollection::GetName(DWORD nIndex, WSTRING_tag* pName) {
  if (!pName) return E_POINTER;
  *pName = {};
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  return qx::allocWString(m_refs[nIndex]->m_name, pName);
}

HRESULT TObjectRefCollection::GetObjid(DWORD nIndex, OBJID* pObjid) {
  if (!pObjid) return E_POINTER;
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  *pObjid = m_refs[nIndex]->m_target;
  return S_OK;
}

HRESULT TObjectRefCollection::GetFlags(DWORD nIndex, DWORD* pdwFlags) {
  if (!pdwFlags) return E_POINTER;
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  *pdwFlags = m_refs[nIndex]->m_dwFlags;
  return S_OK;
}

HRESULT TObjectRefCollection::GetUserData(DWORD nIndex, DWORD* pdwData) {
  if (!pdwData) return E_POINTER;
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  *pdwData = m_refs[nIndex]->m_dwUserData;
  return S_OK;
}

HRESULT TObjectRefCollection::SetUserData(DWORD nIndex, DWORD dwData) {
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  m_refs[nIndex]->m_dwUserData = dwData;
  return S_OK;
}

// The pointer leads into the reference's own string and ends with the reference or the next change
// of its text; a caller that keeps it longer should hold Lock.
LPCWSTR TObjectRefCollection::Text(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() ? m_refs[nIndex]->m_text.c_str() : nullptr;
}

LPCWSTR TObjectRefCollection::Name(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() ? m_refs[nIndex]->m_name.c_str() : nullptr;
}

OBJID TObjectRefCollection::Objid(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() ? m_refs[nIndex]->m_target : INVALID_OBJID;
}

DWORD TObjectRefCollection::Flags(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() ? m_refs[nIndex]->m_dwFlags.load() : 0;
}

DWORD TObjectRefCollection::UserData(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() ? m_refs[nIndex]->m_dwUserData.load() : 0;
}

// Compares case-sensitively and returns the first of several equal names, or -1.
LONG TObjectRefCollection::FindByName(LPCWSTR pszName) {
  if (!pszName) return -1;
  std::lock_guard lk(m_refs.Mutex());
  for (ULONG i = 0; i < m_refs.Count(); ++i)
    if (m_refs[i]->m_name == pszName) return static_cast<LONG>(i);
  return -1;
}

HRESULT TObjectRefCollection::Remove(DWORD nIndex) {
  TObjectRefArray removed;
  {
    std::lock_guard lk(m_refs.Mutex());
    // Detach also does the range check, as it returns null for an index past the end.
    TObjectRef* ref = m_refs.Detach(nIndex);
    if (!ref) return E_INVALIDARG;
    if (removed.Add(ref) < 0) ref->Release();
  }
  DropRefs(removed);
  return Save();
}

HRESULT TObjectRefCollection::Add(LPCWSTR pszName, LPCWSTR pszText, DWORD dwFlags, DWORD dwUserData) {
  TObjectRef* ref = NewRef();
  if (!ref) return E_OUTOFMEMORY;
  ref->m_name = pszName ? pszName : u"";
  ref->m_text = pszText ? pszText : u"";
  ref->m_dwFlags = dwFlags;
  ref->m_dwUserData = dwUserData;
  std::lock_guard lk(m_refs.Mutex());
  bool needsSave = false;
  // A reference that cannot be resolved is still added and saved, with its failure in m_hrResolve;
  // it is just not advised.
  if (SUCCEEDED(Resolve(ref, &needsSave)) && m_nAdvise) Advise(ref);
  if (!AddItem(ref)) return E_OUTOFMEMORY;
  return Save();
}

// The advise count is not touched, so references added later are still advised while AdviseAll is
// in force.
HRESULT TObjectRefCollection::Clear() {
  TObjectRefArray refs;
  {
    std::lock_guard lk(m_refs.Mutex());
    m_refs.CopyTo(refs);
    m_refs.Clear();
  }
  DropRefs(refs);
  return Save();
}

HRESULT TObjectRefCollection::GetObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard lk(m_refs.Mutex());
  if (!m_pContainer) return E_UNEXPECTED;
  std::vector<OBJID> ids;
  ids.reserve(m_refs.Count());
  // The ids go in list order, so the entries asked for match the collection's indexes.
  for (TObjectRef* ref : m_refs) ids.push_back(ref->m_target);
  return m_pContainer->GetObjectsInfo(ids.data(), static_cast<DWORD>(ids.size()), dwMask, pInfo);
}

// ---- IDataEventHandler ----

HRESULT TObjectRefCollection::AdviseAll(ILocalEventHandler* pSink, BOOL bWantData) {
  {
    std::lock_guard lk(m_refs.Mutex());
    // Advising is counted. A second caller gets S_FALSE, and its sink and data wish are not taken
    // over.
    if (m_nAdvise++ != 0) return S_FALSE;
    m_pSink = pSink;
    m_bWantData = bWantData != FALSE;
  }
  AdviseAllRefs();
  // Persistent advises have just received their cookies, which have to reach the stream.
  return Save();
}

HRESULT TObjectRefCollection::UnadviseAll() {
  TObjectRefArray refs;
  {
    std::lock_guard lk(m_refs.Mutex());
    // After two AdviseAll calls the first UnadviseAll goes from 2 to 1 and returns S_FALSE; the
    // second reaches 0 and does the work. The test for 0 keeps surplus calls from wrapping the
    // count.
    if (m_nAdvise == 0 || --m_nAdvise != 0) return S_FALSE;
    m_refs.CopyTo(refs);
  }
  for (TObjectRef* ref : refs) {
    std::lock_guard lk(m_refs.Mutex());
    if (!(ref->m_dwFlags & F_OBJREF_PERSISTENT) && SUCCEEDED(ref->m_hrAdvise)) Unadvise(ref);
  }
  return S_OK;
}

HRESULT TObjectRefCollection::RefreshData() {
  IObjectContainer* c = nullptr;
  TObjectRefArray refs;
  {
    std::lock_guard lk(m_refs.Mutex());
    // While advised, the events bring the data, so there is nothing to fetch.
    if (m_nAdvise) return S_FALSE;
    c = m_pContainer;
    if (!c) return E_UNEXPECTED;
    c->AddRef();
    m_refs.CopyTo(refs);
  }
  for (TObjectRef* ref : refs) {
    OBJID target;
    {
      std::lock_guard lk(m_refs.Mutex());
      target = ref->m_target;
    }
    qx::ComPtr<IDataStorage> storage;
    // A target that cannot be opened keeps the data it had, and the walk goes on.
    if (FAILED(c->OpenObject(&target, nullptr, IID_IDataStorage, storage.put_void(), 0)) || !storage) continue;
    qx::ComPtr<IMarshaledObject> data;
    if (SUCCEEDED(storage->GetTrend(IID_IMarshaledObject, data.put_void())) && data)
      ref->StoreCurrentData(data.get(), true);
  }
  c->Release();
  return S_OK;
}

HRESULT TObjectRefCollection::QueryCurrentData(DWORD nIndex, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  return m_refs[nIndex]->QueryCurrentData(riid, ppv);
}

DWORD TObjectRefCollection::IsDataChanged(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  return nIndex < m_refs.Count() && m_refs[nIndex]->DataChanged() ? 1 : 0;
}

HRESULT TObjectRefCollection::ResetDataChanged(DWORD nIndex) {
  std::lock_guard lk(m_refs.Mutex());
  if (nIndex >= m_refs.Count()) return E_INVALIDARG;
  m_refs[nIndex]->ResetDataChanged();
  return S_OK;
}

// ---- ILocalTextProperty ----

HRESULT TObjectRefCollection::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  std::lock_guard lk(m_refs.Mutex());
  // An empty collection writes no block at all; SetTextProperty takes a missing block as an empty
  // list.
  if (m_refs.Count() == 0) return S_OK;
  qx::ComPtr<ITextEncoder> block = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  qx::ComPtr<ITextEncoder> objects = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  if (!block || !objects) return E_OUTOFMEMORY;
  for (TObjectRef* ref : m_refs) {
    // A GUID in text form has 38 characters and a zero, so 40 is enough. Only the GUID part of the
    // id is written.
    char16_t guid[40];
    StringFromGUID2(ref->m_target.guid, guid, 40);
    std::u16string value = qx::objref::flagText(ref->m_dwFlags, ref->m_dwCookie);
    HRESULT hr = objects->AddValueString(guid, value.c_str());
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = block->AddSubHeader(u"OBJECTS", objects.get());
  if (SUCCEEDED(hr)) hr = WriteExtraText(block.get());
  if (SUCCEEDED(hr)) hr = pEncoder->AddSubHeader(m_name.c_str(), block.get());
  return FAILED(hr) ? hr : S_OK;
}

HRESULT TObjectRefCollection::SetTextProperty(ITextDecoder* pDecoder) {
  if (!pDecoder) return E_POINTER;
  Clear();
  qx::ComPtr<ITextDecoder> block;
  {
    std::lock_guard lk(m_refs.Mutex());
    qx::ComPtr<ITextDecoder> objects;
    if (pDecoder->GetSubHeader(m_name.c_str(), block.put()) == S_OK && block)
      block->GetSubHeader(u"OBJECTS", objects.put());
    DWORD count = 0;
    if (objects && SUCCEEDED(objects->GetCount(&count))) {
      qx::ComPtr<IObjectIdFeatures> ids;
      for (DWORD i = 0; i < count; ++i) {
        qx::WStringHolder name, value;
        if (objects->GetStringAt(i, name.get(), value.get()) != S_OK) continue;
        DWORD flags = qx::objref::parseFlagText(value.text());
        // The text holds just the GUID, so the second part starts as 0xFFFFFFFF and
        // ResolveObjectId below completes the id in place.
        OBJID target{GUID_NULL, 0xFFFFFFFFu};
        std::u16string guidText = name.text();
        HRESULT hr = CLSIDFromString(guidText.c_str(), &target.guid);
        if (FAILED(hr)) return hr;
        // Asked for once, at the first entry, so that a text without references needs no
        // container.
        if (!ids) {
          if (!m_pContainer) return E_UNEXPECTED;
          hr = m_pContainer->QueryInterface(IID_PPV_ARGS(&ids));
          if (FAILED(hr)) return hr;
        }
        hr = ids->ResolveObjectId(&target, &target);
        if (FAILED(hr)) return hr;
        TObjectRef* ref = NewRef();
        if (!ref) return E_OUTOFMEMORY;
        ref->m_target = target;
        // The cookie in the text is not taken over, since parseFlagText returns flags alone.
        ref->m_dwFlags = flags;
        if (!AddItem(ref)) return E_OUTOFMEMORY;
      }
    }
  }
  // The block is null when the text has no section of this name, and a ReadExtraText that reads
  // something has to allow for that.
  ReadExtraText(block.get());
  ResolveAll();
  if (m_nAdvise) AdviseAllRefs();
  NotifyChange();
  return Save();
}

// ---- Class-table entries ----

namespace {
// Differs from the plain collection in the flag it passes, which makes QueryInterface answer
// IID_IDataEventHandler.
class TDataEventHandler final : public TObjectRefCollection {
 public:
  explicit TDataEventHandler(IUnknown* pUnkOuter) : TObjectRefCollection(pUnkOuter, true) {}
};
}  // namespace

// The "Both" threading model lets callers in any apartment use the object directly, so calls may
// come from several threads and the locks above are needed.
const tagFactoryData g_dataEventHandlerClassEntry = {
    &CLSID_DataEventHandler, CreateFrameworkObject<TDataEventHandler>, u"DataEventHandler", nullptr, u"Both",
    {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0};
const tagFactoryData g_objectRefCollectionClassEntry = {
    &CLSID_ObjectRefCollection, CreateFrameworkObject<TObjectRefCollection>, u"ObjectRefCollection", nullptr,
    u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0};
