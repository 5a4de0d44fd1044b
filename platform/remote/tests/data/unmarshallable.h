// An interface with a method the remoting generator cannot marshal (a VARIANT parameter).
#pragma once

#include "qx/oleauto.h"
#include "qx/unknown.h"

struct IBadT : IUnknown {
  virtual HRESULT Count(QX_OUT ULONG* n) = 0;

  virtual HRESULT Rename(
      QX_IN VARIANT name) = 0;

 protected:
  ~IBadT() = default;
};
QX_DECLARE_IID(IBadT, 0x5E0C1A09, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);
