// The container classes of calculated objects (class library FormulaObjectsClass) and the
// calculation interface that a calculated parameter, a monitoring formulas node and the
// recalculation composites answer.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

// A folder of calculated parameters below a machine model, a machine or a model element.
DEFINE_GUID(CLSID_MonitoringFormulas, 0x4052D356, 0x94EE, 0x437B, 0xBC, 0xCE, 0x50, 0x4A, 0x58, 0xA2, 0xDF, 0xAA);
// One value computed by a formula from other values of the same machine.
DEFINE_GUID(CLSID_CalculatedParam, 0x45A2B12C, 0xCCE0, 0x4F97, 0xB0, 0xB1, 0x31, 0x15, 0x57, 0xF2, 0x35, 0x88);

// Evaluates the calculated parameter, or every calculated parameter below the object, for one
// inspection.
struct IFormulaObject : IUnknown {
  // pInspData: the inspection data set; pScriptHost: the script host the formulas run in.
  STDMETHOD(Calculate)(QX_IN IUnknown* pInspData, QX_IN IUnknown* pScriptHost) PURE;  // method 1

 protected:
  ~IFormulaObject() = default;
};
QX_DECLARE_IID(IFormulaObject, 0xBB98738B, 0xA11C, 0x4274, 0xB3, 0xA2, 0xC0, 0x2D, 0x14, 0x4C, 0x21, 0x1B);
