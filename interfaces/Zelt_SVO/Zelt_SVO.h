// Interfaces of the signal view control: of its data object model, those that other libraries
// implement or hand to the control (the machine description and one rotation-speed value, dual
// interfaces whose DISPIDs number the properties in slot order from 1); and the view properties,
// through which a host reads and changes the colours, switches and text heights of the control's
// pictures for the screen and for the printer.
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

// The control's type library and the library's application id.
DEFINE_GUID(LIBID_Zelt_SVO, 0xA7E585CA, 0x513F, 0x4945, 0xA6, 0x9E, 0x56, 0x8A, 0xB0, 0x58, 0x84, 0x81);
DEFINE_GUID(APPID_Zelt_SVO, 0xCB08323B, 0x94EC, 0x4DA3, 0xBC, 0xE0, 0xC6, 0x51, 0xF5, 0xFA, 0x32, 0x44);

struct ISvo_ElementArray;
struct ISvo_RunSpeedProp;  // WaveScopeDO/WaveScopeDO.h

// ---- Collections of the data object tree ----
// Count, DeleteAt, Add and GetAt of every collection; an index at or past Count is 0x80003003,
// Add answers the new element (the collection holds one reference, the caller gets another).
struct IZeltCommon_ObjectsArrayBase : IDispatch {
  virtual HRESULT get_Count(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT DeleteAt(QX_IN ULONG index) = 0;              // DISPID 2

 protected:
  ~IZeltCommon_ObjectsArrayBase() = default;
};
QX_DECLARE_IID(IZeltCommon_ObjectsArrayBase, 0xD57D5115, 0xCEAC, 0x47AD, 0xAB, 0x90, 0xF7, 0x78, 0x28, 0x71, 0xAA, 0x61);
QX_INTERFACE_BASES(IZeltCommon_ObjectsArrayBase, IDispatch);

#define QX_SVO_ARRAY(Name, Elem, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)        \
  struct Name : IZeltCommon_ObjectsArrayBase {                                        \
    virtual HRESULT Add(QX_OUT QX_RETVAL Elem** ppItem) = 0;                 /* 3 */  \
    virtual HRESULT GetAt(QX_IN ULONG index, QX_OUT QX_RETVAL Elem** ppItem) = 0; /* 4 */ \
                                                                                      \
   protected:                                                                         \
    ~Name() = default;                                                                \
  };                                                                                  \
  QX_DECLARE_IID(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);                    \
  QX_INTERFACE_BASES(Name, IZeltCommon_ObjectsArrayBase, IDispatch)

struct ISvo_Machine;
struct ISvo_Element;
struct ISvo_Point;
struct ISvo_RunSpeed;
struct ISvo_Signal;
QX_SVO_ARRAY(ISvo_MachineArray, ISvo_Machine, 0x69DBA586, 0x5FFC, 0x4D6D, 0x90, 0x7D, 0xD8, 0x35, 0x39, 0x00, 0x79,
             0x55);
QX_SVO_ARRAY(ISvo_ElementArray, ISvo_Element, 0x055DEF14, 0x78BC, 0x4209, 0xA7, 0x2E, 0x92, 0x98, 0xED, 0x49, 0xCD,
             0x0D);
QX_SVO_ARRAY(ISvo_PointArray, ISvo_Point, 0xE2425684, 0xBF18, 0x4685, 0xA7, 0xAC, 0xCE, 0x89, 0x14, 0x8F, 0xE5,
             0xDA);
QX_SVO_ARRAY(ISvo_RunSpeedPropArray, ISvo_RunSpeedProp, 0x1F874E40, 0x08BA, 0x4B66, 0x8B, 0x11, 0xA5, 0xC1, 0xBF,
             0x3B, 0xCD, 0x7A);
QX_SVO_ARRAY(ISvo_RunSpeedArray, ISvo_RunSpeed, 0x3FEFA740, 0xA85B, 0x42B3, 0xB7, 0xE0, 0x02, 0x11, 0x4A, 0x51, 0xDB,
             0x75);
QX_SVO_ARRAY(ISvo_BandPropArray, IZeltDict_BandProp, 0x3C212C52, 0x3910, 0x47C6, 0x9D, 0x88, 0xC7, 0x4F, 0x85, 0x0E,
             0xDA, 0xD1);
QX_SVO_ARRAY(ISvo_SynchroArray, IZeltDict_SynhroWave_Data, 0xF46F28F3, 0x61BC, 0x4C62, 0x9A, 0x87, 0x71, 0x7F, 0x67,
             0xE3, 0xF1, 0x18);
#undef QX_SVO_ARRAY

// The signals of one channel: the first Add fixes the type (1 wave, 2 spectrum; others are
// 0x80003002, the other type afterwards 0x80003001), and the type stays when the array empties.
struct ISvo_SignalArray : IZeltCommon_ObjectsArrayBase {
  virtual HRESULT Add(QX_IN LONG nSignalType, QX_OUT QX_RETVAL ISvo_Signal** ppItem) = 0;  // DISPID 3
  virtual HRESULT GetAt(QX_IN ULONG index, QX_OUT QX_RETVAL ISvo_Signal** ppItem) = 0;     // DISPID 4

