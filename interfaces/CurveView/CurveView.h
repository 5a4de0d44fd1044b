// Interfaces of the trend chart control CurveViewX: its default interface ICurveViewX, the family interfaces, the
// settings and command interfaces, and the event interface ICurveViewXEvents.
//
// All are dual. The DISPIDs of ICurveViewX, ITrendsFamily, ITrendsFamilyProp and the events are fixed; those of the
// settings and command interfaces number the methods in slot order from 1. Arguments that carry objects are IUnknown*
// and are asked for the interface named in the comment. Colours are RGB values (0x00BBGGRR), pen styles ePenStyle,
// font styles eFontStyle bits, sizes font heights.
#pragma once

#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// ---- Identity ----
DEFINE_GUID(LIBID_CurveView, 0xE59308B2, 0x026B, 0x4F0B, 0x80, 0xD8, 0x66, 0x2E, 0xDA, 0x8A, 0x57, 0xDC);
DEFINE_GUID(CLSID_CurveViewX, 0x45AF54D1, 0x3C6F, 0x4F57, 0xAB, 0x1D, 0x7C, 0x1B, 0x76, 0xF1, 0x05, 0x85);
DEFINE_GUID(DIID_ICurveViewXEvents, 0x9E9BE2C4, 0xBD71, 0x11D8, 0xA3, 0x88, 0x00, 0xC0, 0xDF, 0xED, 0xFE, 0xFE);

// ---- Enumerations ----
enum eFontStyle : LONG { efsBold = 1, efsItalic = 2, efsUnderline = 4, efsStrikeOut = 8 };
enum ePenStyle : LONG { epsSolid = 0, epsDash = 1, epsDot = 2, epsDashDot = 3, epsDashDotDot = 4 };
enum eBtnTextStyle : LONG { etsNone = 0, etsRight = 1, etsBottom = 2 };
enum eBtnKind : LONG {
  eScaleAuto = 1,
  eScaleX = 2,
  eScaleY = 4,
  eCursor = 8,
  eLabels = 16,
  eView = 32,
  ePrint = 64,
  eSave = 128
};
enum TRENDVIEW_ERROR_TYPES : LONG { TRENDVIEW_ERROR_USUAL = 0, TRENDVIEW_ERROR_FATAL = 1 };
enum eScaleType : LONG { estAuto = 0, estMicro = 1, estMacro = 2, estInsert = 3 };

// ---- The control's own codes ----
inline constexpr HRESULT CURVEVIEW_E_PENSTYLE = static_cast<HRESULT>(0x800010A1);     // style outside ePenStyle
inline constexpr HRESULT CURVEVIEW_E_WIDTH = static_cast<HRESULT>(0x800010A2);        // width of 0 or less
inline constexpr HRESULT CURVEVIEW_E_NOTEXT = static_cast<HRESULT>(0x800010B1);       // a text is missing
inline constexpr HRESULT CURVEVIEW_E_FORM = static_cast<HRESULT>(0x800010B2);         // the form failed
inline constexpr HRESULT CURVEVIEW_E_NORESLIB = static_cast<HRESULT>(0x800010B3);     // no text library
inline constexpr HRESULT CURVEVIEW_E_SCROLLBAR = static_cast<HRESULT>(0x800010B4);    // a scroll bar failed
inline constexpr HRESULT CURVEVIEW_E_MODULENAME = static_cast<HRESULT>(0x800010B6);   // own file name unknown
inline constexpr HRESULT CURVEVIEW_E_SPREADSHEET = static_cast<HRESULT>(0x800010C1);  // no spreadsheet export
inline constexpr HRESULT CURVEVIEW_E_NOFAMILY = static_cast<HRESULT>(0x80001001);     // null object, no family
inline constexpr HRESULT CURVEVIEW_E_NOTFAMILY = static_cast<HRESULT>(0x80001002);    // not an ITrendSets
inline constexpr HRESULT CURVEVIEW_E_NOHEADER = static_cast<HRESULT>(0x80001004);     // no header record
inline constexpr HRESULT CURVEVIEW_E_NULLTREND = static_cast<HRESULT>(0x80001021);    // null trend
inline constexpr HRESULT CURVEVIEW_E_NOTTREND = static_cast<HRESULT>(0x80001022);     // not an ITrend
inline constexpr HRESULT CURVEVIEW_E_EXCEPTION = static_cast<HRESULT>(0x80002003);    // exception (message 1026)

