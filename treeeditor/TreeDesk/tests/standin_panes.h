// Stand-in panes of the editor's main window, registered for the test under the pane classes
// ("TreoPages1.0", "TreoSimpleView1.0"): each records the calls it gets in one shared log
// ("pages1 SetFrame frame"), keeps its placement data (the library's own record) and shows a
// labelled widget as its control. The tree pane (the second TreoPages made) answers the frame
// lookups of its analysis page when one is given.
#pragma once

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "TreeDesk/TreeDesk.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/text.h"
#include "qxcont/objcont.h"
#include "qxdatcls/qxdatcls.h"

namespace treotest {

struct PaneLog {
  std::vector<std::string> calls;
  int made = 0;  // TreoPages made so far (1: object pages, 2: tree)
  HRESULT applyResult = S_OK;
  HRESULT listResult = S_OK;
  IEditObject* analysisPage = nullptr;  // answered by the tree pane's frame lookup
  // The last class list the object pages got.
  std::vector<GUID> classes;
  std::vector<DWORD> groups, priorities;
  std::function<void()> onUnbind;  // run by every pane's UnbindFromObject
};

class StandInPane final : public qx::ComObject<StandInPane, IEditObject, IObjectPages, IEditObjectFrame> {
 public:
  StandInPane(PaneLog* log, std::string name) : log_(log), name_(std::move(name)) {
    CoCreateInstance(CLSID_PanelControlData, nullptr, CLSCTX_INPROC_SERVER, IID_IPanelControlData,
                     reinterpret_cast<void**>(&data_));
  }
  ~StandInPane() {
    if (data_) data_->Release();
    delete control_.data();
  }
  const std::string& name() const { return name_; }
  IPanelControlData* data() const { return data_; }

  // ---- IEditObject ----
  HRESULT BindToObject(IObjectContainer*, const OBJID*, DWORD) override { return put("BindToObject"); }
  HRESULT UnbindFromObject() override {
    if (log_->onUnbind) log_->onUnbind();
    return put("UnbindFromObject");
  }
  HRESULT Command(DWORD code) override {
    put("Command " + std::to_string(code));
    if (code == F_EO_APPLY) return log_->applyResult;
    if (code == F_EO_UPDATECONTROL) place();
    return S_OK;
  }
  HRESULT GetControl(QWidget** pp, DWORD) override {
    if (!control_) {
      auto* label = new QLabel(QString::fromStdString(name_));
      label->setFrameStyle(QFrame::Box | QFrame::Plain);
      label->setAlignment(Qt::AlignCenter);
      control_ = label;
      control_->setObjectName(QString::fromStdString(name_));
    }
    *pp = control_.data();
    return S_OK;
  }
  HRESULT IsModified() override { return S_FALSE; }
  HRESULT SetFrame(IEditObjectFrame* frame, BOOL) override {
    frame_ = frame;
    return put(std::string("SetFrame ") + (frame ? "frame" : "null"));
  }
  HRESULT SetPanelControlData(IPanelControlData* d) override {
    return put(std::string("SetPanelControlData ") + (d ? "data" : "null"));
  }
  HRESULT GetPanelControlData(IPanelControlData** pp) override {
    put("GetPanelControlData");
    *pp = data_;
    if (data_) data_->AddRef();
    return data_ ? S_OK : E_FAIL;
  }
  HRESULT Reserved(DWORD) override { return S_OK; }

  // ---- IObjectPages ----
  HRESULT SetListCLSID(const GUID_BUFFER_tag* c, const DWORD_BUFFER_tag* g, const DWORD_BUFFER_tag* p) override {
    put("SetListCLSID " + std::to_string(c ? c->nCount : 0));
    if (name_ == "pages") {
      log_->classes.assign(c->aGuids, c->aGuids + c->nCount);
      log_->groups.assign(g->aValues, g->aValues + g->nCount);
      log_->priorities.assign(p->aValues, p->aValues + p->nCount);
      if (FAILED(log_->listResult)) return log_->listResult;
      return c->nCount ? S_OK : S_FALSE;
    }
    return S_OK;
  }
  LONG CreateViewer(GUID, GUID, void**) override { return 1; }
  HRESULT SetPageParam(DWORD) override { return S_OK; }
  HRESULT OnFrameEvent(IUnknown* data, DWORD code) override {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
    return put(std::string("OnFrameEvent ") + hex + (data ? " data" : " null"));
  }
  HRESULT ChildCommand(REFCLSID, DWORD) override { return S_OK; }

  // ---- IEditObjectFrame (the tree pane's own pages) ----
  HRESULT QueryObject(REFGUID service, REFIID riid, void** ppv) override {
    if (service == CLSID_TreoTreeAnalysis && log_->analysisPage) return log_->analysisPage->QueryInterface(riid, ppv);
    return frame_ ? frame_->QueryObject(service, riid, ppv) : E_NOINTERFACE;
  }
  HRESULT FindPanelObject(LPCWSTR, REFIID, void**) override { return E_FAIL; }
  HRESULT FindPanelControl(LPCWSTR, QWidget**, DWORD) override { return E_FAIL; }

 private:
  HRESULT put(const std::string& call) {
    log_->calls.push_back(name_ + " " + call);
    return S_OK;
  }
  // Places the control as the placement data says: a child of the named parent panel.
  void place() {
    if (!frame_ || !data_) return;
    LPCWSTR parent = data_->GetName(F_PCD_S_PARENTNAME);
    if (!parent || !*parent) return;
    QWidget* panel = nullptr;
    QWidget* control = nullptr;
    if (frame_->FindPanelControl(parent, &panel, 0) == S_OK && panel && GetControl(&control, 0) == S_OK) {
      control->setParent(panel);
      if (panel->layout()) panel->layout()->addWidget(control);
      control->show();
    }
  }

  PaneLog* log_;
  std::string name_;
  IPanelControlData* data_ = nullptr;
  IEditObjectFrame* frame_ = nullptr;
  QPointer<QWidget> control_;
};

// Makes the object pages, then the tree pane (TreoPages), or the view (TreoSimpleView).
class StandInFactory final : public qx::ComObject<StandInFactory, IClassFactory> {
 public:
  StandInFactory(PaneLog* log, bool view) : log_(log), view_(view) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    std::string name = "view";
    if (!view_) name = ++log_->made == 1 ? "pages" : log_->made == 2 ? "tree" : "pages" + std::to_string(log_->made);
    auto pane = qx::makeObject<StandInPane>(log_, name);
    return pane->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  PaneLog* log_;
  bool view_;
};

// Registers both classes while it lives.
class StandInPanes {
 public:
  explicit StandInPanes(PaneLog* log) {
    auto pages = qx::makeObject<StandInFactory>(log, false);
    auto view = qx::makeObject<StandInFactory>(log, true);
    CoRegisterClassObject(CLSID_TreoPages, pages.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &pagesCookie_);
    CoRegisterClassObject(CLSID_TreoSimpleView, view.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &viewCookie_);
  }
  ~StandInPanes() {
    if (pagesCookie_) CoRevokeClassObject(pagesCookie_);
    if (viewCookie_) CoRevokeClassObject(viewCookie_);
  }
  StandInPanes(const StandInPanes&) = delete;
  StandInPanes& operator=(const StandInPanes&) = delete;

 private:
  DWORD pagesCookie_ = 0;
  DWORD viewCookie_ = 0;
};

}  // namespace treotest