 protected:
  ~ISvo_SignalArray() = default;
};
QX_DECLARE_IID(ISvo_SignalArray, 0x4093DF37, 0x115F, 0x4BA6, 0xB0, 0xDD, 0x0C, 0x31, 0xA0, 0xF8, 0x6E, 0x85);
QX_INTERFACE_BASES(ISvo_SignalArray, IZeltCommon_ObjectsArrayBase, IDispatch);

// ---- Nodes of the tree ----
// Object properties are created on first read and kept; a putref replaces them (null allowed).
struct ISvo_Element : IDispatch {
  virtual HRESULT get_settings(QX_OUT QX_RETVAL IZeltDict_MachineElementProp** pVal) = 0;  // DISPID 1
  virtual HRESULT putref_settings(QX_IN IZeltDict_MachineElementProp* newVal) = 0;
  virtual HRESULT get_Mask(QX_OUT QX_RETVAL IZeltDict_SpectrumMask** pVal) = 0;  // DISPID 2
  virtual HRESULT putref_Mask(QX_IN IZeltDict_SpectrumMask* newVal) = 0;
  virtual HRESULT get_RunSpeeds(QX_OUT QX_RETVAL ISvo_RunSpeedPropArray** pVal) = 0;  // DISPID 3
  virtual HRESULT putref_RunSpeeds(QX_IN ISvo_RunSpeedPropArray* newVal) = 0;
  virtual HRESULT get_Points(QX_OUT QX_RETVAL ISvo_PointArray** pVal) = 0;  // DISPID 4
  virtual HRESULT putref_Points(QX_IN ISvo_PointArray* newVal) = 0;

 protected:
  ~ISvo_Element() = default;
};
QX_DECLARE_IID(ISvo_Element, 0xE637F0FA, 0xAB8C, 0x46FF, 0x95, 0x57, 0xAE, 0x61, 0x82, 0xF0, 0xC4, 0x72);
QX_INTERFACE_BASES(ISvo_Element, IDispatch);

// Signals(channel): one signal array per channel of the settings' Channels (0x80003003 outside);
// every array put into the point holds signals of one type, fixed by the first array checked.
struct ISvo_Point : IDispatch {
  virtual HRESULT get_settings(QX_OUT QX_RETVAL IZeltDict_PointProp** pVal) = 0;  // DISPID 1
  virtual HRESULT putref_settings(QX_IN IZeltDict_PointProp* newVal) = 0;
  virtual HRESULT get_Bands(QX_OUT QX_RETVAL ISvo_BandPropArray** pVal) = 0;  // DISPID 2
  virtual HRESULT putref_Bands(QX_IN ISvo_BandPropArray* newVal) = 0;
  virtual HRESULT get_Signals(QX_IN LONG channel, QX_OUT QX_RETVAL ISvo_SignalArray** pVal) = 0;  // DISPID 3
  virtual HRESULT putref_Signals(QX_IN LONG channel, QX_IN ISvo_SignalArray* newVal) = 0;

 protected:
  ~ISvo_Point() = default;
};
QX_DECLARE_IID(ISvo_Point, 0x5113369E, 0xC49A, 0x4334, 0xA3, 0x0F, 0x88, 0x46, 0x25, 0xF0, 0x9E, 0x03);
QX_INTERFACE_BASES(ISvo_Point, IDispatch);

// A measured signal: an ISvo_Wave or an ISvo_Spectrum. SignalType is fixed at its first read from
// the settings' SignalType.
struct ISvo_Signal : IDispatch {
  virtual HRESULT get_SignalSettings(QX_OUT QX_RETVAL IZeltDict_SignalProp** pVal) = 0;  // DISPID 1
  virtual HRESULT get_SignalType(QX_OUT QX_RETVAL IEN_SIGNAL_TYPES** pVal) = 0;          // DISPID 2
  virtual HRESULT get_RunSpeeds(QX_OUT QX_RETVAL ISvo_RunSpeedArray** pVal) = 0;         // DISPID 3
  virtual HRESULT putref_RunSpeeds(QX_IN ISvo_RunSpeedArray* newVal) = 0;
  virtual HRESULT get_Data(QX_OUT QX_RETVAL IOLEFloatArray** pVal) = 0;  // DISPID 4
  virtual HRESULT putref_Data(QX_IN IOLEFloatArray* newVal) = 0;
  virtual HRESULT get_Attributes(QX_OUT QX_RETVAL IZeltDict_DataAttributes** pVal) = 0;  // DISPID 5
  virtual HRESULT putref_Attributes(QX_IN IZeltDict_DataAttributes* newVal) = 0;

