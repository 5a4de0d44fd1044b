// Alarm regions: a region sits below a parameter storage of a point, follows each new value of
// it, sorts the value into an alarm state by the levels of its settings record, stores the state
// as a region value row and, for current data, keeps it as its state word and tells the "Model"
// above it. The four kinds differ only in the value compared with the levels: the value itself
// (absolute value, remaining life), its difference from a base value computed by the database
// over a past interval, or that difference in percent.
//
// Stream "RegionStream" of the own storage: the current state, one u32 little-endian.
#pragma once

#include "converter/converter.h"
#include "qxdatcls/regionrule.h"

struct IParamRegionTemplate;
struct IParamTemplate;
struct IMeasTimeRange;
struct PARAMREGIONREC_tag;

namespace qxclass {

inline constexpr const char16_t* kRegionStream = u"RegionStream";

// Alarm states of a region.
enum : DWORD {
  kRegionPassive = qx::kRegionStatePassive,
  kRegionLowWarning = qx::kRegionStateLowWarning,
  kRegionHighWarning = qx::kRegionStateHighWarning,
  kRegionLowAlarm = qx::kRegionStateLowAlarm,
  kRegionHighAlarm = qx::kRegionStateHighAlarm,
  kRegionInvalid = qx::kRegionStateInvalid,  // a value that is not a number
};

// The region kinds (param_region_type_id).
enum : LONG { kRegionAbsVal = 1, kRegionAbsDiff = 2, kRegionRelDiff = 3, kRegionLifeRem = 4 };

class TParamRegionBase : public TBaseConverter {
 public:
  HRESULT ReleaseContainer() override;
  void FinalRelease() override;
  HRESULT GetTextProperty(ITextEncoder* pEncoder) override;
  HRESULT SetTextProperty(ITextDecoder* pDecoder) override;
  HRESULT DeleteAllData(DWORD dwFlags) override;
  HRESULT setInspData(IUnknown* pValue) override;
  HRESULT calculateInspData(IUnknown* pArg) override;

  // The state of v by the switched-on levels of rec: the first test that holds decides (high
  // alarm, high warning, low alarm, low warning), else passive; not a number is invalid.
  static DWORD Classify(const PARAMREGIONREC_tag& rec, float v);
  // The length of the base interval of the difference kinds in 100 ns ticks (time_interval is
  // kept in seconds).
  static LONGLONG BaseIntervalTicks(LONG seconds);
  DWORD CurrentState() const { return m_dwState; }

 protected:
  TParamRegionBase() = default;

  HRESULT LoadState() override;
  HRESULT SaveState() override;
  HRESULT InitTemplateFromContainer() override;
  const CLSID& GetTemplateClsid() override;
  const IID& GetTemplateIid() override;
  IUnknown** GetTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pRegion); }
  const CLSID& GetSourceTemplateClsid() override;
  const IID& GetSourceTemplateIid() override;
  IUnknown** GetSourceTemplateSlot() override { return reinterpret_cast<IUnknown**>(&m_pParam); }
  const CLSID& GetInspDataClsid() override;
  const IID& GetInspDataIid() override;
  const CLSID* GetDataStorageClsid() override;
  HRESULT SetDefaults() override;
  const CLSID& GetDbObjectClsid() override;
  HRESULT MakeOutputData(ITrendStorageConfig* pConfig, IUnknown** ppOutput) override;
  ArchivedValues GetArchivedValues() override { return {u"tparam_region_values", u"param_region_id"}; }
  ULONG GetChangeMask() override { return 0x7C; }
  bool KeepArchiveCopy() override { return true; }
  HRESULT Convert(IUnknown* pSource, IDataEventHandler* pHandler, IUnknown* pOutput) override;

  // The value compared with the levels for the watched value *pValue.
  virtual float TransformValue(const float* pValue, IUnknown* pOutput) = 0;

  PARAMREGIONREC_tag* Record() const;
  // The point setting id of the watched parameter (-1 without its template).
  LONG SourcePointSettingId() const;
  // The data's time stamp from the output's attributes; false when it cannot be read.
  static bool DataTime(IUnknown* pOutput, LONGLONG* pTime);

 private:
  // Sets the region's own state word in the container.
  HRESULT SetOwnState(DWORD dwState);
  // Tells the nearest "Model" above that the region's state changed.
  HRESULT NotifyModel();
  // Whether data of the time is not older than the latest measurement of the point.
  bool IsCurrent(LONGLONG time);

  DWORD m_dwState = 0;
  IParamRegionTemplate* m_pRegion = nullptr;  // counted; released with the templates
  IParamTemplate* m_pParam = nullptr;         // counted; released with the templates
  IMeasTimeRange* m_pTimes = nullptr;         // counted; made at the first current check
};

class TParamRegionAbsVal : public TParamRegionBase {
 protected:
  TParamRegionAbsVal() = default;
  HRESULT SetDefaults() override;
  float TransformValue(const float* pValue, IUnknown* pOutput) override;
};

class TParamRegionLifeRem : public TParamRegionBase {
 protected:
  TParamRegionLifeRem() = default;
  HRESULT SetDefaults() override;
  float TransformValue(const float* pValue, IUnknown* pOutput) override;
};

// The difference kinds hold an aggregated base value calculator (made when a database
// connection exists), which answers ICalcBaseParam for the object.
class TParamRegionAbsDiff : public TParamRegionBase {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT InitObject(DWORD dwMode) override;
  void FinalRelease() override;

  // The compared values from the watched value v and the base value operation's answer (hr, b):
  // 0 when no base value was had, and for the percentage also when b is 0 or not a number.
  static float AbsoluteDifference(float v, HRESULT hr, float b);
  static float RelativeDifference(float v, HRESULT hr, float b);

 protected:
  TParamRegionAbsDiff() = default;
  HRESULT SetDefaults() override;
  // The base value of the interval ending at the data's time: S_OK with *pValue, another success
  // code without a value, or the failure.
  virtual HRESULT BaseValue(IUnknown* pOutput, float* pValue);
  float TransformValue(const float* pValue, IUnknown* pOutput) override;
  // The base value operation's answer; a failure is logged.
  HRESULT LoggedBaseValue(IUnknown* pOutput, float* pValue);

 private:
  IUnknown* m_pCalc = nullptr;  // the aggregated calculator's inner unknown (counted)
};

class TParamRegionRelDiff : public TParamRegionAbsDiff {
 protected:
  TParamRegionRelDiff() = default;
  HRESULT SetDefaults() override;
  float TransformValue(const float* pValue, IUnknown* pOutput) override;
};

QXCLASS_FINAL(TParamRegionAbsVal);
QXCLASS_FINAL(TParamRegionAbsDiff);
QXCLASS_FINAL(TParamRegionRelDiff);
QXCLASS_FINAL(TParamRegionLifeRem);

}  // namespace qxclass
