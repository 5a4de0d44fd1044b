// The container's core: construction, the object file and the trend file, the root record, the
// system objects, the version check, records and named streams, closing.
#include "container.h"

#include <cstdio>
#include <cstring>

#include "classenum.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/fileapi.h"
#include "qx/text.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxutilcls/heapfile.h"

namespace qxcont {

// Each thread gets its own context, made at the thread's first call and kept until the thread
// ends. The depth counters in it therefore affect the calling thread alone: raising
// seeDeletedDepth here does not make deleted records visible to another thread.
ThreadContext& context() {
  thread_local ThreadContext ctx;
  return ctx;
}

// The order of the fields is the file format and must stay the same as in decodeRootRecord. The
// buffer must hold kRootRecordSize bytes, and the fields written must add up to that size, because
// the copy takes exactly that many. openObjectFile refuses a file whose root block has another
// size, so a new field makes existing files unreadable.
void encodeRootRecord(const RootRecord& r, BYTE* out) {
  std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
  qx::writeObjid(w, r.root);
  qx::writeObjid(w, r.systemRoot);
  w.u32(r.tagCounter);
  for (DWORD v : r.format) w.u32(v);
  for (DWORD v : r.database) w.u32(v);
  std::memcpy(out, wbuf.data(), kRootRecordSize);
}

// Needs kRootRecordSize readable bytes at the input; openObjectFile compares the size of the root
// block with this constant before it reads and decodes.
RootRecord decodeRootRecord(const BYTE* in) {
  RootRecord r;
  qx::ByteReader rd(std::span<const BYTE>(in, kRootRecordSize));
  qx::readObjid(rd, r.root);
  qx::readObjid(rd, r.systemRoot);
  rd.u32(r.tagCounter);
  for (DWORD& v : r.format) rd.u32(v);
  for (DWORD& v : r.database) rd.u32(v);
  return r;
}

// The layout is the rollback data, then the group GUID, then the record's id, mirrored by
// decodeJournalEntry. kJournalEntrySize is also the element size of the rollback queue:
// setupSystemObjects replaces a stored queue of another element size with an empty one.
void encodeJournalEntry(const JournalEntry& e, BYTE* out) {
  std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
  qx::writeRollbackData(w, e.head);
  w.guid(e.group);
  qx::writeObjid(w, e.record);
  std::memcpy(out, wbuf.data(), kJournalEntrySize);
}

JournalEntry decodeJournalEntry(const BYTE* in) {
  JournalEntry e;
  qx::ByteReader rd(std::span<const BYTE>(in, kJournalEntrySize));
  qx::readRollbackData(rd, e.head);
  rd.guid(e.group);
  qx::readObjid(rd, e.record);
  return e;
}

}  // namespace qxcont