// ---- ICurveViewX: initialisation, refresh and release ----
struct ICurveViewX : IDispatch {
  virtual HRESULT AboutBox() = 0;  // DISPID -552
  // pStorage and pUserStorage: IStorage; pFamilyProp_: IUnitPropArray.
  virtual HRESULT init(QX_IN IUnknown* pStorage, QX_IN USHORT LangID_, QX_IN IUnknown* pFamilyProp_,
                       QX_IN IUnknown* pUserStorage) = 0;  // DISPID 14
  virtual HRESULT refreshView() = 0;                       // DISPID 18
  virtual HRESULT finalize() = 0;                          // DISPID 3
  // pFamilyName and pCurGrName are [in, out]: the control frees the string given and hands back a new one of at most
  // 254 characters.
  virtual HRESULT getCurrentData(QX_OUT ULONG* pFamilyID, QX_INOUT BSTR* pFamilyName, QX_OUT ULONG* pTrendCnt,
                                 QX_OUT ULONG* pCurGrID, QX_INOUT BSTR* pCurGrName, QX_OUT DOUBLE* pVar,
                                 QX_OUT DOUBLE* pArg) = 0;  // DISPID 1

 protected:
  ~ICurveViewX() = default;
};
QX_DECLARE_IID(ICurveViewX, 0x9E9BE2C2, 0xBD71, 0x11D8, 0xA3, 0x88, 0x00, 0xC0, 0xDF, 0xED, 0xFE, 0xFE);
QX_INTERFACE_BASES(ICurveViewX, IDispatch);

inline constexpr DISPID DISPID_CURVEVIEWX_ABOUTBOX = -552;
inline constexpr DISPID DISPID_CURVEVIEWX_INIT = 14;
inline constexpr DISPID DISPID_CURVEVIEWX_REFRESHVIEW = 18;
inline constexpr DISPID DISPID_CURVEVIEWX_FINALIZE = 3;
inline constexpr DISPID DISPID_CURVEVIEWX_GETCURRENTDATA = 1;

// ---- ITrendsFamily: loading and changing the data ----
struct ITrendsFamily : IDispatch {
  virtual HRESULT addTrend(QX_IN IUnknown* pITrend) = 0;                   // DISPID 1; ITrend
  virtual HRESULT deleteTrends(QX_IN IUnknown* pITagIDs) = 0;              // DISPID 2; ITagID_Array
  virtual HRESULT loadFamily(QX_IN IUnknown* pITrendSets) = 0;             // DISPID 3; ITrendSets
  virtual HRESULT getFamily(QX_OUT QX_RETVAL IUnknown** ppTrendSets) = 0;  // DISPID 4
  virtual HRESULT deleteTag(QX_IN ULONG tagID) = 0;                        // DISPID 5
  virtual HRESULT addFamily(QX_IN IUnknown* pFamily) = 0;                  // DISPID 6; ITrendSets
  virtual HRESULT showTrend(QX_IN ULONG tagID,
                            QX_IN VARIANT_BOOL show_) = 0;                      // DISPID 7
  virtual HRESULT clearData() = 0;                                              // DISPID 8
  virtual HRESULT getShowingTrends(QX_OUT QX_RETVAL IUnknown** ppITagIDs) = 0;  // DISPID 9
  virtual HRESULT setShowingTrends(QX_IN IUnknown* pITagIDs) = 0;               // DISPID 10
  virtual HRESULT showTrends(QX_IN IUnknown* pITagIDs,
                             QX_IN VARIANT_BOOL show_) = 0;  // DISPID 11

