// The scalar value objects: a GUID, an object identity, a time and a 12-byte mapping record.
// Each streams its value's bytes and nothing else.
#pragma once

#include "mbv/marshaled.h"
#include "qxdatcls/scalars.h"

// Holds one GUID. GetValue returns the address of the member itself, so a caller can change the
// value through it without SetValue, and the pointer is good only while the object lives.
class TGuidScalar : public TUnknownT<TMarshaledObject, IGuidScalar> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  GUID* GetValue() override { return &m_value; }
  HRESULT SetValue(const GUID* pValue) override;

  const CLSID* GetClassId() override;
  // Must stay equal to what WriteStream puts out: a GUID takes 16 bytes.
  ULONG GetStreamMaxSize() override { return 16; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  GUID m_value{};
};

// Same shape as the GUID object, for an OBJID; here too GetValue exposes the stored member, not a
// copy.
class TObjidScalar : public TUnknownT<TMarshaledObject, IObjidScalar> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  OBJID* GetValue() override { return &m_value; }
  HRESULT SetValue(const OBJID* pValue) override;

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override { return 20; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  OBJID m_value{};
};

// Holds a time as one 64-bit FILETIME count. Unlike its neighbours it returns the value by copy,
// so changes go through its own methods, Assign or ReadStream.
class TTimeScalar : public TUnknownT<TMarshaledObject, ITimeScalar> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  uint64_t GetValue() override { return m_value; }
  HRESULT SetValue(uint64_t value) override;
  HRESULT SetNow() override;
  HRESULT ToSystemTime(SYSTEMTIME* pst) override;
  HRESULT FromSystemTime(const SYSTEMTIME* pst) override;
  HRESULT Format(DWORD dwFlags, WSTRING_tag* pOut) override;
  HRESULT ReservedTimeCall(DWORD dwReserved) override;
  // Second slots of the interface with the same behaviour; they forward, so a change to the first
  // method reaches both.
  HRESULT ToSystemTime2(SYSTEMTIME* pst) override { return ToSystemTime(pst); }
  HRESULT Format2(DWORD dwFlags, WSTRING_tag* pOut) override { return Format(dwFlags, pOut); }

  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override { return 8; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  uint64_t m_value = 0;
};

// Holds a record of three 32-bit values. There is no setter: callers fill the record in place
// through GetPtr, and Assign reads the source through the same method.
class TArrayMapping : public TUnknownT<TMarshaledObject, IArrayMapping> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

  ARRAYMAPPING_tag* GetPtr() override { return &m_value; }

  const CLSID* GetClassId() override;
  // Three fields of 4 bytes, the size of the buffers in ReadStream and WriteStream.
  ULONG GetStreamMaxSize() override { return 12; }
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  ARRAYMAPPING_tag m_value{};
};