 protected:
  ~ISvo_Signal() = default;
};
QX_DECLARE_IID(ISvo_Signal, 0x09ED1859, 0x413E, 0x4D29, 0xAF, 0x0E, 0xFD, 0x50, 0x67, 0x1F, 0xC7, 0x17);
QX_INTERFACE_BASES(ISvo_Signal, IDispatch);

struct ISvo_Wave : ISvo_Signal {
  virtual HRESULT get_settings(QX_OUT QX_RETVAL IZeltDict_WaveProp2** pVal) = 0;  // DISPID 6
  virtual HRESULT putref_settings(QX_IN IZeltDict_WaveProp2* newVal) = 0;
  virtual HRESULT get_Synchro(QX_OUT QX_RETVAL ISvo_SynchroArray** pVal) = 0;  // DISPID 7
  virtual HRESULT putref_Synchro(QX_IN ISvo_SynchroArray* newVal) = 0;

 protected:
  ~ISvo_Wave() = default;
};
QX_DECLARE_IID(ISvo_Wave, 0xCD2E81E6, 0x6B1B, 0x4818, 0xAA, 0x45, 0x51, 0xDB, 0xA1, 0xF9, 0xA3, 0x1F);
QX_INTERFACE_BASES(ISvo_Wave, ISvo_Signal, IDispatch);

struct ISvo_Spectrum : ISvo_Signal {
  virtual HRESULT get_settings(QX_OUT QX_RETVAL IZeltDict_SpectrumProp** pVal) = 0;  // DISPID 6
  virtual HRESULT putref_settings(QX_IN IZeltDict_SpectrumProp* newVal) = 0;

 protected:
  ~ISvo_Spectrum() = default;
};
QX_DECLARE_IID(ISvo_Spectrum, 0x8B003A71, 0xBBC6, 0x4109, 0x8F, 0xA6, 0xBD, 0xAF, 0xF8, 0xE6, 0x6C, 0x71);
QX_INTERFACE_BASES(ISvo_Spectrum, ISvo_Signal, IDispatch);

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

// ---- The update bracket ----
// beginUpdate hands one out open; Commit closes it (S_OK when already closed, E_POINTER once the
// control is gone) and, when no other update is open, rebuilds the control's signals from the
// tree. The final release of an open update commits it.
struct ISvo_Update : IDispatch {
  virtual HRESULT Commit() = 0;  // DISPID 1

 protected:
  ~ISvo_Update() = default;
};
QX_DECLARE_IID(ISvo_Update, 0x65D0D3CB, 0x4908, 0x4BDF, 0x87, 0x7E, 0x68, 0x57, 0x59, 0xE9, 0xDA, 0x89);
QX_INTERFACE_BASES(ISvo_Update, IDispatch);

// ---- Settings of the control's user interface ----
// The commands a host permits (allowActions).
enum SVO_ACTION_KIND : ULONG {
  AK_SWITCH_WAVE_SPECTRUM = 1,
  AK_SWITCH_UNIT = 2,
  AK_SCALE_AUTO = 4,
  AK_SCALE_X = 8,
  AK_SCALE_Y = 16,
  AK_CURSOR = 32,
  AK_LABELS = 64,
  AK_VIEW = 128,
  AK_PRINT = 256,
  AK_SAVE = 512,
  AK_DATA_VIEW_PROP = 1024,
  AK_VIEW_PROP = 2048,
};

// The panels shown (showViewPanels).
enum SVO_VIEW_PANEL : ULONG {
  VP_TOOLBAR = 1,
  VP_SIGNAL_LIST = 2,
  VP_GRAPH_PANEL = 4,
};

// The texts of the tool bar buttons (setBtnTextStyle).
enum BTN_TEXT_STYLE : ULONG {
  BTS_NONE = 0,
  BTS_RIGHT = 1,
  BTS_BOTTOM = 2,
};

// The shown signal type.
enum VIEW_SIGNAL_TYPE : LONG {
  VST_WAVE = 0,
  VST_SPECTRUM = 1,
  VST_ENVELOP_SPECTRUM = 2,
  VST_CEPSTRUM = 3,
};

// The order of the signals (setSignalSortType).
enum SIGNAL_SORT_TYPE : LONG {
  SST_RUN_SPEED = 0,
  SST_DATE_TIME = 1,
};

// ---- Drag and drop of signals ----
// The dragged data carry only the operation (4 bytes, little-endian, in a stream of the
// clipboard format "ISvo_DataSource"); the side that started the drag carries it out when the
// target accepts the drop.
enum DRAGDROP_OPER_TYPE : ULONG {
  OPER_ADD_SIGNAL = 0,     // a signal dragged from the host into the control
  OPER_DELETE_SIGNAL = 1,  // a signal dragged out of the control's signal list
};

// The data source (also IDataObject and IDropSource).
struct ISvo_DataSource : IDispatch {
  virtual HRESULT get_operType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_operType(QX_IN ULONG newVal) = 0;

