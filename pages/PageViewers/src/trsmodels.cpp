// The transducer model catalogue.
#include "trsmodels.h"

#include <cstdio>
#include <unordered_set>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comptr.h"
#include "qx/text.h"
#include "qxclass/classids.h"
#include "qxclass/qxclass.h"
#include "qxcont/objcont.h"
#include "qxdatcls/refdata.h"
#include "qxdatcls/templates_transducer.h"
#include "qxdbobj/dbservices.h"
#include "qxfw/registry.h"

namespace pageviewers {
namespace {

// The transducer model template of a model object; null when it cannot be read.
qx::ComPtr<ITransducerModelTemplate> trsTemplateOf(IObjectContainer* container, const OBJID& id,
                                                   TrsCallFailure* failure = nullptr) {
  // Notes the call that failed and returns an empty pointer. A call that succeeded but delivered
  // nothing is recorded as E_NOINTERFACE, so the recorded result is a failure code in either case.
  auto fail = [&](const char16_t* call, HRESULT hr) {
    if (failure) *failure = {call, FAILED(hr) ? hr : E_NOINTERFACE};
    return qx::ComPtr<ITransducerModelTemplate>();
  };
  qx::ComPtr<IDataStorage> storage;
  HRESULT hr = container->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr) || !storage) return fail(u"OpenObject", hr);
  void* p = nullptr;
  hr = storage->GetDataTemplate(IID_ITransducerModelTemplate, &p);
  // attach takes over the reference even if the call failed. A template without a record counts as
  // unreadable, which lets callers use GetPtr() without testing it.
  auto t = qx::ComPtr<ITransducerModelTemplate>::attach(static_cast<ITransducerModelTemplate*>(p));
  if (FAILED(hr) || !t || !t->GetPtr()) return fail(u"GetDataTemplate", hr);
  return t;
}

// The models root: the container's global object of its class.
bool findTrsRoot(IObjectContainer* container, OBJID* root, HRESULT* result = nullptr) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  HRESULT hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void());
  if (SUCCEEDED(hr)) {
    qx::ObjInfoHolder info;
    hr = globals->GetGlobalObjectInfo(CLSID_TransducerModelsRootNode, F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
    if (SUCCEEDED(hr)) {
      for (DWORD i = 0; i < info->nCount; ++i) {
        // Entries of another class are passed over when the answer carries class ids. If no entry
        // remains, the result is E_HANDLE although the query itself succeeded.
        if (info->aClassId && info->aClassId[i] != CLSID_TransducerModelsRootNode) continue;
        *root = info->aObjectId[i];
        return true;
      }
      hr = E_HANDLE;
    }
  }
  // Written only on failure; a caller that gets true must not read it.
  if (result) *result = hr;
  return false;
}

// Each failure on the way ends in an empty pointer, so callers need a single test.
qx::ComPtr<IQueryRefData> openRefData(IUnknown* container) {
  qx::ComPtr<IObjectContainerGlobals> globals;
  qx::ComPtr<IQueryRefData> refData;
  if (!container || FAILED(container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void())) || !globals)
    return refData;
  if (FAILED(globals->OpenGlobalObject(CLSID_RefData, IID_IQueryRefData, refData.put_void()))) refData.reset();
  return refData;
}

}  // namespace

// ---- the model list ----

int TPointTrsModelList::Add(std::unique_ptr<tagPointTrsModel> model) {
  // Returns the new model's place, or -1 for a null model, so the list never holds null entries
  // and the loops over it need no check. aTypeIndex is not extended.
  if (!model) return -1;
  m_models.push_back(std::move(model));
  return static_cast<int>(m_models.size() - 1);
}

// Compares addresses, not contents: an equal copy of a model is not found.
int TPointTrsModelList::IndexOf(const tagPointTrsModel* model) const {
  for (size_t i = 0; i < m_models.size(); ++i)
    if (m_models[i].get() == model) return static_cast<int>(i);
  return -1;
}

// Ownership passes to the caller, and a caller that ignores the result destroys the model. Later
// models move down one place, but aTypeIndex is not adjusted; the caller has to do that.
std::unique_ptr<tagPointTrsModel> TPointTrsModelList::Remove(size_t index) {
  if (index >= m_models.size()) return nullptr;
  std::unique_ptr<tagPointTrsModel> model = std::move(m_models[index]);
  m_models.erase(m_models.begin() + static_cast<std::ptrdiff_t>(index));
  return model;
}

// Both go together, since the entries of aTypeIndex are places in m_models.
void TPointTrsModelList::Clear() {
  m_models.clear();
  aTypeIndex.clear();
}

