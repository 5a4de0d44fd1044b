// Measurement objects: Wave, Spectrum, Band and Parameter.
//
// They keep references to the objects they are given (never copies) and compute nothing. Each
// has one dual interface, which is also its IDispatch, and travels by value: the packet holds
// every member in a fixed order, nested objects as object fields (u32 marker, 0 for none, then
// the object's own COM packet):
//   Wave / Spectrum  Point, settings, data, RunSpeedsData, SyncData list (u32 count, always 3,
//                    then 3 object fields)
//   Band             Point, BandProperties, RegionProperties, BandData f32, PhaseData f32,
//                    phase present u8 (0 or 1)
//   Parameter        Point, ParamProperties, RegionProperties, ParamData f32, present u8
// The waveform samples travel inside the data array's own packet, as one block.
#include "measure/measure_common.h"

namespace zdo {
namespace {

// ---- Wave and Spectrum ----

struct WaveTraits {
  using I = IZeltDict_Wave;
  using I2 = IZeltDict_Wave2;
  using Settings = IZeltDict_WaveProp;
  static constexpr const CLSID& clsid = CLSID_Wave;
};
// The two traits structs hold all that differs between the two signal classes below the accessor
// names: interfaces, settings type and class id. Slots shared by both belong in SignalMeasurement.
struct SpectrumTraits {
  using I = IZeltDict_Spectrum;
  using I2 = IZeltDict_Spectrum2;
  using Settings = IZeltDict_SpectrumProp;
  static constexpr const CLSID& clsid = CLSID_Spectrum;
};

// The members and behaviour Wave and Spectrum share; Derived adds the named accessors.
template <class Tr>
class SignalMeasurement : public qx::DispatchImpl<SignalMeasurement<Tr>, typename Tr::I2>,
                          public CMarshalMBVT<SignalMeasurement<Tr>>,
                          public qx::Aggregatable<SignalMeasurement<Tr>>,
                          private LiveObject {
  using I2 = typename Tr::I2;
  using Settings = typename Tr::Settings;

 public:
  explicit SignalMeasurement(IUnknown* outer) : qx::Aggregatable<SignalMeasurement>(outer) {}

  // The empty object-reference array of the run speeds; the object cannot live without it.
  HRESULT init() {
    // This is the one member the object creates for itself; the others stay null until they are
    // put. Until this call has succeeded, getRunSpeeds answers E_POINTER.
    return CoCreateInstance(CLSID_ObjectRefArray, nullptr, CLSCTX_INPROC_SERVER, IID_IZeltCommon_ObjectRefArray,
                            runSpeeds_.put_void());
  }

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<SignalMeasurement, I2, IMarshal>(this, riid);
  }

