// Memory streams for the tests of stream and marshalled forms.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/guid.h"
#include "qx/marshal.h"
#include "qxplatform.h"

namespace qx::test {

// A memory stream holding the bytes, positioned at its start.
qx::ComPtr<IStream> streamOf(const std::vector<uint8_t>& bytes);
// A memory storage opened for reading only: every write into it fails.
qx::ComPtr<IStorage> readOnlyStorage();
// Everything the stream holds, whatever its position.
std::vector<uint8_t> bytesOf(IStream* stm);
// What the object's own IMarshal writes (the by-value payload, no header), checked against the
// size its GetMarshalSizeMax announces.
std::vector<uint8_t> marshalBytes(IUnknown* obj, DWORD ctx = MSHCTX_INPROC);

// What the object's own IMarshal writes, without the size check of marshalBytes.
std::vector<uint8_t> marshalStream(IUnknown* obj, DWORD ctx = MSHCTX_DIFFERENTMACHINE);
// The whole packet CoMarshalInterface writes for the object.
std::vector<uint8_t> packetOf(IUnknown* obj, REFIID iid, DWORD ctx = MSHCTX_DIFFERENTMACHINE);
// A by-value packet header naming iid and clsid for a payload of payloadSize bytes.
std::vector<uint8_t> packetHeader(REFIID iid, REFCLSID clsid, uint32_t payloadSize);
// CoUnmarshalInterface of a by-value packet of class clsid carrying the payload: the call's answer
// and, when it succeeds, the object in *out; a failed read that hands out an object fails the test.
HRESULT unmarshalPayload(REFCLSID clsid, const std::vector<uint8_t>& payload, qx::ComPtr<IUnknown>* out = nullptr);
// CoMarshalInterface then CoUnmarshalInterface through one memory stream (another computer).
void roundTripAs(IUnknown* obj, REFIID iid, void** ppv);
template <class I>
qx::ComPtr<I> roundTrip(IUnknown* obj) {
  qx::ComPtr<I> copy;
  roundTripAs(obj, QX_UUIDOF(I), copy.put_void());
  return copy;
}

// Pieces of expected streams (little-endian): a 32-bit number, UTF-16 units, a text as its byte
// length (with the terminator), its units and the terminator, and other bytes.
void appendU32(std::vector<uint8_t>& b, uint32_t v);
void appendUnits(std::vector<uint8_t>& b, std::u16string_view s);
void appendText(std::vector<uint8_t>& b, std::u16string_view s);
void append(std::vector<uint8_t>& b, const std::vector<uint8_t>& more);

// Base of the special streams of a test (one that fails, cuts reads short or hides its size):
// the test overrides Read and Write; every other method answers E_NOTIMPL (Commit S_OK). Made
// with qx::makeObject<Self>(...).
template <class Self>
class TestStream : public qx::ComObject<Self, IStream> {
 public:
  HRESULT Read(void*, ULONG, ULONG* pcb) override {
    if (pcb) *pcb = 0;
    return E_NOTIMPL;
  }
  HRESULT Write(const void*, ULONG, ULONG* pcb) override {
    if (pcb) *pcb = 0;
    return E_NOTIMPL;
  }
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace qx::test
