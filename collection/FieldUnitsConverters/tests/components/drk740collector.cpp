// A stand-in of the DRK-740 collector object for the converter's tests in real containers: a
// container object class registered under the DRK-740 collector's class id whose data storage
// hands out the portable device template, made fresh for each object with the collector's regular
// transducer: no plug-and-play sensor, sensitivities 2.5 and 3.5, no unit (-1).
#include <cstring>

#include "qx/com.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxbasecf/contobj.h"
#include "qxbasecf/contobjt.h"  // AnswerInterface
#include "qxclass/qxclass.h"
#include "qxcollectors/collectors.h"
#include "qxcollectors/portabledev.h"

namespace {

class TStandInDrk740 final : public TUnknownContainerObject, public IDataStorage {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (AnswerInterface(riid, IID_IDataStorage, static_cast<IDataStorage*>(this), ppv)) return S_OK;
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }
  HRESULT GetTrend(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IQXPLPortableDevTemplate2) return E_NOINTERFACE;
    qx::ComPtr<IQXPLPortableDevTemplate2> t;
    HRESULT hr = CoCreateInstance(CLSID_QXPortableDevTemplate, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IQXPLPortableDevTemplate2, t.put_void());
    if (FAILED(hr)) return hr;
    if (!t->GetDescription() || !t->GetTransducers() || !t->GetSettings()) return E_FAIL;
    t->GetDescription()[4] = 11;  // the DRK-740
    const ULONG pnp = 0;
    const float sens1 = 2.5f, sens2 = 3.5f;
    const LONG unit = -1;
    std::memcpy(t->GetTransducers(), &pnp, 4);
    std::memcpy(t->GetSettings() + 2072, &sens1, 4);
    std::memcpy(t->GetSettings() + 2076, &sens2, 4);
    std::memcpy(t->GetSettings() + 2080, &unit, 4);
    *ppv = t.detach();
    return S_OK;
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_CollectorDRK740, nullptr, nullptr, u"DRK740", nullptr, CreateContainerObject<TStandInDrk740>, 0,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
