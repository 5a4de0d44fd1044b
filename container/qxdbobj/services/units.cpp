// The container's system of units (tnotation_current) and the unit convertibility object built
// from the unit group links.
#include "ZeltDict_DomainObjects/units.h"
#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/dispatch.h"
#include "services.h"

namespace qxdbobj {
namespace {

// The unit groups whose units are convertible among themselves, in the order they are given.
constexpr ULONG kConvertibleGroups[] = {13, 21, 22, 23};

class TDBSystemOfUnits final : public TUnknownT<TDBConnectableObject, IQX_SystemOfUnits> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IQX_SystemOfUnits) return ReturnInterface(static_cast<IQX_SystemOfUnits*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    m_diff.reset();
    TUnknownT::FinalRelease();
  }

  // The row goes in only when the table has none: the first system set on a container stays.
  STDMETHOD(SetCurrentSystem)(LONG nSystem) override {
    QX_DB_METHOD_BEGIN
    auto ds = WriteQuery(
        u"INSERT INTO TNOTATION_CURRENT ( NOTATION_TYPE_ID ) SELECT :p1 WHERE NOT EXISTS (SELECT * FROM "
        u"TNOTATION_CURRENT)");
    ARV::ThrowComError(ds->SetParamAsLong(u"p1", nSystem, FALSE), ds.get(), IID_IARVDataSet);
    ARV::ThrowComError(ds->Execute(), ds.get(), IID_IARVDataSet);
    return S_OK;
    QX_DB_METHOD_END(IID_IQX_SystemOfUnits)
  }

  // 1 when no system is stored or the database has no such table.
  STDMETHOD(GetCurrentSystem)(LONG* pSystem) override {
    if (!pSystem) return E_INVALIDARG;
    *pSystem = 1;
    QX_DB_METHOD_BEGIN
    auto ds = ReadQuery(u" SELECT * FROM TNOTATION_CURRENT ");
    HRESULT hr = ds->Open();
    if (hr == ARVDB_E_NOTABLE) return S_OK;
    ARV::ThrowComError(hr, ds.get(), IID_IARVDataSet);
    if (ds->EndOfFile() == S_FALSE) {
      LONG v = 1;
      if (ds->GetAsLONG(u"NOTATION_TYPE_ID", &v) == S_OK) *pSystem = v;
    }
    ds->Close();
    return S_OK;
    QX_DB_METHOD_END(IID_IQX_SystemOfUnits)
  }

  STDMETHOD(GetUnits)(IDispatch**) override { return E_NOTIMPL; }

  STDMETHOD(GetUnitsDiff)(REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    QX_DB_METHOD_BEGIN
    if (!m_diff) {
      qx::ComPtr<IZeltDict_SystemOfUnitsDiff> diff;
      HRESULT hr = CoCreateInstance(CLSID_SystemOfUnitsDiff, nullptr, CLSCTX_ALL, IID_IZeltDict_SystemOfUnitsDiff,
                                    diff.put_void());
      if (FAILED(hr)) return hr;
      // Kept only when built whole: a failed build is tried again by the next call.
      hr = Build(diff.get());
      if (FAILED(hr)) return hr;
      m_diff = diff;
    }
    return m_diff->QueryInterface(riid, ppv);
    QX_DB_METHOD_END(IID_IQX_SystemOfUnits)
  }

 private:
  HRESULT Build(IZeltDict_SystemOfUnitsDiff* diff) {
    auto ds = ReadQuery(u" SELECT unit_type_id  FROM TUNIT_TYPE_GROUP_LINKS where unit_group_type_id = ?p1 ");
    for (ULONG group : kConvertibleGroups) {
      ARV::ThrowComError(ds->SetParamAsULong(u"p1", group, FALSE), ds.get(), IID_IARVDataSet);
      ARV::ThrowComError(ds->Open(), ds.get(), IID_IARVDataSet);
      qx::ComPtr<IIntArray> units;
      HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_ALL, IID_IIntArray, units.put_void());
      if (FAILED(hr)) return hr;
      while (ds->EndOfFile() == S_FALSE) {
        ULONG unit = 0;
        ARV::ThrowComError(ds->GetAsULONG(u"unit_type_id", &unit), ds.get(), IID_IARVDataSet);
        hr = units->Add(unit);
        if (FAILED(hr)) return hr;
        if (ds->Next() != S_OK) break;
      }
      ds->Close();
      if (units->GetCount() == 0) continue;
      qx::ComPtr<IDispatch> list;
      hr = units->QueryInterface(IID_IDispatch, list.put_void());
      if (FAILED(hr)) return hr;
      hr = diff->AddConvertableGroup(static_cast<EN_UNIT_GROUPS_tag>(group), list.get());
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  qx::ComPtr<IZeltDict_SystemOfUnitsDiff> m_diff;
};

}  // namespace

HRESULT CreateDBSystemOfUnits(IUnknown* o, TUnknown** p) { return CreateFrameworkObject<TDBSystemOfUnits>(o, p); }

}  // namespace qxdbobj
