// FieldUnitsPS: the proxies and stubs of what the communication page of a portable collector
// reaches through the collector object: the collector's lists and converter (ICollectorDRKX), the
// converter between plant model and device records and its data controls. Generated from the
// headers at build time; registered by interface (ProxyStubClsid32), so that a workstation whose
// container is served by another process loads it when the page asks the collector for them.
#include "FieldUnits/collector.h"
#include "FieldUnits/converters.h"
#include "FieldUnits/routes.h"
#include "ZeltPortDev/drivers.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/proxystub.h"
#include "qxcollectors/portabledev.h"

namespace {

const qx::remote::ProxyStubInterface kFieldUnitsInterfaces[] = {
    {&IID_ICollectorDRKX, u"ICollectorDRKX"},
    {&IID_IQXPLPortableDev_Converter, u"IQXPLPortableDev_Converter"},
    {&IID_IQXPLPortableDev_DataControl, u"IQXPLPortableDev_DataControl"},
};

}  // namespace

// The device template, the drivers' device and route data and the device routes travel by value
// between the page, its adapter and the converter, read only by a process that has loaded their
// libraries (each puts its classes on the value-object allow-list when it loads). A process that
// loaded this library for a proxy or a stub may have made none of them itself: the libraries are
// loaded with it, one class of each. A library not installed is left out.
QX_PROXY_STUB_LIBRARY(registerFieldUnitsRemoting, IID_ICollectorDRKX, kFieldUnitsInterfaces,
                      &CLSID_QXPortableDevTemplate, &CLSID_DRK740_DeviceData, &CLSID_DRK2X0_DeviceData, &CLSID_ZeltDict_PortableDeviceRouteList)
