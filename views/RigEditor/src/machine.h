// The machine data objects: elements, points (with their signal, filter and transducer records
// and the views onto them), control parameters and transducer models, with the operations the
// grid and the snapshot format call directly.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "meobject.h"
#include "values.h"

namespace rigeditor {

class MemStream;

// Private identities: the same pointer as the object's own interface.
DEFINE_GUID(IID_CElementArray, 0x32756B6C, 0x7186, 0x4A67, 0xAA, 0x8A, 0xA2, 0xED, 0x8D, 0x51, 0x78, 0x69);
DEFINE_GUID(IID_CElement, 0x13D0132E, 0x5A18, 0x44C8, 0xB1, 0x66, 0x11, 0x62, 0xED, 0xAB, 0x51, 0xF0);
DEFINE_GUID(IID_CPointArray, 0x8624EF15, 0x045B, 0x4A43, 0xA1, 0x46, 0xC4, 0xC8, 0x8E, 0xC1, 0xCB, 0x01);
DEFINE_GUID(IID_CPoint, 0x7EE4BD6C, 0x4ABE, 0x4205, 0x8C, 0x33, 0x6E, 0x43, 0x2F, 0x57, 0xD8, 0xAB);
DEFINE_GUID(IID_CSignal, 0xE1246F24, 0x8B62, 0x4110, 0xA2, 0x2A, 0xBA, 0x2E, 0x49, 0x81, 0x64, 0xC7);
DEFINE_GUID(IID_CFilter, 0x058B0DAE, 0xA48F, 0x443D, 0xA4, 0xC9, 0x08, 0x6B, 0xD7, 0x95, 0xB7, 0x01);
DEFINE_GUID(IID_CTransducer, 0x8A440E63, 0x36AC, 0x41BC, 0xB3, 0x88, 0x0B, 0x13, 0x32, 0xE5, 0xAA, 0xC4);
DEFINE_GUID(IID_CParameterArray, 0x9B2A950C, 0x290B, 0x40FB, 0x95, 0xB0, 0xAA, 0xF0, 0x83, 0xE9, 0x26, 0xF2);
DEFINE_GUID(IID_CParameter, 0x9FAC29F8, 0x5FA0, 0x40A3, 0x8F, 0xC5, 0xEE, 0x12, 0xFD, 0xD3, 0x5F, 0xD5);
DEFINE_GUID(IID_CTransModelArray, 0x58010DE0, 0x2A71, 0x4612, 0xBF, 0x6D, 0xD3, 0x1B, 0xF5, 0xE4, 0x8F, 0x24);
DEFINE_GUID(IID_CTransModel, 0xE582D8BF, 0x078C, 0x4124, 0x86, 0x74, 0xF9, 0xB2, 0xD3, 0x72, 0xF4, 0x01);

// ---- Records: the snapshot's byte layout on a little-endian machine, field for field ----
static_assert(std::endian::native == std::endian::little, "the records are the snapshot's little-endian bytes");

struct PointRecord {
  char description[128];
  char name[64];
  uint32_t changed;
  uint32_t channels;
  uint32_t number;
  uint32_t direction[2];
  char label[4];
  uint32_t rotation;
};
struct FilterRecord {
  uint32_t type;
  float centralFrequency;
};
struct SignalRecord {
  uint32_t signalType;
  uint32_t unitType;
  uint32_t samples;
  float highFrequency;
  float lowFrequency;
  uint32_t averageType;
  uint32_t averageCount;
  uint32_t averageSync;
  uint32_t window;
  uint32_t lines;
  uint32_t overlap;
  uint32_t spectrumAveraging;
  uint32_t spectrumSync;
};
struct TransducerRecord {
  uint32_t modelId;
  float sensitivity;
  float displacement;
  char serial[32];
};
struct ParameterRecord {
  char description[128];
  char name[64];
  uint32_t changed;
  uint32_t bandParam;
  uint32_t rangeType;
  uint32_t unitType;
  float centralFrequency;
  uint32_t harmonic;
  float lowFrequency;
  float highFrequency;
  int32_t calculated;
  float highWarning;
  float highAlarm;
  float lowWarning;
  float lowAlarm;
  float levelD;
  float levelS;
  uint32_t timeInterval;
  uint32_t controlMask;
};
static_assert(sizeof(PointRecord) == 220 && sizeof(FilterRecord) == 8 && sizeof(SignalRecord) == 52 &&
              sizeof(TransducerRecord) == 44 && sizeof(ParameterRecord) == 260);

inline constexpr size_t kNameSize = 64, kDescriptionSize = 128;
inline constexpr HRESULT kBufferOverflow = static_cast<HRESULT>(0x8007006F);

// The user-data blob of a point or parameter.
class UserData {
 public:
  HRESULT set(const BYTE* data, ULONG size);
  HRESULT get(BYTE* buffer, ULONG* size) const;
  bool empty() const noexcept { return bytes_.empty(); }
  const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
  void assign(std::vector<uint8_t> bytes) noexcept { bytes_ = std::move(bytes); }
  std::vector<uint8_t>& mutableBytes() noexcept { return bytes_; }
  void clear() noexcept { bytes_ = {}; }

