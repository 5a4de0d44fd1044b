// Interface and class ids of the test component library qxtestcomp.
#pragma once

#include "qx/unknown.h"

// {6B1F3A10-2C4D-4E5F-8A9B-0C1D2E3F4A51}: aggregatable, ProgID "QxTest.Object.1", version-
// independent "QxTest.Object" (CurVer only).
DEFINE_GUID(CLSID_QxTestObject, 0x6B1F3A10, 0x2C4D, 0x4E5F, 0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x51);
// {6B1F3A10-2C4D-4E5F-8A9B-0C1D2E3F4A52}: the same object, registered without a ProgID.
DEFINE_GUID(CLSID_QxTestNoProgId, 0x6B1F3A10, 0x2C4D, 0x4E5F, 0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x52);

struct ITestCounter : IUnknown {
  virtual HRESULT Add(QX_IN LONG n) = 0;
  virtual HRESULT Get(QX_OUT LONG* value) = 0;
  // Objects of the library alive now, and an address inside the library's data (the same for
  // every object when the library is loaded once).
  virtual HRESULT ModuleInfo(QX_OUT LONG* liveObjects, QX_OUT void** marker) = 0;

 protected:
  ~ITestCounter() = default;
};
QX_DECLARE_IID(ITestCounter, 0x6B1F3A10, 0x2C4D, 0x4E5F, 0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x60);
