// The running-object container: registrations, starting with dependencies, stopping with
// dependants, and the saved registrations.
#include "runobjects.h"

#include <algorithm>
#include <cstring>

#include "container.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/text.h"

namespace Monitor {

using namespace qxcont;

namespace {

// save and Load must use the same name: Load takes a stream it cannot open as an empty store, so a
// changed name would make existing registrations vanish without an error.
constexpr const char16_t* kInfoArrayStream = u"<InfoArray>";

// Run names compare without regard to case wherever they are matched: lookup, dependants and cycle
// checks.
bool sameRunName(const std::u16string& a, const std::u16string& b) { return qx::compareNoCase(a, b) == 0; }

void writeRunText(qx::ByteWriter& w, const std::u16string& s) {
  // The stored count includes the terminator, so "ab" is written as 3, two characters and a zero,
  // 10 bytes in all.
  w.u32(static_cast<DWORD>(s.size() + 1));
  w.utf16(s);
  w.u16(0);
}

bool readRunText(qx::ByteReader& r, std::u16string& out) {
  DWORD n = 0;
  // Comparing against half the remaining bytes keeps the count from overflowing when doubled: with
  // 8 bytes left, n may be at most 4. A count of 0 is refused because even an empty text stores
  // its terminator.
  if (!r.u32(n) || n == 0 || n > r.remaining() / 2) return false;
  if (!r.utf16(n, out)) return false;
  // The count includes the terminating zero; a text is cut at its first zero.
  const size_t z = out.find(u'\0');
  if (z != std::u16string::npos) out.resize(z);
  return true;
}

// Copies by length rather than up to the first zero, so a block with embedded zeros survives
// whole; GetRunObjectProp relies on this for the dependency names. The result is owned by the
// receiver, who frees it with CoTaskMemFree, and is null when memory runs out.
LPWSTR taskText(const std::u16string& s) {
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t)));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

}  // namespace

// The order of the writes is the stored format and must stay in step with decodeInfoArray. The
// empty password still takes its place so that the fields after it line up.
std::vector<BYTE> encodeInfoArray(std::span<const tagRunObjectInfo> regs) {
  std::vector<BYTE> out;
  qx::ByteWriter w(out);
  w.u32(static_cast<DWORD>(regs.size()));
  for (const tagRunObjectInfo& r : regs) {
    qx::writeObjid(w, r.object);
    writeRunText(w, r.name);
    w.u32(r.startType);
    writeRunText(w, r.user);
    writeRunText(w, r.domain);
    writeRunText(w, u"");  // no password is ever kept
    w.u32(static_cast<DWORD>(r.dependencies.size()));
    for (const std::u16string& d : r.dependencies) writeRunText(w, d);
  }
  return out;
}

// Returns false on the first field that does not fit and leaves regs empty, never half filled,
// because the records gather in a local vector first. Bytes after the last record are ignored.
bool decodeInfoArray(std::span<const BYTE> bytes, std::vector<tagRunObjectInfo>* regs) {
  regs->clear();
  qx::ByteReader r(bytes);
  DWORD count = 0;
  if (!r.u32(count)) return false;
  // Every registration takes at least 40 bytes: a count beyond that is damage, not a size.
  if (count > r.remaining() / 40) return false;
  std::vector<tagRunObjectInfo> out;
  for (DWORD i = 0; i < count; ++i) {
    tagRunObjectInfo t;
    std::u16string password;
    DWORD deps = 0;
    if (!qx::readObjid(r, t.object) || !readRunText(r, t.name) || !r.u32(t.startType) || !readRunText(r, t.user) ||
        !readRunText(r, t.domain) || !readRunText(r, password) || !r.u32(deps))
      return false;
    // The shortest text takes 6 bytes, a 4-byte count and a 2-byte zero, so 60 remaining bytes can
    // hold at most 10 dependencies.
    if (deps > r.remaining() / 6) return false;
    for (DWORD k = 0; k < deps; ++k) {
      std::u16string d;
      if (!readRunText(r, d)) return false;
      t.dependencies.push_back(std::move(d));
    }
    out.push_back(std::move(t));  // a password of an older store is dropped here
  }
  *regs = std::move(out);
  return true;
}

TRunObjectContainer::TRunObjectContainer(TObjectContainer* container, const OBJID& home)
    : container_(container), home_(home) {}

TRunObjectContainer::~TRunObjectContainer() { Detach(); }

