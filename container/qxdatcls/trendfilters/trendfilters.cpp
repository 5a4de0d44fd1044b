/*
 * Implements two value objects that travel as binary streams: a fixed 32-byte record with two
 * optional time bounds and a number, and a list that owns heap-allocated event records. Setters
 * and AddEvent fill them, getters read them back. WriteStream and ReadStream mirror each other
 * field by field, so the two must change together. Clone copies members directly, while Assign
 * reads its source through the public interface. Events arriving by ReadStream or Assign are
 * collected in a separate list and swapped in last, so a failure leaves the old events in place.
 */
#include "trendfilters/trendfilters.h"

#include <new>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/streamio.h"
#include "qx/bytes.h"
#include "qx/oleauto.h"

// ---- Time trend filter ----

HRESULT TTimeTrendFilter::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_ITimeTrendFilter) return ReturnInterface(static_cast<ITimeTrendFilter*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// Drops the two set marks and nothing else. The stored times remain and the getters still hand
// them out, but with S_FALSE until a setter marks them again.
HRESULT TTimeTrendFilter::Clear() {
  m_mask = 0;
  return S_OK;
}

// The time is written in either case, and the result tells whether it counts. S_FALSE is a success
// code too, so a caller must compare with S_OK to learn that an end time was set.
HRESULT TTimeTrendFilter::GetEndTime(FILETIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = qx::u64ToFileTime(m_end);
  return (m_mask & kEndSet) ? S_OK : S_FALSE;
}

HRESULT TTimeTrendFilter::SetEndTime(DWORD dwLow, DWORD dwHigh) {
  m_end = qx::fileTimeToU64(FILETIME{dwLow, dwHigh});
  m_mask |= kEndSet;
  return S_OK;
}

HRESULT TTimeTrendFilter::GetBeginTime(FILETIME* pTime) {
  if (!pTime) return E_POINTER;
  *pTime = qx::u64ToFileTime(m_begin);
  return (m_mask & kBeginSet) ? S_OK : S_FALSE;
}

HRESULT TTimeTrendFilter::SetBeginTime(DWORD dwLow, DWORD dwHigh) {
  m_begin = qx::fileTimeToU64(FILETIME{dwLow, dwHigh});
  m_mask |= kBeginSet;
  return S_OK;
}

// The number has no mark in the mask: zero itself stands for "not set". After SetFilterValue(0)
// this gives 0 and S_FALSE, after SetFilterValue(-3) it gives -3 and S_OK.
HRESULT TTimeTrendFilter::GetFilterValue(LONG* pValue) {
  if (!pValue) return E_POINTER;
  *pValue = m_value;
  return m_value != 0 ? S_OK : S_FALSE;
}

HRESULT TTimeTrendFilter::SetFilterValue(LONG value) {
  m_value = value;
  return S_OK;
}

const CLSID* TTimeTrendFilter::GetClassId() { return &CLSID_TimeTrendFilter; }

HRESULT TTimeTrendFilter::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[kRecordSize];
  // The record goes to a local buffer first, so a stream that fails leaves the members as they
  // were.
  HRESULT hr = zvo::readBytes(pstream, b, sizeof b);
  if (FAILED(hr)) return hr;
  m_mask = qx::getU32(b);
  // The reserved words are kept as read, so that WriteStream and Clone pass them on unchanged.
  m_reserved1 = qx::getU32(b + 4);
  m_end = qx::getU64(b + 8);
  m_begin = qx::getU64(b + 16);
  m_value = static_cast<int32_t>(qx::getU32(b + 24));
  m_reserved2 = qx::getU32(b + 28);
  return S_OK;
}

// Layout by offset: mask 0, reserved 4, end 8, begin 16, value 24, reserved 28, which makes
// kRecordSize. A filter with both bounds set has mask 0x1 | 0x2 = 3.
HRESULT TTimeTrendFilter::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint8_t b[kRecordSize];
  qx::putU32(b, m_mask);
  qx::putU32(b + 4, m_reserved1);
  qx::putU64(b + 8, m_end);
  qx::putU64(b + 16, m_begin);
  qx::putU32(b + 24, static_cast<uint32_t>(m_value));
  qx::putU32(b + 28, m_reserved2);
  return zvo::writeBytes(pstream, b, sizeof b);
}