 protected:
  ~ITrendsFamily() = default;
};
QX_DECLARE_IID(ITrendsFamily, 0x9E9BE2C8, 0xBD71, 0x11D8, 0xA3, 0x88, 0x00, 0xC0, 0xDF, 0xED, 0xFE, 0xFE);
QX_INTERFACE_BASES(ITrendsFamily, IDispatch);

// ---- ITrendsFamilyProp: the family's parameters ----
struct ITrendsFamilyProp : IDispatch {
  virtual HRESULT setProperties(QX_IN IUnknown* pProps) = 0;               // DISPID 1; IUnitPropArray
  virtual HRESULT getProperties(QX_OUT QX_RETVAL IUnknown** ppProps) = 0;  // DISPID 2
  virtual HRESULT allowSetLimits(QX_IN VARIANT_BOOL allow_) = 0;           // DISPID 3

 protected:
  ~ITrendsFamilyProp() = default;
};
QX_DECLARE_IID(ITrendsFamilyProp, 0x9E9BE2CA, 0xBD71, 0x11D8, 0xA3, 0x88, 0x00, 0xC0, 0xDF, 0xED, 0xFE, 0xFE);
QX_INTERFACE_BASES(ITrendsFamilyProp, IDispatch);

// ---- IViewProp: loading, saving and editing the display settings ----
struct IViewProp : IDispatch {
  virtual HRESULT editProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 1; IStorage or null
  virtual HRESULT saveProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 2
  virtual HRESULT loadProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 3

 protected:
  ~IViewProp() = default;
};
QX_DECLARE_IID(IViewProp, 0xE5FC33A5, 0xC207, 0x11D8, 0xA3, 0x88, 0x00, 0xC0, 0xDF, 0xED, 0xFE, 0xFE);
QX_INTERFACE_BASES(IViewProp, IDispatch);

// ---- IUserProp: the user's settings ----
struct IUserProp : IDispatch {
  virtual HRESULT saveUserProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 1; IStorage or null
  virtual HRESULT loadUserProp(QX_IN IUnknown* pStorage) = 0;  // DISPID 2

 protected:
  ~IUserProp() = default;
};
QX_DECLARE_IID(IUserProp, 0x321FA2D9, 0x0DDD, 0x4FC1, 0xBE, 0x4C, 0x28, 0xD9, 0x80, 0x32, 0xB8, 0x22);
QX_INTERFACE_BASES(IUserProp, IDispatch);

// ---- IDataScreenProp and IDataPrintProp: the display attributes of the screen
// and the printer ----
#define QX_CURVEVIEW_DATAPROP(Name, S)                                                                        \
  virtual HRESULT setGrid##S(QX_IN VARIANT_BOOL on_) = 0;                                            /* 1 */  \
  virtual HRESULT setFrameColor##S(QX_IN ULONG color_) = 0;                                          /* 2 */  \
  virtual HRESULT setBackColor##S(QX_IN ULONG color_) = 0;                                           /* 3 */  \
  virtual HRESULT setAxeColor##S(QX_IN ULONG color_) = 0;                                            /* 4 */  \
  virtual HRESULT setAxeTextProp##S(QX_IN ULONG color_, QX_IN LONG size_) = 0;                       /* 5 */  \
  virtual HRESULT setApprLineProp##S(QX_IN LONG width_, QX_IN LONG style_) = 0;                      /* 6 */  \
  virtual HRESULT setPrognosLineProp##S(QX_IN LONG width_, QX_IN LONG style_) = 0;                   /* 7 */  \
  virtual HRESULT setLevelLineProp##S(QX_IN ULONG color_, QX_IN LONG width_, QX_IN LONG style_) = 0; /* 8 */  \
  virtual HRESULT setActiveTrendWidth##S(QX_IN LONG width_) = 0;                                     /* 9 */  \
  virtual HRESULT setNonActiveTrendWidth##S(QX_IN LONG width_) = 0;                                  /* 10 */ \
  /* colors_ and styles_: one-dimensional SAFEARRAY(long) */                                                  \
  virtual HRESULT setTrendsProp##S(QX_IN SAFEARRAY* colors_, QX_IN SAFEARRAY* styles_) = 0; /* 11 */

