// Stand-ins of the container's parts that the exchange collector asks about, shared by its test
// and its inspection set fuzzer: a model variable's data event handler, an archive read of one
// row, and the reference data's system of units.
#pragma once

#include <vector>

#include "ZeltDict_DomainObjects/units.h"
#include "qx/comobject.h"
#include "qxbasecf/objref.h"
#include "qxdbobj/dbservices.h"
#include "qxdbobj/qxdbobj.h"

namespace qxcollectors_test {

// A model variable: its data event handler refers to the objects whose values it takes.
class Variable final : public qx::ComObject<Variable, IDataEventHandler> {
 public:
  std::vector<OBJID> targets;
  HRESULT Lock(BOOL) override { return S_OK; }
  DWORD Count() override { return static_cast<DWORD>(targets.size()); }
  HRESULT GetCount(DWORD* p) override { return *p = Count(), S_OK; }
  HRESULT OpenObject(DWORD, IUnknown*, REFIID, void**, DWORD) override { return E_NOTIMPL; }
  HRESULT GetText(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetName(DWORD, WSTRING_tag*) override { return E_NOTIMPL; }
  HRESULT GetObjid(DWORD i, OBJID* p) override { return *p = targets.at(i), S_OK; }
  HRESULT GetFlags(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetUserData(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetUserData(DWORD, DWORD) override { return E_NOTIMPL; }
  LPCWSTR Text(DWORD) override { return nullptr; }
  LPCWSTR Name(DWORD) override { return nullptr; }
  OBJID Objid(DWORD i) override { return targets.at(i); }
  DWORD Flags(DWORD) override { return 0; }
  DWORD UserData(DWORD) override { return 0; }
  LONG FindByName(LPCWSTR) override { return -1; }
  HRESULT Remove(DWORD) override { return E_NOTIMPL; }
  HRESULT Add(LPCWSTR, LPCWSTR, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT Clear() override { return E_NOTIMPL; }
  HRESULT GetObjectsInfo(DWORD, OBJINFO_tag*) override { return E_NOTIMPL; }
  HRESULT AdviseAll(ILocalEventHandler*, BOOL) override { return E_NOTIMPL; }
  HRESULT UnadviseAll() override { return E_NOTIMPL; }
  HRESULT RefreshData() override { return E_NOTIMPL; }
  HRESULT QueryCurrentData(DWORD, REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  DWORD IsDataChanged(DWORD) override { return 0; }
  HRESULT ResetDataChanged(DWORD) override { return E_NOTIMPL; }
};

// The archive's answer to a read of a time it holds: one row.
class OneRow final : public qx::ComObject<OneRow, ITrendDataIterator> {
 public:
  HRESULT Next(LONG, REFIID, void** ppv) override { return *ppv = nullptr, S_OK; }
  HRESULT Skip(LONG) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  HRESULT Clone(ITrendDataIterator**) override { return E_NOTIMPL; }
  HRESULT GetResultState(LONG* p) override { return *p = 1, S_OK; }
};

// The container's reference data: the current system's units difference.
class RefData final : public qx::ComObject<RefData, IQX_SystemOfUnits> {
 public:
  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
  HRESULT SetCurrentSystem(LONG) override { return S_OK; }
  HRESULT GetCurrentSystem(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetUnits(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetUnitsDiff(REFIID riid, void** ppv) override { return diff->QueryInterface(riid, ppv); }
};

}  // namespace qxcollectors_test
