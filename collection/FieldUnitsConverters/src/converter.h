// The converter base shared by both converter classes, the two converter classes, and the frames
// of the two data controls a converter makes (route data, out-of-route data).
//
// A converter keeps the latest control of each kind; a control does not own its converter.
// Instead the converter and its controls share one link that the converter clears when it is
// destroyed: a control that outlived its converter finds the link empty and answers E_UNEXPECTED
// instead of calling into a converter that is gone.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "FieldUnits/converters.h"
#include "helpers.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcont/objcont.h"
#include "qxcontsup/route.h"
#include "qxdatcls/refdata.h"
#include "qxfw/unknown.h"

struct IZeltDict_SystemOfUnitsDiff;
struct IZeltDict_WaveProp2;
struct IZeltDict_Wave;
struct IZeltDict_Spectrum;
struct IZeltDict_PointProp;
struct IZeltDict_BandProp;
struct IZeltDict_RoutePointShaftSpeed;
struct IZeltDict_Parameter;
struct IZeltCommon_ObjectRefArray;

namespace fuconv {

class TQXPLPortableDev_Converter;
class TRouteDataStore;
class CheckRecord;

// Orders OBJIDs by their 32-bit number alone; GUIDs byte by byte (unsigned, first byte first).
struct ObjIdLess {
  bool operator()(const OBJID& a, const OBJID& b) const { return a.offset < b.offset; }
};
// A rotation point of a visited machine with the time of the route point that found it.
struct RotationCandidate {
  OBJID point;
  FILETIME time;
};
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// What the converter's controls reach it by.
struct ConverterLink {
  std::recursive_mutex lock;  // held while a control calls into the converter
  TQXPLPortableDev_Converter* converter = nullptr;
};

// ---- Object allocation ----

// How the library's object allocations behave in a test: normally, refused (no memory), or
// raising std::bad_alloc, for the next `count` allocations.
enum class AllocationFault { None, Refuse, Throw };
void InjectAllocationFaultForTesting(AllocationFault fault, int count = 1);
// The fault to apply to this allocation (counting it down).
AllocationFault TakeAllocationFault();

template <class T, class... A>
T* NewObject(A&&... args) {
  switch (TakeAllocationFault()) {
    case AllocationFault::Refuse:
      return nullptr;
    case AllocationFault::Throw:
      throw std::bad_alloc();
    case AllocationFault::None:
      break;
  }
  return new (std::nothrow) T(std::forward<A>(args)...);
}

// ---- Data controls ----

class TDataControlFrame : public TUnknownT<TUnknown, IQXPLPortableDev_DataControl> {
 public:
  explicit TDataControlFrame(IUnknown* outer) : TUnknownT(outer) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The preparation and writing of the data are the subject of their own parts of the library;
  // the frame answers E_UNEXPECTED once the converter is gone and E_NOTIMPL otherwise.
  HRESULT PrepareData(IUnknown* pRouteData, IUnknown** ppFirst, IUnknown** ppSecond, IUnknown** ppThird) override;
  HRESULT WriteData(IUnknown* pFirst, IUnknown* pSecond, IUnknown* pThird) override;

  // The state every control keeps (under lock()).
  IObjectContainer* container() const { return m_container.get(); }
  IUnknownContainerObject* collector() const { return m_collector; }
  const OBJID& collectorId() const { return m_collectorId; }
  bool HasConverter();

 protected:
  // The link to the converter (set by the converter at creation).
  void setLink(std::shared_ptr<ConverterLink> link) { m_link = std::move(link); }
  // Steps shared by both initialisations: the container as IObjectContainer, the collector as
  // IUnknownContainerObject (not owned), and its identity; the first failure is returned.
  HRESULT takeContainer(IUnknown* pContainer);
  HRESULT takeCollector(IUnknown* pCollector);

