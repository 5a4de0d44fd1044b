// The time trend filter (the span of time a trend query keeps) and the event-log event list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "mbv/marshaled.h"
#include "qxdatcls/trendfilters.h"
#include "qxfw/containers.h"

class TTimeTrendFilter : public TUnknownT<TMarshaledObject, ITimeTrendFilter> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Clear() override;
  HRESULT GetEndTime(FILETIME* pTime) override;
  HRESULT SetEndTime(DWORD dwLow, DWORD dwHigh) override;
  HRESULT GetBeginTime(FILETIME* pTime) override;
  HRESULT SetBeginTime(DWORD dwLow, DWORD dwHigh) override;
  HRESULT GetFilterValue(LONG* pValue) override;
  HRESULT SetFilterValue(LONG value) override;

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override { return kRecordSize; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

  static constexpr ULONG kRecordSize = 32;
  static constexpr uint32_t kEndSet = 0x1;
  static constexpr uint32_t kBeginSet = 0x2;
  uint32_t Mask() const { return m_mask; }

 private:
  // The stored record: mask, reserved, end time, begin time, filter value, reserved.
  uint32_t m_mask = 0;
  uint32_t m_reserved1 = 0;
  uint64_t m_end = 0;
  uint64_t m_begin = 0;
  int32_t m_value = 0;
  uint32_t m_reserved2 = 0;
};

class TEventLog_EnumEvents : public TUnknownT<TMarshaledObject, IEventLog_EnumEvents>,
                             public IEventLog_EnumEventsInit {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  // IUnknown of the init interface, delegating like the others.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pUnkOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pUnkOuter->AddRef(); }
  ULONG Release() override { return m_pUnkOuter->Release(); }

  DWORD GetCount() override { return m_events.Count(); }
  uint64_t GetTime(DWORD nIndex) override;
  LONG GetType(DWORD nIndex) override;
  LONG GetValue2(DWORD nIndex) override;
  LPCWSTR GetSource(DWORD nIndex) override;
  LONG GetValue3(DWORD nIndex) override;
  LONG GetValue4(DWORD nIndex) override;
  LPCWSTR GetText1(DWORD nIndex) override;
  LPCWSTR GetText3(DWORD nIndex) override;
  LONG GetValue5(DWORD nIndex) override;
  LPCWSTR GetText4(DWORD nIndex) override;

  HRESULT AddEvent(DWORD dwTimeLow, DWORD dwTimeHigh, LONG type, LONG value2, LONG value3, LONG value4,
                   LPCWSTR pszText1, LPCWSTR pszSource, LPCWSTR pszText3, LONG value5, LPCWSTR pszText4) override;
  HRESULT Clear() override;

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

  struct tagEvent {
    uint64_t time = 0;
    int32_t type = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    std::u16string text1;
    std::u16string source;
    std::u16string text3;
    int32_t value5 = 0;
    std::u16string text4;
  };

 private:
  const tagEvent* At(DWORD nIndex) const { return nIndex < m_events.Count() ? m_events[nIndex] : nullptr; }
  // A field of the event at nIndex; none for an index out of range.
  template <class T>
  T FieldAt(DWORD nIndex, T tagEvent::*field, T none) const {
    const tagEvent* e = At(nIndex);
    return e ? e->*field : none;
  }
  LPCWSTR TextAt(DWORD nIndex, std::u16string tagEvent::*field) const {
    const tagEvent* e = At(nIndex);
    return e ? (e->*field).c_str() : u"";
  }
  // Appends a copy of each event of `from` to `to`; false (to partly filled) when memory runs out.
  class TEventVector : public tovik_container::TIVector<tagEvent*> {
   public:
    // Owns its records; room for 16 at first, grows by 16.
    TEventVector() : TIVector(16, 16, true) {}
    void Swap(TEventVector& o) noexcept {
      std::swap(m_items, o.m_items);
      std::swap(m_delta, o.m_delta);
      std::swap(m_capacity, o.m_capacity);
      std::swap(m_count, o.m_count);
    }
  };
  // Appends a copy of each event of `from` to `to`; false when memory runs out.
  static bool CopyEvents(const TEventVector& from, TEventVector& to);
  // Takes over a new record; false (the record deleted) when the list cannot grow.
  static bool Append(TEventVector& to, tagEvent* e);

  TEventVector m_events;
};
