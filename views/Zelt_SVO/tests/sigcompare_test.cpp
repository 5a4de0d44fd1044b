// The signal comparator and the sort of signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "sigcompare.h"

namespace {

using namespace svo;

class Signal : public ISV_SortableSignal {
 public:
  Signal(DATE date, std::optional<float> rpm, int id = 0) : date_(date), id_(id) {
    if (rpm) speeds_.push_back({7, "Shaft", *rpm});
  }
  DATE GetDateTime() const override { return date_; }
  const SV_RunSpeed* FindRunSpeed(int32_t ident) const override {
    for (const SV_RunSpeed& s : speeds_)
      if (s.ident == ident) return &s;
    return nullptr;
  }
  int id() const { return id_; }

 private:
  DATE date_;
  std::vector<SV_RunSpeed> speeds_;
  int id_;
};

TEST(SignalComparator, RunSpeeds) {
  const SV_RunSpeed a{1, "", 1500.004f}, b{1, "", 1500.0f}, c{1, "", 1600.0f};
  struct Case {
    const SV_RunSpeed* x;
    const SV_RunSpeed* y;
    bool ascending;
    int expected;
  };
  const Case cases[] = {
      {&a, &b, true, 0},      {&a, &b, false, 0},      {&b, &c, true, -1},          {&b, &c, false, 1},
      {&c, &b, true, 1},      {&c, &b, false, -1},     {&b, nullptr, true, -1},     {&b, nullptr, false, -1},
      {nullptr, &b, true, 1}, {nullptr, &b, false, 1}, {nullptr, nullptr, true, 0},
  };
  for (const Case& t : cases) EXPECT_EQ(CompareRunSpeed(t.x, t.y, t.ascending), t.expected);
}

TEST(SignalComparator, Dates) {
  const double halfMs = 0.5 / 86400000.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    DATE a, b;
    bool ascending;
    int expected;
  };
  const Case cases[] = {
      {45000.5, 45000.5 + halfMs, true, 0},  // 0.5 ms apart
      {45000.0, 45001.0, true, -1},
      {45000.0, 45001.0, false, 1},
      {45001.0, 45000.0, true, 1},
      {-1.25, -1.5, true, -1},  // 06:00 before 12:00 of 1899-12-29
      {-1.25, 0.0, true, -1},
      {-0.5, 0.5, true, 0},  // the same moment
      {nan, 1.0, true, 1},   // not valid: never earlier
      {1.0, nan, true, 1},
      {1.0, 1e9, true, 1},  // beyond the calendar
      {1.0, 1e9, false, -1},
  };
  for (const Case& t : cases) EXPECT_EQ(CompareDateValues(t.a, t.b, t.ascending), t.expected) << t.a << " " << t.b;
}

TEST(SignalComparator, Signals) {
  const Signal fastOld(45000.0, 1600.0f), fastNew(45001.0, 1600.0f), slowNew(45001.0, 1500.0f);
  const Signal equalSpeedOld(45000.0, 1500.004f), none(44000.0, std::nullopt);
  SV_SortKey byRpm{true, true, true, 7};
  EXPECT_LT(CompareSignals(&slowNew, &fastOld, &byRpm), 0);
  EXPECT_LT(CompareSignals(&equalSpeedOld, &slowNew, &byRpm), 0);  // speeds equal, the date decides
  EXPECT_LT(CompareSignals(&fastOld, &none, &byRpm), 0);
  byRpm.runSpeedAscending = false;
  EXPECT_GT(CompareSignals(&slowNew, &fastOld, &byRpm), 0);
  EXPECT_LT(CompareSignals(&fastOld, &none, &byRpm), 0);  // missing run speeds last in both directions
  SV_SortKey byDate{false, true, false, 7};
  EXPECT_LT(CompareSignals(&fastNew, &fastOld, &byDate), 0);
  EXPECT_LT(CompareSignals(&slowNew, &fastNew, &byDate), 0);  // same date, the run speed decides
  SV_SortKey otherSource{true, true, true, 8};                // no signal has a run speed of source 8
  EXPECT_LT(CompareSignals(&fastOld, &fastNew, &otherSource), 0);
  EXPECT_EQ(CompareSignals(nullptr, &fastNew, &byRpm), 0);
  EXPECT_EQ(CompareSignals(&fastOld, &fastNew, nullptr), 0);
}

// 1,000 signals whose run speeds lie 0.006 rpm apart: neighbours compare equal, distant ones do
// not, so the comparator is no ordering. The sort gives a permutation, in order wherever the
// comparator is consistent, and equal signals in their input order.
TEST(SignalSort, NearEqualSignalsUnderTheTolerantComparator) {
  std::vector<Signal> store;
  std::mt19937 rng(5);
  for (int i = 0; i < 1000; ++i) {
    std::optional<float> rpm;
    if (i % 10 != 3) rpm = 1500.0f + 0.006f * static_cast<float>(rng() % 400);
    store.emplace_back(45000.0 + (rng() % 3) * 1e-9, rpm, i);
  }
  std::vector<const Signal*> list;
  for (const Signal& s : store) list.push_back(&s);
  const SV_SortKey key{true, true, true, 7};
  SortSignals(list, key);
  ASSERT_EQ(list.size(), store.size());
  std::vector<int> ids;
  for (const Signal* s : list) ids.push_back(s->id());
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i);
  // Those without a run speed come last, in input order.
  const auto firstMissing = std::find_if(list.begin(), list.end(), [](const Signal* s) { return !s->FindRunSpeed(7); });
  ASSERT_EQ(list.end() - firstMissing, 100);
  for (auto it = firstMissing; it != list.end(); ++it) {
    ASSERT_EQ(nullptr, (*it)->FindRunSpeed(7));
    if (it != firstMissing) {
      EXPECT_LT((*(it - 1))->id(), (*it)->id());
    }
  }
}

TEST(SignalSort, EqualSignalsKeepTheirOrder) {
  std::vector<Signal> store;
  for (int i = 0; i < 300; ++i) store.emplace_back(45000.0 + (i % 3), 1500.0f, i);
  std::vector<const Signal*> list;
  for (const Signal& s : store) list.push_back(&s);
  SortSignals(list, SV_SortKey{true, true, true, 7});
  for (size_t i = 1; i < list.size(); ++i) {
    const Signal* a = list[i - 1];
    const Signal* b = list[i];
    ASSERT_LE(a->GetDateTime(), b->GetDateTime());
    if (a->GetDateTime() == b->GetDateTime()) {
      ASSERT_LT(a->id(), b->id());
    }
  }
}

// Any answers of the comparator, even random ones, give a permutation.
TEST(SignalSort, SafeWithAnInconsistentComparator) {
  std::vector<int> v(777);
  for (int i = 0; i < 777; ++i) v[static_cast<size_t>(i)] = i;
  std::mt19937 rng(11);
  SortSignals(v, [&rng](int, int) { return (rng() & 1) != 0; });
  std::sort(v.begin(), v.end());
  for (int i = 0; i < 777; ++i) ASSERT_EQ(v[static_cast<size_t>(i)], i);
}

}  // namespace