  // The outer level of a data control's method: a failure raised by body is written into the
  // collector's event log with the collector's path and recorded at the location; std::bad_alloc
  // is E_OUTOFMEMORY and any other exception E_UNEXPECTED, logged and recorded the same way.
  template <class F>
  HRESULT guarded(const zerr::ErrorLocation& where, F&& body) noexcept {
    try {
      try {
        return body();
      } catch (const EvData& e) {
        report(e);
        return ReturnWithErrorInfo(where, e.hr());
      } catch (const std::bad_alloc&) {
        report(EvData(kKindError, E_OUTOFMEMORY, kMessageError, kStageExternal));
        return ReturnWithErrorInfo(where, E_OUTOFMEMORY);
      } catch (...) {
        report(EvData(kKindError, E_UNEXPECTED, kMessageError, kStageExternal));
        return ReturnWithErrorInfo(where, E_UNEXPECTED);
      }
    } catch (...) {  // the report itself ran out of memory
      return E_OUTOFMEMORY;
    }
  }
  // Writes the error into the collector's event log with the collector's path (empty when the
  // container does not give it).
  void report(const EvData& e);

  std::recursive_mutex m_lock;  // guards every method
  std::shared_ptr<ConverterLink> m_link;
  qx::ComPtr<IObjectContainer> m_container;
  IUnknownContainerObject* m_collector = nullptr;  // the collector owns the converter, which owns this
  OBJID m_collectorId = INVALID_OBJID;

 private:
  virtual const char* className() const = 0;
};

class TQXPLPortableDev_RDC final : public TDataControlFrame {
 public:
  TQXPLPortableDev_RDC(IUnknown* outer, std::shared_ptr<ConverterLink> link);

  // Fills the container, the converter, the unit-system difference object, the rotation unit
  // table, the collector object and the collector identity; the first failure is returned and
  // the fields of later steps keep their values.
  HRESULT Initialize(IUnknown* pContainer, IUnknown* pCollector, TQXPLPortableDev_Converter* pConverter);

  ~TQXPLPortableDev_RDC() override;

  // Checks every route point of the route data against the container and builds the route's
  // inspection in the store: the check results (first, kept on a failure), the rotation
  // frequencies and the other parameters of the visited machines to confirm.
  HRESULT PrepareData(IUnknown* pRouteData, IUnknown** ppCheckResults, IUnknown** ppRotationFreq,
                      IUnknown** ppParams) override;
  // Completes the prepared set with the confirmed rotation frequencies and parameters (the values
  // the user set), hands it to the container's exchange collector and, when the collector's
  // settings ask for it, saves it as a zipped inspection file "insp-P<plant>[S<station>]W<shop>_
  // YYYYMMDD_HHMM" (local time; "_2", "_3" ... when that file exists) in the settings' folder.
  // Nothing prepared: S_FALSE and an entry of kind 0x2200. S_FALSE also when the collector
  // skipped something.
  HRESULT WriteData(IUnknown* pFirst, IUnknown* pRotationFreq, IUnknown* pParams) override;
  // Adds the set values of both lists (rotation frequencies first) to the set.
  HRESULT WriteParameterLists(IUnknown* pRotationFreq, IUnknown* pParams);
  // Adds one value; a parameter the user did not set is skipped.
  HRESULT WriteParameter(IZeltDict_Parameter* pParameter);

  IZeltDict_SystemOfUnitsDiff* unitsDiff() const { return m_unitsDiff.get(); }
  IUnknown* rotationUnits() const { return m_rotationUnits.get(); }

  // ---- Route point checks (under the lock; container failures raise EvData where said) ----

