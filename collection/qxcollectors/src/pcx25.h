// TCollectorPCX25: the PCX-25 portable collector as a container object. It keeps the collector's
// settings (PCX25Template: data version and default sensitivity), holds the serial link through
// the analyzer driver while a page works with it, writes one route of the container into the
// device and reads the waveforms back, either into the route's points or as out-of-route points
// (TRoutePointsPCX25).
//
// Every operation first sets the state to 0 and leaves a code on failure (texts 12430 + code);
// it ends with the "done" notice (-1) to the advised sink.
#pragma once

#include <string>
#include <vector>

#include "ZeltValueObjects/IMarshaledObject.h"
#include "collectorbase/collector.h"
#include "qx/comptr.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/pcx25.h"

struct PCX25REC_tag;
struct IObjectSet;
struct IFloatArray;

namespace qxcollectors {

// State codes.
enum : LONG {
  kPcxNoError = 0,
  kPcxNoConnection = 1,
  kPcxUnknownError = 4,
  kPcxBadArguments = 6,
  kPcxAlreadyOpen = 7,
  kPcxNotOpen = 8,
  kPcxNoMemory = 9,
  kPcxNoData = 10,
  kPcxBadRoute = 12,
  kPcxEmptyRoute = 13,
  kPcxRouteTooLong = 14,
};
inline constexpr size_t kPcxMaxRoutePoints = 149;
inline constexpr size_t kPcxDefaultRecords = 10;

// The state of a driver error code. A failed call never gives 0: codes without a state of their
// own give "unknown error".
LONG StateFromDriverCode(LONG code);
// count 12-bit samples, two in three bytes (the first: byte 0 with the high four bits of byte 1
// above it; the second: byte 2 with the low four bits of byte 1 above it), as (s - mean) * scale /
// 4096, then * sensitivity for data version 1, else / sensitivity. Nothing for a count of 0.
void UnpackSamples(const BYTE* packed, size_t count, LONG version, float sensitivity, float scale, float* out);
// The device's "YYYY-MM-DD hh:mm:ss" text (20 characters at most) as a file time, no change of
// time zone; 0 when it is no time.
LONGLONG DeviceTimeToFileTime(const char* text, size_t length);

// A data set of measurements read from a portable device, dated `time` and marked as the
// device's, with the machine event and its empty members; values: the member that takes the
// samples (waves also get an empty IntArray). Failing steps throw the check failure.
HRESULT MakeDeviceDataSet(LONGLONG time, const INSP_INFO_tag& event, bool wave, qx::ComPtr<IObjectSet>& set,
                          qx::ComPtr<IFloatArray>& values);

// The device data sets of one kind for one reading. The first Make builds a model with
// MakeDeviceDataSet; every set handed out is a copy of the model (its schema shared, its members
// made through the class objects the model's columns already hold) with its own time and event,
// the same set, field for field and in its stream, as MakeDeviceDataSet gives.
// A set given back with Recycle once its storage has taken its data, and held by nobody else, is
// the next Make's: its fields assigned from the model's (whatever the storage did to them) and
// dated, in place of a new copy of eight objects made only to be released after one PutData.
class TDeviceDataSets {
 public:
  // Both where the set's interface is known.
  explicit TDeviceDataSets(bool wave);
  ~TDeviceDataSets();
  TDeviceDataSets(const TDeviceDataSets&) = delete;
  TDeviceDataSets& operator=(const TDeviceDataSets&) = delete;
  // As MakeDeviceDataSet; failing steps throw the check failure.
  HRESULT Make(LONGLONG time, const INSP_INFO_tag& event, qx::ComPtr<IObjectSet>& set,
               qx::ComPtr<IFloatArray>& values);
  // Takes set (empty afterwards); kept for the next Make only when set was its last reference
  // (the caller has let go of its members too).
  void Recycle(qx::ComPtr<IObjectSet>& set);

 private:
  bool m_wave;
  qx::ComPtr<IObjectSet> m_model;
  qx::ComPtr<IMarshaledObject> m_modelCopies;  // the model's, which makes the copies
  qx::ComPtr<IUnknown> m_fields[4];  // the model's fields (after the model: released first)
  DWORD m_modelMembers = 0;  // the model's members' stream size
  qx::ComPtr<IObjectSet> m_spare;
};

// One out-of-route point of the last reading.
struct tagPCX25PointInfo {
  ULONG number = 0;
  std::u16string name;
  LONGLONG time = 0;
  qx::ComPtr<IUnknown> point;    // PointTemplate
  qx::ComPtr<IUnknown> wave;     // WaveTemplate
  qx::ComPtr<IUnknown> samples;  // FloatArray
};

// The out-of-route points and their interface.
class TRoutePointsPCX25 : public ICollectorPcx25RoutePoints {
 public:
  HRESULT GetPointCount(LONG* pCount) override;
  HRESULT GetPointInfo(LONG nIndex, LONGLONG* pTime, IUnknown** ppPoint) override;
  HRESULT GetPointData(LONG nIndex, IUnknown** ppWave, IUnknown** ppSamples) override;

 protected:
  virtual void SetState(LONG state) = 0;
  std::vector<tagPCX25PointInfo> m_OutOfRoute;
};

class TCollectorPCX25 : public TCollector, public ICollectorPcx25, public TRoutePointsPCX25 {
 public:
  TCollectorPCX25();
  ~TCollectorPCX25() override;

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

  // ---- ICollectorPcx25 ----
  HRESULT Connect(LPCWSTR pszPort, LONG nSpeed, IUnknown** ppStatus) override;
  HRESULT Disconnect() override;
  HRESULT GetLastErrorCode(LONG* pCode) override;
  HRESULT GetDeviceInfo(IUnknown** ppStatus) override;
  HRESULT LoadRoute(const OBJID* pRoute) override;
  HRESULT ReadRouteData(LONG nFlag) override;

  // The route last written to the device (INVALID_OBJID before any), in the object's own storage.
  HRESULT ReadStoredRoute(OBJID* pRoute);
  HRESULT WriteStoredRoute(const OBJID& route);
  const std::vector<tagPCX25Record>& RouteRecords() const { return m_RouteRecords; }

 protected:
  void SetState(LONG state) override { m_nState = state; }

 private:
  PCX25REC_tag* Record() const;
  HRESULT Done(HRESULT hr);
  HRESULT DriverFailed(HRESULT hr);  // the state from the driver's code
  void ReleaseDriver();
  HRESULT MakeStatus(const tagPCX25Info& info, IUnknown** ppStatus);
  HRESULT BuildRoutePoints(const OBJID& route);
  HRESULT ConvertMeasurementSettings();
  HRESULT FindRouteNode(OBJID* pRoute);
  HRESULT AddOutOfRoutePoint(const tagPCX25Info& info, const tagPCX25Record& record, const BYTE* samples);
  HRESULT StoreRouteData(const OBJID& route, const tagPCX25Info& info, const std::vector<tagPCX25Record>& records,
                         const std::vector<BYTE*>& samples);

  qx::ComPtr<IPCX25> m_pDriver;
  LONG m_nState = kPcxNotOpen;
  bool m_bConnected = false;
  std::vector<OBJID> m_Measurements;
  std::vector<tagPCX25Record> m_RouteRecords;
  std::vector<tagPCX25Record> m_DefaultRecords;
  tagPCX25RouteHeader m_Header{};
};

}  // namespace qxcollectors
