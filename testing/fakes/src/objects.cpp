/*
 * Keeps an object table, an event log and a storage tree in memory behind their COM interfaces,
 * plus a storage wrapper that refuses chosen names. The table makes its rows from a schema, one
 * object per column, and copies itself by writing its rows to a stream and reading them back, so
 * source and target need matching schemas. Storage elements live in maps by name, and opened
 * streams are clones with their own position. The stateful fakes guard their data with a mutex,
 * and some table methods call each other while holding it.
 */
#include "qx/fakes/objects.h"

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/teststreams.h"

namespace qx::fakes {

// ---- FakeObjectArray ----

HRESULT FakeObjectArray::makeRow(Row& row) {
  row.clear();
  for (const Field& f : schema_) {
    qx::ComPtr<IUnknown> obj;
    HRESULT hr = CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void());
    if (FAILED(hr)) return hr;
    row.push_back(obj);
  }
  return S_OK;
}

// A column answers to its key or its interface id, and the first match wins. Columns added without
// a key hold GUID_NULL, so that id finds the first of them. Returns -1 when nothing fits.
int FakeObjectArray::fieldOf(REFIID id) const {
  for (size_t i = 0; i < schema_.size(); ++i)
    if (schema_[i].key == id || schema_[i].iid == id) return static_cast<int>(i);
  return -1;
}

HRESULT FakeObjectArray::Alloc(DWORD nCount) {
  std::lock_guard lock(mutex_);
  rows_.clear();
  // Expand locks mutex_ again on the same thread, so the mutex must allow that.
  return Expand(nCount);
}

// Adds rows to those already there. If creation fails partway, the rows added so far stay: a
// failure on the third of five leaves two new ones.
HRESULT FakeObjectArray::Expand(DWORD nCount) {
  std::lock_guard lock(mutex_);
  for (DWORD i = 0; i < nCount; ++i) {
    Row row;
    HRESULT hr = makeRow(row);
    if (FAILED(hr)) return hr;
    rows_.push_back(std::move(row));
  }
  return S_OK;
}

HRESULT FakeObjectArray::Detach(DWORD nIndex) {
  std::lock_guard lock(mutex_);
  if (nIndex >= rows_.size()) return E_INVALIDARG;
  // The rows behind it move down by one, so indexes held by a caller change.
  rows_.erase(rows_.begin() + nIndex);
  return S_OK;
}

DWORD FakeObjectArray::GetCount() {
  std::lock_guard lock(mutex_);
  return static_cast<DWORD>(rows_.size());
}

HRESULT FakeObjectArray::AddSchema(const CLSID* pClass, const IID* pInterface, const GUID* pKey) {
  if (!pClass || !pInterface) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Columns can be added only while there are no rows, because existing rows would lack an object
  // for the new column and indexing them by schema position would run past their end.
  if (!rows_.empty()) return E_ACCESSDENIED;
  schema_.push_back(Field{*pClass, *pInterface, pKey ? *pKey : GUID_NULL});
  return S_OK;
}

// The id only picks the column; the pointer returned is for the column's own interface, even when
// a key was passed. It carries a reference that the caller must release.
IUnknown* FakeObjectArray::GetItem(DWORD nIndex, REFIID riid) {
  std::lock_guard lock(mutex_);
  int f = fieldOf(riid);
  if (nIndex >= rows_.size() || f < 0) return nullptr;
  void* p = nullptr;
  rows_[nIndex][f]->QueryInterface(schema_[f].iid, &p);
  return static_cast<IUnknown*>(p);
}

IUnknown* FakeObjectArray::AddItem(const IID* pIid) {
  std::lock_guard lock(mutex_);
  Row row;
  if (FAILED(makeRow(row))) return nullptr;
  rows_.push_back(std::move(row));
  // The row is added even when no id is given, so a null result does not by itself mean failure.
  return pIid ? GetItem(static_cast<DWORD>(rows_.size() - 1), *pIid) : nullptr;
}

// Picks the column as GetItem does, but the caller chooses the interface, and a bad index or id is
// reported as E_INVALIDARG.
HRESULT FakeObjectArray::GetMember(DWORD nIndex, const GUID* pId, REFIID riid, void** ppv) {
  if (!ppv || !pId) return E_POINTER;
  *ppv = nullptr;
  std::lock_guard lock(mutex_);
  int f = fieldOf(*pId);
  if (nIndex >= rows_.size() || f < 0) return E_INVALIDARG;
  return rows_[nIndex][f]->QueryInterface(riid, ppv);
}

