/*
 * Makes the device converters and the data controls they hand out, and keeps a control usable
 * after its converter is gone. A converter is first given its container and collector through
 * SetContainer and SetObject; a request for a control then creates one, keeps a reference to it
 * and initialises it from those two pointers. Converter and controls share a link that teardown
 * empties, and the frame's methods look at it before they use the collector. The base class
 * answers E_NOTIMPL to conversions, which the device classes override. The creation functions and
 * the class table close the code.
 */
#include "converter.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "ZeltDict_DomainObjects/units.h"
#include "qxdbobj/dbservices.h"

namespace fuconv {

namespace {

// The number of allocations still to be disturbed. Zero means allocations run normally, whatever
// g_fault holds.
std::atomic<int> g_faultCount{0};
std::atomic<AllocationFault> g_fault{AllocationFault::None};

constexpr const char* kControlsSource = ".\\QX_PortDev_DataControls";

// "Class::Method" of an error record, made without allocating (the methods report running out
// of memory with it).
struct FunctionName {
  // snprintf cuts a longer name to 127 characters and still ends it with a null.
  char text[128];
};
// Gives, for example, "TQXPLPortableDev_RDC::PrepareData". Callers keep the result in a local so
// that its text stays valid for the whole method.
FunctionName where(const char* cls, const char* method) noexcept {
  FunctionName f{};
  std::snprintf(f.text, sizeof f.text, "%s::%s", cls, method);
  return f;
}

}  // namespace

void InjectAllocationFaultForTesting(AllocationFault fault, int count) {
  // The kind is stored before the count, so a thread that sees the new count also finds the
  // matching kind. AllocationFault::None sets the count to zero and so cancels faults still
  // pending.
  g_fault.store(fault);
  g_faultCount.store(fault == AllocationFault::None ? 0 : count);
}

// Each successful exchange uses up one fault. After an injection of Refuse with count 2, two calls
// return Refuse and the third returns None. A failed exchange reloads n, and the loop stops at
// zero, so threads racing here cannot take the count below it.
AllocationFault TakeAllocationFault() {
  int n = g_faultCount.load();
  while (n > 0) {
    if (g_faultCount.compare_exchange_weak(n, n - 1)) return g_fault.load();
  }
  return AllocationFault::None;
}

// ---- Data control frame ----

HRESULT TDataControlFrame::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == IID_IQXPLPortableDev_DataControl)
    return ReturnInterface(static_cast<IQXPLPortableDev_DataControl*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

// The answer holds only for the moment of the call, as the link's lock is released on return. Code
// that goes on to use the converter must hold that lock for as long as it does so.
bool TDataControlFrame::HasConverter() {
  if (!m_link) return false;
  std::lock_guard link(m_link->lock);
  return m_link->converter != nullptr;
}

// The converter is checked before the arguments: once it is gone the answer is E_UNEXPECTED even
// for a null ppFirst. With a converter, a null ppFirst gives E_POINTER and everything else
// E_NOTIMPL.
HRESULT TDataControlFrame::PrepareData(IUnknown*, IUnknown** ppFirst, IUnknown**, IUnknown**) {
  const FunctionName fn = where(className(), "PrepareData");
  const zerr::ErrorLocation loc = ZERR_LOCATION(kControlsSource, fn.text);
  std::lock_guard lock(m_lock);
  // Without its converter the collector (which owned it) may be gone too: nothing is logged.
  if (!HasConverter()) return ReturnWithErrorInfo(loc, E_UNEXPECTED);
  return Guarded(m_collector, loc, [&]() -> HRESULT {
    if (!ppFirst) return E_POINTER;
    return E_NOTIMPL;
  });
}

HRESULT TDataControlFrame::WriteData(IUnknown*, IUnknown*, IUnknown*) {
  const FunctionName fn = where(className(), "WriteData");
  const zerr::ErrorLocation loc = ZERR_LOCATION(kControlsSource, fn.text);
  std::lock_guard lock(m_lock);
  if (!HasConverter()) return ReturnWithErrorInfo(loc, E_UNEXPECTED);
  // Reached only with a converter present, because m_collector is a pointer without a reference
  // and may dangle once the converter is gone.
  return Guarded(m_collector, loc, [&]() -> HRESULT { return E_NOTIMPL; });
}

// A missing container or a failed path lookup leaves the path empty; the error is reported all the
// same.
void TDataControlFrame::report(const EvData& e) {
  std::u16string path;
  qx::WStringHolder text;
  if (m_container && SUCCEEDED(m_container->GetPathToSubParent(&m_collectorId, nullptr, nullptr, text.get())))
    path = text.text();
  e.Report(m_collector, path.c_str());
}

HRESULT TDataControlFrame::takeContainer(IUnknown* pContainer) {
  if (!pContainer) return E_INVALIDARG;
  // Queried into a local first, so a container that lacks the interface leaves the previous
  // m_container in place.
  qx::ComPtr<IObjectContainer> c;
  HRESULT hr = pContainer->QueryInterface(IID_IObjectContainer, c.put_void());
  if (FAILED(hr)) return hr;
  m_container = std::move(c);
  return hr;
}

// The pointer is stored before the identity is read. If GetObjectInfo fails, or succeeds with no
// entry, m_collector is already set while m_collectorId keeps its earlier value, INVALID_OBJID at
// first.
HRESULT TDataControlFrame::takeCollector(IUnknown* pCollector) {
  if (!pCollector) return E_INVALIDARG;
  qx::ComPtr<IUnknownContainerObject> object;
  HRESULT hr = pCollector->QueryInterface(IID_IUnknownContainerObject, object.put_void());
  if (FAILED(hr)) return hr;
  m_collector = object.get();  // the reference goes at once: the collector outlives the control
  qx::ObjInfoHolder info;
  hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
  if (SUCCEEDED(hr) && info->nCount > 0 && info->aObjectId) m_collectorId = info->aObjectId[0];
  return hr;
}

TQXPLPortableDev_RDC::TQXPLPortableDev_RDC(IUnknown* outer, std::shared_ptr<ConverterLink> link)
    : TDataControlFrame(outer) {
  // Set at construction, so the control can tell whether its converter lives even when Initialize
  // fails at its first step.
  setLink(std::move(link));
}

// The steps run in a fixed order and stop at the first failure. A null pCollector is noticed only
// by the last step, after the container and the units have been stored.
HRESULT TQXPLPortableDev_RDC::Initialize(IUnknown* pContainer, IUnknown* pCollector,
                                         TQXPLPortableDev_Converter* pConverter) {
  // Exceptions become result codes here. GetRouteDataControl ignores the result and still hands
  // the control out, which an escaping exception would prevent.
  try {
    std::lock_guard lock(m_lock);
    if (!pConverter || !pContainer) return E_INVALIDARG;
    setLink(pConverter->Link());
    // Cleared before the steps that can fail, so a failed repeat call leaves no difference object
    // from an earlier container.
    m_unitsDiff.reset();
    HRESULT hr = takeContainer(pContainer);
    if (FAILED(hr)) return hr;
    hr = GetUnitsTable(pContainer, m_unitsDiff.put());
    if (FAILED(hr)) return hr;
    // Unit group 13: the rotation frequency units. Without them the checks of the rotation
    // speeds find no unit; the control is still usable.
    qx::ComPtr<IUnknown> units;
    if (SUCCEEDED(QueryReferenceDataById(pContainer, 13, REFDATA_UNIT_TYPES, units.put_void())))
      m_rotationUnits = std::move(units);
    return takeCollector(pCollector);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

TQXPLPortableDev_ORDC::TQXPLPortableDev_ORDC(IUnknown* outer, std::shared_ptr<ConverterLink> link)
    : TDataControlFrame(outer) {
  setLink(std::move(link));
}

HRESULT TQXPLPortableDev_ORDC::Initialize(IUnknown* pContainer, IUnknown* pCollector) {
  try {
    std::lock_guard lock(m_lock);
    // Both arguments are tested before anything is stored, so a null one leaves the control as it
    // was.
    if (!pContainer || !pCollector) return E_INVALIDARG;
    HRESULT hr = takeContainer(pContainer);
    if (FAILED(hr)) return hr;
    return takeCollector(pCollector);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- Converter base ----

TQXPLPortableDev_Converter::TQXPLPortableDev_Converter(IUnknown* outer)
    : TUnknownT(outer), m_link(std::make_shared<ConverterLink>()) {
  m_link->converter = this;
}

// Repeats the steps of FinalRelease for an object destroyed without it. After FinalRelease they
// find null pointers and an already empty link, and do nothing more.
TQXPLPortableDev_Converter::~TQXPLPortableDev_Converter() {
  releaseControls();
  std::lock_guard link(m_link->lock);  // waits for a control that is calling in
  m_link->converter = nullptr;
}

// The pointers are taken out under the lock and released after it, so a control's destructor does
// not run while m_lock is held. The exchange also makes a second call harmless, since it finds
// both pointers null.
void TQXPLPortableDev_Converter::releaseControls() {
  TQXPLPortableDev_RDC* rdc = nullptr;
  TQXPLPortableDev_ORDC* ordc = nullptr;
  {
    std::lock_guard lock(m_lock);
    rdc = std::exchange(m_rdc, nullptr);
    ordc = std::exchange(m_ordc, nullptr);
  }
  if (rdc) static_cast<IQXPLPortableDev_DataControl*>(rdc)->Release();
  if (ordc) static_cast<IQXPLPortableDev_DataControl*>(ordc)->Release();
}

void TQXPLPortableDev_Converter::FinalRelease() {
  {
    // No control reaches the converter once its teardown began.
    std::lock_guard link(m_link->lock);
    m_link->converter = nullptr;
  }
  // Comes after the link is emptied and its lock released. A control that a client still holds
  // survives this Release and from then on finds no converter.
  releaseControls();
  TUnknownT::FinalRelease();
}

HRESULT TQXPLPortableDev_Converter::NondelegatingQueryInterface(REFIID riid, void** ppv) {
  // A null ppv skips both comparisons and is left to the base class.
  if (ppv && riid == IID_IQXPLPortableDev_Converter)
    return ReturnInterface(static_cast<IQXPLPortableDev_Converter*>(this), ppv);
  if (ppv && riid == IID_IAgregateableObjectConfig)
    return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
  return TUnknownT::NondelegatingQueryInterface(riid, ppv);
}

HRESULT TQXPLPortableDev_Converter::ConvertDeviceInfo(IUnknown*, IUnknown**) { return E_NOTIMPL; }

HRESULT TQXPLPortableDev_Converter::GetRouteInfo(IUnknown*, IUnknown**) { return E_NOTIMPL; }

HRESULT TQXPLPortableDev_Converter::ConvertRouteData(IUnknown*, IUnknown**, IUnknown*, BOOL) { return E_NOTIMPL; }

// Each call makes a new control and replaces the one kept. An earlier control lives on for as long
// as a client holds a reference to it. The out pointer is cleared first, so a failure leaves it
// null.
HRESULT TQXPLPortableDev_Converter::GetRouteDataControl(IUnknown** ppControl) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  const FunctionName fn = where(className(), "GetRouteDataControl");
  return Guarded(Collector(), ZERR_LOCATION(sourceFile(), fn.text), [&]() -> HRESULT {
    std::lock_guard lock(m_lock);
    TQXPLPortableDev_RDC* control = NewObject<TQXPLPortableDev_RDC>(nullptr, m_link);
    // Raised before m_rdc is touched, so running out of memory leaves the previous control in
    // place.
    if (!control) Throw(E_OUTOFMEMORY, kStageCreate);
    if (m_rdc) static_cast<IQXPLPortableDev_DataControl*>(m_rdc)->Release();
    m_rdc = control;  // the creation reference
    // A control that cannot be initialised is still handed out; its own methods report.
    control->Initialize(m_container, m_collector, this);
    // The query adds the caller's own reference to the one kept in m_rdc, so the caller releases
    // its pointer without regard to the converter.
    return control->NondelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppControl));
  });
}

HRESULT TQXPLPortableDev_Converter::GetOutRouteDataControl(IUnknown** ppControl) {
  if (!ppControl) return E_POINTER;
  *ppControl = nullptr;
  const FunctionName fn = where(className(), "GetOutRouteDataControl");
  return Guarded(Collector(), ZERR_LOCATION(sourceFile(), fn.text), [&]() -> HRESULT {
    std::lock_guard lock(m_lock);
    TQXPLPortableDev_ORDC* control = NewObject<TQXPLPortableDev_ORDC>(nullptr, m_link);
    if (!control) Throw(E_OUTOFMEMORY, kStageCreate);
    if (m_ordc) static_cast<IQXPLPortableDev_DataControl*>(m_ordc)->Release();
    m_ordc = control;
    // This Initialize takes no converter, so the link passed to the constructor is the control's
    // only way back to it. The result is ignored: without a container or collector the control is
    // handed out uninitialised.
    control->Initialize(m_container, m_collector);
    return control->NondelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppControl));
  });
}