  // The point properties of the route wave, else of the route spectrum (neither: E_FAIL).
  HRESULT GetRoutePointProp(IZeltDict_Wave* wave, IZeltDict_Spectrum* spectrum, IZeltDict_PointProp** props);
  // The point properties template of the container point.
  HRESULT GetContainerPointProp(const OBJID& point, IZeltDict_PointProp** props);
  // 1 when the route marks the direction of channel 0 and it differs from the container's, else 0.
  HRESULT DirectionDiffers(IZeltDict_PointProp* container, IZeltDict_PointProp* route);
  // 1 at the first wave setting of the route that does not match the container's, else 0.
  HRESULT WaveSettingsDiffer(IZeltDict_WaveProp2* container, IZeltDict_WaveProp2* route);
  // The point's first wave measurement: 0 found, 1 none (wave all 0xFF), E_FAIL without route data.
  HRESULT FindWaveMeasurement(const OBJID& point, IZeltDict_Wave* wave, IZeltDict_Spectrum* spectrum, OBJID* found);
  // Hands the route wave to the store under the point's machine; S_FALSE (with check record
  // 4021) when the data array is not of the route's sample count (4054).
  HRESULT AddWave(const OBJID& point, const OBJID& measurement, IZeltDict_Wave* wave, USHORT tachoNumber,
                  const FILETIME& time, CheckRecord& record);
  // Hands the band value to the store under the point's machine (4054).
  HRESULT AddBand(const OBJID& point, const FILETIME& time, CheckRecord& record, IZeltDict_BandProp* settings,
                  FLOAT value);
  // A reference directory of every kind (kind -1, no filter) in the configured language.
  HRESULT QueryAllReferenceData(REFIID kind, void** out);

  // ---- Route point identity and rotation speeds ----

  // The container point of a GUID identity (when not null) or of the tag: S_OK, 1 when the
  // container has no point of that identity, or the failure of its lookup service.
  HRESULT FindContainerPoint(const GUID* id, const DWORD* tag, OBJID* point);
  // Collects the shaft speed of a route point for its tacho point: 0 taken (tachoNumber set), 1
  // to leave the route point out (4019, 4016, 4017 recorded, or no parameter at the tacho point).
  HRESULT CheckShaftSpeed(IZeltDict_RoutePointShaftSpeed* speed, const FILETIME& time, CheckRecord& record,
                          USHORT* tachoNumber);

  // One entry of the rotation frequencies list: the rotation point p, its machine's identifier
  // and name, unit 201 with the unit table's name, and the mean of the speeds (none: no value);
  // the point's entry in the store gets the time (4043, 4054).
  HRESULT BuildRotationParameter(const RotationCandidate& candidate, const std::vector<float>& samples,
                                 const FILETIME& time, IZeltCommon_ObjectRefArray* list);
  // The unit table of every unit type (kind -1) for the names of units.
  HRESULT QueryUnitTable();
  std::map<OBJID, ULONG, ObjIdLess>& machineIdentifiers() { return m_machineIds; }

  // The store of the current preparation (null before its first accepted point); a new one
  // with its header from the shop replaces it (4054).
  TRouteDataStore* store() const { return m_store.get(); }
  TRouteDataStore* NewStore(const OBJID& shop);
  // Empties the caches of one preparation (the tacho numbers too) and the sync counter.
  void ClearCaches();
  USHORT syncCounter() const { return m_syncCounter; }
  const std::map<OBJID, std::vector<float>, ObjIdLess>& speedSamples() const { return m_speeds; }
  const std::map<OBJID, FILETIME, ObjIdLess>& firstSpeedTimes() const { return m_firstSpeedTimes; }

 private:
  const char* className() const override { return "TQXPLPortableDev_RDC"; }
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> m_unitsDiff;
  qx::ComPtr<IUnknown> m_rotationUnits;  // unit group 13 (IODTUnitTypes)
  std::unique_ptr<TRouteDataStore> m_store;
  std::map<OBJID, std::vector<float>, ObjIdLess> m_speeds;
  std::map<OBJID, USHORT, ObjIdLess> m_tachoNumbers;
  std::map<OBJID, FILETIME, ObjIdLess> m_firstSpeedTimes;
  std::map<DWORD, OBJID> m_pointsByTag;
  std::map<GUID, OBJID, GuidLess> m_pointsByGuid;
  HRESULT prepare(IUnknown* pRouteData, IUnknown** ppCheckResults, IUnknown** ppRotationFreq, IUnknown** ppParams);
  HRESULT write(IUnknown* pRotationFreq, IUnknown* pParams);
  qx::ComPtr<IUnknown> m_processEvents;  // the exchange collector's IEventSource, from the first write
  // The machine's parameters at its first visit: rotation candidates and parameters to confirm.
  void collectParameters(const OBJID& machine, const FILETIME& time, IZeltCommon_ObjectRefArray* params);
  // One parameter entry of point p under the machine: unit, names, point entry, value if given.
  void addParameter(const OBJID& p, const OBJID& machine, LONG unit, const float* value, const FILETIME& time,
                    IZeltCommon_ObjectRefArray* list);

