// Proxies and stubs of the container manager's interfaces. A method's in-arguments travel in
// declaration order, its out-arguments in the reply (docs/remoting.md): a name is a text, a
// container an interface pointer, a version three u32, an object id its GUID and a u32, the list
// of EnumContainers its count (u32) and its text (null when there is none).
#include "qxcontsrv/contremote.h"

#include <string>

#include "qx/com.h"
#include "qx/remote.h"
#include "qxcont/manager.h"
#include "qxcont/objcont.h"

namespace {

using qx::remote::InterfaceProxy;
using qx::remote::RemoteObject;
using qx::remote::WireReader;
using qx::remote::WireReply;
using qx::remote::WireWriter;
using qx::remote::kRpcProcNumOutOfRange;

void writeText(WireWriter& w, const char16_t* s) {
  if (!s) {
    w.text(nullptr, 0);
    return;
  }
  w.text(s, static_cast<uint32_t>(std::char_traits<char16_t>::length(s)));
}

// Reads a text argument; false when malformed.
bool readText(WireReader& r, std::u16string* s, bool* isNull) { return r.text(s, isNull); }

const char16_t* textOrNull(const std::u16string& s, bool isNull) { return isNull ? nullptr : s.c_str(); }

// An interface pointer of a reply, checked to be the whole reply.
HRESULT readObject(const WireReply& reply, REFIID riid, void** ppv) {
  WireReader r = reply.reader();
  HRESULT hr = r.iface(riid, ppv);
  if (SUCCEEDED(hr) && !r.finished()) {
    if (*ppv) static_cast<IUnknown*>(*ppv)->Release();
    *ppv = nullptr;
    hr = RPC_E_INVALID_DATA;
  }
  return hr;
}

// Writes an interface pointer result and releases the server's own reference to it.
HRESULT writeObject(WireWriter& out, REFIID riid, IUnknown* object, HRESULT hr) {
  if (!object) return FAILED(hr) ? hr : E_POINTER;
  HRESULT hrOut = out.iface(riid, object);
  object->Release();
  return FAILED(hrOut) ? hrOut : hr;
}

// ---- IContainerManager ----

HRESULT managerStub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* m = static_cast<IContainerManager*>(object);
  std::u16string name;
  bool isNull = false;
  switch (slot) {
    case 0: {
      if (!readText(in, &name, &isNull) || !in.finished()) return RPC_E_INVALID_DATA;
      IObjectContainer* c = nullptr;
      HRESULT hr = m->CreateContainer(textOrNull(name, isNull), &c);
      if (FAILED(hr)) {
        if (c) c->Release();
        return hr;
      }
      return writeObject(out, IID_IObjectContainer, c, hr);
    }
    case 1:
      if (!readText(in, &name, &isNull) || !in.finished()) return RPC_E_INVALID_DATA;
      return m->DeleteContainer(textOrNull(name, isNull));
    case 2: {
      if (!in.finished()) return RPC_E_INVALID_DATA;
      DWORD count = 0;
      WSTRING_tag names{};
      HRESULT hr = m->EnumContainers(&count, &names);
      if (SUCCEEDED(hr)) {
        out.u32(count);
        writeText(out, names.pszText);
      }
      CoTaskMemFree(names.pszText);
      return hr;
    }
    case 3:
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return m->Reserved1();
    case 4:
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return m->Reserved2();
    default: return kRpcProcNumOutOfRange;
  }
}

class ManagerProxy final : public IContainerManager, public InterfaceProxy {
 public:
  ManagerProxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IContainerManager*>(this); }

  HRESULT CreateContainer(LPCWSTR pszName, IObjectContainer** ppContainer) override {
    if (!ppContainer) return E_POINTER;
    *ppContainer = nullptr;
    WireWriter w;
    writeText(w, pszName);
    WireReply reply;
    HRESULT hr = object_->call(IID_IContainerManager, 0, w, &reply);
    if (FAILED(hr)) return hr;
    HRESULT hrRead = readObject(reply, IID_IObjectContainer, reinterpret_cast<void**>(ppContainer));
    return FAILED(hrRead) ? hrRead : hr;
  }
  HRESULT DeleteContainer(LPCWSTR pszName) override {
    WireWriter w;
    writeText(w, pszName);
    WireReply reply;
    return object_->call(IID_IContainerManager, 1, w, &reply);
  }
  HRESULT EnumContainers(DWORD* pdwCount, WSTRING_tag* pNames) override {
    if (!pdwCount || !pNames) return E_POINTER;
    *pdwCount = 0;
    *pNames = {};
    WireWriter w;
    WireReply reply;
    HRESULT hr = object_->call(IID_IContainerManager, 2, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    uint32_t count = 0;
    std::u16string text;
    bool isNull = false;
    if (!r.u32(&count) || !r.text(&text, &isNull) || !r.finished()) return RPC_E_INVALID_DATA;
    *pdwCount = count;
    if (!isNull) {
      auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
      if (!copy) return E_OUTOFMEMORY;
      std::char_traits<char16_t>::copy(copy, text.c_str(), text.size() + 1);
      pNames->pszText = copy;
      pNames->nLength = static_cast<DWORD>(text.size());
    }
    return hr;
  }
  HRESULT Reserved1() override { return call(3); }
  HRESULT Reserved2() override { return call(4); }

 private:
  HRESULT call(uint16_t slot) {
    WireWriter w;
    WireReply reply;
    return object_->call(IID_IContainerManager, slot, w, &reply);
  }
  IUnknown* manager_;
  RemoteObject* object_;
};