// Copies the fields directly rather than through the setters, because the mask must come along as
// it is: a time that is stored but not marked stays unmarked in the copy. A failed allocation
// reaches HandOutClone as null.
HRESULT TTimeTrendFilter::Clone(REFIID iid, void** ppobj) {
  auto* copy = new (std::nothrow) TTimeTrendFilter();
  if (copy) {
    copy->m_mask = m_mask;
    copy->m_reserved1 = m_reserved1;
    copy->m_end = m_end;
    copy->m_begin = m_begin;
    copy->m_value = m_value;
    copy->m_reserved2 = m_reserved2;
  }
  return HandOutClone(copy, iid, ppobj);
}

HRESULT TTimeTrendFilter::Assign(IUnknown* pobj) {
  if (!pobj) return E_POINTER;
  AutoClass::auto_unknown<ITimeTrendFilter> src;
  HRESULT hr = pobj->QueryInterface(IID_ITimeTrendFilter, src.OutVoid());
  if (FAILED(hr)) return hr;
  if (!src) return E_NOINTERFACE;
  // Read everything first: the source may be this filter.
  FILETIME end{}, begin{};
  LONG value = 0;
  // Comparing with S_OK is essential, since SUCCEEDED would also accept the S_FALSE of a bound
  // that is not set and the copy would then mark it as set.
  const bool endSet = src->GetEndTime(&end) == S_OK;
  const bool beginSet = src->GetBeginTime(&begin) == S_OK;
  const bool valueSet = src->GetFilterValue(&value) == S_OK;
  // Clears the marks before the setters run, so a bound missing in the source does not stay marked
  // here.
  Clear();
  if (endSet) SetEndTime(end.dwLowDateTime, end.dwHighDateTime);
  if (beginSet) SetBeginTime(begin.dwLowDateTime, begin.dwHighDateTime);
  if (valueSet) SetFilterValue(value);
  return hr;
}

// ---- Event list ----

namespace {

// Bytes one event takes in the stream: time, four numbers, four texts, one more number.
uint64_t eventStreamSize(const TEventLog_EnumEvents::tagEvent& e) {
  // Must add up exactly what WriteStream emits for one event, because GetStreamMaxSize is built on
  // it. With four empty texts the sum is 44, the same as kMinEventBytes.
  return 8 + 16 + qxdatcls::wstringSize(e.text1) + qxdatcls::wstringSize(e.source) + qxdatcls::wstringSize(e.text3) +
         4 + qxdatcls::wstringSize(e.text4);
}

// Leaves *v alone when the read fails.
HRESULT readI32(IStream* stm, int32_t* v) {
  uint32_t u = 0;
  HRESULT hr = qxdatcls::readU32(stm, &u);
  if (SUCCEEDED(hr)) *v = static_cast<int32_t>(u);
  return hr;
}

// The smallest event in a stream: every text empty but for its count.
constexpr uint64_t kMinEventBytes = 8 + 16 + 4 * 4 + 4;

}  // namespace

HRESULT TEventLog_EnumEvents::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IEventLog_EnumEvents) return ReturnInterface(static_cast<IEventLog_EnumEvents*>(this), ppv);
  // This interface is a second base with its own method table, so the cast has to pick that base
  // for the pointer handed out.
  if (ppv && riid == IID_IEventLog_EnumEventsInit)
    return ReturnInterface(static_cast<IEventLog_EnumEventsInit*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// An index past the end is no error for the getters: numbers come back as 0 and texts as an empty
// string. Callers tell a real zero from a missing event by GetCount.
uint64_t TEventLog_EnumEvents::GetTime(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::time, uint64_t{0}); }
LONG TEventLog_EnumEvents::GetType(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::type, int32_t{0}); }
LONG TEventLog_EnumEvents::GetValue2(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::value2, int32_t{0}); }
// The pointer leads into the event's own string, so it holds only as long as the event stays in
// the list. Clear, ReadStream and Assign can end it; AddEvent does not, as the list stores
// pointers and the records themselves stay put.
LPCWSTR TEventLog_EnumEvents::GetSource(DWORD nIndex) { return TextAt(nIndex, &tagEvent::source); }
LONG TEventLog_EnumEvents::GetValue3(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::value3, int32_t{0}); }
LONG TEventLog_EnumEvents::GetValue4(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::value4, int32_t{0}); }
LPCWSTR TEventLog_EnumEvents::GetText1(DWORD nIndex) { return TextAt(nIndex, &tagEvent::text1); }
LPCWSTR TEventLog_EnumEvents::GetText3(DWORD nIndex) { return TextAt(nIndex, &tagEvent::text3); }
LONG TEventLog_EnumEvents::GetValue5(DWORD nIndex) { return FieldAt(nIndex, &tagEvent::value5, int32_t{0}); }
LPCWSTR TEventLog_EnumEvents::GetText4(DWORD nIndex) { return TextAt(nIndex, &tagEvent::text4); }

