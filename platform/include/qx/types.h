// Fixed-width types of the system's interfaces. Interface "long" is 32 bits everywhere, wide
// text is UTF-16 (char16_t), and stored records are written field by field, never as structs.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using INT = int32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using INT64 = int64_t;
using ULONG64 = uint64_t;
using DWORD64 = uint64_t;
using FLOAT = float;
using DOUBLE = double;
using SIZE_T = size_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

using LCID = uint32_t;
using LANGID = uint16_t;
using DATE = double;  // days since 1899-12-30 00:00, fraction = time of day
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using PROPID = uint32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;
// An OLE colour: 0x00BBGGRR a COLORREF, 0x800000nn the system colour nn, 0x0100iiii a palette
// entry, 0x02BBGGRR a palette-relative colour (OleTranslateColor, qx/ui/color.h).
using OLE_COLOR = uint32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// All 16 bits set, so ~VARIANT_TRUE is VARIANT_FALSE. It differs from TRUE: a VARIANT_BOOL given
// TRUE holds 1, which is nonzero but compares unequal to VARIANT_TRUE.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two halves.
struct FILETIME {
  // The value is dwHighDateTime * 2^32 + dwLowDateTime. The halves need only 4-byte alignment, so
  // join them through ULARGE_INTEGER rather than casting the pointer to uint64_t*.
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};
using LPFILETIME = FILETIME*;

// The halves line up with QuadPart only on a little-endian machine. The sign lives in HighPart: -1
// is LowPart 0xFFFFFFFF, HighPart -1.
union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
};

union ULARGE_INTEGER {
  struct {
    uint32_t LowPart;
    uint32_t HighPart;
  } u;
  uint64_t QuadPart;
};

// Currency: a 64-bit integer scaled by 10,000.
union CY {
  // 1.5 is int64 15000, so Lo 15000 and Hi 0.
  struct {
    uint32_t Lo;
    int32_t Hi;
  } s;
  int64_t int64;
};

// The magnitude is the 96-bit integer Hi32:Lo64 divided by 10^scale, so 12.34 is Lo64 1234 with
// scale 2.
struct DECIMAL {
  uint16_t wReserved;
  uint8_t scale;
  uint8_t sign;
  uint32_t Hi32;
  uint64_t Lo64;
};

struct SYSTEMTIME {
  // The day of the week stands before the day of the month, which matters to positional
  // initialisers.
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct POINT {
  int32_t x;
  int32_t y;
};
struct SIZE {
  int32_t cx;
  int32_t cy;
};
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
// The high half is widened to DWORD before the shift, so bit 15 of b never shifts into a signed
// int's sign; MAKELONG(0, 0x8000) is still a negative LONG.
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Bits above 31 are dropped, and the result is unsigned: a packed -1 comes back as 65535 until
// cast to SHORT.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// p fills the low 10 bits and is not masked, so a value above 0x3ff would spill into s.
// MAKELANGID(9, 1) is 1024 + 9 = 1033.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid) & 0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
// With srtid 0 the LCID equals the language id.
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

// Primary language 0 with sublanguage 2 here and 1 below: placeholders to be resolved, not actual
// languages.
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LANGID LANG_RUSSIAN_RUSSIA = 1049;
inline constexpr LANGID LANG_ENGLISH_US = 1033;
