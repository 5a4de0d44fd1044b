// Opening objects through their class factories, the heap notifications, and creating objects,
// shortcuts and links.
#include <algorithm>
#include <cstring>

#include "container.h"
#include "qx/comcat.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"

namespace Monitor {

using namespace qxcont;

// The interface of reference collections that report their changes.
DEFINE_GUID(IID_RefCollectionNotify, 0xF406E0A1, 0xCA55, 0x11D3, 0xAD, 0xA5, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---------------------------------------------------------------------------------------------
// Class factories

void TObjectContainer::fillFactoryCache() {
  factoriesFilled_ = true;
  qx::ComPtr<ICatInformation> info;
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                              info.put_void())))
    return;
  qx::ComPtr<IEnumGUID> e;
  CATID ids[1] = {CATID_ARV_ContainerObject};
  if (info->EnumClassesOfCategories(1, ids, 0, nullptr, e.put()) != S_OK || !e) return;
  GUID batch[256];
  for (;;) {
    ULONG n = 0;
    HRESULT hr = e->Next(256, batch, &n);
    // The classes are listed here; each one's factory is got at its first use.
    for (ULONG i = 0; i < n; ++i) factories_.try_emplace(batch[i]);
    if (hr != S_OK) break;
  }
}

HRESULT TObjectContainer::factoryOf(const CLSID& clsid, IClassObjectFactory** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> g(factoryMutex_);
  if (!factoriesFilled_ && factories_.empty()) fillFactoryCache();
  auto it = factories_.find(clsid);
  if (it == factories_.end()) return E_NOINTERFACE;
  if (!it->second) {
    // A class whose factory cannot be had is no container class for the rest of the container's life.
    qx::ComPtr<IClassObjectFactory> f;
    if (CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassObjectFactory, f.put_void()) != S_OK || !f) {
      factories_.erase(it);
      return E_NOINTERFACE;
    }
    it->second = std::move(f);
  }
  *out = it->second.get();
  (*out)->AddRef();
  return S_OK;
}

CREATEDATA_tag TObjectContainer::createData(const OBJID& id, const HEAPSTG_DESCRIPTOR_tag& d, DWORD mode) {
  CREATEDATA_tag c{};
  c.pContainer = static_cast<IObjectContainer*>(this);
  c.objid = id;
  c.parentId = toObjid(d.parent);
  c.clsid = d.clsid;
  c.dwFlags = d.flags;
  c.dwMode = mode;
  c.dwTag = d.userValue1;
  c.dwTypeTag = d.userValue2;
  c.dwState = d.userValue3;
  return c;
}

HRESULT TObjectContainer::OpenObject(const OBJID* pObject, IUnknown* pOuter, REFIID riid, void** ppv, DWORD dwMode) {
  if (ppv) *ppv = nullptr;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !ppv) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  HRESULT hr = E_FAIL;
  if ((d.flags & F_OBJ_SHORTCUT) && !(dwMode & F_OPEN_NO_SHORTCUT)) {
    qx::ComPtr<IShortcut> sc;
    hr = OpenObject(pObject, nullptr, IID_IShortcut, sc.put_void(), F_OPEN_NO_SHORTCUT);
    if (SUCCEEDED(hr) && sc) {
      hr = sc->OpenTarget(pOuter, riid, ppv, dwMode);
      if (SUCCEEDED(hr)) return hr;
    }
  }
  DWORD mode = dwMode & ~F_OPEN_NO_SHORTCUT;
  // Objects are never created aggregated here.
  if (pOuter) return FAILED(hr) ? hr : E_FAIL;
  qx::ComPtr<IClassObjectFactory> f;
  hr = factoryOf(d.clsid, f.put());
  if (FAILED(hr)) return hr;
  CREATEDATA_tag c = createData(*pObject, d, mode == 0 ? F_OPEN_NORMAL : mode);
  return f->CreateObject(riid, &c, ppv);
}

DWORD TObjectContainer::interfaceFlags(IUnknown* obj, const OBJID& id) {
  DWORD flags = 0;
  qx::ComPtr<IUnknown> probe;
  if (SUCCEEDED(obj->QueryInterface(IID_IRunObject, probe.put_void()))) {
    flags |= F_OBJ_RUNNING;
    if (runObjects_) runObjects_->RegisterRunObject(id);
  }
  probe.reset();
  if (SUCCEEDED(obj->QueryInterface(IID_IShortcut, probe.put_void()))) flags |= F_OBJ_SHORTCUT;
  probe.reset();
  if (SUCCEEDED(obj->QueryInterface(IID_RefCollectionNotify, probe.put_void()))) flags |= F_OBJ_REFCOLLECTION;
  return flags;
}

