// A class library for the deletion tests: storage classes of the three deletable categories
// (waveform, spectrum and parameter data storage, phase, calculated-parameter and band-set
// processing, an absolute
// parameter region) and the machine class. Every object answers IDataStorage with a template whose
// database identifier is the number after the last '#' of its name (0 without one).
#include <string>

#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qxbasecf/classdll.h"
#include "qxclass/qxclass.h"
#include "qxdao/curveview.h"  // CLSID_CalculatedParam
#include "qxdatcls/templates.h"

namespace {

// A template that knows only its identifier.
class TIdTemplate final : public qx::ComObject<TIdTemplate, IStructTemplate> {
 public:
  // Only the identifier can be changed here; the other setters refuse with E_NOTIMPL and the text
  // getters return empty strings, never null.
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

// One class stands behind every row of g_classes, so served objects differ only in CLSID, category
// and name. The base keeps the path and the reference count, and this class adds the IDataStorage
// answer.
class TStoreObject final : public TUnknownContainerObject, public IDataStorage {
 public:
  // IDataStorage is caught before the base is asked, and the pointer handed out carries its own
  // reference. A null ppv skips this branch and is left to the base.
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDataStorage) {
      AddRef();
      *ppv = static_cast<IDataStorage*>(this);
      return S_OK;
    }
    return TUnknownContainerObject::NondelegatingQueryInterface(riid, ppv);
  }
  // The public IUnknown methods go straight to the nondelegating ones, so both bases share one
  // identity and one reference count.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return NondelegatingQueryInterface(riid, ppv); }
  ULONG AddRef() override { return NondelegatingAddRef(); }
  ULONG Release() override { return NondelegatingRelease(); }

  HRESULT GetTrend(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // Each call builds a new template, so a SetId on one that was handed out reaches neither this
  // object nor the next call.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    const std::u16string path = ObjectPath();
    LONG id = 0;
    size_t hash = path.rfind(u'#');
    // A path ending in "Wave#42" gives 42, "Wave#7b" gives 7 because reading stops at the first
    // character that is no digit, and "Wave#" gives 0. The search covers the whole path, so the
    // last '#' anywhere in it counts. The number has to fit a LONG.
    if (hash != std::u16string::npos)
      for (size_t i = hash + 1; i < path.size() && path[i] >= u'0' && path[i] <= u'9'; ++i) id = id * 10 + (path[i] - u'0');
    auto t = qx::makeObject<TIdTemplate>(id);
    // The query takes the caller's own reference, and an interface the template lacks comes back
    // as the query's failure.
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }
};

// The category lists end with a null pointer, so a further category goes before it.
const CATID* const kStorage[] = {&CATID_DataStorage, nullptr};
const CATID* const kProcessing[] = {&CATID_DataProcessing, nullptr};
const CATID* const kRegion[] = {&CATID_ParamRegion, nullptr};
const CATID* const kStructure[] = {&CATID_StructureNode, nullptr};

// The row of nulls closes the table; a new class has to be added above it.
CLASSDLL_ENTRY_tag g_classes[] = {
    {&CLSID_MachineNode, kStructure, nullptr, u"Machine", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&CLSID_RetentionWave, kStorage, nullptr, u"Wave", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&CLSID_RetentionSpectrum, kStorage, nullptr, u"Spectrum", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&CLSID_RetentionParam, kStorage, nullptr, u"Parameter", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr, nullptr},
    {&CLSID_CalcPhase, kProcessing, nullptr, u"CalcPhase", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&CLSID_CalculatedParam, kProcessing, nullptr, u"Calculated Param", nullptr, CreateContainerObject<TStoreObject>, 0,
     nullptr, nullptr},
    {&CLSID_CalcBandsSet, kProcessing, nullptr, u"CalcBandsSet", nullptr, CreateContainerObject<TStoreObject>, 0, nullptr,
     nullptr},
    {&CLSID_ParamRegionAbsVal, kRegion, nullptr, u"ParamRegionAbsVal", nullptr, CreateContainerObject<TStoreObject>, 0,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

QX_BASE_CLASS_DLL(g_classes)
