// The signal data objects: one per signal of the host's tree, a waveform (CSV_DOWave) or a
// measured spectrum (CSV_DOSpectrum). An object copies what the panes, the list and the export
// need (identity, texts, date, run speeds, unit, settings), holds the host's data and computes the
// derived curves on demand through the mathematics library: the signal in the other vibration
// quantities, a waveform's spectrum, the cepstrum, filtered waves, envelopes and their spectra,
// and the frequency bounds of the point's bands. Computed curves stay until an invalidation.
//
// The object holds the host's signal, its data and its settings by counted references, so a host
// that replaces them between two commits frees nothing the object still reads. A measured
// spectrum's first line is suppressed in the object's own copy of the lines; the host's array is
// never written.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Zelt_SVO/Zelt_SVO.h"
#include "WaveScopeDO/WaveScopeDO.h"
#include "qx/comptr.h"
#include "qxchart/analysis.h"
#include "qxchart/utils.h"

namespace qx::dao {
class ZeltMath;
}

namespace svo {

class CSV_WaveAttr;
class CSV_DOSignalArray;

// Errors of the signal data and the rebuild.
inline constexpr HRESULT SVO_E_RUNSPEED = static_cast<HRESULT>(0x80003004);
inline constexpr HRESULT SVO_E_SYSTEM_UNITS = static_cast<HRESULT>(0x80003005);
inline constexpr HRESULT SVO_E_ARRAY_UNITS = static_cast<HRESULT>(0x80003006);
inline constexpr HRESULT SVO_E_UNIT_SYSTEM = static_cast<HRESULT>(0x80003007);
inline constexpr HRESULT SVO_E_BAND_TYPE = static_cast<HRESULT>(0x80003008);
inline constexpr HRESULT SVO_E_CENTRAL_TYPE = static_cast<HRESULT>(0x80003009);
inline constexpr HRESULT SVO_E_CENTRAL_FORMULA = static_cast<HRESULT>(0x8000300A);

// The mathematics library of the control: the installation's ZeltDict_Math, freed with its
// entry points when this library is unloaded. Tests put another binding in its place (null
// restores the installation's).
qx::dao::ZeltMath& svoMath();
void useMathForTesting(qx::dao::ZeltMath* math);

// ---- Units ----
// Unit codes: 101 m/s2, 102 mm/s, 103 mkm (SI), 111 g, 112 in/s, 113 mils (imperial), 104 mV.
// Unit indexes (kinds): 0 displacement, 1 velocity, 2 acceleration, 3 other.
inline constexpr int kUnitKinds = 4;
int UnitKindOfCode(int code);
// The code of a kind in the system (1 SI, 2 imperial); 104 for another kind. Another system
// answers 0, no unit (a plain 2 would read as a unit code).
int UnitCodeOfKind(int kind, int system);
bool IsUnitOfSystem(int code, int system);
bool IsOtherUnit(int code);
// The unit shown next to values (texts 5064-5070): for another unit "mV" for 104, else empty;
// else the kind's name in the system.
QString UnitText(LANGID language, int unitCode, int kind, int system);

// ---- Records ----
// One computed curve. data null: not computed.
struct DataRecord {
  qx::ComPtr<IFloatArray> data;
  int32_t count = 0;
  double x0 = 0.0;
  double dx = 0.0;
  qx::ComPtr<IFloatArray> full;  // a waveform's spectrum before truncation

  void clear() {
    data.reset();
    full.reset();
    count = 0;
  }
};

// A curve of a filter or envelope definition (null GUID: the plain curve).
struct IdRecord : DataRecord {
  GUID id{};
};

struct SignalRunSpeed {
  LONG ident = 0;
  std::u16string name;
  float rpm = 0.0f;
};

// A band of a point as the element carries it (all 32-bit).
struct BandDefinition {
  int32_t ident = 0;
  int32_t unitCode = 0;
  int32_t bandType = 0;     // 1 absolute, 2 relative Hz, 3 relative percent
  int32_t centralType = 0;  // 1 not used, 2 Hz, 3 order, 4 formula
  int32_t tachoIdent = 0;
  float centralValue = 0.0f;
  float lowRange = 0.0f;
  float highRange = 0.0f;
};

// A band of one signal with its bounds in Hz; bounds of an invalid band are not used.
struct BandInstance {
  int32_t ident = 0;
  int32_t unitIndex = 0;
  int32_t bandType = 0;
  double low = 0.0;
  double high = 0.0;
  int32_t centralType = 0;
  int32_t tachoIdent = 0;
  bool valid = false;
};

// An element's run speed as the rebuild reads it.
struct ElementRunSpeed {
  LONG ident = 0;
  std::u16string name;
};

class CSV_DOSignal {
 public:
  virtual ~CSV_DOSignal();
  CSV_DOSignal(const CSV_DOSignal&) = delete;
  CSV_DOSignal& operator=(const CSV_DOSignal&) = delete;

