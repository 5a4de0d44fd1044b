// Waveform settings (WaveProp) and band-pass filter (Filter) property classes.
//
// Marshal order: the flag set, then
//   WaveProp  Description, UnitType, UserData, Samples, HighFrequency, Averaging, LowFrequency
//   Filter    Description, UserData, PassBandSetupType, LowerCutoffFreq, UpperCutoffFreq,
//             CentralFreq, PassBand, then the octave and third-octave tables (object fields)
#include <cmath>

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "core/class_members.h"
#include "core/property.h"
#include "qx/com.h"
#include "signal/signal_common.h"

namespace zdo {
namespace {

// ---- WaveProp ----
constexpr int kSamplesBit = 3;
// These two bits are also the indexes of Samples and HighFrequency in kWaveFields, and the
// computed times are read through them, so they must follow any reordering of that table.
constexpr int kHighFrequencyBit = 4;
// Keys for values that are computed and not stored. They are a separate numbering from the field
// indexes: kDtKey is 0, yet it has nothing to do with field 0, Description.
enum WaveKey : int { kDtKey, kTKey, kTnKey };
// The position of an entry is its field index and also its flag bit. The dispatch tables, the
// property macros and the bit constants above repeat these numbers, so inserting or moving an
// entry means changing all of them together.
constexpr FieldDef kWaveFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IEN_UNIT_TYPES, &CLSID_EN_UNIT_TYPES),       // 1 UnitType
    objectField(IID_IDispatch, nullptr),                         // 2 UserData
    integerField(),                                              // 3 Samples
    realField(),                                                 // 4 HighFrequency, Hz
    objectField(IID_IZeltDict_Averaging, &CLSID_Averaging),      // 5 Averaging
    realField(),                                                 // 6 LowFrequency, Hz
};
// Field indexes in the order they travel in the stream, here the same as the table order. Writer
// and reader must agree on it, so a change breaks exchange with a peer that has the old order.
constexpr uint8_t kWaveOrder[] = {0, 1, 2, 3, 4, 5, 6};
// The last number of a stored property is its field index, while Dt, T and tn carry a WaveKey
// instead and are answered by memberGetReal and memberGetRealAt.
constexpr auto kWavePropsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_SIGNAL_TYPE(EN_SIGNAL_TYPE_Wave),
    ZDO_DISP_OBJECT(UnitType, 0xFB6, 1), ZDO_DISP_OBJECT(UserData, 0xFB7, 2), ZDO_DISP_LONG(Samples, 0xFD3, 3),
    ZDO_DISP_REAL(HighFrequency, 0xFD4, 4), ZDO_DISP_OBJECT(Averaging, 0xFD5, 5),
    ZDO_DISP_MEMBER_GET_REAL(Dt, 0xFD6, kDtKey), ZDO_DISP_MEMBER_GET_REAL(T, 0xFD7, kTKey),
    ZDO_DISP_MEMBER_GET_REAL_AT(tn, 0xFD8, kTnKey), ZDO_DISP_REAL(LowFrequency, 0xFD9, 6));
// The computed Dt, T and tn have no entry here, since nothing is stored for them that could
// change. The dispatch ids are separate from those of the properties: Description is 7 here and
// 0xFA1 above.
constexpr auto kWaveFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(UnitType, 0x1B, 1),
    ZDO_DISP_FLAG(UserData, 0x1C, 2), ZDO_DISP_FLAG(Samples, 0x39, 3), ZDO_DISP_FLAG(HighFrequency, 0x3A, 4),
    ZDO_DISP_FLAG(Averaging, 0x3B, 5), ZDO_DISP_FLAG(LowFrequency, 0x3C, 6));

