// Structure property classes of the plant tree. Each starts with the Description object (bit 0,
// first in the marshal order); the machine and element classes share one layout, as do the two
// model classes, and differ only in their identifiers.
#include "ZeltDict_DomainObjects/structure.h"
#include "core/property.h"

namespace zdo {
namespace {

// Shared first entry of the field arrays below. Using one constant keeps bit 0 the same
// Description object in the structure classes, whatever fields follow it.
constexpr FieldDef kDescriptionField = objectField(IID_IZeltDict_Description, &CLSID_Description);

// ---- PlantProp: N = 1 ----
class PlantProp final : public PropertyClass<PlantProp, IZeltDict_PlantProp, IZeltDict_PlantProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_FLAG_ACCESSOR(Description, 0)
};

// The single field still goes through an array, an order and two tables, because classDef takes
// the same set of arguments whatever the number of fields.
constexpr FieldDef kPlantFields[] = {kDescriptionField};
constexpr uint8_t kPlantOrder[] = {0};
constexpr auto kPlantProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Description, 0xFA1, 0));
constexpr auto kPlantFlags = qx::makeDispTable<PropertyObject>(ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0));

// Creates the definition once, on the first call, and returns a reference to it. It is placed
// after the tables because they must be declared before it can name them.
const ClassDef& PlantProp::classDef() {
  static const ClassDef def{&CLSID_PlantProp, kPlantFields, kPlantOrder,
                            dispView(kPlantProps, IID_IZeltDict_PlantProp, u"IZeltDict_PlantProp"),
                            dispView(kPlantFlags, IID_IZeltDict_PlantProp_ModFlags, u"IZeltDict_PlantProp_ModFlags")};
  return def;
}

// ---- SegmentProp: N = 2 ----
class SegmentProp final
    : public PropertyClass<SegmentProp, IZeltDict_SegmentProp, IZeltDict_SegmentProp_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_OBJECT_PROPERTY(SegmentType, 1, IEN_SEGMENT_TYPES)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(SegmentType, 1)
};

// The segment type is a wrapper object and not an enum field, so its entry gives both the
// interface and the class.
constexpr FieldDef kSegmentFields[] = {kDescriptionField,
                                       objectField(IID_IEN_SEGMENT_TYPES, &CLSID_EN_SEGMENT_TYPES)};
constexpr uint8_t kSegmentOrder[] = {0, 1};
constexpr auto kSegmentProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Description, 0xFA1, 0),
                                                                 ZDO_DISP_OBJECT(SegmentType, 0xFB5, 1));
// The jump from 7 to 0x1B mirrors the property ids: in both rows the flag id is the DISPID minus
// 0xF9A, so 0xFA1 gives 7 and 0xFB5 gives 0x1B. The bits stay dense, 0 and 1.
constexpr auto kSegmentFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(SegmentType, 0x1B, 1));

const ClassDef& SegmentProp::classDef() {
  static const ClassDef def{
      &CLSID_SegmentProp, kSegmentFields, kSegmentOrder,
      dispView(kSegmentProps, IID_IZeltDict_SegmentProp, u"IZeltDict_SegmentProp"),
      dispView(kSegmentFlags, IID_IZeltDict_SegmentProp_ModFlags, u"IZeltDict_SegmentProp_ModFlags")};
  return def;
}

// ---- MachineProp and MachineElementProp: N = 4 ----
constexpr FieldDef kMachineFields[] = {kDescriptionField, integerField(), textField(), textField()};
constexpr uint8_t kMachineOrder[] = {0, 1, 2, 3};
// Shared by both classes, which is possible because their interfaces use the same DISPIDs for the
// same members. If one interface gained a member, it would need a table of its own.
constexpr auto kMachineProps = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_OBJECT(Description, 0xFA1, 0), ZDO_DISP_LONG(ModelId, 0xFB5, 1), ZDO_DISP_TEXT(ModelName, 0xFB6, 2),
    ZDO_DISP_TEXT(SerialNumber, 0xFB7, 3));
