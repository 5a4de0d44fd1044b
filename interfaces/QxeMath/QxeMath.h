// The scriptable classes of the QxeMath library: the float parameter array (a thread-safe,
// growable array of single-precision values) and the point-data calculator (the values of one
// measurement point's waveform). Both are dual interfaces; the dispatch ids are in the comments.
#pragma once

#include "qx/dispatch.h"
#include "qx/oleauto.h"
#include "qx/unknown.h"

// The untyped operations of a parameter array (DISPIDs 3 .. 7). Not answered by itself.
struct IQxeParamArrayBase : IDispatch {
  virtual HRESULT alloc(QX_IN LONG lCount) = 0;               // DISPID 3
  virtual HRESULT expand(QX_IN LONG lDelta) = 0;              // DISPID 4
  virtual HRESULT detach(QX_IN LONG lIndex) = 0;              // DISPID 5
  virtual HRESULT count(QX_OUT QX_RETVAL LONG* plCount) = 0;  // DISPID 6
  virtual HRESULT clear() = 0;                                // DISPID 7

 protected:
  ~IQxeParamArrayBase() = default;
};
QX_DECLARE_IID(IQxeParamArrayBase, 0xB51AFB4B, 0xBD60, 0x4A8A, 0xB9, 0xCF, 0xD7, 0x36, 0xD1, 0x81, 0x84, 0x9F);

struct IQxeFloatParamArray : IQxeParamArrayBase {
  virtual HRESULT item(QX_IN LONG lIndex, QX_OUT QX_RETVAL FLOAT* pdVal) = 0;  // DISPID 0
  virtual HRESULT add(QX_IN FLOAT dVal) = 0;                                  // DISPID 1
  virtual HRESULT set(QX_IN LONG lIndex, QX_IN FLOAT dVal) = 0;               // DISPID 2

 protected:
  ~IQxeFloatParamArray() = default;
};
QX_DECLARE_IID(IQxeFloatParamArray, 0xB5B9A002, 0x08F4, 0x4C6C, 0xAD, 0x2E, 0x27, 0x6D, 0xA3, 0x61, 0x6C, 0x86);

// The calculator of one measurement point (DISPIDs 0 .. 21 in slot order).
struct IQxePointData : IDispatch {
  virtual HRESULT SetWave(QX_IN IDispatch* pWaveSamples, QX_IN FLOAT fUpperFreq) = 0;
  virtual HRESULT SetN(QX_IN LONG lRotationNumber, QX_IN FLOAT fRotationValue) = 0;
  virtual HRESULT get_Wave(QX_OUT QX_RETVAL IDispatch** ppWave) = 0;
  virtual HRESULT get_Spectrum(QX_OUT QX_RETVAL IDispatch** ppSpectrum) = 0;
  virtual HRESULT Filter(QX_IN FLOAT fLowerFreq, QX_IN FLOAT fUpperFreq, QX_IN VARIANT_BOOL vbCut,
                         QX_OUT QX_RETVAL IDispatch** ppWave) = 0;
  virtual HRESULT AbsRMS(QX_IN FLOAT fLowerFreq, QX_IN FLOAT fUpperFreq, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT RelHzRMS(QX_IN FLOAT fLowerBand, QX_IN FLOAT fUpperBand, QX_IN LONG lRotationNumber,
                           QX_IN FLOAT fRotationCoeff, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT RelPercentRMS(QX_IN FLOAT fLowerBand, QX_IN FLOAT fUpperBand, QX_IN LONG lRotationNumber,
                                QX_IN FLOAT fRotationCoeff, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT Ampl(QX_IN FLOAT fFreq, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT MaxAmpl(QX_IN FLOAT fLowerFreq, QX_IN FLOAT fUpperFreq, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT Peak(QX_IN FLOAT fLowerTime, QX_IN FLOAT fUpperTime, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT PkPk(QX_IN FLOAT fLowerTime, QX_IN FLOAT fUpperTime, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT get_Average(QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT N(QX_IN LONG lRotationNumber, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT EnvelopeSpectrum(QX_IN FLOAT fLowerFreq, QX_IN FLOAT fUpperFreq,
                                   QX_OUT QX_RETVAL IDispatch** ppSpectrum) = 0;
  virtual HRESULT Crest(QX_IN FLOAT fLowerTime, QX_IN FLOAT fUpperTime, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT Kurtosis(QX_IN FLOAT fLowerTime, QX_IN FLOAT fUpperTime, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT Skewness(QX_IN FLOAT fLowerTime, QX_IN FLOAT fUpperTime, QX_OUT QX_RETVAL FLOAT* pfValue) = 0;
  virtual HRESULT ApplyDif() = 0;
  virtual HRESULT ApplyInt() = 0;
  virtual HRESULT ApplyFilter(QX_IN FLOAT fLowerFreq, QX_IN FLOAT fUpperFreq) = 0;
  virtual HRESULT Reset() = 0;

 protected:
  ~IQxePointData() = default;
};
QX_DECLARE_IID(IQxePointData, 0x6A97E18C, 0x1C69, 0x4010, 0x87, 0x01, 0x85, 0x00, 0xFB, 0xB7, 0x16, 0xB8);

// Loading the calculator (a plain interface).
struct IQxePointDataInit : IUnknown {
  virtual HRESULT LoadWave(QX_IN SAFEARRAY* safWaveSamples, QX_IN FLOAT fUpperFreq) = 0;
  virtual HRESULT LoadSpectrum(QX_IN SAFEARRAY* safSpectrumLines) = 0;
  virtual HRESULT LoadRotation(QX_IN LONG lRotationNumber, QX_IN FLOAT rRotationValue,
                               QX_IN ULONG dwRotationValidity) = 0;
  virtual HRESULT GenerateTest(QX_IN LONG lRotationCount) = 0;
  virtual HRESULT SetName(QX_IN BSTR bstrName) = 0;
  virtual HRESULT SetLanguage(QX_IN ULONG dwLanguageId) = 0;

 protected:
  ~IQxePointDataInit() = default;
};
QX_DECLARE_IID(IQxePointDataInit, 0xF6DF7D9E, 0x6F2E, 0x4F10, 0x89, 0x98, 0x82, 0x9C, 0x59, 0x0F, 0x4D, 0x12);

// The validity of a rotation value; each non-zero value is also a message id of the library's
// message table and the failure code of a call that needs the rotation.
enum ROTATION_VALUE_VALIDITY : ULONG {
  ROTVAL_VALIDITY_OK = 0,
  ROTVAL_VALIDITY_NO_LINK = 0xEE000001u,
  ROTVAL_VALIDITY_NO_DATA = 0xEE000002u,
  ROTVAL_VALIDITY_UNDEFINED = 0xEE000003u,
};

DEFINE_GUID(LIBID_QxeMathLib, 0x591A82F4, 0xF25A, 0x4F50, 0xBC, 0xF0, 0xC6, 0xA5, 0x32, 0xA2, 0x11, 0x4D);
DEFINE_GUID(APPID_QxeMath, 0xA597FC24, 0x0C44, 0x4195, 0xA1, 0x1C, 0xBE, 0x6D, 0xCE, 0x59, 0xDF, 0xED);
DEFINE_GUID(CLSID_QxePointData, 0xA7334EAF, 0xF6F8, 0x4C01, 0x9D, 0xC8, 0xEA, 0x42, 0x04, 0x3D, 0xA8, 0x61);
DEFINE_GUID(CLSID_QxeFloatParamArray, 0xBABC6482, 0xF775, 0x4FDA, 0xA0, 0x15, 0x51, 0x72, 0xF2, 0xD3, 0xC4, 0xA4);
