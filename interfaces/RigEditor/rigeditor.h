// The machine editor control (RigEditor library): the editor controls, their grid and the data
// objects through which a host fills the grid with a machine's elements, points, signals and
// control parameters, the device template that says what the measuring device accepts, and the
// value and name-id lists. All interfaces are duals of the control's type library; the methods
// below are their interface tables in order.
#pragma once

#include "qx/dispatch.h"
#include "qx/oleauto.h"
#include "qx/storage.h"
#include "qx/unknown.h"

// ---- Type library RigVwLib, version 5.0 ----
DEFINE_GUID(LIBID_RigVwLib, 0x870449A3, 0x6BE0, 0x4879, 0xA9, 0x95, 0xCB, 0x20, 0x54, 0x47, 0x08, 0xB0);

// ---- Control classes ----
DEFINE_GUID(CLSID_RigEditorGrid, 0x029F7ADC, 0x2DC5, 0x496C, 0xA7, 0xBB, 0xD5, 0x2F, 0xE0, 0x25, 0x66, 0x2F);
DEFINE_GUID(CLSID_RigEditor, 0x35C2D854, 0x04D2, 0x4C95, 0x9A, 0xD5, 0x58, 0x07, 0x30, 0x9B, 0x3F, 0x89);
DEFINE_GUID(CLSID_RigEditor45, 0x89827E11, 0x0EFC, 0x4080, 0x96, 0x38, 0x31, 0xB9, 0xC2, 0x1D, 0x40, 0x12);

// ---- Enumerations of the type library ----
// Signal types (_SIGNAL_TYPE).
inline constexpr ULONG EN_SIGNAL_INVALID = 0, EN_SIGNAL_WAVE = 1, EN_SIGNAL_SPECTRUM = 2, EN_SIGNAL_ESPECTRUM = 3,
                       EN_SIGNAL_PARAMETER = 4, EN_SIGNAL_LAST = 5;
// Envelope filter types (_FILTER_TYPE).
inline constexpr ULONG EN_FILTER_OCTAVE = 0, EN_FILTER_OCTAVE3 = 1;
// Kind of a control parameter (_BAND_PARAM_TYPE).
inline constexpr ULONG EN_BP_BAND = 1, EN_BP_PARAM = 2;
// Band range types (_E_BAND_RANGES_TYPE).
inline constexpr ULONG E_BAND_RANGES_ABSOLUTE_HZ = 1, E_BAND_RANGES_ABSDEVIATION_HZ = 2,
                       E_BAND_RANGES_RELDEVIATION_COEF = 3, E_BAND_RANGES_PEAKPEAK = 4, E_BAND_RANGES_PEAK = 5,
                       EN_BAND_RANGES_LAST = 6;
// Central frequency kinds (_E_CENTRAL_FREQ_TYPE).
inline constexpr ULONG E_CENTRAL_FREQ_NOTSET = 0, E_CENTRAL_FREQ_HZ = 2, E_CENTRAL_FREQ_ROTOR = 3,
                       E_CENTRAL_FREQ_FORMULA = 4;
// Measuring directions (_E_PNT_DIRECTION), the dictionary's direction ids.
inline constexpr ULONG E_PNT_DIRECTION_H = 9, E_PNT_DIRECTION_V = 10, E_PNT_DIRECTION_A = 11, E_PNT_DIRECTION_U = 12,
                       E_PNT_DIRECTION_T = 13, E_PNT_DIRECTION_R = 14, E_PNT_DIRECTION_X = 15, E_PNT_DIRECTION_Y = 16;
// Groups of the direction list.
inline constexpr ULONG EN_DG_ALL = 0, EN_DG_VIBRATION = 1, EN_DG_PARAMETER = 2;
// Units of the machine editor (_EN_UNIT_TYPE_ME) and the groups of the unit list (_EN_UNIT_TYPE_GRP).
inline constexpr ULONG EN_UT_M_S2 = 101, EN_UT_MM_SEC = 102, EN_UT_MKM = 103, EN_UT_MV = 104;
inline constexpr ULONG EN_UGT_VIBRATION = 12, EN_UGT_FREQUENCIES = 13, EN_UGT_ACCELERATION = 21,
                       EN_UGT_VELOCITY = 22, EN_UGT_PROXIMITY = 23;