// ---- IContainerManager2 ----

HRESULT manager2Stub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* m = static_cast<IContainerManager2*>(object);
  switch (slot) {
    case 0: {
      std::u16string name;
      bool isNull = false;
      if (!readText(in, &name, &isNull) || !in.finished()) return RPC_E_INVALID_DATA;
      IObjectContainer* c = nullptr;
      HRESULT hr = m->OpenContainer(textOrNull(name, isNull), &c);
      if (FAILED(hr)) {
        if (c) c->Release();
        return hr;
      }
      return writeObject(out, IID_IObjectContainer, c, hr);
    }
    case 1: {
      IObjectContainer* c = nullptr;
      HRESULT hr = in.iface(IID_IObjectContainer, reinterpret_cast<void**>(&c));
      if (FAILED(hr)) return hr;
      if (!in.finished()) {
        if (c) c->Release();
        return RPC_E_INVALID_DATA;
      }
      hr = m->CloseContainer(c);
      if (c) c->Release();
      return hr;
    }
    default: return kRpcProcNumOutOfRange;
  }
}

class Manager2Proxy final : public IContainerManager2, public InterfaceProxy {
 public:
  Manager2Proxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IContainerManager2*>(this); }

  HRESULT OpenContainer(LPCWSTR pszName, IObjectContainer** ppContainer) override {
    if (!ppContainer) return E_POINTER;
    *ppContainer = nullptr;
    WireWriter w;
    writeText(w, pszName);
    WireReply reply;
    HRESULT hr = object_->call(IID_IContainerManager2, 0, w, &reply);
    if (FAILED(hr)) return hr;
    HRESULT hrRead = readObject(reply, IID_IObjectContainer, reinterpret_cast<void**>(ppContainer));
    return FAILED(hrRead) ? hrRead : hr;
  }
  HRESULT CloseContainer(IObjectContainer* pContainer) override {
    WireWriter w;
    HRESULT hr = w.iface(IID_IObjectContainer, pContainer);
    if (FAILED(hr)) return hr;
    WireReply reply;
    return object_->call(IID_IContainerManager2, 1, w, &reply);
  }

 private:
  IUnknown* manager_;
  RemoteObject* object_;
};

// ---- IContManagerVersionInfo ----

HRESULT versionStub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* v = static_cast<IContManagerVersionInfo*>(object);
  if (slot > 1) return kRpcProcNumOutOfRange;
  if (!in.finished()) return RPC_E_INVALID_DATA;
  VERSIONINFO_tag version{};
  HRESULT hr = slot == 0 ? v->GetVersion(&version) : v->GetProtocolVersion(&version);
  if (SUCCEEDED(hr)) {
    out.u32(version.major);
    out.u32(version.minor);
    out.u32(version.release);
  }
  return hr;
}

class VersionProxy final : public IContManagerVersionInfo, public InterfaceProxy {
 public:
  VersionProxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IContManagerVersionInfo*>(this); }
  HRESULT GetVersion(VERSIONINFO_tag* pVersion) override { return get(0, pVersion); }
  HRESULT GetProtocolVersion(VERSIONINFO_tag* pVersion) override { return get(1, pVersion); }

 private:
  HRESULT get(uint16_t slot, VERSIONINFO_tag* pVersion) {
    if (!pVersion) return E_POINTER;
    WireWriter w;
    WireReply reply;
    HRESULT hr = object_->call(IID_IContManagerVersionInfo, slot, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    VERSIONINFO_tag v{};
    if (!r.u32(&v.major) || !r.u32(&v.minor) || !r.u32(&v.release) || !r.finished()) return RPC_E_INVALID_DATA;
    *pVersion = v;
    return hr;
  }
  IUnknown* manager_;
  RemoteObject* object_;
};

// ---- IObjectContainer: its identity and root object; the object tree stays in process ----