  // Only declared here. Each traits type gets its own specialisation after its table further down,
  // and that must stand before any use that would instantiate this function.
  static qx::DispTable<I2> dispTable();
  static const CLSID& marshalClassId() { return Tr::clsid; }
  // The order of the push_back calls is the order of the packet's fields. Moving one changes the
  // packet for Wave and Spectrum alike, and a peer built with the old order would read one object
  // in place of another.
  void buildMarshalMembers(typename CMarshalMBVT<SignalMeasurement>::Members& m) {
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_PointProp>>(point_, IID_IZeltDict_PointProp));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<Settings>>(settings_, QX_UUIDOF(Settings)));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_DataArray>>(data_, IID_IZeltDict_DataArray));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltCommon_ObjectRefArray>>(
        runSpeeds_, IID_IZeltCommon_ObjectRefArray));
    // The length is a compile-time constant, so unset entries still take their place in the
    // packet: with only entry 2 put, the list is written as count 3, an empty field, the object,
    // an empty field.
    m.push_back(std::make_unique<FixedObjectListHelper<IZeltDict_SynhroWave_Data, kSyncEntries>>(
        sync_, IID_IZeltDict_SynhroWave_Data));
  }

  // The accessors of both interfaces, under the names of the Wave interface; Spectrum's
  // names forward to them.
  HRESULT getPoint(IDispatch** p) { return getHeld(point_, p, E_POINTER); }
  HRESULT putPoint(IDispatch* v) { return putChecked(point_, v); }
  // Settings, data and sync entries pass E_INVALIDARG to getHeld where the point passes E_POINTER.
  // Callers can see the difference, so keep it when merging or adding getters.
  HRESULT getSettings(IDispatch** p) { return getHeld(settings_, p, E_INVALIDARG); }
  HRESULT putSettings(IDispatch* v) { return putChecked(settings_, v); }
  HRESULT getData(IDispatch** p) { return getHeld(data_, p, E_INVALIDARG); }
  HRESULT putData(IDispatch* v) { return putChecked(data_, v); }
  HRESULT getSync(LONG lNdx, IDispatch** p) {
    // Indexes are one-based: 1 reaches element 0 and 3 reaches element 2, while 0, 4 and negative
    // numbers are refused. On refusal *p is not written.
    if (lNdx < 1 || lNdx > kSyncEntries) return E_INVALIDARG;
    return getHeld(sync_[static_cast<size_t>(lNdx - 1)], p, E_INVALIDARG);
  }
  HRESULT putSync(LONG lNdx, IDispatch* v) {
    if (lNdx < 1 || lNdx > kSyncEntries) return E_INVALIDARG;
    // The range check above has to come first: the cast would turn a negative index into a huge
    // size_t. The list itself never grows through a put.
    return putChecked(sync_[static_cast<size_t>(lNdx - 1)], v);
  }
  // The run speeds do not use getHeld and putChecked like the other members, because their array
  // has its own rules for null and for its first element; see the two free functions near the end.
  HRESULT getRunSpeedsData(IDispatch** p) { return getRunSpeeds(runSpeeds_, p); }
  HRESULT putRunSpeedsData(IDispatch* v) { return putRunSpeeds(runSpeeds_, v); }

 protected:
  // Protected, so that outside code cannot delete an object through a pointer to this base; its
  // life is governed by the reference count.
  ~SignalMeasurement() override = default;

 private:
  // These three are null until put. Each holds a reference to the caller's own object, so a change
  // the caller makes to it later is seen through this measurement too.
  qx::ComPtr<IZeltDict_PointProp> point_;
  qx::ComPtr<Settings> settings_;
  qx::ComPtr<IZeltDict_DataArray> data_;
  qx::ComPtr<IZeltCommon_ObjectRefArray> runSpeeds_;
  // Built at full length with null entries, which lets getSync and putSync index it after the
  // range check alone. The type is repeated because a default member initialiser cannot use the
  // parenthesised count form directly.
  std::vector<qx::ComPtr<IZeltDict_SynhroWave_Data>> sync_ =
      std::vector<qx::ComPtr<IZeltDict_SynhroWave_Data>>(kSyncEntries);
};

// Adds only the interface's names. The dispatch and marshalling bases are parameterised with
// SignalMeasurement rather than with Wave, so the packet and the table lookup are settled there,
// and calls arrive here through the virtual functions of the interface.
class Wave final : public SignalMeasurement<WaveTraits> {
 public:
  using SignalMeasurement::SignalMeasurement;
  HRESULT get_Point(IDispatch** p) override { return getPoint(p); }
  HRESULT put_Point(IDispatch* v) override { return putPoint(v); }
  HRESULT get_WaveProperties(IDispatch** p) override { return getSettings(p); }
  HRESULT put_WaveProperties(IDispatch* v) override { return putSettings(v); }
  HRESULT get_WaveData(IDispatch** p) override { return getData(p); }
  HRESULT put_WaveData(IDispatch* v) override { return putData(v); }
  HRESULT get_SyncData(LONG i, IDispatch** p) override { return getSync(i, p); }
  HRESULT put_SyncData(LONG i, IDispatch* v) override { return putSync(i, v); }
  HRESULT get_RunSpeedsData(IDispatch** p) override { return getRunSpeedsData(p); }
  HRESULT put_RunSpeedsData(IDispatch* v) override { return putRunSpeedsData(v); }
};

