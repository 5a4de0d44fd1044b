// TechnicalState and OperationRegime (a state or regime wrapper stamped with a DataAttributes
// object) and Averaging.
#include "ZeltDict_DomainObjects/states.h"
#include "core/property.h"

namespace zdo {
namespace {

// ---- TechnicalState and OperationRegime: N = 2, marshalled Attributes then the wrapper ----

constexpr uint8_t kStampedOrder[] = {0, 1};

// A machine state together with the DataAttributes object that describes it. Both fields are
// objects, so time and validity are reached through Attributes and are not properties of this
// class.
class TechnicalState final : public PropertyClass<TechnicalState, IZeltDict_TechnicalState,
                                                  IZeltDict_TechnicalState_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  // Bit 0 is the stamp and bit 1 the wrapped state. Each interface type here has to match the IID
  // at the same position of kTechnicalStateFields.
  ZDO_OBJECT_PROPERTY(Attributes, 0, IZeltDict_DataAttributes)
  ZDO_OBJECT_PROPERTY(State, 1, IEN_MACHINE_STATE_TYPES)
  ZDO_FLAG_ACCESSOR(Attributes, 0)
  ZDO_FLAG_ACCESSOR(State, 1)
};

// Both entries name a concrete class beside the interface. The position in this array is the bit
// that kStampedOrder and the tables below refer to.
constexpr FieldDef kTechnicalStateFields[] = {
    objectField(IID_IZeltDict_DataAttributes, &CLSID_DataAttributes),
    objectField(IID_IEN_MACHINE_STATE_TYPES, &CLSID_EN_MACHINE_STATE_TYPES)};
constexpr auto kTechnicalStateProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Attributes, 0xFA1, 0),
                                                                        ZDO_DISP_OBJECT(State, 0xFA2, 1));
// The id minus 7 is the bit. These flags concern the two object fields of this class; the
// attributes object keeps separate flags for its own fields, with ids that also start at 7.
constexpr auto kTechnicalStateFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Attributes, 7, 0), ZDO_DISP_FLAG(State, 8, 1));

// Combines this class's own fields and tables with the shared kStampedOrder. A change to that
// order would alter the marshalled form of OperationRegime too.
const ClassDef& TechnicalState::classDef() {
  static const ClassDef def{&CLSID_TechnicalState, kTechnicalStateFields, kStampedOrder,
                            dispView(kTechnicalStateProps, IID_IZeltDict_TechnicalState, u"IZeltDict_TechnicalState"),
                            dispView(kTechnicalStateFlags, IID_IZeltDict_TechnicalState_ModFlags,
                                     u"IZeltDict_TechnicalState_ModFlags")};
  return def;
}

// Built like TechnicalState, but a separate class because bit 1 holds another interface,
// IEN_MACHINE_REGIME_TYPES, under another property name.
class OperationRegime final : public PropertyClass<OperationRegime, IZeltDict_OperationRegime,
                                                   IZeltDict_OperationRegime_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  ZDO_OBJECT_PROPERTY(Attributes, 0, IZeltDict_DataAttributes)
  ZDO_OBJECT_PROPERTY(Regime, 1, IEN_MACHINE_REGIME_TYPES)
  ZDO_FLAG_ACCESSOR(Attributes, 0)
  ZDO_FLAG_ACCESSOR(Regime, 1)
};

constexpr FieldDef kOperationRegimeFields[] = {
    objectField(IID_IZeltDict_DataAttributes, &CLSID_DataAttributes),
    objectField(IID_IEN_MACHINE_REGIME_TYPES, &CLSID_EN_MACHINE_REGIME_TYPES)};
// Regime has the DISPID 0xFA2 that State has in TechnicalState. A late-bound caller must therefore
// look up the name or know the interface, since the number alone does not tell a state from a
// regime.
constexpr auto kOperationRegimeProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Attributes, 0xFA1, 0),
                                                                         ZDO_DISP_OBJECT(Regime, 0xFA2, 1));
constexpr auto kOperationRegimeFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Attributes, 7, 0), ZDO_DISP_FLAG(Regime, 8, 1));

