// Stand-ins of data classes and container object classes for tests of the container runtime: an
// object array (CLSID_ObjectArray) registered in process, an event log that records what is
// written to it, and an object's data storage over real data templates.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/qxdatcls.h"
#include "qxdatcls/templates.h"

namespace qx::fakes {

// An object array: one schema of fields (class, interface, key) shared by every row; each field
// is an object of its class, made with CoCreateInstance. Its stream form (this fake's own): the
// row count (u32), then for every row each field's IMarshaledObject stream in schema order.
class FakeObjectArray final : public qx::ComObject<FakeObjectArray, IObjectArray, IMarshaledObject> {
 public:
  HRESULT Alloc(DWORD nCount) override;
  HRESULT Expand(DWORD nCount) override;
  HRESULT Detach(DWORD nIndex) override;
  DWORD GetCount() override;
  HRESULT SetAutoExpandDelta(DWORD) override { return S_OK; }
  HRESULT SetCountToTransmit(DWORD) override { return S_OK; }
  HRESULT AddSchema(const CLSID* pClass, const IID* pInterface, const GUID* pKey) override;
  IUnknown* GetItem(DWORD nIndex, REFIID riid) override;
  IUnknown* AddItem(const IID* pIid) override;
  HRESULT AssignTo(DWORD, const GUID*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetCopy(DWORD, const GUID*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMember(DWORD nIndex, const GUID* pId, REFIID riid, void** ppv) override;
  DWORD GetItemsStreamSize() override { return 0; }
  HRESULT ReadItems(IStream* pStream) override;
  HRESULT WriteItems(IStream* pStream) override;

  const CLSID* GetClassId() override { return &CLSID_ObjectArray; }
  ULONG GetStreamMaxSize() override { return 0; }
  HRESULT ReadStream(IStream* pStream) override { return ReadItems(pStream); }
  HRESULT WriteStream(IStream* pStream) override { return WriteItems(pStream); }
  HRESULT Clone(REFIID iid, void** ppobj) override;
  // A copy of another array of the same schema (through its stream form).
  HRESULT Assign(IUnknown* pobj) override;

 private:
  struct Field {
    CLSID clsid;
    IID iid;
    GUID key;
  };
  using Row = std::vector<qx::ComPtr<IUnknown>>;
  // Callers hold mutex_.
  HRESULT makeRow(Row& row);
  int fieldOf(REFIID id) const;

  std::recursive_mutex mutex_;  // guards the schema and the rows
  std::vector<Field> schema_;
  std::vector<Row> rows_;
};

// Registers FakeObjectArray as CLSID_ObjectArray in this process for the object's life.
class ObjectArrayClass {
 public:
  ObjectArrayClass();
  ~ObjectArrayClass();
  ObjectArrayClass(const ObjectArrayClass&) = delete;
  ObjectArrayClass& operator=(const ObjectArrayClass&) = delete;

 private:
  DWORD cookie_ = 0;
};

// An event log (IWriteEventLog) that keeps every event written to it.
class FakeEventLog final : public qx::ComObject<FakeEventLog, IWriteEventLog> {
 public:
  struct Event {
    DWORD type;
    DWORD messageId;
    DWORD categoryId;
    std::u16string text;
    bool nullText;
    std::u16string source;
    std::u16string text2;
    HRESULT hr;
    DWORD value2;
    std::u16string text3;
  };
  static qx::ComPtr<FakeEventLog> create() { return qx::makeObject<FakeEventLog>(); }
  // Write answers this result (and records nothing) while it is a failure.
  void failWith(HRESULT hr);
  std::vector<Event> events() const;

  HRESULT Write(DWORD dwType, DWORD dwMessageId, DWORD dwCategoryId, LPCWSTR pszText, LPCWSTR pszSource,
                LPCWSTR pszText2, HRESULT hrResult, DWORD dwValue, LPCWSTR pszText3) override;
  HRESULT SetSize(DWORD) override { return S_OK; }
  HRESULT Clear() override;

 private:
  mutable std::mutex mutex_;  // guards the events and the failure
  std::vector<Event> events_;
  HRESULT fail_ = S_OK;
};

// The data storage of one object: a data template per interface, handed out as it is (the pages
// read and write that very template); a template handed back is counted and its change bits kept,
// and anything but a data template is refused.
class FakeTemplateStorage final : public qx::ComObject<FakeTemplateStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto it = templates.find(riid);
    if (it == templates.end()) return E_NOINTERFACE;
    return it->second->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown* t) override {
    qx::ComPtr<IStructTemplate> st;
    if (!t || FAILED(t->QueryInterface(IID_IStructTemplate, st.put_void()))) return E_INVALIDARG;
    ++sets;
    lastChanged = st->GetChanged();
    return failSet;
  }
  // A new template of the class, kept for the interface; null when it cannot be made.
  template <class T>
  T* make(const CLSID& clsid, REFIID iid) {
    qx::ComPtr<T> t;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void());
    if (t) templates[iid] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
    return t.get();
  }

