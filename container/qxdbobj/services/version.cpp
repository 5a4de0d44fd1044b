// The version of the database schema (table tversion_info) and the sizes of the database.
#include "qx/com.h"
#include "qx/paths.h"
#include "qx/text.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "services.h"

namespace qxdbobj {

// Reads and writes the schema version, kept as two named rows of TVERSION_INFO, and reports the
// data and log sizes of the database. The version object reads through the connection's shared
// read-only transaction; to write, it first runs the schema script and then stores both rows in a
// transaction of its own. The size object follows its source to the container, takes the name from
// there and asks a separate connection to master. Layer failures become exceptions through
// ThrowComError, inside the QX_DB_METHOD blocks of the public methods.
std::u16string ReadTextColumn(IARVDataSet* ds, const char16_t* column) {
  WSTRING_tag v{0, nullptr};
  std::u16string s;
  // The reported length counts the terminating zero, so 8 gives the 7 characters of CURRENT; the
  // test for 0 keeps the subtraction from wrapping round. A status other than S_OK or a null
  // pointer leaves the string empty.
  if (ds->GetAsString(column, &v) == S_OK && v.pszText) s.assign(v.pszText, v.nLength ? v.nLength - 1 : 0);
  // The text buffer is the caller's to free, after the copy is made. CoTaskMemFree accepts null,
  // so no test is needed.
  CoTaskMemFree(v.pszText);
  return s;
}

namespace {

// One row of tversion_info.
struct VersionRow {
  std::u16string name;
  // Major, minor and release number, in that order; WriteRow expects its triple in the same order.
  DWORD triple[3] = {0, 0, 0};
};

// A null out means the caller does not want this triple; otherwise it must have room for three
// DWORDs.
void copyTriple(const VersionRow& row, DWORD* out) {
  if (out)
    for (int i = 0; i < 3; ++i) out[i] = row.triple[i];
}

class TDBVersionInfo final : public TUnknownT<TDBConnectableObject, IDBVersionInfo> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBVersionInfo) return ReturnInterface(static_cast<IDBVersionInfo*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBVersionInfo ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  // Exactly two rows, one named "CURRENT" and one "COMPATIBLE" (in any case); anything else is
  // no version (S_FALSE), as is a database without the table.
  STDMETHOD(ReadVersion)(DWORD* pCurrent, DWORD* pCompatible) override {
    QX_DB_METHOD_BEGIN
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    // The transaction is shared, so this method only queries through it and neither commits nor
    // rolls back.
    ARV::ThrowComError(c->GetSharedReadOnlyTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVDataSet> ds;
    HRESULT hr = t->NewQuery(u" SELECT * FROM TVERSION_INFO", ds.put());
    // A missing table can show up when the query is made or when it is opened, so both places turn
    // it into S_FALSE.
    if (hr == ARVDB_E_NOTABLE) return S_FALSE;
    ARV::ThrowComError(hr, t.get(), IID_IARVTransaction);
    hr = ds->Open();
    if (hr == ARVDB_E_NOTABLE) return S_FALSE;
    ARV::ThrowComError(hr, ds.get(), IID_IARVDataSet);
    // Two rows are valid; the third slot is there to notice a surplus. With five rows in the table
    // the loop stops at n = 3 and the count test below refuses them without reading the rest.
    VersionRow rows[3];
    int n = 0;
    while (n < 3 && ds->EndOfFile() == S_FALSE) {
      VersionRow& r = rows[n++];
      r.name = ReadTextColumn(ds.get(), u"VERSION_NAME");
      ULONG v = 0;
      ARV::ThrowComError(ds->GetAsULONG(u"MAJOR_NUM", &v), ds.get(), IID_IARVDataSet);
      r.triple[0] = v;
      ARV::ThrowComError(ds->GetAsULONG(u"MINOR_NUM", &v), ds.get(), IID_IARVDataSet);
      r.triple[1] = v;
      ARV::ThrowComError(ds->GetAsULONG(u"RELEASE_NUM", &v), ds.get(), IID_IARVDataSet);
      r.triple[2] = v;
      if (ds->Next() != S_OK) break;
    }
    ds->Close();
    if (n != 2) return S_FALSE;
    const VersionRow* current = nullptr;
    const VersionRow* compatible = nullptr;
    // The loop also visits the unused third slot, whose empty name matches neither word. Two rows
    // both named CURRENT leave compatible null and end in S_FALSE.
    for (const VersionRow& r : rows) {
      if (qx::equalNoCase(r.name, u"CURRENT")) current = &r;
      else if (qx::equalNoCase(r.name, u"COMPATIBLE")) compatible = &r;
    }
    if (!current || !compatible) return S_FALSE;
    // The outputs are written only after all the checks, so S_FALSE leaves the caller's buffers
    // untouched.
    copyTriple(*current, pCurrent);
    copyTriple(*compatible, pCompatible);
    return S_OK;
    QX_DB_METHOD_END(IID_IDBVersionInfo)
  }

  STDMETHOD(WriteVersion)(const DWORD* pCurrent, const DWORD* pCompatible) override {
    // Unlike in ReadVersion, both triples are required here, as both rows are written.
    if (!pCurrent || !pCompatible) return E_INVALIDARG;
    QX_DB_METHOD_BEGIN
    HRESULT hr = UpdateSchema();
    // The schema step comes before the transaction below is started, so its failure returns before
    // WriteRow is reached.
    if (FAILED(hr)) return hr;
    // Both rows in one transaction: a failure leaves the table as it was.
    IARVConnection* c = Connection();
    qx::ComPtr<IARVTransaction> t;
    ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
    qx::ComPtr<IARVTransaction3> t3;
    ARV::ThrowComError(t->QueryInterface(IID_IARVTransaction3, t3.put_void()), t.get(), IID_IARVTransaction);
    ARV::ThrowComError(t3->Begin(), t3.get(), IID_IARVTransaction3);
    try {
      WriteRow(t.get(), u"CURRENT", pCurrent);
      WriteRow(t.get(), u"COMPATIBLE", pCompatible);
      ARV::ThrowComError(t->Commit(), t.get(), IID_IARVTransaction);
    } catch (...) {
      // Rollback may replace the thread's error object. It is taken out first and put back
      // afterwards, so that the rethrown failure still goes with its own description.
      qx::ComPtr<IErrorInfo> keep;
      GetErrorInfo(0, keep.put());
      t->Rollback();
      SetErrorInfo(0, keep.get());
      throw;
    }
    return S_OK;
    QX_DB_METHOD_END(IID_IDBVersionInfo)
  }

 private:
  // Runs the installed schema script on the object's own connection; the layer's runner applies
  // the migrations the database lacks. The connection source receives the runner's messages.
  HRESULT UpdateSchema() {
    qx::ComPtr<IUnknown> source = Source();
    // Without a source there is nothing to receive the script's messages, and the script is not
    // run.
    if (!source) return E_FAIL;
    qx::ComPtr<IARVSQLScriptorHandler> handler;
    HRESULT hr = source->QueryInterface(IID_IARVSQLScriptorHandler, handler.put_void());
    if (FAILED(hr)) return hr;
    IARVConnection* c = Connection();
    qx::ComPtr<IARVSQLScriptor> scriptor;
    ARV::ThrowComError(c->StartTransactionEx(CLSID_ARVSQLScriptor, IID_IARVSQLScriptor, scriptor.put_void()), c,
                       IID_IARVConnection);
    // The handler has to be set before the script is executed, or the source would miss its
    // messages.
    scriptor->SetHandler(handler.get());
    std::filesystem::path script = qx::installDir() / "share" / "qx" / "qx_41_tsql.meta";
    ARV::ThrowComError(scriptor->ExecuteScriptFile(qx::toUtf16(script.string()).c_str()), scriptor.get(),
                       IID_IARVSQLScriptor);
    return S_OK;
  }

  // Updates the row of this name or inserts it when there is none, so an empty table and a filled
  // one end up alike. It does not commit; the caller does that once both rows are written.
  static void WriteRow(IARVTransaction* t, const char16_t* name, const DWORD* triple) {
    qx::ComPtr<IARVDataSet> probe;
    ARV::ThrowComError(t->NewQuery(u"SELECT MAJOR_NUM  FROM TVERSION_INFO WHERE  VERSION_NAME = :p1", probe.put()), t,
                       IID_IARVTransaction);
    ARV::ThrowComError(probe->SetParamAsString(u"p1", name, FALSE), probe.get(), IID_IARVDataSet);
    ARV::ThrowComError(probe->Open(), probe.get(), IID_IARVDataSet);
    // Only the presence of a row counts; the selected value is not fetched.
    bool exists = probe->EndOfFile() == S_FALSE;
    probe->Close();
    qx::ComPtr<IARVDataSet> ds;
    if (exists) {
      ARV::ThrowComError(
          t->NewQuery(u"UPDATE TVERSION_INFO SET  MAJOR_NUM = :p1,MINOR_NUM = :p2,RELEASE_NUM = :p3 WHERE "
                      u"VERSION_NAME = :p4",
                      ds.put()),
          t, IID_IARVTransaction);
      // The name comes last here but first in the insert, so the numbers shift by one. The triple
      // {4, 1, 7} is bound as p1 = 4, p2 = 1, p3 = 7 here and as p2 = 4, p3 = 1, p4 = 7 there.
      ARV::ThrowComError(ds->SetParamAsULong(u"p1", triple[0], FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsULong(u"p2", triple[1], FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsULong(u"p3", triple[2], FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsString(u"p4", name, FALSE), ds.get(), IID_IARVDataSet);
    } else {
      ARV::ThrowComError(t->NewQuery(u" INSERT INTO TVERSION_INFO (VERSION_NAME,MAJOR_NUM,MINOR_NUM,RELEASE_NUM)   "
                                     u"VALUES (:p1,:p2,:p3,:p4)",
                                     ds.put()),
                         t, IID_IARVTransaction);
      ARV::ThrowComError(ds->SetParamAsString(u"p1", name, FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsULong(u"p2", triple[0], FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsULong(u"p3", triple[1], FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->SetParamAsULong(u"p4", triple[2], FALSE), ds.get(), IID_IARVDataSet);
    }
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
  }
};

// The sizes come from the layer's server side, for the database named after the container.
class TDBSizeInfo final : public TUnknownT<TDBConnectableObject, IDBSizeInfo> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDBSizeInfo) return ReturnInterface(static_cast<IDBSizeInfo*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDBSizeInfo ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  // Both getters share Sizes and pass null for the size they do not want. A null pSize therefore
  // makes both pointers null, which Sizes answers with E_INVALIDARG.
  STDMETHOD(GetDataSize)(ULONGLONG* pSize) override { return Sizes(pSize, nullptr); }
  STDMETHOD(GetLogSize)(ULONGLONG* pSize) override { return Sizes(nullptr, pSize); }

 private:
  HRESULT Sizes(ULONGLONG* pData, ULONGLONG* pLog) {
    if (!pData && !pLog) return E_INVALIDARG;
    // Zeroed before any call that can fail, so a caller who ignores the result reads 0 and not
    // garbage.
    if (pData) *pData = 0;
    if (pLog) *pLog = 0;
    QX_DB_METHOD_BEGIN
    qx::ComPtr<IUnknown> source = Source();
    if (!source) return E_FAIL;
    qx::ComPtr<IUnknownContainerObject> object;
    HRESULT hr = source->QueryInterface(IID_IUnknownContainerObject, object.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IPrivateContainer> container;
    hr = object->QueryObject(CLSID_ObjectContainer, IID_IPrivateContainer, container.put_void());
    if (FAILED(hr)) return hr;
    char16_t name[256] = {};
    hr = container->GetContainerName(256, name);
    if (FAILED(hr)) return hr;
    qx::ComPtr<IARVDatabase> db;
    hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_ALL, IID_IARVDatabase, db.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IARVConnection> master;
    ARV::ThrowComError(db->Connect(u"master", u"", u"", u"", 0, master.put()), db.get(), IID_IARVDatabase);
    qx::ComPtr<IARVServerAdmin> admin;
    ARV::ThrowComError(master->QueryInterface(IID_IARVServerAdmin, admin.put_void()), master.get(),
                       IID_IARVConnection);
    // One call returns both sizes; the one not asked for is dropped.
    ULONGLONG data = 0, log = 0;
    ARV::ThrowComError(admin->FileSizes(name, &data, &log), admin.get(), IID_IARVServerAdmin);
    if (pData) *pData = data;
    if (pLog) *pLog = log;
    return S_OK;
    QX_DB_METHOD_END(IID_IDBSizeInfo)
  }
};

}  // namespace

HRESULT CreateDBVersionInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBVersionInfo>(o, p); }
HRESULT CreateDBSizeInfo(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBSizeInfo>(o, p); }

}  // namespace qxdbobj
