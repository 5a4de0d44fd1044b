// The container's small services: tags, type tags and state words of single objects, and the
// system objects handed out by kind.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "container.h"
#include "qx/com.h"
#include "qx/marshal.h"
#include "qxclass/qxclass.h"

namespace Monitor {

using namespace qxcont;

// ---------------------------------------------------------------------------------------------
// Tags, type tags, state words

HRESULT TObjectContainer::userValue(const OBJID* id, int which, DWORD* out) {
  // The checks run in a fixed order: a closed container gives E_FAIL, then a null out
  // E_INVALIDARG, a null id E_POINTER, and an object without a record E_HANDLE. On each of these
  // paths *out keeps its old value.
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!out) return E_INVALIDARG;
  if (!id) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*id, &d)) return E_HANDLE;
  *out = which == 1 ? d.userValue1 : which == 2 ? d.userValue2 : d.userValue3;
  return S_OK;
}

// Writes one of the three user values without reading the record first, so the result for an
// unknown object is whatever the heap storage returns. A which other than 1 or 2 addresses the
// third value, as in userValue.
HRESULT TObjectContainer::setUserValue(const OBJID* id, int which, DWORD value) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!id) return E_POINTER;
  const HEAPENTRY_tag e = toEntry(*id);
  if (which == 1) return heapStorage_->SetUserValue1(e, value);
  if (which == 2) return heapStorage_->SetUserValue2(e, value);
  return heapStorage_->SetUserValue3(e, value);
}

// The tag, the type tag and the state are user values 1, 2 and 3 of the object's heap record.
// These numbers must stay paired between getter and setter.
HRESULT TObjectContainer::GetTag(const OBJID* pObject, DWORD* pdwTag) { return userValue(pObject, 1, pdwTag); }
HRESULT TObjectContainer::SetTag(const OBJID* pObject, DWORD dwTag) { return setUserValue(pObject, 1, dwTag); }
HRESULT TObjectContainer::GetTypeTag(const OBJID* pObject, DWORD* pdwTypeTag) {
  return userValue(pObject, 2, pdwTypeTag);
}
HRESULT TObjectContainer::SetTypeTag(const OBJID* pObject, DWORD dwTypeTag) {
  return setUserValue(pObject, 2, dwTypeTag);
}
HRESULT TObjectContainer::GetState(const OBJID* pObject, DWORD* pdwState) { return userValue(pObject, 3, pdwState); }

// Unlike the two tag setters this one reads the record first, because a state change is announced
// by an event. It therefore does not go through setUserValue.
HRESULT TObjectContainer::SetState(const OBJID* pObject, DWORD dwState) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  // Setting the state an object already has succeeds without a write or an event: a state of 5 set
  // to 5 again stays silent, 5 set to 6 is written and fired.
  if (d.userValue3 == dwState) return S_OK;
  const HRESULT hr = heapStorage_->SetUserValue3(toEntry(*pObject), dwState);
  // The event follows the write, so a failed write announces nothing.
  if (SUCCEEDED(hr)) fire(qx::kContainerEventState, *pObject);
  return hr;
}

// Searches linearly through what FindSubChildren lists below the root and returns the first match.
// When several objects carry the tag, the listing order decides. The output is set to
// INVALID_OBJID before the container is entered, so a failure or a miss does not leave an old id
// in it.
HRESULT TObjectContainer::FindByTag(DWORD dwTag, OBJID* pObject) {
  if (!pObject) return E_INVALIDARG;
  *pObject = INVALID_OBJID;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  qx::ObjInfoHolder info;
  const HRESULT hr =
      FindSubChildren(&root_.root, nullptr, nullptr, 0, F_OBJINFO_OBJID | F_OBJINFO_TAG, info.get());
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < info->nCount; ++i) {
    // The arrays are tested as well as the count, since a null one cannot be indexed.
    if (info->aTag && info->aObjectId && info->aTag[i] == dwTag) {
      *pObject = info->aObjectId[i];
      return S_OK;
    }
  }
  // No match is S_FALSE, which SUCCEEDED accepts: a caller must compare with S_OK or test the id.
  return S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Data marks

namespace {
bool inCategory(ICatInformation* cat, const GUID& clsid, const CATID& c) {
  CATID one[1] = {c};
  // The required-categories count of -1 makes the category manager ignore what the class requires,
  // so the answer rests on the implemented category alone. S_FALSE and errors both read as "not in
  // the category".
  return cat->IsClassOfCategories(clsid, 1, one, static_cast<ULONG>(-1), nullptr) == S_OK;
}
}  // namespace

