// The object set and the object array.
//
// Both hold member objects described by a schema of columns (member class, the interface it is
// seen through, an optional key). A column's lookup id is its key when it has one, else its
// interface; the first column with a matching lookup id answers. The schema is shared by
// reference between a set or array, its clones and the array's rows, and copied before a shared
// schema is changed.
//
// Members are created through each column's TDataFactory (the class object is fetched once per
// column, never per member), in-process only, aggregated into their set or row, and only for
// classes on the platform's value-object list that answer IMarshaledObject.
//
// Streams (little-endian):
//   schema  u32 column count n; per column the member CLSID, the interface, the key (16 bytes
//           each; the key all zero when the column has none)
//   set     the attached parts (data attributes, inspection data, archive id), the schema, then
//           each member's own stream in column order, with no count
//   array   the data-attributes part, the schema, u32 row count (the count to transmit), then
//           per row each member's own stream in column order
//
// Readers read into new objects and change nothing unless everything was read; counts are
// bounded before anything is made.
#include "collections/objcollections.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mbv/marshaled.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/streamleft.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/datafactory.h"

namespace qxdatcls {
namespace {

// Most columns a schema may have, and most rows and member objects an array may hold.
constexpr uint32_t kMaxColumns = 4096;
constexpr uint64_t kMaxRows = uint64_t{1} << 20;
constexpr uint64_t kMaxCells = uint64_t{1} << 24;
constexpr uint64_t kColumnBytes = 48;

ULONG saturate(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(v); }

// Room for one more item, growing geometrically: a set given its fields one by one moves its
// columns and members a few times, not at every field.
template <class V>
void reserveOneMore(V& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<size_t>(4, v.size() * 2));
}

template <class F>
HRESULT guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---- Schema ----

struct tagSchema {
  std::shared_ptr<TDataFactory> factory;  // shared by the copies of the column
  IID iid{};
  GUID key{};
  bool hasKey = false;

  const GUID& LookupId() const { return hasKey ? key : iid; }
};

class TSchemaArray {
 public:
  void AddRef() { m_ref.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  bool IsShared() const { return m_ref.load(std::memory_order_acquire) > 1; }

  // The index of the first column answering id, or -1.
  int Find(const GUID& id) const {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i].LookupId() == id) return static_cast<int>(i);
    return -1;
  }

  std::vector<tagSchema> columns;

  // Rows of this schema's arrays given back when their array let them go, kept for the next rows
  // of an array of the same schema (see TObjectArray::RowList). Spare rows and the pristine row
  // (a row as made, the model a reused row is reset from) hold no count of the schema.
  std::mutex spareLock;
  std::vector<TUnknown*> spare;
  TUnknown* pristine = nullptr;

  ~TSchemaArray() { DropSpare(); }
  // Frees the spare rows (before the columns change in place, and with the schema).
  void DropSpare() {
    std::vector<TUnknown*> rows;
    TUnknown* model = nullptr;
    {
      std::lock_guard<std::mutex> lock(spareLock);
      rows.swap(spare);
      std::swap(model, pristine);
    }
    for (TUnknown* r : rows) r->NondelegatingRelease();
    if (model) model->NondelegatingRelease();
  }

 private:
  std::atomic<LONG> m_ref{1};
};

// Holds one count of a schema.
class SchemaRef {
 public:
  SchemaRef() = default;
  explicit SchemaRef(TSchemaArray* p, bool addRef) : m_p(p) {
    if (m_p && addRef) m_p->AddRef();
  }
  SchemaRef(const SchemaRef&) = delete;
  SchemaRef& operator=(const SchemaRef&) = delete;
  ~SchemaRef() { reset(); }
  void reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  void swap(SchemaRef& o) noexcept { std::swap(m_p, o.m_p); }
  TSchemaArray* get() const { return m_p; }
  TSchemaArray* operator->() const { return m_p; }
  TSchemaArray& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  TSchemaArray* m_p = nullptr;
};

HRESULT newSchema(SchemaRef* out) {
  TSchemaArray* s = new (std::nothrow) TSchemaArray();
  if (!s) return E_OUTOFMEMORY;
  SchemaRef fresh(s, false);
  out->swap(fresh);
  return S_OK;
}

// A schema of one's own with the same columns (sharing their factories).
HRESULT copySchema(const TSchemaArray& from, SchemaRef* out) {
  SchemaRef copy;
  HRESULT hr = newSchema(&copy);
  if (FAILED(hr)) return hr;
  copy->columns = from.columns;
  out->swap(copy);
  return S_OK;
}