// Identity and lifetime belong to the container's controlling unknown: this object keeps no
// reference count of its own, and a reference taken on it is a reference on the container.
HRESULT TRunObjectContainer::QueryInterface(REFIID riid, void** ppv) {
  return container_->GetControllingUnknown()->QueryInterface(riid, ppv);
}
ULONG TRunObjectContainer::AddRef() { return container_->GetControllingUnknown()->AddRef(); }
ULONG TRunObjectContainer::Release() { return container_->GetControllingUnknown()->Release(); }

// Returns the first record in list order that matches by id or by name, whichever arguments are
// given. The caller holds mutex_, and the pointer stays valid only while the record is in regs_,
// so it must not be used after the lock is released.
tagRunObjectInfo* TRunObjectContainer::find(const OBJID* object, const std::u16string* name) {
  for (auto& r : regs_) {
    if (object && r->object == *object) return r.get();
    if (name && sameRunName(r->name, *name)) return r.get();
  }
  return nullptr;
}

// The caller holds mutex_; the function does not lock it itself, since a std::mutex cannot be
// taken twice by one thread.
bool TRunObjectContainer::isRunning(const OBJID& id) const {
  return std::any_of(running_.begin(), running_.end(), [&](const Running& r) { return r.id == id; });
}

// Dependencies first, each registration once; a registration met again on its own path is a
// cycle (possible when names changed after the dependencies were set).
HRESULT TRunObjectContainer::planStart(tagRunObjectInfo* r, bool top, std::vector<tagRunObjectInfo*>& stack,
                                       Plan& plan) {
  // stack holds the registrations on the current path only, whereas plan holds those already
  // finished. Meeting r on the path is a cycle; meeting it in the plan is just a shared
  // dependency.
  if (std::find(stack.begin(), stack.end(), r) != stack.end()) return RUNOBJ_E_CYCLE;
  // All names are checked before any recursion, so an unknown dependency is reported ahead of a
  // disabled one, and the lookup in the loop below cannot return null while the lock is held.
  for (const std::u16string& d : r->dependencies)
    if (!find(nullptr, &d)) return RUNOBJ_E_DEPENDENCY_UNKNOWN;
  if (r->startType == kRunStartDisabled) return top ? RUNOBJ_E_DISABLED : RUNOBJ_E_DEPENDENCY_DISABLED;
  stack.push_back(r);
  for (const std::u16string& d : r->dependencies) {
    tagRunObjectInfo* dep = find(nullptr, &d);
    // If A needs B and C, and both need D, the plan becomes D, B, C, A: D is skipped when C
    // reaches it.
    if (std::any_of(plan.begin(), plan.end(), [&](const auto& p) { return p.first == dep->object; })) continue;
    const HRESULT hr = planStart(dep, false, stack, plan);
    if (FAILED(hr)) {
      stack.pop_back();
      return hr;
    }
  }
  stack.pop_back();
  // Added only after its dependencies, so the object asked for is the last entry and the only one
  // flagged top.
  plan.emplace_back(r->object, top);
  return S_OK;
}

// Dependants first (every registration naming r among its dependencies), transitively.
HRESULT TRunObjectContainer::planStop(tagRunObjectInfo* r, std::vector<tagRunObjectInfo*>& stack,
                                      std::vector<OBJID>& plan) {
  if (std::find(stack.begin(), stack.end(), r) != stack.end()) return RUNOBJ_E_CYCLE;
  // A dependant reached by two routes is planned once. If B and C depend on D, and A depends on
  // both, stopping D gives A, B, C, D.
  if (std::find(plan.begin(), plan.end(), r->object) != plan.end()) return S_OK;
  stack.push_back(r);
  for (auto& q : regs_) {
    const bool dependant = std::any_of(q->dependencies.begin(), q->dependencies.end(),
                                       [&](const std::u16string& d) { return sameRunName(d, r->name); });
    if (!dependant) continue;
    const HRESULT hr = planStop(q.get(), stack, plan);
    if (FAILED(hr)) {
      stack.pop_back();
      return hr;
    }
  }
  stack.pop_back();
  plan.push_back(r->object);
  return S_OK;
}

