// Interfaces of the amplitude-phase view control Zelt_TVO: the control's automation interface and
// its event dispinterface, the sub-objects a host initialises, configures, stores and acts on the
// view through, the leaf objects of the user properties and the actions, the data interface that
// takes the parameter and the measure tracks, and the enumerations of the control's type library.
#pragma once

#include "ZeltDict_DomainObjects/signal.h"
#include "ZeltDict_DomainObjects/units.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// The control's type library (registry data only; the dispatch tables are compiled in) and the
// library's application id.
DEFINE_GUID(LIBID_Zelt_TVOLib, 0xEBCAAEDD, 0x860D, 0x4D89, 0x99, 0xF3, 0xEF, 0x99, 0xAF, 0x5D, 0xE6, 0x12);
DEFINE_GUID(APPID_Zelt_TVO, 0x6E2B7C41, 0x95D3, 0x4A8F, 0xB1, 0x7E, 0x2C, 0x48, 0xD0, 0x93, 0x5A, 0x16);

// ---- Enumerations of the type library ----
enum tag_WORK_MODE : ULONG { WM_DYNAMIC = 0, WM_STATIC = 1 };
enum tag_DIAGRAM_VIEW_TYPE : ULONG { DVT_UNDEFINED = 0, DVT_BODE = 1, DVT_NYQUIST = 2 };
enum tag_TVO_VIEW_PANEL : ULONG {
  VP_TOOLBAR_PANEL = 1,
  VP_LIST_PANEL = 2,
  VP_GRAPH_PANEL = 4,
  VP_INFO_PANEL = 8,
  VP_ALL_PANELS = 15,
};
enum tag_LIST_LOCATION : ULONG { LIST_LOC_LEFT = 0, LIST_LOC_BOTTOM = 1 };
enum tag_HORZ_ALIGIN_TYPE : ULONG { ALIGIN_LEFT = 0, ALIGIN_CENTER = 1, ALIGIN_RIGHT = 2 };
enum tag_FONT_STYLE : ULONG { _FONT_BOLD = 1, _FONT_ITALYC = 2 };
enum tag_BTN_TEXT_STYLE : ULONG { BTS_NONE = 0, BTS_RIGHT = 1, BTS_BOTTOM = 2 };
enum tag_DRAGDROP_OPER_TYPE : ULONG { OPER_ADD_MEASURE = 0, OPER_DELETE_MEASURE = 1 };
enum tag_TVO_ACTION_KIND : ULONG {
  AK_SWITCH_BODE_NYQUIST = 0x1,
  AK_SWITCH_UNIT = 0x2,
  AK_SCALE_AUTO = 0x4,
  AK_SCALE_X = 0x8,
  AK_SCALE_Y = 0x10,
  AK_CURSOR = 0x20,
  AK_LABELS = 0x40,
  AK_VIEW = 0x80,
  AK_PRINT = 0x100,
  AK_SAVE = 0x200,
  AK_DATA_VIEW_PROP = 0x400,
  AK_VIEW_PROP = 0x800,
};
enum tag_MEASURE_SORT_TYPE : ULONG { SST_RUN_SPEED = 0, SST_DATE_TIME = 1 };
enum tag_LABEL_TYPE : ULONG { LABEL_DOUBLE = 0, LABEL_SINGLE = 1 };
// _LABEL_COMPOSITION and _CURSOR_TYPE have the values of the orbit view's type library
// (Zelt_OVO/Zelt_OVO.h); the amplitude-phase view names them with its prefix.
enum tagTVO_LABEL_COMPOSITION : ULONG { TVO_LABEL_VALUE = 1, TVO_LABEL_ARGUMENT = 2 };
enum tagTVO_CURSOR_TYPE : ULONG { TVO_CURSOR_TYPE1 = 0, TVO_CURSOR_TYPE2 = 1 };
// The frequency units are EN_UNIT_TYPE_Hz (201) and EN_UNIT_TYPE_rpm (202) of the domain
// dictionary's EN_UNIT_TYPES_tag (ZeltDict_DomainObjects/units.h).

