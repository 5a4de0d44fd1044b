// Test-only. What the data access objects ask of their surroundings besides the container: the
// frequency unit group of the reference data (Hz 201, rpm 202, cpm 203) and the measurement
// database connection of a point's archive.
#pragma once

#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qxclass/qxclass.h"
#include "qxdbobj/dbobjects.h"

namespace qx::dao::testing {

constexpr LONG kUnitHz = 201, kUnitRpm = 202, kUnitCpm = 203;

// The frequency unit group: Hz, rpm and cpm in that order, laid out as the reference data hands
// it out.
inline qx::ComPtr<IODRefDataDescShortSymbol> frequencyUnits() {
  return qx::fakes::makeUnitTable(
      {{kUnitHz, u"Hertz", u"Hz", 13}, {kUnitRpm, u"Revolutions", u"rpm", 13}, {kUnitCpm, u"Cycles", u"cpm", 13}});
}

// The reference data as the frequency units are asked of it: the filter must be an IIntArray of
// the one unit group 13, else E_INVALIDARG. Records the language of every request; with
// requiredMode set (not -1) a request of another argument fails too.
class FrequencyRefData final : public qx::ComObject<FrequencyRefData, IQueryRefData> {
 public:
  std::vector<DWORD> languages;
  LONG requiredMode = -1;
  HRESULT QueryRefData(DWORD language, DWORD mode, IUnknown* filter, REFGUID kind, void** ppv) override {
    languages.push_back(language);
    qx::ComPtr<IIntArray> groups;
    if ((requiredMode != -1 && mode != static_cast<DWORD>(requiredMode)) || !filter ||
        FAILED(filter->QueryInterface(IID_IIntArray, groups.put_void())) || groups->GetCount() != 1 ||
        groups->Ary()[0] != 13)
      return E_INVALIDARG;
    return frequencyUnits()->QueryInterface(kind, ppv);
  }
};

// Hands out one connection (E_FAIL without one).
class ConnectionSource final : public qx::ComObject<ConnectionSource, IDBConnectionSource> {
 public:
  explicit ConnectionSource(IARVConnection* c) : connection_(c) {}
  HRESULT GetConnection(IARVConnection** pp) override {
    *pp = connection_.get();
    if (*pp) (*pp)->AddRef();
    return *pp ? S_OK : E_FAIL;
  }

 private:
  qx::ComPtr<IARVConnection> connection_;
};

}  // namespace qx::dao::testing
