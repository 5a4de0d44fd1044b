#include "qxdao/testing/recalc.h"

#include "ZeltValueObjects/ZeltValueObjects.h"

namespace qx::dao::testing {

HRESULT FakeRecalcService::Recalculate_TimeInterval(const FILETIME*, const FILETIME*) {
  ++intervalRequests;
  // An interval request adds an empty key list, so GetStatus sees from requests that something was
  // asked.
  requests.emplace_back();
  return answer;
}

// The outcome of the last request as the service keeps it; no status object is made.
HRESULT FakeRecalcService::GetStatus(BOOL* succeeded, HRESULT* result, REFIID, void** status) {
  if (!succeeded || !result || !status) return E_INVALIDARG;
  *succeeded = requests.empty() ? FALSE : answer == S_OK;
  *result = requests.empty() ? E_UNEXPECTED : answer;
  *status = nullptr;
  return E_NOTIMPL;
}

HRESULT FakeRecalcService::Recalculate_MachineEvents(IUnknown* pEventKeys) {
  std::vector<LONG> keys;
  qx::ComPtr<IIntArray> array;
  if (pEventKeys && SUCCEEDED(pEventKeys->QueryInterface(IID_IIntArray, array.put_void())))
    for (ULONG i = 0; i < array->GetCount(); ++i) keys.push_back(static_cast<LONG>(array->Ary()[i]));
  // Recorded even when the argument is null or has no IIntArray; the list is then empty.
  requests.push_back(std::move(keys));
  return answer;
}

HRESULT FakeRecalcMachine::GetObjectInterface(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (FAILED(failure)) return failure;
  if (clsid != CLSID_SurveyDataRecalcDAO) return REGDB_E_CLASSNOTREG;
  return service->QueryInterface(riid, ppv);
}

}  // namespace qx::dao::testing