  std::map<OBJID, ULONG, ObjIdLess> m_machineIds;
  std::vector<RotationCandidate> m_candidates;
  qx::ComPtr<IUnknown> m_checkResults;
  qx::ComPtr<IODRefDataDescShortSymbol> m_unitTable;  // every unit type
  USHORT m_syncCounter = 0;
};

// The out-of-route data control: lists the points a device measured outside its routes and
// stores their measurements at the container points the user assigns them.
class TQXPLPortableDev_ORDC final : public TDataControlFrame {
 public:
  TQXPLPortableDev_ORDC(IUnknown* outer, std::shared_ptr<ConverterLink> link);

  // The container and the collector object with its identity; the first failure is returned.
  // A null argument: E_INVALIDARG with nothing kept.
  HRESULT Initialize(IUnknown* pContainer, IUnknown* pCollector);

  // The converter's route points of the route data (names with channel suffixes, no check
  // results), kept; in ppOutRoute a new list of out-of-route point objects, one per route point
  // (its number and name) in the same order. The other two out pointers are not touched.
  HRESULT PrepareData(IUnknown* pRouteData, IUnknown** ppOutRoute, IUnknown** ppSecond, IUnknown** ppThird) override;
  // Hands element i of the user's list, with the name left in it, to the out-of-route data
  // writer under the container point assigned to it (unassigned ones are skipped), then writes.
  // A point that is no Point object of this container, or the all-0xFF OBJID: E_INVALIDARG and
  // nothing written. Without a prepared list: E_POINTER, nothing logged.
  HRESULT WriteData(IUnknown* pOutRoute, IUnknown* pSecond, IUnknown* pThird) override;

  // The route points of the last PrepareData (null before).
  IUnknown* preparedPoints() const { return m_prepared.get(); }

 private:
  const char* className() const override { return "TQXPLPortableDev_ORDC"; }
  HRESULT prepare(IUnknown* pRouteData, IUnknown** ppOutRoute);
  HRESULT write(IUnknown* pOutRoute);

  qx::ComPtr<IUnknown> m_prepared;
};

// ---- Converters ----

struct ConverterInterfaces : IQXPLPortableDev_Converter, IAgregateableObjectConfig {};

class TQXPLPortableDev_Converter : public TUnknownT<TUnknown, ConverterInterfaces> {
 public:
  explicit TQXPLPortableDev_Converter(IUnknown* outer);
  ~TQXPLPortableDev_Converter() override;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IQXPLPortableDev_Converter; the first two belong to the device models.
  HRESULT ConvertDeviceInfo(IUnknown* pDeviceData, IUnknown** ppDeviceInfo) override;
  HRESULT GetRouteInfo(IUnknown* pRoute, IUnknown** ppDriverRoute) override;
  HRESULT GetRouteDataControl(IUnknown** ppControl) override;
  HRESULT GetOutRouteDataControl(IUnknown** ppControl) override;

  // The initialisation interface: the container (1) and the collector object (2); null
  // E_INVALIDARG with nothing stored; the third method is ignored.
  HRESULT SetContainer(IObjectContainer* pContainer) override;
  HRESULT SetObject(IUnknownContainerObject* pObject) override;
  HRESULT SetReserved(IUnknown* pReserved) override;

  // The route data reader of the device model, called by the controls.
  virtual HRESULT ConvertRouteData(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults,
                                   BOOL bChannelSuffixes);
  // The measurements of a route that this system built and loaded, for the route data control:
  // as ConvertRouteData without suffixes, and with the values in the units they are labelled with
  // where route building had the device measure in other units.
  virtual HRESULT ConvertRouteMeasurements(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults) {
    return ConvertRouteData(pRouteData, ppPoints, pCheckResults, FALSE);
  }