// Takes mutex_ itself and must be called without it. S_FALSE means the object was already running,
// which StartRunObject accepts for a dependency because it is not a failure.
HRESULT TRunObjectContainer::start(const OBJID& id) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (isRunning(id)) return S_FALSE;
  }
  qx::ComPtr<IRunObject> ro;
  HRESULT hr = container_->OpenObject(&id, nullptr, IID_IRunObject, ro.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!ro) return E_NOINTERFACE;
  hr = ro->Start();
  if (FAILED(hr)) return hr;
  bool stopAgain = false;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Another thread started the same object meanwhile: one instance stays in the list.
    if (isRunning(id)) {
      stopAgain = true;
    } else {
      // The list keeps its own reference, so the object stays alive after ro goes out of scope.
      running_.push_back(Running{ro, id});
    }
  }
  // Stop runs after the lock is released, since the object may call back into this class and need
  // mutex_.
  if (stopAgain) {
    ro->Stop();
    return S_FALSE;
  }
  return hr;
}

HRESULT TRunObjectContainer::StartRunObject(const OBJID* pObject) {
  if (!pObject) return E_POINTER;
  Plan plan;
  HRESULT planned = S_OK;
  {
    // The container is entered before mutex_ is taken, and no call into the container is made
    // while mutex_ is held. Keep this order in new code, or two threads can block each other.
    TObjectContainer::Guard g = container_->enter();
    if (!g.open) return E_FAIL;
    std::lock_guard<std::mutex> l(mutex_);
    tagRunObjectInfo* r = find(pObject, nullptr);
    if (!r) return kNotRegistered;
    std::vector<tagRunObjectInfo*> stack;
    // The plan copies ids rather than record pointers, because registrations may be removed once
    // the lock is released. When planning fails, the plan still holds the dependencies completed
    // before the failure: if A needs B and C, and C is disabled, it holds just B.
    planned = planStart(r, true, stack, plan);
  }
  // The objects start with no lock held: a run object may call back from any thread.
  HRESULT result = planned;
  // Entries of an incomplete plan are started too, and the planning error is returned afterwards.
  // A dependency that fails to start ends the loop at once, so nothing that needs it is started;
  // those started earlier keep running.
  for (const auto& [id, top] : plan) {
    const HRESULT hr = start(id);
    if (top) {
      result = hr;
    } else if (FAILED(hr)) {
      return hr;
    }
  }
  return FAILED(planned) ? planned : result;
}

// Stops in the order of ids and skips those not running, so callers may pass a whole plan. It
// takes mutex_ itself.
HRESULT TRunObjectContainer::stopIds(const std::vector<OBJID>& ids) {
  std::vector<Running> stopping;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (const OBJID& id : ids) {
      auto it = std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.id == id; });
      if (it == running_.end()) continue;
      // Taking the entry out of the list under the lock gives it to this thread alone, so two
      // concurrent stops cannot both call Stop on it. The object counts as stopped from here on,
      // even while its Stop is still running.
      stopping.push_back(std::move(*it));
      running_.erase(it);
    }
  }
  for (Running& r : stopping) r.object->Stop();
  return S_OK;
}

HRESULT TRunObjectContainer::StopRunObject(const OBJID* pObject) {
  if (!pObject) return E_POINTER;
  std::vector<OBJID> plan;
  {
    TObjectContainer::Guard g = container_->enter();
    if (!g.open) return E_FAIL;
    std::lock_guard<std::mutex> l(mutex_);
    tagRunObjectInfo* r = find(pObject, nullptr);
    if (!r) return kNotRegistered;
    std::vector<tagRunObjectInfo*> stack;
    // Unlike a start, a stop whose planning fails does nothing: a cycle among the dependants
    // returns before any object is touched.
    const HRESULT hr = planStop(r, stack, plan);
    if (FAILED(hr)) return hr;
  }
  return stopIds(plan);
}

HRESULT TRunObjectContainer::IsRunObjectRunning(const OBJID* pObject) {
  if (!pObject) return E_POINTER;
  std::lock_guard<std::mutex> l(mutex_);
  return isRunning(*pObject) ? S_OK : S_FALSE;
}

HRESULT TRunObjectContainer::info(const std::vector<OBJID>& ids, DWORD mask, OBJINFO_tag* out) {
  return container_->GetObjectsInfo(ids.data(), static_cast<DWORD>(ids.size()), mask, out);
}

HRESULT TRunObjectContainer::GetRunningObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  // The ids are copied under the lock and the container is asked after its release; the two
  // queries below work the same way.
  std::vector<OBJID> ids;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (const Running& r : running_) ids.push_back(r.id);
  }
  return info(ids, dwMask, pInfo);
}