struct IDataScreenProp : IDispatch {
  QX_CURVEVIEW_DATAPROP(IDataScreenProp, _scr)

 protected:
  ~IDataScreenProp() = default;
};
QX_DECLARE_IID(IDataScreenProp, 0x9DDF6DFD, 0xFBAC, 0x4B1F, 0x92, 0x66, 0xA3, 0xE5, 0xAF, 0xC2, 0x61, 0xA6);
QX_INTERFACE_BASES(IDataScreenProp, IDispatch);

struct IDataPrintProp : IDispatch {
  QX_CURVEVIEW_DATAPROP(IDataPrintProp, _prn)
  virtual HRESULT setFamilyHeader_prn(QX_IN VARIANT_BOOL on_) = 0;  // DISPID 12

 protected:
  ~IDataPrintProp() = default;
};
QX_DECLARE_IID(IDataPrintProp, 0x05017356, 0xEE2D, 0x430D, 0xBA, 0x9E, 0x3D, 0x0A, 0xE3, 0x38, 0xCA, 0xA0);
QX_INTERFACE_BASES(IDataPrintProp, IDispatch);
#undef QX_CURVEVIEW_DATAPROP

// ---- IToolBarProp: the toolbar ----
struct IToolBarProp : IDispatch {
  virtual HRESULT showToolBar(QX_IN VARIANT_BOOL show_) = 0;      // DISPID 1
  virtual HRESULT setBtnTextStyle(QX_IN LONG style_) = 0;         // DISPID 2; eBtnTextStyle
  virtual HRESULT setLargeImages(QX_IN VARIANT_BOOL large_) = 0;  // DISPID 3
  virtual HRESULT showBtns(QX_IN ULONG btnSet_) = 0;              // DISPID 4; eBtnKind bits

 protected:
  ~IToolBarProp() = default;
};
QX_DECLARE_IID(IToolBarProp, 0x1B8BBAA5, 0xEC56, 0x43C9, 0xBE, 0xEE, 0x60, 0xAC, 0xD8, 0x16, 0xB4, 0x3E);
QX_INTERFACE_BASES(IToolBarProp, IDispatch);

// ---- IArgZoneProp: the argument read-out ----
struct IArgZoneProp : IDispatch {
  virtual HRESULT showArgZone(QX_IN VARIANT_BOOL show_) = 0;  // DISPID 1
  virtual HRESULT setArgFont(QX_IN BSTR name_, QX_IN LONG size_, QX_IN LONG style_,
                             QX_IN ULONG color_) = 0;                        // DISPID 2
  virtual HRESULT setDateFormat(QX_IN BSTR fmtStr_) = 0;                     // DISPID 3
  virtual HRESULT setTimeFormat(QX_IN BSTR fmtStr_) = 0;                     // DISPID 4
  virtual HRESULT setArgBkColor(QX_IN ULONG color_) = 0;                     // DISPID 5
  virtual HRESULT setArgBkTransparent(QX_IN VARIANT_BOOL transparent_) = 0;  // DISPID 6
  virtual HRESULT showMSec(QX_IN VARIANT_BOOL show_) = 0;                    // DISPID 7

 protected:
  ~IArgZoneProp() = default;
};
QX_DECLARE_IID(IArgZoneProp, 0x4B6BDEE1, 0x1184, 0x46B9, 0x89, 0x88, 0x66, 0xC4, 0xB0, 0x53, 0x6C, 0x76);
QX_INTERFACE_BASES(IArgZoneProp, IDispatch);

