// TCollectorPCX45: the PCX-45 portable analyzer as a container object. It keeps the analyzer's
// settings (PCX45Template: sensor unit, version, sensitivities), holds the serial link through the
// analyzer driver while a page works with it and mirrors the analyzer's route directory in its
// route list.
//
// Every operation first sets the state to 0 and leaves a code on failure (texts 12400 + code);
// every device operation but SetDeviceInfo ends with the "done" notice (-1) to the advised sink.
// One lock serialises the device operations; the route list has a lock of its own.
#pragma once

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "collectorbase/collector.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/pcx45.h"

struct PCX45REC_tag;
struct PCX45STATUSREC_tag;
struct IObjectArray;
struct IObjectContainer;
struct IRouteTransducer;
struct IDataStorage;

namespace qxcollectors {

// State codes.
enum : LONG {
  kPcx45NoError = 0,
  kPcx45AlreadyOpen = 8,
  kPcx45NotOpen = 9,
  kPcx45RouteNotFound = 11,
  kPcx45BadSettings = 14,
  kPcx45NoPoints = 15,
  kPcx45BadRoute = 17,
  kPcx45EmptyRoute = 18,
  kPcx45RouteTooLong = 19,
  kPcx45TooManyRoutes = 20,
};
inline constexpr DWORD kPcx45MaxRoutes = 20;

// A status template's record from the analyzer's information block: words 0 and 14 as they are,
// version and serial number from BCD, the clock without a change of time zone.
void FillPcx45Status(const tagPCX45Info& info, PCX45STATUSREC_tag& status);

// One out-of-route point of the last reading of route 0.
struct tagPCX45PointInfo {
  LONG channels = 0;
  LONG kind = 0;
  LONG number = 0;
  std::u16string machine;
  std::u16string name;
  LONGLONG time = 0;
  qx::ComPtr<IUnknown> point1;       // PointTemplate
  qx::ComPtr<IUnknown> point2;       // two channels only
  qx::ComPtr<IUnknown> measurement;  // WaveTemplate or SpectrumTemplate
  qx::ComPtr<IUnknown> data1;        // FloatArray
  qx::ComPtr<IUnknown> data2;
};

class TCollectorPCX45 : public TCollector, public ICollectorPcx45Vibro, public ICollectorPcx45Balancing,
                        public ICollectorPcx45RoutePoints {
 public:
  TCollectorPCX45();
  ~TCollectorPCX45() override;

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- overrides of the collector ----
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;
  HRESULT BeforeInit(DWORD dwMode) override;
  HRESULT InitDataTemplate(IUnknown* pSettings) override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;

  // ---- ICollectorPcx45, ICollectorPcx45Vibro ----
  HRESULT Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) override;
  HRESULT Disconnect() override;
  HRESULT GetLastErrorCode(LONG* pCode) override;
  HRESULT SetDeviceInfo(LONG nValue, IUnknown** ppStatus) override;
  HRESULT GetRoutes(IUnknown** ppRoutes) override;
  HRESULT LoadRoute(const OBJID* pRoute) override;
  HRESULT DeleteRoute(LONG nRoute) override;
  HRESULT ReadRouteData(LONG nRoute) override;

  // ---- ICollectorPcx45Balancing ----
  HRESULT BalancingMethod1(LONG) override { return E_NOTIMPL; }
  HRESULT BalancingMethod2(LONG) override { return E_NOTIMPL; }
  HRESULT BalancingMethod3(LONG) override { return E_NOTIMPL; }

  // ---- ICollectorPcx45RoutePoints ----
  HRESULT GetPointCount(LONG* pCount) override;
  HRESULT GetPointInfo(LONG nIndex, LONG* pNumber, LONG* pChannels, LONG* pKind, LONGLONG* pTime,
                       IUnknown** ppNames, IUnknown** ppPoint1, IUnknown** ppPoint2) override;
  HRESULT GetPointData(LONG nIndex, LONG nChannel, IUnknown** ppMeasurement, IUnknown** ppData) override;

  // A route number for a new route: neither 0 nor 200 nor one listed.
  uint16_t DrawRouteNumber();

  // Writing a route: the point records and measurement objects of the route node, each point's
  // measurement settings into its record, the header.
  HRESULT BuildRoutePoints(const OBJID& route);
  HRESULT ConvertMeasurementSettings();
  HRESULT PrepareRouteHeader(const OBJID& route);
  const std::vector<tagPCX45Record>& RouteRecords() const { return m_RouteRecords; }
  const tagPCX45Record& RouteHeader() const { return m_Header; }

 private:
  PCX45REC_tag* Record() const;
  HRESULT Done(HRESULT hr);
  HRESULT DriverFailed(HRESULT hr);  // the state from the driver's code
  void ReleaseDriver();
  HRESULT MakeStatus(const tagPCX45Info& info, IUnknown** ppStatus);
  HRESULT ReadDirectory();
  HRESULT AppendRoute(IObjectArray* list, const tagPCX45RouteHeader& header, LONG third);
  HRESULT SetDirectionText(tagPCX45Record& r, int channel, IDataStorage* point);
  HRESULT GetTransducerUnit(const OBJID& transducer, LONG* pUnit);
  HRESULT AddOutOfRoutePoint(const tagPCX45Record& r, const BYTE* data);
  HRESULT StoreRouteData(const std::vector<tagPCX45Record>& records, const std::vector<BYTE*>& data);
  HRESULT ReadChannel(IObjectContainer* c, IRouteTransducer* transducers, const OBJID& point, int channel,
                      bool both, tagPCX45Record& r);

  std::mutex m_deviceLock;  // one device operation at a time
  std::mutex m_routesLock;  // the route list
  qx::ComPtr<IPCX45Vibro> m_pDriver;
  qx::ComPtr<IPCX45Balancing> m_pBalancing;
  qx::ComPtr<IObjectArray> m_pRoutes;
  std::mt19937 m_numbers;
  LONG m_nState = kPcx45NotOpen;
  bool m_bConnected = false;
  std::vector<OBJID> m_Measurements;
  std::vector<tagPCX45Record> m_RouteRecords;
  tagPCX45Record m_Header{};
  std::vector<tagPCX45PointInfo> m_OutOfRoute;
};

}  // namespace qxcollectors