// Stores the settings through the PropertyClass pattern and adds three read-only times worked out
// from Samples and HighFrequency. Nothing is cached, so a new HighFrequency or Samples shows in
// the next call of Dt, T or tn.
class WaveProp final : public PropertyClass<WaveProp, IZeltDict_WaveProp2, IZeltDict_WaveProp2_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    // Built once, on the first call, and then shared by the instances. It refers to the tables
    // above, which therefore need static storage.
    static const ClassDef def{&CLSID_WaveProp, kWaveFields, kWaveOrder,
                              dispView(kWavePropsTable, IID_IZeltDict_WaveProp2, u"IZeltDict_WaveProp2"),
                              dispView(kWaveFlagsTable, IID_IZeltDict_WaveProp2_ModFlags,
                                       u"IZeltDict_WaveProp2_ModFlags")};
    return def;
  }
  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_SIGNAL_TYPE(EN_SIGNAL_TYPE_Wave)
  ZDO_OBJECT_PROPERTY(UnitType, 1, IEN_UNIT_TYPES)
  ZDO_OBJECT_PROPERTY(UserData, 2, IDispatch)
  ZDO_LONG_PROPERTY(Samples, 3)
  ZDO_REAL_PROPERTY(HighFrequency, 4)
  ZDO_OBJECT_PROPERTY(Averaging, 5, IZeltDict_Averaging)
  ZDO_REAL_PROPERTY(LowFrequency, 6)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(UnitType, 1)
  ZDO_FLAG_ACCESSOR(UserData, 2)
  ZDO_FLAG_ACCESSOR(Samples, 3)
  ZDO_FLAG_ACCESSOR(HighFrequency, 4)
  ZDO_FLAG_ACCESSOR(Averaging, 5)
  ZDO_FLAG_ACCESSOR(LowFrequency, 6)

  // The sampling rate is 2.56 times the upper frequency of the band.
  HRESULT Dt(FLOAT* v) override {
    // With HighFrequency 1000 the rate is 2560 samples a second and Dt gives 1/2560 = 0.000390625
    // s.
    if (!v) return E_POINTER;
    const double dt = dtSeconds();
    *v = static_cast<FLOAT>(dt);
    // S_FALSE tells the caller that the 0 written to v means no upper frequency is set, not a real
    // sampling interval.
    return dt == 0.0 ? S_FALSE : S_OK;
  }
  // The length of the whole record: 2048 samples at HighFrequency 1000 give 2048 / 2560 = 0.8 s.
  // Without an upper frequency or without samples the answer is 0 with S_OK, unlike Dt, which
  // reports S_FALSE.
  HRESULT T(FLOAT* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<FLOAT>(samples() * dtSeconds());
    return S_OK;
  }
  // A negative n is accepted and gives a negative time.
  HRESULT tn(LONG n, FLOAT* v) override {
    if (!v) return E_POINTER;
    // Indexes count from 0, so n equal to Samples is already refused: with 2048 samples the last
    // valid index is 2047, one interval before T. While Samples is 0, even n = 0 is refused.
    if (n >= samples()) return E_INVALIDARG;
    *v = static_cast<FLOAT>(n * dtSeconds());
    return S_OK;
  }

 protected:
  // Late-bound reads end in the same methods as direct calls, so both routes give the same values
  // and the same result codes, including the S_FALSE of Dt.
  HRESULT memberGetReal(int key, FLOAT* v) override {
    return key == kDtKey ? Dt(v) : key == kTKey ? T(v) : DISP_E_MEMBERNOTFOUND;
  }
  // Kept apart from memberGetReal because tn takes an index besides its out pointer.
  HRESULT memberGetRealAt(int key, LONG n, FLOAT* v) override {
    return key == kTnKey ? tn(n, v) : DISP_E_MEMBERNOTFOUND;
  }

 private:
  LONG samples() {
    LONG n = 0;
    // The result code is dropped on purpose of the default: n starts at 0, so a read that writes
    // nothing counts as no samples.
    getLong(kSamplesBit, &n);
    return n;
  }
  double dtSeconds() {
    FLOAT hf = 0;
    getReal(kHighFrequencyBit, &hf);
    // The test for 0 keeps the division from giving infinity, and callers take 0 as "unknown". The
    // work is done in double and narrowed to FLOAT after the multiplication by the sample count or
    // index, so rounding of the interval does not grow with it.
    return hf == 0.0f ? 0.0 : 1.0 / (static_cast<double>(hf) * 2.56);
  }
};

