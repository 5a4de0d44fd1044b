// Renaming, deleting, copying, moving, reordering, notes and client events, with the
// container's own rollback entries.
#include <algorithm>
#include <cstring>

#include "container.h"

namespace Monitor {

using namespace qxcont;

namespace {

void writeText(qx::ByteWriter& w, const std::u16string& s) {
  w.u32(static_cast<DWORD>(s.size() + 1));
  w.utf16(s);
  w.u16(0);
}

bool linkedNotRoot(DWORD flags) { return (flags & F_OBJ_LINKED) && !(flags & F_OBJ_LINK_ROOT); }

}  // namespace

HRESULT TObjectContainer::renameStep(const OBJID& id, LPCWSTR name) {
  HRESULT hr = checkName(&id, nullptr, name);
  if (FAILED(hr)) return hr;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(id, &d)) return E_HANDLE;
  qx::ComPtr<IClassObjectFactory> f;
  hr = factoryOf(d.clsid, f.put());
  if (FAILED(hr)) return hr;
  CREATEDATA_tag c = createData(id, d, F_OPEN_NORMAL);
  hr = f->RenameObject(&c, name);
  if (FAILED(hr)) return hr;
  hr = heapStorage_->RenameElement(toEntry(id), name);
  if (FAILED(hr)) return hr;
  if ((d.flags & F_OBJ_RUNNING) && runObjects_) runObjects_->RenameRunObject(id, fullPath(id));
  fire(qx::kContainerEventRenamed, id);
  for (const OBJID& l : readLinkList(id))
    if (exists(l)) renameStep(l, name);
  return S_OK;
}

HRESULT TObjectContainer::RenameObject(const OBJID* pObject, LPCWSTR pszName, GUID group) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (isProtected(*pObject)) return kAccessDenied;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  if (linkedNotRoot(d.flags)) return kAccessDenied;
  EventBatch batch(events());
  const std::u16string old = nameOf(d);
  HRESULT hr = renameStep(*pObject, pszName);
  if (SUCCEEDED(hr) && rollbackAllowed(group)) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    qx::writeObjid(w, *pObject);
    writeText(w, old);
    writeRollback(3, group, buf);
  }
  return hr;
}

HRESULT TObjectContainer::Reserved(const OBJID*) { return closed_.load() ? E_FAIL : S_OK; }

void TObjectContainer::markDeleted(const OBJID& id) {
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!rawRecord(id, &d)) return;
  setFlags(id, d.flags | F_OBJ_DELETED);
  for (const OBJID& l : readLinkList(id)) {
    HEAPSTG_DESCRIPTOR_tag ld{};
    if (rawRecord(l, &ld) && !(ld.flags & F_OBJ_DELETED)) markDeleted(l);
  }
  fire(qx::kContainerEventDeleted, id);
}

HRESULT TObjectContainer::destroy(const OBJID& id) { return heapStorage_->DeleteElement(toEntry(id), TRUE); }

HRESULT TObjectContainer::DeleteObject(const OBJID* pObject) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  if (linkedNotRoot(d.flags) || isProtected(*pObject)) return kAccessDenied;
  if (!existingChildren(*pObject).empty()) return kAccessDenied;
  EventBatch batch(events());
  // Without a rollback entry nothing could ever bring the object back or destroy it later, so
  // it is destroyed now, in system mode or not.
  DepthGuard sys(context().systemDepth);
  return destroy(*pObject);
}

HRESULT TObjectContainer::DeleteTree(const OBJID* pObject, GUID group) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (isProtected(*pObject)) return kAccessDenied;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  if (linkedNotRoot(d.flags)) return kAccessDenied;
  ThreadContext& ctx = context();
  std::unique_ptr<DepthGuard> sys;
  if (group == INVALID_GUID) sys = std::make_unique<DepthGuard>(ctx.systemDepth);
  EventBatch batch(events());
  if (ctx.systemDepth > 0 || ctx.rollbackApplyDepth > 0) return destroy(*pObject);
  markDeleted(*pObject);
  std::vector<BYTE> buf;
  qx::ByteWriter w(buf);
  qx::writeObjid(w, *pObject);
  writeRollback(2, group, buf);
  return S_OK;
}

