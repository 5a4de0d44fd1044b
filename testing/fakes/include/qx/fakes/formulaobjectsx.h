// A recording stand-in of the formula editor control, registered at run time for
// CLSID_FormulaObjectsX (CoRegisterClassObject) while a FakeFormulaObjectsXClass lives: it answers
// the hosting contract without a widget, records every manager call with what Initialize was
// handed, and answers Initialize, IsDirty, Lock and Unlock as scripted. Header-only: it needs the
// user interface's interface headers, which the fakes library does not carry. GUI thread only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "FormulaObjectsX/FormulaObjectsX.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/ui/olecontrol.h"

namespace qx::fakes {

// What the controls of one registration saw and what they are to answer.
struct FakeFormulaObjectsXLog {
  // The calls in order: "Initialize", "IsDirty", "Lock", "Unlock", "Finalize", "DoVerb -4",
  // "DoVerb -3", "Close".
  std::vector<std::string> calls;
  // What the last Initialize was handed.
  LONG mode = -1;
  qx::ComPtr<IUnknown> params, unitTypeGroups, treeNode;
  bool selectorTreeNode = false;  // whether the fifth node was given
  LONG_PTR module = 0;
  LONG language = 0;
  int made = 0;   // controls created
  int alive = 0;  // controls not yet ended
  // The answers: creation, Initialize, IsDirty, Lock, Unlock.
  HRESULT createFailure = S_OK, initResult = S_OK, dirtyResult = S_FALSE, lockResult = S_OK, unlockResult = S_OK;
  bool withoutManager = false;  // the control does not answer IFormulaObjectsX_Mgr
};

class FakeFormulaObjectsX final : public IOleObject, public IFormulaObjectsX_Mgr {
 public:
  explicit FakeFormulaObjectsX(std::shared_ptr<FakeFormulaObjectsXLog> log) : log_(std::move(log)) {
    ++log_->made;
    ++log_->alive;
  }

  // ---- IUnknown ----
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IOleObject)
      *ppv = static_cast<IOleObject*>(this);
    else if ((riid == IID_IFormulaObjectsX_Mgr || riid == IID_IDispatch ||
              riid == IID_IZeltCommon_UI_ToolBarButtonsProp) &&
             !log_->withoutManager)
      *ppv = static_cast<IFormulaObjectsX_Mgr*>(this);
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
  HRESULT GetUserClassID(CLSID* p) override { return p ? (*p = CLSID_FormulaObjectsX, S_OK) : E_POINTER; }
  HRESULT GetUserType(DWORD, LPOLESTR* pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT GetExtent(DWORD, SIZEL* p) override { return p ? (*p = SIZEL{}, S_OK) : E_POINTER; }
  HRESULT Advise(IAdviseSink*, DWORD* p) override { return p ? (*p = 0, E_NOTIMPL) : E_POINTER; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_POINTER; }
  HRESULT GetMiscStatus(DWORD, DWORD* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IDispatch (no type information) and the tool bar properties ----
  HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT put_BtnTextStyle(ULONG) override { return E_NOTIMPL; }
  HRESULT get_BtnTextStyle(ULONG*) override { return E_NOTIMPL; }
  HRESULT put_BtnImageSize(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_BtnImageSize(VARIANT_BOOL*) override { return E_NOTIMPL; }

  // ---- IFormulaObjectsX_Mgr ----
  HRESULT Initialize(LONG mode, IUnknown* params, IUnknown* groups, IUnknown* tree, IUnknown* selector,
                     LONG_PTR module, LONG language) override {
    record("Initialize");
    log_->mode = mode;
    log_->params = qx::ComPtr<IUnknown>(params);
    log_->unitTypeGroups = qx::ComPtr<IUnknown>(groups);
    log_->treeNode = qx::ComPtr<IUnknown>(tree);
    log_->selectorTreeNode = selector != nullptr;
    log_->module = module;
    log_->language = language;
    return log_->initResult;
  }
  HRESULT IsDirty() override { return record("IsDirty"), log_->dirtyResult; }
  HRESULT Lock() override { return record("Lock"), log_->lockResult; }
  HRESULT Unlock() override { return record("Unlock"), log_->unlockResult; }
  HRESULT Finalize() override { return record("Finalize"), S_OK; }

 private:
  ~FakeFormulaObjectsX() = default;
  void record(std::string call) { log_->calls.push_back(std::move(call)); }

  std::shared_ptr<FakeFormulaObjectsXLog> log_;
  std::atomic<ULONG> refs_{0};
  qx::ComPtr<IOleClientSite> site_;
};

// Registers the stand-in for CLSID_FormulaObjectsX for the life of this object; the controls it
// makes share its log.
class FakeFormulaObjectsXClass {
 public:
  FakeFormulaObjectsXClass() : log_(std::make_shared<FakeFormulaObjectsXLog>()) {
    auto f = qx::makeObject<Factory>(log_);
    hr_ = CoRegisterClassObject(CLSID_FormulaObjectsX, f.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  ~FakeFormulaObjectsXClass() {
    if (SUCCEEDED(hr_)) CoRevokeClassObject(cookie_);
  }
  FakeFormulaObjectsXClass(const FakeFormulaObjectsXClass&) = delete;
  FakeFormulaObjectsXClass& operator=(const FakeFormulaObjectsXClass&) = delete;

  HRESULT result() const { return hr_; }
  FakeFormulaObjectsXLog& log() { return *log_; }

 private:
  class Factory final : public qx::ComObject<Factory, IClassFactory> {
   public:
    explicit Factory(std::shared_ptr<FakeFormulaObjectsXLog> log) : log_(std::move(log)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      if (FAILED(log_->createFailure)) return log_->createFailure;
      auto* v = new FakeFormulaObjectsX(log_);
      v->AddRef();
      const HRESULT hr = v->QueryInterface(riid, ppv);
      v->Release();
      return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

   private:
    std::shared_ptr<FakeFormulaObjectsXLog> log_;
  };

  std::shared_ptr<FakeFormulaObjectsXLog> log_;
  HRESULT hr_ = E_FAIL;
  DWORD cookie_ = 0;
};

}  // namespace qx::fakes