// ---- Filter ----
// Bits: 0 Description, 1 UserData, 2 PassBandSetupType (set: a setup type is assigned),
// 3 LowerCutoffFreq, 4 UpperCutoffFreq, 5 CentralFreq, 6 PassBand.
constexpr int kUserDataBit = 1;
// This flag does more than mark a change: setupType refuses every frequency access while it is
// clear, and put_PassBandSetupType refuses a new type while it is set.
constexpr int kSetupBit = 2;
constexpr int kLowerBit = 3;
constexpr int kUpperBit = 4;
constexpr int kCentralBit = 5;
constexpr int kBandBit = 6;
// Dispatch keys, not flag bits. Some happen to match (kLowerKey and kLowerBit are both 3), others
// do not (kCentralKey is 1, kCentralBit is 5), so the two must not be exchanged.
enum FilterKey : int { kSetupKey, kCentralKey, kBandKey, kLowerKey, kUpperKey, kOctaveKey, kThirdOctaveKey };

// Nominal midband frequencies (Hz) of the octave and third-octave bands (IEC 61260, ISO 266
// preferred numbers).
constexpr FLOAT kOctaveCentres[] = {16, 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// There are three entries for each octave, with the octave centre in the middle: octave entry i
// equals entry 3 * i + 1 here. For i = 6 that is entry 19, and both hold 1000.
constexpr FLOAT kThirdOctaveCentres[] = {12.5, 16,   20,   25,   31.5, 40,   50,   63,    80,    100,   125,
                                         160,  200,  250,  315,  400,  500,  630,  800,   1000,  1250,  1600,
                                         2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// As in WaveProp, the position is the field index and the flag bit. The four frequencies are
// stored whether or not the current setup type uses them; which of them count is decided in
// Filter::frequency.
constexpr FieldDef kFilterFields[] = {
    objectField(IID_IZeltDict_Description, &CLSID_Description),  // 0 Description
    objectField(IID_IDispatch, nullptr),                         // 1 UserData
    objectField(IID_IEN_BANDSETUP_TYPE, nullptr),                // 2 PassBandSetupType
    realField(),                                                 // 3 LowerCutoffFreq, Hz
    realField(),                                                 // 4 UpperCutoffFreq, Hz
    realField(),                                                 // 5 CentralFreq, Hz
    realField(),                                                 // 6 PassBand, Hz
};
// The two octave tables are not listed because they are members of Filter and not fields; its
// IMarshal methods append them after these.
constexpr uint8_t kFilterOrder[] = {0, 1, 2, 3, 4, 5, 6};
// Description and UserData go straight to their fields. The rest carry a FilterKey, so that
// late-bound access passes through the setup-type rules of the Filter methods and cannot reach the
// stored numbers directly.
constexpr auto kFilterTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_MEMBER_OBJECT(PassBandSetupType, 0xFB5, kSetupKey),
    ZDO_DISP_MEMBER_REAL(CentralFreq, 0xFB6, kCentralKey), ZDO_DISP_MEMBER_REAL(PassBand, 0xFB7, kBandKey),
    ZDO_DISP_MEMBER_REAL(LowerCutoffFreq, 0xFB8, kLowerKey), ZDO_DISP_MEMBER_REAL(UpperCutoffFreq, 0xFB9, kUpperKey),
    ZDO_DISP_MEMBER_GET_OBJECT(OctaveCentralFreqArray1, 0xFBA, kOctaveKey),
    ZDO_DISP_MEMBER_GET_OBJECT(OctaveCentralFreqArray1_3, 0xFBB, kThirdOctaveKey),
    ZDO_DISP_OBJECT(UserData, 0xFBC, 1));
// The last number is the flag bit and does not follow the order of the ids: CentralFreq has id
// 0x1B but bit 5.
constexpr auto kFilterFlagsTable = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(CentralFreq, 0x1B, 5),
    ZDO_DISP_FLAG(PassBand, 0x1C, 6), ZDO_DISP_FLAG(LowerCutoffFreq, 0x1D, 3), ZDO_DISP_FLAG(UpperCutoffFreq, 0x1E, 4));

