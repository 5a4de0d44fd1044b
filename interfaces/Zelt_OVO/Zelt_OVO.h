// Interfaces of the orbit view control Zelt_OVO: the control's automation interface and its event
// interface, the data interface a host loads an orbit through, the drag-and-drop classes and the
// enumerations of the control's type library, and the sub-objects of the initialisation, the
// configuration, the storages, the user properties and the view properties.
#pragma once

#include "ZeltDict_DomainObjects/units.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// The control's type library (registry data only; the dispatch tables are compiled in) and the
// library's application id.
DEFINE_GUID(LIBID_Zelt_OVOLib, 0x58873642, 0xD553, 0x46AD, 0x87, 0x23, 0x7C, 0xF7, 0x94, 0x1E, 0xAF, 0xE1);
DEFINE_GUID(APPID_Zelt_OVO, 0x4C1E9A2D, 0x7B36, 0x4F0E, 0x9D, 0x52, 0x3A, 0x8E, 0x61, 0xF0, 0xB7, 0xC4);

// ---- Enumerations of the type library ----
enum tagOVO_VIEW_PANEL : ULONG {
  OVP_TOOLBAR_PANEL = 1,
  OVP_INFO_PANEL = 2,
  OVP_GRAPH_PANEL = 4,
  OVP_ALL_PANELS = 7,
};

enum tagOVO_DRAGDROP_OPER_TYPE : ULONG {
  OV_OPER_LOAD_DATA = 0,
  OV_OPER_REMOVE_DATA = 1,
};

enum tagOVO_ACTION_KIND : ULONG {
  OV_AK_SCALE_AUTO = 0x1,
  OV_AK_SCALE_X = 0x2,
  OV_AK_SCALE_Y = 0x4,
  OV_AK_CURSOR = 0x8,
  OV_AK_LABELS = 0x10,
  OV_AK_VIEW = 0x20,
  OV_AK_PRINT = 0x40,
  OV_AK_SAVE = 0x80,
  OV_AK_DATA_VIEW_PROP = 0x100,
  OV_AK_VIEW_PROP = 0x200,
};

enum tag_LABEL_COMPOSITION : ULONG {
  LABEL_VALUE = 1,
  LABEL_ARGUMENT = 2,
};

enum tag_CURSOR_TYPE : ULONG {
  CURSOR_TYPE1 = 0,
  CURSOR_TYPE2 = 1,
};

enum tagOVO_BTN_TEXT_STYLE : ULONG {
  OV_BTS_NONE = 0,
  OV_BTS_RIGHT = 1,
  OV_BTS_BOTTOM = 2,
};

enum tagOVO_X_RANGE_TYPE : ULONG {
  OV_WIDTH_IN_ROTATION = 0,
  OV_WIDTH_IN_SEC = 1,
  OV_RANGE_FROM_TO = 2,
};

// EN_CALC_NOTATIONS_tag, EN_UNIT_TYPES_tag and EN_UNIT_GROUPS_tag are the domain dictionary's
// (ZeltDict_DomainObjects/units.h), which the type library repeats.

// ---- Sub-objects of the control ----
// Thin wrappers over the control's user interface. DISPIDs from 1 in slot order (a property's get
// and put share one). A wrapper whose control is gone answers E_NOTIMPL (the configuration object
// E_POINTER). VARIANT_BOOL arguments are true for VARIANT_TRUE (-1) unless a method says otherwise.
struct IOrbitVO_Action;  // declared by the type library, implemented by no class

// Commit applies what was set through the object: E_POINTER without the control, S_OK when the
// object is not open (nothing applied), S_FALSE before the control's window exists (kept for
// then), else the result of applying.
struct IOrbitVO_Update : IDispatch {
  virtual HRESULT Commit() = 0;  // DISPID 1

 protected:
  ~IOrbitVO_Update() = default;
};
QX_DECLARE_IID(IOrbitVO_Update, 0xE0CE573C, 0xC2E7, 0x4B2E, 0x8F, 0xCC, 0x38, 0x7A, 0x63, 0x88, 0x67, 0x9B);
QX_INTERFACE_BASES(IOrbitVO_Update, IDispatch);

