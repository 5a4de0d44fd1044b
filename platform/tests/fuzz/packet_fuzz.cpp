// Feeds arbitrary bytes as a stream of marshal packets to CoUnmarshalInterface and
// CoReleaseMarshalData, with one registered value class whose reader checks its own lengths.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qx/com.h"
#include "qx/fuzzseeds.h"
#include "qx/comptr.h"
#include "qx/marshal.h"
#include "qx/storage.h"

using qx::ComPtr;

namespace {

// Fixed, so that packets saved in one run name the same class in a later one.
constexpr CLSID kFuzzValueClsid = {0xA1B2C3D4, 0xE5F6, 0x0718, {0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E, 0x8F, 0x90}};

// Payload: u32 count, count bytes.
class FuzzValue final : public IMarshal {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The comma expression clears the output pointer before the error is returned.
    if (riid != IID_IUnknown && riid != IID_IMarshal) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IMarshal*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because the members are gone after delete.
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) override {
    *pCid = kFuzzValueClsid;
    return S_OK;
  }
  // Four bytes of count plus the payload: the 11 bytes of "first value" need 15.
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) override {
    *pSize = static_cast<DWORD>(4 + data_.size());
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD, void*, DWORD) override {
    const uint32_t n = static_cast<uint32_t>(data_.size());
    // Written byte by byte, lowest first, so the layout does not depend on the machine: 11 becomes
    // 0B 00 00 00. An empty value is the count alone.
    const uint8_t count[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
    HRESULT hr = stm->Write(count, 4, nullptr);
    if (SUCCEEDED(hr) && n) hr = stm->Write(data_.data(), n, nullptr);
    return hr;
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    uint8_t n[4];
    ULONG got = 0;
    if (FAILED(stm->Read(n, 4, &got)) || got != 4) return STG_E_READFAULT;
    // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would not
    // fit a signed int.
    uint32_t count = n[0] | n[1] << 8 | n[2] << 16 | static_cast<uint32_t>(n[3]) << 24;
    STATSTG st{};
    // Bounds the count by the stream size before memory is allocated, so a tiny packet claiming
    // 0xFFFFFFFF bytes is refused here. Four bytes were already read, so the subtraction does not
    // wrap. The size is that of the whole stream, not of what remains; the read below catches a
    // count that is still too large.
    if (FAILED(stm->Stat(&st, STATFLAG_NONAME)) || count > st.cbSize.QuadPart - 4) return STG_E_READFAULT;
    data_.resize(count);
    if (count && (FAILED(stm->Read(data_.data(), count, &got)) || got != count)) return STG_E_READFAULT;
    // The object has filled itself from the packet and now hands itself out with an added
    // reference.
    return QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream* stm) override {
    uint8_t b[64];
    ULONG got = 0;
    return stm->Read(b, sizeof b, &got);
  }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }
  void set(std::string_view bytes) { data_.assign(bytes.begin(), bytes.end()); }

 private:
  // Private, so the object can be neither placed on the stack nor deleted from outside; it ends
  // through Release.
  ~FuzzValue() = default;
  // Starts at 1 for the creator, who must call Release once done, as CreateInstance and seeds()
  // do.
  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> data_;
};

// Exists once, as a global, so its reference counts are constants, QueryInterface adds none and
// Release never deletes.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* v = new FuzzValue;
    HRESULT hr = v->QueryInterface(riid, ppv);
    // Drops the creator's reference. After a successful query the caller's reference keeps the
    // object alive (1, 2, 1); after a failed one this frees it.
    v->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

// Streams of packets as CoMarshalInterface writes them: by-value packets of the class above one
// after another (the last empty), and an in-process token of a pointer (unknown to a later run).
std::vector<qx::fuzz::Seed> seeds() {
  // Registers the class here too, so that making seeds does not depend on LLVMFuzzerTestOneInput
  // having run.
  DWORD cookie = 0;
  CoRegisterClassObject(kFuzzValueClsid, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  qx::registerValueObjectClass(kFuzzValueClsid);
  ComPtr<IStream> values = qx::fuzz::memoryStream(), token = qx::fuzz::memoryStream();
  for (std::string_view payload : {std::string_view("first value"), std::string_view("\x01\x02\x03"), std::string_view()}) {
    auto* v = new FuzzValue;
    v->set(payload);
    if (FAILED(CoMarshalInterface(values.get(), IID_IUnknown, v, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL)))
      std::abort();
    // The packet carries the bytes and no pointer, so the object can go at once.
    v->Release();
  }
  ComPtr<IStream> object = qx::fuzz::memoryStream();  // an object without IMarshal of its own
  if (FAILED(CoMarshalInterface(token.get(), IID_IUnknown, object.get(), MSHCTX_INPROC, nullptr,
                                MSHLFLAGS_TABLESTRONG)))
    std::abort();
  return {{"values.bin", qx::fuzz::contentOf(values.get())}, {"token.bin", qx::fuzz::contentOf(token.get())}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static local is initialised once, so the class is registered on the first input and not
  // again for later ones.
  static const bool registered = [] {
    DWORD cookie = 0;
    CoRegisterClassObject(kFuzzValueClsid, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    qx::registerValueObjectClass(kFuzzValueClsid);
    return true;
  }();
  (void)registered;
  // Inputs above 1 MiB are skipped to bound the work per run.
  if (size > (1u << 20)) return 0;

  ComPtr<IStream> stm;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stm.put()))) return 0;
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  // The same bytes are read twice from the start: first to create objects, then to release the
  // packets without creating any.
  for (int pass = 0; pass < 2; ++pass) {
    stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    // Packets one after another, as they are nested in the system's own streams.
    for (int i = 0; i < 16; ++i) {
      HRESULT hr;
      if (pass == 0) {
        // Declared inside the loop, so each object is released before the next packet is read.
        ComPtr<IUnknown> out;
        hr = CoUnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
        if (FAILED(hr) && out) __builtin_trap();  // a failure never hands out an object
      } else {
        hr = CoReleaseMarshalData(stm.get());
      }
      // After a failure the position need not be the start of a packet, so the pass ends.
      if (FAILED(hr)) break;
    }
  }
  return 0;
}
