// Memory streams for the tests of stream and marshalled forms.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxplatform.h"

namespace qx::test {

// A memory stream holding the bytes, positioned at its start.
qx::ComPtr<IStream> streamOf(const std::vector<uint8_t>& bytes);
// Everything the stream holds, whatever its position.
std::vector<uint8_t> bytesOf(IStream* stm);
// What the object's own IMarshal writes (the by-value payload, no header), checked against the
// size its GetMarshalSizeMax announces.
std::vector<uint8_t> marshalBytes(IUnknown* obj, DWORD ctx = MSHCTX_INPROC);

// Pieces of expected streams (little-endian): a 32-bit number, UTF-16 units.
void appendU32(std::vector<uint8_t>& b, uint32_t v);
void appendUnits(std::vector<uint8_t>& b, std::u16string_view s);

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
