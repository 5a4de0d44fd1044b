// The out-of-route data control: the points a device measured outside its routes, listed for the
// user, and stored at the container points the user assigned them through the out-of-route data
// writer of StoreAccessDAO.
#include <cstring>

#include "FieldUnits/dataobjects.h"
#include "StoreAccessDAO/storeaccess.h"
#include "ValueObjects/ValueObjects.h"
#include "ZeltDict_DomainObjects/routepoint.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "converter.h"
#include "qx/com.h"
#include "qx/oleauto.h"
#include "qxclass/classids.h"
#include "qxcont/objcont.h"

namespace fuconv {

namespace {

constexpr const char* kOrdcSource = ".\\QX_PortDev_ORDC_Impl";
// Message numbers of the out-of-route data (texts of the default resource library).
constexpr DWORD kMsgConversion = 4061;     // "Data conversion error"
constexpr DWORD kMsgFormat = 4062;         // "Invalid data format"
constexpr DWORD kMsgReceiving = 4063;      // "... while receiving out-of-route points data"
constexpr DWORD kMsgAccessObject = 4064;   // "... while creating access object ..."
constexpr DWORD kMsgDataObject = 4065;     // "... while creating data object ..."
constexpr DWORD kMsgWriting = 4066;        // "... while writing out-of-route points measurements"

// Passes success codes such as S_FALSE through; only a failing code is thrown, with the message
// and stage that tell where it arose.
void check(HRESULT hr, DWORD message, DWORD stage) {
  if (FAILED(hr)) Throw(hr, stage, message);
}

// The OBJID a container point reference names (its identity object's OBJID).
OBJID containerPointId(IUnknown* reference) {
  // The OBJID is two steps away: the reference gives its identity object, and that object gives a
  // pointer to the id.
  qx::ComPtr<IQXPL_ValueObjects_ContainerObjectID> ref;
  check(reference->QueryInterface(IID_IQXPL_ValueObjects_ContainerObjectID, ref.put_void()), kMsgDataObject,
        kStageWriteOutRoute);
  qx::ComPtr<IUnknown> identity;
  check(ref->GetObject(identity.put()), kMsgDataObject, kStageWriteOutRoute);
  // GetObject may succeed and still leave no object, and the next line calls through the pointer.
  if (!identity) Throw(E_POINTER, kStageWriteOutRoute, kMsgDataObject);
  qx::ComPtr<IQXPL_ValueObjects_OBJID> id;
  check(identity->QueryInterface(IID_IQXPL_ValueObjects_OBJID, id.put_void()), kMsgDataObject, kStageWriteOutRoute);
  const OBJID* p = id->Get();
  if (!p) Throw(E_POINTER, kStageWriteOutRoute, kMsgDataObject);
  // Returned by value, because p points at data reached through id, and id is released when this
  // function ends.
  return *p;
}

// An OBJID counts as "no point" when all its bytes are 0xFF; a single other byte makes it an id.
bool noPoint(const OBJID& id) {
  const auto* b = reinterpret_cast<const BYTE*>(&id);
  for (size_t i = 0; i < sizeof(OBJID); ++i)
    if (b[i] != 0xFF) return false;
  return true;
}

}  // namespace

HRESULT TQXPLPortableDev_ORDC::PrepareData(IUnknown* pRouteData, IUnknown** ppOutRoute, IUnknown**, IUnknown**) {
  static constexpr zerr::ErrorLocation kWhere{132, kOrdcSource, "TQXPLPortableDev_ORDC::PrepareData"};
  std::lock_guard lock(m_lock);
  if (!ppOutRoute) return ReturnWithErrorInfo(kWhere, E_POINTER);
  *ppOutRoute = nullptr;
  // The earlier result is dropped before the converter is looked for, so after a call that stops
  // at that check WriteData finds nothing prepared and answers E_POINTER.
  m_prepared.reset();
  if (!HasConverter()) return ReturnWithErrorInfo(kWhere, E_UNEXPECTED);
  return guarded(kWhere, [&] { return prepare(pRouteData, ppOutRoute); });
}

// Converts the route data, keeps the full result in m_prepared and gives the user a parallel list
// with just number and name. Entry i of the list stands for entry i of m_prepared, and write
// relies on that.
HRESULT TQXPLPortableDev_ORDC::prepare(IUnknown* pRouteData, IUnknown** ppOutRoute) {
  {
    // The link's lock is held during the whole conversion, and the converter is tested again under
    // it because PrepareData's HasConverter check was made before this lock was taken.
    std::lock_guard link(m_link->lock);
    if (!m_link->converter) Throw(E_UNEXPECTED, kStageCheckOutRoute, kMsgConversion);
    check(m_link->converter->ConvertRouteData(pRouteData, m_prepared.put(), nullptr, TRUE), kMsgConversion,
          kStageCheckOutRoute);
  }
  qx::ComPtr<IZeltCommon_ObjectRefArray> prepared;
  // A conversion that succeeds without a result object is treated as E_POINTER.
  check(m_prepared ? m_prepared->QueryInterface(IID_IZeltCommon_ObjectRefArray, prepared.put_void()) : E_POINTER,
        kMsgConversion, kStageCheckOutRoute);
  qx::ComPtr<IZeltCommon_ObjectRefArray> out;
  check(CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_SERVER, IID_IZeltCommon_ObjectRefArray,
                         out.put_void()),
        kMsgFormat, kStageCheckOutRoute);
  check(out->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppOutRoute)), kMsgFormat, kStageCheckOutRoute);
  for (ULONG i = 0, n = prepared->GetCount(); i < n; ++i) {
    qx::ComPtr<IZeltDict_RoutePoint> routePoint;
    check(prepared->getAt(i, IID_IZeltDict_RoutePoint, routePoint.put_void()), kMsgReceiving, kStageCheckOutRoute);
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> point;
    check(CoCreateInstance(CLSID_QXPLPortableDevOutRoutePoint, nullptr, CLSCTX_SERVER,
                           IID_IQXPLPortableDevOutRoutePoint, point.put_void()),
          kMsgReceiving, kStageCheckOutRoute);
    out->Add(point.get());
    ULONG number = 0;
    routePoint->GetNumberInRoute(&number);
    point->SetNumber(number);
    qx::Bstr name;
    routePoint->GetPointName(name.put());
    point->SetPointName(name.get());
  }
  return S_OK;
}

