// A monitoring formulas node for the calculated parameters' tests: a container object of the
// monitoring formulas class whose point setting is its own record id (the tag the container gave
// it). Registered after FormulaObjectsClass, it serves the class in the test's home.
#include "FormulaObjects/formulaclasses.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobjt.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates_point.h"

namespace {

class TStandInFormulas : public TUnknownContainerObject, public IDataStorage {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv)) return S_OK;
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetTrend(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qx::ComPtr<IPointTemplate> t;
    HRESULT hr =
        CoCreateInstance(CLSID_PointTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IPointTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    t->SetId(static_cast<LONG>(GetCreationData()->dwTag));
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }

 protected:
  TStandInFormulas() = default;
};

QX_CONTAINER_FINAL(TStandInFormulas);

const CLSID* const kNone[] = {nullptr};

CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_MonitoringFormulas, nullptr, kNone, u"Monitoring Formulas", nullptr,
     TStandInFormulasTStandInFormulas::Create, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