HRESULT TRunObjectContainer::GetStoppedObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  std::vector<OBJID> ids;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Stopped means registered but absent from running_, whatever the start type, so disabled
    // objects are listed too.
    for (const auto& r : regs_)
      if (!isRunning(r->object)) ids.push_back(r->object);
  }
  return info(ids, dwMask, pInfo);
}

HRESULT TRunObjectContainer::GetRunObjectsInfo(DWORD dwMask, OBJINFO_tag* pInfo) {
  std::vector<OBJID> ids;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& r : regs_) ids.push_back(r->object);
  }
  return info(ids, dwMask, pInfo);
}

HRESULT TRunObjectContainer::RunAllObjects() {
  std::vector<OBJID> automatic;
  {
    TObjectContainer::Guard g = container_->enter();
    if (!g.open) return E_FAIL;
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& r : regs_)
      if (r->startType == kRunStartAutomatic && !isRunning(r->object)) automatic.push_back(r->object);
  }
  // StartRunObject plans afresh for each id, so list order need not follow the dependencies; an
  // object already started as a dependency just yields S_FALSE. Dependencies that are not
  // automatic are started as well when an automatic object needs them.
  for (const OBJID& id : automatic) StartRunObject(&id);  // one object's failure stops no other
  return S_OK;
}

HRESULT TRunObjectContainer::StopAllObjects() {
  std::deque<Running> stopping;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The swap empties the list in one step, so no other thread can stop the same entries, and the
    // Stop calls below run without the lock.
    stopping.swap(running_);
  }
  for (Running& r : stopping) r.object->Stop();
  return S_OK;
}

HRESULT TRunObjectContainer::GetRunObjectProp(const OBJID* pObject, DWORD dwMask, RUN_OBJECT_PROP_tag* pProp) {
  if (!pObject || !pProp) return E_POINTER;
  *pProp = {};
  TObjectContainer::Guard g = container_->enter();
  if (!g.open) return E_FAIL;
  // Works on a copy of the record, because the path and class lookups below call the container and
  // must not run under mutex_.
  tagRunObjectInfo r;
  {
    std::lock_guard<std::mutex> l(mutex_);
    tagRunObjectInfo* p = find(pObject, nullptr);
    if (!p) return kNotRegistered;
    r = *p;
  }
  // Built up locally and handed over only when complete, so the caller's structure stays zeroed on
  // failure. The start type and dependency count are filled in whatever the mask.
  RUN_OBJECT_PROP_tag out{};
  out.dwStartType = r.startType;
  out.nDependCount = static_cast<DWORD>(r.dependencies.size());
  bool ok = true;
  if (dwMask & F_ROP_USER) {
    out.nUserLength = static_cast<DWORD>(r.user.size() + 1);
    out.pszUser = taskText(r.user);
    ok = ok && out.pszUser;
  }
  if (dwMask & F_ROP_DEPENDNAMES) {
    // Each name ends with a zero and one more zero closes the block. For "ab" and "c" the block
    // has 5 characters and nDependChars is 6; with no dependencies it is 1.
    std::u16string block;
    for (const std::u16string& d : r.dependencies) {
      block += d;
      block.push_back(0);
    }
    out.nDependChars = static_cast<DWORD>(block.size() + 1);
    out.pszDependNames = taskText(block);
    ok = ok && out.pszDependNames;
  }
  std::vector<OBJID> ids;
  if (dwMask & (F_ROP_DEPENDIDS | F_ROP_DEPENDCLASSES)) {
    out.nDomainLength = static_cast<DWORD>(r.domain.size() + 1);
    out.pszDomain = taskText(r.domain);
    ok = ok && out.pszDomain;
    for (const std::u16string& d : r.dependencies) {
      // A name that cannot be resolved keeps its place as INVALID_OBJID, so ids, aDependIds and
      // aDependClasses share the index order of the names.
      OBJID id = INVALID_OBJID;
      if (FAILED(container_->FindByPath(reinterpret_cast<LPCWSTR>(d.c_str()), nullptr, &id, nullptr)) ||
          !qx::isValidObjid(id))
        id = INVALID_OBJID;
      ids.push_back(id);
    }
  }
  const size_t n = r.dependencies.size();
  // With no dependencies the array pointers stay null, which is not treated as a lack of memory.
  if ((dwMask & F_ROP_DEPENDIDS) && n) {
    out.aDependIds = static_cast<OBJID*>(CoTaskMemAlloc(n * sizeof(OBJID)));
    ok = ok && out.aDependIds;
    if (out.aDependIds) std::copy(ids.begin(), ids.end(), out.aDependIds);
  }
  if ((dwMask & F_ROP_DEPENDCLASSES) && n) {
    out.aDependClasses = static_cast<GUID*>(CoTaskMemAlloc(n * sizeof(GUID)));
    ok = ok && out.aDependClasses;
    for (size_t i = 0; out.aDependClasses && i < n; ++i) {
      GUID c{};
      // The class is cleared again after a failed lookup, so an entry is either a class that was
      // found or all zeros.
      if (!qx::isValidObjid(ids[i]) || FAILED(container_->GetObjectClass(&ids[i], &c))) c = GUID{};
      out.aDependClasses[i] = c;
    }
  }
  // One failed allocation gives up the whole result. Fields not requested or not allocated are
  // null, which CoTaskMemFree accepts.
  if (!ok) {
    CoTaskMemFree(out.pszUser);
    CoTaskMemFree(out.pszDomain);
    CoTaskMemFree(out.pszDependNames);
    CoTaskMemFree(out.aDependIds);
    CoTaskMemFree(out.aDependClasses);
    return E_OUTOFMEMORY;
  }
  *pProp = out;
  return S_OK;
}