// Differs from Wave in the names of the settings and data accessors; both end in the same slots of
// the base, so a change in behaviour there reaches both classes.
class Spectrum final : public SignalMeasurement<SpectrumTraits> {
 public:
  using SignalMeasurement::SignalMeasurement;
  HRESULT get_Point(IDispatch** p) override { return getPoint(p); }
  HRESULT put_Point(IDispatch* v) override { return putPoint(v); }
  HRESULT get_SpectrumProperties(IDispatch** p) override { return getSettings(p); }
  HRESULT put_SpectrumProperties(IDispatch* v) override { return putSettings(v); }
  HRESULT get_SpectrumData(IDispatch** p) override { return getData(p); }
  HRESULT put_SpectrumData(IDispatch* v) override { return putData(v); }
  HRESULT get_SyncData(LONG i, IDispatch** p) override { return getSync(i, p); }
  HRESULT put_SyncData(LONG i, IDispatch* v) override { return putSync(i, v); }
  HRESULT get_RunSpeedsData(IDispatch** p) override { return getRunSpeedsData(p); }
  HRESULT put_RunSpeedsData(IDispatch* v) override { return putRunSpeedsData(v); }
};

using DW = qx::DispBuilder<IZeltDict_Wave2>;
// The getter and the putter of a property share one id, and the flags of the Invoke call tell them
// apart. Late-bound clients may keep these numbers, so an id must not be reused or moved to
// another property.
constexpr auto kWaveTable =
    qx::makeDispTable<IZeltDict_Wave2>(
        DW::get<&IZeltDict_Wave2::get_Point>(u"Point", 0xFA1), DW::put<&IZeltDict_Wave2::put_Point>(u"Point", 0xFA1),
        DW::get<&IZeltDict_Wave2::get_WaveProperties>(u"WaveProperties", 0xFA2),
        DW::put<&IZeltDict_Wave2::put_WaveProperties>(u"WaveProperties", 0xFA2),
        DW::get<&IZeltDict_Wave2::get_WaveData>(u"WaveData", 0xFA3),
        DW::put<&IZeltDict_Wave2::put_WaveData>(u"WaveData", 0xFA3),
        DW::get<&IZeltDict_Wave2::get_SyncData>(u"SyncData", 0xFA4),
        DW::put<&IZeltDict_Wave2::put_SyncData>(u"SyncData", 0xFA4),
        DW::get<&IZeltDict_Wave2::get_RunSpeedsData>(u"RunSpeedsData", 0xFA5),
        DW::put<&IZeltDict_Wave2::put_RunSpeedsData>(u"RunSpeedsData", 0xFA5))
        .withTypeInfo(u"IZeltDict_Wave2");

using DS = qx::DispBuilder<IZeltDict_Spectrum2>;
// The ids run parallel to Wave's: 0xFA2 is the settings object and 0xFA3 the data in both tables,
// so a caller working by number can treat the two alike. Keep them in step.
constexpr auto kSpectrumTable =
    qx::makeDispTable<IZeltDict_Spectrum2>(
        DS::get<&IZeltDict_Spectrum2::get_Point>(u"Point", 0xFA1),
        DS::put<&IZeltDict_Spectrum2::put_Point>(u"Point", 0xFA1),
        DS::get<&IZeltDict_Spectrum2::get_SpectrumProperties>(u"SpectrumProperties", 0xFA2),
        DS::put<&IZeltDict_Spectrum2::put_SpectrumProperties>(u"SpectrumProperties", 0xFA2),
        DS::get<&IZeltDict_Spectrum2::get_SpectrumData>(u"SpectrumData", 0xFA3),
        DS::put<&IZeltDict_Spectrum2::put_SpectrumData>(u"SpectrumData", 0xFA3),
        DS::get<&IZeltDict_Spectrum2::get_SyncData>(u"SyncData", 0xFA4),
        DS::put<&IZeltDict_Spectrum2::put_SyncData>(u"SyncData", 0xFA4),
        DS::get<&IZeltDict_Spectrum2::get_RunSpeedsData>(u"RunSpeedsData", 0xFA5),
        DS::put<&IZeltDict_Spectrum2::put_RunSpeedsData>(u"RunSpeedsData", 0xFA5))
        .withTypeInfo(u"IZeltDict_Spectrum2");

