// The proxy and stub of IObjectRefCollectionInit, written by hand: the first three methods are
// IAgregateInit's, the contract of a part with its owner in the owner's process (Init passes the
// owner's storage), and SetChangeNotify takes a handler that is no COM object; neither can reach
// another process. A page on a served container reads and replaces the references in bulk. Wire
// form (docs/remoting.md):
//   0 Init, 1 Detach, 2 DeleteData   not remoted
//   3 GetData                        reply: the record (OBJREF_COLLECTION_DATA_tag, contwire)
//   4 SetData                        call: the record
//   5 SetChangeNotify                not remoted
#include <memory>

#include "qx/com.h"
#include "qx/remote.h"
#include "qxbasecf/objref.h"
#include "qxcontsrv/contwire.h"

void registerObjRefCollectionRemoting();

namespace {

using qx::remote::WireReader;
using qx::remote::WireWriter;

HRESULT stubObjRefCollectionInit(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* self = static_cast<IObjectRefCollectionInit*>(object);
  switch (slot) {
    case 3: {
      if (!in.finished()) return RPC_E_INVALID_DATA;
      OBJREF_COLLECTION_DATA_tag data{};
      const HRESULT hr = self->GetData(&data);
      if (FAILED(hr)) return hr;
      qxWireWrite(out, data);
      qxWireFree(&data);
      return hr;
    }
    case 4: {
      OBJREF_COLLECTION_DATA_tag data{};
      if (!qxWireRead(in, &data)) return RPC_E_INVALID_DATA;
      std::unique_ptr<OBJREF_COLLECTION_DATA_tag, void (*)(OBJREF_COLLECTION_DATA_tag*)> owned(&data, qxWireFree);
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return self->SetData(&data);
    }
    default:
      return qx::remote::kRpcProcNumOutOfRange;
  }
}

class ObjRefCollectionInitProxy final : public IObjectRefCollectionInit, public qx::remote::InterfaceProxy {
 public:
  ObjRefCollectionInitProxy(IUnknown* manager, qx::remote::RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IObjectRefCollectionInit*>(this); }

  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT Detach() override { return E_NOTIMPL; }
  HRESULT DeleteData() override { return E_NOTIMPL; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* data) override {
    if (!data) return E_POINTER;
    *data = {};
    qx::remote::WireReply reply;
    const HRESULT hr = object_->call(IID_IObjectRefCollectionInit, 3, WireWriter(), &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    if (!qxWireRead(r, data)) return RPC_E_INVALID_DATA;
    if (!r.finished()) {
      qxWireFree(data);
      *data = {};
      return RPC_E_INVALID_DATA;
    }
    return hr;
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag* data) override {
    if (!data) return E_POINTER;
    WireWriter w;
    qxWireWrite(w, *data);
    qx::remote::WireReply reply;
    const HRESULT hr = object_->call(IID_IObjectRefCollectionInit, 4, w, &reply);
    if (FAILED(hr)) return hr;
    return reply.reader().finished() ? hr : RPC_E_INVALID_DATA;
  }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return E_NOTIMPL; }

 private:
  IUnknown* manager_;
  qx::remote::RemoteObject* object_;
};

}  // namespace

void registerObjRefCollectionRemoting() {
  qx::remote::registerStub(IID_IObjectRefCollectionInit, stubObjRefCollectionInit);
  qx::remote::registerProxy(IID_IObjectRefCollectionInit, [](IUnknown* manager, qx::remote::RemoteObject* object)
                                                               -> std::unique_ptr<qx::remote::InterfaceProxy> {
    return std::make_unique<ObjRefCollectionInitProxy>(manager, object);
  });
}