  const std::shared_ptr<ConverterLink>& Link() const { return m_link; }
  IUnknown* Container();
  IUnknown* Collector();
  // The latest controls (no reference added).
  TQXPLPortableDev_RDC* RouteDataControl();
  TQXPLPortableDev_ORDC* OutRouteDataControl();

 protected:
  // The converter's re-entrant lock, held by every operation of a device model.
  std::recursive_mutex& ConverterLock() { return m_lock; }
  // The container the converter was given; without one, EvData E_FAIL.
  IObjectContainer* container();
  // Source file and class of the error records of this converter.
  virtual const char* sourceFile() const = 0;
  virtual const char* className() const = 0;

 private:
  void releaseControls();

  std::recursive_mutex m_lock;  // guards the fields below
  IUnknown* m_container = nullptr;  // not owned
  IUnknown* m_collector = nullptr;  // not owned
  TQXPLPortableDev_RDC* m_rdc = nullptr;    // one reference owned
  TQXPLPortableDev_ORDC* m_ordc = nullptr;  // one reference owned
  std::shared_ptr<ConverterLink> m_link;
};

// The converter of the DRK-210 and DRK-220 collectors.
class TQXPLPortableDevDRK2x0_Converter final : public TQXPLPortableDev_Converter {
 public:
  using TQXPLPortableDev_Converter::TQXPLPortableDev_Converter;

  // The device record and route table (occupied slots only) of the collector.
  HRESULT ConvertDeviceInfo(IUnknown* pDeviceData, IUnknown** ppDeviceInfo) override;
  // The driver's route object (IDRK2X0_RouteData) of the route node that pRoute identifies.
  HRESULT GetRouteInfo(IUnknown* pRoute, IUnknown** ppDriverRoute) override;
  // One route point per 224-byte measurement record (IDRK2X0_RouteDataPoints). A record that
  // cannot be converted is left out with a check record (when check results are given) or a
  // warning; the suffix flag is not used. Failures of the dictionary objects raise EvData.
  HRESULT ConvertRouteData(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults,
                           BOOL bChannelSuffixes) override;

  // Fills the zeroed 200-byte point record of a point (under the lock; raises EvData).
  HRESULT BuildPointRecord(const OBJID* point, BYTE* record);

 private:
  const char* sourceFile() const override { return ".\\DRK2x0\\QX_PortDev_2x0Conv_Impl"; }
  const char* className() const override { return "TQXPLPortableDevDRK2x0_Converter"; }
  HRESULT buildRoute(const OBJID& route, IUnknown** ppDriverRoute);
};

namespace drk740 {
// What route building hands to every point step: the collector's regular transducer, the units
// and the route node's assignments (owned references, released with the context).
struct RouteContext {
  float sensitivity1 = -1.0f;
  float sensitivity2 = -1.0f;
  LONG unitSystem = 1;
  LONG transducerUnit = -1;  // -1: not set
  qx::ComPtr<IRouteTransducer> transducers;
  qx::ComPtr<IRouteRotate> rotations;
  qx::ComPtr<IRouteSynchroPoints> synchro;
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> unitTable;
  qx::ComPtr<IODRefDataDescShortSymbol> rotationUnits;
  UINT codePage = 1251;  // the device code page, read once per route
  // The name of the route element being built when route building read it already (with the
  // element's class, for every element at once); none: BuildPointRecord asks the container.
  OBJID namedElement = INVALID_OBJID;
  const std::u16string* elementName = nullptr;
  OBJID elementParent = INVALID_OBJID;  // that element's parent, read with its name
  // The machines met so far: name (in the device code page) and model, read once per route.
  struct Machine {
    std::string name;
    uint32_t model = 0;
  };
  struct ObjIdLess {
    bool operator()(const OBJID& a, const OBJID& b) const { return qx::objidLess(a, b); }
  };
  mutable std::map<OBJID, Machine, ObjIdLess> machines;
  // The machine above the points of each parent met so far (the same for all its children).
  mutable std::map<OBJID, const Machine*, ObjIdLess> machineOfParent;
};
// The band the device computes for a point, as SelectBand chose it.
struct BandChoice {
  USHORT kind = 0;
  USHORT dimension = 0;
  float level1 = -1.0f;
  float level2 = -1.0f;
  bool selected = false;
};
}  // namespace drk740

class TQXPLPortableDevDRK740_Converter final : public TQXPLPortableDev_Converter {
 public:
  using TQXPLPortableDev_Converter::TQXPLPortableDev_Converter;

