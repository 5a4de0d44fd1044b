// A recording stand-in of the black-box record viewer control, registered at run time for
// CLSID_Brem2BBoxView (CoRegisterClassObject) while a FakeBBoxViewClass lives: it answers the
// hosting contract without a widget, records every manager call with what it was handed (the
// machine's and point's values are read at the Open calls), can be told to fail, and raises its
// events to the advised sinks. Header-only: it needs the user interface's interface headers,
// which the fakes library does not carry. GUI thread only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Brem2BBoxView/Brem2BBoxView.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/connpt.h"
#include "qx/ui/olecontrol.h"

namespace qx::fakes {

// What the controls of one registration saw and what they are to do.
struct FakeBBoxViewLog {
  // The calls in order: "Initialize", "OpenMachineView", "OpenPointView", "ClosePointView",
  // "CloseMachineView", "Finalize", "DoVerb -4" ...
  std::vector<std::string> calls;
  // The environment variable "BBoxViewer.Encoding" when each control was made ("" when unset).
  std::vector<std::string> encodings;
  ULONG initLcid = 0;
  bool initParams = false, initStorage = false;  // whether Initialize got a parameter object, a storage
  // The machine at OpenMachineView.
  ULONG company = 0, plant = 0, shop = 0, machine = 0;
  std::u16string path;
  // The point at OpenPointView.
  BYTE logicNum = 0;
  ULONG direction = 0;
  std::u16string suffix;
  int made = 0;   // controls created
  int alive = 0;  // controls not yet ended
  // Failures to play: creation, Initialize, the connection point's lookup and Advise.
  HRESULT createFailure = S_OK, initFailure = S_OK, findPointFailure = S_OK, adviseFailure = S_OK;
  bool withoutManager = false;      // the control does not answer IBrem2BBoxViewMgr
  bool throwOnOpenMachine = false;  // OpenMachineView throws std::runtime_error (a host's fault handling)
};

class FakeBBoxView final : public IOleObject,
                           public IBrem2BBoxView,
                           public IBrem2BBoxViewMgr,
                           public qx::ConnectionPointContainer {
 public:
  explicit FakeBBoxView(std::shared_ptr<FakeBBoxViewLog> log) : log_(std::move(log)) {
    events_ = &addConnectionPoint(DIID__IBrem2BBoxViewEvents);
    ++log_->made;
    ++log_->alive;
    const char* e = std::getenv("BBoxViewer.Encoding");
    log_->encodings.push_back(e ? e : "");
  }

  // Raises an event with its arguments in declaration order.
  HRESULT fire(DISPID id, std::initializer_list<VARIANT> args) { return events_->fireDispatch(id, args); }
  size_t connections() const { return events_->connectionCount(); }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleObject)
      *ppv = static_cast<IOleObject*>(this);
    else if (riid == IID_IBrem2BBoxView || riid == IID_IDispatch)
      *ppv = static_cast<IBrem2BBoxView*>(this);
    else if (riid == IID_IBrem2BBoxViewMgr && !log_->withoutManager)
      *ppv = static_cast<IBrem2BBoxViewMgr*>(this);
    else if (riid == IID_IConnectionPointContainer)
      *ppv = static_cast<IConnectionPointContainer*>(this);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) {
      --log_->alive;
      delete this;
    }
    return r;
  }

  // ---- IConnectionPointContainer ----
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (FAILED(log_->findPointFailure)) {
      if (ppCP) *ppCP = nullptr;
      return log_->findPointFailure;
    }
    HRESULT hr = ConnectionPointContainer::FindConnectionPoint(riid, ppCP);
    if (SUCCEEDED(hr) && FAILED(log_->adviseFailure)) {
      (*ppCP)->Release();
      *ppCP = new FailingPoint(this, log_->adviseFailure);
    }
    return hr;
  }

  // ---- IOleObject ----
  HRESULT SetClientSite(IOleClientSite* site) override { return site_ = site, S_OK; }
  HRESULT GetClientSite(IOleClientSite** pp) override {
    if (!pp) return E_POINTER;
    *pp = site_.get();
    if (*pp) (*pp)->AddRef();
    return S_OK;
  }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT Close(DWORD) override { return record("Close"), S_OK; }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override {
    record("DoVerb " + std::to_string(verb));
    return S_OK;
  }
  HRESULT EnumVerbs(IEnumOLEVERB** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* p) override { return p ? (*p = CLSID_Brem2BBoxView, S_OK) : E_POINTER; }
  HRESULT GetUserType(DWORD, LPOLESTR* pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT GetExtent(DWORD, SIZEL* p) override { return p ? (*p = SIZEL{}, S_OK) : E_POINTER; }
  HRESULT Advise(IAdviseSink*, DWORD* p) override { return p ? (*p = 0, E_NOTIMPL) : E_POINTER; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT GetMiscStatus(DWORD, DWORD* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IBrem2BBoxView (no type information) ----
  HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT get_Enabled(VARIANT_BOOL* p) override { return p ? (*p = enabled_, S_OK) : E_POINTER; }
  HRESULT put_Enabled(VARIANT_BOOL v) override { return enabled_ = v, S_OK; }

  // ---- IBrem2BBoxViewMgr ----
  HRESULT Initialize(IUnknown* params, IStorage* stg, ULONG lcid) override {
    record("Initialize");
    log_->initLcid = lcid;
    log_->initParams = params != nullptr;
    log_->initStorage = stg != nullptr;
    return log_->initFailure;
  }
  HRESULT Finalize(IStorage*) override { return record("Finalize"), S_OK; }
  HRESULT OpenMachineView(IUnknown* m, IStorage*) override {
    record("OpenMachineView");
    if (log_->throwOnOpenMachine) throw std::runtime_error("FakeBBoxView::OpenMachineView");
    qx::ComPtr<IBrem2BBoxView_Machine> machine;
    if (!m || FAILED(m->QueryInterface(IID_IBrem2BBoxView_Machine, machine.put_void()))) return E_INVALIDARG;
    machine->getCompanyID(&log_->company);
    machine->getPlantID(&log_->plant);
    machine->getShopID(&log_->shop);
    machine->getMachineID(&log_->machine);
    LPWSTR path = nullptr;
    machine->getBBoxDataPath(&path);
    log_->path = path ? path : u"";
    CoTaskMemFree(path);
    return S_OK;
  }
  HRESULT CloseMachineView(IStorage*) override { return record("CloseMachineView"), S_OK; }
  HRESULT OpenPointView(IUnknown* p, IStorage*) override {
    record("OpenPointView");
    qx::ComPtr<IBrem2BBoxView_Point> point;
    if (!p || FAILED(p->QueryInterface(IID_IBrem2BBoxView_Point, point.put_void()))) return E_INVALIDARG;
    point->getLogicNum(&log_->logicNum);
    point->getDirectionID(&log_->direction);
    LPWSTR suffix = nullptr;
    point->getSuffix(&suffix);
    log_->suffix = suffix ? suffix : u"";
    CoTaskMemFree(suffix);
    return S_OK;
  }
  HRESULT ClosePointView(IStorage*) override { return record("ClosePointView"), S_OK; }
  HRESULT Cancel() override { return record("Cancel"), S_OK; }

 private:
  // A connection point whose Advise fails (the others go to the real point).
  class FailingPoint final : public qx::ComObject<FailingPoint, IConnectionPoint> {
   public:
    FailingPoint(FakeBBoxView* owner, HRESULT failure) : owner_(owner), failure_(failure) {}
    HRESULT GetConnectionInterface(IID* p) override { return p ? (*p = DIID__IBrem2BBoxViewEvents, S_OK) : E_POINTER; }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** pp) override {
      return owner_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(pp));
    }
    HRESULT Advise(IUnknown*, DWORD* p) override { return p ? (*p = 0, failure_) : E_POINTER; }
    HRESULT Unadvise(DWORD) override { return CONNECT_E_NOCONNECTION; }
    HRESULT EnumConnections(IEnumConnections** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }

   private:
    qx::ComPtr<FakeBBoxView> owner_;
    HRESULT failure_;
  };

  ~FakeBBoxView() = default;
  void record(std::string call) { log_->calls.push_back(std::move(call)); }

  std::shared_ptr<FakeBBoxViewLog> log_;
  std::atomic<ULONG> refs_{0};
  qx::ConnectionPoint* events_;
  qx::ComPtr<IOleClientSite> site_;
  VARIANT_BOOL enabled_ = VARIANT_TRUE;
};

