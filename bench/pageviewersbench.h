// Set-up shared by the page benchmarks: a bench home with the value objects and data classes
// registered, an offscreen application, and every check and message box answered without a
// person (a failed container call goes on, a box says OK); the data storage of their objects.
#pragma once

#include <QApplication>

#include <map>

#include "benchsupport.h"
#include "hrcheck.h"
#include "qx/comobject.h"
#include "qx/ui/messagebox.h"
#include "qxclass/qxclass.h"

namespace qxbench {

// The data storage of one object: a data template per interface, made by `make` and handed out as
// it is; a template handed back is dropped.
class PageBenchStorage final : public qx::ComObject<PageBenchStorage, IDataStorage> {
 public:
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto it = templates_.find(riid);
    return it == templates_.end() ? E_NOINTERFACE : it->second->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return S_OK; }
  // A new template of the class, kept for the interface; null when it cannot be made.
  template <class T>
  T* make(const CLSID& clsid, REFIID iid) {
    qx::ComPtr<T> t;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, t.put_void());
    if (t) templates_[iid] = qx::ComPtr<IUnknown>(static_cast<IUnknown*>(t.get()));
    return t.get();
  }

 private:
  std::map<GUID, qx::ComPtr<IUnknown>> templates_;
};

// The set-up, once per process: later calls do nothing.
inline void pageViewersSetUp(const char* name) {
  static bool done = false;
  if (done) return;
  done = true;
  benchHome(name);
  offscreenApp<QApplication>((std::string(name) + "_bench").c_str());
  registerComponent("ZeltValueObjects");
  registerComponent("qxdatcls");
  pageviewers::SetHrCheckPolicy([](const std::u16string&) { return pageviewers::HrDecision::GoOn; });
  pageviewers::SetHrCheckLog([](const std::u16string&) {});
  qx::ui::setMessageBoxAutoAnswer([](const qx::ui::MessageBoxOptions&) { return IDOK; });
}

}  // namespace qxbench
