// CBrem2Error_Impl and its stream form.
#include "errorobject.h"

#include <algorithm>
#include <new>

#include "qx/bytes.h"
#include "qx/streamleft.h"
#include "qxfw/streamread.h"

namespace zerr {
namespace {

using qx::fw::readExact;
using qx::fw::readU32;
using qx::streamBytesLeft;

// ---- writing ----

void putText(qx::ByteWriter& w, const Text& t) {
  // An absent text and an empty one stay distinct: absent writes the count 0 alone, empty writes
  // the count 2 and a lone zero unit.
  if (!t) {
    w.u32(0);
    return;
  }
  // The count is in bytes and includes the terminator: "ab" gives 2 * 2 + 2 = 6, then three 16-bit
  // units.
  w.u32(static_cast<uint32_t>(t->size() * 2 + 2));
  for (char16_t c : *t) w.u16(c);
  w.u16(0);
}

// Absent and empty both count as 0 characters; errorInfoSizeMax covers the count and terminator in
// its constants.
uint64_t textChars(const Text& t) { return t ? t->size() : 0; }

// ---- reading ----

void seekBack(IStream* stm, LONGLONG bytes) {
  LARGE_INTEGER back{};
  back.QuadPart = -bytes;
  stm->Seek(back, STREAM_SEEK_CUR, nullptr);
}

// Reads what putText wrote. `out` is changed only on success, and a count of 0 resets it to "not
// set".
HRESULT readText(IStream* stm, Text& out) {
  uint32_t n = 0;
  HRESULT hr = readU32(stm, &n);
  if (FAILED(hr)) return hr;
  if (n == 0) {
    out.reset();
    return S_OK;
  }
  uint64_t left = 0;
  // The count is checked before the buffer is sized from it. When the stream cannot tell how much
  // is left, kMaxTextBytes alone bounds the allocation.
  if ((n & 1) != 0 || n > kMaxTextBytes) hr = RPC_E_INVALID_DATA;
  else if (streamBytesLeft(stm, &left) && n > left) hr = E_FAIL;
  std::vector<uint8_t> b;
  if (SUCCEEDED(hr)) {
    try {
      b.resize(n);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  ULONG got = 0;
  if (SUCCEEDED(hr)) hr = readExact(stm, b.data(), n, &got);
  if (FAILED(hr)) {
    seekBack(stm, LONGLONG{4} + got);  // back over the count and what was read of the text
    return hr;
  }
  std::u16string s(n / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(qx::getU16(b.data() + 2 * i));
  // Just one trailing zero is dropped, so earlier zeros remain part of the text, and a text
  // without a terminator is kept whole. A count of 2 gives a set but empty text.
  if (!s.empty() && s.back() == 0) s.pop_back();  // the terminator
  out = std::move(s);
  return S_OK;
}

// A copy of a text as a new BSTR in *out: E_INVALIDARG for a null pointer, E_POINTER for a text
// that is not set.
HRESULT copyOut(const Text& t, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // An empty text is not caught here: it comes back as a zero-length BSTR with S_OK.
  if (!t) return E_POINTER;
  *out = SysAllocStringLen(t->data(), static_cast<UINT>(t->size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

Text textOf(BSTR b) {
  if (!b) return std::nullopt;
  // The length comes from the BSTR's own prefix, so embedded zeros survive the copy.
  return std::u16string(b, SysStringLen(b));
}

// A null result means either an unset text or a failed allocation; only the latter raises *failed.
// The flag is never cleared here, so one flag can serve several calls.
BSTR bstrOf(const Text& t, bool* failed) {
  if (!t) return nullptr;
  BSTR b = SysAllocStringLen(t->data(), static_cast<UINT>(t->size()));
  if (!b) *failed = true;
  return b;
}

}  // namespace

std::vector<uint8_t> encodeErrorInfo(const ErrorInfoData& d) {
  std::vector<uint8_t> out;
  qx::ByteWriter w(out);
  uint8_t g[16];
  qx::putGuid(g, d.iid);
  for (uint8_t b : g) w.u8(b);
  putText(w, d.source);
  putText(w, d.description);
  putText(w, d.helpFile);
  w.u32(d.helpContext);
  w.u32(static_cast<uint32_t>(d.records.size()));
  for (const Record& r : d.records) {
    w.i32(r.hr);
    // The three zero slots keep the fixed part at 24 bytes, with the line at offset 16 and the
    // thread id at 20, where decodeErrorInfo reads them.
    w.u32(0);  // description slot
    w.u32(0);  // function slot
    w.u32(0);  // sourceFile slot
    w.u32(r.line);
    w.u32(r.threadId);
    // The source file goes before the function here, the reverse of the slot order above;
    // decodeErrorInfo reads the texts in this same order.
    putText(w, r.description);
    putText(w, r.sourceFile);
    putText(w, r.function);
  }
  return out;
}

uint64_t errorInfoSizeMax(const ErrorInfoData& d) {
  // The header's 42 is 16 for the id, 3 * (4 + 2) for text counts and terminators, and 4 + 4 for
  // help context and record count. A record's 42 is 24 + 3 * 6. An absent text takes 2 bytes less
  // than assumed, so this is an upper bound.
  uint64_t n = 42 + 2 * (textChars(d.source) + textChars(d.description) + textChars(d.helpFile));
  for (const Record& r : d.records)
    n += 42 + 2 * (textChars(r.description) + textChars(r.function) + textChars(r.sourceFile));
  return n;
}

HRESULT decodeErrorInfo(IStream* stm, ErrorInfoData& out) {
  if (!stm) return E_INVALIDARG;
  // Everything is decoded into a local and moved to `out` at the very end, so a failing return
  // leaves the caller's data as it was.
  ErrorInfoData d;
  uint8_t g[16];
  HRESULT hr = readExact(stm, g, 16);
  if (FAILED(hr)) return hr;
  d.iid = qx::getGuid(g);
  if (FAILED(hr = readText(stm, d.source)) || FAILED(hr = readText(stm, d.description)) ||
      FAILED(hr = readText(stm, d.helpFile)) || FAILED(hr = readU32(stm, &d.helpContext)))
    return hr;
  uint32_t n = 0;
  if (FAILED(hr = readU32(stm, &n))) return hr;
  // Every record is at least its 24 raw bytes and three empty text counts.
  constexpr uint64_t kMinRecord = 24 + 3 * 4;
  uint64_t left = 0;
  if (n > kMaxRecords) return RPC_E_INVALID_DATA;
  // A count of 10 needs at least 10 * 36 = 360 bytes left. This turns away an impossible count
  // before the loop starts.
  if (streamBytesLeft(stm, &left) && uint64_t{n} * kMinRecord > left) return E_FAIL;
  try {
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t raw[24];
      if (FAILED(hr = readExact(stm, raw, 24))) return hr;
      Record r;
      // Bytes 4 to 15 of the raw part are the pointer slots and are skipped.
      r.hr = static_cast<HRESULT>(qx::getU32(raw));
      r.line = qx::getU32(raw + 16);
      r.threadId = qx::getU32(raw + 20);
      if (FAILED(hr = readText(stm, r.description)) || FAILED(hr = readText(stm, r.sourceFile)) ||
          FAILED(hr = readText(stm, r.function)))
        return hr;
      d.records.push_back(std::move(r));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  out = std::move(d);
  return S_OK;
}

// ---- the object ----

HRESULT CBrem2Error_Impl::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IErrorInfo) return ReturnInterface(static_cast<IErrorInfo*>(this), ppv);
  if (riid == IID_IErrorRecordList) return ReturnInterface(static_cast<IErrorRecordList*>(this), ppv);
  if (riid == IID_IMarshal) return ReturnInterface(static_cast<IMarshal*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CBrem2Error_Impl::GetGUID(GUID* pGUID) {
  if (!pGUID) return E_INVALIDARG;
  *pGUID = data_.iid;
  return S_OK;
}
// Source, help file, help context and interface id are filled only by UnmarshalInterface;
// AddRecord changes just the description and the records.
HRESULT CBrem2Error_Impl::GetSource(BSTR* out) { return copyOut(data_.source, out); }
HRESULT CBrem2Error_Impl::GetDescription(BSTR* out) { return copyOut(data_.description, out); }
HRESULT CBrem2Error_Impl::GetHelpFile(BSTR* out) { return copyOut(data_.helpFile, out); }
HRESULT CBrem2Error_Impl::GetHelpContext(DWORD* out) {
  if (!out) return E_INVALIDARG;
  *out = data_.helpContext;
  return S_OK;
}

// Copies the caller's texts, which stay the caller's to free. The newest record's description also
// becomes the object's, even when it is unset.
HRESULT CBrem2Error_Impl::AddRecord(const ERROR_RECORD_tag* p) {
  if (!p) return E_INVALIDARG;
  try {
    Record r;
    r.hr = p->hr;
    r.description = textOf(p->description);
    r.function = textOf(p->function);
    r.sourceFile = textOf(p->sourceFile);
    r.line = p->line;
    r.threadId = p->threadId;
    // Copied before the record is moved away. The step that can run out of memory, push_back,
    // comes before the non-throwing move into data_.description, so a failure leaves both list and
    // description unchanged.
    Text description = r.description;
    data_.records.push_back(std::move(r));
    data_.description = std::move(description);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// On success the caller owns the new BSTRs in *p; on failure *p is not written.
HRESULT CBrem2Error_Impl::GetRecord(DWORD index, ERROR_RECORD_tag* p) {
  if (!p || index >= data_.records.size()) return E_INVALIDARG;
  const Record& r = data_.records[index];
  bool failed = false;
  ERROR_RECORD_tag out{};
  out.hr = r.hr;
  out.description = bstrOf(r.description, &failed);
  out.function = bstrOf(r.function, &failed);
  out.sourceFile = bstrOf(r.sourceFile, &failed);
  out.line = r.line;
  out.threadId = r.threadId;
  // Checked once after all three texts, so those that were allocated are released together.
  if (failed) {
    FreeErrorRecord(&out);
    return E_OUTOFMEMORY;
  }
  *p = out;
  return S_OK;
}

HRESULT CBrem2Error_Impl::GetRecordCount(DWORD* pdwCount) {
  if (!pdwCount) return E_INVALIDARG;
  *pdwCount = static_cast<DWORD>(data_.records.size());
  return S_OK;
}

// Naming this same class makes the receiving side create its own object and fill it through
// UnmarshalInterface.
HRESULT CBrem2Error_Impl::GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* pCid) {
  if (!pCid) return E_INVALIDARG;
  *pCid = CLSID_CBrem2Error_Impl;
  return S_OK;
}

HRESULT CBrem2Error_Impl::GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* pSize) {
  if (!pSize) return E_INVALIDARG;
  const uint64_t n = errorInfoSizeMax(data_);
  *pSize = n > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(n);
  return S_OK;
}

HRESULT CBrem2Error_Impl::MarshalInterface(IStream* pStm, REFIID, void*, DWORD, void*, DWORD) {
  if (!pStm) return E_INVALIDARG;
  std::vector<uint8_t> bytes;
  try {
    bytes = encodeErrorInfo(data_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Write takes a 32-bit length, so a larger packet is refused rather than cut short by the cast.
  if (bytes.size() > UINT32_MAX) return E_OUTOFMEMORY;
  ULONG written = 0;
  HRESULT hr = pStm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  // A stream may report success after taking only part of the bytes; that counts as a full medium.
  return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CBrem2Error_Impl::UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) {
  if (!pStm) return E_INVALIDARG;
  if (ppv) *ppv = nullptr;
  // Replaces all data held so far, or none of it if decoding fails.
  HRESULT hr = decodeErrorInfo(pStm, data_);
  if (FAILED(hr)) return hr;
  // Asking the outer unknown keeps the object's COM identity right when it is aggregated.
  return m_pUnkOuter->QueryInterface(riid, ppv);
}

// The packet holds a full copy of the data and no reference to this object, so there is nothing to
// release or disconnect.
HRESULT CBrem2Error_Impl::ReleaseMarshalData(IStream*) { return S_OK; }
HRESULT CBrem2Error_Impl::DisconnectObject(DWORD) { return S_OK; }

namespace {
const tagFactoryData kClassTable[] = {
    {&CLSID_CBrem2Error_Impl, &CreateFrameworkObject<CBrem2Error_Impl>, u"CBrem2Error_Impl", nullptr, u"Both",
     {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};
}  // namespace

const tagFactoryData* errorInfoClassTable() { return kClassTable; }
size_t errorInfoClassTableSize() { return std::size(kClassTable); }

}  // namespace zerr