// A float array holding the values, as IOLEFloatArray.
HRESULT makeTable(std::span<const FLOAT> values, qx::ComPtr<IOLEFloatArray>& out) {
  // Holds the array during filling. On every early return it releases the array and leaves out
  // untouched; on success the reference taken by the final QueryInterface keeps the array alive.
  qx::ComPtr<IFloatArray> a;
  HRESULT hr = CoCreateInstance(CLSID_FloatArray, nullptr, CLSCTX_INPROC_SERVER, IID_IFloatArray, a.put_void());
  if (FAILED(hr)) return hr;
  // Alloc must come before Ary, since the copy below writes values.size() elements through the
  // pointer Ary returns.
  if (FAILED(hr = a->Alloc(static_cast<ULONG>(values.size())))) return hr;
  FLOAT* dst = a->Ary();
  if (!dst) return E_OUTOFMEMORY;
  std::copy(values.begin(), values.end(), dst);
  return a->QueryInterface(IID_IOLEFloatArray, out.put_void());
}

// A band-pass filter described by one of four setup types. The type decides which pair of
// frequencies is stored and which is derived, so it has to be assigned before any frequency can be
// read or written. The object also owns the two tables of nominal centres, which are made in init
// or replaced by UnmarshalInterface.
class Filter final : public PropertyClass<Filter, IZeltDict_Filter, IZeltDict_Filter_ModFlags> {
  using TableHelper = CMarshalHelperCComInterfaceMemberT<IOLEFloatArray>;

 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef() {
    static const ClassDef def{&CLSID_Filter, kFilterFields, kFilterOrder,
                              dispView(kFilterTable, IID_IZeltDict_Filter, u"IZeltDict_Filter"),
                              dispView(kFilterFlagsTable, IID_IZeltDict_Filter_ModFlags, u"IZeltDict_Filter_ModFlags")};
    return def;
  }
  // The two tables; a Filter cannot be made without them.
  HRESULT init() {
    // Must run once after construction and before the object is handed out, as createFilter does.
    // If the second table fails the first stays set, which does no harm because createFilter then
    // drops the object.
    HRESULT hr = makeTable(kOctaveCentres, octave_);
    return FAILED(hr) ? hr : makeTable(kThirdOctaveCentres, thirdOctave_);
  }

  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_OBJECT_PROPERTY(UserData, 1, IDispatch)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(UserData, kUserDataBit)
  ZDO_FLAG_ACCESSOR(PassBandSetupType, kSetupBit)
  ZDO_FLAG_ACCESSOR(CentralFreq, kCentralBit)
  ZDO_FLAG_ACCESSOR(PassBand, kBandBit)
  ZDO_FLAG_ACCESSOR(LowerCutoffFreq, kLowerBit)
  ZDO_FLAG_ACCESSOR(UpperCutoffFreq, kUpperBit)

  // The held wrapper, or null when none; a null out pointer is not an error here.
  HRESULT get_PassBandSetupType(IEN_BANDSETUP_TYPE** v) override {
    if (!v) return S_OK;
    HRESULT hr = getObject(kSetupBit, reinterpret_cast<void**>(v));
    // An empty property comes back from getObject as E_FAIL with a null pointer, and that pair
    // alone is turned into success. Other failures pass through unchanged.
    return hr == E_FAIL && !*v ? S_OK : hr;
  }
  // Assigned once: a second assignment needs the flag cleared first.
  HRESULT put_PassBandSetupType(IEN_BANDSETUP_TYPE* v) override {
    VARIANT_BOOL assigned = VARIANT_FALSE;
    getFlag(kSetupBit, &assigned);
    // Null is refused even when nothing is assigned yet, so this method cannot be used to empty
    // the property.
    if (assigned || !v) return E_INVALIDARG;
    ULONG type = 0;
    HRESULT hr = v->OLE_GetValue(&type);
    if (FAILED(hr)) return hr;
    // Checked before anything is stored, so a refused type leaves the filter as it was. Types 1 to
    // 4 pass; 0 and 5 are refused.
    if (type < kFilterSetupCentreBand || type > kFilterSetupCutoffs) return E_INVALIDARG;
    return putObject(kSetupBit, v);
  }