// Writes the row count as four bytes, then the objects row by row in schema order. Neither classes
// nor lengths are stored, so the reader must already have the same columns.
HRESULT FakeObjectArray::WriteItems(IStream* pStream) {
  if (!pStream) return E_POINTER;
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> head;
  qx::ByteWriter w(head);
  w.u32(static_cast<uint32_t>(rows_.size()));
  HRESULT hr = pStream->Write(head.data(), static_cast<ULONG>(head.size()), nullptr);
  for (const Row& row : rows_) {
    for (const auto& obj : row) {
      if (FAILED(hr)) return hr;
      qx::ComPtr<IMarshaledObject> mo;
      hr = obj->QueryInterface(IID_IMarshaledObject, mo.put_void());
      if (SUCCEEDED(hr)) hr = mo->WriteStream(pStream);
    }
  }
  return hr;
}

HRESULT FakeObjectArray::ReadItems(IStream* pStream) {
  if (!pStream) return E_POINTER;
  std::lock_guard lock(mutex_);
  uint8_t head[4];
  ULONG got = 0;
  HRESULT hr = pStream->Read(head, 4, &got);
  if (FAILED(hr)) return hr;
  if (got != 4) return STG_E_READFAULT;
  uint32_t n = qx::getU32(head);
  // Bounds the count before any object is created, so a damaged head cannot start an endless
  // build.
  if (n > 100000) return E_INVALIDARG;
  // Rows are built aside and swapped in at the end, so a failed read keeps the old contents.
  std::vector<Row> rows;
  for (uint32_t i = 0; i < n; ++i) {
    Row row;
    hr = makeRow(row);
    for (size_t f = 0; SUCCEEDED(hr) && f < row.size(); ++f) {
      qx::ComPtr<IMarshaledObject> mo;
      hr = row[f]->QueryInterface(IID_IMarshaledObject, mo.put_void());
      if (SUCCEEDED(hr)) hr = mo->ReadStream(pStream);
    }
    if (FAILED(hr)) return hr;
    rows.push_back(std::move(row));
  }
  rows_ = std::move(rows);
  return S_OK;
}

HRESULT FakeObjectArray::Clone(REFIID iid, void** ppobj) {
  if (!ppobj) return E_POINTER;
  *ppobj = nullptr;
  auto copy = qx::makeObject<FakeObjectArray>();
  {
    std::lock_guard lock(mutex_);
    // Assign carries over rows only, and ReadItems needs the columns to create objects, so the
    // schema has to be copied first.
    copy->schema_ = schema_;
  }
  HRESULT hr = copy->Assign(static_cast<IObjectArray*>(this));
  return SUCCEEDED(hr) ? copy->QueryInterface(iid, ppobj) : hr;
}

// Copies by way of a memory stream, which gives this array its own objects instead of shared ones.
// The source's WriteStream must produce the layout that ReadItems expects. The source is written
// out in full before rows_ changes.
HRESULT FakeObjectArray::Assign(IUnknown* pobj) {
  if (!pobj) return E_POINTER;
  qx::ComPtr<IMarshaledObject> src;
  HRESULT hr = pobj->QueryInterface(IID_IMarshaledObject, src.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> buffer;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, buffer.put());
  if (SUCCEEDED(hr)) hr = src->WriteStream(buffer.get());
  // Writing leaves the position at the end, so without the rewind ReadItems would find no count.
  if (SUCCEEDED(hr)) hr = buffer->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return SUCCEEDED(hr) ? ReadItems(buffer.get()) : hr;
}

