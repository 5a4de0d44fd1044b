// Interfaces with a method the remoting generator cannot marshal, one fault each.
#pragma once

#include "qx/oleauto.h"
#include "qx/unknown.h"

// Declares input for the remoting generator rather than for calls: each interface pairs otherwise
// ordinary declarations with a single form that has no wire representation.
struct IBadT : IUnknown {
  virtual HRESULT Count(QX_OUT ULONG* n) = 0;

  // The VARIANT parameter is the fault here; Count above has the same form as ICalcT::LiveObjects,
  // which does marshal.
  virtual HRESULT Rename(
      QX_IN VARIANT name) = 0;

 protected:
  ~IBadT() = default;
};
QX_DECLARE_IID(IBadT, 0x5E0C1A09, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadReturnT : IUnknown {
  // Returns a plain ULONG, which leaves no HRESULT to carry a transport failure such as
  // RPC_E_DISCONNECTED.
  virtual ULONG Count() = 0;
};
QX_DECLARE_IID(IBadReturnT, 0x5E0C1A0B, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadDirectionT : IUnknown {
  // Without QX_IN, QX_OUT or QX_INOUT, nothing tells which way the value travels.
  virtual HRESULT Get(LONG* value) = 0;
};
QX_DECLARE_IID(IBadDirectionT, 0x5E0C1A0C, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct HoldsPointerT {
  LONG size;
  // No QX_SIZE_IS ties this pointer to size, so its extent is unknown.
  BYTE* data;
};
struct IBadRecordT : IUnknown {
  virtual HRESULT Put(QX_IN const HoldsPointerT* record) = 0;
};
QX_DECLARE_IID(IBadRecordT, 0x5E0C1A0D, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadBaseT : IElsewhereT {
  // Ping's slot follows the base's methods, so it depends on IElsewhereT's declaration.
  virtual HRESULT Ping() = 0;
};
QX_DECLARE_IID(IBadBaseT, 0x5E0C1A0E, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadBufferT : IUnknown {
  // A caller's buffer without a length, unlike the LPWSTR* of IDualT::Name.
  virtual HRESULT Name(QX_OUT LPWSTR buffer) = 0;
};
QX_DECLARE_IID(IBadBufferT, 0x5E0C1A0F, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadArrayT : IUnknown {
  virtual HRESULT Put(QX_IN ULONG count, QX_IN QX_SIZE_IS(count) const HoldsPointerT* items) = 0;
};
QX_DECLARE_IID(IBadArrayT, 0x5E0C1A10, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);

struct IBadBytesT : IUnknown {
  // Counted like ICalcT::Sum's array; only the element type differs.
  virtual HRESULT Put(QX_IN ULONG cb, QX_IN QX_SIZE_IS(cb) const BYTE* data) = 0;
};
QX_DECLARE_IID(IBadBytesT, 0x5E0C1A11, 0x2B3C, 0x4D5E, 0x8F, 0x60, 0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6);
