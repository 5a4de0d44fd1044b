#include "qxdao/testing/recalc.h"

#include "ZeltValueObjects/ZeltValueObjects.h"

namespace qx::dao::testing {

HRESULT FakeRecalcService::RecalculateMachineEvents(IUnknown* pEventKeys) {
  std::vector<LONG> keys;
  qx::ComPtr<IIntArray> array;
  if (pEventKeys && SUCCEEDED(pEventKeys->QueryInterface(IID_IIntArray, array.put_void())))
    for (ULONG i = 0; i < array->GetCount(); ++i) keys.push_back(static_cast<LONG>(array->Ary()[i]));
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