namespace Monitor {

using namespace qxcont;

namespace {

std::string utf8(const std::u16string& s) { return qx::toUtf8(s); }

// Triples compare major, then minor, then release.
int compare3(const DWORD* a, const DWORD* b) {
  for (int i = 0; i < 3; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

// Cuts the text to fit and still ends it with a zero; S_FALSE tells the caller that it was cut.
// With a five-character name, cch 6 copies all five and gives S_OK, while cch 5 copies four, puts
// the zero at index 4 and gives S_FALSE.
HRESULT copyName(const std::u16string& s, DWORD cch, LPWSTR buf) {
  if (!buf || cch == 0) return E_POINTER;
  const size_t n = std::min<size_t>(s.size(), cch - 1);
  std::memcpy(buf, s.data(), n * sizeof(char16_t));
  buf[n] = 0;
  return s.size() >= cch ? S_FALSE : S_OK;
}

}  // namespace

TObjectContainer::TObjectContainer(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

TObjectContainer::~TObjectContainer() {
  std::printf("\n~TObjectContainer Container %s is closed", utf8(name_).c_str());
  std::fflush(stdout);
  // Close was not called: the parts are released all the same, so nothing is left running.
  if (!closed_.load()) Close();
  // Close returns early for a container that is not open and then releases nothing, so the parts
  // are let go here too. After a full Close this second pass finds them empty and does no harm.
  releaseAll();
}

HRESULT TObjectContainer::Create(IUnknown* pUnkOuter, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = new (std::nothrow) TObjectContainer(pUnkOuter);
  // The nothrow form of new yields null when there is no memory for the object, which becomes an
  // error code here.
  return *ppObj ? S_OK : E_OUTOFMEMORY;
}

// The interfaces the container implements itself are answered at any time. Those that come from
// its parts are answered only while the part exists, so they fail before InitContainer has made
// it.
HRESULT TObjectContainer::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IObjectContainer) return ReturnInterface(static_cast<IObjectContainer*>(this), ppv);
  if (riid == IID_IPrivateContainer) return ReturnInterface(static_cast<IPrivateContainer*>(this), ppv);
  if (riid == IID_IHeapStorageNotify) return ReturnInterface(static_cast<IHeapStorageNotify*>(this), ppv);
  if (riid == IID_IRollbackServer) return ReturnInterface(static_cast<IRollbackServer*>(this), ppv);
  if (riid == IID_IObjectContainerGlobals) return ReturnInterface(static_cast<IObjectContainerGlobals*>(this), ppv);
  if (riid == IID_ILocalEventSource) return ReturnInterface(static_cast<ILocalEventSource*>(this), ppv);
  if (riid == IID_IObjectContainer2) return ReturnInterface(static_cast<IObjectContainer2*>(this), ppv);
  if (riid == IID_IClientNotify) return ReturnInterface(static_cast<IClientNotify*>(this), ppv);
  if (riid == IID_IContainerSystemObjects) return ReturnInterface(static_cast<IContainerSystemObjects*>(this), ppv);
  if (riid == IID_IObjectTag) return ReturnInterface(static_cast<IObjectTag*>(this), ppv);
  if (riid == IID_IObjectState) return ReturnInterface(static_cast<IObjectState*>(this), ppv);
  if (riid == IID_IObjectContainerText) return ReturnInterface(static_cast<IObjectContainerText*>(this), ppv);
  if (riid == IID_ITextProperty) return ReturnInterface(static_cast<ITextProperty*>(this), ppv);
  if (riid == IID_IContainerTextUtf8) return ReturnInterface(static_cast<IContainerTextUtf8*>(this), ppv);
  if (riid == IID_IObjectDataDefined) return ReturnInterface(static_cast<IObjectDataDefined*>(this), ppv);
  if (riid == IID_IObjectIdFeatures) return ReturnInterface(static_cast<IObjectIdFeatures*>(this), ppv);
  if (riid == IID_IContStatistics) return ReturnInterface(static_cast<IContStatistics*>(this), ppv);
  if (riid == IID_IContainerMode) return ReturnInterface(static_cast<IContainerMode*>(this), ppv);
  if (riid == IID_ICheckContainer) return ReturnInterface(static_cast<ICheckContainer*>(this), ppv);
  if (riid == IID_IObjectContainerVersionInfo)
    return ReturnInterface(static_cast<IObjectContainerVersionInfo*>(this), ppv);
  if (riid == IID_IObjectContainerOpMgr) return ReturnInterface(static_cast<IObjectContainerOpMgr*>(this), ppv);
  if (riid == IID_IPrivateContainerFiles) return ReturnInterface(static_cast<IPrivateContainerFiles*>(this), ppv);
  if (riid == IID_IThreadPoolItem) return ReturnInterface(static_cast<IThreadPoolItem*>(this), ppv);
  if (riid == IID_IQXUpdateContainer) return ReturnInterface(static_cast<IQXUpdateContainer*>(this), ppv);
  // Close detaches the run objects but does not destroy them, so the pointer alone does not show
  // whether they may be handed out; the closed flag has to be tested as well.
  if (riid == IID_IRunObjectContainer && runObjects_ && !closed_.load())
    return ReturnInterface(static_cast<IRunObjectContainer*>(runObjects_.get()), ppv);
  if (riid == IID_IObjectContainerEventSource && events_)
    return ReturnInterface(static_cast<IObjectContainerEventSource*>(events_.get()), ppv);
  // These parts are aggregated, and the query goes to the inner object's own IUnknown. Asking
  // through one of its other interfaces would lead back to this method, because those delegate to
  // the container.
  if (riid == IID_IEventSource && multiEventInner_) return multiEventInner_->QueryInterface(riid, ppv);
  if (riid == IID_IClassEnumerator && classEnumInner_) return classEnumInner_->QueryInterface(riid, ppv);
  if (riid == IID_IThreadPoolManager && poolInner_) return poolInner_->QueryInterface(riid, ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Entry to the methods that work on the heap: the caller keeps the returned guard for as long as
// it uses heap data and must give up when open is false. Close sets the closed flag under the same
// heap lock, so the container cannot become closed while an open guard is held.
TObjectContainer::Guard TObjectContainer::enter() {
  Guard g;
  qx::ComPtr<IHeapAccess> a;
  {
    std::lock_guard<std::mutex> l(lifeMutex_);
    // The copy holds a reference, so the heap object stays alive between leaving this mutex and
    // taking its lock, even if Close drops the members meanwhile.
    a = heapAccess_;
  }
  if (!a || closed_.load()) return g;
  g.lock = std::make_unique<HeapLock>(a.get());
  // Asked a second time because Close may have finished while this thread waited for the heap
  // lock.
  if (closed_.load()) {
    g.lock.reset();
    return g;
  }
  g.open = true;
  return g;
}

// ---------------------------------------------------------------------------------------------
// Records

bool TObjectContainer::visible(const HEAPSTG_DESCRIPTOR_tag& d) const {
  // A record without F_OBJ_EXISTS stays hidden whatever the context says. A deleted one is seen
  // only while this thread has raised seeDeletedDepth, as OpenObjectStorage does around its
  // lookup.
  if (!(d.flags & F_OBJ_EXISTS)) return false;
  return !(d.flags & F_OBJ_DELETED) || context().seeDeletedDepth > 0;
}

// Finds a descriptor without asking whether it is a storage or visible; record() adds those two
// tests. The output may be null when only existence matters, and it is left untouched on failure.
bool TObjectContainer::rawRecord(const OBJID& id, HEAPSTG_DESCRIPTOR_tag* d) {
  if (!heapStorage_ || !qx::isValidObjid(id)) return false;
  HEAPSTG_DESCRIPTOR_tag t{};
  if (FAILED(heapStorage_->GetDescriptor(toEntry(id), &t))) return false;
  if (d) *d = t;
  return true;
}

bool TObjectContainer::record(const OBJID& id, HEAPSTG_DESCRIPTOR_tag* d) {
  HEAPSTG_DESCRIPTOR_tag t{};
  if (!rawRecord(id, &t) || !(t.flags & HEAPSTG_F_STORAGE) || !visible(t)) return false;
  if (d) *d = t;
  return true;
}

std::u16string TObjectContainer::nameOf(const HEAPSTG_DESCRIPTOR_tag& d) {
  LPCWSTR p = heapAccess_ ? heapAccess_->StringData(d.name) : nullptr;
  return p ? std::u16string(p) : std::u16string();
}

// Each item is a 20-byte object id followed by a 4-byte link value. The result holds the items as
// stored, so it can name records that are deleted or hidden; existingChildren filters those out.
std::vector<std::pair<OBJID, DWORD>> TObjectContainer::childItems(const HEAPSTG_DESCRIPTOR_tag& d) {
  std::vector<std::pair<OBJID, DWORD>> out;
  if (!(d.flags & HEAPSTG_F_STORAGE)) return out;
  const DWORD n = heapAccess_->ArrayCount(d.children);
  // The loop reads into a fixed 24-byte buffer and decodes that layout, so an array with any other
  // element size counts as having no children.
  if (n == 0 || heapAccess_->ArrayElementSize(d.children) != 24) return out;
  out.reserve(n);
  BYTE item[24];
  for (DWORD i = 0; i < n; ++i) {
    // A failed read ends the list, and the caller gets the items read before it.
    if (FAILED(heapAccess_->ReadElement(d.children, i, item))) break;
    qx::ByteReader r(std::span<const BYTE>(item, 24));
    OBJID id;
    DWORD link = 0;
    qx::readObjid(r, id);
    r.u32(link);
    out.emplace_back(id, link);
  }
  return out;
}

std::vector<OBJID> TObjectContainer::existingChildren(const OBJID& parent) {
  std::vector<OBJID> out;
  HEAPSTG_DESCRIPTOR_tag d{};
  if (!record(parent, &d)) return out;
  for (const auto& [id, link] : childItems(d))
    if (exists(id)) out.push_back(id);
  return out;
}

bool TObjectContainer::findChild(const OBJID& parent, std::u16string_view name, OBJID* child) {
  HEAPENTRY_tag c{};
  // A string_view need not end with a zero, and FindChild takes a zero-terminated name, so the
  // name is copied first.
  const std::u16string n(name);
  // Compared with S_OK rather than tested with FAILED, so that a success code such as S_FALSE also
  // counts as not found.
  if (heapStorage_->FindChild(toEntry(parent), n.c_str(), &c, nullptr, nullptr) != S_OK) return false;
  const OBJID id = toObjid(c);
  if (!exists(id)) return false;
  if (child) *child = id;
  return true;
}

void TObjectContainer::setFlags(const OBJID& id, DWORD flags) { heapStorage_->SetFlags(toEntry(id), flags); }

// ---------------------------------------------------------------------------------------------
// Named streams

HRESULT TObjectContainer::readStream(const OBJID& owner, const char16_t* name, DWORD flags, std::vector<BYTE>& out) {
  out.clear();
  qx::ComPtr<IStream> s;
  HRESULT hr = S_OK;
  const HEAPENTRY_tag parent = toEntry(owner);
  heapStorage_->CreateStream(flags, name, &s, &parent,
                             HEAPSTG_MODE_OPEN_EXISTING | HEAPSTG_MODE_MUST_EXIST | HEAPSTG_MODE_READONLY, &hr);
  if (FAILED(hr)) return hr;
  if (!s) return E_FAIL;
  BYTE buf[4096];
  for (;;) {
    ULONG got = 0;
    hr = s->Read(buf, sizeof(buf), &got);
    if (FAILED(hr)) return hr;
    out.insert(out.end(), buf, buf + got);
    // A block that is not full marks the end. A stream of 5000 bytes is read as 4096 and 904; one
    // of exactly 4096 needs a second read, which returns 0 bytes.
    if (got < sizeof(buf)) break;
  }
  return S_OK;
}

// Replaces the whole content. Unlike readStream it does not demand that the stream exists, since
// setupSystemObjects and the link lists also use it for the first write.
HRESULT TObjectContainer::writeStream(const OBJID& owner, const char16_t* name, DWORD flags,
                                      const std::vector<BYTE>& data) {
  qx::ComPtr<IStream> s;
  HRESULT hr = S_OK;
  const HEAPENTRY_tag parent = toEntry(owner);
  heapStorage_->CreateStream(flags, name, &s, &parent, HEAPSTG_MODE_OPEN_EXISTING, &hr);
  if (FAILED(hr)) return hr;
  if (!s) return E_FAIL;
  ULARGE_INTEGER size{};
  size.QuadPart = data.size();
  // The size is set before writing so that nothing of longer old content stays behind: 24 bytes
  // written over 44 would otherwise leave 20 old bytes at the end. Empty data leaves a stream of
  // length zero.
  hr = s->SetSize(size);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (!data.empty()) hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
  return hr;
}

// The stream holds a 4-byte count and then the ids. A missing or unreadable stream gives an empty
// list, which the caller cannot tell from a source without links.
std::vector<OBJID> TObjectContainer::readLinkList(const OBJID& source) {
  std::vector<OBJID> out;
  std::vector<BYTE> b;
  if (FAILED(readStream(source, kLinkTargets, kInternalEntry, b))) return out;
  qx::ByteReader r(b);
  DWORD n = 0;
  if (!r.u32(n)) return out;
  for (DWORD i = 0; i < n; ++i) {
    OBJID id;
    // A count larger than the data ends here: with a count of 3 in a stream of 44 bytes, the two
    // ids that are present are returned.
    if (!qx::readObjid(r, id)) break;
    out.push_back(id);
  }
  return out;
}

// Two links make 4 + 2 * 20 = 44 bytes. appendLink relies on this exact relation between count and
// length to add an entry in place.
HRESULT TObjectContainer::writeLinkList(const OBJID& source, const std::vector<OBJID>& links) {
  std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
  w.u32(static_cast<DWORD>(links.size()));
  for (const OBJID& id : links) qx::writeObjid(w, id);
  return writeStream(source, kLinkTargets, kInternalEntry, wbuf);
}

// A list whose length matches its count gets the new entry at its end and its count raised in
// place: a source of many links (a model every machine is built on) rewrote its whole list for
// each, which made adding n links cost n squared. Any other list is rewritten whole, as before.
HRESULT TObjectContainer::appendLink(const OBJID& source, const OBJID& link) {
  qx::ComPtr<IStream> s;
  HRESULT hr = S_OK;
  const HEAPENTRY_tag parent = toEntry(source);
  heapStorage_->CreateStream(kInternalEntry, kLinkTargets, &s, &parent, HEAPSTG_MODE_OPEN_EXISTING, &hr);
  if (SUCCEEDED(hr) && s) {
    const LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    BYTE head[4] = {};
    ULONG got = 0;
    if (SUCCEEDED(s->Seek(zero, STREAM_SEEK_END, &end)) && SUCCEEDED(s->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
        SUCCEEDED(s->Read(head, sizeof head, &got)) && got == sizeof head) {
      const DWORD n = qx::getU32(head);
      // With n = 2 the stream must be 44 bytes long; the new id then goes to offset 44 and the
      // count becomes 3. The product is taken in 64 bits so that a large count cannot wrap to a
      // matching length, and the largest count is refused because n + 1 would become 0.
      if (n < 0xFFFFFFFFu && end.QuadPart == sizeof head + uint64_t{n} * qx::kObjidSize) {
        std::vector<BYTE> entry;
        qx::ByteWriter w(entry);
        qx::writeObjid(w, link);
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(end.QuadPart);
        ULONG written = 0;
        if (FAILED(hr = s->Seek(at, STREAM_SEEK_SET, nullptr)) ||
            FAILED(hr = s->Write(entry.data(), static_cast<ULONG>(entry.size()), &written)))
          return hr;
        // The count is raised last. If writing the entry fails, the stored count still covers just
        // the old links, and a length that no longer matches it sends the next append to the full
        // rewrite.
        qx::putU32(head, n + 1);
        if (FAILED(hr = s->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
        return s->Write(head, sizeof head, &written);
      }
    }
  }
  // A stream that is new or too short for a count also comes here: the list reads as empty and is
  // written with the one link.
  std::vector<OBJID> links = readLinkList(source);
  links.push_back(link);
  return writeLinkList(source, links);
}

// Returns the stored id without checking that the source still exists. The output is set only when
// a whole id could be read.
bool TObjectContainer::readLinkSourceRaw(const OBJID& object, OBJID* source) {
  std::vector<BYTE> b;
  if (FAILED(readStream(object, kLinkSource, kInternalEntry, b))) return false;
  qx::ByteReader r(b);
  OBJID id;
  if (!qx::readObjid(r, id)) return false;
  *source = id;
  return true;
}

HRESULT TObjectContainer::writeLinkSource(const OBJID& object, const OBJID& source) {
  std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
  qx::writeObjid(w, source);
  return writeStream(object, kLinkSource, kInternalEntry, wbuf);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

HRESULT TObjectContainer::InitContainer(IUnknown* pManager, LPCWSTR pszBasePath, DWORD dwMode, LPCWSTR pszName) {
  if (!pszBasePath || !pszName) return E_POINTER;
  if (!closed_.load() || heapAccess_) return E_UNEXPECTED;  // already open
  HRESULT hr = initParts(pManager, pszBasePath, dwMode);
  if (FAILED(hr)) {
    // The closed flag is still set at this point and Close would return without doing anything, so
    // the cleanup is done by hand. releaseAll does not touch the trend file, which is why it is
    // closed separately.
    releaseAll();
    qx::ComPtr<IFileAccess> fa;
    if (trendFile_ && SUCCEEDED(trendFile_->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
    trendFile_.reset();
    return hr;
  }
  {
    std::lock_guard<std::mutex> l(archiveMutex_);
    // Allows OpenGlobalObject to hold the archive object. takeArchive turns this off when a
    // container closes, so it has to be turned on again for every opening.
    keepArchive_ = true;
  }
  // Cleared before the object file is opened, because checkVersion goes through OpenGlobalObject,
  // which fails on a closed container.
  closed_.store(false);
  hr = openObjectFile(pszName, pszBasePath, dwMode);
  // Automatic run objects start, with their dependencies, on the opening thread once the file is
  // open; no lock is held, so they may call back from other threads.
  if (SUCCEEDED(hr) && runObjects_) runObjects_->RunAllObjects();
  if (FAILED(hr)) {
    // Nothing of a container that could not be opened stays open: its files are released
    // unchanged.
    if (heapAccess_) {
      Close();
    } else {
      closed_.store(true);
      releaseAll();
      qx::ComPtr<IFileAccess> fa;
      if (trendFile_ && SUCCEEDED(trendFile_->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
      trendFile_.reset();
    }
  }
  return hr;
}

// The order matters: the event source takes the thread pool, so the pool is created and
// initialised first. On a failure the parts made so far stay in their members for InitContainer to
// release.
HRESULT TObjectContainer::initParts(IUnknown* pManager, LPCWSTR pszBasePath, DWORD dwMode) {
  std::printf("\n InitContainer begin");
  std::fflush(stdout);
  IUnknown* outer = GetControllingUnknown();

  // The class table.
  HRESULT hr = CreateClassEnumerator(outer, classEnumInner_.put());
  if (FAILED(hr)) return hr;
  {
    qx::ComPtr<IClassEnumerator> ce;
    hr = classEnumInner_->QueryInterface(IID_IClassEnumerator, ce.put_void());
    if (FAILED(hr)) return hr;
    // The query added a reference to the container itself.
    IClassEnumerator* raw = ce.detach();
    hr = classes_.Fill(raw);
    // Released before the result is looked at, so the failure path gives the reference back too. A
    // reference kept here would count on the container itself and keep it alive for good.
    raw->Release();
    if (FAILED(hr)) return hr;
  }

  // The thread pool, aggregated.
  hr = CoCreateInstance(CLSID_ThreadPoolManager, outer, CLSCTX_ALL, IID_IUnknown, poolInner_.put_void());
  if (FAILED(hr)) return hr;
  hr = poolInner_->QueryInterface(IID_IThreadPoolManager, reinterpret_cast<void**>(&pool_));
  if (FAILED(hr)) return hr;
  // Without this release the container would hold a reference to itself through the pool, and its
  // count could not reach zero.
  outer->Release();  // the pointer stays usable while the inner object lives
  hr = pool_->Init(nullptr);
  if (FAILED(hr)) return hr;

  // Null stays in place when there is no manager or when it lacks the private interface; neither
  // is an error. As no reference is held, the manager must outlive its use here.
  manager_ = nullptr;
  if (pManager) {
    IPrivateContainerManager* m = nullptr;
    if (SUCCEEDED(pManager->QueryInterface(IID_IPrivateContainerManager, reinterpret_cast<void**>(&m))) && m) {
      manager_ = m;
      m->Release();  // kept without a reference
    }
  }

  events_ = std::make_unique<TContainerEventSource>(outer, static_cast<IObjectContainer*>(this), pool_);

  // The multi-event source, aggregated.
  hr = CoCreateInstance(CLSID_MultiEventSource, outer, CLSCTX_ALL, IID_IUnknown, multiEventInner_.put_void());
  if (FAILED(hr)) return hr;
  {
    IAgregateInit* init = nullptr;
    hr = multiEventInner_->QueryInterface(IID_IAgregateInit, reinterpret_cast<void**>(&init));
    if (FAILED(hr)) return hr;
    hr = init->Init(outer, static_cast<IObjectContainer*>(this), nullptr, nullptr, 0, nullptr);
    init->Release();
    if (FAILED(hr)) return hr;
  }

  // The trend file: opened with the mode; created only when it does not exist, so an existing
  // file that cannot be opened is never replaced.
  hr = CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, trendFile_.put_void());
  if (FAILED(hr)) return hr;
  trendFilePath_ = std::u16string(pszBasePath) + u".tnd";
  {
    BOOL created = FALSE;
    hr = trendFile_->Open(trendFilePath_.c_str(), dwMode == qx::kContainerCreate ? CREATE_NEW : OPEN_EXISTING, &created);
    if (FAILED(hr)) {
      // CREATE_NEW fails when the file exists, so the second attempt succeeds only for a missing
      // file. If both fail, the first error is returned, since it tells why the existing file
      // could not be opened.
      const HRESULT first = hr;
      hr = trendFile_->Open(trendFilePath_.c_str(), CREATE_NEW, &created);
      if (FAILED(hr)) return first;
    }
  }

  return S_OK;
}

// Works on local pointers until the file has been opened and, if it already existed, checked. A
// failure before that leaves the heap members empty, which InitContainer uses to choose its
// cleanup.
HRESULT TObjectContainer::openObjectFile(LPCWSTR name, LPCWSTR basePath, DWORD mode) {
  name_ = name;
  basePath_ = basePath;
  objectFile_ = basePath_ + u".cfg";
  mode_ = mode;
  std::printf("\n try create %s ", utf8(objectFile_).c_str());
  std::fflush(stdout);

  qx::ComPtr<IHeapInit> init;
  HRESULT hr = CoCreateInstance(CLSID_HeapDbOnFile, nullptr, CLSCTX_ALL, IID_IHeapInit, init.put_void());
  if (FAILED(hr)) return hr;
  init->SetGranularity(4);
  qx::ComPtr<IHeapAccess> access;
  qx::ComPtr<IHeapStorage> storage;
  hr = init->QueryInterface(IID_IHeapAccess, access.put_void());
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IHeapStorage, storage.put_void());
  if (FAILED(hr)) return hr;
  BOOL created = FALSE;
  hr = init->Open(objectFile_.c_str(), mode == qx::kContainerCreate ? CREATE_NEW : OPEN_EXISTING, &created);
  if (FAILED(hr)) return hr;

  if (!created) {
    // The file must be a container's, with a root block of the right size, before anything is
    // written to it.
    GUID id{};
    if (FAILED(init->GetHeapId(&id)) || id != CLSID_ObjectContainer) {
      std::printf("\nCan't open container %s ", utf8(name_).c_str());
      std::fflush(stdout);
      qx::ComPtr<IFileAccess> fa;
      if (SUCCEEDED(init->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
      return E_FAIL;
    }
    const DWORD rootHandle = access->GetRoot();
    // Checked before the read because the block goes into a buffer of fixed size and is decoded by
    // position.
    if (rootHandle == HEAP_INVALID_HANDLE || access->HandleSize(rootHandle) != kRootRecordSize) {
      qx::ComPtr<IFileAccess> fa;
      if (SUCCEEDED(init->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
      return kBadRootBlock;
    }
    BYTE raw[kRootRecordSize];
    hr = access->Read(rootHandle, 0, kRootRecordSize, raw);
    if (FAILED(hr)) return hr;
    root_ = decodeRootRecord(raw);
  }

  {
    // enter and Close copy the heap pointer under this mutex, so it is published under it as well.
    // From here on, a failure is cleaned up through Close.
    std::lock_guard<std::mutex> l(lifeMutex_);
    heapInit_ = init;
    heapAccess_ = access;
    heapStorage_ = storage;
  }
  // Held until this function returns. checkVersion takes the same lock again through
  // OpenGlobalObject, so the lock has to allow nesting on one thread.
  HeapLock lock(heapAccess_.get());
  if (!created) heapStorage_->SetNotifySink(static_cast<IHeapStorageNotify*>(this));
  if (created) {
    hr = init->SetHeapId(CLSID_ObjectContainer);
    if (FAILED(hr)) return hr;
    const DWORD rootHandle = access->ResizeRoot(kRootRecordSize);
    if (rootHandle == HEAP_INVALID_HANDLE) return E_OUTOFMEMORY;
    root_ = RootRecord{};
    root_.tagCounter = 0;
    HRESULT r1 = S_OK, r2 = S_OK;
    {
      DepthGuard sys(context().systemDepth);
      root_.root = toObjid(storage->CreateStorage(F_OBJ_CREATED, u"", nullptr, nullptr, &CLSID_RootNode, 0, &r1));
      root_.systemRoot = toObjid(storage->CreateStorage(F_OBJ_EXISTS, u"", nullptr, nullptr, nullptr, 0, &r2));
    }
    if (FAILED(r1)) return r1;
    if (FAILED(r2)) return r2;
    // The two roots are written before the container listens to the heap: the tag counter
    // starts at 0.
    heapStorage_->SetNotifySink(static_cast<IHeapStorageNotify*>(this));
    // The versions must be in root_ before it is encoded, because the block written below is what
    // a later opening reads back and compares.
    std::copy(std::begin(kFormatVersion), std::end(kFormatVersion), root_.format);
    std::copy(std::begin(kDatabaseVersion), std::end(kDatabaseVersion), root_.database);
    BYTE raw[kRootRecordSize];
    encodeRootRecord(root_, raw);
    hr = access->Write(rootHandle, 0, kRootRecordSize, raw);
    if (FAILED(hr)) return hr;
    init->Flush();
    setupSystemObjects();
    // checkVersion is skipped for a new file: it was just given the current versions, and its
    // table of global objects is still empty, so there is no archive to compare with.
    return S_OK;
  }
  setupSystemObjects();
  return checkVersion();
}

// Runs for new and existing files, so a file that lacks one of these objects gets it at the next
// opening. The results of CreateObject are not examined; the lookups by name that follow decide
// whether an object is there.
void TObjectContainer::setupSystemObjects() {
  static const char16_t* const kNames[] = {u"ROOT_RUNOBJECT", u"ROOT_EVENTLOG", u"ROOT_ROLLBACK", u"ROOT_GLOBALOBJ"};
  {
    DepthGuard sys(context().systemDepth);
    for (const char16_t* n : kNames) CreateObject(&root_.systemRoot, n, nullptr, INVALID_GUID, nullptr);
  }
  // Returns the heap handle of an array, which is kept as 4 bytes in a stream of a system object.
  // If the stream is missing or short, or its handle does not lead to an array of the expected
  // element size, a new empty array is made and its handle stored instead; entries are not carried
  // over.
  auto handleStream = [&](const char16_t* owner, const char16_t* stream, DWORD itemSize) -> DWORD {
    OBJID o;
    if (!findChild(root_.systemRoot, owner, &o)) return HEAP_INVALID_HANDLE;
    std::vector<BYTE> b;
    DWORD h = HEAP_INVALID_HANDLE;
    if (SUCCEEDED(readStream(o, stream, kInternalEntry, b)) && b.size() >= 4) std::memcpy(&h, b.data(), 4);
    if (h == HEAP_INVALID_HANDLE || heapAccess_->ArrayElementSize(h) != itemSize ||
        heapAccess_->HandleSize(h) == 0) {
      h = heapAccess_->NewArray(nullptr, itemSize, 0);
      std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
      w.u32(h);
      writeStream(o, stream, kInternalEntry, wbuf);
    }
    return h;
  };
  rollbackQueue_ = handleStream(u"ROOT_ROLLBACK", kRollbackQueue, kJournalEntrySize);
  // 36 bytes are a 16-byte class id and a 20-byte object id, the item that the global object
  // methods below read and write.
  globalObjects_ = handleStream(u"ROOT_GLOBALOBJ", kGlobalObjects, 36);
  OBJID home;
  if (findChild(root_.systemRoot, u"ROOT_RUNOBJECT", &home)) {
    // This object survives Close, so a second opening reuses it and gives it the home found in the
    // newly opened file.
    if (!runObjects_) runObjects_ = std::make_unique<TRunObjectContainer>(this, home);
    runObjects_->setHome(home);
    // A failed load is printed and does not stop the container from opening.
    const HRESULT hr = runObjects_->Load();
    if (FAILED(hr))
      std::printf("\n running objects of %s not loaded: 0x%08X", utf8(name_).c_str(), static_cast<unsigned>(hr));
  }
}

HRESULT TObjectContainer::checkVersion() {
  qx::ComPtr<IDBVersionInfo> vi;
  HRESULT hr = OpenGlobalObject(CLSID_Archive, IID_IDBVersionInfo, vi.put_void());
  // No archive object registered: nothing to compare with. A registered one that cannot be
  // opened is a failure of the container.
  if (hr == kNotRegistered) return S_OK;
  if (FAILED(hr)) return hr;
  if (!vi) return E_NOINTERFACE;
  // The database records two triples: the current one (the container format it was made for)
  // and the compatible one (the database version). The root's database version is compared with
  // the compatible triple, which is what an update writes beside the format.
  DWORD d[3] = {0, 0, 0};
  hr = vi->ReadVersion(nullptr, d);
  // S_FALSE is a success code, so it must be caught before the FAILED test or the zeros in d would
  // be compared as a version.
  if (hr == S_FALSE) return kNoDbVersion;
  if (FAILED(hr)) return hr;
  const DWORD* s = root_.database;
  // The file and its database must agree before anything else is judged, so a mismatch is reported
  // even when the file is also older or newer than kDatabaseVersion.
  if (compare3(s, d) != 0) return kVersionMismatch;
  const int c = compare3(s, kDatabaseVersion);
  if (c == 0) return S_OK;
  if (c > 0) return kVersionNewer;
  static const DWORD kOne[3] = {1, 0, 0}, kOneOne[3] = {1, 1, 0}, kF0[3] = {3, 0, 0}, kF23[3] = {3, 0, 23};
  if (compare3(s, kOne) == 0) return kVersionTooOld;
  // Reached only for a file older than kDatabaseVersion. Database version {1,1,0} with format
  // {3,0,5} is unsupported; the same version with format {3,0,23} is merely older, because the
  // upper bound is excluded.
  if (compare3(root_.format, kF0) >= 0 && compare3(root_.format, kF23) < 0 && compare3(s, kOneOne) == 0)
    return kVersionUnsupported;
  return kVersionOlder;
}

HRESULT TObjectContainer::Close() {
  // Declared before the heap lock and therefore destroyed after it, so the lock is given back on a
  // heap that is still referenced although the members are already empty.
  qx::ComPtr<IHeapAccess> a;
  {
    std::lock_guard<std::mutex> l(lifeMutex_);
    a = heapAccess_;
  }
  if (!a || closed_.load()) return E_FAIL;
  // Open objects are told first, still with the container open: what they let go of may stop
  // threads that wait for the container.
  tellOpenObjectsClosing();
  // The held archive goes while the container is still open: its release may still read it.
  takeArchive().reset();
  // Run objects stop before the heap lock is taken: their Stop may call back from any thread.
  const HRESULT result = runObjects_ ? runObjects_->StopAllObjects() : S_OK;
  HeapLock lock(a.get());
  // Two threads can both pass the first test above. The exchange under the heap lock lets one of
  // them take the container apart, and the other gets E_FAIL.
  if (closed_.exchange(true)) return E_FAIL;
  std::printf("close %s", utf8(name_).c_str());
  std::fflush(stdout);
  if (runObjects_) runObjects_->Detach();
  events_.reset();
  // The heap keeps no way to notify the container while its files are flushed and closed.
  if (heapStorage_) heapStorage_->SetNotifySink(nullptr);
  qx::ComPtr<IHeapInit> objectFile, trendFile;
  {
    // A thread in enter copies either the old pointer or null. With the old one it waits for the
    // heap lock and then finds the container closed.
    std::lock_guard<std::mutex> l(lifeMutex_);
    objectFile = std::move(heapInit_);
    heapAccess_.reset();
    heapStorage_.reset();
    trendFile = std::move(trendFile_);
  }
  if (objectFile) {
    objectFile->Flush();
    qx::ComPtr<IFileAccess> fa;
    if (SUCCEEDED(objectFile->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
  }
  releaseAll();
  if (trendFile) {
    trendFile->Flush();
    qx::ComPtr<IFileAccess> fa;
    if (SUCCEEDED(trendFile->QueryInterface(IID_IFileAccess, fa.put_void()))) fa->Close();
  }
  // This is the result of stopping the run objects; the container is closed even when it is a
  // failure.
  return result;
}

void TObjectContainer::tellOpenObjectsClosing() {
  std::vector<qx::ComPtr<IClassObjectFactory>> used;
  {
    std::lock_guard<std::mutex> l(factoryMutex_);
    // The list holds a reference to each factory, so they stay alive during the calls even if the
    // map is emptied meanwhile. Factories without IContainerClosing are passed over.
    for (auto& [clsid, f] : factories_)
      if (f) used.push_back(f);
  }
  // Outside the factory lock: an object's answer may open or release objects.
  for (auto& f : used) {
    qx::ComPtr<IContainerClosing> closing;
    if (SUCCEEDED(f->QueryInterface(IID_IContainerClosing, closing.put_void())) && closing)
      closing->ContainerClosing(static_cast<IObjectContainer*>(this));
  }
}

// May be called repeatedly and on a container that was only partly built, as after a failure in
// initParts. It leaves the heap pointers, the trend file and the run objects to its callers.
void TObjectContainer::releaseAll() {
  takeArchive().reset();
  events_.reset();
  classes_.Clear();
  classEnumInner_.reset();
  if (pool_) {
    // Only cleared, not released: its reference was given back in initParts. It goes before the
    // inner object that it points into.
    pool_ = nullptr;
  }
  poolInner_.reset();
  multiEventInner_.reset();
  localHandler_ = nullptr;
  // The map is declared outside the locked block, so the factories are released after the mutex is
  // free, and what their release runs may take it again.
  std::map<GUID, qx::ComPtr<IClassObjectFactory>> f;
  {
    std::lock_guard<std::mutex> l(factoryMutex_);
    f.swap(factories_);
    factoriesFilled_ = false;
  }
}

// ---------------------------------------------------------------------------------------------
// IPrivateContainer

HRESULT TObjectContainer::OpenObjectStorage(DWORD dwFlags, const OBJID* pObject, IStorage** ppStorage) {
  if (ppStorage) *ppStorage = nullptr;
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject || !ppStorage) return E_POINTER;
  const char16_t* name = nullptr;
  DWORD flags = 0;
  if (dwFlags & F_OBJ_SHARED_STORAGE) {
    name = kSharedStorage;
    flags = F_OBJ_SHARED_STORAGE;
  } else if (dwFlags & F_OBJ_PRIVATE_STORAGE) {
    name = kPrivateStorage;
    flags = F_OBJ_PRIVATE_STORAGE;
  } else {
    return E_INVALIDARG;
  }
  HEAPSTG_DESCRIPTOR_tag d{};
  {
    DepthGuard see(context().seeDeletedDepth);
    if (!record(*pObject, &d)) return E_HANDLE;
  }
  HRESULT hr = S_OK;
  const HEAPENTRY_tag parent = toEntry(*pObject);
  heapStorage_->CreateStorage(flags, name, ppStorage, &parent, nullptr, HEAPSTG_MODE_OPEN_EXISTING, &hr);
  return hr;
}

HRESULT TObjectContainer::Flush() {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  heapInit_->Flush();
  if (trendFile_) trendFile_->Flush();
  return S_OK;
}

HRESULT TObjectContainer::GetContainerName(DWORD cch, LPWSTR pszBuffer) {
  if (closed_.load()) return E_FAIL;
  return copyName(name_, cch, pszBuffer);
}

HRESULT TObjectContainer::GetContainerPath(DWORD cch, LPWSTR pszBuffer) {
  if (closed_.load()) return E_FAIL;
  return copyName(basePath_, cch, pszBuffer);
}

// ---------------------------------------------------------------------------------------------
// Global objects (the table of 36-byte items: class, object)

namespace {
struct GlobalItem {
  GUID clsid;
  OBJID object;
};
}  // namespace

// Keeps one entry per class. An existing entry is overwritten in place if bReplace is set and
// otherwise refused with kNameUsed; a new class is added at index n, the end.
HRESULT TObjectContainer::RegisterGlobalObject(REFCLSID clsid, const OBJID* pObject, BOOL bReplace) {
  // A new registration of the archive lets the held one go (released after the lock).
  qx::ComPtr<IUnknown> dropped;
  if (clsid == CLSID_Archive && pObject) {
    std::lock_guard<std::mutex> l(archiveMutex_);
    // The held object is dropped before the registration is known to succeed. If it is then
    // refused, the next OpenGlobalObject simply opens the registered one again.
    if (archive_ && archiveId_ != *pObject) {
      dropped = std::move(archive_);
      archiveId_ = INVALID_OBJID;
    }
  }
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  const DWORD n = heapAccess_->ArrayCount(globalObjects_);
  BYTE item[36];
  for (DWORD i = 0; i < n; ++i) {
    // An item that cannot be read is skipped, so that it does not hide the entries after it.
    if (FAILED(heapAccess_->ReadElement(globalObjects_, i, item))) continue;
    GUID c;
    std::memcpy(&c, item, 16);
    if (c != clsid) continue;
    if (!bReplace) return kNameUsed;
    std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
    w.guid(clsid);
    qx::writeObjid(w, *pObject);
    return heapAccess_->WriteElement(globalObjects_, i, wbuf.data());
  }
  std::vector<BYTE> wbuf;
  qx::ByteWriter w(wbuf);
  w.guid(clsid);
  qx::writeObjid(w, *pObject);
  return heapAccess_->InsertElement(globalObjects_, wbuf.data(), n);
}

// Removes the entry only when class and object both match. S_FALSE means that there was nothing to
// remove: the class is absent or is registered for another object.
HRESULT TObjectContainer::UnregisterGlobalObject(REFCLSID clsid, const OBJID* pObject) {
  qx::ComPtr<IUnknown> dropped;
  if (clsid == CLSID_Archive && pObject) {
    std::lock_guard<std::mutex> l(archiveMutex_);
    if (archive_ && archiveId_ == *pObject) {
      dropped = std::move(archive_);
      archiveId_ = INVALID_OBJID;
    }
  }
  Guard g = enter();
  if (!g.open) return E_FAIL;
  if (!pObject) return E_POINTER;
  const DWORD n = heapAccess_->ArrayCount(globalObjects_);
  BYTE item[36];
  for (DWORD i = 0; i < n; ++i) {
    if (FAILED(heapAccess_->ReadElement(globalObjects_, i, item))) continue;
    qx::ByteReader r(std::span<const BYTE>(item, 36));
    GUID c;
    OBJID o;
    r.guid(c);
    qx::readObjid(r, o);
    if (c != clsid) continue;
    if (o != *pObject) return S_FALSE;
    return heapAccess_->RemoveElement(globalObjects_, i);
  }
  return S_FALSE;
}

namespace {
// Both callers hold the container's guard while this walks the array. The output is written only
// when the class is found.
bool findGlobal(IHeapAccess* a, DWORD list, REFCLSID clsid, OBJID* out) {
  const DWORD n = a->ArrayCount(list);
  BYTE item[36];
  for (DWORD i = 0; i < n; ++i) {
    if (FAILED(a->ReadElement(list, i, item))) continue;
    qx::ByteReader r(std::span<const BYTE>(item, 36));
    GUID c;
    OBJID o;
    r.guid(c);
    qx::readObjid(r, o);
    if (c == clsid) {
      *out = o;
      return true;
    }
  }
  return false;
}
}  // namespace

HRESULT TObjectContainer::GetGlobalObjectInfo(REFCLSID clsid, DWORD dwMask, OBJINFO_tag* pInfo) {
  Guard g = enter();
  if (!g.open) return E_FAIL;
  OBJID o;
  if (!findGlobal(heapAccess_.get(), globalObjects_, clsid, &o)) return kNotRegistered;
  return GetObjectsInfo(&o, 1, dwMask, pInfo);
}

// The id is looked up under the guard, but the object is opened and queried after that scope ends,
// so this method does not hold the heap lock while the object's own code runs. The archive is kept
// after its first opening and reused for later requests.
HRESULT TObjectContainer::OpenGlobalObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  OBJID o;
  qx::ComPtr<IUnknown> held;
  {
    Guard g = enter();
    if (!g.open) return E_FAIL;
    if (!findGlobal(heapAccess_.get(), globalObjects_, clsid, &o)) return kNotRegistered;
    if (clsid == CLSID_Archive) {
      std::lock_guard<std::mutex> l(archiveMutex_);
      // The id is compared as well, so an object held for an earlier registration is not returned
      // for a new one.
      if (archive_ && archiveId_ == o) held = archive_;
    }
  }
  if (!ppv) return E_POINTER;
  if (held) return held->QueryInterface(riid, ppv);
  if (clsid != CLSID_Archive) return OpenObject(&o, nullptr, riid, ppv, 0);
  qx::ComPtr<IUnknown> opened;
  HRESULT hr = OpenObject(&o, nullptr, IID_IUnknown, opened.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!opened) return E_FAIL;
  hr = opened->QueryInterface(riid, ppv);
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> replaced;
  {
    std::lock_guard<std::mutex> l(archiveMutex_);
    // takeArchive clears keepArchive_ under the same mutex, so an opening that finishes during a
    // close does not store the archive again. The object replaced here is released after the mutex
    // is free.
    if (keepArchive_ && !closed_.load()) {
      replaced = std::move(archive_);
      archive_ = std::move(opened);
      archiveId_ = o;
    }
  }
  return hr;
}

// Hands the object to the caller so that its release happens outside the mutex. Holding stays off
// until the next InitContainer.
qx::ComPtr<IUnknown> TObjectContainer::takeArchive() {
  std::lock_guard<std::mutex> l(archiveMutex_);
  keepArchive_ = false;
  archiveId_ = INVALID_OBJID;
  return std::move(archive_);
}

// ---------------------------------------------------------------------------------------------
// Local events and client events

HRESULT TObjectContainer::Advise(IEventHandler* pSink, DWORD*, DWORD, DWORD) {
  if (closed_.load()) return E_FAIL;
  // There is one handler: a second Advise replaces the first. No cookie is written, and Unadvise
  // clears the handler whatever cookie it is given.
  localHandler_ = pSink;
  return S_OK;
}

HRESULT TObjectContainer::Unadvise(DWORD) {
  if (closed_.load()) return E_FAIL;
  localHandler_ = nullptr;
  return S_OK;
}

HRESULT TObjectContainer::Notify(DWORD dwCode, const OBJID* pObject) {
  if (!pObject) return E_POINTER;
  // Raised whether the container is open or not; a closed container has no subscribers left.
  Guard g = enter();
  // The guard's open flag is deliberately not tested; when the container is open, the event is
  // raised under the heap lock.
  fire(dwCode, *pObject);
  return S_OK;
}

}  // namespace Monitor
