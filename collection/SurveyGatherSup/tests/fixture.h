// The libraries of the tests registered into the test's installation, and the stand-ins of the
// objects around a converter: the online device object (its container-object interface, its
// event log and its data template) and the container's inspection-processing object.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SurveyGather/SurveyGather.h"
#include "SurveySerial/SurveySerial.h"
#include "qx/comobject.h"
#include "qx/comptr.h"
#include "qx/fakes/container.h"
#include "qx/fakes/objects.h"
#include "qx/testing.h"
#include "qxbasecf/qxbasecf.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/guids.h"
#include "qxcontsup/txtstruct.h"
#include "qxplatform.h"

namespace sgsup::test {

class Libraries : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    for (const char* lib : {"ZeltValueObjects", "ZeltDict_DomainObjects", "SurveySerial", "SurveyGatherDO",
                            "SurveyGatherSup"})
      ASSERT_EQ(qx::test::runRegsvr({"-s", qx::test::componentPath(lib).string()}), 0) << lib;
  }
  template <class I>
  static qx::ComPtr<I> make(REFCLSID clsid) {
    qx::ComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, QX_UUIDOF(I), p.put_void()), S_OK);
    return p;
  }
};

// The online device object of a fake container: its information from the container, its
// default event log, and its data storage with the online device template.
class FakeDevice final : public qx::ComObject<FakeDevice, IUnknownContainerObject, IDataStorage> {
 public:
  static qx::ComPtr<FakeDevice> create(qx::fakes::FakeContainer* c, const OBJID& id) {
    auto d = qx::makeObject<FakeDevice>();
    d->container_ = c;
    d->id_ = id;
    d->log = qx::fakes::FakeEventLog::create();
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

  qx::ComPtr<qx::fakes::FakeEventLog> log;
  qx::ComPtr<IOnLineDeviceTemplate> templ;

 private:
  qx::fakes::FakeContainer* container_ = nullptr;  // outlives the device in the tests
  OBJID id_ = INVALID_OBJID;
};

// The container's inspection-processing object: keeps the sets handed to it, answers E_PENDING
// `pending` times, and while processing sends a progress event of type `progress` (and the end,
// -1, on success when `endOnSuccess`) to its subscribers.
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
    return S_OK;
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
  DWORD progress = 5;
  bool endOnSuccess = false;
  int advised = 0;
  std::vector<std::pair<DWORD, qx::ComPtr<IEventHandler>>> handlers;
  std::vector<qx::ComPtr<IInspection2Data>> sets;

 private:
  DWORD next = 0;
};

}  // namespace sgsup::test
