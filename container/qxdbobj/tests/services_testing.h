// Fixtures of the tests of the services over the whole database: the reference-data objects and
// the convertibility object served in this process, and a connection source that is also the
// script handler and a container object of a named container (as the archive node is).
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/units.h"
#include "dbobj_testing.h"
#include "qx/com.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/guids.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"
#include "table/classtable.h"

namespace svctest {

inline void registerFrom(const std::string& component, std::initializer_list<const CLSID*> classes) {
  void* lib = dlopen(qx::test::componentPath(component).c_str(), RTLD_NOW);
  ASSERT_TRUE(lib) << dlerror();
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  ASSERT_TRUE(get);
  for (const CLSID* c : classes) {
    qx::ComPtr<IUnknown> f;
    ASSERT_EQ(get(*c, IID_IUnknown, f.put_void()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(*c, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  }
}

inline void serveServiceClasses() {
  dbobjtest::serveClasses();
  static const bool once = [] {
    registerFrom("qxdatcls", {&CLSID_ODRefDataDesc, &CLSID_ODRefDataDescShort, &CLSID_ODRefDataDescShortSymbol,
                              &CLSID_ODRefDataDescGroup});
    registerFrom("ZeltDict_DomainObjects", {&CLSID_SystemOfUnitsDiff});
    return true;
  }();
  (void)once;
}

// The archive node stand-in: the connection (through a connector it aggregates), the script
// runner's handler (it counts the errors) and the container object of the container "name".
class ServiceSource final : public IARVSQLScriptorHandler, public IUnknownContainerObject, public IPrivateContainer {
 public:
  ServiceSource(const std::u16string& database, bool handler) : name_(database), handler_(handler) {
    TUnknown* obj = nullptr;
    EXPECT_EQ(qxdbobj::CreateDBConnector(static_cast<IARVSQLScriptorHandler*>(this), &obj), S_OK);
    inner_ = qx::ComPtr<IUnknown>::attach(obj->GetNondelegatingUnknown());
    inner_.query<IDBConnect>()->SetConnectParams(database.c_str(), u"ARVUSER", u"role", u"secret", TRUE);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || (riid == IID_IARVSQLScriptorHandler && handler_)) {
      *ppv = static_cast<IARVSQLScriptorHandler*>(this);
    } else if (riid == IID_IUnknownContainerObject) {
      *ppv = static_cast<IUnknownContainerObject*>(this);
    } else if (riid == IID_IPrivateContainer) {
      *ppv = static_cast<IPrivateContainer*>(this);
    } else if (riid == IID_IDBConnectionSource || riid == IID_IDBConnect) {
      return inner_->QueryInterface(riid, ppv);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++ref_; }
  ULONG Release() override {
    ULONG r = --ref_;
    if (!r) delete this;
    return r;
  }
  HRESULT OnScriptError(LPCWSTR, LONG, LPCWSTR, IErrorInfo*) override {
    ++errors;
    return S_OK;
  }
  // IUnknownContainerObject: only the container is asked for.
  HRESULT GetObjectInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid != CLSID_ObjectContainer) return E_INVALIDARG;
    return QueryInterface(riid, ppv);
  }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID, void**) override { return E_NOTIMPL; }
  // IPrivateContainer: only the name is asked for.
  HRESULT InitContainer(IUnknown*, LPCWSTR, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT OpenObjectStorage(DWORD, const OBJID*, IStorage**) override { return E_NOTIMPL; }
  HRESULT Flush() override { return S_OK; }
  HRESULT GetContainerName(DWORD cch, LPWSTR buffer) override {
    if (!cch) return E_INVALIDARG;
    size_t n = std::min<size_t>(name_.size(), cch - 1);
    std::copy_n(name_.data(), n, buffer);
    buffer[n] = 0;
    return n == name_.size() ? S_OK : S_FALSE;
  }
  HRESULT GetContainerPath(DWORD, LPWSTR) override { return E_NOTIMPL; }

  std::atomic<int> errors{0};

 private:
  std::atomic<ULONG> ref_{1};
  std::u16string name_;
  bool handler_;
  qx::ComPtr<IUnknown> inner_;
};

inline qx::ComPtr<IUnknown> serviceSource(const std::u16string& database, bool handler = true) {
  return qx::ComPtr<IUnknown>::attach(static_cast<IARVSQLScriptorHandler*>(new ServiceSource(database, handler)));
}

// An object of the library connected to the source, asked for I.
template <class I>
qx::ComPtr<I> connectedTo(const CLSID& clsid, IUnknown* source) {
  auto o = dbobjtest::create(clsid);
  if (!o) return {};
  EXPECT_EQ(o.query<IDBConnectableObject>()->SetSource(source), S_OK);
  return o.query<I>();
}

// An integer array of the values.
inline qx::ComPtr<IIntArray> intArray(std::initializer_list<LONG> values) {
  qx::ComPtr<IIntArray> a;
  EXPECT_EQ(CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, a.put_void()), S_OK);
  for (LONG v : values) a->Add(static_cast<ULONG>(v));
  return a;
}

// The statements of a fixture script (one per ";"-ended line group, "--" comments skipped).
inline std::vector<std::u16string> fixtureStatements(const std::string& relative) {
  std::ifstream f(qx::test::sourceDir() / relative);
  EXPECT_TRUE(f) << relative;
  std::vector<std::u16string> out;
  std::string line, current;
  while (std::getline(f, line)) {
    if (line.rfind("--", 0) == 0 || line.empty()) continue;
    current += line + "\n";
    if (!line.empty() && line.back() == ';') {
      current.pop_back();
      current.pop_back();
      out.push_back(arvtest::u16(current));
      current.clear();
    }
  }
  return out;
}

}  // namespace svctest
