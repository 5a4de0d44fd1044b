// The status part of a container object: its own code, the last known codes of its children and
// the roll-up of the highest child code towards the root.
//
// Stream "OSC" of the own storage, little-endian, no header: the object's code (u32), the number
// n of child records (u32), then n records of the child's OBJID (20 bytes) and its code (u32).
#include <algorithm>

#include "parts.h"
#include "qx/bytes.h"

namespace qxbasecf {
namespace {

constexpr char16_t kStreamName[] = u"OSC";
constexpr DWORD kStreamMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr size_t kRecordSize = qx::kObjidSize + 4;
// A stored list longer than this is not an object's children list: reading stops there.
constexpr ULONGLONG kMaxStreamBytes = 64ull << 20;

HRESULT openStream(TUnknownContainerObject* owner, IStream** ppStream) {
  qx::ComPtr<IStorage> storage = qx::ComPtr<IStorage>::attach(owner->GetObjectStorage(F_STORAGE_OWN));
  if (!storage) return E_UNEXPECTED;
  HRESULT hr = storage->OpenStream(kStreamName, nullptr, kStreamMode, 0, ppStream);
  if (FAILED(hr)) hr = storage->CreateStream(kStreamName, kStreamMode | STGM_CREATE, 0, 0, ppStream);
  return hr;
}

}  // namespace

// No lock: nobody else sees the part before the object is made, and the container may be
// creating the object under a lock of its own.
TObjectStatus::TObjectStatus(TUnknownContainerObject* owner) : m_owner(owner) { Load(); }

void TObjectStatus::Load() {
  m_children.clear();
  m_code = 0;
  qx::ComPtr<IStream> stream;
  if (FAILED(openStream(m_owner, stream.put()))) return;
  STATSTG st{};
  if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return;
  size_t size = static_cast<size_t>(std::min<ULONGLONG>(st.cbSize.QuadPart, kMaxStreamBytes));
  std::vector<uint8_t> bytes(size);
  ULONG got = 0;
  if (size && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(size), &got))) return;
  // Values that a short stream does not supply keep their initial values; the count is trusted
  // only as far as whole records follow it.
  qx::ByteReader r(bytes.data(), got);
  uint32_t code = 0, n = 0;
  if (!r.u32(code)) return;
  m_code = code;
  if (!r.u32(n)) return;
  m_children.reserve(std::min<size_t>(n, r.remaining() / kRecordSize));
  for (uint32_t i = 0; i < n && r.remaining() >= kRecordSize; ++i) {
    tagObjectStatus rec{};
    qx::readObjid(r, rec.objid);
    r.u32(rec.code);
    m_children.push_back(rec);
  }
}

HRESULT TObjectStatus::Store() {
  std::vector<uint8_t> bytes;
  bytes.reserve(8 + kRecordSize * m_children.size());
  qx::ByteWriter w(bytes);
  w.u32(m_code);
  w.u32(static_cast<uint32_t>(m_children.size()));
  for (const tagObjectStatus& rec : m_children) {
    qx::writeObjid(w, rec.objid);
    w.u32(rec.code);
  }
  qx::ComPtr<IStream> stream;
  HRESULT hr = openStream(m_owner, stream.put());
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER size{};
  size.QuadPart = bytes.size();
  // The size first: a medium that cannot hold the new list refuses before anything is written.
  hr = stream->SetSize(size);
  if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  if (SUCCEEDED(hr)) hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (SUCCEEDED(hr) && written != bytes.size()) hr = STG_E_MEDIUMFULL;
  return hr;
}

HRESULT TObjectStatus::Get(DWORD* pdwCode) {
  if (!pdwCode) return E_POINTER;
  std::lock_guard lk(m_lock);
  *pdwCode = m_code;
  return S_OK;
}