 protected:
  ~ISvo_DataSource() = default;
};
QX_DECLARE_IID(ISvo_DataSource, 0xA79D8A08, 0x5A47, 0x4199, 0x8F, 0x6F, 0x98, 0x6F, 0xB0, 0x5C, 0x76, 0x4B);
QX_INTERFACE_BASES(ISvo_DataSource, IDispatch);
DEFINE_GUID(CLSID_Svo_DataSource, 0x6FCC4ED8, 0x7CC1, 0x44A0, 0x80, 0x66, 0xDA, 0xE8, 0x21, 0x0A, 0x5E, 0xF9);

// The data target (also IDropTarget): accepts drops of its own operation only.
struct ISvo_DataTarget : IDispatch {
  virtual HRESULT get_operType(QX_OUT QX_RETVAL ULONG* pVal) = 0;  // DISPID 1
  virtual HRESULT put_operType(QX_IN ULONG newVal) = 0;

 protected:
  ~ISvo_DataTarget() = default;
};
QX_DECLARE_IID(ISvo_DataTarget, 0x06554542, 0x998E, 0x4DD7, 0x9C, 0x0D, 0x37, 0x9E, 0x60, 0x3B, 0x39, 0x37);
QX_INTERFACE_BASES(ISvo_DataTarget, IDispatch);
DEFINE_GUID(CLSID_Svo_DataTarget, 0x359782A0, 0x8FE6, 0x4C71, 0xAB, 0xE6, 0xB8, 0x40, 0x57, 0x49, 0x71, 0x83);
// The TypeLib value the two classes are registered with.
DEFINE_GUID(LIBID_Svo_DragDrop, 0x814AB481, 0x6CC8, 0x4046, 0xB4, 0x88, 0x76, 0x3B, 0x14, 0xB2, 0x08, 0x9F);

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

// ---- The signal view control ----
DEFINE_GUID(CLSID_Zelt_SignalViewObject, 0x3783007A, 0xD3B3, 0x4C0E, 0xAA, 0x05, 0x14, 0xB8, 0x23, 0xC0, 0x4F, 0x8A);

// The scale of an axis (getSpectrumAxeXType, getSpectrumAxeYType).
enum AXE_SCALE_TYPE : ULONG {
  AXT_LINE = 0,
  AXT_LOG = 1,
};

// The frequency unit of the spectrum X axis.
enum FREQ_AXE_TYPE : ULONG {
  FAT_HZ = 0,
  FAT_RPM = 1,
  FAT_RUN_SPEED = 2,
};

// The spectrum view: two-dimensional or the waterfall.
enum SPECTRUM_VIEW_TYPE : ULONG {
  SVT_2D = 0,
  SVT_3D = 1,
};

// The control's default interface (dual). Booleans: every getter answers 1 or 0; every setter
// takes 0 as false and any other value (1, -1) as true. Null out-pointers are E_INVALIDARG.
struct IZelt_SignalViewObject : IDispatch {
  virtual HRESULT beginUpdate(QX_OUT ISvo_Update** ppUpdate) = 0;  // DISPID 0x1
  virtual HRESULT getData(QX_OUT ISvo_MachineArray** ppData) = 0;  // DISPID 0x2
  virtual HRESULT shutDown() = 0;                                  // DISPID 0x3
  virtual HRESULT undo() = 0;                                      // DISPID 0x4
  virtual HRESULT redo() = 0;                                      // DISPID 0x5
  virtual HRESULT setTransParamsToDb(QX_IN double rShiftRef, QX_IN double rVelocityRef, QX_IN double rAccelerationRef,
                                     QX_IN double rK) = 0;             // DISPID 0x6
  virtual HRESULT setLanguage(QX_IN USHORT wLangID) = 0;               // DISPID 0x101
  virtual HRESULT showViewPanels(QX_IN ULONG dwPanelSet) = 0;          // DISPID 0x102
  virtual HRESULT setSignalListDefaultHeight(QX_IN LONG lHeight) = 0;  // DISPID 0x103
  virtual HRESULT setSignalListMinHeight(QX_IN LONG lHeight) = 0;      // DISPID 0x104
  virtual HRESULT setGraphPanelMinHeight(QX_IN LONG lHeight) = 0;      // DISPID 0x105
  virtual HRESULT showPopupMenu(QX_IN VARIANT_BOOL fShow) = 0;         // DISPID 0x106
  virtual HRESULT allowAddDragDrop(QX_IN VARIANT_BOOL fAllow) = 0;     // DISPID 0x107
  virtual HRESULT allowDeleteDragDrop(QX_IN VARIANT_BOOL fAllow) = 0;  // DISPID 0x108
  virtual HRESULT setBtnTextStyle(QX_IN ULONG dwStyle) = 0;            // DISPID 0x109
  virtual HRESULT setImageSize(QX_IN VARIANT_BOOL fLarge) = 0;         // DISPID 0x10a
  virtual HRESULT allowActions(QX_IN ULONG dwActionSet) = 0;           // DISPID 0x10b
  virtual HRESULT setSystemOfUnits(QX_IN LONG nSystemId) = 0;          // DISPID 0x128
  virtual HRESULT getSystemOfUnits(QX_OUT LONG* pnSystemId) = 0;       // DISPID 0x129
  virtual HRESULT getSignalSortType(QX_OUT ULONG* pdwType, QX_OUT VARIANT_BOOL* pfDateTimeAsc,
                                    QX_OUT VARIANT_BOOL* pfRunSpeedAsc) = 0;  // DISPID 0x10c
  virtual HRESULT setSignalSortType(QX_IN ULONG dwType, QX_IN VARIANT_BOOL fDateTimeAsc,
                                    QX_IN VARIANT_BOOL fRunSpeedAsc) = 0;  // DISPID 0x10d
  virtual HRESULT setViewSignalType(QX_IN LONG nSignalType) = 0;           // DISPID 0x10e
  virtual HRESULT getViewSignalType(QX_OUT LONG* pnSignalType) = 0;        // DISPID 0x10f
  virtual HRESULT setViewUnitType(QX_IN LONG nUnitType) = 0;               // DISPID 0x110
  virtual HRESULT getViewUnitType(QX_OUT LONG* pnUnitType) = 0;            // DISPID 0x111
  virtual HRESULT getSpectrumCursorProp(QX_OUT VARIANT_BOOL* pfShow, QX_OUT VARIANT_BOOL* pfFixed,
                                        QX_OUT VARIANT_BOOL* pfSpecial) = 0;  // DISPID 0x112
  virtual HRESULT setSpectrumCursorProp(QX_IN VARIANT_BOOL fShow, QX_IN VARIANT_BOOL fFixed,
                                        QX_IN VARIANT_BOOL fSpecial) = 0;  // DISPID 0x113
  virtual HRESULT getWaveCursorProp(QX_OUT VARIANT_BOOL* pfShow, QX_OUT VARIANT_BOOL* pfFixed,
                                    QX_OUT VARIANT_BOOL* pfSpecial) = 0;  // DISPID 0x114
  virtual HRESULT setWaveCursorProp(QX_IN VARIANT_BOOL fShow, QX_IN VARIANT_BOOL fFixed,
                                    QX_IN VARIANT_BOOL fSpecial) = 0;  // DISPID 0x115
  virtual HRESULT getSpectrumLabelProp(QX_OUT VARIANT_BOOL* pfShowArg, QX_OUT VARIANT_BOOL* pfShowVal,
                                       QX_OUT VARIANT_BOOL* pfHorz) = 0;  // DISPID 0x116
  virtual HRESULT setSpectrumLabelProp(QX_IN VARIANT_BOOL fShowArg, QX_IN VARIANT_BOOL fShowVal,
                                       QX_IN VARIANT_BOOL fHorz) = 0;  // DISPID 0x117
  virtual HRESULT getWaveLabelProp(QX_OUT VARIANT_BOOL* pfShowArg, QX_OUT VARIANT_BOOL* pfShowVal,
                                   QX_OUT VARIANT_BOOL* pfHorz) = 0;  // DISPID 0x118
  virtual HRESULT setWaveLabelProp(QX_IN VARIANT_BOOL fShowArg, QX_IN VARIANT_BOOL fShowVal,
                                   QX_IN VARIANT_BOOL fHorz) = 0;  // DISPID 0x119
  virtual HRESULT getExtremumParams(QX_OUT VARIANT_BOOL* pfCalcMax, QX_OUT VARIANT_BOOL* pfCurGrOnly,
                                    QX_OUT LONG* pnExtremumCnt) = 0;  // DISPID 0x11a
  virtual HRESULT setExtremumParams(QX_IN VARIANT_BOOL fCalcMax, QX_IN VARIANT_BOOL fCurGrOnly,
                                    QX_IN LONG nExtremumCnt) = 0;                                      // DISPID 0x11b
  virtual HRESULT getSpectrumAxeXType(QX_OUT ULONG* pdwScaleType, QX_OUT ULONG* pdwFreqType) = 0;      // DISPID 0x11c
  virtual HRESULT setSpectrumAxeXType(QX_IN ULONG dwScaleType, QX_IN ULONG dwFreqType) = 0;            // DISPID 0x11d
  virtual HRESULT getSpectrumAxeYType(QX_OUT ULONG* pdwScaleType) = 0;                                 // DISPID 0x11e
  virtual HRESULT setSpectrumAxeYType(QX_IN ULONG dwScaleType) = 0;                                    // DISPID 0x11f
  virtual HRESULT getSpectrumViewType(QX_OUT ULONG* pdwSpectrumViewType) = 0;                          // DISPID 0x120
  virtual HRESULT setSpectrumViewType(QX_IN ULONG dwSpectrumViewType) = 0;                             // DISPID 0x121
  virtual HRESULT getProfileParams(QX_OUT VARIANT_BOOL* pfShowProfile, QX_OUT LONG* pnBandWidth) = 0;  // DISPID 0x122
  virtual HRESULT setProfileParams(QX_IN VARIANT_BOOL fShowProfile, QX_IN LONG nBandWidth) = 0;        // DISPID 0x123
  virtual HRESULT getExtraLinesParams(QX_OUT VARIANT_BOOL* pfShowSpectrumMask, QX_OUT VARIANT_BOOL* pfShowAbsoluteBands,
                                      QX_OUT VARIANT_BOOL* pfShowRelativeBands) = 0;  // DISPID 0x124
  virtual HRESULT setExtraLinesParams(QX_IN VARIANT_BOOL fShowSpectrumMask, QX_IN VARIANT_BOOL fShowAbsoluteBands,
                                      QX_IN VARIANT_BOOL fShowRelativeBands) = 0;  // DISPID 0x125
  virtual HRESULT getWaveParams(QX_OUT VARIANT_BOOL* pfShowOriginalWave,
                                QX_OUT VARIANT_BOOL* pfShowFilters) = 0;  // DISPID 0x126
  virtual HRESULT setWaveParams(QX_IN VARIANT_BOOL fShowOriginalWave,
                                QX_IN VARIANT_BOOL fShowFilters) = 0;                                   // DISPID 0x127
  virtual HRESULT isRunSpeedInHz(QX_OUT VARIANT_BOOL* pfInHz) = 0;                                      // DISPID 0x12a
  virtual HRESULT setRunSpeedInHz(QX_IN VARIANT_BOOL fInHz) = 0;                                        // DISPID 0x12b
  virtual HRESULT initStorage(QX_IN IStorage* pUserPropStorage, QX_IN IStorage* pViewPropStorage) = 0;  // DISPID 0x201
  virtual HRESULT saveUserProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x202
  virtual HRESULT loadUserProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x203
  virtual HRESULT saveViewProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x204
  virtual HRESULT loadViewProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x205
  virtual HRESULT get_ScreenViewProp(QX_OUT QX_RETVAL ISvo_DeviceViewProp** pVal) = 0;                  // DISPID 0x301
  virtual HRESULT putref_ScreenViewProp(QX_IN ISvo_DeviceViewProp* newVal) = 0;
  virtual HRESULT get_PrintViewProp(QX_OUT QX_RETVAL ISvo_DeviceViewProp** pVal) = 0;  // DISPID 0x302
  virtual HRESULT putref_PrintViewProp(QX_IN ISvo_DeviceViewProp* newVal) = 0;

