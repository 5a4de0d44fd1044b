// Typed automation parameters: small free-threaded automation objects that carry one typed value
// (with a validity code and three alarm-region statuses) or an array of typed values (with a
// validity code). Monitoring formulas read and write them through their `value` and `item`.
//
// Validity and statuses cross the interfaces as 32-bit values of the enumerations below; no
// setter checks them, so any 32-bit number is kept as given.
#pragma once

#include "qx/dispatch.h"
#include "qx/unknown.h"

enum EN_VALIDITY_DATA_TYPES_tag : LONG {
  EN_VALIDITY_DATA_TYPE_Undefined = -1,
  EN_VALIDITY_DATA_TYPE_Good = 0,
  EN_VALIDITY_DATA_TYPE_Handmade = 1,
  EN_VALIDITY_DATA_TYPE_Outdated = 2,
  EN_VALIDITY_DATA_TYPE_Doubtful = 3,
  EN_VALIDITY_DATA_TYPE_Error = 4,
  EN_VALIDITY_DATA_TYPE_Nodata = 5,
};

enum EN_EVENT_STATUS_TYPES_tag : LONG {
  EN_EVENT_STATUS_TYPE_Invalid = 1,
  EN_EVENT_STATUS_TYPE_Passive = 2,
  EN_EVENT_STATUS_TYPE_LowWarning = 3,
  EN_EVENT_STATUS_TYPE_HighWarning = 4,
  EN_EVENT_STATUS_TYPE_LowAlarm = 5,
  EN_EVENT_STATUS_TYPE_HighAlarm = 6,
};