// A structure node has data when a child has; a data storage or processing object when it holds
// the mark; either also when an object linked to it has. path: the objects being asked, so a
// link back into them (a cycle) adds nothing.
HRESULT TObjectContainer::dataDefined(ICatInformation* cat, const OBJID& id, std::vector<OBJID>& path) {
  // Returns S_OK for data, S_FALSE for none and a failure code when a record cannot be read. The
  // caller must have entered the container and passes a path that is empty at the top call.
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(id, &d)) return E_HANDLE;
  // Example: structure A has an unmarked holder B, and B's link list names A. Asking A asks B, B
  // asks A again, A is found on the path and gives S_FALSE, so B and then A end with S_FALSE
  // instead of recursing without end.
  if (std::find(path.begin(), path.end(), id) != path.end()) return S_FALSE;
  const bool structure = inCategory(cat, d.clsid, CATID_StructureNode);
  const bool holder = !structure && (inCategory(cat, d.clsid, CATID_DataStorage) ||
                                     inCategory(cat, d.clsid, CATID_DataProcessing));
  if (!structure && !holder) return S_FALSE;
  path.push_back(id);
  HRESULT result = S_FALSE;
  if (structure) {
    for (const OBJID& child : existingChildren(id)) {
      const HRESULT hr = dataDefined(cat, child, path);
      // Both a hit and a failure end the search here, and either one becomes the result for the
      // parent.
      if (hr != S_FALSE) {
        result = hr;
        break;
      }
    }
  } else if (d.flags & F_OBJ_DATA_DEFINED) {
    result = S_OK;
  }
  // The links are asked when the object itself yielded nothing, so a marked holder answers without
  // reading its link list.
  if (result == S_FALSE) {
    for (const OBJID& l : readLinkList(id)) {
      // A listed object that no longer exists is passed over. Asked anyway, it would give E_HANDLE
      // and end the whole search with that error.
      if (!exists(l)) continue;
      const HRESULT hr = dataDefined(cat, l, path);
      if (hr != S_FALSE) {
        result = hr;
        break;
      }
    }
  }
  // There is no return between the push and this pop, so the path holds just the chain of objects
  // being asked. An object reached through two separate branches is thus asked in both.
  path.pop_back();
  return result;
}

HRESULT TObjectContainer::IsDataDefined(const OBJID* pObject) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  qx::ComPtr<ICatInformation> cat;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                cat.put_void());
  if (FAILED(hr)) return hr;
  std::vector<OBJID> path;
  return dataDefined(cat.get(), *pObject, path);
}

HRESULT TObjectContainer::SetDataDefined(const OBJID* pObject, BOOL bDefined) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(*pObject, &d)) return E_HANDLE;
  qx::ComPtr<ICatInformation> cat;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                cat.put_void());
  if (FAILED(hr)) return hr;
  // Objects outside these three categories are left unchanged and reported with S_FALSE, which is
  // not a failure code.
  if (!inCategory(cat.get(), d.clsid, CATID_DataStorage) && !inCategory(cat.get(), d.clsid, CATID_DataProcessing) &&
      !inCategory(cat.get(), d.clsid, CATID_ParamRegion))
    return S_FALSE;
  // The new word is built from the flags just read, so the object's other flag bits are handed
  // back as they were.
  const DWORD flags = bDefined ? (d.flags | F_OBJ_DATA_DEFINED) : (d.flags & ~F_OBJ_DATA_DEFINED);
  return heapStorage_->SetFlags(toEntry(*pObject), flags);
}

// ---------------------------------------------------------------------------------------------
// Identities

HRESULT TObjectContainer::ResolveObjectId(const OBJID* pGiven, OBJID* pResolved) {
  // The look-up uses the GUID alone; the rest of the given id is ignored and the full id comes
  // from the entry found. The walk up the parents then confirms that the object hangs below one of
  // the two roots.
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pGiven || !pResolved) return E_POINTER;
  const GUID guid = pGiven->guid;
  HEAPENTRY_tag e{};
  const HRESULT hr = heapAccess_->FindEntry(&guid, &e);
  if (FAILED(hr)) return hr;
  *pResolved = toObjid(e);
  HEAPSTG_DESCRIPTOR_tag d{};
  OBJID cur = *pResolved;
  // The bound ends the walk if the parents form a loop. An object directly below the root succeeds
  // on the second pass; one 4095 levels down still succeeds on the last, and a deeper one gives
  // E_FAIL. *pResolved is already set by then, so the return code must be checked.
  for (int guard = 0; guard < 4096; ++guard) {
    if (!record(cur, &d)) return E_FAIL;
    if (cur == root_.root || cur == root_.systemRoot) return S_OK;
    cur = toObjid(d.parent);
  }
  return E_FAIL;
}

