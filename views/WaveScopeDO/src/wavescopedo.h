// Shared pieces of the WaveScopeDO classes: live-object count, creation, the text and
// synchronisation-vector members of the by-value streams, and the class table.
//
// Stream encodings of the members (little-endian), written one after another with nothing
// before, between or after them:
//   long, float            the 4 bytes of the value
//   text                   u32 N (0: a null text; else the byte length + 2), then the N bytes:
//                          the UTF-16 characters and a zero terminator
//   interface              u32 presence word (0: empty; readers test for zero only), then the
//                          member's standard marshal packet
//   synchronisation vector u32 count (always 3), then three interface records
#pragma once

#include <atomic>
#include <new>
#include <span>

#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/com.h"
#include "qx/server.h"

namespace wsdo {

// Longest text a stream may announce, in UTF-16 units with the terminator (the cap the data
// classes put on wide strings).
inline constexpr uint32_t kMaxTextUnits = uint32_t{1} << 24;
// Synchronisation channels of a signal data object.
inline constexpr uint32_t kSynchroChannels = 3;

// Objects of the library alive now (DllCanUnloadNow).
LONG liveObjectCount();

// Counts one live object of the library for as long as it exists.
class LiveObject {
 public:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Creates an object of class T (constructed with its outer unknown, or null) and hands out riid;
// an aggregated object hands out only its inner unknown.
template <class T>
HRESULT createObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  T* obj = new (std::nothrow) T(outer);
  if (!obj) return E_OUTOFMEMORY;
  IUnknown* inner = obj->innerUnknown();
  HRESULT hr = inner->QueryInterface(riid, ppv);
  inner->Release();
  return hr;
}

// A copy of a text for a caller: null stays null (E_OUTOFMEMORY when it cannot be allocated).
HRESULT copyText(BSTR s, BSTR* out);
// Replaces a stored text by a copy of s (a null s stores null); the old text is freed.
HRESULT storeText(BSTR& stored, BSTR s);

// Writes one text record.
HRESULT writeText(IStream* stm, BSTR s);
// Reads one text record into *out (null for N = 0); *out is untouched on failure.
// N odd or below 2, or beyond the cap: RPC_E_INVALID_DATA; beyond the stream: STG_E_READFAULT.
HRESULT readText(IStream* stm, BSTR* out);
inline uint64_t textRecordSize(BSTR s) { return s ? 4 + uint64_t{SysStringLen(s)} * 2 + 2 : 4; }

// A text member of a by-value class (the object owns the BSTR).
class CMarshalHelperText final : public CMarshalHelper {
 public:
  explicit CMarshalHelperText(BSTR& s) : s_(s) {}
  HRESULT Write(IStream* pStm, DWORD, void*, DWORD) override { return pStm ? writeText(pStm, s_) : E_INVALIDARG; }
  HRESULT Read(IStream* pStm) override;
  HRESULT GetSize(DWORD, void*, DWORD, ULONG* pSize) override;

 private:
  BSTR& s_;
};

// The three synchronisation records: count 3, then three interface records. Any other count is
// refused (RPC_E_INVALID_DATA); a read that fails leaves the records as they were.
class CMarshalHelperSynchro final : public CMarshalHelper {
 public:
  using Records = qx::ComPtr<IZeltDict_SynhroWave_Data>[kSynchroChannels];
  explicit CMarshalHelperSynchro(Records& r) : r_(r) {}
  HRESULT Write(IStream* pStm, DWORD ctx, void* pvCtx, DWORD flags) override;
  HRESULT Read(IStream* pStm) override;
  HRESULT GetSize(DWORD ctx, void* pvCtx, DWORD flags, ULONG* pSize) override;

 private:
  Records& r_;
};

// ---- Creation functions of the classes ----
HRESULT createSignalData(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createMachine(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createRunSpeed(IUnknown* outer, REFIID riid, void** ppv);
HRESULT createRunSpeedProp(IUnknown* outer, REFIID riid, void** ppv);

// The class table in registration order, and the server's registration data.
std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();
// Puts every class of the library on the list of classes that may read by-value packets.
void registerValueObjectClasses();

}  // namespace wsdo