constexpr auto kMachineFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0), ZDO_DISP_FLAG(ModelId, 0x1B, 1),
    ZDO_DISP_FLAG(ModelName, 0x1C, 2), ZDO_DISP_FLAG(SerialNumber, 0x1D, 3));

// One body for both machine classes; the interface pair and the CLSID make each alias a distinct
// type. The base list repeats the template arguments because the short name MachineLike stands for
// the current specialisation only inside the class body.
template <class IProp, class IFlags, const CLSID& Clsid>
class MachineLike final : public PropertyClass<MachineLike<IProp, IFlags, Clsid>, IProp, IFlags> {
 public:
  // Written out instead of inherited with a using declaration as in PlantProp: the base depends on
  // the template parameters, so its short name is not found by unqualified lookup. The outer
  // pointer, COM's controlling object for aggregation, is passed on to the base.
  explicit MachineLike(IUnknown* outer) noexcept : PropertyClass<MachineLike, IProp, IFlags>(outer) {}
  // The template gives no general definition. Each alias needs its own specialisation below, and a
  // new alias without one would not build once classDef is used.
  static const ClassDef& classDef();

  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_LONG_PROPERTY(ModelId, 1)
  ZDO_TEXT_PROPERTY(ModelName, 2)
  ZDO_TEXT_PROPERTY(SerialNumber, 3)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(ModelId, 1)
  ZDO_FLAG_ACCESSOR(ModelName, 2)
  ZDO_FLAG_ACCESSOR(SerialNumber, 3)
};
using MachineProp = MachineLike<IZeltDict_MachineProp, IZeltDict_MachineProp_ModFlags, CLSID_MachineProp>;
using MachineElementProp =
    MachineLike<IZeltDict_MachineElementProp, IZeltDict_MachineElementProp_ModFlags, CLSID_MachineElementProp>;

// A specialisation is needed because the IIDs and interface names differ, while the fields, order
// and tables are the shared ones. It must be declared before any use that would instantiate the
// member, so it stands ahead of the registrations.
template <>
const ClassDef& MachineProp::classDef() {
  static const ClassDef def{
      &CLSID_MachineProp, kMachineFields, kMachineOrder,
      dispView(kMachineProps, IID_IZeltDict_MachineProp, u"IZeltDict_MachineProp"),
      dispView(kMachineFlags, IID_IZeltDict_MachineProp_ModFlags, u"IZeltDict_MachineProp_ModFlags")};
  return def;
}
// Differs from the MachineProp version only in the CLSID, the two IIDs and the two names. These
// belong together: a name or IID left over from the other class would make a view describe the
// wrong interface.
template <>
const ClassDef& MachineElementProp::classDef() {
  static const ClassDef def{&CLSID_MachineElementProp, kMachineFields, kMachineOrder,
                            dispView(kMachineProps, IID_IZeltDict_MachineElementProp,
                                     u"IZeltDict_MachineElementProp"),
                            dispView(kMachineFlags, IID_IZeltDict_MachineElementProp_ModFlags,
                                     u"IZeltDict_MachineElementProp_ModFlags")};
  return def;
}

// ---- MachineModelProp and ElementModelProp: N = 3, the picture an opaque byte block ----
constexpr FieldDef kStructureModelFields[] = {kDescriptionField, textField(), pictureField()};
// The picture goes last, after the Description object and the manufacturer text.
constexpr uint8_t kStructureModelOrder[] = {0, 1, 2};
// DISPID 0xFB5 is Manufacturer here, but ModelId in the machine classes and SegmentType in
// SegmentProp, so ids must not be carried over between these interfaces.
constexpr auto kModelProps = qx::makeDispTable<PropertyObject>(ZDO_DISP_OBJECT(Description, 0xFA1, 0),
                                                               ZDO_DISP_TEXT(Manufacturer, 0xFB5, 1),
                                                               ZDO_DISP_PICTURE(Picture, 0xFB6, 2));