 protected:
  ~IZelt_SignalViewObject() = default;
};
QX_DECLARE_IID(IZelt_SignalViewObject, 0xD0661462, 0xEF7A, 0x4F14, 0x99, 0x85, 0xB5, 0x6A, 0x9D, 0xC7, 0x82, 0x70);
QX_INTERFACE_BASES(IZelt_SignalViewObject, IDispatch);

// The same operations as the like-named methods of IZelt_SignalViewObject (custom interfaces).
struct ISvo_UIProp : IUnknown {
  virtual HRESULT setLanguage(QX_IN USHORT wLangID) = 0;               // DISPID 0x101
  virtual HRESULT showViewPanels(QX_IN ULONG dwPanelSet) = 0;          // DISPID 0x102
  virtual HRESULT setSignalListDefaultHeight(QX_IN LONG lHeight) = 0;  // DISPID 0x103
  virtual HRESULT setSignalListMinHeight(QX_IN LONG lHeight) = 0;      // DISPID 0x104
  virtual HRESULT setGraphPanelMinHeight(QX_IN LONG lHeight) = 0;      // DISPID 0x105
  virtual HRESULT showPopupMenu(QX_IN VARIANT_BOOL fShow) = 0;         // DISPID 0x106
  virtual HRESULT allowAddDragDrop(QX_IN VARIANT_BOOL fAllow) = 0;     // DISPID 0x107
  virtual HRESULT allowDeleteDragDrop(QX_IN VARIANT_BOOL fAllow) = 0;  // DISPID 0x108
  virtual HRESULT setBtnTextStyle(QX_IN ULONG dwStyle) = 0;            // DISPID 0x109
  virtual HRESULT setImageSize(QX_IN VARIANT_BOOL fLarge) = 0;         // DISPID 0x10a
  virtual HRESULT allowActions(QX_IN ULONG dwActionSet) = 0;           // DISPID 0x10b
  virtual HRESULT setSystemOfUnits(QX_IN LONG nSystemId) = 0;          // DISPID 0x128
  virtual HRESULT getSystemOfUnits(QX_OUT LONG* pnSystemId) = 0;       // DISPID 0x129

