// TTrendStorageBase: the trend list of one object and its records in the trend heap file.
#include <cstring>
#include <vector>

#include "heapstream.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxfw/conthelper.h"
#include "qxfw/registry.h"
#include "qxutilcls/textcoder.h"
#include "trendstorage.h"
#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

namespace qx::trendstg {

DWORD TrendNameHash(const char16_t* name) {
  if (!name || !*name) return 0;
  std::vector<uint8_t> bytes;
  for (const char16_t* p = name; *p; ++p) {
    bytes.push_back(static_cast<uint8_t>(*p));
    bytes.push_back(static_cast<uint8_t>(*p >> 8));
  }
  return tovik_win32::Crc32(bytes.data(), bytes.size());
}

HRESULT markDataDefined(IUnknown* owner, IUnknown* container) {
  if (!owner || !container) return E_UNEXPECTED;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = owner->QueryInterface(IID_IUnknownContainerObject, reinterpret_cast<void**>(object.put()));
  if (FAILED(hr)) return hr;
  mconthelper::TObjectInfo info;
  hr = object->GetObjectInfo(F_OBJINFO_OBJID, &info);
  if (FAILED(hr)) return hr;
  if (!info.nCount || !info.aObjectId) return E_FAIL;
  qx::ComPtr<IObjectDataDefined> defined;
  hr = container->QueryInterface(IID_IObjectDataDefined, reinterpret_cast<void**>(defined.put()));
  if (FAILED(hr)) return hr;
  hr = defined->SetDataDefined(&info.aObjectId[0], TRUE);
  return FAILED(hr) ? hr : S_OK;
}

void FillRecord(uint8_t* rec, const DATAATTR_tag& attr, const INSPDATA_tag& archId, DWORD handle) {
  putU32(rec + 0, attr.value0);
  putU32(rec + 4, attr.value1);
  putU32(rec + 8, static_cast<uint32_t>(attr.value2));
  putU32(rec + 12, static_cast<uint32_t>(attr.value3));
  putU32(rec + 16, static_cast<uint32_t>(archId.value0));
  putU32(rec + 20, 0);
  putU32(rec + 24, archId.time.dwLowDateTime);
  putU32(rec + 28, archId.time.dwHighDateTime);
  putU32(rec + 32, handle);
  putU32(rec + 36, 0);
}

void RecordToParts(const uint8_t* rec, int64_t time, DATAATTR_tag& attr, INSPDATA_tag& archId) {
  attr.time.dwLowDateTime = static_cast<DWORD>(time);
  attr.time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
  attr.value0 = getU32(rec + 0);
  attr.value1 = getU32(rec + 4);
  attr.value2 = static_cast<LONG>(getU32(rec + 8));
  attr.value3 = static_cast<LONG>(getU32(rec + 12));
  attr.value4 = static_cast<LONG>(getU32(rec + 32));
  attr.value5 = 0;
  archId.time.dwLowDateTime = getU32(rec + 24);
  archId.time.dwHighDateTime = getU32(rec + 28);
  archId.value0 = static_cast<LONG>(getU32(rec + 16));
  archId.value1 = 0;
}

namespace {

// The parts of a data object that a trend record is made of. In the data classes' naming, the
// 32-byte inspection data is the IDataAttr part, the four-word archive identity the IInspData
// part, and the serialisation (size, read, write) the IObjectSet part.
struct DataParts {
  qx::ComPtr<IDataAttr> attr;
  qx::ComPtr<IInspData> archId;
  qx::ComPtr<IObjectSet> body;
};

HRESULT QueryParts(IUnknown* pData, DataParts& parts, bool needBody) {
  if (!pData) return E_POINTER;
  if (FAILED(pData->QueryInterface(IID_IDataAttr, reinterpret_cast<void**>(parts.attr.put()))) ||
      FAILED(pData->QueryInterface(IID_IInspData, reinterpret_cast<void**>(parts.archId.put()))) ||
      (needBody && FAILED(pData->QueryInterface(IID_IObjectSet, reinterpret_cast<void**>(parts.body.put())))))
    return E_NOINTERFACE;
  return S_OK;
}

// A heap block stream on the stack of one operation. It is never handed out beyond the data
// object's read or write, so the single reference it is born with is dropped here.
class BlockStream {
 public:
  BlockStream() : stream_(new (std::nothrow) TStaticHeapStream(nullptr)) {}
  ~BlockStream() {
    if (stream_) stream_->NondelegatingRelease();
  }
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;
  TStaticHeapStream* operator->() { return stream_; }
  IStream* get() { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

 private:
  TStaticHeapStream* stream_;
};

// Holds a lock of an object for a scope: lock(TRUE) on entry, lock(FALSE) on leaving.
template <class I, HRESULT (I::*lock)(BOOL)>
class ScopedLock {
 public:
  explicit ScopedLock(I* object) : object_(object) { (object_->*lock)(TRUE); }
  ~ScopedLock() { (object_->*lock)(FALSE); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  I* object_;
};

// The heap's readers-writer lock.
using HeapWriteLock = ScopedLock<IHeapAccess, &IHeapAccess::WriteLock>;
// The heap file's own lock: what is changed while it is held is one change of the file, which a
// killed process never leaves half made.
using HeapLock = ScopedLock<IHeapAccess, &IHeapAccess::Lock>;
using AccessReadLock = ScopedLock<ITrendAccess, &ITrendAccess::Lock>;

// The whole content of a stream from its current position (at most `limit` bytes).
HRESULT ReadAll(IStream* stream, std::vector<uint8_t>& out, size_t limit) {
  out.clear();
  uint8_t chunk[4096];
  while (out.size() < limit) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return hr;
    out.insert(out.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  return S_OK;
}

constexpr size_t kMaxListBytes = size_t{64} << 20;

}  // namespace
}  // namespace qx::trendstg

using namespace qx::trendstg;
using qx::getU32;
using qx::putU32;

TTrendStorageBase::TTrendStorageBase(IUnknown* pUnkOuter) : TUnknownT(pUnkOuter) {}

TTrendStorageBase::~TTrendStorageBase() {
  m_trends.Clear();
  ReleaseDefaultAccess();
  if (m_pTrendDb) m_pTrendDb->Release();
  if (m_pHeap) m_pHeap->Release();
  if (m_pPrototype) m_pPrototype->Release();
}

HRESULT TTrendStorageBase::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAgregateInit) return ReturnInterface(static_cast<IAgregateInit*>(this), ppv);
  if (riid == IID_ILocalTextProperty) return ReturnInterface(static_cast<ILocalTextProperty*>(this), ppv);
  if (riid == IID_ITrendArchiveConfig) return ReturnInterface(static_cast<ITrendArchiveConfig*>(this), ppv);
  if (riid == IID_ITrendConfig) return ReturnInterface(static_cast<ITrendConfig*>(this), ppv);
  if (riid == IID_ITrendStorage) return ReturnInterface(static_cast<ITrendStorage*>(this), ppv);
  if (riid == IID_ITrendWriteData) return ReturnInterface(static_cast<ITrendWriteData*>(this), ppv);
  if (riid == IID_ITrendRecord) return ReturnInterface(static_cast<ITrendRecord*>(this), ppv);
  return TUnknown::NondelegatingQueryInterface(riid, ppv);
}

void TTrendStorageBase::ReleaseDefaultAccess() {
  if (m_pDefaultAccess) {
    m_pDefaultAccess->Release();
    m_pDefaultAccess = nullptr;
  }
}

// ---- list ----

// A null name is the first trend, whatever its name. A name must match both the checksum and
// the text: two names with the same CRC-32 are two trends.
tagTrendItem* TTrendStorageBase::FindTrend(LPCWSTR pszName) {
  if (!pszName) return m_trends.Count() ? m_trends[0] : nullptr;
  DWORD hash = TrendNameHash(pszName);
  std::u16string_view name(pszName);
  for (tagTrendItem* item : m_trends)
    if (item->nameHash == hash && item->name.view() == name) return item;
  return nullptr;
}

HRESULT TTrendStorageBase::OpenItem(tagTrendItem* pItem, ITrendAccess** ppAccess) {
  *ppAccess = nullptr;
  if (!pItem->access) {
    if (!m_pTrendDb) return E_UNEXPECTED;
    HRESULT hr = m_pTrendDb->OpenTrend(&pItem->address, 0, &pItem->access);
    // Records are read and written 40 bytes at a time: a ring of shorter ones is not used.
    DWORD dataSize = 0;
    if (SUCCEEDED(hr) && (FAILED(hr = m_pTrendDb->GetTrendInfo(pItem->address, nullptr, &dataSize)) ||
                          dataSize < kRecordSize)) {
      pItem->access->Release();
      if (SUCCEEDED(hr)) hr = kRingTooShort;
    }
    if (FAILED(hr)) {
      pItem->access = nullptr;
      return hr;
    }
  }
  pItem->access->AddRef();
  *ppAccess = pItem->access;
  return S_OK;
}

HRESULT TTrendStorageBase::NewRing(tagTrendItem* pItem) {
  if (!m_pTrendDb) return E_UNEXPECTED;
  pItem->address = m_pTrendDb->CreateTrend(0, pItem->maxRecords, kRecordSize);
  if (pItem->address.handle == HEAP_INVALID_HANDLE) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT TTrendStorageBase::EnsureDefaultTrend() {
  std::lock_guard lock(m_cs);
  if (!m_trends.Count()) {
    auto* item = new (std::nothrow) tagTrendItem;
    if (!item) return E_OUTOFMEMORY;
    HRESULT hr = NewRing(item);
    if (FAILED(hr) || m_trends.Add(item) < 0) {
      if (SUCCEEDED(hr)) m_pTrendDb->DeleteTrend(item->address, nullptr);
      delete item;
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
  }
  if (!m_pDefaultAccess) return OpenItem(m_trends[0], &m_pDefaultAccess);
  return S_OK;
}

HRESULT TTrendStorageBase::CreateNamedTrend(LPCWSTR pszName, tagTrendItem** ppItem) {
  *ppItem = nullptr;
  auto* item = new (std::nothrow) tagTrendItem;
  if (!item) return E_OUTOFMEMORY;
  item->name = pszName;
  item->nameHash = TrendNameHash(pszName);
  HRESULT hr = NewRing(item);
  if (FAILED(hr) || m_trends.Add(item) < 0) {
    if (SUCCEEDED(hr)) m_pTrendDb->DeleteTrend(item->address, nullptr);
    delete item;
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  *ppItem = item;
  return SaveList();
}

HRESULT TTrendStorageBase::OpenListStream(IStream** ppStream) {
  *ppStream = nullptr;
  if (!m_pStorage) return E_UNEXPECTED;
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  if (SUCCEEDED(m_pStorage->OpenStream(m_streamName.c_str(), nullptr, mode, 0, ppStream))) return S_OK;
  *ppStream = nullptr;
  return m_pStorage->CreateStream(m_streamName.c_str(), mode, 0, 0, ppStream);
}

// Reads the list as far as it is complete: an item cut short (a truncated or damaged stream)
// ends the list there instead of shifting every later field.
HRESULT TTrendStorageBase::LoadList() {
  std::lock_guard lock(m_cs);
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenListStream(stream.put());
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  hr = ReadAll(stream.get(), bytes, kMaxListBytes);
  if (FAILED(hr)) return hr;
  m_trends.Clear();
  ReleaseDefaultAccess();
  qx::ByteReader r(bytes.data(), bytes.size());
  uint32_t count = 0;
  bool complete = r.u32(count) || bytes.empty();
  for (uint32_t i = 0; complete && i < count; ++i) {
    uint32_t length = 0;
    complete = r.u32(length) && length <= kMaxStoredName && r.remaining() >= size_t{length} * 2;
    if (!complete) break;
    std::u16string name;
    for (uint32_t k = 0; k < length; ++k) {
      uint16_t c = 0;
      r.u16(c);
      name.push_back(static_cast<char16_t>(c));
    }
    if (auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    auto* item = new (std::nothrow) tagTrendItem;
    if (!item) return E_OUTOFMEMORY;
    uint32_t handle = 0;
    complete = r.u32(item->nameHash) && r.u32(item->type) && r.guid(item->address.guid) && r.u32(handle) &&
               r.u32(item->maxRecords);
    item->address.handle = handle;
    if (!complete || m_trends.Add(item) < 0) {
      delete item;
      break;
    }
    item->name = name.c_str();
  }
  hr = EnsureDefaultTrend();
  if (FAILED(hr)) return hr;
  return complete ? S_OK : S_FALSE;
}

// Writes the list from the start of the stream and cuts the stream to what was written.
HRESULT TTrendStorageBase::SaveList() {
  std::lock_guard lock(m_cs);
  qx::ComPtr<IStream> stream;
  HRESULT hr = OpenListStream(stream.put());
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> bytes;
  qx::ByteWriter w(bytes);
  w.u32(m_trends.Count());
  for (const tagTrendItem* item : m_trends) {
    std::u16string_view name = item->name.view();
    w.u32(static_cast<uint32_t>(name.size() + 1));
    w.utf16(name);
    w.u16(0);
    w.u32(item->nameHash);
    w.u32(item->type);
    w.guid(item->address.guid);
    w.u32(item->address.handle);
    w.u32(item->maxRecords);
  }
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  if (written != bytes.size()) return STG_E_MEDIUMFULL;
  ULARGE_INTEGER size{};
  size.QuadPart = bytes.size();
  stream->SetSize(size);  // a stream that cannot shrink keeps a tail that no reader looks at
  return S_OK;
}

// ---- IAgregateInit ----

HRESULT TTrendStorageBase::Init(IUnknown* pOwner, IUnknown* pContainer, IStorage* pStorage, const OBJID*,
                                DWORD dwMode, LPCWSTR pszStream) {
  std::lock_guard lock(m_cs);
  m_pOwner = pOwner;
  m_pContainer = pContainer;
  m_pStorage = pStorage;
  m_streamName = pszStream;
  if (!pContainer) return E_POINTER;
  qx::ComPtr<IContainerSystemObjects> system;
  HRESULT hr = pContainer->QueryInterface(IID_IContainerSystemObjects, reinterpret_cast<void**>(system.put()));
  if (FAILED(hr)) return hr;
  qx::ComPtr<ITrendDatabase> db;
  hr = system->GetSystemObject(qx::kSystemObjectTrendFile, IID_ITrendDatabase, reinterpret_cast<void**>(db.put()));
  if (FAILED(hr)) return hr;
  qx::ComPtr<IHeapAccess> heap;
  hr = db->QueryInterface(IID_IHeapAccess, reinterpret_cast<void**>(heap.put()));
  if (FAILED(hr)) return hr;
  ReleaseDefaultAccess();
  if (m_pTrendDb) m_pTrendDb->Release();
  if (m_pHeap) m_pHeap->Release();
  m_pTrendDb = db.detach();
  m_pHeap = heap.detach();
  if (dwMode == F_OPEN_CREATE || dwMode == F_OPEN_COPY) {
    hr = EnsureDefaultTrend();
    if (SUCCEEDED(hr)) hr = SaveList();
    if (FAILED(hr)) return hr;
  } else if (dwMode == F_OPEN_NORMAL) {
    hr = LoadList();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TTrendStorageBase::Detach() {
  std::lock_guard lock(m_cs);
  m_pOwner = nullptr;
  m_pContainer = nullptr;
  m_pStorage = nullptr;
  ReleaseDefaultAccess();
  if (m_pTrendDb) m_pTrendDb->Release();
  if (m_pHeap) m_pHeap->Release();
  if (m_pPrototype) m_pPrototype->Release();
  m_pTrendDb = nullptr;
  m_pHeap = nullptr;
  m_pPrototype = nullptr;
  return S_OK;
}

// Deletes the rings of the ordinary trends together with the data blocks of their records, and
// saves the list that remains (the archived trends), so that the stored list names no deleted
// ring.
HRESULT TTrendStorageBase::DeleteData() {
  std::lock_guard lock(m_cs);
  ReleaseDefaultAccess();
  std::vector<tagTrendItem*> kept;
  for (tagTrendItem*& item : m_trends) {
    if (item->type == F_TREND_ARCHIVED) {
      kept.push_back(item);
      item = nullptr;
      continue;
    }
    // Closing our access first lets the ring go at once: a deletion deferred to the close of an
    // access would hold a reference to this storage's sink, and so to the container object.
    if (item->access) {
      item->access->Release();
      item->access = nullptr;
    }
    if (m_pTrendDb) m_pTrendDb->DeleteTrend(item->address, static_cast<ITrendRecord*>(this));
  }
  m_trends.Clear();
  for (tagTrendItem* item : kept) {
    if (m_trends.Add(item) < 0) delete item;
  }
  return m_pStorage ? SaveList() : S_OK;
}

// ---- ILocalTextProperty ----

HRESULT TTrendStorageBase::GetTextProperty(ITextEncoder* pEncoder) {
  if (!pEncoder) return E_POINTER;
  std::lock_guard lock(m_cs);
  qx::ComPtr<ITextEncoder> block;
  block = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
  if (!block) return E_OUTOFMEMORY;
  for (const tagTrendItem* item : m_trends) {
    qx::ComPtr<ITextEncoder> sub;
    sub = qx::ComPtr<ITextEncoder>::attach(pEncoder->CreateEncoder());
    if (!sub) return E_OUTOFMEMORY;
    HRESULT hr = sub->AddValueDword(u"TYPE", item->type);
    if (SUCCEEDED(hr)) hr = sub->AddValueDword(u"MAXREC", item->maxRecords);
    if (SUCCEEDED(hr)) hr = block->AddSubHeader(item->name.empty() ? u"<null>" : item->name.c_str(), sub.get());
    if (FAILED(hr)) return hr;
  }
  return pEncoder->AddSubHeader(m_streamName.c_str(), block.get());
}

// The text is not read: the list is made whole (a default trend) and saved.
HRESULT TTrendStorageBase::SetTextProperty(ITextDecoder*) {
  std::lock_guard lock(m_cs);
  HRESULT hr = EnsureDefaultTrend();
  return FAILED(hr) ? hr : SaveList();
}

// ---- ITrendArchiveConfig ----

HRESULT TTrendStorageBase::SetArchive(ITrendArchive* pArchive) {
  std::lock_guard lock(m_cs);
  m_pArchive = pArchive;
  return S_OK;
}

// ---- ITrendConfig ----

HRESULT TTrendStorageBase::GetTrendsConfig(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<IObjectArray> array;
  HRESULT hr = CoCreateInstance(CLSID_ObjectArray, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectArray,
                                reinterpret_cast<void**>(array.put()));
  if (FAILED(hr)) return hr;
  hr = array->AddSchema(&CLSID_IntEnum, &IID_IIntEnum, nullptr);
  if (SUCCEEDED(hr)) hr = array->AddSchema(&CLSID_IntScalar, &IID_IIntScalar, nullptr);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_cs);
  for (const tagTrendItem* item : m_trends) {
    qx::ComPtr<IUnknown> enumField;
    enumField = qx::ComPtr<IUnknown>::attach(array->AddItem(&IID_IIntEnum));
    qx::ComPtr<IIntEnum> value;
    if (!enumField || FAILED(enumField->QueryInterface(IID_IIntEnum, reinterpret_cast<void**>(value.put()))))
      return E_FAIL;
    std::u16string name(item->name.view());
    value->SetDescription(name.data());
    value->SetValue(item->type);
    qx::ComPtr<IUnknown> scalarField;
    scalarField = qx::ComPtr<IUnknown>::attach(array->GetItem(array->GetCount() - 1, IID_IIntScalar));
    qx::ComPtr<IIntScalar> capacity;
    if (!scalarField ||
        FAILED(scalarField->QueryInterface(IID_IIntScalar, reinterpret_cast<void**>(capacity.put()))))
      return E_FAIL;
    capacity->SetValue(item->maxRecords);
  }
  return array->QueryInterface(riid, ppv);
}

HRESULT TTrendStorageBase::SetDataPrototype(IUnknown* pPrototype) {
  std::lock_guard lock(m_cs);
  if (m_pPrototype) {
    m_pPrototype->Release();
    m_pPrototype = nullptr;
  }
  qx::ComPtr<IMarshaledObject> source;
  if (pPrototype &&
      SUCCEEDED(pPrototype->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(source.put())))) {
    IMarshaledObject* copy = nullptr;
    if (SUCCEEDED(source->Clone(IID_IMarshaledObject, reinterpret_cast<void**>(&copy)))) m_pPrototype = copy;
  }
  return S_OK;
}

DWORD TTrendStorageBase::GetTrendType(LPCWSTR pszName) {
  std::lock_guard lock(m_cs);
  const tagTrendItem* item = FindTrend(pszName);
  return item ? item->type : 0;
}

// ---- ITrendStorage ----

HRESULT TTrendStorageBase::OpenTrend(LPCWSTR pszName, IUnknown* pFilter, DWORD dwKind, REFIID riid, void** ppv) {
  ITrendArchive* archive = nullptr;
  {
    std::lock_guard lock(m_cs);
    archive = m_pArchive;
  }
  if (pszName && std::u16string_view(pszName) == kArchiveName && archive)
    return archive->OpenArchive(pszName, pFilter, dwKind, riid, ppv);
  if (ppv) *ppv = nullptr;
  return E_NOTIMPL;
}

// ---- ITrendWriteData ----

HRESULT TTrendStorageBase::MarkDataDefined() {
  return qx::trendstg::markDataDefined(m_pOwner, m_pContainer);
}

HRESULT TTrendStorageBase::AppendRecord(ITrendAccess* pAccess, IUnknown* pData) {
  DataParts parts;
  HRESULT hr = QueryParts(pData, parts, true);
  if (FAILED(hr)) return hr;
  if (!pAccess || !m_pHeap) return E_FAIL;
  DATAATTR_tag attr = qx::defaultDataAttr();
  INSPDATA_tag archId = qx::defaultInspData();
  if (FAILED(hr = parts.attr->GetAttr(&attr)) || FAILED(hr = parts.archId->GetInspData(&archId))) return hr;
  if (!attr.time.dwLowDateTime && !attr.time.dwHighDateTime) GetSystemTimeAsFileTime(&attr.time);

  BlockStream stream;
  if (!stream) return E_OUTOFMEMORY;
  DWORD size = parts.body->GetMembersStreamSize();
  DWORD handle = stream->AttachNew(m_pHeap, size);
  if (handle == HEAP_INVALID_HANDLE) return E_OUTOFMEMORY;
  uint8_t rec[kRecordSize];
  FillRecord(rec, attr, archId, handle);
  hr = parts.body->WriteMembers(stream.get());
  if (SUCCEEDED(hr))
    hr = pAccess->AddRecord(attr.time.dwLowDateTime, static_cast<LONG>(attr.time.dwHighDateTime), kRecordSize, rec,
                            static_cast<ITrendRecord*>(this));
  // A record that did not get into the ring (refused as older than every record of a full ring,
  // or failed) would leave its block unreferenced.
  if (hr != S_OK) {
    m_pHeap->Free(handle);
    return hr;
  }
  attr.value4 = static_cast<LONG>(handle);
  hr = parts.attr->SetAttr(&attr);
  if (FAILED(hr)) return hr;
  return MarkDataDefined();
}

HRESULT TTrendStorageBase::WriteData(LPCWSTR pszName, IUnknown* pData) {
  if (pszName && std::u16string_view(pszName) == kArchiveName) {
    ITrendArchive* archive = nullptr;
    {
      std::lock_guard lock(m_cs);
      archive = m_pArchive;
    }
    return archive ? archive->AppendRecord(pszName, pData) : E_NOTIMPL;
  }
  std::lock_guard lock(m_cs);
  if (!pszName) return AppendRecord(m_pDefaultAccess, pData);
  tagTrendItem* item = FindTrend(pszName);
  if (!item) {
    HRESULT hr = CreateNamedTrend(pszName, &item);
    if (FAILED(hr) && !item) return hr;
    if (!item) return E_FAIL;
  }
  qx::ComPtr<ITrendAccess> access;
  HRESULT hr = OpenItem(item, access.put());
  if (FAILED(hr)) return hr;
  return AppendRecord(access.get(), pData);
}

HRESULT TTrendStorageBase::PrepareArchive(LPCWSTR pszName, IUnknown* pData) {
  ITrendArchive* archive = nullptr;
  {
    std::lock_guard lock(m_cs);
    const tagTrendItem* item = FindTrend(pszName);
    if (!item) return TREND_E_NOTFOUND;
    if (item->type != F_TREND_ARCHIVED || !m_pArchive) return E_NOTIMPL;
    archive = m_pArchive;
  }
  return archive->EnsureEvent(pszName, pData);
}

// The named trend is found and opened before the ring lock is taken: the storage lock is never
// waited for while the heap's readers-writer lock is held.
HRESULT TTrendStorageBase::ReadData(LPCWSTR pszName, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::ComPtr<ITrendAccess> defaultAccess, access;
  qx::ComPtr<IMarshaledObject> prototype;
  qx::ComPtr<IHeapAccess> heap;
  {
    std::lock_guard lock(m_cs);
    if (!m_pDefaultAccess) return E_FAIL;
    defaultAccess = m_pDefaultAccess;
    prototype = m_pPrototype;
    heap = m_pHeap;
    if (!pszName) {
      access = m_pDefaultAccess;
    } else {
      tagTrendItem* item = FindTrend(pszName);
      if (!item) return E_FAIL;
      HRESULT hr = OpenItem(item, access.put());
      if (FAILED(hr)) return hr;
    }
  }
  AccessReadLock ringLock(defaultAccess.get());
  LONGLONG time = 0;
  const void* p = access->GetRecordPtr(0, &time);
  if (!p) return E_FAIL;
  uint8_t rec[kRecordSize];
  std::memcpy(rec, p, kRecordSize);
  if (!prototype || !heap) return E_FAIL;
  qx::ComPtr<IObjectSet> body;
  HRESULT hr = prototype->Clone(IID_IObjectSet, reinterpret_cast<void**>(body.put()));
  if (FAILED(hr)) return hr;
  BlockStream stream;
  if (!stream) return E_OUTOFMEMORY;
  stream->Attach(heap.get(), getU32(rec + kRecordHandleOffset));
  hr = body->ReadMembers(stream.get());
  if (FAILED(hr)) return hr;
  DataParts parts;
  hr = QueryParts(body.get(), parts, false);
  if (FAILED(hr)) return hr;
  DATAATTR_tag attr{};
  INSPDATA_tag archId{};
  RecordToParts(rec, time, attr, archId);
  if (FAILED(hr = parts.attr->SetAttr(&attr)) || FAILED(hr = parts.archId->SetInspData(&archId))) return hr;
  return body->QueryInterface(riid, ppv);
}

HRESULT TTrendStorageBase::UpdateData(LPCWSTR pszName, IUnknown* pData, BOOL bKeepBlock) {
  if (!pszName) return UpdateDefaultRecord(pData, bKeepBlock);
  ITrendArchive* archive = nullptr;
  {
    std::lock_guard lock(m_cs);
    const tagTrendItem* item = FindTrend(pszName);
    if (!item) return TREND_E_NOTFOUND;
    if (item->type != F_TREND_ARCHIVED || !m_pArchive) return E_NOTIMPL;
    archive = m_pArchive;
  }
  return archive->UpdateRecord(pszName, pData);
}

// The record of the data object (found by its data handle) is rewritten in place under the
// ring's write lock, so that no reader sees half of it; a data block that moves is reported back
// to the data object, so its next update finds its record again.
HRESULT TTrendStorageBase::UpdateDefaultRecord(IUnknown* pData, BOOL bKeepBlock) {
  DataParts parts;
  HRESULT hr = QueryParts(pData, parts, !bKeepBlock);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_cs);
  if (!m_pDefaultAccess || !m_pHeap) return E_FAIL;
  DATAATTR_tag attr = qx::defaultDataAttr();
  INSPDATA_tag archId = qx::defaultInspData();
  if (FAILED(hr = parts.attr->GetAttr(&attr)) || FAILED(hr = parts.archId->GetInspData(&archId))) return hr;
  const DWORD handle = static_cast<DWORD>(attr.value4);
  bool found = false;
  {
    HeapWriteLock ringLock(m_pHeap);
    // The record and its data block change together; the record is written through pointers
    // taken under the heap's lock, which the heap journals.
    HeapLock heapLock(m_pHeap);
    DWORD capacity = 0;
    m_pDefaultAccess->GetCapacity(&capacity);
    DWORD index = 0;
    uint8_t* rec = nullptr;
    for (; index < capacity; ++index) {
      LONGLONG time = 0;
      auto* p = static_cast<uint8_t*>(const_cast<void*>(m_pDefaultAccess->GetRecordPtr(index, &time)));
      if (p && getU32(p + kRecordHandleOffset) == handle) {
        rec = p;
        break;
      }
    }
    if (rec) {
      found = true;
      uint8_t fresh[kRecordSize];
      FillRecord(fresh, attr, archId, handle);
      for (DWORD offset : {0u, 4u, 8u, 12u, 16u, 24u, 28u, 32u}) std::memcpy(rec + offset, fresh + offset, 4);
      if (!bKeepBlock) {
        DWORD size = parts.body->GetMembersStreamSize();
        DWORD block = handle;
        BlockStream stream;
        if (!stream) return E_OUTOFMEMORY;
        if (size <= m_pHeap->HandleSize(handle)) {
          stream->Attach(m_pHeap, handle);
        } else {
          m_pHeap->Free(handle);
          block = stream->AttachNew(m_pHeap, size);
          // The record may have moved if the file grew: find it by its index again.
          LONGLONG time = 0;
          rec = static_cast<uint8_t*>(const_cast<void*>(m_pDefaultAccess->GetRecordPtr(index, &time)));
          if (rec) putU32(rec + kRecordHandleOffset, block == HEAP_INVALID_HANDLE ? 0xFFFFFFFFu : block);
          if (block == HEAP_INVALID_HANDLE) return E_OUTOFMEMORY;
          attr.value4 = static_cast<LONG>(block);
          hr = parts.attr->SetAttr(&attr);
          if (FAILED(hr)) return hr;
        }
        hr = parts.body->WriteMembers(stream.get());
        if (FAILED(hr)) return hr;
      }
    }
  }
  if (!found) return AppendRecord(m_pDefaultAccess, pData);
  return S_OK;
}

// ---- ITrendRecord ----

HRESULT TTrendStorageBase::OnRecordRemoved(DWORD, LONG, DWORD size, const void* data) {
  if (!data || size < kRecordHandleOffset + 4) return S_OK;
  DWORD handle = getU32(static_cast<const uint8_t*>(data) + kRecordHandleOffset);
  if (m_pHeap && handle != HEAP_INVALID_HANDLE) m_pHeap->Free(handle);
  return S_OK;
}

// ---- for tests ----

ULONG TTrendStorageBase::TrendCount() {
  std::lock_guard lock(m_cs);
  return m_trends.Count();
}

const tagTrendItem* TTrendStorageBase::TrendAt(ULONG i) {
  std::lock_guard lock(m_cs);
  return i < m_trends.Count() ? m_trends[i] : nullptr;
}