HRESULT TQXPLPortableDev_ORDC::WriteData(IUnknown* pOutRoute, IUnknown*, IUnknown*) {
  static constexpr zerr::ErrorLocation kWhere{241, kOrdcSource, "TQXPLPortableDev_ORDC::WriteData"};
  std::lock_guard lock(m_lock);
  // Without its converter the collector (which owned it) may be gone too: nothing is logged.
  if (!HasConverter()) return ReturnWithErrorInfo(kWhere, E_UNEXPECTED);
  if (!m_prepared) return E_POINTER;  // nothing prepared: no report
  return guarded(kWhere, [&] { return write(pOutRoute); });
}

// Collects each assigned point in the writer and stores them together with the one Write call at
// the end. An error on any point is thrown before Write is reached.
HRESULT TQXPLPortableDev_ORDC::write(IUnknown* pOutRoute) {
  qx::ComPtr<IDataAccessObjects_OutOfRouteData_DAO> writer;
  check(CoCreateInstance(CLSID_OutOfRouteData, nullptr, CLSCTX_ALL, IID_IDataAccessObjects_OutOfRouteData_DAO,
                         writer.put_void()),
        kMsgAccessObject, kStageWriteOutRoute);
  qx::ComPtr<IObjectInterfaceInit> init;
  check(writer->QueryInterface(IID_IObjectInterfaceInit, init.put_void()), kMsgAccessObject, kStageWriteOutRoute);
  // The writer is given its container and collector before the first AddPointData.
  init->SetContainer(m_container.get());
  init->SetObject(m_collector);
  qx::ComPtr<IZeltCommon_ObjectRefArray> list;
  check(pOutRoute ? pOutRoute->QueryInterface(IID_IZeltCommon_ObjectRefArray, list.put_void()) : E_INVALIDARG,
        kMsgAccessObject, kStageWriteOutRoute);
  qx::ComPtr<IZeltCommon_ObjectRefArray> prepared;
  check(m_prepared->QueryInterface(IID_IZeltCommon_ObjectRefArray, prepared.put_void()), kMsgDataObject,
        kStageWriteOutRoute);
  // The index i is used for the user's list and for m_prepared alike, so the list must keep the
  // order prepare gave it: its entry 2 is stored with the measurement data of prepared entry 2.
  for (ULONG i = 0, n = list->GetCount(); i < n; ++i) {
    qx::ComPtr<IQXPLPortableDevOutRoutePoint> point;
    check(list->getAt(i, IID_IQXPLPortableDevOutRoutePoint, point.put_void()), kMsgDataObject, kStageWriteOutRoute);
    ULONG number = 0;
    check(point->GetNumber(&number), kMsgDataObject, kStageWriteOutRoute);
    qx::Bstr name;
    check(point->GetPointName(name.put()), kMsgDataObject, kStageWriteOutRoute);
    qx::ComPtr<IUnknown> reference;
    // E_POINTER is the normal answer of an unassigned point, so it is tested before check, which
    // would throw it and end the writing for all points.
    const HRESULT assigned = point->GetContainerPoint(reference.put());
    if (assigned == E_POINTER) continue;  // the user assigned no point
    check(assigned, kMsgDataObject, kStageWriteOutRoute);
    if (!reference) Throw(E_POINTER, kStageWriteOutRoute, kMsgDataObject);
    const OBJID id = containerPointId(reference.get());
    // A reference may exist and still carry the all-0xFF id; unlike an unassigned point this is an
    // error, not a skip.
    if (noPoint(id)) Throw(E_INVALIDARG, kStageWriteOutRoute, kMsgDataObject);
    // The OBJID comes from outside the container (the user interface), so its class is checked:
    // a machine (what the collector control's matching ties a point to) or a measurement point.
    GUID cls{};
    if (!m_container || FAILED(m_container->GetObjectClass(&id, &cls)) ||
        (cls != CLSID_MachineNode && cls != CLSID_PointNode))
      Throw(E_INVALIDARG, kStageWriteOutRoute, kMsgDataObject);
    qx::ComPtr<IUnknown> pointData;
    check(prepared->getAt(i, IID_IUnknown, pointData.put_void()), kMsgDataObject, kStageWriteOutRoute);
    qx::ComPtr<IZeltDict_RoutePoint> routePoint;
    check(pointData ? pointData->QueryInterface(IID_IZeltDict_RoutePoint, routePoint.put_void()) : E_POINTER,
          kMsgDataObject, kStageWriteOutRoute);
    // The name in the user's list replaces the one the device delivered, and it must be set before
    // the point data goes to the writer.
    check(routePoint->SetPointName(name.get()), kMsgDataObject, kStageWriteOutRoute);
    check(writer->AddPointData(id, pointData.get()), kMsgDataObject, kStageWriteOutRoute);
  }
  // The code is kept and returned after the check, so that a success code other than S_OK is not
  // lost.
  const HRESULT hr = writer->Write();
  check(hr, kMsgWriting, kStageWriteOutRoute);
  return hr;
}

}  // namespace fuconv