 protected:
  ~ISvo_UIProp() = default;
};
QX_DECLARE_IID(ISvo_UIProp, 0x6D4B5002, 0x0A4C, 0x4B4D, 0xA6, 0x33, 0xE4, 0x02, 0x63, 0x4C, 0x1D, 0xA9);

struct ISvo_UserProp : IUnknown {
  virtual HRESULT getSignalSortType(QX_OUT ULONG* pdwType, QX_OUT VARIANT_BOOL* pfDateTimeAsc,
                                    QX_OUT VARIANT_BOOL* pfRunSpeedAsc) = 0;  // DISPID 0x10c
  virtual HRESULT setSignalSortType(QX_IN ULONG dwType, QX_IN VARIANT_BOOL fDateTimeAsc,
                                    QX_IN VARIANT_BOOL fRunSpeedAsc) = 0;  // DISPID 0x10d
  virtual HRESULT setViewSignalType(QX_IN LONG nSignalType) = 0;           // DISPID 0x10e
  virtual HRESULT getViewSignalType(QX_OUT LONG* pnSignalType) = 0;        // DISPID 0x10f
  virtual HRESULT setViewUnitType(QX_IN LONG nUnitType) = 0;               // DISPID 0x110
  virtual HRESULT getViewUnitType(QX_OUT LONG* pnUnitType) = 0;            // DISPID 0x111
  virtual HRESULT getSpectrumCursorProp(QX_OUT VARIANT_BOOL* pfShow, QX_OUT VARIANT_BOOL* pfFixed,
                                        QX_OUT VARIANT_BOOL* pfSpecial) = 0;  // DISPID 0x112
  virtual HRESULT setSpectrumCursorProp(QX_IN VARIANT_BOOL fShow, QX_IN VARIANT_BOOL fFixed,
                                        QX_IN VARIANT_BOOL fSpecial) = 0;  // DISPID 0x113
  virtual HRESULT getWaveCursorProp(QX_OUT VARIANT_BOOL* pfShow, QX_OUT VARIANT_BOOL* pfFixed,
                                    QX_OUT VARIANT_BOOL* pfSpecial) = 0;  // DISPID 0x114
  virtual HRESULT setWaveCursorProp(QX_IN VARIANT_BOOL fShow, QX_IN VARIANT_BOOL fFixed,
                                    QX_IN VARIANT_BOOL fSpecial) = 0;  // DISPID 0x115
  virtual HRESULT getSpectrumLabelProp(QX_OUT VARIANT_BOOL* pfShowArg, QX_OUT VARIANT_BOOL* pfShowVal,
                                       QX_OUT VARIANT_BOOL* pfHorz) = 0;  // DISPID 0x116
  virtual HRESULT setSpectrumLabelProp(QX_IN VARIANT_BOOL fShowArg, QX_IN VARIANT_BOOL fShowVal,
                                       QX_IN VARIANT_BOOL fHorz) = 0;  // DISPID 0x117
  virtual HRESULT getWaveLabelProp(QX_OUT VARIANT_BOOL* pfShowArg, QX_OUT VARIANT_BOOL* pfShowVal,
                                   QX_OUT VARIANT_BOOL* pfHorz) = 0;  // DISPID 0x118
  virtual HRESULT setWaveLabelProp(QX_IN VARIANT_BOOL fShowArg, QX_IN VARIANT_BOOL fShowVal,
                                   QX_IN VARIANT_BOOL fHorz) = 0;  // DISPID 0x119
  virtual HRESULT getExtremumParams(QX_OUT VARIANT_BOOL* pfCalcMax, QX_OUT VARIANT_BOOL* pfCurGrOnly,
                                    QX_OUT LONG* pnExtremumCnt) = 0;  // DISPID 0x11a
  virtual HRESULT setExtremumParams(QX_IN VARIANT_BOOL fCalcMax, QX_IN VARIANT_BOOL fCurGrOnly,
                                    QX_IN LONG nExtremumCnt) = 0;                                      // DISPID 0x11b
  virtual HRESULT getSpectrumAxeXType(QX_OUT ULONG* pdwScaleType, QX_OUT ULONG* pdwFreqType) = 0;      // DISPID 0x11c
  virtual HRESULT setSpectrumAxeXType(QX_IN ULONG dwScaleType, QX_IN ULONG dwFreqType) = 0;            // DISPID 0x11d
  virtual HRESULT getSpectrumAxeYType(QX_OUT ULONG* pdwScaleType) = 0;                                 // DISPID 0x11e
  virtual HRESULT setSpectrumAxeYType(QX_IN ULONG dwScaleType) = 0;                                    // DISPID 0x11f
  virtual HRESULT getSpectrumViewType(QX_OUT ULONG* pdwSpectrumViewType) = 0;                          // DISPID 0x120
  virtual HRESULT setSpectrumViewType(QX_IN ULONG dwSpectrumViewType) = 0;                             // DISPID 0x121
  virtual HRESULT getProfileParams(QX_OUT VARIANT_BOOL* pfShowProfile, QX_OUT LONG* pnBandWidth) = 0;  // DISPID 0x122
  virtual HRESULT setProfileParams(QX_IN VARIANT_BOOL fShowProfile, QX_IN LONG nBandWidth) = 0;        // DISPID 0x123
  virtual HRESULT getExtraLinesParams(QX_OUT VARIANT_BOOL* pfShowSpectrumMask, QX_OUT VARIANT_BOOL* pfShowAbsoluteBands,
                                      QX_OUT VARIANT_BOOL* pfShowRelativeBands) = 0;  // DISPID 0x124
  virtual HRESULT setExtraLinesParams(QX_IN VARIANT_BOOL fShowSpectrumMask, QX_IN VARIANT_BOOL fShowAbsoluteBands,
                                      QX_IN VARIANT_BOOL fShowRelativeBands) = 0;  // DISPID 0x125
  virtual HRESULT getWaveParams(QX_OUT VARIANT_BOOL* pfShowOriginalWave,
                                QX_OUT VARIANT_BOOL* pfShowFilters) = 0;  // DISPID 0x126
  virtual HRESULT setWaveParams(QX_IN VARIANT_BOOL fShowOriginalWave,
                                QX_IN VARIANT_BOOL fShowFilters) = 0;  // DISPID 0x127
  virtual HRESULT isRunSpeedInHz(QX_OUT VARIANT_BOOL* pfInHz) = 0;     // DISPID 0x12a
  virtual HRESULT setRunSpeedInHz(QX_IN VARIANT_BOOL fInHz) = 0;       // DISPID 0x12b