  // The common initialisation; the host's signal is held from here on.
  HRESULT Init(ISvo_Signal* signal, ISvo_Machine* machine, const std::vector<ElementRunSpeed>* runSpeeds,
               IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel);

  virtual bool MakeNativeSpectrum();
  virtual bool MakeEnvelopeSpectrum(int kind, const GUID& id);
  virtual bool MakeWave(int kind, DataRecord* record, int mode, double low, double high);
  virtual bool MakeEnvelope(int kind, DataRecord* record, double low, double high);
  virtual bool MakeSpectrum(int kind);
  virtual int32_t GetCount() const = 0;
  virtual double GetStartX() const = 0;
  virtual double GetEndX() const = 0;
  virtual double GetStepX() const = 0;
  // The host's values (null without data).
  virtual const float* GetRawData() const;
  virtual double GetLowFrequency() const { return low_; }
  virtual double GetHighFrequency() const { return high_; }
  virtual double GetDuration() const { return 0.0; }
  virtual bool ApplySpectrumParameters();
  virtual void ClearFiltered(bool withPlain);
  virtual void ClearEnvelopes();
  virtual bool SyncEnvelopes();
  virtual bool SyncFilters();
  virtual void CollectWaves(int kind, std::vector<const DataRecord*>& out);
  virtual void CollectSpectra(int kind, int type, std::vector<const DataRecord*>& out, const GUID& id);

  // family 0 spectrum, 1 waveform; id a filter or envelope (null: the plain curve).
  bool GetData(int family, int kind, const DataRecord** out, const GUID& id);
  bool GetCepstrum(int kind, const DataRecord** out);
  const SignalRunSpeed* FindRunSpeed(LONG ident) const;
  double MaxRunSpeed() const;
  void UpdateOrderBands(LONG runSpeedIdent);
  bool GetBandRange(double* low, double* high) const;
  QString GetLabel(LANGID language) const;
  // The band instances of the point's definitions with their bounds (0x80003008 for a band type
  // other than 1, 2, 3); SetBands puts them in place.
  HRESULT ComputeBands(const BandDefinition* first, size_t count, std::vector<BandInstance>& out) const;
  void SetBands(std::vector<BandInstance> bands) { bands_ = std::move(bands); }

  // ---- Identity and texts ----
  ISvo_Signal* hostSignal() const { return signal_.get(); }
  bool stale = false;
  LONG dataId() const { return dataId_; }
  int32_t signalKind() const { return signalKind_; }  // 1 waveform, 0 spectrum
  int32_t unitCode() const { return unitCode_; }
  int nativeKind() const { return UnitKindOfCode(unitCode_); }
  DATE dateTime() const { return dateTime_; }
  LONG machineIdent() const { return machineIdent_; }
  LONG elementIdent() const { return elementIdent_; }
  LONG pointIdent() const { return pointIdent_; }
  const std::u16string& machineName() const { return machineName_; }
  const std::u16string& elementName() const { return elementName_; }
  const std::u16string& pointName() const { return pointName_; }
  const std::u16string& shopName() const { return texts_[0]; }
  // 0 plant, 1 station, 2 shop, 3 machine.
  const std::u16string& prefix(int i) const { return texts_[1 + i]; }
  ULONG code(int i) const { return codes_[i]; }
  LONG pointNumber() const { return pointNumber_; }
  LONG direction() const { return direction_; }
  const std::u16string& suffix() const { return suffix_; }
  const std::vector<SignalRunSpeed>& runSpeeds() const { return runSpeeds_; }
  std::vector<SignalRunSpeed>& runSpeeds() { return runSpeeds_; }
  const std::vector<BandInstance>& bands() const { return bands_; }
  IZeltDict_SpectrumProp* spectrumSettings() const { return spectrumSettings_.get(); }
  // The host's waveform settings (none for a spectrum).
  IZeltDict_WaveProp* waveSettings() const { return waveProp(); }

  // The records (for the panes and the tests).
  const DataRecord& spectrumRecord(int kind) const { return spectra_[kind]; }
  const DataRecord& waveRecord(int kind) const { return waves_[kind]; }
  const std::vector<IdRecord>& filteredWaves(int kind) const { return filtered_[kind]; }
  const std::vector<IdRecord>& envelopes(int group, int kind) const { return envelopes_[group][kind]; }

  // The display attributes (not owned) and the array.
  void setSpectrumParams(qx::chart::FourierParams* p) { spectrumParams_ = p; }
  void setWaveAttr(CSV_WaveAttr* w) { waveAttr_ = w; }
  void setArray(CSV_DOSignalArray* a) { array_ = a; }