// Gives the first id at or after the wanted one that no model in the list uses. With ids 1, 2 and
// 3 and 3 wanted, the result is 4. CreateModelObject replaces it with the stored id when it can
// read that back.
LONG TPointTrsModelList::ProvisionalId(LONG wanted) const {
  std::unordered_set<LONG> used;
  used.reserve(m_models.size());
  for (const auto& m : m_models) used.insert(m->nModelId);
  while (used.count(wanted)) ++wanted;
  return wanted;
}

// Replaces the list with the container's models. Pointers to earlier models become invalid, even
// when the load then fails. Without a container the list gets one placeholder entry, so it is not
// empty.
HRESULT TPointTrsModelList::Load(IObjectContainer* container) {
  Clear();
  if (!container) {
    auto none = std::make_unique<tagPointTrsModel>();
    none->nModelId = 1;
    none->sName = u"<none>";
    none->nType = 1;
    none->nUnit = 6;
    none->nOutputUnit = 8;
    Add(std::move(none));
    return S_OK;
  }
  OBJID root = INVALID_OBJID;
  // A container without the models root gets one here, named from the resources. It has no models
  // yet, so the list stays empty and the result is that of the creation.
  if (!findTrsRoot(container, &root)) {
    OBJID top = INVALID_OBJID;
    HRESULT hr = container->GetRootObject(&top);
    if (FAILED(hr)) return hr;
    TResLoader loader;
    const std::u16string name(loader.w(IDS_TRANSDUCER_MODELS).view());
    return container->CreateObject(&top, name.c_str(), &CLSID_TransducerModelsRootNode, INVALID_GUID, nullptr);
  }
  qx::ObjInfoHolder children;
  HRESULT hr = container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get());
  if (FAILED(hr)) return hr;
  m_models.reserve(children->nCount);
  std::vector<size_t> withoutId;
  for (DWORD i = 0; i < children->nCount; ++i) {
    if (children->aClassId[i] != CLSID_TransducerNode) continue;
    qx::ComPtr<ITransducerModelTemplate> t = trsTemplateOf(container, children->aObjectId[i]);
    if (!t) continue;  // a model that cannot be read is left out
    const TRANSDUCERMODELREC_tag* rec = t->GetPtr();
    auto model = std::make_unique<tagPointTrsModel>();
    model->nModelId = rec->transducer_model_id;
    model->sName = t->GetName();
    model->nType = rec->transducer_type_id;
    model->nUnit = rec->unit_type_id;
    model->nOutputUnit = rec->sence_unit_type_id;
    model->objid = children->aObjectId[i];
    // Taken before Add, when the list's size is still the place this model will get.
    if (model->nModelId == -1) withoutId.push_back(m_models.size());
    Add(std::move(model));
  }
  // A model stored without an id gets its place + 1 in memory, or the next id no other model has.
  if (!withoutId.empty()) {
    std::unordered_set<LONG> used;
    used.reserve(m_models.size());
    for (const auto& m : m_models)
      if (m->nModelId != -1) used.insert(m->nModelId);
    // Runs after all stored ids are known, so a made-up id cannot take one that is stored. With
    // ids 2, -1, -1 the second model wants 2 and gets 3, and the third wants 3 and gets 4.
    for (size_t place : withoutId) {
      LONG id = static_cast<LONG>(place) + 1;
      while (used.count(id)) ++id;
      m_models[place]->nModelId = id;
      used.insert(id);
    }
  }
  return S_OK;
}

// Records the places of the type's models in aTypeIndex and numbers them from 1 in nTypeRow, with
// 0 for the others. For types 3, 5, 3 and a filter of 3, aTypeIndex is {0, 2} and the rows are 1,
// 0, 2. An empty list returns before aTypeIndex is cleared.
int TPointTrsModelList::FilterByType(LONG type) {
  if (m_models.empty()) return 0;
  aTypeIndex.clear();
  for (size_t i = 0; i < m_models.size(); ++i) {
    tagPointTrsModel* m = m_models[i].get();
    if (m->nType == type) {
      aTypeIndex.push_back(static_cast<ULONG>(i));
      m->nTypeRow = static_cast<LONG>(aTypeIndex.size());
    } else {
      m->nTypeRow = 0;
    }
  }
  return static_cast<int>(aTypeIndex.size());
}

