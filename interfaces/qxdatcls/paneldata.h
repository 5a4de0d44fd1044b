// The list of placement records that the panel objects hand out for the controls of a panel.
// The record itself (IPanelControlData) is declared in qxdatcls/qxdatcls.h.
#pragma once

#include "qxdatcls/qxdatcls.h"

DEFINE_GUID(CLSID_EnumPanelControlData, 0x6C3A7D6A, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);

struct IEnumPanelControlData : IUnknown {
  // Hands out up to nCount records from the current position, each with a new reference, and
  // advances by the number handed out. S_OK when at least one was handed out, else S_FALSE.
  STDMETHOD(Next)(QX_IN ULONG nCount, QX_OUT QX_SIZE_IS(nCount) QX_LENGTH_IS(*pFetched) IPanelControlData** ppItems,
                  QX_OUT QX_UNIQUE ULONG* pFetched) PURE;  // method 3
  // S_OK when the position moved, S_FALSE when it did not (count 0 or nothing left).
  STDMETHOD(Skip)(QX_IN ULONG nCount) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Add)(QX_IN IPanelControlData* pItem) PURE;  // method 6
  // The first record whose name nIndex equals the text; S_FALSE when there is none. With bRemove
  // the record leaves the list and the list's reference passes to *ppFound (released when
  // ppFound is null).
  STDMETHOD(FindByName)(QX_IN QX_UNIQUE LPCWSTR pszName, QX_IN DWORD nIndex, QX_IN BOOL bRemove,
                        QX_OUT QX_UNIQUE IPanelControlData** ppFound) PURE;
  STDMETHOD(FindByClass)(QX_IN const CLSID* pClass, QX_IN BOOL bRemove,
                         QX_OUT QX_UNIQUE IPanelControlData** ppFound) PURE;
  STDMETHOD(Clear)() PURE;  // method 9
  // Appends the records of another list: shared, or (bCopy) as copies; bClearFirst empties this
  // list first.
  STDMETHOD(AddFrom)(QX_IN IEnumPanelControlData* pSource, QX_IN BOOL bCopy, QX_IN BOOL bClearFirst) PURE;

 protected:
  ~IEnumPanelControlData() = default;
};
QX_DECLARE_IID(IEnumPanelControlData, 0x6C3A7D68, 0x5F6C, 0x11D3, 0xAD, 0x34, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
