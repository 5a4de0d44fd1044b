// The data of the orbit view: the wave pair read from the host's orbit object (IZeltDict_Orbit2),
// its two waves with their display arrays (one list per unit kind, the unfiltered record first,
// one record per filter of the wave settings, each built once through ZeltDict_Math and kept until
// the data or the filter change), the data controller that holds the orbit object and the pair,
// and the data interface the host loads through (COVO_DataUpdate).
//
// Samples of the two waves are paired by index: a pair whose waves differ in length, or hold fewer
// values than the wave properties' Samples, is refused (E_INVALIDARG). A load that fails shows no
// data: the controller clears the pair and releases the orbit object.
#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "Zelt_OVO/Zelt_OVO.h"
#include "module.h"
#include "qx/comptr.h"
#include "qxchart/utils.h"
#include "qxdao/mathlib.h"

namespace ovo {

class COV_WaveAttr;

// The data codes of the control.
inline constexpr HRESULT OVO_E_NO_TACHO = static_cast<HRESULT>(0x80003004u);
inline constexpr HRESULT OVO_E_UNITS_CHANGED = static_cast<HRESULT>(0x80003005u);
inline constexpr HRESULT OVO_E_UNIT = static_cast<HRESULT>(0x80003007u);
inline constexpr HRESULT OVO_E_CHANNELS = static_cast<HRESULT>(0x80003008u);
inline constexpr HRESULT OVO_E_RESOLUTION = static_cast<HRESULT>(0x80003009u);

// The library's one binding of ZeltDict_Math (the installation's, freed when the library is
// unloaded); a test puts another in its place (null restores it).
qx::dao::ZeltMath& ovoMath();
void useMathForTesting(qx::dao::ZeltMath* math);

// Units 101-103 fit only SI (1), 111-113 only FPS (2); every other unit fits both.
bool UnitFitsSystem(LONG unit, LONG system);
// Whether the code is a vibration unit (0, 101-103, 111-113).
bool IsVibrationUnit(LONG unit);

// One tachometer channel.
struct RunSpeedRecord {
  LONG tacho = -1;
  std::u16string name;
  float frequency = 1.0f;     // Hz; -1 without a value above 0.00001
  double markInterval = 1.0;  // seconds per unit of a mark position (1 / Resolution)
  qx::ComPtr<IIntArray> markArray;  // the host's array, read in place
  const ULONG* marks = nullptr;
  LONG markCount = 0;
};

struct WaveDisplayRecord {
  qx::ComPtr<IFloatArray> data;  // null until built
  LONG count = 0;
  LONG first = 0;
  double step = 0.0;  // seconds
  GUID key{};         // all zeros: the unfiltered record
};

class COV_DOWavePair;

class COV_DOWave {
 public:
  COV_DOWave();
  virtual ~COV_DOWave() = default;

  // type 1 (X) or 2 (Y), the owner pair and the samples; else E_INVALIDARG.
  HRESULT SetSamples(LONG type, COV_DOWavePair* pair, IFloatArray* samples);
  // The record of the kind (0..3) and filter key, built on first use; null when the wave has no
  // samples, no such record exists or building fails.
  const WaveDisplayRecord* GetDisplayRecord(int kind, const GUID& key = GUID{});
  // Builds the record's array over the band [f1, f2] with the filter type: type 1 with an empty
  // band gives zeros of the sample count; otherwise ZeltDict_Math's ConvertAndFilterWave in the
  // kind's unit.
  virtual bool BuildDisplayArray(int kind, WaveDisplayRecord* record, LONG filterType, double f1, double f2);
  // The filtered records follow the filter list: records of removed filters go, new filters get
  // an empty record, changed filters lose their array.
  void SyncFilters(const qx::chart::ItemList& filters);
  // The arrays of every record (all) or of the filtered ones only.
  void ReleaseArrays(bool all);
  // No samples, no arrays, only the unfiltered records.
  void Clear();

  LONG Type() const { return type_; }
  IFloatArray* Samples() const { return samples_.get(); }
  const std::vector<WaveDisplayRecord>& Records(int kind) const { return records_[static_cast<size_t>(kind)]; }

 private:
  LONG TargetUnit(int kind) const;

  LONG type_ = -1;
  std::array<std::vector<WaveDisplayRecord>, 4> records_;
  COV_DOWavePair* pair_ = nullptr;
  qx::ComPtr<IFloatArray> samples_;
};

class COV_DOWavePair {
 public:
  COV_DOWavePair() = default;
  COV_DOWavePair(const COV_DOWavePair&) = delete;
  COV_DOWavePair& operator=(const COV_DOWavePair&) = delete;