// Averaging types (_EN_AV_TYPE) and synchronisation (_EN_SYNC_TYPE).
inline constexpr ULONG EN_AV_TYPE_INVALID = 0, EN_AV_TYPE_LINEAR = 1, EN_AV_TYPE_MAXIMAL = 3;
inline constexpr ULONG EN_SYNC_TYPE_INVALID = 0, EN_SYNC_TYPE_INTERNAL = 1, EN_SYNC_TYPE_EXTERNAL = 2;
// No transducer (_TD_MODEL_ID).
inline constexpr ULONG EN_INVALID_TRANSDUCER = 0xFFFFFFFF;
// Editing regimes (_OBJECT_REGIME).
inline constexpr ULONG EN_REGIME_EDIT = 0, EN_REGIME_VIEW_ENABLE_TR_EDIT = 1, EN_REGIME_VIEW_DISABLE_TR_EDIT = 2;
// Colours of SetCellsColor (_ME_GRID_COLORS).
inline constexpr ULONG ME_COLOR_READONLY_CELL = 0, ME_COLOR_SELECTION = 1, ME_COLOR_COMMENT_WND_BG = 2;
// User actions of DisableActions (_ME_GRID_ACTIONS): 0xFFFF covers all.
inline constexpr ULONG ME_ALL_ACTIONS = 0xFFFF;
// Column groups (_MACHINE_VW_COLS).
inline constexpr ULONG MV_COL_POINT = 0x1, MV_COL_SENSOR = 0x2, MV_COL_MEASURE = 0x4, MV_COL_AVERAGE = 0x8,
                       MV_COL_SWND = 0x10, MV_COL_CONTROL = 0x20, MV_COL_PARAM = 0x40, MV_COL_SETPOINT = 0x80,
                       MV_COL_ROTATION = 0x100, MV_COL_ELEMENT = 0x8000000;
// States of IMachineCallback::StateChanged (_E_MV_STATE).
inline constexpr ULONG E_MV_STATE_POINTSELECTED = 1, E_MV_STATE_POINTADDED = 2, E_MV_STATE_POINTDELETING = 3,
                       E_MV_STATE_POINTCHANGED = 4, E_MV_STATE_CTRLADDED = 5, E_MV_STATE_CTRLSADDED = 6,
                       E_MV_STATE_CTRLDELETING = 7, E_MV_STATE_CTRLCHANGED = 8, E_MV_STATE_FINISH = 100;
// Set points in force (_E_SET_POINT).
inline constexpr ULONG E_SET_NONE = 0, E_SET_AP = 0x1, E_SET_AM = 0x2, E_SET_PP = 0x4, E_SET_PM = 0x8,
                       E_SET_DL = 0x10, E_SET_SL = 0x20, E_SET_T = 0x40, E_SET_LAST = 0x41;
// Cell bits of the change masks of points (_TD_CELL_BIT).
inline constexpr ULONG EN_TR_POINT_NAME = 0x1, EN_TR_POINT_DIR = 0x2, EN_TR_POINT_CODE = 0x4,
                       EN_TD_TRANSD_MODELID = 0x8, EN_TD_TRANSD_SENSITIVITY = 0x10, EN_TD_TRANSD_DISPLACEMENT = 0x20,
                       EN_TD_TRANSD_SERIALNUMBER = 0x40,
                       EN_TD_SIGNAL_SIGNALTYPE = 0x80, EN_TD_SIGNAL_UNITSTYPE = 0x100, EN_TD_SIGNAL_SAMPLES = 0x200,
                       EN_TD_SIGNAL_HIGHFREQ = 0x400, EN_TD_SIGNAL_LOWFREQ = 0x800,
                       EN_TD_SIGNAL_AVERAGETYPE = 0x1000, EN_TD_SIGNAL_AVERAGECOUNT = 0x2000,
                       EN_TD_SIGNAL_AVERAGESYNC = 0x4000, EN_CB_SW_SPECTRUM_WND = 0x10000, EN_CB_SW_LINES = 0x20000,
                       EN_CB_SW_OVERLAPPERCENT = 0x40000, EN_CB_SW_AVERAGETYPE = 0x80000,
                       EN_CB_SW_SYNCTYPE = 0x100000, EN_CB_SW_NUM = 0x200000, EN_CB_POINT_COMMENT = 0x400000,
                       EN_CB_FILTER_CFREQ = 0x1000000, EN_TR_ROTATION = 0x2000000, EN_CB_FILTER_TYPE = 0x8000000;