HRESULT TObjectContainer::ChangeObjectGuid(OBJID* pObject, const OBJID* pNewId) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !pNewId) return E_POINTER;
  if (!exists(*pObject)) return E_HANDLE;
  HEAPENTRY_tag e = toEntry(*pObject);
  // The entry is passed by address and the caller's id is rebuilt from it afterwards. On failure
  // the caller keeps the old id, and the heap's own error is replaced by E_HANDLE.
  if (FAILED(heapAccess_->RenameEntry(&e, &pNewId->guid))) return E_HANDLE;
  *pObject = toObjid(e);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// System objects

HRESULT TObjectContainer::GetSystemObject(REFGUID kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (kind == CLSID_EventLog) {
    OBJID log;
    {
      // The guard covers both the look-up and the creation, and ends with this block, before the
      // log is opened. Only the id is carried out of it.
      Guard g = enter();
      if (!g.open) return E_FAIL;
      OBJID home;
      if (!findChild(root_.systemRoot, u"ROOT_EVENTLOG", &home)) return kNotRegistered;
      // The log object is made on the first request that does not find it; later requests find it
      // by name. Its home node is not made here: without it the answer is kNotRegistered.
      if (!findChild(home, u"EventLog", &log)) {
        // The raised system depth lasts for this creation alone and drops when the block ends,
        // also on the failure return.
        DepthGuard sys(context().systemDepth);
        const HRESULT hr = CreateObject(&home, u"EventLog", &CLSID_EventLog, INVALID_GUID, &log);
        if (FAILED(hr)) return hr;
      }
    }
    return OpenObject(&log, nullptr, riid, ppv, 0);
  }
  if (kind == qx::kSystemObjectRunningObjects) {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    if (!runObjects_) return kNotRegistered;
    // QueryInterface gives the caller a reference of its own, to be released by the caller.
    return runObjects_->QueryInterface(riid, ppv);
  }
  if (kind == qx::kSystemObjectTrendFile) {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    if (!trendFile_) return kNotRegistered;
    return trendFile_->QueryInterface(riid, ppv);
  }
  // A client names no other class: the container creates nothing on a caller's say-so.
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------------------------
// Statistics, mode, check, versions, operation token

namespace {
HRESULT fileSize(const std::u16string& path, ULONGLONG* out) {
  if (!out) return E_POINTER;
  std::error_code ec;
  // The overload with an error code reports a missing or unreadable file without throwing, which
  // keeps exceptions from leaving a COM method. *out is then left unchanged.
  const auto n = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (ec) return E_FAIL;
  *out = n;
  return S_OK;
}
}  // namespace

HRESULT TObjectContainer::GetTrendFileSize(ULONGLONG* pSize) { return fileSize(trendFilePath_, pSize); }
HRESULT TObjectContainer::GetObjectFileSize(ULONGLONG* pSize) { return fileSize(objectFile_, pSize); }

HRESULT TObjectContainer::GetDatabaseDataSize(ULONGLONG* pSize) {
  if (!pSize) return E_POINTER;
  qx::ComPtr<IDBSizeInfo> s;
  const HRESULT hr = OpenGlobalObject(CLSID_Archive, IID_IDBSizeInfo, s.put_void());
  if (FAILED(hr)) return hr;
  // The open can succeed and still hand back no pointer, so the pointer is tested apart from the
  // result.
  return s ? s->GetDataSize(pSize) : E_NOINTERFACE;
}

HRESULT TObjectContainer::GetDatabaseLogSize(ULONGLONG* pSize) {
  if (!pSize) return E_POINTER;
  qx::ComPtr<IDBSizeInfo> s;
  const HRESULT hr = OpenGlobalObject(CLSID_Archive, IID_IDBSizeInfo, s.put_void());
  if (FAILED(hr)) return hr;
  return s ? s->GetLogSize(pSize) : E_NOINTERFACE;
}

HRESULT TObjectContainer::setMode(DWORD dwMode) {
  if (closed_.load()) return E_FAIL;
  // The two lowest bits exclude each other: 1, 2 and 4 are accepted, 3 and 7 are refused. Higher
  // bits are stored unchecked.
  if ((dwMode & 0x3) == 0x3) return E_INVALIDARG;
  // The mode has its own mutex and does not take the container's guard, so reading or setting it
  // does not wait for a long container call.
  std::lock_guard<std::mutex> l(modeMutex_);
  clientMode_ = dwMode;
  return S_OK;
}

HRESULT TObjectContainer::getMode(DWORD* pdwMode) {
  if (closed_.load() || !pdwMode) return E_FAIL;
  std::lock_guard<std::mutex> l(modeMutex_);
  *pdwMode = clientMode_;
  return S_OK;
}

HRESULT TObjectContainer::CheckContainer() {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  HRESULT hr = heapInit_->CheckFreeQueue();
  // Anything but S_OK ends the check, S_FALSE included, so the trend file is looked at only after
  // the object file has passed. A container without a trend file passes on the object file alone.
  if (hr != S_OK) return hr;
  return trendFile_ ? trendFile_->CheckFreeQueue() : S_OK;
}

HRESULT TObjectContainer::GetContainerVersion(DWORD* pFormat, DWORD* pDatabase) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pFormat || !pDatabase) return E_POINTER;
  // Three DWORDs go into each output, so both pointers must address arrays of three, not single
  // values.
  std::copy(std::begin(root_.format), std::end(root_.format), pFormat);
  std::copy(std::begin(root_.database), std::end(root_.database), pDatabase);
  return S_OK;
}

