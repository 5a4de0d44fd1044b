// The client site a benchmark gives a control it hosts in a plain widget: the widget is the
// control's parent, and every request of the control succeeds without doing anything.
#pragma once

#include "qx/comobject.h"
#include "qxcontrol/qxcontrol.h"

namespace qxbench {

class HostSite final : public qx::ComObject<HostSite, IOleClientSite, IQxControlSite> {
 public:
  explicit HostSite(HWND parent) : parent_(parent) {}
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOTIMPL; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return S_OK; }
  HRESULT GetParentWidget(HWND* p) override {
    *p = parent_;
    return S_OK;
  }

 private:
  HWND parent_;
};

}  // namespace qxbench
