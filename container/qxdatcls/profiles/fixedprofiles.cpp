// The fixed-size viewer configuration profiles: a record of N bytes that is its own stored form
// (32-bit little-endian words), streamed, copied and handed out through GetPtr unchanged. Only
// the trend calculation and trend-show records have defaults; the others start zeroed.
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "ZeltValueObjects/MarshalMBV.h"
#include "mbv/marshaled.h"
#include "profiles/profiles.h"
#include "qx/bytes.h"
#include "qx/comptr.h"
#include "qxdatcls/profiles.h"

namespace qxdatcls {
namespace {

// One profile class: its own interface, class identifier, record size and the leading words of
// a new record (the rest is zero).
template <class I, const CLSID& Clsid, ULONG Size, size_t NDefaults = 0>
struct ProfileKind {
  using Itf = I;
  // Class identifier and size belong to the type and can be read without an object. The defaults
  // are the one thing held per object, which is why TFixedProfile takes a constant of the kind as
  // well as the kind itself.
  static constexpr const CLSID& clsid = Clsid;
  static constexpr ULONG size = Size;
  std::array<uint32_t, NDefaults> defaults{};
};

// K is bound by reference to one of the namespace-level constants below, so the defaults are fixed
// at compile time and a profile object stores no pointer to them.
template <class Kind, const Kind& K>
class TFixedProfile final : public TUnknownT<TMarshaledObject, typename Kind::Itf> {
  using Itf = typename Kind::Itf;
  using Base = TUnknownT<TMarshaledObject, Itf>;
  static constexpr ULONG kSize = Kind::size;

 public:
  // Word i goes to byte 4 * i over the zeroed record. For the trend calculation, ten words fill
  // bytes 0 to 39, with the bits of 0.85f, word 5, at byte 20. The record must hold at least four
  // bytes per default: 40 there, 12 for trend show. Without defaults the loop does not run and the
  // record stays zero.
  explicit TFixedProfile(IUnknown* outer = nullptr) : Base(outer) {
    for (size_t i = 0; i < K.defaults.size(); ++i) qx::putU32(m_record + 4 * i, K.defaults[i]);
  }

  // The id compared is that of the interface, not of the class. The three trend-show profiles
  // share ITrendShowConfigProfile and answer alike here; GetClassId is what tells them apart.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == QX_UUIDOF(Itf)) return TUnknown::ReturnInterface(static_cast<Itf*>(this), ppv);
    return Base::NondelegatingQueryInterface(riid, ppv);
  }

  // Hands out the live record, not a copy. What a client writes through the pointer is what
  // WriteStream, Clone and a later Assign from this object will see, and no size or content check
  // stands in between. The pointer is good only as long as the object lives, so the client must
  // keep its reference.
  void* GetPtr() override { return m_record; }

  const CLSID* GetClassId() override { return &Kind::clsid; }
  // The base's share comes first in the sum because ReadStream and WriteStream both run the base
  // before the record. A change to what is streamed has to be made in these three methods
  // together.
  ULONG GetStreamMaxSize() override { return TMarshaledObject::GetStreamMaxSize() + kSize; }

  // Exactly the record's bytes; whatever follows them in the stream (an older, longer value of a
  // stored property) is not this profile's and stays unread.
  HRESULT ReadStream(IStream* stm) override {
    HRESULT hr = TMarshaledObject::ReadStream(stm);
    if (FAILED(hr)) return hr;
    // The bytes land in a local buffer first, so a stream that ends or fails partway leaves the
    // current record whole. Reading into m_record directly would mix old and new words.
    uint8_t in[kSize];
    if (FAILED(hr = zvo::readBytes(stm, in, kSize))) return hr;
    std::memcpy(m_record, in, kSize);
    return S_OK;
  }
  HRESULT WriteStream(IStream* stm) override {
    HRESULT hr = TMarshaledObject::WriteStream(stm);
    if (FAILED(hr)) return hr;
    // The record goes out as it lies in memory, without conversion, since its words are already
    // kept in stored byte order. Code that fills it through GetPtr has to keep to that order.
    return zvo::writeBytes(stm, m_record, kSize);
  }

  HRESULT Clone(REFIID iid, void** ppobj) override {
    // The constructor puts the defaults into the copy, and the copy of the full record then
    // overwrites them, so zeros set by a client survive cloning. No outer object is passed: the
    // clone is independent of the one this profile may be part of.
    auto* copy = new (std::nothrow) TFixedProfile();
    if (copy) std::memcpy(copy->m_record, m_record, kSize);
    return TMarshaledObject::HandOutClone(copy, iid, ppobj);
  }