DWORD TObjectContainer::newTag() {
  // While a text is imported the tags above the counter belong to the text's objects: a link
  // made then (its members are copies) takes one beyond them all.
  if (context().importDepth > 0) return ++importTagCounter_;
  ++root_.tagCounter;
  BYTE raw[kRootRecordSize];
  encodeRootRecord(root_, raw);
  heapAccess_->Write(heapAccess_->GetRoot(), 0, kRootRecordSize, raw);
  return root_.tagCounter;
}

// ---------------------------------------------------------------------------------------------
// Heap notifications

HRESULT TObjectContainer::OnHeapStorageEvent(IHeapStorage*, const HEAPENTRY_tag* element, const HEAPENTRY_tag*,
                                             const HEAPENTRY_tag* newParent, LPCWSTR, LPCWSTR,
                                             const HEAPSTG_DESCRIPTOR_tag* descriptor, DWORD event) {
  if (!element || !descriptor) return S_OK;
  ThreadContext& ctx = context();
  const OBJID id = toObjid(*element);
  const HEAPSTG_DESCRIPTOR_tag& d = *descriptor;
  if (!(d.flags & F_OBJ_EXISTS)) return S_OK;  // storages and streams
  switch (event) {
    case HEAPSTG_EV_AFTER_CREATE: {
      qx::ComPtr<IClassObjectFactory> f;
      if (FAILED(factoryOf(d.clsid, f.put()))) return S_FALSE;
      DWORD flags = d.flags;
      CREATEDATA_tag c = createData(id, d, F_OPEN_CREATE);
      c.dwTag = ctx.importDepth > 0 ? importTag(id.guid) : newTag();
      c.dwTypeTag = 0;
      c.dwState = 0;
      qx::ComPtr<IUnknown> obj;
      HRESULT hr = f->CreateObject(IID_IUnknown, &c, obj.put_void());
      if (FAILED(hr) || !obj) {
        ctx.createResult = FAILED(hr) ? hr : E_FAIL;
        return S_OK;
      }
      qx::ComPtr<IUnknownContainerObject> co;
      if (SUCCEEDED(obj->QueryInterface(IID_IUnknownContainerObject, co.put_void()))) co->UpdateProp();
      flags |= interfaceFlags(obj.get(), id);
      if (ctx.importDepth > 0 && (ctx.linkFlags & F_OBJ_LINKED) && qx::isValidObjid(ctx.linkSource)) {
        // An imported member of a link: it mirrors the object its text names.
        flags |= ctx.linkFlags & (F_OBJ_LINKED | F_OBJ_LINK_ROOT);
        writeLinkSource(id, ctx.linkSource);
        if (ctx.linkFlags & F_OBJ_LINK_ROOT) appendLink(ctx.linkSource, id);
      }
      heapStorage_->SetFlags(*element, flags);
      heapStorage_->SetUserValue1(*element, c.dwTag);
      heapStorage_->SetUserValue2(*element, 0);
      heapStorage_->SetUserValue3(*element, 0);
      if (ctx.importDepth == 0) {
        DepthGuard see(ctx.seeDeletedDepth);
        mirrorIntoLinks(id, toObjid(d.parent));
      }
      obj.reset();
      co.reset();
      fire(qx::kContainerEventCreated, id);
      return S_OK;
    }
    case HEAPSTG_EV_BEFORE_DELETE: {
      // The record goes for good: so does its registration (a record only marked deleted keeps it).
      if ((d.flags & F_OBJ_RUNNING) && runObjects_) runObjects_->RemoveRunObject(id);
      if (!(d.flags & F_OBJ_NOTIFY_BEFORE_DELETE)) return S_OK;
      if (ctx.linkRemovalDepth == 0) removeFromSource(id);
      removeLinksOf(id);
      qx::ComPtr<IClassObjectFactory> f;
      if (SUCCEEDED(factoryOf(d.clsid, f.put()))) {
        CREATEDATA_tag c = createData(id, d, F_OPEN_DELETE);
        // A moved object's record goes (not a link removed with it): its copy took its data over.
        if (ctx.moveDepth > 0 && ctx.linkDepth == 0 && ctx.linkRemovalDepth == 0) c.dwFlags |= F_OBJ_MOVING;
        DepthGuard see(ctx.seeDeletedDepth);
        f->ObjectDeleted(&c);
      }
      fire(qx::kContainerEventDeleted, id);
      if (events_) events_->FlushEvents();
      return S_OK;
    }
    case HEAPSTG_EV_BEFORE_COPY: {
      if ((d.flags & F_OBJ_LINK_ROOT) && ctx.linkDepth == 0) {
        OBJID src;
        if (readLinkSourceRaw(id, &src) && exists(src) && newParent) {
          OBJID parent = toObjid(*newParent);
          OBJID made = INVALID_OBJID;
          // A deleted link a move carries along stays deleted: the undo of its deletion finds it
          // under its new identity.
          const bool deleted = (d.flags & F_OBJ_DELETED) && ctx.moveTrace;
          const std::u16string own = freshLinkName(id, d, src, parent);
          CreateLink(&parent, own.empty() ? nullptr : own.c_str(), &src, INVALID_GUID, &made);
          HEAPSTG_DESCRIPTOR_tag md{};
          if (deleted && rawRecord(made, &md)) {
            setFlags(made, md.flags | F_OBJ_DELETED);
            fire(qx::kContainerEventDeleted, made);
            ctx.moveTrace->moved.emplace_back(id, made);
          }
        }
        return E_FAIL;
      }
      if (ctx.moveTrace && ctx.linkDepth == 0 && (d.flags & F_OBJ_NOTIFY_AFTER_COPY))
        ctx.moveTrace->sources.push_back(id);
      return S_OK;
    }
    case HEAPSTG_EV_AFTER_COPY: {
      // The copy of the source last announced (the heap reports an object's copy before it copies
      // the objects below it).
      if (ctx.moveTrace && ctx.linkDepth == 0 && (d.flags & F_OBJ_NOTIFY_BEFORE_COPY) &&
          !ctx.moveTrace->sources.empty()) {
        ctx.moveTrace->moved.emplace_back(ctx.moveTrace->sources.back(), id);
        ctx.moveTrace->sources.pop_back();
      }
      // A deleted record a move carries along, and what lies below it, stay out of sight: no
      // event, no copies in links, until the undo of the deletion brings them back.
      const bool hidden = ctx.moveTrace && underDeletion(id);
      DWORD flags = d.flags;
      if (ctx.copyDepth > 0 && ctx.linkDepth == 0) flags &= ~(F_OBJ_LINKED | F_OBJ_LINK_ROOT);
      if (ctx.linkDepth > 0) {
        flags &= ~(F_OBJ_LINKED | F_OBJ_LINK_ROOT);
        flags |= F_OBJ_LINKED;
        writeLinkSource(id, ctx.linkSource);
      }
      if (ctx.linkRootPending) {
        flags |= F_OBJ_LINK_ROOT;
        ctx.linkRootPending = false;
      }
      heapStorage_->SetFlags(*element, flags);
      HEAPSTG_DESCRIPTOR_tag now = d;
      now.flags = flags;
      qx::ComPtr<IClassObjectFactory> f;
      if (SUCCEEDED(factoryOf(d.clsid, f.put()))) {
        CREATEDATA_tag c = createData(id, now, F_OPEN_COPY);
        c.dwTag = newTag();
        c.dwState = 2;
        // The records a move copies (not the link members mirrored from them, nor a link member
        // copied out of its link, which starts as an object of its own) are told so.
        if (ctx.moveDepth > 0 && ctx.linkDepth == 0 && !(d.flags & F_OBJ_LINKED)) c.dwFlags |= F_OBJ_MOVING;
        qx::ComPtr<IUnknownContainerObject> co;
        // A deleted record carried along finds its new parents, the machine and point it now
        // lies below, as an object in sight does.
        int seeDeleted = hidden ? 1 : 0;
        ctx.seeDeletedDepth += seeDeleted;
        const HRESULT made = f->CreateObject(IID_IUnknownContainerObject, &c, co.put_void());
        ctx.seeDeletedDepth -= seeDeleted;
        // A copy fails with its class; the members of a link made or mirrored inside it follow
        // the link's own rule and stay unopened (a class may decline a linked copy), and so do
        // the deleted records a move carries along (they never stop the move).
        if ((FAILED(made) || !co) && ctx.copyDepth > 0 && ctx.linkDepth == 0 && !hidden && ctx.copyResult == S_OK)
          ctx.copyResult = FAILED(made) ? made : E_FAIL;
        if (SUCCEEDED(made) && co) {
          flags |= interfaceFlags(co.get(), id);
          heapStorage_->SetFlags(*element, flags);
          heapStorage_->SetUserValue1(*element, c.dwTag);
          heapStorage_->SetUserValue2(*element, c.dwTypeTag);
          heapStorage_->SetUserValue3(*element, 2);
          co->UpdateProp();
          if (ctx.copyCompletion && ctx.linkDepth == 0 && !hidden) {
            qx::ComPtr<ICopyCompletion> later;
            if (SUCCEEDED(co->QueryInterface(IID_ICopyCompletion, later.put_void())) && later)
              ctx.copyCompletion->push_back(std::move(later));
          }
          co.reset();
          if (!hidden) fire(qx::kContainerEventCreated, id);
        }
      }
      if (!hidden) mirrorIntoLinks(id, toObjid(now.parent));
      return S_OK;
    }
    default:
      return S_OK;
  }
}