// ---- Leaf objects of the user properties and the actions ----
// Dual; DISPIDs 1.. in slot order (a property's get and put share one). Without the control every
// method answers S_FALSE and does nothing; a getter with a null out pointer answers E_INVALIDARG.
// A flag or type written counts as set for any non-zero value (-1 is the automation True) and
// reads back 1 or 0.
#define QX_TVO_LEAF_IID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7) \
  QX_DECLARE_IID(name, l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7);      \
  QX_INTERFACE_BASES(name, IDispatch)

// The value ranges have no effect; ShowDialogY neither; ShowDialogX opens the screen view options
// on the axes page.
struct ITVO_Prop_Scale : IDispatch {
  virtual HRESULT SetRangeAmp(QX_IN FLOAT fMin, QX_IN FLOAT fMax) = 0;   // DISPID 1
  virtual HRESULT SetRangeDeg(QX_IN FLOAT fMin, QX_IN FLOAT fMax) = 0;   // DISPID 2
  virtual HRESULT SetRangeFreq(QX_IN FLOAT fMin, QX_IN FLOAT fMax) = 0;  // DISPID 3
  virtual HRESULT ShowDialogY() = 0;                                     // DISPID 4
  virtual HRESULT ShowDialogX() = 0;                                     // DISPID 5

 protected:
  ~ITVO_Prop_Scale() = default;
};
QX_TVO_LEAF_IID(ITVO_Prop_Scale, 0x3B1C8E21, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x01);