// The static is built on the first call and shared from then on, so objects of this class work
// from one description.
const ClassDef& OperationRegime::classDef() {
  static const ClassDef def{
      &CLSID_OperationRegime, kOperationRegimeFields, kStampedOrder,
      dispView(kOperationRegimeProps, IID_IZeltDict_OperationRegime, u"IZeltDict_OperationRegime"),
      dispView(kOperationRegimeFlags, IID_IZeltDict_OperationRegime_ModFlags, u"IZeltDict_OperationRegime_ModFlags")};
  return def;
}

// ---- Averaging: N = 5, marshalled in declaration order ----
class Averaging final : public PropertyClass<Averaging, IZeltDict_Averaging, IZeltDict_Averaging_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  // The averaging type and the synchronisation type are wrapper objects, while the count,
  // attenuation and overlap are plain numbers. Replacing a wrapper and changing a number are thus
  // different kinds of field change, though each has its flag.
  ZDO_OBJECT_PROPERTY(AverageType, 0, IEN_AVERAGE_TYPE)
  ZDO_LONG_PROPERTY(AverageCount, 1)
  ZDO_REAL_PROPERTY(Attenuation, 2)
  ZDO_OBJECT_PROPERTY(AverageSyncType, 3, IEN_SYNC_TYPE)
  ZDO_LONG_PROPERTY(OverlapPercent, 4)
  ZDO_FLAG_ACCESSOR(AverageType, 0)
  ZDO_FLAG_ACCESSOR(AverageCount, 1)
  ZDO_FLAG_ACCESSOR(Attenuation, 2)
  ZDO_FLAG_ACCESSOR(AverageSyncType, 3)
  ZDO_FLAG_ACCESSOR(OverlapPercent, 4)
};

// Bits 0 and 3 are objects, 1 and 4 integers and 2 a real. Inserting a field in the middle would
// shift the later bits, and the order, both tables and the macros would have to follow.
constexpr FieldDef kAveragingFields[] = {objectField(IID_IEN_AVERAGE_TYPE, &CLSID_EN_AVERAGE_TYPE), integerField(),
                                         realField(), objectField(IID_IEN_SYNC_TYPE, &CLSID_EN_SYNC_TYPE),
                                         integerField()};
constexpr uint8_t kAveragingOrder[] = {0, 1, 2, 3, 4};
// The DISPID minus 0xFA1 is the bit: OverlapPercent, 0xFA5, is bit 4. No id is skipped, and each
// property has a flag in the next table.
constexpr auto kAveragingProps = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(AverageType, 0xFA1, 0), ZDO_DISP_LONG(AverageCount, 0xFA2, 1),
    ZDO_DISP_REAL(Attenuation, 0xFA3, 2), ZDO_DISP_OBJECT(AverageSyncType, 0xFA4, 3),
    ZDO_DISP_LONG(OverlapPercent, 0xFA5, 4));
constexpr auto kAveragingFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(AverageType, 7, 0), ZDO_DISP_FLAG(AverageCount, 8, 1),
    ZDO_DISP_FLAG(Attenuation, 9, 2), ZDO_DISP_FLAG(AverageSyncType, 0xA, 3), ZDO_DISP_FLAG(OverlapPercent, 0xB, 4));

// Defined after the tables it refers to. SpectrumProp names CLSID_Averaging for its Averaging
// field, so this layout also describes the object nested there.
const ClassDef& Averaging::classDef() {
  static const ClassDef def{
      &CLSID_Averaging, kAveragingFields, kAveragingOrder,
      dispView(kAveragingProps, IID_IZeltDict_Averaging, u"IZeltDict_Averaging"),
      dispView(kAveragingFlags, IID_IZeltDict_Averaging_ModFlags, u"IZeltDict_Averaging_ModFlags")};
  return def;
}

}  // namespace
}  // namespace zdo

// These lines need the zdo:: prefix because they stand at global scope, and they must remain in
// this source file because the classes are in an unnamed namespace.
ZDO_REGISTER_CLASS(TechnicalState, CLSID_TechnicalState, &zdo::createPropertyObject<zdo::TechnicalState>)
ZDO_REGISTER_CLASS(OperationRegime, CLSID_OperationRegime, &zdo::createPropertyObject<zdo::OperationRegime>)
ZDO_REGISTER_CLASS(Averaging, CLSID_Averaging, &zdo::createPropertyObject<zdo::Averaging>)