HRESULT TQXPLPortableDev_Converter::SetContainer(IObjectContainer* pContainer) {
  std::lock_guard lock(m_lock);
  if (!pContainer) return E_INVALIDARG;
  // No reference is taken, so the container must outlive its use by the converter. A null argument
  // was refused above and leaves the earlier pointer.
  m_container = pContainer;
  return S_OK;
}

HRESULT TQXPLPortableDev_Converter::SetObject(IUnknownContainerObject* pObject) {
  std::lock_guard lock(m_lock);
  if (!pObject) return E_INVALIDARG;
  // Kept without a reference because the collector owns the converter; a counted pointer back
  // would keep both alive for good.
  m_collector = pObject;
  return S_OK;
}

HRESULT TQXPLPortableDev_Converter::SetReserved(IUnknown*) { return S_OK; }

IUnknown* TQXPLPortableDev_Converter::Container() {
  std::lock_guard lock(m_lock);
  return m_container;
}

// The lock covers only the reading of the pointer. The caller gets no reference and depends on the
// collector staying alive.
IUnknown* TQXPLPortableDev_Converter::Collector() {
  std::lock_guard lock(m_lock);
  return m_collector;
}

// Raises an exception instead of returning null, so it belongs inside a body whose caller turns
// EvData into a result code.
IObjectContainer* TQXPLPortableDev_Converter::container() {
  IUnknown* c = Container();
  if (!c) Throw(E_FAIL, kStageExternal);
  return static_cast<IObjectContainer*>(c);  // SetContainer keeps the IObjectContainer it is given
}