// A column the caller's code names (not one read from a stream): its class's library is loaded
// first when the class is not a value class yet, since a library puts its value classes on the
// process's list as it loads, and a process may not have used that library before (a container
// server, a program that opens a container and makes a point's storage first).
HRESULT makeNamedColumn(const CLSID& clsid, const IID& iid, const GUID* key, tagSchema* out);

HRESULT makeColumn(const CLSID& clsid, const IID& iid, const GUID* key, tagSchema* out) {
  // A schema (possibly read from a stream) decides which classes get created: only value
  // objects are accepted.
  if (clsid == GUID_NULL || clsid == CLSID_DefaultObjectMarshaler || !qx::isValueObjectClass(clsid))
    return E_ACCESSDENIED;
  out->factory = std::make_shared<TDataFactory>(&clsid);
  out->iid = iid;
  out->hasKey = key && *key != GUID_NULL;
  out->key = out->hasKey ? *key : GUID_NULL;
  return S_OK;
}

HRESULT makeNamedColumn(const CLSID& clsid, const IID& iid, const GUID* key, tagSchema* out) {
  if (clsid != GUID_NULL && clsid != CLSID_DefaultObjectMarshaler && !qx::isValueObjectClass(clsid)) {
    qx::ComPtr<IClassFactory> factory;
    CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void());
  }
  return makeColumn(clsid, iid, key, out);
}

HRESULT writeSchema(IStream* stm, const TSchemaArray& schema) {
  std::vector<uint8_t> b;
  b.reserve(4 + schema.columns.size() * kColumnBytes);
  qx::ByteWriter w(b);
  w.u32(static_cast<uint32_t>(schema.columns.size()));
  for (const tagSchema& c : schema.columns) {
    w.guid(c.factory->Clsid());
    w.guid(c.iid);
    w.guid(c.key);
  }
  return zvo::writeBytes(stm, b.data(), b.size());
}

HRESULT readSchema(IStream* stm, SchemaRef* out) {
  uint32_t n = 0;
  bool known = false;
  HRESULT hr = readArrayCount(stm, kColumnBytes, uint64_t{kMaxColumns} * kColumnBytes, &n, &known);
  if (FAILED(hr)) return hr;
  SchemaRef schema;
  if (FAILED(hr = newSchema(&schema))) return hr;
  schema->columns.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b[kColumnBytes];
    if (FAILED(hr = zvo::readBytes(stm, b, sizeof b))) return hr;
    const GUID key = qx::getGuid(b + 32);
    if (FAILED(hr = makeColumn(qx::getGuid(b), qx::getGuid(b + 16), &key, &schema->columns[i]))) return hr;
  }
  out->swap(schema);
  return S_OK;
}

// ---- Members ----

// An aggregated member: its own (non-delegating) unknown, counted, and its IMarshaledObject,
// not counted (a reference through it would count the outer object), valid while inner lives.
struct Member {
  IUnknown* inner = nullptr;
  IMarshaledObject* mo = nullptr;
};

