// By-value payloads of the named container-object reference on arbitrary bytes (nested identity
// packets included): a read either fails cleanly, or the object writes a payload no longer than
// GetMarshalSizeMax that reads back into an object writing the same bytes.
#include <cstdint>
#include <vector>

#include "qx/fuzzseeds.h"
#include "qxplatform.h"
#include "valueobjects.h"

namespace {

// Both classes served by this process, so nested identity packets can be read.
const bool g_served = [] {
  const auto table = qxvo::classTable();
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
  qxvo::registerValueObjectClasses();
  return true;
}();

qx::ComPtr<IMarshal> fresh() {
  TUnknown* obj = nullptr;
  if (FAILED(qxvo::createContainerObjectId(nullptr, &obj)) || !obj) __builtin_trap();
  qx::ComPtr<IMarshal> m;
  obj->GetNondelegatingUnknown()->QueryInterface(IID_IMarshal, m.put_void());
  obj->GetNondelegatingUnknown()->Release();
  return m;
}

std::vector<uint8_t> written(IMarshal* m) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  DWORD max = 0;
  if (FAILED(m->GetMarshalSizeMax(IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL, &max)))
    __builtin_trap();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, MSHCTX_DIFFERENTMACHINE, nullptr,
                                 MSHLFLAGS_NORMAL)))
    __builtin_trap();
  STATSTG st{};
  stm->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
  std::vector<uint8_t> b(static_cast<size_t>(st.cbSize.QuadPart));
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  if (!b.empty()) stm->Read(b.data(), static_cast<ULONG>(b.size()), &got);
  return b;
}

qx::ComPtr<IUnknown> read(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm;
  CreateStreamOnHGlobal(nullptr, TRUE, stm.put());
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qx::ComPtr<IUnknown> out;
  fresh()->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void());
  return out;
}

template <class I>
qx::ComPtr<I> created(HRESULT (*create)(IUnknown*, TUnknown**), REFIID iid) {
  TUnknown* obj = nullptr;
  qx::ComPtr<I> out;
  if (FAILED(create(nullptr, &obj)) || !obj) __builtin_trap();
  obj->GetNondelegatingUnknown()->QueryInterface(iid, out.put_void());
  obj->GetNondelegatingUnknown()->Release();
  return out;
}

// Payloads as the reference writes them: nothing held; a name, a second text of odd byte length
// and an identity object; a reference that holds another reference.
std::vector<qx::fuzz::Seed> seeds() {
  auto reference = [] {
    return created<IQXPL_ValueObjects_ContainerObjectID>(&qxvo::createContainerObjectId,
                                                         IID_IQXPL_ValueObjects_ContainerObjectID);
  };
  auto payload = [](IUnknown* obj) {
    qx::ComPtr<IMarshal> m;
    obj->QueryInterface(IID_IMarshal, m.put_void());
    return written(m.get());
  };
  auto empty = reference(), full = reference(), outer = reference();
  auto id = created<IQXPL_ValueObjects_OBJID>(&qxvo::createObjidValue, IID_IQXPL_ValueObjects_OBJID);
  id->Set(OBJID{{0x5EED0006, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, 0xA1B2C3D4});
  full->SetObject(id.get());
  full->SetName(qx::Bstr(u"Насос A").get());
  BSTR odd = SysAllocStringByteLen("abc", 3);
  full->SetInfo(odd);
  SysFreeString(odd);
  outer->SetName(qx::Bstr(u"").get());
  outer->SetObject(full.get());
  return {{"empty.bin", payload(empty.get())}, {"named.bin", payload(full.get())},
          {"nested.bin", payload(outer.get())}};
}

}  // namespace

QX_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  qx::ComPtr<IUnknown> obj = read(data, size);
  if (!obj) return 0;
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  const std::vector<uint8_t> once = written(m.get());
  qx::ComPtr<IUnknown> again = read(once.data(), once.size());
  if (!again) __builtin_trap();
  again->QueryInterface(IID_IMarshal, m.put_void());
  if (written(m.get()) != once) __builtin_trap();
  return 0;
}
