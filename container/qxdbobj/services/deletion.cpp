// Deleting measured data: value rows of a storage object by identity or all of them on the
// object's machine, and point or machine events by identity. Waveform and spectrum values are
// deleted through their data rows, which take their value and synchronisation rows with them.
#include <mutex>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comcat.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates.h"
#include "qxfw/conthelper.h"
#include "services.h"

namespace qxdbobj {
namespace {

// Where the values of a storage class live. listTable/listKey: what the identities of the list
// form name (for waveforms and spectra the data rows); empty listTable: the list form is refused.
// The object form deletes valueTable rows of the object's setting (settingColumn); dataTable and
// dataKey name the data rows that go with them.
struct StorageClass {
  GUID clsid;
  const char16_t* listTable;
  const char16_t* listKey;
  const char16_t* valueTable;
  const char16_t* settingColumn;
  const char16_t* dataTable;
  const char16_t* dataKey;
  bool nothing;  // a class whose objects hold no rows of their own
};

constexpr GUID G(uint32_t l, uint16_t w1, uint16_t w2, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                 uint8_t b5, uint8_t b6, uint8_t b7) {
  return GUID{l, w1, w2, {b0, b1, b2, b3, b4, b5, b6, b7}};
}

const StorageClass kStorageClasses[] = {
    // "Spectrum", "Envelope Spectrum", "CalcSpectrum"
    {CLSID_RetentionSpectrum, u"TSPECTRUM_DATA",
     u"SPECTRUM_DATA_ID", u"TSPECTRUM_VALUES", u"SPECTRUM_SETTING_ID", u"TSPECTRUM_DATA", u"SPECTRUM_DATA_ID", false},
    {CLSID_RetentionEnvSpectrum, u"TSPECTRUM_DATA",
     u"SPECTRUM_DATA_ID", u"TSPECTRUM_VALUES", u"SPECTRUM_SETTING_ID", u"TSPECTRUM_DATA", u"SPECTRUM_DATA_ID", false},
    {CLSID_CalcSpectrum, u"TSPECTRUM_DATA",
     u"SPECTRUM_DATA_ID", u"TSPECTRUM_VALUES", u"SPECTRUM_SETTING_ID", u"TSPECTRUM_DATA", u"SPECTRUM_DATA_ID", false},
    // "Wave"
    {CLSID_RetentionWave, u"TWAVE_DATA", u"WAVE_DATA_ID",
     u"TWAVE_VALUES", u"WAVE_SETTING_ID", u"TWAVE_DATA", u"WAVE_DATA_ID", false},
    // "Parameter", "CalcBand"
    {CLSID_RetentionParam, u"TPARAM_VALUES",
     u"PARAM_VALUE_ID", u"TPARAM_VALUES", u"PARAM_SETTING_ID", nullptr, nullptr, false},
    {CLSID_CalcBand, u"TPARAM_VALUES",
     u"PARAM_VALUE_ID", u"TPARAM_VALUES", u"PARAM_SETTING_ID", nullptr, nullptr, false},
    // "CalcPhase", "Calculated Param": no list form
    {CLSID_CalcPhase, nullptr, nullptr,
     u"TPARAM_VALUES", u"PARAM_SETTING_ID", nullptr, nullptr, false},
    {G(0x45A2B12C, 0xCCE0, 0x4F97, 0xB0, 0xB1, 0x31, 0x15, 0x57, 0xF2, 0x35, 0x88), nullptr, nullptr,
     u"TPARAM_VALUES", u"PARAM_SETTING_ID", nullptr, nullptr, false},
    // "ParamRegionAbsVal", "ParamRegionAbsDiff", "ParamRegionRelDiff", "ParamRegionLifeRem"
    {CLSID_ParamRegionAbsVal, u"TPARAM_REGION_VALUES",
     u"PARAM_REGION_VALUE_ID", u"TPARAM_REGION_VALUES", u"PARAM_REGION_ID", nullptr, nullptr, false},
    {CLSID_ParamRegionAbsDiff, u"TPARAM_REGION_VALUES",
     u"PARAM_REGION_VALUE_ID", u"TPARAM_REGION_VALUES", u"PARAM_REGION_ID", nullptr, nullptr, false},
    {CLSID_ParamRegionRelDiff, u"TPARAM_REGION_VALUES",
     u"PARAM_REGION_VALUE_ID", u"TPARAM_REGION_VALUES", u"PARAM_REGION_ID", nullptr, nullptr, false},
    {CLSID_ParamRegionLifeRem, u"TPARAM_REGION_VALUES",
     u"PARAM_REGION_VALUE_ID", u"TPARAM_REGION_VALUES", u"PARAM_REGION_ID", nullptr, nullptr, false},
    // "CalcBandsSet": holds nothing
    {CLSID_CalcBandsSet, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, true},
};

const StorageClass* storageClass(const GUID& clsid) {
  for (const StorageClass& c : kStorageClasses)
    if (c.clsid == clsid) return &c;
  return nullptr;
}

// The categories that admit an object to deletion.
const CATID kDeletableCategories[] = {CATID_DataStorage, CATID_DataProcessing, CATID_ParamRegion};

class TDBDeleteMachineInspection final : public TUnknownT<TDBConnectableObject, IDeleteMachineInspection> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IDeleteMachineInspection)
      return ReturnInterface(static_cast<IDeleteMachineInspection*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IDeleteMachineInspection ? S_OK : TUnknownT::InterfaceSupportsErrorInfo(riid);
  }

