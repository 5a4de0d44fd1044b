/*
 * Supplies database objects with a shared connection. TDBConnector creates the database object and
 * connects on demand; TDBConnectableObject finds its connection through the source it was given,
 * which is either a connector or another connectable object, and keeps it. Query helpers build on
 * that connection and report failures by throwing, while the COM methods return codes. Each class
 * guards its state with its own mutex.
 */
#include "dbframe.h"

#include "qx/com.h"

namespace {

const char16_t* orEmpty(const std::u16string& s) { return s.c_str(); }
// A u16string cannot be built from null, so null becomes an empty text.
std::u16string copyText(LPCWSTR p) { return p ? std::u16string(p) : std::u16string(); }

}  // namespace

// ---- TDBConnector ----

HRESULT TDBConnector::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv) {
    if (riid == IID_IDBConnectionSource) return ReturnInterface(static_cast<IDBConnectionSource*>(this), ppv);
    if (riid == IID_IDBConnect) return ReturnInterface(static_cast<IDBConnect*>(this), ppv);
    if (riid == IID_IDBQueryPool) return ReturnInterface(static_cast<IDBQueryPool*>(this), ppv);
  }
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TDBConnector::Init() {
  std::lock_guard g(m_lock);
  m_db.reset();
  m_connection.reset();
  return S_OK;
}

void TDBConnector::FinalRelease() {
  m_connection.reset();
  m_db.reset();
  TUnknownSupportErrorInfo::FinalRelease();
}

// IDBQueryPool is not named here, so its callers are told to expect no error object.
HRESULT TDBConnector::InterfaceSupportsErrorInfo(REFIID riid) {
  return (riid == IID_IDBConnectionSource || riid == IID_IDBConnect) ? S_OK : S_FALSE;
}

// A failed Connect is tried again on the next call, with the parameters set since; an
// established connection is kept for the connector's life.
HRESULT TDBConnector::GetConnection(IARVConnection** ppConnection) {
  if (!ppConnection) return E_POINTER;
  *ppConnection = nullptr;
  std::lock_guard g(m_lock);
  // The database object is kept when Connect fails, so a later call repeats only the Connect.
  if (!m_db) {
    HRESULT hr = CoCreateInstance(CLSID_ARVDatabase, nullptr, CLSCTX_INPROC_SERVER, IID_IARVDatabase, m_db.put_void());
    if (FAILED(hr)) {
      m_db.reset();
      return hr;
    }
  }
  if (!m_connection) {
    HRESULT hr = m_db->Connect(orEmpty(m_database), orEmpty(m_user), orEmpty(m_role), orEmpty(m_password), m_flag,
                               m_connection.put());
    if (FAILED(hr)) {
      m_connection.reset();
      return hr;
    }
  }
  // Covers a Connect that reports success but delivers nothing.
  if (!m_connection) return E_FAIL;
  return m_connection.CopyTo(ppConnection);
}

// Only stores the values; they matter at the next Connect. Any nonzero flag is stored as 1, so 5
// becomes 1.
HRESULT TDBConnector::SetConnectParams(LPCWSTR pszDatabase, LPCWSTR pszUser, LPCWSTR pszRole, LPCWSTR pszPassword,
                                       BOOL bFlag) {
  std::lock_guard g(m_lock);
  m_database = copyText(pszDatabase);
  m_user = copyText(pszUser);
  m_role = copyText(pszRole);
  m_password = copyText(pszPassword);
  m_flag = bFlag ? 1 : 0;
  return S_OK;
}

HRESULT TDBConnector::GetQuery(LPCWSTR, LONG, IUnknown**) { return E_NOTIMPL; }

// ---- TDBConnectableObject ----

HRESULT TDBConnectableObject::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IDBConnectableObject) return ReturnInterface(static_cast<IDBConnectableObject*>(this), ppv);
  return TUnknownSupportErrorInfo::NondelegatingQueryInterface(riid, ppv);
}

void TDBConnectableObject::FinalRelease() {
  m_connection.reset();
  m_source.reset();
  TUnknownSupportErrorInfo::FinalRelease();
}

HRESULT TDBConnectableObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDBConnectableObject ? S_OK : S_FALSE;
}

HRESULT TDBConnectableObject::SetSource(IUnknown* pSource) {
  // Declared before the lock guard and therefore destroyed after it: following the swap it holds
  // the old source, whose release may run foreign code and should not happen under the lock.
  qx::ComPtr<IUnknown> keep(pSource);
  std::lock_guard g(m_lock);
  m_source.swap(keep);
  return S_OK;
}

qx::ComPtr<IUnknown> TDBConnectableObject::Source() {
  std::lock_guard g(m_lock);
  return m_source;
}

