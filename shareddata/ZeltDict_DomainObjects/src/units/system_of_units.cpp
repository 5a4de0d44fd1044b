// SystemOfUnits: the notation in force, the units chosen for acceleration, velocity and
// proximity measurements, and a reference level for each.
//
// Stream form: i32 notation; the acceleration, velocity and proximity unit objects (each a u32
// marker, 0 for none, then the IEN_UNIT_TYPES packet); the three levels as IEEE singles.
#include "core/plain_object.h"
#include "core/server.h"
#include "ZeltValueObjects/MarshalMBV.h"
#include "qx/aggregate.h"
#include "qx/bytes.h"
#include "qx/com.h"
#include "ZeltDict_DomainObjects/units.h"

namespace zdo {
namespace {

// Stores a notation and, for each of three measurement kinds, a unit object and a reference level.
// The kind constants index both arrays, so the public accessors are thin wrappers that pick a slot
// for getUnit, putUnit, getLevel or putLevel. Native callers use the enumeration and
// IEN_UNIT_TYPES signatures, while IDispatch callers arrive through the disp forms, which convert
// their arguments and end in the same private methods. Marshalling works on the same fields.
class SystemOfUnits final : public qx::DispatchImpl<SystemOfUnits, IZeltDict_SystemOfUnits, SystemOfUnits>,
                            public CMarshalMBVT<SystemOfUnits>,
                            public qx::Aggregatable<SystemOfUnits>,
                            private LiveObject {
 public:
  explicit SystemOfUnits(IUnknown* outer) : Aggregatable(outer) {}

  QX_AGGREGATABLE_UNKNOWN()
  void* findInterface(REFIID riid) {
    return qx::findInterfaceOf<SystemOfUnits, IZeltDict_SystemOfUnits, IMarshal>(this, riid);
  }
  static qx::DispTable<SystemOfUnits> dispTable();
  static const CLSID& marshalClassId() { return CLSID_SystemOfUnits; }
  void buildMarshalMembers(Members& m) {
    // The push order fixes the stream: notation, then the units by slot, then the levels by slot.
    // An object with no units set takes 4 + 3 x 4 + 3 x 4 = 28 bytes, as each missing unit is just
    // a zero marker.
    m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<LONG>>(system_));
    for (auto& unit : units_)
      m.push_back(std::make_unique<CMarshalHelperInterfaceT<IEN_UNIT_TYPES>>(unit, IID_IEN_UNIT_TYPES));
    for (float& level : levels_) m.push_back(std::make_unique<CMarshalHelperSimpleTypeT<float>>(level));
  }

  HRESULT get_CurrentSystem(EN_CALC_NOTATIONS_tag* p) override {
    if (!p) return E_INVALIDARG;
    *p = static_cast<EN_CALC_NOTATIONS_tag>(system_);
    return S_OK;
  }
  HRESULT put_CurrentSystem(EN_CALC_NOTATIONS_tag v) override {
    // Held as a LONG, which gives the notation the same four-byte form in the stream and in
    // automation calls.
    system_ = v;
    return S_OK;
  }
  HRESULT get_AccelerationUnit(IEN_UNIT_TYPES** p) override { return getUnit(kAcceleration, p); }
  HRESULT put_AccelerationUnit(IEN_UNIT_TYPES* v) override { return putUnit(kAcceleration, v); }
  HRESULT get_VelocityUnit(IEN_UNIT_TYPES** p) override { return getUnit(kVelocity, p); }
  HRESULT put_VelocityUnit(IEN_UNIT_TYPES* v) override { return putUnit(kVelocity, v); }
  HRESULT get_ProximityUnit(IEN_UNIT_TYPES** p) override { return getUnit(kProximity, p); }
  HRESULT put_ProximityUnit(IEN_UNIT_TYPES* v) override { return putUnit(kProximity, v); }
  HRESULT get_AccelerationRefLevel(FLOAT* p) override { return getLevel(kAcceleration, p); }
  HRESULT put_AccelerationRefLevel(FLOAT v) override { return putLevel(kAcceleration, v); }
  HRESULT get_VelocityRefLevel(FLOAT* p) override { return getLevel(kVelocity, p); }
  HRESULT put_VelocityRefLevel(FLOAT v) override { return putLevel(kVelocity, v); }
  HRESULT get_ProximityRefLevel(FLOAT* p) override { return getLevel(kProximity, p); }
  HRESULT put_ProximityRefLevel(FLOAT v) override { return putLevel(kProximity, v); }