HRESULT TObjectContainer::CopyObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode,
                                     GUID group, OBJID* pCopy) {
  if (pCopy) *pCopy = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pSource) return E_POINTER;
  if (!(dwMode & 3)) return E_INVALIDARG;
  if (isProtected(*pSource)) return kAccessDenied;
  if (!pNewParent) return E_INVALIDARG;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pSource, &d)) return E_HANDLE;
  if (!exists(*pNewParent)) return E_HANDLE;
  if (*pNewParent == *pSource || IsParentOf(pSource, pNewParent) == S_OK) return kAccessDenied;
  const std::u16string name = pszName ? std::u16string(pszName) : nameOf(d);
  HRESULT hr = checkName(nullptr, pNewParent, name.c_str());
  if (FAILED(hr)) return hr;
  ThreadContext& ctx = context();
  // The copy of a link root is a fresh link to the same source, under the name asked for (the
  // heap copy would skip the root and report a failure after the link was made). The undo entry
  // is the link's own.
  OBJID linkSource;
  if ((d.flags & F_OBJ_LINK_ROOT) && ctx.linkDepth == 0 && readLinkSourceRaw(*pSource, &linkSource) &&
      exists(linkSource)) {
    hr = CreateLink(pNewParent, name.c_str(), &linkSource, group, pCopy);
    return FAILED(hr) ? hr : S_OK;
  }
  EventBatch batch(events());
  const HRESULT outerResult = ctx.copyResult;
  ctx.copyResult = S_OK;
  OBJID copy;
  std::vector<qx::ComPtr<ICopyCompletion>> completion;
  {
    DepthGuard copying(ctx.copyDepth);
    auto* const outerCompletion = ctx.copyCompletion;
    ctx.copyCompletion = &completion;
    const OBJID outerSource = ctx.copySource;
    ctx.copySource = *pSource;
    // A move takes the deleted objects below along (marked deleted still), so that the undo of
    // their deletion can bring them back; a copy leaves them.
    const DWORD deleted = ctx.moveTrace ? 0 : F_OBJ_DELETED;
    const DWORD exclude = ((dwMode & 1) ? (F_OBJ_EXISTS | F_OBJ_DELETED) : deleted) | kInternalEntry;
    const HEAPENTRY_tag dest = toEntry(*pNewParent);
    copy = toObjid(heapStorage_->CopyElement(toEntry(*pSource), &dest, name.c_str(), exclude, HEAPSTG_LINK_NONE, &hr));
    ctx.copyCompletion = outerCompletion;
    ctx.copySource = outerSource;
  }
  const HRESULT classResult = ctx.copyResult;
  ctx.copyResult = outerResult;
  if (SUCCEEDED(hr) && FAILED(classResult)) {
    // A class could not build its copy: no copy stays half made, and a move keeps its object.
    completion.clear();
    DepthGuard sys(ctx.systemDepth);
    destroy(copy);
    return classResult;
  }
  if (FAILED(hr)) return hr;
  // The whole tree is there: the copies that name objects of it by identity find theirs now.
  for (const auto& c : completion) c->CopyCompleted();
  completion.clear();
  if (pCopy) *pCopy = copy;
  if (rollbackAllowed(group) && rollbackSuppress_.load() == 0) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    qx::writeObjid(w, copy);
    writeRollback(6, group, buf);
  }
  return hr;
}

HRESULT TObjectContainer::MoveObject(const OBJID* pSource, LPCWSTR pszName, const OBJID* pNewParent, DWORD dwMode,
                                     GUID group, OBJID* pMoved) {
  if (pMoved) *pMoved = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pSource) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pSource, &d)) return S_FALSE;
  // A link and its members mirror their source where the link was made, and what they archived
  // is kept under that place: none of them moves on its own. (A member is not deleted there on
  // its own, and the move left it and made an unlinked copy without its values; a link was made
  // anew at the new place, whose rows the old link kept, and the move failed.)
  if (d.flags & F_OBJ_LINKED) return kAccessDenied;
  // Moving the object alone would destroy its child objects with the old place: refused.
  if ((dwMode & 1) && !existingChildren(*pSource).empty()) return kAccessDenied;
  const OBJID oldParent = toObjid(d.parent);
  const std::u16string name = pszName ? std::u16string(pszName) : nameOf(d);
  const OBJID old = *pSource;
  ++rollbackSuppress_;
  OBJID moved;
  HRESULT hr;
  ThreadContext& ctx = context();
  ThreadContext::MoveTrace trace;
  {
    DepthGuard moving(ctx.moveDepth);
    ThreadContext::MoveTrace* const outer = ctx.moveTrace;
    ctx.moveTrace = &trace;
    hr = CopyObject(pSource, pszName, pNewParent, dwMode, INVALID_GUID, &moved);
    ctx.moveTrace = outer;
    // The copies and the deletion of their sources are told they are a move.
    if (hr == S_OK) {
      relinkMoved(old, trace);
      DeleteTree(&old, INVALID_GUID);
    }
  }
  if (hr == S_OK) {
    // The earlier steps of the moved objects and of those below them stay undoable.
    retargetJournal(trace.moved);
  }
  --rollbackSuppress_;
  if (hr != S_OK) return E_FAIL;
  if (pMoved) *pMoved = moved;
  if (rollbackSuppress_.load() == 0 && rollbackAllowed(group)) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    qx::writeObjid(w, moved);
    qx::writeObjid(w, oldParent);
    writeText(w, name);
    w.u32(dwMode);
    qx::writeObjid(w, old);
    writeRollback(5, group, buf);
  }
  return S_OK;
}