  std::map<GUID, qx::ComPtr<IUnknown>> templates;
  int sets = 0;
  ULONG lastChanged = 0;  // the change bits of the template last handed back
  HRESULT failSet = S_OK;  // what SetDataTemplate answers
};

// A storage in memory with streams and storages of any name length, as the container's heap
// storage allows (object storages name user-property streams by a 38-character CLSID text).
// Share modes are not enforced; every open stream has its own seek pointer over shared bytes.
class FakeStorage final : public qx::ComObject<FakeStorage, IStorage> {
 public:
  static qx::ComPtr<FakeStorage> create() { return qx::makeObject<FakeStorage>(); }
  HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) override;
  HRESULT OpenStream(const OLECHAR* pwcsName, void*, DWORD grfMode, DWORD, IStream** ppstm) override;
  HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) override;
  HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage*, DWORD grfMode, SNB, DWORD, IStorage** ppstg) override;
  HRESULT CopyTo(DWORD, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG**) override { return E_NOTIMPL; }
  HRESULT DestroyElement(const OLECHAR* pwcsName) override;
  HRESULT RenameElement(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*, const FILETIME*) override { return S_OK; }
  HRESULT SetClass(REFCLSID) override { return S_OK; }
  HRESULT SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }

 private:
  std::mutex mutex_;  // guards the element maps
  std::map<std::u16string, qx::ComPtr<IStream>> streams_;
  std::map<std::u16string, qx::ComPtr<IStorage>> storages_;
};

// A storage that passes everything to an inner one (a FakeStorage of its own unless given one),
// except that while `refuse` is set its elements, all of them or only the one named `only`, are
// refused (a read-only or full archive): making, opening or deleting one answers
// STG_E_ACCESSDENIED, or, with `takeNoWrite`, a stream opens and refuses every write with
// STG_E_MEDIUMFULL.
class RefusingStorage final : public qx::ComObject<RefusingStorage, IStorage> {
 public:
  static qx::ComPtr<RefusingStorage> create(IStorage* over = nullptr) {
    auto s = qx::makeObject<RefusingStorage>();
    if (over) s->inner = qx::ComPtr<IStorage>(over);
    return s;
  }
  std::atomic<bool> refuse{false};
  std::u16string only;
  bool takeNoWrite = false;
  bool refused(const OLECHAR* n) const { return refuse && (only.empty() || (n && only == n)); }
  HRESULT CreateStream(const OLECHAR* n, DWORD m, DWORD a, DWORD b, IStream** s) override;
  HRESULT OpenStream(const OLECHAR* n, void* r, DWORD m, DWORD a, IStream** s) override;
  HRESULT CreateStorage(const OLECHAR* n, DWORD m, DWORD a, DWORD b, IStorage** s) override {
    return refused(n) ? STG_E_ACCESSDENIED : inner->CreateStorage(n, m, a, b, s);
  }
  HRESULT OpenStorage(const OLECHAR* n, IStorage* p, DWORD m, SNB x, DWORD a, IStorage** s) override {
    return refused(n) ? STG_E_ACCESSDENIED : inner->OpenStorage(n, p, m, x, a, s);
  }
  HRESULT CopyTo(DWORD c, const IID* i, SNB x, IStorage* d) override { return inner->CopyTo(c, i, x, d); }
  HRESULT MoveElementTo(const OLECHAR* n, IStorage* d, const OLECHAR* nn, DWORD f) override {
    return inner->MoveElementTo(n, d, nn, f);
  }
  HRESULT Commit(DWORD f) override { return inner->Commit(f); }
  HRESULT Revert() override { return inner->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** e) override {
    return inner->EnumElements(r1, r2, r3, e);
  }
  HRESULT DestroyElement(const OLECHAR* n) override { return refused(n) ? STG_E_ACCESSDENIED : inner->DestroyElement(n); }
  HRESULT RenameElement(const OLECHAR* a, const OLECHAR* b) override { return inner->RenameElement(a, b); }
  HRESULT SetElementTimes(const OLECHAR* n, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return inner->SetElementTimes(n, c, a, m);
  }
  HRESULT SetClass(REFCLSID c) override { return inner->SetClass(c); }
  HRESULT SetStateBits(DWORD b, DWORD m) override { return inner->SetStateBits(b, m); }
  HRESULT Stat(STATSTG* s, DWORD f) override { return inner->Stat(s, f); }
  qx::ComPtr<IStorage> inner{FakeStorage::create().get()};

 private:
  HRESULT refusedStream(IStream** s) const;
};

}  // namespace qx::fakes
