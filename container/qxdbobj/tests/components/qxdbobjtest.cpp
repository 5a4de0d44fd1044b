// A class library for the deletion tests: storage classes of the three deletable categories
// (waveform, spectrum and parameter data storage, phase and band-set processing, an absolute
// parameter region) and the machine class. Every object answers IDataStorage with a template whose
// database identifier is the number after the last '#' of its name (0 without one).
#include <string>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/templates.h"

namespace {

DEFINE_GUID(kMachine, 0x82275BE2, 0x4321, 0x11D3, 0xAD, 0x14, 0x00, 0x40, 0x95, 0xE1, 0xFB, 0x18);
DEFINE_GUID(kParameter, 0x7A94D403, 0xBD30, 0x11D3, 0xB4, 0xF1, 0x00, 0x80, 0x48, 0xD9, 0xEE, 0x54);
DEFINE_GUID(kCalcPhase, 0xFFC460E6, 0xC94B, 0x4E51, 0xB5, 0x03, 0xB9, 0xF0, 0xED, 0xE7, 0x99, 0x43);
DEFINE_GUID(kCalcBandsSet, 0xCD911591, 0xB167, 0x11D4, 0xBF, 0xA5, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);
DEFINE_GUID(kParamRegionAbsVal, 0x7C080192, 0x2509, 0x11D5, 0x80, 0x50, 0x00, 0x80, 0x48, 0xB7, 0x57, 0x7C);

// A template that knows only its identifier.
class TIdTemplate final : public qx::ComObject<TIdTemplate, IStructTemplate> {
 public:
  explicit TIdTemplate(LONG id) : id_(id) {}
  LONG GetId() override { return id_; }
  HRESULT SetId(LONG id) override {
    id_ = id;
    return S_OK;
  }
  LONG GetParentId() override { return -1; }
  HRESULT SetParentId(LONG) override { return E_NOTIMPL; }
  LPCWSTR GetName() override { return u""; }
  HRESULT SetName(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetTextCode() override { return u""; }
  HRESULT SetTextCode(LPCWSTR) override { return E_NOTIMPL; }
  LPCWSTR GetComment() override { return u""; }
  HRESULT SetComment(LPCWSTR) override { return E_NOTIMPL; }
  ULONG GetChanged() override { return 0; }
  HRESULT SetChanged(ULONG) override { return E_NOTIMPL; }

 private:
  LONG id_;
};

class TStoreObject final : public TUnknownContainerObject, public IDataStorage {
 public:
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDataStorage) {
      AddRef();
      *ppv = static_cast<IDataStorage*>(this);
      return S_OK;
    }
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
    const std::u16string path = ObjectPath();
    LONG id = 0;
    size_t hash = path.rfind(u'#');
    if (hash != std::u16string::npos)
      for (size_t i = hash + 1; i < path.size() && path[i] >= u'0' && path[i] <= u'9'; ++i) id = id * 10 + (path[i] - u'0');
    auto t = qx::makeObject<TIdTemplate>(id);
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

const CATID* const kStorage[] = {&CATID_DataStorage, nullptr};
const CATID* const kProcessing[] = {&CATID_DataProcessing, nullptr};
const CATID* const kRegion[] = {&CATID_ParamRegion, nullptr};
const CATID* const kStructure[] = {&CATID_StructureNode, nullptr};

CLASSDLL_ENTRY_tag g_classes[] = {
    {&kMachine, kStructure, nullptr, u"Machine", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&CLSID_Wave, kStorage, nullptr, u"Wave", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&CLSID_Spectrum, kStorage, nullptr, u"Spectrum", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&kParameter, kStorage, nullptr, u"Parameter", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&kCalcPhase, kProcessing, nullptr, u"CalcPhase", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&kCalcBandsSet, kProcessing, nullptr, u"CalcBandsSet", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&kParamRegionAbsVal, kRegion, nullptr, u"ParamRegionAbsVal", nullptr, CreateContainerObject<TStoreObject>, 0,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