// Base of the single-value interfaces. Not answered by QueryInterface under its own IID.
// Arguments typed LONG carry EN_VALIDITY_DATA_TYPES_tag / EN_EVENT_STATUS_TYPES_tag values.
struct IParamBase : IDispatch {
  virtual HRESULT get_validity(QX_OUT QX_RETVAL LONG* pVal) = 0;            // DISPID 1
  virtual HRESULT put_validity(QX_IN LONG newVal) = 0;                      // DISPID 1
  virtual HRESULT get_AbsValRegionStatus(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 2
  virtual HRESULT put_AbsValRegionStatus(QX_IN LONG newVal) = 0;            // DISPID 2
  virtual HRESULT get_AbsDiffRegionStatus(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_AbsDiffRegionStatus(QX_IN LONG newVal) = 0;           // DISPID 3
  virtual HRESULT get_RelDiffRegionStatus(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 4
  virtual HRESULT put_RelDiffRegionStatus(QX_IN LONG newVal) = 0;           // DISPID 4

 protected:
  ~IParamBase() = default;
};
QX_DECLARE_IID(IParamBase, 0x29485D4A, 0x487B, 0x4C12, 0x89, 0x1E, 0xD1, 0x82, 0x82, 0x40, 0x26, 0x55);

// A single-value interface: IParamBase, then `value` (DISPID 0, the default property).
#define ZELT_DECLARE_PARAM_INTERFACE(Name, T, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  struct Name : IParamBase {                                                               \
    virtual HRESULT get_value(QX_OUT QX_RETVAL T* pVal) = 0; /* DISPID 0 */                \
    virtual HRESULT put_value(QX_IN T newVal) = 0;           /* DISPID 0 */                \
                                                                                           \
   protected:                                                                              \
    ~Name() = default;                                                                     \
  };                                                                                       \
  QX_DECLARE_IID(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

ZELT_DECLARE_PARAM_INTERFACE(IByteParam, BYTE, 0xCA94FF79, 0x3E83, 0x4CE7, 0xA4, 0x98, 0xF5, 0xAD, 0xE8, 0xB0, 0xEC,
                             0x3D);
ZELT_DECLARE_PARAM_INTERFACE(IShortParam, SHORT, 0x4D22CFD3, 0xC88A, 0x4054, 0x8A, 0x63, 0x83, 0xEA, 0x4C, 0x66, 0xE6,
                             0x6E);
ZELT_DECLARE_PARAM_INTERFACE(IIntParam, LONG, 0x56A06569, 0xB96F, 0x4F6C, 0xBC, 0x66, 0x1D, 0xF5, 0xCC, 0x7B, 0xE3,
                             0xB7);
ZELT_DECLARE_PARAM_INTERFACE(IFloatParam, FLOAT, 0xF6D2DBE4, 0x3A1E, 0x49BF, 0x86, 0x13, 0x98, 0xB9, 0x11, 0x41, 0x4F,
                             0x31);
ZELT_DECLARE_PARAM_INTERFACE(IDoubleParam, DOUBLE, 0xE01CE82A, 0xAFBB, 0x4D1C, 0x8A, 0x60, 0x23, 0x90, 0xAB, 0x1D,
                             0xF2, 0xEB);
ZELT_DECLARE_PARAM_INTERFACE(IBoolParam, VARIANT_BOOL, 0x694BDFE1, 0x25BF, 0x4E7C, 0xA8, 0x0E, 0xE2, 0x1A, 0x55, 0x2C,
                             0x2B, 0xB1);
ZELT_DECLARE_PARAM_INTERFACE(IDateTimeParam, DATE, 0xBE5FC781, 0x7881, 0x4324, 0x9A, 0x10, 0x24, 0x38, 0xB8, 0x5E,
                             0x15, 0xD0);

// Base of the array interfaces. Not answered by QueryInterface under its own IID.
struct IParamArrayBase : IDispatch {
  virtual HRESULT get_validity(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 3
  virtual HRESULT put_validity(QX_IN LONG newVal) = 0;            // DISPID 3
  virtual HRESULT alloc(QX_IN LONG lCount) = 0;                   // DISPID 4
  virtual HRESULT expand(QX_IN LONG lDelta) = 0;                  // DISPID 5
  virtual HRESULT detach(QX_IN LONG lIndex) = 0;                  // DISPID 6
  virtual HRESULT count(QX_OUT QX_RETVAL LONG* plCount) = 0;      // DISPID 7
  virtual HRESULT clear() = 0;                                    // DISPID 8

 protected:
  ~IParamArrayBase() = default;
};
QX_DECLARE_IID(IParamArrayBase, 0x533FD10E, 0x6E97, 0x4F52, 0x9F, 0xC3, 0x75, 0x81, 0xA3, 0x4C, 0x5D, 0x0A);

// An array interface: IParamArrayBase, then item (DISPID 0), add (1) and set (2).
#define ZELT_DECLARE_PARAM_ARRAY_INTERFACE(Name, T, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)   \
  struct Name : IParamArrayBase {                                                               \
    virtual HRESULT item(QX_IN LONG lIndex, QX_OUT QX_RETVAL T* pVal) = 0; /* DISPID 0 */       \
    virtual HRESULT add(QX_IN T newVal) = 0;                               /* DISPID 1 */       \
    virtual HRESULT set(QX_IN LONG lIndex, QX_IN T newVal) = 0;            /* DISPID 2 */       \
                                                                                                \
   protected:                                                                                   \
    ~Name() = default;                                                                          \
  };                                                                                            \
  QX_DECLARE_IID(Name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

ZELT_DECLARE_PARAM_ARRAY_INTERFACE(IIntParamArray, LONG, 0xED697D12, 0x8B7A, 0x4C3C, 0x89, 0x87, 0xB3, 0x3B, 0x1F,
                                   0x14, 0x5E, 0x7D);
ZELT_DECLARE_PARAM_ARRAY_INTERFACE(IDoubleParamArray, DOUBLE, 0x48C91DEC, 0x7FAB, 0x446B, 0x91, 0xF5, 0x99, 0x28,
                                   0xC5, 0xAA, 0x80, 0x96);
ZELT_DECLARE_PARAM_ARRAY_INTERFACE(IBoolParamArray, VARIANT_BOOL, 0x7DF2AE84, 0xA1F4, 0x4153, 0x98, 0x23, 0x04, 0x7B,
                                   0x94, 0x03, 0x00, 0x4A);

// In-process filling of a DoubleParamArray from single-precision samples in one call (the binding
// of waveform and spectrum variables): the count becomes n and element i the widened sample i; n 0
// empties the array, a negative n or null samples with n > 0 are E_INVALIDARG. Not part of the
// automation interface (no dispatch id, no type information).
struct IDoubleParamArrayFill : IUnknown {
  virtual HRESULT fillFromFloats(QX_IN QX_SIZE_IS(n) const FLOAT* samples, QX_IN LONG n) = 0;

 protected:
  ~IDoubleParamArrayFill() = default;
};
QX_DECLARE_IID(IDoubleParamArrayFill, 0xD25531CF, 0xEF24, 0x4431, 0xA6, 0xD0, 0xF3, 0xA1, 0x46, 0xB4, 0xA4, 0xFA);

// Type library of the classes (the dispatch tables stand for it).
DEFINE_GUID(LIBID_ZeltDict_AutomationObjectsLib, 0x108EC676, 0x3D6B, 0x4F07, 0xB4, 0xCF, 0x29, 0xEF, 0x62, 0x57,
            0x0C, 0xB7);
DEFINE_GUID(APPID_ZeltDict_AutomationObjects, 0xAE2B4FD8, 0x8711, 0x4DCF, 0x9A, 0xC7, 0xE5, 0x74, 0x08, 0x5F, 0x4C,
            0x0A);

DEFINE_GUID(CLSID_ByteParam, 0xD529A74A, 0x6D38, 0x4D60, 0xB1, 0x22, 0xCB, 0x15, 0xDD, 0x9F, 0x62, 0xE8);
DEFINE_GUID(CLSID_ShortParam, 0xE49ED445, 0x5DAD, 0x42BD, 0xB9, 0x69, 0x01, 0xF9, 0x71, 0xF8, 0xEE, 0x1C);
DEFINE_GUID(CLSID_IntParam, 0x0BC11592, 0x0568, 0x4A5E, 0x89, 0xA8, 0x16, 0xF3, 0x20, 0x9C, 0x0E, 0xB4);
DEFINE_GUID(CLSID_FloatParam, 0x59A7B934, 0x2848, 0x42D8, 0x8F, 0xAA, 0x98, 0xF3, 0x6F, 0xDE, 0x1C, 0xCA);
DEFINE_GUID(CLSID_DoubleParam, 0x10FC1E01, 0x872B, 0x469F, 0xA7, 0x1A, 0x9D, 0xE0, 0xBD, 0xF8, 0x3B, 0xB9);
DEFINE_GUID(CLSID_BoolParam, 0xB1D215D2, 0x6B31, 0x4AE0, 0x94, 0xB1, 0xCA, 0x30, 0xA8, 0x1B, 0x65, 0x79);
DEFINE_GUID(CLSID_DateTimeParam, 0x6892E83E, 0x848F, 0x4CC3, 0xAB, 0xF5, 0x78, 0xBE, 0x63, 0x17, 0x9A, 0x68);
DEFINE_GUID(CLSID_IntParamArray, 0x6EFE8C13, 0x17A2, 0x40DF, 0xB4, 0xD4, 0xE3, 0x70, 0xD9, 0x6E, 0x77, 0x12);
DEFINE_GUID(CLSID_DoubleParamArray, 0x5BDA8BD6, 0x644C, 0x4014, 0xBB, 0xFC, 0x3D, 0x68, 0x7B, 0xBD, 0x68, 0xBA);
DEFINE_GUID(CLSID_BoolParamArray, 0x6B5100D1, 0x1A25, 0x45AD, 0xAB, 0x11, 0x05, 0x1D, 0x8C, 0x14, 0x00, 0x07);