// Groups of point cells: the transducer, the averaging, the spectrum window (window, lines,
// overlap, averaging type, its synchronisation and number of averages) and the whole signal.
inline constexpr ULONG EN_TD_TRANSDUCER = 0x78, EN_TD_AVERAGE = 0x7000, EN_CB_GRP_SP_WND = 0x3F0000,
                       EN_TD_SIGNAL = 0x3F7F80;
// Cell bits of the change masks of control parameters (_TD_CELL_BIT), and their group.
inline constexpr ULONG EN_TD_CONTROL = 0x1, EN_TD_PARAMETER_NAME = 0x2, EN_TD_PARAMETER_BANDTYPE = 0x4,
                       EN_TD_PARAMETER_RANGETYPE = 0x8, EN_TD_PARAMETER_UNITTYPE = 0x10,
                       EN_TD_PARAMETER_CENTFREQ_1 = 0x20, EN_TD_PARAMETER_CENTFREQ_2 = 0x40,
                       EN_TD_PARAMETER_LOWFREQ = 0x80, EN_TD_PARAMETER_HIGHFREQ = 0x100,
                       EN_TD_PARAMETER_CALCULATED = 0x200, EN_TD_SETPOINT = 0x400, EN_TD_PARAMETER_PP = 0x800,
                       EN_TD_PARAMETER_AP = 0x1000, EN_TD_PARAMETER_PM = 0x2000, EN_TD_PARAMETER_AM = 0x4000,
                       EN_TD_PARAMETER_DL = 0x8000, EN_TD_PARAMETER_SL = 0x10000, EN_TD_PARAMETER_T = 0x20000,
                       EN_TD_PARAMETER = 0x3FBFA;

struct IDWordArray;
struct IFltArray;
struct INameIDArray;
struct IElement;
struct IPoint;
struct ISignal;
struct IFilter;
struct ITransducer;
struct IParameter;
struct IPointArray;
struct IParameterArray;
struct ITransModel;
struct ISignalTemplate;

// Name and description of a data object.
struct IDescription : IDispatch {
  STDMETHOD(get_Name)(QX_OUT BSTR* pName) PURE;
  STDMETHOD(put_Name)(QX_IN BSTR name) PURE;
  STDMETHOD(get_Description)(QX_OUT BSTR* pText) PURE;
  STDMETHOD(put_Description)(QX_IN BSTR text) PURE;

 protected:
  ~IDescription() = default;
};
QX_DECLARE_IID(IDescription, 0x01736792, 0x6F03, 0x4FE5, 0x86, 0x8D, 0x63, 0xB0, 0x56, 0x96, 0xF9, 0x42);
QX_INTERFACE_BASES(IDescription, IDispatch);

// The base of the object arrays: entries in grid order, indexes from 0.
struct IObjectsArray : IDispatch {
  STDMETHOD(GetSize)(QX_OUT LONG* pSize) PURE;
  STDMETHOD(DeleteAt)(QX_IN LONG index) PURE;

 protected:
  ~IObjectsArray() = default;
};
QX_DECLARE_IID(IObjectsArray, 0xB37DE5B4, 0xB8A4, 0x4276, 0x8E, 0xD9, 0xE6, 0xF9, 0x9C, 0xCD, 0x1E, 0x44);
QX_INTERFACE_BASES(IObjectsArray, IDispatch);

struct IElementArray : IObjectsArray {
  // Appends a new empty element.
  STDMETHOD(Add)(QX_OUT IElement** ppItem) PURE;
  STDMETHOD(GetAt)(QX_IN LONG index, QX_OUT IElement** ppItem) PURE;

 protected:
  ~IElementArray() = default;
};
QX_DECLARE_IID(IElementArray, 0xECABCEAC, 0x4C65, 0x45E1, 0x93, 0xAD, 0xDC, 0xF9, 0x54, 0x53, 0xB1, 0x46);
QX_INTERFACE_BASES(IElementArray, IObjectsArray, IDispatch);

