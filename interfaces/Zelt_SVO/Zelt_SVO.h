// Interfaces of the signal view control's data object model that other libraries implement or
// hand to the control: the machine description and one rotation-speed value. Both are dual
// interfaces; their DISPIDs number the properties in slot order from 1.
#pragma once

#include "ZeltDict_DomainObjects/ZeltDict_DomainObjects.h"
#include "qx/comobject.h"
#include "qx/dispatch.h"
#include "qx/oleauto.h"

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