  // The device information and route table of the analyzer; refills the route numbers in use.
  HRESULT ConvertDeviceInfo(IUnknown* pDeviceData, IUnknown** ppDeviceInfo) override;
  // The driver's route object (IDRK740_RouteData) of the route node that pRoute identifies.
  HRESULT GetRouteInfo(IUnknown* pRoute, IUnknown** ppDriverRoute) override;
  // The route points of the 776-byte measurement records (IDRK740_RouteDataPoints): one per
  // channel, names with channel suffixes when asked. A record with negative status becomes a check
  // record when check results are given; a two-channel record of two units is left out with a
  // warning; a record that cannot be converted is left out with a check record or a warning.
  // Failures of the dictionary objects raise EvData (the calling control reports them).
  HRESULT ConvertRouteData(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults,
                           BOOL bChannelSuffixes) override;
  // Route building sends sensitivities and alarm levels in the user's system of units, so under
  // system 2 the analyzer measures a route's values in in/s, mils, g (the unit each metric unit of
  // the unit table goes to); they are read back as the metric unit of their data dimension, so the
  // scale factors, offsets and band values are converted into it.
  HRESULT ConvertRouteMeasurements(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults) override;

  // The point steps of route building (under the lock; they raise EvData). record is 416 bytes.
  HRESULT BuildPointRecord(const OBJID& element, const OBJID& channelPoint, BYTE* record,
                           const drk740::RouteContext& context, bool& bandFlag);
  HRESULT SelectBand(const drk740::RouteContext& context, const BYTE* record, const OBJID& wave,
                     drk740::BandChoice& band);
  HRESULT FillSecondChannel(const OBJID& second, BYTE* record, const drk740::RouteContext& context, bool bandFlag);
  HRESULT CheckSynchronousPair(const OBJID& point, const OBJID& partner);

  // The device route numbers (zero-based indexes) that the last ConvertDeviceInfo found.
  std::unordered_set<USHORT> RouteNumbersInUse();

 private:
  const char* sourceFile() const override { return ".\\Drk740\\QX_PortDev_740Conv_Impl"; }
  const char* className() const override { return "TQXPLPortableDevDRK740_Converter"; }
  HRESULT buildRoute(const OBJID& route, IUnknown** ppDriverRoute, bool& logged);
  // BuildPointRecord and FillSecondChannel for route building, which holds the lock already.
  HRESULT buildPointRecord(const OBJID& element, const OBJID& channelPoint, BYTE* record,
                           const drk740::RouteContext& context, bool& bandFlag);
  HRESULT fillSecondChannel(const OBJID& second, BYTE* record, const drk740::RouteContext& context, bool bandFlag);
  // SelectBand with the wave's calculated bands and settings already at hand.
  HRESULT selectBand(const drk740::RouteContext& context, const BYTE* record, const std::vector<OBJID>& bands,
                     IZeltDict_WaveProp2* waveProp, drk740::BandChoice& band);
  // ConvertRouteData, the values converted into the metric units when toMetric.
  HRESULT convertDrk740(IUnknown* pRouteData, IUnknown** ppPoints, IUnknown* pCheckResults, BOOL bChannelSuffixes,
                        bool toMetric);

  std::unordered_set<USHORT> m_routeNumbers;
};

// ---- Class table ----

// Creation functions of the class table: E_OUTOFMEMORY (and null) when no object can be made.
HRESULT CreateDRK2x0Converter(IUnknown* outer, TUnknown** ppObj);
HRESULT CreateDRK740Converter(IUnknown* outer, TUnknown** ppObj);

// The library's classes: the DRK-2X0 converter, then the DRK-740 converter.
extern const tagFactoryData kConverterClasses[2];

}  // namespace fuconv