struct IElement : IDescription {
  STDMETHOD(GetPoints)(QX_OUT IPointArray** ppPoints) PURE;
  STDMETHOD(get_Convolute)(QX_OUT LONG* pValue) PURE;
  STDMETHOD(put_Convolute)(QX_IN LONG value) PURE;
  STDMETHOD(GetRotationTypes)(QX_OUT INameIDArray** ppTypes) PURE;

 protected:
  ~IElement() = default;
};
QX_DECLARE_IID(IElement, 0x3264D62A, 0x3A3D, 0x4776, 0x8F, 0x3D, 0xA0, 0x55, 0x0F, 0xB3, 0xEB, 0xB5);
QX_INTERFACE_BASES(IElement, IDescription, IDispatch);

struct IPointArray : IObjectsArray {
  STDMETHOD(Add)(QX_OUT IPoint** ppItem) PURE;
  STDMETHOD(GetAt)(QX_IN LONG index, QX_OUT IPoint** ppItem) PURE;

 protected:
  ~IPointArray() = default;
};
QX_DECLARE_IID(IPointArray, 0x14EF72D9, 0xB531, 0x49E8, 0xA1, 0x6B, 0x9D, 0x43, 0x07, 0x3E, 0xA3, 0x5A);
QX_INTERFACE_BASES(IPointArray, IObjectsArray, IDispatch);

// A measurement point of the grid. The change mask holds the cell bits the user changed.
struct IPoint : IDescription {
  STDMETHOD(GetChanged)(QX_OUT ULONG* pMask) PURE;
  STDMETHOD(SetChanged)(QX_IN ULONG mask) PURE;  // replaces the whole mask
  STDMETHOD(get_Channels)(QX_OUT ULONG* pCount) PURE;
  STDMETHOD(put_Channels)(QX_IN ULONG count) PURE;
  STDMETHOD(get_PointNumber)(QX_OUT ULONG* pNumber) PURE;
  STDMETHOD(put_PointNumber)(QX_IN ULONG number) PURE;
  STDMETHOD(GetDirection)(QX_IN ULONG channel, QX_OUT ULONG* pDirection) PURE;  // channel from 0
  STDMETHOD(SetDirection)(QX_IN ULONG channel, QX_IN ULONG direction) PURE;
  STDMETHOD(get_Label)(QX_OUT BSTR* pLabel) PURE;
  STDMETHOD(put_Label)(QX_IN BSTR label) PURE;
  STDMETHOD(get_Rotation)(QX_OUT ULONG* pRotation) PURE;
  STDMETHOD(put_Rotation)(QX_IN ULONG rotation) PURE;
  STDMETHOD(Signal)(QX_OUT ISignal** ppSignal) PURE;
  STDMETHOD(Transducer)(QX_IN ULONG channel, QX_OUT ITransducer** ppTransducer) PURE;
  STDMETHOD(Control)(QX_OUT IParameterArray** ppControl) PURE;
  // Keeps a copy of the bytes; null with length 0 drops them, null with a length is E_INVALIDARG.
  STDMETHOD(SetUserData)(QX_IN const BYTE* pData, QX_IN ULONG cb) PURE;
  // S_FALSE with *pcb untouched when there is none; a buffer shorter than the data answers
  // HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW) with *pcb set to the data's length.
  STDMETHOD(GetUserData)(QX_OUT BYTE* pBuffer, QX_INOUT ULONG* pcb) PURE;

 protected:
  ~IPoint() = default;
};
QX_DECLARE_IID(IPoint, 0x1D5C9CAF, 0xE07E, 0x4FE9, 0x90, 0xAC, 0x97, 0x98, 0x96, 0xC1, 0xF3, 0xDE);
QX_INTERFACE_BASES(IPoint, IDescription, IDispatch);

