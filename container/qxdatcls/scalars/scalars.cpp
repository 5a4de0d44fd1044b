/*
 * Implements four small COM value objects that each wrap one value and share the same pattern.
 * Streams carry the bare value: ReadStream and WriteStream move its bytes through helper pairs,
 * with no header or length. Clone builds a new object of the same class and leaves the handing out
 * to HandOutClone, while Assign goes through assignFrom, which takes the value from whatever
 * object answers the right interface. The time object adds conversions to calendar form and to
 * text, and its Format depends on its own ToSystemTime.
 */
#include "scalars/scalars.h"

#include <cstdio>
#include <new>
#include <string>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "qx/datefmt.h"
#include "qx/oleauto.h"
#include "qx/sync.h"
#include "qx/text.h"
#include "qxfw/containers.h"

namespace {

// Asks src for the interface I; on success copies what get() reports of it into the value.
template <class I, class Get>
HRESULT assignFrom(IUnknown* src, REFIID iid, Get get) {
  // The source is asked for an interface rather than cast, so any implementation of that interface
  // can be assigned from. The target's value is touched only in get, which runs after every check,
  // so a failed assignment leaves it unchanged.
  if (!src) return E_POINTER;
  AutoClass::auto_unknown<I> other;
  HRESULT hr = src->QueryInterface(iid, other.OutVoid());
  if (FAILED(hr)) return hr;
  // Covers a source that reports success but hands back a null pointer; get would dereference it.
  if (!other) return E_NOINTERFACE;
  get(other.get());
  return hr;
}

// A conversion that failed: the system's error when it gave one, else invalid argument.
HRESULT conversionFailure() {
  // This has to be the first call after the failure, since other system calls may overwrite the
  // thread's last error. The low 16 bits go under the Win32 facility: error 87 (0x57) becomes
  // 0x80070057. A last error of 0 would give a code without meaning, hence the fallback to
  // E_INVALIDARG.
  const DWORD e = GetLastError();
  return e ? static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu)) : E_INVALIDARG;
}

}  // namespace

// ---- GuidScalar ----

HRESULT TGuidScalar::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IGuidScalar) return ReturnInterface(static_cast<IGuidScalar*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TGuidScalar::SetValue(const GUID* pValue) {
  if (!pValue) return E_POINTER;
  m_value = *pValue;
  return S_OK;
}

const CLSID* TGuidScalar::GetClassId() { return &CLSID_GuidScalar; }

HRESULT TGuidScalar::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  return qxdatcls::readGuid(pstream, &m_value);  // left as it was when the read fails
}

HRESULT TGuidScalar::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  return qxdatcls::writeGuid(pstream, m_value);
}

HRESULT TGuidScalar::Clone(REFIID iid, void** ppobj) {
  auto* copy = new (std::nothrow) TGuidScalar();
  // The nothrow allocation gives null when memory runs out; the copy step is skipped and
  // HandOutClone receives the null.
  if (copy) copy->m_value = m_value;
  return HandOutClone(copy, iid, ppobj);
}

HRESULT TGuidScalar::Assign(IUnknown* pobj) {
  // GetValue returns a pointer into the source object, so the GUID is copied here, while
  // assignFrom still holds its reference to the source.
  return assignFrom<IGuidScalar>(pobj, IID_IGuidScalar, [this](IGuidScalar* o) { m_value = *o->GetValue(); });
}

// ---- ObjidScalar ----

HRESULT TObjidScalar::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IObjidScalar) return ReturnInterface(static_cast<IObjidScalar*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TObjidScalar::SetValue(const OBJID* pValue) {
  if (!pValue) return E_POINTER;
  m_value = *pValue;
  return S_OK;
}

const CLSID* TObjidScalar::GetClassId() { return &CLSID_ObjidScalar; }

HRESULT TObjidScalar::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  return qxdatcls::readObjid(pstream, &m_value);
}

HRESULT TObjidScalar::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  return qxdatcls::writeObjid(pstream, m_value);
}