// The Bode view's cursor: shown, fixed, type (tagTVO_CURSOR_TYPE). E_NOTIMPL when the Bode view
// has no cursor. Writing the value a property has changes nothing.
struct ITVO_Prop_Cursor : IDispatch {
  virtual HRESULT get_Show(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 1
  virtual HRESULT put_Show(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_Fixed(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 2
  virtual HRESULT put_Fixed(QX_IN VARIANT_BOOL newVal) = 0;
  virtual HRESULT get_type(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_type(QX_IN ULONG newVal) = 0;

 protected:
  ~ITVO_Prop_Cursor() = default;
};
QX_TVO_LEAF_IID(ITVO_Prop_Cursor, 0x3B1C8E22, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x02);

// The label settings of the current diagram: type (tag_LABEL_TYPE), direction (1 vertical, other
// values horizontal) and composition (tagTVO_LABEL_COMPOSITION bits: value, argument).
struct ITVO_Prop_Labels : IDispatch {
  virtual HRESULT get_type(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_type(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_Direction(QX_OUT QX_RETVAL SHORT* pVal) = 0;  // DISPID 2
  virtual HRESULT put_Direction(QX_IN SHORT newVal) = 0;
  virtual HRESULT get_Composition(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_Composition(QX_IN ULONG newVal) = 0;

 protected:
  ~ITVO_Prop_Labels() = default;
};
QX_TVO_LEAF_IID(ITVO_Prop_Labels, 0x3B1C8E23, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x03);

// The base chart (the measure's position in the host's collection; S_FALSE when none is marked or
// no measure has the position) and the Nyquist drawing switches; ShowDialog opens the screen view
// options on the lines page.
struct ITVO_Prop_AddingLines : IDispatch {
  virtual HRESULT get_BaseChart(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_BaseChart(QX_IN LONG newVal) = 0;
  virtual HRESULT CancelBaseChart() = 0;                                     // DISPID 2
  virtual HRESULT EnableBaseVector(QX_IN VARIANT_BOOL fEnable) = 0;          // DISPID 3
  virtual HRESULT EnableDispersionCircle(QX_IN VARIANT_BOOL fEnable) = 0;    // DISPID 4
  virtual HRESULT EnableDifferentialVector(QX_IN VARIANT_BOOL fEnable) = 0;  // DISPID 5
  virtual HRESULT EnableReferenceLevels(QX_IN VARIANT_BOOL fEnable) = 0;     // DISPID 6
  virtual HRESULT EnableAutoLabels(QX_IN VARIANT_BOOL fEnable) = 0;          // DISPID 7
  virtual HRESULT ShowDialog() = 0;                                          // DISPID 8

 protected:
  ~ITVO_Prop_AddingLines() = default;
};
QX_TVO_LEAF_IID(ITVO_Prop_AddingLines, 0x3B1C8E24, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x04);

// The scale commands of the tool bar and the axis menus.
struct ITVO_Action_Scale : IDispatch {
  virtual HRESULT AutoScale() = 0;  // DISPID 1
  virtual HRESULT X_Full() = 0;
  virtual HRESULT X_Plus() = 0;
  virtual HRESULT X_Minus() = 0;
  virtual HRESULT Y_Full() = 0;
  virtual HRESULT Y_Plus() = 0;
  virtual HRESULT Y_Minus() = 0;
  virtual HRESULT Y_Insert() = 0;  // DISPID 8

 protected:
  ~ITVO_Action_Scale() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_Scale, 0x3B1C8E31, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x11);

// The active chart's point; no method has an effect (S_OK with the control).
struct ITVO_Action_Chart : IDispatch {
  virtual HRESULT Select(QX_IN LONG lId) = 0;             // DISPID 1
  virtual HRESULT SetPoint(QX_IN FLOAT fFrequency) = 0;   // DISPID 2
  virtual HRESULT NextPoint() = 0;                        // DISPID 3
  virtual HRESULT PrevPoint() = 0;                        // DISPID 4

 protected:
  ~ITVO_Action_Chart() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_Chart, 0x3B1C8E32, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x12);

// Add a label at the cursor, delete the label at the cursor, delete all labels.
struct ITVO_Action_Labels : IDispatch {
  virtual HRESULT Add() = 0;        // DISPID 1
  virtual HRESULT Delete() = 0;     // DISPID 2
  virtual HRESULT DeleteAll() = 0;  // DISPID 3

 protected:
  ~ITVO_Action_Labels() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_Labels, 0x3B1C8E33, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x13);

// Print without the system print dialog; page setup, preview, print with the system dialog.
struct ITVO_Action_Print : IDispatch {
  virtual HRESULT Print() = 0;                   // DISPID 1
  virtual HRESULT ShowDialogPageSetup() = 0;     // DISPID 2
  virtual HRESULT ShowDialogPrintPreview() = 0;  // DISPID 3
  virtual HRESULT ShowDialogPrint() = 0;         // DISPID 4

 protected:
  ~ITVO_Action_Print() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_Print, 0x3B1C8E34, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x14);

// The picture to a BMP file, the data to a spreadsheet or a CSV file. The output device object is
// always none (null when a pointer is given).
struct ITVO_Action_ToFile : IDispatch {
  virtual HRESULT Bmp(QX_OUT QX_RETVAL IDispatch** ppDev) = 0;    // DISPID 1
  virtual HRESULT Excel(QX_OUT QX_RETVAL IDispatch** ppDev) = 0;  // DISPID 2
  virtual HRESULT Csv(QX_OUT QX_RETVAL IDispatch** ppDev) = 0;    // DISPID 3

 protected:
  ~ITVO_Action_ToFile() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_ToFile, 0x3B1C8E35, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x15);

// The active view's information text (a new string, the caller frees it; S_FALSE without one) and
// its About box.
struct ITVO_Action_About : IDispatch {
  virtual HRESULT GetInfo(QX_OUT QX_RETVAL BSTR* pbstrInfo) = 0;  // DISPID 1
  virtual HRESULT ShowDialog() = 0;                               // DISPID 2

 protected:
  ~ITVO_Action_About() = default;
};
QX_TVO_LEAF_IID(ITVO_Action_About, 0x3B1C8E36, 0x4D7A, 0x4F02, 0x9A, 0x61, 0x1E, 0x77, 0x2B, 0xC4, 0x50, 0x16);
#undef QX_TVO_LEAF_IID

// ---- Sub-objects ----
// Every method answers S_FALSE while the sub-object has no controller (the control is gone),
// E_NOTIMPL for the action accessors; a null out pointer is E_POINTER.
struct IZadudAR_Update : IDispatch {
  virtual HRESULT Commit() = 0;  // DISPID 100

 protected:
  ~IZadudAR_Update() = default;
};
QX_DECLARE_IID(IZadudAR_Update, 0x8C2A51E0, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x01);
QX_INTERFACE_BASES(IZadudAR_Update, IDispatch);

struct IZadudAR_Init : IDispatch {
  virtual HRESULT setLanguage(QX_IN LONG wLangID) = 0;   // DISPID 1
  virtual HRESULT setMode(QX_IN ULONG dwWorkMode) = 0;   // DISPID 2: tag_WORK_MODE, other S_FALSE

 protected:
  ~IZadudAR_Init() = default;
};
QX_DECLARE_IID(IZadudAR_Init, 0x8C2A51E1, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x02);
QX_INTERFACE_BASES(IZadudAR_Init, IDispatch);

struct IZadudAR_Config : IZadudAR_Update {
  virtual HRESULT EnableViewTypes(QX_IN ULONG dwViewTypes) = 0;  // DISPID 1
  virtual HRESULT EnablePanels(QX_IN ULONG dwPanelSet) = 0;
  virtual HRESULT SetListLocation(QX_IN ULONG dwLocation) = 0;
  virtual HRESULT SetListCheckBox(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT SetListDateFormat(QX_IN ULONG dwAlign) = 0;
  virtual HRESULT SetListDataFont(QX_IN ULONG dwHeight, QX_IN ULONG dwStyle, QX_IN BSTR strFontName) = 0;
  virtual HRESULT SetListValueFormat(QX_IN ULONG dwAlign) = 0;
  virtual HRESULT SetListValueFont(QX_IN ULONG dwHeight, QX_IN ULONG dwStyle, QX_IN BSTR strFontName) = 0;
  virtual HRESULT SetDefListHeight(QX_IN LONG lHeight) = 0;
  virtual HRESULT SetMinListHeight(QX_IN LONG lHeight) = 0;
  virtual HRESULT SetMinGraphHeight(QX_IN LONG lHeight) = 0;
  virtual HRESULT EnableToolbar(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT SetBtnTextStyle(QX_IN ULONG dwStyle) = 0;
  virtual HRESULT SetImageSize(QX_IN VARIANT_BOOL fLarge) = 0;
  virtual HRESULT EnablePopupMenu(QX_IN VARIANT_BOOL fShow) = 0;
  virtual HRESULT EnableDragDropAdd(QX_IN VARIANT_BOOL fAllow) = 0;
  virtual HRESULT EnableDragDropDelete(QX_IN VARIANT_BOOL fAllow) = 0;
  virtual HRESULT EnableActions(QX_IN ULONG dwActionSet) = 0;  // DISPID 18

 protected:
  ~IZadudAR_Config() = default;
};
QX_DECLARE_IID(IZadudAR_Config, 0x8C2A51E2, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x03);
QX_INTERFACE_BASES(IZadudAR_Config, IZadudAR_Update, IDispatch);

// The storages are IStorage objects (passed as IUnknown).
struct IZadudAR_Storage : IDispatch {
  virtual HRESULT InitStorage(QX_IN IUnknown* pUserPropStorage, QX_IN IUnknown* pViewPropStorage) = 0;  // 1
  virtual HRESULT SaveUserProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT LoadUserProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT SaveViewProp(QX_IN IUnknown* pStorage) = 0;
  virtual HRESULT LoadViewProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 5

 protected:
  ~IZadudAR_Storage() = default;
};
QX_DECLARE_IID(IZadudAR_Storage, 0x8C2A51E3, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x04);
QX_INTERFACE_BASES(IZadudAR_Storage, IDispatch);

struct IZadudAR_ViewProp : IZadudAR_Update {
  virtual HRESULT get_Screen(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 1
  virtual HRESULT put_Screen(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_Printer(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 2
  virtual HRESULT put_Printer(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZadudAR_ViewProp() = default;
};
QX_DECLARE_IID(IZadudAR_ViewProp, 0x2F3E0DF2, 0x8135, 0x43D1, 0x8C, 0x18, 0x6A, 0xD3, 0x17, 0x62, 0x17, 0x95);
QX_INTERFACE_BASES(IZadudAR_ViewProp, IZadudAR_Update, IDispatch);

struct IZadudAR_UserProp : IDispatch {
  virtual HRESULT get_ViewDiagramType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_ViewDiagramType(QX_IN ULONG newVal) = 0;
  virtual HRESULT get_FrequencyUnit(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 2
  virtual HRESULT put_FrequencyUnit(QX_IN ULONG newVal) = 0;
  virtual HRESULT Sort(QX_IN VARIANT_BOOL fDateTimeAsc) = 0;               // DISPID 3
  virtual HRESULT get_Scale(QX_OUT QX_RETVAL ITVO_Prop_Scale** pVal) = 0;  // DISPID 4
  virtual HRESULT get_Cursor(QX_OUT QX_RETVAL ITVO_Prop_Cursor** pVal) = 0;
  virtual HRESULT get_Labels(QX_OUT QX_RETVAL ITVO_Prop_Labels** pVal) = 0;
  virtual HRESULT get_AddingLines(QX_OUT QX_RETVAL ITVO_Prop_AddingLines** pVal) = 0;  // DISPID 7

 protected:
  ~IZadudAR_UserProp() = default;
};
QX_DECLARE_IID(IZadudAR_UserProp, 0x8C2A51E5, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x06);
QX_INTERFACE_BASES(IZadudAR_UserProp, IDispatch);

struct IZadudAR_Action : IDispatch {
  virtual HRESULT get_Scale(QX_OUT QX_RETVAL ITVO_Action_Scale** pVal) = 0;  // DISPID 1
  virtual HRESULT get_ActiveChart(QX_OUT QX_RETVAL ITVO_Action_Chart** pVal) = 0;
  virtual HRESULT get_Labels(QX_OUT QX_RETVAL ITVO_Action_Labels** pVal) = 0;
  virtual HRESULT get_Print(QX_OUT QX_RETVAL ITVO_Action_Print** pVal) = 0;
  virtual HRESULT get_ToFile(QX_OUT QX_RETVAL ITVO_Action_ToFile** pVal) = 0;
  virtual HRESULT get_About(QX_OUT QX_RETVAL ITVO_Action_About** pVal) = 0;  // DISPID 6

 protected:
  ~IZadudAR_Action() = default;
};
QX_DECLARE_IID(IZadudAR_Action, 0x8C2A51E6, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x07);
QX_INTERFACE_BASES(IZadudAR_Action, IDispatch);

// ---- The data interface ----
// DefineParameter takes the parameter and a VT_UNKNOWN whose object is read as a stream: the
// 31-byte parameter block, little-endian and packed (magic 0x5A5A as 16 bits, version 1, first
// limit present, first limit as a single, second limit present, second limit, two further words,
// one unused byte). A null parameter, another VARIANT type, a wrong magic or version, or present
// limits out of order are E_INVALIDARG and change nothing; otherwise the earlier measures are
// removed (when a parameter was defined), the parameter and the six words are kept and the
// data are committed. Add and RemoveAt mark an update in progress until the next Commit; the
// control ignores user commands and its messages meanwhile.
struct IZadudAR_Data : IZadudAR_Update {
  virtual HRESULT DefineParameter(QX_IN IZeltDict_ParamProp* pVal, QX_IN VARIANT vtParameter) = 0;  // DISPID 1
  virtual HRESULT Count(QX_OUT QX_RETVAL LONG* pCount) = 0;                                        // DISPID 2
  virtual HRESULT Add(QX_IN IDispatch* pData) = 0;                                                  // DISPID 3
  virtual HRESULT GetAt(QX_IN LONG idx, QX_OUT QX_RETVAL IDispatch** pData) = 0;                    // DISPID 4
  virtual HRESULT RemoveAt(QX_IN LONG idx) = 0;                                                     // DISPID 5

 protected:
  ~IZadudAR_Data() = default;
};
QX_DECLARE_IID(IZadudAR_Data, 0x8C2A51E7, 0x1F4B, 0x4C9D, 0x8E, 0x21, 0x5D, 0x90, 0x6A, 0x3F, 0x7B, 0x08);
QX_INTERFACE_BASES(IZadudAR_Data, IZadudAR_Update, IDispatch);

// ---- The control ----
// Dual; DISPIDs 1 to 10 in slot order. Null out pointers are E_POINTER.
struct IZelt_TrackViewObject : IDispatch {
  virtual HRESULT Init(QX_OUT QX_RETVAL IZadudAR_Init** ppInit) = 0;
  virtual HRESULT Configuration(QX_OUT QX_RETVAL IZadudAR_Config** ppConfig) = 0;
  virtual HRESULT Data(QX_OUT QX_RETVAL IZadudAR_Data** ppData) = 0;
  virtual HRESULT Storage(QX_OUT QX_RETVAL IZadudAR_Storage** ppStorage) = 0;
  virtual HRESULT ViewProp(QX_OUT QX_RETVAL IZadudAR_ViewProp** ppViewProp) = 0;
  virtual HRESULT UserProp(QX_OUT QX_RETVAL IZadudAR_UserProp** ppUserProp) = 0;
  virtual HRESULT Action(QX_OUT QX_RETVAL IZadudAR_Action** ppAction) = 0;
  virtual HRESULT Show() = 0;
  virtual HRESULT Hide() = 0;
  virtual HRESULT ShutDown() = 0;

 protected:
  ~IZelt_TrackViewObject() = default;
};
QX_DECLARE_IID(IZelt_TrackViewObject, 0xD49309D3, 0x0C14, 0x482E, 0xBD, 0x18, 0xE9, 0xD1, 0xA7, 0x60, 0x71, 0xC1);
QX_INTERFACE_BASES(IZelt_TrackViewObject, IDispatch);

// The event dispinterface. The control calls IDispatch::Invoke (locale 1024) with these
// identifiers, not the 1025-1029 its type library declares: 2 ChangedActiveChart
// (VT_BYREF | VT_UI4, the measure's position in the host's collection), 3 ChangedMeasureSort
// (VT_I2, the ascending flag), 4 ChangedDiagramType (VT_UI4, 1 Bode, 2 Nyquist), 5
// ChangedFreqUnitType (VT_UI4, the unit index 0 Hz, 1 rpm). ChangedBaseChart is never fired.
DEFINE_GUID(DIID__IZelt_TrackViewObjectEvents, 0x19601317, 0x120A, 0x439F, 0x93, 0x98, 0x3B, 0xDA, 0xDD, 0x0A, 0x9E,
            0x5A);
inline constexpr DISPID DISPID_TVO_ChangedActiveChart = 2;
inline constexpr DISPID DISPID_TVO_ChangedMeasureSort = 3;
inline constexpr DISPID DISPID_TVO_ChangedDiagramType = 4;
inline constexpr DISPID DISPID_TVO_ChangedFreqUnitType = 5;
DEFINE_GUID(CLSID_Zelt_TrackViewObject, 0xC4159B8E, 0xF3A3, 0x41E8, 0x94, 0x45, 0xAE, 0x71, 0x38, 0xF0, 0x9A, 0xC6);

// ---- Drag and drop of measures ----
// The dragged data carry only the operation (`tag_DRAGDROP_OPER_TYPE`: 4 bytes, little-endian, in
// a stream of the clipboard format "ZadudAR_Data"); the side that started the drag carries it out
// when the target accepts the drop.
struct IZadudAR_DataSource : IDispatch {
  virtual HRESULT get_OperType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_OperType(QX_IN ULONG newVal) = 0;

 protected:
  ~IZadudAR_DataSource() = default;
};
QX_DECLARE_IID(IZadudAR_DataSource, 0x7FA74889, 0xA4BC, 0x491A, 0x84, 0xCB, 0x1E, 0x48, 0xDC, 0xD8, 0xD1, 0x19);
QX_INTERFACE_BASES(IZadudAR_DataSource, IDispatch);
DEFINE_GUID(CLSID_ZadudAR_DataSource, 0x162C0C6A, 0xB772, 0x4CF7, 0x88, 0xC6, 0xFC, 0x58, 0xAA, 0x85, 0x05, 0x38);

// The drop target (also IDropTarget): accepts drops of its own operation only.
struct IZadudAR_DataTarget : IDispatch {
  virtual HRESULT get_OperType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_OperType(QX_IN ULONG newVal) = 0;

 protected:
  ~IZadudAR_DataTarget() = default;
};
QX_DECLARE_IID(IZadudAR_DataTarget, 0xEF2AAE18, 0xD881, 0x46E7, 0x9B, 0x47, 0x2D, 0xC7, 0xA8, 0x68, 0xF6, 0x38);
QX_INTERFACE_BASES(IZadudAR_DataTarget, IDispatch);
DEFINE_GUID(CLSID_ZadudAR_DataTarget, 0x26448605, 0x258B, 0x4CE0, 0x99, 0xEC, 0xDB, 0x77, 0x0C, 0x17, 0x1E, 0xDB);