// The measured signal of a point (frequencies in Hz).
struct ISignal : IDispatch {
  STDMETHOD(get_SignalType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SignalType)(QX_IN ULONG v) PURE;
  STDMETHOD(get_UnitType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_UnitType)(QX_IN ULONG v) PURE;
  STDMETHOD(get_Samples)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_Samples)(QX_IN ULONG v) PURE;
  STDMETHOD(get_HighFrequency)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_HighFrequency)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_LowFrequency)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LowFrequency)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_AverageType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_AverageType)(QX_IN ULONG v) PURE;
  STDMETHOD(get_AverageCount)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_AverageCount)(QX_IN ULONG v) PURE;
  STDMETHOD(get_AverageSync)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_AverageSync)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SpectrumWindow)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SpectrumWindow)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SpectrumAveraging)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SpectrumAveraging)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SpectrumSync)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SpectrumSync)(QX_IN ULONG v) PURE;
  STDMETHOD(get_Lines)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_Lines)(QX_IN ULONG v) PURE;
  STDMETHOD(get_OverlapPercent)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_OverlapPercent)(QX_IN ULONG v) PURE;
  // The envelope filter of the signal.
  STDMETHOD(GetFilter)(QX_OUT IFilter** ppFilter) PURE;

 protected:
  ~ISignal() = default;
};
QX_DECLARE_IID(ISignal, 0x4951CDF2, 0x1CF4, 0x4C40, 0xBA, 0x55, 0x97, 0xF6, 0xB8, 0xC0, 0x3B, 0xEE);
QX_INTERFACE_BASES(ISignal, IDispatch);

struct IFilter : IDispatch {
  STDMETHOD(get_Type)(QX_OUT ULONG* p) PURE;  // EN_FILTER_*
  STDMETHOD(put_Type)(QX_IN ULONG v) PURE;
  STDMETHOD(get_CentralFrequency)(QX_OUT FLOAT* p) PURE;  // Hz
  STDMETHOD(put_CentralFrequency)(QX_IN FLOAT v) PURE;

 protected:
  ~IFilter() = default;
};
QX_DECLARE_IID(IFilter, 0x14D02D30, 0x3099, 0x4460, 0x90, 0x40, 0x0D, 0xB6, 0x83, 0x08, 0x16, 0x2C);
QX_INTERFACE_BASES(IFilter, IDispatch);

// The transducer of one channel of a point.
struct ITransducer : IDispatch {
  STDMETHOD(get_ModelID)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_ModelID)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SensitivityVal)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_SensitivityVal)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_DisplacementVal)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_DisplacementVal)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_SerialNumber)(QX_OUT BSTR* p) PURE;
  STDMETHOD(put_SerialNumber)(QX_IN BSTR v) PURE;

 protected:
  ~ITransducer() = default;
};
QX_DECLARE_IID(ITransducer, 0xDA7E6C41, 0xBA21, 0x4531, 0xA1, 0x69, 0x00, 0xD0, 0x55, 0x3D, 0x9A, 0x1A);
QX_INTERFACE_BASES(ITransducer, IDispatch);

struct IParameterArray : IObjectsArray {
  STDMETHOD(Add)(QX_OUT IParameter** ppItem) PURE;
  STDMETHOD(GetAt)(QX_IN LONG index, QX_OUT IParameter** ppItem) PURE;

 protected:
  ~IParameterArray() = default;
};
QX_DECLARE_IID(IParameterArray, 0x1A554174, 0xF721, 0x45AF, 0x8F, 0x0E, 0xB5, 0x28, 0x8F, 0x2F, 0xFE, 0x4C);
QX_INTERFACE_BASES(IParameterArray, IObjectsArray, IDispatch);