 private:
  std::vector<uint8_t> bytes_;
};

// ---- Transducer models ----

class CTransModel final : public MeObject<CTransModel, ITransModel> {
 public:
  using Interface = ITransModel;
  static const IID& privateId() { return IID_CTransModel; }
  static qx::DispTable<CTransModel> dispTable();

  HRESULT get_ModelID(ULONG* p) override;
  HRESULT put_ModelID(ULONG v) override;
  HRESULT get_TypeName(BSTR* p) override;
  HRESULT put_TypeName(BSTR v) override;
  HRESULT get_SensitivityUnit(ULONG* p) override;
  HRESULT put_SensitivityUnit(ULONG v) override;
  HRESULT get_SensorUnit(ULONG* p) override;
  HRESULT put_SensorUnit(ULONG v) override;
  HRESULT get_SensitivityDef(FLOAT* p) override;
  HRESULT put_SensitivityDef(FLOAT v) override;
  HRESULT get_DisplacementDef(FLOAT* p) override;
  HRESULT put_DisplacementDef(FLOAT v) override;
  HRESULT get_SerialNumberDef(BSTR* p) override;
  HRESULT put_SerialNumberDef(BSTR v) override;

  ULONG modelId() const noexcept { return modelId_; }
  const std::string& typeName() const noexcept { return typeName_; }