HRESULT createMember(const tagSchema& column, IUnknown* outer, Member* out) {
  IUnknown* inner = nullptr;
  HRESULT hr = column.factory->CreateInstance(IID_IUnknown, reinterpret_cast<void**>(&inner), outer,
                                              CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  if (!inner) return E_UNEXPECTED;
  IMarshaledObject* mo = nullptr;
  hr = inner->QueryInterface(IID_IMarshaledObject, reinterpret_cast<void**>(&mo));
  if (FAILED(hr) || !mo) {
    inner->Release();
    return E_NOINTERFACE;
  }
  mo->Release();  // the count went to the outer object, which is alive while we build it
  out->inner = inner;
  out->mo = mo;
  return S_OK;
}

// The members of a set or a row, in column order, released with the list.
class MemberList {
 public:
  MemberList() = default;
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;
  ~MemberList() { clear(); }

  void clear() {
    for (Member& m : m_items)
      if (m.inner) m.inner->Release();
    m_items.clear();
  }
  void swap(MemberList& o) noexcept { m_items.swap(o.m_items); }
  size_t size() const { return m_items.size(); }
  Member& operator[](size_t i) { return m_items[i]; }
  const Member* at(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_items.size() ? &m_items[static_cast<size_t>(i)] : nullptr;
  }

  // Appends one member of the column (nothing changes on failure).
  HRESULT add(const tagSchema& column, IUnknown* outer) {
    reserveOneMore(m_items);
    Member m;
    HRESULT hr = createMember(column, outer, &m);
    if (SUCCEEDED(hr)) m_items.push_back(m);
    return hr;
  }
  // One member per column of the schema.
  HRESULT build(const TSchemaArray& schema, IUnknown* outer) {
    m_items.reserve(schema.columns.size());
    for (const tagSchema& c : schema.columns) {
      HRESULT hr = add(c, outer);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  uint64_t streamSize() const {
    uint64_t total = 0;
    for (const Member& m : m_items) total += m.mo->GetStreamMaxSize();
    return total;
  }
  HRESULT write(IStream* stm) const {
    for (const Member& m : m_items) {
      HRESULT hr = m.mo->WriteStream(stm);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT read(IStream* stm) {
    for (Member& m : m_items) {
      HRESULT hr = m.mo->ReadStream(stm);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // Each member assigned from the member of the same column in another list.
  HRESULT assignFrom(const MemberList& from) {
    for (size_t i = 0; i < m_items.size() && i < from.m_items.size(); ++i) {
      HRESULT hr = m_items[i].mo->Assign(from.m_items[i].inner);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  std::vector<Member> m_items;
};

// The field operations shared by the set and the array's rows.
HRESULT assignTo(const TSchemaArray& schema, const MemberList& members, const GUID* pId, IUnknown* pSource) {
  if (!pId) return E_POINTER;
  const Member* m = members.at(schema.Find(*pId));
  if (!m) return E_NOTIMPL;
  return m->mo->Assign(pSource);
}

// A copy of the member, made by the member itself.
HRESULT getCopy(const TSchemaArray& schema, const MemberList& members, const GUID* pId, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pId) return E_POINTER;
  const Member* m = members.at(schema.Find(*pId));
  if (!m) return E_NOTIMPL;
  return m->mo->Clone(riid, ppv);
}

HRESULT getMember(const TSchemaArray& schema, const MemberList& members, const GUID* pId, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pId) return E_POINTER;
  const Member* m = members.at(schema.Find(*pId));
  if (!m) return E_NOTIMPL;
  return m->inner->QueryInterface(riid, ppv);
}

// A column's member answers the column's lookup id with its interface of the column's
// interface id. IUnknown always stays the owner's, whatever a column is keyed by.
bool queryColumn(const TSchemaArray* schema, const MemberList& members, REFIID riid, void** ppv, HRESULT* hr) {
  if (!schema || riid == IID_IUnknown) return false;
  const int column = schema->Find(riid);
  const Member* m = members.at(column);
  if (!m) return false;
  *hr = m->inner->QueryInterface(schema->columns[static_cast<size_t>(column)].iid, ppv);
  return true;
}

// ---- Attached parts ----

// Copies every attached part of `from` into `to` (objects of the same class), as they are.
HRESULT copyParts(TMarshaledObject& to, TMarshaledObject& from) {
  for (int k = 0; k < kPartCount; ++k) {
    const auto kind = static_cast<PartKind>(k);
    TMarshaledObject* dst = to.Part(kind);
    TMarshaledObject* src = from.Part(kind);
    if (!dst || !src) continue;
    HRESULT hr = dst->Assign(src->GetNondelegatingUnknown());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads the attached parts of an object into standalone copies, so that the object changes only
// when its whole stream has been read.
class PartsReader {
 public:
  HRESULT read(TMarshaledObject& owner, IStream* stm) {
    for (int k = 0; k < kPartCount; ++k) {
      TMarshaledObject* part = owner.Part(static_cast<PartKind>(k));
      if (!part) continue;
      HRESULT hr = part->Clone(IID_IMarshaledObject, m_temp[k].put_void());
      if (SUCCEEDED(hr)) hr = m_temp[k]->ReadStream(stm);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT commit(TMarshaledObject& owner) {
    for (int k = 0; k < kPartCount; ++k) {
      TMarshaledObject* part = owner.Part(static_cast<PartKind>(k));
      if (!part || !m_temp[k]) continue;
      HRESULT hr = part->Assign(m_temp[k].get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  qx::ComPtr<IMarshaledObject> m_temp[kPartCount];
};

// ---- Object set ----

class TObjectSet final : public TUnknownT<TMarshaledObject, IObjectSet> {
 public:
  explicit TObjectSet(IUnknown* pUnkOuter = nullptr, TSchemaArray* shared = nullptr)
      : TUnknownT(pUnkOuter), m_schema(shared, true) {
    RequestPart(PartKind::DataAttr);
    RequestPart(PartKind::InspData);
    RequestPart(PartKind::ArchId);
    if (!m_schema) newSchema(&m_schema);
  }

  HRESULT Init() override {
    if (!m_schema) return E_OUTOFMEMORY;
    return TMarshaledObject::Init();
  }
  void FinalRelease() override {
    m_members.clear();
    m_schema.reset();
    TMarshaledObject::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    HRESULT hr = S_OK;
    if (queryColumn(m_schema.get(), m_members, riid, ppv, &hr)) return hr;
    if (riid == IID_IObjectSet) return ReturnInterface(static_cast<IObjectSet*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IObjectSet ----

  // The member is made at once, so a class that cannot be a member is refused here and the
  // set's members always match its schema.
  HRESULT AddSchema(const CLSID* pClass, const IID* pInterface, const GUID* pKey) override {
    if (!pClass || !pInterface) return E_POINTER;
    return guarded([&] {
      tagSchema column;
      HRESULT hr = makeNamedColumn(*pClass, *pInterface, pKey, &column);
      if (FAILED(hr)) return hr;
      // A schema shared with clones or rows is copied first: they keep theirs.
      SchemaRef own(m_schema->IsShared() ? nullptr : m_schema.get(), true);
      if (!own && FAILED(hr = copySchema(*m_schema, &own))) return hr;
      reserveOneMore(own->columns);
      if (FAILED(hr = m_members.add(column, GetControllingUnknown()))) return hr;
      own->columns.push_back(std::move(column));
      m_schema.swap(own);
      return S_OK;
    });
  }
  HRESULT AssignTo(const GUID* pId, IUnknown* pSource) override {
    return assignTo(*m_schema, m_members, pId, pSource);
  }
  HRESULT GetCopy(const GUID* pId, REFIID riid, void** ppv) override {
    return getCopy(*m_schema, m_members, pId, riid, ppv);
  }
  HRESULT GetMember(const GUID* pId, REFIID riid, void** ppv) override {
    return getMember(*m_schema, m_members, pId, riid, ppv);
  }
  DWORD GetMembersStreamSize() override { return saturate(m_members.streamSize()); }
  HRESULT ReadMembers(IStream* pStream) override {
    if (!pStream) return E_POINTER;
    return guarded([&] {
      MemberList fresh;
      HRESULT hr = fresh.build(*m_schema, GetControllingUnknown());
      if (SUCCEEDED(hr)) hr = fresh.read(pStream);
      if (SUCCEEDED(hr)) m_members.swap(fresh);
      return hr;
    });
  }
  HRESULT WriteMembers(IStream* pStream) override {
    if (!pStream) return E_POINTER;
    return m_members.write(pStream);
  }

  // ---- IMarshaledObject ----

  const CLSID* GetClassId() override { return &CLSID_ObjectSet; }
  ULONG GetStreamMaxSize() override {
    return saturate(uint64_t{TMarshaledObject::GetStreamMaxSize()} + 4 + kColumnBytes * m_schema->columns.size() +
                    m_members.streamSize());
  }
  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    HRESULT hr = TMarshaledObject::WriteStream(pstream);
    if (SUCCEEDED(hr)) hr = guarded([&] { return writeSchema(pstream, *m_schema); });
    if (SUCCEEDED(hr)) hr = m_members.write(pstream);
    return hr;
  }
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    return guarded([&] {
      PartsReader parts;
      SchemaRef schema;
      MemberList members;
      HRESULT hr = parts.read(*this, pstream);
      if (SUCCEEDED(hr)) hr = readSchema(pstream, &schema);
      if (SUCCEEDED(hr)) hr = members.build(*schema, GetControllingUnknown());
      if (SUCCEEDED(hr)) hr = members.read(pstream);
      if (SUCCEEDED(hr)) hr = parts.commit(*this);
      if (FAILED(hr)) return hr;
      m_schema.swap(schema);
      m_members.swap(members);
      return S_OK;
    });
  }
  // A copy on the same schema with every attached part as it is and copies of the members.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_POINTER;
    *ppobj = nullptr;
    TObjectSet* copy = new (std::nothrow) TObjectSet(nullptr, m_schema.get());
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = copy->Init();
    if (SUCCEEDED(hr)) hr = copyParts(*copy, *this);
    if (SUCCEEDED(hr)) {
      hr = guarded([&] {
        HRESULT r = copy->m_members.build(*m_schema, copy->GetControllingUnknown());
        return SUCCEEDED(r) ? copy->m_members.assignFrom(m_members) : r;
      });
    }
    if (FAILED(hr)) {
      copy->NondelegatingRelease();
      return hr;
    }
    return HandOutClone(copy, iid, ppobj);
  }
  // From another object set: the parts, then each of this set's fields that the source has.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IObjectSet> src;
    // Callers tell "not an object set" by E_NOTIMPL.
    if (FAILED(pobj->QueryInterface(IID_IObjectSet, src.put_void())) || !src) return E_NOTIMPL;
    if (src.get() == static_cast<IObjectSet*>(this)) return S_OK;
    HRESULT hr = TMarshaledObject::Assign(pobj);
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < m_schema->columns.size(); ++i) {
      qx::ComPtr<IUnknown> member;
      if (src->GetMember(&m_schema->columns[i].LookupId(), IID_IUnknown, member.put_void()) != S_OK || !member)
        continue;
      if (FAILED(hr = m_members[i].mo->Assign(member.get()))) return hr;
    }
    return S_OK;
  }

 private:
  SchemaRef m_schema;
  MemberList m_members;
};

// ---- Object array ----

class TObjectArray final : public TUnknownT<TMarshaledObject, IObjectArray> {
 public:
  // A row: one member per column, aggregated into the row.
  class TData final : public TUnknown {
   public:
    explicit TData(TSchemaArray* schema) : m_schema(schema, true) {}

    // Makes a row with its members (count 1), or nothing.
    static HRESULT Create(TSchemaArray* schema, TData** out) {
      *out = nullptr;
      TData* row = new (std::nothrow) TData(schema);
      if (!row) return E_OUTOFMEMORY;
      HRESULT hr = guarded([&] { return row->m_members.build(*schema, row->GetControllingUnknown()); });
      if (FAILED(hr)) {
        row->NondelegatingRelease();
        return hr;
      }
      *out = row;
      return S_OK;
    }

    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      HRESULT hr = S_OK;
      if (queryColumn(m_schema.get(), m_members, riid, ppv, &hr)) return hr;
      return TUnknown::NondelegatingQueryInterface(riid, ppv);
    }
    void FinalRelease() override {
      m_members.clear();
      m_schema.reset();
      TUnknown::FinalRelease();
    }

    SchemaRef m_schema;
    MemberList m_members;
  };

  // Rows, each counted once, released with the list. A list that knows its schema gives its rows
  // back to the schema when nothing else holds them, and takes its new rows from there first: an
  // array read block after block (a query result) then makes its member objects once, not per row
  // and block. A reused row is reset from the schema's pristine row, so it reads as a new one.
  class RowList {
   public:
    // Most member objects that a schema keeps in spare rows.
    static constexpr size_t kSpareCells = size_t{1} << 14;

    RowList() = default;
    RowList(const RowList&) = delete;
    RowList& operator=(const RowList&) = delete;
    ~RowList() { clear(); }
    // Releases the rows; those of `schema` that nothing else holds are kept by it for reuse.
    void clear(TSchemaArray* schema = nullptr) {
      if (schema && !m_rows.empty()) giveBack(schema, m_rows.data(), m_rows.size());
      for (TData* r : m_rows)
        if (r) r->NondelegatingRelease();
      m_rows.clear();
    }
    void swap(RowList& o) noexcept { m_rows.swap(o.m_rows); }
    size_t size() const { return m_rows.size(); }
    TData* operator[](size_t i) const { return m_rows[i]; }
    void reserve(size_t n) { m_rows.reserve(n); }
    // Appends a new row with its members; the row, not counted for the caller. A full list grows
    // geometrically, and at least by `delta` rows (never past kMaxRows).
    HRESULT append(TSchemaArray* schema, TData** row = nullptr, size_t delta = 0) {
      // Room first, so that the push below cannot fail after the row is made.
      if (m_rows.size() == m_rows.capacity()) {
        const size_t step = std::min<size_t>(delta, kMaxRows - std::min<size_t>(m_rows.size(), kMaxRows));
        m_rows.reserve(std::max<size_t>({16, m_rows.size() * 2, m_rows.size() + step}));
      }
      TData* r = reuse(schema);
      if (!r) {
        HRESULT hr = TData::Create(schema, &r);
        if (FAILED(hr)) return hr;
      }
      m_rows.push_back(r);
      if (row) *row = r;
      return S_OK;
    }
    void removeAt(size_t i, TSchemaArray* schema = nullptr) {
      TData* r = m_rows[i];
      m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i));
      if (schema) giveBack(schema, &r, 1);
      if (r) r->NondelegatingRelease();
    }
    // Moves the rows of another list to the end of this one.
    void splice(RowList& o) {
      m_rows.insert(m_rows.end(), o.m_rows.begin(), o.m_rows.end());
      o.m_rows.clear();
    }

   private:
    // Hands the rows that only this list holds to the schema, as far as it has room; a row kept
    // is nulled in `rows` (the list no longer owns it), the others stay for the caller to release.
    static void giveBack(TSchemaArray* schema, TData** rows, size_t n) {
      const size_t columns = std::max<size_t>(schema->columns.size(), 1);
      std::lock_guard<std::mutex> lock(schema->spareLock);
      if (!schema->pristine) {
        // The model of reused rows: a row as made, holding no count of its schema.
        TData* model = nullptr;
        if (FAILED(guarded([&] { return TData::Create(schema, &model); }))) return;
        model->m_schema.reset();
        schema->pristine = model;
      }
      for (size_t i = 0; i < n && (schema->spare.size() + 1) * columns <= kSpareCells; ++i) {
        TData* r = rows[i];
        if (r->RefCount() != 1 || r->m_schema.get() != schema) continue;
        try {
          schema->spare.push_back(r);
        } catch (const std::bad_alloc&) {
          return;
        }
        // A spare row holds no count of its schema (the schema holds the row); the list's array
        // still holds the schema, so this is never its last count.
        r->m_schema.reset();
        rows[i] = nullptr;
      }
    }
    // A spare row of the schema reset to the pristine row's values, or null.
    static TData* reuse(TSchemaArray* schema) {
      TData* r = nullptr;
      TData* model = nullptr;
      {
        std::lock_guard<std::mutex> lock(schema->spareLock);
        if (schema->spare.empty()) return nullptr;
        r = static_cast<TData*>(schema->spare.back());
        schema->spare.pop_back();
        model = static_cast<TData*>(schema->pristine);
        model->NondelegatingAddRef();
      }
      HRESULT hr = r->m_members.assignFrom(model->m_members);
      model->NondelegatingRelease();
      if (FAILED(hr)) {
        r->NondelegatingRelease();
        return nullptr;
      }
      SchemaRef counted(schema, true);
      r->m_schema.swap(counted);
      return r;
    }

   private:
    std::vector<TData*> m_rows;
  };

  explicit TObjectArray(IUnknown* pUnkOuter = nullptr, TSchemaArray* shared = nullptr)
      : TUnknownT(pUnkOuter), m_schema(shared, true) {
    RequestPart(PartKind::DataAttr);
    if (!m_schema) newSchema(&m_schema);
  }

  HRESULT Init() override {
    if (!m_schema) return E_OUTOFMEMORY;
    return TMarshaledObject::Init();
  }
  void FinalRelease() override {
    m_rows.clear(m_schema.get());
    m_schema.reset();
    TMarshaledObject::FinalRelease();
  }

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IObjectArray || riid == IID_IBaseArray)
      return ReturnInterface(static_cast<IObjectArray*>(this), ppv);
    return TMarshaledObject::NondelegatingQueryInterface(riid, ppv);
  }

  // ---- IBaseArray part ----

  HRESULT Alloc(DWORD nCount) override {
    if (FAILED(checkRows(nCount))) return E_INVALIDARG;
    return guarded([&] {
      RowList fresh;
      HRESULT hr = makeRows(nCount, &fresh);
      if (FAILED(hr)) return hr;
      m_rows.swap(fresh);
      m_countToTransmit = std::min<ULONG>(m_countToTransmit, static_cast<ULONG>(m_rows.size()));
      return S_OK;
    });
  }
  HRESULT Expand(DWORD nCount) override {
    if (FAILED(checkRows(uint64_t{nCount} + m_rows.size()))) return E_INVALIDARG;
    return guarded([&] {
      RowList fresh;
      HRESULT hr = makeRows(nCount, &fresh);
      if (FAILED(hr)) return hr;
      m_rows.reserve(m_rows.size() + fresh.size());
      m_rows.splice(fresh);
      return S_OK;
    });
  }
  HRESULT Detach(DWORD nIndex) override {
    if (nIndex >= m_rows.size()) return E_INVALIDARG;
    m_rows.removeAt(nIndex, m_schema.get());
    m_countToTransmit = static_cast<ULONG>(m_rows.size());
    return S_OK;
  }
  DWORD GetCount() override { return static_cast<DWORD>(m_rows.size()); }
  // The row list grows geometrically; a row added to a full list makes room for at least `nDelta`
  // rows, so that a caller who knows how many rows come allocates the list once.
  HRESULT SetAutoExpandDelta(DWORD nDelta) override {
    m_delta = nDelta;
    return S_OK;
  }
  // A count above the rows is kept, and only as many rows as there are get written.
  HRESULT SetCountToTransmit(DWORD nCount) override {
    m_countToTransmit = nCount;
    return S_OK;
  }

  // ---- IObjectArray ----

  HRESULT AddSchema(const CLSID* pClass, const IID* pInterface, const GUID* pKey) override {
    if (!pClass || !pInterface) return E_POINTER;
    if (m_rows.size()) return E_ACCESSDENIED;
    return guarded([&] {
      tagSchema column;
      HRESULT hr = makeNamedColumn(*pClass, *pInterface, pKey, &column);
      if (FAILED(hr)) return hr;
      // One trial member, so that a class that cannot be a member is refused now rather than
      // by every later row.
      {
        MemberList trial;
        if (FAILED(hr = trial.add(column, GetControllingUnknown()))) return hr;
      }
      // A schema shared with clones or rows is copied first: they keep theirs.
      SchemaRef own(m_schema->IsShared() ? nullptr : m_schema.get(), true);
      if (!own && FAILED(hr = copySchema(*m_schema, &own))) return hr;
      own->DropSpare();  // rows kept for reuse have the old columns
      own->columns.push_back(column);
      m_schema.swap(own);
      return S_OK;
    });
  }
  IUnknown* GetItem(DWORD nIndex, REFIID riid) override {
    if (nIndex >= m_rows.size()) return nullptr;
    void* p = nullptr;
    if (FAILED(m_rows[nIndex]->NondelegatingQueryInterface(riid, &p))) return nullptr;
    return static_cast<IUnknown*>(p);
  }
  IUnknown* AddItem(const IID* pIid) override {
    if (FAILED(checkRows(uint64_t{m_rows.size()} + 1))) return nullptr;
    TData* row = nullptr;
    if (FAILED(guarded([&] { return m_rows.append(m_schema.get(), &row, m_delta); }))) return nullptr;
    m_countToTransmit = static_cast<ULONG>(m_rows.size());
    if (!pIid) return nullptr;
    void* p = nullptr;
    if (FAILED(row->NondelegatingQueryInterface(*pIid, &p))) return nullptr;
    return static_cast<IUnknown*>(p);
  }
  HRESULT AssignTo(DWORD nIndex, const GUID* pId, IUnknown* pSource) override {
    if (nIndex >= m_rows.size()) return E_INVALIDARG;
    return assignTo(*m_schema, m_rows[nIndex]->m_members, pId, pSource);
  }
  HRESULT GetCopy(DWORD nIndex, const GUID* pId, REFIID riid, void** ppv) override {
    if (nIndex >= m_rows.size()) {
      if (ppv) *ppv = nullptr;
      return E_INVALIDARG;
    }
    return getCopy(*m_schema, m_rows[nIndex]->m_members, pId, riid, ppv);
  }
  HRESULT GetMember(DWORD nIndex, const GUID* pId, REFIID riid, void** ppv) override {
    if (nIndex >= m_rows.size()) {
      if (ppv) *ppv = nullptr;
      return E_INVALIDARG;
    }
    return getMember(*m_schema, m_rows[nIndex]->m_members, pId, riid, ppv);
  }
  DWORD GetItemsStreamSize() override { return saturate(itemsSize()); }
  HRESULT ReadItems(IStream* pStream) override {
    if (!pStream) return E_POINTER;
    return guarded([&] {
      RowList rows;
      HRESULT hr = readRows(pStream, m_schema.get(), &rows);
      if (FAILED(hr)) return hr;
      m_rows.swap(rows);
      m_countToTransmit = static_cast<ULONG>(m_rows.size());
      return S_OK;
    });
  }
  HRESULT WriteItems(IStream* pStream) override {
    if (!pStream) return E_POINTER;
    const ULONG n = transmitted();
    HRESULT hr = writeU32(pStream, n);
    for (ULONG i = 0; SUCCEEDED(hr) && i < n; ++i) hr = m_rows[i]->m_members.write(pStream);
    return hr;
  }

  // ---- IMarshaledObject ----

  const CLSID* GetClassId() override { return &CLSID_ObjectArray; }
  ULONG GetStreamMaxSize() override {
    return saturate(uint64_t{TMarshaledObject::GetStreamMaxSize()} + 4 + kColumnBytes * m_schema->columns.size() +
                    itemsSize());
  }
  HRESULT WriteStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    HRESULT hr = TMarshaledObject::WriteStream(pstream);
    if (SUCCEEDED(hr)) hr = guarded([&] { return writeSchema(pstream, *m_schema); });
    if (SUCCEEDED(hr)) hr = WriteItems(pstream);
    return hr;
  }
  HRESULT ReadStream(IStream* pstream) override {
    if (!pstream) return E_POINTER;
    return guarded([&] {
      PartsReader parts;
      SchemaRef schema;
      RowList rows;
      HRESULT hr = parts.read(*this, pstream);
      if (SUCCEEDED(hr)) hr = readSchema(pstream, &schema);
      if (SUCCEEDED(hr)) hr = readRows(pstream, schema.get(), &rows);
      if (SUCCEEDED(hr)) hr = parts.commit(*this);
      if (FAILED(hr)) return hr;
      m_schema.swap(schema);
      m_rows.swap(rows);
      m_countToTransmit = static_cast<ULONG>(m_rows.size());
      return S_OK;
    });
  }
  // A copy on the same schema: the data attributes, every row and the count to transmit.
  HRESULT Clone(REFIID iid, void** ppobj) override {
    if (!ppobj) return E_POINTER;
    *ppobj = nullptr;
    TObjectArray* copy = new (std::nothrow) TObjectArray(nullptr, m_schema.get());
    if (!copy) return E_OUTOFMEMORY;
    HRESULT hr = copy->Init();
    if (SUCCEEDED(hr)) hr = copyParts(*copy, *this);
    if (SUCCEEDED(hr)) {
      hr = guarded([&] {
        copy->m_rows.reserve(m_rows.size());
        for (size_t i = 0; i < m_rows.size(); ++i) {
          TData* row = nullptr;
          HRESULT r = copy->m_rows.append(m_schema.get(), &row);
          if (SUCCEEDED(r)) r = row->m_members.assignFrom(m_rows[i]->m_members);
          if (FAILED(r)) return r;
        }
        return S_OK;
      });
    }
    if (FAILED(hr)) {
      copy->NondelegatingRelease();
      return hr;
    }
    copy->m_countToTransmit = m_countToTransmit;
    copy->m_delta = m_delta;
    return HandOutClone(copy, iid, ppobj);
  }
  // From another object array: the data attributes and all its rows, each field of this array's
  // schema taken from the source row's field of the same lookup id when it has one.
  HRESULT Assign(IUnknown* pobj) override {
    if (!pobj) return E_INVALIDARG;
    qx::ComPtr<IObjectArray> src;
    // Callers tell "not an object array" by E_NOTIMPL.
    if (FAILED(pobj->QueryInterface(IID_IObjectArray, src.put_void())) || !src) return E_NOTIMPL;
    if (src.get() == static_cast<IObjectArray*>(this)) return S_OK;
    return guarded([&] {
      const DWORD n = src->GetCount();
      HRESULT hr = checkRows(n);
      if (FAILED(hr)) return hr;
      RowList rows;
      rows.reserve(n);
      for (DWORD i = 0; i < n; ++i) {
        TData* row = nullptr;
        if (FAILED(hr = rows.append(m_schema.get(), &row))) return hr;
        for (size_t c = 0; c < m_schema->columns.size(); ++c) {
          qx::ComPtr<IUnknown> member;
          if (src->GetMember(i, &m_schema->columns[c].LookupId(), IID_IUnknown, member.put_void()) != S_OK ||
              !member)
            continue;
          if (FAILED(hr = row->m_members[c].mo->Assign(member.get()))) return hr;
        }
      }
      if (FAILED(hr = TMarshaledObject::Assign(pobj))) return hr;
      m_rows.swap(rows);
      m_countToTransmit = static_cast<ULONG>(m_rows.size());
      return S_OK;
    });
  }

 private:
  HRESULT checkRows(uint64_t rows) const {
    if (rows > kMaxRows || rows * std::max<uint64_t>(m_schema->columns.size(), 1) > kMaxCells)
      return RPC_E_INVALID_DATA;
    return S_OK;
  }
  HRESULT makeRows(DWORD n, RowList* out) {
    out->reserve(n);
    for (DWORD i = 0; i < n; ++i) {
      HRESULT hr = out->append(m_schema.get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // The row count, then that many rows of the schema read member by member.
  static HRESULT readRows(IStream* stm, TSchemaArray* schema, RowList* out) {
    uint32_t n = 0;
    HRESULT hr = readU32(stm, &n);
    if (FAILED(hr)) return hr;
    if (n > kMaxRows || uint64_t{n} * std::max<uint64_t>(schema->columns.size(), 1) > kMaxCells)
      return RPC_E_INVALID_DATA;
    // Reserve for what the stream can plausibly hold, not for what it claims.
    uint64_t left = 0;
    if (!qx::streamBytesLeft(stm, &left)) left = uint64_t{1} << 16;
    out->reserve(static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(left, 16))));
    for (uint32_t i = 0; i < n; ++i) {
      TData* row = nullptr;
      if (FAILED(hr = out->append(schema, &row))) return hr;
      if (FAILED(hr = row->m_members.read(stm))) return hr;
    }
    return S_OK;
  }
  ULONG transmitted() const { return std::min<ULONG>(m_countToTransmit, static_cast<ULONG>(m_rows.size())); }
  uint64_t itemsSize() const {
    uint64_t total = 4;
    for (ULONG i = 0, n = transmitted(); i < n; ++i) total += m_rows[i]->m_members.streamSize();
    return total;
  }

  SchemaRef m_schema;
  RowList m_rows;
  ULONG m_countToTransmit = 0;
  ULONG m_delta = 1;
};

}  // namespace

HRESULT createObjectSet(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TObjectSet>(pUnkOuter, ppObj);
}
HRESULT createObjectArray(IUnknown* pUnkOuter, TUnknown** ppObj) {
  return CreateFrameworkObject<TObjectArray>(pUnkOuter, ppObj);
}

}  // namespace qxdatcls
