// SurveyGatherDAO: hands a finished inspection to the container's inspection-processing object
// and follows the progress events of the hand-over. The subscription is held by a small sink
// object of its own, so that a source that keeps its handler never keeps the writer alive.
#include <atomic>
#include <memory>
#include <mutex>

#include "SurveySerial/SurveySerial.h"
#include "qx/comptr.h"
#include "qxbasecf/qxbasecf.h"
#include "qxclass/qxclass.h"
#include "qxcollectors/inspexchange.h"
#include "qxcont/objcont.h"
#include "qxcontsup/qxcontsup.h"
#include "qxcontsup/txtstruct.h"
#include "surveygathersup.h"

namespace sgsup {

namespace {

// What the writer and its sink share. The two 32-bit values are read and written whole.
struct Subscription {
  std::mutex lock;  // guards source and cookie
  qx::ComPtr<IEventSource> source;
  DWORD cookie = 0;
  std::atomic<LONG> lastEvent{0};

  // Unadvises outside the lock (the source may call back while it unadvises).
  void end() {
    qx::ComPtr<IEventSource> s;
    DWORD c = 0;
    {
      std::lock_guard g(lock);
      s = std::move(source);
      c = cookie;
      cookie = 0;
    }
    if (s) s->Unadvise(c);
  }
  bool active() {
    std::lock_guard g(lock);
    return static_cast<bool>(source);
  }
  HRESULT dataChanged(DWORD type, IUnknown* data) {
    if (data || !active()) return S_OK;
    if (type == 0xFFFFFFFFu)
      end();
    else
      lastEvent.store(static_cast<LONG>(type));
    return S_OK;
  }
  HRESULT terminated() {
    if (active()) end();
    return S_OK;
  }
};

class CSurveyGatherSink final : public TUnknownT<TUnknown, IEventHandler> {
 public:
  using TUnknownT::TUnknownT;
  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override {
    auto s = state_;
    return s ? s->dataChanged(type, data) : S_OK;
  }
  HRESULT EvSourceTerminated(IUnknown*) override {
    auto s = state_;
    return s ? s->terminated() : S_OK;
  }
  std::shared_ptr<Subscription> state_;
};

struct DaoInterfaces : ISurveyGatherDAO, IEventHandler, IAgregateableObjectConfig {};

class CSurveyGatherDAO final : public TUnknownT<TUnknown, DaoInterfaces> {
 public:
  using TUnknownT::TUnknownT;

  HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ISurveyGatherDAO) return ReturnInterface(static_cast<ISurveyGatherDAO*>(this), ppv);
    if (ppv && riid == IID_IEventHandler) return ReturnInterface(static_cast<IEventHandler*>(this), ppv);
    if (ppv && riid == IID_IAgregateableObjectConfig)
      return ReturnInterface(static_cast<IAgregateableObjectConfig*>(this), ppv);
    return TUnknownT::NondelegatingQueryInterface(riid, ppv);
  }
  void FinalRelease() override {
    state_->end();
    container_.reset();
    object_.reset();
    template_.reset();
    TUnknownT::FinalRelease();
  }

