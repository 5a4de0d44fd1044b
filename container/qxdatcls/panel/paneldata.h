// Placement record of a control on a panel (TPanelControlData) and the list of such records
// (TEnumPanelControlData); both travel by value.
//
// Stream of a record (little-endian):
//   0    16        control class
//   16   4         value count (24)
//   20   24 x 8    values: set flag (1 byte, 0/1), 3 zero bytes, int32
//   212  4         name count (9)
//   216  9 x ...   names: set flag (1 byte), L (uint32, units with terminator), L UTF-16 units
// Hashes are not stored; the reader recomputes them. A fresh record takes 279 bytes.
//
// Stream of a list: the record count, then per record its class id (16 bytes) and its stream.
#pragma once

#include <string>
#include <vector>

#include "mbv/marshaled.h"
#include "qx/comptr.h"
#include "qxdatcls/paneldata.h"

class TPanelControlData : public TUnknownT<TMarshaledObject, IPanelControlData> {
 public:
  // A name: its flag, the CRC-32 of its text (see Crc32WStringBytes) and the text.
  struct tagHashString {
    BYTE flag = 0;
    DWORD hash = 0;
    std::u16string text;
  };
  struct tagValue {
    BYTE flag = 0;
    LONG value = 0;
  };

  explicit TPanelControlData(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IPanelControlData
  const CLSID* GetControlClass() override;
  HRESULT SetControlClass(const CLSID* pClass) override;
  LPCWSTR GetName(DWORD nIndex) override;
  HRESULT SetName(LPCWSTR pszText, DWORD nIndex) override;
  DWORD GetNameHash(DWORD nIndex) override;
  LONG GetValue(DWORD nIndex) override;
  HRESULT SetValue(LONG nValue, DWORD nIndex) override;
  HRESULT SetObject(IUnknown* pObject) override;
  HRESULT QueryObject(REFIID riid, void** ppv) override;
  BOOL IsValueSet(DWORD nIndex) override;
  BOOL IsNameSet(DWORD nIndex) override;
  HRESULT SetValueFlag(DWORD nIndex, BOOL bSet) override;
  HRESULT SetNameFlag(DWORD nIndex, BOOL bSet) override;
  ITextDecoder* GetDataDecoder() override;
  ITextEncoder* CreateDataEncoder() override;
  HRESULT SetDataFromEncoder(ITextEncoder* pEncoder) override;

  // IMarshaledObject
  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  CLSID m_class = GUID_NULL;
  tagHashString m_names[F_PCD_S_COUNT];
  tagValue m_values[F_PCD_D_COUNT];
  IUnknown* m_pObject = nullptr;
};

class TEnumPanelControlData : public TUnknownT<TMarshaledObject, IEnumPanelControlData> {
 public:
  explicit TEnumPanelControlData(IUnknown* pUnkOuter = nullptr) : TUnknownT(pUnkOuter) {}

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;
  void FinalRelease() override;

  // IEnumPanelControlData
  HRESULT Next(ULONG nCount, IPanelControlData** ppItems, ULONG* pFetched) override;
  HRESULT Skip(ULONG nCount) override;
  HRESULT Reset() override;
  HRESULT Add(IPanelControlData* pItem) override;
  HRESULT FindByName(LPCWSTR pszName, DWORD nIndex, BOOL bRemove, IPanelControlData** ppFound) override;
  HRESULT FindByClass(const CLSID* pClass, BOOL bRemove, IPanelControlData** ppFound) override;
  HRESULT Clear() override;
  HRESULT AddFrom(IEnumPanelControlData* pSource, BOOL bCopy, BOOL bClearFirst) override;

  // IMarshaledObject
  const CLSID* GetClassId() override;
  ULONG GetStreamMaxSize() override;
  HRESULT ReadStream(IStream* pstream) override;
  HRESULT WriteStream(IStream* pstream) override;
  HRESULT Clone(REFIID iid, void** ppobj) override;
  HRESULT Assign(IUnknown* pobj) override;

 private:
  using Item = qx::ComPtr<IPanelControlData>;
  // Hands out item i (with remove: takes it out of the list, keeping the position on the same
  // next item).
  HRESULT TakeFound(size_t i, BOOL bRemove, IPanelControlData** ppFound);

  std::vector<Item> m_items;
  ULONG m_position = 0;
};