// A control parameter of a point: a band or a parameter with its set points.
struct IParameter : IDescription {
  STDMETHOD(GetChanged)(QX_OUT ULONG* pMask) PURE;
  STDMETHOD(SetChanged)(QX_IN ULONG mask) PURE;
  STDMETHOD(get_BandParam)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_BandParam)(QX_IN ULONG v) PURE;
  STDMETHOD(get_UnitType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_UnitType)(QX_IN ULONG v) PURE;
  STDMETHOD(get_HighFrequency)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_HighFrequency)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_CentralFrequency)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_CentralFrequency)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_CentralFrequencyN)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_CentralFrequencyN)(QX_IN ULONG v) PURE;
  STDMETHOD(get_LowFrequency)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LowFrequency)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_Calculated)(QX_OUT LONG* p) PURE;
  STDMETHOD(put_Calculated)(QX_IN LONG v) PURE;
  STDMETHOD(get_HighAlarmLevel)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_HighAlarmLevel)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_HighWarningLevel)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_HighWarningLevel)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_LowWarningLevel)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LowWarningLevel)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_LowAlarmLevel)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LowAlarmLevel)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_LevelD)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LevelD)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_LevelS)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_LevelS)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_TimeInterval)(QX_OUT ULONG* p) PURE;  // days
  STDMETHOD(put_TimeInterval)(QX_IN ULONG v) PURE;
  STDMETHOD(ControlMask)(QX_OUT ULONG* pMask) PURE;  // E_SET_* bits in force
  STDMETHOD(ClearControlMask)(QX_IN ULONG mask) PURE;
  STDMETHOD(get_CentralFreqType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_CentralFreqType)(QX_IN ULONG v) PURE;
  STDMETHOD(get_BandRangesType)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_BandRangesType)(QX_IN ULONG v) PURE;
  STDMETHOD(SetUserData)(QX_IN const BYTE* pData, QX_IN ULONG cb) PURE;  // as IPoint's
  STDMETHOD(GetUserData)(QX_OUT BYTE* pBuffer, QX_INOUT ULONG* pcb) PURE;

 protected:
  ~IParameter() = default;
};
QX_DECLARE_IID(IParameter, 0x6E230F70, 0xC28A, 0x4560, 0xA8, 0xAE, 0x54, 0xFA, 0x03, 0x7B, 0xC2, 0xD7);
QX_INTERFACE_BASES(IParameter, IDescription, IDispatch);

// Transducer models the host offers.
struct ITransModel : IDispatch {
  STDMETHOD(get_ModelID)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_ModelID)(QX_IN ULONG v) PURE;
  STDMETHOD(get_TypeName)(QX_OUT BSTR* p) PURE;
  STDMETHOD(put_TypeName)(QX_IN BSTR v) PURE;
  STDMETHOD(get_SensitivityUnit)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SensitivityUnit)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SensorUnit)(QX_OUT ULONG* p) PURE;
  STDMETHOD(put_SensorUnit)(QX_IN ULONG v) PURE;
  STDMETHOD(get_SensitivityDef)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_SensitivityDef)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_DisplacementDef)(QX_OUT FLOAT* p) PURE;
  STDMETHOD(put_DisplacementDef)(QX_IN FLOAT v) PURE;
  STDMETHOD(get_SerialNumberDef)(QX_OUT BSTR* p) PURE;
  STDMETHOD(put_SerialNumberDef)(QX_IN BSTR v) PURE;

 protected:
  ~ITransModel() = default;
};
QX_DECLARE_IID(ITransModel, 0x007D951D, 0x2311, 0x43D9, 0xA1, 0x0B, 0x9F, 0xE5, 0x9B, 0xDC, 0xFD, 0x63);
QX_INTERFACE_BASES(ITransModel, IDispatch);

struct ITransModelArray : IObjectsArray {
  STDMETHOD(Add)(QX_OUT ITransModel** ppItem) PURE;
  STDMETHOD(GetAt)(QX_IN LONG index, QX_OUT ITransModel** ppItem) PURE;
  STDMETHOD(GetByType)(QX_IN ULONG modelId, QX_OUT ITransModel** ppItem) PURE;

 protected:
  ~ITransModelArray() = default;
};
QX_DECLARE_IID(ITransModelArray, 0xB802210E, 0xED8B, 0x4812, 0x9F, 0x33, 0x6A, 0x9A, 0x37, 0xC1, 0xA5, 0xA4);
QX_INTERFACE_BASES(ITransModelArray, IObjectsArray, IDispatch);

// ---- Value arrays and name-id lists ----

struct IBaseArrayME : IDispatch {
  STDMETHOD(Alloc)(QX_IN ULONG count) PURE;
  STDMETHOD(Resize)(QX_IN ULONG count) PURE;
  STDMETHOD(Free)() PURE;
  STDMETHOD_(ULONG, GetSize)() PURE;

 protected:
  ~IBaseArrayME() = default;
};
QX_DECLARE_IID(IBaseArrayME, 0x630472F1, 0x71E5, 0x4536, 0xA9, 0xE2, 0x59, 0x3D, 0x10, 0xD0, 0xEC, 0x52);
QX_INTERFACE_BASES(IBaseArrayME, IDispatch);