  // ---- ISurveyGatherDAO ----
  HRESULT WriteInspection(IUnknown* inspection) override {
    state_->end();
    written_.store(0);
    const HRESULT hr = handOver(inspection);
    // A set the processing object took is stored, also when it left some points out (S_FALSE,
    // each logged): the last result tells the caller only of a failure.
    lastResult_.store(SUCCEEDED(hr) ? S_OK : hr);
    return hr;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT IsWritten(LONG* written) override {
    if (!written) return E_POINTER;
    *written = written_.load();
    return S_OK;
  }
  HRESULT GetLastEvent(LONG* type) override {
    if (!type) return E_POINTER;
    *type = state_->lastEvent.load();
    return S_OK;
  }
  HRESULT GetLastResult(HRESULT* result, IUnknown**) override {
    if (!result) return E_POINTER;
    *result = lastResult_.load();
    return S_OK;
  }

  // ---- IEventHandler ----
  HRESULT EvDataChanged(IUnknown*, DWORD type, IUnknown* data) override { return state_->dataChanged(type, data); }
  HRESULT EvSourceTerminated(IUnknown*) override { return state_->terminated(); }

  // ---- IAgregateableObjectConfig ----
  HRESULT SetContainer(IObjectContainer* container) override {
    std::lock_guard g(lock_);
    container_ = qx::ComPtr<IObjectContainer>(container);
    return S_OK;
  }
  HRESULT SetObject(IUnknownContainerObject* object) override {
    std::lock_guard g(lock_);
    if (!object || !container_) return E_INVALIDARG;
    qx::ObjInfoHolder info;
    HRESULT hr = object->GetObjectInfo(F_OBJINFO_OBJID | F_OBJINFO_CLSID, info.get());
    if (FAILED(hr)) return hr;
    if (info->nCount < 1 || !info->aObjectId || !info->aClassId) return E_UNEXPECTED;
    qx::ComPtr<IDataStorage> storage;
    if (FAILED(hr = object->QueryInterface(IID_IDataStorage, storage.put_void()))) return hr;
    qx::ComPtr<IOnLineDeviceTemplate> t;
    if (FAILED(hr = storage->GetDataTemplate(IID_IOnLineDeviceTemplate, t.put_void()))) return hr;
    objectId_ = info->aObjectId[0];
    objectClass_ = info->aClassId[0];
    object_ = qx::ComPtr<IUnknownContainerObject>(object);
    template_ = std::move(t);
    return S_OK;
  }
  HRESULT SetReserved(IUnknown*) override { return S_OK; }

 private:
  HRESULT handOver(IUnknown* inspection) {
    if (!inspection) return E_INVALIDARG;
    qx::ComPtr<IInspection2Data> data;
    HRESULT hr = inspection->QueryInterface(IID_IInspection2Data, data.put_void());
    if (FAILED(hr)) return hr;
    qx::ComPtr<IObjectContainer> container;
    {
      std::lock_guard g(lock_);
      container = container_;
    }
    if (!container) return E_UNEXPECTED;
    qx::ComPtr<IObjectContainerGlobals> globals;
    if (FAILED(hr = container->QueryInterface(IID_IObjectContainerGlobals, globals.put_void()))) return hr;
    qx::ComPtr<IProcessInspectionData> process;
    if (FAILED(hr = globals->OpenGlobalObject(CLSID_XMLConverter, IID_IProcessInspectionData, process.put_void())))
      return hr;
    if (!process) return E_NOINTERFACE;
    qx::ComPtr<IEventSource> source;
    if (FAILED(hr = process->QueryInterface(IID_IEventSource, source.put_void()))) return hr;
    qx::ComPtr<IEventHandler> sink;
    if (FAILED(hr = makeSink(sink))) return hr;
    {
      // Set before Advise: a source may send its first event from inside Advise.
      std::lock_guard g(state_->lock);
      state_->source = source;
    }
    DWORD cookie = 0;
    if (FAILED(hr = source->Advise(sink.get(), &cookie, 0, nullptr))) {
      std::lock_guard g(state_->lock);
      state_->source.reset();
      return hr;
    }
    {
      std::lock_guard g(state_->lock);
      if (state_->source) state_->cookie = cookie;
    }
    if (!state_->active()) source->Unadvise(cookie);  // an end event came inside Advise
    hr = process->Process(data.get());
    if (SUCCEEDED(hr)) {
      written_.store(1);
      state_->end();
    }
    return hr;
  }

  HRESULT makeSink(qx::ComPtr<IEventHandler>& out) {
    TUnknown* obj = nullptr;
    HRESULT hr = CreateFrameworkObject<CSurveyGatherSink>(nullptr, &obj);
    if (FAILED(hr)) return hr;
    hr = obj->Init();
    if (SUCCEEDED(hr)) {
      static_cast<CSurveyGatherSink*>(obj)->state_ = state_;
      hr = obj->NondelegatingQueryInterface(IID_IEventHandler, out.put_void());
    }
    obj->NondelegatingRelease();
    return hr;
  }

  std::mutex lock_;  // guards the container and the device fields
  qx::ComPtr<IObjectContainer> container_;
  qx::ComPtr<IUnknownContainerObject> object_;
  OBJID objectId_ = INVALID_OBJID;
  GUID objectClass_{};
  qx::ComPtr<IOnLineDeviceTemplate> template_;  // kept; the writing does not use it
  const std::shared_ptr<Subscription> state_ = std::make_shared<Subscription>();
  std::atomic<LONG> written_{0};
  std::atomic<HRESULT> lastResult_{S_OK};
};

}  // namespace

HRESULT CreateSurveyGatherDAO(IUnknown* outer, TUnknown** ppObj) {
  return CreateFrameworkObject<CSurveyGatherDAO>(outer, ppObj);
}

}  // namespace sgsup