// ---------------------------------------------------------------------------------------------
// Names and creation

std::u16string TObjectContainer::freshLinkName(const OBJID& linkRoot, const HEAPSTG_DESCRIPTOR_tag& d,
                                               const OBJID& source, const OBJID& newParent) {
  // A link root copied on its own is the top of the copy; the link that replaces it keeps the
  // source's name.
  if (linkRoot == context().copySource) return {};
  HEAPSTG_DESCRIPTOR_tag sd{};
  if (!rawRecord(source, &sd)) return {};
  const std::u16string sourceName = nameOf(sd);
  // The link's old siblings arrive under the new parent too, before or after the link.
  const OBJID oldParent = toObjid(d.parent);
  if (SUCCEEDED(checkName(nullptr, &newParent, sourceName.c_str())) &&
      SUCCEEDED(checkName(&linkRoot, &oldParent, sourceName.c_str())))
    return {};
  const std::u16string own = nameOf(d);
  if (FAILED(checkName(nullptr, &newParent, own.c_str()))) return {};
  return own;
}

HRESULT TObjectContainer::checkName(const OBJID* object, const OBJID* parent, LPCWSTR name) {
  if (!name) return kNameInvalid;
  static const std::u16string_view kForbidden = u"\\/:?\"<>|*";
  for (const char16_t* p = name; *p; ++p)
    if ((*p >= 0x07 && *p <= 0x0D) || kForbidden.find(*p) != std::u16string_view::npos) return kNameInvalid;
  OBJID par{};
  if (parent) {
    par = *parent;
  } else {
    HEAPSTG_DESCRIPTOR_tag d{};
    if (!object || !record(*object, &d)) return E_INVALIDARG;
    par = toObjid(d.parent);
  }
  std::u16string n(name);
  const size_t b = n.find_first_not_of(u" \t");
  if (b == std::u16string::npos) return kNameInvalid;
  n = n.substr(b, n.find_last_not_of(u" \t") - b + 1);
  OBJID other;
  if (findChild(par, n, &other) && !(object && other == *object)) return kNameUsed;
  return S_OK;
}

