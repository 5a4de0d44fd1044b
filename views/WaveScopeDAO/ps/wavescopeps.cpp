// WaveScopePS: the proxies and stubs of the signal view's three access interfaces, generated
// from their header at build time; registered by interface (ProxyStubClsid32).
#include "WaveScopeDO/WaveScopeDO.h"
#include "ZeltDict_DomainObjects/point.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/proxystub.h"
#include "qxdao/wavescope.h"

namespace {

// The class of the library is the first interface's IID.
const qx::remote::ProxyStubInterface kWaveScopeInterfaces[] = {
    {&IID_IQXPL_SgnView_PointInspSignalListDAO, u"IQXPL_SgnView_PointInspSignalListDAO"},
    {&IID_IQXPL_SgnView_PointInspSignalDAO, u"IQXPL_SgnView_PointInspSignalDAO"},
    {&IID_IQXPL_OrbitSgnView_PointInspDAO, u"IQXPL_OrbitSgnView_PointInspDAO"},
};

}  // namespace

// A point's machine, element and point properties, its signal settings, its run speeds, bands and
// list of measurements, and the signals themselves come back by value, read only by a process
// that has loaded their libraries (each puts its classes on the value-object allow-list when it
// loads). A workstation that loaded this library for a proxy has made none of them itself and
// refused the point's data (E_ACCESSDENIED: the signals page showed that the database could not be
// read): the libraries are loaded with it, one class of each. A library not installed is left out.
QX_PROXY_STUB_LIBRARY(registerWaveScopeRemoting, IID_IQXPL_SgnView_PointInspSignalListDAO, kWaveScopeInterfaces,
                      &CLSID_Svo_Machine, &CLSID_PointProp, &CLSID_ObjectRefArray)
