// The proxy and stub of IFileTransferSync, written by hand: its chunks are blocks of bytes, and
// ReadChunk hands out a block that the callee allocated (CoTaskMemAlloc), which the generator
// does not express. Wire form (docs/remoting.md):
//   0 Configure      call: i32 mode, text path (null allowed)
//   1 Latch          -
//   2 WriteChunk     call: u32 cb, u32 presence of the data, the cb bytes when present, i32 progress
//   3 ReadChunk      call: u32 count asked; reply: u32 count read, the bytes, i32 progress
//   4 Abort          -
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qx/com.h"
#include "qx/remote.h"
#include "ZeltTools_FileTransfer/ZeltTools_FileTransfer.h"

void registerFileTransferRemoting();

namespace {

using qx::remote::WireReader;
using qx::remote::WireWriter;

// The largest chunk one call carries (the reply must fit one message): a longer read asks for
// this much, as a read of "up to" the count may.
constexpr uint32_t kMaxChunk = static_cast<uint32_t>(qx::remote::kMaxMessageBytes - 4096);

HRESULT stubFileTransferSync(IUnknown* object, uint16_t slot, WireReader& in, WireWriter& out) {
  auto* self = static_cast<IFileTransferSync*>(object);
  switch (slot) {
    case 0: {
      int32_t mode = 0;
      std::u16string path;
      bool isNull = false;
      if (!in.i32(&mode) || !in.text(&path, &isNull) || !in.finished()) return RPC_E_INVALID_DATA;
      return self->Configure(mode, isNull ? nullptr : path.c_str());
    }
    case 1:
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return self->Latch();
    case 2: {
      uint32_t cb = 0, present = 0;
      if (!in.u32(&cb) || !in.u32(&present) || present > 1 || (present && cb > in.remaining()))
        return RPC_E_INVALID_DATA;
      std::vector<BYTE> data(present ? cb : 0);
      int32_t progress = 0;
      if ((present && !in.bytes(data.data(), cb)) || !in.i32(&progress) || !in.finished()) return RPC_E_INVALID_DATA;
      return self->WriteChunk(cb, present ? data.data() : nullptr, progress);
    }
    case 3: {
      uint32_t asked = 0;
      if (!in.u32(&asked) || !in.finished()) return RPC_E_INVALID_DATA;
      ULONG cb = std::min(asked, kMaxChunk);
      BYTE* data = nullptr;
      LONG progress = 0;
      HRESULT hr = self->ReadChunk(&cb, &data, &progress);
      std::unique_ptr<BYTE, decltype(&CoTaskMemFree)> owned(data, &CoTaskMemFree);
      if (FAILED(hr)) return hr;
      if (cb > std::min(asked, kMaxChunk) || (cb && !data)) return E_UNEXPECTED;
      out.u32(cb);
      out.bytes(data, cb);
      out.i32(progress);
      return hr;
    }
    case 4:
      if (!in.finished()) return RPC_E_INVALID_DATA;
      return self->Abort();
    default:
      return qx::remote::kRpcProcNumOutOfRange;
  }
}

class FileTransferSyncProxy final : public IFileTransferSync, public qx::remote::InterfaceProxy {
 public:
  FileTransferSyncProxy(IUnknown* manager, qx::remote::RemoteObject* object) : manager_(manager), object_(object) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return manager_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return manager_->AddRef(); }
  ULONG Release() override { return manager_->Release(); }
  void* interfacePointer() override { return static_cast<IFileTransferSync*>(this); }

  HRESULT Configure(LONG mode, const OLECHAR* path) override {
    WireWriter w;
    w.i32(mode);
    w.text(path, path ? static_cast<uint32_t>(std::char_traits<char16_t>::length(path)) : 0);
    return callWithoutResults(0, w);
  }
  HRESULT Latch() override { return callWithoutResults(1, WireWriter()); }
  HRESULT WriteChunk(ULONG cb, const BYTE* data, LONG progress) override {
    if (data && cb > kMaxChunk) return E_INVALIDARG;
    WireWriter w;
    w.u32(cb);
    w.u32(data ? 1u : 0u);
    if (data) w.bytes(data, cb);
    w.i32(progress);
    return callWithoutResults(2, w);
  }
  HRESULT ReadChunk(ULONG* pcb, BYTE** ppData, LONG* pProgress) override {
    if (!pcb || !ppData || !pProgress) return E_INVALIDARG;
    *ppData = nullptr;
    WireWriter w;
    w.u32(*pcb);
    qx::remote::WireReply reply;
    HRESULT hr = object_->call(IID_IFileTransferSync, 3, w, &reply);
    if (FAILED(hr)) return hr;
    WireReader r = reply.reader();
    uint32_t n = 0;
    if (!r.u32(&n) || n > *pcb || n > r.remaining()) return RPC_E_INVALID_DATA;
    // As the callee hands it out: a buffer of the task allocator, never null.
    auto* data = static_cast<BYTE*>(CoTaskMemAlloc(n ? n : 1));
    if (!data) return E_OUTOFMEMORY;
    int32_t progress = 0;
    if (!r.bytes(data, n) || !r.i32(&progress) || !r.finished()) {
      CoTaskMemFree(data);
      return RPC_E_INVALID_DATA;
    }
    *pcb = n;
    *ppData = data;
    *pProgress = progress;
    return hr;
  }
  HRESULT Abort() override { return callWithoutResults(4, WireWriter()); }

 private:
  HRESULT callWithoutResults(uint16_t slot, const WireWriter& w) {
    qx::remote::WireReply reply;
    HRESULT hr = object_->call(IID_IFileTransferSync, slot, w, &reply);
    if (FAILED(hr)) return hr;
    return reply.reader().finished() ? hr : RPC_E_INVALID_DATA;
  }
  IUnknown* manager_;
  qx::remote::RemoteObject* object_;
};

}  // namespace

void registerFileTransferRemoting() {
  qx::remote::registerStub(IID_IFileTransferSync, stubFileTransferSync);
  qx::remote::registerProxy(IID_IFileTransferSync, [](IUnknown* manager, qx::remote::RemoteObject* object)
                                                        -> std::unique_ptr<qx::remote::InterfaceProxy> {
    return std::make_unique<FileTransferSyncProxy>(manager, object);
  });
}