constexpr auto kModelFlags = qx::makeDispTable<PropertyObject>(ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Description, 7, 0),
                                                               ZDO_DISP_FLAG(Manufacturer, 0x1B, 1),
                                                               ZDO_DISP_FLAG(Picture, 0x1C, 2));

// Same scheme as MachineLike with the model fields: the aliases below choose the interfaces and
// the CLSID, and the macros bind the names to the bits of kStructureModelFields.
template <class IProp, class IFlags, const CLSID& Clsid>
class ModelLike final : public PropertyClass<ModelLike<IProp, IFlags, Clsid>, IProp, IFlags> {
 public:
  explicit ModelLike(IUnknown* outer) noexcept : PropertyClass<ModelLike, IProp, IFlags>(outer) {}
  static const ClassDef& classDef();

  ZDO_OBJECT_PROPERTY(Description, 0, IZeltDict_Description)
  ZDO_TEXT_PROPERTY(Manufacturer, 1)
  ZDO_PICTURE_PROPERTY(Picture, 2)
  ZDO_FLAG_ACCESSOR(Description, 0)
  ZDO_FLAG_ACCESSOR(Manufacturer, 1)
  ZDO_FLAG_ACCESSOR(Picture, 2)
};
using MachineModelProp =
    ModelLike<IZeltDict_MachineModelProp, IZeltDict_MachineModelProp_ModFlags, CLSID_MachineModelProp>;
using ElementModelProp =
    ModelLike<IZeltDict_ElementModelProp, IZeltDict_ElementModelProp_ModFlags, CLSID_ElementModelProp>;

// Supplies the identifiers of the machine model; the layout and both tables are shared with
// ElementModelProp, so a change to them affects both classes.
template <>
const ClassDef& MachineModelProp::classDef() {
  static const ClassDef def{&CLSID_MachineModelProp, kStructureModelFields, kStructureModelOrder,
                            dispView(kModelProps, IID_IZeltDict_MachineModelProp, u"IZeltDict_MachineModelProp"),
                            dispView(kModelFlags, IID_IZeltDict_MachineModelProp_ModFlags,
                                     u"IZeltDict_MachineModelProp_ModFlags")};
  return def;
}
template <>
const ClassDef& ElementModelProp::classDef() {
  static const ClassDef def{&CLSID_ElementModelProp, kStructureModelFields, kStructureModelOrder,
                            dispView(kModelProps, IID_IZeltDict_ElementModelProp, u"IZeltDict_ElementModelProp"),
                            dispView(kModelFlags, IID_IZeltDict_ElementModelProp_ModFlags,
                                     u"IZeltDict_ElementModelProp_ModFlags")};
  return def;
}

}  // namespace
}  // namespace zdo

// The aliases of the two templates are registered just like ordinary classes. Naming them in
// createPropertyObject instantiates them here, which is why the classDef specialisations have to
// come earlier in the file.
ZDO_REGISTER_CLASS(PlantProp, CLSID_PlantProp, &zdo::createPropertyObject<zdo::PlantProp>)
ZDO_REGISTER_CLASS(SegmentProp, CLSID_SegmentProp, &zdo::createPropertyObject<zdo::SegmentProp>)
ZDO_REGISTER_CLASS(MachineProp, CLSID_MachineProp, &zdo::createPropertyObject<zdo::MachineProp>)
ZDO_REGISTER_CLASS(MachineElementProp, CLSID_MachineElementProp, &zdo::createPropertyObject<zdo::MachineElementProp>)
ZDO_REGISTER_CLASS(MachineModelProp, CLSID_MachineModelProp, &zdo::createPropertyObject<zdo::MachineModelProp>)
ZDO_REGISTER_CLASS(ElementModelProp, CLSID_ElementModelProp, &zdo::createPropertyObject<zdo::ElementModelProp>)
