/*
 * Implements node methods of the measurement tree and the tables that expose the nodes through
 * IDispatch. A read of an object-valued property passes through lazyCreate or lazyObject, which
 * fill the node's slot on first use, and a put replaces the reference in that slot. Late-bound
 * calls enter through d-prefixed wrappers, which convert IDispatch pointers and then run the same
 * typed methods. Signals carry extra rules: a point checks the channel against its settings and
 * compares the type of each non-empty array put into it, and a signal array keeps the type of its
 * first added signal.
 */
#include "dataobjects.h"

#include "qx/dispatch.h"

namespace svo {

// Copies by the BSTR's stored length, so embedded zero characters survive, and the caller owns the
// result. A null stored text is a success that answers null.
HRESULT copyText(BSTR stored, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!stored) return S_OK;
  *out = SysAllocStringLen(stored, SysStringLen(stored));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Copies s before freeing the old text, so a failed allocation leaves stored unchanged. The caller
// keeps ownership of s; stored must be null or a BSTR the node owns, because it is freed here.
HRESULT storeText(BSTR& stored, BSTR s) {
  if (s == stored) return S_OK;
  BSTR copy = nullptr;
  // A null s skips the copy, so copy stays null and the stored text is cleared.
  if (s) {
    copy = SysAllocStringLen(s, SysStringLen(s));
    if (!copy) return E_OUTOFMEMORY;
  }
  SysFreeString(stored);
  stored = copy;
  return S_OK;
}

namespace {

// A dispatch putref of an object-valued property: null is allowed, another interface is refused.
template <class I, class Self>
HRESULT dispPutRef(Self* self, HRESULT (Self::*put)(I*), IDispatch* value) {
  if (!value) return (self->*put)(nullptr);
  qx::ComPtr<I> typed;
  if (FAILED(value->QueryInterface(QX_UUIDOF(I), typed.put_void()))) return E_INVALIDARG;
  return (self->*put)(typed.get());
}

// Assigning to the ComPtr holds the new object and lets go of the old one. Null empties the slot,
// and since the getters fill an empty slot, the next read answers a newly created object, not
// null.
template <class I>
HRESULT storeRef(qx::ComPtr<I>& slot, I* value) {
  slot = value;
  return S_OK;
}

}  // namespace

// ---- CSvo_RunSpeed ----

HRESULT CSvo_RunSpeed::get_Ident(LONG* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = ident_;
  return S_OK;
}
HRESULT CSvo_RunSpeed::put_Ident(LONG newVal) {
  ident_ = newVal;
  return S_OK;
}
HRESULT CSvo_RunSpeed::get_RunSpeed(FLOAT* pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = runSpeed_;
  return S_OK;
}
HRESULT CSvo_RunSpeed::put_RunSpeed(FLOAT newVal) {
  runSpeed_ = newVal;
  return S_OK;
}

using RunSpeedDisp = qx::DispBuilder<CSvo_RunSpeed>;
// Getter and setter share a name and an id because IDispatch tells them apart by the invoke flags.
// Late-bound clients may keep ids, so renumbering an entry can break them.
constexpr auto kRunSpeedDispTable =
    qx::makeDispTable<CSvo_RunSpeed>(RunSpeedDisp::get<&ISvo_RunSpeed::get_Ident>(u"Ident", 1),
                                     RunSpeedDisp::put<&ISvo_RunSpeed::put_Ident>(u"Ident", 1),
                                     RunSpeedDisp::get<&ISvo_RunSpeed::get_RunSpeed>(u"RunSpeed", 2),
                                     RunSpeedDisp::put<&ISvo_RunSpeed::put_RunSpeed>(u"RunSpeed", 2));
qx::DispTable<CSvo_RunSpeed> CSvo_RunSpeed::dispTable() { return kRunSpeedDispTable; }

// ---- CSvo_RunSpeedProp ----

HRESULT CSvo_RunSpeedProp::get_Description(IZeltDict_Description** pVal) {
  // Later reads answer the object made here, so changes the host makes to it stay in the tree.
  return lazyCreate(description_, CLSID_Description, CLSCTX_ALL, pVal);
}
HRESULT CSvo_RunSpeedProp::put_Description(IZeltDict_Description* newVal) { return storeRef(description_, newVal); }
// The IDispatch slot receives an IZeltDict_Description pointer without conversion. This holds only
// while that interface derives from IDispatch by single inheritance, so that both pointers have
// the same value.
HRESULT CSvo_RunSpeedProp::dGetDescription(IDispatch** pVal) {
  return get_Description(reinterpret_cast<IZeltDict_Description**>(pVal));
}
HRESULT CSvo_RunSpeedProp::dPutDescription(IDispatch* v) {
  return dispPutRef(this, &CSvo_RunSpeedProp::put_Description, v);
}

using RunSpeedPropDisp = qx::DispBuilder<CSvo_RunSpeedProp>;
// Description is registered as a plain put, while the object properties of the machine, element,
// point and signal tables use putRef, so a late-bound client has to assign it by value and not by
// reference.
constexpr auto kRunSpeedPropDispTable = qx::makeDispTable<CSvo_RunSpeedProp>(
    RunSpeedPropDisp::get<&CSvo_RunSpeedProp::dGetDescription>(u"Description", 0xFA1),
    RunSpeedPropDisp::put<&CSvo_RunSpeedProp::dPutDescription>(u"Description", 0xFA1));
qx::DispTable<CSvo_RunSpeedProp> CSvo_RunSpeedProp::dispTable() { return kRunSpeedPropDispTable; }

// ---- CSvo_Machine ----

ISvo_Machine* CSvo_Machine::create() {
  // The nothrow form turns lack of memory into a null result, which CSV_ObjVector::Add reports as
  // E_OUTOFMEMORY.
  auto* m = new (std::nothrow) CSvo_Machine;
  if (!m) return nullptr;
  // ShopName starts as an allocated text while the four prefixes start null, so a new machine
  // answers a non-null ShopName.
  m->shopName_ = SysAllocString(u"");
  if (!m->shopName_) {
    // The new object already holds the one reference its caller would adopt; releasing it destroys
    // the half-built machine.
    m->Release();
    return nullptr;
  }
  return m;
}

CSvo_Machine::~CSvo_Machine() {
  // The texts are raw BSTRs owned by the machine, so a new text member must join this list or it
  // leaks. SysFreeString accepts null, and the ComPtr members release themselves.
  for (BSTR s : {shopName_, plantPrefix_, stationPrefix_, shopPrefix_, machinePrefix_}) SysFreeString(s);
}

HRESULT CSvo_Machine::get_settings(IZeltDict_MachineProp** pVal) {
  return lazyCreate(settings_, CLSID_MachineProp, CLSCTX_ALL, pVal);
}
HRESULT CSvo_Machine::putref_settings(IZeltDict_MachineProp* v) { return storeRef(settings_, v); }
HRESULT CSvo_Machine::get_Elements(ISvo_ElementArray** pVal) {
  // The first read gives an empty array, so the host can call Add on it without putting an array
  // first.
  return lazyObject<ISvo_ElementArray, CSvo_ElementArray>(elements_, pVal);
}
HRESULT CSvo_Machine::putref_Elements(ISvo_ElementArray* v) { return storeRef(elements_, v); }
// These four wrappers do for the machine what the dGet and dPutRef templates do for elements and
// signals: a cast on reads, QueryInterface with E_INVALIDARG on puts.
HRESULT CSvo_Machine::dGetSettings(IDispatch** p) { return get_settings(reinterpret_cast<IZeltDict_MachineProp**>(p)); }
HRESULT CSvo_Machine::dPutRefSettings(IDispatch* v) { return dispPutRef(this, &CSvo_Machine::putref_settings, v); }
HRESULT CSvo_Machine::dGetElements(IDispatch** p) { return get_Elements(reinterpret_cast<ISvo_ElementArray**>(p)); }
HRESULT CSvo_Machine::dPutRefElements(IDispatch* v) { return dispPutRef(this, &CSvo_Machine::putref_Elements, v); }

using MachineDisp = qx::DispBuilder<CSvo_Machine>;
// Texts and codes have Automation types and are registered directly from the interface; settings
// and Elements need the wrappers that speak IDispatch.
constexpr auto kMachineDispTable = qx::makeDispTable<CSvo_Machine>(
    MachineDisp::get<&CSvo_Machine::dGetSettings>(u"settings", 1),
    MachineDisp::putRef<&CSvo_Machine::dPutRefSettings>(u"settings", 1),
    MachineDisp::get<&ISvo_Machine::get_ShopName>(u"ShopName", 2),
    MachineDisp::put<&ISvo_Machine::put_ShopName>(u"ShopName", 2),
    MachineDisp::get<&ISvo_Machine::get_PlantPrefix>(u"PlantPrefix", 3),
    MachineDisp::put<&ISvo_Machine::put_PlantPrefix>(u"PlantPrefix", 3),
    MachineDisp::get<&ISvo_Machine::get_PlantCode>(u"PlantCode", 4),
    MachineDisp::put<&ISvo_Machine::put_PlantCode>(u"PlantCode", 4),
    MachineDisp::get<&ISvo_Machine::get_StationPrefix>(u"StationPrefix", 5),
    MachineDisp::put<&ISvo_Machine::put_StationPrefix>(u"StationPrefix", 5),
    MachineDisp::get<&ISvo_Machine::get_StationCode>(u"StationCode", 6),
    MachineDisp::put<&ISvo_Machine::put_StationCode>(u"StationCode", 6),
    MachineDisp::get<&ISvo_Machine::get_ShopPrefix>(u"ShopPrefix", 7),
    MachineDisp::put<&ISvo_Machine::put_ShopPrefix>(u"ShopPrefix", 7),
    MachineDisp::get<&ISvo_Machine::get_ShopCode>(u"ShopCode", 8),
    MachineDisp::put<&ISvo_Machine::put_ShopCode>(u"ShopCode", 8),
    MachineDisp::get<&ISvo_Machine::get_MachinePrefix>(u"MachinePrefix", 9),
    MachineDisp::put<&ISvo_Machine::put_MachinePrefix>(u"MachinePrefix", 9),
    MachineDisp::get<&ISvo_Machine::get_MachineCode>(u"MachineCode", 10),
    MachineDisp::put<&ISvo_Machine::put_MachineCode>(u"MachineCode", 10),
    MachineDisp::get<&CSvo_Machine::dGetElements>(u"Elements", 11),
    MachineDisp::putRef<&CSvo_Machine::dPutRefElements>(u"Elements", 11));
qx::DispTable<CSvo_Machine> CSvo_Machine::dispTable() { return kMachineDispTable; }

// ---- CSvo_Element ----

HRESULT CSvo_Element::get_settings(IZeltDict_MachineElementProp** pVal) {
  return lazyCreate(settings_, CLSID_MachineElementProp, CLSCTX_ALL, pVal);
}
HRESULT CSvo_Element::putref_settings(IZeltDict_MachineElementProp* v) { return storeRef(settings_, v); }
// A missing mask is created here, so a non-null answer does not show that the host ever supplied
// one.
HRESULT CSvo_Element::get_Mask(IZeltDict_SpectrumMask** pVal) {
  return lazyCreate(mask_, CLSID_SpectrumMask, CLSCTX_ALL, pVal);
}
HRESULT CSvo_Element::putref_Mask(IZeltDict_SpectrumMask* v) { return storeRef(mask_, v); }
// Holds CSvo_RunSpeedProp objects, each with a description, unlike the RunSpeeds of a signal,
// which hold ident and speed pairs.
HRESULT CSvo_Element::get_RunSpeeds(ISvo_RunSpeedPropArray** pVal) {
  return lazyObject<ISvo_RunSpeedPropArray, CSvo_RunSpeedPropArray>(runSpeeds_, pVal);
}
HRESULT CSvo_Element::putref_RunSpeeds(ISvo_RunSpeedPropArray* v) { return storeRef(runSpeeds_, v); }
HRESULT CSvo_Element::get_Points(ISvo_PointArray** pVal) {
  return lazyObject<ISvo_PointArray, CSvo_PointArray>(points_, pVal);
}
HRESULT CSvo_Element::putref_Points(ISvo_PointArray* v) { return storeRef(points_, v); }

using ElementDisp = qx::DispBuilder<CSvo_Element>;
using IE = ISvo_Element;
// The wrappers name the declaring interface as their first argument because &IE::get_settings is a
// pointer to a member of ISvo_Element and has to match the template's parameter type.
constexpr auto kElementDispTable = qx::makeDispTable<CSvo_Element>(
    ElementDisp::get<&CSvo_Element::dGet<IE, IZeltDict_MachineElementProp, &IE::get_settings>>(u"settings", 1),
    ElementDisp::putRef<&CSvo_Element::dPutRef<IE, IZeltDict_MachineElementProp, &IE::putref_settings>>(u"settings",
                                                                                                        1),
    ElementDisp::get<&CSvo_Element::dGet<IE, IZeltDict_SpectrumMask, &IE::get_Mask>>(u"Mask", 2),
    ElementDisp::putRef<&CSvo_Element::dPutRef<IE, IZeltDict_SpectrumMask, &IE::putref_Mask>>(u"Mask", 2),
    ElementDisp::get<&CSvo_Element::dGet<IE, ISvo_RunSpeedPropArray, &IE::get_RunSpeeds>>(u"RunSpeeds", 3),
    ElementDisp::putRef<&CSvo_Element::dPutRef<IE, ISvo_RunSpeedPropArray, &IE::putref_RunSpeeds>>(u"RunSpeeds", 3),
    ElementDisp::get<&CSvo_Element::dGet<IE, ISvo_PointArray, &IE::get_Points>>(u"Points", 4),
    ElementDisp::putRef<&CSvo_Element::dPutRef<IE, ISvo_PointArray, &IE::putref_Points>>(u"Points", 4));
qx::DispTable<CSvo_Element> CSvo_Element::dispTable() { return kElementDispTable; }

// ---- CSvo_Point ----

HRESULT CSvo_Point::get_settings(IZeltDict_PointProp** pVal) {
  return lazyCreate(settings_, CLSID_PointProp, CLSCTX_ALL, pVal);
}
HRESULT CSvo_Point::putref_settings(IZeltDict_PointProp* v) { return storeRef(settings_, v); }
HRESULT CSvo_Point::get_Bands(ISvo_BandPropArray** pVal) {
  return lazyObject<ISvo_BandPropArray, CSvo_BandPropArray>(bands_, pVal);
}
HRESULT CSvo_Point::putref_Bands(ISvo_BandPropArray* v) { return storeRef(bands_, v); }

// Has to run before channels_ is indexed, since it creates the slots. Reading the settings may
// create them too. With Channels 2 and no slots yet, the vector grows to 2, channel 1 passes and
// channel 2 gives SVO_E_INDEX.
HRESULT CSvo_Point::checkChannel(LONG channel) {
  qx::ComPtr<IZeltDict_PointProp> settings;
  HRESULT hr = get_settings(settings.put());
  if (FAILED(hr)) return hr;
  LONG channels = 0;
  if (FAILED(hr = settings->get_Channels(&channels))) return hr;
  // The sign is tested first because a negative count cast to size_t would become huge. Slots only
  // grow: when Channels falls from 4 to 2, the arrays of channels 2 and 3 stay stored but cannot
  // be reached until the count rises again.
  if (channels > 0 && static_cast<size_t>(channels) > channels_.size()) channels_.resize(channels);
  // Compares with the current count, not with the number of slots, which may be larger. A count of
  // 0 or less admits no channel.
  if (channel < 0 || channel >= channels) return SVO_E_INDEX;
  return S_OK;
}

HRESULT CSvo_Point::get_Signals(LONG channel, ISvo_SignalArray** pVal) {
  if (!pVal) return E_INVALIDARG;
  *pVal = nullptr;
  const HRESULT hr = checkChannel(channel);
  if (FAILED(hr)) return hr;
  return lazyObject<ISvo_SignalArray, CSvo_SignalArray>(channels_[channel], pVal);
}

// A rejected array leaves the slot as it was.
HRESULT CSvo_Point::putref_Signals(LONG channel, ISvo_SignalArray* newVal) {
  HRESULT hr = checkChannel(channel);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  // A null or empty array leaves count at 0 and skips the type check: null empties the slot, and
  // an empty array is stored without fixing the point's type.
  if (newVal && FAILED(hr = newVal->get_Count(&count))) return hr;
  if (count > 0) {
    qx::ComPtr<ISvo_Signal> first;
    // Only element 0 is examined; CSvo_SignalArray::Add admits a single type, so its first signal
    // stands for the others.
    if (FAILED(hr = newVal->GetAt(0, first.put()))) return hr;
    qx::ComPtr<IEN_SIGNAL_TYPES> typeObj;
    if (FAILED(hr = first->get_SignalType(typeObj.put()))) return hr;
    ULONG value = 0;
    if (FAILED(hr = typeObj->OLE_GetValue(&value))) return hr;
    const auto type = static_cast<LONG>(value);
    // The first non-empty array fixes the type for all channels, and putting null later does not
    // release it. Once channel 0 has fixed type 1, an array of type 2 for channel 1 fails with
    // SVO_E_SIGNALTYPE_MISMATCH.
    if (signalType_ == -1)
      signalType_ = type;
    else if (type != signalType_)
      return SVO_E_SIGNALTYPE_MISMATCH;
  }
  // The slot refers to the host's own array, so signals added to that array later are seen through
  // the point as well.
  channels_[channel] = newVal;
  return S_OK;
}

// Signals is an indexed property: the channel comes before the value, which dGet and dPutRef have
// no parameter for, so this pair is written out.
HRESULT CSvo_Point::dGetSignals(LONG channel, IDispatch** p) {
  return get_Signals(channel, reinterpret_cast<ISvo_SignalArray**>(p));
}
HRESULT CSvo_Point::dPutRefSignals(LONG channel, IDispatch* v) {
  if (!v) return putref_Signals(channel, nullptr);
  qx::ComPtr<ISvo_SignalArray> typed;
  if (FAILED(v->QueryInterface(IID_ISvo_SignalArray, typed.put_void()))) return E_INVALIDARG;
  return putref_Signals(channel, typed.get());
}

using PointDisp = qx::DispBuilder<CSvo_Point>;
using IP = ISvo_Point;
constexpr auto kPointDispTable = qx::makeDispTable<CSvo_Point>(
    PointDisp::get<&CSvo_Point::dGet<IP, IZeltDict_PointProp, &IP::get_settings>>(u"settings", 1),
    PointDisp::putRef<&CSvo_Point::dPutRef<IP, IZeltDict_PointProp, &IP::putref_settings>>(u"settings", 1),
    PointDisp::get<&CSvo_Point::dGet<IP, ISvo_BandPropArray, &IP::get_Bands>>(u"Bands", 2),
    PointDisp::putRef<&CSvo_Point::dPutRef<IP, ISvo_BandPropArray, &IP::putref_Bands>>(u"Bands", 2),
    PointDisp::get<&CSvo_Point::dGetSignals>(u"Signals", 3),
    PointDisp::putRef<&CSvo_Point::dPutRefSignals>(u"Signals", 3));
qx::DispTable<CSvo_Point> CSvo_Point::dispTable() { return kPointDispTable; }

// ---- CSvo_Wave, CSvo_Spectrum ----

using IS = ISvo_Signal;
// Properties that both signal classes share, kept in one list so that ids 1 to 5 agree in both
// tables; a class's own properties start at 6. SignalSettings and SignalType have no put entry
// because both are obtained from the settings. The expansion ends without a comma, so the user of
// the macro writes it.
#define SVO_SIGNAL_DISP(D, C)                                                                        \
  D::get<&C::dGet<IS, IZeltDict_SignalProp, &IS::get_SignalSettings>>(u"SignalSettings", 1),         \
      D::get<&C::dGet<IS, IEN_SIGNAL_TYPES, &IS::get_SignalType>>(u"SignalType", 2),                 \
      D::get<&C::dGet<IS, ISvo_RunSpeedArray, &IS::get_RunSpeeds>>(u"RunSpeeds", 3),                 \
      D::putRef<&C::dPutRef<IS, ISvo_RunSpeedArray, &IS::putref_RunSpeeds>>(u"RunSpeeds", 3),        \
      D::get<&C::dGet<IS, IOLEFloatArray, &IS::get_Data>>(u"Data", 4),                               \
      D::putRef<&C::dPutRef<IS, IOLEFloatArray, &IS::putref_Data>>(u"Data", 4),                      \
      D::get<&C::dGet<IS, IZeltDict_DataAttributes, &IS::get_Attributes>>(u"Attributes", 5),         \
      D::putRef<&C::dPutRef<IS, IZeltDict_DataAttributes, &IS::putref_Attributes>>(u"Attributes", 5)

using WaveDisp = qx::DispBuilder<CSvo_Wave>;
using IW = ISvo_Wave;
// settings stands outside the common list because its interface differs by class:
// IZeltDict_WaveProp2 here, IZeltDict_SpectrumProp for a spectrum, both under id 6.
constexpr auto kWaveDispTable = qx::makeDispTable<CSvo_Wave>(
    SVO_SIGNAL_DISP(WaveDisp, CSvo_Wave),
    WaveDisp::get<&CSvo_Wave::dGet<IW, IZeltDict_WaveProp2, &IW::get_settings>>(u"settings", 6),
    WaveDisp::putRef<&CSvo_Wave::dPutRef<IW, IZeltDict_WaveProp2, &IW::putref_settings>>(u"settings", 6),
    WaveDisp::get<&CSvo_Wave::dGet<IW, ISvo_SynchroArray, &IW::get_Synchro>>(u"Synchro", 7),
    WaveDisp::putRef<&CSvo_Wave::dPutRef<IW, ISvo_SynchroArray, &IW::putref_Synchro>>(u"Synchro", 7));
qx::DispTable<CSvo_Wave> CSvo_Wave::dispTable() { return kWaveDispTable; }

using SpectrumDisp = qx::DispBuilder<CSvo_Spectrum>;
using ISp = ISvo_Spectrum;
constexpr auto kSpectrumDispTable = qx::makeDispTable<CSvo_Spectrum>(
    SVO_SIGNAL_DISP(SpectrumDisp, CSvo_Spectrum),
    SpectrumDisp::get<&CSvo_Spectrum::dGet<ISp, IZeltDict_SpectrumProp, &ISp::get_settings>>(u"settings", 6),
    SpectrumDisp::putRef<&CSvo_Spectrum::dPutRef<ISp, IZeltDict_SpectrumProp, &ISp::putref_settings>>(u"settings",
                                                                                                        6));
qx::DispTable<CSvo_Spectrum> CSvo_Spectrum::dispTable() { return kSpectrumDispTable; }
#undef SVO_SIGNAL_DISP

// ---- CSvo_SignalArray ----

HRESULT CSvo_SignalArray::dAdd(LONG nSignalType, IDispatch** ppItem) {
  return Add(nSignalType, reinterpret_cast<ISvo_Signal**>(ppItem));
}

using SignalArrayDisp = qx::DispBuilder<CSvo_SignalArray>;
// Add needs the signal type as an argument, so this collection has its own table, with the same
// names and ids 1 to 4 as the template collections.
constexpr auto kSignalArrayDispTable = qx::makeDispTable<CSvo_SignalArray>(
    SignalArrayDisp::get<&CSvo_SignalArray::get_Count>(u"Count", 1),
    SignalArrayDisp::method<&CSvo_SignalArray::DeleteAt>(u"DeleteAt", 2),
    SignalArrayDisp::method<&CSvo_SignalArray::dAdd>(u"Add", 3),
    SignalArrayDisp::method<&CSvo_SignalArray::dGetAt>(u"GetAt", 4));
qx::DispTable<CSvo_SignalArray> CSvo_SignalArray::dispTable() { return kSignalArrayDispTable; }


HRESULT CSvo_SignalArray::Add(LONG nSignalType, ISvo_Signal** ppItem) {
  if (!ppItem) return E_INVALIDARG;
  *ppItem = nullptr;
  // The range test precedes the mismatch test: in an array fixed to type 1, adding 3 gives
  // SVO_E_BAD_SIGNALTYPE and adding 2 gives SVO_E_SIGNALTYPE_MISMATCH.
  if (nSignalType != kSignalWave && nSignalType != kSignalSpectrum) return SVO_E_BAD_SIGNALTYPE;
  if (signalType_ != -1 && nSignalType != signalType_) return SVO_E_SIGNALTYPE_MISMATCH;
  qx::ComPtr<ISvo_Signal> item;
  if (nSignalType == kSignalWave)
    item = qx::ComPtr<ISvo_Signal>::attach(CSvo_Wave::create());
  else
    item = qx::ComPtr<ISvo_Signal>::attach(CSvo_Spectrum::create());
  if (!item) return E_OUTOFMEMORY;
  // Set only once the object exists, so a first Add that runs out of memory leaves the array open
  // to both types. DeleteAt does not reset it; an emptied array still takes only its first type.
  signalType_ = nSignalType;
  return append(std::move(item), ppItem);
}

}  // namespace svo