bool TObjectContainer::rollbackAllowed(const GUID& group) const {
  return group != INVALID_GUID && context().systemDepth == 0;
}

HRESULT TObjectContainer::CreateObject(const OBJID* pParent, LPCWSTR pszName, const GUID* pClass, GUID group,
                                       OBJID* pNew) {
  if (pNew) *pNew = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pParent) return E_POINTER;
  if (!exists(*pParent)) return E_HANDLE;
  HRESULT hr = checkName(nullptr, pParent, pszName);
  if (FAILED(hr)) return hr;
  EventBatch batch(events());
  ThreadContext& ctx = context();
  const HRESULT outerResult = ctx.createResult;
  ctx.createResult = S_OK;
  const HEAPENTRY_tag parent = toEntry(*pParent);
  OBJID id = INVALID_OBJID;
  qx::ComPtr<IHeapStorageExt> ext;
  if (ctx.importDepth > 0 && ctx.requestedId &&
      SUCCEEDED(heapStorage_->QueryInterface(IID_IHeapStorageExt, ext.put_void()))) {
    id = toObjid(ext->CreateStorageWithId(F_OBJ_CREATED, pszName, nullptr, &parent, pClass, 0, &hr, *ctx.requestedId));
    // The identity is taken (the text was imported before, elsewhere): the object gets a new one.
    if (FAILED(hr) && ctx.createResult == S_OK) id = INVALID_OBJID;
  }
  if (!qx::isValidObjid(id))
    id = toObjid(heapStorage_->CreateStorage(F_OBJ_CREATED, pszName, nullptr, &parent, pClass, 0, &hr));
  const HRESULT classResult = ctx.createResult;
  ctx.createResult = outerResult;
  if (SUCCEEDED(hr) && FAILED(classResult)) {
    // The class could not build the object: no record stays without its class data.
    DepthGuard sys(ctx.systemDepth);
    heapStorage_->DeleteElement(toEntry(id), TRUE);
    return classResult;
  }
  if (FAILED(hr)) return hr;
  if (pNew) *pNew = id;
  if (rollbackAllowed(group)) {
    std::vector<BYTE> buf;
    qx::ByteWriter w(buf);
    qx::writeObjid(w, id);
    writeRollback(1, group, buf);
  }
  return hr;
}