// Registers the stand-in for CLSID_Brem2BBoxView for the life of this object; the controls it
// makes share its log. The last control made is kept (one reference) for firing events.
class FakeBBoxViewClass {
 public:
  FakeBBoxViewClass() : log_(std::make_shared<FakeBBoxViewLog>()) {
    auto f = qx::makeObject<Factory>(this);
    hr_ = CoRegisterClassObject(CLSID_Brem2BBoxView, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~FakeBBoxViewClass() {
    last_.reset();
    if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
  }
  FakeBBoxViewClass(const FakeBBoxViewClass&) = delete;
  FakeBBoxViewClass& operator=(const FakeBBoxViewClass&) = delete;

  HRESULT result() const { return hr_; }
  FakeBBoxViewLog& log() { return *log_; }
  FakeBBoxView* last() const { return last_.get(); }
  void forgetLast() { last_.reset(); }

 private:
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(FakeBBoxViewClass* owner) : owner_(owner) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      if (FAILED(owner_->log_->createFailure)) return owner_->log_->createFailure;
      auto* v = new FakeBBoxView(owner_->log_);
      v->AddRef();
      qx::ComPtr<FakeBBoxView> held = qx::ComPtr<FakeBBoxView>::attach(v);
      const HRESULT hr = v->QueryInterface(riid, ppv);
      if (SUCCEEDED(hr)) owner_->last_ = held;
      return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    FakeBBoxViewClass* owner_;
  };

  std::shared_ptr<FakeBBoxViewLog> log_;
  qx::ComPtr<FakeBBoxView> last_;
  HRESULT hr_ = E_FAIL;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
