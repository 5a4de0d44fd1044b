// One signal of a point: bound and prepared by SetObject, one domain signal object per request.
#include "server.h"

#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxdbobj/dbobjects.h"

namespace wavescope {

CSignalDAO::CSignalDAO(IUnknown* pUnkOuter, const ServerContext& context) : TBoundDAO(pUnkOuter, context) {}

// The query and the descriptions were built from raw pointers of the binding, so they go before
// the base class releases it.
void CSignalDAO::FinalRelease() {
  query_.reset();
  descriptions_.reset();
  TBoundDAO::FinalRelease();
}

// Needs SetContainer first: without a container BindPointSignal answers E_UNEXPECTED. The class of
// the point's first child then decides which query is built, and a child of another class is
// refused with E_NOTIMPL.
HRESULT CSignalDAO::SetObject(IUnknownContainerObject* pObject) {
  ChildInfo signal{};
  HRESULT hr = BindPointSignal(binding_.container, pObject, &pointObject_, &point_, &signal);
  if (FAILED(hr)) return hr;

  const QueryContext queries = context_.Queries();
  // Kept before it is bound, so that it goes with the object whatever follows.
  if (signal.clsid == CLSID_RetentionWave)
    query_ = std::make_unique<WaveQuery>(binding_.container, binding_.connection.get(),
                                         binding_.connectionSource.get(), point_, signal.id, queries);
  else if (signal.clsid == CLSID_RetentionSpectrum || signal.clsid == CLSID_RetentionEnvSpectrum)
    query_ = std::make_unique<SpectrumQuery>(binding_.container, binding_.connection.get(),
                                             binding_.connectionSource.get(), point_, signal.id, queries);
  else
    return E_NOTIMPL;
  if (FAILED(hr = query_->Bind())) return hr;

  descriptions_ = std::make_unique<Descriptions>(binding_.container, point_, queries.language,
                                                 [this](UINT id) { return context_.LoadString(id); });
  if (FAILED(hr = descriptions_->BuildMachine())) return hr;
  // Takes the model from the query, so it has to follow the query's Bind.
  if (FAILED(hr = descriptions_->BuildElement(query_->model()))) return hr;
  IObjectContainer* container = binding_.container;
  hr = descriptions_->ResolveSignalIcon(signal.id,
                                        [container](const CLSID& c) { return ClassIconText(container, c); });
  if (FAILED(hr)) return hr;
  // Set as the last step: GetSignalIcon reads descriptions_ on the strength of this flag.
  hasIcon_ = true;
  return S_OK;
}

HRESULT CSignalDAO::GetMeasurements(REFIID riid, void** ppMeasurements) {
  if (!ppMeasurements) return E_POINTER;
  *ppMeasurements = nullptr;
  // There is no query until SetObject has found a supported signal.
  if (!query_) return E_UNEXPECTED;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  HRESULT hr = query_->ListMeasurements(list.put());
  if (FAILED(hr)) return hr;
  if (!list) return E_FAIL;
  return list->QueryInterface(riid, ppMeasurements);
}

// Before a successful binding the answer is S_OK with a null name. Otherwise the caller receives a
// newly allocated string and has to free it.
HRESULT CSignalDAO::GetSignalIcon(BSTR* pIconName) {
  if (!pIconName) return E_INVALIDARG;
  *pIconName = hasIcon_ ? SysAllocString(descriptions_->signalIcon().c_str()) : nullptr;
  return S_OK;
}

HRESULT CSignalDAO::GetSignal(LONG eventKey, REFIID riidMachine, void** ppMachine, REFIID riidElement,
                              void** ppElement, IUnknown** ppSignal) {
  if (!ppMachine || !ppElement || !ppSignal) return E_POINTER;
  *ppMachine = nullptr;
  *ppElement = nullptr;
  *ppSignal = nullptr;
  if (!query_ || !descriptions_) return E_UNEXPECTED;
  // The three results are collected in local references and detached at the very end, so a failure
  // on the way leaves the caller's pointers null.
  qx::ComPtr<IUnknown> machine, element, signal;
  HRESULT hr = descriptions_->machine()->QueryInterface(riidMachine, machine.put_void());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = descriptions_->element()->QueryInterface(riidElement, element.put_void()))) return hr;
  // Drops the previous event's result and clears the values in the rotation-speed objects, which
  // are reused from request to request.
  if (FAILED(hr = query_->Reset())) return hr;
  // An event without a data row in the window: E_FAIL, nothing handed out.
  if (FAILED(hr = query_->BuildSignals(std::vector<LONG>{eventKey}, signal.put()))) return hr;
  if (!signal) return E_FAIL;
  *ppMachine = machine.detach();
  *ppElement = element.detach();
  *ppSignal = signal.detach();
  return hr;
}

}  // namespace wavescope