// 32-bit unsigned values.
struct IDWordArray : IBaseArrayME {
  STDMETHOD_(ULONG*, GetData)() PURE;
  STDMETHOD(Add)(QX_IN ULONG value) PURE;
  STDMETHOD_(ULONG, GetAt)(QX_IN ULONG index) PURE;
  STDMETHOD_(LONG, Find)(QX_IN ULONG value) PURE;  // -1 when absent

 protected:
  ~IDWordArray() = default;
};
QX_DECLARE_IID(IDWordArray, 0x3530B2B9, 0xDE7E, 0x4E82, 0xAF, 0x96, 0x7F, 0x01, 0xF5, 0x70, 0x73, 0xAF);
QX_INTERFACE_BASES(IDWordArray, IBaseArrayME, IDispatch);

// 32-bit floats.
struct IFltArray : IBaseArrayME {
  STDMETHOD_(FLOAT*, GetData)() PURE;
  STDMETHOD(Add)(QX_IN FLOAT value) PURE;
  STDMETHOD_(FLOAT, GetAt)(QX_IN ULONG index) PURE;
  STDMETHOD_(LONG, Find)(QX_IN FLOAT value) PURE;  // -1 when absent

 protected:
  ~IFltArray() = default;
};
QX_DECLARE_IID(IFltArray, 0xBF289094, 0x8988, 0x44D8, 0x8D, 0xFE, 0xCC, 0x2A, 0xB3, 0x29, 0xDF, 0x46);
QX_INTERFACE_BASES(IFltArray, IBaseArrayME, IDispatch);

// A list of names with ids, and groups of those ids.
struct INameIDArray : IDispatch {
  STDMETHOD(Free)() PURE;                                         // empties the list
  STDMETHOD(Add)(QX_IN ULONG id, QX_IN BSTR name) PURE;           // appends (or renames) an entry
  STDMETHOD(GrpInsert)(QX_IN ULONG id, QX_IN ULONG group) PURE;    // puts one listed id into a group
  STDMETHOD(GrpInsertRange)(QX_IN ULONG first, QX_IN ULONG last, QX_IN ULONG group) PURE;
  STDMETHOD(AddGroup)(QX_IN ULONG group, QX_IN BSTR name) PURE;   // declares a group

 protected:
  ~INameIDArray() = default;
};
QX_DECLARE_IID(INameIDArray, 0x21084CAF, 0xBAEE, 0x4B4E, 0xA7, 0x23, 0x60, 0x18, 0x85, 0x59, 0x75, 0xFC);
QX_INTERFACE_BASES(INameIDArray, IDispatch);

// What one signal type of the device accepts: the values of each cell and the cells it does not use.
struct ISignalTemplate : IDispatch {
  STDMETHOD(SetNotUsed)(QX_IN ULONG cells) PURE;
  STDMETHOD(UnitsType)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(UpperFreq)(QX_OUT IFltArray** pp) PURE;
  STDMETHOD(LowerFreq)(QX_OUT IFltArray** pp) PURE;
  STDMETHOD(Samples)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(AverageType)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(AverageCount)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(AverageSync)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(AverageWindow)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(SpectrumAverageType)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(SpectrumAverageSync)(QX_OUT IDWordArray** pp) PURE;

 protected:
  ~ISignalTemplate() = default;
};
QX_DECLARE_IID(ISignalTemplate, 0x50F464AD, 0xBDFA, 0x43F0, 0xA1, 0x70, 0xD9, 0x10, 0xBD, 0x00, 0xB1, 0x67);
QX_INTERFACE_BASES(ISignalTemplate, IDispatch);

// The device template: channel counts, the signal types with what they accept, the default point
// and the default band of each band range type.
struct IMachineTemplateME : IDescription {
  STDMETHOD(Channels)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(AddSignalType)(QX_IN ULONG type, QX_OUT ISignalTemplate** pp) PURE;  // type 1 to 4
  STDMETHOD(GetDefaultPnt)(QX_OUT IPoint** pp) PURE;
  STDMETHOD(GetDefaultBand)(QX_IN ULONG rangeType, QX_OUT IParameter** pp) PURE;  // 1 to 5