// Whether the registration named from depends on target, directly or through its own
// dependencies (a name depends on itself).
bool TRunObjectContainer::dependsOn(const std::u16string& from, const std::u16string& target) {
  std::vector<const tagRunObjectInfo*> seen;
  std::vector<std::u16string> todo{from};
  // Walks the dependencies with a work list instead of recursion. The caller holds mutex_.
  while (!todo.empty()) {
    const std::u16string name = std::move(todo.back());
    todo.pop_back();
    if (sameRunName(name, target)) return true;
    const tagRunObjectInfo* r = find(nullptr, &name);
    // A name without a registration leads nowhere and is passed over. The seen list makes the walk
    // end even if the registrations already contain a cycle.
    if (!r || std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
    seen.push_back(r);
    for (const std::u16string& d : r->dependencies) todo.push_back(d);
  }
  return false;
}

HRESULT TRunObjectContainer::SetRunObjectProp(const OBJID* pObject, DWORD dwMask, const RUN_OBJECT_PROP_tag* pProp) {
  if (!pObject || !pProp) return E_POINTER;
  TObjectContainer::Guard g = container_->enter();
  if (!g.open) return E_FAIL;
  {
    std::lock_guard<std::mutex> l(mutex_);
    tagRunObjectInfo* r = find(pObject, nullptr);
    if (!r) return kNotRegistered;
    // Every field is checked before any is changed.
    std::vector<std::u16string> deps;
    if (dwMask & F_ROP_DEPENDNAMES) {
      if (pProp->nDependCount && !pProp->pszDependNames) return E_INVALIDARG;
      const char16_t* p = pProp->pszDependNames;
      // With nDependChars zero there is no end to check, and the names are read by their
      // terminators alone, nDependCount of them.
      const char16_t* end = pProp->nDependChars ? p + pProp->nDependChars : nullptr;
      for (DWORD i = 0; i < pProp->nDependCount; ++i) {
        std::u16string d;
        while ((!end || p < end) && *p) d.push_back(*p++);
        // The zero of each name must lie within nDependChars. One name "ab" passes with 3
        // characters and is refused with 2; asking for two names with those 3 fails at the second.
        if (end && p >= end) return E_INVALIDARG;
        ++p;
        // Refuses r itself and anything that leads back to it: if B depends on A, A cannot take B.
        // The walk stops on reaching r's name, so the old dependencies of r, about to be replaced,
        // do not count. A name not registered yet is accepted here and reported when the object is
        // started.
        if (dependsOn(d, r->name)) return RUNOBJ_E_CYCLE;
        deps.push_back(std::move(d));
      }
    }
    auto text = [](LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); };
    if (dwMask & F_ROP_STARTTYPE) r->startType = pProp->dwStartType;
    if (dwMask & F_ROP_USER) r->user = text(pProp->pszUser);
    if (dwMask & (F_ROP_DEPENDIDS | F_ROP_DEPENDCLASSES)) r->domain = text(pProp->pszDomain);
    // F_ROP_PASSWORD: objects run under the container's own account; a password is not kept.
    if (dwMask & F_ROP_DEPENDNAMES) r->dependencies = std::move(deps);
  }
  // Called after the block has released mutex_, because save locks it again. The new values are
  // already in effect in memory, so an error from here concerns only the stored copy.
  return save();
}

