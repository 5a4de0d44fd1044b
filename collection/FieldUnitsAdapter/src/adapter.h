// QXPL_PortDev_Adapter: the portable device adapter. It owns the driver of the connected model,
// keeps the collector's converter in the process's global interface table (fetched for every
// call, so any apartment may drive it), and hands out the converted device descriptions and the
// data controls of the routes read back.
#pragma once

#include <span>
#include <string>

#include "FieldUnits/adapter.h"
#include "FieldUnits/converters.h"
#include "ZeltPortDev/drivers.h"
#include "qx/aggregate.h"
#include "qx/comptr.h"
#include "qx/errorinfo.h"
#include "qx/server.h"
#include "qxcollectors/portabledev.h"

namespace fuadapter {

// Ids of the adapter's string table.
inline constexpr UINT kTextProject = 100;
inline constexpr UINT kTextRefused2x0 = 101;   // the DRK-2X0 refused LoadRoute
inline constexpr UINT kTextRouteEmpty = 102;   // a route without points
inline constexpr UINT kTextNoMeasurements = 103;
inline constexpr UINT kTextRouteLimit = 104;   // a format with the device's maximum number of routes
inline constexpr UINT kTextRefused740 = 105;   // the DRK-740 refused LoadRoute

// Device types of the description record.
inline constexpr ULONG kTypeDrk210 = 9, kTypeDrk220 = 10, kTypeDrk740 = 11;

// The language of the adapter's texts and of the drivers' error texts: the product's configured
// language (1049 or 1033), else the user's. Read once; ReadSettings reads it again.
LANGID ConfiguredLanguage();
void ReadSettings();
// A text of the string table in the language; empty when it cannot be loaded.
std::u16string AdapterText(UINT id, LANGID language);
// The text with its printf-style number conversion (%d, %u, %i; %% is a percent sign) given
// the number; a text without one stays as it is.
std::u16string FormatNumber(std::u16string_view format, long number);

class QXPL_PortDev_Adapter final : public IQXPL_PortDev_Adapter, public qx::Aggregatable<QXPL_PortDev_Adapter> {
 public:
  explicit QXPL_PortDev_Adapter(IUnknown* outer);
  ~QXPL_PortDev_Adapter() override;

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<QXPL_PortDev_Adapter, IQXPL_PortDev_Adapter>(this, riid);
  }

  HRESULT Initialize(IUnknown* pDevInfo, IUnknown* pConverter) override;
  HRESULT Finalize() override { return S_OK; }
  HRESULT Connect(REFIID riid, void** ppvObject) override;
  HRESULT LoadRoute(IUnknown* pRoute, REFIID riid, void** ppvObject) override;
  HRESULT DeleteRoute(USHORT wRouteNumber, REFIID riid, void** ppvObject) override;
  HRESULT GetRouteData(USHORT wRouteNumber, IUnknown* pParams, REFIID riid, void** ppvObject, REFIID riidRotationFreq,
                       void** ppvRotationFreq, REFIID riidParams, void** ppvParams) override;
  HRESULT WriteRouteData(LONG fSave, IUnknown* pRotationFreq, IUnknown* pParams) override;
  HRESULT WriteOutRouteData(LONG fSave, IUnknown* pOutRoute) override;
  HRESULT Disconnect() override;

  // What the tests look at.
  ULONG deviceType() const { return type_; }
  DWORD converterCookie() const { return cookie_; }
  bool holdsDeviceState() const { return static_cast<bool>(state_); }
  bool holdsDataControl() const { return static_cast<bool>(control_); }
  bool holdsDriver() const { return drk740_ || drk2x0_; }

 private:
  // The driver of the stored type: f(driver) with the DRK-740 or the DRK-2X0 driver; no driver
  // for the type: E_UNEXPECTED.
  template <class F>
  HRESULT withDriver(F&& f) {
    if (type_ == kTypeDrk740) return drk740_ ? f(drk740_.get()) : E_UNEXPECTED;
    if (type_ == kTypeDrk210 || type_ == kTypeDrk220) return drk2x0_ ? f(drk2x0_.get()) : E_UNEXPECTED;
    return E_UNEXPECTED;
  }
  bool knownType() const { return type_ == kTypeDrk740 || type_ == kTypeDrk210 || type_ == kTypeDrk220; }
  // Releases what Initialize bound: the device state, the data control, the drivers, the
  // converter's registration and the device data object.
  void releasePartners();
  HRESULT converter(qx::ComPtr<IQXPLPortableDev_Converter>& out);
  HRESULT convertState(IQXPLPortableDev_Converter* converter, REFIID riid, void** ppvObject);
  // The route count, maximum and marker reads of the device state (DRK-740 or DRK-2X0 layout).
  HRESULT routeLimit(bool& reached, long& maximum);
  HRESULT knownRoute(USHORT wRouteNumber, bool& known);
  HRESULT measurementCount(IUnknown* routeData, ULONG& count);
  HRESULT pointCount(IUnknown* route, ULONG& count);

  qx::ComPtr<IQXPLPortableDevData> devData_;
  DWORD cookie_ = 0;
  ULONG type_ = 0;
  qx::ComPtr<IDRK2X0_Driver> drk2x0_;
  qx::ComPtr<IDRK740_Driver> drk740_;
  qx::ComPtr<IQXPLPortableDev_DataControl> control_;
  qx::ComPtr<IUnknown> state_;
};

// The creation function of the class table (aggregation: riid must be IUnknown).
HRESULT CreateAdapter(IUnknown* outer, REFIID riid, void** ppv);
// The live adapters of the library.
LONG LiveObjects();

std::span<const qx::ServerClass> serverClasses();
const qx::ServerInfo& serverInfo();

}  // namespace fuadapter