HRESULT TObjectContainer::BeginOperation(BSTR bstrName, DWORD dwKind, BSTR* pbstrCurrent) {
  if (pbstrCurrent) *pbstrCurrent = nullptr;
  if (dwKind != 1) return E_INVALIDARG;
  std::lock_guard<std::mutex> l(op_->lock);
  if (op_->held) {
    // The caller gets a fresh BSTR naming the running operation and must free it. Where no
    // operation was running the output stays null.
    if (pbstrCurrent) *pbstrCurrent = SysAllocString(op_->name.c_str());
    return E_PENDING;
  }
  op_->held = true;
  op_->name = bstrName ? std::u16string(bstrName) : std::u16string();
  // Each successful take gets a new number, which lets the callback below tell its own operation
  // from a later one.
  const uint64_t taken = ++op_->taken;
  // A workstation that dies during its operation never ends it: the token taken by another
  // process is given back when that process's connection ends.
  op_->watch = qx::watchCallerEnd([token = std::weak_ptr<OpToken>(op_), taken] {
    // The callback holds the token weakly: it may run after the container is gone, and then has
    // nothing to give back.
    auto t = token.lock();
    if (!t) return;
    std::lock_guard<std::mutex> g(t->lock);
    // Example: a process takes the token as number 7 and ends it, then another takes it as number
    // 8. A late callback for 7 finds 8 and leaves the new holder alone.
    if (!t->held || t->taken != taken) return;
    t->held = false;
    t->name.clear();
    t->watch.reset();
  });
  return S_OK;
}