HRESULT TRunObjectContainer::save() {
  TObjectContainer::Guard g = container_->enter();
  if (!g.open) return E_FAIL;
  std::vector<BYTE> bytes;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // regs_ holds pointers to separate records, while encodeInfoArray needs them side by side.
    // Encoding under the lock gives a consistent snapshot, and the slower storage calls follow
    // without it.
    std::vector<tagRunObjectInfo> copy;
    for (const auto& r : regs_) copy.push_back(*r);
    bytes = encodeInfoArray(copy);
  }
  qx::ComPtr<IStorage> stg;
  HRESULT hr = container_->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &home_, stg.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> s;
  // STGM_CREATE replaces the previous stream, so a shorter list leaves no old bytes behind it.
  hr = stg->CreateStream(kInfoArrayStream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.put());
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A write can succeed yet store fewer bytes than asked; that is reported as a full medium.
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT TRunObjectContainer::Load() {
  TObjectContainer::Guard g = container_->enter();
  if (!g.open) return E_FAIL;
  qx::ComPtr<IStorage> stg;
  HRESULT hr = container_->OpenObjectStorage(F_OBJ_PRIVATE_STORAGE, &home_, stg.put());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> s;
  if (FAILED(stg->OpenStream(kInfoArrayStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) {
    std::lock_guard<std::mutex> l(mutex_);
    regs_.clear();
    return S_OK;  // nothing saved yet
  }
  std::vector<BYTE> bytes;
  BYTE buf[4096];
  for (;;) {
    ULONG got = 0;
    hr = s->Read(buf, sizeof(buf), &got);
    if (FAILED(hr)) return hr;
    bytes.insert(bytes.end(), buf, buf + got);
    // A short read marks the end: 5000 bytes arrive as 4096 and 904, while exactly 4096 take a
    // second read that returns 0.
    if (got < sizeof(buf)) break;
  }
  std::vector<tagRunObjectInfo> regs;
  // A damaged store registers nothing; it is rewritten only when a registration changes.
  if (!decodeInfoArray(bytes, &regs)) return STG_E_DOCFILECORRUPT;
  // regs_ is replaced only once everything has been read and decoded, so a read error or damaged
  // data leaves the current registrations as they were. running_ is not touched.
  std::lock_guard<std::mutex> l(mutex_);
  regs_.clear();
  for (tagRunObjectInfo& r : regs) regs_.push_back(std::make_unique<tagRunObjectInfo>(std::move(r)));
  return S_OK;
}

HRESULT TRunObjectContainer::RegisterRunObject(const OBJID& object) {
  const std::u16string path = container_->fullPath(object);
  if (path.empty()) return E_HANDLE;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Searching by id and by path means that registering again updates the existing record. An
    // object with a new id at a known path takes over that record with its start type, user and
    // dependencies.
    tagRunObjectInfo* r = find(&object, &path);
    if (!r) {
      regs_.push_back(std::make_unique<tagRunObjectInfo>());
      r = regs_.back().get();
    }
    r->object = object;
    r->name = path;
  }
  return save();
}

HRESULT TRunObjectContainer::RenameRunObject(const OBJID& object, const std::u16string& newName) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    tagRunObjectInfo* r = find(&object, nullptr);
    if (!r) return kNotRegistered;
    // Only this record changes. Dependency lists of other registrations keep the text they were
    // given and are matched against the new name from now on.
    r->name = newName;
  }
  return save();
}

void TRunObjectContainer::RemoveRunObject(const OBJID& object) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The registration goes before the object is stopped, so a StartRunObject that begins in
    // between finds nothing to start.
    auto it = std::find_if(regs_.begin(), regs_.end(), [&](const auto& r) { return r->object == object; });
    if (it != regs_.end()) {
      regs_.erase(it);
      removed = true;
    }
  }
  // Stops this object alone, without planning its dependants. It is called even when no
  // registration was found, and outside the block because stopIds takes mutex_.
  stopIds({object});
  if (removed) save();
}

// Drops the registrations from memory and releases the running objects without calling Stop; the
// stored registrations are left alone. A second call finds both lists empty, so the destructor may
// follow an explicit Detach.
void TRunObjectContainer::Detach() {
  std::deque<Running> left;
  {
    std::lock_guard<std::mutex> l(mutex_);
    regs_.clear();
    left.swap(running_);
  }
  // The references are released here, outside the lock, because a final Release can run the
  // object's own code.
  left.clear();
}

}  // namespace Monitor