HRESULT TObjectStatus::Set(DWORD dwCode) {
  {
    std::lock_guard lk(m_lock);
    if (dwCode == m_code) return S_OK;
    DWORD old = m_code;
    m_code = dwCode;
    HRESULT hr = Store();
    if (FAILED(hr)) {
      // Not kept: the caller learns that the code was not stored, and nobody is told of it.
      m_code = old;
      return hr;
    }
  }
  Notify(dwCode);
  return S_OK;
}

HRESULT TObjectStatus::ChildSet(const OBJID* pChild, DWORD dwCode) {
  if (!pChild) return E_POINTER;
  qx::ComPtr<IObjectContainer> container = qx::ComPtr<IObjectContainer>::attach(m_owner->GetObjectContainer());
  const OBJID self = m_owner->GetCreationData()->objid;
  auto knownIn = [](const std::vector<tagObjectStatus>& list, const OBJID& id) {
    return std::any_of(list.begin(), list.end(), [&](const tagObjectStatus& r) { return r.objid == id; });
  };

  // The container and the children are asked with no lock held: the container may call into
  // objects (and create them, which loads their status) under a lock of its own, and a child
  // may be reporting to this object at the same time.
  qx::ObjInfoHolder info;
  const bool listed = container && SUCCEEDED(container->EnumChildren(&self, F_OBJINFO_OBJID, info.get())) &&
                      (info->nCount == 0 || info->aObjectId);
  std::vector<OBJID> current;
  if (listed) current.assign(info->aObjectId, info->aObjectId + info->nCount);
  std::vector<OBJID> unknown;
  {
    std::lock_guard lk(m_lock);
    for (const OBJID& c : current)
      if (!(c == *pChild) && !knownIn(m_children, c)) unknown.push_back(c);
  }
  std::vector<tagObjectStatus> found;
  for (const OBJID& c : unknown) {
    DWORD code = 0;
    qx::ComPtr<IUnknownContainerObject> child;
    if (SUCCEEDED(container->OpenObject(&c, nullptr, IID_IUnknownContainerObject, child.put_void(), 0)) && child &&
        FAILED(child->GetObjectStatusCode(&code)))
      code = 0;
    found.push_back({c, code});
  }

  DWORD newCode = 0;
  bool changed = false;
  {
    std::lock_guard lk(m_lock);
    const std::vector<tagObjectStatus> oldChildren = m_children;
    const DWORD oldCode = m_code;

    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [&](const tagObjectStatus& r) { return r.objid == *pChild; });
    if (it != m_children.end()) it->code = dwCode;
    else m_children.push_back({*pChild, dwCode});
    // A child that reported meanwhile keeps its reported code.
    for (const tagObjectStatus& rec : found)
      if (!knownIn(m_children, rec.objid)) m_children.push_back(rec);

    // When the container could not list the children, no record is dropped: a failed listing
    // is no proof that a child is gone.
    if (listed) {
      std::erase_if(m_children, [&](const tagObjectStatus& r) {
        return std::none_of(current.begin(), current.end(), [&](const OBJID& c) { return c == r.objid; });
      });
    }
    m_code = 0;
    for (const tagObjectStatus& r : m_children) m_code = std::max(m_code, r.code);

    HRESULT hr = Store();
    if (FAILED(hr)) {
      m_children = oldChildren;
      m_code = oldCode;
      return hr;
    }
    newCode = m_code;
    changed = newCode != oldCode;
  }
  if (changed) Notify(newCode);
  return S_OK;
}

void TObjectStatus::Notify(DWORD code) {
  qx::ComPtr<IObjectContainer> container = qx::ComPtr<IObjectContainer>::attach(m_owner->GetObjectContainer());
  if (!container) return;
  const CREATEDATA_tag* d = m_owner->GetCreationData();
  container->FireObjectEvent(&d->objid, qx::kContainerEventStatusCode);
  qx::ComPtr<IUnknownContainerObject> parent;
  if (SUCCEEDED(container->OpenObject(&d->parentId, nullptr, IID_IUnknownContainerObject, parent.put_void(), 0)) &&
      parent)
    parent->ChildSetStatusCode(&d->objid, code);
}

}  // namespace qxbasecf