 protected:
  explicit CSV_DOSignal(int32_t kind);
  bool hasData() const { return data_ != nullptr; }
  int system() const;
  int targetCode(int kind) const;
  IZeltDict_WaveProp* waveProp() const;
  // The lines a waveform's spectrum keeps: from max(wave low, 2 df) to the last line.
  struct SpectrumCut {
    int64_t first = 0;  // index of the first line kept in the whole spectrum
    int64_t count = 0;
    double x0 = 0.0, dx = 0.0;
  };
  bool CutOf(IFloatArray* full, SpectrumCut* cut) const;
  // Truncation of a waveform's spectrum into an array of its own (the whole one kept: the band
  // values read it).
  bool TruncateSpectrum(DataRecord& r);
  bool MakeFilteredWave(int kind, IdRecord& r);
  bool MakeEnvelopeWave(int kind, IdRecord& r);
  bool MakeCepstrum(int kind);
  const qx::chart::ItemDef* findDefinition(const qx::chart::ItemList* list, const GUID& id) const;
  static void syncRecords(std::vector<IdRecord>& records, const qx::chart::ItemList& defs, bool keepPlain);
  bool bandBounds(const BandDefinition& d, BandInstance& b) const;

  qx::ComPtr<ISvo_Signal> signal_;
  qx::ComPtr<IFloatArray> data_;             // the host's data
  qx::ComPtr<IZeltDict_SignalProp> settings_;  // the host's signal settings
  qx::ComPtr<IZeltDict_WaveProp2> waveSettings_;
  qx::ComPtr<IZeltDict_SpectrumProp> spectrumSettings_;  // the host's, or a waveform's own
  std::array<std::u16string, 5> texts_;
  std::array<ULONG, 4> codes_{};
  LONG machineIdent_ = -1;
  LONG elementIdent_ = -1;
  LONG pointIdent_ = -1;
  std::u16string machineName_, elementName_, pointName_;
  LONG pointNumber_ = -1;
  LONG direction_ = 0;
  std::u16string suffix_;
  DATE dateTime_ = 0.0;
  LONG dataId_ = -1;
  int32_t signalKind_;
  int32_t unitCode_ = 2;
  std::vector<SignalRunSpeed> runSpeeds_;
  std::array<DataRecord, kUnitKinds> spectra_;
  std::array<DataRecord, kUnitKinds> waves_;
  std::array<std::vector<IdRecord>, kUnitKinds> filtered_;
  std::array<std::array<std::vector<IdRecord>, kUnitKinds>, 2> envelopes_;
  std::array<DataRecord, kUnitKinds> cepstra_;
  std::vector<BandInstance> bands_;
  DataRecord display_;  // the plain spectrum handed out by CollectSpectra
  qx::chart::FourierParams* spectrumParams_ = nullptr;
  CSV_WaveAttr* waveAttr_ = nullptr;
  CSV_DOSignalArray* array_ = nullptr;
  int32_t samples_ = 0;
  int32_t lines_ = 0;
  double low_ = 0.0;
  double high_ = 0.0;
  double dt_ = 0.0;
  double duration_ = 0.0;
  LONG valueType_ = 0;
  LONG windowType_ = 0;
};

class CSV_DOWave final : public CSV_DOSignal {
 public:
  // Every kind's filtered waves start with the plain wave's record.
  CSV_DOWave() : CSV_DOSignal(1) {
    for (auto& v : filtered_) v.emplace_back();
  }
  HRESULT Init(ISvo_Wave* wave, ISvo_Machine* machine, const std::vector<ElementRunSpeed>* runSpeeds,
               IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel);

  int32_t GetCount() const override { return samples_; }
  double GetStartX() const override { return 0.0; }
  double GetEndX() const override { return GetDuration() + GetStartX(); }
  double GetStepX() const override { return dt_; }
  double GetDuration() const override { return duration_; }
  int32_t samples() const { return samples_; }
};

class CSV_DOSpectrum final : public CSV_DOSignal {
 public:
  CSV_DOSpectrum() : CSV_DOSignal(0) {}
  HRESULT Init(ISvo_Spectrum* spectrum, ISvo_Machine* machine, const std::vector<ElementRunSpeed>* runSpeeds,
               IZeltDict_Description* element, IZeltDict_PointProp* point, LONG channel);

  bool MakeNativeSpectrum() override { return false; }
  bool MakeEnvelope(int, DataRecord*, double, double) override { return false; }
  int32_t GetCount() const override { return lines_; }
  double GetStartX() const override { return GetLowFrequency(); }
  double GetEndX() const override { return GetHighFrequency(); }
  double GetStepX() const override { return lines_ > 1 ? high_ / lines_ : 0.0; }
  bool ApplySpectrumParameters() override { return true; }
  bool SyncEnvelopes() override { return true; }
  bool SyncFilters() override { return true; }
  void ClearFiltered(bool) override {}
  void ClearEnvelopes() override {}
  void CollectWaves(int, std::vector<const DataRecord*>& out) override { out.clear(); }
  virtual bool HasOwnWave() const { return false; }
  int32_t lines() const { return lines_; }
  LONG valueType() const { return valueType_; }
  LONG windowType() const { return windowType_; }
};

}  // namespace svo