struct IOrbitVO_Init : IDispatch {
  virtual HRESULT SetLanguage(QX_IN USHORT wLangID) = 0;               // 0x80001002/03/12 on a rebuild failure
  virtual HRESULT SetSystemOfUnits(QX_IN LONG nSystemId) = 0;          // S_OK also when the data do not fit
  virtual HRESULT SetWavesCentering(QX_IN VARIANT_BOOL fCenter) = 0;  // used by the next Load

 protected:
  ~IOrbitVO_Init() = default;
};
QX_DECLARE_IID(IOrbitVO_Init, 0x633B7435, 0xBE58, 0x499C, 0x9E, 0x6C, 0x00, 0x80, 0x59, 0x85, 0x91, 0x22);
QX_INTERFACE_BASES(IOrbitVO_Init, IDispatch);

// Every setter stores its value until Commit (DISPIDs 2 to 11); EnableToolbar is E_NOTIMPL;
// EnableActions answers S_FALSE for an unchanged value, the others S_OK. EnablePopupMenu and the
// drag-and-drop switches take any non-zero value as true; SetImageSize only VARIANT_TRUE.
struct IOrbitVO_Config : IOrbitVO_Update {
  virtual HRESULT EnablePanels(QX_IN ULONG dwPanelSet) = 0;
  virtual HRESULT SetMinWaveWidth(QX_IN LONG lWidth) = 0;
  virtual HRESULT SetMinOrbitWidth(QX_IN LONG lWidth) = 0;
  virtual HRESULT EnableToolbar(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT SetBtnTextStyle(QX_IN ULONG dwStyle) = 0;
  virtual HRESULT SetImageSize(QX_IN VARIANT_BOOL fLarge) = 0;
  virtual HRESULT EnablePopupMenu(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT EnableDragDropAdd(QX_IN VARIANT_BOOL fAllow) = 0;
  virtual HRESULT EnableDragDropDelete(QX_IN VARIANT_BOOL fAllow) = 0;
  virtual HRESULT EnableActions(QX_IN ULONG dwActionSet) = 0;

 protected:
  ~IOrbitVO_Config() = default;
};
QX_DECLARE_IID(IOrbitVO_Config, 0xC35033E2, 0x5748, 0x4276, 0xB7, 0xA6, 0xE1, 0x7E, 0x83, 0xD9, 0x16, 0x23);
QX_INTERFACE_BASES(IOrbitVO_Config, IOrbitVO_Update);

// Storages are IStorage objects (E_INVALIDARG for another object); the failure of either half of
// a load or save (the lower code), else S_OK.
struct IOrbitVO_Storage : IDispatch {
  virtual HRESULT InitStorage(QX_IN IUnknown* pUserPropStorage, QX_IN IUnknown* pViewPropStorage) = 0;
  virtual HRESULT SaveUserProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT LoadUserProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT SaveViewProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT LoadViewProp(QX_IN IUnknown* pStorage) = 0;

 protected:
  ~IOrbitVO_Storage() = default;
};
QX_DECLARE_IID(IOrbitVO_Storage, 0x39817A47, 0xE67A, 0x4D8A, 0x82, 0x20, 0xDA, 0x2D, 0xBA, 0x94, 0xD6, 0x47);
QX_INTERFACE_BASES(IOrbitVO_Storage, IDispatch);

// The X axis is the wave pane's time axis, Y its value axis; S_FALSE while the pane does not show
// both waves. Widths (OV_WIDTH_IN_ROTATION, OV_WIDTH_IN_SEC) start the view at the lower limit.
struct IOVO_Prop_Scale : IDispatch {
  virtual HRESULT SetLimitX(QX_IN VARIANT_BOOL handmade, QX_IN DOUBLE rMin, QX_IN DOUBLE rMax) = 0;
  virtual HRESULT SetLimitY(QX_IN VARIANT_BOOL handmade, QX_IN DOUBLE rMin, QX_IN DOUBLE rMax) = 0;
  virtual HRESULT SetRangeX(QX_IN ULONG flags, QX_IN DOUBLE rMin, QX_IN DOUBLE rMax) = 0;
  virtual HRESULT SetRangeY(QX_IN DOUBLE rMin, QX_IN DOUBLE rMax) = 0;
  virtual HRESULT ShowDialogX() = 0;
  virtual HRESULT ShowDialogY() = 0;

 protected:
  ~IOVO_Prop_Scale() = default;
};
QX_DECLARE_IID(IOVO_Prop_Scale, 0xA1401305, 0xDA0E, 0x4C98, 0xAB, 0xB6, 0x44, 0x5E, 0xC9, 0x6C, 0x5C, 0x61);
QX_INTERFACE_BASES(IOVO_Prop_Scale, IDispatch);

// E_NOTIMPL while the wave pane has no cursor; type 1 is the second kind, any other the first.
struct IOVO_Prop_Cursor : IDispatch {
  virtual HRESULT get_Show(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Show(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Fixed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Fixed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_type(QX_OUT QX_RETVAL ULONG* pVal) = 0;
  virtual HRESULT put_type(QX_IN ULONG newVal) = 0;

 protected:
  ~IOVO_Prop_Cursor() = default;
};
QX_DECLARE_IID(IOVO_Prop_Cursor, 0x5F857748, 0x161D, 0x4F5D, 0x91, 0xF6, 0xE0, 0x5A, 0x65, 0x45, 0x5C, 0x2A);
QX_INTERFACE_BASES(IOVO_Prop_Cursor, IDispatch);

// Direction: VARIANT_TRUE for horizontal labels (any non-zero put); Composition: tag_LABEL_COMPOSITION.
struct IOVO_Prop_Labels : IDispatch {
  virtual HRESULT get_Direction(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Direction(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Composition(QX_OUT QX_RETVAL ULONG* pVal) = 0;
  virtual HRESULT put_Composition(QX_IN ULONG newVal) = 0;

 protected:
  ~IOVO_Prop_Labels() = default;
};
QX_DECLARE_IID(IOVO_Prop_Labels, 0x35F00C9F, 0x933C, 0x4F00, 0x93, 0x2F, 0x34, 0x15, 0xA8, 0x25, 0xD0, 0x54);
QX_INTERFACE_BASES(IOVO_Prop_Labels, IDispatch);

// The phase marks, their path and the orbit line; S_FALSE when the request was overridden (marks
// stay while connected; the orbit stays while nothing else is shown). HideOrbit's argument shows
// the orbit when VARIANT_TRUE.
struct IOVO_Prop_AddingLines : IDispatch {
  virtual HRESULT EnablePhaseMarks(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT EnablePhaseMarksTracing(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT HideOrbit(QX_IN VARIANT_BOOL fShow) = 0;

 protected:
  ~IOVO_Prop_AddingLines() = default;
};
QX_DECLARE_IID(IOVO_Prop_AddingLines, 0xA00A7D7F, 0xF6BF, 0x420D, 0x84, 0x50, 0xAB, 0x63, 0xF5, 0x47, 0xE5, 0x40);
QX_INTERFACE_BASES(IOVO_Prop_AddingLines, IDispatch);

// FrequencyUnit: EN_UNIT_TYPE_Hz (201) or EN_UNIT_TYPE_rpm (202); OrbitUnit: EN_UNIT_GROUP_Proximity
// (23), _Velocity (22), _Acceleration (21), E_NOTIMPL otherwise or for data that cannot be
// converted. The four sub-objects are made on first request and kept.
struct IOrbitVO_UserProp : IDispatch {
  virtual HRESULT get_FrequencyUnit(QX_OUT QX_RETVAL LONG* pVal) = 0;
  virtual HRESULT put_FrequencyUnit(QX_IN LONG newVal) = 0;
  virtual HRESULT get_OrbitUnit(QX_OUT QX_RETVAL LONG* pVal) = 0;
  virtual HRESULT put_OrbitUnit(QX_IN LONG newVal) = 0;
  virtual HRESULT get_Scale(QX_OUT QX_RETVAL IOVO_Prop_Scale** ppVal) = 0;
  virtual HRESULT get_Cursor(QX_OUT QX_RETVAL IOVO_Prop_Cursor** ppVal) = 0;
  virtual HRESULT get_Labels(QX_OUT QX_RETVAL IOVO_Prop_Labels** ppVal) = 0;
  virtual HRESULT get_AddingLines(QX_OUT QX_RETVAL IOVO_Prop_AddingLines** ppVal) = 0;

 protected:
  ~IOrbitVO_UserProp() = default;
};
QX_DECLARE_IID(IOrbitVO_UserProp, 0x763B2630, 0xE8D4, 0x4046, 0xB4, 0xA7, 0x1D, 0xA7, 0xFE, 0x58, 0xEB, 0x08);
QX_INTERFACE_BASES(IOrbitVO_UserProp, IDispatch);

// ---- View properties ----
// The colours, grid and text heights of the screen or the printer picture. Values written are in
// the picture at once and drawn with the old pens, brushes and fonts until Commit; colours are OLE
// colours (a put that OleTranslateColor refuses is E_INVALIDARG and changes nothing), text heights
// are stored as given. A get with a null result is E_INVALIDARG; an object whose control is gone
// answers E_NOTIMPL.
struct IOVO_PaneProp : IDispatch {
  virtual HRESULT get_Grid(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 1: 1 or 0
  virtual HRESULT put_Grid(QX_IN VARIANT_BOOL newVal) = 0;            // any non-zero value sets it
  virtual HRESULT get_FrameColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_FrameColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_BackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_BackColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~IOVO_PaneProp() = default;
};
QX_DECLARE_IID(IOVO_PaneProp, 0x0D9A54EA, 0xAF66, 0x49E1, 0xAE, 0xE9, 0x12, 0xB2, 0xD3, 0xE7, 0xB1, 0x79);
QX_INTERFACE_BASES(IOVO_PaneProp, IDispatch);

struct IOVO_AxisProp : IDispatch {
  virtual HRESULT get_Color(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1
  virtual HRESULT put_Color(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_TextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_TextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_FillColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 4
  virtual HRESULT put_FillColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~IOVO_AxisProp() = default;
};
QX_DECLARE_IID(IOVO_AxisProp, 0x42E3BAEF, 0x61AA, 0x4514, 0x9F, 0x30, 0x60, 0x92, 0x56, 0x7D, 0xA5, 0x6A);
QX_INTERFACE_BASES(IOVO_AxisProp, IDispatch);

struct IOVO_LineProp : IDispatch {
  virtual HRESULT get_Chart(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1: the graph lines
  virtual HRESULT put_Chart(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_PhaseMarksSymbol(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 2
  virtual HRESULT put_PhaseMarksSymbol(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_PhaseMarksTracing(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_PhaseMarksTracing(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_CursorColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 4
  virtual HRESULT put_CursorColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~IOVO_LineProp() = default;
};
QX_DECLARE_IID(IOVO_LineProp, 0xC95FBD0F, 0xAC04, 0x46E2, 0x8F, 0x81, 0x2E, 0xE0, 0x8B, 0xED, 0x4C, 0x54);
QX_INTERFACE_BASES(IOVO_LineProp, IDispatch);

struct IOVO_LabelProp : IDispatch {
  virtual HRESULT get_TextColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 1
  virtual HRESULT put_TextColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_TextHeight(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 2
  virtual HRESULT put_TextHeight(QX_IN LONG newVal) = 0;
  virtual HRESULT get_BackColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 3
  virtual HRESULT put_BackColor(QX_IN OLE_COLOR newVal) = 0;
  virtual HRESULT get_MarkColor(QX_OUT QX_RETVAL OLE_COLOR* pVal) = 0;  // DISPID 5
  virtual HRESULT put_MarkColor(QX_IN OLE_COLOR newVal) = 0;

 protected:
  ~IOVO_LabelProp() = default;
};
QX_DECLARE_IID(IOVO_LabelProp, 0xCD486759, 0xBF2A, 0x47EE, 0x9B, 0xE3, 0xB8, 0x25, 0x12, 0x6D, 0x6B, 0xC4);
QX_INTERFACE_BASES(IOVO_LabelProp, IDispatch);

// The part objects of one device, each made on first request and kept; a putref holds the given
// object in place of the kept one (null: a fresh object at the next get). ShowDialog opens the
// view options dialog of the device (1 when the object has no picture).
struct IOVO_DeviceViewProp : IDispatch {
  virtual HRESULT get_Panel(QX_OUT QX_RETVAL IOVO_PaneProp** pVal) = 0;  // DISPID 1
  virtual HRESULT putref_Panel(QX_IN IOVO_PaneProp* newVal) = 0;
  virtual HRESULT get_Axis(QX_OUT QX_RETVAL IOVO_AxisProp** pVal) = 0;  // DISPID 2
  virtual HRESULT putref_Axis(QX_IN IOVO_AxisProp* newVal) = 0;
  virtual HRESULT get_Line(QX_OUT QX_RETVAL IOVO_LineProp** pVal) = 0;  // DISPID 3
  virtual HRESULT putref_Line(QX_IN IOVO_LineProp* newVal) = 0;
  virtual HRESULT get_HandLabel(QX_OUT QX_RETVAL IOVO_LabelProp** pVal) = 0;  // DISPID 4
  virtual HRESULT putref_HandLabel(QX_IN IOVO_LabelProp* newVal) = 0;
  virtual HRESULT ShowDialog() = 0;  // DISPID 5

 protected:
  ~IOVO_DeviceViewProp() = default;
};
QX_DECLARE_IID(IOVO_DeviceViewProp, 0x7D592837, 0xDB8A, 0x44D4, 0xBA, 0x4A, 0x34, 0x40, 0xA2, 0xA9, 0x4F, 0x79);
QX_INTERFACE_BASES(IOVO_DeviceViewProp, IDispatch);

// The view properties: the screen (DISPID 2) and the printer (3) device objects, made once and
// kept (putref as for the part objects). The object is open from ViewProp until Commit or its
// release; Commit (DISPID 1) answers E_POINTER without the control, 0 when the object is not open
// (nothing done), else rebuilds the pens, brushes and fonts of both devices and redraws the view.
struct IOrbitVO_ViewProp : IOrbitVO_Update {
  virtual HRESULT get_Screen(QX_OUT QX_RETVAL IOVO_DeviceViewProp** pVal) = 0;
  virtual HRESULT putref_Screen(QX_IN IOVO_DeviceViewProp* newVal) = 0;
  virtual HRESULT get_Printer(QX_OUT QX_RETVAL IOVO_DeviceViewProp** pVal) = 0;
  virtual HRESULT putref_Printer(QX_IN IOVO_DeviceViewProp* newVal) = 0;

 protected:
  ~IOrbitVO_ViewProp() = default;
};
QX_DECLARE_IID(IOrbitVO_ViewProp, 0x9336D92C, 0xFEDD, 0x4450, 0x82, 0xB6, 0x8D, 0x74, 0xB7, 0x2A, 0xB1, 0x52);
QX_INTERFACE_BASES(IOrbitVO_ViewProp, IOrbitVO_Update);

// ---- The data interface ----
// Load takes an orbit object (IZeltDict_Orbit2): null clears the view (S_FALSE); otherwise the
// object's HRESULTs or the control's data codes (0x80003007 unit does not fit the system of
// units, 0x80003008 fewer than two channels, 0x80003009 a synchronous wave's resolution below 1,
// E_INVALIDARG waves of different lengths or shorter than the samples). Remove clears the view.
// An object whose control is gone answers E_NOTIMPL.
struct IOrbitVO_Data : IDispatch {
  virtual HRESULT Load(QX_IN IDispatch* pData) = 0;  // DISPID 1
  virtual HRESULT Remove() = 0;                      // DISPID 2

 protected:
  ~IOrbitVO_Data() = default;
};
QX_DECLARE_IID(IOrbitVO_Data, 0xED58C02B, 0xAB72, 0x45FA, 0xAB, 0xB3, 0x06, 0x8B, 0x42, 0xDF, 0x93, 0x05);
QX_INTERFACE_BASES(IOrbitVO_Data, IDispatch);

// ---- The control ----
// Dual; DISPIDs 1 to 10 in slot order. Null out-pointers are E_INVALIDARG.
struct IZelt_OrbitViewObject : IDispatch {
  virtual HRESULT Init(QX_OUT QX_RETVAL IOrbitVO_Init** ppInit) = 0;
  virtual HRESULT Configuration(QX_OUT QX_RETVAL IOrbitVO_Config** ppConfig) = 0;
  virtual HRESULT Data(QX_OUT QX_RETVAL IOrbitVO_Data** ppData) = 0;
  virtual HRESULT Storage(QX_OUT QX_RETVAL IOrbitVO_Storage** ppStorage) = 0;
  virtual HRESULT ViewProp(QX_OUT QX_RETVAL IOrbitVO_ViewProp** ppViewProp) = 0;
  virtual HRESULT UserProp(QX_OUT QX_RETVAL IOrbitVO_UserProp** ppUserProp) = 0;
  virtual HRESULT Action(QX_OUT QX_RETVAL IOrbitVO_Action** ppAction) = 0;
  virtual HRESULT Show() = 0;
  virtual HRESULT Hide() = 0;
  virtual HRESULT ShutDown() = 0;

 protected:
  ~IZelt_OrbitViewObject() = default;
};
QX_DECLARE_IID(IZelt_OrbitViewObject, 0x529D5CAB, 0x3C3F, 0x44CD, 0xBC, 0xE0, 0x43, 0x87, 0x5C, 0x24, 0xD6, 0x07);
QX_INTERFACE_BASES(IZelt_OrbitViewObject, IDispatch);
// The event dispinterface (no methods; the control fires nothing).
DEFINE_GUID(DIID__IZelt_OrbitViewObjectEvents, 0x2335B818, 0x9848, 0x4A2F, 0x8A, 0xF9, 0xF2, 0xE5, 0xFD, 0xF8, 0x88,
            0x27);
DEFINE_GUID(CLSID_Zelt_OrbitViewObject, 0x15F36700, 0xA77E, 0x47C2, 0x98, 0x98, 0x83, 0x44, 0x6E, 0xD3, 0xE5, 0x76);

// ---- Drag and drop of orbits ----
// The dragged data carry only the operation (tagOVO_DRAGDROP_OPER_TYPE, 4 bytes little-endian in
// a stream of the clipboard format "IOrbitVO_DataSource"); the side that started the drag carries
// it out when the target answers a move.
struct IOrbitVO_DataSource : IDispatch {
  virtual HRESULT get_OperType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_OperType(QX_IN ULONG newVal) = 0;

 protected:
  ~IOrbitVO_DataSource() = default;
};
QX_DECLARE_IID(IOrbitVO_DataSource, 0x0DB66B67, 0xA4B3, 0x4454, 0xB3, 0x1D, 0x50, 0x51, 0x6F, 0xFE, 0x2D, 0x83);
QX_INTERFACE_BASES(IOrbitVO_DataSource, IDispatch);
DEFINE_GUID(CLSID_OrbitVO_DataSource, 0xA98FC6A3, 0xAA6A, 0x430B, 0x87, 0x23, 0x10, 0xD5, 0x72, 0x0A, 0x8D, 0xE5);

struct IOrbitVO_DataTarget : IDispatch {
  virtual HRESULT get_OperType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_OperType(QX_IN ULONG newVal) = 0;

 protected:
  ~IOrbitVO_DataTarget() = default;
};
QX_DECLARE_IID(IOrbitVO_DataTarget, 0xE6E167BD, 0xD8C7, 0x47E8, 0xBB, 0xA5, 0x94, 0xEE, 0x81, 0xE9, 0xF2, 0x18);
QX_INTERFACE_BASES(IOrbitVO_DataTarget, IDispatch);
DEFINE_GUID(CLSID_OrbitVO_DataTarget, 0xF5077FBC, 0xEB6D, 0x4754, 0x82, 0x47, 0xD8, 0x09, 0x50, 0x86, 0x4C, 0xCE);
