// FormulaObjectsX: the formula editor control of calculated objects. A page creates it by its
// CLSID under the hosting contract (interfaces/qxcontrol), hands it the editable parameters, the
// unit type groups and the selector tree of the data sources through Initialize, and before it
// saves or closes asks it to finish the user's edits (Lock, then Unlock, then IsDirty). Finalize
// comes before the control is destroyed.
#pragma once

#include "ZeltCommon_HelperCls/toolbarbuttons.h"
#include "qx/comobject.h"
#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_FormulaObjectsX, 0x76ABE3C9, 0xA9A1, 0x4FF4, 0xBE, 0x80, 0xEC, 0x0A, 0x84, 0x1A, 0x38, 0xE2);

// The modes of the editor.
enum _EN_FORMULA_OBJECTS_X_MODE : LONG {
  EN_FORMULA_OBJECTS_X_MODE_READONLY = 0,
  EN_FORMULA_OBJECTS_X_MODE_EDITING = 1,
};

// The editor's management interface (dual): after the tool bar properties of its base,
// Initialize 0x60030000, IsDirty 0x60030001, Lock 0x60030002, Unlock 0x60030003, Finalize
// 0x60030004.
struct IFormulaObjectsX_Mgr : IZeltCommon_UI_ToolBarButtonsProp {
  // enMode: an _EN_FORMULA_OBJECTS_X_MODE. pParamsArrayUnk: an object reference array of editable
  // parameters; pUnitTypeGroupsUnk: the unit type groups; pObjectTreeNodeUnk: the root of the
  // selector tree of the data sources; pMonitoringFormulas_SelectorTreeNodeUnk: ignored (hosts
  // pass null). lhDllRes: the handle of the resource module of the icons and selector texts, which
  // the host keeps loaded while the control lives; lLangID: the language of the editor's texts.
  STDMETHOD(Initialize)
  (QX_IN LONG enMode, QX_IN IUnknown* pParamsArrayUnk, QX_IN IUnknown* pUnitTypeGroupsUnk,
   QX_IN IUnknown* pObjectTreeNodeUnk, QX_IN QX_UNIQUE IUnknown* pMonitoringFormulas_SelectorTreeNodeUnk,
   QX_IN LONG_PTR lhDllRes, QX_IN LONG lLangID) PURE;
  // S_OK when the user changed something since Initialize, S_FALSE otherwise.
  STDMETHOD(IsDirty)() PURE;
  // Finishes the pending edit so that the objects are complete; a failure means the editor cannot
  // give up its data now (a check refused the edit).
  STDMETHOD(Lock)() PURE;
  STDMETHOD(Unlock)() PURE;
  STDMETHOD(Finalize)() PURE;

 protected:
  ~IFormulaObjectsX_Mgr() = default;
};
QX_DECLARE_IID(IFormulaObjectsX_Mgr, 0xDE2BC80C, 0x42C5, 0x4644, 0xBD, 0xF8, 0x9C, 0x71, 0xA2, 0x87, 0x50, 0x5E);
QX_INTERFACE_BASES(IFormulaObjectsX_Mgr, IZeltCommon_UI_ToolBarButtonsProp, IDispatch);
