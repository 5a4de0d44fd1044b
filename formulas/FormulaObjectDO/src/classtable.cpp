// The class table of FormulaObjectDO: eight classes, in-process, threading model "Both", no
// ProgID and no icon; the class name is the registered description.
#include "fodo.h"

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "mbv/marshaled.h"
#include "qx/marshal.h"

namespace fodo {
namespace {

#define FODO_ROW(clsid, create, name) \
  {&clsid, &create, name, nullptr, u"Both", {0, 0}, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, 0}

const tagFactoryData kClassTable[] = {
    FODO_ROW(CLSID_CFormulaObject_Settings_DO_Impl, createSettings, u"CFormulaObject_Settings_DO_Impl"),
    FODO_ROW(CLSID_CFormulaObject_Variable_DO_Impl, createVariable, u"CFormulaObject_Variable_DO_Impl"),
    FODO_ROW(CLSID_CFormulaObject_UnitTypeGroups_Impl, createUnitTypeGroups, u"CFormulaObject_UnitTypeGroups_Impl"),
    FODO_ROW(CLSID_CFormulaObject_EditParam_Impl, createEditParam, u"CFormulaObject_EditParam_Impl"),
    FODO_ROW(CLSID_CFormulaObject_AbsLevelRegion_Impl, createAbsLevelRegion, u"CFormulaObject_AbsLevelRegion_Impl"),
    FODO_ROW(CLSID_CFormulaObject_AbsDiffRegion_Impl, createAbsDiffRegion, u"CFormulaObject_AbsDiffRegion_Impl"),
    FODO_ROW(CLSID_CFormulaObject_RelDiffRegion_Impl, createRelDiffRegion, u"CFormulaObject_RelDiffRegion_Impl"),
    FODO_ROW(CLSID_CFormulaObject_EditVariable_Impl, createEditVariable, u"CFormulaObject_EditVariable_Impl"),
};
#undef FODO_ROW

}  // namespace

std::span<const tagFactoryData> classTable() { return kClassTable; }

void registerValueObjectClasses() {
  for (const tagFactoryData& e : kClassTable) qx::registerValueObjectClass(*e.pClsid);
  // The packets of the settings and variables name the default object marshaler as their reader:
  // a process that loaded this library reads them without having loaded the data classes first.
  qx::registerValueObjectClass(CLSID_DefaultObjectMarshaler);
  // A parameter's packet carries its variables as an object reference array: a process that
  // loaded only this library reads it too (the array's class is made by CLSID from its own library).
  qx::registerValueObjectClass(CLSID_ObjectRefArray);
}

}  // namespace fodo
