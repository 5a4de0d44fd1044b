// The objects around the converters and the inspection writer of an online monitor, for their
// tests and those of the collector manager: the online device object of a fake container (its
// container-object interface, its event log and its data template), the container's
// inspection-processing object, and the plant nodes and measurement points the converters read.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "SurveySerial/SurveySerial.h"
#include "ZeltDict_DomainObjects/signal.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/classids.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/guids.h"
#include "qxdatcls/templates_machine.h"
#include "qxdatcls/templates_point.h"
#include "qxdatcls/templates_settings.h"

namespace qx::fakes {

// The online device object of a fake container: its information from the container, its
// default event log, and its data storage with the online device template.
class FakeDevice final : public qx::ComObject<FakeDevice, IUnknownContainerObject, IDataStorage> {
 public:
  static qx::ComPtr<FakeDevice> create(FakeContainer* c, const OBJID& id) {
    auto d = qx::makeObject<FakeDevice>();
    d->container_ = c;
    d->id_ = id;
    d->log = FakeEventLog::create();
    CoCreateInstance(CLSID_OnLineDeviceTemplate, nullptr, CLSCTX_INPROC_SERVER, IID_IOnLineDeviceTemplate,
                     d->templ.put_void());
    return d;
  }
  HRESULT GetObjectInfo(DWORD mask, OBJINFO_tag* info) override {
    return container_->GetObjectsInfo(&id_, 1, mask, info);
  }
  HRESULT QueryObject(REFCLSID clsid, REFIID riid, void** ppv) override {
    if (clsid == CLSID_EventLog) return log->QueryInterface(riid, ppv);
    if (clsid == CLSID_ObjectContainer) return container_->QueryInterface(riid, ppv);
    return E_INVALIDARG;
  }
  HRESULT GetObjectStatusCode(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetObjectStatusCode(DWORD) override { return E_NOTIMPL; }
  HRESULT ChildSetStatusCode(const OBJID*, DWORD) override { return E_NOTIMPL; }
  HRESULT UpdateProp() override { return S_OK; }
  HRESULT QueryEventLog(LPCSTR, REFIID riid, void** ppv) override { return log->QueryInterface(riid, ppv); }
  HRESULT GetTrend(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT PutData(IUnknown*, DWORD) override { return E_NOTIMPL; }
  // A copy of the template, as the device object hands it out.
  HRESULT GetDataTemplate(REFIID riid, void** ppv) override {
    if (!templ) return E_FAIL;
    return templ->QueryInterface(riid, ppv);
  }
  HRESULT SetDataTemplate(IUnknown*) override { return E_NOTIMPL; }

  qx::ComPtr<FakeEventLog> log;
  qx::ComPtr<IOnLineDeviceTemplate> templ;

 private:
  FakeContainer* container_ = nullptr;  // outlives the device in the tests
  OBJID id_ = INVALID_OBJID;
};

// The container's inspection-processing object: keeps the sets handed to it, answers E_PENDING
// `pending` times, then `done` (S_FALSE: stored with some of its points left out), and while
// processing sends a progress event of type `progress` (and the end,
// -1, on success when `endOnSuccess`) to its subscribers. It may be called from another thread
// than the test's; the test reads its fields once that thread's work has been reported.
class FakeProcessor final : public qx::ComObject<FakeProcessor, IProcessInspectionData, IEventSource> {
 public:
  static qx::ComPtr<FakeProcessor> create() { return qx::makeObject<FakeProcessor>(); }
  HRESULT Process(IUnknown* inspection) override {
    qx::ComPtr<IInspection2Data> d;
    if (!inspection || FAILED(inspection->QueryInterface(IID_IInspection2Data, d.put_void()))) return E_INVALIDARG;
    sets.push_back(d);
    fire(progress);
    if (pending > 0) {
      --pending;
      return E_PENDING;
    }
    if (endOnSuccess) fire(0xFFFFFFFFu);
    return done;
  }
  HRESULT Advise(IEventHandler* h, DWORD* cookie, DWORD, IUnknown*) override {
    if (!h || !cookie) return E_INVALIDARG;
    handlers.emplace_back(++next, qx::ComPtr<IEventHandler>(h));
    *cookie = next;
    ++advised;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    for (auto it = handlers.begin(); it != handlers.end(); ++it)
      if (it->first == cookie) {
        handlers.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT SetHandlerParam(DWORD, REFGUID, DWORD, DWORD) override { return S_OK; }

  void fire(DWORD type, IUnknown* data = nullptr) {
    auto copy = handlers;
    for (auto& h : copy) h.second->EvDataChanged(static_cast<IProcessInspectionData*>(this), type, data);
  }
  void terminate() {
    auto copy = handlers;
    for (auto& h : copy) h.second->EvSourceTerminated(static_cast<IProcessInspectionData*>(this));
  }

  int pending = 0;
  HRESULT done = S_OK;
  DWORD progress = 5;
  bool endOnSuccess = false;
  int advised = 0;
  std::vector<std::pair<DWORD, qx::ComPtr<IEventHandler>>> handlers;
  std::vector<qx::ComPtr<IInspection2Data>> sets;

 private:
  DWORD next = 0;
};

// The nodes of a plant in a fake container, each with a data storage holding its templates.
class FakePlant {
 public:
  explicit FakePlant(FakeContainer* c) : c_(c) {}

  // A node whose structure template (of class `tcls`) has the name and the text code.
  OBJID node(const OBJID& parent, const char16_t* name, const CLSID& cls, const CLSID& tcls, const char16_t* code) {
    const OBJID id = c_->add(parent, name, cls);
    auto s = qx::makeObject<FakeTemplateStorage>();
    if (auto* t = s->make<IStructTemplate>(tcls, IID_IStructTemplate)) {
      t->SetName(name);
      t->SetTextCode(code);
    }
    keep(id, s);
    return id;
  }
  // A measurement point (number, code, direction 1) with one item of class `child`: a waveform
  // (velocity 102, 1000 Hz and 1024 samples set, 1250 Hz and 2048 samples of the system,
  // averaging 2, 0.5, 4 and 3) or a parameter (in Hz).
  OBJID point(const OBJID& parent, const char16_t* code, LONG number, const CLSID& child) {
    const OBJID id = c_->add(parent, code, CLSID_PointNode);
    auto s = qx::makeObject<FakeTemplateStorage>();
    s->make<IPtLinkTemplate>(CLSID_PtLinkTemplate, IID_IPtLinkTemplate)->GetPtr()->point_number = number;
    auto* pt = s->make<IPointTemplate>(CLSID_PointTemplate, IID_IPointTemplate);
    pt->GetPtr()->direction_type_id = 1;
    pt->SetTextCode(code);
    keep(id, s);
    const OBJID item = c_->add(id, u"item", child);
    auto is = qx::makeObject<FakeTemplateStorage>();
    if (child == CLSID_RetentionWave) {
      WAVEREC_tag* w = is->make<IWaveTemplate>(CLSID_WaveTemplate, IID_IWaveTemplate)->GetPtr();
      w->unit_type_id = 102;
      w->high_frequency = 1000;
      w->samples = 1024;
      w->high_frequency_system = 1250;
      w->samples_system = 2048;
      w->average_type_id = 2;
      w->average_attenuation = 0.5f;
      w->average_number = 4;
      w->average_sync_type_id = 3;
    } else {
      is->make<IParamTemplate>(CLSID_ParamTemplate, IID_IParamTemplate)->GetPtr()->unit_type_id = 201;
      is->make<IZeltDict_ParamProp>(CLSID_ParamProp, IID_IZeltDict_ParamProp);
    }
    keep(item, is);
    return id;
  }
  // The data storage of a node made here.
  FakeTemplateStorage* storage(const OBJID& id) {
    auto it = storages_.find(id.offset);
    return it == storages_.end() ? nullptr : it->second.get();
  }
  IStructTemplate* structOf(const OBJID& id) {
    qx::ComPtr<IStructTemplate> t;
    if (auto* s = storage(id)) s->GetDataTemplate(IID_IStructTemplate, t.put_void());
    return t.get();  // held by the storage
  }
  void clear() { storages_.clear(); }

 private:
  void keep(const OBJID& id, const qx::ComPtr<FakeTemplateStorage>& s) {
    c_->setInstance(id, static_cast<IDataStorage*>(s.get()));
    storages_[id.offset] = s;
  }
  FakeContainer* c_;  // outlives the plant
  std::map<ULONG, qx::ComPtr<FakeTemplateStorage>> storages_;
};

}  // namespace qx::fakes