// Lets this object serve as the source of another one. Connection() throws, and the frame macros
// turn that into a result code, as no exception may cross a COM method.
HRESULT TDBConnectableObject::GetConnection(IARVConnection** ppConnection) {
  if (!ppConnection) return E_POINTER;
  *ppConnection = nullptr;
  QX_DB_METHOD_BEGIN
  IARVConnection* c = Connection();
  // Connection() returns a borrowed pointer, so the caller's reference is added here.
  c->AddRef();
  *ppConnection = c;
  return S_OK;
  QX_DB_METHOD_END(IID_IDBConnectableObject)
}

// The given connection takes precedence over the source. Passing null drops the current one, and
// the next Connection() asks the source again.
HRESULT TDBConnectableObject::SetConnection(IARVConnection* pConnection) {
  qx::ComPtr<IARVConnection> keep(pConnection);
  std::lock_guard g(m_lock);
  m_connection.swap(keep);
  return S_OK;
}

// Resolved once under the lock, so two threads making their first call together share one
// connection.
IARVConnection* TDBConnectableObject::Connection() {
  // Held while the source is asked as well, so a chain of sources must not lead back to this
  // object: std::mutex is not recursive.
  std::lock_guard g(m_lock);
  if (m_connection) return m_connection.get();
  // Stays in force when no source was set, and is then the code of the exception at the end.
  HRESULT hr = E_NOINTERFACE;
  if (m_source) {
    qx::ComPtr<IDBConnectionSource> cs;
    hr = m_source->QueryInterface(IID_IDBConnectionSource, cs.put_void());
    if (SUCCEEDED(hr)) {
      qx::ComPtr<IARVConnection> c;
      // Should this throw, m_connection is still empty and the next call tries again.
      ARV::ThrowComError(cs->GetConnection(c.put()), cs.get(), IID_IDBConnectionSource);
      if (!c) throw ARV::TException(E_FAIL);
      m_connection = c;
      return m_connection.get();
    }
    qx::ComPtr<IDBConnectableObject> co;
    hr = m_source->QueryInterface(IID_IDBConnectableObject, co.put_void());
    if (SUCCEEDED(hr)) {
      qx::ComPtr<IARVConnection> c;
      ARV::ThrowComError(co->GetConnection(c.put()), co.get(), IID_IDBConnectableObject);
      if (!c) throw ARV::TException(E_FAIL);
      m_connection = c;
      return m_connection.get();
    }
  }
  throw ARV::TException(hr, u"Can not get neither IDBConnectionSource nor IDBConnectableObject");
}

void BindLongList(IARVDataSet* ds, const char16_t* name, const std::vector<LONG>& values) {
  qx::ComPtr<IARVListParams> lists;
  // Error details are looked up through the data set and its interface id, even though the call
  // itself goes to the list interface.
  ARV::ThrowComError(ds->QueryInterface(IID_IARVListParams, lists.put_void()), ds, IID_IARVDataSet);
  ARV::ThrowComError(lists->SetParamAsLongList(name, static_cast<ULONG>(values.size()), values.data()), ds,
                     IID_IARVDataSet);
}

// The data set is returned without being opened, which leaves the caller room to bind parameters
// first.
qx::ComPtr<IARVDataSet> TDBConnectableObject::ReadQuery(const char16_t* sql) {
  IARVConnection* c = Connection();
  qx::ComPtr<IARVTransaction> t;
  ARV::ThrowComError(c->GetSharedReadOnlyTransaction(t.put()), c, IID_IARVConnection);
  qx::ComPtr<IARVDataSet> ds;
  ARV::ThrowComError(t->NewQuery(sql, ds.put()), t.get(), IID_IARVTransaction);
  return ds;
}

// Unlike ReadQuery, starts a transaction on each call instead of using the shared one. Nothing
// here commits it.
qx::ComPtr<IARVDataSet> TDBConnectableObject::WriteQuery(const char16_t* sql) {
  IARVConnection* c = Connection();
  qx::ComPtr<IARVTransaction> t;
  ARV::ThrowComError(c->StartTransaction(t.put()), c, IID_IARVConnection);
  qx::ComPtr<IARVDataSet> ds;
  ARV::ThrowComError(t->NewQuery(sql, ds.put()), t.get(), IID_IARVTransaction);
  return ds;
}

// Call it right after the INSERT, before another insert on the connection changes @@identity.
LONG TDBConnectableObject::GetIdentity(IARVTransaction* transaction) {
  qx::ComPtr<IARVDataSet> ds;
  ARV::ThrowComError(transaction->NewQuery(u"SELECT @@identity AS counter", ds.put()), transaction,
                     IID_IARVTransaction);
  ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
  LONG v = 0;
  ARV::ThrowComError(ds->GetAsLONG(u"counter", &v), ds.get(), IID_IARVDataSet);
  return v;
}
