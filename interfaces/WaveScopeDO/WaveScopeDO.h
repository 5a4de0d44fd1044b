// Classes and interfaces of WaveScopeDO: the data objects that the signal view's data access
// objects hand to the viewers, marshalled by value (IMarshal).
//
//   SgnView_SignalData  one measurement: samples, three synchronisation records, rotation speeds
//   Svo_Machine         the machine description (ISvo_Machine, Zelt_SVO/Zelt_SVO.h)
//   Svo_RunSpeed        one rotation speed (ISvo_RunSpeed, Zelt_SVO/Zelt_SVO.h)
//   Svo_RunSpeedProp    the description of a rotation-speed parameter (ISvo_RunSpeedProp)
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "Zelt_SVO/Zelt_SVO.h"

// ---- Signal data of one measurement ----
// Synchro channels are numbered 1 to 3. RunSpeeds holds ISvo_RunSpeed elements.
struct ISgnView_SignalData : IUnknown {
  virtual HRESULT put_Ident(QX_IN LONG newVal) = 0;                                    // slot 3
  virtual HRESULT get_Ident(QX_OUT LONG* pVal) = 0;                                    // slot 4
  virtual HRESULT putref_Data(QX_IN IOLEFloatArray* newVal) = 0;                       // slot 5
  virtual HRESULT get_Data(QX_OUT IOLEFloatArray** pVal) = 0;                          // slot 6
  virtual HRESULT put_Synchro(QX_IN LONG index, QX_IN IUnknown* record) = 0;           // slot 7
  virtual HRESULT get_Synchro(QX_IN LONG index, QX_OUT IZeltDict_SynhroWave_Data** pVal) = 0;  // slot 8
  virtual HRESULT putref_RunSpeeds(QX_IN IUnknown* array) = 0;                         // slot 9
  virtual HRESULT get_RunSpeeds(QX_OUT IZeltCommon_ObjectRefArray** pVal) = 0;         // slot 10

 protected:
  ~ISgnView_SignalData() = default;
};
QX_DECLARE_IID(ISgnView_SignalData, 0x52D6B81D, 0x24B2, 0x4A9D, 0x96, 0xD6, 0x7C, 0xC1, 0x06, 0x0D, 0x1C, 0x1C);

// ---- Description of a rotation-speed parameter ----
// Its one member is the inherited Description (DISPID 0xFA1).
struct ISvo_RunSpeedProp : IZeltDict_StructProp {
 protected:
  ~ISvo_RunSpeedProp() = default;
};
QX_DECLARE_IID(ISvo_RunSpeedProp, 0x9C5350F3, 0x2A92, 0x47E3, 0x99, 0xB4, 0x10, 0xC2, 0xBD, 0x94, 0xAC, 0x42);
QX_INTERFACE_BASES(ISvo_RunSpeedProp, IZeltDict_StructProp, IDispatch);

DEFINE_GUID(CLSID_SgnView_SignalData, 0xD13EA9F8, 0x67A5, 0x4C28, 0x97, 0xB7, 0x13, 0x16, 0x6B, 0x41, 0x53, 0xC4);
DEFINE_GUID(CLSID_Svo_Machine, 0x19281436, 0x78D2, 0x4F61, 0xAC, 0x51, 0x07, 0xA4, 0x13, 0xDB, 0x0A, 0xC3);
DEFINE_GUID(CLSID_Svo_RunSpeed, 0xE2386955, 0xBAEA, 0x44FB, 0xA5, 0x10, 0x9B, 0xE1, 0xD0, 0xFC, 0x6F, 0x34);
DEFINE_GUID(CLSID_Svo_RunSpeedProp, 0x4A584C3E, 0xCC05, 0x4577, 0xA5, 0x16, 0x55, 0x5F, 0xE0, 0x5F, 0x0E, 0xA3);

DEFINE_GUID(APPID_WaveScopeDO, 0x1ABF1619, 0x8983, 0x427D, 0xA1, 0xD3, 0x0E, 0x3D, 0xAC, 0x93, 0x92, 0xA4);
DEFINE_GUID(LIBID_WaveScopeDOLib, 0x32F43E93, 0xD688, 0x4F61, 0x9C, 0x8C, 0x75, 0xD9, 0xE9, 0xC7, 0xF0, 0x57);