 private:
  ULONG modelId_ = EN_INVALID_TRANSDUCER;
  std::string typeName_ = "-";
  ULONG sensitivityUnit_ = 0;
  ULONG sensorUnit_ = 0;
  FLOAT sensitivityDef_ = 0;
  FLOAT displacementDef_ = 0;
  std::string serialNumberDef_ = "-";
};

// The array object shared by the four arrays: entries in order, one reference each.
template <class T, class I, class Item, class ItemI>
class ObjectArray : public MeObject<T, I> {
 public:
  HRESULT GetSize(LONG* p) override {
    if (!p) return E_INVALIDARG;
    *p = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT DeleteAt(LONG index) override {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  HRESULT GetAt(LONG index, ItemI** pp) override {
    if (!pp || index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    return handOut(items_[static_cast<size_t>(index)], pp);
  }
  HRESULT Add(ItemI** pp) override {
    if (!pp) return T::kNullAddResult;
    *pp = nullptr;
    qx::ComPtr<Item> item = static_cast<T*>(this)->makeItem();
    if (!item) return E_FAIL;
    if (!append(item)) return E_FAIL;
    return handOut(item, pp);
  }

  size_t size() const noexcept { return items_.size(); }
  Item* at(size_t index) const noexcept { return index < items_.size() ? items_[index].get() : nullptr; }
  const std::vector<qx::ComPtr<Item>>& items() const noexcept { return items_; }
  std::vector<qx::ComPtr<Item>>& mutableItems() noexcept { return items_; }
  bool append(qx::ComPtr<Item> item) {
    try {
      items_.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Removes count entries from start (clipped to the end; nothing for count <= 0), the last
  // first; the number removed.
  LONG deleteRange(LONG start, LONG count) {
    if (start < 0 || count <= 0 || static_cast<size_t>(start) >= items_.size()) return 0;
    const LONG n = static_cast<LONG>(std::min<size_t>(static_cast<size_t>(count), items_.size() - start));
    for (LONG i = start + n - 1; i >= start; --i) DeleteAt(i);
    return n;
  }

 private:
  std::vector<qx::ComPtr<Item>> items_;
};

class CTransModelArray final : public ObjectArray<CTransModelArray, ITransModelArray, CTransModel, ITransModel> {
 public:
  using Interface = ITransModelArray;
  static const IID& privateId() { return IID_CTransModelArray; }
  static qx::DispTable<CTransModelArray> dispTable();
  static constexpr HRESULT kNullAddResult = E_INVALIDARG;

  // A new array holds the model that stands for no transducer; null when memory is short.
  static qx::ComPtr<CTransModelArray> createWithNone();
  qx::ComPtr<CTransModel> makeItem() { return CTransModel::create(); }
  HRESULT GetByType(ULONG modelId, ITransModel** pp) override;
  // Clears the list and adds (ModelID, TypeName) of every model; a later model replaces an
  // earlier one of the same id.
  void fillList(NameIdList& list) const;
};

// ---- Parameters ----

class CParameter final : public MeObject<CParameter, IParameter> {
 public:
  using Interface = IParameter;
  static const IID& privateId() { return IID_CParameter; }
  static qx::DispTable<CParameter> dispTable();
  CParameter() noexcept;
  // A parameter whose record the caller fills at once (the snapshot reader), left uninitialised.
  struct Unfilled {};
  explicit CParameter(Unfilled) noexcept {}

  HRESULT get_Name(BSTR* p) override;
  HRESULT put_Name(BSTR v) override;
  HRESULT get_Description(BSTR* p) override;
  HRESULT put_Description(BSTR v) override;
  HRESULT GetChanged(ULONG* p) override;
  HRESULT SetChanged(ULONG mask) override;
  HRESULT get_BandParam(ULONG* p) override;
  HRESULT put_BandParam(ULONG v) override;
  HRESULT get_UnitType(ULONG* p) override;
  HRESULT put_UnitType(ULONG v) override;
  HRESULT get_HighFrequency(FLOAT* p) override;
  HRESULT put_HighFrequency(FLOAT v) override;
  HRESULT get_CentralFrequency(FLOAT* p) override;
  HRESULT put_CentralFrequency(FLOAT v) override;
  HRESULT get_CentralFrequencyN(ULONG* p) override;
  HRESULT put_CentralFrequencyN(ULONG v) override;
  HRESULT get_LowFrequency(FLOAT* p) override;
  HRESULT put_LowFrequency(FLOAT v) override;
  HRESULT get_Calculated(LONG* p) override;
  HRESULT put_Calculated(LONG v) override;
  HRESULT get_HighAlarmLevel(FLOAT* p) override;
  HRESULT put_HighAlarmLevel(FLOAT v) override;
  HRESULT get_HighWarningLevel(FLOAT* p) override;
  HRESULT put_HighWarningLevel(FLOAT v) override;
  HRESULT get_LowWarningLevel(FLOAT* p) override;
  HRESULT put_LowWarningLevel(FLOAT v) override;
  HRESULT get_LowAlarmLevel(FLOAT* p) override;
  HRESULT put_LowAlarmLevel(FLOAT v) override;
  HRESULT get_LevelD(FLOAT* p) override;
  HRESULT put_LevelD(FLOAT v) override;
  HRESULT get_LevelS(FLOAT* p) override;
  HRESULT put_LevelS(FLOAT v) override;
  HRESULT get_TimeInterval(ULONG* p) override;
  HRESULT put_TimeInterval(ULONG v) override;
  HRESULT ControlMask(ULONG* p) override;
  HRESULT ClearControlMask(ULONG mask) override;
  HRESULT get_CentralFreqType(ULONG* p) override;
  HRESULT put_CentralFreqType(ULONG v) override;
  HRESULT get_BandRangesType(ULONG* p) override;
  HRESULT put_BandRangesType(ULONG v) override;
  HRESULT SetUserData(const BYTE* data, ULONG size) override;
  HRESULT GetUserData(BYTE* buffer, ULONG* size) override;

  ParameterRecord& record() noexcept { return rec_; }
  const ParameterRecord& record() const noexcept { return rec_; }
  UserData& userData() noexcept { return userData_; }
  const UserData& userData() const noexcept { return userData_; }
  std::string_view name() const noexcept;
  void setName(std::string_view name) noexcept;

  // Copies the whole record of src; the mask becomes src's mask with the bits of every value
  // that differed before the copy (and the target's mask of before).
  void copyMarking(const CParameter& src);
  // Copies the fields named by the bits (name, range type, unit, frequencies, calculated, the set
  // points with their control bits); BandParam never; the bits are OR-ed into the mask.
  void copyFields(const CParameter& src, ULONG bits);

 private:
  HRESULT setLevel(float& field, FLOAT v, ULONG bit);
  ParameterRecord rec_;
  UserData userData_;
};

class CParameterArray final
    : public ObjectArray<CParameterArray, IParameterArray, CParameter, IParameter> {
 public:
  using Interface = IParameterArray;
  static const IID& privateId() { return IID_CParameterArray; }
  static qx::DispTable<CParameterArray> dispTable();
  static constexpr HRESULT kNullAddResult = E_FAIL;
  qx::ComPtr<CParameter> makeItem() { return CParameter::create(); }

  // Not empty and unused by any other parameter of the array (except is the one being named).
  bool isValidName(std::string_view name, const CParameter* except = nullptr) const;
  // The name when valid, else the first valid of base1, base2, ... (base: name without its
  // trailing digits, shortened so that base and counter fit 63 bytes).
  std::string uniqueName(std::string_view name, const CParameter* except = nullptr) const;
  // Moves every parameter of src in at index (appended past the end), each renamed to a unique
  // name; src is left empty.
  void insertFrom(CParameterArray& src, size_t index);
  // Releases all own parameters and appends copies of src's (copy marking what differs).
  bool replaceWithCopies(const CParameterArray& src);
  // A new array holding the same parameter objects of the clipped range.
  qx::ComPtr<CParameterArray> copyRange(LONG start, LONG count) const;
  // Gives every parameter whose unit differs the unit and the unit bit; with exceptPeaks, bands
  // of range type 4 or 5 keep theirs. Whether any changed.
  bool setUnitOfAll(ULONG unit, bool exceptPeaks);
  // Whether the parameters to add (their range types as bit n for type n) keep at most one Pk-Pk
  // and one Peak parameter; changing is the parameter being changed, not counted.
  bool peaksUnique(ULONG rangeTypeSet, const CParameter* changing) const;
};

// ---- Points ----

class CPoint;

// A view onto one or two records of a point. The point unbinds its views when it is destroyed;
// an unbound view answers E_FAIL.
class CFilter final : public MeObject<CFilter, IFilter> {
 public:
  using Interface = IFilter;
  static const IID& privateId() { return IID_CFilter; }
  static qx::DispTable<CFilter> dispTable();

  HRESULT get_Type(ULONG* p) override;
  HRESULT put_Type(ULONG v) override;
  HRESULT get_CentralFrequency(FLOAT* p) override;
  HRESULT put_CentralFrequency(FLOAT v) override;

  void bind(FilterRecord* rec) noexcept { rec_ = rec; }
  // Whether the grid shows the point's filter row hidden (not part of the point's data).
  bool hiddenRow = false;

 private:
  FilterRecord* rec_ = nullptr;
};

class CSignal final : public MeObject<CSignal, ISignal> {
 public:
  using Interface = ISignal;
  static const IID& privateId() { return IID_CSignal; }
  static qx::DispTable<CSignal> dispTable();
  ~CSignal() override;

  HRESULT get_SignalType(ULONG* p) override;
  HRESULT put_SignalType(ULONG v) override;
  HRESULT get_UnitType(ULONG* p) override;
  HRESULT put_UnitType(ULONG v) override;
  HRESULT get_Samples(ULONG* p) override;
  HRESULT put_Samples(ULONG v) override;
  HRESULT get_HighFrequency(FLOAT* p) override;
  HRESULT put_HighFrequency(FLOAT v) override;
  HRESULT get_LowFrequency(FLOAT* p) override;
  HRESULT put_LowFrequency(FLOAT v) override;
  HRESULT get_AverageType(ULONG* p) override;
  HRESULT put_AverageType(ULONG v) override;
  HRESULT get_AverageCount(ULONG* p) override;
  HRESULT put_AverageCount(ULONG v) override;
  HRESULT get_AverageSync(ULONG* p) override;
  HRESULT put_AverageSync(ULONG v) override;
  HRESULT get_SpectrumWindow(ULONG* p) override;
  HRESULT put_SpectrumWindow(ULONG v) override;
  HRESULT get_SpectrumAveraging(ULONG* p) override;
  HRESULT put_SpectrumAveraging(ULONG v) override;
  HRESULT get_SpectrumSync(ULONG* p) override;
  HRESULT put_SpectrumSync(ULONG v) override;
  HRESULT get_Lines(ULONG* p) override;
  HRESULT put_Lines(ULONG v) override;
  HRESULT get_OverlapPercent(ULONG* p) override;
  HRESULT put_OverlapPercent(ULONG v) override;
  HRESULT GetFilter(IFilter** pp) override;

  void bind(SignalRecord* signal, FilterRecord* filter) noexcept;

 private:
  template <class V>
  HRESULT get(V SignalRecord::*field, V* p) const;
  template <class V>
  HRESULT put(V SignalRecord::*field, V v);
  SignalRecord* rec_ = nullptr;
  FilterRecord* filterRec_ = nullptr;
  qx::ComPtr<CFilter> filter_;
};

class CTransducer final : public MeObject<CTransducer, ITransducer> {
 public:
  using Interface = ITransducer;
  static const IID& privateId() { return IID_CTransducer; }
  static qx::DispTable<CTransducer> dispTable();

  HRESULT get_ModelID(ULONG* p) override;
  HRESULT put_ModelID(ULONG v) override;
  HRESULT get_SensitivityVal(FLOAT* p) override;
  HRESULT put_SensitivityVal(FLOAT v) override;
  HRESULT get_DisplacementVal(FLOAT* p) override;
  HRESULT put_DisplacementVal(FLOAT v) override;
  HRESULT get_SerialNumber(BSTR* p) override;
  HRESULT put_SerialNumber(BSTR v) override;

  void bind(TransducerRecord* rec) noexcept { rec_ = rec; }

 private:
  TransducerRecord* rec_ = nullptr;
};

// Grid rows of a laid-out point.
struct PointRows {
  LONG first = 0;
  LONG count = 0;
  LONG secondChannel = 0;
  LONG filter = 0;
};

class CPoint final : public MeObject<CPoint, IPoint> {
 public:
  using Interface = IPoint;
  static const IID& privateId() { return IID_CPoint; }
  static qx::DispTable<CPoint> dispTable();
  CPoint() noexcept;
  ~CPoint() override;

  HRESULT get_Name(BSTR* p) override;
  HRESULT put_Name(BSTR v) override;
  HRESULT get_Description(BSTR* p) override;
  HRESULT put_Description(BSTR v) override;
  HRESULT GetChanged(ULONG* p) override;
  HRESULT SetChanged(ULONG mask) override;
  HRESULT get_Channels(ULONG* p) override;
  HRESULT put_Channels(ULONG v) override;
  HRESULT get_PointNumber(ULONG* p) override;
  HRESULT put_PointNumber(ULONG v) override;
  HRESULT GetDirection(ULONG channel, ULONG* p) override;
  HRESULT SetDirection(ULONG channel, ULONG v) override;
  HRESULT get_Label(BSTR* p) override;
  HRESULT put_Label(BSTR v) override;
  HRESULT get_Rotation(ULONG* p) override;
  HRESULT put_Rotation(ULONG v) override;
  HRESULT Signal(ISignal** pp) override;
  HRESULT Transducer(ULONG channel, ITransducer** pp) override;
  HRESULT Control(IParameterArray** pp) override;
  HRESULT SetUserData(const BYTE* data, ULONG size) override;
  HRESULT GetUserData(BYTE* buffer, ULONG* size) override;

  PointRecord& record() noexcept { return rec_; }
  const PointRecord& record() const noexcept { return rec_; }
  FilterRecord& filter() noexcept { return filter_; }
  const FilterRecord& filter() const noexcept { return filter_; }
  SignalRecord& signal() noexcept { return signal_; }
  const SignalRecord& signal() const noexcept { return signal_; }
  TransducerRecord& transducer(size_t channel) noexcept { return transducers_[channel]; }
  const TransducerRecord& transducer(size_t channel) const noexcept { return transducers_[channel]; }
  UserData& userData() noexcept { return userData_; }
  const UserData& userData() const noexcept { return userData_; }
  std::string_view name() const noexcept;
  void setName(std::string_view name) noexcept;

  // The parameter array (created on demand; null when it cannot be made) and the one there is.
  CParameterArray* parameters();
  CParameterArray* existingParameters() const noexcept { return control_.get(); }
  size_t parameterCount() const noexcept { return control_ ? control_->size() : 0; }
  void setParameters(qx::ComPtr<CParameterArray> parameters) noexcept { control_ = std::move(parameters); }
  // Before the point is filled anew in place: it lets go of the views it handed out (they answer
  // E_FAIL, as those of a destroyed point do) and of its rows.
  void dropViews() noexcept;

  // Lays the point out from row; the next free row.
  LONG layout(LONG row);
  const PointRows& rows() const noexcept { return rows_; }
  LONG rowsPerParameter() const noexcept;
  LONG rowOfParameter(const CParameter* p) const noexcept;
  LONG parameterAtRow(LONG row) const noexcept;  // -1 for none
  bool holdsRow(LONG row) const noexcept;
  LONG channelAtRow(LONG row) const noexcept;
  // The edges of the envelope filter's band around its central frequency.
  void filterBand(double* low, double* high) const noexcept;

  // Copies the records of src (not its user data) and replaces the parameters by copies of src's.
  bool copyFrom(const CPoint& src);
  // Copies the fields of the bits (not the filter) and ORs the bits into the mask.
  void copyFields(const CPoint& src, ULONG bits);
  // Moves the parameters of src in at index with this point's unit (that of its first parameter,
  // else of its signal) and unique names; src is left empty.
  void insertParameters(CParameterArray& src, size_t index);

 private:
  PointRecord rec_;
  FilterRecord filter_;
  SignalRecord signal_;
  TransducerRecord transducers_[2];
  UserData userData_;
  PointRows rows_;
  qx::ComPtr<CSignal> signalView_;
  qx::ComPtr<CTransducer> transducerViews_[2];
  qx::ComPtr<CParameterArray> control_;
};

class CPointArray final : public ObjectArray<CPointArray, IPointArray, CPoint, IPoint> {
 public:
  using Interface = IPointArray;
  static const IID& privateId() { return IID_CPointArray; }
  static qx::DispTable<CPointArray> dispTable();
  static constexpr HRESULT kNullAddResult = E_INVALIDARG;
  qx::ComPtr<CPoint> makeItem() { return CPoint::create(); }
};

// ---- Elements ----

class CElement final : public MeObject<CElement, IElement> {
 public:
  using Interface = IElement;
  static const IID& privateId() { return IID_CElement; }
  static qx::DispTable<CElement> dispTable();

  HRESULT get_Name(BSTR* p) override;
  HRESULT put_Name(BSTR v) override;
  HRESULT get_Description(BSTR* p) override;
  HRESULT put_Description(BSTR v) override;
  HRESULT GetPoints(IPointArray** pp) override;
  HRESULT get_Convolute(LONG* p) override;
  HRESULT put_Convolute(LONG v) override;
  HRESULT GetRotationTypes(INameIDArray** pp) override;

  CPointArray* points();  // created on demand; null when it cannot be made
  CPointArray* existingPoints() const noexcept { return points_.get(); }
  size_t pointCount() const noexcept { return points_ ? points_->size() : 0; }
  CPoint* pointAt(size_t index) const noexcept { return points_ ? points_->at(index) : nullptr; }
  CPoint* firstPoint() const noexcept { return pointAt(0); }
  bool appendPoint(qx::ComPtr<CPoint> point);
  LONG convolute() const noexcept { return convolute_; }
  const std::string& name() const noexcept { return name_; }

  // Not empty, not "N" followed only by digits, and unused by any other point of the element.
  bool isValidPointName(std::string_view name, const CPoint* except = nullptr) const;
  // The first valid of base1, base2, ... (base: name without its trailing digits); the name
  // itself is never tried.
  std::string uniquePointName(std::string_view name, const CPoint* except = nullptr) const;
  // Moves the points of src in at index (appended at the end), renamed when asked; src is left empty.
  void insertPoints(CPointArray& src, size_t index, bool rename);
  LONG deletePoints(LONG start, LONG count);
  // A new element holding the same point objects of the clipped range; null when it cannot be made.
  qx::ComPtr<CElement> copyPoints(LONG start, LONG count);

  LONG firstRow = 0;
  LONG lastRow = 0;

 private:
  std::string name_;
  std::string description_;
  LONG convolute_ = 0;
  qx::ComPtr<CPointArray> points_;
  qx::ComPtr<CNameIDArray> rotationTypes_;
};

class CElementArray final : public ObjectArray<CElementArray, IElementArray, CElement, IElement> {
 public:
  using Interface = IElementArray;
  static const IID& privateId() { return IID_CElementArray; }
  static qx::DispTable<CElementArray> dispTable();
  static constexpr HRESULT kNullAddResult = E_INVALIDARG;
  qx::ComPtr<CElement> makeItem() { return CElement::create(); }

  // Lays out every element and point; the last row, at least 1.
  LONG layoutRows();
  // Numbers all points from 1 across the elements.
  void numberPoints();
};

}  // namespace rigeditor