  // Automation forms: the notation as a long, the units as IDispatch (an IEN_UNIT_TYPES object).
  HRESULT dispGetSystem(LONG* p) { return get_CurrentSystem(reinterpret_cast<EN_CALC_NOTATIONS_tag*>(p)); }
  HRESULT dispPutSystem(LONG v) { return put_CurrentSystem(static_cast<EN_CALC_NOTATIONS_tag>(v)); }
  template <int K>
  HRESULT dispGetUnit(IDispatch** p) {
    IEN_UNIT_TYPES* unit = nullptr;
    // A null p is passed on as null, so getUnit makes the argument check and reports E_INVALIDARG.
    // Success therefore implies that p is valid.
    HRESULT hr = getUnit(K, p ? &unit : nullptr);
    // The reference taken by getUnit passes to the caller with this assignment, so no further
    // AddRef is needed.
    if (SUCCEEDED(hr)) *p = unit;
    return hr;
  }
  template <int K>
  HRESULT dispPutUnit(IDispatch* v) {
    // Checked here because the query below calls through v, before putUnit could reject a null.
    if (!v) return E_INVALIDARG;
    qx::ComPtr<IEN_UNIT_TYPES> unit;
    // An automation caller may hand in any object; one that doesn't support IEN_UNIT_TYPES is
    // turned away with its own error code, and the current unit stays.
    HRESULT hr = v->QueryInterface(IID_IEN_UNIT_TYPES, unit.put_void());
    return FAILED(hr) ? hr : putUnit(K, unit.get());
  }

  // These values are array indexes into units_ and levels_, and they also set the slot order in
  // the stream, so renumbering them changes the format. They are public because the dispatch table
  // outside the class uses them as template arguments.
  enum : int { kAcceleration = 0, kVelocity = 1, kProximity = 2 };

 private:
  HRESULT getUnit(int k, IEN_UNIT_TYPES** p) {
    if (!p) return E_INVALIDARG;
    *p = nullptr;
    // A unit that was never set gives E_POINTER with a null result, which tells it apart from the
    // E_INVALIDARG for a missing out parameter. On a new object all three unit getters answer this
    // way.
    if (!units_[k]) return E_POINTER;
    *p = units_[k].get();
    (*p)->AddRef();
    return S_OK;
  }
  HRESULT putUnit(int k, IEN_UNIT_TYPES* v) {
    // Null is refused, so a setter can exchange a unit but cannot clear its slot.
    if (!v) return E_INVALIDARG;
    units_[k] = qx::ComPtr<IEN_UNIT_TYPES>(v);
    return S_OK;
  }
  HRESULT getLevel(int k, FLOAT* p) {
    if (!p) return E_INVALIDARG;
    *p = levels_[k];
    return S_OK;
  }
  HRESULT putLevel(int k, FLOAT v) {
    levels_[k] = v;
    return S_OK;
  }

  LONG system_ = 0;
  // Empty until a setter or a stream read fills them; no default units are created, unlike the
  // sub-objects of a track.
  qx::ComPtr<IEN_UNIT_TYPES> units_[3];
  float levels_[3] = {0.0f, 0.0f, 0.0f};
};

using UD = qx::DispBuilder<SystemOfUnits>;
// The table wraps the class's automation forms; its type information is the interface's.
constexpr auto kUnitsTable = [] {
  // Table entries are built from member pointers known at compile time, with no room for a kind
  // argument; this is why dispGetUnit and dispPutUnit are templates, with one instance per kind.
  // The level accessors already use automation types and are entered directly.
  auto t = qx::makeDispTable<SystemOfUnits>(
        UD::get<&SystemOfUnits::dispGetSystem>(u"CurrentSystem", 1),
        UD::put<&SystemOfUnits::dispPutSystem>(u"CurrentSystem", 1),
        UD::get<&SystemOfUnits::dispGetUnit<SystemOfUnits::kAcceleration>>(u"AccelerationUnit", 2),
        UD::put<&SystemOfUnits::dispPutUnit<SystemOfUnits::kAcceleration>>(u"AccelerationUnit", 2),
        UD::get<&SystemOfUnits::dispGetUnit<SystemOfUnits::kVelocity>>(u"VelocityUnit", 3),
        UD::put<&SystemOfUnits::dispPutUnit<SystemOfUnits::kVelocity>>(u"VelocityUnit", 3),
        UD::get<&SystemOfUnits::dispGetUnit<SystemOfUnits::kProximity>>(u"ProximityUnit", 4),
        UD::put<&SystemOfUnits::dispPutUnit<SystemOfUnits::kProximity>>(u"ProximityUnit", 4),
        UD::get<&SystemOfUnits::get_AccelerationRefLevel>(u"AccelerationRefLevel", 5),
        UD::put<&SystemOfUnits::put_AccelerationRefLevel>(u"AccelerationRefLevel", 5),
        UD::get<&SystemOfUnits::get_VelocityRefLevel>(u"VelocityRefLevel", 6),
        UD::put<&SystemOfUnits::put_VelocityRefLevel>(u"VelocityRefLevel", 6),
        UD::get<&SystemOfUnits::get_ProximityRefLevel>(u"ProximityRefLevel", 7),
        UD::put<&SystemOfUnits::put_ProximityRefLevel>(u"ProximityRefLevel", 7));
  // Set by hand because the builder is typed on the class, while callers need the description of
  // the interface.
  t.typeInfoIid = &IID_IZeltDict_SystemOfUnits;
  t.typeName = u"IZeltDict_SystemOfUnits";
  return t;
}();

// Defined down here because the table needs the complete class for its member pointers.
qx::DispTable<SystemOfUnits> SystemOfUnits::dispTable() { return kUnitsTable; }

}  // namespace

ZDO_REGISTER_CLASS(SystemOfUnits, CLSID_SystemOfUnits, &createPlainObject<SystemOfUnits>)

}  // namespace zdo
