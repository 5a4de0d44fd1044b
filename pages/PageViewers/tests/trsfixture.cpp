/*
 * Stands in for the storage and the reference data behind the transducer dialogs, while the
 * templates and the type table are real components created through COM. A model's record is copied
 * into a template when it is read and back out of it when it is saved. Models reach the container
 * either through addModel(), with a storage made in advance, or from the code under test, in which
 * case the opener makes the storage on demand. Both ways enter the storage in one map, where a
 * test finds it by object id, and share one counter for new ids.
 */
#include "trsfixture.h"

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/fakes/container.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxdatcls/refdata.h"
#include "qxdbobj/dbservices.h"

namespace pvtest {

HRESULT TrsStorage::GetDataTemplate(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (FAILED(failGet)) return failGet;
  if (riid != IID_ITransducerModelTemplate) return E_NOINTERFACE;
  qx::ComPtr<ITransducerModelTemplate> t;
  HRESULT hr = CoCreateInstance(CLSID_TransducerModelTemplate, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITransducerModelTemplate, t.put_void());
  if (FAILED(hr)) return hr;
  t->SetName(name.c_str());
  *t->GetPtr() = rec;
  // The flags are cleared after the name and the record are filled in, so those raised later come
  // from the page's own changes.
  t->SetChanged(0);
  *ppv = t.detach();
  return S_OK;
}

HRESULT TrsStorage::SetDataTemplate(IUnknown* pTemplate) {
  qx::ComPtr<ITransducerModelTemplate> t;
  if (!pTemplate || pTemplate->QueryInterface(IID_ITransducerModelTemplate, t.put_void()) != S_OK) return E_INVALIDARG;
  // The flags are recorded for each save, but the record is taken over as a whole whatever they
  // say. The name in the template is not copied.
  changes.push_back(t->GetChanged());
  rec = *t->GetPtr();
  // A negative id marks a new model. The first one saved gets 100 and leaves the counter at 101; a
  // model that has an id keeps it.
  if (rec.transducer_model_id < 0) rec.transducer_model_id = (*nextId_)++;
  return S_OK;
}

HRESULT TrsRefData::QueryRefData(DWORD, DWORD, IUnknown* pFilter, REFGUID kind, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (FAILED(fail)) return fail;
  if (kind == REFDATA_TRANSDUCER_TYPES) {
    qx::ComPtr<IODRefDataDesc> table;
    HRESULT hr = CoCreateInstance(CLSID_ODRefDataDesc, nullptr, CLSCTX_INPROC_SERVER, IID_IODRefDataDesc,
                                  table.put_void());
    if (FAILED(hr)) return hr;
    for (const auto& [id, name] : types) table->Add(id, name.c_str());
    return table->QueryInterface(kind, ppv);
  }
  if (kind != REFDATA_UNIT_TYPES) return E_NOTIMPL;
  std::vector<LONG> groups;
  qx::ComPtr<IIntArray> filter;
  // A filter that is no integer array is treated like no filter at all, and every unit is
  // returned. With group 21, only "m/s2" and "g" are.
  if (pFilter && SUCCEEDED(pFilter->QueryInterface(IID_IIntArray, filter.put_void())))
    for (ULONG i = 0; i < filter->GetCount(); ++i) groups.push_back(static_cast<LONG>(filter->Ary()[i]));
  // Only the first group of a question is recorded, even if several were asked for.
  groupsAsked.push_back(groups.empty() ? -1 : groups[0]);
  // A unit's name serves as both its description and its short name.
  std::vector<qx::fakes::UnitRow> rows;
  for (const TrsUnitRow& u : units)
    if (groups.empty() || std::find(groups.begin(), groups.end(), u.group) != groups.end())
      rows.push_back({u.id, u.name, u.name, u.group});
  auto table = qx::fakes::makeUnitTable(std::move(rows));
  return table->QueryInterface(kind, ppv);
}

void TrsTest::SetUpTestSuite() {
  // Registration has to come before the first CoCreateInstance of a template or table. It runs
  // once for the suite.
  registerTemplates();
  ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath("ZeltValueObjects").string()}), 0);
}

void TrsTest::SetUp() {
  PageTest::SetUp();
  // The ids have a gap at 6 and their order differs from that of the list box, so code that mixes
  // up ids and places fails in the tests.
  refData->types = {{1, u"Any"}, {2, u"Proximity probe"}, {3, u"Accelerometer"}, {4, u"Velocity sensor"},
                    {5, u"Tachometer"}, {7, u"Thermometer"}, {8, u"Pressure sensor"}};
  refData->units = {{101, 21, u"m/s2"}, {111, 21, u"g"},  {102, 22, u"mm/s"}, {103, 23, u"um"},
                    {201, 13, u"Hz"},   {202, 13, u"rpm"}, {104, 24, u"mV"}};
  container->setGlobal(CLSID_RefData, static_cast<IQueryRefData*>(refData.get()));
  root = container->add(container->root(), u"Transducer models", CLSID_TransducerModelsRootNode);
  container->setGlobalId(CLSID_TransducerModelsRootNode, root);
  // This serves model objects that have no storage yet, such as those the editor creates. The new
  // storage is registered as the object's instance, so its record is kept for later calls.
  container->setOpener(CLSID_TransducerNode, [this](const CREATEDATA_tag& cd, REFIID riid, void** ppv) {
    auto s = TrsStorage::create(&nextId);
    char16_t name[256] = {};
    DWORD length = 0;
    container->GetObjectName(&cd.objid, 256, name, &length);
    // The reported length is limited to 255, the characters the buffer holds beside its
    // terminator.
    s->name = std::u16string(name, std::min<DWORD>(length, 255));
    storages[cd.objid] = s;
    container->setInstance(cd.objid, static_cast<IDataStorage*>(s.get()));
    return s->QueryInterface(riid, ppv);
  });
}

// The given id is stored as it is and does not move the counter, so tests should stay below 100 to
// keep clear of the ids given to new models. The pointer handed out is not counted; the map keeps
// the storage alive.
OBJID TrsTest::addModel(const char16_t* name, LONG id, LONG type, LONG unit, LONG output, TrsStorage** storage) {
  const OBJID obj = container->add(root, name, CLSID_TransducerNode);
  auto s = TrsStorage::create(&nextId);
  s->name = name;
  s->rec = {id, type, unit, output};
  storages[obj] = s;
  container->setInstance(obj, static_cast<IDataStorage*>(s.get()));
  if (storage) *storage = s.get();
  return obj;
}

std::vector<std::u16string> TrsTest::storedNames() {
  qx::ObjInfoHolder info;
  // EXPECT is used because ASSERT returns without a value and would not compile in a function that
  // returns one.
  EXPECT_EQ(container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_NAME, info.get()), S_OK);
  return info.names();
}

}  // namespace pvtest