 protected:
  ~IMachineTemplateME() = default;
};
QX_DECLARE_IID(IMachineTemplateME, 0x85E82DE6, 0x1869, 0x401F, 0x86, 0x27, 0x95, 0xA7, 0x58, 0x11, 0xD8, 0x49);
QX_INTERFACE_BASES(IMachineTemplateME, IDescription, IDispatch);

// ---- Controls ----

// Notifications of the grid, implemented by the host.
struct IMachineCallback : IDispatch {
  STDMETHOD(StateChanged)(QX_IN ULONG state, QX_IN IDispatch* pObject) PURE;

 protected:
  ~IMachineCallback() = default;
};
QX_DECLARE_IID(IMachineCallback, 0x01CB1F34, 0xB374, 0x4168, 0x8A, 0x2F, 0x0F, 0x96, 0x67, 0x1E, 0xDB, 0x4A);
QX_INTERFACE_BASES(IMachineCallback, IDispatch);

struct IRigEditorGrid : IDispatch {
  STDMETHOD(GetElementsArray)(QX_OUT IElementArray** pp) PURE;
  STDMETHOD(GetTransducers)(QX_OUT ITransModelArray** pp) PURE;
  STDMETHOD(ActivateModels)(QX_IN LONG refill) PURE;
  STDMETHOD(Present)() PURE;
  STDMETHOD(HideGroups)(QX_IN ULONG cols) PURE;      // MV_COL_* bits; 0 shows all
  STDMETHOD(CollapseGroups)(QX_IN ULONG cols) PURE;
  STDMETHOD(GetDevTemplate)(QX_OUT IMachineTemplateME** pp) PURE;
  STDMETHOD(Undo)() PURE;
  STDMETHOD(UndoToInitial)() PURE;
  STDMETHOD(Redo)() PURE;
  STDMETHOD(SaveConfig)(QX_IN IStorage* pStorage) PURE;  // stream "GridCfg"
  STDMETHOD(LoadConfig)(QX_IN IStorage* pStorage) PURE;
  STDMETHOD(SetColumnWidth)(QX_IN ULONG column, QX_IN int width) PURE;
  STDMETHOD(SetCallback)(QX_IN IMachineCallback* pCallback) PURE;
  STDMETHOD(GetUnitTypes)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetAverageTypes)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetSyncTypes)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetSpectrumWnds)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetFilterTypes)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetDirectionTypes)(QX_OUT INameIDArray** pp) PURE;
  STDMETHOD(GetCentFreqArr)(QX_OUT IDWordArray** pp) PURE;
  STDMETHOD(SetRegime)(QX_IN ULONG regime, QX_IN LONG redrawNow) PURE;
  STDMETHOD(OpenStorage)(QX_OUT IStorage** pp) PURE;
  STDMETHOD(SetCellsColor)(QX_IN ULONG kind, QX_IN ULONG rgb) PURE;
  STDMETHOD(Refill)() PURE;
  // S_OK when the grid's values are correct.
  STDMETHOD(Commit)() PURE;
  STDMETHOD(DisableActions)(QX_IN ULONG actions) PURE;

 protected:
  ~IRigEditorGrid() = default;
};
QX_DECLARE_IID(IRigEditorGrid, 0xAC98B64A, 0x1A2C, 0x4E56, 0xA0, 0x15, 0xAF, 0xA9, 0xBE, 0x9D, 0x7C, 0xAC);
QX_INTERFACE_BASES(IRigEditorGrid, IDispatch);

struct IRigEditor : IDispatch {
  STDMETHOD(SetLanguage)(QX_IN USHORT langId) PURE;
  STDMETHOD(CreateToolbar)(QX_IN LONG smallIcons, QX_IN LONG showTexts) PURE;
  STDMETHOD(GetGrid)(QX_OUT IRigEditorGrid** pp) PURE;
  STDMETHOD(SetName)(QX_IN BSTR name) PURE;

 protected:
  ~IRigEditor() = default;
};
QX_DECLARE_IID(IRigEditor, 0x814EBA72, 0x5434, 0x40CD, 0xB7, 0x16, 0x34, 0x06, 0x26, 0x0A, 0x2E, 0x6E);
QX_INTERFACE_BASES(IRigEditor, IDispatch);