HRESULT containerStub(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* c = static_cast<IObjectContainer*>(object);
  if (slot != 0) return kRpcProcNumOutOfRange;
  if (!in.finished()) return RPC_E_INVALID_DATA;
  OBJID root{};
  HRESULT hr = c->GetRootObject(&root);
  if (SUCCEEDED(hr)) {
    out.guid(root.guid);
    out.u32(root.offset);
  }
  return hr;
}

class ContainerProxy final : public IObjectContainer, public InterfaceProxy {
 public:
  ContainerProxy(IUnknown* manager, RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IObjectContainer*>(this); }

  HRESULT GetRootObject(OBJID* pRoot) override {
    if (!pRoot) return E_POINTER;
    WireWriter w;
    WireReply reply;
    HRESULT hr = object_->call(IID_IObjectContainer, 0, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    OBJID root{};
    if (!r.guid(&root.guid) || !r.u32(&root.offset) || !r.finished()) return RPC_E_INVALID_DATA;
    *pRoot = root;
    return hr;
  }
  // The object tree is not reached from another process.
  HRESULT EnumChildren(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetParent(const OBJID*, OBJID*) override { return E_NOTIMPL; }
  HRESULT FindCommonParent(const OBJID*, const OBJID*, OBJID*) override { return E_NOTIMPL; }
  HRESULT FindSubParent(const OBJID*, const GUID*, LPCWSTR, OBJID*) override { return E_NOTIMPL; }
  HRESULT FindSubChildren(const OBJID*, const GUID*, LPCWSTR, DWORD, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT IsParentOf(const OBJID*, const OBJID*) override { return E_NOTIMPL; }
  HRESULT OpenObject(const OBJID*, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetObjectName(const OBJID*, DWORD, LPWSTR, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetObjectClass(const OBJID*, GUID*) override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(const OBJID*, DWORD, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT EnumLinks(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetLinkSource(const OBJID*, OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetObjectFlags(const OBJID*, DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT GetPathToSubParent(const OBJID*, const GUID*, LPCWSTR, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT EnumParents(const OBJID*, DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT GetRelativePath(const OBJID*, const OBJID*, DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT FindByPath(LPCWSTR, const OBJID*, OBJID*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT FindAllByPath(LPCWSTR, const OBJID*, DWORD, OBJINFO_tag*, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT CreateObject(const OBJID*, LPCWSTR, const GUID*, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT CreateShortcut(const OBJID*, LPCWSTR, const OBJID*, DWORD, OBJID*) override { return E_NOTIMPL; }
  HRESULT CreateLink(const OBJID*, LPCWSTR, const OBJID*, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT UnlinkObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT RenameObject(const OBJID*, LPCWSTR, GUID) override { return E_NOTIMPL; }
  HRESULT Reserved(const OBJID*) override { return E_NOTIMPL; }
  HRESULT DeleteObject(const OBJID*) override { return E_NOTIMPL; }
  HRESULT DeleteTree(const OBJID*, GUID) override { return E_NOTIMPL; }
  HRESULT CopyObject(const OBJID*, LPCWSTR, const OBJID*, DWORD, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT MoveObject(const OBJID*, LPCWSTR, const OBJID*, DWORD, GUID, OBJID*) override { return E_NOTIMPL; }
  HRESULT MoveObjectPosition(const OBJID*, LONG, GUID) override { return E_NOTIMPL; }
  HRESULT SetObjectNote(const OBJID*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT FireObjectEvent(const OBJID*, DWORD) override { return E_NOTIMPL; }

 private:
  IUnknown* manager_;
  RemoteObject* object_;
};

template <class P>
std::unique_ptr<InterfaceProxy> makeContProxy(IUnknown* manager, RemoteObject* object) {
  return std::make_unique<P>(manager, object);
}

void registerAll() {
  qx::remote::registerStub(IID_IContainerManager, managerStub);
  qx::remote::registerProxy(IID_IContainerManager, makeContProxy<ManagerProxy>);
  qx::remote::registerStub(IID_IContainerManager2, manager2Stub);
  qx::remote::registerProxy(IID_IContainerManager2, makeContProxy<Manager2Proxy>);
  qx::remote::registerStub(IID_IContManagerVersionInfo, versionStub);
  qx::remote::registerProxy(IID_IContManagerVersionInfo, makeContProxy<VersionProxy>);
  qx::remote::registerStub(IID_IObjectContainer, containerStub);
  qx::remote::registerProxy(IID_IObjectContainer, makeContProxy<ContainerProxy>);
}

[[maybe_unused]] const bool kContainerRemotingRegistered = [] {
  registerAll();
  return true;
}();

}  // namespace

void qx::remote::registerContainerRemoting() { registerAll(); }
