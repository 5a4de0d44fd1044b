// Interfaces of the signal view control: of its data object model, those that other libraries
// implement or hand to the control (the machine description and one rotation-speed value, dual
// interfaces whose DISPIDs number the properties in slot order from 1); and the view properties,
// through which a host reads and changes the colours, switches and text heights of the control's
// pictures for the screen and for the printer.
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// The control's type library and the library's application id.
DEFINE_GUID(LIBID_Zelt_SVO, 0xA7E585CA, 0x513F, 0x4945, 0xA6, 0x9E, 0x56, 0x8A, 0xB0, 0x58, 0x84, 0x81);
DEFINE_GUID(APPID_Zelt_SVO, 0xCB08323B, 0x94EC, 0x4DA3, 0xBC, 0xE0, 0xC6, 0x51, 0xF5, 0xFA, 0x32, 0x44);

// The machine's element collection; declared with the rest of the control's object model.
struct ISvo_ElementArray;

// ---- Machine description ----
// Texts are BSTRs whose null and empty forms differ; gets return copies. The four codes are
// unsigned 32-bit numbers.
struct ISvo_Machine : IDispatch {
  virtual HRESULT get_settings(QX_OUT QX_RETVAL IZeltDict_MachineProp** pVal) = 0;  // DISPID 1
  virtual HRESULT putref_settings(QX_IN IZeltDict_MachineProp* newVal) = 0;
  virtual HRESULT get_ShopName(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_ShopName(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_PlantPrefix(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_PlantPrefix(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_PlantCode(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 4
  virtual HRESULT put_PlantCode(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_StationPrefix(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 5
  virtual HRESULT put_StationPrefix(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_StationCode(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 6
  virtual HRESULT put_StationCode(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_ShopPrefix(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 7
  virtual HRESULT put_ShopPrefix(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_ShopCode(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 8
  virtual HRESULT put_ShopCode(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_MachinePrefix(QX_OUT QX_RETVAL BSTR* pVal) = 0;  // DISPID 9
  virtual HRESULT put_MachinePrefix(QX_IN BSTR newVal) = 0;
  virtual HRESULT get_MachineCode(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 10
  virtual HRESULT put_MachineCode(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_Elements(QX_OUT QX_RETVAL ISvo_ElementArray** pVal) = 0;  // DISPID 11
  virtual HRESULT putref_Elements(QX_IN ISvo_ElementArray* newVal) = 0;

 protected:
  ~ISvo_Machine() = default;
};
QX_DECLARE_IID(ISvo_Machine, 0x5E981542, 0x4695, 0x41FC, 0xA0, 0xFD, 0x96, 0xBC, 0xFE, 0xA9, 0xF4, 0x4A);

// ---- One rotation speed of a measurement ----
// Ident: the number of the tachometer point; RunSpeed: the rotation frequency in Hz.
struct ISvo_RunSpeed : IDispatch {
  virtual HRESULT get_Ident(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_Ident(QX_IN LONG newVal) = 0;
  virtual HRESULT get_RunSpeed(QX_OUT QX_RETVAL FLOAT* pVal) = 0;  // DISPID 2
  virtual HRESULT put_RunSpeed(QX_IN FLOAT newVal) = 0;

 protected:
  ~ISvo_RunSpeed() = default;
};
QX_DECLARE_IID(ISvo_RunSpeed, 0x728A1811, 0x1DF4, 0x4B1D, 0xBA, 0xD2, 0xF3, 0x57, 0x6D, 0x17, 0x82, 0xEE);

// ---- View properties ----
// Colours are OLE_COLOR values (a put resolves system colours at that moment; a get answers the
// stored COLORREF), heights and widths LONG, switches VARIANT_BOOL (a get answers 1 or 0, a put
// takes every non-zero value as true). Every get fails with E_INVALIDARG on a null out-pointer
// and every call with E_NOTIMPL once the object is no longer bound to the control's settings.
// The dual interfaces share one DISPID between a property's get and put.

struct ISvo_PaneProp : IDispatch {
  virtual HRESULT get_Grid(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT put_Grid(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_FrameColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT put_FrameColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_BackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT put_BackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_WallFrameColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT put_WallFrameColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_WallBackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020008
  virtual HRESULT put_WallBackColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ISvo_PaneProp() = default;
};
QX_DECLARE_IID(ISvo_PaneProp, 0x9F54E834, 0x121B, 0x4569, 0x92, 0x0B, 0xAA, 0xA7, 0x94, 0xCD, 0x27, 0x7B);
QX_INTERFACE_BASES(ISvo_PaneProp, IDispatch);

// Text heights 9..36; others are E_INVALIDARG.
struct ISvo_AxeProp : IDispatch {
  virtual HRESULT get_AxeColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT put_AxeColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_AxeTextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT put_AxeTextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_AxeTextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT put_AxeTextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_FillAxeColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT put_FillAxeColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ISvo_AxeProp() = default;
};
QX_DECLARE_IID(ISvo_AxeProp, 0x20142680, 0x5B1E, 0x4EC8, 0x94, 0x95, 0xD6, 0x4C, 0x98, 0x36, 0x62, 0xE8);
QX_INTERFACE_BASES(ISvo_AxeProp, IDispatch);

// Mask widths 1..8; others are E_INVALIDARG.
struct ISvo_LineProp : IDispatch {
  virtual HRESULT get_SignalColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT put_SignalColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_ActiveSignalColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT put_ActiveSignalColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_FillSignalColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT put_FillSignalColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_SpectrumMaskColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT put_SpectrumMaskColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_SpectrumMaskWidth(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0x60020008
  virtual HRESULT put_SpectrumMaskWidth(QX_IN LONG newVal) = 0;
  virtual HRESULT get_BandLineColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x6002000a
  virtual HRESULT put_BandLineColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_FillBandColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x6002000c
  virtual HRESULT put_FillBandColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_IsFillBand(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x6002000e
  virtual HRESULT put_IsFillBand(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_CursorColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020010
  virtual HRESULT put_CursorColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ISvo_LineProp() = default;
};
QX_DECLARE_IID(ISvo_LineProp, 0x470080FF, 0xD181, 0x42DE, 0x8B, 0xE0, 0xE0, 0x70, 0xD2, 0x1F, 0xFA, 0x4B);
QX_INTERFACE_BASES(ISvo_LineProp, IDispatch);

// Text heights 9..36; others are E_INVALIDARG.
struct ISvo_LabelProp : IDispatch {
  virtual HRESULT get_LabelTextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT put_LabelTextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_LabelTextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT put_LabelTextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_LabelBackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT put_LabelBackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_ActiveLabelBackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT put_ActiveLabelBackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_LabelMarkColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 0x60020008
  virtual HRESULT put_LabelMarkColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~ISvo_LabelProp() = default;
};
QX_DECLARE_IID(ISvo_LabelProp, 0x3D4AD34A, 0xD694, 0x48C8, 0xB9, 0x27, 0x6F, 0x2D, 0xEE, 0x8A, 0x92, 0x33);
QX_INTERFACE_BASES(ISvo_LabelProp, IDispatch);

// The view properties of one device (screen or printer). A get creates the property object on
// first use and answers the same object afterwards; a putref replaces the object it answers and
// copies no values.
struct ISvo_DeviceViewProp : IDispatch {
  virtual HRESULT get_PaneProp(QX_OUT QX_RETVAL ISvo_PaneProp** pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT putref_PaneProp(QX_IN ISvo_PaneProp* newVal) = 0;
  virtual HRESULT get_AxeProp(QX_OUT QX_RETVAL ISvo_AxeProp** pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT putref_AxeProp(QX_IN ISvo_AxeProp* newVal) = 0;
  virtual HRESULT get_LineProp(QX_OUT QX_RETVAL ISvo_LineProp** pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT putref_LineProp(QX_IN ISvo_LineProp* newVal) = 0;
  virtual HRESULT get_HandLabelProp(QX_OUT QX_RETVAL ISvo_LabelProp** pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT putref_HandLabelProp(QX_IN ISvo_LabelProp* newVal) = 0;
  virtual HRESULT get_AutoLabelProp(QX_OUT QX_RETVAL ISvo_LabelProp** pVal) = 0;  // DISPID 0x60020008
  virtual HRESULT putref_AutoLabelProp(QX_IN ISvo_LabelProp* newVal) = 0;

 protected:
  ~ISvo_DeviceViewProp() = default;
};
QX_DECLARE_IID(ISvo_DeviceViewProp, 0x705AB9C0, 0xE955, 0x4F0A, 0xB9, 0x8C, 0x82, 0x93, 0x7C, 0xE9, 0x3A, 0xBB);
QX_INTERFACE_BASES(ISvo_DeviceViewProp, IDispatch);

// The control's view properties (a custom interface). A get copies the control's current
// attributes into the object's own copy and answers the one device object bound to that copy;
// the host's puts change the copy; a putref applies the copy to the control's attributes (the
// screen set repaints the view).
struct ISvo_ViewProp : IUnknown {
  virtual HRESULT get_ScreenViewProp(QX_OUT QX_RETVAL ISvo_DeviceViewProp** pVal) = 0;
  virtual HRESULT putref_ScreenViewProp(QX_IN ISvo_DeviceViewProp* newVal) = 0;
  virtual HRESULT get_PrintViewProp(QX_OUT QX_RETVAL ISvo_DeviceViewProp** pVal) = 0;
  virtual HRESULT putref_PrintViewProp(QX_IN ISvo_DeviceViewProp* newVal) = 0;

 protected:
  ~ISvo_ViewProp() = default;
};
QX_DECLARE_IID(ISvo_ViewProp, 0x24734052, 0xA9E4, 0x47FE, 0x88, 0xEB, 0x10, 0x15, 0x0E, 0xC9, 0xCA, 0x92);
