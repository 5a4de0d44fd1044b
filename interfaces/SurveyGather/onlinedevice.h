// The online monitor objects of the container (class library SurveyGatherClass): the DRK-411,
// the DRK-410 and the machine-shop monitor. Each answers ICollectorOnLineDevice, through which
// clients get the device's collector manager, its channel configuration and its baud rates, and
// IDataStorage with its settings (IOnLineDeviceTemplate).
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

struct IEnumArray;

DEFINE_GUID(CLSID_CollectorDRK411, 0x02588AA1, 0x9200, 0x4E8B, 0xB4, 0x35, 0x1B, 0xB6, 0x70, 0x0D, 0x0F, 0x85);
DEFINE_GUID(CLSID_CollectorDRK410, 0x848241CA, 0xFBD9, 0x4ABC, 0x83, 0xFA, 0x85, 0xBB, 0xAE, 0x2B, 0x1F, 0xB2);
DEFINE_GUID(CLSID_CollectorQXSCADA, 0xDA8B8A41, 0x860C, 0x428A, 0x89, 0xE0, 0xF9, 0x79, 0x68, 0x10, 0x76, 0x4B);
// The driver factory of a machine-shop server, created on the server's computer.
DEFINE_GUID(CLSID_ShopServerDriverFactory, 0x9874D520, 0x8E33, 0x4198, 0x88, 0xB9, 0x69, 0x2C, 0x14, 0x6F, 0xDD,
            0xE5);

struct ICollectorOnLineDevice : IUnknown {
  STDMETHOD(NoOperation)() PURE;
  // The device's collector manager (ISurveyGather_Mgr ...), set up on the first call while the
  // container is in mode 1; E_NOTIMPL without a manager (any other mode).
  STDMETHOD(getBusinessObject)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // A new system configuration (ISurveyGather_SysCfg) of the linked channels.
  STDMETHOD(GetCfgByDeviceCannels)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;
  // The baud rates of the device (IEnumArray; the first entry is the default).
  STDMETHOD(getEnumBaudRates)(QX_OUT IEnumArray** ppList) PURE;

 protected:
  ~ICollectorOnLineDevice() = default;
};
QX_DECLARE_IID(ICollectorOnLineDevice, 0x20B4E2DD, 0x1E54, 0x430A, 0x83, 0xD7, 0xEB, 0x35, 0x2D, 0xB5, 0x93, 0x90);
