// The data of the amplitude-phase view: the host's measure tracks in a collection of references
// (CZadudAR_Data, the IZadudAR_Data a host talks to), the control's own measures built from them
// at every commit (CTV_SignalArray of CTV_Measure) and the data controller that owns both and
// knows when an update is in progress (CTV_DOController).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZeltDict_DomainObjects/track.h"
#include "Zelt_TVO/Zelt_TVO.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "dispobject.h"
#include "qx/comptr.h"

namespace tvo {

// ---- The parameter block ----
inline constexpr size_t kParameterBlockBytes = 31;
inline constexpr uint16_t kParameterBlockMagic = 0x5A5A;
inline constexpr int32_t kParameterBlockVersion = 1;

// The six words from offset 6: first limit present, first limit (single), second limit present,
// second limit, two further words.
struct TV_ParameterBlock {
  std::array<uint32_t, 6> words{};
  bool firstPresent() const { return words[0] != 0; }
  bool secondPresent() const { return words[2] != 0; }
  float firstLimit() const;
  float secondLimit() const;
};

// The 31 bytes read: E_INVALIDARG for a wrong magic or version, or for present limits whose
// second lies below the first; else the words.
HRESULT ParseParameterBlock(const uint8_t (&bytes)[kParameterBlockBytes], TV_ParameterBlock* block);
// The block's bytes read from the object of a VT_UNKNOWN (ISequentialStream): a stream that ends
// early reads as zeros beyond its end; an object that is no stream, or whose read fails,
// E_INVALIDARG.
HRESULT ReadParameterBlock(IUnknown* object, uint8_t (&bytes)[kParameterBlockBytes]);

// ---- Measures ----
class CTV_BodeAttr;
class CTV_NyquistAttr;

// A measure holds a counted reference to its track, so the base mark that a rebuild carries over
// follows that object and never an address the host reuses.
class CTV_Measure {
 public:
  // Keeps the index and the track; reads its records and attributes. E_INVALIDARG without a track;
  // the first failing call ends the load with its error.
  HRESULT Load(IZeltDict_TrackData* track, ULONG index);
  // The same, keeping the reference it is handed.
  HRESULT Load(qx::ComPtr<IZeltDict_TrackData> track, ULONG index);
  // The same for a track of the dictionary, read through the objects it holds (the records get
  // the measure's reference, the attributes are read without one).
  HRESULT Load(qx::ComPtr<IZeltDict_TrackDataInProc> track, ULONG index);

  ULONG Position() const { return position_; }
  bool active = false;
  IZeltDict_TrackData* Track() const { return track_.get(); }
  IZeltDict_TrackRecords* Records() const { return records_.get(); }
  DATE dataTime = 0;
  LONG dataId = 0;
  LONG localeId = 0;
  // The base (reference) chart; shown in the chart (the list's check box).
  bool base = false;
  bool shown = true;
  // The options' settings (not owned).
  CTV_BodeAttr* bodeAttr = nullptr;
  CTV_NyquistAttr* nyquistAttr = nullptr;

  // The records (amplitude, phase, frequency), in ascending frequency; null and 0 without any.
  const TrackRecord_tag* RecordArray() const;
  LONG RecordCount() const;
  // The first and the last record's frequency; 0 without records.
  float LowFrequency() const;
  float HighFrequency() const;
  // The record of a frequency: the one of that frequency, else the last one below it; -1 without
  // records or for a frequency outside [first, last] (binary search).
  LONG FindRecord(double frequency) const;

 private:
  HRESULT readAttributes(IZeltDict_DataAttributes* attrs);

  ULONG position_ = 0;
  qx::ComPtr<IZeltDict_TrackData> track_;
  qx::ComPtr<IZeltDict_TrackRecords> records_;
};

// The record of a frequency in each of `count` measures (as FindRecord; -1 for a null measure),
// searched side by side.
void FindRecords(const CTV_Measure* const* measures, size_t count, double frequency, LONG* records);

class CTV_SignalArray {
 public:
  // Rebuilds the measures from the data object in its order, keeping the active one and the base
  // mark (the last marked) on their tracks; the first failing call ends the build (the measures
  // loaded so far stay). E_INVALIDARG without one.
  HRESULT Build(IZadudAR_Data* data);
  // The same from the data object's collection of tracks, each asked once for its track.
  HRESULT BuildFromTracks(IZeltCommon_ObjectRefArray* tracks);
  // Destroys the measures from the last to the first.
  void Clear();
  // The settings given to every new measure.
  void SetDataAttrs(CTV_BodeAttr* bode, CTV_NyquistAttr* nyquist) {
    bode_ = bode;
    nyquist_ = nyquist;
  }
  size_t size() const { return measures_.size(); }
  CTV_Measure* at(size_t i) const { return const_cast<CTV_Measure*>(&measures_[i]); }
  // Whether the pointer is one of the array's measures.
  bool Contains(const CTV_Measure* measure) const;