// Ownership of e passes here whatever the result, so a caller must not delete or use it after a
// false.
bool TEventLog_EnumEvents::Append(TEventVector& to, tagEvent* e) {
  if (!e) return false;
  if (to.Add(e) < 0) {
    delete e;
    return false;
  }
  return true;
}

// On false, the copies already appended remain in `to`, which owns and frees them.
bool TEventLog_EnumEvents::CopyEvents(const TEventVector& from, TEventVector& to) {
  for (ULONG i = 0; i < from.Count(); ++i) {
    tagEvent* e = nullptr;
    try {
      e = new tagEvent(*from[i]);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!Append(to, e)) return false;
  }
  return true;
}

HRESULT TEventLog_EnumEvents::AddEvent(DWORD dwTimeLow, DWORD dwTimeHigh, LONG type, LONG value2, LONG value3,
                                       LONG value4, LPCWSTR pszText1, LPCWSTR pszSource, LPCWSTR pszText3,
                                       LONG value5, LPCWSTR pszText4) {
  tagEvent* e = nullptr;
  try {
    e = new tagEvent();
    e->time = qx::fileTimeToU64(FILETIME{dwTimeLow, dwTimeHigh});
    e->type = type;
    e->value2 = value2;
    e->value3 = value3;
    e->value4 = value4;
    // A null text is skipped and leaves the string empty, as a u16string cannot be assigned from
    // null.
    if (pszText1) e->text1 = pszText1;
    if (pszSource) e->source = pszSource;
    if (pszText3) e->text3 = pszText3;
    e->value5 = value5;
    if (pszText4) e->text4 = pszText4;
  } catch (const std::bad_alloc&) {
    // Reached when the record or one of its strings cannot be allocated. In the first case e is
    // still null and the delete does nothing.
    delete e;
    return E_OUTOFMEMORY;
  }
  return Append(m_events, e) ? S_OK : E_OUTOFMEMORY;
}

HRESULT TEventLog_EnumEvents::Clear() {
  m_events.Clear(false);
  return S_OK;
}

const CLSID* TEventLog_EnumEvents::GetClassId() { return &CLSID_EventLog_EnumEvents; }

// Four bytes for the count plus every event: an empty list gives 4, a list with one event without
// texts 4 + 44 = 48.
ULONG TEventLog_EnumEvents::GetStreamMaxSize() {
  uint64_t size = 4;
  for (ULONG i = 0; i < m_events.Count(); ++i) size += eventStreamSize(*m_events[i]);
  // Summed in 64 bits and capped, since a plain cast would wrap: a total of 4294967304 would come
  // out as 8.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(size);
}

HRESULT TEventLog_EnumEvents::WriteStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  HRESULT hr = qxdatcls::writeU32(pstream, m_events.Count());
  // The first failure ends the loop and is returned; what was written until then stays in the
  // stream.
  for (ULONG i = 0; SUCCEEDED(hr) && i < m_events.Count(); ++i) {
    const tagEvent& e = *m_events[i];
    // The fixed part goes out in one piece: time at 0, then type, value2, value3 and value4 at 8,
    // 12, 16 and 20. The fifth number follows later, between text3 and text4.
    uint8_t head[24];
    qx::putU64(head, e.time);
    qx::putU32(head + 8, static_cast<uint32_t>(e.type));
    qx::putU32(head + 12, static_cast<uint32_t>(e.value2));
    qx::putU32(head + 16, static_cast<uint32_t>(e.value3));
    qx::putU32(head + 20, static_cast<uint32_t>(e.value4));
    hr = zvo::writeBytes(pstream, head, sizeof head);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(pstream, e.text1);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(pstream, e.source);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(pstream, e.text3);
    if (SUCCEEDED(hr)) hr = qxdatcls::writeU32(pstream, static_cast<uint32_t>(e.value5));
    if (SUCCEEDED(hr)) hr = qxdatcls::writeWString(pstream, e.text4);
  }
  return hr;
}