  // Any object answering the same interface is a source: the three trend-show profiles take one
  // another's records.
  HRESULT Assign(IUnknown* pobj) override {
    HRESULT hr = TMarshaledObject::Assign(pobj);
    if (FAILED(hr)) return hr;
    qx::ComPtr<Itf> src;
    if (FAILED(hr = pobj->QueryInterface(QX_UUIDOF(Itf), src.put_void()))) return hr;
    // kSize bytes are read from this pointer, so a source must hold a record of at least that
    // length; the interface has no way to ask for its size. The trend-show profiles meet this
    // because they share kTrendShowProfileSize. A null pointer ends the call with the record
    // unchanged.
    const void* from = src->GetPtr();
    if (!from) return E_POINTER;
    // Assigning an object to itself yields the same address, and memcpy must not be given
    // overlapping ranges.
    if (from != m_record) std::memcpy(m_record, from, kSize);
    return S_OK;
  }

 private:
  // Aligned so that clients may view it as a record with 64-bit fields (the interval record's
  // FILETIME values).
  alignas(8) uint8_t m_record[kSize] = {};
};

using ColorKind = ProfileKind<IColorConfigProfile, CLSID_ColorConfigProfile, kColorProfileSize>;
using SpectrumConfigKind = ProfileKind<ISpectrumConfigProfile, CLSID_SpectrumConfigProfile, kSpectrumConfigProfileSize>;
using WaveConfigKind = ProfileKind<IWaveConfigProfile, CLSID_WaveConfigProfile, kWaveConfigProfileSize>;
using ParamConfigKind = ProfileKind<IParamConfigProfile, CLSID_ParamConfigProfile, kParamConfigProfileSize>;
using GeneralViewKind = ProfileKind<IGeneralViewSetupProfile, CLSID_GeneralViewSetupProfile, kGeneralViewProfileSize>;
using SpectrumViewKind =
    ProfileKind<ISpectrumViewSetupProfile, CLSID_SpectrumViewSetupProfile, kSpectrumViewProfileSize>;
using WaveViewKind = ProfileKind<IWaveViewSetupProfile, CLSID_WaveViewSetupProfile, kWaveViewProfileSize>;
using SpectrumCursorKind =
    ProfileKind<ISpectrumCursorSetupProfile, CLSID_SpectrumCursorSetupProfile, kSpectrumCursorProfileSize>;
using WaveCursorKind = ProfileKind<IWaveCursorSetupProfile, CLSID_WaveCursorSetupProfile, kWaveCursorProfileSize>;
using ParamCursorKind = ProfileKind<IParamCursorSetupProfile, CLSID_ParamCursorSetupProfile, kParamCursorProfileSize>;
using LabelsKind = ProfileKind<ILabelsSetupProfile, CLSID_LabelsSetupProfile, kLabelsProfileSize>;
using SizeKind = ProfileKind<ISizeConfigProfile, CLSID_SizeConfigProfile, kSizeProfileSize>;
using IntervKind = ProfileKind<IIntervConfigProfile, CLSID_IntervConfigProfile, kIntervProfileRecordSize>;
using TrendCalcKind = ProfileKind<ITrendCalcSetupProfile, CLSID_TrendCalcSetupProfile, kTrendCalcProfileSize, 10>;
// The class identifier stays open while interface, size and number of defaults are fixed, so three
// classes come from one kind and their records are interchangeable.
template <const CLSID& Clsid>
using TrendShowKind = ProfileKind<ITrendShowConfigProfile, Clsid, kTrendShowProfileSize, 3>;

// The constants without an initialiser carry no defaults, but they are still needed: the second
// template argument of TFixedProfile must refer to an existing object of the kind.
constexpr ColorKind kColor{};
constexpr SpectrumConfigKind kSpectrumConfig{};
constexpr WaveConfigKind kWaveConfig{};
constexpr ParamConfigKind kParamConfig{};
constexpr GeneralViewKind kGeneralView{};
constexpr SpectrumViewKind kSpectrumView{};
constexpr WaveViewKind kWaveView{};
constexpr SpectrumCursorKind kSpectrumCursor{};
constexpr WaveCursorKind kWaveCursor{};
constexpr ParamCursorKind kParamCursor{};
constexpr LabelsKind kLabels{};
constexpr SizeKind kSizeProfile{};
constexpr IntervKind kInterv{};
// Two identical halves (period words, a count and a fraction) that differ in the fraction only.
constexpr TrendCalcKind kTrendCalc{{16, 1, 6, 157766400, 3, std::bit_cast<uint32_t>(0.85f), 6, 157766400, 3,
                                    std::bit_cast<uint32_t>(0.95f)}};
constexpr TrendShowKind<CLSID_ParamTrendShowConfigProfile> kParamTrendShow{{1, 1, 1}};
// The third word is 0 here and for the group profile but 1 for the parameter profile. Writing the
// 0 out has the same effect as leaving the word zeroed, and it fits the three defaults the shared
// kind declares.
constexpr TrendShowKind<CLSID_BandsTrendShowConfigProfile> kBandsTrendShow{{1, 1, 0}};
constexpr TrendShowKind<CLSID_GroupTrendShowConfigProfile> kGroupTrendShow{{1, 1, 0}};

}  // namespace

