// TARVErrorInfo and its stream form.
#include "arverrorinfo.h"

#include <cstring>
#include <new>

#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/text.h"
#include "qx/streamleft.h"
#include "qxfw/streamread.h"

namespace arv {
namespace {

using qx::fw::readExact;
using qx::fw::readU32;
using qx::streamBytesLeft;

// The count includes the terminating zero: "ab" is written as 3, then 'a', 'b', 0, ten bytes in
// all. An empty text still takes six bytes, so each text adds 6 + 2 x its characters, which is
// what errorResultSizeMax relies on.
void putText(qx::ByteWriter& w, const std::u16string& s) {
  w.u32(static_cast<uint32_t>(s.size() + 1));
  for (char16_t c : s) w.u16(c);
  w.u16(0);
}

// The characters up to the first zero are the text.
HRESULT readText(IStream* stm, std::u16string& out) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  // Comes before the size check and the allocation, so a count of 0xFFFFFFFF gives this code
  // however short the stream is, and the buffer below never exceeds 16 MiB.
  if (n > kMaxTextChars) return RPC_E_INVALID_DATA;
  uint64_t left = 0;
  // A count the stream cannot satisfy is refused before memory is set aside for it. If the stream
  // cannot tell what is left, the check is skipped and readExact reports the shortage.
  if (streamBytesLeft(stm, &left) && uint64_t{n} * 2 > left) return E_FAIL;
  std::vector<uint8_t> b;
  try {
    b.resize(size_t{n} * 2);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr = readExact(stm, b.data(), static_cast<ULONG>(b.size())))) return hr;
  std::u16string s;
  // All n characters have been read by now, so stopping at an early zero still leaves the stream
  // at the next field. A text with no zero is taken whole.
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t c = static_cast<char16_t>(qx::getU16(b.data() + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  out = std::move(s);
  return S_OK;
}

// Null is refused and leaves the field as it was. An exception must not cross the interface, so
// lack of memory becomes a return code.
HRESULT setText(std::u16string& field, const OLECHAR* s) {
  if (!s) return E_INVALIDARG;
  try {
    field.assign(s, qx::strlen16(s));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The caller owns the copy and frees it with CoTaskMemFree. An empty text gives a buffer holding
// just the zero, not a null pointer.
HRESULT getText(const std::u16string& field, OLECHAR** out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<OLECHAR*>(CoTaskMemAlloc((field.size() + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, field.data(), field.size() * sizeof(OLECHAR));
  (*out)[field.size()] = 0;
  return S_OK;
}

// The interfaces that travel by value.
bool marshalled(REFIID riid) {
  return riid == IID_IUnknown || riid == IID_IARVSetErrorInfo || riid == IID_IARVGetErrorInfo;
}

}  // namespace

// The order of these writes is the stream form. decodeErrorResult reads in the same order, so the
// two must change together.
std::vector<uint8_t> encodeErrorResult(const ErrorResult& r) {
  std::vector<uint8_t> out;
  qx::ByteWriter w(out);
  w.i32(r.hr);
  uint8_t g[16];
  qx::putGuid(g, r.guid);
  for (uint8_t b : g) w.u8(b);
  putText(w, r.source);
  putText(w, r.description);
  putText(w, r.helpFile);
  w.u32(r.helpContext);
  return out;
}

uint64_t errorResultSizeMax(const ErrorResult& r) {
  // 42 = 4 (hr) + 16 (GUID) + 3 x 6 (count and zero of each text) + 4 (help context). The first
  // operand is widened so that the sum is made in 64 bits.
  return 42 + 2 * (uint64_t{r.source.size()} + r.description.size() + r.helpFile.size());
}

HRESULT decodeErrorResult(IStream* stm, ErrorResult& out) {
  if (!stm) return E_INVALIDARG;
  ErrorResult r;
  uint32_t hr32 = 0;
  uint8_t g[16];
  HRESULT hr = readU32(stm, &hr32);
  if (SUCCEEDED(hr)) hr = readExact(stm, g, 16);
  if (FAILED(hr)) return hr;
  r.hr = static_cast<HRESULT>(hr32);
  r.guid = qx::getGuid(g);
  // The chain stops at the first failure with its code in hr. The fields gather in r, so a stream
  // that breaks off halfway leaves out alone.
  if (FAILED(hr = readText(stm, r.source)) || FAILED(hr = readText(stm, r.description)) ||
      FAILED(hr = readText(stm, r.helpFile)) || FAILED(hr = readU32(stm, &r.helpContext)))
    return hr;
  out = std::move(r);
  return S_OK;
}

// The casts pick the base whose method table the caller expects. Other requests, IUnknown
// included, go to the base class.
HRESULT TARVErrorInfo::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IARVSetErrorInfo) return ReturnInterface(static_cast<IARVSetErrorInfo*>(this), ppv);
  if (riid == IID_IARVGetErrorInfo) return ReturnInterface(static_cast<IARVGetErrorInfo*>(this), ppv);
  if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TARVErrorInfo::SetHR(HRESULT hr) {
  data_.hr = hr;
  return S_OK;
}
HRESULT TARVErrorInfo::SetGUID(const GUID* pGuid) {
  if (!pGuid) return E_INVALIDARG;
  data_.guid = *pGuid;
  return S_OK;
}
HRESULT TARVErrorInfo::SetSource(const OLECHAR* s) { return setText(data_.source, s); }
HRESULT TARVErrorInfo::SetDescription(const OLECHAR* s) { return setText(data_.description, s); }
HRESULT TARVErrorInfo::SetHelpFile(const OLECHAR* s) { return setText(data_.helpFile, s); }
HRESULT TARVErrorInfo::SetHelpContext(DWORD ctx) {
  data_.helpContext = ctx;
  return S_OK;
}

HRESULT TARVErrorInfo::GetHR(HRESULT* phr) {
  if (!phr) return E_INVALIDARG;
  *phr = data_.hr;
  return S_OK;
}
HRESULT TARVErrorInfo::GetGUID(GUID* pGuid) {
  if (!pGuid) return E_INVALIDARG;
  *pGuid = data_.guid;
  return S_OK;
}
HRESULT TARVErrorInfo::GetSource(OLECHAR** out) { return getText(data_.source, out); }
HRESULT TARVErrorInfo::GetDescription(OLECHAR** out) { return getText(data_.description, out); }
HRESULT TARVErrorInfo::GetHelpFile(OLECHAR** out) { return getText(data_.helpFile, out); }
HRESULT TARVErrorInfo::GetHelpContext(DWORD* out) {
  if (!out) return E_INVALIDARG;
  *out = data_.helpContext;
  return S_OK;
}

// COM writes this class into the packet; the reading side creates an object of it and calls
// UnmarshalInterface there. The answer is the same for every destination context.
HRESULT TARVErrorInfo::GetUnmarshalClass(REFIID riid, void*, DWORD, void*, DWORD, CLSID* pCid) {
  if (!pCid || !marshalled(riid)) return E_INVALIDARG;
  *pCid = CLSID_TARVErrorInfo;
  return S_OK;
}

HRESULT TARVErrorInfo::GetMarshalSizeMax(REFIID riid, void*, DWORD, void*, DWORD, DWORD* pSize) {
  if (!pSize || !marshalled(riid)) return E_INVALIDARG;
  // A size too large for a DWORD is reported as the largest DWORD; MarshalInterface refuses such
  // an object.
  const uint64_t n = errorResultSizeMax(data_);
  *pSize = n > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(n);
  return S_OK;
}

HRESULT TARVErrorInfo::MarshalInterface(IStream* pStm, REFIID riid, void*, DWORD, void*, DWORD) {
  if (!pStm || !marshalled(riid)) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  try {
    // Encoded whole before the stream is touched, so running out of memory here writes nothing.
    bytes = encodeErrorResult(data_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (bytes.size() > UINT32_MAX) return E_OUTOFMEMORY;
  ULONG written = 0;
  HRESULT hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A stream may take fewer bytes and still report success, so the count is compared too.
  return written == bytes.size() ? S_OK : E_FAIL;
}

HRESULT TARVErrorInfo::UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (!pStm || !marshalled(riid)) return E_INVALIDARG;
  // Decoding straight into data_ is possible because a failed decode does not change it. A
  // successful one replaces all earlier values.
  HRESULT hr = decodeErrorResult(pStm, data_);
  if (FAILED(hr)) return hr;
  // Asked through the outer object, so that an aggregated instance answers with the outer
  // identity.
  return m_pUnkOuter->QueryInterface(riid, ppv);
}

// The packet holds the values themselves and no reference to this object, so there is nothing to
// release or disconnect.
HRESULT TARVErrorInfo::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT TARVErrorInfo::DisconnectObject(DWORD) { return S_OK; }

namespace {
// The first text is the name stored under the CLSID key, and u"Both" is the ThreadingModel. The
// module's entry points serve class objects and registration from this one table.
const tagFactoryData kClassTable[] = {
    {&CLSID_TARVErrorInfo, &CreateFrameworkObject<TARVErrorInfo>, u"TARVErrorInfo", nullptr, u"Both", {0, 0},
     nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
}  // namespace

const tagFactoryData* classTable() { return kClassTable; }
size_t classTableSize() { return std::size(kClassTable); }

}  // namespace arv