// ---- ITrendsListProp: the trend list ----
struct ITrendsListProp : IDispatch {
  virtual HRESULT setDataFont(QX_IN BSTR name_, QX_IN LONG size_,
                              QX_IN LONG style_) = 0;  // DISPID 1
  virtual HRESULT setTrendFont(QX_IN BSTR name_, QX_IN LONG size_,
                               QX_IN LONG style_) = 0;  // DISPID 2
  virtual HRESULT setUnitFont(QX_IN BSTR name_, QX_IN LONG size_,
                              QX_IN LONG style_) = 0;             // DISPID 3
  virtual HRESULT setMinListHeight(QX_IN LONG height_) = 0;       // DISPID 4
  virtual HRESULT setMinListWidth(QX_IN LONG width_) = 0;         // DISPID 5
  virtual HRESULT setListBottom(QX_IN VARIANT_BOOL bottom_) = 0;  // DISPID 6
  virtual HRESULT showCheckBoxes(QX_IN VARIANT_BOOL show_) = 0;   // DISPID 7
  virtual HRESULT setDataLength(QX_IN LONG length_) = 0;          // DISPID 8

 protected:
  ~ITrendsListProp() = default;
};
QX_DECLARE_IID(ITrendsListProp, 0xFBF560C9, 0x2622, 0x40B3, 0x9F, 0x03, 0xCB, 0x49, 0x2B, 0x10, 0xD2, 0x45);
QX_INTERFACE_BASES(ITrendsListProp, IDispatch);

// ---- IDragDropProp: drag and drop ----
struct IDragDropProp : IDispatch {
  virtual HRESULT enableDragDropAdd(QX_IN VARIANT_BOOL enable_) = 0;     // DISPID 1
  virtual HRESULT enableDragDropDelete(QX_IN VARIANT_BOOL enable_) = 0;  // DISPID 2

 protected:
  ~IDragDropProp() = default;
};
QX_DECLARE_IID(IDragDropProp, 0xA5C4B1BC, 0xA198, 0x4161, 0xA3, 0xF4, 0xCD, 0xE2, 0xFF, 0xE4, 0x81, 0x0F);
QX_INTERFACE_BASES(IDragDropProp, IDispatch);

// ---- The command interfaces ----
struct ITndPrint : IDispatch {
  virtual HRESULT print(QX_IN VARIANT_BOOL showPrintDlg) = 0;  // DISPID 1
  virtual HRESULT preview() = 0;                               // DISPID 2
  virtual HRESULT pageSetup() = 0;                             // DISPID 3

 protected:
  ~ITndPrint() = default;
};
QX_DECLARE_IID(ITndPrint, 0x58F621FB, 0xE2DE, 0x4B9F, 0xBE, 0x88, 0xBB, 0x8F, 0x0B, 0x0A, 0x8F, 0x70);
QX_INTERFACE_BASES(ITndPrint, IDispatch);

struct ITndSave : IDispatch {
  virtual HRESULT saveToBMP() = 0;    // DISPID 1
  virtual HRESULT saveToExcel() = 0;  // DISPID 2

 protected:
  ~ITndSave() = default;
};
QX_DECLARE_IID(ITndSave, 0xB542D9D5, 0xD1CE, 0x4756, 0xAD, 0xB6, 0xB6, 0xAC, 0x08, 0x98, 0x2A, 0x60);
QX_INTERFACE_BASES(ITndSave, IDispatch);

struct ITndLines : IDispatch {
  virtual HRESULT showLevelLines(QX_IN VARIANT_BOOL show_) = 0;         // DISPID 1
  virtual HRESULT showApproximationLine(QX_IN VARIANT_BOOL show_) = 0;  // DISPID 2
  virtual HRESULT showPrognosisLine(QX_IN VARIANT_BOOL show_) = 0;      // DISPID 3

