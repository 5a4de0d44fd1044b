// Track records: lists of (amplitude, phase, frequency) records and the track that holds one,
// drawn by the amplitude-phase and black-box views.
#pragma once

#include "ZeltDict_DomainObjects/common.h"
#include "ZeltValueObjects/ZeltValueObjects.h"

// One record, 12 bytes in memory and in streams (three little-endian IEEE singles).
struct TrackRecord_tag {
  FLOAT Ampl;
  FLOAT Phase;
  FLOAT Freq;
};
static_assert(sizeof(TrackRecord_tag) == 12);

// The native record list. Detach with an index not below the count: E_INVALIDARG.
struct IZeltDict_TrackRecords : IBaseArray {
  virtual HRESULT Add(QX_IN const TrackRecord_tag* pRecord) = 0;  // method 9
  // The first record of the contiguous list, valid until the list changes; null when empty.
  virtual TrackRecord_tag* Ary() = 0;  // method 10

 protected:
  ~IZeltDict_TrackRecords() = default;
};
QX_DECLARE_IID(IZeltDict_TrackRecords, 0x402062E8, 0x8082, 0x4101, 0x95, 0x45, 0x7A, 0xF1, 0xBC, 0xA4, 0x7D, 0x8A);
QX_INTERFACE_BASES(IZeltDict_TrackRecords, IBaseArray);

// The automation twin. Indexes are 0-based; an index outside the list gives E_INVALIDARG. The
// amplitude's automation name is "Аmpl" with a Cyrillic capital А (U+0410).
struct IZeltDict_OLETrackRecords : IOLEBaseArray {
  virtual HRESULT AddEmptyRecord() = 0;                                                 // DISPID 0x60030000
  virtual HRESULT get_Ampl(QX_IN LONG Index, QX_OUT QX_RETVAL FLOAT* pVal) = 0;         // DISPID 0x60030001
  virtual HRESULT put_Ampl(QX_IN LONG Index, QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_Phase(QX_IN LONG Index, QX_OUT QX_RETVAL FLOAT* pVal) = 0;        // DISPID 0x60030003
  virtual HRESULT put_Phase(QX_IN LONG Index, QX_IN FLOAT newVal) = 0;
  virtual HRESULT get_Freq(QX_IN LONG Index, QX_OUT QX_RETVAL FLOAT* pVal) = 0;         // DISPID 0x60030005
  virtual HRESULT put_Freq(QX_IN LONG Index, QX_IN FLOAT newVal) = 0;

 protected:
  ~IZeltDict_OLETrackRecords() = default;
};
QX_DECLARE_IID(IZeltDict_OLETrackRecords, 0x73654A4E, 0x7AB9, 0x4B12, 0xA1, 0x5A, 0xED, 0xCB, 0xC4, 0x18, 0x2E, 0x0F);
QX_INTERFACE_BASES(IZeltDict_OLETrackRecords, IOLEBaseArray, IDispatch);

// One track: identifier, base flag, data attributes and its records.
struct IZeltDict_TrackData : IDispatch {
  virtual HRESULT get_ID(QX_OUT QX_RETVAL LONG* pVal) = 0;  // DISPID 0x60020000
  virtual HRESULT put_ID(QX_IN LONG newVal) = 0;
  // An IZeltDict_DataAttributes object.
  virtual HRESULT get_Attributes(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 0x60020002
  virtual HRESULT put_Attributes(QX_IN IDispatch* newVal) = 0;
  virtual HRESULT get_IsBase(QX_OUT QX_RETVAL VARIANT_BOOL* pVal) = 0;  // DISPID 0x60020004
  virtual HRESULT put_IsBase(QX_IN VARIANT_BOOL newVal) = 0;
  // A TrackRecords object (IZeltDict_TrackRecords).
  virtual HRESULT get_Records(QX_OUT QX_RETVAL IDispatch** pVal) = 0;  // DISPID 0x60020006
  virtual HRESULT put_Records(QX_IN IDispatch* newVal) = 0;

 protected:
  ~IZeltDict_TrackData() = default;
};
QX_DECLARE_IID(IZeltDict_TrackData, 0x4DB5AE93, 0x0183, 0x477A, 0x91, 0xA8, 0xB4, 0x69, 0x33, 0x05, 0xE2, 0x9F);
QX_INTERFACE_BASES(IZeltDict_TrackData, IDispatch);

// The track as the dictionary's own objects answer it in process: the objects it holds, handed
// out without a reference of their own (no reference count is touched). They stay valid while
// the caller holds the track and nobody replaces them (put_Records, put_Attributes); a caller
// that keeps one beyond that adds its own reference. Never marshalled.
struct IZeltDict_TrackDataInProc : IZeltDict_TrackData {
  // The records object; null when the track holds none.
  virtual IZeltDict_TrackRecords* HeldRecords() = 0;
  // The data attributes object; null when the track holds none.
  virtual IZeltDict_DataAttributes* HeldAttributes() = 0;

 protected:
  ~IZeltDict_TrackDataInProc() = default;
};
QX_DECLARE_IID(IZeltDict_TrackDataInProc, 0x5BD70D87, 0x92EB, 0x4621, 0xB6, 0x4E, 0xFD, 0xBE, 0x62, 0xEC, 0xB5, 0x19);
QX_INTERFACE_BASES(IZeltDict_TrackDataInProc, IZeltDict_TrackData, IDispatch);

DEFINE_GUID(CLSID_TrackRecords, 0x5C2C05A7, 0x22D8, 0x42C3, 0x8E, 0x29, 0xA0, 0xDC, 0x40, 0x94, 0x8B, 0x5B);
DEFINE_GUID(CLSID_TrackData, 0xAE9E6135, 0x2177, 0x4662, 0xBD, 0xE8, 0xE7, 0x94, 0x34, 0x68, 0x9D, 0x10);
