// What the fuzz programs of by-value objects share: a server module's classes served from the
// process (a framework library's class table: qx/fuzzclasstable.h), new objects, the payloads the
// objects' IMarshal writes and reads, and packets read through CoUnmarshalInterface. A fault the
// program is there to find ends it with __builtin_trap(); so does a set-up that fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/fuzzseeds.h"
#include "qx/marshal.h"
#include "qx/server.h"
#include "qx/storage.h"

namespace qx::fuzz {

// Serves every class of a server module from this process.
inline void serveModule(qx::ServerModule& module) {
  for (const qx::ServerClass& c : module.classes()) {
    qx::ComPtr<IUnknown> factory;
    if (FAILED(module.getClassObject(*c.clsid, IID_IUnknown, factory.put_void()))) __builtin_trap();
    DWORD cookie = 0;
    CoRegisterClassObject(*c.clsid, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  }
}

// A new object of every class of a server table as it travels by value, behind the byte that
// picks its class: the seeds of a program whose first byte chooses the class.
inline std::vector<Seed> seedsOfNew(std::span<const qx::ServerClass> table) {
  std::vector<Seed> out;
  for (size_t i = 0; i < table.size(); ++i) {
    const Bytes payload = payloadOfNew(*table[i].clsid);
    if (!payload.empty()) out.push_back({seedName(table[i], i), prefixed(static_cast<uint8_t>(i), payload)});
  }
  return out;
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

// A well-formed by-value packet header naming clsid, then the payload.
inline Bytes packetOf(REFCLSID clsid, const uint8_t* data, size_t size) {
  Bytes packet(kMarshalHeaderSize + size);
  qx::putU32(packet.data(), kObjRefSignature);
  qx::putU32(packet.data() + 4, kObjRefFlagsCustom);
  qx::putGuid(packet.data() + 8, IID_IUnknown);
  qx::putGuid(packet.data() + 24, clsid);
  qx::putU32(packet.data() + 44, static_cast<uint32_t>(size));
  std::copy(data, data + size, packet.begin() + kMarshalHeaderSize);
  return packet;
}

// The whole packet CoMarshalInterface writes for the object asked for riid (header included):
// the seeds of a program that reads raw packets. Empty when the object cannot be marshalled so.
inline Bytes packetWritten(IUnknown* obj, REFIID riid) {
  qx::ComPtr<IUnknown> itf;
  if (!obj || FAILED(obj->QueryInterface(riid, itf.put_void()))) return {};
  qx::ComPtr<IStream> s = memoryStream();
  if (FAILED(CoMarshalInterface(s.get(), riid, itf.get(), MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return {};
  return contentOf(s.get());
}

// The object CoUnmarshalInterface makes of a packet as it arrives (header and payload as given),
// asked for the interface the packet names; null when the read fails (and hands out nothing).
inline qx::ComPtr<IUnknown> readRawPacket(const uint8_t* data, size_t size) {
  qx::ComPtr<IStream> stm = streamOf(data, size);
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoUnmarshalInterface(stm.get(), IID_NULL, obj.put_void()))) {
    if (obj) __builtin_trap();
    obj.reset();
  }
  return obj;
}

// The object CoUnmarshalInterface makes of that packet; null when the read fails (and hands out
// nothing).
inline qx::ComPtr<IUnknown> readPacket(REFCLSID clsid, const uint8_t* data, size_t size) {
  const Bytes packet = packetOf(clsid, data, size);
  qx::ComPtr<IStream> stm = streamOf(packet.data(), packet.size());
  qx::ComPtr<IUnknown> obj;
  if (FAILED(CoUnmarshalInterface(stm.get(), IID_IUnknown, obj.put_void()))) {
    if (obj) __builtin_trap();
    obj.reset();
  }
  return obj;
}

// The object marshals again (MSHCTX_DIFFERENTMACHINE) within the size it announces.
inline void checkMarshalsWithinSize(IUnknown* obj) {
  ULONG max = 0;
  if (FAILED(CoGetMarshalSizeMax(&max, IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, 0))) return;
  qx::ComPtr<IStream> out = memoryStream();
  if (FAILED(CoMarshalInterface(out.get(), IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, 0))) __builtin_trap();
  STATSTG st{};
  out->Stat(&st, STATFLAG_NONAME);
  if (st.cbSize.QuadPart > max) __builtin_trap();
}

// The payload behind a well-formed by-value packet header naming clsid, read with
// CoUnmarshalInterface: a read either fails and hands out nothing, or the object marshals again
// within the size it announces.
inline void checkPacketRead(REFCLSID clsid, const uint8_t* data, size_t size) {
  if (qx::ComPtr<IUnknown> obj = readPacket(clsid, data, size)) checkMarshalsWithinSize(obj.get());
}

}  // namespace qx::fuzz