 protected:
  ~ITndLines() = default;
};
QX_DECLARE_IID(ITndLines, 0x909EE99B, 0x676F, 0x4873, 0x9C, 0xE9, 0xB7, 0xBF, 0x47, 0x86, 0x80, 0x13);
QX_INTERFACE_BASES(ITndLines, IDispatch);

struct ITndLabels : IDispatch {
  virtual HRESULT addHandLabel() = 0;                                   // DISPID 1
  virtual HRESULT delHandLabel() = 0;                                   // DISPID 2
  virtual HRESULT delAllLabels() = 0;                                   // DISPID 3
  virtual HRESULT showExtremums() = 0;                                  // DISPID 4
  virtual HRESULT setLabelDirection(QX_IN VARIANT_BOOL vertical_) = 0;  // DISPID 5
  virtual HRESULT showLabelValue(QX_IN VARIANT_BOOL show_) = 0;         // DISPID 6
  virtual HRESULT showLabelArg(QX_IN VARIANT_BOOL show_) = 0;           // DISPID 7

 protected:
  ~ITndLabels() = default;
};
QX_DECLARE_IID(ITndLabels, 0x4006E36A, 0x0057, 0x4ED5, 0x89, 0x77, 0x76, 0xC1, 0x4B, 0x4F, 0x82, 0xD4);
QX_INTERFACE_BASES(ITndLabels, IDispatch);

struct ITndGraph : IDispatch {
  virtual HRESULT setFixedCursor(QX_IN VARIANT_BOOL fixed_) = 0;  // DISPID 1
  virtual HRESULT setActiveTrend(QX_IN ULONG trendID) = 0;        // DISPID 2
  virtual HRESULT nextPoint() = 0;                                // DISPID 3
  virtual HRESULT priorPoint() = 0;                               // DISPID 4
  virtual HRESULT toHome() = 0;                                   // DISPID 5
  virtual HRESULT toEnd() = 0;                                    // DISPID 6

 protected:
  ~ITndGraph() = default;
};
QX_DECLARE_IID(ITndGraph, 0x81451151, 0xE440, 0x4D64, 0x92, 0x15, 0x0A, 0x7C, 0x1B, 0x5A, 0x17, 0x8A);
QX_INTERFACE_BASES(ITndGraph, IDispatch);

struct ITndScale : IDispatch {
  virtual HRESULT setAutoScale() = 0;                   // DISPID 1
  virtual HRESULT setScaleX(QX_IN LONG scaleType) = 0;  // DISPID 2; eScaleType
  virtual HRESULT setScaleY(QX_IN LONG scaleType) = 0;  // DISPID 3; eScaleType
  virtual HRESULT setRanges() = 0;                      // DISPID 4

 protected:
  ~ITndScale() = default;
};
QX_DECLARE_IID(ITndScale, 0x26E9B69D, 0x85C4, 0x4EC6, 0xAE, 0x63, 0xAB, 0xB0, 0xC1, 0x9D, 0xF5, 0xED);
QX_INTERFACE_BASES(ITndScale, IDispatch);

// ---- ICurveViewXEvents (dispatch only): what the user does ----
// TrendSetsChange (familyID VT_UI4, familyName VT_BSTR, trendCnt VT_UI4)
inline constexpr DISPID DISPID_CURVEVIEWX_TRENDSETSCHANGE = 1;
// TrendDataChange (isTrendCh VT_BOOL, curGrName VT_BSTR, isTimeArg VT_BOOL, vArg VT_R8, vVal VT_R8)
inline constexpr DISPID DISPID_CURVEVIEWX_TRENDDATACHANGE = 2;
// OnError (type VT_I4 TRENDVIEW_ERROR_TYPES, bstOperation VT_BSTR, hrCode VT_ERROR, bstMessage VT_BSTR)
inline constexpr DISPID DISPID_CURVEVIEWX_ONERROR = 3;
// OnScaleX (dBegin VT_R8, dEnd VT_R8)
inline constexpr DISPID DISPID_CURVEVIEWX_ONSCALEX = 4;
