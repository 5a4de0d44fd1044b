// The control stand-in (see standin.h). Its own source: the amplitude-phase control's header
// cannot meet the signal view control's in one unit.
#include "standin.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Zelt_TVO/Zelt_TVO.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/connpt.h"

namespace polarview_test {
namespace {

InitFault g_fault = InitFault::kNone;
int g_initCalls = 0;

class StandInControl final : public qx::ComObject<StandInControl, IZelt_TrackViewObject> {
 public:
  // The real control's own IUnknown, filled by the factory once this outer object exists. Until
  // then it is null, hence the test in queryOther.
  qx::ComPtr<IUnknown> inner;

  HRESULT GetTypeInfoCount(UINT* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override { return pp ? (*pp = nullptr, E_NOTIMPL) : E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT Init(IZadudAR_Init** pp) override {
    // Counted before the fault, so an Init that throws still shows in InitCalls.
    ++g_initCalls;
    if (g_fault == InitFault::kThrows) throw std::runtime_error("stand-in");
    return real()->Init(pp);
  }
  HRESULT Configuration(IZadudAR_Config** pp) override { return real()->Configuration(pp); }
  HRESULT Data(IZadudAR_Data** pp) override { return real()->Data(pp); }
  HRESULT Storage(IZadudAR_Storage** pp) override { return real()->Storage(pp); }
  HRESULT ViewProp(IZadudAR_ViewProp** pp) override { return real()->ViewProp(pp); }
  HRESULT UserProp(IZadudAR_UserProp** pp) override { return real()->UserProp(pp); }
  HRESULT Action(IZadudAR_Action** pp) override { return real()->Action(pp); }
  HRESULT Show() override { return real()->Show(); }
  HRESULT Hide() override { return real()->Hide(); }
  HRESULT ShutDown() override { return real()->ShutDown(); }

 private:
  // The aggregated control's own interface (its reference goes to the outer: given back at once).
  IZelt_TrackViewObject* real() {
    void* p = nullptr;
    inner->QueryInterface(IID_IZelt_TrackViewObject, &p);
    Release();
    return static_cast<IZelt_TrackViewObject*>(p);
  }
  // Passes the question on to the real control. QueryInterface adds a reference, which is given
  // back at once, so the pointer returned carries none; a refused interface gives null.
  void* queryOther(REFIID riid) override {
    void* p = nullptr;
    // Refused before the real control is asked, so a sink finds nowhere to connect while the other
    // interfaces still work.
    if (g_fault == InitFault::kNoEvents && riid == IID_IConnectionPointContainer) return nullptr;
    if (inner && SUCCEEDED(inner->QueryInterface(riid, &p))) static_cast<IUnknown*>(p)->Release();
    return p;
  }
};

class StandInFactory final : public qx::ComObject<StandInFactory, IClassFactory> {
 public:
  qx::ComPtr<IClassFactory> real;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto control = qx::makeObject<StandInControl>();
    HRESULT hr = real->CreateInstance(static_cast<IZelt_TrackViewObject*>(control.get()), IID_IUnknown,
                                      control->inner.put_void());
    if (FAILED(hr)) return hr;
    return control->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

ControlStandIn::ControlStandIn(InitFault fault) {
  g_fault = fault;
  g_initCalls = 0;
  auto factory = qx::makeObject<StandInFactory>();
  // The real factory has to be fetched before the registration below, since the same lookup could
  // afterwards find this factory and CreateInstance would call itself.
  EXPECT_EQ(CoGetClassObject(CLSID_Zelt_TrackViewObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory->real.put_void()),
            S_OK);
  EXPECT_EQ(CoRegisterClassObject(CLSID_Zelt_TrackViewObject, static_cast<IClassFactory*>(factory.get()),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
            S_OK);
}

ControlStandIn::~ControlStandIn() {
  if (cookie_) CoRevokeClassObject(cookie_);
  g_fault = InitFault::kNone;
}

int ControlStandIn::InitCalls() { return g_initCalls; }

}  // namespace polarview_test