HRESULT TObjectContainer::CreateShortcut(const OBJID* pParent, LPCWSTR pszName, const OBJID* pTarget, DWORD,
                                         OBJID* pNew) {
  if (pNew) *pNew = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pParent || !pTarget) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag td{};
  if (!record(*pTarget, &td)) return E_HANDLE;
  OBJID target = *pTarget;
  if (td.flags & F_OBJ_SHORTCUT) {
    qx::ComPtr<IShortcut> sc;
    HRESULT hr = OpenObject(pTarget, nullptr, IID_IShortcut, sc.put_void(), F_OPEN_NO_SHORTCUT);
    if (FAILED(hr)) return hr;
    hr = sc->GetTarget(&target);
    if (FAILED(hr)) return hr;
  }
  OBJID id;
  HRESULT hr = CreateObject(pParent, pszName, &CLSID_Shortcut, INVALID_GUID, &id);
  if (FAILED(hr)) return hr;
  if (pNew) *pNew = id;
  qx::ComPtr<IShortcut> sc;
  hr = OpenObject(&id, nullptr, IID_IShortcut, sc.put_void(), F_OPEN_NO_SHORTCUT);
  if (FAILED(hr)) return hr;
  return sc->SetTarget(&target);
}

HRESULT TObjectContainer::linkedCopy(const OBJID& source, const OBJID& parent, LPCWSTR name, OBJID* out) {
  *out = INVALID_OBJID;
  if (!exists(source)) return E_HANDLE;
  ThreadContext& ctx = context();
  const OBJID savedSource = ctx.linkSource;
  ctx.linkSource = source;
  HRESULT hr = S_OK;
  const HEAPENTRY_tag dest = toEntry(parent);
  const OBJID copy = toObjid(heapStorage_->CopyElement(toEntry(source), &dest, name, F_OBJ_EXISTS | kInternalEntry,
                                                       F_OBJ_SHARED_STORAGE, &hr));
  ctx.linkSource = savedSource;
  if (FAILED(hr)) return hr;
  *out = copy;
  appendLink(source, copy);
  for (const OBJID& child : existingChildren(source)) {
    OBJID sub;
    linkedCopy(child, copy, nullptr, &sub);
  }
  return S_OK;
}

HRESULT TObjectContainer::CreateLink(const OBJID* pParent, LPCWSTR pszName, const OBJID* pSource, GUID group,
                                     OBJID* pNew) {
  if (pNew) *pNew = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pParent || !pSource) return E_POINTER;
  if (!exists(*pParent) || !exists(*pSource)) return E_HANDLE;
  HRESULT hr = S_OK;
  if (pszName) {
    hr = checkName(nullptr, pParent, pszName);
    if (FAILED(hr)) return hr;
  }
  ThreadContext& ctx = context();
  OBJID top;
  {
    DepthGuard link(ctx.linkDepth);
    const bool savedPending = ctx.linkRootPending;
    ctx.linkRootPending = true;
    EventBatch batch(events());
    hr = linkedCopy(*pSource, *pParent, pszName, &top);
    ctx.linkRootPending = savedPending;
    if (SUCCEEDED(hr)) {
      HEAPSTG_DESCRIPTOR_tag d{};
      if (rawRecord(top, &d)) setFlags(top, d.flags | F_OBJ_LINK_ROOT);
      // The top keeps the new tag its copy was given: its class stored its rows under that tag
      // while copying, and the tag stays the key that finds them.
      if (rollbackAllowed(group)) {
        std::vector<BYTE> buf;
        qx::ByteWriter w(buf);
        qx::writeObjid(w, top);
        writeRollback(1, group, buf);
      }
    }
  }
  if (SUCCEEDED(hr) && pNew) *pNew = top;
  return hr;
}

