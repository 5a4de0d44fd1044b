#include <algorithm>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxcont/objcont.h"
#include "qxutilcls/textcoder.h"
#include "route/route.h"
#include "template/streamstore.h"

namespace qxclass {

namespace {

constexpr const char16_t* kShortcutStream = u"STCT";
constexpr size_t kShortcutFixed = 40;  // target OBJID, class, path length

bool ShortcutIsZero(const OBJID& id) { return id.guid == GUID{} && id.offset == 0; }

}  // namespace

HRESULT TShortcut::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (AnswerInterface(riid, IID_IShortcut, static_cast<IShortcut*>(this), ppv)) return S_OK;
  return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
}

OBJID TShortcut::Self() const {
  const CREATEDATA_tag* cd = GetCreationData();
  return cd ? cd->objid : INVALID_OBJID;
}

void TShortcut::ReadStream() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return;
  qx::ComPtr<IStream> s;
  if (FAILED(OpenOrCreateStream(storage.get(), kShortcutStream, s))) return;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (;;) {
    ULONG got = 0;
    if (FAILED(s->Read(chunk, sizeof chunk, &got)) || got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // The fields change only when the record is whole: the fixed part, and the path when a length
  // was stored.
  if (bytes.size() < 36) return;
  const OBJID target{qx::getGuid(bytes.data()), qx::getU32(bytes.data() + 16)};
  const GUID cls = qx::getGuid(bytes.data() + 20);
  std::u16string path;
  if (bytes.size() >= kShortcutFixed) {
    const uint32_t n = qx::getU32(bytes.data() + 36);
    if (n > (bytes.size() - kShortcutFixed) / 2) return;
    for (uint32_t i = 0; i < n; ++i) {
      const char16_t ch = qx::getU16(bytes.data() + kShortcutFixed + 2 * i);
      if (ch == 0) break;
      path.push_back(ch);
    }
  }
  m_target = target;
  m_class = cls;
  m_path = path;
}

HRESULT TShortcut::WriteStream() {
  auto storage = qx::ComPtr<IStorage>::attach(GetObjectStorage(F_STORAGE_SHARED));
  if (!storage) return E_FAIL;
  qx::ComPtr<IStream> s;
  HRESULT hr = OpenOrCreateStream(storage.get(), kShortcutStream, s);
  if (FAILED(hr)) return hr;
  const uint32_t n = static_cast<uint32_t>(m_path.size() + 1);
  std::vector<uint8_t> bytes(kShortcutFixed + 2 * size_t{n}, 0);
  qx::putGuid(bytes.data(), m_target.guid);
  qx::putU32(bytes.data() + 16, m_target.offset);
  qx::putGuid(bytes.data() + 20, m_class);
  qx::putU32(bytes.data() + 36, n);
  for (size_t i = 0; i < m_path.size(); ++i) qx::putU16(bytes.data() + kShortcutFixed + 2 * i, m_path[i]);
  ULONG written = 0;
  hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  TruncateHere(s.get());
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

void TShortcut::Notify(const OBJID& target, bool bAttach) {
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return;
  qx::ComPtr<IShortcutSource> source;
  // A shortcut as target is told nothing (opened as itself, it does not answer the interface).
  if (FAILED(c->OpenObject(&target, nullptr, IID_IShortcutSource, source.put_void(), F_OPEN_NO_SHORTCUT)) || !source)
    return;
  const OBJID self = Self();
  if (bAttach)
    source->ShortcutAttached(&self);
  else
    source->ShortcutDetached(&self);
}

HRESULT TShortcut::InitObject(DWORD dwMode) {
  HRESULT hr = TUnknownContainerObject::InitObject(dwMode);
  if (FAILED(hr)) return hr;
  if (dwMode == F_OPEN_CREATE) return S_OK;
  if (dwMode == F_OPEN_NORMAL) {
    ReadStream();
  } else if (dwMode == F_OPEN_COPY) {
    // A copy finds its target again through the path, from its own place.
    ReadStream();
    m_target = OBJID{};
    WriteStream();
    OBJID target{};
    GetTarget(&target);  // a target found is registered with by SetTarget
  }
  return hr;
}

HRESULT TShortcut::ReleaseContainer() {
  OBJID target{};
  if (SUCCEEDED(GetTarget(&target))) Notify(target, false);
  return TUnknownContainerObject::ReleaseContainer();
}

// ---- IShortcut ----

HRESULT TShortcut::OpenTarget(IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) {
  if (ppv) *ppv = nullptr;
  // Shortcuts whose targets lead back to one another would open each other without end: the
  // second visit of a shortcut on the same thread is refused.
  thread_local std::vector<const TShortcut*> opening;
  if (std::find(opening.begin(), opening.end(), this) != opening.end()) return E_ACCESSDENIED;
  opening.push_back(this);
  struct Leave {
    ~Leave() { opening.pop_back(); }
  } leave;
  OBJID target{};
  HRESULT hr = GetTarget(&target);
  if (FAILED(hr)) return hr;
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  return c->OpenObject(&target, pOuter, riid, ppv, dwMode);
}

HRESULT TShortcut::SetTarget(const OBJID* pTarget) {
  if (!pTarget) return E_POINTER;
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  const OBJID target = *pTarget;
  GUID cls{};
  HRESULT hr = c->GetObjectClass(&target, &cls);
  if (FAILED(hr)) return hr;
  m_class = cls;
  const OBJID self = Self();
  qx::WStringHolder path;
  m_path = SUCCEEDED(c->GetRelativePath(&self, &target, 0, path.get())) ? path.text() : std::u16string();
  m_target = target;
  // Registered with the target as given: no second resolution, so setting and resolving never
  // call each other without end.
  Notify(target, true);
  // A target the stream cannot keep is the caller's failure: reopened, the shortcut would point
  // where it did before.
  return WriteStream();
}

HRESULT TShortcut::GetTarget(OBJID* pTarget) {
  if (!pTarget) return E_POINTER;
  auto c = qx::ComPtr<IObjectContainer>::attach(GetObjectContainer());
  if (!c) return E_FAIL;
  const OBJID self = Self();
  GUID cls{};
  // The stored target by its GUID: a move gives an object a new address but keeps its GUID.
  bool exists = false;
  if (!ShortcutIsZero(m_target)) {
    qx::ComPtr<IObjectIdFeatures> ids;
    OBJID current = m_target;
    if (SUCCEEDED(c->QueryInterface(IID_IObjectIdFeatures, ids.put_void())))
      ids->ResolveObjectId(&m_target, &current);
    if (c->GetObjectClass(&current, &cls) == S_OK) {
      exists = true;
      m_target = current;
    }
  }
  OBJID found = INVALID_OBJID;
  const HRESULT hrPath =
      m_path.empty() ? E_FAIL : c->FindByPath(m_path.c_str(), &self, &found, nullptr);
  const bool pathFound = SUCCEEDED(hrPath) && qx::isValidObjid(found);
  if (exists) {
    if (pathFound)
      m_target = found;  // the path wins
    else
      SetTarget(&m_target);  // the path is renewed
  } else {
    if (!pathFound) return FAILED(hrPath) ? hrPath : E_FAIL;
    DWORD flags = 0;
    c->GetObjectFlags(&found, &flags);
    if (flags & F_OBJ_SHORTCUT) {
      // Never another shortcut through the path.
      m_target = OBJID{};
      return E_ACCESSDENIED;
    }
    SetTarget(&found);
  }
  if (SUCCEEDED(c->GetObjectClass(&m_target, &cls))) m_class = cls;
  *pTarget = m_target;
  return S_OK;
}

HRESULT TShortcut::GetTargetClass(GUID* pClass) {
  if (!pClass) return E_POINTER;
  *pClass = m_class;
  return S_OK;
}

// ---- text form ----

HRESULT TShortcut::GetTextProperty(ITextEncoder* pEncoder) {
  HRESULT hr = TUnknownContainerObject::GetTextProperty(pEncoder);
  if (FAILED(hr) || !pEncoder) return hr;
  OBJID target{};
  GetTarget(&target);  // may renew the stored path
  pEncoder->AddComment(u"Unresolved shortcut");
  pEncoder->AddValueString(u"PATH", m_path.c_str());
  return S_OK;
}

HRESULT TShortcut::SetTextProperty(ITextDecoder* pDecoder) {
  HRESULT hr = TUnknownContainerObject::SetTextProperty(pDecoder);
  if (FAILED(hr) || !pDecoder) return hr;
  qx::WStringHolder path;
  m_path = pDecoder->GetValueString(u"PATH", path.get()) == S_OK ? path.text() : std::u16string();
  // Kept at once: the path is what finds the target of a shortcut read from text.
  WriteStream();
  return S_OK;
}

}  // namespace qxclass
