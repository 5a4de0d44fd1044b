// Test-only. The inspection recalculation service of a machine as the signal view's write path
// reaches it: a machine object whose GetObjectInterface hands out the service for
// CLSID_SurveyDataRecalcDAO, and the service, which records the machine event keys of each
// request. Put the machine object into a FakeContainer with setInstance.
#pragma once

#include <vector>

#include "qx/comobject.h"
#include "qxclass/qxclass.h"
#include "qxdao/wavescope.h"

namespace qx::dao::testing {

class FakeRecalcService final : public qx::ComObject<FakeRecalcService, IQXPL_InspectionDataRecalculating> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT RecalculateMachineEvents(IUnknown* pEventKeys) override;
  // The keys of each request, in order.
  std::vector<std::vector<LONG>> requests;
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
