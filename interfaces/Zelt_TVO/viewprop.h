// The view-property interfaces of the amplitude-phase view control: the device objects that
// IZadudAR_ViewProp's Screen and Printer hand out (ITVO_DeviceViewProp) and their five groups
// (pane, axes, lines, hand labels, automatic labels). All are dual; a property's get and put share
// its DISPID. Colours are OLE colours (a COLORREF, or a system colour 0x800000nn resolved when
// written); a colour that cannot be translated is E_INVALIDARG and nothing is stored. A flag
// counts as set when it is not 0; flags read back 1 or 0. A getter with a null result pointer
// answers E_INVALIDARG; an object no longer bound to the control's attributes (the control is
// gone) answers E_NOTIMPL. Writes change the stored values; the control draws with them once they
// are applied (IZadudAR_ViewProp::Commit, or a copy, load or reset of the attributes), and they
// are saved with the view properties.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

struct ITVO_PaneProp : IDispatch {
  virtual HRESULT get_Grid(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 1
  virtual HRESULT put_Grid(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_FrameColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_FrameColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_BackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_BackColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ITVO_PaneProp() = default;
};
QX_DECLARE_IID(ITVO_PaneProp, 0xE7622A19, 0xFEF4, 0x44C7, 0x94, 0xD2, 0x58, 0x94, 0x5F, 0x72, 0x8F, 0x28);
QX_INTERFACE_BASES(ITVO_PaneProp, IDispatch);

struct ITVO_AxisProp : IDispatch {
  virtual HRESULT get_Color(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1: the line colour
  virtual HRESULT put_Color(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_TextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_TextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_FillColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 4: the line filling
  virtual HRESULT put_FillColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ITVO_AxisProp() = default;
};
QX_DECLARE_IID(ITVO_AxisProp, 0x962E02E8, 0x9C28, 0x4BB1, 0x96, 0x9A, 0x41, 0xC6, 0x54, 0xAC, 0x48, 0x6E);
QX_INTERFACE_BASES(ITVO_AxisProp, IDispatch);

// The colours of lines 0 (passive charts), 1 (the active chart), 2 (the base chart) and 6 (the
// cursor and the vibration vector).
struct ITVO_LineProp : IDispatch {
  virtual HRESULT get_ChartColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1
  virtual HRESULT put_ChartColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_ActiveChartColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_ActiveChartColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_FillChartColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_FillChartColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_CursorColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 4
  virtual HRESULT put_CursorColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ITVO_LineProp() = default;
};
QX_DECLARE_IID(ITVO_LineProp, 0x8B727A70, 0x50BA, 0x40D8, 0x91, 0xD1, 0x86, 0xAA, 0xD4, 0xBA, 0x0A, 0x14);
QX_INTERFACE_BASES(ITVO_LineProp, IDispatch);

struct ITVO_LabelProp : IDispatch {
  virtual HRESULT get_TextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1
  virtual HRESULT put_TextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 2
  virtual HRESULT put_TextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_BackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_BackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_ActiveBackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 4
  virtual HRESULT put_ActiveBackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_MarkColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 5
  virtual HRESULT put_MarkColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ITVO_LabelProp() = default;
};
QX_DECLARE_IID(ITVO_LabelProp, 0x0B8F9188, 0xBA38, 0x4334, 0xAE, 0x64, 0xB6, 0x4E, 0xD0, 0x78, 0x02, 0x3C);
QX_INTERFACE_BASES(ITVO_LabelProp, IDispatch);

// The five groups of one device. A get creates the group object on first use and answers the
// cached one after; a putref replaces the cached object by the given one (null allowed) without
// copying values.
struct ITVO_DeviceViewProp : IDispatch {
  virtual HRESULT get_PaneProp(QX_OUT QX_RETVAL ITVO_PaneProp** pVal) = 0;  // DISPID 1
  virtual HRESULT putref_PaneProp(QX_IN ITVO_PaneProp* newVal) = 0;
  virtual HRESULT get_AxisProp(QX_OUT QX_RETVAL ITVO_AxisProp** pVal) = 0;  // DISPID 2
  virtual HRESULT putref_AxisProp(QX_IN ITVO_AxisProp* newVal) = 0;
  virtual HRESULT get_LineProp(QX_OUT QX_RETVAL ITVO_LineProp** pVal) = 0;  // DISPID 3
  virtual HRESULT putref_LineProp(QX_IN ITVO_LineProp* newVal) = 0;
  virtual HRESULT get_HandLabelProp(QX_OUT QX_RETVAL ITVO_LabelProp** pVal) = 0;  // DISPID 4
  virtual HRESULT putref_HandLabelProp(QX_IN ITVO_LabelProp* newVal) = 0;
  virtual HRESULT get_AutoLabelProp(QX_OUT QX_RETVAL ITVO_LabelProp** pVal) = 0;  // DISPID 5
  virtual HRESULT putref_AutoLabelProp(QX_IN ITVO_LabelProp* newVal) = 0;

 protected:
  ~ITVO_DeviceViewProp() = default;
};
QX_DECLARE_IID(ITVO_DeviceViewProp, 0xB582865D, 0xBF09, 0x4312, 0x93, 0x2C, 0x5F, 0x50, 0x09, 0x88, 0x95, 0x7D);
QX_INTERFACE_BASES(ITVO_DeviceViewProp, IDispatch);