  // The eight frequency accessors differ in their bit alone; frequency and store apply the setup
  // type to it.
  HRESULT get_CentralFreq(FLOAT* v) override { return frequency(kCentralBit, v); }
  HRESULT put_CentralFreq(FLOAT v) override { return store(kCentralBit, v); }
  HRESULT get_PassBand(FLOAT* v) override { return frequency(kBandBit, v); }
  HRESULT put_PassBand(FLOAT v) override { return store(kBandBit, v); }
  HRESULT get_LowerCutoffFreq(FLOAT* v) override { return frequency(kLowerBit, v); }
  HRESULT put_LowerCutoffFreq(FLOAT v) override { return store(kLowerBit, v); }
  HRESULT get_UpperCutoffFreq(FLOAT* v) override { return frequency(kUpperBit, v); }
  HRESULT put_UpperCutoffFreq(FLOAT v) override { return store(kUpperBit, v); }
  HRESULT get_OctaveCentralFreqArray1(IOLEFloatArray** v) override { return table(octave_, v); }
  HRESULT get_OctaveCentralFreqArray1_3(IOLEFloatArray** v) override { return table(thirdOctave_, v); }

  // ---- IMarshal: the pattern's fields, then the two tables ----
  HRESULT GetMarshalSizeMax(REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags, DWORD* pSize) override {
    HRESULT hr = PropertyObject::GetMarshalSizeMax(riid, pv, ctx, pvCtx, flags, pSize);
    // Summed in 64 bits so that adding the tables cannot wrap a DWORD; clampSize brings the total
    // back to the caller's type. After a failure the loop adds 0 and *pSize is not overwritten
    // here.
    uint64_t total = SUCCEEDED(hr) ? *pSize : 0;
    for (IOLEFloatArray* t : {octave_.get(), thirdOctave_.get()}) {
      uint64_t n = 0;
      if (SUCCEEDED(hr)) hr = TableHelper::size(t, IID_IOLEFloatArray, ctx, pvCtx, flags, &n);
      total += n;
    }
    if (SUCCEEDED(hr)) *pSize = zvo::clampSize(total);
    return hr;
  }
  HRESULT MarshalInterface(IStream* pStm, REFIID riid, void* pv, DWORD ctx, void* pvCtx, DWORD flags) override {
    HRESULT hr = PropertyObject::MarshalInterface(pStm, riid, pv, ctx, pvCtx, flags);
    // Octave first, then third-octave. UnmarshalInterface reads in the same order, and as both
    // have the same type in the stream, a swap on one side would go unnoticed and exchange the
    // tables.
    if (SUCCEEDED(hr)) hr = TableHelper::write(pStm, octave_.get(), IID_IOLEFloatArray, ctx, pvCtx, flags);
    if (SUCCEEDED(hr)) hr = TableHelper::write(pStm, thirdOctave_.get(), IID_IOLEFloatArray, ctx, pvCtx, flags);
    return hr;
  }
  // A Filter always carries its tables: a stream without them is refused.
  HRESULT UnmarshalInterface(IStream* pStm, REFIID riid, void** ppv) override {
    if (!pStm || !ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<IUnknown> self;
    // Asks for IUnknown and not for riid, because the caller's interface is to be given out after
    // the tables have been read as well. self releases this reference on return.
    HRESULT hr = PropertyObject::UnmarshalInterface(pStm, IID_IUnknown, self.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IOLEFloatArray> octave, third;
    if (FAILED(hr = TableHelper::read(pStm, IID_IOLEFloatArray, octave))) return hr;
    if (FAILED(hr = TableHelper::read(pStm, IID_IOLEFloatArray, third))) return hr;
    // Both tables are read into locals first, so a missing or damaged one leaves the tables this
    // object already has in place.
    if (!octave || !third) return RPC_E_INVALID_DATA;
    octave_ = std::move(octave);
    thirdOctave_ = std::move(third);
    return identity()->QueryInterface(riid, ppv);
  }

 protected:
  HRESULT memberGetReal(int key, FLOAT* v) override {
    switch (key) {
      case kCentralKey: return get_CentralFreq(v);
      case kBandKey: return get_PassBand(v);
      case kLowerKey: return get_LowerCutoffFreq(v);
      case kUpperKey: return get_UpperCutoffFreq(v);
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT memberPutReal(int key, FLOAT v) override {
    switch (key) {
      case kCentralKey: return put_CentralFreq(v);
      case kBandKey: return put_PassBand(v);
      case kLowerKey: return put_LowerCutoffFreq(v);
      case kUpperKey: return put_UpperCutoffFreq(v);
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  // The casts treat the typed pointers as IDispatch pointers without adjustment, which holds as
  // long as both interfaces derive from IDispatch as their first base.
  HRESULT memberGetObject(int key, IDispatch** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    switch (key) {
      case kSetupKey: return get_PassBandSetupType(reinterpret_cast<IEN_BANDSETUP_TYPE**>(v));
      case kOctaveKey: return get_OctaveCentralFreqArray1(reinterpret_cast<IOLEFloatArray**>(v));
      case kThirdOctaveKey: return get_OctaveCentralFreqArray1_3(reinterpret_cast<IOLEFloatArray**>(v));
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT memberPutObject(int key, IDispatch* v) override {
    if (key != kSetupKey) return DISP_E_MEMBERNOTFOUND;
    qx::ComPtr<IEN_BANDSETUP_TYPE> typed;
    // A null argument skips the query and reaches put_PassBandSetupType as null, which answers
    // E_INVALIDARG.
    if (v) {
      HRESULT hr = v->QueryInterface(IID_IEN_BANDSETUP_TYPE, typed.put_void());
      if (FAILED(hr)) return hr;
    }
    return put_PassBandSetupType(typed.get());
  }

 private:
  // The assigned setup type: E_INVALIDARG while none is assigned (flag 2 clear) or held; the
  // wrapper's own failure is returned as it is.
  HRESULT setupType(LONG* type) {
    VARIANT_BOOL assigned = VARIANT_FALSE;
    getFlag(kSetupBit, &assigned);
    if (!assigned) return E_INVALIDARG;
    qx::ComPtr<IEN_BANDSETUP_TYPE> setup;
    if (FAILED(getObject(kSetupBit, setup.put_void())) || !setup) return E_INVALIDARG;
    // The wrapper is asked anew on each access, so the range checked at assignment is not taken
    // for granted; frequency and store both check the value again.
    ULONG value = 0;
    HRESULT hr = setup->OLE_GetValue(&value);
    if (FAILED(hr)) return hr;
    *type = static_cast<LONG>(value);
    return S_OK;
  }
  FLOAT stored(int bit) {
    FLOAT f = 0;
    // A read that writes nothing leaves 0, so a frequency not yet set enters the formulas as 0.
    getReal(bit, &f);
    return f;
  }
  // What the getter of `bit` answers under the current setup type: the stored value, or one
  // derived from the stored values of the others (factors as the instruments use them, not
  // sqrt(2) or 2^(1/6)), in extended precision.
  HRESULT frequency(int bit, FLOAT* v) {
    LONG type = 0;
    // The type is checked before the pointer: with no type assigned, even a null v gives
    // E_INVALIDARG and not E_POINTER.
    HRESULT hr = setupType(&type);
    if (FAILED(hr)) return hr;
    if (!v) return E_POINTER;
    const long double c = stored(kCentralBit), b = stored(kBandBit), l = stored(kLowerBit), u = stored(kUpperBit);
    long double r = 0;
    switch (type) {
      case kFilterSetupCentreBand:
      case kFilterSetupOctave:
      case kFilterSetupThirdOctave: {
        // With centre 1000 an octave runs from 707 to 1414 and a third octave from 890 to 1120.
        // PassBand still answers the stored bandwidth for these types; it is not worked out from
        // the two edges.
        const long double lowFactor = type == kFilterSetupOctave ? 0.707L : 0.89L;
        const long double highFactor = type == kFilterSetupOctave ? 1.414L : 1.12L;
        // For the centre-and-band type the edges lie half a bandwidth either side: centre 1000 and
        // band 200 give 900 and 1100.
        if (bit == kCentralBit) r = c;
        else if (bit == kBandBit) r = b;
        else if (type == kFilterSetupCentreBand) r = bit == kLowerBit ? c - b * 0.5L : c + b * 0.5L;
        else r = c * (bit == kLowerBit ? lowFactor : highFactor);
        break;
      }
      case kFilterSetupCutoffs:
        // The reverse case: cut-offs 100 and 300 give centre 200 and bandwidth 200. A stored
        // centre or bandwidth is ignored here.
        if (bit == kCentralBit) r = (l + u) * 0.5L;
        else if (bit == kBandBit) r = u - l;
        else r = bit == kLowerBit ? l : u;
        break;
      default: return E_INVALIDARG;
    }
    *v = static_cast<FLOAT>(r);
    return S_OK;
  }
  // Stores a frequency that the setup type keeps (types 1 to 3: centre and bandwidth; type 4:
  // the cut-offs); the derived ones are refused with E_NOTIMPL and nothing changes.
  HRESULT store(int bit, FLOAT value) {
    LONG type = 0;
    HRESULT hr = setupType(&type);
    if (FAILED(hr)) return hr;
    if (type < kFilterSetupCentreBand || type > kFilterSetupCutoffs) return E_INVALIDARG;
    const bool storesCentre = type != kFilterSetupCutoffs;
    const bool centreField = bit == kCentralBit || bit == kBandBit;
    // Refuses when the kind of field and the kind of type differ. Under type 4, CentralFreq gives
    // false != true and is refused; under type 2, CentralFreq gives true != true, which is false,
    // and is stored.
    if (storesCentre != centreField) return E_NOTIMPL;
    return putReal(bit, value);
  }
  // Hands out a counted reference to the filter's own array, not a copy; the caller has to release
  // it.
  static HRESULT table(const qx::ComPtr<IOLEFloatArray>& t, IOLEFloatArray** v) {
    if (!v) return E_POINTER;
    *v = t.get();
    if (!*v) return E_FAIL;
    (*v)->AddRef();
    return S_OK;
  }

  qx::ComPtr<IOLEFloatArray> octave_;
  qx::ComPtr<IOLEFloatArray> thirdOctave_;
};

// As createPropertyObject, with the tables made before the object is handed out.
HRESULT createFilter(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The COM rule for aggregation: the outer object must ask for IUnknown, because it needs the
  // inner unknown to control the lifetime of the part it contains.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  if (!Filter::classDef().wellFormed()) return E_UNEXPECTED;
  Filter* obj = new (std::nothrow) Filter(outer);
  if (!obj) return E_OUTOFMEMORY;
  obj->createDefaults();
  IUnknown* inner = obj->innerUnknown();
  // Failure of init skips the query, so *ppv stays null.
  HRESULT hr = obj->init();
  if (SUCCEEDED(hr)) hr = inner->QueryInterface(riid, ppv);
  // Gives up the creation reference on both paths. After a successful query the caller's reference
  // keeps the object; otherwise this destroys it.
  inner->Release();
  return hr;
}

}  // namespace
}  // namespace zdo

// WaveProp is served by the general factory function, while Filter needs its own because its
// tables can fail to be made. The macros stand outside the namespaces, hence the qualified names.
ZDO_REGISTER_CLASS(WaveProp, CLSID_WaveProp, &zdo::createPropertyObject<zdo::WaveProp>)
ZDO_REGISTER_CLASS(Filter, CLSID_Filter, &zdo::createFilter)
