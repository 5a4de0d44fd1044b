// Scalars and typed arrays of the data classes: single values (GUID, object identity, time,
// a 12-byte mapping record) and growable arrays of GUIDs, object identities, times and
// synchronisation records, and the float trend (value, time and word per point).
//
// Every class is a marshal-by-value object (IMarshaledObject). Scalar streams are the value's
// bytes; array streams are a 32-bit count followed by the items to transmit.
#pragma once

#include <cstdint>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/unknown.h"
#include "qxcont/records.h"
#include "qxdatcls/qxdatcls.h"

// ---- Scalars ----

DEFINE_GUID(CLSID_GuidScalar, 0x076F9544, 0xD487, 0x11D3, 0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_TimeScalar, 0xF8D1DB94, 0xA17D, 0x11D3, 0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_ArrayMapping, 0xE54009C2, 0xCFDA, 0x11D3, 0xAD, 0xAB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
// CLSID_ObjidScalar and IObjidScalar: qxdatcls/qxdatcls.h.

// Flags of ITimeScalar::Format.
inline constexpr DWORD TS_FMT_NOTIME = 0x001;          // no time part
inline constexpr DWORD TS_FMT_NOSECONDS = 0x002;       // the locale's time without seconds
inline constexpr DWORD TS_FMT_LOCALETIME = 0x004;      // with TS_FMT_MILLISECONDS: keep the locale's time
inline constexpr DWORD TS_FMT_MILLISECONDS = 0x008;    // ".mmm" after the time; "HH-mm-ss" unless 0x002/0x004
inline constexpr DWORD TS_FMT_NODATE = 0x010;          // no date part
inline constexpr DWORD TS_FMT_SHORTDATE = 0x020;       // the short date (so is 0x040)
inline constexpr DWORD TS_FMT_SHORTDATE2 = 0x040;
inline constexpr DWORD TS_FMT_LONGDATE = 0x080;        // the long date unless a short one is asked
inline constexpr DWORD TS_FMT_TIMEFIRST = 0x100;       // time, space, date

// A time: FILETIME as a 64-bit count of 100 ns units since 1601-01-01 (UTC by convention; the
// scalar never converts between UTC and local time).
struct ITimeScalar : IUnknown {
  STDMETHOD_(uint64_t, GetValue)() PURE;                            // method 3
  STDMETHOD(SetValue)(QX_IN uint64_t value) PURE;
  // The current system time (UTC).
  STDMETHOD(SetNow)() PURE;
  // A value with no calendar date (2^63 and above) gives E_INVALIDARG and leaves *pst alone.
  STDMETHOD(ToSystemTime)(QX_OUT SYSTEMTIME* pst) PURE;             // method 6
  // An invalid SYSTEMTIME gives E_INVALIDARG and leaves the value alone.
  STDMETHOD(FromSystemTime)(QX_IN const SYSTEMTIME* pst) PURE;
  // The value as text in the user's locale (flags TS_FMT_*); pOut->pszText is task memory the
  // caller frees. A value with no calendar date gives E_INVALIDARG and {0, null}.
  STDMETHOD(Format)(QX_IN DWORD dwFlags, QX_OUT WSTRING_tag* pOut) PURE;
  STDMETHOD(ReservedTimeCall)(QX_IN DWORD dwReserved) PURE;         // method 9: E_NOTIMPL
  STDMETHOD(ToSystemTime2)(QX_OUT SYSTEMTIME* pst) PURE;
  STDMETHOD(Format2)(QX_IN DWORD dwFlags, QX_OUT WSTRING_tag* pOut) PURE;

 protected:
  ~ITimeScalar() = default;
};
QX_DECLARE_IID(ITimeScalar, 0xEDD86C84, 0xA0AD, 0x11D3, 0xAD, 0x7C, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

struct IGuidScalar : IUnknown {
  STDMETHOD_(GUID*, GetValue)() PURE;  // owned by the object
  STDMETHOD(SetValue)(QX_IN const GUID* pValue) PURE;

 protected:
  ~IGuidScalar() = default;
};
QX_DECLARE_IID(IGuidScalar, 0x076F9541, 0xD487, 0x11D3, 0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// Three 32-bit words, read and written in place.
struct ARRAYMAPPING_tag {
  DWORD value0;
  DWORD value1;
  DWORD value2;
};

struct IArrayMapping : IUnknown {
  STDMETHOD_(ARRAYMAPPING_tag*, GetPtr)() PURE;  // owned by the object, never null

 protected:
  ~IArrayMapping() = default;
};
QX_DECLARE_IID(IArrayMapping, 0xE54009C1, 0xCFDA, 0x11D3, 0xAD, 0xAB, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// ---- Typed arrays ----
//
// IBaseArray (ZeltValueObjects) plus Ary and Add. Alloc, Expand and Add on a full array whose
// growth step is 0 answer E_BOUNDS and change nothing; Detach of an index at or beyond the count
// and SetCountToTransmit above the count answer E_INVALIDARG. Ary is valid until the next change
// of capacity.

DEFINE_GUID(CLSID_GuidArray, 0x076F9543, 0xD487, 0x11D3, 0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_ObjidArray, 0x775B3FDD, 0xE072, 0x4C69, 0x84, 0xCC, 0x88, 0xFB, 0x4C, 0x44, 0x39, 0x0B);
DEFINE_GUID(CLSID_TimeArray, 0xF8D1DB98, 0xA17D, 0x11D3, 0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
DEFINE_GUID(CLSID_SyncArray, 0x9E6B3BF1, 0x5A2F, 0x4DF0, 0xA8, 0x44, 0x80, 0x43, 0x10, 0x39, 0x4F, 0xE8);
DEFINE_GUID(CLSID_FloatTrend, 0xF8D1DB99, 0xA17D, 0x11D3, 0xAD, 0x7D, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);

// One synchronisation record of a waveform: `count` pulses of a tacho channel, kept by the
// client in a parallel integer array (the records' pulses follow one another).
struct TSYNCRO_tag {
  LONG count;
  LONG time_precision;
  LONG rev_number;
  LONG point_number;
};

struct IGuidArray : IBaseArray {
  virtual GUID* Ary() = 0;                          // method 9
  virtual HRESULT Add(QX_IN const GUID* pItem) = 0;  // method 10

 protected:
  ~IGuidArray() = default;
};
QX_DECLARE_IID(IGuidArray, 0x076F9542, 0xD487, 0x11D3, 0xAD, 0xAF, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
QX_INTERFACE_BASES(IGuidArray, IBaseArray);

struct IObjidArray : IBaseArray {
  virtual OBJID* Ary() = 0;
  virtual HRESULT Add(QX_IN const OBJID* pItem) = 0;

 protected:
  ~IObjidArray() = default;
};
QX_DECLARE_IID(IObjidArray, 0xF4B6B866, 0x1C06, 0x4572, 0x98, 0xE9, 0x4A, 0xE7, 0xFE, 0xEB, 0xD4, 0x42);
QX_INTERFACE_BASES(IObjidArray, IBaseArray);

struct ITimeArray : IBaseArray {
  virtual int64_t* Ary() = 0;
  virtual HRESULT Add(QX_IN int64_t value) = 0;

 protected:
  ~ITimeArray() = default;
};
QX_DECLARE_IID(ITimeArray, 0xEDD86C89, 0xA0AD, 0x11D3, 0xAD, 0x7C, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
QX_INTERFACE_BASES(ITimeArray, IBaseArray);

struct ISyncArray : IBaseArray {
  virtual TSYNCRO_tag* Ary() = 0;
  virtual HRESULT Add(QX_IN const TSYNCRO_tag* pItem) = 0;

 protected:
  ~ISyncArray() = default;
};
QX_DECLARE_IID(ISyncArray, 0x539FD522, 0xB185, 0x4AA7, 0x84, 0x0A, 0x76, 0xE5, 0x68, 0x80, 0x8D, 0xAE);
QX_INTERFACE_BASES(ISyncArray, IBaseArray);

// Three parallel arrays of equal count: value, time (FILETIME) and a 32-bit word per point.
// The IBaseArray methods act on all three; GetCount is the number of points.
struct IFloatTrend : IBaseArray {
  virtual FLOAT* Values() = 0;   // method 9
  virtual int64_t* Times() = 0;
  virtual LONG* Words() = 0;
  virtual HRESULT Add(QX_IN FLOAT value, QX_IN int64_t time, QX_IN LONG word) = 0;  // method 12

 protected:
  ~IFloatTrend() = default;
};
QX_DECLARE_IID(IFloatTrend, 0xEDD86C8A, 0xA0AD, 0x11D3, 0xAD, 0x7C, 0x00, 0x80, 0x48, 0xDD, 0x75, 0x48);
QX_INTERFACE_BASES(IFloatTrend, IBaseArray);
