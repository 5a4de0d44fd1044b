// The converters between the plant model of the container and the records of the portable
// collectors (library FieldUnitsConverters): the converter interface that the collector control
// and its adapter call, the data-control interface of the objects that prepare and write the data
// read from a device, the two converter classes and the library's error codes.
#pragma once

#include "qx/unknown.h"

// The converter of a collector (created from the class id its description record carries).
struct IQXPLPortableDev_Converter : IUnknown {
  // The device description value object made of the driver's device data object (identity and
  // route table).
  STDMETHOD(ConvertDeviceInfo)(QX_IN IUnknown* pDeviceData, QX_OUT IUnknown** ppDeviceInfo) PURE;  // method 1
  // The driver's route object (IDRK740_Route or IDRK2X0_Route) built from the plant model of the
  // route that pRoute identifies in the container.
  STDMETHOD(GetRouteInfo)(QX_IN IUnknown* pRoute, QX_OUT IUnknown** ppDriverRoute) PURE;
  // A new route data control (IQXPLPortableDev_DataControl), as IUnknown.
  STDMETHOD(GetRouteDataControl)(QX_OUT IUnknown** ppControl) PURE;
  // A new out-of-route data control (IQXPLPortableDev_DataControl), as IUnknown.
  STDMETHOD(GetOutRouteDataControl)(QX_OUT IUnknown** ppControl) PURE;  // method 4

 protected:
  ~IQXPLPortableDev_Converter() = default;
};
QX_DECLARE_IID(IQXPLPortableDev_Converter, 0x94474120, 0xA3F0, 0x4A85, 0x9D, 0xC9, 0xA3, 0x06, 0x5B, 0xFC, 0xED, 0x61);

// The objects that take a device's route data into the container.
struct IQXPLPortableDev_DataControl : IUnknown {
  // Route data control: the check results, the rotation frequencies and the other machine
  // parameters of the driver's route data object. Out-of-route data control: the list of
  // out-of-route points as the first object, the other two untouched.
  STDMETHOD(PrepareData)(QX_IN IUnknown* pRouteData, QX_OUT IUnknown** ppFirst, QX_OUT IUnknown** ppSecond,
                         QX_OUT IUnknown** ppThird) PURE;  // method 1
  // Route data control: stores the prepared data with the rotation frequencies (second) and the
  // parameters (third); the first is null. Out-of-route data control: stores the out-of-route
  // point list given first; the other two are null.
  STDMETHOD(WriteData)(QX_IN QX_UNIQUE IUnknown* pFirst, QX_IN QX_UNIQUE IUnknown* pSecond,
                       QX_IN QX_UNIQUE IUnknown* pThird) PURE;  // method 2

 protected:
  ~IQXPLPortableDev_DataControl() = default;
};
QX_DECLARE_IID(IQXPLPortableDev_DataControl, 0x31B9818D, 0x4724, 0x4ABE, 0xB7, 0x1A, 0xC2, 0x42, 0x63, 0x99, 0x94,
               0xFD);

// The converter of the DRK-210 and DRK-220 collectors (device types 9 and 10).
DEFINE_GUID(CLSID_QXPLPortableDevDRK2x0_Converter, 0x83328A9D, 0x3790, 0x4987, 0xB4, 0xB9, 0x78, 0x97, 0x3A, 0x6A,
            0x8F, 0x57);
// The converter of the DRK-740 collector (device type 11).
DEFINE_GUID(CLSID_QXPLPortableDevDRK740_Converter, 0x0A647A45, 0xAB1C, 0x464F, 0xAA, 0x1D, 0x1F, 0x49, 0xBD, 0xCD,
            0xC2, 0xE2);

// Error codes of the converters (severity error, customer bit, facility 0xE00); their English
// and Russian texts are the library's message table.
namespace fieldunits {
inline constexpr HRESULT kErrRouteNoPoints = static_cast<HRESULT>(0xEE000001u);
inline constexpr HRESULT kErrNoShopAbovePoint = static_cast<HRESULT>(0xEE000002u);
inline constexpr HRESULT kErrNoMachineAbovePoint = static_cast<HRESULT>(0xEE000003u);
inline constexpr HRESULT kErrNoPointProperties = static_cast<HRESULT>(0xEE000004u);
inline constexpr HRESULT kErrNoNodeProperties = static_cast<HRESULT>(0xEE000005u);
inline constexpr HRESULT kErrNoPlantAbovePoint = static_cast<HRESULT>(0xEE000006u);
inline constexpr HRESULT kErrNodeIdMissing = static_cast<HRESULT>(0xEE000007u);
inline constexpr HRESULT kErrIllegalDirection = static_cast<HRESULT>(0xEE000008u);
inline constexpr HRESULT kErrIllegalMultichannel = static_cast<HRESULT>(0xEE000009u);
inline constexpr HRESULT kErrNotPointObjects = static_cast<HRESULT>(0xEE00000Au);
inline constexpr HRESULT kErrIllegalDimension = static_cast<HRESULT>(0xEE00000Bu);
inline constexpr HRESULT kErrStationaryUnitsMismatch = static_cast<HRESULT>(0xEE00000Cu);
inline constexpr HRESULT kErrDeviceUnitsMismatch = static_cast<HRESULT>(0xEE00000Du);
inline constexpr HRESULT kErrNoDataToWrite = static_cast<HRESULT>(0xEE00000Eu);
inline constexpr HRESULT kErrSyncSettingsMismatch = static_cast<HRESULT>(0xEE00000Fu);
}  // namespace fieldunits