template <>
qx::DispTable<IZeltDict_Wave2> SignalMeasurement<WaveTraits>::dispTable() {
  return kWaveTable;
}
template <>
qx::DispTable<IZeltDict_Spectrum2> SignalMeasurement<SpectrumTraits>::dispTable() {
  return kSpectrumTable;
}

// ---- Band and Parameter ----

// Point and the two settings objects shared by Band and Parameter.
template <class Derived, class I, class Settings>
class ValueMeasurement : public qx::DispatchImpl<Derived, I>,
                         public CMarshalMBVT<Derived>,
                         public qx::Aggregatable<Derived>,
                         private LiveObject {
 public:
  explicit ValueMeasurement(IUnknown* outer) : qx::Aggregatable<Derived>(outer) {}
  QX_CACHED_BLOCKS();  // one a parameter setting of a reading

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) { return qx::findInterfaceOf<Derived, I, IMarshal>(static_cast<Derived*>(this), riid); }

  // Point and region have the same names in both interfaces, so they are overridden here once. The
  // settings property is named differently in each, which is why its accessors stay protected and
  // the derived classes forward to them.
  HRESULT get_Point(IDispatch** p) override { return getHeld(point_, p, E_POINTER); }
  HRESULT put_Point(IDispatch* v) override { return putChecked(point_, v); }
  HRESULT get_RegionProperties(IDispatch** p) override { return getHeld(region_, p, E_INVALIDARG); }
  HRESULT put_RegionProperties(IDispatch* v) override { return putChecked(region_, v); }

 protected:
  ~ValueMeasurement() override = default;
  HRESULT getSettings(IDispatch** p) { return getHeld(settings_, p, E_INVALIDARG); }
  HRESULT putSettings(IDispatch* v) { return putChecked(settings_, v); }
  // Point, settings and region: the first three fields of the packet.
  void addObjectMembers(typename CMarshalMBVT<Derived>::Members& m) {
    // A derived class must call this before adding its own values, as these fields open the
    // packet. The settings type comes from the template argument, so the second field expects a
    // different interface in Band than in Parameter.
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_PointProp>>(point_, IID_IZeltDict_PointProp));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<Settings>>(settings_, QX_UUIDOF(Settings)));
    m.push_back(std::make_unique<CMarshalHelperInterfaceT<IZeltDict_RegionProp>>(region_, IID_IZeltDict_RegionProp));
  }

 private:
  qx::ComPtr<IZeltDict_PointProp> point_;
  qx::ComPtr<Settings> settings_;
  qx::ComPtr<IZeltDict_RegionProp> region_;
};

// A band value with an optional phase. The band value has no presence flag and always reads as
// set; the phase is readable only once phasePresent_ is true.
class Band final : public ValueMeasurement<Band, IZeltDict_Band, IZeltDict_BandProp> {
 public:
  using ValueMeasurement::ValueMeasurement;