 private:
  // The build of both: next(i, measure) loads the new measure from element i.
  template <class Next>
  HRESULT build(LONG count, Next next);

  // One block, reserved for the whole build: the measures keep their addresses until the next.
  std::vector<CTV_Measure> measures_;
  CTV_BodeAttr* bode_ = nullptr;
  CTV_NyquistAttr* nyquist_ = nullptr;
};

class CTV_DOControllerBase;

// ---- The data object ----
class CZadudAR_Data final : public CTV_DispObject<CZadudAR_Data, IZadudAR_Data> {
 public:
  static qx::DispTable<CZadudAR_Data> dispTable();

  // Without a controller S_FALSE; else the controller's commit.
  HRESULT Commit() override;
  HRESULT DefineParameter(IZeltDict_ParamProp* pVal, VARIANT vtParameter) override;
  HRESULT Count(LONG* pCount) override;
  HRESULT Add(IDispatch* pData) override;
  HRESULT GetAt(LONG idx, IDispatch** pData) override;
  HRESULT RemoveAt(LONG idx) override;

  // Late binding: the parameter as IDispatch.
  HRESULT dDefineParameter(IDispatch* pVal, VARIANT vtParameter);

  // E_POINTER for null.
  HRESULT SetDataController(CTV_DOControllerBase* controller);
  void ClearDataController() { dataController_ = nullptr; }
  // S_FALSE without a parameter; else the VisibleName of its Description, or the first failure.
  HRESULT GetParameterName(std::u16string* name);
  const uint32_t* ParameterBlock() const { return block_.words.data(); }
  IZeltDict_ParamProp* ParamProp() const { return param_.get(); }
  IZeltCommon_ObjectRefArray* Collection() const { return measures_.get(); }

 private:
  friend class CTV_DispObject<CZadudAR_Data, IZadudAR_Data>;
  CZadudAR_Data();
  ~CZadudAR_Data() override = default;

  CTV_DOControllerBase* dataController_ = nullptr;
  qx::ComPtr<IZeltDict_ParamProp> param_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> measures_;
  TV_ParameterBlock block_;
};

// ---- The data controller ----
class CTV_DOControllerBase {
 public:
  CTV_DOControllerBase();
  virtual ~CTV_DOControllerBase();
  CTV_DOControllerBase(const CTV_DOControllerBase&) = delete;
  CTV_DOControllerBase& operator=(const CTV_DOControllerBase&) = delete;

  // E_POINTER for null; the data object (made when missing) with a new reference.
  virtual HRESULT GetData(IZadudAR_Data** ppData);
  // Rebuilds the measures and tells the owner; the update flag is cleared in every case.
  virtual HRESULT Commit();
  // Removes the measure whose track's ID is id and commits; false when none has it.
  bool DeleteMeasureById(LONG id);

  bool UpdateInProgress() const { return updating_; }
  void SetUpdateInProgress() { updating_ = true; }
  CTV_SignalArray& Measures() { return measures_; }
  // The options' Bode and Nyquist settings, handed to the measures.
  void SetDataAttrs(CTV_BodeAttr* bode, CTV_NyquistAttr* nyquist) { measures_.SetDataAttrs(bode, nyquist); }
  CZadudAR_Data* DataObject() const { return data_; }

 protected:
  // The owner's OnDataCommitted; E_POINTER without an owner.
  virtual HRESULT NotifyCommitted() = 0;
  virtual bool HasOwner() const = 0;

 private:
  HRESULT ensureData();
  CZadudAR_Data* data_ = nullptr;  // one reference
  bool updating_ = false;
  CTV_SignalArray measures_;
};

template <class TOwner>
class CTV_DOController final : public CTV_DOControllerBase {
 public:
  explicit CTV_DOController(TOwner* owner) : owner_(owner) {}
  ~CTV_DOController() override { SetUpdateInProgress(); }

 protected:
  HRESULT NotifyCommitted() override { return owner_ ? owner_->OnDataCommitted() : E_POINTER; }
  bool HasOwner() const override { return owner_ != nullptr; }

 private:
  TOwner* owner_;
};

}  // namespace tvo