  STDMETHOD(SetContainer)(IObjectContainer* pContainer) override {
    m_container = pContainer;
    return S_OK;
  }

  STDMETHOD(DeleteMachineEvents)(IIntArray* pIds) override {
    if (!pIds) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    QX_DB_METHOD_BEGIN
    DeleteList(u"TMACHINE_EVENTS", u"MACHINE_EVENT_ID", pIds);
    return S_OK;
    QX_DB_METHOD_END(IID_IDeleteMachineInspection)
  }

  STDMETHOD(DeletePointEvents)(IIntArray* pIds) override {
    if (!pIds) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    QX_DB_METHOD_BEGIN
    DeleteList(u"TPOINT_EVENTS", u"POINT_EVENT_ID", pIds);
    return S_OK;
    QX_DB_METHOD_END(IID_IDeleteMachineInspection)
  }

  STDMETHOD(DeleteObjectValues)(const OBJID* pObject, IIntArray* pIds) override {
    if (!pObject) return E_INVALIDARG;
    std::lock_guard g(m_lock);
    IObjectContainer* container = m_container;
    if (!container) return E_FAIL;
    QX_DB_METHOD_BEGIN
    mconthelper::TObjectInfo info;
    HRESULT hr = container->GetObjectsInfo(pObject, 1, F_OBJINFO_OBJID | F_OBJINFO_CLSID | F_OBJINFO_FLAGS, &info);
    if (hr != S_OK) return hr;
    if (info.nCount != 1 || !info.aClassId || !info.aFlags) return E_UNEXPECTED;
    const GUID clsid = info.aClassId[0];
    const DWORD flags = info.aFlags[0];

    qx::ComPtr<ICatInformation> cats;
    hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                          cats.put_void());
    if (FAILED(hr)) return hr;
    if (cats->IsClassOfCategories(clsid, 3, kDeletableCategories, static_cast<ULONG>(-1), nullptr) != S_OK)
      return E_INVALIDARG;

    const StorageClass* sc = storageClass(clsid);
    if (pIds) {
      if (!sc) return E_INVALIDARG;
      if (sc->nothing) return S_OK;
      if (!sc->listTable) return E_INVALIDARG;
      DeleteList(sc->listTable, sc->listKey, pIds);
      return S_OK;
    }

