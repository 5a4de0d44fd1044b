// The signal list of a point: prepared by the first GetPointData, one signal data object per
// machine event of a request.
#include "server.h"

#include "qx/com.h"
#include "qxdbobj/dbobjects.h"

namespace wavescope {

namespace {

// Queries `from` for riid into a local reference (handed out only when every output is there).
HRESULT QueryInto(IUnknown* from, REFIID riid, qx::ComPtr<IUnknown>& out) {
  // The output is emptied first, so a failed query cannot leave an older object in it. A null
  // source gives E_UNEXPECTED, and a success code that comes without a pointer is turned into
  // E_NOINTERFACE.
  out.reset();
  if (!from) return E_UNEXPECTED;
  HRESULT hr = from->QueryInterface(riid, out.put_void());
  if (SUCCEEDED(hr) && !out) hr = E_NOINTERFACE;
  return hr;
}

}  // namespace

CSignalListDAO::CSignalListDAO(IUnknown* pUnkOuter, const ServerContext& context)
    : TBoundDAO(pUnkOuter, context) {}

// The query and the descriptions work with the binding's container and connection, so they are
// destroyed before the base class lets the connection go.
void CSignalListDAO::FinalRelease() {
  query_.reset();
  descriptions_.reset();
  TBoundDAO::FinalRelease();
}

// Stores identities and the signal's class without judging the class; an unsupported one is
// refused later by Prepare, with E_NOTIMPL.
HRESULT CSignalListDAO::SetObject(IUnknownContainerObject* pObject) {
  ChildInfo signal{};
  HRESULT hr = BindPointSignal(binding_.container, pObject, &pointObject_, &point_, &signal);
  if (FAILED(hr)) return hr;
  signal_ = signal.id;
  signalClass_ = signal.clsid;
  return S_OK;
}

HRESULT CSignalListDAO::Prepare() {
  if (prepared_) return preparation_;
  // Set before the work starts, so a failed preparation is not tried again: later calls get the
  // stored code. The lambda lets each early return end up in preparation_.
  prepared_ = true;
  preparation_ = [&]() -> HRESULT {
    if (!binding_.container || !qx::isValidObjid(point_)) return E_UNEXPECTED;
    const QueryContext queries = context_.Queries();
    if (signalClass_ == CLSID_RetentionWave)
      query_ = std::make_unique<WaveListQuery>(binding_.container, binding_.connection.get(),
                                               binding_.connectionSource.get(), point_, signal_, queries);
    else if (signalClass_ == CLSID_RetentionSpectrum || signalClass_ == CLSID_RetentionEnvSpectrum)
      query_ = std::make_unique<SpectrumListQuery>(binding_.container, binding_.connection.get(),
                                                   binding_.connectionSource.get(), point_, signal_, queries);
    else
      return E_NOTIMPL;
    // The rest depends on this step: BuildElement takes the model from the bound query, and the
    // list queries also create their empty result list in Bind.
    HRESULT hr = query_->Bind();
    if (FAILED(hr)) return hr;
    descriptions_ = std::make_unique<Descriptions>(binding_.container, point_, queries.language,
                                                   [this](UINT id) { return context_.LoadString(id); });
    if (FAILED(hr = descriptions_->BuildMachine())) return hr;
    if (FAILED(hr = descriptions_->BuildElement(query_->model()))) return hr;
    if (FAILED(hr = descriptions_->BuildBands())) return hr;
    return S_OK;
  }();
  return preparation_;
}

HRESULT CSignalListDAO::GetPointData(REFIID riidMachine, void** ppMachine, REFIID riidElement, void** ppElement,
                                     REFIID riidPoint, void** ppPointSettings, IDispatch** ppSignalSettings,
                                     REFIID riidRunSpeeds, void** ppRunSpeedProps, REFIID riidBands, void** ppBands,
                                     REFIID riidList, void** ppMeasurements) {
  // The outputs are gathered in one array so that the pointers can be tested before the first one
  // is written, and then set to null together.
  void** outs[] = {ppMachine, ppElement, ppPointSettings, reinterpret_cast<void**>(ppSignalSettings),
                   ppRunSpeedProps, ppBands, ppMeasurements};
  for (void** out : outs)
    if (!out) return E_POINTER;
  for (void** out : outs) *out = nullptr;
  HRESULT hr = Prepare();
  if (FAILED(hr)) return hr;

  qx::ComPtr<IUnknown> machine, element, pointSettings, signalSettings, runSpeeds, bands, measurements;
  if (FAILED(hr = QueryInto(descriptions_->machine(), riidMachine, machine))) return hr;
  if (FAILED(hr = QueryInto(descriptions_->element(), riidElement, element))) return hr;
  qx::ComPtr<IUnknown> pointProp;
  // The property object is first asked for its own interface, and that interface then for the one
  // the caller wants.
  if (FAILED(hr = QueryInto(query_->pointProp(), IID_IZeltDict_PointProp, pointProp))) return hr;
  if (FAILED(hr = QueryInto(pointProp.get(), riidPoint, pointSettings))) return hr;
  qx::ComPtr<IUnknown> got;
  if (FAILED(hr = query_->GetRunSpeedProps(got.put()))) return hr;
  if (FAILED(hr = QueryInto(got.get(), riidRunSpeeds, runSpeeds))) return hr;
  got.reset();
  if (FAILED(hr = query_->GetSignalSettings(got.put()))) return hr;
  // The pointer returned for IID_IDispatch is held as an IUnknown. The cast through void* at the
  // end gives back the same address with its real type.
  if (FAILED(hr = QueryInto(got.get(), IID_IDispatch, signalSettings))) return hr;
  if (FAILED(hr = QueryInto(descriptions_->bands(), riidBands, bands))) return hr;
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  if (FAILED(hr = query_->ListMeasurements(list.put()))) return hr;
  // The last step that can fail. From here on the references are only detached, so the caller gets
  // the seven objects together or none.
  const HRESULT result = QueryInto(list.get(), riidList, measurements);
  if (FAILED(result)) return result;

  *ppMachine = machine.detach();
  *ppElement = element.detach();
  *ppPointSettings = pointSettings.detach();
  *ppSignalSettings = static_cast<IDispatch*>(static_cast<void*>(signalSettings.detach()));
  *ppRunSpeedProps = runSpeeds.detach();
  *ppBands = bands.detach();
  *ppMeasurements = measurements.detach();
  return result;
}

HRESULT CSignalListDAO::GetSignals(IIntArray* pEventKeys, REFIID riid, void** ppSignals) {
  if (!ppSignals) return E_POINTER;
  *ppSignals = nullptr;
  // The query exists only after GetPointData has run Prepare. Until then the answer is E_PENDING,
  // and after a failed preparation it is that failure's code.
  if (!prepared_) return E_PENDING;
  if (FAILED(preparation_)) return preparation_;
  if (!pEventKeys) return E_INVALIDARG;
  std::vector<LONG> keys;
  const ULONG count = pEventKeys->GetCount();
  // An empty key array is accepted without asking for its data. No statement is then run and the
  // caller gets an empty list.
  const ULONG* values = count ? pEventKeys->Ary() : nullptr;
  if (count && !values) return E_INVALIDARG;
  keys.reserve(count);
  for (ULONG i = 0; i < count; ++i) keys.push_back(static_cast<LONG>(values[i]));
  // Starts a new result list, so that signals of an earlier request do not appear in this one.
  HRESULT hr = query_->Reset();
  if (FAILED(hr)) return hr;
  qx::ComPtr<IUnknown> result;
  if (FAILED(hr = query_->BuildSignals(keys, result.put()))) return hr;
  qx::ComPtr<IUnknown> out;
  if (FAILED(hr = QueryInto(result.get(), riid, out))) return hr;
  *ppSignals = out.detach();
  return S_OK;
}

HRESULT CSignalListDAO::GetSignalState(LONG* pState) {
  if (!pState) return E_POINTER;
  // The same gate as in GetSignals: query_ may be null until preparation_ holds a success code.
  if (!prepared_) return E_PENDING;
  if (FAILED(preparation_)) return preparation_;
  return query_->GetSignalState(pState);
}

HRESULT CSignalListDAO::SetRunSpeed(LONG eventKey, LONG pointNumber, float value) {
  if (!prepared_) return E_PENDING;
  if (FAILED(preparation_)) return preparation_;
  return query_->SetRunSpeed(eventKey, pointNumber, value);
}

}  // namespace wavescope