// Creates the object under the models root, writes type and units into its template, then reads
// the template again for the id. The model may come back with another name, id and objid, so
// callers should show its fields afresh.
HRESULT TPointTrsModelList::CreateModelObject(IObjectContainer* container, tagPointTrsModel* model,
                                              TrsCallFailure* failure) {
  TrsCallFailure local;
  // The local record stands in when the caller passed none, so the code below can note a failure
  // without testing the pointer.
  TrsCallFailure& f = failure ? *failure : local;
  f = {};
  if (!container || !model) return E_POINTER;
  OBJID root = INVALID_OBJID;
  HRESULT hr = S_OK;
  if (!findTrsRoot(container, &root, &hr)) {
    f = {u"GetGlobalObjectInfo", FAILED(hr) ? hr : E_HANDLE};
    Load(container);  // makes the root again; the model goes with the old list
    return f.hr;
  }
  OBJID id = INVALID_OBJID;
  for (int retry = 0;; ++retry) {
    hr = container->CreateObject(&root, model->sName.c_str(), &CLSID_TransducerNode, INVALID_GUID, &id);
    if (SUCCEEDED(hr)) break;
    // Only a taken name is worth another try. The count starts at 0, so there are at most
    // kMaxNameRetries + 1 attempts, and each retry changes model->sName itself.
    if (hr != kNameTaken || retry == kMaxNameRetries) {
      f = {u"CreateObject", hr};
      return hr;
    }
    NextDefaultModelName(model);
  }
  qx::ComPtr<IDataStorage> storage;
  hr = container->OpenObject(&id, nullptr, IID_IDataStorage, storage.put_void(), 0);
  if (FAILED(hr) || !storage) {
    f = {u"OpenObject", FAILED(hr) ? hr : E_NOINTERFACE};
    return f.hr;
  }
  void* p = nullptr;
  hr = storage->GetDataTemplate(IID_ITransducerModelTemplate, &p);
  auto t = qx::ComPtr<ITransducerModelTemplate>::attach(static_cast<ITransducerModelTemplate*>(p));
  if (FAILED(hr) || !t || !t->GetPtr()) {
    f = {u"GetDataTemplate", FAILED(hr) ? hr : E_NOINTERFACE};
    return f.hr;
  }
  TRANSDUCERMODELREC_tag* rec = t->GetPtr();
  rec->transducer_type_id = model->nType;
  rec->unit_type_id = model->nUnit;
  rec->sence_unit_type_id = model->nOutputUnit;
  // Marks exactly the three fields set above as changed before the template is stored.
  t->SetChanged(CH_TRANSDUCER_MODEL_transducer_type_id | CH_TRANSDUCER_MODEL_unit_type_id |
                CH_TRANSDUCER_MODEL_sence_unit_type_id);
  hr = storage->SetDataTemplate(t.get());
  if (FAILED(hr)) {
    f = {u"SetDataTemplate", hr};
    return hr;
  }
  // The template is fetched again because the id may be assigned while storing. If this read fails
  // the model keeps its provisional id and the call still succeeds, as the object already exists.
  t.reset();
  p = nullptr;
  hr = storage->GetDataTemplate(IID_ITransducerModelTemplate, &p);
  t = qx::ComPtr<ITransducerModelTemplate>::attach(static_cast<ITransducerModelTemplate*>(p));
  if (SUCCEEDED(hr) && t && t->GetPtr()) model->nModelId = t->GetPtr()->transducer_model_id;
  model->objid = id;
  return S_OK;
}

HRESULT TPointTrsModelList::DeleteModelObject(IObjectContainer* container, const tagPointTrsModel* model,
                                              TrsCallFailure* failure) {
  TrsCallFailure local;
  TrsCallFailure& f = failure ? *failure : local;
  f = {};
  if (!container || !model) return E_POINTER;
  OBJID target = model->objid;
  // A model without a valid objid is looked up by its model id among the root's children. If the
  // root, the children or a match is missing, the answer is S_FALSE and the failure record stays
  // empty.
  if (!qx::isValidObjid(target)) {
    OBJID root = INVALID_OBJID;
    if (!findTrsRoot(container, &root)) return S_FALSE;
    qx::ObjInfoHolder children;
    if (FAILED(container->EnumChildren(&root, F_OBJINFO_OBJID | F_OBJINFO_CLSID, children.get()))) return S_FALSE;
    for (DWORD i = 0; i < children->nCount && !qx::isValidObjid(target); ++i) {
      if (children->aClassId[i] != CLSID_TransducerNode) continue;
      qx::ComPtr<ITransducerModelTemplate> t = trsTemplateOf(container, children->aObjectId[i]);
      if (t && t->GetPtr()->transducer_model_id == model->nModelId) target = children->aObjectId[i];
    }
    if (!qx::isValidObjid(target)) return S_FALSE;
  }
  const HRESULT hr = container->DeleteObject(&target);
  if (FAILED(hr)) f = {u"DeleteObject", hr};
  return hr;
}

// Falls back to the first model when the id is unknown, so null means only that the list is empty.
// The list keeps ownership.
tagPointTrsModel* TPointTrsModelList::FindByIdOrFirst(LONG id) const {
  if (m_models.empty()) return nullptr;
  for (const auto& m : m_models)
    if (m->nModelId == id) return m.get();
  return m_models.front().get();
}