    std::vector<OBJID> objects;
    hr = Collect(container, *pObject, flags, objects);
    if (FAILED(hr)) return hr;
    for (const OBJID& o : objects) {
      LONG setting = 0, machineId = 0;
      hr = DatabaseId(container, o, setting);
      if (FAILED(hr)) return hr;
      OBJID machine{};
      hr = container->FindSubParent(&o, &CLSID_MachineNode, nullptr, &machine);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) continue;  // under no machine: nothing of it to delete
      hr = DatabaseId(container, machine, machineId);
      if (FAILED(hr)) return hr;
      if (!sc) return E_INVALIDARG;
      if (sc->nothing) continue;
      DeleteOnMachine(*sc, setting, machineId);
    }
    return S_OK;
    QX_DB_METHOD_END(IID_IDeleteMachineInspection)
  }

 private:
  // The storage objects the object stands for: itself when it is a linked object without links
  // of its own, the objects it links to, or the objects linked from those.
  static HRESULT Collect(IObjectContainer* container, const OBJID& object, DWORD flags, std::vector<OBJID>& out) {
    mconthelper::TObjectInfo links;
    HRESULT hr = container->EnumLinks(&object, F_OBJINFO_OBJID, &links);
    if (FAILED(hr)) return hr;
    const bool linked = (flags & F_OBJ_LINKED) != 0;
    if (links.nCount == 0) {
      if (linked) out.push_back(object);
      return hr;
    }
    if (linked) {
      out.assign(links.aObjectId, links.aObjectId + links.nCount);
      return hr;
    }
    for (DWORD i = 0; i < links.nCount; ++i) {
      mconthelper::TObjectInfo second;
      if (FAILED(container->EnumLinks(&links.aObjectId[i], F_OBJINFO_OBJID, &second))) continue;
      out.insert(out.end(), second.aObjectId, second.aObjectId + second.nCount);
    }
    if (out.empty()) out.assign(links.aObjectId, links.aObjectId + links.nCount);
    return hr;
  }

  // The database identifier in the template of the object's data storage.
  static HRESULT DatabaseId(IObjectContainer* container, const OBJID& object, LONG& id) {
    qx::ComPtr<IDataStorage> storage;
    HRESULT hr = container->OpenObject(&object, nullptr, IID_IDataStorage, storage.put_void(), 0);
    if (FAILED(hr)) return hr;
    if (!storage) return E_NOINTERFACE;
    qx::ComPtr<IStructTemplate> tpl;
    hr = storage->GetDataTemplate(IID_IStructTemplate, tpl.put_void());
    if (FAILED(hr)) return hr;
    if (!tpl) return E_NOINTERFACE;
    id = tpl->GetId();
    return S_OK;
  }

  // "DELETE FROM <table> WHERE <key> IN (:ids)" with the identities bound as one list; nothing
  // for an empty list.
  void DeleteList(const char16_t* table, const char16_t* key, IIntArray* ids) {
    ULONG n = ids->GetCount();
    if (n == 0) return;
    const ULONG* a = ids->Ary();
    std::vector<LONG> values(n);
    for (ULONG i = 0; i < n; ++i) values[i] = static_cast<LONG>(a[i]);
    std::u16string sql = u"DELETE FROM " + std::u16string(table) + u" WHERE " + key + u" IN (:ids)";
    auto ds = WriteQuery(sql.c_str());
    BindLongList(ds.get(), u"ids", values);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    ds->Close();
  }

  // The values of the setting measured on the machine (and their data rows); the events stay.
  void DeleteOnMachine(const StorageClass& sc, LONG setting, LONG machine) {
    const std::u16string onMachine = u"point_event_id IN (SELECT point_event_id FROM TPOINT_EVENTS WHERE machine_id = :m)";
    std::u16string sql;
    if (sc.dataTable)
      sql = u"DELETE FROM " + std::u16string(sc.dataTable) + u" WHERE " + sc.dataKey + u" IN (SELECT " + sc.dataKey +
            u" FROM " + sc.valueTable + u" WHERE " + sc.settingColumn + u" = :s AND " + onMachine + u")";
    else
      sql = u"DELETE FROM " + std::u16string(sc.valueTable) + u" WHERE " + sc.settingColumn + u" = :s AND " + onMachine;
    auto ds = WriteQuery(sql.c_str());
    ARV::ThrowComError(ds->SetParamAsLong(u"s", setting, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->SetParamAsLong(u"m", machine, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    ds->Close();
  }

  std::mutex m_lock;
  IObjectContainer* m_container = nullptr;  // borrowed
};

}  // namespace

HRESULT CreateDBDeleteMachineInspection(IUnknown* o, TUnknown** p) {
  return CreateFrameworkObject<TDBDeleteMachineInspection>(o, p);
}

}  // namespace qxdbobj
