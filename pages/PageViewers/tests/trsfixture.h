// Fixture of the transducer model catalogue and its dialogs on the fake container: the models
// root with model objects whose storages hand out real transducer model templates, and reference
// data with the transducer types (a real table of qxdatcls) and unit types by unit group.
#pragma once

#include <map>
#include <vector>

#include "pagefixture.h"
#include "qxcont/objcont.h"
#include "qxdatcls/templates_transducer.h"
#include "trsmodels.h"

namespace pvtest {

// The storage of one model object: its record and name; a record stored with id -1 gets the next
// id of the fixture, as the database gives one.
class TrsStorage final : public qx::ComObject<TrsStorage, IDataStorage> {
 public:
  static qx::ComPtr<TrsStorage> create(LONG* nextId) { return qx::ComPtr<TrsStorage>::attach(new TrsStorage(nextId)); }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override;
  HRESULT SetDataTemplate(IUnknown* pTemplate) override;

  std::u16string name;
  TRANSDUCERMODELREC_tag rec{-1, -1, -1, -1};
  HRESULT failGet = S_OK;
  std::vector<ULONG> changes;

 private:
  explicit TrsStorage(LONG* nextId) : nextId_(nextId) {}
  LONG* nextId_;
};

struct TrsUnitRow {
  LONG id;
  LONG group;
  std::u16string name;
};

// IQueryRefData of the fixture: transducer types and unit types (filtered by the groups asked).
class TrsRefData final : public qx::ComObject<TrsRefData, IQueryRefData> {
 public:
  static qx::ComPtr<TrsRefData> create() { return qx::ComPtr<TrsRefData>::attach(new TrsRefData); }
  HRESULT QueryRefData(DWORD dwLanguage, DWORD dwArgument, IUnknown* pFilter, REFGUID kind, void** ppv) override;

  std::vector<std::pair<LONG, std::u16string>> types;
  std::vector<TrsUnitRow> units;
  HRESULT fail = S_OK;
  std::vector<LONG> groupsAsked;  // -1 for a question without a filter
};

class TrsTest : public PageTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // A model object below the root with its stored record.
  OBJID addModel(const char16_t* name, LONG id, LONG type, LONG unit, LONG output, TrsStorage** storage = nullptr);
  // The names of the model objects below the root, in the container's order.
  std::vector<std::u16string> storedNames();

  qx::ComPtr<TrsRefData> refData = TrsRefData::create();
  OBJID root;
  LONG nextId = 100;
  std::map<OBJID, qx::ComPtr<TrsStorage>, bool (*)(const OBJID&, const OBJID&)> storages{qx::objidLess};
};

}  // namespace pvtest
