// The frame of every database object: error information support, the connector that owns a
// container's database connection and the connectable-object base through which a database
// object is given its connection source.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "arverrorinfo.h"
#include "qx/comptr.h"
#include "qxdbobj/dbobjects.h"
#include "qxfw/supporterrorinfo.h"
#include "qxfw/unknown.h"

// Binds a list of integers, of any length, to the marker name of a statement that reads it as a
// subquery ("x IN (:ids)"); throws ARV::TException when the data set refuses it.
void BindLongList(IARVDataSet* ds, const char16_t* name, const std::vector<LONG>& values);

// Owns the container's connection: connects on the first GetConnection that finds none, with the
// parameters set last. Never aggregated: it is always its own identity.
class TDBConnector : public TUnknownSupportErrorInfo, public IDBConnectionSource, public IDBConnect, public IDBQueryPool {
 public:
  explicit TDBConnector(IUnknown* /*pUnkOuter*/ = nullptr) : TUnknownSupportErrorInfo(nullptr) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT Init() override;
  void FinalRelease() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  STDMETHOD(GetConnection)(IARVConnection** ppConnection) override;
  STDMETHOD(SetConnectParams)(LPCWSTR pszDatabase, LPCWSTR pszUser, LPCWSTR pszRole, LPCWSTR pszPassword,
                              BOOL bFlag) override;
  STDMETHOD(GetQuery)(LPCWSTR pszName, LONG nKind, IUnknown** ppQuery) override;

 private:
  std::mutex m_lock;
  std::u16string m_database, m_user, m_role, m_password;
  BYTE m_flag = 0;
  qx::ComPtr<IARVDatabase> m_db;
  qx::ComPtr<IARVConnection> m_connection;
};

// Base of every other class of the library: is given a connection source (or a connection) and
// resolves the connection once, on the first database call.
class TDBConnectableObject : public TUnknownSupportErrorInfo, public IDBConnectableObject {
 public:
  explicit TDBConnectableObject(IUnknown* pUnkOuter = nullptr) : TUnknownSupportErrorInfo(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  STDMETHOD(SetSource)(IUnknown* pSource) override;
  STDMETHOD(GetConnection)(IARVConnection** ppConnection) override;
  STDMETHOD(SetConnection)(IARVConnection* pConnection) override;

  // The connection (no reference added); throws ARV::TException when it cannot be had.
  IARVConnection* Connection();
  // A data set of the text on a read (shared) or write transaction; the caller owns it.
  qx::ComPtr<IARVDataSet> ReadQuery(const char16_t* sql);
  qx::ComPtr<IARVDataSet> WriteQuery(const char16_t* sql);
  // "SELECT @@identity AS counter" on the transaction of an INSERT.
  static LONG GetIdentity(IARVTransaction* transaction);
  // The connection source last set (null when none).
  qx::ComPtr<IUnknown> Source();

 private:
  std::mutex m_lock;
  qx::ComPtr<IUnknown> m_source;
  qx::ComPtr<IARVConnection> m_connection;
};