HRESULT TObjectContainer::EndOperation(DWORD dwKind) {
  if (dwKind != 1) return E_INVALIDARG;
  std::lock_guard<std::mutex> l(op_->lock);
  // The count in taken is not reset, so a callback still on its way cannot match a later
  // operation. Ending when nothing is held changes nothing and returns S_OK.
  op_->held = false;
  op_->name.clear();
  op_->watch.reset();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Upgrade of an older container

HRESULT TObjectContainer::UpdateContainer() {
  // The order matters: the updater converts the content first, then the root block gets the new
  // versions, and the database last. A failure of the updater returns before any version is
  // written here.
  OBJID rootId;
  HRESULT hr = GetRootObject(&rootId);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IObjectInterface> oi;
  hr = OpenObject(&rootId, nullptr, IID_IObjectInterface, oi.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!oi) return E_NOINTERFACE;
  qx::ComPtr<IDataAccessObjects_UpdateContainer_DAO> updater;
  hr = oi->GetObjectInterface(CLSID_ContainerUpdater, IID_IDataAccessObjects_UpdateContainer_DAO, updater.put_void());
  if (FAILED(hr)) return hr;
  if (!updater) return E_NOINTERFACE;
  hr = updater->UpdateContainer();
  if (FAILED(hr)) return hr;
  // The root block's versions before the update: when the database does not take the new ones,
  // they are put back, so the container still opens as an older one whose update can be
  // repeated instead of as one that does not match its database.
  DWORD format[3], database[3];
  // Sets the versions both in the root block held in memory and in the file. It enters the
  // container itself, so the guard is held per write and not across the calls to the archive.
  const auto writeRoot = [&](const DWORD* f, const DWORD* d) {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    std::copy(f, f + 3, root_.format);
    std::copy(d, d + 3, root_.database);
    BYTE raw[kRootRecordSize];
    // The whole root record is encoded again, so its other fields are written with their current
    // values.
    encodeRootRecord(root_, raw);
    HRESULT r = heapAccess_->Write(heapAccess_->GetRoot(), 0, kRootRecordSize, raw);
    // The flush belongs to the step: the database is told of the new versions only after the root
    // block's write has been flushed successfully.
    if (SUCCEEDED(r)) r = heapInit_->Flush();
    return r;
  };
  {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    std::copy(std::begin(root_.format), std::end(root_.format), format);
    std::copy(std::begin(root_.database), std::end(root_.database), database);
  }
  hr = writeRoot(kFormatVersion, kDatabaseVersion);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IDBVersionInfo> vi;
  hr = OpenGlobalObject(CLSID_Archive, IID_IDBVersionInfo, vi.put_void());
  if (SUCCEEDED(hr) && !vi) hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) hr = vi->WriteVersion(kFormatVersion, kDatabaseVersion);
  if (FAILED(hr)) {
    // The result of putting the versions back is not looked at; the caller gets the database's
    // error, which is the cause.
    writeRoot(format, database);
    return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The two heap files, raw

HRESULT TObjectContainer::fileAccess(DWORD selector, qx::ComPtr<IFileAccess>& out) {
  // Selector 1 is the object file and 2 the trend file. The interface returned holds its own
  // reference, so it outlives the guard taken here.
  if (selector != 1 && selector != 2) return E_INVALIDARG;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  IHeapInit* file = selector == 1 ? heapInit_.get() : trendFile_.get();
  if (!file) return E_FAIL;
  return file->QueryInterface(IID_IFileAccess, out.put_void());
}

HRESULT TObjectContainer::ReopenFile(DWORD dwFile) {
  qx::ComPtr<IFileAccess> fa;
  const HRESULT hr = fileAccess(dwFile, fa);
  return FAILED(hr) ? hr : fa->Reopen(TRUE);
}

HRESULT TObjectContainer::CloseFile(DWORD dwFile) {
  qx::ComPtr<IFileAccess> fa;
  const HRESULT hr = fileAccess(dwFile, fa);
  return FAILED(hr) ? hr : fa->Close();
}

HRESULT TObjectContainer::ReadFile(DWORD dwFile, HEAPIMAGE_tag* pImage) {
  // The image is cleared before anything can fail, so a caller never finds old contents in it
  // after an error.
  if (pImage) *pImage = {};
  qx::ComPtr<IFileAccess> fa;
  HRESULT hr = fileAccess(dwFile, fa);
  if (FAILED(hr)) return hr;
  if (!pImage) return E_POINTER;
  Guard g = enter();  // no container method runs while the file is closed for the read
  return fa->ReadImage(pImage);
}

HRESULT TObjectContainer::WriteFile(DWORD dwFile, const HEAPIMAGE_tag* pImage) {
  qx::ComPtr<IFileAccess> fa;
  HRESULT hr = fileAccess(dwFile, fa);
  if (FAILED(hr)) return hr;
  if (!pImage) return E_POINTER;
  // As in ReadFile, the guard keeps other container methods out while the file is replaced.
  Guard g = enter();
  // The heap file checks the image first, writes it beside the file and renames it over it.
  return fa->WriteImage(pImage);
}

// ---------------------------------------------------------------------------------------------
// Work queued with the container

HRESULT TObjectContainer::Execute(DWORD_PTR param) {
  // The parameter carries a TCommand pointer whose ownership passes to this call: it is run once
  // and deleted. A null parameter is accepted and does nothing.
  auto* c = reinterpret_cast<TCommand*>(param);
  if (c) {
    c->Run();
    delete c;
  }
  return S_OK;
}

HRESULT TObjectContainer::Complete(DWORD_PTR* params, ULONG count) {
  // Deletes the commands without running them. One that went through Execute is already deleted
  // and must not be passed here as well. A null array is skipped whatever the count, and null
  // elements are harmless to delete.
  for (ULONG i = 0; params && i < count; ++i) delete reinterpret_cast<TCommand*>(params[i]);
  return S_OK;
}

}  // namespace Monitor
