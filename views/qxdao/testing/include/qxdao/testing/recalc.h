// Test-only. The inspection recalculation service of a machine as the signal view's write path
// reaches it: a machine object whose GetObjectInterface hands out the service for
// CLSID_SurveyDataRecalcDAO, and the service, which records the machine event keys of each listed
// request (and an empty list for each interval request). Put the machine object into a
// FakeContainer with setInstance.
#pragma once

#include <vector>

#include "qx/comobject.h"
#include "qxclass/qxclass.h"
#include "qxdao/wavescope.h"

namespace qx::dao::testing {

class FakeRecalcService final : public qx::ComObject<FakeRecalcService, IQXPL_InspectionDataRecalculating> {
 public:
  HRESULT Recalculate_TimeInterval(const FILETIME* start, const FILETIME* end) override;
  HRESULT Recalculate_MachineEvents(IUnknown* pEventKeys) override;
  HRESULT Reserved(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetStatus(BOOL* succeeded, HRESULT* result, REFIID iid, void** status) override;
  // The keys of each request, in order.
  std::vector<std::vector<LONG>> requests;
  // The number of interval requests.
  int intervalRequests = 0;
  // What the service answers (its callers do not look at it).
  HRESULT answer = S_OK;
};

class FakeRecalcMachine final : public qx::ComObject<FakeRecalcMachine, IObjectInterface> {
 public:
  HRESULT GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) override;
  qx::ComPtr<FakeRecalcService> service = qx::makeObject<FakeRecalcService>();
  // GetObjectInterface answers this failure while it is one.
  HRESULT failure = S_OK;
};

}  // namespace qx::dao::testing
