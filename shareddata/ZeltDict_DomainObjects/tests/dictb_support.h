// Test support of the units, data array and track classes: payloads read and written through
// IMarshal directly, damaged-stream checks, byte pieces and late-bound calls by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "qx/bytes.h"

namespace zdo::test {


using DictObjects = Dictionary;

// The payload IMarshal::MarshalInterface writes (no packet header).
inline Bytes payloadOf(IUnknown* obj) {
  qx::ComPtr<IMarshal> m;
  EXPECT_EQ(obj->QueryInterface(IID_IMarshal, m.put_void()), S_OK);
  qx::ComPtr<IStream> stm = streamOf({});
  EXPECT_EQ(m->MarshalInterface(stm.get(), IID_IUnknown, obj, MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL), S_OK);
  return bytesOf(stm.get());
}

// Unmarshals a payload into a new object of the class (as the receiver of a packet does).
inline HRESULT readPayload(REFCLSID clsid, const Bytes& payload, REFIID iid, void** ppv) {
  qx::ComPtr<IMarshal> fresh;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal, fresh.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IStream> stm = streamOf(payload);
  return fresh->UnmarshalInterface(stm.get(), iid, ppv);
}

// Every proper prefix of a valid payload is refused.
inline void expectPrefixesRefused(REFCLSID clsid, const Bytes& payload) {
  for (size_t n = 0; n < payload.size(); ++n) {
    qx::ComPtr<IUnknown> obj;
    EXPECT_TRUE(FAILED(readPayload(clsid, Bytes(payload.begin(), payload.begin() + n), IID_IUnknown, obj.put_void())))
        << "prefix of " << n << " bytes";
    EXPECT_FALSE(obj);
  }
}

inline Bytes u32le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes f32le(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u32le(u);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Late-bound call by name through an object's IDispatch.
inline HRESULT callByName(IDispatch* d, const char16_t* name, WORD flags, std::initializer_list<VARIANT> args,
                          VARIANT* result = nullptr) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  return qx::dispCall(d, id, flags, args, result);
}

inline VARIANT vLong(LONG v) {
  VARIANT r{};
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
inline VARIANT vFloat(float v) {
  VARIANT r{};
  r.vt = VT_R4;
  r.fltVal = v;
  return r;
}
inline VARIANT vBool(bool v) {
  VARIANT r{};
  r.vt = VT_BOOL;
  r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return r;
}
inline VARIANT vDispatch(IDispatch* p) {
  VARIANT r{};
  r.vt = VT_DISPATCH;
  r.pdispVal = p;
  return r;
}

}  // namespace zdo::test