  // Reads the orbit object (the first failing step answers its HRESULT).
  HRESULT ReadOrbit(IZeltDict_Orbit2* orbit);
  void ClearPair();
  // Wave 0 (X) or 1 (Y); null for any other index.
  COV_DOWave* Wave(int index);
  // 2 when both waves hold samples, else 0.
  int WavesWithData() const;
  // S_OK, or OVO_E_NO_TACHO with the selection unchanged.
  HRESULT SelectTacho(LONG tacho);
  const RunSpeedRecord* SelectedRunSpeed() const;
  // Same system: S_FALSE. Else stored; a unit that does not fit clears the pair and answers
  // OVO_E_UNITS_CHANGED.
  HRESULT ApplySystemOfUnits(LONG system);
  // A unit that does not fit the system clears the pair: OVO_E_UNIT.
  HRESULT CheckUnits();
  // "12 Rv a": the point number, the direction's abbreviation of channel 1 (X) or 2 (Y) or two
  // blanks, the suffix; empty for another channel.
  QString ChannelName(int channel, LANGID language) const;
  // With the filters-changed flag of the wave settings: both waves follow the filter list, the
  // changed marks and the flag are cleared.
  void SyncFilters();

  void SetFilterSettings(COV_WaveAttr* settings) { filterSettings_ = settings; }
  COV_WaveAttr* FilterSettings() const { return filterSettings_; }
  void SetRemoveDcOffset(bool on) { removeDcOffset_ = on ? 1 : 0; }
  bool RemoveDcOffset() const { return removeDcOffset_ != 0; }
  LONG SystemOfUnits() const { return systemOfUnits_; }

  LONG pointIdent = -1;
  std::u16string pointName;
  std::u16string pointVisibleName;
  LONG pointNumber = -1;
  std::array<LONG, 2> directions{0, 0};
  std::u16string suffix;
  LONG unit = 0;
  LONG samples = 0;
  float T = 0;
  float Dt = 0;
  float lowFrequency = 0;
  float highFrequency = 0;
  qx::ComPtr<IZeltDict_WaveProp2> waveProp;
  std::array<COV_DOWave, 2> waves;
  LONG selectedTacho = -1;
  std::vector<RunSpeedRecord> runSpeeds;
  double dataTime = 0;

 private:
  HRESULT ReadPoint(IZeltDict_Orbit2* orbit);
  HRESULT ReadWaves(IZeltDict_Orbit2* orbit);
  HRESULT ReadRunSpeeds(IZeltDict_Orbit2* orbit);

  COV_WaveAttr* filterSettings_ = nullptr;
  LONG systemOfUnits_ = 1;
  uint8_t removeDcOffset_ = 0;
};

class COV_DOControllerBase;

// The data interface handed to hosts; its link is the data controller (none: E_NOTIMPL).
class COVO_DataUpdate final : public qx::DispatchImpl<COVO_DataUpdate, IOrbitVO_Data, COVO_DataUpdate>,
                              private LiveObject {
 public:
  static qx::DispTable<COVO_DataUpdate> dispTable();
  explicit COVO_DataUpdate(COV_DOControllerBase* link) : link_(link) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;

  HRESULT Load(IDispatch* pData) override;
  HRESULT Remove() override;

  void SetLink(COV_DOControllerBase* link) { link_ = link; }

 private:
  ~COVO_DataUpdate() = default;
  std::atomic<ULONG> refs_{1};
  COV_DOControllerBase* link_;
};

class COV_DOControllerBase {
 public:
  COV_DOControllerBase() = default;
  virtual ~COV_DOControllerBase();
  COV_DOControllerBase(const COV_DOControllerBase&) = delete;
  COV_DOControllerBase& operator=(const COV_DOControllerBase&) = delete;

  // Null: E_INVALIDARG. The one data interface, with a new reference.
  virtual HRESULT GetDataInterface(IOrbitVO_Data** ppData);
  virtual HRESULT LoadData(IDispatch* data);
  virtual HRESULT RemoveData();
  virtual HRESULT ClearData(bool notify);
  virtual HRESULT NotifyDataChanged(HRESULT) { return S_OK; }

  COV_DOWavePair& Pair() { return pair_; }
  IZeltDict_Orbit2* Orbit() const { return orbit_.get(); }

 private:
  COVO_DataUpdate* data_ = nullptr;  // one reference
  qx::ComPtr<IZeltDict_Orbit2> orbit_;
  COV_DOWavePair pair_;
};

// The view side of the controller: what the control does after the data changed.
template <class TView>
class COV_DOController final : public COV_DOControllerBase {
 public:
  explicit COV_DOController(TView* view) : view_(view) {}
  HRESULT NotifyDataChanged(HRESULT hr) override { return view_ ? view_->OnDataChanged(hr) : S_FALSE; }

 private:
  TView* view_;
};

}  // namespace ovo