 protected:
  ~ISvo_UserProp() = default;
};
QX_DECLARE_IID(ISvo_UserProp, 0x056F6B16, 0x222A, 0x4CD6, 0xB8, 0x29, 0x9D, 0xE9, 0xCC, 0x22, 0x73, 0x2D);

struct ISvo_PersistentProp : IUnknown {
  virtual HRESULT initStorage(QX_IN IStorage* pUserPropStorage, QX_IN IStorage* pViewPropStorage) = 0;  // DISPID 0x201
  virtual HRESULT saveUserProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x202
  virtual HRESULT loadUserProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x203
  virtual HRESULT saveViewProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x204
  virtual HRESULT loadViewProp(QX_IN IStorage* pStorage) = 0;                                           // DISPID 0x205

 protected:
  ~ISvo_PersistentProp() = default;
};
QX_DECLARE_IID(ISvo_PersistentProp, 0x64A01FFB, 0x42AB, 0x46D5, 0xB5, 0xC0, 0x09, 0xAD, 0x47, 0x83, 0x31, 0x9C);

// The events (a dispinterface, raised through IDispatch::Invoke on every sink in connection order):
//   0x401 activeSignalChanged (VT_DISPATCH ISvo_Signal*)
//   0x402 runSpeedValueChanged (VT_I4 run-speed ident, VT_R4 value in Hz, VT_I4 signal's data id)
//   0x403 signalSortChanged (VT_UI4 SST_*, VT_BOOL date ascending, VT_BOOL run speed ascending; 1 or 0)
//   0x404 signalTypeChanged (VT_I4 VST_*)
//   0x405 unitTypeChanged (VT_I4 unit code)
DEFINE_GUID(DIID__IZelt_SignalViewObjectEvents, 0x67DB6A81, 0xF662, 0x46C3, 0xB1, 0xDD, 0xBF, 0xBA, 0x35, 0x3E, 0x17,
            0xE4);
inline constexpr DISPID DISPID_SVO_ACTIVESIGNALCHANGED = 0x401;
inline constexpr DISPID DISPID_SVO_RUNSPEEDVALUECHANGED = 0x402;
inline constexpr DISPID DISPID_SVO_SIGNALSORTCHANGED = 0x403;
inline constexpr DISPID DISPID_SVO_SIGNALTYPECHANGED = 0x404;
inline constexpr DISPID DISPID_SVO_UNITTYPECHANGED = 0x405;
