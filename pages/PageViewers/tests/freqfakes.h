// Container objects of the rotation frequency tests: element models, frequencies, points and
// parameters as the fake container opens them, and a reference-data object whose unit table
// holds the frequency units when asked for their group.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZeltValueObjects/ZeltValueObjects.h"
#include "qx/com.h"
#include "qx/comobject.h"
#include "qx/fakes/container.h"
#include "qxdbobj/dbservices.h"
#include "qxbasecf/objref.h"
#include "qxclass/nodes.h"
#include "qxclass/qxclass.h"
#include "qxcontsup/qxcontsup.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_model.h"
#include "qxdatcls/templates_settings.h"

namespace pvtest {

// One object of the model tree: its storage hands out real templates.
class FreqModelObject final : public qx::ComObject<FreqModelObject, IDataStorage, IEventSourceInfo, IObjectRefCollectionInit,
                                               IVariableChanging> {
 public:
  // The kind is fixed at construction and decides which template interface the object answers in
  // GetDataTemplate.
  enum Kind { Element, Frequency, Parameter };
  FreqModelObject(qx::fakes::FakeContainer* c, const OBJID& id, Kind kind) : container_(c), id_(id), kind_(kind) {}

  // ---- IDataStorage ----
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // A test can set failGet to make every read fail; it comes before the other checks.
    if (FAILED(failGet)) return failGet;
    CLSID cls = GUID_NULL;
    // Each kind answers for its own template interface and refuses others with E_NOINTERFACE. An
    // element offers the submachine template only while partOfMachine is set, which is how the
    // page's mode 2 is brought about.
    if (kind_ == Element && riid == IID_IModelTemplate) cls = CLSID_ModelTemplate;
    if (kind_ == Element && riid == IID_ISubMachineTemplate && partOfMachine) cls = CLSID_SubMachineTemplate;
    if (kind_ == Frequency && riid == IID_IModelVariableTemplate) cls = CLSID_ModelVariableTemplate;
    if (kind_ == Parameter && riid == IID_IParamTemplate) cls = CLSID_ParamTemplate;
    if (cls == GUID_NULL) return E_NOINTERFACE;
    // Every call builds a new template from the current fields, so a page that changes its copy
    // alters nothing here until it calls SetDataTemplate.
    qx::ComPtr<IStructTemplate> t;
    HRESULT hr = CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IStructTemplate, t.put_void());
    if (FAILED(hr)) return hr;
    // Room for 256 characters and the closing zero.
    char16_t name[257] = {};
    DWORD len = 0;
    container_->GetObjectName(&id_, 256, name, &len);
    t->SetName(name);
    t->SetComment(comment.c_str());
    qx::ComPtr<IParamTemplate> param;
    // Only a parameter template answers this interface, so the unit is skipped for the other
    // kinds.
    if (t->QueryInterface(IID_IParamTemplate, param.put_void()) == S_OK) param->GetPtr()->unit_type_id = unit;
    // Comes after the setters, so that filling the template doesn't count as a change.
    t->SetChanged(0);
    return t->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown* p) override {
    // Counted before the argument is checked, so a refused call counts too.
    ++sets;
    qx::ComPtr<IStructTemplate> t;
    if (!p || p->QueryInterface(IID_IStructTemplate, t.put_void()) != S_OK) return E_INVALIDARG;
    // Takes over the comment alone. The name stays with the container, and a rename has to go
    // there.
    comment = t->GetComment();
    return S_OK;
  }
  // ---- IEventSourceInfo ----
  HRESULT GetHandlerCount(DWORD* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetPersistentCount(DWORD* n) override {
    *n = subscribers;
    return S_OK;
  }
  // ---- IObjectRefCollectionInit ----
  HRESULT Init(IUnknown*, IUnknown*, IStorage*, const OBJID*, DWORD, LPCWSTR) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT DeleteData() override { return S_OK; }
  HRESULT GetData(OBJREF_COLLECTION_DATA_tag* data) override {
    std::vector<qx::ObjRefRow> rows;
    // The reference is given by its path only, with an invalid id, so the reader has to resolve
    // the path. An empty link gives a collection without rows.
    if (!link.empty()) rows.push_back({u"Source", link, 0, INVALID_OBJID});
    return qx::fillObjRefCollectionData(rows, false, data);
  }
  HRESULT SetData(const OBJREF_COLLECTION_DATA_tag*) override { return E_NOTIMPL; }
  HRESULT SetChangeNotify(IObjectRefCollectionChangeNotifyHandler*) override { return S_OK; }
  // ---- IVariableChanging ----
  HRESULT VariableChanged(const OBJID* source, const OBJID* base) override {
    // Both ids are copied through their pointers, so a missing source must arrive as INVALID_OBJID
    // and not as null.
    changes.emplace_back(*source, *base);
    return S_OK;
  }

  std::u16string comment;
  LONG unit = 0;
  bool partOfMachine = false;
  DWORD subscribers = 0;
  HRESULT failGet = S_OK;
  std::u16string link;  // the path of the first reference
  int sets = 0;
  std::vector<std::pair<OBJID, OBJID>> changes;

 private:
  // A plain pointer that holds no reference: the container must outlive the object.
  qx::fakes::FakeContainer* container_;
  OBJID id_;
  Kind kind_;
};

// The unit-type table of the frequency group (Hz and rpm) when the filter asks for group 13.
class FreqRefData final : public qx::ComObject<FreqRefData, IQueryRefData> {
 public:
  HRESULT QueryRefData(DWORD, DWORD, IUnknown* filter, REFGUID kind, void** ppv) override {
    *ppv = nullptr;
    ++queries;
    qx::ComPtr<IIntArray> groups;
    // Any request other than unit types for exactly one group is refused, so a page that asked
    // without the right filter would get no units at all.
    if (kind != REFDATA_UNIT_TYPES || !filter || filter->QueryInterface(IID_IIntArray, groups.put_void()) != S_OK ||
        groups->GetCount() != 1 || groups->Ary()[0] != 13)
      return E_INVALIDARG;
    // The caller receives its own reference through QueryInterface; a new table is made for each
    // query.
    return qx::fakes::makeUnitTable({{201, u"Hertz", u"Hz", 13}, {202, u"Revolutions", u"rpm", 13}})
        ->QueryInterface(kind, ppv);
  }
  int queries = 0;
};

}  // namespace pvtest
