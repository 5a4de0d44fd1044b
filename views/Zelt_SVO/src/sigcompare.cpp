#include "sigcompare.h"

#include <cmath>

#include "qx/oleauto.h"

namespace svo {

namespace {

constexpr double kRunSpeedTolerance = 0.01;  // rpm
constexpr double kDateTolerance = 1e-8;      // day

bool isValidDate(DATE d) {
  SYSTEMTIME st{};
  return std::isfinite(d) && VariantTimeToSystemTime(d, &st) != 0;
}

// The date on a line of days: before 1899-12-30 the integer part counts days back and the fraction
// still counts forward from that day's midnight (-1.25 is 06:00 of 1899-12-29, that is -0.75).
double linearDate(DATE d) {
  if (!(d < 0)) return d;
  const double day = std::trunc(d);
  return day + (day - d);
}

}  // namespace

int CompareRunSpeed(const SV_RunSpeed* a, const SV_RunSpeed* b, bool ascending) {
  if (!a || !b) return !a && !b ? 0 : (!b ? -1 : 1);
  const double x = a->rpm, y = b->rpm;
  if (std::fabs(x - y) < kRunSpeedTolerance) return 0;
  return (x < y && ascending) || (x > y && !ascending) ? -1 : 1;
}

int CompareDateValues(DATE a, DATE b, bool ascending) {
  const double x = linearDate(a), y = linearDate(b);
  if (std::fabs(x - y) < kDateTolerance) return 0;
  const bool earlier = isValidDate(a) && isValidDate(b) && x < y;
  return earlier == ascending ? -1 : 1;
}

int CompareSignals(const ISV_SortableSignal* a, const ISV_SortableSignal* b, const SV_SortKey* key) {
  if (!a || !b || !key) return 0;
  const SV_RunSpeed* ra = a->FindRunSpeed(key->runSpeedId);
  const SV_RunSpeed* rb = b->FindRunSpeed(key->runSpeedId);
  const DATE da = a->GetDateTime(), db = b->GetDateTime();
  if (key->byRunSpeed) {
    const int c = CompareRunSpeed(ra, rb, key->runSpeedAscending);
    return c != 0 ? c : CompareDateValues(da, db, key->dateAscending);
  }
  const int c = CompareDateValues(da, db, key->dateAscending);
  return c != 0 ? c : CompareRunSpeed(ra, rb, key->runSpeedAscending);
}

}  // namespace svo
