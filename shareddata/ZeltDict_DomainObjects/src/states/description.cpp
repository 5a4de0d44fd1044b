// Description (the name block of structure objects) and DataAttributes (time, validity and
// source identifiers of a datum).
#include "core/property.h"

namespace zdo {
namespace {

// ---- Description: N = 5; VisibleName (bit 1) has no flag accessor ----
class Description final
    : public PropertyClass<Description, IZeltDict_Description, IZeltDict_Description_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  // Only declared here, because the definition needs the field, order and dispatch tables that
  // follow the class.
  static const ClassDef& classDef();

  ZDO_TEXT_PROPERTY(Name, 0)
  ZDO_TEXT_PROPERTY(VisibleName, 1)
  ZDO_TEXT_PROPERTY(Description, 2)
  ZDO_LONG_PROPERTY(Ident, 3)
  ZDO_TEXT_PROPERTY(TextCode, 4)
  ZDO_FLAG_ACCESSOR(Name, 0)
  ZDO_FLAG_ACCESSOR(Description, 2)
  ZDO_FLAG_ACCESSOR(Ident, 3)
  ZDO_FLAG_ACCESSOR(TextCode, 4)
};

// Position is the bit number: Name, VisibleName, Description, Ident, TextCode. Four of the five
// are text, so an exchanged pair would not show up as a type error.
constexpr FieldDef kDescriptionFields[] = {textField(), textField(), textField(), integerField(), textField()};
// VisibleName (bit 1) is marshalled like the rest, although it has no flag to query.
constexpr uint8_t kDescriptionOrder[] = {0, 1, 2, 3, 4};
constexpr auto kDescriptionProps = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_TEXT(Name, 0xFA1, 0), ZDO_DISP_TEXT(VisibleName, 0xFA2, 1), ZDO_DISP_TEXT(Description, 0xFA3, 2),
    ZDO_DISP_LONG(Ident, 0xFA4, 3), ZDO_DISP_TEXT(TextCode, 0xFA5, 4));
// The ids close up over the missing VisibleName, so they do not run parallel to the properties:
// Description is 0xFA3 as a property but 8 as a flag, on bit 2. Taking the id minus 7 would give
// 1, which is VisibleName.
constexpr auto kDescriptionFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(Name, 7, 0), ZDO_DISP_FLAG(Description, 8, 2), ZDO_DISP_FLAG(Ident, 9, 3),
    ZDO_DISP_FLAG(TextCode, 0xA, 4));

const ClassDef& Description::classDef() {
  static const ClassDef def{&CLSID_Description, kDescriptionFields, kDescriptionOrder,
                            dispView(kDescriptionProps, IID_IZeltDict_Description, u"IZeltDict_Description"),
                            dispView(kDescriptionFlags, IID_IZeltDict_Description_ModFlags,
                                     u"IZeltDict_Description_ModFlags")};
  return def;
}

// ---- DataAttributes: N = 7; DataId is marshalled before LocaleId ----
class DataAttributes final
    : public PropertyClass<DataAttributes, IZeltDict_DataAttributes, IZeltDict_DataAttributes_ModFlags> {
 public:
  using PropertyClass::PropertyClass;
  static const ClassDef& classDef();

  // The declarations follow neither the bits nor the DISPIDs: LocaleId, bit 2, stands before
  // Validity, bit 1. The number in the macro decides which field is used.
  ZDO_DATE_PROPERTY(DataTime, 0)
  ZDO_LONG_PROPERTY(LocaleId, 2)
  ZDO_OBJECT_PROPERTY(Validity, 1, IEN_VALIDITY_DATA_TYPES)
  ZDO_LONG_PROPERTY(DataId, 3)
  ZDO_LONG_PROPERTY(EventId, 4)
  ZDO_LONG_PROPERTY(ContextId, 5)
  ZDO_OBJECT_PROPERTY(UserData, 6, IDispatch)
  ZDO_FLAG_ACCESSOR(DataTime, 0)
  ZDO_FLAG_ACCESSOR(LocaleId, 2)
  ZDO_FLAG_ACCESSOR(Validity, 1)
  ZDO_FLAG_ACCESSOR(DataId, 3)
  ZDO_FLAG_ACCESSOR(EventId, 4)
  ZDO_FLAG_ACCESSOR(ContextId, 5)
  ZDO_FLAG_ACCESSOR(UserData, 6)
};

// Bits 2 to 5 are LocaleId, DataId, EventId and ContextId. They are the same kind of field, so
// only their position separates them.
constexpr FieldDef kDataAttributesFields[] = {
    dateField(),    objectField(IID_IEN_VALIDITY_DATA_TYPES, &CLSID_EN_VALIDITY_DATAE_TYPES),
    integerField(), integerField(),
    integerField(), integerField(),
    objectField(IID_IDispatch, nullptr)};
// Positions 2 and 3 are exchanged: the third value marshalled is bit 3, DataId, and the fourth is
// bit 2, LocaleId. Both are integers, so sorting this list would swap the two values silently for
// a peer that uses this order.
constexpr uint8_t kDataAttributesOrder[] = {0, 1, 3, 2, 4, 5, 6};
constexpr auto kDataAttributesProps = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_DATE(DataTime, 0xFA1, 0), ZDO_DISP_LONG(LocaleId, 0xFA3, 2), ZDO_DISP_OBJECT(Validity, 0xFA2, 1),
    ZDO_DISP_LONG(DataId, 0xFA4, 3), ZDO_DISP_LONG(EventId, 0xFA5, 4), ZDO_DISP_LONG(ContextId, 0xFA6, 5),
    ZDO_DISP_OBJECT(UserData, 0xFA7, 6));
// Rows are out of id order, but the ids do match the bits: the id minus 7 is the bit, so LocaleId,
// 9, is bit 2 and UserData, 0xD, is bit 6.
constexpr auto kDataAttributesFlags = qx::makeDispTable<PropertyObject>(
    ZDO_DISP_CHANGED(), ZDO_DISP_FLAG(DataTime, 7, 0), ZDO_DISP_FLAG(LocaleId, 9, 2), ZDO_DISP_FLAG(Validity, 8, 1),
    ZDO_DISP_FLAG(DataId, 0xA, 3), ZDO_DISP_FLAG(EventId, 0xB, 4), ZDO_DISP_FLAG(ContextId, 0xC, 5),
    ZDO_DISP_FLAG(UserData, 0xD, 6));

const ClassDef& DataAttributes::classDef() {
  static const ClassDef def{&CLSID_DataAttributes, kDataAttributesFields, kDataAttributesOrder,
                            dispView(kDataAttributesProps, IID_IZeltDict_DataAttributes, u"IZeltDict_DataAttributes"),
                            dispView(kDataAttributesFlags, IID_IZeltDict_DataAttributes_ModFlags,
                                     u"IZeltDict_DataAttributes_ModFlags")};
  return def;
}

}  // namespace
}  // namespace zdo

// Other classes refer to these two through their CLSIDs in object fields, for example the
// Description field of PlantProp and the Attributes field of TechnicalState.
ZDO_REGISTER_CLASS(Description, CLSID_Description, &zdo::createPropertyObject<zdo::Description>)
ZDO_REGISTER_CLASS(DataAttributes, CLSID_DataAttributes, &zdo::createPropertyObject<zdo::DataAttributes>)