// Also falls back to the first model, so a result does not prove a match; ContainsObjid answers
// that question.
tagPointTrsModel* TPointTrsModelList::FindByObjid(const OBJID& objid) const {
  if (m_models.empty()) return nullptr;
  for (const auto& m : m_models)
    if (m->objid == objid) return m.get();
  return m_models.front().get();
}

bool TPointTrsModelList::ContainsObjid(const OBJID& objid) const {
  for (const auto& m : m_models)
    if (m->objid == objid) return true;
  return false;
}

// Makes the next numbered default name. With a prefix of "Model", "Model 4" skips six characters,
// reads 4 and becomes "Model 5". The start of the old name is skipped by length, not compared, and
// a name with no number at that point gives "Model 1".
void NextDefaultModelName(tagPointTrsModel* model) {
  if (!model) return;
  TResLoader loader;
  const std::u16string prefix(loader.w(IDS_TRANSDUCER_MODEL).view());
  int n = 0;
  const size_t skip = prefix.size() + 1;
  if (model->sName.size() > skip) {
    const std::string rest = qx::toUtf8(model->sName.substr(skip));
    if (std::sscanf(rest.c_str(), "%d", &n) != 1) n = 0;
  }
  // The largest int restarts the numbering at 1, since n + 1 would overflow.
  if (n == std::numeric_limits<int>::max()) n = 0;
  model->sName = prefix + u" " + qx::toUtf16(std::to_string(n + 1));
}

// ---- types and units ----

HRESULT TPointTrsTypeList::Load(IUnknown* container) {
  qx::ComPtr<IQueryRefData> refData = openRefData(container);
  if (!refData) return E_FAIL;
  qx::ComPtr<IUnknown> answer;
  HRESULT hr = refData->QueryRefData(TResLoader().Language(), 1, nullptr, REFDATA_TRANSDUCER_TYPES, answer.put_void());
  if (FAILED(hr)) return hr;
  qx::ComPtr<IODRefDataDesc> table;
  if (!answer || FAILED(answer->QueryInterface(IID_IODRefDataDesc, table.put_void())) || !table) return E_NOINTERFACE;
  // Everything that can fail comes before Clear, so a failed or empty answer leaves the earlier
  // types in place.
  if (table->GetCount() == 0) return S_FALSE;
  Clear(true);
  for (LONG id : kTrsTypeOrder) {
    // A row number at or past the count is taken as "not found".
    const ULONG row = table->FindId(id);
    const LPCWSTR name = row < table->GetCount() ? table->GetDesc(row) : nullptr;
    // A type the table lacks keeps its place, so the places stay those of the unit groups.
    Add(id, name ? wstrclass::wstring(name) : TNameList::ErrorEntry().name);
  }
  // Runs parallel to the types just added: the entry at a place is the unit group of the type at
  // that place, which the new model dialog relies on.
  aUnitGroup.assign(std::begin(kTrsTypeUnitGroups), std::end(kTrsTypeUnitGroups));
  return S_OK;
}

// Loads the units of one group, or all units for group -1. The list is cleared only once rows have
// arrived, so on a failure or an empty answer (S_FALSE) it keeps its former contents.
HRESULT LoadUnitsOfGroup(TNameList& list, LONG group, IUnknown* container) {
  qx::ComPtr<IQueryRefData> refData = openRefData(container);
  if (!refData) return E_FAIL;
  qx::ComPtr<IIntArray> filter;
  if (group != -1) {
    HRESULT hr = CoCreateInstance(CLSID_IntArray, nullptr, CLSCTX_INPROC_SERVER, IID_IIntArray, filter.put_void());
    if (FAILED(hr) || !filter) return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = filter->Add(static_cast<ULONG>(group));
    if (FAILED(hr)) return hr;
  }
  qx::ComPtr<IODRefDataDescShortSymbol> units;
  HRESULT hr = refData->QueryRefData(TResLoader().Language(), 1, filter.get(), REFDATA_UNIT_TYPES, units.put_void());
  if (FAILED(hr)) return hr;
  if (!units) return E_NOINTERFACE;
  const ULONG rows = units->GetCount();
  if (rows == 0) return S_FALSE;
  list.Clear(true);
  for (ULONG row = 0; row < rows; ++row) {
    const LPCWSTR name = units->GetDesc(row);
    // A unit without a name still gets an entry, with empty text, so its id can be found.
    list.Add(units->GetId(row), wstrclass::wstring(name ? name : u""));
  }
  return S_OK;
}

}  // namespace pageviewers