using TColorConfigProfile = TFixedProfile<ColorKind, kColor>;
using TSpectrumConfigProfile = TFixedProfile<SpectrumConfigKind, kSpectrumConfig>;
using TWaveConfigProfile = TFixedProfile<WaveConfigKind, kWaveConfig>;
using TParamConfigProfile = TFixedProfile<ParamConfigKind, kParamConfig>;
using TGeneralViewSetupProfile = TFixedProfile<GeneralViewKind, kGeneralView>;
using TSpectrumViewSetupProfile = TFixedProfile<SpectrumViewKind, kSpectrumView>;
using TWaveViewSetupProfile = TFixedProfile<WaveViewKind, kWaveView>;
using TSpectrumCursorSetupProfile = TFixedProfile<SpectrumCursorKind, kSpectrumCursor>;
using TWaveCursorSetupProfile = TFixedProfile<WaveCursorKind, kWaveCursor>;
using TParamCursorSetupProfile = TFixedProfile<ParamCursorKind, kParamCursor>;
using TLabelsSetupProfile = TFixedProfile<LabelsKind, kLabels>;
using TSizeConfigProfile = TFixedProfile<SizeKind, kSizeProfile>;
using TIntervConfigProfile = TFixedProfile<IntervKind, kInterv>;
using TTrendCalcSetupProfile = TFixedProfile<TrendCalcKind, kTrendCalc>;
using TParamTrendShowConfigProfile =
    TFixedProfile<TrendShowKind<CLSID_ParamTrendShowConfigProfile>, kParamTrendShow>;
using TBandsTrendShowConfigProfile =
    TFixedProfile<TrendShowKind<CLSID_BandsTrendShowConfigProfile>, kBandsTrendShow>;
using TGroupTrendShowConfigProfile =
    TFixedProfile<TrendShowKind<CLSID_GroupTrendShowConfigProfile>, kGroupTrendShow>;

// Defined with the list profiles.
TCreateFunction listProfileCreateFunction(size_t entry);

// Maps an entry number to the function that creates its class; nothing is created here. The
// numbers must stay in step with the table the caller indexes: a case moved by one would still
// compile and would hand out a different profile.
TCreateFunction profileCreateFunction(size_t entry) {
  switch (entry) {
    case 44: return &CreateFrameworkObject<TColorConfigProfile>;
    case 45: return &CreateFrameworkObject<TSpectrumConfigProfile>;
    case 46: return &CreateFrameworkObject<TWaveConfigProfile>;
    case 47: return &CreateFrameworkObject<TParamConfigProfile>;
    case 48: return &CreateFrameworkObject<TGeneralViewSetupProfile>;
    case 49: return &CreateFrameworkObject<TSpectrumViewSetupProfile>;
    case 50: return &CreateFrameworkObject<TWaveViewSetupProfile>;
    case 51: return &CreateFrameworkObject<TSpectrumCursorSetupProfile>;
    case 52: return &CreateFrameworkObject<TWaveCursorSetupProfile>;
    case 53: return &CreateFrameworkObject<TParamCursorSetupProfile>;
    case 54: return &CreateFrameworkObject<TLabelsSetupProfile>;
    case 55: return &CreateFrameworkObject<TSizeConfigProfile>;
    case 56: return &CreateFrameworkObject<TIntervConfigProfile>;
    case 57: return &CreateFrameworkObject<TTrendCalcSetupProfile>;
    case 58: return &CreateFrameworkObject<TParamTrendShowConfigProfile>;
    case 59: return &CreateFrameworkObject<TBandsTrendShowConfigProfile>;
    case 60: return &CreateFrameworkObject<TGroupTrendShowConfigProfile>;
    // Numbers outside 44 to 60 are passed on unchanged, so the list profiles' function also
    // decides what an unknown entry gives.
    default: return listProfileCreateFunction(entry);
  }
}

}  // namespace qxdatcls
