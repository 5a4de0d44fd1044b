// FormulaObjectsSup: helpers of the container objects that hold calculated parameters. The
// formula selector tree (the data sources below a machine model or an element model, offered to
// the formula editor) and the recalculation composites (one call calculates every calculated
// parameter of a machine, an element model or a point). A container object creates them through
// IObjectInterface::GetObjectInterface and binds them through IAgregateableObjectConfig.
#pragma once

#include "qx/guid.h"
#include "qx/unknown.h"

DEFINE_GUID(CLSID_CalculateMachineParamsDAO, 0xBD7CC986, 0xF1FD, 0x4294, 0x90, 0x15, 0xB6, 0xEF, 0x20, 0xDC, 0x85,
            0xB6);
DEFINE_GUID(CLSID_CalculateElementParamsDAO, 0xE0B1F19C, 0xFDC6, 0x4D20, 0xA4, 0x82, 0x67, 0x3F, 0xAE, 0x34, 0x05,
            0x34);
DEFINE_GUID(CLSID_CalculatePointsParamsDAO, 0x227E9231, 0x092E, 0x4125, 0xAE, 0x48, 0x71, 0xAD, 0x78, 0xD4, 0x78,
            0xAD);
DEFINE_GUID(CLSID_MonitoringFormulasDAO, 0x3D8E83C1, 0x0DA1, 0x49A7, 0x81, 0x46, 0xE9, 0x4F, 0x02, 0xD3, 0x55, 0x8D);
DEFINE_GUID(CLSID_MonitoringFormulasTreeDAO, 0x632AF42D, 0x0B0D, 0x44B2, 0xB3, 0xC7, 0x79, 0x13, 0xDA, 0x2F, 0x9A,
            0xF2);
// The data storage of a waveform or spectrum that band and phase calculations hang from.
DEFINE_GUID(CLSID_RetentionDataStorage, 0x7A94D402, 0xBD30, 0x11D3, 0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);

// The selection tree of the data sources below the bound machine model or element model.
struct IMonitoringFormulasTreeDAO : IUnknown {
  // A fresh tree; its root node asked for riid (IUnknown or ISelectorTreeNode as a rule).
  STDMETHOD(GetSelectorTree)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1

 protected:
  ~IMonitoringFormulasTreeDAO() = default;
};
QX_DECLARE_IID(IMonitoringFormulasTreeDAO, 0x1894C19E, 0x074D, 0x4CDE, 0xA1, 0x19, 0x83, 0x6C, 0xA4, 0x7D, 0x75, 0x2F);

// The monitoring formulas of the bound machine model or element model as editable data objects
// (an IZeltCommon_ObjectRefArray of IFormulaObjectsEdit_Param), and the edited objects back.
struct IMonitoringFormulasDAO : IUnknown {
  // S_FALSE without a "Monitoring Formulas" child (ppv is left alone).
  STDMETHOD(LoadFormulas)(QX_IN REFIID riid, QX_OUT QX_IID_IS(riid) void** ppv) PURE;  // method 1
  // Deletes, updates and creates container objects by each object's edit state; the objects
  // passed in are not changed.
  STDMETHOD(SaveFormulas)(QX_IN IUnknown* pParams) PURE;

 protected:
  ~IMonitoringFormulasDAO() = default;
};
QX_DECLARE_IID(IMonitoringFormulasDAO, 0xFA8D8143, 0x6968, 0x4D19, 0xA4, 0x60, 0xA8, 0x12, 0x10, 0x17, 0x73, 0xF7);
