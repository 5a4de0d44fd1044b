// Error objects: the per-thread error object that a failing method leaves for its caller
// (SetErrorInfo / GetErrorInfo), the standard error object (CreateErrorInfo) and the interface
// with which an object says that its interfaces leave one.
#pragma once

#include "qx/oleauto.h"

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(QX_OUT GUID* pGUID) = 0;                           // method 3
  virtual HRESULT GetSource(QX_OUT BSTR* pBstrSource) = 0;                   // method 4
  virtual HRESULT GetDescription(QX_OUT BSTR* pBstrDescription) = 0;         // method 5
  virtual HRESULT GetHelpFile(QX_OUT BSTR* pBstrHelpFile) = 0;               // method 6
  virtual HRESULT GetHelpContext(QX_OUT DWORD* pdwHelpContext) = 0;          // method 7

 protected:
  ~IErrorInfo() = default;
};
using LPERRORINFO = IErrorInfo*;
QX_DECLARE_IID(IErrorInfo, 0x1CF2B120, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(QX_IN REFGUID rguid) = 0;                      // method 3
  virtual HRESULT SetSource(QX_IN LPOLESTR szSource) = 0;                // method 4
  virtual HRESULT SetDescription(QX_IN LPOLESTR szDescription) = 0;      // method 5
  virtual HRESULT SetHelpFile(QX_IN LPOLESTR szHelpFile) = 0;            // method 6
  virtual HRESULT SetHelpContext(QX_IN DWORD dwHelpContext) = 0;         // method 7

 protected:
  ~ICreateErrorInfo() = default;
};
using LPCREATEERRORINFO = ICreateErrorInfo*;
QX_DECLARE_IID(ICreateErrorInfo, 0x22F03340, 0x547D, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

struct ISupportErrorInfo : IUnknown {
  // S_OK when methods of riid leave an error object on failure, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(QX_IN REFIID riid) = 0;  // method 3

 protected:
  ~ISupportErrorInfo() = default;
};
using LPSUPPORTERRORINFO = ISupportErrorInfo*;
QX_DECLARE_IID(ISupportErrorInfo, 0xDF0B3D60, 0x548F, 0x101B, 0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19);

// A new standard error object (it also answers IErrorInfo). Its fields start empty: GUID_NULL,
// null texts, help context 0. The object is thread-safe.
HRESULT CreateErrorInfo(QX_OUT ICreateErrorInfo** pperrinfo);
// Replaces the calling thread's error object (null clears it); dwReserved must be 0.
HRESULT SetErrorInfo(QX_IN ULONG dwReserved, QX_IN IErrorInfo* perrinfo);
// Hands the calling thread's error object over (the reference moves to the caller) and clears
// the slot; S_FALSE and null when there is none.
HRESULT GetErrorInfo(QX_IN ULONG dwReserved, QX_OUT IErrorInfo** pperrinfo);
