// TARVErrorInfo: the outcome of an operation that ends on another thread or in another process
// (result code, class of the component that produced it, error texts), written through
// IARVSetErrorInfo and read through IARVGetErrorInfo. It travels by value.
#pragma once

#include "qx/unknown.h"

struct IARVSetErrorInfo : IUnknown {
  virtual HRESULT SetHR(QX_IN HRESULT hr) = 0;                        // method 3
  virtual HRESULT SetGUID(QX_IN const GUID* pGuid) = 0;               // method 4
  virtual HRESULT SetSource(QX_IN const OLECHAR* pszSource) = 0;      // method 5
  virtual HRESULT SetDescription(QX_IN const OLECHAR* pszDescription) = 0;  // method 6
  virtual HRESULT SetHelpFile(QX_IN const OLECHAR* pszHelpFile) = 0;  // method 7
  virtual HRESULT SetHelpContext(QX_IN DWORD dwHelpContext) = 0;      // method 8

 protected:
  ~IARVSetErrorInfo() = default;
};
QX_DECLARE_IID(IARVSetErrorInfo, 0x140E97ED, 0x1780, 0x400D, 0x81, 0x53, 0xFB, 0x2E, 0x84, 0x41, 0x41, 0x2F);

// The texts come back as new zero-terminated copies from CoTaskMemAlloc (free with
// CoTaskMemFree); an empty text is an empty copy, never null.
struct IARVGetErrorInfo : IUnknown {
  virtual HRESULT GetHR(QX_OUT HRESULT* phr) = 0;                   // method 3
  virtual HRESULT GetGUID(QX_OUT GUID* pGuid) = 0;                  // method 4
  virtual HRESULT GetSource(QX_OUT OLECHAR** ppszSource) = 0;       // method 5
  virtual HRESULT GetDescription(QX_OUT OLECHAR** ppszDescription) = 0;  // method 6
  virtual HRESULT GetHelpFile(QX_OUT OLECHAR** ppszHelpFile) = 0;   // method 7
  virtual HRESULT GetHelpContext(QX_OUT DWORD* pdwHelpContext) = 0;  // method 8

 protected:
  ~IARVGetErrorInfo() = default;
};
QX_DECLARE_IID(IARVGetErrorInfo, 0x355E9665, 0x8C41, 0x4180, 0xAF, 0x3F, 0x90, 0x7C, 0x36, 0xEC, 0x9A, 0x16);

DEFINE_GUID(CLSID_TARVErrorInfo, 0x2B00FFB9, 0x3D08, 0x4112, 0x8D, 0x71, 0x0C, 0xDC, 0xC3, 0xC3, 0x6F, 0x03);
