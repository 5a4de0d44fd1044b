// The view interval profile: defaults, reading it from the plants-root object, and the local-time
// date arithmetic of its modes.
#include "qxfw/intervprofile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qx/bytes.h"
#include "qx/civil.h"
#include "qx/comptr.h"
#include "qx/oleauto.h"
#include "qxbasecf/userprop.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/conthelper.h"

namespace tovik_interval {
namespace {

constexpr int64_t kMaxTicks = std::numeric_limits<int64_t>::max();

// FILETIME is unsigned 64-bit, but the arithmetic here is signed; values beyond the signed range
// are capped instead of turning negative.
int64_t ticksOf(FILETIME t) {
  const uint64_t v = qx::fileTimeToU64(t);
  return v > static_cast<uint64_t>(kMaxTicks) ? kMaxTicks : static_cast<int64_t>(v);
}
// Counterpart of ticksOf: a result before 1601 becomes 0, so date arithmetic saturates at both
// ends and does not wrap.
FILETIME fileTimeOf(int64_t ticks) { return qx::u64ToFileTime(static_cast<uint64_t>(std::clamp<int64_t>(ticks, 0, kMaxTicks))); }

using qx::daysFromCivil;
using qx::floorDiv;

// 1601-01-01, the origin of FILETIME, in days since 1970-01-01.
const int64_t kEpochDays = daysFromCivil(1601, 1, 1);

// `month` must be 1 to 12, as it indexes the table. February has 28 days in 1900 and 29 in 2000.
int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Lengths in FILETIME ticks of 100 ns. 0 means the unit has no whole fixed length here: months and
// longer vary, and a nanosecond is less than one tick.
int64_t fixedTicks(DWORD unit) {
  switch (unit) {
    case kIntervUnitMicrosecond: return 10;
    case kIntervUnitMillisecond: return 10'000;
    case kIntervUnitSecond: return kTicksPerSecond;
    case kIntervUnitMinute: return 60 * kTicksPerSecond;
    case kIntervUnitHour: return 3600 * kTicksPerSecond;
    case kIntervUnitDay: return kTicksPerDay;
    case kIntervUnitWeek: return 7 * kTicksPerDay;
    case kIntervUnitTenDays: return 10 * kTicksPerDay;
    default: return 0;
  }
}

// time + delta units of a fixed unit (delta may be negative).
FILETIME addFixed(FILETIME time, DWORD unit, long double delta) {
  const long double r = static_cast<long double>(ticksOf(time)) + delta * Duration(unit);
  // Both range checks come before the cast, because converting an out-of-range floating value to
  // int64_t is undefined. Fractions are cut off: 150 ns added to time 0 is 1.5 ticks and gives 1.
  if (!(r > 0)) return fileTimeOf(0);
  if (r >= static_cast<long double>(kMaxTicks)) return fileTimeOf(kMaxTicks);
  return fileTimeOf(static_cast<int64_t>(std::trunc(r)));
}

}  // namespace

CivilTime ToCivil(FILETIME time) {
  const int64_t ticks = ticksOf(time);
  CivilTime c{};
  // ticksOf is not negative, so plain division and remainder split the value into whole days and
  // time of day.
  const qx::CivilDate date = qx::civilFromDays(kEpochDays + ticks / kTicksPerDay);
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.timeOfDay = ticks % kTicksPerDay;
  return c;
}

FILETIME FromCivil(int64_t year, int month, int day, int64_t timeOfDay) {
  if (year < 1601) return fileTimeOf(0);
  if (year > 30828) return fileTimeOf(kMaxTicks);  // past the last instant any FILETIME holds
  const int64_t days = daysFromCivil(year, month, day) - kEpochDays;
  // The year check alone is not enough, since the signed range ends within year 30828. Subtracting
  // timeOfDay first keeps the sum in the return below from overflowing.
  if (days > (kMaxTicks - timeOfDay) / kTicksPerDay) return fileTimeOf(kMaxTicks);
  return fileTimeOf(days * kTicksPerDay + timeOfDay);
}

// Local time, since days, weeks and months are cut at local midnight. UTC stands in when the
// conversion fails.
FILETIME Now() {
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  if (!FileTimeToLocalFileTime(&utc, &local)) return utc;
  return local;
}

long double Duration(DWORD unit) {
  if (unit == kIntervUnitNanosecond) return 0.01L;
  return static_cast<long double>(fixedTicks(unit));
}

// Relies on the numeric order of the unit constants: a month-based unit placed inside this range
// would be added with a duration of 0.
bool IsFixedUnit(DWORD unit) { return unit >= kIntervUnitNanosecond && unit <= kIntervUnitTenDays; }

int64_t UnitMonths(DWORD unit) {
  switch (unit) {
    case kIntervUnitMonth: return 1;
    case kIntervUnitQuarter: return 3;
    case kIntervUnitYear: return 12;
    case kIntervUnitCentury: return 1200;
    case kIntervUnitMillennium: return 12000;
    default: return 0;
  }
}

// Fixed units add ticks, month-based ones go through the calendar, and an unknown unit leaves the
// time as it is.
FILETIME AddUnits(FILETIME time, DWORD unit, LONG count) {
  if (IsFixedUnit(unit)) return addFixed(time, unit, static_cast<long double>(count));
  // The month offset is 64-bit: 3 millennia (36000 months) and beyond keep their sign and size.
  if (const int64_t months = UnitMonths(unit)) return AddMonths(time, int64_t{count} * months);
  return time;
}

// Not written as AddUnits with -count, because negating the smallest LONG overflows; here the
// count is widened first.
FILETIME SubtractUnits(FILETIME time, DWORD unit, LONG count) {
  if (IsFixedUnit(unit)) return addFixed(time, unit, -static_cast<long double>(count));
  if (const int64_t months = UnitMonths(unit)) return AddMonths(time, -(int64_t{count} * months));
  return time;
}

FILETIME FloorToUnit(FILETIME time, DWORD unit) {
  const int64_t ticks = ticksOf(time);
  switch (unit) {
    case kIntervUnitMicrosecond:
    case kIntervUnitMillisecond:
    case kIntervUnitSecond:
    case kIntervUnitMinute:
    case kIntervUnitHour:
    case kIntervUnitDay: {
      const int64_t d = fixedTicks(unit);
      return fileTimeOf(ticks - ticks % d);
    }
    case kIntervUnitWeek: {
      // 1601-01-01 was a Monday: whole weeks since then end on Mondays.
      const int64_t days = ticks / kTicksPerDay;
      // Day 10 since the origin is a Thursday: 10 - 10 % 7 = 7, the Monday before it.
      return fileTimeOf((days - days % 7) * kTicksPerDay);
    }
    default: break;
  }
  const CivilTime c = ToCivil(time);
  switch (unit) {
    // Periods start on days 1, 11 and so on: day 25 gives 24 / 10 * 10 + 1 = 21.
    case kIntervUnitTenDays: return FromCivil(c.year, c.month, (c.day - 1) / 10 * 10 + 1);
    case kIntervUnitMonth: return FromCivil(c.year, c.month, 1);
    // August gives 7 / 3 * 3 + 1 = 7, so the quarter starts in July.
    case kIntervUnitQuarter: return FromCivil(c.year, (c.month - 1) / 3 * 3 + 1, 1);
    case kIntervUnitYear: return FromCivil(c.year, 1, 1);
    case kIntervUnitCentury: return FromCivil(c.year / 100 * 100, 1, 1);
    // A start before 1601 saturates in FromCivil: 1999 gives year 1000 and hence time 0. Centuries
    // do the same for years before 1700.
    case kIntervUnitMillennium: return FromCivil(c.year / 1000 * 1000, 1, 1);
    default: return time;
  }
}

FILETIME AddMonths(FILETIME time, int64_t months) {
  const CivilTime c = ToCivil(time);
  // Months since year 0 stay far inside 64 bits for any FILETIME and any 32-bit count of any
  // unit (at most 2^31 * 12000).
  const int64_t index = c.year * 12 + (c.month - 1) + months;
  const int64_t year = floorDiv(index, 12);
  const int month = static_cast<int>(index - year * 12) + 1;
  if (year < 1601) return fileTimeOf(0);
  if (year > 30828) return fileTimeOf(kMaxTicks);
  // The day is cut to the length of the target month: 31 January 2023 plus one month is 28
  // February. Going back one month from there gives 28 January, so the step cannot be undone.
  return FromCivil(year, month, std::min(c.day, daysInMonth(year, month)), c.timeOfDay);
}

bool IsLeapYear(LONG year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace tovik_interval

namespace qx::fw {

// Fixed 32-byte layout, written field by field so that struct padding does not matter.
// decodeIntervProfile reads the same offsets, and the two must change together.
void encodeIntervProfile(const tagIntervProfile& p, uint8_t (&out)[kIntervProfileSize]) {
  qx::putU32(out + 0, p.size);
  qx::putU32(out + 4, p.mode);
  qx::putU64(out + 8, qx::fileTimeToU64(p.from));
  qx::putU64(out + 16, qx::fileTimeToU64(p.to));
  qx::putU32(out + 24, p.unit);
  qx::putU32(out + 28, static_cast<uint32_t>(p.count));
}

tagIntervProfile decodeIntervProfile(const uint8_t* b) {
  tagIntervProfile p{};
  p.size = qx::getU32(b + 0);
  p.mode = qx::getU32(b + 4);
  p.from = qx::u64ToFileTime(qx::getU64(b + 8));
  p.to = qx::u64ToFileTime(qx::getU64(b + 16));
  p.unit = qx::getU32(b + 24);
  p.count = static_cast<LONG>(qx::getU32(b + 28));
  return p;
}

}  // namespace qx::fw

void SetDefaultIntervProfile(tagIntervProfile* p) {
  if (!p) return;
  p->size = kIntervProfileSize;
  p->mode = kIntervModeAll;
  p->from = qx::u64ToFileTime(kIntervDefaultFrom);
  p->to = qx::u64ToFileTime(kIntervDefaultTo);
  p->unit = 0;
  p->count = 1;
}

tagIntervProfile& InitIntervProfile(tagIntervProfile& profile) {
  SetDefaultIntervProfile(&profile);
  return profile;
}

// Derives the bounds of the relative modes from `now`; other modes keep theirs. With bNormalise
// the bounds are then moved to day limits in every mode.
void RecomputeIntervalAt(tagIntervProfile* p, bool bNormalise, FILETIME now) {
  using namespace tovik_interval;
  if (!p) return;
  switch (p->mode) {
    case kIntervModeLast:
      p->to = now;
      p->from = SubtractUnits(now, p->unit, p->count);
      break;
    case kIntervModeCurrent:
      p->to = now;
      p->from = FloorToUnit(now, p->unit);
      break;
    case kIntervModePrevious: {
      // Steps back first, then floors. For months and 15 March 2024 that gives 15 February, then 1
      // February; `to` becomes one tick before 1 March.
      p->from = FloorToUnit(SubtractUnits(now, p->unit, 1), p->unit);
      const uint64_t end = qx::fileTimeToU64(AddUnits(p->from, p->unit, 1));
      // The guard keeps an end of 0 from wrapping to the largest unsigned value.
      p->to = qx::u64ToFileTime(end ? end - 1 : 0);
      break;
    }
    default: break;
  }
  if (!bNormalise) return;
  const CivilTime from = ToCivil(p->from);
  // A start within a day moves up to the next midnight: 10 March 08:00 becomes 11 March 00:00. A
  // start at midnight stays.
  if (from.timeOfDay != 0) p->from = AddUnits(FloorToUnit(p->from, kIntervUnitDay), kIntervUnitDay, 1);
  // The end becomes 23:59:59 of its day. The sum is unsigned because a `to` near the signed
  // maximum would overflow int64_t; the next line caps it.
  const uint64_t endOfDay = qx::fileTimeToU64(FloorToUnit(p->to, kIntervUnitDay)) + kTicksPerDay - kTicksPerSecond;
  p->to = qx::u64ToFileTime(std::min<uint64_t>(endOfDay, std::numeric_limits<int64_t>::max()));
}

void RecomputeInterval(tagIntervProfile* p, bool bNormalise) { RecomputeIntervalAt(p, bNormalise, tovik_interval::Now()); }

HRESULT ReadIntervProfile(tagIntervProfile* pProfile, IObjectContainer* pContainer) {
  if (!pProfile) return E_POINTER;
  // Set before anything can fail, so apart from a null pProfile each early return leaves the
  // caller with usable defaults.
  SetDefaultIntervProfile(pProfile);
  if (!pContainer) return E_INVALIDARG;

  OBJID root{};
  HRESULT hr = pContainer->GetRootObject(&root);
  if (FAILED(hr)) return hr;
  mconthelper::TObjectInfo children;
  hr = pContainer->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, &children);
  if (FAILED(hr)) return hr;
  const OBJID* plantsRoot = nullptr;
  for (DWORD i = 0; children.aObjectId && children.aClassId && i < children.nCount; ++i) {
    if (children.aClassId[i] == CLSID_PlantRootNode) {
      // Points into the array held by `children`, which must therefore outlive the OpenObject
      // call. The first match wins.
      plantsRoot = &children.aObjectId[i];
      break;
    }
  }
  if (!plantsRoot) return E_INTERV_NO_PLANTS_ROOT;

  qx::ComPtr<IUserPropStorage> props;
  hr = pContainer->OpenObject(plantsRoot, nullptr, IID_IUserPropStorage, props.put_void(), 0);
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  qx::ComPtr<IIntervConfigProfile> stored;
  hr = props->GetUserProp(0, 0, CLSID_IntervConfigProfile, IID_IIntervConfigProfile, stored.put_void());
  if (FAILED(hr)) return hr;
  if (!stored) return E_FAIL;
  const auto* bytes = static_cast<const uint8_t*>(stored->GetPtr());
  if (!bytes) return E_FAIL;
  const tagIntervProfile read = qx::fw::decodeIntervProfile(bytes);
  if (read.size != kIntervProfileSize) return S_FALSE;  // the defaults stand
  *pProfile = read;
  // Stored bounds of a relative mode date from when they were saved, so they are computed anew
  // from the present time and normalised to whole days.
  RecomputeInterval(pProfile, true);
  return S_OK;
}
