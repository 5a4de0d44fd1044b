// The values of the machine the inspection-results report is working on: the last value of every
// selected parameter with the levels of its regions, the times of the data, and the prognosis of
// when the value reaches its alarm level. Read through the container's database connection, one
// procedure call per machine and one history query per parameter with a prognosis. Owned by the
// report builder on its worker thread and reused machine after machine.
//
// Bind and Load throw ARV::TCoException (with the failing object's error information) on every
// failure of the container or the database layer.
#pragma once

#include <cstdint>
#include <map>

#include "InspRep/InspRep.h"
#include "arvdb/arvdb.h"
#include "lsalin.h"
#include "qx/comptr.h"

struct IObjectContainer;

class InspResultsValues {
 public:
  enum RegionFlags : uint32_t {
    kState = 0x01,
    kHighAlarm = 0x02,
    kLowAlarm = 0x04,
    kHighWarning = 0x08,
    kLowWarning = 0x10,
    kTimeInterval = 0x20,
  };
  struct Region {
    uint32_t Flags = 0;
    int32_t State = 0;  // EN_EVENT_STATUS_TYPES: 1 invalid ... 6 high alarm
    float HighAlarm = 0, LowAlarm = 0, HighWarning = 0, LowWarning = 0;
    int32_t TimeInterval = 0;  // seconds
  };
  struct ParamData {
    int64_t MeasurementTime = -1;
    int32_t PointEvent = 0;
    bool HasValue = false;
    float Value = 0;
    bool WantsPrognosis = false;
    TInspRep_Prognosis_tag Prognosis{0, 0, 0, 0, 0};
    Region AbsVal, AbsDiff, RelDiff;
  };

  // The connection of the container's Archive global (IDBConnectionSource). E_INVALIDARG is thrown
  // for a null container.
  void Bind(IObjectContainer* container, int32_t dataType, FILETIME start, FILETIME end);
  // The same on a connection at hand.
  void Bind(IARVConnection* connection, int32_t dataType, FILETIME start, FILETIME end);
  void SetMachine(uint32_t machine);
  void SelectParameter(uint32_t key, bool wantsPrognosis);
  void Load();

  // 0 found, 1 absent, E_INVALIDARG for a null out argument.
  HRESULT LookupValue(uint32_t key, bool* hasValue, float* value, Region* absVal, Region* absDiff,
                      Region* relDiff) const;
  // 0, or E_INVALIDARG for an absent key or a null out argument.
  HRESULT LookupPrognosis(uint32_t key, TInspRep_Prognosis_tag* out) const;
  HRESULT GetOldestPointEventTime(FILETIME* out) const;
  HRESULT GetNewestPointEventTime(FILETIME* out) const;
  HRESULT GetOldestEventTime(FILETIME* out) const;

  const std::map<uint32_t, ParamData>& Entries() const { return entries_; }

  // The prognosis of one parameter's history (lsalin's; a test puts one that fails in its place).
  using PrognosisFunction = bool (*)(const lsalin::PrognosisSettings&, int64_t, double, const int64_t*, const double*,
                                     uint32_t, lsalin::MachAlrm_Progn_res&, std::ostream*);
  PrognosisFunction prognosis = &lsalin::BuildPrognosis;

 private:
  void LoadValues();
  void Prognose();

  qx::ComPtr<IARVConnection> connection_;
  std::map<uint32_t, ParamData> entries_;
  int32_t dataType_ = 0;
  uint64_t start_ = 0, end_ = 0;
  uint32_t machine_ = 0;
  uint64_t newestPointEvent_ = 0, oldestPointEvent_ = ~0ull;
  uint64_t newestEvent_ = 0, oldestEvent_ = ~0ull;
};