HRESULT TEventLog_EnumEvents::ReadStream(IStream* pstream) {
  if (!pstream) return E_POINTER;
  uint32_t count = 0;
  bool known = false;
  // The count comes from the stream, so the smallest event size and kMaxArrayBytes are passed
  // along as limits for it.
  HRESULT hr = qxdatcls::readArrayCount(pstream, kMinEventBytes, qxdatcls::kMaxArrayBytes, &count, &known);
  if (FAILED(hr)) return hr;
  // The events go into a new list that replaces this one only when all of them were read.
  TEventVector events;
  for (uint32_t i = 0; i < count; ++i) {
    tagEvent* e = nullptr;
    try {
      e = new tagEvent();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    uint8_t head[24];
    hr = zvo::readBytes(pstream, head, sizeof head);
    // Each further step runs only while hr is good, so the head is never decoded from a buffer
    // that was not filled.
    if (SUCCEEDED(hr)) {
      e->time = qx::getU64(head);
      e->type = static_cast<int32_t>(qx::getU32(head + 8));
      e->value2 = static_cast<int32_t>(qx::getU32(head + 12));
      e->value3 = static_cast<int32_t>(qx::getU32(head + 16));
      e->value4 = static_cast<int32_t>(qx::getU32(head + 20));
      hr = qxdatcls::readWString(pstream, &e->text1);
    }
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(pstream, &e->source);
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(pstream, &e->text3);
    if (SUCCEEDED(hr)) hr = readI32(pstream, &e->value5);
    if (SUCCEEDED(hr)) hr = qxdatcls::readWString(pstream, &e->text4);
    // This record is not in the list yet and must be deleted by hand; those appended before it go
    // with the local list.
    if (FAILED(hr)) {
      delete e;
      return hr;
    }
    if (!Append(events, e)) return E_OUTOFMEMORY;
  }
  // Exchanges the contents without allocating, so it cannot fail. The former events end up in the
  // local list and are freed with it.
  m_events.Swap(events);
  return S_OK;
}

// The callback fills the new object's list and returns false when memory runs out.
HRESULT TEventLog_EnumEvents::Clone(REFIID iid, void** ppobj) {
  return CloneWith<TEventLog_EnumEvents>(iid, ppobj,
                                         [this](TEventLog_EnumEvents& copy) { return CopyEvents(m_events, copy.m_events); });
}

// Goes through the interface getters, so the source can be any object that offers
// IEventLog_EnumEvents, not just this class.
HRESULT TEventLog_EnumEvents::Assign(IUnknown* pobj) {
  if (!pobj) return E_POINTER;
  AutoClass::auto_unknown<IEventLog_EnumEvents> src;
  HRESULT hr = pobj->QueryInterface(IID_IEventLog_EnumEvents, src.OutVoid());
  if (FAILED(hr)) return hr;
  if (!src) return E_NOINTERFACE;
  // Built aside first: the source may be this list.
  TEventVector events;
  const DWORD n = src->GetCount();
  for (DWORD i = 0; i < n; ++i) {
    tagEvent* e = nullptr;
    try {
      e = new tagEvent();
      e->time = src->GetTime(i);
      e->type = src->GetType(i);
      e->value2 = src->GetValue2(i);
      e->value3 = src->GetValue3(i);
      e->value4 = src->GetValue4(i);
      // The getter may return null for a text, which then stays empty.
      if (LPCWSTR t = src->GetText1(i)) e->text1 = t;
      if (LPCWSTR t = src->GetSource(i)) e->source = t;
      if (LPCWSTR t = src->GetText3(i)) e->text3 = t;
      e->value5 = src->GetValue5(i);
      if (LPCWSTR t = src->GetText4(i)) e->text4 = t;
    } catch (const std::bad_alloc&) {
      delete e;
      return E_OUTOFMEMORY;
    }
    if (!Append(events, e)) return E_OUTOFMEMORY;
  }
  m_events.Swap(events);
  return hr;
}