  static qx::DispTable<IZeltDict_Band> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_Band; }
  void buildMarshalMembers(Members& m) {
    addObjectMembers(m);
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<FLOAT>>(band_));
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<FLOAT>>(phase_));
    // The flag follows the number it qualifies, and the number is written whether or not it is
    // present: a new band sends phase 0.0 and then 0.
    m.push_back(std::make_unique<PresenceByteHelper>(phasePresent_));
  }

  HRESULT get_BandProperties(IDispatch** p) override { return getSettings(p); }
  HRESULT put_BandProperties(IDispatch* v) override { return putSettings(v); }
  HRESULT get_BandData(FLOAT* p) override {
    // A band whose value was never put reads as 0.0 with S_OK, so the result code does not tell an
    // unset value from a stored zero.
    if (!p) return E_INVALIDARG;
    *p = band_;
    return S_OK;
  }
  HRESULT put_BandData(FLOAT v) override {
    band_ = v;
    return S_OK;
  }
  // A phase, once put, stays present.
  HRESULT get_PhaseData(FLOAT* p) override {
    // A missing phase gives the same code as a null pointer and leaves *p as it was, so the caller
    // must not read its variable after a failure. Parameter reports a missing value differently,
    // with S_FALSE.
    if (!p || !phasePresent_) return E_INVALIDARG;
    *p = phase_;
    return S_OK;
  }
  HRESULT put_PhaseData(FLOAT v) override {
    phase_ = v;
    // Any number counts as a phase, 0.0 included, which is why presence needs a flag of its own
    // and cannot be read off the value.
    phasePresent_ = true;
    return S_OK;
  }

 private:
  using D = qx::DispBuilder<IZeltDict_Band>;
  // The entries name members of the interface, not of Band, so a late-bound call takes the same
  // virtual functions as a direct one and follows the same rules for null and for a missing phase.
  static constexpr auto kDispTable =
      qx::makeDispTable<IZeltDict_Band>(
          D::get<&IZeltDict_Band::get_Point>(u"Point", 0xFA1), D::put<&IZeltDict_Band::put_Point>(u"Point", 0xFA1),
          D::get<&IZeltDict_Band::get_BandProperties>(u"BandProperties", 0xFA2),
          D::put<&IZeltDict_Band::put_BandProperties>(u"BandProperties", 0xFA2),
          D::get<&IZeltDict_Band::get_RegionProperties>(u"RegionProperties", 0xFA3),
          D::put<&IZeltDict_Band::put_RegionProperties>(u"RegionProperties", 0xFA3),
          D::get<&IZeltDict_Band::get_BandData>(u"BandData", 0xFA4),
          D::put<&IZeltDict_Band::put_BandData>(u"BandData", 0xFA4),
          D::get<&IZeltDict_Band::get_PhaseData>(u"PhaseData", 0xFA5),
          D::put<&IZeltDict_Band::put_PhaseData>(u"PhaseData", 0xFA5))
          .withTypeInfo(u"IZeltDict_Band");

  FLOAT band_ = 0.0f;
  FLOAT phase_ = 0.0f;
  bool phasePresent_ = false;
};

// One value that can be taken away again. After a put of 2.5 the getter gives 2.5 and S_OK; after
// ClearData it gives 0.0 and S_FALSE; the next put makes it present again.
class Parameter final : public ValueMeasurement<Parameter, IZeltDict_Parameter, IZeltDict_ParamProp> {
 public:
  using ValueMeasurement::ValueMeasurement;