namespace {
class ObjectArrayFactory final : public qx::ComObject<ObjectArrayFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto a = qx::makeObject<FakeObjectArray>();
    return a ? a->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

ObjectArrayClass::ObjectArrayClass() {
  auto f = qx::makeObject<ObjectArrayFactory>();
  // COM keeps its own reference to the factory, so the local pointer may go. The cookie is what
  // the destructor needs to take the class back.
  CoRegisterClassObject(CLSID_ObjectArray, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}
ObjectArrayClass::~ObjectArrayClass() {
  if (cookie_) CoRevokeClassObject(cookie_);
}

// ---- FakeEventLog ----

void FakeEventLog::failWith(HRESULT hr) {
  std::lock_guard lock(mutex_);
  fail_ = hr;
}

std::vector<FakeEventLog::Event> FakeEventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

HRESULT FakeEventLog::Write(DWORD dwType, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText, LPCWSTR pszSource,
                            LPCWSTR pszText2, HRESULT hrResult, DWORD dwValue, LPCWSTR pszText3) {
  std::lock_guard lock(mutex_);
  if (FAILED(fail_)) return fail_;
  // Null texts are stored as empty strings; for pszText a flag also records the null, so a test
  // can tell it from an empty text.
  events_.push_back(Event{dwType, dwMessageId, dwCategoryId, pszText ? pszText : u"", pszText == nullptr,
                          pszSource ? pszSource : u"", pszText2 ? pszText2 : u"", hrResult, dwValue,
                          pszText3 ? pszText3 : u""});
  return S_OK;
}

HRESULT FakeEventLog::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  return S_OK;
}

// ---- FakeStorage ----

namespace {
// A clone shares the bytes of the stored stream but has its own position, so several openers do
// not disturb each other. It starts where the original stands, hence the seek to the beginning.
HRESULT openClone(IStream* stream, IStream** ppstm) {
  HRESULT hr = stream->Clone(ppstm);
  if (SUCCEEDED(hr)) hr = (*ppstm)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return hr;
}
}  // namespace

HRESULT FakeStorage::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) {
  if (!pwcsName || !ppstm) return E_POINTER;
  *ppstm = nullptr;
  std::lock_guard lock(mutex_);
  auto it = streams_.find(pwcsName);
  if (it != streams_.end() && !(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  qx::ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr)) return hr;
  // With STGM_CREATE this replaces the entry by a new empty stream. Clones opened earlier keep the
  // old bytes and do not see the new ones.
  streams_[pwcsName] = stream;
  return openClone(stream.get(), ppstm);
}

HRESULT FakeStorage::OpenStream(const OLECHAR* pwcsName, void*, DWORD, DWORD, IStream** ppstm) {
  if (!pwcsName || !ppstm) return E_POINTER;
  *ppstm = nullptr;
  std::lock_guard lock(mutex_);
  auto it = streams_.find(pwcsName);
  if (it == streams_.end()) return STG_E_FILENOTFOUND;
  return openClone(it->second.get(), ppstm);
}

// Unlike a stream, a storage is handed out as the same object that the map holds, so changes
// through one pointer show through the others.
HRESULT FakeStorage::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) {
  if (!pwcsName || !ppstg) return E_POINTER;
  *ppstg = nullptr;
  std::lock_guard lock(mutex_);
  if (storages_.count(pwcsName) && !(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  qx::ComPtr<IStorage> s(FakeStorage::create().get());
  storages_[pwcsName] = s;
  return s.CopyTo(ppstg);
}

HRESULT FakeStorage::OpenStorage(const OLECHAR* pwcsName, IStorage*, DWORD, SNB, DWORD, IStorage** ppstg) {
  if (!pwcsName || !ppstg) return E_POINTER;
  *ppstg = nullptr;
  std::lock_guard lock(mutex_);
  auto it = storages_.find(pwcsName);
  if (it == storages_.end()) return STG_E_FILENOTFOUND;
  return it->second.CopyTo(ppstg);
}

HRESULT FakeStorage::DestroyElement(const OLECHAR* pwcsName) {
  if (!pwcsName) return E_POINTER;
  std::lock_guard lock(mutex_);
  // Streams are tried first, and storages only if no stream was removed. The two kinds sit in
  // separate maps, so one name can exist in both.
  if (streams_.erase(pwcsName) || storages_.erase(pwcsName)) return S_OK;
  return STG_E_FILENOTFOUND;
}

// ---- RefusingStorage ----

namespace {
// A stream that takes no write (a full archive); nothing else of it answers.
class FullStream final : public qx::test::TestStream<FullStream> {
 public:
  // Sets the count to zero as well, for callers that look at it instead of the result.
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_MEDIUMFULL;
  }
};
}  // namespace

// Refusal has two forms: normally the stream cannot be opened at all, but with takeNoWrite it
// opens and then fails on the first write.
HRESULT RefusingStorage::refusedStream(IStream** s) const {
  if (!s) return E_POINTER;
  *s = nullptr;
  if (!takeNoWrite) return STG_E_ACCESSDENIED;
  *s = qx::makeObject<FullStream>().detach();
  return S_OK;
}

HRESULT RefusingStorage::CreateStream(const OLECHAR* n, DWORD m, DWORD a, DWORD b, IStream** s) {
  return refused(n) ? refusedStream(s) : inner->CreateStream(n, m, a, b, s);
}

HRESULT RefusingStorage::OpenStream(const OLECHAR* n, void* r, DWORD m, DWORD a, IStream** s) {
  return refused(n) ? refusedStream(s) : inner->OpenStream(n, r, m, a, s);
}

}  // namespace qx::fakes