bool TObjectContainer::underDeletion(const OBJID& id) {
  OBJID at = id;
  HEAPSTG_DESCRIPTOR_tag d{};
  for (int depth = 0; depth < 4096 && rawRecord(at, &d); ++depth) {
    if (d.flags & F_OBJ_DELETED) return true;
    at = toObjid(d.parent);
  }
  return false;
}

void TObjectContainer::mirrorIntoLinks(const OBJID& object, const OBJID& parent) {
  std::vector<OBJID> links = readLinkList(parent);
  if (links.empty()) return;
  ThreadContext& ctx = context();
  const OBJID savedSource = ctx.linkSource;
  ctx.linkSource = object;
  std::vector<OBJID> made;
  {
    DepthGuard link(ctx.linkDepth);
    EventBatch batch(events());
    for (const OBJID& l : links) {
      if (!rawRecord(l, nullptr)) continue;
      HRESULT hr = S_OK;
      const HEAPENTRY_tag dest = toEntry(l);
      const OBJID copy = toObjid(heapStorage_->CopyElement(toEntry(object), &dest, nullptr,
                                                           F_OBJ_EXISTS | kInternalEntry, F_OBJ_SHARED_STORAGE, &hr));
      if (SUCCEEDED(hr)) made.push_back(copy);
    }
  }
  ctx.linkSource = savedSource;
  if (!made.empty()) writeLinkList(object, made);
}

void TObjectContainer::removeFromSource(const OBJID& link) {
  OBJID src;
  if (!readLinkSourceRaw(link, &src)) return;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!rawRecord(src, &d) || !(d.flags & F_OBJ_EXISTS)) return;
  std::vector<OBJID> links = readLinkList(src);
  auto it = std::find(links.begin(), links.end(), link);
  if (it == links.end()) return;
  links.erase(it);
  writeLinkList(src, links);
}

void TObjectContainer::removeLinksOf(const OBJID& source) {
  std::vector<OBJID> links = readLinkList(source);
  if (links.empty()) return;
  ThreadContext& ctx = context();
  DepthGuard see(ctx.seeDeletedDepth);
  DepthGuard removal(ctx.linkRemovalDepth);
  EventBatch batch(events());
  for (const OBJID& l : links) {
    if (!rawRecord(l, nullptr)) continue;
    if (!existingChildren(l).empty())
      UnlinkObject(&l);
    else
      heapStorage_->DeleteElement(toEntry(l), TRUE);
  }
}

HRESULT TObjectContainer::repointStorage(const OBJID& object, const char16_t* name, const OBJID& storage,
                                         bool destroyOwned) {
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!rawRecord(object, &d)) return E_HANDLE;
  HEAPENTRY_tag child{};
  DWORD link = 0, index = 0;
  std::vector<BYTE> buf;
  qx::ByteWriter w(buf);
  qx::writeObjid(w, storage);
  w.u32(1);
  if (heapStorage_->FindChild(toEntry(object), name, &child, &link, &index) != S_OK) {
    heapAccess_->InsertElement(d.children, buf.data(), heapAccess_->ArrayCount(d.children));
  } else {
    if (destroyOwned && link == 0 && toObjid(child) != storage) {
      heapStorage_->DeleteElement(child, FALSE);
    }
    heapAccess_->WriteElement(d.children, index, buf.data());
  }
  for (const OBJID& l : readLinkList(object)) repointStorage(l, name, storage, destroyOwned);
  return S_OK;
}

HRESULT TObjectContainer::UnlinkObject(const OBJID* pObject) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  HRESULT hr;
  {
    EventBatch batch(events());
    hr = heapStorage_->MaterializeLinks(toEntry(*pObject), F_OBJ_SHARED_STORAGE);
    if (SUCCEEDED(hr)) {
      HEAPSTG_DESCRIPTOR_tag d{};
      rawRecord(*pObject, &d);
      setFlags(*pObject, d.flags & ~(F_OBJ_LINKED | F_OBJ_LINK_ROOT));
      removeFromSource(*pObject);
      writeLinkSource(*pObject, INVALID_OBJID);
      for (const auto& [child, link] : childItems(d)) {
        HEAPSTG_DESCRIPTOR_tag cd{};
        if (!rawRecord(child, &cd) || !(cd.flags & F_OBJ_SHARED_STORAGE)) continue;
        const std::u16string n = nameOf(cd);
        for (const OBJID& l : readLinkList(*pObject)) repointStorage(l, n.c_str(), child, true);
      }
    }
  }
  if (SUCCEEDED(hr)) fire(qx::kContainerEventUnlinked, *pObject);
  return hr;
}

}  // namespace Monitor