void TObjectContainer::relinkMoved(const OBJID& moved, ThreadContext::MoveTrace& trace) {
  // Each link elsewhere of a moved object is made anew of its copy, in its place and under its
  // name, so it keeps mirroring it; the old link goes first (its name is the new one's) and as
  // moved away, so it leaves what it archived to the new one. (The deletion of the source removed
  // these links, their values with them, for good.) A link below the moved object goes with it;
  // a link deleted or below a deleted object, and a member of a link made of an object above, go
  // with the source as before.
  const size_t pairs = trace.moved.size();
  for (size_t i = 0; i < pairs; ++i) {
    const OBJID copy = trace.moved[i].second;
    for (const OBJID& link : readLinkList(trace.moved[i].first)) {
      HEAPSTG_DESCRIPTOR_tag d{};
      if (!rawRecord(link, &d) || !(d.flags & F_OBJ_LINK_ROOT) || underDeletion(link)) continue;
      if (link == moved || IsParentOf(&moved, &link) == S_OK || !exists(copy)) continue;
      const OBJID parent = toObjid(d.parent);
      const std::u16string name = nameOf(d);
      const std::vector<OBJID> siblings = existingChildren(parent);
      const auto at = std::find(siblings.begin(), siblings.end(), link) - siblings.begin();
      {
        DepthGuard sys(context().systemDepth);
        destroy(link);
      }
      OBJID made = INVALID_OBJID;
      if (FAILED(CreateLink(&parent, name.c_str(), &copy, INVALID_GUID, &made))) continue;
      trace.moved.emplace_back(link, made);
      // Made last among its siblings: back to where the old one stood.
      const auto last = static_cast<long>(existingChildren(parent).size()) - 1;
      if (at < last) movePosition(made, static_cast<LONG>(at - last), INVALID_GUID);
    }
  }
}

HRESULT TObjectContainer::movePosition(const OBJID& id, LONG delta, const GUID& group) {
  HEAPSTG_DESCRIPTOR_tag d{}, pd{};
  if (!record(id, &d)) return S_OK;
  if (linkedNotRoot(d.flags)) return kAccessDenied;
  const OBJID parent = toObjid(d.parent);
  if (!rawRecord(parent, &pd)) return S_OK;
  EventBatch batch(events());
  auto items = childItems(pd);
  std::vector<DWORD> slots;  // list indexes of the visible children
  for (DWORD i = 0; i < items.size(); ++i)
    if (exists(items[i].first)) slots.push_back(i);
  long at = -1, moved = 0;  // moved: the change made, less than asked at either end
  for (size_t i = 0; i < slots.size(); ++i)
    if (items[slots[i]].first == id) at = static_cast<long>(i);
  if (at >= 0 && !slots.empty()) {
    long to = std::clamp<long>(at + delta, 0, static_cast<long>(slots.size()) - 1);
    moved = to - at;
    if (to != at) {
      BYTE a[24], b[24];
      const int step = to > at ? 1 : -1;
      for (long k = at; k != to; k += step) {
        const DWORD i = slots[k], j = slots[k + step];
        heapAccess_->ReadElement(pd.children, i, a);
        heapAccess_->ReadElement(pd.children, j, b);
        heapAccess_->WriteElement(pd.children, i, b);
        heapAccess_->WriteElement(pd.children, j, a);
      }
      qx::ComPtr<IUnknown> obj;
      OpenObject(&id, nullptr, IID_IUnknown, obj.put_void(), F_OPEN_REORDER);
      obj.reset();
      fire(qx::kContainerEventPosition, id);
      for (const OBJID& l : readLinkList(id))
        if (exists(l)) movePosition(l, delta, group);
    }
  }
  if (rollbackSuppress_.load() == 0 && rollbackAllowed(group)) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    qx::writeObjid(w, id);
    w.i32(static_cast<int32_t>(-moved));
    writeRollback(4, group, buf);
  }
  return S_OK;
}

HRESULT TObjectContainer::MoveObjectPosition(const OBJID* pObject, LONG nDelta, GUID group) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (isProtected(*pObject)) return kAccessDenied;
  return movePosition(*pObject, nDelta, group);
}

HRESULT TObjectContainer::SetObjectNote(const OBJID* pObject, LPCWSTR pszNote) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  HRESULT hr = S_OK;
  if (pszNote) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    writeText(w, pszNote);
    hr = writeStream(*pObject, kNoteStream, 0, buf);
    if (SUCCEEDED(hr)) setFlags(*pObject, d.flags | F_OBJ_HAS_NOTE);
  } else {
    setFlags(*pObject, d.flags & ~F_OBJ_HAS_NOTE);
  }
  fire(qx::kContainerEventNote, *pObject);
  return hr;
}

HRESULT TObjectContainer::FireObjectEvent(const OBJID* pObject, DWORD dwEvent) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  fire(dwEvent, *pObject);
  return S_OK;
}

}  // namespace Monitor
