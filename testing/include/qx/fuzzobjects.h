// What the fuzz programs of by-value objects share: the library's classes served from the
// process, new objects, and the payloads the objects' IMarshal writes and reads. A fault the
// program is there to find ends it with __builtin_trap(); so does a set-up that fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fuzzseeds.h"
#include "qx/marshal.h"
#include "qx/storage.h"
#include "qxfw/unknown.h"

namespace qx::fuzz {

// Serves every class of a library's class table from this process (the program links the
// library's classes, not its component library).
inline void serveClasses(std::span<const tagFactoryData> table) {
  for (const tagFactoryData& e : table) {
    IUnknown* factory = nullptr;
    if (FAILED(qx::fw::GetClassObject(table.data(), table.size(), *e.pClsid, IID_IUnknown,
                                      reinterpret_cast<void**>(&factory))))
      __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*e.pClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    factory->Release();
  }
}

// A new object of a class served in the process, asked for I.
template <class I = IUnknown>
qx::ComPtr<I> newObject(REFCLSID clsid) {
  qx::ComPtr<I> p;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()))) __builtin_trap();
  return p;
}

// A memory stream holding the bytes, at its start.
inline qx::ComPtr<IStream> streamOf(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = memoryStream();
  if (size) stm->Write(data, static_cast<ULONG>(size), nullptr);
  stm->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stm;
}

// The payload the object's IMarshal writes; no longer than its GetMarshalSizeMax.
inline Bytes marshalled(IUnknown* obj, DWORD context = MSHCTX_LOCAL) {
  qx::ComPtr<IMarshal> m;
  obj->QueryInterface(IID_IMarshal, m.put_void());
  qx::ComPtr<IStream> stm = memoryStream();
  DWORD max = 0;
  if (FAILED(m->GetMarshalSizeMax(IID_IUnknown, nullptr, context, nullptr, MSHLFLAGS_NORMAL, &max))) __builtin_trap();
  if (FAILED(m->MarshalInterface(stm.get(), IID_IUnknown, nullptr, context, nullptr, MSHLFLAGS_NORMAL)))
    __builtin_trap();
  Bytes b = contentOf(stm.get());
  if (b.size() > max) __builtin_trap();
  return b;
}

// The object a new reader makes of the payload; null when it refuses it.
inline qx::ComPtr<IUnknown> unmarshalled(IMarshal* reader, const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = streamOf(data, size);
  qx::ComPtr<IUnknown> out;
  if (FAILED(reader->UnmarshalInterface(stm.get(), IID_IUnknown, out.put_void()))) out.reset();
  return out;
}

// A payload that a new reader (fresh() gives one) takes must give an object whose payload reads
// back into an object writing the same bytes.
template <class Fresh>
void checkReadsBack(Fresh fresh, const uint8_t* data, size_t size, DWORD context = MSHCTX_LOCAL) {
  qx::ComPtr<IUnknown> obj = unmarshalled(fresh().get(), data, size);
  if (!obj) return;
  const Bytes once = marshalled(obj.get(), context);
  qx::ComPtr<IUnknown> again = unmarshalled(fresh().get(), once.data(), once.size());
  if (!again || marshalled(again.get(), context) != once) __builtin_trap();
}

// The same for the readers of a class served in the process.
inline void checkReadsBack(REFCLSID clsid, const uint8_t* data, size_t size, DWORD context = MSHCTX_LOCAL) {
  checkReadsBack([&] { return newObject<IMarshal>(clsid); }, data, size, context);
}

}  // namespace qx::fuzz