HRESULT TObjidScalar::Clone(REFIID iid, void** ppobj) {
  auto* copy = new (std::nothrow) TObjidScalar();
  if (copy) copy->m_value = m_value;
  return HandOutClone(copy, iid, ppobj);
}

HRESULT TObjidScalar::Assign(IUnknown* pobj) {
  return assignFrom<IObjidScalar>(pobj, IID_IObjidScalar, [this](IObjidScalar* o) { m_value = *o->GetValue(); });
}

// ---- TimeScalar ----

HRESULT TTimeScalar::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ITimeScalar) return ReturnInterface(static_cast<ITimeScalar*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TTimeScalar::SetValue(uint64_t value) {
  m_value = value;
  return S_OK;
}

// The system time is UTC, in units of 100 ns since 1601, and it is stored without any shift to
// local time.
HRESULT TTimeScalar::SetNow() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  m_value = qx::fileTimeToU64(ft);
  return S_OK;
}

HRESULT TTimeScalar::ToSystemTime(SYSTEMTIME* pst) {
  if (!pst) return E_POINTER;
  const FILETIME ft = qx::u64ToFileTime(m_value);
  SYSTEMTIME st{};
  // Clears an older error so that conversionFailure reports only what this conversion set. Values
  // of 0x8000000000000000 and above are refused by the system; the result goes to a local first,
  // so *pst is then left as it was.
  SetLastError(0);
  if (!FileTimeToSystemTime(&ft, &st)) return conversionFailure();
  *pst = st;
  return S_OK;
}

// SYSTEMTIME ends at milliseconds, so a value taken through ToSystemTime and back loses its finer
// digits. The weekday field is ignored by the system call, and m_value changes only on success.
HRESULT TTimeScalar::FromSystemTime(const SYSTEMTIME* pst) {
  if (!pst) return E_POINTER;
  FILETIME ft{};
  SetLastError(0);
  if (!SystemTimeToFileTime(pst, &ft)) return conversionFailure();
  m_value = qx::fileTimeToU64(ft);
  return S_OK;
}

HRESULT TTimeScalar::Format(DWORD dwFlags, WSTRING_tag* pOut) {
  if (!pOut) return E_POINTER;
  // The output is emptied before anything can fail, so a caller sees length 0 and a null text on
  // each later error.
  pOut->nLength = 0;
  pOut->pszText = nullptr;
  SYSTEMTIME st{};
  // A value without a calendar date has no text.
  HRESULT hr = ToSystemTime(&st);
  if (FAILED(hr)) return hr;

  constexpr int kBuffer = 256;
  char buf[kBuffer];
  std::string timePart, datePart;
  if (!(dwFlags & TS_FMT_NOTIME)) {
    int n = 0;
    // The order of the tests decides: no-seconds wins over the fixed pattern, and the fixed
    // pattern is used for milliseconds only when the locale's own form was not asked for. The time
    // is formatted as stored, with no time zone shift.
    if (dwFlags & TS_FMT_NOSECONDS)
      n = GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, buf, kBuffer);
    else if ((dwFlags & TS_FMT_MILLISECONDS) && !(dwFlags & TS_FMT_LOCALETIME))
      n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, "HH-mm-ss", buf, kBuffer);
    else
      n = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, kBuffer);
    if (n == 0) return conversionFailure();
    timePart = buf;
    // The system's time formats have no milliseconds, so they are appended by hand: 14:05:09 and 7
    // ms in the fixed pattern give "14-05-09.007".
    if (dwFlags & TS_FMT_MILLISECONDS) {
      char ms[8];
      std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(st.wMilliseconds));
      timePart += ms;
    }
  }
  if (!(dwFlags & TS_FMT_NODATE)) {
    // A short-date flag wins over the long-date flag. With neither, the form stays 0 and the
    // system falls back to its short date.
    DWORD form = 0;
    if (dwFlags & (TS_FMT_SHORTDATE | TS_FMT_SHORTDATE2)) form = DATE_SHORTDATE;
    else if (dwFlags & TS_FMT_LONGDATE) form = DATE_LONGDATE;
    if (GetDateFormatA(LOCALE_USER_DEFAULT, form, &st, nullptr, buf, kBuffer) == 0) return conversionFailure();
    datePart = buf;
  }
  // A part left out is an empty text: the space between the parts stays.
  const std::string joined =
      (dwFlags & TS_FMT_TIMEFIRST) ? timePart + " " + datePart : datePart + " " + timePart;

  // The length -1 makes the count include the terminator. With milliseconds and no date, "
  // 14-05-09.007" is 13 characters with its leading space, so units is 14 and 28 bytes are
  // allocated; nLength later reports 14, not 13.
  const int units = MultiByteToWideChar(CP_ACP, 0, joined.c_str(), -1, nullptr, 0);
  if (units <= 0) return conversionFailure();
  auto* text = static_cast<char16_t*>(CoTaskMemAlloc(static_cast<SIZE_T>(units) * 2));
  if (!text) return E_OUTOFMEMORY;
  if (MultiByteToWideChar(CP_ACP, 0, joined.c_str(), -1, text, units) != units) {
    CoTaskMemFree(text);
    return conversionFailure();
  }
  // Ownership of the text passes to the caller here, who releases it with CoTaskMemFree.
  pOut->nLength = static_cast<DWORD>(units);
  pOut->pszText = text;
  return S_OK;
}