  static qx::DispTable<IZeltDict_Parameter> dispTable() { return kDispTable; }
  static const CLSID& marshalClassId() { return CLSID_Parameter; }
  void buildMarshalMembers(Members& m) {
    addObjectMembers(m);
    // The stored number is sent as it is, not as the getter would show it: a value of 2.5 that was
    // cleared travels as 2.5 followed by a presence byte of 0. A reader of the packet has to look
    // at the byte.
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<FLOAT>>(value_));
    m.push_back(std::make_unique<PresenceByteHelper>(present_));
  }

  HRESULT get_ParamProperties(IDispatch** p) override { return getSettings(p); }
  HRESULT put_ParamProperties(IDispatch* v) override { return putSettings(v); }
  // Without a value: 0.0 and S_FALSE (the stored number is kept for a later put).
  HRESULT get_ParamData(FLOAT* p) override {
    // S_FALSE is a success code, so a caller that tests only with SUCCEEDED takes the 0.0 of an
    // empty parameter for a measured zero; it has to compare with S_OK.
    if (!p) return E_INVALIDARG;
    *p = present_ ? value_ : 0.0f;
    return present_ ? S_OK : S_FALSE;
  }
  HRESULT put_ParamData(FLOAT v) override {
    value_ = v;
    present_ = true;
    return S_OK;
  }
  HRESULT ClearData() override {
    // Only the flag changes, so clearing an empty parameter is harmless and also succeeds.
    present_ = false;
    return S_OK;
  }

 private:
  using D = qx::DispBuilder<IZeltDict_Parameter>;
  // The first three ids match Band's in role, but 0xFA5 is the ClearData method here and the
  // PhaseData property there, so ids cannot be carried over between the two classes.
  static constexpr auto kDispTable =
      qx::makeDispTable<IZeltDict_Parameter>(
          D::get<&IZeltDict_Parameter::get_Point>(u"Point", 0xFA1),
          D::put<&IZeltDict_Parameter::put_Point>(u"Point", 0xFA1),
          D::get<&IZeltDict_Parameter::get_ParamProperties>(u"ParamProperties", 0xFA2),
          D::put<&IZeltDict_Parameter::put_ParamProperties>(u"ParamProperties", 0xFA2),
          D::get<&IZeltDict_Parameter::get_RegionProperties>(u"RegionProperties", 0xFA3),
          D::put<&IZeltDict_Parameter::put_RegionProperties>(u"RegionProperties", 0xFA3),
          D::get<&IZeltDict_Parameter::get_ParamData>(u"ParamData", 0xFA4),
          D::put<&IZeltDict_Parameter::put_ParamData>(u"ParamData", 0xFA4),
          D::method<&IZeltDict_Parameter::ClearData>(u"ClearData", 0xFA5))
          .withTypeInfo(u"IZeltDict_Parameter");

  FLOAT value_ = 0.0f;
  bool present_ = false;
};

}  // namespace

// The held array is checked before the out pointer, so a missing array is E_POINTER even when p is
// null, and *p is cleared when it can be. On success QueryInterface has counted a reference that
// the caller must release.
HRESULT getRunSpeeds(const qx::ComPtr<IZeltCommon_ObjectRefArray>& held, IDispatch** p) {
  if (!held) {
    if (p) *p = nullptr;
    return E_POINTER;
  }
  if (!p) return E_POINTER;
  return held->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(p));
}

// Works on a local pointer until each check has passed, so a refused array leaves the one held
// before in place.
HRESULT putRunSpeeds(qx::ComPtr<IZeltCommon_ObjectRefArray>& held, IUnknown* v) {
  // Null is refused rather than taken as a way to clear: the object is meant to have an array from
  // init onwards. To empty the run speeds, a caller puts an empty array.
  if (!v) return E_INVALIDARG;
  qx::ComPtr<IZeltCommon_ObjectRefArray> array;
  HRESULT hr = v->QueryInterface(IID_IZeltCommon_ObjectRefArray, array.put_void());
  if (FAILED(hr)) return hr;
  // Only the first element is checked: callers put the parameter of the machine's speed there.
  if (array->GetCount() != 0) {
    // An empty array skips this and is accepted. Otherwise element 0 must be obtainable as a
    // Parameter, or the failure of getAt is returned; an array with a Parameter first and
    // something else second still passes.
    qx::ComPtr<IZeltDict_Parameter> first;
    if (FAILED(hr = array->getAt(0, IID_IZeltDict_Parameter, first.put_void()))) return hr;
  }
  // The move hands over the reference taken by QueryInterface, and the array held before is
  // released. The caller's array is shared, not copied, so elements changed in it afterwards are
  // not checked again.
  held = std::move(array);
  return S_OK;
}

}  // namespace zdo

// The ids registered here are the ones marshalClassId returns for the same classes, so an id has
// to be changed in both places together. The macro stands outside the namespace, hence the fully
// qualified names.
ZDO_REGISTER_CLASS(Wave, CLSID_Wave, &zdo::createPlainObject<zdo::Wave>)
ZDO_REGISTER_CLASS(Spectrum, CLSID_Spectrum, &zdo::createPlainObject<zdo::Spectrum>)
ZDO_REGISTER_CLASS(Band, CLSID_Band, &zdo::createPlainObject<zdo::Band>)
ZDO_REGISTER_CLASS(Parameter, CLSID_Parameter, &zdo::createPlainObject<zdo::Parameter>)
