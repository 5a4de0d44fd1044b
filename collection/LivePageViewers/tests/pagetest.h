// What the page tests share: a device's storage over the real template of its class, and a page
// of the class table opened on an object and closed again.
#pragma once

#include <gtest/gtest.h>

#include "hubx2page.h"
#include "qx/comobject.h"
#include "qxeditctl/qxeditctl.h"

namespace livepageviewers_test {

// A device's storage: the template of the class as it is, the templates handed back counted.
template <class Template>
class TemplateStorage final : public qx::ComObject<TemplateStorage<Template>, IDataStorage> {
 public:
  TemplateStorage(REFCLSID clsid, REFIID iid) {
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, templ.put_void());
  }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    return templ ? templ->QueryInterface(riid, ppv) : E_FAIL;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return ++sets, S_OK; }
  qx::ComPtr<Template> templ;
  int sets = 0;
};

// A new page of the class table's class, bound to the object of the container and shown; page
// holds it. Null when the table has no such class.
template <class Page>
Page* openPage(REFCLSID clsid, IObjectContainer* container, const OBJID& target, qx::ComPtr<IUnknown>& page) {
  for (const tagFactoryData& row : livepageviewers::classTable()) {
    if (*row.pClsid != clsid) continue;
    TUnknown* object = nullptr;
    EXPECT_EQ(row.pfnCreate(nullptr, &object), S_OK);
    EXPECT_EQ(object->Init(), S_OK);
    EXPECT_EQ(object->NondelegatingQueryInterface(IID_IUnknown, page.put_void()), S_OK);
    object->NondelegatingRelease();
    auto* v = static_cast<Page*>(object);
    EXPECT_EQ(v->BindToObject(container, &target, 0), S_OK);
    EXPECT_EQ(v->Command(F_EO_SHOW), S_OK);
    return v;
  }
  return nullptr;
}

// The page unbound from its object and released.
inline void closePage(qx::ComPtr<IUnknown>& page) {
  if (!page) return;
  qx::ComPtr<IEditObject> eo;
  if (SUCCEEDED(page->QueryInterface(IID_IEditObject, eo.put_void()))) eo->UnbindFromObject();
  page.reset();
}

}  // namespace livepageviewers_test