HRESULT TTimeScalar::ReservedTimeCall(DWORD) { return E_NOTIMPL; }

const CLSID* TTimeScalar::GetClassId() { return &CLSID_TimeScalar; }

HRESULT TTimeScalar::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[8];
  HRESULT hr = zvo::readBytes(pstream, b, sizeof b);
  if (SUCCEEDED(hr)) m_value = qx::getU64(b);
  return hr;
}

HRESULT TTimeScalar::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[8];
  qx::putU64(b, m_value);
  return zvo::writeBytes(pstream, b, sizeof b);
}

HRESULT TTimeScalar::Clone(REFIID iid, void** ppobj) {
  auto* copy = new (std::nothrow) TTimeScalar();
  if (copy) copy->m_value = m_value;
  return HandOutClone(copy, iid, ppobj);
}

HRESULT TTimeScalar::Assign(IUnknown* pobj) {
  return assignFrom<ITimeScalar>(pobj, IID_ITimeScalar, [this](ITimeScalar* o) { m_value = o->GetValue(); });
}

// ---- ArrayMapping ----

HRESULT TArrayMapping::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IArrayMapping) return ReturnInterface(static_cast<IArrayMapping*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

const CLSID* TArrayMapping::GetClassId() { return &CLSID_ArrayMapping; }

HRESULT TArrayMapping::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[12];
  HRESULT hr = zvo::readBytes(pstream, b, sizeof b);
  // The three fields are replaced together, and only after all 12 bytes were read; WriteStream
  // must keep the same offsets 0, 4 and 8.
  if (SUCCEEDED(hr)) m_value = {qx::getU32(b), qx::getU32(b + 4), qx::getU32(b + 8)};
  return hr;
}

HRESULT TArrayMapping::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[12];
  qx::putU32(b, m_value.value0);
  qx::putU32(b + 4, m_value.value1);
  qx::putU32(b + 8, m_value.value2);
  return zvo::writeBytes(pstream, b, sizeof b);
}

HRESULT TArrayMapping::Clone(REFIID iid, void** ppobj) {
  auto* copy = new (std::nothrow) TArrayMapping();
  if (copy) copy->m_value = m_value;
  return HandOutClone(copy, iid, ppobj);
}

HRESULT TArrayMapping::Assign(IUnknown* pobj) {
  return assignFrom<IArrayMapping>(pobj, IID_IArrayMapping, [this](IArrayMapping* o) { m_value = *o->GetPtr(); });
}
