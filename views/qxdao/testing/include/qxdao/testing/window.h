// Test-only. The inspection window a viewer's servers read: a profile kept as the user property of
// a fake container's object, and the times the tests put their data at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/userprops.h"
#include "qxdatcls/qxdatcls.h"
#include "qxfw/intervprofile.h"

namespace qx::dao::testing {

// A time as 100 ns ticks in a FILETIME.
inline FILETIME TicksToFileTime(int64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Ticks of hour h of a civil date.
inline int64_t CivilTicks(int64_t y, int m, int d, int h = 12) {
  FILETIME f = tovik_interval::FromCivil(y, m, d, h * 3600LL * tovik_interval::kTicksPerSecond);
  return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

// Keeps an inspection window (mode, from, to) as the window profile of `object`; the property
// storage goes into keep, which must outlive the container's use of it.
inline void StoreWindow(qx::fakes::FakeContainer& container, const OBJID& object, DWORD mode, FILETIME from,
                        FILETIME to, std::vector<qx::ComPtr<IUnknown>>& keep) {
  auto props = qx::fakes::FakeUserPropStorage::create();
  container.setInstance(object, props.get());
  tagIntervProfile p;
  SetDefaultIntervProfile(&p);
  p.mode = mode;
  p.from = from;
  p.to = to;
  uint8_t bytes[kIntervProfileSize];
  qx::fw::encodeIntervProfile(p, bytes);
  std::array<uint8_t, 32> record;
  std::copy(std::begin(bytes), std::end(bytes), record.begin());
  ASSERT_EQ(props->SetUserProp(0, 0, CLSID_IntervConfigProfile,
                               qx::fakes::FakeIntervConfigProfile::create(record).get()),
            S_OK);
  keep.push_back(props);
}

}  // namespace qx::dao::testing