// The pointer is good only while the converter keeps this control: the next GetRouteDataControl or
// the teardown releases that reference.
TQXPLPortableDev_RDC* TQXPLPortableDev_Converter::RouteDataControl() {
  std::lock_guard lock(m_lock);
  return m_rdc;
}

TQXPLPortableDev_ORDC* TQXPLPortableDev_Converter::OutRouteDataControl() {
  std::lock_guard lock(m_lock);
  return m_ordc;
}

// ---- Class table ----

namespace {

// Lack of memory can show in two ways: NewObject returns null, or the converter's constructor
// throws while making its shared link. Both end as E_OUTOFMEMORY with *ppObj null.
template <class T>
HRESULT createConverter(IUnknown* outer, TUnknown** ppObj) {
  if (!ppObj) return E_POINTER;
  *ppObj = nullptr;
  try {
    SettleResourceDllSettings();
    T* obj = NewObject<T>(outer);
    if (!obj) return E_OUTOFMEMORY;
    *ppObj = obj;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

// An ordinary function around the template, whose address the class table below can hold.
HRESULT CreateDRK2x0Converter(IUnknown* outer, TUnknown** ppObj) {
  return createConverter<TQXPLPortableDevDRK2x0_Converter>(outer, ppObj);
}

HRESULT CreateDRK740Converter(IUnknown* outer, TUnknown** ppObj) {
  return createConverter<TQXPLPortableDevDRK740_Converter>(outer, ppObj);
}

// In-process, "Both", aggregatable; no ProgID, icon or category.
const tagFactoryData kConverterClasses[2] = {
    {&CLSID_QXPLPortableDevDRK2x0_Converter, &CreateDRK2x0Converter, u"QXPLPortableDevDRK2x0_Converter", nullptr,
     u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
    {&CLSID_QXPLPortableDevDRK740_Converter, &CreateDRK740Converter, u"QXPLPortableDevDRK740_Converter", nullptr,
     u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace fuconv
