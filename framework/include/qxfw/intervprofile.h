// The view interval profile: which span of measured data the pages show (all data, a fixed
// interval, or an interval tied to the current date), kept as a 32-byte record in the user
// properties of the container's plants-root object so that every page and every user of the
// container sees the same span; and the local-time date arithmetic that turns a date-relative
// choice into a concrete from/to pair.
//
// Stored form of the record (little-endian, 32 bytes, read and written field by field):
//   0  u32  record size, 32
//   4  u32  mode (kIntervMode*)
//   8  u64  from: FILETIME of local time (100-ns ticks since 1601-01-01)
//  16  u64  to: FILETIME of local time
//  24  u32  unit (kIntervUnit*)
//  28  i32  count of units
#pragma once

#include <cstdint>

#include "qx/types.h"
#include "qx/unknown.h"

struct IObjectContainer;

// The record in memory. Its stored form is written by qx::fw::encodeIntervProfile, never as a
// struct.
struct tagIntervProfile {
  DWORD size;  // 32 in every valid record
  DWORD mode;
  FILETIME from;
  FILETIME to;
  DWORD unit;
  LONG count;
};

// Modes. Any other value keeps the stored from/to, like the fixed interval.
inline constexpr DWORD kIntervModeAll = 1;       // all data: from and to carry no meaning
inline constexpr DWORD kIntervModeFixed = 2;     // the stored interval
inline constexpr DWORD kIntervModeFixedAlt = 3;  // the stored interval, too
inline constexpr DWORD kIntervModeLast = 4;      // the last `count` units up to now
inline constexpr DWORD kIntervModeCurrent = 8;   // from the start of the current unit period up to now
inline constexpr DWORD kIntervModePrevious = 16;  // the previous complete unit period

// Units. 1 to 256 have a fixed duration; 512 and above count calendar months.
inline constexpr DWORD kIntervUnitNanosecond = 1;  // 0.01 tick
inline constexpr DWORD kIntervUnitMicrosecond = 2;
inline constexpr DWORD kIntervUnitMillisecond = 4;
inline constexpr DWORD kIntervUnitSecond = 8;
inline constexpr DWORD kIntervUnitMinute = 16;
inline constexpr DWORD kIntervUnitHour = 32;
inline constexpr DWORD kIntervUnitDay = 64;
inline constexpr DWORD kIntervUnitWeek = 128;
inline constexpr DWORD kIntervUnitTenDays = 256;
inline constexpr DWORD kIntervUnitMonth = 512;
inline constexpr DWORD kIntervUnitQuarter = 1024;     // 3 months
inline constexpr DWORD kIntervUnitYear = 2048;        // 12 months
inline constexpr DWORD kIntervUnitCentury = 4096;     // 1200 months
inline constexpr DWORD kIntervUnitMillennium = 8192;  // 12000 months

inline constexpr DWORD kIntervProfileSize = 32;
// Default bounds: 1900-01-01 00:00:00 and 2100-12-31 23:59:59, local time.
inline constexpr uint64_t kIntervDefaultFrom = 0x014F373BFDE04000ull;
inline constexpr uint64_t kIntervDefaultTo = 0x02309034EF922980ull;

// HRESULT of ReadIntervProfile when the container has no plants-root object.
inline constexpr HRESULT E_INTERV_NO_PLANTS_ROOT = static_cast<HRESULT>(0x80040002);

// Fills the record with the defaults: size 32, mode 1, the default bounds, unit 0, count 1.
void SetDefaultIntervProfile(tagIntervProfile* pProfile);
// The same, returning the record.
tagIntervProfile& InitIntervProfile(tagIntervProfile& profile);

// Reads the profile stored in the user properties of the container's plants-root object (the
// first child of the root of class PlantRootNode): the defaults first, then
//   E_POINTER                 no record
//   E_INVALIDARG              no container
//   E_INTERV_NO_PLANTS_ROOT   no plants-root object
//   the failure of the container or of the user property (the defaults stay)
//   E_FAIL                    the property holds no record
//   S_FALSE                   the stored size is not 32: the defaults stay
//   S_OK                      read, and RecomputeInterval run with normalisation
HRESULT ReadIntervProfile(tagIntervProfile* pProfile, IObjectContainer* pContainer);

// Turns a date-relative mode into concrete bounds at the current local time:
//   mode 4:  to = now, from = to - count units
//   mode 8:  to = now, from = start of the unit period holding now
//   mode 16: from = start of the period one unit before now, to = one unit later less one tick
// other modes keep their bounds. With bNormalise, a from that is not at midnight moves to the
// next midnight and to becomes 23:59:59 of its own day.
void RecomputeInterval(tagIntervProfile* pProfile, bool bNormalise);
// The same at a given local time.
void RecomputeIntervalAt(tagIntervProfile* pProfile, bool bNormalise, FILETIME now);

// Date arithmetic on local-time FILETIME values. Results are kept within what a FILETIME can
// hold: a result before 1601-01-01 00:00:00 becomes that instant, one past the largest signed
// 64-bit tick count becomes that count.
namespace tovik_interval {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// The local time now.
FILETIME Now();
// Duration of a unit in ticks (fractional for nanoseconds); 0 for calendar and unknown units.
long double Duration(DWORD unit);
// True for the units 1 to 256.
bool IsFixedUnit(DWORD unit);
// Months of a calendar unit (512, 1024, 2048, 4096, 8192); 0 for any other.
int64_t UnitMonths(DWORD unit);
// time +/- count units: fixed units in extended floating point, truncated to whole ticks;
// calendar units through AddMonths; other units leave the time unchanged.
FILETIME AddUnits(FILETIME time, DWORD unit, LONG count);
FILETIME SubtractUnits(FILETIME time, DWORD unit, LONG count);
// Start of the unit period holding the time: for 2 to 64 the time less its remainder by the
// unit's duration (64: local midnight); 128 the Monday of its week; 256 the 1st, 11th, 21st or
// 31st of the month; 512 the 1st of the month; 1024 the 1st of January, April, July or October;
// 2048 the 1st of January; 4096 the 1st of January of a year divisible by 100; 8192 of a year
// divisible by 1000; all at midnight. 1 and unknown units leave the time unchanged.
FILETIME FloorToUnit(FILETIME time, DWORD unit);
// Moves by whole months, keeping the time of day; the day is limited to the length of the month
// reached (leap years counted). The month offset is 64-bit: any count of any unit fits.
FILETIME AddMonths(FILETIME time, int64_t months);
// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(LONG year);

// Calendar date of a local-time FILETIME and back (proleptic Gregorian; month 1-12, day 1-31).
struct CivilTime {
  int64_t year;
  int month;
  int day;
  int64_t timeOfDay;  // ticks since midnight
};
CivilTime ToCivil(FILETIME time);
// Out-of-range dates are clamped as described above; day must be valid for the month.
FILETIME FromCivil(int64_t year, int month, int day, int64_t timeOfDay = 0);

}  // namespace tovik_interval

namespace qx::fw {

// The stored form of the record, field by field.
void encodeIntervProfile(const tagIntervProfile& profile, uint8_t (&out)[kIntervProfileSize]);
tagIntervProfile decodeIntervProfile(const uint8_t* bytes);  // reads exactly 32 bytes

}  // namespace qx::fw
