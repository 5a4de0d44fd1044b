// Stand-ins of an object's data storage whose template answers only a text code, and counts
// how often the template was asked for: the machines and their owners of an inspection export.
#pragma once

#include <string>
#include <utility>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"

namespace treedesk_test {

class CodeTemplate final : public qx::ComObject<CodeTemplate, IStructTemplate> {
 public:
  explicit CodeTemplate(std::u16string t) : text(std::move(t)) {}
  std::u16string text;
  LONG GetId() override { return 0; }
  HRESULT SetId(LONG) override { return E_NOTIMPL; }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u""; }
  HRESULT SetName(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetTextCode() override { return text.c_str(); }
  HRESULT SetTextCode(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return E_NOTIMPL; }
  ULONG GetChanged() override { return 0; }
  HRESULT SetChanged(ULONG) override { return E_NOTIMPL; }
};

class CodeStorage final : public qx::ComObject<CodeStorage, IDataStorage> {
 public:
  explicit CodeStorage(std::u16string t) : tmpl(qx::makeObject<CodeTemplate>(std::move(t))) {}
  qx::ComPtr<CodeTemplate> tmpl;
  int opened = 0;
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override { return ++opened, tmpl->QueryInterface(riid, ppv); }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

}  // namespace treedesk_test
